/*
 * Posts a JSON request to a named backend function and returns the answer that arrives, whatever
 * its status. The name is checked first, then the address and body are built once, and a small
 * sender wraps them in a fresh request for each token it is given. The retry helper drives that
 * sender, so the two attempts differ only in their token.
 */
#include "tl_cloud_rest/backend_functions.h"

#include "tl_core/async/async.h"
#include "tl_net/unauthorized_retry.h"

#include <QJsonDocument>

#include <stdexcept>

namespace tl::cloud {

BackendFunctions::BackendFunctions(net::Endpoint base, Clock &clock, std::unique_ptr<net::HttpClient> http)
    : m_base(std::move(base))
    , m_clock(clock)
    , m_http(std::move(http))
{
    if (!m_http)
        m_http = std::make_unique<net::QtHttpClient>(
            net::HttpClientOptions {.timeout = kBackendFunctionTimeout});
}

BackendFunctions::~BackendFunctions() = default;

QCoro::Task<net::HttpResponse> BackendFunctions::call(
    QString name, QJsonObject request, QString idToken, IdTokenGetter forceFresh)
{
    if (!isPathSegment(name))
        throw std::invalid_argument("function name");
    const QByteArray body = QJsonDocument(request).toJson(QJsonDocument::Compact);
    const QUrl url = m_base.url(QLatin1Char('/') + name);
    // The sender reaches the HTTP client and the clock through this object, which must therefore
    // outlive the returned task.
    auto send = [this, url, body](QString token) -> QCoro::Task<net::HttpResponse> {
        net::HttpRequest attempt {.url = url,
            .headers = {{QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + token.toUtf8()},
                {QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")}},
            .method = net::HttpMethod::post,
            .body = body,
            .timeout = kBackendFunctionTimeout};
        co_return co_await withTimeout(m_clock, kBackendFunctionTimeout, m_http->send(std::move(attempt)));
    };
    // Calling an empty std::function throws, so a missing getter is replaced by one that yields no
    // token.
    if (!forceFresh)
        forceFresh = []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
    co_return co_await net::sendRetryingOnUnauthorized<net::HttpResponse>(
        m_clock, std::move(forceFresh), std::move(send), std::move(idToken));
}

} // namespace tl::cloud
