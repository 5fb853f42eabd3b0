/*
 * Asks the user whether a schedule should take over what was just entered, and applies the update
 * on a yes. The service says first whether there is a question to put, then a window-modal dialog
 * puts it, and a yes sends the same question value back to the service with the entry. The steps
 * are coroutines that wait without blocking the event loop, so the screen they belong to can
 * vanish during a wait and is checked again after it.
 */
#include "tl_ui_schedules/schedule_entry_question.h"

#include "tl_design/dialog_end.h"
#include "tl_design/failure_report.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"

#include <QCoro/QCoroSignal>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace tl::ui {
namespace {

QString questionText(const AppLocalizations &t, schedule::ScheduleUpdateAsk ask)
{
    switch (ask) {
    case schedule::ScheduleUpdateAsk::amount:
        return t.scheduleUpdateAmount();
    case schedule::ScheduleUpdateAsk::account:
        return t.scheduleUpdateAccount();
    case schedule::ScheduleUpdateAsk::both:
        // Shares the return after the switch, which also serves a value outside the enum.
        break;
    }
    return t.scheduleUpdateBoth();
}

} // namespace

QCoro::Task<bool> askScheduleUpdate(QWidget *parent, schedule::ScheduleUpdateAsk ask)
{
    const AppLocalizations &t = l10n(parent);
    // The dialog is a child of parent and is deleted with it, even during the wait below; the
    // guarded pointer then turns null.
    QPointer<QDialog> box = new QDialog(parent);
    box->setObjectName(QStringLiteral("schedule-update-question"));
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(16);
    auto *text = new QLabel(questionText(t, ask), box);
    text->setObjectName(QStringLiteral("schedule-update-text"));
    text->setWordWrap(true);
    column->addWidget(text);
    // "No" then "Yes", in that order whatever the platform's button order.
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *no = new QPushButton(t.scheduleUpdateNo(), box);
    no->setObjectName(QStringLiteral("schedule-update-no"));
    no->setProperty("buttonStyle", QStringLiteral("text"));
    no->setAutoDefault(false);
    auto *yes = new QPushButton(t.scheduleUpdateYes(), box);
    yes->setObjectName(QStringLiteral("schedule-update-yes"));
    yes->setProperty("buttonStyle", QStringLiteral("filled"));
    yes->setDefault(true);
    buttons->addWidget(no);
    buttons->addWidget(yes);
    column->addLayout(buttons);
    box->setMinimumWidth(360);
    // Stays false unless Yes is clicked, so No and Escape both count as a no. It lives in the
    // coroutine frame, which keeps the reference in the lambda valid while the coroutine is
    // suspended.
    bool answer = false;
    QObject::connect(no, &QPushButton::clicked, box, &QDialog::reject);
    QObject::connect(yes, &QPushButton::clicked, box, [&answer, box] {
        answer = true;
        box->accept();
    });
    box->setWindowModality(Qt::WindowModal);
    box->open();
    yes->setFocus();
    (void)co_await design::dialogEnd(box.data());
    // Deletion is deferred so that a signal handler of the dialog still on the stack can finish
    // first.
    if (box)
        box->deleteLater();
    co_return answer;
}

QCoro::Task<void> offerScheduleUpdate(
    QWidget *parent, schedule::ScheduleService &service, std::int64_t scheduleId, ScheduleEntered entered)
{
    QPointer<QWidget> screen(parent);
    try {
        auto asking = service.updateAsk(scheduleId, entered);
        const std::optional<schedule::ScheduleUpdateAsk> ask = co_await asking;
        // No value means the service has nothing to ask about this entry.
        if (!ask || !screen)
            co_return;
        auto question = askScheduleUpdate(screen, *ask);
        const bool yes = co_await question;
        if (!yes || !screen)
            co_return;
        auto updating = service.updateFrom(scheduleId, *ask, entered);
        co_await updating;
    } catch (...) {
        // With the screen gone there is nowhere to show the failure, so it is dropped.
        if (screen)
            design::reportFailure(screen, std::current_exception());
    }
}

} // namespace tl::ui
