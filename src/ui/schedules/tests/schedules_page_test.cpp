// The schedules page and form over a real document manager and the
// app-wide state, driven with real key and mouse events.
#include "tl_data_services/transaction_hydration.h"
#include "tl_ui_schedules/reminder_permission_prompt.h"
#include "tl_ui_schedules/schedule_calendar_view.h"
#include "tl_ui_schedules/schedule_form.h"
#include "tl_ui_schedules/schedule_texts.h"
#include "tl_ui_schedules/schedules_page.h"

#include "tl_design/bind.h"

#include "tl_testing/page_fixture.h"
#include "tl_testing/reminder_fakes.h"

#include "tl_core/enums.h"
#include "tl_design/action_list_view.h"
#include "tl_design/theme.h"
#include "tl_l10n/app_localizations.h"
#include "tl_schedule/reminder_notifier.h"
#include "tl_schema/companions.h"
#include "tl_schema/select.h"
#include "tl_schema/table_classes.h"
#include "tl_schema/table_registry.h"
#include "tl_store/schedule_store.h"
#include "tl_store/store_access.h"

#include "tl_design/date_picker.h"
#include "tl_design/feedback.h"
#include "tl_design/trash_dialog.h"
#include "tl_state/app_state.h"
#include "tl_state/areas/schedules/schedule_cells.h"
#include "tl_testing/find_widget.h"
#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QHelpEvent>
#include <QImage>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QToolTip>

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>

namespace tl::ui {
namespace {

using page_testing::eventually;
using tl::test_support::child;
using tl::test_support::childOrNull;

// A default one is a monthly withdrawal of 25 due on 15 November 2026. The fixture's today is 20
// November, so it is five days overdue from the start, and many tests rely on that. Cases name
// only what differs, in the order declared here, as designated initialisers require.
struct NewSchedule {
    const char *amount = "25";
    QDate next = QDate(2026, 11, 15);
    FrequencyType frequency = FrequencyType::oneMonth;
    std::optional<QString> formula = std::nullopt;
    std::optional<QDate> lastPosted = std::nullopt;
    TransactionType type = TransactionType::withdrawal;
};

class SchedulesPageTest : public page_testing::PageFixture {
protected:
    std::int64_t addAccount(const QString &name)
    {
        return onDocument([name](db::AppDatabase &d) {
            db::AccountsCompanion a;
            a.name = name;
            return d.tables().accounts().insert(a);
        });
    }
    std::int64_t addSchedule(std::int64_t account, NewSchedule s)
    {
        // Writes the row straight into the table, past the form and its checks. The anchor and the
        // next date both take s.next, so the series stands at its first occurrence even when a
        // last posted date is given.
        return onDocument([account, s](db::AppDatabase &d) {
            db::ScheduledTransactionsCompanion c;
            c.accountId = account;
            c.type = code(s.type);
            c.amount = Decimal::parse(std::string_view(s.amount));
            c.frequencyCode = code(s.frequency);
            c.anchorDate = s.next;
            c.nextDate = s.next;
            c.amountExpression = db::detail::present(s.formula);
            c.lastPostedDate = db::detail::present(s.lastPosted);
            return d.tables().scheduledTransactions().insert(c);
        });
    }
    // The default filter leaves out schedules in the trash, so a deleted one counts as gone here
    // although its row remains.
    QList<db::ScheduledTransaction> schedules(
        const QString &where = QStringLiteral("WHERE deleted_at IS NULL"))
    {
        return onDocument([where](db::AppDatabase &d) {
            return db::selectRows(d.tables().scheduledTransactions(), where);
        });
    }
    int transactions()
    {
        // Counts without a filter on deleted_at, so a zero means that the table holds no
        // transaction at all, in the trash or out of it.
        return onDocument(
            [](db::AppDatabase &d) { return int(db::selectRows(d.tables().transactions()).size()); });
    }
    SchedulesPage &page()
    {
        return show(std::make_unique<SchedulesPage>(
            SchedulesPage::Options {.schedules = state->schedules(), .clock = clock}));
    }
    // Change, then the date typed into the picker in the user's format and Return.
    void pickStart(ScheduleFormDialog &dialog, QDate day)
    {
        // Written in the format taken from the user's settings, so what is typed reads back as the
        // same day whichever format is set.
        const QString typed = state->settings().atelioDateFormat().value().shortText(day);
        QTest::mouseClick(
            dialog.findChild<QPushButton *>(QStringLiteral("schedule-start-change")), Qt::LeftButton);
        // The picker opens on a later turn, so it is polled for as the active modal window. A
        // failed ASSERT in this helper leaves the helper alone and the test runs on, so a caller
        // has to check the start date itself.
        QPointer<design::DatePickerDialog> picker;
        ASSERT_TRUE(eventually([&] {
            return (picker = qobject_cast<design::DatePickerDialog *>(QApplication::activeModalWidget()));
        }));
        // Selecting the text first lets the typed date replace the one the picker opened with.
        picker->entry()->selectAll();
        QTest::keyClicks(picker->entry(), typed);
        QTest::keyClick(picker->entry(), Qt::Key_Return);
        // The form takes the day once its awaited picker has answered.
        ASSERT_TRUE(eventually([&] { return dialog.startDate() == day; }));
    }
    void press(SchedulesPage &p, int row, const char *button)
    {
        // The row buttons are drawn by the view and are not widgets, so the click goes to the
        // viewport at the centre of the rectangle the view reports. An invalid rectangle means
        // there is nothing to press; the assertion then ends this helper, not the calling test.
        const QRect r = child<design::ActionListView>(p, "schedule-list")
                            ->buttonRect(p.rows().index(row), QString::fromLatin1(button));
        ASSERT_TRUE(r.isValid()) << button;
        QTest::mouseClick(
            child<design::ActionListView>(p, "schedule-list")->viewport(), Qt::LeftButton, {}, r.center());
    }
};

TEST(ScheduleTexts, NextDateSaysHowLateItIs)
{
    const AppLocalizationsEn en;
    const AtelioDateFormat dates;
    const QDate today(2026, 11, 20);
    // The flag is true for the two dates up to today and false for the later one, which reads as a
    // plain date. The number is the count of days: the 15th seen from the 20th gives 5d.
    EXPECT_EQ(nextDateLabel(en, today, true, today, dates), QStringLiteral("Due today"));
    EXPECT_EQ(nextDateLabel(en, today.addDays(-5), true, today, dates), QStringLiteral("5d overdue"));
    EXPECT_EQ(
        nextDateLabel(en, QDate(2026, 12, 1), false, today, dates), dates.shortText(QDate(2026, 12, 1)));
    const NumberMarks marks;
    // The sign comes from the type, since 12.5 goes in without one, and it is the true minus sign,
    // not the hyphen. Two places pad the amount to 12.50. Without an amount the text is a dash,
    // with neither sign nor currency.
    EXPECT_EQ(scheduleAmountText(
                  TransactionType::withdrawal, Decimal::parse("12.5"), QStringLiteral("$"), 2, marks),
        QStringLiteral("−$12.50"));
    EXPECT_EQ(scheduleAmountText(TransactionType::deposit, Decimal(3), QStringLiteral("$"), 2, marks),
        QStringLiteral("+$3.00"));
    EXPECT_EQ(scheduleAmountText(TransactionType::transfer, std::nullopt, QStringLiteral("$"), 2, marks),
        QStringLiteral("—"));
}

TEST_F(SchedulesPageTest, ListsSchedulesAndSwitchesToTheCalendar)
{
    SchedulesPage &p = page();
    // Both conditions are needed: the cover must have gone over to data before the empty page
    // means that there are no schedules, and not that the listing is still being read.
    ASSERT_TRUE(eventually([&] {
        return design::CellStateCover::shownOver(child<QStackedWidget>(p, "schedule-body"))
            == design::CellStateCover::Shown::data
            && child<QStackedWidget>(p, "schedule-body")->currentIndex() == SchedulesPage::emptyPage;
    }));
    EXPECT_EQ(child<QLabel>(p, "schedule-count")->text(), QStringLiteral("0 schedules"));
    const auto account = addAccount(QStringLiteral("Checking"));
    (void)addSchedule(account, {});
    (void)addSchedule(account, {.next = QDate(2026, 12, 3), .frequency = FrequencyType::once});
    ASSERT_TRUE(eventually([&] { return p.rows().rowCount() == 2; }));
    EXPECT_EQ(child<QLabel>(p, "schedule-count")->text(), QStringLiteral("2 schedules"));
    EXPECT_EQ(child<QStackedWidget>(p, "schedule-body")->currentIndex(), SchedulesPage::listPage);
    // Row 0 is the schedule of 15 November, ahead of the one of 3 December. Its gauge holds the
    // caption under the amount, and the over flag marks it as late.
    const auto gauge = p.rows().data(p.rows().index(0), design::rowGaugeRole).value<design::RowGauge>();
    EXPECT_EQ(gauge.caption, QStringLiteral("5d overdue")) << "the date under the amount";
    EXPECT_LE(gauge.width, 88);
    EXPECT_TRUE(gauge.over);
    // Takes the first button of the row, which is Post now. The button is returned by value
    // because the vector it comes from is a temporary.
    const auto postOf = [&](int row) {
        return p.rows()
            .data(p.rows().index(row), design::rowButtonsRole)
            .value<std::vector<design::RowButton>>()[0];
    };
    EXPECT_TRUE(postOf(0).primaryTone) << "a due schedule's Post now calls for attention";
    EXPECT_FALSE(postOf(1).primaryTone);

    QTest::mouseClick(child<QPushButton>(p, "schedule-view-calendar"), Qt::LeftButton);
    EXPECT_EQ(child<QStackedWidget>(p, "schedule-body")->currentIndex(), SchedulesPage::calendarPage);
    EXPECT_TRUE(child<QPushButton>(p, "schedule-view-calendar")->isChecked());
    EXPECT_FALSE(child<QPushButton>(p, "schedule-view-list")->isChecked());
    ScheduleCalendarView &calendar = *child<ScheduleCalendarView>(p, "schedule-calendar");
    ScheduleMonthGrid *grid = child<ScheduleMonthGrid>(calendar, "calendar-grid");
    // The calendar opens on today as told by the fixture's clock, so the fixed dates below hold on
    // whatever day the test runs.
    EXPECT_EQ(calendar.selected(), QDate(2026, 11, 20));
    // The keyboard moves the day; Page Down a month on; Home back to today.
    grid->setFocus();
    // Left takes off a day, 20 to 19; Up takes off a week, 19 to 12; Page Down keeps the day and
    // goes on a month, to 12 December.
    QTest::keyClick(grid, Qt::Key_Left);
    EXPECT_EQ(calendar.selected(), QDate(2026, 11, 19));
    QTest::keyClick(grid, Qt::Key_Up);
    EXPECT_EQ(calendar.selected(), QDate(2026, 11, 12));
    QTest::keyClick(grid, Qt::Key_PageDown);
    EXPECT_EQ(calendar.selected(), QDate(2026, 12, 12));
    QTest::keyClick(grid, Qt::Key_Home);
    EXPECT_EQ(calendar.selected(), QDate(2026, 11, 20));
    // The overdue schedule opens the range in its month; nothing before it.
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(grid, Qt::Key_PageUp);
    // Three months back from today would be August. The earliest occurrence lies in November,
    // which is also today's month, so the selection does not move and the button for the previous
    // month is off.
    EXPECT_EQ(calendar.selected(), QDate(2026, 11, 20));
    EXPECT_FALSE(child<QToolButton>(calendar, "calendar-previous-month")->isEnabled());
    // A click on the overdue day shows its occurrence with its actions.
    const auto &days = grid->days();
    // The position in days is the cell index that cellRect takes. It is not the day of the month,
    // as the grid also holds days of the neighbouring months.
    const auto at
        = std::find_if(days.begin(), days.end(), [](const auto &d) { return d.date == QDate(2026, 11, 15); });
    ASSERT_NE(at, days.end());
    QTest::mouseClick(grid, Qt::LeftButton, {}, grid->cellRect(int(at - days.begin())).center());
    EXPECT_EQ(calendar.selected(), QDate(2026, 11, 15));
    // One schedule falls on this day, and its row is both the next occurrence of the series and
    // overdue.
    ASSERT_EQ(calendar.dayRows().rowCount(), 1);
    EXPECT_TRUE(calendar.dayRows().rows()[0].isNext && calendar.dayRows().rows()[0].overdue);
    // Return hands the focus from the grid to the list of the day, where the keyboard can reach
    // the actions of the row.
    QTest::keyClick(grid, Qt::Key_Return);
    EXPECT_TRUE(child<design::ActionListView>(calendar, "schedule-day-list")->hasFocus());

    QTest::mouseClick(child<QPushButton>(p, "schedule-view-list"), Qt::LeftButton);
    EXPECT_EQ(child<QStackedWidget>(p, "schedule-body")->currentIndex(), SchedulesPage::listPage);
}

TEST_F(SchedulesPageTest, RowActionsPostSkipAndDeleteWithUndo)
{
    SchedulesPage &p = page();
    const auto account = addAccount(QStringLiteral("Checking"));
    const auto id = addSchedule(account, {});
    ASSERT_TRUE(eventually([&] { return p.rows().rowCount() == 1; }));
    // Post books the occurrence of 15 November and moves the series to 15 December. Skip moves it
    // to 15 January 2027 and books nothing, so the count of transactions stays at 1.
    press(p, 0, "post");
    ASSERT_TRUE(eventually([&] { return transactions() == 1; }));
    // The booking and the refreshed list are waited for apart: the row in the database can be
    // there before the page has read it, and the next press acts on what the page shows.
    ASSERT_TRUE(eventually([&] { return p.rows().rows()[0].nextDate == QDate(2026, 12, 15); }));
    press(p, 0, "skip");
    ASSERT_TRUE(eventually([&] { return p.rows().rows()[0].nextDate == QDate(2027, 1, 15); }));
    EXPECT_EQ(transactions(), 1);
    press(p, 0, "delete");
    ASSERT_TRUE(eventually([&] { return p.rows().rowCount() == 0; }));
    // Deleting is the latest undoable step, so the label speaks of the trash. Undoing it brings
    // back the same row, which the unchanged id at the end shows.
    const auto undo = state->document().undo().value();
    ASSERT_TRUE(undo);
    EXPECT_EQ(undo->singleUndoLabel, QStringLiteral("Schedule moved to trash"));
    page_testing::await(state->document().undo().undoLast([] {}));
    ASSERT_TRUE(eventually([&] { return p.rows().rowCount() == 1; }));
    EXPECT_EQ(schedules().first().id, id);
}

TEST_F(SchedulesPageTest, EnterIntoRegisterHandsOnTheOccurrenceOrRefusesAFormulaInWords)
{
    SchedulesPage &p = page();
    const auto account = addAccount(QStringLiteral("Checking"));
    // Stored with a minus to show that the prefill drops it: the type already says withdrawal, so
    // the amount handed on is 25.5.
    const auto id = addSchedule(account, {.amount = "-25.5"});
    (void)addSchedule(account,
        {.amount = "0", .next = QDate(2026, 12, 1), .formula = QStringLiteral("Balance(\"Nowhere\")")});
    ASSERT_TRUE(eventually([&] { return p.rows().rowCount() == 2; }));
    // The page opens no dialog for this action; it sends out the occurrence with its signal, and
    // the lambda keeps it for the checks.
    std::optional<schedule::ScheduleEntry> entered;
    QObject::connect(&p, &SchedulesPage::enterIntoRegisterRequested, &p,
        [&](const schedule::ScheduleEntry &entry) { entered = entry; });
    press(p, 0, "enter");
    ASSERT_TRUE(eventually([&] { return entered.has_value(); }));
    EXPECT_EQ(entered->accountId, account);
    EXPECT_EQ(entered->prefill.type, TransactionType::withdrawal);
    EXPECT_EQ(entered->prefill.amount, Decimal::parse("25.5"));
    EXPECT_EQ(entered->prefill.date, QDate(2026, 11, 15));
    // The request names the schedule and the date it stood on, so the later save can be matched to
    // this very occurrence.
    EXPECT_EQ(entered->request, (ScheduleEntryRequest {.scheduleId = id, .nextDate = QDate(2026, 11, 15)}));
    EXPECT_EQ(transactions(), 0) << "nothing is booked before the dialog saves";

    entered.reset();
    // Row 1 is the schedule of 1 December, whose formula names an account that does not exist. Its
    // amount cannot be worked out, so a failure is shown in place of the signal.
    press(p, 1, "enter");
    ASSERT_TRUE(eventually([&] { return snacks.isShowingFailureSnackBar(); }));
    // That something does not happen cannot be polled for; the pause gives a wrongly sent signal
    // time to arrive before the check.
    QTest::qWait(20);
    EXPECT_FALSE(entered);
}

// The listing reads the transactions for the formulas alone: one that reads
// a balance follows a write of transactions alone.
TEST_F(SchedulesPageTest, AFormulasAmountFollowsAWriteOfTransactionsAlone)
{
    SchedulesPage &p = page();
    const auto account = addAccount(QStringLiteral("Checking"));
    (void)addSchedule(account, {.amount = "0", .formula = QStringLiteral("Balance(\"Checking\")")});
    // The tooltip of the row carries its amount, and the lambda reads it anew on each poll.
    const auto shown = [&] { return p.rows().data(p.rows().index(0), Qt::ToolTipRole).toString(); };
    ASSERT_TRUE(eventually([&] { return p.rows().rowCount() == 1 && !shown().isEmpty(); }));
    // Taken after the first text has appeared, so the comparison below is not met by the listing
    // filling in for the first time.
    const QString before = shown();
    // The schedules table is not touched by this write. The deposit of 74 is the account's one
    // transaction, so the balance that the formula reads becomes 74.
    onDocument([account](db::AppDatabase &d) {
        db::TransactionsCompanion t;
        t.accountId = account;
        t.date = QDate(2026, 11, 1);
        t.type = code(TransactionType::deposit);
        t.amount = Decimal(74);
        return d.tables().transactions().insert(t);
    });
    ASSERT_TRUE(eventually([&] { return shown() != before; })) << before.toStdString();
    EXPECT_TRUE(shown().contains(u"74")) << shown().toStdString();
}

TEST_F(SchedulesPageTest, APostThatFailsIsShownOnceInTheFailureSnackBar)
{
    SchedulesPage &p = page();
    const auto account = addAccount(QStringLiteral("Checking"));
    (void)addSchedule(account, {.amount = "0", .formula = QStringLiteral("Balance(\"Nowhere\")")});
    ASSERT_TRUE(eventually([&] { return p.rows().rowCount() == 1; }));
    // A formula that cannot be worked out shows as a dash, not as the 0 stored in the row's
    // amount.
    EXPECT_EQ(p.rows().data(p.rows().index(0), Qt::ToolTipRole).toString(), QStringLiteral("—"));
    press(p, 0, "post");
    ASSERT_TRUE(eventually([&] { return snacks.isShowingFailureSnackBar(); }));
    EXPECT_EQ(transactions(), 0);
    // The same refusal again is not queued a second time.
    press(p, 0, "post");
    // Gives the second refusal time to come through before the snack bar is asked about it.
    QTest::qWait(50);
    // The text is offered once more as a probe: false means that this same message is already
    // there. It pins the wording too, as a different text would count as new.
    EXPECT_FALSE(snacks.showFailureSnackBarOnce(QStringLiteral(
        "“Checking” was not posted: its formula cannot be worked out (no account is named “Nowhere”).")));
}

TEST_F(SchedulesPageTest, TheFormRefusesWhatItCannotSaveAndAddsWhatItCan)
{
    const auto checking = addAccount(QStringLiteral("Checking"));
    (void)addAccount(QStringLiteral("Savings"));
    // The form works with the page's own schedule service, so the page has to outlive the dialog;
    // it is also the dialog's parent.
    auto &service = show(std::make_unique<SchedulesPage>(
                             SchedulesPage::Options {.schedules = state->schedules(), .clock = clock}))
                        .service();
    auto *dialog = new ScheduleFormDialog(
        {.schedules = state->schedules(), .service = service, .clock = clock}, shown.get());
    dialog->show();
    auto *amount = dialog->findChild<QLineEdit *>(QStringLiteral("schedule-amount"));
    auto *account = dialog->findChild<QComboBox *>(QStringLiteral("schedule-account"));
    ASSERT_TRUE(amount && account);
    ASSERT_TRUE(eventually([&] { return account->count() == 2; }));
    // Makes one change, presses the confirm button and returns the visible refusal, or an empty
    // string when there is none. Refusals are checked within the click itself, so nothing is
    // waited for here.
    const auto refusalAfter = [&](const std::function<void()> &change) {
        change();
        QTest::mouseClick(child<QPushButton>(dialog, "schedule-confirm"), Qt::LeftButton);
        return child<QLabel>(dialog, "schedule-form-error")->isVisible()
            ? child<QLabel>(dialog, "schedule-form-error")->text()
            : QString();
    };
    EXPECT_EQ(refusalAfter([] {}), QStringLiteral("Enter a positive amount."));
    EXPECT_EQ(refusalAfter([&] { QTest::keyClicks(amount, QStringLiteral("-5")); }),
        QStringLiteral("Enter a positive amount."));
    // With a good amount the check goes on to the next fault, the count of 0. The form tells one
    // refusal at a time, so each step mends the last fault before it makes a new one.
    amount->clear();
    QTest::keyClicks(amount, QStringLiteral("12.50"));
    EXPECT_EQ(refusalAfter([&] {
        QTest::mouseClick(
            dialog->findChild<QPushButton *>(QStringLiteral("schedule-numbered")), Qt::LeftButton);
        QTest::keyClicks(
            dialog->findChild<QLineEdit *>(QStringLiteral("schedule-count")), QStringLiteral("0"));
    }),
        QStringLiteral("Enter a whole number of 1 or more."));
    // A count of 3 settles the last refusal, so that the transfer without a target account is what
    // the form speaks of next.
    dialog->findChild<QLineEdit *>(QStringLiteral("schedule-count"))->setText(QStringLiteral("3"));
    EXPECT_EQ(refusalAfter([&] {
        QTest::mouseClick(
            dialog->findChild<QPushButton *>(QStringLiteral("schedule-type-transfer")), Qt::LeftButton);
    }),
        QStringLiteral("Choose an account to transfer to."));
    // Back to an expense, because a transfer would still lack its second account and be refused
    // again.
    QTest::mouseClick(
        dialog->findChild<QPushButton *>(QStringLiteral("schedule-type-expense")), Qt::LeftButton);
    QTest::keyClicks(
        dialog->findChild<QLineEdit *>(QStringLiteral("schedule-payee")), QStringLiteral("Landlord"));
    QTest::mouseClick(child<QPushButton>(dialog, "schedule-confirm"), Qt::LeftButton);
    // The save goes through the document, so the dialog's result is set on a later turn.
    ASSERT_TRUE(eventually([&] { return dialog->result() == QDialog::Accepted; }));
    const auto rows = schedules();
    ASSERT_EQ(rows.size(), 1);
    // The account box was never touched: Checking is the form's own choice. The next date is also
    // a default, today on the fixture's clock.
    EXPECT_EQ(rows[0].accountId, checking);
    EXPECT_EQ(rows[0].amount, Decimal::parse("12.5"));
    EXPECT_EQ(rows[0].remainingPayments, 3);
    EXPECT_EQ(rows[0].nextDate, QDate(2026, 11, 20));
    // No payee exists beforehand; saving turns the typed name into a payee and keeps its id on the
    // row.
    EXPECT_TRUE(rows[0].payeeId.has_value());
}

TEST_F(SchedulesPageTest, AnEditWhoseNewSeriesEndsTooEarlyIsRefusedInWords)
{
    const auto account = addAccount(QStringLiteral("Checking"));
    // A one-time schedule whose single date, 1 October, is also its last posted date.
    const auto id = addSchedule(account,
        {.next = QDate(2026, 10, 1), .frequency = FrequencyType::once, .lastPosted = QDate(2026, 10, 1)});
    SchedulesPage &p = page();
    ASSERT_TRUE(eventually([&] { return p.rows().rowCount() == 1; }));
    auto *dialog = new ScheduleFormDialog(
        {.schedules = state->schedules(), .service = p.service(), .clock = clock, .item = p.rows().rows()[0]},
        &p);
    dialog->show();
    // The form fills its account list from the document, so it is not used before the account is
    // there.
    ASSERT_TRUE(eventually(
        [&] { return dialog->findChild<QComboBox *>(QStringLiteral("schedule-account"))->count() == 1; }));
    // Moved to 1 September, the one-time series would lie wholly before 1 October, the date last
    // posted, and that is what the form refuses.
    pickStart(*dialog, QDate(2026, 9, 1));
    EXPECT_EQ(dialog->startDate(), QDate(2026, 9, 1));
    QTest::mouseClick(child<QPushButton>(dialog, "schedule-confirm"), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return child<QLabel>(dialog, "schedule-form-error")->isVisible(); }));
    EXPECT_TRUE(
        child<QLabel>(dialog, "schedule-form-error")->text().contains(QStringLiteral("last posted date")));
    // The refused edit has written nothing: the row still starts on 1 October.
    EXPECT_EQ(schedules().first().anchorDate, QDate(2026, 10, 1));
    EXPECT_EQ(schedules().first().id, id);
}

TEST_F(SchedulesPageTest, ARegisterTransactionOpensTheFormPrefilledAndKeepsItsSplitLines)
{
    (void)addAccount(QStringLiteral("Savings"));
    // Savings is inserted first, so the form's choice of Checking below has to come from the
    // prefill and not from the order of the rows.
    const auto checking = addAccount(QStringLiteral("Checking"));
    const auto [rent, heat] = onDocument([](db::AppDatabase &d) {
        db::CategoriesCompanion a, b;
        a.name = QStringLiteral("Rent");
        b.name = QStringLiteral("Heat");
        return std::pair {d.tables().categories().insert(a), d.tables().categories().insert(b)};
    });
    db::HydratedTransaction source;
    // The source row carries the register's sign, -30, while the split lines given below are
    // positive and add up to 30. The prefill makes the amount positive, so it agrees with 20 and
    // 10.
    source.row.accountId = checking;
    source.row.type = code(TransactionType::withdrawal);
    source.row.amount = Decimal(-30);
    source.row.date = QDate(2026, 10, 31);
    source.row.comment = QStringLiteral("Flat");
    source.payeeName = QStringLiteral("Landlord");
    const schedule::SchedulePrefill prefill = schedule::SchedulePrefill::fromRow(source,
        {{.categoryId = rent, .amount = Decimal(20)}, {.categoryId = heat, .amount = Decimal(10)}}, {},
        clock.now().date());
    EXPECT_EQ(prefill.amount, Decimal(30));
    EXPECT_EQ(prefill.startDate, QDate(2026, 11, 30)) << "monthly from the 31st, the first after today";

    SchedulesPage &p = page();
    auto *dialog = new ScheduleFormDialog(
        {.schedules = state->schedules(), .service = p.service(), .clock = clock, .prefill = prefill}, &p);
    dialog->show();
    auto *account = dialog->findChild<QComboBox *>(QStringLiteral("schedule-account"));
    ASSERT_TRUE(eventually([&] { return account->count() == 2; }));
    // The box keeps the account id as the data of its item, so the choice is compared by id and
    // not by name.
    EXPECT_EQ(account->currentData().toLongLong(), checking);
    auto *amount = dialog->findChild<QLineEdit *>(QStringLiteral("schedule-amount"));
    EXPECT_EQ(amount->text(), QStringLiteral("30"));
    EXPECT_EQ(
        dialog->findChild<QLineEdit *>(QStringLiteral("schedule-payee"))->text(), QStringLiteral("Landlord"));
    // A split schedule shows a field of its own in place of a category; it just reads Split.
    EXPECT_EQ(dialog->findChild<QLineEdit *>(QStringLiteral("schedule-category-split"))->text(),
        QStringLiteral("Split"));
    EXPECT_TRUE(dialog->findChild<QLabel *>(QStringLiteral("schedule-start"))
                    ->text()
                    .endsWith(state->settings().atelioDateFormat().value().shortText(QDate(2026, 11, 30))));

    // The line under the amount says how the typed text reads.
    amount->selectAll();
    // 20+5 is worked out to 25 as it is typed, but the split lines still add up to 30. Confirming
    // is refused because the amount of a split schedule has to stay with its lines.
    QTest::keyClicks(amount, QStringLiteral("20+5"));
    auto *line = dialog->findChild<design::UnderstoodLine *>();
    ASSERT_NE(line, nullptr);
    ASSERT_TRUE(line->line().has_value());
    EXPECT_TRUE(line->line()->contains(QStringLiteral("25.00"))) << line->line()->toStdString();
    QTest::mouseClick(child<QPushButton>(dialog, "schedule-confirm"), Qt::LeftButton);
    EXPECT_EQ(
        child<QLabel>(dialog, "schedule-form-error")->text(), AppLocalizationsEn().scheduleFormSplitLocked());

    // At 30 the amount agrees with the lines again and the same dialog can be saved.
    amount->selectAll();
    QTest::keyClicks(amount, QStringLiteral("30"));
    QTest::mouseClick(child<QPushButton>(dialog, "schedule-confirm"), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return dialog->result() == QDialog::Accepted; }));
    const auto rows = schedules();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].anchorDate, QDate(2026, 11, 30));
    // The categories live on the lines, so the row itself has none.
    EXPECT_FALSE(rows[0].categoryId.has_value());
    const auto lines = onDocument(
        [row = rows[0]](db::AppDatabase &d) { return db::ScheduleStore(d).readScheduleLines(row); });
    // The issue is looked at before the lines, as lines that could not be read would tell nothing
    // about what was saved.
    ASSERT_FALSE(lines.issue.has_value());
    ASSERT_EQ(lines.lines.size(), 2);
    EXPECT_EQ(lines.lines[0].categoryId, rent);
}

TEST_F(SchedulesPageTest, AOnceRowKeepsItsControlsInTheColumnsOfTheOthers)
{
    SchedulesPage &p = page();
    design::ActionListView *list = child<design::ActionListView>(p, "schedule-list");
    p.resize(900, 400);
    const auto account = addAccount(QStringLiteral("Checking"));
    (void)addSchedule(account, {});
    (void)addSchedule(account, {.next = QDate(2026, 12, 3), .frequency = FrequencyType::once});
    ASSERT_TRUE(eventually([&] { return p.rows().rowCount() == 2; }));
    const QModelIndex monthly = p.rows().index(0);
    const QModelIndex once = p.rows().index(1);
    // The left edge and width of each button must agree on a monthly and a one-time row. Skip does
    // not apply to the one-time row; leaving it out would shift Edit and Delete.
    for (const char *id : {"post", "enter", "skip", "edit", "delete"}) {
        const QRect a = list->buttonRect(monthly, QString::fromLatin1(id));
        const QRect b = list->buttonRect(once, QString::fromLatin1(id));
        ASSERT_TRUE(a.isValid() && b.isValid()) << id;
        EXPECT_EQ(a.left(), b.left()) << id;
        EXPECT_EQ(a.width(), b.width()) << id;
    }
    // The once row's Skip is there but does nothing, by mouse or by keys.
    press(p, 1, "skip");
    // Gives a skip that should not happen time to reach the database before the date is read.
    QTest::qWait(30);
    EXPECT_EQ(schedules()[1].nextDate, QDate(2026, 12, 3));
    list->setFocus();
    list->setCurrentIndex(once);
    // The buttons count from 0: post, enter, skip, edit, delete. Three presses of Right stop at 0,
    // 1 and 3, passing over the disabled Skip at 2, and Left goes from 3 back to 1.
    QTest::keyClick(list, Qt::Key_Right);
    QTest::keyClick(list, Qt::Key_Right);
    QTest::keyClick(list, Qt::Key_Right);
    EXPECT_EQ(list->focusedButton(), 3) << "from Enter into register straight to Edit";
    QTest::keyClick(list, Qt::Key_Left);
    EXPECT_EQ(list->focusedButton(), 1);
}

TEST_F(SchedulesPageTest, EachRowWearsTheBadgeOfItsKindInTheThemesContainerColour)
{
    SchedulesPage &p = page();
    design::ActionListView *list = child<design::ActionListView>(p, "schedule-list");
    p.resize(900, 400);
    p.show();
    const auto account = addAccount(QStringLiteral("Checking"));
    (void)addSchedule(account, {.type = TransactionType::deposit});
    (void)addSchedule(account, {.next = QDate(2026, 11, 20)});
    ASSERT_TRUE(eventually([&] { return p.rows().rowCount() == 2; }));
    const design::ColorScheme scheme = design::schemeOf(list);
    // A deposit wears the primary container and a withdrawal the error container. Setting the
    // alpha bits to full on both sides leaves just the RGB values to compare.
    const QSet<QRgb> expected {scheme.primaryContainer | 0xff000000u, scheme.errorContainer | 0xff000000u};
    // The view lays its rows out on a later turn of the event loop.
    QSet<QRgb> fills;
    EXPECT_TRUE(eventually([&] {
        // The picture is taken and the set emptied on each poll, so a colour read before the rows
        // were in place cannot linger and spoil the comparison.
        const QImage shot = list->viewport()->grab().toImage();
        fills.clear();
        for (int row = 0; row < 2; ++row) {
            // The sampled point is checked against the picture first, because a row that has not
            // been laid out yet may give a rectangle outside it.
            const QRect r = list->visualRect(p.rows().index(row));
            // Inside the circle, clear of its glyph.
            if (shot.rect().contains(r.left() + 15, r.center().y()))
                fills.insert(shot.pixel(r.left() + 15, r.center().y()) | 0xff000000u);
        }
        return fills == expected;
    })) << fills.size();
}

// The fake system behind the person's permission, as the application has it.
struct Reminders {
    // The order counts: the notifier is built from the first two members and the capability from
    // the notifier.
    schedule::FakeNotifier system;
    schedule::MemoryPreferences preferences;
    schedule::PermittedReminderNotifier notifier {system, preferences};
    schedule::ReminderCapability capability {notifier};
};

// A narrow window wraps the header's controls instead of cutting them; a row
// keeps its amount over its date in a block of at most 88 pixels.
TEST_F(SchedulesPageTest, TheHeaderWrapsInANarrowWindow)
{
    SchedulesPage &p = show(std::make_unique<SchedulesPage>(
                                SchedulesPage::Options {.schedules = state->schedules(), .clock = clock}),
        QSize(400, 600));
    const auto account = addAccount(QStringLiteral("Checking"));
    (void)addSchedule(account, {});
    ASSERT_TRUE(eventually([&] { return p.rows().rowCount() == 1; }));
    // Lets the layout settle for the row that has just arrived; the positions below are read from
    // the finished layout.
    QApplication::processEvents();
    for (QWidget *control : std::initializer_list<QWidget *> {child<QPushButton>(p, "schedule-view-list"),
             child<QPushButton>(p, "schedule-trash"), child<QPushButton>(p, "schedule-add")}) {
        // Mapped into the page's coordinates, so that controls in different containers can be
        // compared with each other and with the page's width.
        const QRect at(control->mapTo(&p, QPoint(0, 0)), control->size());
        EXPECT_TRUE(control->isVisible());
        EXPECT_LE(at.right(), p.width()) << control->objectName().toStdString();
        // Fitting inside the page would also hold for a control squeezed too small, so its width
        // is held against its own minimum size hint.
        EXPECT_GE(at.width(), control->minimumSizeHint().width()) << "not squeezed";
    }
    EXPECT_GT(child<QPushButton>(p, "schedule-add")->mapTo(&p, QPoint(0, 0)).y(),
        child<QLabel>(p, "schedule-count")->mapTo(&p, QPoint(0, 0)).y())
        << "the controls went onto a line of their own";
    // Wide, they stand in one line beside the count.
    p.resize(1000, 600);
    // The new layout after the resize may come on a later turn, so the two heights are polled
    // until they agree.
    EXPECT_TRUE(eventually([&] {
        return child<QPushButton>(p, "schedule-add")->mapTo(&p, QPoint(0, 0)).y()
            == child<QPushButton>(p, "schedule-view-list")->mapTo(&p, QPoint(0, 0)).y();
    }));
    EXPECT_EQ(child<QPushButton>(p, "schedule-trash")->mapTo(&p, QPoint(0, 0)).y(),
        child<QPushButton>(p, "schedule-view-list")->mapTo(&p, QPoint(0, 0)).y());
}

// The row's icon buttons say what they do: as a tooltip under the pointer,
// and to a screen reader while the keys are on them.
TEST_F(SchedulesPageTest, RowButtonsHaveTooltipsAndSpokenNames)
{
    SchedulesPage &p = page();
    const auto account = addAccount(QStringLiteral("Checking"));
    (void)addSchedule(account, {});
    ASSERT_TRUE(eventually([&] { return p.rows().rowCount() == 1; }));
    const QRect edit = child<design::ActionListView>(p, "schedule-list")
                           ->buttonRect(p.rows().index(0), QStringLiteral("edit"));
    // The tooltip event is sent by hand with the local and the global position, which avoids
    // moving the real pointer and waiting for the hover delay.
    QHelpEvent help(QEvent::ToolTip, edit.center(),
        child<design::ActionListView>(p, "schedule-list")->viewport()->mapToGlobal(edit.center()));
    QApplication::sendEvent(child<design::ActionListView>(p, "schedule-list")->viewport(), &help);
    EXPECT_EQ(QToolTip::text(), QStringLiteral("Edit schedule"));
    // The tooltip belongs to the whole application, so it is taken down before the keyboard part
    // starts.
    QToolTip::hideText();
    child<design::ActionListView>(p, "schedule-list")->setFocus();
    child<design::ActionListView>(p, "schedule-list")->setCurrentIndex(p.rows().index(0));
    // The first Right goes from the row to its first button, the second to the next. The view's
    // accessible description follows, as the buttons are not widgets with names of their own.
    QTest::keyClick(child<design::ActionListView>(p, "schedule-list"), Qt::Key_Right);
    EXPECT_EQ(child<design::ActionListView>(p, "schedule-list")->accessibleDescription(),
        QStringLiteral("Post now"));
    QTest::keyClick(child<design::ActionListView>(p, "schedule-list"), Qt::Key_Right);
    EXPECT_EQ(child<design::ActionListView>(p, "schedule-list")->accessibleDescription(),
        QStringLiteral("Enter into register"));
    EXPECT_EQ(
        child<QPushButton>(p, "schedule-trash")->toolTip(), child<QPushButton>(p, "schedule-trash")->text());
    EXPECT_EQ(
        child<QToolButton>(p, "calendar-previous-month")->accessibleName(), QStringLiteral("Previous month"));
}

// At 1000 pixels and wider the day list stands beside the month; each day
// is a button for assistive technology, with what falls on it.
TEST_F(SchedulesPageTest, TheCalendarsDaysAreAccessibleAndItsListGoesBesideInAWideView)
{
    SchedulesPage &p = show(std::make_unique<SchedulesPage>(
                                SchedulesPage::Options {.schedules = state->schedules(), .clock = clock}),
        QSize(1200, 700));
    const auto account = addAccount(QStringLiteral("Checking"));
    (void)addSchedule(account, {.next = QDate(2026, 11, 24)});
    ASSERT_TRUE(eventually([&] { return p.rows().rowCount() == 1; }));
    QTest::mouseClick(child<QPushButton>(p, "schedule-view-calendar"), Qt::LeftButton);
    QApplication::processEvents();
    ScheduleCalendarView &calendar = *child<ScheduleCalendarView>(p, "schedule-calendar");
    const auto left = [](QWidget *w, QWidget *to) { return w->mapTo(to, QPoint(0, 0)); };
    // Adding the width less one to the grid's left edge gives its last column of pixels, and the
    // list has to start beyond it.
    EXPECT_GT(left(child<design::ActionListView>(calendar, "schedule-day-list"), &calendar).x(),
        left(child<ScheduleMonthGrid>(calendar, "calendar-grid"), &calendar).x()
            + child<ScheduleMonthGrid>(calendar, "calendar-grid")->width() - 1);
    EXPECT_EQ(child<design::ActionListView>(calendar, "schedule-day-list")->width(), 360);
    // 900 is below the limit of 1000, so the same list must now start under the last row of pixels
    // of the grid.
    p.resize(900, 700);
    QApplication::processEvents();
    EXPECT_GT(left(child<design::ActionListView>(calendar, "schedule-day-list"), &calendar).y(),
        left(child<ScheduleMonthGrid>(calendar, "calendar-grid"), &calendar).y()
            + child<ScheduleMonthGrid>(calendar, "calendar-grid")->height() - 1)
        << "under the month in a narrower view";

    // Turned on by hand, as no assistive tool is connected in a test. The switch holds for the
    // whole process and is therefore set back at the end.
    QAccessible::setActive(true);
    QAccessibleInterface *grid
        = QAccessible::queryAccessibleInterface(child<ScheduleMonthGrid>(calendar, "calendar-grid"));
    ASSERT_NE(grid, nullptr);
    // Six weeks of seven days, including days outside the shown month.
    ASSERT_EQ(grid->childCount(), 42);
    const auto &days = child<ScheduleMonthGrid>(calendar, "calendar-grid")->days();
    // The children of the accessible grid follow the order of days, so a position found there
    // serves as the child index.
    const int due = int(std::find_if(days.begin(), days.end(), [](const auto &d) {
        return d.date == QDate(2026, 11, 24);
    }) - days.begin());
    QAccessibleInterface *cell = grid->child(due);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->role(), QAccessible::Button);
    EXPECT_TRUE(cell->text(QAccessible::Name).contains(QStringLiteral("$25.00")))
        << cell->text(QAccessible::Name).toStdString();
    EXPECT_FALSE(cell->state().selected);
    ASSERT_NE(cell->actionInterface(), nullptr);
    // Pressing through the accessible interface must do what a click does: the calendar selects
    // the day, and the cell then reports itself as selected.
    cell->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(calendar.selected(), QDate(2026, 11, 24));
    EXPECT_TRUE(cell->state().selected);
    EXPECT_EQ(
        child<ScheduleMonthGrid>(calendar, "calendar-grid")->accessibleName(), cell->text(QAccessible::Name))
        << "the selection is announced";
    // Today's cell puts "Today, " before the rest of its name, so the day can be told from the
    // others without seeing its marking.
    EXPECT_TRUE(
        grid->child(days.size() > 0 ? int(std::find_if(days.begin(), days.end(),
                                              [](const auto &d) { return d.date == QDate(2026, 11, 20); })
                        - days.begin())
                                    : 0)
            ->text(QAccessible::Name)
            .startsWith(QStringLiteral("Today, ")));
    QAccessible::setActive(false);
}

// A restore the document refuses is said, not swallowed.
TEST_F(SchedulesPageTest, ARestoreFromTheTrashThatFailsIsSaid)
{
    SchedulesPage &p = page();
    const auto account = addAccount(QStringLiteral("Checking"));
    (void)addSchedule(account, {});
    ASSERT_TRUE(eventually([&] { return p.rows().rowCount() == 1; }));
    press(p, 0, "delete");
    ASSERT_TRUE(eventually([&] { return p.rows().rowCount() == 0; }));
    QTest::mouseClick(child<QPushButton>(p, "schedule-trash"), Qt::LeftButton);
    QPointer<design::TrashDialog> trash;
    ASSERT_TRUE(
        eventually([&] { return (trash = p.findChild<design::TrashDialog *>()) && trash->isVisible(); }));
    auto *rows = trash->findChild<design::ActionListView *>(QStringLiteral("trash-rows"));
    ASSERT_TRUE(eventually([&] { return rows->model()->rowCount() == 1; }));
    // From here on SQLite aborts updates to the schedules table, and restoring is such an update.
    // The trigger comes after the delete, because moving a schedule to the trash updates its row
    // too and would have been stopped.
    onDocument([](db::AppDatabase &d) {
        d.connection().exec("CREATE TRIGGER refuse_restore BEFORE UPDATE ON scheduled_transactions "
                            "BEGIN SELECT RAISE(ABORT, 'refused'); END");
        return 0;
    });
    const QRect restore = rows->buttonRect(rows->model()->index(0, 0), QStringLiteral("restore"));
    QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, restore.center());
    ASSERT_TRUE(eventually([&] { return snacks.isShowingFailureSnackBar(); }));
    // The refused restore leaves the schedule in the trash, so the page's list stays empty.
    EXPECT_EQ(p.rows().rowCount(), 0);
    trash->reject();
}

// The form by keyboard: Tab in reading order with one stop per choice,
// arrows inside it; the help of lead days and of automatic posting as
// lines; a refusal goes when what it spoke of changes; the whole form shows.
TEST_F(SchedulesPageTest, TheFormIsFilledByKeyboardAndShowsItsHelpAsLines)
{
    (void)addAccount(QStringLiteral("Checking"));
    auto &service = show(std::make_unique<SchedulesPage>(
                             SchedulesPage::Options {.schedules = state->schedules(), .clock = clock}),
        QSize(1000, 900))
                        .service();
    auto *dialog = new ScheduleFormDialog(
        {.schedules = state->schedules(), .service = service, .clock = clock}, shown.get());
    dialog->show();
    // Keyboard focus follows the active window, so without this wait the Tab presses below could
    // go nowhere.
    QApplication::setActiveWindow(dialog);
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
    auto *account = dialog->findChild<QComboBox *>(QStringLiteral("schedule-account"));
    ASSERT_TRUE(eventually([&] { return account->count() == 1; }));
    QApplication::processEvents();
    EXPECT_GE(dialog->width(), 400);
    // The whole form, or as much as the screen holds; never sideways.
    auto *reveal = dialog->findChild<QScrollArea *>();
    // The visible width must hold the content at its minimum width, or the form would have to
    // scroll sideways.
    EXPECT_GE(reveal->viewport()->width(), reveal->widget()->minimumWidth());
    EXPECT_FALSE(reveal->horizontalScrollBar()->isVisible());
    // The form shows at its full height or in at least half the free screen, whichever is less, so
    // the check also holds on a small screen.
    EXPECT_GE(reveal->viewport()->height(),
        std::min(reveal->widget()->sizeHint().height(), dialog->screen()->availableGeometry().height() / 2));
    EXPECT_GT(dialog->height(), 420);

    auto *help = dialog->findChild<QLabel *>(QStringLiteral("schedule-lead-days-help"));
    ASSERT_NE(help, nullptr);
    EXPECT_TRUE(help->isVisible());
    EXPECT_TRUE(help->text().startsWith(QStringLiteral("0 or blank = no reminder")));
    auto *automaticLine = dialog->findChild<QLabel *>(QStringLiteral("schedule-automatic-line"));
    ASSERT_NE(automaticLine, nullptr);
    EXPECT_EQ(automaticLine->text(), QStringLiteral("Posts without manual confirmation"));
    EXPECT_TRUE(automaticLine->isVisible());

    account->setFocus(Qt::TabFocusReason);
    QList<QString> visited;
    // The name is noted before each Tab. Twelve stops are recorded but only the first eight are
    // compared, which leaves the order after the start date open.
    for (int i = 0; i < 12; ++i) {
        visited << QApplication::focusWidget()->objectName();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    const QList<QString> expected {QStringLiteral("schedule-account"),
        QStringLiteral("schedule-type-expense"), QStringLiteral("schedule-amount"),
        QStringLiteral("schedule-payee"), QStringLiteral("schedule-category"),
        QStringLiteral("schedule-comment"), QStringLiteral("schedule-frequency"),
        QStringLiteral("schedule-start-change")};
    EXPECT_EQ(visited.mid(0, expected.size()), expected);

    auto *expense = dialog->findChild<QPushButton *>(QStringLiteral("schedule-type-expense"));
    expense->setFocus(Qt::TabFocusReason);
    // The types are one Tab stop; an arrow moves inside the group and checks the neighbour at
    // once. The saved row at the end is a deposit because of this press.
    QTest::keyClick(expense, Qt::Key_Right);
    EXPECT_TRUE(dialog->findChild<QPushButton *>(QStringLiteral("schedule-type-income"))->isChecked());

    QTest::keyClick(dialog->findChild<QLineEdit *>(QStringLiteral("schedule-amount")), Qt::Key_Return);
    EXPECT_TRUE(child<QLabel>(dialog, "schedule-form-error")->isVisible())
        << "Enter saves: the empty amount is refused";
    // Typing into the amount hides the refusal by itself, without another confirm.
    QTest::keyClicks(dialog->findChild<QLineEdit *>(QStringLiteral("schedule-amount")), QStringLiteral("9"));
    EXPECT_FALSE(child<QLabel>(dialog, "schedule-form-error")->isVisible())
        << "the refusal goes with its cause";
    QTest::keyClick(dialog->findChild<QLineEdit *>(QStringLiteral("schedule-amount")), Qt::Key_Return);
    ASSERT_TRUE(eventually([&] { return dialog->result() == QDialog::Accepted; }));
    ASSERT_EQ(schedules().size(), 1);
    EXPECT_EQ(schedules().front().type, code(TransactionType::deposit));
}

TEST(ReminderWontFireNotice, SaysWhyByCapabilityAndOffersEnableOnlyBeforeAsking)
{
    Reminders reminders;
    ReminderWontFireNotice notice(reminders.capability);
    const AppLocalizationsEn en;
    using C = schedule::ReminderNotificationCapability;
    struct Case {
        C capability;
        QString text;
        bool enable;
    };
    // One notice takes all the capabilities in turn, so each case also tests the change from the
    // one before. Enable is offered just where the person has not been asked yet.
    for (const Case &c : {Case {C::notRequested, en.scheduleReminderNotRequested(), true},
             Case {C::denied, en.scheduleReminderDenied(), false},
             Case {C::unavailable, en.scheduleReminderUnavailable(), false},
             Case {C::notInstalled, en.scheduleReminderNotInstalled(), false},
             Case {C::available, QString(), false}}) {
        notice.setCapability(c.capability);
        EXPECT_EQ(notice.text(), c.text) << int(c.capability);
        // isHidden looks at the button's own flag. The notice is never shown in this test, so
        // isVisible would be false in every case.
        EXPECT_EQ(!notice.actionButton().isHidden(), c.enable) << int(c.capability);
    }
    EXPECT_EQ(en.scheduleReminderNotRequested(),
        QStringLiteral("This reminder won't fire yet — notifications aren't enabled."));
}

TEST_F(SchedulesPageTest, TheFormsNoticeAsksThePersonFirstAndTheSystemOnlyAfterContinue)
{
    Reminders reminders;
    (void)addAccount(QStringLiteral("Checking"));
    SchedulesPage &p = page();
    // The capability is handed to the form as a pointer, which the form's options in the other
    // tests leave out; the reminder notice under test depends on it.
    auto *dialog = new ScheduleFormDialog({.schedules = state->schedules(),
                                              .service = p.service(),
                                              .clock = clock,
                                              .reminders = &reminders.capability},
        &p);
    dialog->show();
    auto *lead = dialog->findChild<QLineEdit *>(QStringLiteral("schedule-lead-days"));
    ReminderWontFireNotice *notice = child<ReminderWontFireNotice>(dialog, "schedule-reminder-wont-fire");
    ASSERT_TRUE(lead && notice);
    EXPECT_FALSE(notice->isVisible()) << "nothing while the field is empty";
    EXPECT_FALSE(child<design::InfoNotice>(dialog, "schedule-lead-days-off")->isVisible());
    // 0 means no reminder, which has a notice of its own; whether notifications are allowed does
    // not matter then, so the other notice stays hidden.
    QTest::keyClicks(lead, QStringLiteral("0"));
    EXPECT_TRUE(child<design::InfoNotice>(dialog, "schedule-lead-days-off")->isVisible());
    EXPECT_FALSE(notice->isVisible());
    // Empties the field first, so that it holds 3 and not 03.
    QTest::keyClick(lead, Qt::Key_Backspace);
    QTest::keyClicks(lead, QStringLiteral("3"));
    ASSERT_TRUE(eventually([&] { return notice->isVisible(); }));
    EXPECT_FALSE(child<design::InfoNotice>(dialog, "schedule-lead-days-off")->isVisible());
    EXPECT_EQ(notice->text(), AppLocalizationsEn().scheduleReminderNotRequested());
    ASSERT_TRUE(notice->actionButton().isVisible());
    EXPECT_EQ(notice->actionButton().text(), QStringLiteral("Enable"));

    const auto disclosure
        = [] { return qobject_cast<ReminderDisclosureDialog *>(QApplication::activeModalWidget()); };
    // "Not now": nothing is asked and nothing stored.
    QTest::mouseClick(&notice->actionButton(), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return disclosure() != nullptr; }));
    EXPECT_EQ(disclosure()->windowTitle(), QStringLiteral("Allow reminder notifications?"));
    QTest::mouseClick(child<QPushButton>(disclosure(), "reminder-disclosure-not-now"), Qt::LeftButton);
    // The disclosure is gone once no such dialog is the active modal window; the pause after it
    // gives a wrongly made request time to show in the counts.
    ASSERT_TRUE(eventually([&] { return disclosure() == nullptr; }));
    QTest::qWait(20);
    EXPECT_EQ(reminders.system.permissionAsked, 0);
    EXPECT_FALSE(reminders.preferences.texts.contains(schedule::reminderPermissionKey));
    // A "Not now" settles nothing, so the notice stays and its button can open the disclosure
    // again, as the next step does.
    EXPECT_TRUE(notice->isVisible());

    // "Continue": the system is asked, the yes kept, and the notice goes.
    QTest::mouseClick(&notice->actionButton(), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return disclosure() != nullptr; }));
    QTest::mouseClick(child<QPushButton>(disclosure(), "reminder-disclosure-continue"), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return !notice->isVisible(); }));
    EXPECT_EQ(reminders.system.permissionAsked, 1);
    EXPECT_EQ(reminders.preferences.texts.value(schedule::reminderPermissionKey), QStringLiteral("granted"));

    // A system with no service: the notice says so, with nothing to press.
    reminders.system.capability = schedule::ReminderNotificationCapability::unavailable;
    // Changing the fake alone tells no one; refresh makes the capability ask the service again.
    // The lead days field still holds 3, so the notice comes back with the new reason.
    reminders.capability.refresh();
    ASSERT_TRUE(eventually([&] { return notice->isVisible(); }));
    EXPECT_EQ(notice->text(), AppLocalizationsEn().scheduleReminderUnavailable());
    EXPECT_FALSE(notice->actionButton().isVisible());
    dialog->reject();
}

} // namespace
} // namespace tl::ui
