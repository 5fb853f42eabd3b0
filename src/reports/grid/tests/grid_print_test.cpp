/*
 * Checks the printed form of a grid by building real PDFs and reading them back with pdfinfo and
 * pdftotext, which QProcess must be able to find. Grids come from gridOf or are spelled out in a
 * test, go through buildGridPdf or printGrid, and return as a PdfView or as lines of words. Column
 * plans and page formats are also compared directly, without a PDF. For printGrid,
 * RecordingHandOff takes the place of the dialog and moves the clock on before each layout.
 */
#include "tl_report_grid/grid_print.h"

#include "tl_core/time/clock.h"
#include "tl_testing/pdf_cells.h"
#include "tl_testing/task_result.h"

#include <QBuffer>
#include <QPdfWriter>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tl::reports {
namespace {

using test_support::resultOf;

// Only the last column is numeric. Each cell names its own place, so gridOf(3, 150) ends with
// r149c2 and a test can search the page text for one exact cell.
ReportGrid gridOf(int columns, int rows)
{
    ReportGrid grid;
    for (int c = 0; c < columns; ++c) {
        grid.columns << QStringLiteral("Col%1").arg(c);
        grid.numeric.push_back(c == columns - 1);
    }
    for (int r = 0; r < rows; ++r) {
        QStringList row;
        for (int c = 0; c < columns; ++c)
            row << QStringLiteral("r%1c%2").arg(r).arg(c);
        grid.rows.push_back(row);
    }
    return grid;
}

// What the poppler tools read from a PDF.
struct PdfView {
    int pages = 0;
    QString pageSize; // "W x H"
    QStringList pageTexts;
};

// A tool that fails, or takes longer than 20 seconds, is recorded as a test failure without
// stopping the test; the caller still gets whatever was written to standard output.
QString run(const QString &program, const QStringList &args)
{
    QProcess process;
    process.start(program, args);
    if (!process.waitForFinished(20000) || process.exitCode() != 0)
        ADD_FAILURE() << program.toStdString() << " failed: " << process.readAllStandardError().toStdString();
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The tools need a file, so the bytes go through a temporary folder that is removed on return; the
// view holds copies of all that was read.
PdfView readPdf(const QByteArray &pdf)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("grid.pdf"));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(pdf);
    // Closing flushes the buffered bytes; the tools are separate processes and would otherwise
    // find a cut-off file.
    file.close();
    PdfView view;
    const QString info = run(QStringLiteral("pdfinfo"), {path});
    // Without a match the captured text is empty and toInt gives 0, so no page is read below.
    view.pages = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(info).captured(1).toInt();
    view.pageSize
        = QRegularExpression(QStringLiteral("Page size:\\s+([0-9.]+ x [0-9.]+)")).match(info).captured(1);
    // One pdftotext call per page, with first and last page both p, keeps the texts apart; the
    // closing "-" sends the text to standard output.
    for (int p = 1; p <= view.pages; ++p)
        view.pageTexts << run(QStringLiteral("pdftotext"),
            {QStringLiteral("-layout"), QStringLiteral("-f"), QString::number(p), QStringLiteral("-l"),
                QString::number(p), path, QStringLiteral("-")});
    return view;
}

// The same minute as the ManualClock in the printGrid test below, so both ways of making a PDF can
// be held to one text.
const QString kStamp = QStringLiteral("2026-03-04 09:05");

TEST(GridPrint, WideGridsTurnTheirPagesToLandscape)
{
    const PrintFonts fonts = loadPrintFonts();
    // Seven columns is the smallest count that turns the page; the grid of six below stays upright
    // on the same default format.
    const PdfView wide
        = readPdf(buildGridPdf(gridOf(7, 2), QStringLiteral("Wide"), fonts, PageFormat {}, kStamp));
    EXPECT_EQ(wide.pages, 1);
    // The writer rounds the page box to whole points.
    EXPECT_EQ(wide.pageSize, QStringLiteral("842 x 595"));
    const PdfView narrow
        = readPdf(buildGridPdf(gridOf(6, 2), QStringLiteral("Narrow"), fonts, PageFormat {}, kStamp));
    EXPECT_EQ(narrow.pageSize, QStringLiteral("595 x 842"));

    // A format already wide stays as it is; margins keep their sides.
    const PageFormat portrait {QSizeF(500, 800), QMarginsF(10, 20, 30, 40)};
    // Width and height swap while left 10, top 20, right 30 and bottom 40 stay put: the margins do
    // not rotate with the paper.
    EXPECT_EQ(
        printFormatFor(gridOf(7, 0), portrait), (PageFormat {QSizeF(800, 500), QMarginsF(10, 20, 30, 40)}));
    EXPECT_EQ(printFormatFor(gridOf(6, 0), portrait), portrait);
    // Equal sides leave nothing to turn, even with nine columns.
    const PageFormat square {QSizeF(600, 600), {}};
    EXPECT_EQ(printFormatFor(gridOf(9, 0), square), square);
}

TEST(GridPrint, EveryPageHasTheTitleStampAndItsNumberAndTheTableFlows)
{
    ReportGrid grid = gridOf(3, 150);
    grid.totals = QStringList {QStringLiteral("Total"), QString(), QStringLiteral("99.00")};
    const PdfView view
        = readPdf(buildGridPdf(grid, QStringLiteral("Spending by payee"), loadPrintFonts(), {}, kStamp));
    // Fatal, because the checks below index the pages, the second one by number.
    ASSERT_GE(view.pages, 3);
    // The pattern is tied to the end of the trimmed page, so page 2 must close with the stamp,
    // white space and a bare 2; "2 of 5" would not match.
    for (int p = 0; p < view.pages; ++p) {
        const QString &text = view.pageTexts[p];
        EXPECT_TRUE(text.contains(QStringLiteral("Spending by payee"))) << p;
        // The stamp at the left, the bare page number after it; no page total.
        EXPECT_TRUE(QRegularExpression(QStringLiteral("2026-03-04 09:05\\s+%1\\s*$").arg(p + 1))
                        .match(text.trimmed())
                        .hasMatch())
            << text.toStdString();
    }
    // The column titles once, at the start; every row on some page, in order.
    EXPECT_TRUE(view.pageTexts[0].contains(QStringLiteral("Col0")));
    EXPECT_FALSE(view.pageTexts[1].contains(QStringLiteral("Col0")));
    const QString all = view.pageTexts.join(QString());
    // Each search starts where the previous row was found, so a row printed out of order is missed
    // and gives -1. Labels cannot be mistaken for one another: r1c2 does not occur inside r11c2.
    qsizetype at = 0;
    for (int r = 0; r < 150; ++r) {
        at = all.indexOf(QStringLiteral("r%1c2").arg(r), at);
        ASSERT_GE(at, 0) << r;
    }
    EXPECT_GT(view.pageTexts.back().indexOf(QStringLiteral("99.00")),
        view.pageTexts.back().indexOf(QStringLiteral("Total")));

    // A grid without rows still prints one page that carries the column titles.
    const PdfView empty
        = readPdf(buildGridPdf(gridOf(2, 0), QStringLiteral("Nothing"), loadPrintFonts(), {}, kStamp));
    EXPECT_EQ(empty.pages, 1);
    EXPECT_TRUE(empty.pageTexts[0].contains(QStringLiteral("Col1")));
}

TEST(GridPrint, ColumnPlanFitsNarrowColumnsUnlessTheyWouldCrowdThePage)
{
    // The expected numbers equal the longest text of a column plus three, with 40 characters
    // counting as 30: 40 gives 33, 20 gives 23, and "1.00", "22.00" and "333.00" give 7, 8 and 9.
    // The three short columns are fitted, the two long ones stay flexible.
    ReportGrid mixed {
        .columns = {QString(40, QLatin1Char('n')), QString(20, QLatin1Char('m')), QStringLiteral("A"),
            QStringLiteral("B"), QStringLiteral("C")},
        .numeric = {false, false, true, true, true},
        .rows = {{QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("1.00"), QStringLiteral("22.00"),
            QStringLiteral("333.00")}},
    };
    EXPECT_EQ(gridColumnPlan(mixed, 483.9),
        (std::vector<GridColumn> {{false, 33}, {false, 23}, {true, 7}, {true, 8}, {true, 9}}));

    // Fifteen 14-character columns would need 15 * 88.4 points: none is fitted.
    ReportGrid crowded;
    // Together the columns would want 1326 points of the 730 on offer. Their weight is still 14 +
    // 3 = 17, now as flexible columns.
    for (int i = 0; i < 15; ++i)
        crowded.columns << QString(14, QLatin1Char('w'));
    for (const GridColumn &c : gridColumnPlan(crowded, 730))
        EXPECT_EQ(c, (GridColumn {false, 17}));
    // A width that is not a number fits none either.
    EXPECT_FALSE(gridColumnPlan(mixed, std::nan(""))[2].intrinsic);
}

// Every call for the same folder overwrites cells.pdf, so read one result before writing the next.
// The file is flushed and closed when the local QFile goes; the folder belongs to the caller and
// must outlive the path.
QString writtenPdf(const QTemporaryDir &dir, const QByteArray &pdf)
{
    const QString path = dir.filePath(QStringLiteral("cells.pdf"));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(pdf);
    return path;
}

TEST(GridPrint, NumbersAndTitlesPrintWholeAndOnlyLongTextIsElided)
{
    // A 15-column performance grid (no column fitted, all share the width)
    // and a narrow summary whose negative net sits in a flexible column.
    ReportGrid wide;
    for (int c = 0; c < 15; ++c) {
        wide.columns << (c == 0 ? QStringLiteral("Investment")
                : c == 1        ? QStringLiteral("Symbol")
                                : QStringLiteral("Amount %1").arg(c));
        wide.numeric.push_back(c > 1);
    }
    wide.rows.push_back({QStringLiteral("Index Fund"), QStringLiteral("NWGE")});
    // Odd columns get a plain four-decimal number and even ones a negative amount with sign,
    // currency and thousands separator, the longer text that is likelier to be cut.
    for (int c = 2; c < 15; ++c)
        wide.rows.back() << (c % 2 ? QStringLiteral("168.9000") : QStringLiteral("-$16,319.40"));
    wide.totals = QStringList {QStringLiteral("Total"), QString()};
    for (int c = 2; c < 15; ++c)
        *wide.totals << QStringLiteral("1680.0000");
    ReportGrid summary {
        .columns = {QString(40, QLatin1Char('n')), QStringLiteral("Net")},
        .numeric = {false, true},
        .rows = {{QStringLiteral("Everything"), QStringLiteral("-$16,319.40")}},
    };
    QTemporaryDir dir;
    for (const ReportGrid *grid : {&wide, &summary})
        EXPECT_TRUE(test_support::printsEveryCellWhole(*grid,
            writtenPdf(dir, buildGridPdf(*grid, QStringLiteral("Cells"), loadPrintFonts(), {}, kStamp))));

    // A text cell longer than the whole page keeps one line, elided, and its
    // row's amount stays whole beside it.
    ReportGrid longText {
        .columns = {QStringLiteral("Payee"), QStringLiteral("Amount")},
        .numeric = {false, true},
        .rows = {{QString(400, QLatin1Char('x')), QStringLiteral("$1,234.56")}},
    };
    const QString path
        = writtenPdf(dir, buildGridPdf(longText, QStringLiteral("Cells"), loadPrintFonts(), {}, kStamp));
    const std::vector<test_support::PdfLine> lines = test_support::pdfLines(path);
    // The amount is the last word of its line, which tells the data row from the title, heading
    // and stamp lines.
    const auto row = std::find_if(lines.begin(), lines.end(),
        [](const test_support::PdfLine &l) { return l.words.back().text == QStringLiteral("$1,234.56"); });
    ASSERT_NE(row, lines.end());
    // The 400 letters hold no space, so a row on a single line reads as two words: the shortened
    // text and the amount.
    ASSERT_EQ(row->words.size(), 2u);
    // The ellipsis reads as three full stops once normalised.
    EXPECT_TRUE(row->words.front().text.endsWith(QStringLiteral("...")));
}

// Lays the document out as often as told, on formats of its own choosing.
struct RecordingHandOff final : PrintHandOff {
    // Borrowed, and to be set before present() runs, which uses it unchecked.
    ManualClock *clock = nullptr;
    std::vector<bool> landscapeAsked;
    std::vector<PdfView> documents;

    QCoro::Task<void> present(QString, bool landscape, GridLayoutStep layout) override
    {
        landscapeAsked.push_back(landscape);
        for (int i = 0; i < 2; ++i) {
            // With a start at 09:05 the layouts run at 09:12 and 09:19, so a stamp taken during
            // layout would differ from the expected one.
            clock->advance(std::chrono::minutes(7));
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            {
                // The inner block destroys the writer before the bytes are read, so the document
                // is finished by then.
                QPdfWriter writer(&buffer);
                // No orientation is set here although landscape was asked for; turning the page is
                // left to the layout step.
                writer.setPageSize(QPageSize(i == 0 ? QPageSize::A4 : QPageSize::Letter));
                layout(writer);
            }
            documents.push_back(readPdf(bytes));
        }
        // Nothing else in the body awaits, so this statement is what makes the function a
        // coroutine.
        co_return;
    }
};

TEST(GridPrint, PrintingStampsTheTimeItStartedOnEveryLayout)
{
    ManualClock clock(QDateTime(QDate(2026, 3, 4), QTime(9, 5)));
    RecordingHandOff handOff;
    handOff.clock = &clock;
    resultOf(printGrid(gridOf(8, 3), QStringLiteral("Register"), clock, handOff));
    ASSERT_EQ(handOff.documents.size(), 2u);
    // One entry for two documents: the hand-off is asked once, however often it lays out.
    EXPECT_EQ(handOff.landscapeAsked, std::vector<bool> {true});
    for (const PdfView &doc : handOff.documents) {
        EXPECT_TRUE(doc.pageTexts[0].contains(kStamp));
        // A portrait paper choice still prints a wide grid across.
        const QStringList sides = doc.pageSize.split(QStringLiteral(" x "));
        EXPECT_GT(sides[0].toDouble(), sides[1].toDouble());
    }
}

TEST(GridPrint, FontLicenceIsRegisteredOnce)
{
    registerPrintFontLicense();
    registerPrintFontLicense();
    const std::vector<LicenceEntry> entries = collectLicences();
    // Counts the entries of all packages, so a second licence registered in this process would
    // fail here too.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].packageName, QStringLiteral("Roboto"));
    EXPECT_TRUE(entries[0].text.contains(QStringLiteral("Apache License")));
    EXPECT_TRUE(entries[0].text.contains(QLatin1Char('\n')));
}

} // namespace
} // namespace tl::reports
