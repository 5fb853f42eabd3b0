#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>
#include <utility>

class QNetworkAccessManager;

namespace tl::market {

struct HttpRequest {
    QUrl url;
    QList<std::pair<QByteArray, QByteArray>> headers = {};
};

struct HttpResponse {
    int status = 0;
    QByteArray body;
};

// The one request the market services make. A transport failure throws the
// project's network failures (io_failure.h), a time-out TimeoutFailure; any
// status is an answer.
class HttpClient {
public:
    virtual ~HttpClient() = default;
    [[nodiscard]] virtual QCoro::Task<HttpResponse> get(HttpRequest request) = 0;
};

// The longest answer read; a bigger body is cut off and fails as a client error.
inline constexpr qint64 kMaxResponseBytes = 4 * 1024 * 1024;
inline constexpr std::chrono::milliseconds kRequestTimeout {10'000};

// Qt Network on the calling thread's event loop.
class QtHttpClient final : public HttpClient {
public:
    explicit QtHttpClient(std::chrono::milliseconds timeout = kRequestTimeout);
    ~QtHttpClient() override;
    [[nodiscard]] QCoro::Task<HttpResponse> get(HttpRequest request) override;

private:
    std::unique_ptr<QNetworkAccessManager> m_network;
    std::chrono::milliseconds m_timeout;
};

// The address as the logs may show it: no query, no user information. The
// keys travel in the query or in headers, which never reach a log.
[[nodiscard]] QString loggableAddress(const QUrl &url);

} // namespace tl::market
