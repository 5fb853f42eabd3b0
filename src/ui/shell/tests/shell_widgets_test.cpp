/*
 * Drives the shell's widgets with clicks, keys and signals and checks what a user would notice:
 * the layout, the page and its title, the focus, and which actions are enabled. The tests of the
 * whole shell share an app state over a temporary folder, a shell state on top of it and a page
 * registry that starts empty. Those that depend on focus go through a wrapper that activates the
 * window and records the shell's signals. The menu bar and the welcome page need no state: they
 * get callbacks that note each call, and the tests compare the notes. Wordings and limits are
 * checked in tables.
 */
#include "tl_ui_shell/about_dialog.h"
#include "tl_ui_shell/app_menu_bar.h"
#include "tl_ui_shell/app_shell.h"
#include "tl_ui_shell/compact_navigation_bar.h"
#include "tl_ui_shell/page_registry.h"
#include "tl_ui_shell/shell_state.h"
#include "tl_ui_shell/side_rail.h"
#include "tl_ui_shell/welcome_page.h"

#include "tl_design/error_boundary.h"
#include "tl_design/icons.h"
#include "tl_design/theme.h"
#include "tl_design/friendly_error_view.h"
#include "tl_l10n/app_localizations.h"
#include "tl_state/app_state.h"
#include "tl_testing/find_widget.h"
#include "tl_testing/icons_ahead.h"
#include "tl_testing/spin_until.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QTemporaryDir>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace tl::ui {
namespace {
using tl::test_support::child;
using tl::test_support::childOrNull;

// The members are built in the order they depend on each other: the folder, the app state that
// uses its path, then the shell state over the app. Each test makes its shell as a local, so the
// shell is gone before any of these.
struct ShellFixture : ::testing::Test {
    QTemporaryDir dir;
    AppState app {{.supportBase = dir.path()}};
    ShellState state {app};
    PageRegistry pages;
};

// Reads the literals as UTF-8, which the labels with an ellipsis need. Comparing whole vectors
// checks the order and the number of the texts along with their wording.
std::vector<QString> widgetTexts(std::initializer_list<const char *> texts)
{
    std::vector<QString> out;
    for (const char *t : texts)
        out.push_back(QString::fromUtf8(t));
    return out;
}

TEST_F(ShellFixture, SwitchesToTheBottomBarBelowSixHundredPixels)
{
    AppShell shell(state, pages);
    // 600 is the narrowest wide layout and 599 the widest compact one, so the two sizes pin the
    // limit from both sides.
    shell.resize(600, 640);
    shell.show();
    EXPECT_FALSE(shell.isCompact());
    EXPECT_TRUE(child<SideRail>(shell, "sideRail")->isVisible());
    EXPECT_FALSE(child<CompactNavigationBar>(shell, "compactBar")->isVisible());
    shell.resize(599, 640);
    EXPECT_TRUE(shell.isCompact());
    EXPECT_FALSE(child<SideRail>(shell, "sideRail")->isVisible());
    EXPECT_TRUE(child<CompactNavigationBar>(shell, "compactBar")->isVisible());

    // The side-panel flag hides the rail only in the wide layout.
    state.setSidePanelVisible(false);
    EXPECT_TRUE(child<CompactNavigationBar>(shell, "compactBar")->isVisible());
    // The flag was cleared while the layout was compact, and it must still count once the window
    // is wide again, so the rail stays hidden until the flag is set.
    shell.resize(960, 640);
    EXPECT_FALSE(child<SideRail>(shell, "sideRail")->isVisible());
    state.setSidePanelVisible(true);
    EXPECT_TRUE(child<SideRail>(shell, "sideRail")->isVisible());
}

TEST_F(ShellFixture, KeepsEveryPageAliveAndShowsAnEmptyTitledPageUntilOneIsRegistered)
{
    // Filled by the factory when the shell makes its home page. Comparing this pointer later shows
    // whether the same widget was kept or a new one made.
    QWidget *registered = nullptr;
    pages.registerPage(DestinationId::home,
        [&](QWidget *parent) { return registered = new QLabel(QStringLiteral("dashboard"), parent); });
    pages.registerPage(
        DestinationId::reports, [](QWidget *) -> QWidget * { throw std::runtime_error("broken page"); });
    AppShell shell(state, pages);
    EXPECT_EQ(shell.shownPage(), registered);
    EXPECT_EQ(shell.titleText(), QStringLiteral("Home"));

    ASSERT_TRUE(state.goToDestination(DestinationId::register_));
    // Kept so that the check after the change of the list can tell the same page from one made
    // again with the same look.
    QWidget *registerPage = shell.shownPage();
    EXPECT_EQ(shell.titleText(), QStringLiteral("Register"));
    ASSERT_NE(registerPage->findChild<QLabel *>(), nullptr);
    EXPECT_EQ(registerPage->findChild<QLabel *>()->text(), QStringLiteral("Register"));
    // A page whose factory throws is replaced by the compact failure view.
    EXPECT_NE(qobject_cast<design::FriendlyErrorView *>(shell.pageFor(DestinationId::reports)), nullptr);

    // Opening the gate lengthens the list from 13 destinations to 15, Cloud among them. Pages made
    // before that must survive it.
    state.setSyncGateOpen(true);
    EXPECT_EQ(shell.pageFor(DestinationId::register_), registerPage); // same object after the list changed
    EXPECT_EQ(shell.pageFor(DestinationId::home), registered);
    EXPECT_NE(shell.pageFor(DestinationId::cloud), nullptr);
    EXPECT_EQ(child<SideRail>(shell, "sideRail")->count(), 15);
}

// A shell on screen in the active window, so focus and key events behave as for a user.
struct ShownShell {
    AppShell shell;
    std::vector<QString> viewed;
    int themeRequests = 0;
    ShownShell(ShellState &state, const PageRegistry &pages)
        : shell(state, pages)
    {
        // Both signals are connected before the window is shown, so nothing sent while it appears
        // is missed.
        QObject::connect(
            &shell, &AppShell::screenViewed, [this](const QString &key) { viewed.push_back(key); });
        // This also changes what the shell offers: an action without a receiver is disabled, so
        // the connection is what makes the theme button a stop for Tab in the keyboard test.
        QObject::connect(&shell, &AppShell::themeModeRequested, [this] { ++themeRequests; });
        shell.resize(960, 900);
        shell.show();
        QApplication::setActiveWindow(&shell);
        EXPECT_TRUE(QTest::qWaitForWindowActive(&shell));
    }
    // Presses keys on whatever has the focus, as a keyboard does.
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QWidget *target = QApplication::focusWidget() ? QApplication::focusWidget() : &shell;
        QTest::keyClick(target, key, modifiers);
    }
};

TEST_F(ShellFixture, RailSelectionLogsAScreenViewAndMovesTheSelection)
{
    ShownShell shown(state, pages);
    AppShell &shell = shown.shell;
    std::vector<QString> &viewed = shown.viewed;
    SideRail *rail = child<SideRail>(shell, "sideRail");
    // Row 5 is Reports, counted from zero. The text for screen readers counts from one, so row 2
    // is read as "3 of 13".
    QTest::mouseClick(rail->viewport(), Qt::LeftButton, {}, rail->visualItemRect(rail->item(5)).center());
    EXPECT_EQ(state.selectedSection(), 5);
    EXPECT_EQ(shell.titleText(), QStringLiteral("Reports"));
    EXPECT_EQ(viewed, widgetTexts({"reports"}));
    EXPECT_EQ(rail->item(2)->data(Qt::AccessibleTextRole).toString(), QStringLiteral("Register, 3 of 13"));
    // Reaching a page another way logs nothing.
    state.goToDestination(DestinationId::tags);
    // Only the click in the rail is in the log; the jump to Tags went through the state and left
    // the size at 1.
    EXPECT_EQ(viewed.size(), 1u);
    // No document has been named yet, so the chip has no path to show. After setDocument its tool
    // tip is the full path.
    EXPECT_EQ(shell.documentChipToolTip(), QStringLiteral("The default document"));
    shell.setDocument(QStringLiteral("Budget"), QStringLiteral("C:\\Books\\Budget.tldb"));
    EXPECT_EQ(shell.documentChipToolTip(), QStringLiteral("C:\\Books\\Budget.tldb"));
}

// The icons drawn before the start's shell exists are those its first frame
// shows: the top bar's and the chips', and the rail's with home selected.
TEST_F(ShellFixture, ShowsOnlyTheIconsDrawnAheadOfItsFirstFrame)
{
    ShownShell shown(state, pages);
    AppShell &shell = shown.shell;
    QApplication::processEvents();
    // The icons have to be drawn ahead at the ratio the window really uses, or their pixmaps would
    // differ from those on screen.
    const qreal ratio = shell.devicePixelRatioF();
    // The set holds the cache keys of the pixmaps. A picture drawn again would look the same but
    // carry another key, so the test tells reuse from a second drawing.
    const QSet<qint64> ahead = test_support::drawnAhead(
        shellFirstFrameIcons(design::schemeOf(&shell), ThemeMode::system, DestinationId::home), ratio);
    int icons = test_support::expectIconsAmong<QToolButton>(shell, ahead, ratio);
    SideRail *rail = child<SideRail>(shell, "sideRail");
    ASSERT_EQ(rail->currentRow(), 0);
    for (int i = 0; i < rail->count(); ++i) {
        const QListWidgetItem *item = rail->item(i);
        // A selected row shows its icon in another mode and so from another pixmap. The set was
        // made with home selected, which is why row 0 is checked to be current first.
        const QIcon::Mode mode = item->isSelected() ? QIcon::Selected : QIcon::Normal;
        ++icons;
        EXPECT_TRUE(ahead.contains(item->icon().pixmap(rail->iconSize(), ratio, mode).cacheKey()))
            << item->text().toStdString();
    }
    // Thirteen rail entries and at least four buttons must have been looked at, so the test cannot
    // pass because it found no icons.
    EXPECT_GE(icons, 13 + 4);
}

TEST_F(ShellFixture, AtTheSmallestWindowEveryRailEntryShowsWithoutAScrollBar)
{
    ShownShell shown(state, pages);
    AppShell &shell = shown.shell;
    shell.resize(960, 640);
    SideRail *rail = child<SideRail>(shell, "sideRail");
    // The wrapper opened the window 900 high, so this waits until the layout has taken up the
    // smaller size before anything is measured.
    ASSERT_TRUE(tl::test_support::spinUntil([&] { return rail->height() < 640; }));
    QApplication::processEvents();
    EXPECT_FALSE(rail->verticalScrollBar()->isVisible());
    for (int i = 0; i < rail->count(); ++i)
        EXPECT_TRUE(rail->viewport()->rect().contains(rail->visualItemRect(rail->item(i))))
            << rail->item(i)->text().toStdString();
    // Closer than the full pitch the entries trim their icons, and the theme
    // the room around them, so that each label stays inside its pill.
    EXPECT_TRUE(rail->property("tight").toBool());
    // At the full pitch of 54 pixels the 13 entries need 702, more than the whole window of 640,
    // so they have to move closer and give up some icon height. At a window height of 1000 there
    // is room for the 702 again.
    EXPECT_LT(rail->iconSize().height(), 22);
    // A tall window gives them their full pitch and icons back.
    shell.resize(960, 1000);
    EXPECT_TRUE(tl::test_support::spinUntil([&] { return rail->gridSize().height() == 54; }));
    EXPECT_EQ(rail->iconSize(), QSize(22, 22));
}

TEST_F(ShellFixture, RailIsDrivenByTheKeyboardAlone)
{
    ShownShell shown(state, pages);
    AppShell &shell = shown.shell;
    SideRail *rail = child<SideRail>(shell, "sideRail");

    // The rail is the first stop: the window gives it the focus when it
    // becomes active, or Tab takes it there; the ring is on the page shown.
    if (!rail->hasFocus())
        shown.press(Qt::Key_Tab);
    ASSERT_TRUE(rail->hasFocus());
    EXPECT_EQ(rail->currentRow(), 0);

    // Arrows move the ring only; the page stays, and stays marked, until
    // the entry is opened. Each key: the ring's row, the page selected and
    // shown, and the screen view an opening logs.
    const struct {
        // One key and what must hold after it. The rows build on each other, so each starts from
        // the ring and the page the one before it left.
        Qt::Key key;
        int current;
        int selected;
        const char *title;
        const char *viewed;
    } steps[] = {
        {Qt::Key_Down, 1, 0, "Home", nullptr},
        {Qt::Key_Down, 2, 0, "Home", nullptr},
        {Qt::Key_Up, 1, 0, "Home", nullptr},
        {Qt::Key_Return, 1, 1, "Accounts", "accounts"},
        {Qt::Key_Down, 2, 1, "Accounts", nullptr},
        {Qt::Key_Space, 2, 2, "Register", "register"},
        {Qt::Key_End, 12, 2, "Register", nullptr},
        {Qt::Key_Enter, 12, 12, "Settings", "settings"},
        {Qt::Key_Home, 0, 12, "Settings", nullptr},
        {Qt::Key_Space, 0, 0, "Home", "home"},
    };
    // The expected log grows along with the steps and is compared whole each time, so an arrow key
    // that logged a view would fail at its own step. Return, Enter and Space each open the entry
    // under the ring, and each opening adds one view.
    std::vector<QString> viewed;
    for (const auto &step : steps) {
        const std::string what = std::string(step.title) + ", ring at " + std::to_string(step.current);
        shown.press(step.key);
        EXPECT_EQ(rail->currentRow(), step.current) << what;
        EXPECT_EQ(state.selectedSection(), step.selected) << what;
        EXPECT_TRUE(rail->item(step.selected)->isSelected()) << what;
        EXPECT_EQ(shell.titleText(), QString::fromLatin1(step.title)) << what;
        if (step.viewed)
            viewed.push_back(QString::fromLatin1(step.viewed));
        EXPECT_EQ(shown.viewed, viewed) << what;
    }

    // Tab leaves the rail for the first action that does something: search,
    // help and about have no receiver here and are skipped as disabled.
    shown.press(Qt::Key_Down);
    // The Down before this put the ring on row 1 while Home is still shown. That makes the last
    // check of the test mean something: row 0 on coming back cannot be where the ring was left.
    shown.press(Qt::Key_Tab);
    ASSERT_FALSE(rail->hasFocus());
    auto *focused = qobject_cast<QToolButton *>(QApplication::focusWidget());
    ASSERT_NE(focused, nullptr);
    EXPECT_EQ(focused->toolTip(), QStringLiteral("Toggle theme"));
    shown.press(Qt::Key_Space);
    EXPECT_EQ(shown.themeRequests, 1);
    // Back in the rail the ring is on the page shown again, not where it was left.
    shown.press(Qt::Key_Backtab, Qt::ShiftModifier);
    ASSERT_TRUE(rail->hasFocus());
    EXPECT_EQ(rail->currentRow(), 0);
}

TEST_F(ShellFixture, TopBarOffersOnlyTheActionsSomeoneAnswers)
{
    // Finds the button by its tool tip. The null is cast because all returns of a lambda without a
    // declared type must have the same one.
    const auto searchButton = [](AppShell &shell) {
        for (auto *b : shell.findChildren<QToolButton *>())
            if (b->toolTip() == QStringLiteral("Search (⌘K)"))
                return b;
        return static_cast<QToolButton *>(nullptr);
    };
    AppShell unanswered(state, pages);
    unanswered.show();
    ASSERT_NE(searchButton(unanswered), nullptr);
    EXPECT_FALSE(searchButton(unanswered)->isEnabled());
    EXPECT_FALSE(unanswered.findChild<QAction *>(QString::fromLatin1(AppShell::helpActionId))->isEnabled());

    // A second shell over the same state. Only the receiver connected before show() sets it apart
    // from the first, so that alone accounts for the enabled button.
    AppShell answered(state, pages);
    int searches = 0;
    QObject::connect(&answered, &AppShell::searchRequested, [&] { ++searches; });
    answered.show();
    ASSERT_TRUE(searchButton(answered)->isEnabled());
    QTest::mouseClick(searchButton(answered), Qt::LeftButton);
    EXPECT_EQ(searches, 1);
    // The shortcut needs the active window, unlike the click before it. The count of 2 is one
    // search from the click and one from Ctrl+K.
    QApplication::setActiveWindow(&answered);
    QTest::keyClick(&answered, Qt::Key_K, Qt::ControlModifier);
    EXPECT_EQ(searches, 2);
}

TEST_F(ShellFixture, TheHelpButtonNamesThePageAndAboutListsTheLicencesOfTheBuild)
{
    AppShell shell(state, pages);
    // An empty receiver is enough to have the help button offered, since the shell asks only
    // whether someone is connected.
    QObject::connect(&shell, &AppShell::helpRequested, [] {});
    QWidget *about = nullptr;
    QObject::connect(&shell, &AppShell::aboutShown, [&](QWidget *d) { about = d; });
    shell.show();
    const auto helpButton = [&] {
        for (auto *b : shell.findChildren<QToolButton *>())
            if (b->toolTip().startsWith(QStringLiteral("Help")))
                return b;
        return static_cast<QToolButton *>(nullptr);
    };
    ASSERT_NE(helpButton(), nullptr);
    EXPECT_EQ(helpButton()->toolTip(), QStringLiteral("Help: Home"));
    state.goToDestination(DestinationId::accounts);
    EXPECT_EQ(helpButton()->toolTip(), QStringLiteral("Help: Accounts"));
    EXPECT_EQ(helpButton()->accessibleName(), QStringLiteral("Help: Accounts"));

    auto *opener = shell.findChild<QToolButton *>(QStringLiteral("about-opener"));
    ASSERT_NE(opener, nullptr);
    QTest::mouseClick(opener, Qt::LeftButton);
    ASSERT_NE(about, nullptr);
    auto *licences = about->findChild<QPushButton *>(QStringLiteral("about-licenses"));
    ASSERT_NE(licences, nullptr);
    QTest::mouseClick(licences, Qt::LeftButton);
    auto *page = about->findChild<LicencesDialog *>();
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->isVisible());
    QStringList names;
    // Each entry holds the library's name on its first line and more text below, so only the part
    // before the first line break is compared.
    for (int i = 0; i < child<QListWidget>(page, "licences")->count(); ++i)
        names << child<QListWidget>(page, "licences")->item(i)->text().section(QLatin1Char('\n'), 0, 0);
    for (const char *library : {"QCoro", "SQLCipher", "libsodium", "GNU MP", "Roboto"})
        EXPECT_TRUE(names.contains(QString::fromLatin1(library))) << library;
    // The entry for Qt has further text after the name, so it is matched by its start while the
    // others are matched in full.
    EXPECT_TRUE(names.first().startsWith(QStringLiteral("Qt ")));
    QTest::keyClick(page, Qt::Key_Escape);
    EXPECT_FALSE(page->isVisible());
    about->close();
}

TEST_F(ShellFixture, CompactBarHighlightsMoreForPagesOffTheBarAndTheSheetSelects)
{
    CompactNavigationBar bar;
    int chosen = -1;
    QObject::connect(&bar, &CompactNavigationBar::destinationChosen, [&](int i) { chosen = i; });
    // Destination 12 has no place of its own on the bar, so the fifth item, More, is marked.
    // Destination 3, Schedule, has one and marks item 2: positions on the bar and in the list are
    // different numbers.
    bar.setDestinations(state.destinations(), 12); // Settings
    EXPECT_EQ(bar.itemLabels(), widgetTexts({"Home", "Register", "Schedule", "Reports", "More"}));
    EXPECT_EQ(bar.selectedItem(), 4);
    bar.setDestinations(state.destinations(), 3);
    EXPECT_EQ(bar.selectedItem(), 2);
    // Hidden, as the wide layout keeps it, the bar makes its buttons only when shown.
    EXPECT_TRUE(bar.findChildren<QToolButton *>().isEmpty());
    bar.show();
    const QList<QToolButton *> buttons = bar.findChildren<QToolButton *>();
    ASSERT_EQ(buttons.size(), 5);
    EXPECT_TRUE(buttons[2]->isChecked());
    bar.hide();

    std::vector<QString> sheetRows;
    // The receiver runs inside choose(4), so the rows are complete when that returns. It stands in
    // for the user by sending the list's own click signal for the last row.
    QObject::connect(&bar, &CompactNavigationBar::moreSheetShown, [&](QWidget *sheet) {
        auto *list = sheet->findChild<QListWidget *>();
        for (int i = 0; i < list->count(); ++i)
            sheetRows.push_back(list->item(i)->text());
        Q_EMIT list->itemClicked(list->item(list->count() - 1));
    });
    bar.choose(4);
    // These nine and the four on the bar make up the 13 destinations, each offered in one place
    // only.
    EXPECT_EQ(sheetRows,
        widgetTexts({"Accounts", "Portfolio", "Categories", "Payees", "Banks", "Tags", "Splits", "Mileage",
            "Settings"}));
    EXPECT_EQ(chosen, 12);
    // Item 1 of the bar is the register, which is destination 2. The bar reports the index in the
    // list, not its own.
    bar.choose(1);
    EXPECT_EQ(chosen, 2);
}

TEST(AppMenuBarWidget, DrawsTheModelAndRebuildsWithTheRecentList)
{
    MenuActions actions;
    std::vector<QString> calls;
    // Makes a callback that notes the given name. It keeps only the pointer, which is fine for the
    // string literals passed here, as they last for the whole program.
    const auto rec = [&](const char *n) { return [&calls, n] { calls.push_back(QString::fromLatin1(n)); }; };
    actions.newDocument = rec("new");
    actions.open = actions.saveCopy = actions.close = rec("other");
    actions.goTo = [&](DestinationId) { calls.push_back(QStringLiteral("goTo")); };
    std::vector<document::DocumentMeta> chosenRecent;
    actions.openRecent = [&](const document::DocumentMeta &entry) { chosenRecent.push_back(entry); };
    // Archive, import and the tools are not built: left empty.
    AppMenuBar bar(actions);
    QMenuBar *menus = child<QMenuBar>(bar, "app-menu-bar-menus");
    // Nothing of a menu is made before it first opens.
    EXPECT_TRUE(menus->actions().front()->menu()->isEmpty());
    // Sends the signal a menu gives before it opens. That is when its entries are made, so the
    // test can read them without a popup on screen.
    const auto opened = [](QMenu *menu) {
        Q_EMIT menu->aboutToShow();
        return menu;
    };
    const auto fileMenu = [&] { return opened(menus->actions().front()->menu()); };
    const auto fileMenuTitles = [&] {
        std::vector<QString> out;
        // An action's text may carry its shortcut after a tab and an '&' before its access key;
        // both are cut off to leave the title.
        for (QAction *a : fileMenu()->actions())
            out.push_back(a->text().section(QLatin1Char('\t'), 0, 0).remove(QLatin1Char('&')));
        return out;
    };
    // With no recent documents there is no "Open Recent" entry. Once a list is set it takes index
    // 2, right after "Open…".
    EXPECT_EQ(fileMenuTitles(),
        widgetTexts({"New Document", "Open…", "Save a Copy As…", "Archive…", "Import…", "Export…", "Print…",
            "Close Document"}));
    bar.setRecentDocuments({{.path = QStringLiteral("C:\\a\\b\\c.tldb")}});
    EXPECT_EQ(fileMenuTitles()[2], QStringLiteral("Open Recent"));
    // The same list again leaves the menus as they are.
    const QPointer<QMenu> built = fileMenu();
    bar.setRecentDocuments({{.path = QStringLiteral("C:\\a\\b\\c.tldb")}});
    EXPECT_EQ(fileMenu(), built.data());
    // New figures for the same documents too; the entry chosen is the one listed now.
    const document::DocumentMeta counted {.path = QStringLiteral("C:\\a\\b\\c.tldb"), .accounts = 3};
    // Same path, but now with three accounts. The menu object is kept, yet choosing the entry must
    // hand over the new figures and not those it was built with.
    bar.setRecentDocuments({counted});
    EXPECT_EQ(fileMenu(), built.data());
    // The submenu is filled on opening as well, so it needs the signal before its first entry can
    // be triggered.
    opened(fileMenu()->actions()[2]->menu())->actions().front()->trigger();
    EXPECT_EQ(chosenRecent, std::vector<document::DocumentMeta> {counted});
    // Another document is another menu.
    bar.setRecentDocuments({counted, {.path = QStringLiteral("C:\\Budget.tldb")}});
    // The guarded pointer turns null when its menu is deleted, so a new menu that happens to get
    // the old address is not taken for the old one.
    EXPECT_NE(fileMenu(), built.data());

    // What is not built is there but disabled; every entry has its own access key.
    std::vector<QString> disabled;
    QSet<QKeySequence> keys;
    for (QAction *a : fileMenu()->actions()) {
        if (!a->isEnabled())
            disabled.push_back(a->objectName());
        // The mnemonic is the key after the '&' in the text, and it is empty if there is none. Two
        // entries with the same key would make Qt move between them instead of choosing one.
        const QKeySequence key = QKeySequence::mnemonic(a->text());
        EXPECT_FALSE(key.isEmpty()) << a->text().toStdString();
        EXPECT_FALSE(keys.contains(key)) << a->text().toStdString();
        keys.insert(key);
    }
    EXPECT_EQ(disabled, widgetTexts({"file.archive", "file.import"}));
    for (QAction *a : opened(menus->actions()[1]->menu())->actions())
        EXPECT_FALSE(a->isEnabled()) << a->objectName().toStdString();

    // The keyboard alone: Alt+F opens File, N chooses New Document, in menus
    // made afresh that have not been opened yet.
    bar.setRecentDocuments({});
    bar.show();
    QApplication::setActiveWindow(&bar);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&bar));
    QTest::keyClick(&bar, Qt::Key_F, Qt::AltModifier);
    ASSERT_TRUE(fileMenu()->isVisible());
    QTest::keyClick(fileMenu(), Qt::Key_N);
    // Choosing the recent entry earlier was noted in chosenRecent, so this list was still empty
    // and holds the one call made by the keys.
    EXPECT_EQ(calls, widgetTexts({"new"}));
}

TEST(AppMenuBarWidget, AccessKeysTakeWordStartsFirstAndNeverRepeat)
{
    // One object marks all the labels and remembers the letters it gave out, so the order of the
    // table is part of the test. N, O, R, P, S and C are taken in turn, a small letter counts as
    // the same key as its capital, and "no" finds both of its letters gone.
    AccessKeys keys;
    const struct {
        const char *label;
        const char *marked;
    } cases[] = {
        {"New Document", "&New Document"}, {"Open…", "&Open…"},
        {"Open Recent", "Open &Recent"}, // O taken: the next word
        {"Oops", "Oo&ps"}, // no free word start: the next free letter
        {"Save & Close", "&Save && Close"}, // the label's own '&' stays literal
        {"Close Document", "&Close Document"}, {"no", "no"}, // every letter taken: no key
    };
    for (const auto &c : cases)
        EXPECT_EQ(keys.mark(QString::fromUtf8(c.label)), QString::fromUtf8(c.marked)) << c.label;
}

TEST(WelcomePageWidget, ShowsRecentRowsWithMissingFilesMarked)
{
    std::vector<QString> calls;
    WelcomeActions actions;
    actions.openHome = [&] { calls.push_back(QStringLiteral("home")); };
    actions.newDocument = actions.open = actions.import = [] {};
    actions.openRecent = [&](const QString &p) { calls.push_back(QStringLiteral("open ") + p); };
    actions.removeRecent = [&](const QString &p) { calls.push_back(QStringLiteral("remove ") + p); };
    // Answers from the path alone, so the test needs no files on disk: whatever contains "gone" is
    // missing.
    actions.fileExists = [](const QString &p) { return !p.contains(QStringLiteral("gone")); };
    WelcomePage page(actions);
    EXPECT_TRUE(page.findChildren<QPushButton *>(QStringLiteral("recentTile")).isEmpty());
    page.setRecentDocuments({{.path = QStringLiteral("C:\\Books\\Budget.tldb"),
                                 .name = QStringLiteral("Budget"),
                                 .accounts = 3,
                                 .transactions = 1},
        {.path = QStringLiteral("C:\\gone\\Old.tldb"), .name = QStringLiteral("Old")}});
    const auto tiles = page.findChildren<QPushButton *>(QStringLiteral("recentTile"));
    ASSERT_EQ(tiles.size(), 2);
    tiles[0]->click();
    // The tile may be clicked, but only the first click is found in calls, so a missing file does
    // not reach openRecent.
    tiles[1]->click(); // a missing file does not open
    const auto labels = tiles[1]->findChildren<QLabel *>();
    EXPECT_TRUE(std::ranges::any_of(
        labels, [](QLabel *l) { return l->text() == QStringLiteral("Missing — file not found"); }));
    EXPECT_EQ(calls, widgetTexts({"open C:\\Books\\Budget.tldb"}));

    // A count left at its default is dropped together with the separator, and one takes the
    // singular. With neither count the line is empty.
    EXPECT_EQ(recentCountsLine(AppLocalizationsEn(), {.path = {}, .accounts = 3, .transactions = 1}),
        QStringLiteral("3 accounts · 1 transaction"));
    EXPECT_EQ(
        recentCountsLine(AppLocalizationsEn(), {.path = {}, .accounts = 1}), QStringLiteral("1 account"));
    EXPECT_EQ(recentCountsLine(AppLocalizationsEn(), {.path = {}}), QString());
    EXPECT_EQ(recentFolder(QStringLiteral("C:\\Books\\Budget.tldb")), QStringLiteral("C:\\Books"));
    // A bare file name has no folder part, so the result is empty.
    EXPECT_EQ(recentFolder(QStringLiteral("Budget.tldb")), QString());
}

TEST(WelcomePageWidget, TellsHowLongAgoADocumentWasOpened)
{
    // A fixed moment in UTC, so neither the machine's time zone nor the time of the run can shift
    // a limit.
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(1'800'000'000'000, Qt::UTC);
    const qint64 minute = 60'000, hour = 60 * minute, day = 24 * hour;
    // Each unit is the whole quotient of the elapsed time, with 30 days to a month and 365 to a
    // year: 29 days give 4 weeks, 364 days give 12 months, and 800 days give 2 years. A last
    // opening in the future, the first row, reads "just now".
    const struct {
        qint64 before;
        const char *text;
    } cases[] = {{-5 * minute, "just now"}, {minute - 1, "just now"}, {minute, "1m ago"},
        {59 * minute + 59'999, "59m ago"}, {hour, "1h ago"}, {day - 1, "23h ago"}, {6 * day, "6d ago"},
        {7 * day, "1w ago"}, {29 * day, "4w ago"}, {30 * day, "1mo ago"}, {364 * day, "12mo ago"},
        {365 * day, "1y ago"}, {800 * day, "2y ago"}};
    for (const auto &c : cases)
        EXPECT_EQ(recentAgo(AppLocalizationsEn(), now.addMSecs(-c.before), now), QString::fromUtf8(c.text))
            << c.before;
}

} // namespace
} // namespace tl::ui
