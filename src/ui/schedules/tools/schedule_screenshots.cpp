// Writes a PNG of the schedules page (empty, list, calendar), of the
// schedule form (add, edit with a formula, a reminder that won't fire yet),
// of the reminder disclosure, of the reminders section in each state and of
// the question after an entered occurrence, light and dark, over a
// temporary document:
// schedule_screenshots <folder>.
#include "tl_data_services/transaction_hydration.h"
#include "tl_ui_schedules/reminder_permission_prompt.h"
#include "tl_ui_schedules/reminder_section.h"
#include "tl_ui_schedules/schedule_calendar_view.h"
#include "tl_ui_schedules/schedule_entry_question.h"
#include "tl_ui_schedules/schedule_form.h"
#include "tl_ui_schedules/schedules_page.h"

#include "schedule_sample.h"

#include "tl_samples/picture_world.h"

#include "tl_core/async/async.h"
#include "tl_core/time/clock.h"
#include "tl_design/bind.h"
#include "tl_design/feedback.h"
#include "tl_document/document_database.h"
#include "tl_schedule/reminder_notifier.h"
#include "tl_state/app_state.h"
#include "tl_state/areas/schedules/schedule_cells.h"

#include "picture_tool.h"
#include "tl_testing/find_widget.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTest>
#include <QVBoxLayout>

#include <functional>

using tl::test_support::child;
using tl::test_support::childOrNull;
using namespace tl;
using namespace tl::ui;

namespace {

// A system that would show reminders once asked.
class PictureNotifier final : public schedule::ReminderNotifier {
public:
    using Capability = schedule::ReminderNotificationCapability;
    // Nothing here suspends, so each of these tasks finishes as soon as it is started.
    QCoro::Task<void> initialize() override { co_return; }
    // Available from the first check, yet the form picture with lead days still gets its notice.
    // The form is given a ReminderCapability over a PermittedReminderNotifier, which stands
    // between it and this answer and also takes the stored preferences.
    QCoro::Task<Capability> checkAvailability() override { co_return Capability::available; }
    QCoro::Task<Capability> requestPermission() override { co_return Capability::available; }
    QCoro::Task<schedule::ReminderShowResult> show(QString, std::int32_t, QString) override
    {
        co_return schedule::ReminderShowResult::unconfirmed;
    }
};

// A system whose check answers `capability`; held, it keeps checking until
// let go; failing, it cannot be asked.
class CheckedNotifier final : public schedule::ReminderNotifier {
public:
    using Capability = schedule::ReminderNotificationCapability;
    std::optional<Capability> capability;
    bool held = false;
    // Awaited only when `held` is true. For the other states nobody waits on it, so setting it
    // changes nothing for them.
    OneShot<void> release;
    QCoro::Task<void> initialize() override { co_return; }
    QCoro::Task<Capability> checkAvailability() override
    {
        if (held)
            co_await release.wait();
        // Tested after the wait, so a held notifier without a capability would throw only once it
        // is let go. An empty capability means the check itself fails, which is a different state
        // from the answer `unavailable`.
        if (!capability)
            throw std::runtime_error("no answer");
        co_return *capability;
    }
    QCoro::Task<Capability> requestPermission() override { co_return Capability::available; }
    QCoro::Task<schedule::ReminderShowResult> show(QString, std::int32_t, QString) override
    {
        co_return schedule::ReminderShowResult::unconfirmed;
    }
};

// The reminders section as the Account tab shows it, in each state this
// system can reach.
void saveReminderSections(const gallery::Shots &shots, QWidget &window)
{
    using Capability = schedule::ReminderNotificationCapability;
    // One picture: `name` becomes the picture's name, and the other two fields are copied into the
    // notifier before the section is built.
    struct State {
        const char *name;
        std::optional<Capability> capability;
        bool held;
    };
    const State states[] = {
        {"reminder_section_checking", Capability::available, true},
        {"reminder_section_could_not_check", std::nullopt, false},
        {"reminder_section_enabled", Capability::available, false},
        {"reminder_section_not_yet_enabled", Capability::notRequested, false},
        {"reminder_section_unavailable", Capability::unavailable, false},
    };
    for (const State &state : states) {
        // Declared outside the inner block so that it outlives the ReminderCapability built on it.
        // Each state gets its own notifier, so a release or an answer never carries over to the
        // next picture.
        CheckedNotifier notifier;
        notifier.capability = state.capability;
        notifier.held = state.held;
        {
            schedule::ReminderCapability capability(notifier);
            // The window is the parent, but the holder is deleted by hand at the end of each turn.
            // Left to the window, the earlier sections would stay visible children under the later
            // ones.
            auto *holder = new QWidget(&window);
            auto *column = new QVBoxLayout(holder);
            column->setContentsMargins(24, 24, 24, 24);
            auto *section = new ReminderSection(capability, holder);
            column->addWidget(section);
            column->addStretch(1);
            holder->setGeometry(0, 0, 560, 300);
            holder->show();
            // For the held state the condition is true at once, so the picture is taken while the
            // check still runs. For the others the cell must have left loading, which a thrown
            // check also brings about: the state with no capability ends here too.
            gallery::spinUntil([&] { return state.held || !capability.capability().value().isLoading(); });
            shots.save(*holder, QString::fromLatin1(state.name));
            // The check ends while the section and its cell are there.
            notifier.release.set();
            // Only the held state really waits here. Without this, its check would still be
            // suspended inside the notifier when the capability and then the notifier are
            // destroyed.
            gallery::spinUntil([&] { return !capability.capability().value().isLoading(); });
            // The section was built on `capability`, so it has to go before the block ends and
            // takes the capability with it.
            delete holder;
        }
    }
}

} // namespace

namespace {

// Builds one document and one set of reminder objects, then lets the callback below draw all the
// pictures over them. Steps that run as coroutines are driven with finish, and changes that reach
// the widgets later are awaited with spinUntil, so no picture depends on a fixed delay.
int drawPictures(const QString &out)
{
    // The clock is set to a fixed morning so that pictures do not change with the day they are
    // taken. The calendar selection and the prefill below repeat 20 November 2026, so all three
    // have to move together.
    gallery::PictureWorld world({.now = QDateTime(QDate(2026, 11, 20), QTime(9, 0), Qt::LocalTime)});
    ManualClock &clock = world.clock();
    gallery::finish(world.manager().newDocument(world.file(QStringLiteral("Schedules.tldb"))));
    AppState &state = world.state();
    // Each of the next objects is built on the ones before it: the permitted notifier on the
    // system and the preferences, the capability on the permitted notifier. Locals are destroyed
    // in reverse order, so keep this order when adding one.
    PictureNotifier system;
    const SupportFolder folder(world.folder());
    schedule::FileReminderPreferences reminderPreferences(folder, world.writer());
    schedule::PermittedReminderNotifier permitted(system, reminderPreferences);
    schedule::ReminderCapability reminders(permitted);

    // Lives outside the callback because every run of it works on the same document. Once the
    // sample is written, a later run finds the rows already there, skips the empty picture and
    // goes straight to the list.
    bool filled = false;
    gallery::inBothBrightnesses(out, QSize(980, 640), [&](const gallery::Shots &shots, QWidget &window) {
        auto *page = new SchedulesPage({.schedules = state.schedules(), .clock = clock}, &window);
        page->setGeometry(0, 0, window.width(), window.height());
        page->show();
        // An empty list also counts as data here, so this wait ends on a new document too. It
        // keeps the loading cover out of the picture.
        gallery::spinUntil([&] {
            return design::CellStateCover::shownOver(child<QStackedWidget>(page, "schedule-body"))
                == design::CellStateCover::Shown::data;
        });
        if (!filled) {
            shots.save(*page, QStringLiteral("schedules_empty"));
            // Writes straight into the database, not through the page. The page learns of the new
            // rows on its own, which is why the next step waits.
            gallery::finish(writeScheduleSample(*state.document().database().value()));
            filled = true;
        }
        // Six is the row count of the sample. Whoever changes the sample must adjust this number,
        // or the wait never sees its condition, and must check the rows picked by index 4 and 0
        // below.
        gallery::spinUntil([&] { return page->rows().rowCount() == 6; });
        shots.save(*page, QStringLiteral("schedules_list"));
        page->setGeometry(0, 0, 400, 640);
        shots.save(*page, QStringLiteral("schedules_list_narrow"));
        page->setGeometry(0, 0, window.width(), window.height());
        QTest::mouseClick(child<QPushButton>(page, "schedule-view-calendar"), Qt::LeftButton);
        // Moves the focus from the clicked button to the grid, so the calendar is drawn as it
        // looks in keyboard use.
        child<ScheduleMonthGrid>(page, "calendar-grid")->setFocus();
        child<ScheduleCalendarView>(page, "schedule-calendar")->select(QDate(2026, 11, 20));
        // The calendar gets more height than the lists. The page is placed by hand everywhere in
        // this function, so the window and the page are both given the new size.
        window.resize(980, 800);
        page->setGeometry(0, 0, 980, 800);
        shots.save(*page, QStringLiteral("schedules_calendar"));
        {
            // The dialogs of this block live on the stack and use the page's service, so the block
            // must close before the page is deleted further down.
            ScheduleFormDialog add(
                {.schedules = state.schedules(), .service = page->service(), .clock = clock}, &window);
            add.show();
            add.resize(460, 720);
            shots.save(add, QStringLiteral("schedule_form_add"));
            // Index 4 is the sample row whose amount is a formula, as the picture's name says.
            ScheduleFormDialog edit({.schedules = state.schedules(),
                                        .service = page->service(),
                                        .clock = clock,
                                        .item = page->rows().rows()[4]},
                &window);
            edit.show();
            edit.resize(460, 720);
            // The account box is filled after the dialog is shown, and may not exist at first,
            // hence the null check. Two entries mean the accounts have arrived; a picture taken
            // sooner could show the box without them.
            gallery::spinUntil([&] {
                auto *accounts = edit.findChild<QComboBox *>(QStringLiteral("schedule-account"));
                return accounts && accounts->count() == 2;
            });
            shots.save(edit, QStringLiteral("schedule_form_edit_formula"));

            // From a register transaction with two split lines.
            db::HydratedTransaction source;
            source.row.accountId = page->rows().rows()[0].accountId.value_or(0);
            source.row.type = code(TransactionType::withdrawal);
            // The whole equals its split lines: 1300 + 150 = 1450. Keep the sum when changing one
            // of the figures.
            source.row.amount = Decimal(1450);
            // A day before the clock's 20 November, and a 31st, which November does not have. The
            // last argument of fromRow below is the clock's day.
            source.row.date = QDate(2026, 10, 31);
            source.row.comment = QStringLiteral("Flat and heating");
            source.payeeName = QStringLiteral("Northside Lettings");
            ScheduleFormDialog prefilled(
                {.schedules = state.schedules(),
                    .service = page->service(),
                    .clock = clock,
                    .prefill = schedule::SchedulePrefill::fromRow(source,
                        {{.amount = Decimal(1300)}, {.amount = Decimal(150)}}, {}, QDate(2026, 11, 20))},
                &window);
            prefilled.show();
            prefilled.resize(460, 720);
            gallery::spinUntil([&] {
                auto *accounts = prefilled.findChild<QComboBox *>(QStringLiteral("schedule-account"));
                return accounts && accounts->count() == 2;
            });
            shots.save(prefilled, QStringLiteral("schedule_form_prefill"));

            // Lead days before notifications were allowed.
            ScheduleFormDialog reminding({.schedules = state.schedules(),
                                             .service = page->service(),
                                             .clock = clock,
                                             .reminders = &reminders},
                &window);
            reminding.show();
            reminding.resize(460, 720);
            // Typed key by key as a user would, since the notice appears in answer to the lead
            // days. This is the one form that is given `reminders`.
            QTest::keyClicks(
                reminding.findChild<QLineEdit *>(QStringLiteral("schedule-lead-days")), QStringLiteral("3"));
            // The first half guards the second: until the notice exists, its visibility is not
            // asked for.
            gallery::spinUntil([&] {
                return childOrNull<ReminderWontFireNotice>(reminding, "schedule-reminder-wont-fire")
                    && child<ReminderWontFireNotice>(reminding, "schedule-reminder-wont-fire")->isVisible();
            });
            // At a height of 720 the notice may lie below the visible part of the form, so it is
            // scrolled into view before the picture.
            if (auto *scroll = reminding.findChild<QScrollArea *>())
                scroll->ensureWidgetVisible(
                    child<ReminderWontFireNotice>(reminding, "schedule-reminder-wont-fire"));
            shots.save(reminding, QStringLiteral("schedule_form_reminder_notice"));
            ReminderDisclosureDialog disclosure(&window);
            disclosure.show();
            shots.save(disclosure, QStringLiteral("reminder_disclosure"));
        }
        // The question after an entered occurrence changed the schedule's amount, or amount and account.
        for (const auto &[ask, name] :
            {std::pair(schedule::ScheduleUpdateAsk::amount, "schedule_update_amount"),
                std::pair(schedule::ScheduleUpdateAsk::both, "schedule_update_both")}) {
            // The task is kept, not awaited, because it ends only when the question is answered,
            // and the picture has to be taken before that.
            QCoro::Task<bool> asking = askScheduleUpdate(&window, ask);
            QDialog *question = nullptr;
            gallery::spinUntil([&] {
                // The assignment is meant: it keeps the pointer for the steps below and ends the
                // wait once the pointer is not null.
                return (question = window.findChild<QDialog *>(QStringLiteral("schedule-update-question")));
            });
            shots.save(*question, QString::fromLatin1(name));
            question->findChild<QPushButton *>(QStringLiteral("schedule-update-no"))->click();
            // Runs the task to its end after the No click. The answer itself is not used.
            gallery::finish(std::move(asking));
            // Both questions carry the same object name, so the first must be gone before the
            // second turn searches, or that turn would find and draw the old one.
            gallery::spinUntil(
                [&] { return !window.findChild<QDialog *>(QStringLiteral("schedule-update-question")); });
        }
        // The sections are drawn on the bare window, which is then cut to the holder's 560 by 300.
        delete page;
        window.resize(560, 300);
        saveReminderSections(shots, window);
    });
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    return gallery::runPictureTool(argc, argv, QStringLiteral("screenshots/schedules"), drawPictures);
}
