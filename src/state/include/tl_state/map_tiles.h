#pragma once

#include <QByteArray>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tl::net {
class HttpClient;
}

namespace tl {

// The trip map's tile service over the program's HTTP client: one GET per
// tile, made on the first ask. UI thread.
class MapTileSource {
public:
    MapTileSource();
    ~MapTileSource();
    MapTileSource(const MapTileSource &) = delete;
    MapTileSource &operator=(const MapTileSource &) = delete;

    // Whether requests go out to `host` at all: https, or plain http to this
    // machine only.
    [[nodiscard]] static bool acceptsHost(const QUrl &host);

    // `done` gets the body of a successful answer, none for any other end,
    // later than the call. The client lives until the answer is in, this
    // source or not.
    void get(const QUrl &url, const QByteArray &userAgent, std::chrono::milliseconds timeout,
        std::function<void(std::optional<QByteArray> body)> done);

private:
    std::shared_ptr<net::HttpClient> m_http;
};

} // namespace tl
