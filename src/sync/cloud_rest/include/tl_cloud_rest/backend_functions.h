#pragma once

#include "tl_cloud_rest/cloud_store_client.h"
#include "tl_core/time/clock.h"
#include "tl_net/endpoint.h"
#include "tl_net/http_client.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>

#include <chrono>
#include <memory>

namespace tl::cloud {

// Each attempt of a call to the backend's functions.
inline constexpr std::chrono::milliseconds kBackendFunctionTimeout {30'000};

// The caller of the backend's cloud functions: a POST of the JSON request to
// the functions endpoint's base address, "/" and the function's name, with
// the signed-in user's ID token in the Authorization header only; an answer
// 401 is sent once more with a forced fresh token. Any status is an answer
// for the caller to read; a failure before an answer throws what the HTTP
// client throws (the network failures, TimeoutFailure), and a name that is
// not one path segment is refused before anything is sent.
//
// Lives on the thread whose event loop runs its calls; the clock outlives it.
class BackendFunctions {
public:
    // Without an HTTP client of its own it makes one with the attempt's time-out.
    BackendFunctions(net::Endpoint base, Clock &clock, std::unique_ptr<net::HttpClient> http = nullptr);
    ~BackendFunctions();
    BackendFunctions(const BackendFunctions &) = delete;
    BackendFunctions &operator=(const BackendFunctions &) = delete;

    [[nodiscard]] const net::Endpoint &base() const noexcept { return m_base; }
    [[nodiscard]] QCoro::Task<net::HttpResponse> call(
        QString name, QJsonObject request, QString idToken, IdTokenGetter forceFresh);

private:
    net::Endpoint m_base;
    Clock &m_clock;
    std::unique_ptr<net::HttpClient> m_http;
};

} // namespace tl::cloud
