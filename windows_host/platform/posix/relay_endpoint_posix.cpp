/*
 * Carries one tagged message from a process to a listening one over a Unix-domain socket and
 * brings back a one-byte acknowledgement. The listening side runs on the event loop: the endpoint
 * accepts senders of the same user and gives each a connection object, which gathers bytes until
 * the message is whole, calls the shared handler, acknowledges and deletes itself. The sending
 * side needs no event loop; it blocks in poll under a single deadline. Both sides derive the
 * socket's path from the same folder and name, and both depend on the same header layout.
 */
#if !defined(_WIN32)
#include "tl_host/platform/native_platform.h"
#include "tl_host/platform/relay_endpoint.h"

#include "tl_host/relay_payload.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

// A plain Unix-domain socket on QtCore's event loop: the relay is all the
// host needs of sockets, and the network library and what it pulls in
// would cost every start their loading.
namespace tl::host::platform {

Q_LOGGING_CATEGORY(lcRelayEndpoint, "RelayEndpoint")

namespace {

// On the wire: the tag (8 bytes), the payload's length (4 bytes), both
// little-endian, then the payload. The receiver answers one byte.
constexpr qsizetype kHeaderSize = 12;
constexpr char kAck = 1;
// A sender that stalls is cut off, so it cannot hold the endpoint.
constexpr std::chrono::milliseconds kReceiveTimeout {3000};

// A file descriptor closed with its owner.
class Descriptor {
public:
    explicit Descriptor(int fd = -1)
        : m_fd(fd)
    {
    }
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    void reset(int fd = -1)
    {
        // The old descriptor is closed before the new one is taken over, so a call without an
        // argument simply closes.
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }
    [[nodiscard]] int get() const { return m_fd; }
    [[nodiscard]] bool valid() const { return m_fd >= 0; }

private:
    int m_fd;
};

// The socket address of `path`; false when the path does not fit.
bool addressOf(const QString &path, sockaddr_un &address)
{
    const QByteArray bytes = QFile::encodeName(path);
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // The comparison is >= because one byte must remain for the terminating zero, which the memset
    // has already supplied. With a 108-byte sun_path, the longest path that fits has 107 bytes.
    if (bytes.isEmpty() || std::size_t(bytes.size()) >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, bytes.constData(), std::size_t(bytes.size()));
    return true;
}

// Asks the kernel for the peer's user id rather than anything the peer sends. A failed query
// counts as another user.
bool peerIsThisUser(int fd)
{
#if defined(__linux__)
    ucred cred {};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return false;
    return cred.uid == ::getuid();
#else
    uid_t uid;
    gid_t gid;
    return ::getpeereid(fd, &uid, &gid) == 0 && uid == ::getuid();
#endif
}

// Waits for `events` on `fd` until the deadline; false on time-out or error.
bool waitFor(int fd, short events, const QDeadlineTimer &deadline)
{
    for (;;) {
        pollfd p {fd, events, 0};
        // The remaining time is computed anew on each pass, so a wait interrupted by signals does
        // not stretch the deadline.
        const int ready = ::poll(&p, 1, int(deadline.remainingTime()));
        if (ready > 0)
            return (p.revents & events) != 0;
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

// One accepted sender: reads its message, hands it on and answers.
class Connection final : public QObject {
public:
    Connection(int fd, std::function<void(const RelayMessage &)> &onMessage, QObject *parent)
        : QObject(parent)
        , m_fd(fd)
        , m_onMessage(onMessage)
        , m_readable(fd, QSocketNotifier::Read)
    {
        QObject::connect(&m_readable, &QSocketNotifier::activated, this, [this] { read(); });
        // Counted from acceptance, not from the last byte: a sender that keeps trickling bytes is
        // cut off as well.
        QTimer::singleShot(kReceiveTimeout, this, [this] { finish(); });
    }

private:
    // Drains the socket until it would block, handing each chunk to take(). Once take() returns
    // false this object may already be destroyed, so the loop must return without touching a
    // member.
    void read()
    {
        char chunk[16 * 1024];
        for (;;) {
            const ssize_t n = ::recv(m_fd.get(), chunk, sizeof chunk, MSG_DONTWAIT);
            if (n > 0) {
                m_buffer.append(chunk, qsizetype(n));
                if (!take())
                    return;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                finish(); // the sender went away before a whole message
            return;
        }
    }

    // True while more bytes are wanted.
    bool take()
    {
        // Bytes may arrive split anywhere. A 5-byte payload makes a 17-byte message: with 10 bytes
        // buffered the header is incomplete, with 14 the length is known but the payload is not
        // whole, and at 17 the message is handed on.
        if (m_buffer.size() < kHeaderSize)
            return true;
        const auto tag = qFromLittleEndian<quint64>(m_buffer.constData());
        const auto length = qFromLittleEndian<quint32>(m_buffer.constData() + 8);
        // Checked as soon as the header is in, so an oversized message is refused without first
        // buffering its payload.
        if (qsizetype(length) > kMaxRelayPayload) {
            qCWarning(lcRelayEndpoint) << "refused a relay message of" << length << "bytes";
            finish();
            return false;
        }
        if (m_buffer.size() < kHeaderSize + qsizetype(length))
            return true;
        // Off before the handler runs: should the handler spin the event loop, further bytes must
        // not re-enter read().
        m_readable.setEnabled(false);
        const RelayMessage message {tag, m_buffer.mid(kHeaderSize, qsizetype(length))};
        m_buffer.clear();
        // The handler may destroy the endpoint, and this connection with it. The guard then turns
        // null, and neither the descriptor nor finish() may be used.
        QPointer<Connection> guard(this);
        m_onMessage(message);
        if (!guard)
            return false;
        (void)::send(m_fd.get(), &kAck, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        finish();
        return false;
    }

    // May be reached from the notifier's own signal, so deletion is left to the event loop; the
    // descriptor closes with the object. The read path and the timer may both come here, as
    // repeated deleteLater() calls delete only once.
    void finish()
    {
        m_readable.setEnabled(false);
        deleteLater();
    }

    // Declared before the notifier and so destroyed after it: the notifier never watches a closed
    // descriptor.
    Descriptor m_fd;
    // Refers to the endpoint's own handler, so a connection must not outlive its endpoint.
    std::function<void(const RelayMessage &)> &m_onMessage;
    QSocketNotifier m_readable;
    QByteArray m_buffer;
};

class LocalEndpoint final : public QObject, public RelayEndpoint {
public:
    LocalEndpoint(QString path, std::function<void(const RelayMessage &)> onMessage)
        : m_path(std::move(path))
        , m_onMessage(std::move(onMessage))
    {
    }

    ~LocalEndpoint() override
    {
        // The connections go first: they answer through the handler.
        qDeleteAll(findChildren<Connection *>(Qt::FindDirectChildrenOnly));
        if (m_listening.valid())
            QFile::remove(m_path);
    }

    // Binds, narrows the file's mode, then listens. Until the last step connections are refused,
    // so nobody can connect while the file still has its initial mode. A failure after binding
    // removes the file again and leaves the descriptor invalid, which tells the destructor that
    // there is nothing to remove.
    bool listen()
    {
        sockaddr_un address;
        if (!addressOf(m_path, address))
            return false;
        m_listening.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (!m_listening.valid())
            return false;
        // The caller holds the installation's mutex, so a socket left here is stale.
        ::unlink(address.sun_path);
        const bool bound
            = ::bind(m_listening.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
        if (!bound || ::chmod(address.sun_path, 0600) != 0 || ::listen(m_listening.get(), 16) != 0) {
            if (bound)
                ::unlink(address.sun_path);
            m_listening.reset();
            return false;
        }
        m_incoming = std::make_unique<QSocketNotifier>(m_listening.get(), QSocketNotifier::Read);
        QObject::connect(m_incoming.get(), &QSocketNotifier::activated, this, [this] { accept(); });
        return true;
    }

private:
    void accept()
    {
        // One activation may stand for several waiting senders, so the queue is emptied until
        // accept4 would block. A sender that gave up while queued (ECONNABORTED) does not stop the
        // others from being served.
        for (;;) {
            const int fd = ::accept4(m_listening.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                return;
            }
            if (!peerIsThisUser(fd)) {
                qCWarning(lcRelayEndpoint) << "refused a relay connection from another user";
                ::close(fd);
                continue;
            }
            // Owned through the parent link until it deletes itself in finish().
            new Connection(fd, m_onMessage, this);
        }
    }

    QString m_path;
    std::function<void(const RelayMessage &)> m_onMessage;
    Descriptor m_listening;
    std::unique_ptr<QSocketNotifier> m_incoming; // before the descriptor it watches is closed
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

    // Blocks the calling thread, with one deadline shared by connecting, sending and waiting for
    // the answer: with 500 ms allowed, 200 spent connecting leave 300. The outcome `failed` does
    // not prove that the message went unhandled, since the acknowledgement may come too late or be
    // lost.
    RelaySendOutcome send(
        const QString &name, const RelayMessage &message, std::chrono::milliseconds timeout) override
    {
        sockaddr_un address;
        if (m_folder.isEmpty() || !addressOf(QDir(m_folder).filePath(name), address))
            return RelaySendOutcome::noReceiver;
        const QDeadlineTimer deadline(timeout);
        Descriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (!fd.valid())
            return RelaySendOutcome::failed;
        if (::connect(fd.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
            // Either no socket file exists, or one exists with nobody listening behind it. Both
            // mean that there is no receiver, unlike an error on the way to one.
            if (errno == ENOENT || errno == ECONNREFUSED)
                return RelaySendOutcome::noReceiver;
            // A full backlog: wait for room, then see whether it connected.
            if (errno != EAGAIN && errno != EINPROGRESS)
                return RelaySendOutcome::failed;
            int error = 0;
            socklen_t len = sizeof error;
            if (!waitFor(fd.get(), POLLOUT, deadline)
                || ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0)
                return RelaySendOutcome::failed;
        }
        QByteArray bytes(kHeaderSize, '\0');
        qToLittleEndian(message.tag, bytes.data());
        // Must match what take() reads: a 5-byte payload puts 05 00 00 00 at offsets 8 to 11, and
        // the payload starts at offset 12.
        qToLittleEndian(quint32(message.payload.size()), bytes.data() + 8);
        bytes += message.payload;
        qsizetype sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n
                = ::send(fd.get(), bytes.constData() + sent, std::size_t(bytes.size() - sent), MSG_NOSIGNAL);
            if (n > 0) {
                // A send may take only part of the bytes; the next pass continues after them.
                sent += qsizetype(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitFor(fd.get(), POLLOUT, deadline))
                continue;
            return RelaySendOutcome::failed;
        }
        for (;;) {
            if (!waitFor(fd.get(), POLLIN, deadline))
                return RelaySendOutcome::failed;
            char answer = 0;
            const ssize_t n = ::recv(fd.get(), &answer, 1, 0);
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            // Zero bytes mean that the receiver closed without acknowledging, as it does for an
            // oversized message or a sender of another user.
            return n == 1 && answer == kAck ? RelaySendOutcome::answered : RelaySendOutcome::failed;
        }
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
