// The schedules page and form over a real document manager and the
// app-wide state, driven with real key and mouse events.
#include "tl_data_services/transaction_hydration.h"
#include "tl_ui_schedules/reminder_permission_prompt.h"
#include "tl_ui_schedules/schedule_calendar_view.h"
#include "tl_ui_schedules/schedule_form.h"
#include "tl_ui_schedules/schedule_texts.h"
#include "tl_ui_schedules/schedules_page.h"

#include "tl_design/bind.h"

#include "tl_testing/reminder_fakes.h"
#include "tl_testing/page_fixture.h"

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
#include "tl_state/app_state.h"
#include <QComboBox>
#include <QImage>
#include <QSet>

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
    QList<db::ScheduledTransaction> schedules(
        const QString &where = QStringLiteral("WHERE deleted_at IS NULL"))
    {
        return onDocument([where](db::AppDatabase &d) {
            return db::selectRows(d.tables().scheduledTransactions(), where);
        });
    }
    int transactions()
    {
        return onDocument(
            [](db::AppDatabase &d) { return int(db::selectRows(d.tables().transactions()).size()); });
    }
    SchedulesPage &page()
    {
        return show(
            std::make_unique<SchedulesPage>(SchedulesPage::Options {.state = *state, .clock = clock}));
    }
    // Change, then the date typed into the picker in the user's format and Return.
    void pickStart(ScheduleFormDialog &dialog, QDate day)
    {
        const QString typed = state->settings().atelioDateFormat().value().shortText(day);
        QTest::mouseClick(
            dialog.findChild<QPushButton *>(QStringLiteral("schedule-start-change")), Qt::LeftButton);
        QPointer<design::DatePickerDialog> picker;
        ASSERT_TRUE(eventually([&] {
            return (picker = qobject_cast<design::DatePickerDialog *>(QApplication::activeModalWidget()));
        }));
        picker->entry()->selectAll();
        QTest::keyClicks(picker->entry(), typed);
        QTest::keyClick(picker->entry(), Qt::Key_Return);
        // The form takes the day once its awaited picker has answered.
        ASSERT_TRUE(eventually([&] { return dialog.startDate() == day; }));
    }
    void press(SchedulesPage &p, int row, const char *button)
    {
        const QRect r = p.view().buttonRect(p.rows().index(row), QString::fromLatin1(button));
        ASSERT_TRUE(r.isValid()) << button;
        QTest::mouseClick(p.view().viewport(), Qt::LeftButton, {}, r.center());
    }
};

TEST(ScheduleTexts, NextDateSaysHowLateItIs)
{
    const AppLocalizationsEn en;
    const AtelioDateFormat dates;
    const QDate today(2026, 11, 20);
    EXPECT_EQ(nextDateLabel(en, today, true, today, dates), QStringLiteral("Due today"));
    EXPECT_EQ(nextDateLabel(en, today.addDays(-5), true, today, dates), QStringLiteral("5d overdue"));
    EXPECT_EQ(
        nextDateLabel(en, QDate(2026, 12, 1), false, today, dates), dates.shortText(QDate(2026, 12, 1)));
    const NumberMarks marks;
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
    ASSERT_TRUE(eventually([&] {
        return design::CellStateCover::shownOver(&p.body()) == design::CellStateCover::Shown::data
            && p.body().currentIndex() == SchedulesPage::emptyPage;
    }));
    EXPECT_EQ(p.countLabel().text(), QStringLiteral("0 schedules"));
    const auto account = addAccount(QStringLiteral("Checking"));
    (void)addSchedule(account, {});
    (void)addSchedule(account, {.next = QDate(2026, 12, 3), .frequency = FrequencyType::once});
    ASSERT_TRUE(eventually([&] { return p.rows().rowCount() == 2; }));
    EXPECT_EQ(p.countLabel().text(), QStringLiteral("2 schedules"));
    EXPECT_EQ(p.body().currentIndex(), SchedulesPage::listPage);
    const auto gauge = p.rows().data(p.rows().index(0), design::rowGaugeRole).value<design::RowGauge>();
    EXPECT_TRUE(gauge.text.endsWith(QStringLiteral("5d overdue"))) << gauge.text.toStdString();
    EXPECT_TRUE(gauge.over);
    const auto postOf = [&](int row) {
        return p.rows().data(p.rows().index(row), design::rowButtonsRole).value<std::vector<design::RowButton>>()[0];
    };
    EXPECT_TRUE(postOf(0).primaryTone) << "a due schedule's Post now calls for attention";
    EXPECT_FALSE(postOf(1).primaryTone);

    QTest::mouseClick(&p.calendarButton(), Qt::LeftButton);
    EXPECT_EQ(p.body().currentIndex(), SchedulesPage::calendarPage);
    EXPECT_TRUE(p.calendarButton().isChecked());
    EXPECT_FALSE(p.listButton().isChecked());
    ScheduleCalendarView &calendar = p.calendar();
    EXPECT_EQ(calendar.selected(), QDate(2026, 11, 20));
    // The keyboard moves the day; Page Down a month on; Home back to today.
    calendar.grid().setFocus();
    QTest::keyClick(&calendar.grid(), Qt::Key_Left);
    EXPECT_EQ(calendar.selected(), QDate(2026, 11, 19));
    QTest::keyClick(&calendar.grid(), Qt::Key_Up);
    EXPECT_EQ(calendar.selected(), QDate(2026, 11, 12));
    QTest::keyClick(&calendar.grid(), Qt::Key_PageDown);
    EXPECT_EQ(calendar.selected(), QDate(2026, 12, 12));
    QTest::keyClick(&calendar.grid(), Qt::Key_Home);
    EXPECT_EQ(calendar.selected(), QDate(2026, 11, 20));
    // The overdue schedule opens the range in its month; nothing before it.
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(&calendar.grid(), Qt::Key_PageUp);
    EXPECT_EQ(calendar.selected(), QDate(2026, 11, 20));
    EXPECT_FALSE(calendar.previousButton().isEnabled());
    // A click on the overdue day shows its occurrence with its actions.
    const auto &days = calendar.grid().days();
    const auto at
        = std::find_if(days.begin(), days.end(), [](const auto &d) { return d.date == QDate(2026, 11, 15); });
    ASSERT_NE(at, days.end());
    QTest::mouseClick(
        &calendar.grid(), Qt::LeftButton, {}, calendar.grid().cellRect(int(at - days.begin())).center());
    EXPECT_EQ(calendar.selected(), QDate(2026, 11, 15));
    ASSERT_EQ(calendar.dayRows().rowCount(), 1);
    EXPECT_TRUE(calendar.dayRows().rows()[0].isNext && calendar.dayRows().rows()[0].overdue);
    QTest::keyClick(&calendar.grid(), Qt::Key_Return);
    EXPECT_TRUE(calendar.dayList().hasFocus());

    QTest::mouseClick(&p.listButton(), Qt::LeftButton);
    EXPECT_EQ(p.body().currentIndex(), SchedulesPage::listPage);
}

TEST_F(SchedulesPageTest, RowActionsPostSkipAndDeleteWithUndo)
{
    SchedulesPage &p = page();
    const auto account = addAccount(QStringLiteral("Checking"));
    const auto id = addSchedule(account, {});
    ASSERT_TRUE(eventually([&] { return p.rows().rowCount() == 1; }));
    press(p, 0, "post");
    ASSERT_TRUE(eventually([&] { return transactions() == 1; }));
    ASSERT_TRUE(eventually([&] { return p.rows().rows()[0].nextDate == QDate(2026, 12, 15); }));
    press(p, 0, "skip");
    ASSERT_TRUE(eventually([&] { return p.rows().rows()[0].nextDate == QDate(2027, 1, 15); }));
    EXPECT_EQ(transactions(), 1);
    press(p, 0, "delete");
    ASSERT_TRUE(eventually([&] { return p.rows().rowCount() == 0; }));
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
    const auto id = addSchedule(account, {.amount = "-25.5"});
    (void)addSchedule(account,
        {.amount = "0", .next = QDate(2026, 12, 1), .formula = QStringLiteral("Balance(\"Nowhere\")")});
    ASSERT_TRUE(eventually([&] { return p.rows().rowCount() == 2; }));
    std::optional<schedule::ScheduleEntry> entered;
    QObject::connect(&p, &SchedulesPage::enterIntoRegisterRequested, &p,
        [&](const schedule::ScheduleEntry &entry) { entered = entry; });
    press(p, 0, "enter");
    ASSERT_TRUE(eventually([&] { return entered.has_value(); }));
    EXPECT_EQ(entered->accountId, account);
    EXPECT_EQ(entered->prefill.type, TransactionType::withdrawal);
    EXPECT_EQ(entered->prefill.amount, Decimal::parse("25.5"));
    EXPECT_EQ(entered->prefill.date, QDate(2026, 11, 15));
    EXPECT_EQ(entered->request, (ScheduleEntryRequest {.scheduleId = id, .nextDate = QDate(2026, 11, 15)}));
    EXPECT_EQ(transactions(), 0) << "nothing is booked before the dialog saves";

    entered.reset();
    press(p, 1, "enter");
    ASSERT_TRUE(eventually([&] { return snacks.isShowingFailureSnackBar(); }));
    QTest::qWait(20);
    EXPECT_FALSE(entered);
}

TEST_F(SchedulesPageTest, APostThatFailsIsShownOnceInTheFailureSnackBar)
{
    SchedulesPage &p = page();
    const auto account = addAccount(QStringLiteral("Checking"));
    (void)addSchedule(account, {.amount = "0", .formula = QStringLiteral("Balance(\"Nowhere\")")});
    ASSERT_TRUE(eventually([&] { return p.rows().rowCount() == 1; }));
    EXPECT_EQ(p.rows().data(p.rows().index(0), Qt::ToolTipRole).toString(), QStringLiteral("—"));
    press(p, 0, "post");
    ASSERT_TRUE(eventually([&] { return snacks.isShowingFailureSnackBar(); }));
    EXPECT_EQ(transactions(), 0);
    // The same refusal again is not queued a second time.
    press(p, 0, "post");
    QTest::qWait(50);
    EXPECT_FALSE(snacks.showFailureSnackBarOnce(QStringLiteral(
        "“Checking” was not posted: its formula cannot be worked out (no account is named “Nowhere”).")));
}

TEST_F(SchedulesPageTest, TheFormRefusesWhatItCannotSaveAndAddsWhatItCan)
{
    const auto checking = addAccount(QStringLiteral("Checking"));
    (void)addAccount(QStringLiteral("Savings"));
    auto &service
        = show(std::make_unique<SchedulesPage>(SchedulesPage::Options {.state = *state, .clock = clock}))
              .service();
    auto *dialog = new ScheduleFormDialog({.state = *state, .service = service, .clock = clock}, shown.get());
    dialog->show();
    auto *amount = dialog->findChild<QLineEdit *>(QStringLiteral("schedule-amount"));
    auto *account = dialog->findChild<QComboBox *>(QStringLiteral("schedule-account"));
    ASSERT_TRUE(amount && account);
    ASSERT_TRUE(eventually([&] { return account->count() == 2; }));
    const auto refusalAfter = [&](const std::function<void()> &change) {
        change();
        QTest::mouseClick(&dialog->confirmButton(), Qt::LeftButton);
        return dialog->errorLine().isVisible() ? dialog->errorLine().text() : QString();
    };
    EXPECT_EQ(refusalAfter([] {}), QStringLiteral("Enter a positive amount."));
    EXPECT_EQ(refusalAfter([&] { QTest::keyClicks(amount, QStringLiteral("-5")); }),
        QStringLiteral("Enter a positive amount."));
    amount->clear();
    QTest::keyClicks(amount, QStringLiteral("12.50"));
    EXPECT_EQ(refusalAfter([&] {
        QTest::mouseClick(
            dialog->findChild<QPushButton *>(QStringLiteral("schedule-numbered")), Qt::LeftButton);
        QTest::keyClicks(
            dialog->findChild<QLineEdit *>(QStringLiteral("schedule-count")), QStringLiteral("0"));
    }),
        QStringLiteral("Enter a whole number of 1 or more."));
    dialog->findChild<QLineEdit *>(QStringLiteral("schedule-count"))->setText(QStringLiteral("3"));
    EXPECT_EQ(refusalAfter([&] {
        QTest::mouseClick(
            dialog->findChild<QPushButton *>(QStringLiteral("schedule-type-transfer")), Qt::LeftButton);
    }),
        QStringLiteral("Choose an account to transfer to."));
    QTest::mouseClick(
        dialog->findChild<QPushButton *>(QStringLiteral("schedule-type-expense")), Qt::LeftButton);
    QTest::keyClicks(
        dialog->findChild<QLineEdit *>(QStringLiteral("schedule-payee")), QStringLiteral("Landlord"));
    QTest::mouseClick(&dialog->confirmButton(), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return dialog->result() == QDialog::Accepted; }));
    const auto rows = schedules();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].accountId, checking);
    EXPECT_EQ(rows[0].amount, Decimal::parse("12.5"));
    EXPECT_EQ(rows[0].remainingPayments, 3);
    EXPECT_EQ(rows[0].nextDate, QDate(2026, 11, 20));
    EXPECT_TRUE(rows[0].payeeId.has_value());
}

TEST_F(SchedulesPageTest, AnEditWhoseNewSeriesEndsTooEarlyIsRefusedInWords)
{
    const auto account = addAccount(QStringLiteral("Checking"));
    const auto id = addSchedule(account,
        {.next = QDate(2026, 10, 1), .frequency = FrequencyType::once, .lastPosted = QDate(2026, 10, 1)});
    SchedulesPage &p = page();
    ASSERT_TRUE(eventually([&] { return p.rows().rowCount() == 1; }));
    auto *dialog = new ScheduleFormDialog(
        {.state = *state, .service = p.service(), .clock = clock, .item = p.rows().rows()[0]}, &p);
    dialog->show();
    ASSERT_TRUE(eventually(
        [&] { return dialog->findChild<QComboBox *>(QStringLiteral("schedule-account"))->count() == 1; }));
    pickStart(*dialog, QDate(2026, 9, 1));
    EXPECT_EQ(dialog->startDate(), QDate(2026, 9, 1));
    QTest::mouseClick(&dialog->confirmButton(), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return dialog->errorLine().isVisible(); }));
    EXPECT_TRUE(dialog->errorLine().text().contains(QStringLiteral("last posted date")));
    EXPECT_EQ(schedules().first().anchorDate, QDate(2026, 10, 1));
    EXPECT_EQ(schedules().first().id, id);
}

TEST_F(SchedulesPageTest, ARegisterTransactionOpensTheFormPrefilledAndKeepsItsSplitLines)
{
    (void)addAccount(QStringLiteral("Savings"));
    const auto checking = addAccount(QStringLiteral("Checking"));
    const auto [rent, heat] = onDocument([](db::AppDatabase &d) {
        db::CategoriesCompanion a, b;
        a.name = QStringLiteral("Rent");
        b.name = QStringLiteral("Heat");
        return std::pair {d.tables().categories().insert(a), d.tables().categories().insert(b)};
    });
    db::HydratedTransaction source;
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
        {.state = *state, .service = p.service(), .clock = clock, .prefill = prefill}, &p);
    dialog->show();
    auto *account = dialog->findChild<QComboBox *>(QStringLiteral("schedule-account"));
    ASSERT_TRUE(eventually([&] { return account->count() == 2; }));
    EXPECT_EQ(account->currentData().toLongLong(), checking);
    auto *amount = dialog->findChild<QLineEdit *>(QStringLiteral("schedule-amount"));
    EXPECT_EQ(amount->text(), QStringLiteral("30"));
    EXPECT_EQ(
        dialog->findChild<QLineEdit *>(QStringLiteral("schedule-payee"))->text(), QStringLiteral("Landlord"));
    EXPECT_EQ(dialog->findChild<QLineEdit *>(QStringLiteral("schedule-category-split"))->text(),
        QStringLiteral("Split"));
    EXPECT_TRUE(dialog->findChild<QLabel *>(QStringLiteral("schedule-start"))
                    ->text()
                    .endsWith(state->settings().atelioDateFormat().value().shortText(QDate(2026, 11, 30))));

    // The line under the amount says how the typed text reads.
    amount->selectAll();
    QTest::keyClicks(amount, QStringLiteral("20+5"));
    auto *line = dialog->findChild<design::UnderstoodLine *>();
    ASSERT_NE(line, nullptr);
    ASSERT_TRUE(line->line().has_value());
    EXPECT_TRUE(line->line()->contains(QStringLiteral("25.00"))) << line->line()->toStdString();
    QTest::mouseClick(&dialog->confirmButton(), Qt::LeftButton);
    EXPECT_EQ(dialog->errorLine().text(), AppLocalizationsEn().scheduleFormSplitLocked());

    amount->selectAll();
    QTest::keyClicks(amount, QStringLiteral("30"));
    QTest::mouseClick(&dialog->confirmButton(), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return dialog->result() == QDialog::Accepted; }));
    const auto rows = schedules();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].anchorDate, QDate(2026, 11, 30));
    EXPECT_FALSE(rows[0].categoryId.has_value());
    const auto lines = onDocument(
        [row = rows[0]](db::AppDatabase &d) { return db::ScheduleStore(d).readScheduleLines(row); });
    ASSERT_FALSE(lines.issue.has_value());
    ASSERT_EQ(lines.lines.size(), 2);
    EXPECT_EQ(lines.lines[0].categoryId, rent);
}

TEST_F(SchedulesPageTest, AOnceRowKeepsItsControlsInTheColumnsOfTheOthers)
{
    SchedulesPage &p = page();
    p.resize(900, 400);
    const auto account = addAccount(QStringLiteral("Checking"));
    (void)addSchedule(account, {});
    (void)addSchedule(account, {.next = QDate(2026, 12, 3), .frequency = FrequencyType::once});
    ASSERT_TRUE(eventually([&] { return p.rows().rowCount() == 2; }));
    const QModelIndex monthly = p.rows().index(0);
    const QModelIndex once = p.rows().index(1);
    for (const char *id : {"post", "enter", "skip", "edit", "delete"}) {
        const QRect a = p.view().buttonRect(monthly, QString::fromLatin1(id));
        const QRect b = p.view().buttonRect(once, QString::fromLatin1(id));
        ASSERT_TRUE(a.isValid() && b.isValid()) << id;
        EXPECT_EQ(a.left(), b.left()) << id;
        EXPECT_EQ(a.width(), b.width()) << id;
    }
    // The once row's Skip is there but does nothing, by mouse or by keys.
    press(p, 1, "skip");
    QTest::qWait(30);
    EXPECT_EQ(schedules()[1].nextDate, QDate(2026, 12, 3));
    p.view().setFocus();
    p.view().setCurrentIndex(once);
    QTest::keyClick(&p.view(), Qt::Key_Right);
    QTest::keyClick(&p.view(), Qt::Key_Right);
    QTest::keyClick(&p.view(), Qt::Key_Right);
    EXPECT_EQ(p.view().focusedButton(), 3) << "from Enter into register straight to Edit";
    QTest::keyClick(&p.view(), Qt::Key_Left);
    EXPECT_EQ(p.view().focusedButton(), 1);
}

TEST_F(SchedulesPageTest, EachRowWearsTheBadgeOfItsKindInTheThemesContainerColour)
{
    SchedulesPage &p = page();
    p.resize(900, 400);
    p.show();
    const auto account = addAccount(QStringLiteral("Checking"));
    (void)addSchedule(account, {.type = TransactionType::deposit});
    (void)addSchedule(account, {.next = QDate(2026, 11, 20)});
    ASSERT_TRUE(eventually([&] { return p.rows().rowCount() == 2; }));
    const design::ColorScheme scheme = design::schemeOf(&p.view());
    const QSet<QRgb> expected {scheme.primaryContainer | 0xff000000u, scheme.errorContainer | 0xff000000u};
    // The view lays its rows out on a later turn of the event loop.
    QSet<QRgb> fills;
    EXPECT_TRUE(eventually([&] {
        const QImage shot = p.view().viewport()->grab().toImage();
        fills.clear();
        for (int row = 0; row < 2; ++row) {
            const QRect r = p.view().visualRect(p.rows().index(row));
            // Inside the circle, clear of its glyph.
            if (shot.rect().contains(r.left() + 15, r.center().y()))
                fills.insert(shot.pixel(r.left() + 15, r.center().y()) | 0xff000000u);
        }
        return fills == expected;
    })) << fills.size();
}

// The fake system behind the person's permission, as the application has it.
struct Reminders {
    schedule::FakeNotifier system;
    schedule::MemoryPreferences preferences;
    schedule::PermittedReminderNotifier notifier {system, preferences};
    schedule::ReminderCapability capability {notifier};
};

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
    for (const Case &c : {Case {C::notRequested, en.scheduleReminderNotRequested(), true},
             Case {C::denied, en.scheduleReminderDenied(), false},
             Case {C::unavailable, en.scheduleReminderUnavailable(), false},
             Case {C::notInstalled, en.scheduleReminderNotInstalled(), false},
             Case {C::available, QString(), false}}) {
        notice.setCapability(c.capability);
        EXPECT_EQ(notice.text(), c.text) << int(c.capability);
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
    auto *dialog = new ScheduleFormDialog(
        {.state = *state, .service = p.service(), .clock = clock, .reminders = &reminders.capability}, &p);
    dialog->show();
    auto *lead = dialog->findChild<QLineEdit *>(QStringLiteral("schedule-lead-days"));
    ReminderWontFireNotice *notice = dialog->wontFireNotice();
    ASSERT_TRUE(lead && notice);
    EXPECT_FALSE(notice->isVisible()) << "nothing while the field is empty";
    EXPECT_FALSE(dialog->leadDaysOffNotice().isVisible());
    QTest::keyClicks(lead, QStringLiteral("0"));
    EXPECT_TRUE(dialog->leadDaysOffNotice().isVisible());
    EXPECT_FALSE(notice->isVisible());
    QTest::keyClick(lead, Qt::Key_Backspace);
    QTest::keyClicks(lead, QStringLiteral("3"));
    ASSERT_TRUE(eventually([&] { return notice->isVisible(); }));
    EXPECT_FALSE(dialog->leadDaysOffNotice().isVisible());
    EXPECT_EQ(notice->text(), AppLocalizationsEn().scheduleReminderNotRequested());
    ASSERT_TRUE(notice->actionButton().isVisible());
    EXPECT_EQ(notice->actionButton().text(), QStringLiteral("Enable"));

    const auto disclosure = [] {
        return qobject_cast<ReminderDisclosureDialog *>(QApplication::activeModalWidget());
    };
    // "Not now": nothing is asked and nothing stored.
    QTest::mouseClick(&notice->actionButton(), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return disclosure() != nullptr; }));
    EXPECT_EQ(disclosure()->windowTitle(), QStringLiteral("Allow reminder notifications?"));
    QTest::mouseClick(&disclosure()->notNowButton(), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return disclosure() == nullptr; }));
    QTest::qWait(20);
    EXPECT_EQ(reminders.system.permissionAsked, 0);
    EXPECT_FALSE(reminders.preferences.texts.contains(schedule::reminderPermissionKey));
    EXPECT_TRUE(notice->isVisible());

    // "Continue": the system is asked, the yes kept, and the notice goes.
    QTest::mouseClick(&notice->actionButton(), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return disclosure() != nullptr; }));
    QTest::mouseClick(&disclosure()->continueButton(), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return !notice->isVisible(); }));
    EXPECT_EQ(reminders.system.permissionAsked, 1);
    EXPECT_EQ(reminders.preferences.texts.value(schedule::reminderPermissionKey), QStringLiteral("granted"));

    // A system with no service: the notice says so, with nothing to press.
    reminders.system.capability = schedule::ReminderNotificationCapability::unavailable;
    reminders.capability.refresh();
    ASSERT_TRUE(eventually([&] { return notice->isVisible(); }));
    EXPECT_EQ(notice->text(), AppLocalizationsEn().scheduleReminderUnavailable());
    EXPECT_FALSE(notice->actionButton().isVisible());
    dialog->reject();
}

} // namespace
} // namespace tl::ui
