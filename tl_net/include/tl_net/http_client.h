#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

namespace tl::net {

enum class HttpMethod { get, post, put, patch, remove /* DELETE */ };

struct HttpRequest {
    QUrl url;
    QList<std::pair<QByteArray, QByteArray>> headers = {};
    HttpMethod method = HttpMethod::get;
    QByteArray body = {}; // sent as it is; its Content-Type is one of the headers
    std::optional<std::chrono::milliseconds> timeout = std::nullopt; // none: the client's
    // Longest wait for the connection and the request's sending; none: only the time-out above.
    std::optional<std::chrono::milliseconds> connectTimeout = std::nullopt;
};

struct HttpResponse {
    int status = 0;
    QByteArray body = {};
    QList<std::pair<QByteArray, QByteArray>> headers = {}; // names lower-cased, in the order sent

    // The first header of that name (given in lower case); none when absent.
    [[nodiscard]] std::optional<QByteArray> header(const QByteArray &name) const
    {
        for (const auto &[key, value] : headers) {
            if (key == name)
                return value;
        }
        return std::nullopt;
    }
};

// Takes a streamed answer: its status and headers once, then its body in
// chunks as they arrive. Throwing from either stops the transfer; the call
// then fails with that exception.
class HttpBodySink {
public:
    virtual ~HttpBodySink() = default;
    virtual void begin(const HttpResponse &head) = 0; // status and headers, no body
    virtual void write(const QByteArray &chunk) = 0;
};

// The one way out of the process to an outside service. A transport failure
// throws the project's network failures (io_failure.h), a time-out
// TimeoutFailure, an address that is neither https nor on the loopback
// address ClientFailure before anything is sent to it; any status is an
// answer.
class HttpClient {
public:
    virtual ~HttpClient() = default;
    [[nodiscard]] virtual QCoro::Task<HttpResponse> send(HttpRequest request) = 0;
    // The answer's body into the sink instead of memory, with no size cap;
    // a connection lost mid-body fails as send() fails before an answer.
    // Gives the status. By default the answer of send(), whole.
    [[nodiscard]] virtual QCoro::Task<int> stream(HttpRequest request, HttpBodySink &sink);
};

// The longest answer read; a bigger body is cut off and fails as a client error.
inline constexpr qint64 kMaxResponseBytes = 4 * 1024 * 1024;
// Longest wait with no byte moving either way.
inline constexpr std::chrono::milliseconds kRequestTimeout {10'000};

struct HttpClientOptions {
    std::chrono::milliseconds timeout = kRequestTimeout;
    qint64 maxResponseBytes = kMaxResponseBytes;
};

// Qt Network on the calling thread's event loop, from the network module
// (network_module.h) loaded with the first request. A redirect is followed
// only to an address the same rule allows, and fails with ClientFailure
// otherwise.
class QtHttpClient final : public HttpClient {
public:
    explicit QtHttpClient(HttpClientOptions options = {});
    ~QtHttpClient() override;
    [[nodiscard]] QCoro::Task<HttpResponse> send(HttpRequest request) override;
    [[nodiscard]] QCoro::Task<int> stream(HttpRequest request, HttpBodySink &sink) override;

private:
    [[nodiscard]] HttpClient &network();

    HttpClientOptions m_options;
    std::unique_ptr<HttpClient> m_network;
};

// The address as the logs may show it: no query, no user information. The
// keys travel in the query or in headers, which never reach a log.
[[nodiscard]] QString loggableAddress(const QUrl &url);

} // namespace tl::net
