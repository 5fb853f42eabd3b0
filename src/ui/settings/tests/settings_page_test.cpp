/*
 * Checks the settings page and its parts from both sides: a test sets a cell of the application
 * state and reads what the widgets show, or presses keys and buttons and reads the cell back.
 * Tests on the fixture build the page on demand with showPage(), so a cell set beforehand is
 * already there when the page is made. Widgets are mostly found by object name, which makes those
 * names part of what is tested. Plain tests cover formatting and parsing without a page, and the
 * last one measures the laid-out rows of the restore dialog.
 */
#include "settings_fixture.h"

#include "tl_ui_settings/appearance_tab.h"
#include "tl_ui_settings/document_tab.h"
#include "tl_ui_settings/update_section.h"

#include "tl_design/info_notice.h"
#include "tl_design/job_progress_line.h"
#include "tl_design/theme.h"
#include "tl_l10n/app_localizations.h"
#include "tl_testing/find_widget.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

namespace tl::ui {
namespace {

using tl::test_support::child;
using tl::test_support::childOrNull;
using namespace Qt::StringLiterals;
using testing_support::SettingsFixture;

class SettingsPageTest : public SettingsFixture { };

TEST_F(SettingsPageTest, ShowsTheSixTabsInOrderAndOpensOnAppearance)
{
    SettingsPage &shown = showPage();
    QTabWidget *tabs = child<QTabWidget>(shown, "settings-tabs");
    ASSERT_EQ(tabs->count(), 6);
    // A tab's text doubles an ampersand, because a single one would mark an access key: "Currency
    // && Quotes" becomes "Currency & Quotes" before the comparison.
    QStringList labels;
    for (int i = 0; i < tabs->count(); ++i)
        labels << tabs->tabText(i).replace(u"&&"_s, u"&"_s); // as the tab shows it
    EXPECT_EQ(labels,
        (QStringList {u"Appearance"_s, u"Currency & Quotes"_s, u"Connections"_s, u"Document"_s, u"Account"_s,
            u"Software Update"_s}));
    EXPECT_EQ(shown.currentTab(), SettingsTab::appearance);
    // Indexes start at 0, so 3 is the fourth label, Document; the object name ties the content to
    // that label.
    EXPECT_EQ(tabs->widget(3)->objectName(), u"SettingsTab.document"_s);

    // The tab row is driven by the keyboard: arrows move between the tabs.
    tabs->tabBar()->setFocus(Qt::TabFocusReason);
    // From Appearance at index 0, three presses go to 1, 2 and 3, which is Document.
    QTest::keyClick(tabs->tabBar(), Qt::Key_Right);
    QTest::keyClick(tabs->tabBar(), Qt::Key_Right);
    QTest::keyClick(tabs->tabBar(), Qt::Key_Right);
    EXPECT_EQ(shown.currentTab(), SettingsTab::document);
}

// A jump is a request kept in an optional cell: the page switches at once when the cell is set and
// empties it later, from the event loop. That is why the tab is compared directly while the
// clearing is waited for.
TEST_F(SettingsPageTest, AJumpSwitchesThePageWhileHiddenAndIsClearedAfterwards)
{
    SettingsPage &shown = showPage();
    SettableCell<std::optional<SettingsTab>> &jump = state->navigation().settingsJumpToTab();
    shown.hide();
    jump.set(SettingsTab::document);
    EXPECT_EQ(shown.currentTab(), SettingsTab::document) << "switched while hidden";
    ASSERT_TRUE(test_support::spinUntil([&] { return !jump.value().has_value(); }));

    // The same tab again still clears; the user's own choice is kept otherwise.
    shown.show();
    // The page is already on Document, so no tab change happens here; the clearing must not depend
    // on one.
    jump.set(SettingsTab::document);
    ASSERT_TRUE(test_support::spinUntil([&] { return !jump.value().has_value(); }));
    EXPECT_EQ(shown.currentTab(), SettingsTab::document);
    jump.set(SettingsTab::softwareUpdate);
    EXPECT_EQ(shown.currentTab(), SettingsTab::softwareUpdate);

    // A page built while a jump is waiting opens on it and clears it.
    page.reset();
    // With the page destroyed first, nothing reacts to the cell, so the request is still there
    // when showPage() builds the next page.
    jump.set(SettingsTab::account);
    SettingsPage &again = showPage();
    EXPECT_EQ(again.currentTab(), SettingsTab::account);
    ASSERT_TRUE(test_support::spinUntil([&] { return !jump.value().has_value(); }));
}

TEST_F(SettingsPageTest, APageDroppedBeforeTheResetLeavesTheJumpForTheNextOne)
{
    showPage();
    // Switches the page and schedules the clearing; the event loop does not run between here and
    // the destruction of the page.
    state->navigation().settingsJumpToTab().set(SettingsTab::connections);
    page.reset(); // before the deferred reset ran
    // Gives a leftover clearing its chance to run: if it outlived the page, the cell would be
    // empty at the next check and the new page would open on Appearance.
    QApplication::processEvents();
    EXPECT_EQ(state->navigation().settingsJumpToTab().value(), SettingsTab::connections);
    EXPECT_EQ(showPage().currentTab(), SettingsTab::connections);
}

// ---- appearance ---------------------------------------------------------------------

TEST(UpdateSection, TheLastCheckIsCutToWholeUnitsAndTheButtonSaysWhatTheCycleDoes)
{
    const AppLocalizationsEn texts;
    const QDateTime now(QDate(2026, 12, 15), QTime(12, 0));
    // The values sit on the edges of the units. 59 s is still under a minute, and 60 min is the
    // first full hour; 23 h 59 min is 86340 s, which holds 23 whole hours, so it reads "23h ago"
    // and not a rounded day. A time 30 s ahead of now reads "just now" instead of a negative age.
    const std::pair<std::optional<QDateTime>, QString> checks[]
        = {{std::nullopt, u"never"_s}, {now.addSecs(30), u"just now"_s}, {now.addSecs(-59), u"just now"_s},
            {now.addSecs(-59 * 60), u"59m ago"_s}, {now.addSecs(-60 * 60), u"1h ago"_s},
            {now.addSecs(-(23 * 3600 + 59 * 60)), u"23h ago"_s}, {now.addSecs(-24 * 3600), u"1d ago"_s}};
    for (const auto &[at, shown] : checks)
        EXPECT_EQ(formatLastChecked(texts, at, now), shown) << shown.toStdString();
    EXPECT_EQ(updateCheckButtonLabel(texts, UpdatePhase::idle), u"Check for updates now"_s);
    EXPECT_EQ(updateCheckButtonLabel(texts, UpdatePhase::checking), u"Checking…"_s);
    EXPECT_EQ(updateCheckButtonLabel(texts, UpdatePhase::downloading), u"Downloading…"_s);
    EXPECT_EQ(updateCheckButtonLabel(texts, UpdatePhase::verifying), u"Verifying…"_s);
}

TEST_F(SettingsPageTest, TheSoftwareUpdateTabShowsTheUpdatersSectionAndRunsItsCheck)
{
    SettingsPage &shown = showPage();
    state->navigation().settingsJumpToTab().set(SettingsTab::softwareUpdate);
    // Searched only under the tab now shown, so finding the section also proves that the jump
    // brought its tab to the front.
    auto *section = child<QTabWidget>(shown, "settings-tabs")->currentWidget()->findChild<UpdateSection *>();
    ASSERT_NE(section, nullptr);
    // No status has been set yet, so this is the text for updates that are not enabled.
    EXPECT_EQ(section->findChild<QLabel *>(u"update-off"_s)->text(),
        u"Updates are off in beta builds. You'll get each new beta directly."_s);

    int cycles = 0;
    ServiceCells &services = state->services();
    // The action only counts its calls, so the press below can be checked without running an
    // update.
    services.updateActions() = {.runOneCycle = [&cycles] { ++cycles; }};
    services.updateStatus().set({.enabled = true});
    // A build may carry no version, in which case a dash is expected, so the check holds for both
    // kinds of build.
    EXPECT_EQ(
        section->findChild<QLabel *>(u"update-installed"_s)->text(), installedVersion().value_or(u"—"_s));
    EXPECT_EQ(section->findChild<QLabel *>(u"update-channel"_s)->text(), u"stable"_s);
    EXPECT_EQ(section->findChild<QLabel *>(u"update-last-checked"_s)->text(), u"never"_s);
    // The status names no version on offer, so this line must not exist at all; findChild() would
    // find it even if it were merely hidden.
    EXPECT_EQ(section->findChild<QLabel *>(u"update-available"_s), nullptr);
    EXPECT_EQ(childOrNull<QPushButton>(section, "update-restart"), nullptr);
    QTest::mouseClick(child<QPushButton>(section, "update-check"), Qt::LeftButton);
    EXPECT_EQ(cycles, 1);

    // While it downloads: the busy mark, and no second press.
    services.updateStatus().set({.enabled = true, .phase = UpdatePhase::downloading});
    // The button is looked up again after the status change rather than kept from before, so the
    // checks hold even if the section rebuilds its children.
    EXPECT_EQ(child<QPushButton>(section, "update-check")->text(), u"Downloading…"_s);
    EXPECT_FALSE(child<QPushButton>(section, "update-check")->isEnabled());
    EXPECT_NE(section->findChild<design::JobProgressLine *>(u"update-busy"_s), nullptr);

    // Every note that applies, in order.
    services.updateStatus().set(
        {.enabled = true, .signatureFailure = true, .stale = true, .installFailure = true});
    QStringList notes;
    // The first 20 characters tell the notes apart. Comparing the whole list checks count and
    // order together: three flags, three notes.
    for (const design::InfoNotice *note : section->findChildren<design::InfoNotice *>(u"update-note"_s))
        notes << note->text().left(20);
    EXPECT_EQ(notes,
        (QStringList {u"Updates are currentl"_s, u"Updates may be block"_s, u"A recent update fail"_s}));
}

TEST(HexAccent, ParsesSixOrEightDigitsAndRefusesTheRest)
{
    // Outer spaces and # signs are dropped, even in the middle, and case does not matter. Six
    // digits get FF in front as opacity, so 1e8e6f gives 0xFF1E8E6F; eight digits start with the
    // opacity, so 80FF0000 and 001E8E6F are refused for not being opaque. Five and ten digits have
    // the wrong length, and G and + are not hex digits.
    const std::pair<QString, std::optional<std::uint32_t>> cases[] = {
        {u"  #1e8e6f  "_s, 0xFF1E8E6F},
        {u"##1E#8E6F"_s, 0xFF1E8E6F},
        {u"FF1E8E6F"_s, 0xFF1E8E6F},
        // An accent one can see through would not be the colour the scheme is made from.
        {u"80FF0000"_s, std::nullopt},
        {u"001E8E6F"_s, std::nullopt},
        {u"1E8E6"_s, std::nullopt},
        {u"#1E8E6F00FF"_s, std::nullopt},
        {u"GG0000"_s, std::nullopt},
        {u"+1E8E6F"_s, std::nullopt},
        {u""_s, std::nullopt},
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(parseHexAccent(text), expected) << text.toStdString();
    // The way back leaves the opacity out and writes capitals, a form parseHexAccent() reads to
    // the same value.
    EXPECT_EQ(hexAccentText(0xFF1E8E6F), u"#1E8E6F"_s);
}

TEST_F(SettingsPageTest, TheHexFieldAppliesOnEnterAndSaysWhatItWantsOtherwise)
{
    AppearanceTab &tab = *child<AppearanceTab>(showPage(), "SettingsTab.appearance");
    QLineEdit *field = child<QLineEdit>(child<HexAccentField>(tab, "hexField"), "settings-hex-accent");
    field->setFocus();
    // Six characters, so it is the letter G and not the length that makes the field refuse the
    // text.
    QTest::keyClicks(field, u"GG0000"_s);
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(child<HexAccentField>(tab, "hexField")->error(), u"Enter a hex color like #1E8E6F"_s);
    // A refused text must leave the stored theme alone.
    EXPECT_EQ(state->settings().theme().value().customAccent, std::nullopt);

    // keyClicks() types at the cursor, so the refused text has to go first.
    field->clear();
    QTest::keyClicks(field, u"#3b82f6"_s); // custom colour 10
    // The first try went through Enter and this one goes through the button, so both ways of
    // applying are covered.
    QTest::mouseClick(child<QPushButton>(child<HexAccentField>(tab, "hexField"), "settings-hex-accent-apply"),
        Qt::LeftButton);
    EXPECT_EQ(child<HexAccentField>(tab, "hexField")->error(), std::nullopt);
    EXPECT_EQ(state->settings().theme().value().customAccent, 0xFF3B82F6u);
    // The typed colour equals the tenth custom swatch, index 9, so that one shows as selected
    // though it was not clicked: selection follows the stored colour.
    for (int i = 0; i < tab.customSwatches().size(); ++i)
        EXPECT_EQ(tab.customSwatches()[i]->isSelected(), i == 9) << i;
    for (Swatch *preset : tab.presetSwatches())
        EXPECT_FALSE(preset->isSelected());

    // A preset drops the custom accent; the field keeps its text.
    QTest::mouseClick(tab.presetSwatches()[1], Qt::LeftButton);
    EXPECT_EQ(state->settings().theme().value().presetId, u"indigo"_s);
    EXPECT_EQ(state->settings().theme().value().customAccent, std::nullopt);
    EXPECT_TRUE(tab.presetSwatches()[1]->isSelected());
    EXPECT_FALSE(tab.customSwatches()[9]->isSelected());
    EXPECT_EQ(field->text(), u"#3b82f6"_s);
}

TEST_F(SettingsPageTest, ResetGivesSlateTealOnSystemAndKeepsTheColorblindPalette)
{
    AppearanceTab &tab = *child<AppearanceTab>(showPage(), "SettingsTab.appearance");
    QTest::mouseClick(tab.findChild<QPushButton *>(u"settings-mode-dark"_s), Qt::LeftButton);
    QTest::mouseClick(tab.customSwatches()[0], Qt::LeftButton);
    auto *colorblind = tab.findChild<QCheckBox *>(u"settings-colorblind"_s);
    // Space toggles a focused check box, so the option is switched on from the keyboard.
    colorblind->setFocus();
    QTest::keyClick(colorblind, Qt::Key_Space);
    // presetId is not named here, so it must still hold its default: picking a custom colour
    // leaves it untouched.
    EXPECT_EQ(state->settings().theme().value(),
        (ThemeChoice {.customAccent = 0xFFEF4444, .mode = ThemeMode::dark, .colorblind = true}));

    auto *reset = tab.findChild<QPushButton *>(u"settings-theme-reset"_s);
    EXPECT_TRUE(reset->text().contains(u"Slate Teal · System"_s));
    QTest::mouseClick(reset, Qt::LeftButton);
    // Everything but colorblind is back at its default, which the two checks below see as the
    // first preset and the system mode.
    EXPECT_EQ(state->settings().theme().value(), (ThemeChoice {.colorblind = true}));
    EXPECT_TRUE(tab.presetSwatches()[0]->isSelected());
    EXPECT_TRUE(tab.findChild<QPushButton *>(u"settings-mode-system"_s)->isChecked());
}

TEST_F(SettingsPageTest, TheAutomaticFormatLinesAndThePreviewFollowTheMarks)
{
    AppearanceTab &tab = *child<AppearanceTab>(showPage(), "SettingsTab.appearance");
    state->settings().numberFormat().set(NumberFormatChoice::pointComma);
    const auto *line = tab.findChild<QLabel *>(u"settings-number-format-automatic-line"_s);
    // isHidden() looks at the label's own flag, so this cannot pass merely because a parent is out
    // of sight.
    EXPECT_TRUE(line->isHidden());
    const QList<QLabel *> amounts = tab.findChildren<QLabel *>(u"settings-preview-amount"_s);
    ASSERT_EQ(amounts.size(), 3);
    // pointComma groups with a point and sets the decimals off with a comma, so 2500 reads
    // 2.500,00. The negative amounts start with the minus sign U+2212, not with the keyboard's
    // hyphen.
    EXPECT_EQ(amounts[0]->text(), u"+$2.500,00"_s);
    EXPECT_EQ(amounts[1]->text(), u"\u2212$85,40"_s);
    EXPECT_EQ(amounts[2]->text(), u"\u2212$300,00"_s);
    EXPECT_FALSE(tab.findChild<QLabel *>(u"settings-contrast-line"_s)->text().isEmpty());
    // With English alone there is no language row.
    EXPECT_EQ(tab.findChild<QWidget *>(u"settings-language"_s), nullptr);
}

} // namespace
} // namespace tl::ui

namespace tl::ui {
namespace {

// Each backup's date, reason and size read whole: the list is as wide as its longest line.
TEST(RestoreList, ShowsEveryBackupsReasonAndSizeUncut)
{
    // Declared before the dialog it is the parent of: the dialog is on the stack too and so is
    // destroyed first, before the window could try to delete it as a child.
    QWidget window;
    window.resize(900, 700);
    QList<document::BackupEntry> backups;
    const QDateTime taken(QDate(2026, 3, 14), QTime(9, 26));
    const char *reasons[] = {"pre-encrypt", "pre-restore", "pre-downgrade-v44", "manual",
        "pre-source-correction", "a-reason-this-version-does-not-know-by-name"};
    for (const char *reason : reasons)
        backups << document::BackupEntry {
            .path = QStringLiteral("/b/%1.tldb").arg(QString::fromLatin1(reason)),
            .takenAt = taken,
            .reason = QString::fromLatin1(reason),
            .sizeBytes = 987654321};
    // Under the kit's style, whose focused row wears a ring inside its box.
    design::installKitStyle();
    RestoreDialog dialog(backups, AtelioDateFormat {}, NumberMarks {}, &window);
    dialog.show();
    // The viewport's width and the row heights can be relied on only once the dialog is laid out
    // and shown, hence the wait before measuring.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QListWidget *list = child<QListWidget>(dialog, "restore-backups");
    ASSERT_EQ(list->count(), int(std::size(reasons)));
    const QFontMetrics metrics(list->font());
    for (int i = 0; i < list->count(); ++i) {
        const QListWidgetItem *item = list->item(i);
        // A row's text holds its lines split by a newline; each is measured alone, since the
        // widest one plus the icon has to fit.
        for (const QString &line : item->text().split(QLatin1Char('\n')))
            EXPECT_LE(metrics.horizontalAdvance(line) + list->iconSize().width(), list->viewport()->width())
                << line.toStdString();
        // Both lines of a row, inside the focused row's ring too.
        EXPECT_GE(list->visualItemRect(item).height() - 4, 2 * metrics.lineSpacing()) << reasons[i];
    }
}

} // namespace
} // namespace tl::ui
