/*
 * Drives the accounts page and its form as a person would, through keys, clicks and drag events,
 * against a real document. A test seeds groups and accounts through the stores, shows the page or
 * the form, and reads the outcome from the widgets, the shared state or the document again. Work
 * on the document reaches the widgets later, so tests wait with eventually for the state they need
 * before they act or compare. The rows are addressed by their keys, not their positions, because
 * positions shift as sections fold and accounts move.
 */
#include "accounts_fixture.h"

#include "tl_design/currency_picker_field.h"
#include "tl_design/gauge_and_reveal.h"
#include "tl_design/theme.h"
#include "tl_state/account_lists.h"
#include "tl_state/areas/accounts/account_cells.h"
#include "tl_store/account_group_store.h"
#include "tl_store/account_store.h"
#include "tl_store/currency_store.h"
#include "tl_testing/find_widget.h"
#include "tl_ui_accounts/account_form_dialog.h"
#include "tl_ui_accounts/accounts_page.h"
#include "tl_ui_accounts/grouped_accounts_view.h"

#include <QDragMoveEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>

namespace tl::ui {
namespace {

using accounts_testing::await;
using accounts_testing::eventually;
using tl::test_support::child;

// Holds the sample document, the page built on it and the lookups by row key that the tests share.
class AccountsPageTest : public accounts_testing::AccountsFixture {
protected:
    struct Ids {
        std::int64_t daily = 0, savings = 0, checking = 0, card = 0, pot = 0;
    };
    // Makes Daily with Checking (100) and Card (-40), and Savings with Pot (5). The reorder calls
    // pin the order, which the keyboard and group tests rely on.
    Ids seed()
    {
        return onDocument([](db::AppDatabase &d) {
            db::AccountGroupStore groups(d);
            db::AccountStore accounts(d);
            Ids ids;
            ids.daily = groups.addAccountGroup(QStringLiteral("Daily"));
            ids.savings = groups.addAccountGroup(QStringLiteral("Savings"));
            groups.reorderGroups({ids.daily, ids.savings});
            ids.checking
                = accounts.addAccount(Decimal(100), QStringLiteral("Checking"), {.groupId = ids.daily});
            ids.card = accounts.addAccount(Decimal(-40), QStringLiteral("Card"), {.groupId = ids.daily});
            ids.pot = accounts.addAccount(Decimal(5), QStringLiteral("Pot"), {.groupId = ids.savings});
            accounts.reorderAccounts({ids.checking, ids.card, ids.pot});
            return ids;
        });
    }
    // Waits for the ledger as well as the rows, since groupKey reads the ledger straight after.
    // The check is an EXPECT because an ASSERT can't be used in a function that returns a value;
    // on a timeout the test goes on.
    AccountsPage &showPage()
    {
        auto page = std::make_unique<AccountsPage>(AccountsScreenOptions {
            .accounts = state->accounts(), .clock = clock, .goToRegister = [this] { ++registerVisits; }});
        AccountsPage &shownPage = show(std::move(page));
        EXPECT_TRUE(eventually([&] {
            return child<GroupedAccountsList>(shownPage, "accounts-list")->rows().rowCount() > 0
                && shownPage.ledger();
        }));
        return shownPage;
    }
    // Builds the section key of a group, from its uid or, failing that, its id. The page must have
    // its ledger by now; a group the ledger lacks gives an empty key.
    [[nodiscard]] static QString groupKey(const AccountsPage &page, std::int64_t id)
    {
        for (const LedgerGroup &g : page.ledger()->groups)
            if (g.id == id)
                return QStringLiteral("group:") + g.uid.value_or(QString::number(id));
        return {};
    }
    [[nodiscard]] static QStringList keys(const GroupedAccountsList &list)
    {
        QStringList out;
        for (const GroupedRow &r : list.rows().rows())
            out << r.key;
        return out;
    }
    // The key should be in the list at the time of the call, so tests wait for it first. The index
    // goes stale when the rows are rebuilt; look it up again instead of keeping it.
    [[nodiscard]] static QModelIndex at(const GroupedAccountsList &list, const QString &key)
    {
        return list.rows().index(list.rows().rowOf(key));
    }
    // Reads the document, not the page. An account without a group and an account that doesn't
    // exist both give nullopt.
    [[nodiscard]] std::optional<std::int64_t> groupOf(std::int64_t account)
    {
        return onDocument([&](db::AppDatabase &d) -> std::optional<std::int64_t> {
            for (const auto &a : db::AccountStore(d).accounts())
                if (a.id == account)
                    return a.groupId;
            return std::nullopt;
        });
    }
    // Counts calls of the page's goToRegister callback.
    int registerVisits = 0;
};

TEST_F(AccountsPageTest, DropZonesAcceptByKind)
{
    const Ids ids = seed();
    // An account in no group, so that there is a section for such accounts, "h:other", to aim at
    // below.
    onDocument([](db::AppDatabase &d) {
        (void)db::AccountStore(d).addAccount(Decimal(1), QStringLiteral("Loose"));
    });
    AccountsPage &page = showPage();
    GroupedAccountsList &list = *child<GroupedAccountsList>(page, "accounts-list");
    const QString daily = groupKey(page, ids.daily);
    const QString savings = groupKey(page, ids.savings);
    ASSERT_TRUE(eventually([&] { return keys(list).contains(QStringLiteral("h:") + savings); }));
    GroupedAccountsModel &model = list.rows();
    const QString checkingRow = QStringLiteral("r:%1").arg(ids.checking);
    // The model hands over the drag data, so the test owns and frees it.
    std::unique_ptr<QMimeData> account(model.mimeData({at(list, checkingRow)}));
    std::unique_ptr<QMimeData> group(model.mimeData({at(list, QStringLiteral("h:") + daily)}));
    ASSERT_TRUE(account && group);
    // Row and column -1 are Qt's way of saying that the drop is on the given index itself, not
    // between rows.
    const auto accepts = [&](const QMimeData *data, const QString &key) {
        return model.canDropMimeData(data, Qt::MoveAction, -1, -1, at(list, key));
    };
    EXPECT_FALSE(accepts(account.get(), checkingRow)); // never onto itself
    // Another account's row, and both the header and the total of another group, take an account.
    // A group can be put at headers but not at an account.
    EXPECT_TRUE(accepts(account.get(), QStringLiteral("r:%1").arg(ids.pot)));
    EXPECT_TRUE(accepts(account.get(), QStringLiteral("h:") + savings));
    EXPECT_TRUE(accepts(account.get(), QStringLiteral("t:") + savings));
    EXPECT_FALSE(accepts(group.get(), QStringLiteral("h:") + daily)); // its own header
    EXPECT_TRUE(accepts(group.get(), QStringLiteral("h:other")));
    EXPECT_FALSE(accepts(group.get(), QStringLiteral("r:%1").arg(ids.pot)));

    // Dropped on another group's total: last in that group, out of its own.
    ASSERT_TRUE(
        model.dropMimeData(account.get(), Qt::MoveAction, -1, -1, at(list, QStringLiteral("t:") + savings))
        == false);
    // The drop reports false although the move goes ahead, so the return value proves nothing; the
    // account's group in the document does.
    ASSERT_TRUE(eventually([&] { return groupOf(ids.checking) == ids.savings; }));

    // Ordered by name, accounts stay put but groups still move.
    state->lists().accountsView().setSortBy(AccountSortBy::nameOrder);
    // Reordering by hand makes no sense in a list sorted by name, so the drag flag leaves the
    // accounts. The new order arrives through the preferences, hence the wait.
    ASSERT_TRUE(eventually([&] {
        return !(model.flags(at(list, QStringLiteral("r:%1").arg(ids.pot))) & Qt::ItemIsDragEnabled);
    }));
    // Groups have an order of their own, which sorting accounts by name doesn't touch.
    EXPECT_TRUE(model.flags(at(list, QStringLiteral("h:") + daily)) & Qt::ItemIsDragEnabled);
}

// A hovered zone that takes the drag shows a line along its top; a row
// never takes itself; dropping hands the zone to the group operations.
TEST_F(AccountsPageTest, TheDropLineMarksWhereADropGoes)
{
    const Ids ids = seed();
    AccountsPage &page = showPage();
    GroupedAccountsList &list = *child<GroupedAccountsList>(page, "accounts-list");
    const QString potRow = QStringLiteral("r:%1").arg(ids.pot);
    ASSERT_TRUE(eventually([&] { return keys(list).contains(potRow); }));
    const QString checkingRow = QStringLiteral("r:%1").arg(ids.checking);
    std::unique_ptr<QMimeData> dragged(list.rows().mimeData({at(list, checkingRow)}));
    ASSERT_TRUE(dragged);
    // Sends the enter and move events that a real drag would, in that order, and tells whether the
    // list took the move. The viewport gets them, as visualRect gives its coordinates.
    const auto hover = [&](const QString &key) {
        const QPoint point = list.visualRect(at(list, key)).center();
        QDragEnterEvent enter(point, Qt::MoveAction, dragged.get(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(list.viewport(), &enter);
        QDragMoveEvent move(point, Qt::MoveAction, dragged.get(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(list.viewport(), &move);
        return move.isAccepted();
    };
    // Checking is the row being dragged; refusing it must leave no zone behind, which -1 stands
    // for.
    EXPECT_FALSE(hover(checkingRow));
    EXPECT_EQ(list.dropZoneRow(), -1);
    ASSERT_TRUE(hover(potRow));
    const int zone = list.rows().rowOf(potRow);
    EXPECT_EQ(list.dropZoneRow(), zone);
    // Grabs what is really painted: the pixel at the top middle of the hovered row has the primary
    // colour, and the one four pixels lower doesn't, so it is a line and not a filled row.
    const QImage picture = list.viewport()->grab().toImage();
    const QRect rect = list.visualRect(at(list, potRow));
    const QColor primary = QColor::fromRgba(design::schemeOf(&list).primary);
    EXPECT_EQ(picture.pixelColor(rect.center().x(), rect.top()).rgb(), primary.rgb());
    EXPECT_NE(picture.pixelColor(rect.center().x(), rect.top() + 4).rgb(), primary.rgb());

    // Uses the same drag data and the point already hovered, so the zone accepted above is the one
    // that takes the drop.
    const QPoint point = rect.center();
    QDropEvent drop(point, Qt::MoveAction, dragged.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(list.viewport(), &drop);
    // The line must go at once, before the move has reached the document.
    EXPECT_EQ(list.dropZoneRow(), -1);
    ASSERT_TRUE(eventually([&] { return groupOf(ids.checking) == ids.savings; }))
        << "moved before Pot, into its group";
}

// The figures trail the tile while they fit; the available line, a narrow
// row or long figures stack them with the name; the number's eye reveals it.
TEST_F(AccountsPageTest, RowsLayTheirFiguresOutByTheRoomTheyHave)
{
    const Ids ids = seed();
    // Has a number and a limit, unlike the seeded accounts, so it can show a subtitle with an eye
    // and, once switched on, an available line: -120 + 500 = 380.
    const std::int64_t credit = onDocument([&](db::AppDatabase &d) {
        return db::AccountStore(d).addAccount(Decimal(-120), QStringLiteral("Visa"),
            {.balanceLimit = Decimal(-500), .groupId = ids.savings, .number = QStringLiteral("12345678")});
    });
    AccountsPage &page = showPage();
    page.resize(1100, 700);
    GroupedAccountsList &list = *child<GroupedAccountsList>(page, "accounts-list");
    const QString visa = QStringLiteral("r:%1").arg(credit);
    const QString checking = QStringLiteral("r:%1").arg(ids.checking);
    ASSERT_TRUE(eventually([&] { return keys(list).contains(visa); }));
    // Lets the resize and the new rows settle before the layout is asked about.
    QCoreApplication::processEvents();
    EXPECT_FALSE(list.isStacked(list.rows().rowOf(visa)));
    EXPECT_FALSE(list.isStacked(list.rows().rowOf(checking)));

    // Adds the available line to Visa alone, which is enough to stack that row at an unchanged
    // width.
    state->lists().accountsView().setShowAvailable(true);
    ASSERT_TRUE(eventually([&] { return list.isStacked(list.rows().rowOf(visa)); }));
    EXPECT_FALSE(list.isStacked(list.rows().rowOf(checking))) << "a zero limit has no available line";
    EXPECT_GE(list.visualRect(at(list, visa)).height(), 72) << "with its subtitle";

    // The same rows in a narrow list: every row stacks, and its buttons
    // still answer where they are drawn.
    GroupedAccountsList narrow({});
    narrow.resize(220, 600);
    narrow.show();
    // Takes a copy of the page's rows, so width is the one thing that differs between the two
    // lists.
    narrow.showRows(list.rows().rows());
    QCoreApplication::processEvents();
    const int narrowChecking = narrow.rows().rowOf(checking);
    ASSERT_TRUE(narrow.isStacked(narrowChecking));
    // Button rectangles are in viewport coordinates, so lying inside the viewport's rectangle
    // means the button can be seen and clicked.
    const QRect edit = narrow.buttonRect(narrowChecking, QStringLiteral("edit"));
    ASSERT_TRUE(narrow.viewport()->rect().contains(edit));
    EXPECT_EQ(edit.width(), 40);
    narrow.hide();

    // Back on the wide list: the eye is found by the name of its button, and a null rectangle
    // would mean the row has none.
    const QRect eye = list.buttonRect(list.rows().rowOf(visa), QStringLiteral("reveal"));
    ASSERT_FALSE(eye.isNull());
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, eye.center());
    EXPECT_TRUE(list.isRevealed(credit));
    const QRect moved = list.buttonRect(list.rows().rowOf(visa), QStringLiteral("reveal"));
    EXPECT_GT(moved.left(), eye.left()) << "the whole number pushes the eye on";
    // The second click must use the new place; the old one may no longer hit the eye.
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, moved.center());
    EXPECT_FALSE(list.isRevealed(credit));
}

// Scrolled to its end, the list's last lines stand clear of the floating
// add button, in a wide window and in a narrow one.
TEST_F(AccountsPageTest, TheLastLinesScrollClearOfTheAddButton)
{
    const Ids ids = seed();
    // Enough accounts to overflow both window sizes, with seven-digit balances so the figures
    // reach far across the row.
    onDocument([&](db::AppDatabase &d) {
        db::AccountStore accounts(d);
        for (int i = 0; i < 20; ++i)
            (void)accounts.addAccount(
                Decimal(1000000 + i), QStringLiteral("Account %1").arg(i), {.groupId = ids.savings});
    });
    AccountsPage &page = showPage();
    GroupedAccountsList &list = *child<GroupedAccountsList>(page, "accounts-list");
    // The two sections make 23 account rows and 4 header and total rows, 27 together, so more than
    // 25 means the added accounts have arrived.
    ASSERT_TRUE(eventually([&] { return list.rows().rowCount() > 25; }));
    for (const QSize size : {QSize(1000, 420), QSize(420, 520)}) {
        page.resize(size);
        // The scroll range follows the new size only once events have run; scrolling to the end
        // before that would stop at the old end.
        QCoreApplication::processEvents();
        list.scrollToBottom();
        QCoreApplication::processEvents();
        ASSERT_GT(list.verticalScrollBar()->maximum(), 0) << "the list scrolls";
        const QRect button = child<QPushButton>(page, "accounts_page_fab")->geometry();
        int checked = 0;
        for (int r = 0; r < list.rows().rowCount(); ++r) {
            const GroupedRow *row = list.rows().rowAt(r);
            const QRect rect = list.visualRect(list.rows().index(r));
            // A spacer has nothing to read and may lie under the button; rows out of view have no
            // place on screen to compare.
            if (row->kind == GroupedRow::Kind::spacer || !list.viewport()->rect().intersects(rect))
                continue;
            // Row rectangles are the viewport's, while the button is measured on the page, so they
            // are mapped before being compared.
            const QRect onPage(list.viewport()->mapTo(&page, rect.topLeft()), rect.size());
            EXPECT_FALSE(onPage.intersects(button)) << row->key.toStdString() << " at " << size.width();
            ++checked;
        }
        // Keeps the loop from passing merely because no row was in view.
        EXPECT_GT(checked, 2);
    }
}

// The page carries the shared notice: hidden under the unbounded window,
// shown under a recent one, and Dismiss stores the person's seen flag.
TEST_F(AccountsPageTest, TheWholeLedgerNoticeFollowsTheWindowAndIsDismissedForGood)
{
    seed();
    // Sets up navigation with the accounts page as the selected section: index 1 in the labels,
    // counting from 0.
    state->navigation().destinationLabels().set({QStringLiteral("Home"), QStringLiteral("Accounts")});
    state->navigation().selectedSection().set(1);
    AccountsPage &page = showPage();
    EXPECT_FALSE(child<design::WholeLedgerDisclosureBanner>(page, "whole-ledger-disclosure")->isVisible());
    // Any start date bounds the window, and the notice follows within the same call, so no wait is
    // needed.
    state->registerView().windowSince().set(QDate(2026, 1, 1));
    ASSERT_TRUE(child<design::WholeLedgerDisclosureBanner>(page, "whole-ledger-disclosure")->isVisible());
    auto *dismiss = child<design::WholeLedgerDisclosureBanner>(page, "whole-ledger-disclosure")
                        ->findChild<QToolButton *>(QStringLiteral("whole-ledger-disclosure-dismiss"));
    ASSERT_TRUE(dismiss);
    QTest::mouseClick(dismiss, Qt::LeftButton);
    EXPECT_FALSE(child<design::WholeLedgerDisclosureBanner>(page, "whole-ledger-disclosure")->isVisible());
    // The hidden banner alone could be a passing state; the stored flag is what keeps it away.
    EXPECT_EQ(userPreferences.boolValue(user_keys::wholeLedgerDisclosureSeen), true);
}

TEST_F(AccountsPageTest, KeyboardMovesCollapsesAndOpensTheRegister)
{
    const Ids ids = seed();
    AccountsPage &page = showPage();
    GroupedAccountsList &list = *child<GroupedAccountsList>(page, "accounts-list");
    const QString daily = QStringLiteral("h:") + groupKey(page, ids.daily);
    const QString savings = QStringLiteral("h:") + groupKey(page, ids.savings);
    const auto row = [](std::int64_t id) { return QStringLiteral("r:%1").arg(id); };
    ASSERT_TRUE(eventually([&] { return keys(list).contains(row(ids.pot)); }));
    // Gives an empty string unless exactly one row is selected, so a stray second selection fails
    // the comparison with the cursor.
    const auto selectedKey = [&] {
        const QModelIndexList selected = list.selectionModel()->selectedIndexes();
        const GroupedRow *r = selected.size() == 1 ? list.rows().rowAt(selected.front().row()) : nullptr;
        return r ? r->key : QString();
    };

    // Each key from where the last one left the cursor: the stop it stands on
    // (also the one selected), a row the list no longer shows, and the
    // account whose register opened.
    struct Step {
        const char *what;
        Qt::Key key;
        QString current;
        QString hidden = {};
        std::optional<std::int64_t> opened = {};
    };
    // The order matters, as a step starts where the previous one ended. Totals are no stops: from
    // Card, Down skips Daily's total and lands on the Savings header. Pot is the last stop, so the
    // footers below it are never reached.
    const std::vector<Step> steps {
        {"with no cursor Up takes the first stop", Qt::Key_Up, daily},
        {"Down goes to the first account", Qt::Key_Down, row(ids.checking)},
        {"and on", Qt::Key_Down, row(ids.card)},
        {"Return opens its register", Qt::Key_Return, row(ids.card), {}, ids.card},
        {"Left folds the section and climbs to its header", Qt::Key_Left, daily, row(ids.card)},
        {"Right unfolds it and stays", Qt::Key_Right, daily},
        {"Down passes the total to the next stop", Qt::Key_Down, row(ids.checking)},
        {"then the next account", Qt::Key_Down, row(ids.card)},
        {"then the next header", Qt::Key_Down, savings},
        {"then its account", Qt::Key_Down, row(ids.pot)},
        {"the last stop holds the cursor", Qt::Key_Down, row(ids.pot)},
        {"Up goes back to the header", Qt::Key_Up, savings},
        {"Return on a header folds it", Qt::Key_Return, savings, row(ids.pot)},
    };
    list.setFocus();
    // Counts the openings expected so far. Comparing it with registerVisits after every key also
    // catches a key that opens a register when it shouldn't.
    int opened = 0;
    for (const Step &step : steps) {
        QTest::keyClick(&list, step.key);
        const QString hidden = step.hidden;
        // Folding can reach the rows after the key has been handled, so wait until the stop is
        // there and the folded account is gone.
        ASSERT_TRUE(eventually([&] {
            return keys(list).contains(step.current) && (hidden.isEmpty() || !keys(list).contains(hidden));
        })) << step.what;
        EXPECT_EQ(list.cursorKey(), step.current) << step.what;
        EXPECT_EQ(selectedKey(), step.current) << step.what;
        if (step.opened) {
            ++opened;
            EXPECT_EQ(state->registerView().selectedAccountId().value(), *step.opened) << step.what;
        }
        EXPECT_EQ(registerVisits, opened) << step.what;
    }
    // Folding is the page's, not the home card's.
    const QString dailyKey = groupKey(page, ids.daily);
    // Daily was folded and unfolded again, Savings was folded last and left so; the page's set
    // must hold just that outcome.
    EXPECT_FALSE(state->lists().accountsView().prefs().value().collapsed.contains(dailyKey));
    EXPECT_TRUE(
        state->lists().accountsView().prefs().value().collapsed.contains(groupKey(page, ids.savings)));
    EXPECT_TRUE(state->lists().accountsView().prefs().value().homeCollapsed.empty());
}

TEST_F(AccountsPageTest, GroupsMoveUpAndDownWithinTheirOrder)
{
    const Ids ids = seed();
    const std::int64_t third
        = onDocument([](db::AppDatabase &d) { return db::AccountGroupStore(d).addAccountGroup("Third"); });
    // Fixes Third as the last group, so that first and last are known when the menu entries are
    // checked.
    onDocument([&](db::AppDatabase &d) {
        db::AccountGroupStore(d).reorderGroups({ids.daily, ids.savings, third});
    });
    AccountsPage &page = showPage();
    const QString first = groupKey(page, ids.daily);
    const QString last = groupKey(page, third);
    // A menu of four entries for Third shows that the page's ledger has caught up with the added
    // group.
    ASSERT_TRUE(eventually([&] { return page.headerMenuItems(last).size() == 4; }));
    // An entry pairs its text with whether it is enabled; entry 1 moves the group up, entry 2
    // down.
    EXPECT_FALSE(page.headerMenuItems(first)[1].second); // up, on the first
    EXPECT_FALSE(page.headerMenuItems(last)[2].second); // down, on the last
    // The accounts without a group have a section but no group to act on, hence no menu.
    EXPECT_TRUE(page.headerMenuItems(QStringLiteral("other")).isEmpty());

    // A copy, since the ledger it comes from is replaced as groups move. Index 1 is Savings in the
    // order set above.
    const LedgerGroup savings = page.ledger()->groups[1];
    // The second argument is the group to be placed before, and nullopt means the end: Daily,
    // Savings, Third becomes Daily, Third, Savings. The next move, before Daily, gives Savings,
    // Daily, Third.
    await(page.moveGroup(savings, std::nullopt)); // down from second-to-last: last
    // Reads the order back from the document, so the page can't vouch for itself.
    const auto order = [&] {
        return onDocument([](db::AppDatabase &d) {
            QList<std::int64_t> ids;
            for (const auto &g : db::AccountGroupStore(d).accountGroups())
                ids << g.id;
            return ids;
        });
    };
    EXPECT_EQ(order(), (QList<std::int64_t> {ids.daily, third, ids.savings}));
    await(page.moveGroup(savings, ids.daily)); // up to the top
    EXPECT_EQ(order(), (QList<std::int64_t> {ids.savings, ids.daily, third}));
}

// Groups made in the manager are not taken for the form; a picked one is.
TEST_F(AccountsPageTest, ManagingGroupsKeepsTheFormsGroupUntilOneIsPicked)
{
    seed();
    auto dialog = std::make_unique<AccountFormDialog>(
        AccountFormDialog::Options {.accounts = state->accounts().accounts()});
    AccountFormDialog &form = show(std::move(dialog), {480, 700});
    // The form fills in its group only after loading; taken sooner, the value to compare with
    // would be empty.
    ASSERT_TRUE(eventually([&] { return form.chosenGroup().has_value(); }));
    const std::optional<std::int64_t> before = form.chosenGroup();
    const QString shown = child<QComboBox>(form, "account-group")->currentText();
    QTest::mouseClick(child<QPushButton>(form, "account-manage-groups"), Qt::LeftButton);
    QDialog *manager = nullptr;
    // The manager is a dialog under the form and is recognised by the list inside it, as other
    // dialogs could be there too.
    ASSERT_TRUE(eventually([&] {
        for (QDialog *d : form.findChildren<QDialog *>())
            if (d->isVisible() && d->findChild<QListWidget *>(QStringLiteral("manage-groups-list")))
                manager = d;
        return manager != nullptr;
    }));
    auto *list = manager->findChild<QListWidget *>(QStringLiteral("manage-groups-list"));
    // The list and the form's combo box must agree before their count serves as the base, or a
    // half-filled list would make the later sums wrong.
    ASSERT_TRUE(eventually([&] {
        return list->count() > 0 && list->count() == child<QComboBox>(form, "account-group")->count();
    }));
    const int groups = list->count();
    QPushButton *add = nullptr;
    // The button is found by its accessible name, which follows the language; this test expects
    // the English one.
    for (QPushButton *b : manager->findChildren<QPushButton *>())
        if (b->accessibleName() == QStringLiteral("New group"))
            add = b;
    ASSERT_NE(add, nullptr);
    int made = 0;
    for (const QString &name : {QStringLiteral("Travel"), QStringLiteral("Kids")}) {
        manager->findChild<QLineEdit *>()->setText(name);
        QTest::mouseClick(add, Qt::LeftButton);
        ++made;
        // Waits for the first group to appear before the second is typed, so the two additions
        // can't run into each other.
        ASSERT_TRUE(eventually([&] { return list->count() == groups + made; }));
    }
    EXPECT_EQ(form.chosenGroup(), before);
    // The combo box must learn of both new groups and still show the old one, even though its
    // entries have changed around it.
    ASSERT_TRUE(eventually([&] { return child<QComboBox>(form, "account-group")->count() == groups + 2; }));
    EXPECT_EQ(child<QComboBox>(form, "account-group")->currentText(), shown);

    // Picking one from the list takes it.
    QListWidgetItem *last = list->item(list->count() - 1);
    // An item carries its group's id under UserRole, which is what the form should end up with.
    const std::int64_t picked = last->data(Qt::UserRole).toLongLong();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(last).center());
    EXPECT_EQ(form.chosenGroup(), picked);
}

TEST_F(AccountsPageTest, TheFormRefusesWhatItCannotSave)
{
    seed();
    auto dialog = std::make_unique<AccountFormDialog>(
        AccountFormDialog::Options {.accounts = state->accounts().accounts()});
    AccountFormDialog &form = show(std::move(dialog), {480, 700});
    // Waits for the group and the currency field both, since the cases below press Confirm
    // straight away.
    ASSERT_TRUE(eventually([&] { return form.chosenGroup().has_value() && form.currencyField(); }));
    EXPECT_EQ(form.chosenCurrency(), QStringLiteral("USD"));

    // What is typed and what should come back: a message beside one field, or an error for the
    // form as a whole. An empty field or error means that part isn't checked.
    struct Case {
        const char *what;
        QString name, balance, login;
        QString field, fieldMessage, error;
    };
    // Most are wrong by themselves: "1.234" has three decimals where the dollar takes two.
    // "Checking" is wrong only because the seed already has an account of that name.
    const Case cases[] = {
        {"blank name", "  ", "0", "", "name", "Account name is required.", ""},
        {"ftp login", "New", "0", "ftp://bank.example", "login", "Enter a valid http(s) URL.", ""},
        {"no scheme", "New", "0", "bank.example", "login", "Enter a valid http(s) URL.", ""},
        {"cleared balance", "New", "", "", "", "", "Balance, limit, and APR must be valid numbers."},
        {"too fine", "New", "1.234", "", "balance", "Opening balance allows at most 2 decimal places.", ""},
        {"taken name", "Checking", "0", "", "", "", "An account named \"Checking\" already exists."},
    };
    for (const Case &c : cases) {
        child<QLineEdit>(form, "account-name")->setText(c.name);
        child<QLineEdit>(form, "account-balance")->setText(c.balance);
        child<QLineEdit>(form, "account-login")->setText(c.login);
        QTest::mouseClick(child<QPushButton>(form, "account-confirm"), Qt::LeftButton);
        // The button being enabled again marks the end of the attempt; before that, messages of
        // the previous case could still be showing.
        ASSERT_TRUE(eventually([&] { return child<QPushButton>(form, "account-confirm")->isEnabled(); }))
            << c.what;
        QCoreApplication::processEvents();
        if (!c.field.isEmpty()) {
            EXPECT_EQ(form.fieldMessage(c.field), c.fieldMessage) << c.what;
        }
        if (!c.error.isEmpty()) {
            EXPECT_TRUE(eventually([&] {
                return child<QLabel>(form, "account-form-error")->text() == c.error;
            })) << c.what
                << ": " << child<QLabel>(form, "account-form-error")->text().toStdString();
        }
        // A form that stays open is one that hasn't saved.
        EXPECT_TRUE(form.isVisible()) << c.what;
    }
    const auto count = [&] {
        return onDocument([](db::AppDatabase &d) { return db::AccountStore(d).accounts().size(); });
    };
    // Still the three seeded accounts, so none of the refused cases wrote one.
    EXPECT_EQ(count(), 3);

    // An expression is worked out, then saved.
    child<QLineEdit>(form, "account-name")->setText(QStringLiteral("Fresh"));
    // The sum is stored, 100 + 23.5 = 123.5, not the expression; the blanks around the login
    // address are trimmed away too.
    child<QLineEdit>(form, "account-balance")->setText(QStringLiteral("100+23.5"));
    child<QLineEdit>(form, "account-login")->setText(QStringLiteral(" https://bank.example/login "));
    QTest::mouseClick(child<QPushButton>(form, "account-confirm"), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return count() == 4; }));
    const auto saved = onDocument([](db::AppDatabase &d) {
        for (const auto &a : db::AccountStore(d).accounts())
            if (a.name == QStringLiteral("Fresh"))
                return std::pair {a.initialBalance, a.loginUrl};
        // Reached when no account has the name: the comparisons below then fail with plain values.
        // It must have the same type as the pair above for the lambda to compile.
        return std::pair {Decimal(), std::optional<QString>()};
    });
    EXPECT_EQ(saved.first, Decimal::parse("123.5"));
    EXPECT_EQ(saved.second, QStringLiteral("https://bank.example/login"));
}

TEST_F(AccountsPageTest, ChangingACurrencyAsksFirstAndCancelWritesNothing)
{
    const Ids ids = seed();
    LedgerAccount card;
    AccountsPage &page = showPage();
    ASSERT_TRUE(eventually([&] { return page.ledger() && page.ledger()->account(ids.card); }));
    // Copied out of the ledger, so both forms below start from the same account even after the
    // page has loaded a newer ledger.
    card = *page.ledger()->account(ids.card);
    auto dialog = std::make_unique<AccountFormDialog>(
        AccountFormDialog::Options {.accounts = state->accounts().accounts(), .account = card});
    // The test takes the form over from the pointer, since it must still exist after closing to be
    // asked whether it is visible, and is deleted by hand.
    AccountFormDialog *form = dialog.release();
    form->show();
    ASSERT_TRUE(eventually([&] { return form->currencyField() != nullptr; }));
    int asked = 0;
    QString body;
    bool answer = false;
    // Stands in for the confirmation dialog. It captures by reference, so answer can be changed
    // between saves, and asked and body tell what happened; these variables must outlive the form.
    form->askCurrencyChange = [&](QString, QString text) -> QCoro::Task<bool> {
        ++asked;
        body = text;
        co_return answer;
    };
    // Away and back again: nothing to ask.
    form->chooseCurrency(QStringLiteral("EUR"));
    form->chooseCurrency(QStringLiteral("USD"));
    await(form->save());
    // What counts is the currency at the time of saving, not the changes on the way, so the save
    // goes through unasked and closes the form.
    EXPECT_EQ(asked, 0);
    ASSERT_FALSE(form->isVisible());
    delete form;

    form = new AccountFormDialog({.accounts = state->accounts().accounts(), .account = card});
    form->show();
    ASSERT_TRUE(eventually([&] { return form->currencyField() != nullptr; }));
    form->askCurrencyChange = [&](QString, QString text) -> QCoro::Task<bool> {
        ++asked;
        body = text;
        co_return answer;
    };
    // A real change this time. The answer is still no, so the question comes once and the form
    // stays open with the choice in it.
    form->chooseCurrency(QStringLiteral("JPY"));
    await(form->save());
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(body.contains(QStringLiteral("JPY — ")));
    EXPECT_TRUE(form->isVisible());
    const auto currencies = [&] {
        return onDocument([](db::AppDatabase &d) { return db::CurrencyStore(d).currencies().size(); });
    };
    // Counted after the refused save, as the base for the accepted one.
    const auto before = currencies();
    answer = true;
    await(form->save());
    // Saving again asks again: the earlier refusal isn't remembered. With yes, the document gains
    // one currency, the yen, which it didn't have before.
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(currencies(), before + 1);
    delete form;
}

} // namespace
} // namespace tl::ui
