// Goals: progress on tiles and the home card, the page driven by keys and
// clicks, and the form's checks, edits and failed writes.
#include "tl_ui_goals/goals_page.h"

#include "tl_design/date_picker.h"
#include "tl_design/theme.h"
#include "tl_l10n/app_localizations.h"
#include "tl_state/prefs/formats.h"
#include "tl_store/account_store.h"
#include "tl_store/budget_store.h"
#include "tl_store/store_access.h"
#include "tl_testing/find_widget.h"
#include "tl_testing/page_fixture.h"

#include <QCalendarWidget>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>

namespace tl::ui {
namespace {

using page_testing::eventually;
using tl::test_support::child;
using tl::test_support::childOrNull;

// One shared set of English texts, built on first use and kept until the process ends, so the
// returned reference stays valid wherever a test holds it.
const AppLocalizations &en()
{
    static const AppLocalizationsEn texts;
    return texts;
}

// Builds a ledger in memory, with no database behind it. Each entry is an id, a name and a balance
// as text; a null balance adds the account but no balance row, which is how the case without a
// computed balance is made.
AccountsLedger ledgerOf(std::initializer_list<std::tuple<std::int64_t, const char *, const char *>> accounts)
{
    AccountsLedger ledger;
    for (const auto &[id, name, balance] : accounts) {
        // Every account opens at 7, a figure unlike the balances given, so a result drawn from the
        // opening balance can be told from one drawn from the balance row: 7 of a target of 70
        // reads as 10%.
        ledger.accounts.push_back({.id = id, .name = QString::fromUtf8(name), .initialBalance = Decimal(7)});
        if (balance)
            ledger.balances.insert(id, Decimal::parse(QString::fromLatin1(balance)));
    }
    return ledger;
}

// Makes a goal as the tiles and the form receive it. Tests that store the result pass id 0,
// because storedGoal leaves the id out of the insert.
GoalEntry goal(std::int64_t id, const char *name, GoalType type, std::int64_t account, const char *amount,
    std::optional<QDate> date = std::nullopt)
{
    return {.id = id,
        .name = QString::fromUtf8(name),
        .typeCode = code(type),
        .linkedAccountId = account,
        .targetAmount = Decimal::parse(QString::fromLatin1(amount)),
        .targetDate = date};
}

// Savings progress is the balance over the target: 1250 of 5000 gives 25%, and 1250 of 1000 stops
// at 100%. Debt progress is the part of the starting debt already paid: 5000 owed at first and
// 2000 now gives 3000 / 5000, or 60%. An achieved goal is not behind even when its date has
// passed, as "Small" shows.
TEST(GoalTiles, ProgressStateAndLineFollowTheBalanceAndTheDay)
{
    const QDate today(2026, 11, 20);
    // The expected lines are put together with this same formatter, so the cases pin the wording
    // and the order of the parts, not how a date is spelled.
    const AtelioDateFormat dates(DateOrder::dayFirst);
    AccountsLedger ledger = ledgerOf({{1, "Savings", "1250"}, {2, "Card", "-2000"}, {3, "Fresh", nullptr}});
    struct Case {
        GoalEntry goal;
        QString line;
        bool achieved;
        bool behind;
        // Left empty where the case does not check the kind line.
        QString kind;
    };
    // An unknown account counts as a balance of zero, which works in opposite ways for the two
    // types: a savings goal has nothing saved and stands at 0%, while a debt goal owes nothing and
    // is therefore achieved at 100%.
    const Case cases[] = {
        {goal(1, "House", GoalType::savings, 1, "5000"), QStringLiteral("25%"), false, false,
            QStringLiteral("Savings · Savings")},
        {goal(1, "Small", GoalType::savings, 1, "1000", QDate(2026, 1, 1)),
            QStringLiteral("100% · Achieved · by ") + dates.named(QDate(2026, 1, 1)), true, false, {}},
        {goal(1, "Late", GoalType::savings, 1, "5000", QDate(2026, 11, 19)),
            QStringLiteral("25% · Behind schedule · by ") + dates.named(QDate(2026, 11, 19)), false, true,
            {}},
        // Due today is not late yet.
        {goal(1, "Today", GoalType::savings, 1, "5000", today),
            QStringLiteral("25% · by ") + dates.named(today), false, false, {}},
        {goal(2, "Card", GoalType::debtPayoff, 2, "5000"), QStringLiteral("60%"), false, false,
            QStringLiteral("Debt payoff · Card")},
        // No balance row: the opening balance; an unknown account: nothing.
        {goal(3, "Fresh", GoalType::savings, 3, "70"), QStringLiteral("10%"), false, false, {}},
        {goal(4, "Gone", GoalType::savings, 99, "70"), QStringLiteral("0%"), false, false,
            QStringLiteral("Savings · —")},
        {goal(5, "Gone debt", GoalType::debtPayoff, 99, "70"), QStringLiteral("100% · Achieved"), true, false,
            {}},
    };
    for (const Case &c : cases) {
        // The day is passed in instead of read from the system, so the late and due-today cases
        // give the same result whenever the test runs.
        const GoalTile tile = goalTileOf(c.goal, ledger, today, dates, en());
        EXPECT_EQ(tile.progressLine, c.line) << c.goal.name.toStdString();
        EXPECT_EQ(tile.achieved, c.achieved) << c.goal.name.toStdString();
        EXPECT_EQ(tile.behind, c.behind) << c.goal.name.toStdString();
        if (!c.kind.isEmpty()) {
            EXPECT_EQ(tile.kindLine, c.kind) << c.goal.name.toStdString();
        }
    }
}

// The same account answers differently by goal type: savings takes the full balance of 1500,
// holdings included, while debt payoff takes the cash figure of -300, since holdings do not reduce
// what is owed.
TEST(GoalTiles, AnInvestmentAccountsHoldingsCountForSavingsOnly)
{
    AccountsLedger ledger = ledgerOf({{1, "Broker", "1500"}});
    // Only the cash map is changed here; the balance of 1500 stays in its own map, so both figures
    // exist for account 1 and the goal's type decides between them.
    ledger.cashBalances.insert(1, Decimal(-300));
    EXPECT_EQ(goalBalanceOf(goal(1, "Grow", GoalType::savings, 1, "3000"), ledger), Decimal(1500));
    EXPECT_EQ(goalBalanceOf(goal(2, "Margin", GoalType::debtPayoff, 1, "600"), ledger), Decimal(-300));
    // An account without holdings has no cash figure: its balance serves both.
    EXPECT_EQ(goalBalanceOf(goal(3, "Plain", GoalType::debtPayoff, 2, "1"), ledgerOf({{2, "X", "-5"}})),
        Decimal(-5));
}

// Adds goal and account helpers to the page fixture. Tests write their starting data straight
// through the stores, drive the widgets, then read the stores again, so a check on stored data
// does not depend on what the page shows.
class GoalsScreenTest : public page_testing::PageFixture {
protected:
    GoalsScreenOptions options() { return {state->goals(), clock}; }
    // Returns the id of the new account, which a goal needs as its link. The opening amount
    // doubles as the balance in these tests, since no transactions are added.
    std::int64_t account(const char *name, const char *opening)
    {
        return onDocument([=](db::AppDatabase &d) {
            return db::AccountStore(d).addAccount(
                Decimal::parse(QString::fromLatin1(opening)), QString::fromUtf8(name));
        });
    }
    // Inserts past the form and its checks. The entry's id is ignored and the store's own is
    // returned; the goal goes into portfolio 1, the one that stored() reads back.
    std::int64_t storedGoal(const GoalEntry &g)
    {
        return onDocument([g](db::AppDatabase &d) {
            return db::GoalStore(d).addGoal(db::GoalsCompanion::insert({.portfolioId = 1,
                .name = g.name,
                .type = g.typeCode,
                .linkedAccountId = g.linkedAccountId,
                .targetAmount = g.targetAmount,
                .targetDate = g.targetDate}));
        });
    }
    // Reads the database itself and not the page's model, so it shows what was really written even
    // while the page has yet to catch up.
    QList<db::Goal> stored()
    {
        return onDocument([](db::AppDatabase &d) { return db::GoalStore(d).goals(1); });
    }
    // Waits for the form to appear under the given widget. The result can be null, so callers
    // check it before use.
    GoalFormDialog *form(QWidget *under) { return waitFor<GoalFormDialog>(under); }
    // An ASSERT in here leaves only this helper, not the test that called it; the test is marked
    // failed but runs on.
    static void chooseAccount(GoalFormDialog *f, const QString &name)
    {
        // The accounts reach the combo box some time after the form opens, so a key typed before
        // the name is listed would select nothing.
        ASSERT_TRUE(eventually([&] { return child<QComboBox>(f, "goal-account")->findText(name) >= 0; }));
        child<QComboBox>(f, "goal-account")->setFocus();
        // The keyboard picks the account: type its first letter.
        QTest::keyClicks(child<QComboBox>(f, "goal-account"), name.left(1));
        // Typing one letter is enough only while no other listed account starts with it; this
        // check catches a wrong match.
        ASSERT_EQ(child<QComboBox>(f, "goal-account")->currentText(), name);
    }
    // Gives an empty string when no failure bar is up, so tests can wait for the text to become
    // non-empty. The flag is tested first because current() is dereferenced only when there is a
    // bar to read.
    QString failureShown() { return snacks.isShowingFailureSnackBar() ? snacks.current()->text : QString(); }
};

// Parented to the window above the themed root, the form opened light in the dark theme.
TEST_F(GoalsScreenTest, TheGoalFormOpensInTheDarkTheme)
{
    QWidget &page = showInDarkRoot();
    QDialog *dialog = showAddGoalDialog(&page, options());
    // The colours are checked only once the window is on screen, when its style has been applied.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    expectDark(dialog);
    dialog->done(0);
}

TEST_F(GoalsScreenTest, AGoalIsAddedFromTheEmptyPageByKeyboard)
{
    account("Savings", "1250");
    auto &page = show(std::make_unique<GoalsPage>(options()));
    ASSERT_TRUE(eventually([&] { return page.showsEmptyState(); }));
    ASSERT_TRUE(child<QPushButton>(page, "goals-add")->isVisible());

    // Both add buttons open the form; Cancel writes nothing.
    QTest::mouseClick(child<QPushButton>(page, "goals-add"), Qt::LeftButton);
    GoalFormDialog *first = form(&page);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->windowTitle(), QStringLiteral("Add goal"));
    // The form is destroyed after it closes, and QPointer turns null at that moment. Waiting for
    // that before opening the second form keeps form() from finding the first one again.
    QPointer<GoalFormDialog> firstGuard(first);
    QTest::mouseClick(child<QPushButton>(first, "goal-cancel"), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return firstGuard.isNull(); }));

    QTest::mouseClick(child<QPushButton>(page, "goals-empty-add"), Qt::LeftButton);
    GoalFormDialog *f = form(&page);
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(eventually([&] { return child<QLineEdit>(f, "goal-name")->hasFocus(); }));
    EXPECT_EQ(child<QLabel>(f, "amountLabel")->text(), QStringLiteral("Target amount (saving toward)"));

    // Blank name: the field says so and nothing is written.
    QTest::mouseClick(child<QPushButton>(f, "goal-save"), Qt::LeftButton);
    // The checks run from the top of the form down, and each save in this test gets one step
    // further: the blank name, then the zero amount, then the missing account.
    EXPECT_EQ(child<QLabel>(f, "nameMessage")->text(), QStringLiteral("Required"));
    // The spaces around the name are typed on purpose: the stored name is expected to be "House",
    // so the form trims it before writing.
    QTest::keyClicks(child<QLineEdit>(f, "goal-name"), QStringLiteral("  House  "));
    QTest::keyClicks(child<QLineEdit>(f, "goal-amount"), QStringLiteral("0"));
    QTest::mouseClick(child<QPushButton>(f, "goal-save"), Qt::LeftButton);
    // The message from the previous save has to go once the name is filled in, even though this
    // save is refused for another reason.
    EXPECT_FALSE(child<QLabel>(f, "nameMessage")->isVisible());
    EXPECT_EQ(child<QLabel>(f, "amountMessage")->text(), QStringLiteral("Target amount must not be zero."));
    // keyClicks adds to the text already there, so without the clear the field would hold "05000".
    child<QLineEdit>(f, "goal-amount")->clear();
    QTest::keyClicks(child<QLineEdit>(f, "goal-amount"), QStringLiteral("5000"));
    QTest::mouseClick(child<QPushButton>(f, "goal-save"), Qt::LeftButton);
    // A missing account is reported in the form's general error line, the same label that shows a
    // failed write, not in a message beside a field.
    EXPECT_EQ(child<QLabel>(f, "goal-error")->text(), QStringLiteral("Choose an account."));
    EXPECT_TRUE(stored().isEmpty());

    chooseAccount(f, QStringLiteral("Savings"));
    QPointer<GoalFormDialog> guard(f);
    child<QPushButton>(f, "goal-save")->setFocus();
    // Space presses the focused button, so the save is done without the mouse.
    QTest::keyClick(child<QPushButton>(f, "goal-save"), Qt::Key_Space);
    // The form goes away only after a save that worked, so by now the goal can be read from the
    // store.
    ASSERT_TRUE(eventually([&] { return guard.isNull(); }));
    const QList<db::Goal> goals = stored();
    ASSERT_EQ(goals.size(), 1);
    EXPECT_EQ(goals[0].name, QStringLiteral("House"));
    EXPECT_EQ(goals[0].targetAmount, Decimal(5000));
    // The type was never touched in the form, so a new goal starts as savings, stored as 1; debt
    // payoff is stored as 2.
    EXPECT_EQ(goals[0].type, 1);
    EXPECT_FALSE(goals[0].targetDate.has_value());
    // The page picks up the new goal by itself, with no reload asked for: the row appears and the
    // empty state gives way.
    ASSERT_TRUE(eventually([&] { return page.model().rowCount() == 1 && !page.showsEmptyState(); }));
    EXPECT_EQ(page.model().rows()[0].progressLine, QStringLiteral("25%"));
}

// Covers editing: what the form shows for a stored debt goal, which parts are locked, and that
// clearing the date reaches the database.
TEST_F(GoalsScreenTest, ADebtGoalEditsWithItsTypeFixedAndItsDateKeptOrCleared)
{
    const std::int64_t card = account("Card", "-4000");
    const QDate due(2027, 6, 30);
    storedGoal(goal(0, "Card", GoalType::debtPayoff, card, "10000", due));
    auto &page = show(std::make_unique<GoalsPage>(options()));
    // The balances come in their own read, after the goals.
    ASSERT_TRUE(eventually([&] {
        // 10000 owed at first and 4000 now gives 6000 / 10000, or 60%. Only the start is compared
        // because the goal has a date, which follows the percentage in the line. Waiting for the
        // row alone would not do, as it can appear before its balance.
        return page.model().rowCount() == 1
            && page.model().rows()[0].progressLine.startsWith(QStringLiteral("60%"));
    }));

    // The keyboard opens the tile's menu; Edit opens the form.
    child<QListView>(page, "goals-list")->setFocus();
    QTest::keyClick(child<QListView>(page, "goals-list"), Qt::Key_Return);
    QMenu *menu = waitFor<QMenu>(&page, QStringLiteral("goal-menu"));
    ASSERT_NE(menu, nullptr);
    // A menu opened this way has no entry selected yet; Down moves to the first, Edit, and Return
    // triggers it.
    QTest::keyClick(menu, Qt::Key_Down);
    QTest::keyClick(menu, Qt::Key_Return);
    GoalFormDialog *f = form(&page);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->windowTitle(), QStringLiteral("Edit goal"));
    EXPECT_EQ(child<QComboBox>(f, "goal-type")->currentText(), QStringLiteral("Debt payoff"));
    // The type decides how progress is worked out and what the amount means, so it is shown but
    // cannot be changed on an existing goal.
    EXPECT_FALSE(child<QComboBox>(f, "goal-type")->isEnabled());
    EXPECT_EQ(child<QLabel>(f, "amountLabel")->text(), QStringLiteral("Starting balance owed"));
    // The amount comes back as plain digits without grouping, in a form that can be edited and
    // read again.
    EXPECT_EQ(child<QLineEdit>(f, "goal-amount")->text(), QStringLiteral("10000"));
    ASSERT_TRUE(eventually(
        [&] { return child<QComboBox>(f, "goal-account")->currentText() == QStringLiteral("Card"); }));
    EXPECT_EQ(child<QPushButton>(f, "goal-save")->text(), QStringLiteral("Save"));

    // Picking the same day keeps the stored one; Clear removes it.
    QTest::mouseClick(child<QPushButton>(f, "goal-pick-date"), Qt::LeftButton);
    auto *picker = waitFor<design::DatePickerDialog>(f);
    ASSERT_NE(picker, nullptr);
    // The calendar opens on the stored date, so accepting it untouched must give that same day
    // back.
    EXPECT_EQ(picker->calendar()->selectedDate(), due);
    picker->accept();
    ASSERT_TRUE(eventually([&] { return !picker->isVisible(); }));
    EXPECT_EQ(f->targetDate(), due);
    ASSERT_TRUE(child<QToolButton>(f, "goal-clear-date")->isVisible());
    EXPECT_EQ(child<QToolButton>(f, "goal-clear-date")->accessibleName(), QStringLiteral("Clear"));
    QTest::mouseClick(child<QToolButton>(f, "goal-clear-date"), Qt::LeftButton);
    // The clear button is there only while a date is set, so it disappears together with the date
    // it removed.
    EXPECT_FALSE(child<QToolButton>(f, "goal-clear-date")->isVisible());
    EXPECT_EQ(child<QLabel>(f, "goal-date")->text(), QStringLiteral("No target date"));
    // Taken before the click, because the form may be destroyed while the save is being handled
    // and f must not be used after that.
    QPointer<GoalFormDialog> guard(f);
    QTest::mouseClick(child<QPushButton>(f, "goal-save"), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return guard.isNull(); }));
    const QList<db::Goal> goals = stored();
    ASSERT_EQ(goals.size(), 1);
    // Clearing has to write an empty date over the stored one; leaving the column out of the
    // update would keep 30 June 2027.
    EXPECT_FALSE(goals[0].targetDate.has_value());
    EXPECT_EQ(goals[0].type, 2);
}

// One trigger makes both writes fail. A failed save is reported inside the form, which stays open,
// while a failed delete has no form to report in and uses the snack bar.
TEST_F(GoalsScreenTest, AFailedSaveKeepsTheFormAndAFailedDeleteIsReported)
{
    const std::int64_t savings = account("Savings", "10");
    storedGoal(goal(0, "Trip", GoalType::savings, savings, "100"));
    auto &page = show(std::make_unique<GoalsPage>(options()));
    ASSERT_TRUE(eventually([&] { return page.model().rowCount() == 1; }));

    // SQLite aborts every UPDATE on the table while this trigger exists. The delete further down
    // is expected to fail under it too, so deleting a goal also goes through an UPDATE of its row.
    exec(QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE ON goals BEGIN SELECT RAISE(ABORT, 'no'); END"));
    // The list view receives mouse events on its viewport, and the tile's menu button is found by
    // its rectangle, not as a child widget, so the click is aimed at the centre of that rectangle.
    QTest::mouseClick(child<QListView>(page, "goals-list")->viewport(), Qt::LeftButton, {},
        page.menuButtonRect(0).center());
    QMenu *menu = waitFor<QMenu>(&page, QStringLiteral("goal-menu"));
    ASSERT_NE(menu, nullptr);
    // Action 0 is Edit and action 1 is Delete; the test relies on this order in the menu.
    menu->actions().at(0)->trigger();
    GoalFormDialog *f = form(&page);
    ASSERT_NE(f, nullptr);
    // Until the stored account is selected, a save would stop at the account check and never reach
    // the database, and the error line would hold the wrong message.
    ASSERT_TRUE(eventually([&] { return child<QComboBox>(f, "goal-account")->currentIndex() >= 0; }));
    // Changes the name to "Trip!", so the later check for "Trip" in the store shows that nothing
    // of the edit was written.
    QTest::keyClicks(child<QLineEdit>(f, "goal-name"), QStringLiteral("!"));
    QTest::mouseClick(child<QPushButton>(f, "goal-save"), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return !child<QLabel>(f, "goal-error")->text().isEmpty(); }));
    EXPECT_TRUE(
        child<QLabel>(f, "goal-error")->text().startsWith(QStringLiteral("Could not save this goal: ")));
    // Save must be usable again after the failure, so the user can retry without typing everything
    // anew.
    EXPECT_TRUE(child<QPushButton>(f, "goal-save")->isEnabled());
    EXPECT_TRUE(f->isVisible());
    EXPECT_EQ(stored()[0].name, QStringLiteral("Trip"));
    QTest::mouseClick(child<QPushButton>(f, "goal-cancel"), Qt::LeftButton);

    // Delete asks first; a refused write shows once in the snack bar and the goal stays.
    QTest::mouseClick(child<QListView>(page, "goals-list")->viewport(), Qt::LeftButton, {},
        page.menuButtonRect(0).center());
    menu = waitFor<QMenu>(&page, QStringLiteral("goal-menu"));
    ASSERT_NE(menu, nullptr);
    menu->actions().at(1)->trigger();
    auto *question = waitFor<QMessageBox>(&page, QStringLiteral("confirm"));
    ASSERT_NE(question, nullptr);
    QTest::mouseClick(question->findChild<QPushButton *>(QStringLiteral("confirm-accept")), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return !failureShown().isEmpty(); }));
    EXPECT_TRUE(failureShown().startsWith(QStringLiteral("Could not delete this goal: ")));
    EXPECT_EQ(stored().size(), 1);

    // With the trigger gone the same steps succeed, which shows that the failed attempt left the
    // page able to delete.
    exec(QStringLiteral("DROP TRIGGER refuse"));
    QTest::mouseClick(child<QListView>(page, "goals-list")->viewport(), Qt::LeftButton, {},
        page.menuButtonRect(0).center());
    menu = waitFor<QMenu>(&page, QStringLiteral("goal-menu"));
    menu->actions().at(1)->trigger();
    question = waitFor<QMessageBox>(&page, QStringLiteral("confirm"));
    QTest::mouseClick(question->findChild<QPushButton *>(QStringLiteral("confirm-accept")), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return page.showsEmptyState(); }));
    EXPECT_TRUE(stored().isEmpty());
}

// The counterpart for a new goal: the insert is refused, and what was typed must still be in the
// form.
TEST_F(GoalsScreenTest, AFailedAddKeepsTheFormWithItsInput)
{
    account("Savings", "10");
    // Blocks inserts into goals alone, so the accounts can still be read and the form gets as far
    // as the write.
    exec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON goals BEGIN SELECT RAISE(ABORT, 'no'); END"));
    auto &page = show(std::make_unique<GoalsPage>(options()));
    QTest::mouseClick(child<QPushButton>(page, "goals-add"), Qt::LeftButton);
    GoalFormDialog *f = form(&page);
    ASSERT_NE(f, nullptr);
    QTest::keyClicks(child<QLineEdit>(f, "goal-name"), QStringLiteral("Bike"));
    QTest::keyClicks(child<QLineEdit>(f, "goal-amount"), QStringLiteral("300"));
    chooseAccount(f, QStringLiteral("Savings"));
    QTest::mouseClick(child<QPushButton>(f, "goal-save"), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return !child<QLabel>(f, "goal-error")->text().isEmpty(); }));
    EXPECT_TRUE(
        child<QLabel>(f, "goal-error")->text().startsWith(QStringLiteral("Could not save this goal: ")));
    EXPECT_EQ(child<QLineEdit>(f, "goal-name")->text(), QStringLiteral("Bike"));
    EXPECT_TRUE(child<QPushButton>(f, "goal-cancel")->isEnabled());
    EXPECT_TRUE(stored().isEmpty());
    QTest::keyClick(f, Qt::Key_Escape);
}

// Drives the card through the factory the home page would use, from no goals to four, then opens
// the full page by button, key and click, and closes it by button and by Escape.
TEST_F(GoalsScreenTest, TheHomeCardShowsThreeGoalsAndOpensTheGoalsPage)
{
    const std::int64_t savings = account("Savings", "1250");
    auto window = std::make_unique<QWidget>();
    QWidget &host = show(std::move(window), {500, 400});
    QWidget *opened = nullptr;
    // The state is handed over as a function, so the card asks for it when needed; the clock is
    // the fixture's own.
    const HomeCardFactory card
        = goalsHomeCard(AreaContext {.state = [this]() -> AppState & { return *state; }, .clock = clock});
    // This callback stands where the home page would: it is given the finished goals page, takes
    // it as a child, lays it over the whole host and remembers it for the checks below.
    auto *panel = qobject_cast<GoalsSummaryPanel *>(card(&host, [&](QWidget *page) {
        opened = page;
        page->setParent(&host);
        page->setGeometry(host.rect());
        page->show();
    }));
    ASSERT_NE(panel, nullptr);
    // Framed as the home page's other panels: the theme's card rule reaches it.
    EXPECT_TRUE(panel->property("card").toBool());
    EXPECT_NE(qobject_cast<QFrame *>(panel), nullptr);
    panel->resize(460, 300);
    panel->show();
    // The hint shows that the card has dealt with an empty list, so the goals added next arrive as
    // a change to a card already on screen.
    ASSERT_TRUE(
        eventually([&] { return panel->findChild<QLabel *>(QStringLiteral("home-goals-hint")) != nullptr; }));

    for (const auto &[name, target] : {std::pair {"One", "1000"}, std::pair {"Two", "5000"},
             std::pair {"Three", "2500"}, std::pair {"Four", "100"}})
        storedGoal(goal(0, name, GoalType::savings, savings, target));
    // The card has room for three rows; the fourth goal is only counted.
    ASSERT_TRUE(eventually([&] { return panel->moreText() == QStringLiteral("+1 more"); }));
    // Newest first.
    EXPECT_EQ(panel->rowTexts(),
        QStringList({QStringLiteral("Four 100%"), QStringLiteral("Three 50%"), QStringLiteral("Two 25%")}));
    const QList<QRgb> colors = panel->barColors();
    ASSERT_EQ(colors.size(), 3);
    // A reached goal's bar takes the palette's positive colour and the others the theme's primary
    // one. Both are looked up from the panel's own scheme, so the check holds for whichever theme
    // it has.
    EXPECT_EQ(colors[0], design::FinanceColors::palette(design::schemeOf(panel).brightness, false).positive);
    EXPECT_EQ(colors[1], design::schemeOf(panel).primary);

    QTest::mouseClick(child<QToolButton>(panel, "home-goals-add"), Qt::LeftButton);
    auto *goals = qobject_cast<GoalsPage *>(opened);
    ASSERT_NE(goals, nullptr);
    ASSERT_TRUE(eventually([&] { return goals->model().rowCount() == 4; }));
    // The back button destroys the page, so the test watches it through a guard and does not touch
    // the raw pointer afterwards.
    QPointer<GoalsPage> guard(goals);
    QTest::mouseClick(child<QPushButton>(goals, "goals-back"), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return guard.isNull(); }));

    // Reset so that the next check can pass only if the key press really opens a new page.
    opened = nullptr;
    child<QWidget>(panel, "home-goals-body")->setFocus();
    QTest::keyClick(child<QWidget>(panel, "home-goals-body"), Qt::Key_Return);
    ASSERT_NE(qobject_cast<GoalsPage *>(opened), nullptr);
    guard = qobject_cast<GoalsPage *>(opened);
    QTest::keyClick(opened, Qt::Key_Escape);
    ASSERT_TRUE(eventually([&] { return guard.isNull(); }));
    QTest::mouseClick(child<QWidget>(panel, "home-goals-body"), Qt::LeftButton);
    EXPECT_NE(opened, nullptr);
}

} // namespace
} // namespace tl::ui
