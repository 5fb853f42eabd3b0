/*
 * Puts a stored permission flag between the reminders and the system's notices. Until the flag is
 * written, availability reads as not requested and the system is not asked. Other calls go
 * straight to the wrapped notifier, and its confirmations come back through this object's own
 * callback.
 */
#include "tl_schedule/reminder_notifier.h"

namespace tl::schedule {

namespace {

const QString granted = QStringLiteral("granted");

} // namespace

PermittedReminderNotifier::PermittedReminderNotifier(ReminderNotifier &system, ReminderPreferences &preferences)
    : m_system(system)
    , m_preferences(preferences)
{
    // A notice the user clicked on reaches whoever listens to this notifier.
    m_system.confirmed = [this](std::int32_t id) {
        // Read when a confirmation arrives, so a listener may be set after construction; with
        // none, the confirmation is dropped.
        if (confirmed)
            confirmed(id);
    };
}

PermittedReminderNotifier::~PermittedReminderNotifier()
{
    // The callback captured this object, so it must not stay behind in the system notifier, which
    // has to outlive this one.
    m_system.confirmed = nullptr;
}

QCoro::Task<void> PermittedReminderNotifier::initialize()
{
    auto starting = m_system.initialize();
    co_await starting;
}

QCoro::Task<ReminderNotificationCapability> PermittedReminderNotifier::checkAvailability()
{
    auto reading = m_preferences.text(reminderPermissionKey);
    // A preference that is absent or unreadable gives none, which also counts as not requested.
    if ((co_await reading) != granted)
        co_return ReminderNotificationCapability::notRequested;
    auto checking = m_system.checkAvailability();
    co_return co_await checking;
}

QCoro::Task<ReminderNotificationCapability> PermittedReminderNotifier::requestPermission()
{
    // Stored before the system answers and whatever it answers: from then on checkAvailability
    // reports the system's own state.
    auto storing = m_preferences.setText(reminderPermissionKey, granted);
    co_await storing;
    auto asking = m_system.requestPermission();
    co_return co_await asking;
}

QCoro::Task<ReminderShowResult> PermittedReminderNotifier::show(QString body, std::int32_t id, QString title)
{
    auto showing = m_system.show(std::move(body), id, std::move(title));
    co_return co_await showing;
}

ReminderCapability::ReminderCapability(ReminderNotifier &notifier)
    : m_notifier(notifier)
    , m_capability([this] { return &m_notifier; },
          [](ReminderNotifier *n) -> QCoro::Task<ReminderNotificationCapability> {
              auto checking = n->checkAvailability();
              co_return co_await checking;
          })
{
}

} // namespace tl::schedule
