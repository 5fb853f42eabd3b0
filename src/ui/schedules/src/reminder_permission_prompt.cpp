/*
 * Asks the user to allow reminder notifications and words the warning shown while reminders cannot
 * fire. A disclosure dialog comes first; only when it is accepted does the notifier get the
 * permission request, and the capability is refreshed once that request has ended. The notice
 * turns a capability into its text and its action, and pressing that action runs the same path
 * from the disclosure on.
 */
#include "tl_ui_schedules/reminder_permission_prompt.h"

#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"
#include "tl_schedule/reminder_notifier.h"

#include "tl_design/dialog_end.h"
#include "tl_design/failure_report.h"
#include <QBoxLayout>
#include <QCoro/QCoroSignal>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

namespace tl::ui {

using Capability = schedule::ReminderNotificationCapability;

ReminderDisclosureDialog::ReminderDisclosureDialog(QWidget *parent)
    : QDialog(parent)
{
    const AppLocalizations &texts = l10n(parent);
    setObjectName(QStringLiteral("reminder-disclosure"));
    setWindowTitle(texts.scheduleReminderDisclosureTitle());
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(16);
    auto *title = new QLabel(texts.scheduleReminderDisclosureTitle(), this);
    title->setProperty("textStyle", QStringLiteral("titleLarge"));
    column->addWidget(title);
    auto *body = new QLabel(texts.scheduleReminderDisclosureText(), this);
    body->setWordWrap(true);
    body->setMinimumWidth(360);
    column->addWidget(body);
    auto *buttons = new QHBoxLayout();
    buttons->addStretch(1);
    m_notNow = new QPushButton(texts.scheduleReminderNotNow(), this);
    m_notNow->setObjectName(QStringLiteral("reminder-disclosure-not-now"));
    m_notNow->setProperty("buttonStyle", QStringLiteral("text"));
    // In a QDialog a focused auto-default button takes the Enter key. With that off here, Enter
    // goes to Continue unless another auto-default button has the focus.
    m_notNow->setAutoDefault(false);
    m_continue = new QPushButton(texts.scheduleReminderContinue(), this);
    m_continue->setObjectName(QStringLiteral("reminder-disclosure-continue"));
    m_continue->setProperty("buttonStyle", QStringLiteral("filled"));
    m_continue->setDefault(true);
    buttons->addWidget(m_notNow);
    buttons->addWidget(m_continue);
    column->addLayout(buttons);
    connect(m_notNow, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_continue, &QPushButton::clicked, this, &QDialog::accept);
}

QCoro::Task<void> requestReminderPermissionWithDisclosure(
    QWidget *context, schedule::ReminderCapability &reminders)
{
    const QPointer<QWidget> over(context);
    // The dialog is a child of `context` and can be destroyed with it while the coroutine waits,
    // so it is held by a QPointer that then turns null.
    QPointer<ReminderDisclosureDialog> dialog = new ReminderDisclosureDialog(context);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
    // Not deleted on close: it is read after it finished, then goes.
    const int answer = co_await design::dialogEnd(dialog.data());
    if (dialog)
        dialog->deleteLater();
    // Closing the dialog counts as a refusal. `over` is looked at again because the widget may
    // have gone during the wait.
    if (answer != QDialog::Accepted || !over)
        co_return;
    auto asking = reminders.notifier().requestPermission();
    (void)co_await asking;
    // The request's own result is dropped, so the capability is read again here, after the request
    // has ended.
    reminders.refresh();
}

QString reminderWontFireText(const AppLocalizations &texts, Capability capability)
{
    switch (capability) {
    case Capability::available:
        return {};
    case Capability::notRequested:
        return texts.scheduleReminderNotRequested();
    case Capability::denied:
        return texts.scheduleReminderDenied();
    case Capability::unavailable:
        return texts.scheduleReminderUnavailable();
    case Capability::notInstalled:
        return texts.scheduleReminderNotInstalled();
    }
    return {};
}

ReminderWontFireNotice::ReminderWontFireNotice(schedule::ReminderCapability &reminders, QWidget *parent)
    : design::InfoNotice(QString(), parent)
    , m_reminders(reminders)
{
    setObjectName(QStringLiteral("schedule-reminder-wont-fire"));
    actionButton().setObjectName(QStringLiteral("schedule-reminder-enable"));
    connect(this, &InfoNotice::actionPressed, this,
        [this] { design::run(this, requestReminderPermissionWithDisclosure(this, m_reminders)); });
}

void ReminderWontFireNotice::setCapability(Capability capability)
{
    const AppLocalizations &texts = l10n(this);
    setText(reminderWontFireText(texts, capability));
    // Only a permission not yet requested gets the enable action; every other state passes an
    // empty action text.
    setAction(capability == Capability::notRequested ? texts.scheduleReminderEnable() : QString());
}

} // namespace tl::ui
