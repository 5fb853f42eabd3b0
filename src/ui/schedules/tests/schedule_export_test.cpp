// The schedules' export and print table, and the page's Export and Print.
#include "tl_ui_schedules/schedules_destination.h"

#include "tl_state/app_state.h"
#include "tl_state/areas/schedules/schedule_cells.h"
#include "tl_ui_destination/print_key.h"
#include "tl_ui_schedules/schedules_page.h"

#include "tl_testing/page_fixture.h"

#include "tl_design/list_actions.h"
#include "tl_report_grid/system_print.h"
#include "tl_schema/companions.h"
#include "tl_schema/table_classes.h"
#include "tl_schema/table_registry.h"
#include "tl_store/store_access.h"
#include "tl_testing/find_widget.h"
#include "tl_testing/print_dialog.h"

#include <QFile>
#include <QMenu>
#include <QProcess>

namespace tl::ui {
namespace {
using tl::test_support::child;

// Sets just the fields that the grid needs in all three cases. The frequency is not set here, and
// the first row expects the monthly label, so monthly is the default the test leans on.
schedule::ScheduleItem item(TransactionType type, const char *amount)
{
    schedule::ScheduleItem s;
    s.type = type;
    s.accountName = QStringLiteral("Checking");
    s.storedAmount = Decimal::parse(std::string_view(amount));
    s.nextDate = QDate(2026, 3, 5);
    return s;
}

TEST(ScheduleGrid, OneRowPerScheduleWithItsSignAndNames)
{
    // One decimal goes in and two come out, as the default number of places pads 1250.5 to
    // 1250.50. The minus comes from the type, not from the stored amount.
    auto rent = item(TransactionType::withdrawal, "1250.5");
    rent.payeeName = QStringLiteral("Landlord");
    rent.categoryName = QStringLiteral("Housing");
    rent.automatic = true;
    rent.comment = QStringLiteral("=flat");
    // Carries both a category name and the split flag, to show that the flag wins in the Category
    // column.
    auto pay = item(TransactionType::deposit, "-3000");
    pay.frequency = FrequencyType::twoWeeks;
    pay.split = true;
    pay.categoryName = QStringLiteral("Salary");
    auto move = item(TransactionType::transfer, "100");
    // With no account names at either end both sides of the label become question marks, and zero
    // places print the amount as 100 without decimals or sign.
    move.accountName = QString();
    move.places = 0;
    move.frequency = FrequencyType::once;

    // The date and amount formatters are passed in, so the expected texts do not depend on the
    // settings of a user.
    const reports::ReportGrid grid = scheduleGrid(
        {rent, pay, move}, [](QDate d) { return d.toString(Qt::ISODate); },
        [](const Decimal &a, int places) { return a.toFixed(places); });
    EXPECT_EQ(grid.columns,
        (QStringList {QStringLiteral("Next Date"), QStringLiteral("Frequency"), QStringLiteral("Transaction"),
            QStringLiteral("Payee"), QStringLiteral("Category"), QStringLiteral("Auto"),
            QStringLiteral("Amount"), QStringLiteral("Comment")}));
    EXPECT_EQ(grid.numeric, (std::vector<bool> {false, false, false, false, false, false, true, false}));
    const QString day = QStringLiteral("2026-03-05");
    // Fatal, because the checks below index the rows.
    ASSERT_EQ(grid.rows.size(), 3u);
    EXPECT_EQ(grid.rows[0],
        (QStringList {day, schedule::frequencyLabel(FrequencyType::oneMonth),
            QStringLiteral("Withdrawal from Checking"), QStringLiteral("Landlord"), QStringLiteral("Housing"),
            QStringLiteral("Yes"), QStringLiteral("-1250.50"), QStringLiteral("=flat")}));
    // A deposit is positive whatever its stored sign; split lines read "Split".
    EXPECT_EQ(grid.rows[1],
        (QStringList {day, schedule::frequencyLabel(FrequencyType::twoWeeks),
            QStringLiteral("Deposit to Checking"), QString(), QStringLiteral("Split"), QStringLiteral("No"),
            QStringLiteral("3000.00"), QString()}));
    // Missing accounts are a question mark.
    EXPECT_EQ(grid.rows[2][2], QStringLiteral("Transfer from ? to ?"));
    EXPECT_EQ(grid.rows[2][6], QStringLiteral("100"));
    EXPECT_FALSE(grid.totals);
    // The file form keeps a formula-looking comment as text.
    EXPECT_TRUE(reports::gridToCsv(grid).contains(QStringLiteral("\"'=flat\"")));
}

class ScheduleExportTest : public page_testing::PageFixture {
protected:
    void seed()
    {
        // Amount, day and comment all follow i, so the third bill is known by 3000, 3 December and
        // "Bill 3" wherever it turns up.
        onDocument([](db::AppDatabase &d) {
            db::AccountsCompanion a;
            a.name = QStringLiteral("Checking");
            const std::int64_t account = d.tables().accounts().insert(a);
            for (int i = 1; i <= 3; ++i) {
                db::ScheduledTransactionsCompanion c;
                c.accountId = account;
                c.type = code(TransactionType::withdrawal);
                c.amount = Decimal(1000 * i);
                c.frequencyCode = code(FrequencyType::oneMonth);
                c.anchorDate = QDate(2026, 12, i);
                c.nextDate = QDate(2026, 12, i);
                c.comment = QStringLiteral("Bill %1").arg(i);
                d.tables().scheduledTransactions().insert(c);
            }
            return 0;
        });
    }
};

TEST_F(ScheduleExportTest, ExportAndPrintTakeTheShownSchedules)
{
    const QString csv = dir.filePath(QStringLiteral("Schedule.csv"));
    std::optional<reports::SaveRequest> asked;
    SchedulesPage &page
        = show(std::make_unique<SchedulesPage>(SchedulesPage::Options {.schedules = state->schedules(),
            .clock = clock,
            .saveFile = [&](reports::SaveRequest request) -> QCoro::Task<std::optional<QString>> {
                // Stands in for the file dialog: it keeps the request for the check of the
                // suggested name and answers with a path in the test's directory.
                asked = request;
                co_return csv;
            },
            .printer = [](QWidget *parent) { return reports::systemPrintHandOff(parent); },
            .printKey =
                [&](QWidget *p, std::function<void()> print) {
                    // Ties the page's print callback to the schedule destination in the navigation
                    // state, which is how the destination's own print action further down reaches
                    // this page.
                    onPrintKey(p, state->navigation(), DestinationId::schedule, std::move(print));
                }}));
    // Seeded after the page is shown, so the rows must arrive through the page's watch on the
    // document.
    seed();
    ASSERT_TRUE(page_testing::eventually([&] { return page.rows().rowCount() == 3; }));

    QMenu *formats = child<design::ListActions>(page, "schedule-list-actions")->exportPill().menu();
    ASSERT_NE(formats, nullptr);
    // The entry is found by its data and not by its label, which may change with the language.
    for (QAction *a : formats->actions())
        if (a->data().toString() == QLatin1String("csv"))
            a->trigger();
    ASSERT_TRUE(page_testing::eventually([&] { return QFile::exists(csv); }));
    EXPECT_EQ(asked->suggestedName, QStringLiteral("Schedule.csv"));
    QFile file(csv);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // One heading and three schedules make four lines, so index 3 is the last bill. Skipping empty
    // parts drops the piece that a final newline would leave.
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines[3].startsWith(QStringLiteral("\"2026-12-03\""))) << lines[3].toStdString();
    EXPECT_TRUE(lines[3].contains(QStringLiteral("\"-3000.00\",\"Bill 3\""))) << lines[3].toStdString();

    // The destination's Print, the shell's key, prints too: through the print dialog, grouped amounts.
    schedulesDestination({.state = [&]() -> AppState & { return *state; }, .clock = clock}).actions.print();
    // The print action returns before its dialog is up, hence the wait.
    QDialog *dialog = test_support::waitForPrintDialog();
    ASSERT_NE(dialog, nullptr);
    const QString pdf = dir.filePath(QStringLiteral("schedule.pdf"));
    ASSERT_TRUE(test_support::printDialogToFile(*dialog, pdf));
    // Waits for content and not for mere existence, as a file can be created before anything is
    // written to it; a missing file also has size 0.
    ASSERT_TRUE(page_testing::eventually([&] { return QFile(pdf).size() > 0; }));
    QProcess text;
    // Needs pdftotext on the machine that runs the test. The -layout option keeps the columns in
    // place and the last dash sends the text to standard output.
    text.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    ASSERT_TRUE(text.waitForFinished(20000));
    const QString printed = QString::fromUtf8(text.readAllStandardOutput());
    EXPECT_TRUE(printed.trimmed().startsWith(QStringLiteral("Schedule"))) << printed.toStdString();
    // The CSV above holds the same amount as -3000.00; the thousands separator belongs to the
    // printed form.
    EXPECT_TRUE(printed.contains(QStringLiteral("-3,000.00"))) << printed.toStdString();
}

} // namespace
} // namespace tl::ui
