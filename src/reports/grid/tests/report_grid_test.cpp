/*
 * Pins down the exact text a report grid becomes as tab-separated text, CSV and HTML, and how that
 * text reaches a file. The format tests compare whole outputs, or chosen fragments of the HTML,
 * for small grids built in place. Two further tests cover removing the number column and the
 * column count that asks for landscape. Saving runs saveTextFile against a real temporary folder,
 * with FakeChooser answering in place of the dialog.
 */
#include "tl_report_grid/grid_save.h"
#include "tl_report_grid/report_grid.h"

#include "tl_core/failure.h"
#include "tl_l10n/app_localizations.h"
#include "tl_testing/task_result.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tl::reports {
namespace {

using test_support::resultOf;

// Holds one of each thing the writers treat differently: a plain row, a bold row, a totals line, a
// numeric column, and empty cells that must still keep their place between separators.
ReportGrid sample()
{
    return {
        .columns = {QStringLiteral("Date"), QStringLiteral("Payee"), QStringLiteral("Amount")},
        .numeric = {false, false, true},
        .rows = {{QStringLiteral("2024-01-02"), QStringLiteral("Corner shop"), QStringLiteral("-12.50")},
            {QStringLiteral("Subtotal"), QString(), QStringLiteral("-12.50")}},
        .totals = QStringList {QStringLiteral("Total"), QString(), QStringLiteral("-12.50")},
        .boldRows = {1},
    };
}

TEST(ReportGrid, TextFormsWriteTitlesRowsAndTotalsLineByLine)
{
    // An empty cell still gets its separator: the subtotal line has two tabs in a row, so the
    // amount stays in the third column.
    EXPECT_EQ(gridToTxt(sample()),
        QStringLiteral(
            "Date\tPayee\tAmount\n2024-01-02\tCorner shop\t-12.50\nSubtotal\t\t-12.50\nTotal\t\t-12.50\n"));
    EXPECT_EQ(gridToCsv(sample()),
        QStringLiteral("\"Date\",\"Payee\",\"Amount\"\n\"2024-01-02\",\"Corner shop\",\"-12.50\"\n"
                       "\"Subtotal\",\"\",\"-12.50\"\n\"Total\",\"\",\"-12.50\"\n"));
    // Bold comes from two sources, row 1 through boldRows and the totals line by itself, and wraps
    // empty cells too. Right alignment follows the numeric flags, in the heading as well.
    EXPECT_EQ(gridToHtml(sample(), QStringLiteral("Spending")),
        QStringLiteral(
            "<!DOCTYPE html><html><head><meta charset=\"utf-8\">\n"
            "<title>Spending</title></head><body>\n"
            "<h2>Spending</h2>\n"
            "<table border=\"1\" cellspacing=\"0\" cellpadding=\"4\">\n"
            "<tr><th>Date</th><th>Payee</th><th align=\"right\">Amount</th></tr>\n"
            "<tr><td>2024-01-02</td><td>Corner shop</td><td align=\"right\">-12.50</td></tr>\n"
            "<tr><td><b>Subtotal</b></td><td><b></b></td><td align=\"right\"><b>-12.50</b></td></tr>\n"
            "<tr><td><b>Total</b></td><td><b></b></td><td align=\"right\"><b>-12.50</b></td></tr>\n"
            "</table></body></html>\n"));

    // No rows and no totals: the title line alone.
    const ReportGrid empty {.columns = {QStringLiteral("A"), QStringLiteral("B")}, .numeric = {false, false}};
    EXPECT_EQ(gridToTxt(empty), QStringLiteral("A\tB\n"));
    EXPECT_EQ(gridToCsv(empty), QStringLiteral("\"A\",\"B\"\n"));
    // The search leaves the tag open so that it also catches cells with an align attribute.
    EXPECT_FALSE(gridToHtml(empty, QString()).contains(QStringLiteral("<td")));
}

TEST(ReportGrid, CellsCannotBreakOutOfTheirFormat)
{
    // One cell and what it must become: csv is the complete field with its outer quotes, txt the
    // bare text.
    struct Case {
        const char *cell;
        const char *csv;
        const char *txt;
    };
    // In CSV a cell starting with =, +, - or @ gets a leading apostrophe, unless the whole of it
    // reads as a signed number or amount: -2+3 becomes '-2+3 while -12.50 stays. Inner quotes are
    // doubled and line breaks survive inside the quotes. Plain text has no quoting, so there a tab
    // or a line break becomes one space, and \r\n counts as a single break.
    const Case cases[] = {
        {"a, \"b\"", "\"a, \"\"b\"\"\"", "a, \"b\""},
        {"=HYPERLINK(\"x\")", "\"'=HYPERLINK(\"\"x\"\")\"", "=HYPERLINK(\"x\")"},
        {"+1+2", "\"'+1+2\"", "+1+2"},
        {"-2+3", "\"'-2+3\"", "-2+3"},
        {"@SUM(A1)", "\"'@SUM(A1)\"", "@SUM(A1)"},
        {"-12.50", "\"-12.50\"", "-12.50"}, // a signed number is data
        {"+7", "\"+7\"", "+7"},
        // Negative money is data a spreadsheet totals, in any style.
        {"-$16,319.40", "\"-$16,319.40\"", "-$16,319.40"},
        {"-€1.234,56", "\"-€1.234,56\"", "-€1.234,56"},
        {"-CHF 1'234.50", "\"-CHF 1'234.50\"", "-CHF 1'234.50"},
        // A minus before a reference or a call is still a formula.
        {"-A1", "\"'-A1\"", "-A1"},
        {"-$A$1", "\"'-$A$1\"", "-$A$1"},
        {"-$1+cmd|' /C calc'!A0", "\"'-$1+cmd|' /C calc'!A0\"", "-$1+cmd|' /C calc'!A0"},
        {"-SUM(A1:A2)", "\"'-SUM(A1:A2)\"", "-SUM(A1:A2)"},
        {"two\nlines\tand\r\ntab", "\"two\nlines\tand\r\ntab\"", "two lines and tab"},
    };
    for (const Case &c : cases) {
        // A single column leaves no separators in the output, so the expected line is the cell
        // alone. The cases hold a euro sign, hence the decoding from UTF-8.
        const ReportGrid grid {
            .columns = {QStringLiteral("Note")}, .numeric = {false}, .rows = {{QString::fromUtf8(c.cell)}}};
        EXPECT_EQ(
            gridToCsv(grid), QStringLiteral("\"Note\"\n") + QString::fromUtf8(c.csv) + QLatin1Char('\n'))
            << c.cell;
        EXPECT_EQ(gridToTxt(grid), QStringLiteral("Note\n") + QString::fromUtf8(c.txt) + QLatin1Char('\n'))
            << c.cell;
    }

    // The row already contains an entity: its ampersand must be escaped again, giving &amp;amp;,
    // or the reader would see a bare & instead of the text that was stored.
    const ReportGrid tags {.columns = {QStringLiteral("<th>")},
        .numeric = {false},
        .rows = {{QStringLiteral("<script>&amp;")}},
        .totals = QStringList {QStringLiteral("a>b")}};
    const QString page = gridToHtml(tags, QStringLiteral("Fish & <Chips>"));
    EXPECT_TRUE(page.contains(QStringLiteral("<title>Fish &amp; &lt;Chips&gt;</title>")));
    EXPECT_TRUE(page.contains(QStringLiteral("<h2>Fish &amp; &lt;Chips&gt;</h2>")));
    EXPECT_TRUE(page.contains(QStringLiteral("<th>&lt;th&gt;</th>")));
    EXPECT_TRUE(page.contains(QStringLiteral("<td>&lt;script&gt;&amp;amp;</td>")));
    EXPECT_TRUE(page.contains(QStringLiteral("<td><b>a&gt;b</b></td>")));
}

TEST(ReportGrid, DropsTheNumberColumnEverywhereAndKeepsBoldRows)
{
    // The second row is shorter than the index of the dropped column, and the flags on either side
    // of that column differ, so removing the wrong flag would show.
    ReportGrid grid {
        .columns = {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("Number"), QStringLiteral("D"),
            QStringLiteral("E")},
        .numeric = {false, false, true, true, false},
        .rows = {{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4"),
                     QStringLiteral("5")},
            {QStringLiteral("short")}},
        .totals = QStringList {QStringLiteral("t1"), QStringLiteral("t2"), QStringLiteral("t3"),
            QStringLiteral("t4"), QStringLiteral("t5")},
        .boldRows = {0},
    };
    // Index 2 goes from titles, flags, rows and totals alike, turning the flags false, false,
    // true, true, false into false, false, true, false.
    const ReportGrid out = withoutColumn(grid);
    EXPECT_EQ(out.columns,
        (QStringList {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("D"), QStringLiteral("E")}));
    EXPECT_EQ(out.numeric, (std::vector<bool> {false, false, true, false}));
    EXPECT_EQ(out.rows[0],
        (QStringList {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("4"), QStringLiteral("5")}));
    // This row ends before index 2, so there is nothing to take out and it comes back whole.
    EXPECT_EQ(out.rows[1], QStringList {QStringLiteral("short")});
    EXPECT_EQ(*out.totals,
        (QStringList {
            QStringLiteral("t1"), QStringLiteral("t2"), QStringLiteral("t4"), QStringLiteral("t5")}));
    // Bold rows are row indexes, which removing a column does not shift.
    EXPECT_EQ(out.boldRows, std::set<int> {0});

    // The title is matched with its capital letter; in lower case no column is found and the grid
    // comes back equal.
    grid.columns[2] = QStringLiteral("number");
    EXPECT_EQ(withoutColumn(grid), grid);
}

TEST(ReportGrid, LandscapeFromSevenColumns)
{
    ReportGrid grid;
    for (int i = 0; i < 6; ++i)
        grid.columns << QString::number(i);
    EXPECT_FALSE(grid.landscape());
    grid.columns << QStringLiteral("7");
    EXPECT_TRUE(grid.landscape());
}

// A save dialog that records what it was asked and answers as told.
struct FakeChooser {
    // What the next call returns; nullopt plays the user cancelling.
    std::optional<QString> answer;
    std::vector<SaveRequest> asked = {};

    SaveFileChooser fn()
    {
        // The function holds a pointer to this chooser, which must outlive it. The answer is read
        // at call time, so a test may change it between saves.
        return [this](SaveRequest request) -> QCoro::Task<std::optional<QString>> {
            asked.push_back(request);
            co_return answer;
        };
    }
};

TEST(SaveTextFile, WritesUtf8ToTheChosenPathOrNothingWhenCancelled)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Schedule"));
    {
        // Longer than what is saved later: if the save did not replace the file, the old tail
        // would show up in the comparison. The block closes the file before the save.
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("an older and much longer content");
    }

    FakeChooser chooser {.answer = std::nullopt};
    EXPECT_EQ(resultOf(saveTextFile(
                  QStringLiteral("x"), QStringLiteral("csv"), QStringLiteral("Schedule.csv"), chooser.fn())),
        std::nullopt);
    ASSERT_EQ(chooser.asked.size(), 1u);
    EXPECT_EQ(chooser.asked[0].suggestedName, QStringLiteral("Schedule.csv"));
    // The label is the extension in capitals, while the extension itself is passed on as given.
    EXPECT_EQ(chooser.asked[0].filterLabel, QStringLiteral("CSV"));
    EXPECT_EQ(chooser.asked[0].extension, QStringLiteral("csv"));

    // The name typed without an extension is used as it is.
    chooser.answer = path;
    EXPECT_EQ(resultOf(saveTextFile(
                  QStringLiteral("Café\n"), QStringLiteral("txt"), QStringLiteral("a.txt"), chooser.fn())),
        path);
    QFile written(path);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    // Compared as bytes: é is the two bytes c3 a9 in UTF-8, no byte order mark comes first, and
    // the line feed is not converted.
    EXPECT_EQ(written.readAll(), QByteArray("Caf\xc3\xa9\n"));
    EXPECT_EQ(describeSaveResult(AppLocalizationsEn(), path), QStringLiteral("Saved to ") + path);

    // The folder does not exist, so the write must fail, and it does so by throwing: nullopt is
    // kept for a cancelled dialog.
    chooser.answer = dir.filePath(QStringLiteral("no-such-folder/file.csv"));
    EXPECT_THROW(resultOf(saveTextFile(
                     QStringLiteral("x"), QStringLiteral("csv"), QStringLiteral("f.csv"), chooser.fn())),
        Failure);
}

} // namespace
} // namespace tl::reports
