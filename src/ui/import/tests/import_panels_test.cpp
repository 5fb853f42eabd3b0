// The import pages' panels as the person sees them: the preview's chips and
// lines, the custom column form, the report card.
#include "tl_ui_import/import_panels.h"

#include "tl_core/message_ids.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"
#include "tl_testing/find_widget.h"

#include <QCheckBox>
#include <QComboBox>
#include <QTest>

#include <gtest/gtest.h>

namespace tl::ui {
namespace {
using tl::test_support::child;
using tl::test_support::childOrNull;

// Builds one statement line from literals. The amount goes through Decimal::parse as text, so no
// floating-point value is involved, and the default payee lets a test pass "" when it wants a line
// without one.
TransactionInfo line(QDate date, const char *amount, const char *payee = "Shop")
{
    return {.date = date,
        .payee = QString::fromLatin1(payee),
        .amount = Decimal::parse(std::string_view(amount))};
}

// Gives the two kinds of line different dates and amounts, so a text found in the panel tells
// which list it came from: 2024-03-05 with -12.5 is a new line, 2024-03-06 with 40 is a duplicate.
BankFeedPreviewResult previewOf(int fresh, int duplicates, int skipped)
{
    BankFeedPreviewResult p;
    for (int i = 0; i < fresh; ++i)
        p.newLines << line(QDate(2024, 3, 5), "-12.5");
    for (int i = 0; i < duplicates; ++i)
        p.duplicates << DuplicateMatch {line(QDate(2024, 3, 6), "40")};
    // The words "unparseable date" are what the chip test filters on to count bullets, so changing
    // them here breaks that count.
    for (int i = 0; i < skipped; ++i)
        p.warnings << QStringLiteral("row %1: unparseable date \"x\"").arg(i + 1);
    return p;
}

TEST(StatementLine, ShowsItsDayPaddedAndItsAmountInThePersonsDecimalMark)
{
    EXPECT_EQ(statementLineDate(QDate(2024, 3, 5)), QStringLiteral("2024-03-05"));
    const NumberMarks comma {.decimal = QStringLiteral(","), .group = QStringLiteral(".")};
    // The trailing zero goes and the decimal mark is swapped: -12.50 becomes -12,5. A whole amount
    // such as 100 gets no mark at all.
    EXPECT_EQ(
        statementLineAmount(Decimal::parse(std::string_view("-12.50")), comma), QStringLiteral("-12,5"));
    EXPECT_EQ(statementLineAmount(Decimal(100), comma), QStringLiteral("100"));
    // Default marks leave 1234.56 with a point and no separator between the thousands.
    EXPECT_EQ(statementLineAmount(Decimal::parse(std::string_view("1234.56")), NumberMarks {}),
        QStringLiteral("1234.56"));
}

TEST(PreviewPanel, CountsItsLinesInChipsAndListsAtMostTenSkippedRows)
{
    struct Case {
        int fresh, duplicates, skipped;
        QStringList chips;
        int bullets;
        bool more;
    };
    // A count of one takes the singular. Zero duplicates or skipped rows drop their chip, while "0
    // new" stays. The last two rows sit on either side of the bullet limit: 12 warnings give 10
    // bullets and a closing line for the other 2, and exactly 10 give no closing line.
    const QList<Case> cases {
        {3, 1, 1, {"3 new", "1 duplicate", "1 row skipped"}, 1, false},
        {3, 2, 0, {"3 new", "2 duplicates"}, 0, false},
        {0, 0, 12, {"0 new", "12 rows skipped"}, 10, true},
        {0, 0, 10, {"0 new", "10 rows skipped"}, 10, false},
    };
    for (const Case &c : cases) {
        PreviewPanel panel;
        panel.show(false, std::nullopt, previewOf(c.fresh, c.duplicates, c.skipped), NumberMarks {});
        const QString name = QStringLiteral("%1/%2/%3").arg(c.fresh).arg(c.duplicates).arg(c.skipped);
        EXPECT_EQ(panel.chipTexts(), c.chips) << name.toStdString();
        const QStringList texts = panel.texts();
        EXPECT_EQ(texts.filter(QStringLiteral("unparseable date")).size(), c.bullets) << name.toStdString();
        // The text is fixed at 2 because 12 - 10 = 2. A new case with another overflow needs its
        // own expected text.
        EXPECT_EQ(texts.contains(QStringLiteral("… and 2 more")), c.more) << name.toStdString();
    }
}

TEST(PreviewPanel, ShowsTheLinesItWouldAddAndTheDuplicatesItWouldSkip)
{
    PreviewPanel panel;
    // Seven new lines overflow the sample rows: five are shown and 7 - 5 = 2 are left for "… and 2
    // more". With no skipped rows, that text can't come from the warnings.
    BankFeedPreviewResult p = previewOf(7, 1, 0);
    // The first line loses its payee, as it is sure to be among the sample rows.
    p.newLines[0] = line(QDate(2024, 3, 5), "-12.5", "");
    panel.show(false, std::nullopt, p, {.decimal = QStringLiteral(","), .group = QString()});
    const QStringList texts = panel.texts();
    EXPECT_TRUE(texts.contains(QStringLiteral("Sample rows:")));
    EXPECT_TRUE(texts.contains(QStringLiteral("(no payee)")));
    EXPECT_TRUE(texts.contains(QStringLiteral("-12,5")));
    EXPECT_TRUE(texts.contains(QStringLiteral("… and 2 more")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Treated as duplicates (not added):")));
    EXPECT_TRUE(texts.contains(QStringLiteral("2024-03-06")));

    // The error wins even though the busy flag is set and a preview is passed. Comparing the whole
    // list also proves that the rows from the earlier call are gone.
    panel.show(true, QStringLiteral("Couldn't preview this file."), p, NumberMarks {});
    EXPECT_EQ(panel.texts(), QStringList {QStringLiteral("Couldn't preview this file.")});
    panel.show(true, std::nullopt, std::nullopt, NumberMarks {});
    EXPECT_EQ(panel.texts(), (QStringList {QStringLiteral("Preview"), QStringLiteral("Computing preview…")}));
    panel.show(false, std::nullopt, std::nullopt, NumberMarks {});
    EXPECT_TRUE(panel.texts().contains(QStringLiteral("Choose an account and file to preview.")));
}

TEST(ImportOptionsPanel, TheCustomFormMapsEachColumnAndSwitchesBetweenOneAmountAndTwo)
{
    // Both start empty, so a value in them proves that the callback ran. They are declared before
    // the panel because its callbacks hold references to them.
    std::optional<CsvColumnMap> changed;
    std::optional<bool> single;
    ImportOptionsPanel panel({.singleSignedAmount = [&](bool on) { single = on; },
        .columns = [&](const CsvColumnMap &map) { changed = map; }});
    // The custom form needs CSV together with the legacy layout switched off.
    ImportOptionsState state {.format = BankFeedFormat::csv, .legacyLayout = false};
    state.customColumns = legacyColumnPreset();
    panel.show(state);
    panel.resize(500, 800);
    // The panel's own show(state) hides the one from QWidget, so the base class is named. The
    // window must really be up before focus and key presses can reach the combo box.
    panel.QWidget::show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    EXPECT_TRUE(panel.csvShown());
    EXPECT_TRUE(panel.customFormShown());

    // The date has no "Not present"; every other column starts with it.
    EXPECT_EQ(panel.column(QStringLiteral("date"))->itemText(0), QStringLiteral("Column 0"));
    EXPECT_EQ(panel.column(QStringLiteral("payee"))->itemText(0), QStringLiteral("Not present"));
    // "Not present" plus 20 columns.
    EXPECT_EQ(panel.column(QStringLiteral("payee"))->count(), 21);
    EXPECT_EQ(panel.column(QStringLiteral("amount"))->currentText(), QStringLiteral("Not present"));
    // With separate withdrawal and deposit columns the single amount is hidden, though its combo
    // box still exists and can be asked for its text.
    EXPECT_FALSE(panel.column(QStringLiteral("amount"))->isVisibleTo(&panel));
    EXPECT_TRUE(panel.column(QStringLiteral("withdrawal"))->isVisibleTo(&panel));

    // A column chosen with the keyboard changes that column alone.
    QComboBox *payee = panel.column(QStringLiteral("payee"));
    payee->setFocus();
    QTest::keyClick(payee, Qt::Key_Down);
    ASSERT_TRUE(changed);
    CsvColumnMap expected = legacyColumnPreset();
    // Down moves one entry on, from the preset's column 2 to column 3. Comparing whole maps then
    // catches a change to another column.
    expected.payee = 3;
    EXPECT_EQ(*changed, expected);

    // The click lands 8 pixels from the left edge, on the box itself, since the middle of a wide
    // check box may lie outside the part that reacts.
    QTest::mouseClick(child<QCheckBox>(panel, "singleAmount"), Qt::LeftButton, {},
        QPoint(8, child<QCheckBox>(panel, "singleAmount")->height() / 2));
    EXPECT_EQ(single, true);
    // The callback above just records the choice, so the test has to put it into the state and
    // show that state again before it looks at the columns.
    state.singleSignedAmount = true;
    state.customColumns = singleAmountColumnPreset();
    panel.show(state);
    EXPECT_TRUE(panel.column(QStringLiteral("amount"))->isVisibleTo(&panel));
    EXPECT_FALSE(panel.column(QStringLiteral("deposit"))->isVisibleTo(&panel));
    EXPECT_EQ(panel.column(QStringLiteral("amount"))->currentText(), QStringLiteral("Column 2"));

    // QIF and OFX end after the two reading options.
    state.format = BankFeedFormat::qif;
    panel.show(state);
    EXPECT_FALSE(panel.csvShown());
}

TEST(ReportCard, ShowsMarkedRowsAndWarningsOnlyWhenThereAreAny)
{
    // The card lives just for this call; the texts are returned as copies and outlast it.
    const auto texts = [](const BankFeedImportReport &report) {
        ReportCard card(report);
        return shownTexts(&card);
    };
    const QStringList plain = texts({.added = 3, .duplicates = 1});
    // The exact list also proves what is absent: no marked row and no warnings heading when those
    // fields keep their defaults.
    EXPECT_EQ(plain, (QStringList {"Import complete", "Transactions added", "3", "Duplicates skipped", "1"}));
    const QStringList full
        = texts({.added = 0, .duplicates = 2, .markedImported = 1, .warnings = {"Skipped: x"}});
    EXPECT_TRUE(full.contains(QStringLiteral("Existing rows marked imported")));
    EXPECT_TRUE(full.contains(QStringLiteral("Warnings:")));
    EXPECT_TRUE(full.contains(QStringLiteral("• Skipped: x")));
}

// What a file holds beyond its lines is said before the import and after it.
TEST(ReportCard, AFilesNotesShowInThePreviewAndTheReport)
{
    const QString said
        = QStringLiteral("This file ends early: it was cut off after 2 transactions, and only those "
                         "were read. Download the statement again for the rest.");
    PreviewPanel panel;
    BankFeedPreviewResult p = previewOf(2, 0, 0);
    // The same message goes to the preview and to the report, and both must turn it into the same
    // sentence, with the 2 filled in.
    p.notes = {msg::importOfxEndedEarly(2)};
    panel.show(false, std::nullopt, p, NumberMarks {});
    EXPECT_TRUE(panel.texts().contains(said));
    ReportCard card({.added = 2, .notes = {msg::importOfxEndedEarly(2)}});
    EXPECT_TRUE(shownTexts(&card).contains(said));
}

} // namespace
} // namespace tl::ui
