/*
 * Fetches map tiles over HTTP and hands the outcome to a callback, as bytes or as nothing; get
 * does not apply acceptsHost itself, so that check is the caller's.
 */
#include "tl_state/map_tiles.h"

#include "tl_net/endpoint.h"
#include "tl_net/http_client.h"

#include <QCoro/QCoroTask>

namespace tl {
namespace {

// Holding the client by shared pointer lets a fetch finish after its MapTileSource is gone.
QCoro::Task<void> fetch(std::shared_ptr<net::HttpClient> http, net::HttpRequest request,
    std::function<void(std::optional<QByteArray>)> done)
{
    std::optional<QByteArray> body;
    try {
        net::HttpResponse response = co_await http->send(std::move(request));
        if (response.status >= 200 && response.status < 300)
            body = std::move(response.body);
    } catch (const std::exception &) {
        // No tile: the map draws its ground there.
    }
    done(std::move(body));
}

} // namespace

MapTileSource::MapTileSource() = default;

bool MapTileSource::acceptsHost(const QUrl &host)
{
    if (!host.isValid() || host.host().isEmpty())
        return false;
    if (host.scheme() == QLatin1String("https"))
        return true;
    if (host.scheme() != QLatin1String("http"))
        return false;
    return host.host() == QLatin1String("localhost") || net::isLoopbackAddress(host.host());
}

MapTileSource::~MapTileSource() = default;

void MapTileSource::get(const QUrl &url, const QByteArray &userAgent, std::chrono::milliseconds timeout,
    std::function<void(std::optional<QByteArray> body)> done)
{
    if (!m_http)
        m_http = std::make_shared<net::QtHttpClient>();
    (void)fetch(m_http,
        {.url = url, .headers = {{QByteArrayLiteral("User-Agent"), userAgent}}, .timeout = timeout},
        std::move(done));
}

} // namespace tl
