#pragma once

#include "tl_schedule/schedule_reminders.h"

#include <QHash>
#include <QObject>

#include <memory>

class QSystemTrayIcon;

namespace tl::ui {

// Reminders as desktop notices: through the session bus's notification
// service, else as the tray icon's message. Nothing touches the bus until
// the first reminder is due; a service that answered once is kept, one that
// did not is asked again at the next check. UI thread.
class DesktopReminderNotifier final : public QObject, public schedule::ReminderNotifier {
    Q_OBJECT
public:
    explicit DesktopReminderNotifier(QObject *parent = nullptr);
    ~DesktopReminderNotifier() override;

    QCoro::Task<void> initialize() override;
    QCoro::Task<schedule::ReminderNotificationCapability> checkAvailability() override;
    // The desktop asks the user nothing: the answer is the availability.
    QCoro::Task<schedule::ReminderNotificationCapability> requestPermission() override;
    QCoro::Task<schedule::ReminderShowResult> show(QString body, std::int32_t id, QString title) override;

private Q_SLOTS:
    void actionInvoked(uint serverId, const QString &action);
    void notificationClosed(uint serverId, uint reason);

private:
    enum class Arm { none, bus, tray };
    QCoro::Task<bool> busAnswers();
    void confirm(uint serverId);

    bool m_initialized = false;
    Arm m_arm = Arm::none;
    bool m_listening = false;
    // Our id to the service's, so a schedule's notice replaces its last one.
    QHash<std::int32_t, uint> m_serverIds;
    std::unique_ptr<QSystemTrayIcon> m_tray;
    std::int32_t m_trayShown = -1;
};

} // namespace tl::ui
