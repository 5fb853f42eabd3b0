/*
 * Catches one browser redirect on the loopback address. The listener hands each request head to
 * serve, which rebuilds the full URI, has parseCallback judge it and picks the page or a 400. The
 * first valid redirect sets m_answered, and its result is delivered only after the page has been
 * sent. Rejected requests leave the receiver waiting.
 */
#include "tl_auth_desktop/loopback_receiver.h"

#include "tl_auth_desktop/pkce.h"

#include "tl_net/network_module.h"

#include <QUrlQuery>

#include <memory>
#include <optional>

namespace tl::auth {

namespace {

// A request head larger than this is no browser's redirect.
constexpr qsizetype kMaxHead = 16 * 1024;

const QByteArray kPage
    = "<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>Tillora Atelio</title></head>"
      "<body><p>Return to Tillora Atelio to finish. You can close this window.</p></body></html>\n";

// Each answer states its length, 0 for the 400 without a body, and announces that the connection
// closes.
QByteArray answer(int status, const QByteArray &body)
{
    QByteArray head = status == 200
        ? QByteArray("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n")
        : QByteArray("HTTP/1.1 400 Bad Request\r\n");
    return head + "Content-Length: " + QByteArray::number(body.size()) + "\r\nCache-Control: no-store\r\n"
        + "Connection: close\r\n\r\n" + body;
}

QString queryValue(const QUrlQuery &query, const QString &name)
{
    // An absent parameter reads as empty, so callers treat both alike. Full decoding turns "%2F"
    // back into "/" before a value is compared or passed on.
    return query.queryItemValue(name, QUrl::FullyDecoded);
}

} // namespace

CallbackResult parseCallback(
    const QUrl &requested, quint16 port, const QString &path, const QString &expectedState)
{
    if (requested.host() != QLatin1String("127.0.0.1"))
        return CallbackRejected {QStringLiteral("wrong host")};
    // A URI that names no port gives -1 here and is therefore rejected.
    if (requested.port() != int(port))
        return CallbackRejected {QStringLiteral("wrong port")};
    if (requested.path() != path)
        return CallbackRejected {QStringLiteral("wrong path")};
    const QUrlQuery query(requested);
    const QString state = queryValue(query, QStringLiteral("state"));
    if (state.isEmpty())
        return CallbackRejected {QStringLiteral("missing state")};
    if (!constantTimeEquals(state, expectedState))
        return CallbackRejected {QStringLiteral("state mismatch")};
    if (!queryValue(query, QStringLiteral("error")).isEmpty())
        return CallbackDenied {};
    const QByteArray code = queryValue(query, QStringLiteral("code")).toUtf8();
    if (code.isEmpty())
        return CallbackRejected {QStringLiteral("missing code")};
    return CallbackCode {SecretBytes(
        std::span(reinterpret_cast<const unsigned char *>(code.data()), std::size_t(code.size())))};
}

LoopbackReceiver::LoopbackReceiver(QString path, QString expectedState, Deliver deliver)
    : m_path(std::move(path))
    , m_state(std::move(expectedState))
    , m_deliver(std::move(deliver))
{
    try {
        m_listener = net::networkModule().listenOnLoopback(kMaxHead, [this](const QByteArray &head) {
            std::optional<CallbackResult> valid;
            // Only a valid redirect fills `valid`; otherwise the reply is a plain 400 and the
            // listener stays up.
            QByteArray bytes = serve(head, valid);
            if (!valid)
                return net::LoopbackListener::Reply {.bytes = std::move(bytes)};
            // The page goes out whole before the listener closes.
            auto result = std::make_shared<CallbackResult>(std::move(*valid));
            return net::LoopbackListener::Reply {.bytes = std::move(bytes),
                .last = true,
                .sent = [this, result] { m_deliver(std::move(*result)); }};
        });
    } catch (const std::exception &) {
        // An exception and a null listener end in the same ListenerFailure, the one type that
        // begin translates.
        m_listener.reset();
    }
    if (!m_listener)
        throw ListenerFailure("the loopback listener did not start");
    m_port = m_listener->port();
    if (m_port <= 1023) {
        // The destructor does not run when the constructor throws, so the listener is closed here.
        // Port 1023 is refused, 1024 is accepted.
        m_listener->close();
        throw ListenerFailure("the loopback listener got a privileged port");
    }
}

LoopbackReceiver::~LoopbackReceiver()
{
    close();
}

QString LoopbackReceiver::redirectUri() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port) + m_path;
}

void LoopbackReceiver::close()
{
    // Runs more than once, at the attempt's end and again from the destructor. m_port is kept, so
    // redirectUri still answers afterwards.
    if (m_listener)
        m_listener->close();
}

QByteArray LoopbackReceiver::serve(const QByteArray &head, std::optional<CallbackResult> &valid)
{
    const QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    QByteArray host;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        // Header names ignore case. Without a Host line the host stays empty and parseCallback
        // rejects the request.
        if (line.toLower().startsWith("host:"))
            host = line.mid(5).trimmed();
    }
    // Starts as a rejection, so a request line that fails the test below needs no branch of its
    // own.
    CallbackResult result = CallbackRejected {QStringLiteral("not a GET")};
    if (requestLine.value(0) == "GET" && requestLine.size() == 3 && requestLine[1].startsWith('/'))
        result = parseCallback(
            QUrl(QStringLiteral("http://") + QString::fromLatin1(host + requestLine[1]), QUrl::StrictMode),
            m_port, m_path, m_state);
    if (m_answered || std::holds_alternative<CallbackRejected>(result))
        return answer(400, {});
    // Set before the page goes out, so a repeated redirect that arrives meanwhile gets a 400 and
    // is not delivered twice.
    m_answered = true;
    valid = std::move(result);
    return answer(200, kPage);
}

} // namespace tl::auth
