#pragma once

#include "tl_core/identity/two_step_reset.h"
#include "tl_net/http_client.h"

#include <QCoro/QCoroTask>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

namespace tl::auth {

// Cancels the account's open request to turn off two-step sign-in: one POST
// of "{}" to <base>/account/two-step-reset/cancel with a fresh ID token in
// the Authorization header, bounded in time. Never fails: every fault is
// one of the outcomes. The HTTP client outlives it. UI thread.
class TwoStepResetCancelClient {
public:
    // A forced refresh of the ID token; none or empty when signed out.
    using TokenFunction = std::function<QCoro::Task<std::optional<QString>>()>;
    static constexpr std::chrono::milliseconds kTimeout {15'000};

    TwoStepResetCancelClient(
        QUrl base, TokenFunction token, net::HttpClient &http, std::chrono::milliseconds timeout = kTimeout);

    [[nodiscard]] QCoro::Task<TwoStepResetCancelOutcome> cancel();
    // The base with one trailing slash of its path removed and the call's path appended.
    [[nodiscard]] QUrl endpoint() const;

private:
    QUrl m_base;
    TokenFunction m_token;
    net::HttpClient &m_http;
    std::chrono::milliseconds m_timeout;
};

// The outcome of the cancel call's answer.
[[nodiscard]] TwoStepResetCancelOutcome twoStepResetCancelAnswer(int status, const QByteArray &body);

} // namespace tl::auth
