// The filter controls and dialogs and the favourite dialogs, driven with
// real key and mouse events over the app-wide state.
#include "tl_ui_reports/favorite_dialogs.h"
#include "tl_ui_reports/filter_dialogs.h"
#include "tl_ui_reports/report_filters.h"

#include "tl_testing/page_fixture.h"

#include "tl_design/feedback.h"
#include "tl_l10n/app_localizations.h"
#include "tl_state/app_state.h"
#include "tl_state/areas/reports/report_cells.h"
#include "tl_testing/find_widget.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QStyleOptionComboBox>

#include <stdexcept>

using tl::test_support::child;
using tl::test_support::childOrNull;
using namespace Qt::StringLiterals;

namespace tl::ui {
namespace {

using page_testing::eventually;
using reports::ReportFilter;
using reports::ReportFilterCriteria;
using reports::ReportKind;

// The texts are a function-local static, built on the first call, so the reference handed out
// stays good for as long as the tests run.
const AppLocalizations &english()
{
    static const AppLocalizationsEn texts;
    return texts;
}

// A category's place in the tree comes from its name alone: the part before the colon is the
// parent. In the first list Food has no id of its own, so its row carries the ids of both children
// and no single id.
TEST(FilterChoices, CategoryTreeCountsAWholeSubtreeAsOneEntry)
{
    const QList<FilterChoice> tree
        = categoryChoices({{7, u"Food:Groceries"_s}, {8, u"Food:Dining"_s}, {9, u"rent"_s}});
    // Three categories give four rows, because the Food row is made up. Rows go by name, so Dining
    // stands before Groceries although it was given second, while the ids inside Food's row keep
    // the order given, 7 then 8.
    ASSERT_EQ(tree.size(), 4);
    EXPECT_EQ(tree[0], (FilterChoice {u"Food"_s, {7, 8}, 0, std::nullopt}));
    EXPECT_EQ(tree[1], (FilterChoice {u"Dining"_s, {8}, 1, 8}));
    EXPECT_EQ(tree[2], (FilterChoice {u"Groceries"_s, {7}, 1, 7}));
    EXPECT_EQ(tree[3].label, u"rent");
    // 7 and 8 are the whole of Food's ids, so they count as the one Food entry, not as two
    // children.
    EXPECT_EQ(chosenEntryCount(tree, {7, 8}), 1);

    // Food with its own id and one of two children chosen: two entries.
    const QList<FilterChoice> owned
        = categoryChoices({{1, u"Food"_s}, {2, u"Food:Groceries"_s}, {3, u"Food:Dining"_s}});
    EXPECT_EQ(owned[0].ids, (QList<std::int64_t> {1, 2, 3}));
    // Without 3 the Food row is not whole, so its own id 1 and Groceries' id 2 are counted one by
    // one.
    EXPECT_EQ(chosenEntryCount(owned, {1, 2}), 2);

    // Ids no longer offered are dropped; nothing chosen turns the filter off.
    EXPECT_EQ(filterFromChoice({2, 99}, owned), (std::pair(QSet<std::int64_t> {2}, true)));
    // The second value of the pair says whether the filter is on. 99 is dropped as unknown, the
    // set ends up empty, and the flag goes to false with it.
    EXPECT_EQ(filterFromChoice({99}, owned), (std::pair(QSet<std::int64_t> {}, false)));
}

TEST(FilterLine, NamesTheActiveFiltersAndClearingKeepsTheRest)
{
    // The criteria mix filters the line names with settings it leaves out: the period, the
    // transfers and the hidden zero rows. The text has spaces at both ends to show where it is
    // trimmed and where it is not.
    const ReportFilterCriteria c
        = ReportFilterCriteria().copyWith({.period = Period {.type = PeriodType::previousYear},
            .useAccountsFilter = true,
            .accountIds = QSet<std::int64_t> {1, 2},
            .useCategoriesFilter = true,
            .categoryIds = QSet<std::int64_t> {4},
            .text = u"  rent "_s,
            .includeTransfers = true,
            .includeClosedAccounts = false,
            .hideZeroRows = true});
    // Payees and tags are offered here but not in use, so the expected lines below pass over them.
    const std::array all {ReportFilter::accounts, ReportFilter::categories, ReportFilter::payees,
        ReportFilter::tags, ReportFilter::text, ReportFilter::closedAccounts};
    // The number in brackets is the size of the id set. The text appears without its outer spaces,
    // and the flag passed as true lets the closed accounts be named.
    EXPECT_EQ(activeFilterNames(english(), c, true, all),
        u"Filtered by: Accounts (2) · Categories (1) · Text “rent” · No closed accounts");
    EXPECT_EQ(activeFilterNames(english(), c, false, all),
        u"Filtered by: Accounts (2) · Categories (1) · Text “rent”");
    // With no filter active the result is empty, not a line with nothing after its colon.
    EXPECT_FALSE(activeFilterNames(english(), ReportFilterCriteria(), true, all));

    const std::array accountsOnly {ReportFilter::accounts, ReportFilter::closedAccounts};
    // Just the listed filters go back to their defaults: accounts off, closed accounts included
    // again. What is not listed must come through unchanged, as the checks below go through one by
    // one.
    const ReportFilterCriteria cleared = withoutFilters(c, accountsOnly);
    EXPECT_FALSE(cleared->useAccountsFilter);
    EXPECT_TRUE(cleared->includeClosedAccounts);
    EXPECT_TRUE(cleared->useCategoriesFilter);
    // The stored text still has its spaces, so the trimming above belongs to the line and not to
    // the criteria.
    EXPECT_EQ(cleared->text, u"  rent ");
    EXPECT_EQ(cleared->period.type, PeriodType::previousYear);
    EXPECT_TRUE(cleared->periodChosen);
    EXPECT_TRUE(cleared->includeTransfers);
    EXPECT_TRUE(cleared->hideZeroRows);

    // The caller passes in the date format, so the label follows whatever form that function
    // gives; here both ends are written day first.
    EXPECT_EQ(customRangeLabel(DateRange(QDate(2024, 3, 1), QDate(2024, 3, 31)),
                  [](QDate d) { return d.toString(u"dd/MM/yyyy"_s); }),
        u"01/03/2024 – 31/03/2024");
}

// The dialog opens with everything chosen plus 42, an id that no row offers. The steps share one
// dialog, so each expected set builds on the step before it.
TEST(FilterListDialogTest, RowsTickTheirSubtreeAndShowMixed)
{
    FilterListDialog dialog(u"Categories"_s,
        categoryChoices({{1, u"Food"_s}, {2, u"Food:Groceries"_s}, {3, u"Food:Dining"_s}}), {1, 2, 3, 42});
    dialog.show();
    QListWidget &list = *child<QListWidget>(dialog, "report-filter-list");
    EXPECT_EQ(list.item(0)->checkState(), Qt::Checked);
    // Unticking a child by Space leaves the parent mixed.
    list.setFocus();
    // Children are sorted by name, so row 0 is Food, row 1 Dining and row 2 Groceries.
    list.setCurrentRow(2);
    QTest::keyClick(&list, Qt::Key_Return);
    EXPECT_EQ(list.item(2)->checkState(), Qt::Unchecked);
    // The chosen ids are now 1, 3 and 42. Food's row stands for 1, 2 and 3, of which two are left,
    // hence the partial tick.
    EXPECT_EQ(list.item(0)->checkState(), Qt::PartiallyChecked);
    // A click on the mixed parent's name ticks the whole subtree again; the ids no row offers stay.
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.visualItemRect(list.item(0)).center());
    EXPECT_EQ(list.item(2)->checkState(), Qt::Checked);
    EXPECT_EQ(dialog.chosen(), (QSet<std::int64_t> {1, 2, 3, 42}));
    // Return on the ticked parent clears it all; a click on its box ticks it once.
    QTest::keyClick(&list, Qt::Key_Return);
    // Going from fully ticked to clear takes out 1, 2 and 3, the ids of that row, and leaves 42
    // alone.
    EXPECT_EQ(dialog.chosen(), (QSet<std::int64_t> {42}));
    const QRect row = list.visualItemRect(list.item(0));
    // Ten pixels in from the row's left edge lands on the tick box. If one click were handled
    // twice, the second change would undo the first and the set would still be {42}.
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, QPoint(row.left() + 10, row.center().y()));
    EXPECT_EQ(dialog.chosen(), (QSet<std::int64_t> {1, 2, 3, 42}));
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, QPoint(row.left() + 10, row.center().y()));
    EXPECT_EQ(dialog.chosen(), (QSet<std::int64_t> {42}));
    QTest::mouseClick(child<QPushButton>(dialog, "report-filter-none"), Qt::LeftButton);
    // The None button empties the whole set, 42 included, unlike unticking rows.
    EXPECT_TRUE(dialog.chosen().isEmpty());
    QTest::mouseClick(child<QPushButton>(dialog, "report-filter-all"), Qt::LeftButton);
    // The All button chooses exactly the ids on offer, so 42, dropped a step earlier, does not
    // return.
    EXPECT_EQ(dialog.chosen(), (QSet<std::int64_t> {1, 2, 3}));
    QTest::mouseClick(child<QPushButton>(dialog, "report-filter-done"), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

// Holds what the dialog tests share. Dialogs and questions are looked up below the fixture's shown
// widget, so they must be opened with the host, or something inside it, as their parent. They may
// appear a moment after the click that asks for them, which is why the helpers poll.
class ReportDialogsTest : public page_testing::PageFixture {
protected:
    // Ownership of the widget passes to the fixture, so a test must not delete what it gets back.
    QWidget &host()
    {
        QWidget &w = show(std::make_unique<QWidget>(), {800, 600});
        return w;
    }
    // Waits until a dialog of type D exists and is visible. findChild gives a single match, so an
    // earlier dialog of the same type that is still alive but hidden could stand in the way of the
    // new one. After a timeout the test is marked failed, but the result may be null or hidden.
    template<class D> D *open()
    {
        D *found = nullptr;
        EXPECT_TRUE(eventually([&] { return (found = shown->findChild<D *>()) && found->isVisible(); }));
        return found;
    }
    // Finds the confirmation box by its object name. EXPECT is used because a fatal ASSERT cannot
    // stand in a function that returns a value, so after a timeout the caller may get null.
    QMessageBox *question()
    {
        QMessageBox *box = nullptr;
        EXPECT_TRUE(eventually([&] {
            box = shown->findChild<QMessageBox *>(u"confirm"_s);
            return box && box->isVisible();
        }));
        return box;
    }
    // A list not yet loaded reads as "loading", which keeps it apart from a loaded list with no
    // favourites. Waiting for an empty list therefore really waits for the load.
    QStringList names(ReportCells &cells)
    {
        const auto v = cells.favorites().value();
        return v.dataOrNull() ? v.dataOrNull()->names() : QStringList {u"loading"_s};
    }
};

TEST_F(ReportDialogsTest, TheFiltersPanelWritesEachChangeAtOnce)
{
    QWidget &w = host();
    ReportCells &cells = state->reports();
    auto *panel = new ReportFiltersPanel(state->reports(), clock,
        {.accounts = {{1, u"Checking"_s}, {2, u"Wallet"_s}},
            .categories = {{5, u"Food:Groceries"_s}, {6, u"Food:Dining"_s}}},
        &w);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->open();
    // The report selected at the start takes dates, so the panel has the button; the next test
    // covers a kind that does not.
    ASSERT_NE(child<QPushButton>(panel, "datesButton"), nullptr);
    EXPECT_EQ(child<QPushButton>(panel, "report-filter-accounts")->text(), u"Accounts");

    QTest::mouseClick(child<QPushButton>(panel, "report-filter-categories"), Qt::LeftButton);
    FilterListDialog *list = open<FilterListDialog>();
    child<QListWidget>(list, "report-filter-list")->setFocus();
    child<QListWidget>(list, "report-filter-list")->setCurrentRow(0); // Food, the whole subtree
    QTest::keyClick(child<QListWidget>(list, "report-filter-list"), Qt::Key_Return);
    QTest::mouseClick(child<QPushButton>(list, "report-filter-done"), Qt::LeftButton);
    // The panel is still open here: the criteria change when the list is accepted, not when the
    // panel closes.
    EXPECT_TRUE(eventually([&] { return cells.criteria().value()->useCategoriesFilter; }));
    EXPECT_EQ(cells.criteria().value()->categoryIds, (QSet<std::int64_t> {5, 6}));
    // Two ids are stored but the button counts entries, and the whole Food subtree is one.
    EXPECT_EQ(child<QPushButton>(panel, "report-filter-categories")->text(), u"Categories (1)");

    QTest::mouseClick(child<QPushButton>(panel, "report-filter-text"), Qt::LeftButton);
    TextFilterDialog *text = open<TextFilterDialog>();
    QTest::keyClicks(child<QLineEdit>(text, "report-text-filter"), u"  rent "_s);
    QTest::keyClick(child<QLineEdit>(text, "report-text-filter"), Qt::Key_Return);
    // The dialog trims what was typed before storing it, so "  rent " becomes "rent".
    EXPECT_TRUE(eventually([&] { return cells.criteria().value()->text == u"rent"; }));
    EXPECT_EQ(child<QPushButton>(panel, "report-filter-text")->text(), u"Text (1)");

    // The click goes 8 pixels in from the left at half height, onto the box itself, since the
    // middle of a wide check box can lie beyond the part that takes clicks.
    QTest::mouseClick(child<QCheckBox>(panel, "report-filter-closed"), Qt::LeftButton, {},
        QPoint(8, child<QCheckBox>(panel, "report-filter-closed")->height() / 2));
    EXPECT_FALSE(cells.criteria().value()->includeClosedAccounts);

    // Cancel changes nothing.
    QTest::mouseClick(child<QPushButton>(panel, "report-filter-accounts"), Qt::LeftButton);
    FilterListDialog *accounts = open<FilterListDialog>();
    // Everything is ticked before Escape, so that a choice leaking out of the cancelled dialog
    // would show in the criteria.
    QTest::mouseClick(child<QPushButton>(accounts, "report-filter-all"), Qt::LeftButton);
    QTest::keyClick(accounts, Qt::Key_Escape);
    // There is no event to wait for when nothing should happen, so the event loop runs a little to
    // let a late write show itself.
    QTest::qWait(20);
    EXPECT_FALSE(cells.criteria().value()->useAccountsFilter);
}

TEST_F(ReportDialogsTest, NoSetDatesForTheLastThirtyDays)
{
    QWidget &w = host();
    // The kind is set before the panel is built, and the button is looked for right after
    // construction. childOrNull is used because the button is expected to be missing.
    state->reports().selectedReport().set(ReportKind::last30Days);
    ReportFiltersPanel panel(state->reports(), clock, {}, &w);
    EXPECT_EQ(childOrNull<QPushButton>(panel, "datesButton"), nullptr);
}

TEST_F(ReportDialogsTest, AddingRefusesAnEmptyNameAsksBeforeOverwritingAndWritesOnce)
{
    // Under the theme, whose style draws the drop-down's arrow.
    QWidget &w = showInDarkRoot({800, 600});
    ReportCells &cells = state->reports();
    ASSERT_TRUE(eventually([&] { return names(cells) == QStringList {}; }));
    auto *dialog = new AddFavoriteDialog(cells, &w);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    // Its title has room in the window's title bar.
    EXPECT_GE(dialog->width(), dialog->fontMetrics().horizontalAdvance(dialog->windowTitle()) + 160);
    // With no favourites yet the name is a plain field: no arrow opens an empty list.
    const auto arrowWidth = [](QComboBox &box) {
        // The arrow is a part the style draws, not a widget, so its width has to be asked of the
        // style. initFrom fills in just the state common to all widgets; whether the box is
        // editable must be set by hand.
        QStyleOptionComboBox option;
        option.initFrom(&box);
        option.editable = box.isEditable();
        return box.style()
            ->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxArrow, &box)
            .width();
    };
    EXPECT_LE(arrowWidth(*child<QComboBox>(dialog, "report-favorite-name")), 1);
    // Three spaces count as an empty name although the field has characters in it.
    QTest::keyClicks(child<QComboBox>(dialog, "report-favorite-name")->lineEdit(), u"   "_s);
    QTest::mouseClick(child<QPushButton>(dialog, "report-name-ok"), Qt::LeftButton);
    EXPECT_TRUE(eventually([&] {
        return child<QLabel>(dialog, "report-name-error")->text() == u"Report name cannot be empty!";
    }));
    EXPECT_TRUE(dialog->isVisible());

    // keyClicks adds to what the field holds, so the spaces must go first.
    child<QComboBox>(dialog, "report-favorite-name")->lineEdit()->clear();
    QTest::keyClicks(child<QComboBox>(dialog, "report-favorite-name")->lineEdit(), u"Rent"_s);
    // Two presses in a row add once.
    QTest::mouseClick(child<QPushButton>(dialog, "report-name-ok"), Qt::LeftButton);
    // The first add may still be under way when this press arrives, so the dialog has to ignore
    // it.
    QTest::mouseClick(child<QPushButton>(dialog, "report-name-ok"), Qt::LeftButton);
    EXPECT_TRUE(eventually([&] { return names(cells) == QStringList {u"Rent"_s}; }));
    // The dialog deletes itself on closing. Waiting for it to be gone keeps later searches from
    // finding this one instead of the next.
    EXPECT_TRUE(eventually([&] { return !shown->findChild<AddFavoriteDialog *>(); }));

    // The same name again: No leaves all as it was; Yes replaces it.
    cells.selectedReport().set(ReportKind::payee);
    auto *again = new AddFavoriteDialog(cells, &w);
    again->setAttribute(Qt::WA_DeleteOnClose);
    again->open();
    ASSERT_TRUE(eventually([&] { return child<QComboBox>(again, "report-favorite-name")->count() == 1; }));
    EXPECT_GT(arrowWidth(*child<QComboBox>(again, "report-favorite-name")), 10)
        << "the arrow opens the names in use";
    QTest::keyClicks(child<QComboBox>(again, "report-favorite-name")->lineEdit(), u"Rent"_s);
    QTest::keyClick(child<QComboBox>(again, "report-favorite-name")->lineEdit(), Qt::Key_Return);
    QMessageBox *no = question();
    ASSERT_NE(no, nullptr);
    EXPECT_EQ(no->text(), u"There already is an existing report with the same name. Overwrite it?");
    QTest::keyClick(no, Qt::Key_Escape);
    // The first box must be gone before OK is pressed again, or question() could return it in
    // place of the new one.
    EXPECT_TRUE(eventually([&] { return !shown->findChild<QMessageBox *>(u"confirm"_s); }));
    EXPECT_TRUE(again->isVisible());
    QTest::mouseClick(child<QPushButton>(again, "report-name-ok"), Qt::LeftButton);
    QMessageBox *yes = question();
    QTest::mouseClick(yes->findChild<QPushButton *>(u"confirm-accept"_s), Qt::LeftButton);
    EXPECT_TRUE(eventually([&] { return !shown->findChild<AddFavoriteDialog *>(); }));
    // The kind was switched to payee before the second dialog opened, so payee under the name Rent
    // shows that the entry was replaced.
    EXPECT_EQ(cells.favorites().value().dataOrNull()->named(u"Rent"_s)->kind, ReportKind::payee);
}

// Favourites whose every write fails.
struct FailingStore : FavoriteReportsStore {
    // add hands back the changed list as the first value of a pair, so the list is carried from
    // one call to the next. encode then gives the stored form that the cells read, with Rent
    // before Food.
    QCoro::Task<std::optional<QString>> read() override
    {
        reports::FavoriteReportList list;
        list = list.add({u"Rent"_s, ReportKind::payee, {}}, false).first;
        list = list.add({u"Food"_s, ReportKind::category, {}}, false).first;
        co_return list.encode();
    }
    QCoro::Task<void> write(std::optional<QString>, std::optional<QString>) override
    {
        throw std::runtime_error("disk full");
        // This line is never reached, but it makes the function a coroutine. Without it the
        // exception would leave the call itself instead of coming out where the task is awaited.
        co_return;
    }
};

TEST_F(ReportDialogsTest, AFailedSaveOrDeleteIsShownInTheDialogAndChangesNothing)
{
    QWidget &w = host();
    // The test builds its own cells over the fixture's database, with a factory that puts in the
    // failing store, and leaves the app-wide ones alone.
    ReportCells cells(
        state->document().database(), [](DocumentDatabase *) { return std::make_unique<FailingStore>(); });
    ASSERT_TRUE(eventually([&] { return names(cells).size() == 2; }));

    auto *add = new AddFavoriteDialog(cells, &w);
    add->open();
    QTest::keyClicks(child<QComboBox>(add, "report-favorite-name")->lineEdit(), u"Groceries"_s);
    QTest::mouseClick(child<QPushButton>(add, "report-name-ok"), Qt::LeftButton);
    EXPECT_TRUE(
        eventually([&] { return child<design::InlineFailure>(add, "report-name-failure")->isVisible(); }));
    EXPECT_TRUE(child<design::InlineFailure>(add, "report-name-failure")
                    ->text()
                    .startsWith(u"The favorite was not saved: "_s));
    // The exception's own text must not reach the user, just the sentence that says what was not
    // done.
    EXPECT_FALSE(child<design::InlineFailure>(add, "report-name-failure")->text().contains(u"disk full"_s));
    EXPECT_TRUE(add->isVisible());
    EXPECT_EQ(names(cells), (QStringList {u"Rent"_s, u"Food"_s}));
    // The dialog is deleted by hand because its parent lives on in the fixture, while the cells it
    // works on are local to this test.
    delete add;

    auto *organize = new OrganizeFavoritesDialog(cells, &w);
    organize->open();
    // A newly opened dialog selects the first favourite.
    EXPECT_EQ(organize->selected(), u"Rent");
    QTest::mouseClick(child<QPushButton>(organize, "report-favorite-delete"), Qt::LeftButton);
    EXPECT_TRUE(eventually(
        [&] { return child<design::InlineFailure>(organize, "report-organize-failure")->isVisible(); }));
    EXPECT_TRUE(child<design::InlineFailure>(organize, "report-organize-failure")
                    ->text()
                    .startsWith(u"The favorite was not deleted: "_s));
    EXPECT_EQ(child<QListWidget>(organize, "report-favorites-list")->count(), 2); // still listed
    delete organize;
}

TEST_F(ReportDialogsTest, OrganizeMovesTheSelectionOnDeleteRenamesAndViews)
{
    QWidget &w = host();
    ReportCells &cells = state->reports();
    ASSERT_TRUE(eventually([&] { return names(cells) == QStringList {}; }));
    // Each add is awaited before the next, so the order is certain to be One, Two, Three.
    for (const char *name : {"One", "Two", "Three"})
        page_testing::await(cells.favorites().add({QString::fromLatin1(name), ReportKind::payee, {}}));
    auto *organize = new OrganizeFavoritesDialog(cells, &w);
    organize->open();
    QListWidget &list = *child<QListWidget>(organize, "report-favorites-list");
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.visualItemRect(list.item(1)).center());
    EXPECT_EQ(organize->selected(), u"Two");
    QTest::mouseClick(child<QPushButton>(organize, "report-favorite-delete"), Qt::LeftButton);
    // The selection is checked without waiting: it moves with the press, while the stored list is
    // polled for below.
    EXPECT_EQ(organize->selected(), u"Three"); // the one after
    EXPECT_TRUE(eventually([&] { return names(cells) == (QStringList {u"One"_s, u"Three"_s}); }));
    QTest::mouseClick(child<QPushButton>(organize, "report-favorite-delete"), Qt::LeftButton);
    EXPECT_EQ(organize->selected(), u"One"); // the last one gone: the one before
    EXPECT_TRUE(eventually([&] { return names(cells) == QStringList {u"One"_s}; }));

    QTest::mouseClick(child<QPushButton>(organize, "report-favorite-rename"), Qt::LeftButton);
    RenameFavoriteDialog *rename = open<RenameFavoriteDialog>();
    // The old name is selected when the dialog opens, so typing replaces it; otherwise the result
    // would be a mix of One and Payees.
    EXPECT_EQ(child<QLineEdit>(rename, "report-rename-field")->selectedText(), u"One");
    QTest::keyClicks(child<QLineEdit>(rename, "report-rename-field"), u"Payees"_s);
    QTest::keyClick(child<QLineEdit>(rename, "report-rename-field"), Qt::Key_Return);
    EXPECT_TRUE(eventually([&] { return organize->selected() == u"Payees"; }));
    EXPECT_EQ(names(cells), QStringList {u"Payees"_s});

    // Another kind is chosen first, so that the change back to payee can come from nothing but the
    // View button.
    cells.selectedReport().set(ReportKind::account);
    QTest::mouseClick(child<QPushButton>(organize, "report-favorite-view"), Qt::LeftButton);
    EXPECT_EQ(cells.selectedReport().value(), ReportKind::payee);

    auto *last = new OrganizeFavoritesDialog(cells, &w);
    last->open();
    QTest::mouseClick(child<QPushButton>(last, "report-favorite-delete"), Qt::LeftButton);
    // With the last favourite deleted there is nothing to select, and the three buttons that act
    // on the selection are disabled.
    EXPECT_FALSE(last->selected());
    EXPECT_FALSE(child<QPushButton>(last, "report-favorite-view")->isEnabled());
    EXPECT_FALSE(child<QPushButton>(last, "report-favorite-rename")->isEnabled());
    EXPECT_FALSE(child<QPushButton>(last, "report-favorite-delete")->isEnabled());
}

} // namespace
} // namespace tl::ui
