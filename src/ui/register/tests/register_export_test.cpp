// The register's files and its print: the golden text of each format over a
// few hostile rows, and the toolbar's Export and Print on a real document.
#include "tl_ui_register/register_file_export.h"

#include "tl_report_grid/system_print.h"
#include "tl_state/prefs/formats.h"
#include "tl_store/account_store.h"
#include "tl_store/payee_store.h"
#include "tl_store/transaction_store.h"
#include "tl_testing/find_widget.h"
#include "tl_testing/page_fixture.h"
#include "tl_testing/print_dialog.h"
#include "tl_ui_register/register_body.h"
#include "tl_ui_register/register_page.h"
#include "tl_ui_register/register_table_model.h"

#include <QFile>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QToolButton>

using tl::test_support::child;
using tl::test_support::childOrNull;
using namespace tl;
using namespace tl::ui;

namespace {

// A deposit, an outgoing transfer, a split whose payee looks like a formula
// and whose memo holds a line break and a tab, and an incoming transfer
// whose row knows only the other account's id.
reg::RegisterRows hostileRows()
{
    reg::RegisterRow deposit;
    deposit.id = 1;
    deposit.setNumber(QStringLiteral("101"));
    deposit.date = QDate(2024, 3, 7);
    deposit.payee = QStringLiteral("Acme");
    deposit.category = QStringLiteral("Sales");
    deposit.state = TransactionState::cleared;
    deposit.deposit = Decimal(50);
    deposit.comment = QStringLiteral("Invoice 7");

    reg::RegisterRow transfer;
    transfer.id = 2;
    transfer.date = QDate(2024, 3, 8);
    transfer.withdrawal = Decimal(80);
    transfer.comment = QString();
    transfer.isTransfer = true;
    transfer.setTransferAccountName(QStringLiteral("Savings"));
    transfer.setTransferAccountId(2);

    reg::RegisterRow split;
    split.id = 3;
    split.date = QDate(2024, 3, 9);
    split.payee = QStringLiteral("=cmd|' /C calc'!A0");
    split.state = TransactionState::reconciled;
    split.withdrawal = Decimal::parse(QStringLiteral("1234.5"));
    split.comment = QStringLiteral("line one\r\nline two\tend");
    split.setSplitTooltip(QStringLiteral("Food\nHome"));

    reg::RegisterRow incoming;
    incoming.id = 4;
    incoming.setNumber(QStringLiteral("102"));
    incoming.date = QDate(2024, 3, 10);
    incoming.state = TransactionState::imported;
    incoming.deposit = Decimal::parse(QStringLiteral("264.5"));
    incoming.comment = QStringLiteral("<b>Tom & Jerry</b>");
    incoming.isTransfer = true;
    incoming.isIncomingTransfer = true;
    incoming.setTransferAccountId(3);
    return reg::RegisterRows({deposit, transfer, split, incoming},
        {Decimal(1050), Decimal(970), Decimal::parse(QStringLiteral("-264.5")), Decimal()});
}

const AccountNames kNames {
    {1, QStringLiteral("Checking")}, {2, QStringLiteral("Savings")}, {3, QStringLiteral("Brokerage")}};

TEST(RegisterFiles, QifRecordsKeepTheirLinesWhateverTheTexts)
{
    EXPECT_EQ(registerToQif(hostileRows(), kNames, 2),
        QStringLiteral("!Type:Bank\n"
                       "D3/7/2024\nT50.00\nCC\nN101\nPAcme\nLSales\nMInvoice 7\n^\n"
                       "D3/8/2024\nT-80.00\nPTransfer to Savings\nL[Savings]\n^\n"
                       "D3/9/2024\nT-1234.50\nCR\nP=cmd|' /C calc'!A0\nMline one line two\tend\n^\n"
                       "D3/10/2024\nT264.50\nCI\nN102\nPTransfer from Brokerage\nL[Brokerage]\nM<b>Tom & "
                       "Jerry</b>\n^\n"));
    // Nothing but date, amount and end for a bare uncleared row; a transfer
    // to an account without a name gets no category line.
    reg::RegisterRow bare;
    bare.date = QDate(2024, 12, 31);
    bare.withdrawal = Decimal(3);
    bare.isTransfer = true;
    bare.setTransferAccountId(9);
    EXPECT_EQ(registerToQif({bare}, {{9, QString()}}, 0),
        QStringLiteral("!Type:Bank\nD12/31/2024\nT-3\nPTransfer to\n^\n"));
}

TEST(RegisterFiles, CsvIsIsoAndPlainAndAFormulaIsText)
{
    EXPECT_EQ(registerToCsv(hostileRows(), 2),
        QStringLiteral(
            "\"Number\",\"Date\",\"Payee\",\"Category\",\"Status\",\"Withdrawal\",\"Deposit\",\"Balance\","
            "\"Comment\"\n"
            "\"101\",\"2024-03-07\",\"Acme\",\"Sales\",\"C\",\"\",\"50.00\",\"1050.00\",\"Invoice 7\"\n"
            "\"\",\"2024-03-08\",\"Transfer to Savings\",\"\",\"\",\"80.00\",\"\",\"970.00\",\"\"\n"
            "\"\",\"2024-03-09\",\"'=cmd|' /C calc'!A0\",\"Split\",\"R\",\"1234.50\",\"\",\"-264.50\",\"line "
            "one\r\nline two\tend\"\n"
            "\"102\",\"2024-03-10\",\"\",\"\",\"I\",\"\",\"264.50\",\"0.00\",\"<b>Tom & Jerry</b>\"\n"));
}

TEST(RegisterFiles, TextAndHtmlFollowTheUsersDatesAndMarks)
{
    const AtelioDateFormat dayFirst(DateOrder::dayFirst);
    const NumberMarks marks {.decimal = QStringLiteral(","), .group = QStringLiteral(".")};
    EXPECT_EQ(registerToTxt(hostileRows(), dayFirst, 2, marks),
        QStringLiteral(
            "Number\tDate\tPayee\tCategory\tStatus\tWithdrawal\tDeposit\tBalance\tComment\n"
            "101\t07/03/2024\tAcme\tSales\tC\t\t50,00\t1.050,00\tInvoice 7\n"
            "\t08/03/2024\tTransfer to Savings\t\t\t80,00\t\t970,00\t\n"
            "\t09/03/2024\t=cmd|' /C calc'!A0\tSplit\tR\t1.234,50\t\t-264,50\tline one line two end\n"
            "102\t10/03/2024\t\t\tI\t\t264,50\t0,00\t<b>Tom & Jerry</b>\n"));
    const QString html
        = registerToHtml(hostileRows(), QStringLiteral("Checking & Co"), AtelioDateFormat(), 2, {});
    const QString right = QStringLiteral(" align=\"right\"");
    EXPECT_EQ(html,
        QStringLiteral(
            "<!DOCTYPE html><html><head><meta charset=\"utf-8\">\n"
            "<title>Register — Checking &amp; Co</title></head><body>\n"
            "<h2>Register — Checking &amp; Co</h2>\n"
            "<table border=\"1\" cellspacing=\"0\" cellpadding=\"4\">\n"
            "<tr><th>Number</th><th>Date</th><th>Payee</th><th>Category</th><th>Status</th>"
            "<th%1>Withdrawal</th><th%1>Deposit</th><th%1>Balance</th><th>Comment</th></tr>\n"
            "<tr><td>101</td><td>03/07/2024</td><td>Acme</td><td>Sales</td><td>C</td>"
            "<td%1></td><td%1>50.00</td><td%1>1,050.00</td><td>Invoice 7</td></tr>\n"
            "<tr><td></td><td>03/08/2024</td><td>Transfer to Savings</td><td></td><td></td>"
            "<td%1>80.00</td><td%1></td><td%1>970.00</td><td></td></tr>\n"
            "<tr><td></td><td>03/09/2024</td><td>=cmd|' /C calc'!A0</td><td>Split</td><td>R</td>"
            "<td%1>1,234.50</td><td%1></td><td%1>-264.50</td><td>line one\r\nline two\tend</td></tr>\n"
            "<tr><td>102</td><td>03/10/2024</td><td></td><td></td><td>I</td>"
            "<td%1></td><td%1>264.50</td><td%1>0.00</td><td>&lt;b&gt;Tom &amp; Jerry&lt;/b&gt;</td></tr>\n"
            "</table></body></html>\n")
            .arg(right));
    EXPECT_EQ(registerPrintTitle(QStringLiteral("Checking")), QStringLiteral("Register - Checking"));
}

QString runTool(const QString &program, const QStringList &args)
{
    QProcess process;
    process.start(program, args);
    EXPECT_TRUE(process.waitForFinished(20000) && process.exitCode() == 0) << program.toStdString();
    return QString::fromUtf8(process.readAllStandardOutput());
}

class RegisterExportWiring : public page_testing::PageFixture {
protected:
    // Checking with `count` withdrawals a day apart from 2 January 2025, the
    // first two reconciled, and a transfer to Savings.
    std::int64_t seed(int count)
    {
        return onDocument([count](db::AppDatabase &db) {
            db::AccountStore accounts(db);
            const std::int64_t checking = accounts.addAccount(Decimal(1000), QStringLiteral("Checking"), {});
            accounts.addAccount(Decimal(0), QStringLiteral("Savings"), {});
            db::TransactionStore store(db);
            db::PayeeStore payees(db);
            for (int i = 1; i <= count; ++i)
                store.addTransaction({.accountId = checking,
                    .date = QDate(2025, 1, 1).addDays(i),
                    .type = TransactionType::withdrawal,
                    .amount = Decimal(i),
                    .payeeId = payees.getOrCreatePayee(QStringLiteral("Payee %1").arg(i)),
                    .state = i <= 2 ? TransactionState::reconciled : TransactionState::uncleared});
            return checking;
        });
    }

    RegisterPage &open(std::int64_t account, RegisterServices services)
    {
        services.database = &state->document().database();
        services.undo = &state->document().undo();
        services.clock = &clock;
        RegisterPage &page = show(std::make_unique<RegisterPage>(state->registerView(), state->settings(),
                                      std::move(services), &state->lists()),
            {1100, 700});
        child<RegisterBody>(page, "registerBody")->setAccount(account);
        return page;
    }
};

TEST_F(RegisterExportWiring, ExportSavesTheShownRowsWithoutTheHiddenReconciledOnes)
{
    const std::int64_t account = seed(5);
    state->registerView().hideReconciled(account).set(true);
    const QString path = dir.filePath(QStringLiteral("out.csv"));
    std::optional<reports::SaveRequest> asked;
    RegisterPage &page = open(
        account, {.saveFile = [&](reports::SaveRequest request) -> QCoro::Task<std::optional<QString>> {
            asked = request;
            co_return path;
        }});
    ASSERT_TRUE(page_testing::eventually(
        [&] { return child<RegisterBody>(page, "registerBody")->model()->rowCount() == 3; }));
    // A search narrows the grid, not the file.
    reg::RegisterQuery query;
    query.text = QStringLiteral("Payee 5");
    state->registerView().query(account).set(query);
    ASSERT_TRUE(page_testing::eventually(
        [&] { return child<RegisterBody>(page, "registerBody")->model()->rowCount() == 1; }));

    auto *button = child<RegisterBody>(page, "registerBody")
                       ->findChild<QToolButton *>(QStringLiteral("register-export"));
    ASSERT_NE(button, nullptr);
    button->menu()->actions().at(0)->trigger(); // CSV
    ASSERT_TRUE(page_testing::eventually([&] { return QFile::exists(path); }));
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->suggestedName, QStringLiteral("Checking.csv"));
    EXPECT_EQ(asked->filterLabel, QStringLiteral("CSV"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("\"\",\"2025-01-04\",\"Payee 3\"")))
        << lines[1].toStdString();
    EXPECT_TRUE(page_testing::eventually(
        [&] { return snacks.current() && snacks.current()->text.startsWith(QStringLiteral("Saved to ")); }));
}

TEST_F(RegisterExportWiring, PrintRunsThroughThePrintDialogToAPdfOfEveryRow)
{
    const std::int64_t account = seed(90);
    RegisterPage &page
        = open(account, {.printer = [](QWidget *parent) { return reports::systemPrintHandOff(parent); }});
    ASSERT_TRUE(page_testing::eventually(
        [&] { return child<RegisterBody>(page, "registerBody")->model()->rowCount() == 90; }));
    auto *print = child<RegisterBody>(page, "registerBody")
                      ->findChild<QPushButton *>(QStringLiteral("register-print"));
    ASSERT_NE(print, nullptr);
    QTest::mouseClick(print, Qt::LeftButton);
    QDialog *dialog = test_support::waitForPrintDialog();
    ASSERT_NE(dialog, nullptr);
    const QString pdf = dir.filePath(QStringLiteral("register.pdf"));
    ASSERT_TRUE(test_support::printDialogToFile(*dialog, pdf));
    ASSERT_TRUE(page_testing::eventually([&] { return QFile::exists(pdf) && QFile(pdf).size() > 0; }));

    const QString info = runTool(QStringLiteral("pdfinfo"), {pdf});
    const int pages = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(info).captured(1).toInt();
    // Nine columns print on landscape pages, the rows flowing over several.
    EXPECT_GE(pages, 3) << info.toStdString();
    const QRegularExpression size(QStringLiteral("Page size:\\s+([0-9.]+) x ([0-9.]+)"));
    const auto match = size.match(info);
    EXPECT_GT(match.captured(1).toDouble(), match.captured(2).toDouble()) << info.toStdString();
    const QString first = runTool(QStringLiteral("pdftotext"),
        {QStringLiteral("-layout"), QStringLiteral("-l"), QStringLiteral("1"), pdf, QStringLiteral("-")});
    EXPECT_TRUE(first.trimmed().startsWith(QStringLiteral("Register - Checking")))
        << first.left(300).toStdString();
    EXPECT_TRUE(first.contains(QStringLiteral("Payee 1 "))) << first.toStdString();
    const QString last = runTool(QStringLiteral("pdftotext"),
        {QStringLiteral("-layout"), QStringLiteral("-f"), QString::number(pages), pdf, QStringLiteral("-")});
    EXPECT_TRUE(last.contains(QStringLiteral("Payee 90"))) << last.toStdString();
    // The footer's page number, with no total.
    EXPECT_TRUE(last.trimmed().endsWith(QLatin1Char(' ') + QString::number(pages))) << last.toStdString();
}

} // namespace
