#pragma once

#include "tl_core/time/clock.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tl {

class AppLifecycle;
class AuthService;

// Makes the identity service fetch a fresh ID token at most every 5 minutes
// (on a 10-minute timer, on resume, at start and right after sign-in), so
// that a session the server no longer accepts is noticed. UI thread only;
// at most one refresh runs at a time.
class SessionRevalidator {
public:
    static constexpr Duration kPeriod = std::chrono::minutes(10);
    static constexpr Duration kMinimumGap = std::chrono::minutes(5);

    // authService is asked anew at each check and may yield null.
    SessionRevalidator(std::function<AuthService *()> authService, Clock &clock, AppLifecycle &lifecycle);
    ~SessionRevalidator();
    SessionRevalidator(const SessionRevalidator &) = delete;
    SessionRevalidator &operator=(const SessionRevalidator &) = delete;

    // Starts the timer and the resume observation; nothing when started.
    void start();
    void stop();
    // Refreshes when signed in, nothing is in flight and the last refresh
    // started at least 5 minutes ago. A failing refresh is ignored.
    QCoro::Task<void> check();
    // Feed of the signed-in user id: going from none to some checks.
    void userChanged(const std::optional<QString> &previous, const std::optional<QString> &next);

private:
    void armTimer();

    struct State;
    std::shared_ptr<State> m_state; // shared with running checks
    std::function<AuthService *()> m_authService;
    Clock &m_clock;
    AppLifecycle &m_lifecycle;
    std::unique_ptr<Timer> m_timer;
    int m_observer = 0;
};

} // namespace tl
