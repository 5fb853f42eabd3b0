// The shell's parts over the real state and, where they need one, a real
// document: the keys of the application, the update banner, the about
// opener, the chips, the archive and number-format texts.
#include "tl_document/document_database_calls.h"
#include "tl_ui_settings/settings_destination.h"
#include "tl_ui_settings/update_section.h"
#include "tl_ui_shell/about_dialog.h"
#include "tl_ui_shell/app_shell.h"
#include "tl_ui_shell/archive_dialogs.h"
#include "tl_ui_shell/compact_navigation_bar.h"
#include "tl_ui_shell/global_shortcuts.h"
#include "tl_ui_shell/number_format_notice_dialog.h"
#include "tl_ui_shell/page_registry.h"
#include "tl_ui_shell/shell_chips.h"
#include "tl_ui_shell/shell_state.h"
#include "tl_ui_shell/side_rail.h"
#include "tl_ui_shell/update_banner.h"

#include "tl_design/failure_report.h"
#include "tl_design/feedback.h"
#include "tl_document/document_session.h"
#include "tl_l10n/app_localizations.h"
#include "tl_state/app_state.h"
#include "tl_state/view_preferences.h"
#include "tl_store/account_store.h"
#include "tl_store/app_database.h"
#include "tl_testing/await.h"
#include "tl_testing/document_world.h"
#include "tl_testing/find_widget.h"
#include "tl_testing/spin_until.h"
#include "tl_testing/task_result.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>
#include <map>

namespace tl::ui {
namespace {

using tl::test_support::child;
using tl::test_support::childOrNull;
using namespace Qt::StringLiterals;

// The thirty seconds are counted from the call, so each wait that asks for a timer gets the full
// span instead of sharing one deadline across a test.
QDeadlineTimer partsPatience()
{
    return QDeadlineTimer(std::chrono::seconds(30));
}

using test_support::await;

// The state over a real document manager, a fake clock and the snack bars,
// as the application gives them to the shell.
struct ShellPartsFixture : ::testing::Test, test_support::DocumentWorld {
    // The order follows who refers to whom: the app state is given the document manager and the
    // preferences, the shell state is built on the app state, and the clock and the door are
    // handed over before a test builds a shell on it. The settings module's callback captures this
    // and reads app only when it is called.
    ShellPartsFixture()
    {
        app = std::make_unique<AppState>(AppStateOverrides {.supportBase = dir.path(),
            .sessions = manager.get(),
            .userPreferences = &preferences,
            // A region that writes a decimal comma, so the number-format notice has something to say.
            .numberRegionLocale = std::optional<RegionLocale>(RegionLocale {u"de"_s, u"DE"_s})});
        state = std::make_unique<ShellState>(*app);
        // About's updater section comes from the settings' area, as in the application.
        (void)door.install(
            settingsModule({.state = [this]() -> AppState & { return *app; }, .clock = clock}));
        state->setServices({.clock = &clock, .door = &door});
    }
    // Takes the shell down first, then the state it refers to, then the app under both. Left to
    // the reverse order of the members, the page registry and the snack bar host would go before
    // the state, and the door before the app. The explicit resets put all three after.
    ~ShellPartsFixture() override
    {
        shell.reset();
        state.reset();
        app.reset();
    }

    // Builds the shell over the fixture's state and pages and returns it active, ready for keys.
    // Its width of 1100 gives the wide layout; a test of the compact one resizes it afterwards. A
    // later call replaces the earlier shell, so references into that one end there.
    AppShell &showShell()
    {
        shell = std::make_unique<AppShell>(*state, pages);
        // Ties the fixture's snack bar host to this shell, so that a test can read the message a
        // key brings up from snacks.current().
        new design::SnackBarScope(snacks, shell.get());
        shell->resize(1100, 800);
        shell->show();
        QApplication::setActiveWindow(shell.get());
        // Keys and shortcuts reach only the active window, so the helper waits for that. It uses
        // EXPECT because the ASSERT macros return without a value, which a function returning a
        // reference cannot do.
        EXPECT_TRUE(QTest::qWaitForWindowActive(shell.get()));
        return *shell;
    }
    void press(QKeyCombination keys)
    {
        // A key goes to the widget with the focus, as from a real keyboard, and to the shell when
        // nothing has it. A shell must have been shown first.
        QWidget *target = QApplication::focusWidget() ? QApplication::focusWidget() : shell.get();
        QTest::keyClick(target, keys.key(), keys.keyboardModifiers());
    }
    // Adds n accounts in the document, then waits until the app's list has grown by n, because the
    // list follows the write and may lag behind it. The names restart at "Account 1" in each call,
    // so tests tell accounts apart by id. The ASSERT inside ends only this helper, not the test
    // that called it.
    void addAccounts(int n)
    {
        // Taken before the write, since the new accounts may already be in the list by the time
        // await returns.
        const auto before = app->lists().scopedAccountIds().value().size();
        await(manager->current().session->run([n](db::AppDatabase &database) {
            for (int i = 0; i < n; ++i)
                db::AccountStore(database).addAccount(Decimal(), u"Account %1"_s.arg(i + 1), {});
        }));
        ASSERT_TRUE(test_support::spinUntil(
            [&] { return app->lists().scopedAccountIds().value().size() == before + n; }, partsPatience()));
    }
    // Turns the shown index into an id, so that the tests do not depend on where a destination
    // stands in the list.
    DestinationId shownId() const { return state->destinations()[std::size_t(state->shownIndex())].id; }

    // Declared ahead of the app state, which gets its address, so it outlives the app however the
    // fixture ends. The banner and about tests read the remembered versions from it.
    MemoryUserPreferences preferences;
    std::unique_ptr<AppState> app;
    ModuleDoor door {{}};
    std::unique_ptr<ShellState> state;
    // The clock comes from the DocumentWorld base and therefore exists before this member is
    // built.
    design::SnackBarHost snacks {clock};
    PageRegistry pages;
    std::unique_ptr<AppShell> shell;
};

TEST(GlobalShortcutTable, HoldsTheTwentyNineDistinctBindingsWithCtrlZeroTheTenthAccount)
{
    // The table is read without a shell. Positions count from zero while the keys and the help
    // text count from one: Ctrl+1 is position 0, and Ctrl+0 is position 9, described as account
    // 10.
    const auto table = globalShortcuts();
    ASSERT_EQ(table.size(), 29u);
    QSet<QString> keys;
    for (const auto &s : table)
        keys.insert(s.keys.toString());
    // The set drops repeated key texts, so 29 entries here together with 29 rows above mean that
    // no key is bound twice.
    EXPECT_EQ(keys.size(), 29) << "every key once";
    // Searches by the keys member of each row, so the checks do not depend on the order of the
    // table.
    const auto find = [&](QKeySequence k) { return std::ranges::find(table, k, &GlobalShortcut::keys); };
    EXPECT_EQ(find(QKeySequence(Qt::CTRL | Qt::Key_0))->accountPosition, 9);
    EXPECT_EQ(find(QKeySequence(Qt::CTRL | Qt::Key_1))->accountPosition, 0);
    EXPECT_EQ(find(QKeySequence(Qt::Key_F3))->destination, DestinationId::banks);
    EXPECT_EQ(
        find(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P))->command, ShortcutCommand::printCurrentView);
    // Help lists each with what it does.
    const AppLocalizationsEn en;
    EXPECT_EQ(shortcutDescription(en, *find(QKeySequence(Qt::Key_F2))), u"Go to Accounts"_s);
    EXPECT_EQ(shortcutDescription(en, *find(QKeySequence(Qt::CTRL | Qt::Key_0))),
        u"Open account 10 in the register"_s);
    // The destinations' own keys come in help's order: the function keys, then Alt+Home.
    QStringList pages;
    for (const auto &s : table)
        if (s.command == ShortcutCommand::goTo)
            pages << s.keys.toString();
    EXPECT_EQ(
        pages, QStringList({u"F2"_s, u"F3"_s, u"F4"_s, u"F5"_s, u"F6"_s, u"F7"_s, u"F8"_s, u"Alt+Home"_s}));
}

// A destination whose page this version does not have says so in words.
TEST_F(ShellPartsFixture, APageThisVersionLacksSaysSo)
{
    showShell();
    press(Qt::Key_F5);
    ASSERT_EQ(shownId(), DestinationId::categories);
    auto *notice = shell->shownPage()->findChild<QLabel *>(u"destination-not-in-this-version"_s);
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(notice->text(), AppLocalizationsEn().destinationNotInThisVersion());
}

// Each page's actions raise a counter, so a key press can be followed to the page that answered
// it. The first part walks the pages and prints on each; the rest uses the state the earlier
// presses left, so the order of the steps matters.
TEST_F(ShellPartsFixture, KeysJumpToPagesAndActOnlyOnThePagesThatAnswerThem)
{
    // Each destination's actions count here; Categories and Home have none.
    std::map<DestinationId, int> prints, finds, favourites;
    // The pages go in before the shell is built. The closures take id by value, since the loop
    // variable is gone when they run, and the counters by reference, since the test reads them
    // later.
    for (DestinationId id : {DestinationId::accounts, DestinationId::schedule, DestinationId::reports,
             DestinationId::portfolio, DestinationId::register_}) {
        Destination d = plannedDestination(id);
        d.actions.print = [&prints, id] { ++prints[id]; };
        if (id == DestinationId::register_)
            d.actions.find = [&finds, id] { ++finds[id]; };
        if (id == DestinationId::reports)
            d.actions.favourite = [&favourites, id] { ++favourites[id]; };
        pages.add(std::move(d));
    }
    showShell();
    // The sum over all pages shows a print that landed on the wrong page, which the shown page's
    // own counter would miss.
    const auto printed = [&] {
        int all = 0;
        for (const auto &[id, n] : prints)
            all += n;
        return all;
    };
    struct Case {
        QKeyCombination page;
        DestinationId shown;
        bool prints;
    };
    const Case cases[] = {
        {Qt::Key_F2, DestinationId::accounts, true},
        {Qt::Key_F6, DestinationId::schedule, true},
        {Qt::Key_F7, DestinationId::reports, true},
        {Qt::Key_F8, DestinationId::portfolio, true},
        {Qt::Key_F5, DestinationId::categories, false},
        {Qt::ALT | Qt::Key_Home, DestinationId::home, false},
    };
    for (const Case &c : cases) {
        press(c.page);
        ASSERT_EQ(shownId(), c.shown);
        const int before = printed();
        // Looking up a page without a print action adds a zero entry to the map, so Categories and
        // Home need no special case.
        const int own = prints[c.shown];
        // For F2 the total goes from 0 to 1 and so does the count of Accounts. When F5 comes, four
        // pages have printed, and the total stays at 4 because Categories has no print action and
        // the key is disabled there.
        press(Qt::CTRL | Qt::Key_P);
        EXPECT_EQ(printed() - before, c.prints ? 1 : 0) << destinationName(c.shown).toStdString();
        EXPECT_EQ(prints[c.shown], own + (c.prints ? 1 : 0));
        EXPECT_EQ(shell->shortcutAction(QKeySequence(Qt::CTRL | Qt::Key_P))->isEnabled(), c.prints);
    }
    // Ctrl+F opens the register and asks it to find; Ctrl+Shift+P prints it.
    press(Qt::CTRL | Qt::Key_F);
    EXPECT_EQ(shownId(), DestinationId::register_);
    EXPECT_EQ(finds[DestinationId::register_], 1);
    press(Qt::CTRL | Qt::SHIFT | Qt::Key_P);
    // None of the cases visited the register, so its count was still 0 and this 1 comes from
    // Ctrl+Shift+P alone.
    EXPECT_EQ(prints[DestinationId::register_], 1);
    // Ctrl+D adds a favourite where the page has one to add: Reports only.
    press(Qt::CTRL | Qt::Key_D);
    EXPECT_EQ(favourites[DestinationId::reports], 0);
    // The page shown is still the register, which was given no favourite action, so the key is
    // disabled and the count of Reports stays at 0 until F7 goes there.
    EXPECT_FALSE(shell->shortcutAction(QKeySequence(Qt::CTRL | Qt::Key_D))->isEnabled());
    press(Qt::Key_F7);
    press(Qt::CTRL | Qt::Key_D);
    EXPECT_EQ(favourites[DestinationId::reports], 1);
    // History and the side panel.
    press(Qt::ALT | Qt::Key_Left);
    // The last two pages visited were the register, by Ctrl+F, and Reports, by F7. One step back
    // is therefore the register, and one forward is Reports again.
    EXPECT_EQ(shownId(), DestinationId::register_);
    press(Qt::ALT | Qt::Key_Right);
    EXPECT_EQ(shownId(), DestinationId::reports);
    press(Qt::ALT | Qt::Key_H);
    EXPECT_FALSE(state->sidePanelVisible());
    // Ctrl+S reassures; the reconcile key is offered only when something answers it.
    press(Qt::CTRL | Qt::Key_S);
    ASSERT_NE(snacks.current(), nullptr);
    EXPECT_EQ(snacks.current()->text, u"Everything is saved automatically — no action needed."_s);
    // Nothing is connected to reconcileRequested yet, and that is what keeps the key disabled.
    EXPECT_FALSE(shell->shortcutAction(QKeySequence(Qt::CTRL | Qt::Key_B))->isEnabled());
    int reconciles = 0;
    QObject::connect(shell.get(), &AppShell::reconcileRequested, shell.get(), [&] { ++reconciles; });
    // The shell is hidden and shown again after the connection, and only then is the key expected
    // to be enabled. Hiding also gives up the active window, so it has to be activated again
    // before a key is pressed.
    shell->hide();
    shell->show();
    QApplication::setActiveWindow(shell.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(shell.get()));
    ASSERT_TRUE(shell->shortcutAction(QKeySequence(Qt::CTRL | Qt::Key_B))->isEnabled());
    press(Qt::CTRL | Qt::Key_B);
    EXPECT_EQ(reconciles, 1);
}

TEST_F(ShellPartsFixture, CtrlZeroOpensTheTenthAccountAndNothingWithNine)
{
    showShell();
    addAccounts(9);
    // Ctrl+0 asks for position 9, but nine accounts fill positions 0 to 8. The press must leave
    // both the selected account and the page as they were, while Ctrl+9 takes position 8, the last
    // one.
    press(Qt::CTRL | Qt::Key_0);
    EXPECT_EQ(app->navigation().registerSelectedAccount().value(), std::nullopt);
    EXPECT_EQ(shownId(), DestinationId::home);
    press(Qt::CTRL | Qt::Key_9);
    EXPECT_EQ(
        app->navigation().registerSelectedAccount().value(), app->lists().scopedAccountIds().value()[8]);
    EXPECT_EQ(shownId(), DestinationId::register_);

    addAccounts(1); // ten in all
    press(Qt::CTRL | Qt::Key_0);
    EXPECT_EQ(
        app->navigation().registerSelectedAccount().value(), app->lists().scopedAccountIds().value()[9]);
}

// Runs on the fake clock. The version arrives at 0 s while a dialog is open, the try at 20 s still
// finds it, the one at 40 s finds it gone and shows the banner, and at 52 s the banner closes by
// itself.
TEST_F(ShellPartsFixture, TheUpdateBannerWaitsForTheDialogAndShowsOnceAVersion)
{
    AppShell &shown = showShell();
    UpdateBanner &banner = *child<UpdateBanner>(shown, "update-banner");
    // Made a child of the shell so that it counts as a dialog over this window. It is deleted by
    // hand to end the busy time at a known moment.
    auto *busy = new QDialog(&shown);
    busy->show();
    app->services().updateReadyVersion().set(u"2.1.0"_s);
    EXPECT_FALSE(banner.isVisible()) << "not over a dialog";
    clock.advance(std::chrono::seconds(19));
    EXPECT_FALSE(banner.isVisible());
    clock.advance(std::chrono::seconds(1)); // tried again at 20 s, still busy
    EXPECT_FALSE(banner.isVisible());
    delete busy;
    // The version is written down only once the banner has really been shown. If it were stored
    // while the banner waits, a quit in between would lose the announcement for good.
    EXPECT_EQ(preferences.textValue(QString::fromLatin1(UpdateReadyAnnouncer::announcedKey)), std::nullopt);
    clock.advance(std::chrono::seconds(20));
    ASSERT_TRUE(banner.isVisible());
    EXPECT_EQ(banner.text(), u"Tillora Atelio 2.1.0 is ready. It installs when you quit."_s);
    EXPECT_EQ(preferences.textValue(QString::fromLatin1(UpdateReadyAnnouncer::announcedKey)), u"2.1.0"_s);
    clock.advance(std::chrono::seconds(12));
    EXPECT_FALSE(banner.isVisible()) << "closes by itself";

    // A later shell of the same profile says nothing about that version.
    shell = std::make_unique<AppShell>(*state, pages);
    // The assignment above destroyed the first shell, and with it what shown and banner refer to,
    // so each check from here on looks the banner up again.
    shell->show();
    EXPECT_FALSE(child<UpdateBanner>(shell, "update-banner")->isVisible());
    // A new version shows, and its action opens Settings on Software Update.
    app->services().updateReadyVersion().set(u"2.2.0"_s);
    // 2.2.0 differs from the remembered 2.1.0 and no dialog is open, so the banner appears at
    // once, without the clock being moved.
    ASSERT_TRUE(child<UpdateBanner>(shell, "update-banner")->isVisible());
    QTest::mouseClick(
        child<QPushButton>(child<UpdateBanner>(shell, "update-banner"), "openButton"), Qt::LeftButton);
    EXPECT_FALSE(child<UpdateBanner>(shell, "update-banner")->isVisible());
    EXPECT_EQ(shownId(), DestinationId::settings);
    EXPECT_EQ(app->navigation().settingsJumpToTab().value(), SettingsTab::softwareUpdate);
}

TEST_F(ShellPartsFixture, TheAboutOpenerShowsAReadyUpdateAndStopsPulsingOnceOpened)
{
    AppShell &shown = showShell();
    AboutOpenerButton &opener = *child<AboutOpenerButton>(shown, "about-opener");
    // Set by hand, so that the pulse checked below does not depend on the motion setting of the
    // machine that runs the test.
    opener.setReduceMotion(false);
    EXPECT_EQ(opener.toolTip(), u"About Tillora Atelio"_s);
    EXPECT_FALSE(opener.showsUpdate());

    app->services().updateReadyVersion().set(u"3.0.0"_s);
    EXPECT_EQ(opener.toolTip(), u"Update ready: 3.0.0"_s);
    EXPECT_TRUE(opener.isPulsing());
    opener.setReduceMotion(true);
    EXPECT_FALSE(opener.isPulsing()) << "the platform asks for less motion";
    // With motion allowed again, the pulse found stopped after the click can only have been
    // stopped by opening the dialog.
    opener.setReduceMotion(false);

    QWidget *dialog = nullptr;
    QObject::connect(&shown, &AppShell::aboutShown, [&](QWidget *d) { dialog = d; });
    QTest::mouseClick(&opener, Qt::LeftButton);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(
        dialog->findChild<QLabel *>(u"about-subtitle"_s)->text(), u"v0.1.0 — local-first personal finance"_s);
    EXPECT_FALSE(opener.isPulsing());
    EXPECT_TRUE(opener.showsUpdate()) << "the badge stays while the update is ready";
    // The opened version is stored rather than a plain flag, so the note belongs to 3.0.0 alone.
    EXPECT_EQ(preferences.textValue(u"atelio.update_ready.about_opened_version"_s), u"3.0.0"_s);
    // Under the version, the updater's section: off, it says so and nothing more.
    auto *section = dialog->findChild<UpdateSection *>();
    ASSERT_NE(section, nullptr);
    ASSERT_NE(section->findChild<QLabel *>(u"update-off"_s), nullptr);
    // Uses childOrNull because the button is expected to be missing.
    EXPECT_EQ(childOrNull<QPushButton>(section, "update-check"), nullptr);
    // On, with the update ready: its line, the check disabled and the restart at hand.
    int restarts = 0;
    // The dialog stays open from here. The actions are put in place before the status is set,
    // since the section is expected to redraw itself on the new status and offer the restart.
    app->services().updateActions() = {.runOneCycle = [] {}, .restartToUpdate = [&restarts] { ++restarts; }};
    // The last check lies 7200 seconds before the fake clock's time, which the section words as
    // "2h ago".
    app->services().updateStatus().set({.enabled = true, .lastCheckedAt = clock.now().addSecs(-2 * 3600)});
    ASSERT_NE(section->findChild<QLabel *>(u"update-available"_s), nullptr);
    EXPECT_EQ(section->findChild<QLabel *>(u"update-available"_s)->text(),
        u"3.0.0 — ready to install on restart"_s);
    EXPECT_EQ(section->findChild<QLabel *>(u"update-last-checked"_s)->text(), u"2h ago"_s);
    EXPECT_FALSE(child<QPushButton>(section, "update-check")->isEnabled()) << "an update is ready";
    ASSERT_NE(child<QPushButton>(section, "update-restart"), nullptr);
    QTest::mouseClick(child<QPushButton>(section, "update-restart"), Qt::LeftButton);
    EXPECT_EQ(restarts, 1);
    dialog->close();

    app->services().updateReadyVersion().set(std::nullopt);
    EXPECT_FALSE(opener.showsUpdate());
    // Without a version the subtitle loses its "v0.1.0 — " part, dash included.
    EXPECT_EQ(aboutSubtitle(AppLocalizationsEn(), std::nullopt), u"local-first personal finance"_s);
}

TEST_F(ShellPartsFixture, ThePortfolioSwitcherCreatesAndSwitchesPortfolios)
{
    AppShell &shown = showShell();
    PortfolioSwitcher &switcher = *child<PortfolioSwitcher>(shown, "portfolioSwitcher");
    // The portfolios come from the document on its own thread, so the switcher may appear some
    // time after the shell does.
    ASSERT_TRUE(test_support::spinUntil([&] { return switcher.isVisible(); }, partsPatience()));
    EXPECT_EQ(switcher.labelText(), u"Portfolio: Main"_s);
    EXPECT_FALSE(child<QToolButton>(switcher, "portfolio-switcher")->isVisible()) << "one portfolio: no menu";

    // The plus button asks for a name; Enter creates it, trimmed, and makes it active.
    auto *plus = switcher.findChildren<QToolButton *>().front();
    // The button is taken as the first tool button among the switcher's children, so this depends
    // on the order in which the switcher makes them.
    QTest::mouseClick(plus, Qt::LeftButton);
    auto *dialog = switcher.findChild<QDialog *>(u"new-portfolio"_s);
    ASSERT_NE(dialog, nullptr);
    QTest::keyClicks(dialog->findChild<QLineEdit *>(), u"  Travel  "_s);
    QTest::keyClick(dialog->findChild<QLineEdit *>(), Qt::Key_Return);
    // The new portfolio goes through the document before it returns in the list. The menu button,
    // hidden while there is only one, becoming visible is the sign that the second has arrived.
    ASSERT_TRUE(test_support::spinUntil(
        [&] { return child<QToolButton>(switcher, "portfolio-switcher")->isVisible(); }, partsPatience()));
    // The blanks typed around the name are gone; the two before the arrow belong to the label.
    EXPECT_EQ(child<QToolButton>(switcher, "portfolio-switcher")->text(), u"Travel  ▾"_s);
    // A copy, so both ids stay at hand while the active portfolio changes below.
    const QList<PortfolioChoice> list = app->lists().portfolioChoices().value();
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(app->lists().activePortfolio().value(), list[1].id);

    // The menu lists both, the active one checked, then "New portfolio…".
    QMenu *menu = child<QToolButton>(switcher, "portfolio-switcher")->menu();
    // Actions 0 and 1 are the portfolios in the order of the list, and action 3 is the entry for a
    // new one.
    ASSERT_EQ(menu->actions().size(), 4);
    EXPECT_FALSE(menu->actions()[0]->isChecked());
    EXPECT_TRUE(menu->actions()[1]->isChecked());
    EXPECT_EQ(menu->actions()[3]->text(), u"New portfolio…"_s);
    menu->actions()[0]->trigger();
    EXPECT_EQ(app->lists().activePortfolio().value(), list[0].id);
    EXPECT_EQ(child<QToolButton>(switcher, "portfolio-switcher")->text(), u"Main  ▾"_s);
}

TEST_F(ShellPartsFixture, TheBackupChipAndTheBadgesFollowTheirCells)
{
    AppShell &shown = showShell();
    EXPECT_EQ(shown.lastBackupText(), QString()) << "no backup: no chip";
    // Ninety seconds hold one whole minute and the rest is dropped. The time is taken from the
    // fake clock, so the text cannot change while the test runs.
    app->document().lastBackupTime().set(clock.now().addSecs(-90));
    EXPECT_EQ(shown.lastBackupText(), u"Backup 1m ago"_s);

    // Choosing Settings in the rail while the doctor has notices opens its Document tab.
    app->navigation().badges().doctorNotices.set(2);
    const int settings = destinationIndex(state->destinations(), DestinationId::settings);
    SideRail &rail = *child<SideRail>(shown, "sideRail");
    // A list widget receives its mouse events in the viewport, and the item's rectangle is in
    // viewport coordinates. The rail's rows follow the destinations, so the index found above
    // serves as the row.
    QTest::mouseClick(rail.viewport(), Qt::LeftButton, {}, rail.visualItemRect(rail.item(settings)).center());
    EXPECT_EQ(shownId(), DestinationId::settings);
    EXPECT_EQ(app->navigation().settingsJumpToTab().value(), SettingsTab::document);
}

// Each limit is tried close to where the wording changes. The days are counted by elapsed time and
// not by the calendar: 47 hours before noon on 15 December is 13:00 on the 13th, two dates back,
// and still reads "yesterday".
TEST(LastBackupRelative, CountsFromMinutesToTheShortDate)
{
    const AppLocalizationsEn en;
    const QDateTime now(QDate(2026, 12, 15), QTime(12, 0));
    const AtelioDateFormat dmy(DateOrder::dayFirst);
    struct Case {
        qint64 secondsAgo;
        const char *text;
    };
    // A negative age is a backup dated in the future, as after a clock change, and reads "just
    // now". From seven days on the date itself is given: 15 December less 7 days is 08/12/2026
    // with the day first.
    const Case cases[] = {
        {-30, "just now"},
        {59, "just now"},
        {90, "1m ago"},
        {3599, "59m ago"},
        {3600, "1h ago"},
        {25 * 3600, "yesterday"},
        {47 * 3600, "yesterday"},
        {48 * 3600, "2d ago"},
        {6 * 86400, "6d ago"},
        {7 * 86400, "08/12/2026"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(lastBackupRelative(en, now.addSecs(-c.secondsAgo), now, dmy), QString::fromUtf8(c.text))
            << c.secondsAgo;
}

TEST(ArchiveResultMessages, NameEachOutcomeAndMarkTheFailures)
{
    const AppLocalizationsEn en;
    using K = document::ArchiveFlowKind;
    // Builds a result as the archive flow would return it. A negative written count leaves the
    // outcome out altogether, and an empty removed leaves out only the removal.
    const auto result = [](K kind, int written, std::optional<int> removed) {
        document::ArchiveFlowResult r;
        r.kind = kind;
        if (written >= 0) {
            document::ArchiveOutcome outcome;
            outcome.written.path = u"/d/Archive.tldb"_s;
            outcome.written.transactionCount = written;
            if (removed)
                outcome.removal = document::ArchiveRemoval {*removed};
            r.outcome = outcome;
        }
        return r;
    };
    // No message at all is expected for a cancelled flow. The flag after a text marks a failure
    // and is left out for a success.
    struct Case {
        document::ArchiveFlowResult result;
        std::optional<ArchiveResultMessage> message;
    };
    // The rows with 3 written and 1 or 3 removed show which number the text uses: with 1 it says
    // "removed 1 transaction", although three were archived.
    const Case cases[] = {
        {result(K::cancelled, -1, {}), std::nullopt},
        {result(K::archived, 1, {}), ArchiveResultMessage {u"Archived 1 transaction to /d/Archive.tldb."_s}},
        {result(K::archived, 12, {}),
            ArchiveResultMessage {u"Archived 12 transactions to /d/Archive.tldb."_s}},
        {result(K::archivedAndRemoved, 3, 1),
            ArchiveResultMessage {
                u"Archived to /d/Archive.tldb and removed 1 transaction from this document."_s}},
        {result(K::archivedAndRemoved, 3, 3),
            ArchiveResultMessage {
                u"Archived to /d/Archive.tldb and removed 3 transactions from this document."_s}},
        {result(K::failed, -1, {}),
            ArchiveResultMessage {
                u"The archive could not be saved. Nothing was removed from this document."_s, true}},
        {result(K::notRemovedNoBackup, 3, {}),
            ArchiveResultMessage {
                u"The archive was saved, but a backup of this document could not be made first, so nothing was removed."_s,
                true}},
        {result(K::notRemovedDocumentChanged, 3, {}),
            ArchiveResultMessage {
                u"The archive was saved, but this document was closed or replaced meanwhile, so nothing was removed."_s,
                true}},
        {result(K::notRemovedBalance, 3, {}),
            ArchiveResultMessage {
                u"The archive was saved, but removing the transactions would have changed an account balance, so nothing was removed."_s,
                true}},
        {result(K::notRemovedFailed, 3, {}),
            ArchiveResultMessage {
                u"The archive was saved, but removing the transactions failed, so nothing was removed."_s,
                true}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(archiveResultMessage(en, c.result), c.message) << int(c.result.kind);
    EXPECT_TRUE(AppLocalizationsEn().archiveConfirmBody(1).startsWith(u"1 transaction will be removed"_s));
    // Zero takes the plural form, like every number here other than one.
    EXPECT_TRUE(AppLocalizationsEn().archiveConfirmBody(0).startsWith(u"0 transactions will be removed"_s));
}

TEST(NumberFormatNotice, TellsTheCommaExampleOnlyWhenTheDecimalMarkIsAComma)
{
    const AppLocalizationsEn en;
    struct Case {
        NumberMarks marks;
        int paragraphs;
    };
    // The first mark of each pair is the decimal one. A comma there gives the extra paragraph
    // whatever separates the thousands, so the first and third rows have four paragraphs.
    const Case cases[] = {
        {{u","_s, u"."_s}, 4},
        {{u"."_s, u"'"_s}, 3},
        {{u","_s, u"\u00A0"_s}, 4},
        {{u"."_s, u""_s}, 3},
    };
    for (const Case &c : cases) {
        const auto content = numberFormatNoticeContent(c.marks);
        ASSERT_TRUE(content) << c.marks.toString().toStdString();
        const QStringList lines = numberFormatNoticeLines(en, *content);
        // Must be an ASSERT, as the checks below read the first, the last and the third line.
        ASSERT_EQ(lines.size(), c.paragraphs) << c.marks.toString().toStdString();
        EXPECT_EQ(
            lines.front(), u"Where Atelio showed 1,234.56 until now, it shows %1."_s.arg(c.marks.sample()));
        EXPECT_EQ(lines.back(), u"To change this, open Settings ▸ Appearance ▸ Number format."_s);
        if (c.paragraphs == 4) {
            EXPECT_TRUE(lines[2].startsWith(u"A comma now marks the decimals"_s));
        }
    }
}

TEST_F(ShellPartsFixture, TheNumberFormatNoticeWaitsForTheDialogAndClosesOnlyByOk)
{
    AppShell &shown = showShell();
    SettingsCells &settings = app->settings();
    auto *busy = new QDialog(&shown);
    busy->show();
    showNumberFormatNotice(&shown, settings, app->numberFormatNoticeStore());
    // A short real wait, because there is no event to spin for when the point is that nothing
    // appears.
    QTest::qWait(50);
    EXPECT_EQ(shown.findChild<QDialog *>(u"number-format-notice"_s), nullptr);
    delete busy;
    ASSERT_TRUE(test_support::spinUntil(
        [&] { return shown.findChild<QDialog *>(u"number-format-notice"_s) != nullptr; }, partsPatience()));
    // Only when the marks changed: here the user's region writes a comma.
    auto *notice = shown.findChild<QDialog *>(u"number-format-notice"_s);
    EXPECT_TRUE(settings.numberFormatNoticeOpen().value());
    // Asked for a second time while the first notice is open, the call must not add another
    // dialog.
    showNumberFormatNotice(&shown, settings, app->numberFormatNoticeStore());
    EXPECT_EQ(shown.findChildren<QDialog *>(u"number-format-notice"_s).size(), 1) << "one at a time";
    QTest::keyClick(notice, Qt::Key_Escape);
    EXPECT_TRUE(notice->isVisible());
    // The notice is closed through the first push button found in it. The open cell may clear a
    // little later, so the test spins for that.
    QTest::mouseClick(notice->findChild<QPushButton *>(), Qt::LeftButton);
    ASSERT_TRUE(
        test_support::spinUntil([&] { return !settings.numberFormatNoticeOpen().value(); }, partsPatience()));
    EXPECT_TRUE(settings.numberFormatNoticeDismissed().value());
    // Read back from the store itself, so the check covers what was kept and not only the cells in
    // memory.
    EXPECT_EQ(await(app->numberFormatNoticeStore().load()), NumberFormatNoticeState::done);
}

TEST_F(ShellPartsFixture, TheMoreSheetStandsOverTheWindowAndEscapeChangesNothing)
{
    AppShell &shown = showShell();
    // 500 is below the 600 pixels at which the shell changes to the bottom bar, and the More entry
    // is on that bar.
    shown.resize(500, 800);
    QWidget *sheet = nullptr;
    QObject::connect(child<CompactNavigationBar>(shown, "compactBar"), &CompactNavigationBar::moreSheetShown,
        [&](QWidget *s) { sheet = s; });
    child<CompactNavigationBar>(shown, "compactBar")->choose(4);
    ASSERT_NE(sheet, nullptr);
    // The sheet is a child widget laid over the shell, not a window of its own, so the shell stays
    // the active window and keeps getting the keys.
    EXPECT_FALSE(sheet->isWindow());
    EXPECT_EQ(sheet->window(), &shown);
    auto *rows = sheet->findChild<QListWidget *>();
    EXPECT_EQ(QApplication::focusWidget(), rows) << "the keyboard is in the sheet";
    QTest::keyClick(rows, Qt::Key_Escape);
    EXPECT_EQ(shownId(), DestinationId::home);
    EXPECT_FALSE(sheet->isVisible()) << "dismissed";

    child<CompactNavigationBar>(shown, "compactBar")->choose(4);
    // The second choose(4) has set sheet again through the signal, so the list is looked up in the
    // sheet now open. End goes to its last row, Settings, and Return opens it.
    auto *list = sheet->findChild<QListWidget *>();
    QTest::keyClick(list, Qt::Key_End);
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_EQ(shownId(), DestinationId::settings);
}

} // namespace
} // namespace tl::ui
