#pragma once

#include "tl_core/async/cells.h"

#include <QFrame>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

class QLabel;

namespace tl {
class Clock;
class Timer;
class UserPreferences;
} // namespace tl

namespace tl::ui {

// The banner at the top of the shell that tells of a staged update, with
// "Open Software Update" and "Dismiss".
class UpdateBanner : public QFrame {
    Q_OBJECT
public:
    explicit UpdateBanner(QWidget *parent = nullptr);
    void showVersion(const QString &version);
    [[nodiscard]] QString text() const;

Q_SIGNALS:
    void openRequested();
    void dismissed();

private:
    void build();

    // Made when it first shows: most starts never show it.
    QLabel *m_text = nullptr;
};

// Announces each ready update once per user profile: when the ready
// version changes, and again 20 s after a try the user was busy for (a
// dialog over the shell, or typing in a field). The banner closes itself
// after 12 s. UI thread; everything given outlives it.
class UpdateReadyAnnouncer : public QObject {
    Q_OBJECT
public:
    static constexpr auto announcedKey = "atelio.update_ready.announced_version";

    struct Options {
        Clock &clock;
        SettableCell<std::optional<QString>> &readyVersion;
        UserPreferences &preferences;
        UpdateBanner &banner;
        std::function<bool()> blocked;
        // Settings on its Software Update tab.
        std::function<void()> openSoftwareUpdate;
    };

    explicit UpdateReadyAnnouncer(Options options, QObject *parent = nullptr);
    ~UpdateReadyAnnouncer() override;

    void maybeAnnounce();
    [[nodiscard]] bool retryPending() const { return m_retry != nullptr; }

private:
    void closeBanner();

    Options m_o;
    std::optional<QString> m_lastAnnounced;
    bool m_running = false;
    std::unique_ptr<Timer> m_retry;
    std::unique_ptr<Timer> m_bannerTimer;
};

} // namespace tl::ui
