// What the list pages do beyond their rows: export and print, failed writes
// reported once or kept in the dialog, and the payee tidy.
#include "tl_testing/page_fixture.h"
#include "tl_testing/pdf_printer.h"

#include "tl_ui_lists/categories_page.h"
#include "tl_ui_lists/category_editor.h"
#include "tl_ui_lists/payee_tidy_dialog.h"
#include "tl_ui_lists/payees_page.h"
#include "tl_ui_lists/tags_banks_pages.h"

#include "tl_design/action_list_view.h"
#include "tl_design/entity_list.h"
#include "tl_design/list_actions.h"
#include "tl_store/account_store.h"
#include "tl_store/category_store.h"
#include "tl_store/payee_store.h"
#include "tl_store/store_access.h"
#include "tl_store/tag_store.h"
#include "tl_store/transaction_store.h"
#include "tl_testing/find_widget.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPdfWriter>
#include <QPushButton>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTreeView>

#include <algorithm>

namespace tl::ui {
namespace {

using page_testing::await;
using page_testing::eventually;
using tl::test_support::child;
using tl::test_support::childOrNull;

// Stands in for the services the application gives a page: choosing a file and printing both
// finish without a dialog, leave their output in the test's directory and record what was asked.
class ListActionsTest : public page_testing::PageFixture {
protected:
    ListPageOptions options()
    {
        return {.lists = state->listPages(),
            .clock = clock,
            .saveFile = [this](reports::SaveRequest request) -> QCoro::Task<std::optional<QString>> {
                // The request is recorded before the path is returned, so a test that sees it here
                // cannot yet count on the file being written.
                asked.push_back(request);
                co_return std::optional<QString>(dir.filePath(request.suggestedName));
            },
            .printer = [this](QWidget *) -> std::unique_ptr<reports::PrintHandOff> {
                return std::make_unique<test_support::PdfPrinter>(
                    dir.filePath(QStringLiteral("printed.pdf")), printed);
            }};
    }
    // An empty string means that no failure is showing, so tests can wait for a non-empty one. The
    // first test also keeps current() from being read when there is no snack bar.
    QString failureShown() { return snacks.isShowingFailureSnackBar() ? snacks.current()->text : QString(); }

    std::vector<reports::SaveRequest> asked;
    QStringList printed;
};

// Covers both ways out of the tags page. A name starting with "=" must reach the CSV as text,
// since a spreadsheet would otherwise evaluate it as a formula.
TEST_F(ListActionsTest, ExportWritesFormulaLikeNamesAsTextAndPrintLaysThePageOut)
{
    onDocument([](db::AppDatabase &d) {
        // The two tags differ in how the colour is stored: the first has an alpha byte and reads
        // as red 1E, green 88, blue E5, while the second has none and holds red in its lowest
        // byte.
        db::TagStore(d).addTag(QStringLiteral("=HYPERLINK(\"x\")"), 0xFF1E88E5);
        db::TagStore(d).addTag(QStringLiteral("Trip"), 0x0000FF);
    });
    auto &page = show(std::make_unique<TagsPage>(options()));
    // The rows arrive through the page's binding, not during construction, so they have to be
    // waited for.
    ASSERT_TRUE(eventually([&] { return page.rows().rowCount() == 2; }));
    ASSERT_NE(child<design::ListActions>(page, "listActions"), nullptr);
    QMenu *formats = child<design::ListActions>(page, "listActions")->exportPill().menu();
    ASSERT_NE(formats, nullptr);
    formats->actions().at(0)->trigger(); // CSV
    // The snack bar is awaited as well as the request, because the request alone comes before the
    // file is written.
    ASSERT_TRUE(eventually([&] { return !asked.empty() && snacks.current(); }));
    EXPECT_EQ(asked[0].suggestedName, QStringLiteral("Tags.csv"));
    QFile file(dir.filePath(QStringLiteral("Tags.csv")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString csv = QString::fromUtf8(file.readAll());
    // Without the C++ escapes the name field is "'=HYPERLINK(""x"")": an apostrophe is put in
    // front, and the inner quotes are doubled as CSV requires.
    EXPECT_TRUE(csv.contains(QStringLiteral("\"'=HYPERLINK(\"\"x\"\")\",\"#1E88E5\""))) << csv.toStdString();
    // The stored older byte order is shown, and so exported, as red.
    EXPECT_TRUE(csv.contains(QStringLiteral("\"Trip\",\"#FF0000\""))) << csv.toStdString();

    QTest::mouseClick(&child<design::ListActions>(page, "listActions")->printPill(), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return printed.size() == 1; }));
    EXPECT_EQ(printed[0], QStringLiteral("Tags"));
    // The size of a missing file is 0, so this also fails when nothing was written.
    EXPECT_GT(QFile(dir.filePath(QStringLiteral("printed.pdf"))).size(), 0);
}

// The two grids of a page may differ: the file gets figures another program can read back, the
// shown one gets them formatted for people.
TEST_F(ListActionsTest, CategoriesExportPlainFiguresToFilesAndShownOnesToText)
{
    onDocument([](db::AppDatabase &d) {
        db::CategoryStore store(d);
        // The budget is stored as a negative amount, yet both grids are expected to give it
        // without the sign.
        store.setCategoryBudget(
            store.getOrCreateCategory(QStringLiteral("Food")), Decimal(-1234), BudgetPeriod::oneMonth);
    });
    auto &page = show(std::make_unique<CategoriesPage>(options()));
    ASSERT_TRUE(eventually([&] { return page.rows().rowCount() == 1; }));
    const ListGrids grids = page.grids();
    ASSERT_EQ(grids.file.rows.size(), 1u);
    // The file form has two decimals but no currency sign or grouping: 1234.00 here against
    // $1,234.00 in the same cell of the shown grid.
    EXPECT_EQ(grids.file.rows[0],
        (QStringList {QStringLiteral("Food"), QStringLiteral("0.00"), QStringLiteral("1234.00"),
            QStringLiteral("Monthly"), QString()}));
    EXPECT_EQ(grids.shown.rows[0][2], QStringLiteral("$1,234.00"));
    EXPECT_EQ(grids.title, QStringLiteral("Categories"));
}

// With neither saving nor printing given, the export and print controls must not exist at all;
// with only one given, the other is present but disabled.
TEST_F(ListActionsTest, OnlyWhatTheApplicationGivesIsOffered)
{
    auto &neither
        = show(std::make_unique<BanksPage>(ListPageOptions {.lists = state->listPages(), .clock = clock}));
    EXPECT_EQ(childOrNull<design::ListActions>(neither, "listActions"), nullptr);
    ListPageOptions exportOnly = options();
    // An empty function is how the options say that printing is not offered.
    exportOnly.printer = {};
    // The page is shown at 500 by 400 to stand for the narrow window checked further down.
    auto &page = show(std::make_unique<BanksPage>(exportOnly), {500, 400});
    ASSERT_NE(child<design::ListActions>(page, "listActions"), nullptr);
    EXPECT_TRUE(child<design::ListActions>(page, "listActions")->exportPill().isEnabled());
    EXPECT_FALSE(child<design::ListActions>(page, "listActions")->printPill().isEnabled());
    // In a narrow window the one menu still exports; only its Print is off.
    QStringList enabled;
    for (QAction *entry : child<design::ListActions>(page, "listActions")->compactMenu().menu()->actions())
        if (!entry->isSeparator() && entry->isEnabled())
            enabled << entry->data().toString();
    // Comparing the whole list checks both sides: the three formats are enabled, and no other
    // entry, Print included, is.
    EXPECT_EQ(enabled, (QStringList {QStringLiteral("csv"), QStringLiteral("html"), QStringLiteral("txt")}));
}

// ---- failed writes --------------------------------------------------------------------------

TEST_F(ListActionsTest, FailedPageActionsAreReportedOnceInTheFailureSnackBar)
{
    const std::int64_t shop = onDocument(
        [](db::AppDatabase &d) { return db::PayeeStore(d).getOrCreatePayee(QStringLiteral("Shop")); });
    // The trigger makes the database itself refuse the update, so the failure travels the whole
    // way from the store to the snack bar. The payee is created before it.
    exec(
        QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE ON payees BEGIN SELECT RAISE(ABORT, 'no'); END"));
    auto &payees = show(std::make_unique<PayeesPage>(options()));
    ASSERT_TRUE(eventually([&] { return payees.listing().payees.size() == 1; }));
    // The row's button is found by its rectangle inside the view, and the click is sent to the
    // viewport at that point.
    const QRect at
        = child<design::ManagedEntityList>(payees, "payees-list")
              ->view()
              .buttonRect(
                  child<design::ManagedEntityList>(payees, "payees-list")->view().model()->index(0, 0),
                  QStringLiteral("deactivate"));
    // An empty rectangle would mean the row has no such button, and the clicks below would prove
    // nothing.
    ASSERT_FALSE(at.isEmpty());
    QTest::mouseClick(child<design::ManagedEntityList>(payees, "payees-list")->view().viewport(),
        Qt::LeftButton, {}, at.center());
    ASSERT_TRUE(eventually([&] { return !failureShown().isEmpty(); }));
    const QString first = failureShown();
    // The same failure again does not stack a second snack bar.
    QTest::mouseClick(child<design::ManagedEntityList>(payees, "payees-list")->view().viewport(),
        Qt::LeftButton, {}, at.center());
    EXPECT_EQ(failureShown(), first);
    // The refused update must leave the payee active.
    EXPECT_TRUE(
        onDocument([shop](db::AppDatabase &d) { return db::PayeeStore(d).payees().front().isActive; }));
    // The first failure is removed, or the wait in the categories part would be satisfied by the
    // old message.
    snacks.hideCurrent();

    onDocument(
        [](db::AppDatabase &d) { (void)db::CategoryStore(d).getOrCreateCategory(QStringLiteral("Food")); });
    // The trigger watches updates although the test clicks delete: deleting a category is expected
    // to update a row of this table.
    exec(QStringLiteral(
        "CREATE TRIGGER refuseCategory BEFORE UPDATE ON categories BEGIN SELECT RAISE(ABORT, 'no'); END"));
    auto &categories = show(std::make_unique<CategoriesPage>(options()));
    design::ActionListView *list = child<design::ActionListView>(categories, "categories-list");
    ASSERT_TRUE(eventually([&] { return categories.rows().rowCount() == 1; }));
    const QRect del = list->buttonRect(list->model()->index(0, 0), QStringLiteral("delete"));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, del.center());
    ASSERT_TRUE(eventually([&] { return !failureShown().isEmpty(); }));
    // A write that failed must not leave a step to undo.
    EXPECT_FALSE(state->document().undo().value().has_value());
}

// One save writes two things, the name and the budget. If either is refused neither may stay, and
// the editor must remain open with what was typed so that the same save can be tried again.
TEST_F(ListActionsTest, AFailedEditorWriteStaysOpenWritesNothingAndCanBeSavedAgain)
{
    const std::int64_t id = onDocument(
        [](db::AppDatabase &d) { return db::CategoryStore(d).getOrCreateCategory(QStringLiteral("Food")); });
    // Only the budget is refused: the rename in the same save must not stay either.
    exec(QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE OF budget_limit ON categories "
                        "BEGIN SELECT RAISE(ABORT, 'no'); END"));
    EntityLists lists(state->document().database(), clock);
    auto editor = std::make_unique<CategoryEditor>(CategoryEditorContext {.lists = lists, .clock = clock},
        CategoryItem {.id = id, .name = QStringLiteral("Food")});
    editor->show();
    // Both fields are changed, so the save holds one change the trigger lets through and one it
    // refuses.
    child<QLineEdit>(editor, "category-name")->setText(QStringLiteral("Meals"));
    child<QLineEdit>(editor, "category-budget")->setText(QStringLiteral("50"));
    QTest::mouseClick(child<QPushButton>(editor, "list-confirm"), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return !editor->failureText().isEmpty(); }));
    EXPECT_TRUE(editor->isVisible());
    EXPECT_TRUE(child<QPushButton>(editor, "list-confirm")->isEnabled());
    // The name is read back from the database, not from the editor, which still shows the new one.
    EXPECT_EQ(onDocument([](db::AppDatabase &d) { return db::CategoryStore(d).categories().front().name; }),
        QStringLiteral("Food"));

    // With the trigger gone, the second click sends the same fields again without retyping, and
    // this time success closes the editor.
    exec(QStringLiteral("DROP TRIGGER refuse"));
    QTest::mouseClick(child<QPushButton>(editor, "list-confirm"), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return !editor->isVisible(); }));
    EXPECT_EQ(onDocument([](db::AppDatabase &d) { return db::CategoryStore(d).categories().front().name; }),
        QStringLiteral("Meals"));
}

TEST_F(ListActionsTest, TagAndBankDialogsKeepAFailedWriteUsable)
{
    // Both dialogs are opened without an item and therefore insert, so insert triggers are what
    // make them fail.
    exec(QStringLiteral(
        "CREATE TRIGGER refuseTag BEFORE INSERT ON tags BEGIN SELECT RAISE(ABORT, 'no'); END"));
    exec(QStringLiteral(
        "CREATE TRIGGER refuseBank BEFORE INSERT ON banks BEGIN SELECT RAISE(ABORT, 'no'); END"));
    EntityLists lists(state->document().database(), clock);
    TagDialog tag(lists, std::nullopt);
    BankDialog bank(lists, std::nullopt);
    child<QLineEdit>(tag, "tag-name")->setText(QStringLiteral("Trip"));
    // The first line field is the bank's name. It has to be filled, because an empty name would be
    // stopped by the dialog's own check before any write.
    bank.lineFields().front()->setText(QStringLiteral("Alpine Bank"));
    // The casts give both dialogs their common base type, so that one loop can hold them to the
    // same rules.
    for (ListDialog *dialog : {static_cast<ListDialog *>(&tag), static_cast<ListDialog *>(&bank)}) {
        dialog->show();
        QTest::mouseClick(child<QPushButton>(dialog, "list-confirm"), Qt::LeftButton);
        ASSERT_TRUE(eventually([&] { return !dialog->failureText().isEmpty(); }));
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_TRUE(child<QPushButton>(dialog, "list-confirm")->isEnabled());
    }
}

// ---- the payee tidy ---------------------------------------------------------------------------

PayeeTidyGroup group(const QString &name, QList<std::int64_t> ids, int transactions = 0,
    PayeeTidyReason reason = PayeeTidyReason::normalized)
{
    // The first id is the payee that is kept, and 0 stands in for an empty group. The order of the
    // ids passed in therefore matters.
    return {.name = name,
        .reason = reason,
        .payeeIds = ids,
        .transactionCount = transactions,
        .keepPayeeId = ids.isEmpty() ? 0 : ids.front()};
}

// Consecutive ids: from 100 with a count of 21 gives 100 to 120.
QList<std::int64_t> ids(std::int64_t from, int count)
{
    QList<std::int64_t> out;
    for (int i = 0; i < count; ++i)
        out << from + i;
    return out;
}

// Tests the preview list alone, with plans made by hand. The numbers sit on the limits: 20 and 21
// payees for the large-merge mark, 9 payees for the names shown per group, 101 groups against a
// limit of 100.
TEST(PayeeTidyPreview, MarksLargeMergesCutsNamesAndGroupsBeyondTheLimit)
{
    PayeeTidyPreviewList list;
    QHash<std::int64_t, QString> names;
    // Names exist only for ids 1 to 8, so the groups starting at 100 and 200 have to fall back to
    // showing the id.
    for (std::int64_t id = 1; id <= 8; ++id)
        names.insert(id, QStringLiteral("P%1").arg(id));
    // The groups of 9, 21, 20 and 1 payees are given out of order, so the expected order 21, 20, 9
    // can only come from sorting.
    PayeeTidyPlan plan {
        .groups = {group(QStringLiteral("Nine"), ids(1, 9), 1234),
            group(QStringLiteral("Twenty-one"), ids(100, 21)), group(QStringLiteral("Twenty"), ids(200, 20)),
            group(QStringLiteral("Clean"), {300}, 0, PayeeTidyReason::unchanged)}};
    list.setPlan(plan, names, 100, NumberMarks {});
    QStandardItemModel &rows = list.rows();
    // Largest first; the clean single payee is not shown.
    ASSERT_EQ(rows.rowCount(), 3);
    EXPECT_EQ(rows.item(0)->text(), QStringLiteral("Twenty-one"));
    // The key is built from an id of the group, not from its position in the list.
    EXPECT_EQ(rows.item(0)->data(kTidyKeyRole).toString(), QStringLiteral("tidy-group-100"));
    EXPECT_TRUE(rows.item(0, 1)->text().endsWith(QStringLiteral(" · large merge: check it")));
    // Twenty payees are still not marked; the mark starts at twenty-one.
    EXPECT_FALSE(rows.item(1, 1)->text().contains(QStringLiteral("large merge")));
    EXPECT_EQ(rows.item(2, 1)->text(), QStringLiteral("9 payees · 1,234 transactions"));
    QStandardItem *nine = rows.item(2);
    // Nine children here are eight names and one line for the rest, not nine names.
    ASSERT_EQ(nine->rowCount(), 9);
    EXPECT_EQ(nine->child(7)->text(), QStringLiteral("P8"));
    EXPECT_EQ(nine->child(8)->text(), QStringLiteral("…and 1 more"));
    EXPECT_EQ(rows.item(0)->child(0)->text(), QStringLiteral("#100"));
    // isHidden() is used because the list itself is never shown, and isVisible() would then be
    // false for every child.
    EXPECT_TRUE(child<QLabel>(list, "tidy-more")->isHidden());

    // Each group gets two ids of its own: i = 0 gives 1 and 2, i = 100 gives 201 and 202. That
    // makes 101 groups, one over the limit passed to setPlan.
    plan.groups.clear();
    for (int i = 0; i < 101; ++i)
        plan.groups << group(QStringLiteral("G%1").arg(i), {i * 2 + 1, i * 2 + 2});
    list.setPlan(plan, names, 100, NumberMarks {});
    // The model obtained earlier is read again, so setPlan must refill the same model and not
    // replace it.
    EXPECT_EQ(rows.rowCount(), 100);
    EXPECT_EQ(child<QLabel>(list, "tidy-more")->text(), QStringLiteral("…and 1 more payees change."));

    // A plan with only unchanged payees replaces the tree with the message that there is nothing
    // to do.
    list.setPlan({.groups = {group(QStringLiteral("Clean"), {1}, 0, PayeeTidyReason::unchanged)}}, names, 100,
        NumberMarks {});
    EXPECT_FALSE(child<QLabel>(list, "tidy-nothing")->isHidden());
    EXPECT_TRUE(child<QTreeView>(list, "tidy-preview")->isHidden());
}

// Runs the dialog against a real document but with a scripted planner, so the tests decide what is
// planned and suggested while applying and undoing really change the database.
class PayeeTidyDialogTest : public ListActionsTest {
protected:
    PayeeTidyDialogTest()
    {
        onDocument([this](db::AppDatabase &d) {
            db::PayeeStore store(d);
            shop = store.getOrCreatePayee(QStringLiteral("SHOP 123"));
            shop2 = store.getOrCreatePayee(QStringLiteral("Shop"));
            cafe = store.getOrCreatePayee(QStringLiteral("Cafe"));
        });
    }
    // The planner ignores the payees and rules it is given and returns one of two fixed plans. The
    // flag is read on each call, so a test has to set it before the dialog plans.
    PayeeTidyPlanning planning()
    {
        return {.planner =
                    [this](const QList<TidyPayee> &, const QList<TidyRule> &, const PayeeTidyOptions &o) {
                        // Each call records the approved suggestions, so a test can see how often
                        // planning ran and with which ticks.
                        approvals.push_back(o.approvedClusters);
                        if (clean)
                            return PayeeTidyPlan {.groups
                                = {group(QStringLiteral("Cafe"), {cafe}, 0, PayeeTidyReason::unchanged)},
                                .stats = {1, 1}};
                        // The payee named "Shop" comes first and is therefore the one kept. The
                        // stats are the counts before and after, 3 and 2, which the summary line
                        // repeats.
                        return PayeeTidyPlan {
                            .groups = {group(QStringLiteral("Shop"), {shop2, shop}),
                                group(QStringLiteral("Cafe"), {cafe}, 0, PayeeTidyReason::unchanged)},
                            .stats = {3, 2}};
                    },
            .suggest = [this](const PayeeTidyPlan &) { return suggestions; }};
    }
    std::unique_ptr<PayeeTidyDialog> open()
    {
        auto dialog
            = std::make_unique<PayeeTidyDialog>(PayeeTidyRuns(state->document().database(), planning()),
                state->settings().numberMarks(), state->settings().atelioDateFormat());
        dialog->show();
        // EXPECT is used because the function returns a value, and a fatal ASSERT works only in a
        // function returning void.
        EXPECT_TRUE(eventually([&] { return !dialog->busy(); }));
        return dialog;
    }

    std::int64_t shop = 0, shop2 = 0, cafe = 0;
    bool clean = false;
    // The first member of each suggestion is the key that comes back in the approvals once it is
    // ticked.
    QList<PayeeSuggestion> suggestions {
        {QStringLiteral("a b"), QStringLiteral("A B"), {QStringLiteral("A B 1"), QStringLiteral("A B 2")}, 3},
        {QStringLiteral("c d"), QStringLiteral("C D"), {QStringLiteral("C D 1")}, 1}};
    QList<QSet<QString>> approvals;
};

// Follows one tidy from start to end: preview, ticked suggestions, a new plan, apply, then undo in
// a second dialog, which proves that the last tidy is read from the document and not remembered by
// the first dialog.
TEST_F(PayeeTidyDialogTest, TickedSuggestionsPlanAgainAndApplyThenUndoFromTheNextOpening)
{
    auto dialog = open();
    EXPECT_EQ(child<QLabel>(dialog, "tidy-summary")->text(), QStringLiteral("3 payees become 2."));
    EXPECT_TRUE(child<QWidget>(dialog, "tidy-last-card")->isHidden());
    EXPECT_EQ(child<QPushButton>(dialog, "tidy-review")->text(), QStringLiteral("Review suggestions (2)…"));
    QTest::mouseClick(child<QPushButton>(dialog, "tidy-review"), Qt::LeftButton);
    ASSERT_EQ(dialog->step(), PayeeTidyDialog::Step::suggestions);
    // Ticking from the keyboard.
    QTreeView &view = *child<QTreeView>(dialog, "tidy-suggestions");
    view.setFocus();
    for (int row : {0, 1}) {
        // The key acts on the current row, so each row is made current before Space is pressed.
        view.setCurrentIndex(view.model()->index(row, 0));
        QTest::keyClick(&view, Qt::Key_Space);
    }
    EXPECT_EQ(child<QPushButton>(dialog, "tidy-suggestions-done")->text(),
        QStringLiteral("Back to the preview (2 merges ticked)"));
    // Forgets the calls made while opening, so that the count below covers only the return to the
    // preview.
    approvals.clear();
    QTest::mouseClick(child<QPushButton>(dialog, "tidy-suggestions-done"), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return !dialog->busy(); }));
    EXPECT_EQ(dialog->step(), PayeeTidyDialog::Step::preview);
    // Going back plans twice: once with no approvals and once with both ticked keys.
    ASSERT_EQ(approvals.size(), 2);
    EXPECT_TRUE(approvals[0].isEmpty());
    EXPECT_EQ(approvals[1], (QSet<QString> {QStringLiteral("a b"), QStringLiteral("c d")}));

    QTest::mouseClick(child<QPushButton>(dialog, "tidy-apply"), Qt::LeftButton);
    // The step alone is not enough; the dialog must also have finished its work before the
    // database is read.
    ASSERT_TRUE(eventually([&] { return dialog->step() == PayeeTidyDialog::Step::done && !dialog->busy(); }));
    EXPECT_EQ(child<QLabel>(dialog, "tidy-done")->text(), QStringLiteral("Tidied: 3 payees became 2."));
    EXPECT_EQ(
        onDocument([](db::AppDatabase &d) { return db::PayeeStore(d).payeesInPortfolio(0).size(); }), 2);

    // The new dialog is opened before the assignment destroys the old one, which by then has
    // already applied its tidy.
    dialog = open();
    ASSERT_FALSE(child<QWidget>(dialog, "tidy-last-card")->isHidden());
    EXPECT_TRUE(child<QLabel>(dialog, "tidy-last")
                    ->text()
                    .startsWith(QStringLiteral("Last tidy: 11/20/2026, 3 → 2")));
    QTest::mouseClick(child<QPushButton>(dialog, "tidy-undo"), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return !dialog->noticeText().isEmpty() && !dialog->busy(); }));
    // Zero is right here, because the fixture creates payees but no transactions.
    EXPECT_EQ(dialog->noticeText(), QStringLiteral("The last tidy was undone (0 transactions restored)."));
    EXPECT_TRUE(dialog->ticked().isEmpty());
    EXPECT_EQ(
        onDocument([](db::AppDatabase &d) { return db::PayeeStore(d).payeesInPortfolio(0).size(); }), 3);
}

// Covers the two empty cases: a plan without changes disables applying and hides the suggestions,
// and an undo with nothing recorded ends in a message, not in a change of step.
TEST_F(PayeeTidyDialogTest, ACleanDocumentOffersNothingAndUndoWithoutAJournalSaysSo)
{
    // Set before open(), since the planner reads both while the dialog loads.
    clean = true;
    suggestions.clear();
    auto dialog = open();
    EXPECT_EQ(child<QLabel>(dialog, "tidy-summary")->text(), QStringLiteral("1 payees become 1."));
    EXPECT_FALSE(child<QLabel>(dialog, "tidy-nothing")->isHidden());
    EXPECT_FALSE(child<QPushButton>(dialog, "tidy-apply")->isEnabled());
    EXPECT_TRUE(child<QPushButton>(dialog, "tidy-review")->isHidden());
    (void)await(dialog->undo());
    EXPECT_EQ(dialog->errorText(), QStringLiteral("There is no tidy to undo."));
    EXPECT_EQ(dialog->step(), PayeeTidyDialog::Step::preview);
}

// The payees' names (with a mark on hidden ones) and the transactions'
// payees and memos.
struct PayeeRows {
    QHash<std::int64_t, QString> names;
    QHash<std::int64_t, std::pair<std::int64_t, QString>> transactions;
    // The comparison covers both tables in full and does not depend on the order of the hashes, so
    // one check can show that an undo restored everything.
    friend bool operator==(const PayeeRows &, const PayeeRows &) = default;
};

// The page's button with the planner the application uses, over payees as
// bank statements spell them: preview, a ticked suggestion, apply, undo.
TEST_F(ListActionsTest, ThePayeesPageTidiesForRealAndUndoPutsEverythingBack)
{
    // Takes a snapshot with plain SQL, without a filter, so hidden payees are included. It is
    // called before the tidy, after it and after the undo.
    const auto read = [this] {
        return onDocument([](db::AppDatabase &d) {
            PayeeRows out;
            db::Statement p
                = db::detail::prepare(d, QStringLiteral("SELECT id, name, is_active FROM payees"));
            // The hidden mark is added to the name, so a payee that changed only between active
            // and hidden also makes two snapshots differ.
            while (p.step())
                out.names.insert(p.columnInt64(0),
                    p.columnText(1) + (p.columnInt64(2) ? QString() : QStringLiteral(" (hidden)")));
            db::Statement t
                = db::detail::prepare(d, QStringLiteral("SELECT id, payee_id, comment FROM transactions"));
            while (t.step())
                out.transactions.insert(t.columnInt64(0), {t.columnInt64(1), t.columnText(2)});
            return out;
        });
    };
    onDocument([](db::AppDatabase &d) {
        const std::int64_t account = db::AccountStore(d).addAccount(Decimal(), QStringLiteral("Everyday"));
        db::PayeeStore payees(d);
        db::TransactionStore transactions(d);
        // Adds one transaction for each payee, so moved transactions can be counted. The text is
        // UTF-8.
        const auto payee = [&](const char *name, const char *memo) {
            const std::int64_t id = payees.getOrCreatePayee(QString::fromUtf8(name));
            (void)transactions.addTransaction({.accountId = account,
                .date = QDate(2026, 11, 2),
                .amount = Decimal::parse(std::string_view("4.20")),
                .payeeId = id,
                .comment = QString::fromUtf8(memo)});
        };
        // These two are expected to merge without being asked, which takes five payees to four.
        // Only the first has a memo, so it shows how an existing memo and the old spelling are
        // combined.
        payee("SQ *JOES", "monthly");
        payee("JOES", "");
        // These three share their first words but differ in place, so they are only suggested as a
        // merge and need a tick.
        payee("Starbucks Store Seattle WA", "");
        payee("Starbucks Store Portland", "");
        payee("Starbucks Store 22 Boise", "");
    });
    const PayeeRows before = read();

    auto &page = show(std::make_unique<PayeesPage>(options()));
    ASSERT_TRUE(child<QPushButton>(page, "tidy-payees-button")->isEnabled());
    QTest::mouseClick(child<QPushButton>(page, "tidy-payees-button"), Qt::LeftButton);
    PayeeTidyDialog *dialog = nullptr;
    ASSERT_TRUE(eventually([&] {
        // The dialog is opened by the page and found as the active modal window. The cast gives
        // null while there is none, so the wait goes on; the pointer is set as a side effect.
        return (dialog = qobject_cast<PayeeTidyDialog *>(QApplication::activeModalWidget()))
            && dialog->loaded() && !dialog->busy();
    }));
    EXPECT_EQ(child<QLabel>(dialog, "tidy-summary")->text(), QStringLiteral("5 payees become 4."));
    // The reference is kept and read again after the second plan, so the dialog must go on using
    // the same model.
    auto &groups = *qobject_cast<QStandardItemModel *>(child<QTreeView>(dialog, "tidy-preview")->model());
    // Only the group that changes is listed; the payees left alone are not.
    ASSERT_EQ(groups.rowCount(), 1);
    EXPECT_EQ(groups.item(0)->text(), QStringLiteral("JOES"));
    EXPECT_EQ(groups.item(0, 1)->text(), QStringLiteral("2 payees · 2 transactions"));

    // The three Starbucks stores are one suggestion; ticked, the preview
    // plans them as one payee.
    EXPECT_EQ(child<QPushButton>(dialog, "tidy-review")->text(), QStringLiteral("Review suggestions (1)…"));
    QTest::mouseClick(child<QPushButton>(dialog, "tidy-review"), Qt::LeftButton);
    QTreeView &suggestions = *child<QTreeView>(dialog, "tidy-suggestions");
    ASSERT_EQ(suggestions.model()->rowCount(), 1);
    EXPECT_EQ(suggestions.model()->index(0, 0).data().toString(), QStringLiteral("Starbucks Store"));
    suggestions.setFocus();
    suggestions.setCurrentIndex(suggestions.model()->index(0, 0));
    QTest::keyClick(&suggestions, Qt::Key_Space);
    QTest::mouseClick(child<QPushButton>(dialog, "tidy-suggestions-done"), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return !dialog->busy(); }));
    // Both merges now count: the two spellings of one payee and the three stores become one each.
    EXPECT_EQ(child<QLabel>(dialog, "tidy-summary")->text(), QStringLiteral("5 payees become 2."));
    ASSERT_EQ(groups.rowCount(), 2);
    // The group of three now comes before the group of two, because the largest is listed first.
    EXPECT_EQ(groups.item(0)->text(), QStringLiteral("Starbucks Store"));

    QTest::mouseClick(child<QPushButton>(dialog, "tidy-apply"), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return dialog->step() == PayeeTidyDialog::Step::done && !dialog->busy(); }));
    EXPECT_EQ(child<QLabel>(dialog, "tidy-done")->text(), QStringLiteral("Tidied: 5 payees became 2."));
    const PayeeRows tidied = read();
    // Payees merged away can remain in the table as hidden rows, so only the names without the
    // mark are counted.
    EXPECT_EQ(std::count_if(tidied.names.cbegin(), tidied.names.cend(),
                  [](const QString &n) { return !n.endsWith(QStringLiteral(" (hidden)")); }),
        2);
    EXPECT_TRUE(tidied.names.values().contains(QStringLiteral("Starbucks Store")));
    // The old spelling stays readable in the memo of the moved transaction.
    bool memoKept = false;
    // The transaction's own memo comes first and the old payee name is appended. The results are
    // or-ed because a hash has no fixed order.
    for (const auto &[payee, memo] : tidied.transactions)
        memoKept |= memo == QStringLiteral("monthly | SQ *JOES");
    EXPECT_TRUE(memoKept);
    dialog->accept();

    // Opened again, the tidy offers its undo, which puts back every name,
    // payee and memo exactly.
    ASSERT_TRUE(eventually([&] { return QApplication::activeModalWidget() == nullptr; }));
    QTest::mouseClick(child<QPushButton>(page, "tidy-payees-button"), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] {
        return (dialog = qobject_cast<PayeeTidyDialog *>(QApplication::activeModalWidget()))
            && dialog->loaded() && !dialog->busy();
    }));
    ASSERT_FALSE(child<QWidget>(dialog, "tidy-last-card")->isHidden());
    QTest::mouseClick(child<QPushButton>(dialog, "tidy-undo"), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return !dialog->noticeText().isEmpty() && !dialog->busy(); }));
    EXPECT_EQ(dialog->noticeText(), QStringLiteral("The last tidy was undone (4 transactions restored)."));
    // Compares ids, names, hidden marks, payees and memos with the snapshot taken before the tidy.
    EXPECT_EQ(read(), before);
    // The summary is back at four, not two: after the undo the earlier tick no longer counts in
    // the plan.
    EXPECT_EQ(child<QLabel>(dialog, "tidy-summary")->text(), QStringLiteral("5 payees become 4."));
    // Closes the modal dialog without applying the plan it shows.
    dialog->reject();
}

} // namespace
} // namespace tl::ui
