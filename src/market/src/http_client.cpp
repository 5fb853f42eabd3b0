/*
 * Sends GET requests through Qt's network manager and turns the outcome into a response or a typed
 * failure. Any HTTP status, including an error status, is returned as a response; only a request
 * that got no status is thrown as a transport failure. The body size is limited both during the
 * download and when it is read.
 */
#include "tl_market/http_client.h"

#include "tl_core/io_failure.h"

#include <QCoro/QCoroSignal>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

namespace tl::market {

// Keeps scheme, host and path for messages, so values carried in the query or user info stay out
// of them.
QString loggableAddress(const QUrl &url)
{
    return url.adjusted(QUrl::RemoveQuery | QUrl::RemoveUserInfo | QUrl::RemoveFragment).toString();
}

QtHttpClient::QtHttpClient(std::chrono::milliseconds timeout)
    : m_network(std::make_unique<QNetworkAccessManager>())
    , m_timeout(timeout)
{
    // Follows redirects but refuses one from https down to http.
    m_network->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

QtHttpClient::~QtHttpClient() = default;

namespace {

[[noreturn]] void throwTransportFailure(QNetworkReply::NetworkError error, const QString &address)
{
    const QString detail = QStringLiteral("%1: network error %2").arg(address).arg(int(error));
    switch (error) {
    case QNetworkReply::TimeoutError:
    // Qt can report an expired transfer timeout as a canceled operation, hence the shared case. An
    // abort for size does not get here, as get checks tooBig first.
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

} // namespace

QCoro::Task<HttpResponse> QtHttpClient::get(HttpRequest request)
{
    QNetworkRequest networkRequest(request.url);
    networkRequest.setTransferTimeout(int(m_timeout.count()));
    for (const auto &[name, value] : request.headers)
        networkRequest.setRawHeader(name, value);
    const QString address = loggableAddress(request.url);
    QPointer<QNetworkReply> reply = m_network->get(networkRequest);
    // Deletion is deferred because the coroutine can resume inside the reply's own finished
    // signal, where deleting it directly would be unsafe.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> owned(
        reply.data(), [](QNetworkReply *r) { r->deleteLater(); });
    bool tooBig = false;
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [&tooBig, r = reply.data()](qint64 received, qint64) {
        if (received > kMaxResponseBytes) {
            // Must be set before abort, which can emit finished at once and resume the coroutine
            // that reads the flag.
            tooBig = true;
            r->abort();
        }
    });
    // Waiting on a reply that has already finished would never end, as its signal is past.
    if (!reply->isFinished())
        co_await qCoro(reply.data(), &QNetworkReply::finished);
    if (tooBig)
        throw ClientFailure(QStringLiteral("%1: answer longer than allowed").arg(address));
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        throwTransportFailure(reply->error(), address);
    HttpResponse response;
    response.status = status.toInt();
    // One byte beyond the limit is enough to tell a body of exactly the allowed size, which
    // passes, from a longer one.
    response.body = reply->read(kMaxResponseBytes + 1);
    if (response.body.size() > kMaxResponseBytes)
        throw ClientFailure(QStringLiteral("%1: answer longer than allowed").arg(address));
    co_return response;
}

} // namespace tl::market
