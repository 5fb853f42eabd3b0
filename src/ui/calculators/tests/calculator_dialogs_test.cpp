// The three dialogs over the real state: results and rows change as the
// user types, refused input changes nothing, and what was typed is there
// again at the next opening.
#include "tl_ui_calculators/calculator_dialogs.h"

#include "tl_state/areas/calculators/calculator_cells.h"

#include "tl_design/date_picker.h"
#include "tl_testing/find_widget.h"
#include "tl_testing/page_fixture.h"

#include <QCalendarWidget>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QTableView>

namespace tl::ui {
namespace {

using page_testing::eventually;
using tl::test_support::child;
using tl::test_support::childOrNull;

// Drives the loan, mortgage and savings calculators through their real widgets and compares what
// they show with worked figures and with the saved JSON file. The fixture shows a 1200 by 800
// window for the dialogs to open over, and its helpers carry a test along: opened waits until a
// dialog has a first result, type sends keys to a field, cell reads the schedule, close presses OK
// and waits for the dialog to go. Only after that does saved read the file, so a test that checks
// memory must close first and then open again. Steps within a test build on the values typed
// before them.
class CalculatorDialogsTest : public page_testing::PageFixture {
protected:
    CalculatorDialogsTest()
    {
        auto window = std::make_unique<QWidget>();
        over = &show(std::move(window), {1200, 800});
    }
    CalculatorEnv env() { return {state->calculators(), clock}; }
    // Waits for the window and then for the first result, because a test that read figures earlier
    // would find them empty. The dialog must therefore open on inputs that give a result; a
    // refused input there would let the wait run out and fail the test.
    CalculatorDialog *opened(CalculatorDialog *dialog)
    {
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog));
        // The base currency's style arrives with the document's currencies.
        EXPECT_TRUE(eventually([&] { return !dialog->result(0)->value().isEmpty(); }));
        return dialog;
    }
    // Goes to the model rather than the views, so a row scrolled out of sight can be read, and
    // column 0 is the first column whether or not it is frozen.
    static QString cell(CalculatorDialog *dialog, int row, int column)
    {
        const CalcTableModel &m = child<CalcTable>(dialog, "calc-table")->model();
        return m.data(m.index(row, column), Qt::DisplayRole).toString();
    }
    // Backspace after the selection empties the field by itself, since an empty text sends no
    // further keys. The rest arrives one key at a time, so the dialog also works with each text on
    // the way: "120" passes through "1" and "12".
    static void type(CalculatorDialog *dialog, const QString &key, const QString &text)
    {
        QLineEdit *edit = child<QLineEdit>(dialog->field(key), "edit");
        edit->setFocus();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, text);
    }
    // Both conditions are needed: the file is absent until the first save, and while the writer is
    // busy its content may not be final. If the text cannot be parsed the object comes back empty,
    // and the comparisons in the tests fail on that.
    QJsonObject saved()
    {
        const QString path = state->calculators().store().path();
        EXPECT_TRUE(eventually([&] { return QFile::exists(path) && !state->fileWriter().isWriting(path); }));
        QFile file(path);
        (void)file.open(QIODevice::ReadOnly);
        return QJsonDocument::fromJson(file.readAll()).object();
    }
    // The guard turns null when the dialog is deleted, so this returns only once it is gone or the
    // wait has failed. The caller's pointer must not be used afterwards.
    void close(CalculatorDialog *dialog)
    {
        QPointer<CalculatorDialog> guard(dialog);
        QTest::mouseClick(child<QPushButton>(dialog, "calc-ok"), Qt::LeftButton);
        EXPECT_TRUE(eventually([&] { return guard.isNull(); }));
    }

    // The parent handed to the dialogs. Their size comes from this window, so a test that wants
    // another layout resizes it before opening one.
    QWidget *over = nullptr;
};

// Parented to the window above the themed root, they opened light in the dark theme.
TEST_F(CalculatorDialogsTest, EveryCalculatorOpensInTheDarkTheme)
{
    QWidget &page = showInDarkRoot();
    // The list works only because the three functions share one signature; the dialogs get the
    // page inside the dark root as parent, not the fixture's plain window.
    for (const auto show : {&showLoanCalculator, &showMortgageCalculator, &showSavingsCalculator}) {
        CalculatorDialog *dialog = opened(show(&page, env()));
        expectDark(dialog);
        close(dialog);
    }
}

// Typed key by key, each text is read as typed or refused under its field
// with no result: "1e5" was once read as 15, "1,2,3" as 12, and 30 digits
// were worked with as another number.
TEST_F(CalculatorDialogsTest, TypedNumbersAreReadAsTypedOrRefusedInEveryField)
{
    const QString thirty = QStringLiteral("123456789012345678901234567890");
    const QString notANumber = QStringLiteral("Enter a number.");
    // The amount sentence also serves the rate field, as both take decimal numbers. Months has its
    // own column because it takes whole numbers up to 1200: "1e5" is read as an amount but refused
    // there.
    const struct {
        QString typed;
        QString amount; // the amount field's sentence; empty: read
        QString months; // the months field's
    } cases[] = {
        {QStringLiteral("1e5"), {}, QStringLiteral("Enter a whole number up to 1200.")},
        {QStringLiteral("--5"), notANumber, QStringLiteral("Enter a whole number up to 1200.")},
        {QStringLiteral("-5"), {}, {}},
        {QStringLiteral("1,2,3"), notANumber, QStringLiteral("Enter a whole number up to 1200.")},
        {QStringLiteral("31/02"), notANumber, QStringLiteral("Enter a whole number up to 1200.")},
        {thirty, QStringLiteral("Enter a number of at most 15 digits."),
            QStringLiteral("Enter a whole number up to 1200.")},
    };
    CalculatorDialog *loan = opened(showLoanCalculator(over, env()));
    for (const auto &c : cases) {
        for (const auto &[key, sentence] :
            {std::pair {QStringLiteral("amount"), c.amount}, std::pair {QStringLiteral("rate"), c.amount},
                std::pair {QStringLiteral("months"), c.months}}) {
            type(loan, key, c.typed);
            EXPECT_EQ(child<QLineEdit>(loan->field(key), "edit")->text(), c.typed) << key.toStdString();
            QLabel *error = child<QLabel>(loan->field(key), "error");
            // A hidden label counts as no sentence, whatever text it may still hold.
            EXPECT_EQ(error->isHidden() ? QString() : error->text(), sentence)
                << key.toStdString() << " " << c.typed.toStdString();
            // Only refused texts are checked for an empty result. A text that is read, such as -5
            // months, still gives a figure.
            if (!sentence.isEmpty()) {
                EXPECT_TRUE(loan->result(0)->value().isEmpty())
                    << key.toStdString() << " " << c.typed.toStdString();
            }
            // Puts a readable value back before the next field is tried. One refused field empties
            // the result, so a leftover would make the next check pass for the wrong reason.
            type(loan, key, key == QStringLiteral("months") ? QStringLiteral("12") : QStringLiteral("10"));
        }
    }
    type(loan, QStringLiteral("amount"), QStringLiteral("1e5"));
    type(loan, QStringLiteral("rate"), QStringLiteral("0"));
    // 100,000 at no interest over the 12 months left by the loop is 8,333.33 a month; read as 15
    // it would be 1.25.
    EXPECT_TRUE(loan->result(0)->value().contains(QStringLiteral("8,333.33")))
        << loan->result(0)->value().toStdString();
    close(loan);
}

TEST_F(CalculatorDialogsTest, LoanFollowsTheKeysTypedAndRemembersThem)
{
    CalculatorDialog *loan = opened(showLoanCalculator(over, env()));
    EXPECT_EQ(loan->width(), 920);
    EXPECT_LE(loan->height(), 752);
    EXPECT_EQ(
        child<QLineEdit>(loan->field(QStringLiteral("amount")), "edit")->text(), QStringLiteral("1000.00"));
    EXPECT_EQ(
        child<QLineEdit>(loan->field(QStringLiteral("rate")), "edit")->text(), QStringLiteral("10.000"));
    // 1000 at 10% a year over 12 months: the monthly rate is 0.10 / 12, which gives a payment of
    // 87.92.
    EXPECT_TRUE(loan->result(0)->value().contains(QStringLiteral("87.92")));
    ASSERT_EQ(child<CalcTable>(loan, "calc-table")->model().rowCount(), 12);
    EXPECT_EQ(cell(loan, 0, 0), QStringLiteral("1"));
    EXPECT_TRUE(cell(loan, 11, 4).contains(QStringLiteral("0.00")));
    // Twelve rows and the header need 13 * 34.3 + 2 = 447.9, more than the wide layout allows, so
    // the table stops at 420 and scrolls.
    EXPECT_EQ(child<CalcTable>(loan, "calc-table")->height(), 420);

    type(loan, QStringLiteral("rate"), QStringLiteral("0"));
    // Without interest the payment is the amount split evenly: 1000 / 12 = 83.33.
    EXPECT_TRUE(loan->result(0)->value().contains(QStringLiteral("83.33")));
    EXPECT_TRUE(cell(loan, 5, 3).contains(QStringLiteral("0.00")));

    // 1201 months is refused: the text stays as typed, the field says why,
    // and nothing is computed from the 120 before it.
    type(loan, QStringLiteral("months"), QStringLiteral("120"));
    ASSERT_EQ(child<CalcTable>(loan, "calc-table")->model().rowCount(), 120);
    // A single key is added to the "120" already there. Using type would clear the field first,
    // and the 120 rows would be gone before the refusal could be seen to remove them.
    QTest::keyClick(child<QLineEdit>(loan->field(QStringLiteral("months")), "edit"), Qt::Key_1);
    EXPECT_EQ(
        child<QLineEdit>(loan->field(QStringLiteral("months")), "edit")->text(), QStringLiteral("1201"));
    EXPECT_EQ(child<CalcTable>(loan, "calc-table")->model().rowCount(), 0);
    EXPECT_TRUE(loan->result(0)->value().isEmpty());
    EXPECT_EQ(child<QLabel>(loan->field(QStringLiteral("months")), "error")->text(),
        QStringLiteral("Enter a whole number up to 1200."));

    // Empty, zero and negative months are read, not refused: the result is 0.00 rather than blank,
    // and the table has no rows but keeps its least height of 200.
    for (const QString &months : {QString(), QStringLiteral("0"), QStringLiteral("-5")}) {
        type(loan, QStringLiteral("months"), months);
        EXPECT_TRUE(loan->result(0)->value().contains(QStringLiteral("0.00"))) << months.toStdString();
        EXPECT_EQ(child<CalcTable>(loan, "calc-table")->model().rowCount(), 0);
        EXPECT_EQ(child<CalcTable>(loan, "calc-table")->height(), 200);
    }
    type(loan, QStringLiteral("months"), QStringLiteral("3"));
    EXPECT_TRUE(child<QLabel>(loan->field(QStringLiteral("months")), "error")->isHidden());
    type(loan, QStringLiteral("amount"), QStringLiteral("300.12345"));
    // The rate is still 0 from above, so this is 300.12345 / 3 = 100.04115, shown as 100.04.
    EXPECT_TRUE(loan->result(0)->value().contains(QStringLiteral("100.04")));
    close(loan);
    // The file keeps the amount with all its decimals, though the field shows two at the next
    // opening. The whole object is compared, so a new saved key has to be added here.
    EXPECT_EQ(saved().value(QStringLiteral("loan")).toObject(),
        QJsonObject({{QStringLiteral("amount"), 300.12345}, {QStringLiteral("rate"), 0.0},
            {QStringLiteral("months"), 3}}));

    CalculatorDialog *again = opened(showLoanCalculator(over, env()));
    EXPECT_EQ(
        child<QLineEdit>(again->field(QStringLiteral("amount")), "edit")->text(), QStringLiteral("300.12"));
    EXPECT_EQ(child<CalcTable>(again, "calc-table")->model().rowCount(), 3);
    QTest::keyClick(again, Qt::Key_Escape);
}

TEST_F(CalculatorDialogsTest, ANonFiniteResultShowsNothingAndIsNotSaved)
{
    CalculatorDialog *loan = opened(showLoanCalculator(over, env()));
    // -2400 a year is -2 a month, so the growth factor 1 + rate is -1. Over the default 12 months
    // its power is 1, and the annuity formula then divides by 1 - 1 = 0.
    type(loan, QStringLiteral("rate"), QStringLiteral("-2400"));
    EXPECT_FALSE(loan->lastResultFinite());
    EXPECT_EQ(loan->result(0)->value(), QString());
    EXPECT_EQ(child<CalcTable>(loan, "calc-table")->model().rowCount(), 0);
    close(loan);
    // That no file appears cannot be awaited as a condition, and saved would wait for one, so a
    // short pause gives a mistaken write time to show.
    QTest::qWait(50);
    EXPECT_FALSE(QFile::exists(state->calculators().store().path()));
}

TEST_F(CalculatorDialogsTest, MortgageChargesInsuranceWhileTheLoanIsLargeAndDatesByMonthEnd)
{
    // The cast gives access to closing(), which is read further down; opened returns the base
    // type.
    auto *mortgage = static_cast<MortgageCalculatorDialog *>(opened(showMortgageCalculator(over, env())));
    EXPECT_TRUE(mortgage->result(0)->value().contains(QStringLiteral("910.39")));
    EXPECT_TRUE(mortgage->result(1)->value().contains(QStringLiteral("172,740.61")));
    EXPECT_TRUE(mortgage->result(2)->value().contains(QStringLiteral("0.00")));
    EXPECT_EQ(mortgage->result(3)->value(), QStringLiteral("360"));
    EXPECT_EQ(child<CalcTable>(mortgage, "calc-table")->model().rowCount(), 360);

    type(mortgage, QStringLiteral("loan"), QStringLiteral("90000"));
    EXPECT_TRUE(mortgage->result(0)->value().contains(QStringLiteral("998.15")));
    EXPECT_TRUE(mortgage->result(2)->value().contains(QStringLiteral("5,100.00")));
    // Row 135 is payment 136, the last with insurance: 136 * 37.50 = 5,100.00, the total above.
    // The row's payment is 998.15 + 37.50 = 1,035.65, so the first result leaves the insurance
    // out.
    EXPECT_TRUE(cell(mortgage, 135, 5).contains(QStringLiteral("37.50")));
    EXPECT_TRUE(cell(mortgage, 135, 6).contains(QStringLiteral("1,035.65")));
    EXPECT_TRUE(cell(mortgage, 136, 5).contains(QStringLiteral("0.00")));

    type(mortgage, QStringLiteral("value"), QStringLiteral("0"));
    // A value of zero gives nothing to measure the loan against, and the insurance total is then
    // zero.
    EXPECT_TRUE(mortgage->result(2)->value().contains(QStringLiteral("0.00")));

    // The closing date comes from the picker; payments fall on month ends.
    QTest::mouseClick(
        child<QLineEdit>(child<CalcDateField>(mortgage, "calc-closing"), "entry"), Qt::LeftButton);
    design::DatePickerDialog *picker = nullptr;
    // The predicate stores the picker as it finds it, and the assertion ends the test before a
    // null one is used.
    ASSERT_TRUE(
        eventually([&] { return (picker = mortgage->findChild<design::DatePickerDialog *>()) != nullptr; }));
    picker->calendar()->setSelectedDate(QDate(2027, 1, 31));
    picker->accept();
    // The chosen date may reach the dialog some time after accept, so it is awaited.
    ASSERT_TRUE(eventually([&] { return mortgage->closing() == QDate(2027, 1, 31); }));
    const AtelioDateFormat format = state->settings().atelioDateFormat().value();
    // February 2027 has 28 days, yet the next row returns to 31 March: a short month must not pull
    // later dates down, as adding a month to the row before would.
    EXPECT_EQ(cell(mortgage, 0, 0), format.shortText(QDate(2027, 2, 28)));
    EXPECT_EQ(cell(mortgage, 1, 0), format.shortText(QDate(2027, 3, 31)));
    EXPECT_EQ(cell(mortgage, 2, 0), format.shortText(QDate(2027, 4, 30)));
    EXPECT_EQ(child<QLineEdit>(child<CalcDateField>(mortgage, "calc-closing"), "entry")->text(),
        format.shortText(QDate(2027, 1, 31)));

    // 101 years is refused and said so; no result is drawn from the ten before.
    type(mortgage, QStringLiteral("term"), QStringLiteral("101"));
    EXPECT_TRUE(mortgage->result(3)->value().isEmpty());
    EXPECT_EQ(child<QLabel>(mortgage->field(QStringLiteral("term")), "error")->text(),
        QStringLiteral("Enter a whole number up to 100."));
    type(mortgage, QStringLiteral("term"), QStringLiteral("0"));
    // With no years there are no loan payments, but 208.33 a month remains, the part of the
    // payment that does not come from the loan.
    EXPECT_TRUE(mortgage->result(0)->value().contains(QStringLiteral("208.33")));
    EXPECT_EQ(mortgage->result(3)->value(), QStringLiteral("0"));
    EXPECT_EQ(child<CalcTable>(mortgage, "calc-table")->model().rowCount(), 0);
    // A usable term goes back in before the dialog closes and its inputs are saved.
    type(mortgage, QStringLiteral("term"), QStringLiteral("30"));
    close(mortgage);
    const QJsonObject entry = saved().value(QStringLiteral("mortgage")).toObject();
    EXPECT_EQ(entry.keys().size(), 6);
    // The closing date is left out of the file, so the next opening shows 20 November 2026 again,
    // unlike the start date of the savings calculator.
    EXPECT_FALSE(entry.contains(QStringLiteral("closing")));

    auto *again = static_cast<MortgageCalculatorDialog *>(opened(showMortgageCalculator(over, env())));
    EXPECT_EQ(again->closing(), QDate(2026, 11, 20));
    EXPECT_EQ(
        child<QLineEdit>(again->field(QStringLiteral("loan")), "edit")->text(), QStringLiteral("90000.00"));
    QTest::keyClick(again, Qt::Key_Escape);
}

TEST_F(CalculatorDialogsTest, SavingsGrowsMonthByMonthAndRemembersItsStart)
{
    auto *savings = static_cast<SavingsCalculatorDialog *>(opened(showSavingsCalculator(over, env())));
    EXPECT_EQ(savings->start(), QDate(2026, 11, 20));
    // Twelve months give 13 rows: the last has no number and no deposit, only the interest earned
    // in the final month.
    ASSERT_EQ(child<CalcTable>(savings, "calc-table")->model().rowCount(), 13);
    EXPECT_EQ(cell(savings, 0, 3), QString());
    EXPECT_TRUE(cell(savings, 11, 4).contains(QStringLiteral("1,227.89")));
    EXPECT_EQ(cell(savings, 12, 0), QString());
    EXPECT_EQ(cell(savings, 12, 2), QString());
    EXPECT_TRUE(cell(savings, 12, 3).contains(QStringLiteral("5.12")));
    // 1,227.89 + 5.12 would be 1,233.01. Each figure is rounded for display only, so the shown
    // cells can differ from the result by a cent.
    EXPECT_TRUE(savings->result(0)->value().contains(QStringLiteral("1,233.00")));
    EXPECT_TRUE(savings->result(1)->value().contains(QStringLiteral("33.00")));

    type(savings, QStringLiteral("opening"), QStringLiteral("50"));
    type(savings, QStringLiteral("months"), QStringLiteral("0"));
    // Zero months still leave one row holding the opening 50.00, while a negative count leaves
    // none, though the result stays 50.00.
    ASSERT_EQ(child<CalcTable>(savings, "calc-table")->model().rowCount(), 1);
    EXPECT_EQ(cell(savings, 0, 3), QString());
    EXPECT_TRUE(cell(savings, 0, 4).contains(QStringLiteral("50.00")));
    type(savings, QStringLiteral("months"), QStringLiteral("-2"));
    EXPECT_EQ(child<CalcTable>(savings, "calc-table")->model().rowCount(), 0);
    EXPECT_TRUE(savings->result(0)->value().contains(QStringLiteral("50.00")));
    type(savings, QStringLiteral("months"), QStringLiteral("2"));

    // The keyboard opens the picker as a click does.
    child<QLineEdit>(child<CalcDateField>(savings, "calc-start"), "entry")->setFocus();
    QTest::keyClick(child<QLineEdit>(child<CalcDateField>(savings, "calc-start"), "entry"), Qt::Key_Space);
    design::DatePickerDialog *picker = nullptr;
    ASSERT_TRUE(
        eventually([&] { return (picker = savings->findChild<design::DatePickerDialog *>()) != nullptr; }));
    picker->calendar()->setSelectedDate(QDate(2025, 1, 31));
    picker->accept();
    ASSERT_TRUE(eventually([&] { return savings->start() == QDate(2025, 1, 31); }));
    const AtelioDateFormat format = state->settings().atelioDateFormat().value();
    EXPECT_EQ(cell(savings, 1, 1), format.shortText(QDate(2025, 2, 28)));
    EXPECT_EQ(cell(savings, 2, 1), format.shortText(QDate(2025, 3, 31)));
    close(savings);
    // The start is stored as year-month-day, whatever format the table uses to show dates.
    EXPECT_EQ(saved().value(QStringLiteral("savings")).toObject().value(QStringLiteral("start")).toString(),
        QStringLiteral("2025-01-31"));
    auto *again = static_cast<SavingsCalculatorDialog *>(opened(showSavingsCalculator(over, env())));
    EXPECT_EQ(again->start(), QDate(2025, 1, 31));
    QTest::keyClick(again, Qt::Key_Escape);
}

TEST_F(CalculatorDialogsTest, AStartInAnotherFormOpensOnToday)
{
    QFile file(state->calculators().store().path());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Written before any calculator opens. Only the start is unusable: the 2 months beside it are
    // still taken, which gives 2 + 1 = 3 rows.
    file.write(R"({"savings":{"start":"15/03/2024","months":2}})");
    file.close();
    auto *savings = static_cast<SavingsCalculatorDialog *>(opened(showSavingsCalculator(over, env())));
    EXPECT_EQ(savings->start(), QDate(2026, 11, 20));
    EXPECT_EQ(child<CalcTable>(savings, "calc-table")->model().rowCount(), 3);
    QTest::keyClick(savings, Qt::Key_Escape);
}

TEST_F(CalculatorDialogsTest, ANarrowWindowGetsTheWholeWindowAndAShorterTable)
{
    // 560 is under the 600 that a framed dialog needs, so the dialog takes the whole window. The
    // table's limit drops as well: the 447.9 its 12 rows ask for is cut to 360 instead of 420.
    over->resize(560, 700);
    CalculatorDialog *loan = opened(showLoanCalculator(over, env()));
    EXPECT_TRUE(loan->isFullWindow());
    EXPECT_EQ(loan->size(), over->size());
    EXPECT_EQ(child<CalcTable>(loan, "calc-table")->height(), 360);
    QTest::keyClick(loan, Qt::Key_Escape);
}

} // namespace
} // namespace tl::ui
