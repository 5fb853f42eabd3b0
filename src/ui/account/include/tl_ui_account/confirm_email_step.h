#pragma once

#include "tl_core/async/life_guard.h"
#include "tl_core/time/clock.h"

#include <QCoro/QCoroTask>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;

namespace tl {
class IdentityCells;
}

namespace tl::ui {

// Asks the person to open the link the service mailed: it sends the link
// at once, offers Send again once `resendDelay` has passed (at once after a
// failed send), and checks whether the address is confirmed. `done` runs on
// Later and after a confirmed check. The identity and the clock outlive it.
class ConfirmEmailStep : public QWidget {
    Q_OBJECT
public:
    struct Options {
        IdentityCells &identity;
        Clock &clock;
        QString email;
        std::function<void()> done;
        std::chrono::milliseconds resendDelay = std::chrono::seconds(60);
    };
    explicit ConfirmEmailStep(Options options, QWidget *parent = nullptr);

private:
    [[nodiscard]] QCoro::Task<void> send();
    [[nodiscard]] QCoro::Task<void> check();
    void setError(const std::optional<QString> &line);
    void refresh();

    Options m_options;
    std::unique_ptr<Timer> m_resendTimer;
    bool m_canResend = false;
    bool m_checking = false;
    QLabel *m_notYet = nullptr;
    QLabel *m_error = nullptr;
    QPushButton *m_later = nullptr;
    QPushButton *m_sendAgain = nullptr;
    QPushButton *m_confirmed = nullptr;
    LifeGuard m_life;
};

} // namespace tl::ui
