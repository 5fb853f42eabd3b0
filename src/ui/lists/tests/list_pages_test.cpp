// The list pages over a real open document: what they show, the keyboard,
// and the writes of their actions and dialogs.
#include "tl_testing/page_fixture.h"

#include "tl_ui_lists/categories_page.h"
#include "tl_ui_lists/category_editor.h"
#include "tl_ui_lists/payees_page.h"
#include "tl_ui_lists/tags_banks_pages.h"

#include "tl_design/action_list_view.h"
#include "tl_design/bind.h"
#include "tl_design/entity_list.h"
#include "tl_design/merge_dialog.h"
#include "tl_state/undo_stack.h"
#include "tl_store/account_store.h"
#include "tl_store/bank_store.h"
#include "tl_store/category_store.h"
#include "tl_store/currency_store.h"
#include "tl_store/new_transaction.h"
#include "tl_store/payee_store.h"
#include "tl_store/store_access.h"
#include "tl_store/tag_store.h"
#include "tl_store/transaction_store.h"
#include "tl_testing/find_widget.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>

namespace tl::ui {
namespace {

using page_testing::await;
using page_testing::eventually;
using tl::test_support::child;
using tl::test_support::childOrNull;

// Dialogs open some time after the click that asks for them, so this polls. If no modal window of
// type T turns up, it records a failure and returns null, which callers must check before using
// the result.
template<typename T> T *activeModal()
{
    T *found = nullptr;
    // The assignment is also the condition: the cast yields null while no modal is open or the
    // open one has another type, and the wait goes on.
    EXPECT_TRUE(
        eventually([&found] { return (found = qobject_cast<T *>(QApplication::activeModalWidget())); }));
    return found;
}

// The page's listing arrived: no cover stands over its body.
bool loaded(const ListPage &page)
{
    // Only the cover is looked at, so a listing that arrived empty counts as loaded too.
    return design::CellStateCover::shownOver(child<QStackedWidget>(page, "list-body"))
        == design::CellStateCover::Shown::data;
}

// Closing is waited for like opening. Tests call this before they open the next dialog, so that
// activeModal() can't find the previous one.
bool noModal()
{
    return eventually([] { return QApplication::activeModalWidget() == nullptr; });
}

// Presses the button of a message box whose text is `label`.
void answer(const QString &label)
{
    // Waits for the box itself, so it can follow the triggering click directly. A failed ASSERT
    // leaves only this helper, not the test that called it.
    auto *box = activeModal<QMessageBox>();
    ASSERT_NE(box, nullptr);
    for (QAbstractButton *b : box->buttons())
        if (b->text() == label) {
            // The click may close the box and take its buttons with it, so the loop ends here
            // without looking at another one.
            QTest::mouseClick(b, Qt::LeftButton);
            return;
        }
    ADD_FAILURE() << "no button " << label.toStdString();
}

// Clicks a button of a list row by its id. The button has no widget to look up: the view reports
// its rectangle and the click goes to the viewport at its centre.
void clickButton(design::ActionListView &view, int row, const QString &id)
{
    const QRect at = view.buttonRect(view.model()->index(row, 0), id);
    // An empty rectangle means the row doesn't offer this button, and clicking its centre would
    // hit something else.
    ASSERT_FALSE(at.isEmpty()) << id.toStdString();
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, at.center());
}

Decimal decimal(const char *text)
{
    return Decimal::parse(std::string_view(text));
}

// The shared steps of the list page tests. The helpers write through the stores, as a change from
// elsewhere would, and the pages are then expected to follow. The dates used in the tests fit the
// fixture's clock, which stands in November 2026.
class ListPagesTest : public page_testing::PageFixture {
protected:
    // Asking for an existing name gives the id it already has. The period is written only along
    // with a limit other than zero; otherwise the category keeps whatever it was created with.
    std::int64_t addCategory(
        const QString &name, const char *limit = "0", BudgetPeriod period = BudgetPeriod::oneMonth)
    {
        // The text is parsed before the work is handed over, so the lambda owns its values and
        // holds no pointer to the caller's string.
        return onDocument([name, limit = decimal(limit), period](db::AppDatabase &d) {
            db::CategoryStore store(d);
            const std::int64_t id = store.getOrCreateCategory(name);
            if (!limit.isZero())
                store.setCategoryBudget(id, limit, period);
            return id;
        });
    }
    std::int64_t addAccount(const QString &name)
    {
        return onDocument(
            [name](db::AppDatabase &d) { return db::AccountStore(d).addAccount(Decimal(), name); });
    }
    // The amount is passed as a positive number; the withdrawal type is what makes it spending in
    // the budget figures.
    void spend(std::int64_t account, std::int64_t category, QDate day, const char *amount)
    {
        onDocument([=, amount = decimal(amount)](db::AppDatabase &d) {
            (void)db::TransactionStore(d).addTransaction({.accountId = account,
                .date = day,
                .type = TransactionType::withdrawal,
                .amount = amount,
                .categoryId = category});
        });
    }
    // Waits for the listing but not for a certain number of rows or for the budget figures, which
    // can come later. Tests wait for those themselves.
    CategoriesPage &showCategories(QSize size = {900, 640})
    {
        auto &page = show(std::make_unique<CategoriesPage>(
                              CategoriesPage::Options {.lists = state->listPages(), .clock = clock}),
            size);
        EXPECT_TRUE(eventually([&] { return loaded(page); }));
        return page;
    }
    // The labels of the visible rows from top to bottom. A label is the last part of the path, so
    // "Food:Groceries" reads "Groceries" and a row inside a collapsed parent is missing.
    static QStringList labels(const CategoriesPage &page)
    {
        QStringList out;
        for (const CategoryRow &row : page.rows().rows())
            out << row.label;
        return out;
    }
    // The entry that undo would run next, or nothing. Tests use it to check the wording offered to
    // the user.
    std::optional<UndoEntry> pendingUndo() { return state->document().undo().value(); }
    // Returns once the undo has run on the document. The page hears of the change separately, so
    // each caller still waits for its rows.
    void runUndo()
    {
        await(state->document().undo().undoLast([] { ADD_FAILURE() << "the undo failed"; }));
    }
};

// ---- categories --------------------------------------------------------------------------

TEST_F(ListPagesTest, CategoriesShowTheTreeWithBudgetFiguresAndFollowTheKeyboard)
{
    const std::int64_t cash = addAccount(QStringLiteral("Cash"));
    // Only the full path is created. The "Food" row comes from its leading part, which makes three
    // rows out of two categories.
    const std::int64_t groceries
        = addCategory(QStringLiteral("Food:Groceries"), "-70", BudgetPeriod::oneWeek);
    addCategory(QStringLiteral("Travel"));
    // 18 November lies in the current week, so the 80 counts against the weekly 70 and puts the
    // row over its budget.
    spend(cash, groceries, QDate(2026, 11, 18), "80");
    CategoriesPage &page = showCategories();
    ASSERT_TRUE(eventually([&] { return page.rows().rowCount() == 3; }));

    // The count is of categories, so the "Food" row without one is not included.
    EXPECT_EQ(child<QLabel>(page, "list-count")->text(), QStringLiteral("2 categories"));
    EXPECT_EQ(labels(page), (QStringList {"Food", "Groceries", "Travel"}));
    const QModelIndex food = page.rows().index(0);
    EXPECT_FALSE(page.rows().rows()[0].category.has_value());
    // A path without a category has neither edit nor delete.
    EXPECT_EQ(food.data(design::rowButtonsRole).value<std::vector<design::RowButton>>().size(), 1u);
    // The figures arrive after the rows, so the gauge is polled until it reports the overrun
    // before its text is read.
    ASSERT_TRUE(eventually([&] {
        const auto gauge = page.rows().index(1).data(design::rowGaugeRole).value<design::RowGauge>();
        return gauge.over;
    }));
    const auto gauge = page.rows().index(1).data(design::rowGaugeRole).value<design::RowGauge>();
    EXPECT_EQ(gauge.text, QStringLiteral("$80.00 / $70.00 /wk"));
    EXPECT_TRUE(gauge.bar);

    // Home, Right onto the row's toggle, Space: Food folds away its child.
    design::ActionListView &view = *child<design::ActionListView>(page, "categories-list");
    view.setFocus();
    // End goes first so that Home has a distance to move; otherwise the current row could have
    // been 0 already.
    QTest::keyClick(&view, Qt::Key_End);
    QTest::keyClick(&view, Qt::Key_Home);
    EXPECT_EQ(view.currentIndex().row(), 0);
    QTest::keyClick(&view, Qt::Key_Right);
    QTest::keyClick(&view, Qt::Key_Space);
    EXPECT_EQ(labels(page), (QStringList {"Food", "Travel"}));
    // Folding rebuilds the visible rows, but the current row and its chosen toggle must survive.
    // The next Space therefore unfolds "Food" without another Right.
    EXPECT_EQ(view.currentIndex().row(), 0);
    QTest::keyClick(&view, Qt::Key_Space);
    EXPECT_EQ(labels(page), (QStringList {"Food", "Groceries", "Travel"}));
}

// The yen account has a rate to the base currency and the euro account has none, so one category
// shows both outcomes in turn.
TEST_F(ListPagesTest, ActualsInAnotherCurrencyAreConvertedAndUnratedOnesMarked)
{
    const std::int64_t food = addCategory(QStringLiteral("Food"), "-400");
    // Currencies, the rate and the accounts are set up in one step, because each account needs the
    // id of its currency. The two account ids come back as a pair.
    const auto [yenAccount, euroAccount] = onDocument([](db::AppDatabase &d) {
        db::CurrencyStore currencies(d);
        const std::int64_t base = currencies.baseCurrencyRow().value().id;
        const std::int64_t yen = currencies.findOrCreateCurrency(QStringLiteral("JPY"));
        const std::int64_t euro = currencies.findOrCreateCurrency(QStringLiteral("EUR"));
        (void)currencies.saveManualRate(base, QDate(2026, 11, 1), yen, decimal("0.0067"), base);
        db::AccountStore accounts(d);
        return std::pair {accounts.addAccount(Decimal(), QStringLiteral("Yen"), {.currencyId = yen}),
            accounts.addAccount(Decimal(), QStringLiteral("Euro"), {.currencyId = euro})};
    });
    spend(yenAccount, food, QDate(2026, 11, 18), "10000");
    CategoriesPage &page = showCategories();
    const auto gaugeText
        = [&] { return page.rows().index(0).data(design::rowGaugeRole).value<design::RowGauge>().text; };
    // 10000 yen at 0.0067 are $67.00. The budget is monthly, and the text names no period for
    // that.
    ASSERT_TRUE(eventually([&] { return gaugeText() == QStringLiteral("$67.00 / $400.00"); }))
        << gaugeText().toStdString();
    // The euro account exists but nothing was spent from it yet, so its missing rate doesn't make
    // the figure incomplete.
    EXPECT_FALSE(
        page.rows().index(0).data(design::rowSubtitleRole).toString().contains(QStringLiteral("EUR")));

    // Without a rate the amount counts as it stands, and the figure says so.
    spend(euroAccount, food, QDate(2026, 11, 19), "20");
    // The 20 euros are added unconverted: 67 + 20 = 87. The open page picks the new transaction up
    // without being shown again.
    ASSERT_TRUE(eventually([&] { return gaugeText() == QStringLiteral("$87.00 / $400.00"); }))
        << gaugeText().toStdString();
    EXPECT_EQ(page.rows().index(0).data(design::rowSubtitleRole).toString(),
        QStringLiteral("incomplete: no exchange rate for EUR"));
}

TEST_F(ListPagesTest, ADeletedCategoryGoesToTheTrashWithAnUndo)
{
    // Here "Food" is a category of its own and not just a leading part, which is what makes its
    // row deletable.
    addCategory(QStringLiteral("Food"));
    addCategory(QStringLiteral("Food:Groceries"));
    CategoriesPage &page = showCategories();
    ASSERT_TRUE(eventually([&] { return page.rows().rowCount() == 2; }));

    // No question is answered here: the category goes to the trash at once and the undo is the way
    // back.
    clickButton(*child<design::ActionListView>(page, "categories-list"), 0, QStringLiteral("delete"));
    // Its subcategory stays, now under a row without a category.
    ASSERT_TRUE(eventually([&] { return !page.rows().rows()[0].category.has_value(); }));
    // The labels are the same as before the deletion, so the row's missing category is the only
    // sign of it, and the wait above tests for that.
    EXPECT_EQ(labels(page), (QStringList {"Food", "Groceries"}));
    ASSERT_TRUE(pendingUndo().has_value());
    EXPECT_EQ(pendingUndo()->singleUndoLabel, QStringLiteral("Food moved to trash"));

    // The undo gives the category back to the row that had stayed for its child.
    runUndo();
    EXPECT_TRUE(eventually([&] { return page.rows().rows()[0].category.has_value(); }));
}

// The same pair is tried twice. What differs is whether "Food" has a subcategory besides the
// target, and the wording of the refusal follows from that.
TEST_F(ListPagesTest, MergeRefusalsAreWordedInTheDialog)
{
    addCategory(QStringLiteral("Food"));
    addCategory(QStringLiteral("Food:Groceries"));
    CategoriesPage &page = showCategories();
    ASSERT_TRUE(eventually([&] { return page.rows().rowCount() == 2; }));
    // Goes through one whole attempt: open, type both names, confirm, wait for the refusal and
    // close. It returns nothing if the dialog never came.
    const auto tryMerge = [&](const QString &source, const QString &target) -> std::optional<QString> {
        QTest::mouseClick(child<QPushButton>(page, "merge-categories-button"), Qt::LeftButton);
        auto *dialog = activeModal<design::MergeDialog>();
        if (!dialog)
            return std::nullopt;
        QTest::keyClicks(&dialog->sourceField(), source);
        QTest::keyClicks(&dialog->targetField(), target);
        QTest::mouseClick(&dialog->okButton(), Qt::LeftButton);
        EXPECT_TRUE(eventually([&] { return dialog->refusalText().has_value(); }));
        // The text is copied before the dialog is rejected, since the dialog may not outlive its
        // closing.
        const auto refusal = dialog->refusalText();
        dialog->reject();
        EXPECT_TRUE(noModal());
        return refusal;
    };
    // "Food:Groceries" is the only subcategory and also the target, so the message is about
    // merging a category into its own branch.
    EXPECT_EQ(tryMerge(QStringLiteral("Food"), QStringLiteral("Food:Groceries")),
        QStringLiteral("A category can't be merged into one of its own subcategories."));
    // A second subcategory would be left without its parent by the merge, and that reason now
    // comes first.
    addCategory(QStringLiteral("Food:Snacks"));
    ASSERT_TRUE(eventually([&] { return page.rows().rowCount() == 3; }));
    EXPECT_EQ(tryMerge(QStringLiteral("Food"), QStringLiteral("Food:Groceries")),
        QStringLiteral(
            "This category has subcategories, so it can't be merged. Merge its subcategories first."));
}

// One undo entry covers the whole group, so a single undo has to bring back both categories.
TEST_F(ListPagesTest, DeleteUnusedCategoriesAsksAndItsUndoBringsThemBack)
{
    const std::int64_t cash = addAccount(QStringLiteral("Cash"));
    const std::int64_t used = addCategory(QStringLiteral("Used"));
    addCategory(QStringLiteral("Spare"));
    addCategory(QStringLiteral("Spare too"));
    // This transaction is what makes "Used" a used category; the other two have nothing referring
    // to them.
    spend(cash, used, QDate(2026, 11, 2), "5");
    CategoriesPage &page = showCategories();
    ASSERT_TRUE(eventually([&] { return page.rows().rowCount() == 3; }));

    QTest::mouseClick(child<QPushButton>(page, "delete-unused-categories-button"), Qt::LeftButton);
    // The text is checked while the box is still open; answer() then finds the same box again and
    // closes it.
    auto *box = activeModal<QMessageBox>();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(),
        QStringLiteral("Delete the 2 categories that no transaction or bill uses? They go to the trash."));
    answer(QStringLiteral("Delete"));
    // Only "Used" is left, three rows less the two unused ones.
    ASSERT_TRUE(eventually([&] { return page.rows().rowCount() == 1; }));
    EXPECT_EQ(pendingUndo()->singleUndoLabel, QStringLiteral("2 unused categories moved to trash."));
    runUndo();
    EXPECT_TRUE(eventually([&] { return page.rows().rowCount() == 3; }));
}

// Covers a refused attempt first and then a successful one in the same dialog, which shows that
// errors leave it usable.
TEST_F(ListPagesTest, TheCategoryEditorValidatesAndWritesTheChangedFields)
{
    addCategory(QStringLiteral("Travel"));
    CategoriesPage &page = showCategories();
    design::ActionListView *list = child<design::ActionListView>(page, "categories-list");
    ASSERT_TRUE(eventually([&] { return page.rows().rowCount() == 1; }));
    // Home makes the first row current, and Return on it opens its editor, so no mouse is
    // involved.
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Home);
    QTest::keyClick(list, Qt::Key_Return);
    auto *editor = activeModal<CategoryEditor>();
    ASSERT_NE(editor, nullptr);
    // Focus only really moves inside the active window. Without this, leaving the budget field
    // later on might not be noticed and its sum would stay as typed.
    QApplication::setActiveWindow(editor);
    EXPECT_TRUE(child<QPushButton>(editor, "category-expense")->isChecked()); // no budget opens as an expense
    // A budget of zero is shown as an empty field, not as a number.
    EXPECT_EQ(child<QLineEdit>(editor, "category-budget")->text(), QString());

    // The name and the amount are both wrong, and one confirmation has to report both. A negative
    // amount is refused because the expense or income choice gives the sign.
    child<QLineEdit>(editor, "category-name")->setText(QStringLiteral("   "));
    child<QLineEdit>(editor, "category-budget")->setText(QStringLiteral("-20"));
    QTest::mouseClick(child<QPushButton>(editor, "list-confirm"), Qt::LeftButton);
    EXPECT_EQ(editor->nameError(), QStringLiteral("Name is required."));
    EXPECT_EQ(editor->amountError(), QStringLiteral("Budget amount must not be negative."));
    EXPECT_TRUE(editor->isVisible());

    // The blanks around the name are dropped on saving, as the row's label "Trips" shows further
    // down.
    child<QLineEdit>(editor, "category-name")->setText(QStringLiteral(" Trips "));
    child<QLineEdit>(editor, "category-budget")->setFocus();
    // The refused -20 is still in the field, and typed keys would be added to it.
    child<QLineEdit>(editor, "category-budget")->clear();
    QTest::keyClicks(child<QLineEdit>(editor, "category-budget"), QStringLiteral("120+30"));
    // Moving the focus away is what evaluates the field: 120+30 becomes 150.00 before anything is
    // confirmed.
    child<QLineEdit>(editor, "category-code")->setFocus();
    EXPECT_EQ(child<QLineEdit>(editor, "category-budget")->text(), QStringLiteral("150.00"));
    QTest::keyClicks(child<QLineEdit>(editor, "category-code"), QStringLiteral("T1"));
    child<QComboBox>(editor, "category-period")->setCurrentIndex(0); // Weekly
    QTest::mouseClick(child<QPushButton>(editor, "list-confirm"), Qt::LeftButton);
    ASSERT_TRUE(noModal());

    // There is one row both before and after the save, so the wait also needs the new label to
    // know that the change arrived.
    ASSERT_TRUE(
        eventually([&] { return page.rows().rowCount() == 1 && page.rows().rows()[0].label == "Trips"; }));
    const CategoryItem saved = *page.rows().rows()[0].category;
    // The field held 150.00 and the editor still stood on expense, so the stored limit is
    // negative.
    EXPECT_EQ(saved.budgetLimit, decimal("-150"));
    EXPECT_EQ(saved.period, BudgetPeriod::oneWeek);
    EXPECT_EQ(saved.code, QStringLiteral("T1"));
}

// The monthly section writes through the lists by itself, independent of the editor's own confirm
// and cancel.
TEST_F(ListPagesTest, MonthlyAmountsAreWrittenAtOnceAndARemovalCanBeUndone)
{
    const std::int64_t id = addCategory(QStringLiteral("Food"));
    // Declared before the editor, which refers to it, so that it is destroyed after the editor.
    EntityLists lists(state->document().database(), clock);
    // The editor is built directly from an item without a budget and therefore starts as an
    // expense, which decides the sign of the amounts added below.
    CategoryEditor editor({.lists = lists, .clock = clock}, {.id = id, .name = QStringLiteral("Food")});
    editor.show();
    MonthlyAmountsSection &monthly = *child<MonthlyAmountsSection>(editor, "monthly-amounts");
    QTest::mouseClick(child<QPushButton>(monthly, "monthly-add"), Qt::LeftButton);
    auto *dialog = activeModal<MonthlyAmountDialog>();
    ASSERT_NE(dialog, nullptr);
    // The combo box counts months from zero, so November is 10.
    EXPECT_EQ(child<QComboBox>(dialog, "monthly-month")->currentIndex(), 10); // November, from the clock
    QTest::keyClicks(child<QLineEdit>(dialog, "monthly-amount"), QStringLiteral("25"));
    QTest::keyClick(child<QLineEdit>(dialog, "monthly-amount"), Qt::Key_Return);
    ASSERT_TRUE(eventually([&] { return monthly.amounts().size() == 1; }));
    EXPECT_EQ(monthly.amounts()[0].limit, decimal("-25")); // the editor's expense choice signs it
    // A monthly amount is stored under the first day of its month.
    EXPECT_EQ(monthly.amounts()[0].month, QDate(2026, 11, 1));

    // Opening the dialog again proposes November once more. That month now has an amount, so the
    // dialog must say it would be replaced.
    QTest::mouseClick(child<QPushButton>(monthly, "monthly-add"), Qt::LeftButton);
    dialog = activeModal<MonthlyAmountDialog>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(child<QLabel>(dialog, "monthly-replaces")->isVisibleTo(dialog));
    // Rejecting leaves the stored amount alone; the removal below still finds its row.
    dialog->reject();
    ASSERT_TRUE(noModal());

    clickButton(*child<design::ActionListView>(monthly, "monthly-list"), 0, QStringLiteral("monthly-remove"));
    ASSERT_TRUE(eventually([&] { return monthly.amounts().isEmpty(); }));
    // The undo button belongs to the section and appears after a removal. It is apart from the
    // document's undo that the other tests run.
    EXPECT_TRUE(child<QPushButton>(monthly, "monthly-undo")->isVisibleTo(&editor));
    QTest::mouseClick(child<QPushButton>(monthly, "monthly-undo"), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return monthly.amounts().size() == 1; }));
    EXPECT_EQ(monthly.amounts()[0].limit, decimal("-25"));
    // Cancel leaves what the section wrote.
    editor.reject();
    // Read through the lists rather than from the section, so this shows what the database holds
    // after the cancel.
    EXPECT_EQ(await(lists.monthlyAmounts(id)).size(), 1);
}

// Provokes a database error during the removal and checks that the section doesn't pretend it
// succeeded.
TEST_F(ListPagesTest, AFailedMonthlyRemovalIsReportedOnceAndKeepsTheRow)
{
    const std::int64_t id = addCategory(QStringLiteral("Food"));
    EntityLists lists(state->document().database(), clock);
    // The amount is stored before the trigger exists, so the refusal hits the removal and not this
    // setup.
    await(lists.setMonthlyAmount(id, QDate(2026, 11, 1), decimal("-25")));
    // The trigger aborts any UPDATE of the table. Removing an amount updates its row, so the
    // removal fails inside the database.
    onDocument([](db::AppDatabase &d) {
        (void)db::detail::execute(d,
            QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE ON budget_limit_history "
                           "BEGIN SELECT RAISE(ABORT, 'no'); END"));
    });
    CategoryEditor editor({.lists = lists, .clock = clock}, {.id = id, .name = QStringLiteral("Food")});
    // Ties the editor to the fixture's snacks, where the failure is looked for below.
    new design::SnackBarScope(snacks, &editor);
    editor.show();
    MonthlyAmountsSection &monthly = *child<MonthlyAmountsSection>(editor, "monthly-amounts");
    // The stored amount is loaded after the editor is shown, and there is no button to click until
    // its row exists.
    ASSERT_TRUE(eventually([&] { return monthly.amounts().size() == 1; }));
    clickButton(*child<design::ActionListView>(monthly, "monthly-list"), 0, QStringLiteral("monthly-remove"));
    ASSERT_TRUE(eventually([&] { return snacks.isShowingFailureSnackBar(); }));
    // The row stays because the amount is still stored, and no undo is offered as there is nothing
    // to take back.
    EXPECT_EQ(monthly.amounts().size(), 1);
    EXPECT_FALSE(child<QPushButton>(monthly, "monthly-undo")->isVisibleTo(&editor));
}

// ---- payees ----------------------------------------------------------------------------------------

class PayeesPageTest : public ListPagesTest {
protected:
    // Needs at least one visible payee: besides the listing it waits for page 1 of the stack, the
    // list itself. An empty listing would stay on page 0 and fail here.
    PayeesPage &showPayees()
    {
        auto &page = show(
            std::make_unique<PayeesPage>(PayeesPage::Options {.lists = state->listPages(), .clock = clock}));
        EXPECT_TRUE(eventually(
            [&] { return loaded(page) && child<QStackedWidget>(page, "list-body")->currentIndex() == 1; }));
        return page;
    }
    // A name that exists already gives the id of that payee and adds no second one.
    std::int64_t addPayee(const QString &name)
    {
        return onDocument([name](db::AppDatabase &d) { return db::PayeeStore(d).getOrCreatePayee(name); });
    }
    // The names in the order of the listing. Inactive payees are missing while the page hides
    // them.
    static QStringList names(const PayeesPage &page)
    {
        QStringList out;
        for (const PayeeItem &p : page.listing().payees)
            out << p.name;
        return out;
    }
    // Searches the view's own model by the displayed text, because the row to click is a row of
    // the view. A name that isn't shown gives -1.
    static int rowOf(const PayeesPage &page, const QString &name)
    {
        const auto &shown = child<design::ManagedEntityList>(page, "payees-list")->view().model();
        for (int r = 0; r < shown->rowCount(); ++r)
            if (shown->index(r, 0).data().toString() == name)
                return r;
        return -1;
    }
};

TEST_F(PayeesPageTest, RowsTellInactivityAndTheDefaultCategory)
{
    const std::int64_t food = addCategory(QStringLiteral("Food"));
    const std::int64_t shop = addPayee(QStringLiteral("Corner shop"));
    const std::int64_t old = addPayee(QStringLiteral("Old garage"));
    // One payee gets a default category and the other is made inactive, so each subtitle has its
    // own cause.
    onDocument([=](db::AppDatabase &d) {
        db::PayeeStore(d).setPayeeDefaultCategory(shop, food);
        db::PayeeStore(d).setPayeeActive(old, false);
    });
    PayeesPage &page = showPayees();
    // The inactive payee is hidden until the user asks for it.
    ASSERT_TRUE(eventually([&] { return names(page) == QStringList {"Corner shop"}; }));
    EXPECT_EQ(page.subtitleOf(page.listing().payees[0]), QStringLiteral("Default category: Food"));

    QTest::mouseClick(child<QPushButton>(page, "payees-show-inactive"), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return names(page).size() == 2; }));
    EXPECT_EQ(page.subtitleOf(page.listing().payees[1]), QStringLiteral("Inactive, no transactions"));
    // The choice is also kept in the document's settings. That write is separate from the
    // refreshed list, so it has its own wait.
    EXPECT_TRUE(eventually([&] {
        return onDocument([](db::AppDatabase &d) {
            return d.getSetting(QStringLiteral("payees.showInactive"));
        }) == QStringLiteral("true");
    }));
}

// Opens the dialog twice: first to set a category that doesn't exist yet, then to clear it.
TEST_F(PayeesPageTest, TheDefaultCategoryDialogFindsOrMakesTheCategory)
{
    const std::int64_t shop = addPayee(QStringLiteral("Corner shop"));
    PayeesPage &page = showPayees();
    ASSERT_TRUE(eventually([&] { return names(page).size() == 1; }));
    clickButton(
        child<design::ManagedEntityList>(page, "payees-list")->view(), 0, QStringLiteral("default-category"));
    auto *dialog = activeModal<DefaultCategoryDialog>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Default category for \"Corner shop\""));
    // With no default there is nothing to clear, so the button must be absent, and childOrNull
    // allows for that.
    EXPECT_EQ(childOrNull<QPushButton>(dialog, "clearButton"), nullptr); // no default yet
    // Neither part of this path exists as a category yet. The surrounding blanks are dropped, and
    // confirming creates the category before it becomes the default.
    QTest::keyClicks(
        child<QLineEdit>(dialog, "default-category-field"), QStringLiteral(" Household:Cleaning "));
    QTest::keyClick(child<QLineEdit>(dialog, "default-category-field"), Qt::Key_Return);
    ASSERT_TRUE(noModal());
    // The subtitle is read from the listing, so it changes only after the write has come back to
    // the page.
    ASSERT_TRUE(eventually([&] {
        return page.subtitleOf(page.listing().payees[0])
            == QStringLiteral("Default category: Household:Cleaning");
    }));

    clickButton(
        child<design::ManagedEntityList>(page, "payees-list")->view(), 0, QStringLiteral("default-category"));
    dialog = activeModal<DefaultCategoryDialog>();
    ASSERT_NE(dialog, nullptr);
    ASSERT_NE(child<QPushButton>(dialog, "clearButton"), nullptr);
    // Clearing is an answer of its own: it closes the dialog without the confirm button.
    QTest::mouseClick(child<QPushButton>(dialog, "clearButton"), Qt::LeftButton);
    ASSERT_TRUE(noModal());
    EXPECT_TRUE(eventually([&] { return !page.listing().payees[0].defaultCategoryId.has_value(); }));
    (void)shop;
}

// With payees selected, the sources of the merge are fixed and only the target is typed.
TEST_F(PayeesPageTest, TwoSelectedPayeesMergeAsAFixedGroupWithAnUndo)
{
    addPayee(QStringLiteral("Shop A"));
    addPayee(QStringLiteral("Shop B"));
    addPayee(QStringLiteral("Store"));
    PayeesPage &page = showPayees();
    ASSERT_TRUE(eventually([&] { return names(page).size() == 3; }));
    // Rows are looked up by name at each click, so the test doesn't depend on how the list is
    // sorted.
    clickButton(child<design::ManagedEntityList>(page, "payees-list")->view(),
        rowOf(page, QStringLiteral("Shop A")), QStringLiteral("select"));
    clickButton(child<design::ManagedEntityList>(page, "payees-list")->view(),
        rowOf(page, QStringLiteral("Shop B")), QStringLiteral("select"));
    EXPECT_EQ(page.selection().size(), 2u);

    QTest::mouseClick(child<QPushButton>(page, "merge-payees-button"), Qt::LeftButton);
    auto *dialog = activeModal<design::MergeDialog>();
    ASSERT_NE(dialog, nullptr);
    // A selected payee as the target is refused.
    QTest::keyClicks(&dialog->targetField(), QStringLiteral("Shop A"));
    QTest::mouseClick(&dialog->okButton(), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return dialog->refusalText().has_value(); }));
    EXPECT_EQ(dialog->refusalText(),
        QStringLiteral("Choose a payee to merge and a different payee to merge it into."));
    // The refused name is still in the field, and typing would add to it.
    dialog->targetField().clear();
    QTest::keyClicks(&dialog->targetField(), QStringLiteral("Store"));
    QTest::mouseClick(&dialog->okButton(), Qt::LeftButton);
    ASSERT_TRUE(noModal());

    ASSERT_TRUE(eventually([&] { return names(page) == QStringList {"Store"}; }));
    // The selected payees no longer exist after the merge, so none of them may stay selected.
    EXPECT_TRUE(page.selection().empty());
    // Both merged payees are counted. No transaction used them, so there was nothing to replace.
    EXPECT_EQ(pendingUndo()->singleUndoLabel,
        QStringLiteral("Merged 2 payees into Store. No replacements were made."));
    // One undo takes back the merge of the whole group and returns both payees.
    runUndo();
    EXPECT_TRUE(eventually([&] { return names(page).size() == 3; }));
}

TEST_F(PayeesPageTest, DetailsAreSavedTrimmedAndLeaveTheRestAlone)
{
    const std::int64_t shop = addPayee(QStringLiteral("Corner shop"));
    PayeesPage &page = showPayees();
    ASSERT_TRUE(eventually([&] { return names(page).size() == 1; }));
    clickButton(child<design::ManagedEntityList>(page, "payees-list")->view(), 0, QStringLiteral("details"));
    auto *dialog = activeModal<PayeeDetailsDialog>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Payee details · Corner shop"));
    // The blanks on either side are dropped on saving, while those inside the text stay.
    QTest::keyClicks(child<QPlainTextEdit>(dialog, "payee-street"), QStringLiteral("  1 High Street  "));
    // A field of nothing but blanks is stored as no value, not as an empty text; see the check of
    // homePhone below.
    QTest::keyClicks(dialog->fields()[4], QStringLiteral("   ")); // home phone
    QTest::keyClicks(child<QPlainTextEdit>(dialog, "payee-notes"), QStringLiteral("line one"));
    // In this field Return starts a new line and doesn't confirm the dialog, so the stored note
    // has two lines.
    QTest::keyClick(child<QPlainTextEdit>(dialog, "payee-notes"), Qt::Key_Return);
    QTest::keyClicks(child<QPlainTextEdit>(dialog, "payee-notes"), QStringLiteral("line two "));
    QTest::mouseClick(child<QPushButton>(dialog, "list-confirm"), Qt::LeftButton);
    ASSERT_TRUE(noModal());
    // Reads the stored row rather than the page, since most of these details don't show in the
    // list.
    const auto row = onDocument([shop](db::AppDatabase &d) {
        for (const db::Payee &p : db::PayeeStore(d).payees())
            if (p.id == shop)
                return p;
        // If the payee is not found, the empty row makes the checks below fail instead of ending
        // the lambda without a result.
        return db::Payee {};
    });
    EXPECT_EQ(row.street, QStringLiteral("1 High Street"));
    EXPECT_EQ(row.homePhone, std::nullopt);
    EXPECT_EQ(row.comment, QStringLiteral("line one\nline two"));
    // The dialog doesn't edit the name or the active state, so saving must not reset them.
    EXPECT_EQ(row.name, QStringLiteral("Corner shop"));
    EXPECT_TRUE(row.isActive);
}

// ---- tags and banks ----------------------------------------------------------------------------

TEST_F(ListPagesTest, TagsRewriteAnOldColourOnSaveAndDeleteAfterAsking)
{
    // The colour is stored in the older byte order without an alpha byte, where 0x0000FF means
    // red.
    const std::int64_t red = onDocument(
        [](db::AppDatabase &d) { return db::TagStore(d).addTag(QStringLiteral("Trip"), 0x0000FF); });
    auto &page
        = show(std::make_unique<TagsPage>(ListPageOptions {.lists = state->listPages(), .clock = clock}));
    ASSERT_TRUE(eventually([&] { return page.rows().rowCount() == 1; }));
    EXPECT_EQ(child<QLabel>(page, "list-count")->text(), QStringLiteral("1 tag"));
    // The list shows the converted colour while the stored value is still the old one.
    EXPECT_EQ(page.rows().index(0).data(design::rowSwatchRole).value<QRgb>(), 0xFFFF0000u);

    child<design::ActionListView>(page, "tags-list")->setFocus();
    QTest::keyClick(child<design::ActionListView>(page, "tags-list"), Qt::Key_Home);
    QTest::keyClick(child<design::ActionListView>(page, "tags-list"), Qt::Key_Return);
    auto *dialog = activeModal<TagDialog>();
    ASSERT_NE(dialog, nullptr);
    // Its shown red is no palette colour: no circle is marked, and it is kept.
    for (ColorSwatch *swatch : dialog->swatches())
        EXPECT_FALSE(swatch->isChecked());
    // Nothing was edited, yet confirming writes the tag again with the colour as it is shown,
    // 0xFFFF0000.
    QTest::mouseClick(child<QPushButton>(dialog, "list-confirm"), Qt::LeftButton);
    ASSERT_TRUE(noModal());
    EXPECT_TRUE(eventually(
        [&] { return page.rows().rowCount() == 1 && page.rows().rows()[0].storedColor == 0xFFFF0000; }));

    clickButton(*child<design::ActionListView>(page, "tags-list"), 0, QStringLiteral("delete"));
    // Removing a tag also takes it off its transactions and has no undo, so unlike a category it
    // is deleted only after a question.
    auto *box = activeModal<QMessageBox>();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(),
        QStringLiteral(
            "\"Trip\" will be removed from every transaction it's assigned to. This can't be undone."));
    answer(QStringLiteral("Delete"));
    EXPECT_TRUE(eventually([&] { return page.rows().rowCount() == 0; }));
    (void)red;
}

TEST_F(ListPagesTest, TagNamesAreCheckedBeforeAnythingIsWritten)
{
    EntityLists lists(state->document().database(), clock);
    // Without a tag to edit, the dialog is for a new one.
    TagDialog dialog(lists, std::nullopt);
    dialog.show();
    child<QLineEdit>(dialog, "tag-name")->setText(QStringLiteral("   "));
    QTest::mouseClick(child<QPushButton>(dialog, "list-confirm"), Qt::LeftButton);
    EXPECT_EQ(dialog.nameError(), QStringLiteral("Tag name is required."));
    // One character beyond the limit of 200.
    child<QLineEdit>(dialog, "tag-name")->setText(QString(201, QLatin1Char('x')));
    QTest::mouseClick(child<QPushButton>(dialog, "list-confirm"), Qt::LeftButton);
    EXPECT_EQ(dialog.nameError(), QStringLiteral("Tag name must be at most 200 characters."));
    // Both confirmations were refused, so the dialog must still be open.
    EXPECT_TRUE(dialog.isVisible());
}

// An empty bank table alone must not start the seeding, or banks the user deleted would come back
// with the next visit.
TEST_F(ListPagesTest, BanksAreSeededOnceAndNeverAfterAllWereDeleted)
{
    auto &page
        = show(std::make_unique<BanksPage>(ListPageOptions {.lists = state->listPages(), .clock = clock}));
    // Rows can show up while the seeding still runs. Both conditions are needed before the banks
    // are counted and deleted.
    ASSERT_TRUE(eventually(
        [&] { return page.rows().rowCount() > 0 && !child<QWidget>(page, "banks-seeding")->isVisible(); }));
    const int seeded = page.rows().rowCount();
    EXPECT_LE(seeded, 500);
    // Deletes through the store, past the page's own actions, until no bank is left.
    onDocument([](db::AppDatabase &d) {
        db::BankStore store(d);
        for (const db::Bank &b : store.banks())
            (void)store.deleteBank(b.id);
    });
    ASSERT_TRUE(eventually([&] { return page.rows().rowCount() == 0; }));
    // A second page over the same document stands for visiting the banks again.
    auto &again
        = show(std::make_unique<BanksPage>(ListPageOptions {.lists = state->listPages(), .clock = clock}));
    // Page 0 of the stack is the empty state. Waiting for the seeding notice to be gone as well
    // keeps the test from passing before a seeding could have begun.
    ASSERT_TRUE(eventually([&] {
        return loaded(again) && child<QStackedWidget>(again, "list-body")->currentIndex() == 0
            && !child<QWidget>(again, "banks-seeding")->isVisible();
    }));
    EXPECT_EQ(child<QLabel>(again, "list-count")->text(), QStringLiteral("0 banks"));
}

TEST_F(ListPagesTest, ABankInUseIsRefusedAndDeleteUnusedIsUndoneExactly)
{
    // A bank row of its own stops the seeding.
    const auto [used, spare, other] = onDocument([](db::AppDatabase &d) {
        db::BankStore store(d);
        const std::int64_t u = store.addBank({.name = QStringLiteral("Used bank")});
        const std::int64_t s = store.addBank({.name = QStringLiteral("Spare bank")});
        const std::int64_t o = store.addBank({.name = QStringLiteral("Other spare")});
        db::AccountStore accounts(d);
        // The accounts are added out of order and in mixed case. The refusal names "alpha" first,
        // so the names are sorted ignoring case; by character code "Beta" would lead.
        for (const char *name : {"Zeta", "alpha", "Beta"})
            (void)accounts.addAccount(Decimal(), QString::fromLatin1(name), {.bankId = u});
        return std::tuple {u, s, o};
    });
    auto &page
        = show(std::make_unique<BanksPage>(ListPageOptions {.lists = state->listPages(), .clock = clock}));
    ASSERT_TRUE(eventually([&] { return page.rows().rowCount() == 3; }));
    // The row is found by the bank's id, so the order of the list doesn't matter.
    clickButton(*child<design::ActionListView>(page, "banks-list"), page.rows().rowOf(used),
        QStringLiteral("delete"));
    // The refusal comes as a passing message and not as a question, so no box has to be answered
    // before the next step.
    ASSERT_TRUE(eventually([&] { return snacks.current() != nullptr; }));
    EXPECT_EQ(snacks.current()->text,
        QStringLiteral("This bank is used by alpha and 2 more, so it can't be deleted."));

    QTest::mouseClick(child<QPushButton>(page, "delete-unused-banks-button"), Qt::LeftButton);
    answer(QStringLiteral("Delete"));
    // Two of the three banks had no account, which leaves the used one.
    ASSERT_TRUE(eventually([&] { return page.rows().rowCount() == 1; }));
    EXPECT_EQ(pendingUndo()->singleUndoLabel, QStringLiteral("Deleted 2 unused banks."));
    // A bank deleted on its own afterwards stays deleted by the undo.
    runUndo();
    ASSERT_TRUE(eventually([&] { return page.rows().rowCount() == 3; }));
    // Looked up by the ids from before the deletion: the undo restores the same banks under their
    // old ids rather than adding new ones of the same name.
    EXPECT_GE(page.rows().rowOf(spare), 0);
    EXPECT_GE(page.rows().rowOf(other), 0);
}

TEST_F(ListPagesTest, TheBankDialogStoresBlankCodesAsNone)
{
    auto &page
        = show(std::make_unique<BanksPage>(ListPageOptions {.lists = state->listPages(), .clock = clock}));
    // The seeding has to be over first, so that the new bank is added to a settled list.
    ASSERT_TRUE(
        eventually([&] { return loaded(page) && !child<QWidget>(page, "banks-seeding")->isVisible(); }));
    QTest::mouseClick(child<QPushButton>(page, "list-add"), Qt::LeftButton);
    auto *dialog = activeModal<BankDialog>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Add bank"));
    // Confirming the untouched dialog is refused for the missing name, and the same dialog is then
    // filled in.
    QTest::mouseClick(child<QPushButton>(dialog, "list-confirm"), Qt::LeftButton);
    EXPECT_EQ(dialog->nameError(), QStringLiteral("Bank name is required."));
    // The fields are addressed by position: 0 is the name, 1 the country and 5 the SWIFT code.
    QTest::keyClicks(dialog->lineFields()[0], QStringLiteral(" Harbour Bank "));
    QTest::keyClicks(dialog->lineFields()[1], QStringLiteral("NL"));
    QTest::keyClicks(dialog->lineFields()[5], QStringLiteral("   ")); // SWIFT
    QTest::mouseClick(child<QPushButton>(dialog, "list-confirm"), Qt::LeftButton);
    ASSERT_TRUE(noModal());
    // Finds the bank under its trimmed name, so a name stored with its blanks would give no result
    // and stop the test below.
    const auto bank = onDocument([](db::AppDatabase &d) {
        for (const db::Bank &b : db::BankStore(d).banks())
            if (b.name == QStringLiteral("Harbour Bank"))
                return std::optional(b);
        return std::optional<db::Bank>();
    });
    ASSERT_TRUE(bank.has_value());
    EXPECT_EQ(bank->country, QStringLiteral("NL"));
    // A code of blanks is stored as no value, which keeps it apart from a code that was entered.
    EXPECT_EQ(bank->swiftCode, std::nullopt);
}

} // namespace
} // namespace tl::ui
