#if !defined(_WIN32)
#include "tl_host/platform/native_platform.h"
#include "tl_host/platform/relay_endpoint.h"

#include "tl_host/relay_payload.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>
#include <QtEndian>

#include <sys/socket.h>
#include <unistd.h>

namespace tl::host::platform {

Q_LOGGING_CATEGORY(lcRelayEndpoint, "RelayEndpoint")

namespace {

// On the wire: the tag (8 bytes), the payload's length (4 bytes), both
// little-endian, then the payload. The receiver answers one byte.
constexpr qsizetype kHeaderSize = 12;
constexpr char kAck = 1;

bool peerIsThisUser(QLocalSocket &socket)
{
#if defined(__linux__)
    ucred cred {};
    socklen_t len = sizeof cred;
    if (::getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return false;
    return cred.uid == ::getuid();
#else
    uid_t uid;
    gid_t gid;
    return ::getpeereid(int(socket.socketDescriptor()), &uid, &gid) == 0 && uid == ::getuid();
#endif
}

class LocalEndpoint final : public RelayEndpoint {
public:
    LocalEndpoint(QString path, std::function<void(const RelayMessage &)> onMessage)
        : m_path(std::move(path))
        , m_onMessage(std::move(onMessage))
    {
    }

    ~LocalEndpoint() override
    {
        m_server.close();
        QLocalServer::removeServer(m_path);
    }

    bool listen()
    {
        // The caller holds the installation's mutex, so a socket left here is stale.
        QLocalServer::removeServer(m_path);
        m_server.setSocketOptions(QLocalServer::UserAccessOption);
        if (!m_server.listen(m_path))
            return false;
        QFile::setPermissions(m_path, QFile::ReadOwner | QFile::WriteOwner);
        QObject::connect(&m_server, &QLocalServer::newConnection, &m_server, [this] { accept(); });
        return true;
    }

private:
    void accept()
    {
        while (QLocalSocket *socket = m_server.nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            if (!peerIsThisUser(*socket)) {
                qCWarning(lcRelayEndpoint) << "refused a relay connection from another user";
                socket->abort();
                continue;
            }
            // A sender that stalls is cut off, so it cannot hold the endpoint.
            QTimer::singleShot(std::chrono::milliseconds(3000), socket, [socket] { socket->abort(); });
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] { read(*socket); });
        }
    }

    void read(QLocalSocket &socket)
    {
        if (socket.bytesAvailable() < kHeaderSize)
            return;
        const QByteArray header = socket.peek(kHeaderSize);
        const auto tag = qFromLittleEndian<quint64>(header.constData());
        const auto length = qFromLittleEndian<quint32>(header.constData() + 8);
        if (qsizetype(length) > kMaxRelayPayload) {
            qCWarning(lcRelayEndpoint) << "refused a relay message of" << length << "bytes";
            socket.abort();
            return;
        }
        if (socket.bytesAvailable() < kHeaderSize + qsizetype(length))
            return;
        socket.skip(kHeaderSize);
        RelayMessage message {tag, socket.read(length)};
        QPointer<QLocalSocket> guard(&socket);
        m_onMessage(message);
        if (!guard)
            return;
        socket.write(&kAck, 1);
        socket.flush();
        socket.disconnectFromServer();
    }

    QString m_path;
    std::function<void(const RelayMessage &)> m_onMessage;
    QLocalServer m_server;
};

class LocalRelay final : public RelayTransport {
public:
    explicit LocalRelay(QString folder)
        : m_folder(std::move(folder))
    {
    }

    std::unique_ptr<RelayEndpoint> listen(
        const QString &name, std::function<void(const RelayMessage &)> onMessage) override
    {
        if (m_folder.isEmpty())
            return nullptr;
        auto endpoint = std::make_unique<LocalEndpoint>(QDir(m_folder).filePath(name), std::move(onMessage));
        if (!endpoint->listen())
            return nullptr;
        return endpoint;
    }

    RelaySendOutcome send(
        const QString &name, const RelayMessage &message, std::chrono::milliseconds timeout) override
    {
        if (m_folder.isEmpty())
            return RelaySendOutcome::noReceiver;
        QDeadlineTimer deadline(timeout);
        QLocalSocket socket;
        socket.connectToServer(QDir(m_folder).filePath(name));
        if (!socket.waitForConnected(int(deadline.remainingTime()))) {
            const auto error = socket.error();
            return error == QLocalSocket::ServerNotFoundError || error == QLocalSocket::ConnectionRefusedError
                ? RelaySendOutcome::noReceiver
                : RelaySendOutcome::failed;
        }
        QByteArray bytes(kHeaderSize, '\0');
        qToLittleEndian(message.tag, bytes.data());
        qToLittleEndian(quint32(message.payload.size()), bytes.data() + 8);
        bytes += message.payload;
        socket.write(bytes);
        while (socket.bytesToWrite() > 0) {
            if (deadline.hasExpired() || !socket.waitForBytesWritten(int(deadline.remainingTime())))
                return RelaySendOutcome::failed;
        }
        while (socket.bytesAvailable() < 1) {
            if (deadline.hasExpired() || !socket.waitForReadyRead(int(deadline.remainingTime())))
                return RelaySendOutcome::failed;
        }
        return socket.read(1) == QByteArray(1, kAck) ? RelaySendOutcome::answered : RelaySendOutcome::failed;
    }

private:
    QString m_folder;
};

} // namespace

std::unique_ptr<RelayTransport> makePosixRelay(const QString &runtimeFolder)
{
    return std::make_unique<LocalRelay>(runtimeFolder);
}

} // namespace tl::host::platform
#endif
