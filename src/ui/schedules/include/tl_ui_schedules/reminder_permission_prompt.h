#pragma once

#include "tl_design/info_notice.h"
#include "tl_schedule/schedule_reminders.h"

#include <QCoro/QCoroTask>
#include <QDialog>

class QPushButton;

namespace tl::schedule {
class ReminderCapability;
}

namespace tl::ui {

// The question put before the system is asked to show reminders: "Not now"
// rejects, "Continue" accepts.
class ReminderDisclosureDialog final : public QDialog {
    Q_OBJECT
public:
    explicit ReminderDisclosureDialog(QWidget *parent = nullptr);

private:
    QPushButton *m_notNow = nullptr;
    QPushButton *m_continue = nullptr;
};

// Shows the disclosure over `context`; only after "Continue" is the notifier
// asked for permission and the capability checked again, so that every
// screen showing it redraws. Ends when all that has ended, or at once when
// `context` goes away meanwhile.
QCoro::Task<void> requestReminderPermissionWithDisclosure(
    QWidget *context, schedule::ReminderCapability &reminders);

// The text that says why a reminder will not fire; empty for `available`.
[[nodiscard]] QString reminderWontFireText(
    const AppLocalizations &texts, schedule::ReminderNotificationCapability capability);

// Why a reminder will not fire, for a capability other than available; for
// notRequested with an "Enable" button that runs the disclosure request.
class ReminderWontFireNotice final : public design::InfoNotice {
    Q_OBJECT
public:
    ReminderWontFireNotice(schedule::ReminderCapability &reminders, QWidget *parent = nullptr);
    void setCapability(schedule::ReminderNotificationCapability capability);

private:
    schedule::ReminderCapability &m_reminders;
};

} // namespace tl::ui
