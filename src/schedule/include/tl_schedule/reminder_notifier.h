#pragma once

#include "tl_core/async/cells.h"
#include "tl_schedule/schedule_reminders.h"

namespace tl::schedule {

inline const QString reminderPermissionKey = QStringLiteral("reminder_permission");

// The desktop's notification service asks nobody before it shows a notice,
// so the person's yes is kept here, in their reminder preferences: until
// they have said it, no reminder reaches the system and the form says so.
// "Not now" stores nothing, and the question may be asked again. UI thread.
class PermittedReminderNotifier final : public ReminderNotifier {
public:
    // Both outlive this.
    PermittedReminderNotifier(ReminderNotifier &system, ReminderPreferences &preferences);
    ~PermittedReminderNotifier() override;

    [[nodiscard]] QCoro::Task<void> initialize() override;
    // notRequested until the yes is stored; then what the system reports.
    [[nodiscard]] QCoro::Task<ReminderNotificationCapability> checkAvailability() override;
    // Stores the yes, then answers what the system reports.
    [[nodiscard]] QCoro::Task<ReminderNotificationCapability> requestPermission() override;
    [[nodiscard]] QCoro::Task<ReminderShowResult> show(QString body, std::int32_t id, QString title) override;

private:
    ReminderNotifier &m_system;
    ReminderPreferences &m_preferences;
};

// The app's notifier and what it reports, for every screen that shows it:
// the check runs on the first read and again after refresh(). UI thread.
class ReminderCapability {
public:
    // Outlives this.
    explicit ReminderCapability(ReminderNotifier &notifier);

    [[nodiscard]] ReminderNotifier &notifier() const { return m_notifier; }
    [[nodiscard]] Cell<AsyncValue<ReminderNotificationCapability>> &capability() { return m_capability; }
    // Checks again, so that every screen that shows it redraws.
    void refresh() { m_capability.invalidate(); }

private:
    ReminderNotifier &m_notifier;
    AsyncCell<ReminderNotificationCapability, ReminderNotifier *> m_capability;
};

} // namespace tl::schedule
