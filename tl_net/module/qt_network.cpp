// The network module: what needs Qt Network, loaded on first use
// (network_module.h). Exports one C entry.
#include "tl_net/endpoint.h"
#include "tl_net/network_module.h"

#include "tl_core/io_failure.h"

#include <QCoro/QCoroSignal>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace tl::net {

namespace {

// Both calls share start(), which checks the address and sends. They then wait for the reply to
// finish and look for an abort of their own making before they read the network error, since
// abort() leaves a cancel error that would otherwise come out as a TimeoutFailure.
class ModuleHttpClient final : public HttpClient {
public:
    explicit ModuleHttpClient(HttpClientOptions options)
        : m_network(std::make_unique<QNetworkAccessManager>())
        , m_options(options)
    {
        // Every redirect is held to the address rule (send()).
        m_network->setRedirectPolicy(QNetworkRequest::UserVerifiedRedirectPolicy);
    }
    [[nodiscard]] QCoro::Task<HttpResponse> send(HttpRequest request) override;
    [[nodiscard]] QCoro::Task<int> stream(HttpRequest request, HttpBodySink &sink) override;

private:
    [[nodiscard]] QNetworkReply *start(const HttpRequest &request);

    std::unique_ptr<QNetworkAccessManager> m_network;
    HttpClientOptions m_options;
};

// The cancel error counts as a time-out because the connect timer in start() ends a reply with
// abort(). A caller that aborts for another reason has to test for that reason before it comes
// here.
[[noreturn]] void throwTransportFailure(QNetworkReply::NetworkError error, const QString &address)
{
    const QString detail = QStringLiteral("%1: network error %2").arg(address).arg(int(error));
    switch (error) {
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:
        throw TimeoutFailure(detail);
    case QNetworkReply::SslHandshakeFailedError:
        throw TlsFailure(detail);
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::TemporaryNetworkFailureError:
        throw OfflineFailure(detail);
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
        throw ConnectionFailure(detail);
    default:
        throw ClientFailure(detail);
    }
}

QByteArray verb(HttpMethod method)
{
    switch (method) {
    case HttpMethod::get:
        return QByteArrayLiteral("GET");
    case HttpMethod::post:
        return QByteArrayLiteral("POST");
    case HttpMethod::put:
        return QByteArrayLiteral("PUT");
    case HttpMethod::patch:
        return QByteArrayLiteral("PATCH");
    case HttpMethod::remove:
        return QByteArrayLiteral("DELETE");
    }
    // Reached only by a value outside the enum; the switch covers each named one.
    return QByteArrayLiteral("GET");
}

[[noreturn]] void throwRefusedRedirect(const QString &address)
{
    throw ClientFailure(
        QStringLiteral("%1: sent on to an address neither https nor on the loopback address").arg(address));
}

// Lower-cased here because HttpResponse::header() compares names exactly.
void headersInto(HttpResponse &response, const QNetworkReply &reply)
{
    for (const auto &[name, value] : reply.rawHeaderPairs())
        response.headers.append({name.toLower(), value});
}

// Throws before a request is made when the address is refused. The reply it returns belongs to the
// caller, who must release it.
QNetworkReply *ModuleHttpClient::start(const HttpRequest &request)
{
    if (!isAllowedAddress(request.url))
        throw ClientFailure(QStringLiteral("%1: neither https nor on the loopback address")
                                .arg(loggableAddress(request.url)));
    QNetworkRequest networkRequest(request.url);
    // The request's own limit wins over the client's. It counts time without progress, not the
    // whole length of the transfer.
    networkRequest.setTransferTimeout(int(request.timeout.value_or(m_options.timeout).count()));
    for (const auto &[name, value] : request.headers)
        networkRequest.setRawHeader(name, value);
    // A GET that does carry a body takes the custom path, so that the body is sent and not
    // dropped.
    QNetworkReply *reply = request.method == HttpMethod::get && request.body.isEmpty()
        ? m_network->get(networkRequest)
        : m_network->sendCustomRequest(networkRequest, verb(request.method), request.body);
    if (request.connectTimeout) {
        // The timer is a child of the reply and goes with it, so it cannot fire on a deleted one.
        auto *connecting = new QTimer(reply);
        connecting->setSingleShot(true);
        // Once the request is out, only the transfer time-out is left to end a silent answer.
        QObject::connect(reply, &QNetworkReply::requestSent, connecting, &QTimer::stop);
        QObject::connect(connecting, &QTimer::timeout, reply, &QNetworkReply::abort);
        connecting->start(*request.connectTimeout);
    }
    // A redirect goes on only to an address the same rule allows.
    QObject::connect(reply, &QNetworkReply::redirected, reply, [reply](const QUrl &to) {
        // Under the user-verified policy the reply waits at a redirect until redirectAllowed() is
        // emitted.
        if (isAllowedAddress(to)) {
            Q_EMIT reply->redirectAllowed();
            return;
        }
        // Set before abort(), which can finish the reply at once; the waiting coroutine reads this
        // mark to tell a refusal from a time-out.
        reply->setProperty("tlRefusedRedirect", true);
        reply->abort();
    });
    return reply;
}

// The sink is held by reference and must outlive the task. It may already have taken part of the
// body when the task fails.
QCoro::Task<int> ModuleHttpClient::stream(HttpRequest request, HttpBodySink &sink)
{
    const QString address = loggableAddress(request.url);
    QPointer<QNetworkReply> reply = start(request);
    // Released with deleteLater() because the coroutine can be resumed from inside the reply's own
    // finished signal, where a direct delete would destroy the object still emitting.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> owned(
        reply.data(), [](QNetworkReply *r) { r->deleteLater(); });
    bool begun = false;
    // Carries a sink's exception out of the signal handler; it is thrown again once the reply has
    // finished.
    std::exception_ptr stopped;
    // Runs inside the reply's signals, so nothing may leave it but by abort().
    auto pass = [&begun, &stopped, &sink, r = reply.data()] {
        // abort() can bring further signals, and a sink that threw must get no more calls.
        if (stopped)
            return;
        try {
            if (!begun) {
                const QVariant status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute);
                // With no status yet nothing is read, so bytes stay in the reply for a later call.
                if (!status.isValid())
                    return;
                HttpResponse head {.status = status.toInt()};
                headersInto(head, *r);
                // Set ahead of the call so that begin() runs once even if it throws.
                begun = true;
                sink.begin(head);
            }
            // Reading takes the bytes out of the reply, so no chunk reaches the sink twice.
            const QByteArray chunk = r->readAll();
            if (!chunk.isEmpty())
                sink.write(chunk);
        } catch (...) {
            stopped = std::current_exception();
            r->abort();
        }
    };
    QObject::connect(reply, &QNetworkReply::readyRead, reply, pass);
    // A reply that is already finished will not signal again, and waiting for it would never end.
    if (!reply->isFinished())
        co_await qCoro(reply.data(), &QNetworkReply::finished);
    // Comes first, since the abort() that followed the exception also left a cancel error on the
    // reply.
    if (stopped)
        std::rethrow_exception(stopped);
    if (reply->property("tlRefusedRedirect").toBool())
        throwRefusedRedirect(address);
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // No status means that no answer came, so the failure lies in the transport.
    if (!status.isValid())
        throwTransportFailure(reply->error(), address);
    // For an answer without a body this call is also the one that reaches begin().
    pass(); // what came with the end, kept also when the connection broke after it
    if (stopped)
        std::rethrow_exception(stopped);
    // Errors from ContentAccessDenied on are statuses, which are answers.
    if (reply->error() != QNetworkReply::NoError && reply->error() < QNetworkReply::ContentAccessDenied)
        throwTransportFailure(reply->error(), address);
    co_return status.toInt();
}

// Gathers the whole body in memory, so the cap is tested twice: on the running count while bytes
// arrive, and on the bytes read at the end.
QCoro::Task<HttpResponse> ModuleHttpClient::send(HttpRequest request)
{
    const QString address = loggableAddress(request.url);
    const qint64 cap = m_options.maxResponseBytes;
    QPointer<QNetworkReply> reply = start(request);
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> owned(
        reply.data(), [](QNetworkReply *r) { r->deleteLater(); });
    bool tooBig = false;
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
        [&tooBig, cap, r = reply.data()](qint64 received, qint64) {
            // Stops an oversized transfer early. With a cap of 16, a count of 16 goes on and 17
            // aborts.
            if (received > cap) {
                tooBig = true;
                r->abort();
            }
        });
    if (!reply->isFinished())
        co_await qCoro(reply.data(), &QNetworkReply::finished);
    // Tested before the status, which is usually known by the time the body grows too long.
    if (tooBig)
        throw ClientFailure(QStringLiteral("%1: answer longer than allowed").arg(address));
    if (reply->property("tlRefusedRedirect").toBool())
        throwRefusedRedirect(address);
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        throwTransportFailure(reply->error(), address);
    HttpResponse response;
    response.status = status.toInt();
    headersInto(response, *reply);
    // One byte past the cap is asked for, so a body of exactly the cap passes and a longer one
    // shows itself by its size.
    response.body = reply->read(cap + 1);
    if (response.body.size() > cap)
        throw ClientFailure(QStringLiteral("%1: answer longer than allowed").arg(address));
    co_return response;
}

// Serves one request head per connection, then hangs up. Accepted sockets are children of
// m_server, which is how close() finds them.
class TcpLoopbackListener final : public LoopbackListener {
public:
    TcpLoopbackListener(qsizetype maxHead, Serve serve)
        : m_maxHead(maxHead)
        , m_serve(std::move(serve))
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            // One signal may stand for several waiting connections, so the queue is emptied each
            // time.
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                QObject::connect(socket, &QTcpSocket::readyRead, &m_server, [this, socket] { take(socket); });
            }
        });
    }
    ~TcpLoopbackListener() override { close(); }

    // Port 0 lets the system choose; port() has the chosen number only after this succeeds.
    bool listen() { return m_server.listen(QHostAddress::LocalHost, 0); }
    [[nodiscard]] quint16 port() const override { return m_server.serverPort(); }
    void close() override
    {
        // Closing the server ends only the listening. Accepted sockets stay open until they are
        // aborted below.
        m_server.close();
        for (QTcpSocket *socket : m_server.findChildren<QTcpSocket *>())
            socket->abort();
    }

private:
    // Runs at each arrival of bytes and only peeks, so an unfinished head gathers in the socket
    // until its blank line or the limit is reached.
    void take(QTcpSocket *socket)
    {
        if (socket->property("tlServed").toBool())
            return;
        const QByteArray seen = socket->peek(m_maxHead + 1);
        const qsizetype end = seen.indexOf("\r\n\r\n");
        // With a limit of 8, eight bytes without a blank line keep waiting, while a ninth makes
        // the first eight go to m_serve as they are.
        if (end < 0 && seen.size() <= m_maxHead)
            return;
        // Marked before m_serve runs, so later bytes on this connection cannot be served a second
        // time.
        socket->setProperty("tlServed", true);
        Reply reply = m_serve(socket->read(end < 0 ? m_maxHead : end));
        // The reply goes out whole before the listener closes.
        if (reply.last)
            QObject::connect(socket, &QTcpSocket::disconnected, &m_server, [this] { close(); });
        socket->write(reply.bytes);
        // Closes only after the pending bytes are written, so the disconnected signal, and with it
        // the listener's close, follows the reply.
        socket->disconnectFromHost();
        if (reply.sent)
            reply.sent();
    }

    QTcpServer m_server;
    qsizetype m_maxHead;
    Serve m_serve;
};

class QtNetworkModule final : public NetworkModule {
public:
    std::unique_ptr<HttpClient> httpClient(HttpClientOptions options) override
    {
        return std::make_unique<ModuleHttpClient>(options);
    }
    std::unique_ptr<LoopbackListener> listenOnLoopback(
        qsizetype maxHead, LoopbackListener::Serve serve) override
    {
        auto listener = std::make_unique<TcpLoopbackListener>(maxHead, std::move(serve));
        if (!listener->listen())
            return nullptr;
        return listener;
    }
};

} // namespace
} // namespace tl::net

// The one entry the loader looks up; the module keeps what it returns.
extern "C" __attribute__((visibility("default"))) tl::net::NetworkModule *tl_network_module()
{
    // Built at the first call and shared by later ones; the caller must not delete it.
    static tl::net::QtNetworkModule module;
    return &module;
}
