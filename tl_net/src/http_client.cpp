/*
 * Gives callers an HTTP client that holds no network code itself: the first send() or stream()
 * gets the real client from the network module, and later calls reuse it. The base stream() adapts
 * any client that has only send().
 */
#include "tl_net/http_client.h"
#include "tl_net/network_module.h"

namespace tl::net {

QString loggableAddress(const QUrl &url)
{
    return url.adjusted(QUrl::RemoveQuery | QUrl::RemoveUserInfo | QUrl::RemoveFragment).toString();
}

QCoro::Task<int> HttpClient::stream(HttpRequest request, HttpBodySink &sink)
{
    HttpResponse response = co_await send(std::move(request));
    // Takes the body out first, because begin() is promised a head without one.
    const QByteArray body = std::exchange(response.body, {});
    sink.begin(response);
    if (!body.isEmpty())
        sink.write(body);
    co_return response.status;
}

QtHttpClient::QtHttpClient(HttpClientOptions options)
    : m_options(options)
{
}

QtHttpClient::~QtHttpClient() = default;

HttpClient &QtHttpClient::network()
{
    if (!m_network)
        m_network = networkModule().httpClient(m_options);
    return *m_network;
}

QCoro::Task<HttpResponse> QtHttpClient::send(HttpRequest request)
{
    HttpClient &network = this->network();
    co_return co_await network.send(std::move(request));
}

QCoro::Task<int> QtHttpClient::stream(HttpRequest request, HttpBodySink &sink)
{
    HttpClient &network = this->network();
    co_return co_await network.stream(std::move(request), sink);
}

} // namespace tl::net
