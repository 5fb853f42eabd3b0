/*
 * Drives the list, merge, trash and export pieces with synthetic mouse and key events and checks
 * what reaches the host's callbacks. The host structs store callback arguments in vectors, so a
 * test feeds data in through setters or a settable cell and reads the effect back from those
 * records. Dialogs and menus may appear or finish on a later turn of the event loop, which is why
 * many checks poll with spinUntil. Pure helpers are checked through tables of cases, and time
 * moves only when a ManualClock is advanced. The last test destroys the owner under several open
 * dialogs and expects each waiting coroutine to end.
 */
#include "tl_design/action_list_view.h"
#include "tl_design/confirm.h"
#include "tl_design/date_picker.h"
#include "tl_design/failure_report.h"

#include "tl_design/entity_list.h"
#include "tl_design/feedback.h"
#include "tl_design/keyed_rows.h"
#include "tl_design/list_actions.h"
#include "tl_design/merge_dialog.h"
#include "tl_design/trash_dialog.h"

#include "tl_core/async/cells.h"

#include "tl_core/failure.h"
#include "tl_core/time/clock.h"
#include "tl_l10n/app_localizations.h"
#include "tl_testing/spin_until.h"
#include "tl_testing/task_result.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include "tl_core/message_ids.h"

#include <gtest/gtest.h>

namespace tl::design {
namespace {

using namespace std::chrono_literals;
using test_support::resultOf;
using test_support::spinUntil;

// Polls until the active modal widget is a T; a modal of some other type does not end the wait. On
// a timeout the failure is recorded and null comes back, so callers must check the pointer with
// ASSERT_NE before using it.
template<typename T> T *activeModal()
{
    T *found = nullptr;
    // EXPECT is needed here because the ASSERT macros return without a value and do not compile in
    // a function that returns a pointer.
    EXPECT_TRUE(
        spinUntil([&found] { return (found = qobject_cast<T *>(QApplication::activeModalWidget())); }));
    return found;
}

// Ctrl+A selects what the field already holds, so the typed text replaces it. Without that, a
// prefilled rename field would end up with the old and the new name joined together. Return then
// submits.
void typeAndEnter(QWidget *field, const QString &text)
{
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(field, text);
    QTest::keyClick(field, Qt::Key_Return);
}

TEST(ManagedEntityList, AddAndRenameTrimAndSkipWhatChangesNothing)
{
    // One answer is tried against both helpers: as a new name, and as a rename of "Corner shop".
    // An empty optional in a result column means there is nothing to do.
    struct Case {
        std::optional<QString> answer;
        std::optional<QString> added;
        std::optional<QString> renamedFromCornerShop;
    };
    const QString shop = QStringLiteral("Corner shop");
    // "  Corner shop " trims to "Corner shop", which is a fine name to add but equals the current
    // one, so it renames nothing. "corner shop" differs only in case and still counts as a rename,
    // so the comparison is case-sensitive. Blank text is treated like no answer.
    const Case cases[] = {
        {std::nullopt, std::nullopt, std::nullopt},
        {QStringLiteral("   "), std::nullopt, std::nullopt},
        {QStringLiteral("  Corner shop "), shop, std::nullopt},
        {shop, shop, std::nullopt},
        {QStringLiteral("corner shop"), QStringLiteral("corner shop"), QStringLiteral("corner shop")},
        {QStringLiteral(" Bakery\t"), QStringLiteral("Bakery"), QStringLiteral("Bakery")},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(addedName(c.answer), c.added) << c.answer.value_or(QStringLiteral("<none>")).toStdString();
        EXPECT_EQ(renamedName(shop, c.answer), c.renamedFromCornerShop)
            << c.answer.value_or(QStringLiteral("<none>")).toStdString();
    }
}

// Stands in for the screen that owns the list: it records each call and never changes the list in
// response. The callbacks capture this, so a host must stay at its address and outlive the list;
// the tests declare it first for that reason.
struct ListHost {
    std::vector<QString> added;
    std::vector<std::pair<std::int64_t, QString>> renamed;
    std::vector<std::int64_t> toggled;
    std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>> portfolios;
    std::vector<std::int64_t> deleted;

    // The active portfolio id 7 matches the portfolioId of Bakery in kPayees, which is what lets a
    // row show "Home only" when showPortfolio is on.
    ManagedEntityList::Options options(bool showPortfolio)
    {
        return {
            .addLabel = QStringLiteral("Add payee"),
            .emptyTitle = QStringLiteral("No payees yet"),
            .deleteLabel = QStringLiteral("Delete payee"),
            .renameTitle = QStringLiteral("Rename payee"),
            .countLabel = [](qint64 n) { return AppLocalizationsEn().payeesCount(n); },
            .icon = IconName::store,
            .nameCaption = QStringLiteral("A store, person, or company"),
            .showPortfolio = showPortfolio,
            .activePortfolioId = 7,
            .activePortfolioName = QStringLiteral("Home"),
            .onAdd = [this](QString name) -> QCoro::Task<void> {
                added.push_back(name);
                // The co_return makes this lambda a coroutine. With nothing to await it runs
                // straight to its end, so the name is recorded by the time the call returns.
                co_return;
            },
            .onRename = [this](std::int64_t id, QString name) -> QCoro::Task<void> {
                renamed.emplace_back(id, name);
                co_return;
            },
            .onSetPortfolio = [this](std::int64_t id, std::optional<std::int64_t> p) -> QCoro::Task<void> {
                portfolios.emplace_back(id, p);
                co_return;
            },
            .onDelete = [this](ManagedEntity e) -> QCoro::Task<void> {
                deleted.push_back(e.id);
                co_return;
            },
            .onToggleSelected = [this](std::int64_t id) { toggled.push_back(id); },
            .searchPlaceholder = QStringLiteral("Search payees"),
        };
    }
};

// One payee without a portfolio, one limited to portfolio 7 and one inactive. Tests address them
// by row as well as by id, so changing the order here breaks them.
const std::vector<ManagedEntity> kPayees {
    {.id = 1, .name = QStringLiteral("Corner shop")},
    {.id = 2, .name = QStringLiteral("Bakery"), .portfolioId = 7},
    {.id = 3, .name = QStringLiteral("Old garage"), .inactive = true},
};

// Takes a single list from empty to filled, filtered and resized; each stage starts from the state
// the one before it left behind.
TEST(ManagedEntityList, EmptyListShowsItsEmptyStateUnderTheHeader)
{
    ListHost host;
    ManagedEntityList list(host.options(false));
    list.resize(600, 400);
    list.show();
    // Widgets are looked up by object name, so renaming one makes findChild return null and the
    // test crash on the dereference.
    EXPECT_EQ(list.findChild<QLabel *>(QStringLiteral("entity-count"))->text(), QStringLiteral("0 payees"));
    EXPECT_TRUE(list.findChild<QWidget *>(QStringLiteral("entity-empty"))->isVisible());
    EXPECT_TRUE(list.addButton().isVisible());

    list.setEntities(kPayees);
    EXPECT_EQ(list.findChild<QLabel *>(QStringLiteral("entity-count"))->text(), QStringLiteral("3 payees"));
    EXPECT_TRUE(list.view().isVisible());
    // A filter that matches nothing shows its own label, entity-no-match, distinct from the
    // entity-empty widget of a list without entries.
    QTest::keyClicks(list.searchField(), QStringLiteral("zebra"));
    EXPECT_TRUE(list.findChild<QLabel *>(QStringLiteral("entity-no-match"))->isVisible());
    // Without clearing, the next keys would be appended to "zebra" and match nothing.
    list.searchField()->clear();
    QTest::keyClicks(list.searchField(), QStringLiteral("BAK"));
    // The upper-case "BAK" finds "Bakery", so the filter ignores case. The view's model holds just
    // the matching rows, so row 0 here is the second entity of kPayees.
    ASSERT_EQ(list.view().model()->rowCount(), 1);
    EXPECT_EQ(list.view().model()->index(0, 0).data().toString(), QStringLiteral("Bakery"));

    // 480 and wider: one row; narrower: the pieces wrap.
    list.resize(480 + 0, 400);
    // Lets posted layout events run before the header's arrangement is read.
    QApplication::processEvents();
    EXPECT_TRUE(list.headerInOneRow());
    list.resize(479, 400);
    QApplication::processEvents();
    EXPECT_FALSE(list.headerInOneRow());
}

// Opens the same dialog twice: the first round submits a name, the second types one and cancels.
TEST(ManagedEntityList, AddDialogIsDrivenFromTheKeyboard)
{
    ListHost host;
    ManagedEntityList list(host.options(false));
    list.resize(600, 400);
    list.show();
    // Qt gives keyboard focus only within the active window, so the test activates its window
    // itself instead of relying on the window system.
    QApplication::setActiveWindow(&list);

    QTest::mouseClick(&list.addButton(), Qt::LeftButton);
    // The click has already returned while the dialog is open, so the test goes on in the same
    // function and only has to wait for the modal to appear.
    auto *dialog = activeModal<QDialog>();
    ASSERT_NE(dialog, nullptr);
    auto *field = dialog->findChild<QLineEdit *>(QStringLiteral("name-field"));
    // The name field must take the focus by itself, so that a user can type at once.
    EXPECT_TRUE(spinUntil([field] { return field->hasFocus(); }));
    typeAndEnter(field, QStringLiteral("  Corner shop  "));
    // The callback may run on a later turn of the event loop, hence the wait. The spaces typed
    // around the name must be gone when it arrives.
    EXPECT_TRUE(spinUntil([&host] { return !host.added.empty(); }));
    EXPECT_EQ(host.added, std::vector<QString> {QStringLiteral("Corner shop")});

    QTest::mouseClick(&list.addButton(), Qt::LeftButton);
    dialog = activeModal<QDialog>();
    ASSERT_NE(dialog, nullptr);
    QTest::keyClicks(dialog->findChild<QLineEdit *>(QStringLiteral("name-field")), QStringLiteral("Ignored"));
    QTest::keyClick(dialog, Qt::Key_Escape);
    // Counting before the dialog has closed would prove nothing, since no answer would have been
    // given yet.
    EXPECT_TRUE(spinUntil([] { return QApplication::activeModalWidget() == nullptr; }));
    EXPECT_EQ(host.added.size(), 1u);
}

// Runs selecting, deleting, limiting and renaming against one list and one host. The records pile
// up from step to step, so the later keyboard checks look at back() and not at the whole vector.
TEST(ManagedEntityList, RowControlsSelectRenameDeleteAndLimit)
{
    ListHost host;
    ManagedEntityList list(host.options(true));
    list.resize(700, 400);
    list.setEntities(kPayees);
    list.show();
    QApplication::setActiveWindow(&list);
    ActionListView &view = list.view();
    // A plain index is enough because the host never sends a new entity list, so the rows stay
    // where they are throughout the test.
    const QModelIndex bakery = view.model()->index(1, 0);
    // Bakery's portfolio 7 is the active one, so the subtitle uses its name; a payee with no
    // portfolio reads "All portfolios".
    EXPECT_EQ(bakery.data(rowSubtitleRole).toString(), QStringLiteral("Home only"));
    EXPECT_EQ(view.model()->index(0, 0).data(rowSubtitleRole).toString(), QStringLiteral("All portfolios"));

    // The leading control selects without opening the rename dialog.
    QTest::mouseClick(
        view.viewport(), Qt::LeftButton, {}, view.buttonRect(bakery, QStringLiteral("select")).center());
    // The callback gets the entity id 2, not the row number 1.
    EXPECT_EQ(host.toggled, std::vector<std::int64_t> {2});
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // The test now plays the host's part and hands the selected ids back; the row's selected role
    // is read after that.
    list.setSelectedIds({2});
    EXPECT_TRUE(bakery.data(rowSelectedRole).toBool());

    QTest::mouseClick(
        view.viewport(), Qt::LeftButton, {}, view.buttonRect(bakery, QStringLiteral("delete")).center());
    // The id is there as soon as the click returns and no dialog was answered on the way, so
    // asking before a delete is left to the host.
    EXPECT_EQ(host.deleted, std::vector<std::int64_t> {2});

    // The availability menu calls for either entry, the ticked one included.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {},
        view.buttonRect(bakery, QStringLiteral("available-in")).center());
    QMenu *menu = nullptr;
    // The menu is looked up again on each poll because it may not exist yet right after the click.
    ASSERT_TRUE(spinUntil([&] {
        return (menu = list.findChild<QMenu *>(QStringLiteral("available-in-menu"))) && menu->isVisible();
    }));
    // Entry 1 is the limit to the active portfolio, ticked because Bakery already has portfolio 7.
    EXPECT_TRUE(menu->actions()[1]->isChecked());
    // A freshly opened menu has no current entry: the first Down lands on entry 0, the second on
    // the ticked entry 1, and Return triggers it.
    QTest::keyClick(menu, Qt::Key_Down);
    QTest::keyClick(menu, Qt::Key_Down);
    QTest::keyClick(menu, Qt::Key_Return);
    EXPECT_TRUE(spinUntil([&host] { return !host.portfolios.empty(); }));
    // The pair is payee 2 with portfolio 7, the value it already had: choosing the ticked entry is
    // reported and not swallowed.
    EXPECT_EQ(host.portfolios[0], (std::pair<std::int64_t, std::optional<std::int64_t>> {2, 7}));

    // Return on a row renames it; the same name with spaces calls nothing, a
    // change of case does.
    view.setFocus();
    view.setCurrentIndex(view.model()->index(0, 0));
    QTest::keyClick(&view, Qt::Key_Return);
    auto *dialog = activeModal<QDialog>();
    ASSERT_NE(dialog, nullptr);
    auto *field = dialog->findChild<QLineEdit *>(QStringLiteral("name-field"));
    // The dialog opens with the current name, which is why typeAndEnter has to select all before
    // typing.
    EXPECT_EQ(field->text(), QStringLiteral("Corner shop"));
    typeAndEnter(field, QStringLiteral(" Corner shop "));
    EXPECT_TRUE(spinUntil([] { return QApplication::activeModalWidget() == nullptr; }));
    // Checked only once the modal is gone, when the answer has been given. " Corner shop " trims
    // to the old name, so no call is made.
    EXPECT_TRUE(host.renamed.empty());
    // A click in the middle of the row, away from its controls, opens the same rename dialog as
    // Return does.
    QTest::mouseClick(
        view.viewport(), Qt::LeftButton, {}, view.visualRect(view.model()->index(0, 0)).center());
    dialog = activeModal<QDialog>();
    ASSERT_NE(dialog, nullptr);
    typeAndEnter(dialog->findChild<QLineEdit *>(QStringLiteral("name-field")), QStringLiteral("corner shop"));
    EXPECT_TRUE(spinUntil([&host] { return !host.renamed.empty(); }));
    EXPECT_EQ(host.renamed[0], (std::pair<std::int64_t, QString> {1, QStringLiteral("corner shop")}));

    // From the keyboard: Right reaches the controls, Space presses them.
    view.setCurrentIndex(view.model()->index(2, 0));
    QTest::keyClick(&view, Qt::Key_Right);
    QTest::keyClick(&view, Qt::Key_Space);
    // back() is needed because toggled already holds the 2 from the earlier mouse click.
    EXPECT_EQ(host.toggled.back(), 3);
    // The second Right moves on from the select control to delete. Row 2 is the inactive payee, so
    // being inactive takes neither control away.
    QTest::keyClick(&view, Qt::Key_Right);
    QTest::keyClick(&view, Qt::Key_Space);
    EXPECT_EQ(host.deleted.back(), 3);
}

// Reads the model's roles directly; the list is never shown, since nothing here depends on
// painting or geometry.
TEST(ManagedEntityList, WithoutPortfoliosRowsShowNeitherAvailabilityNorSubtitle)
{
    ListHost host;
    ManagedEntityList list(host.options(false));
    list.setEntities(kPayees);
    const QModelIndex first = list.view().model()->index(0, 0);
    EXPECT_TRUE(first.data(rowSubtitleRole).toString().isEmpty());
    std::vector<QString> ids;
    // value() returns the vector by value, and the range-for keeps that temporary alive until the
    // loop ends.
    for (const RowButton &b : first.data(rowButtonsRole).value<std::vector<RowButton>>())
        ids.push_back(b.id);
    // The order is part of the check. The select control is not among these buttons, even though
    // the host sets onToggleSelected.
    EXPECT_EQ(ids, (std::vector<QString> {QStringLiteral("delete"), QStringLiteral("rename")}));
}

// Replaces a list with one that moves, renames, adds and drops entities at once, and checks that
// the model gets there in steps and not by a reset.
TEST(ManagedEntityModel, NewListsArePatchedByIdNotReset)
{
    ManagedEntityModel model;
    model.setEntities(kPayees);
    // The counters are connected after the first fill, so they see only the second setEntities.
    // They count signals, not rows.
    int resets = 0, inserts = 0, removes = 0;
    QObject::connect(&model, &QAbstractItemModel::modelReset, [&resets] { ++resets; });
    QObject::connect(&model, &QAbstractItemModel::rowsInserted, [&inserts] { ++inserts; });
    QObject::connect(&model, &QAbstractItemModel::rowsRemoved, [&removes] { ++removes; });
    // The model keeps a persistent index up to date while rows move, so it shows whether the row
    // travelled with its entity. It starts at row 2.
    QPersistentModelIndex garage(model.index(2, 0));

    // The garage goes from row 2 to row 0, Florist is new, the corner shop goes from row 0 to row
    // 2 and Bakery is dropped: one insert and one removal, with the moves not counted. The
    // entities are copies, so renaming the first leaves kPayees as it was.
    std::vector<ManagedEntity> next {kPayees[2], {.id = 9, .name = QStringLiteral("Florist")}, kPayees[0]};
    next[0].name = QStringLiteral("New garage");
    model.setEntities(next);
    EXPECT_EQ(model.entities(), next);
    EXPECT_EQ(resets, 0);
    EXPECT_EQ(inserts, 1);
    EXPECT_EQ(removes, 1);
    EXPECT_EQ(garage.row(), 0); // the row followed its entity
    EXPECT_EQ(garage.data().toString(), QStringLiteral("New garage"));
}

// Typed text must equal exactly one name, ignoring case and surrounding spaces, to count as a
// pick; suggestions are matched more loosely.
TEST(MergeDialog, TypedTextPicksOnlyAUniqueCaseInsensitiveName)
{
    // "Twin" and "twin " become the same name once trimmed and compared without case, so typing
    // "twin" is ambiguous and picks neither.
    const std::vector<MergeChoice> choices {{1, QStringLiteral("Corner Shop")}, {2, QStringLiteral("Bakery")},
        {3, QStringLiteral("Twin")}, {4, QStringLiteral("twin ")}};
    struct Case {
        const char *text;
        std::optional<std::int64_t> picked;
    };
    // "Bak" is only the start of a name and picks nothing, although it identifies Bakery alone.
    const Case cases[] = {{"corner shop", 1}, {"  BAKERY ", 2}, {"Bak", std::nullopt}, {"twin", std::nullopt},
        {"", std::nullopt}, {"   ", std::nullopt}};
    for (const Case &c : cases) {
        // The last argument is the earlier pick. It is empty here, so the text alone decides.
        const auto got = pickedByText(choices, QString::fromUtf8(c.text), std::nullopt);
        EXPECT_EQ(got ? std::optional(got->id) : std::nullopt, c.picked) << c.text;
    }
    // A choice picked from the suggestions stays while the text is its name.
    EXPECT_EQ(pickedByText(choices, QStringLiteral("twin "), choices[3]), choices[3]);
    // " TW" is trimmed and matches both twins, and empty text offers all four choices.
    EXPECT_EQ(mergeSuggestions(choices, QStringLiteral(" TW")).size(), 2u);
    EXPECT_EQ(mergeSuggestions(choices, QString()).size(), 4u);
}

// Covers both sources of a refusal: the dialog's own check before the callback runs, and a
// MergeRefused thrown by the callback. Both end up as text from the same describing function.
TEST(MergeDialog, RefusalsKeepTheDialogOpenAndAPickClearsThem)
{
    // The merge callback sleeps on this clock, so it stays suspended until the test advances it
    // and the busy state can be inspected.
    ManualClock clock;
    const std::vector<MergeChoice> choices {
        {1, QStringLiteral("Corner shop")}, {2, QStringLiteral("Bakery")}};
    std::vector<std::pair<std::optional<MergeChoice>, MergeChoice>> calls;
    // The callback reads this after its sleep, by reference, so flipping it changes the outcome of
    // the next merge.
    bool refuse = true;
    MergeDialog dialog(
        choices,
        [&](std::optional<MergeChoice> source, MergeChoice target) -> QCoro::Task<void> {
            calls.emplace_back(source, target);
            // After resuming, the body reaches refuse through the lambda's captures, so the lambda
            // object has to stay alive until the merge has ended.
            co_await clock.sleep(1s);
            if (refuse)
                throw MergeRefused(QStringLiteral("targetInsideSource"));
        },
        [](const MergeRefused &r) { return QStringLiteral("Refused: ") + r.code(); },
        QStringLiteral("Merge payee"), QStringLiteral("with"), QStringLiteral("Merge payees"),
        {.initialSource = choices[0]});
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    EXPECT_EQ(dialog.sourceField().text(), QStringLiteral("Corner shop"));

    // Only the source is filled in. An empty target is refused with the same notDistinct code, and
    // the callback is not called.
    QTest::mouseClick(&dialog.okButton(), Qt::LeftButton);
    EXPECT_EQ(dialog.refusalText(), QStringLiteral("Refused: notDistinct"));
    EXPECT_TRUE(calls.empty());

    dialog.targetField().setFocus();
    // Typing clears the refusal, and the lower-case whole name resolves to the choice "Bakery"
    // without using the suggestions.
    QTest::keyClicks(&dialog.targetField(), QStringLiteral("bakery"));
    EXPECT_EQ(dialog.refusalText(), std::nullopt);
    QTest::mouseClick(&dialog.okButton(), Qt::LeftButton);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first, choices[0]);
    EXPECT_EQ(calls[0].second, choices[1]);
    EXPECT_FALSE(dialog.okButton().isEnabled()); // busy while the merge runs
    // Advancing the clock resumes the callback at once, so the thrown refusal is visible without
    // polling.
    clock.advance(1s);
    EXPECT_EQ(dialog.refusalText(), QStringLiteral("Refused: targetInsideSource"));
    EXPECT_TRUE(dialog.isVisible());
    // After a refusal the button works again, so the user can change the choice or retry.
    EXPECT_TRUE(dialog.okButton().isEnabled());

    refuse = false;
    // The fields were not touched since the refusal, so the same pair is sent again; this time the
    // callback returns normally and the dialog accepts.
    QTest::mouseClick(&dialog.okButton(), Qt::LeftButton);
    clock.advance(1s);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

// With fixedSourcesText the source field only displays that text and cannot be edited. The
// callback gets no source, so the host has to know by itself which entries form the group.
TEST(MergeDialog, AFixedGroupIsMergedWithoutASource)
{
    std::vector<std::optional<MergeChoice>> sources;
    MergeDialog dialog(
        {{1, QStringLiteral("Corner shop")}, {2, QStringLiteral("Bakery")}},
        [&](std::optional<MergeChoice> source, MergeChoice) -> QCoro::Task<void> {
            sources.push_back(source);
            co_return;
        },
        [](const MergeRefused &) { return QStringLiteral("No."); }, QStringLiteral("Merge payee"),
        QStringLiteral("with"), QStringLiteral("Merge payees"),
        {.fixedSourcesText = QStringLiteral("Selected payees")});
    dialog.show();
    EXPECT_FALSE(dialog.sourceField().isEnabled());
    EXPECT_EQ(dialog.sourceField().text(), QStringLiteral("Selected payees"));
    QTest::keyClicks(&dialog.targetField(), QStringLiteral("Bakery"));
    QTest::mouseClick(&dialog.okButton(), Qt::LeftButton);
    // The expected vector holds one empty optional: exactly one call, made without a source.
    EXPECT_EQ(sources, std::vector<std::optional<MergeChoice>> {std::nullopt});
}

// Owns the list that the trash dialog shows. Its callbacks record ids and never change items, so a
// test has to publish the new list itself. The dialog's options refer back to this object, which
// must outlive the dialog.
struct TrashHost {
    // Until a value is set, the cell counts as loading, which the first trash test relies on.
    SettableCell<AsyncValue<QList<TrashItem>>> items;
    std::vector<std::int64_t> restored, purged;
    // Read when a purge runs, so a test can switch it on after the dialog has been built.
    bool failPurge = false;

    TrashDialog::Options options(std::optional<QString> warning)
    {
        return {
            .title = QStringLiteral("Deleted Accounts"),
            .items = trashItemsOf(items, [](const TrashItem &item) { return item; }),
            .onRestore = [this](std::int64_t id) -> QCoro::Task<void> {
                restored.push_back(id);
                co_return;
            },
            .onPurge = [this](std::int64_t id) -> QCoro::Task<void> {
                // Recorded before the possible throw, so a failed purge still shows up as
                // attempted.
                purged.push_back(id);
                if (failPurge)
                    throw Failure(FailureReason::database, msg::storeOpenReadOnly(), QStringLiteral("locked"));
                co_return;
            },
            .purgeWarning = std::move(warning),
        };
    }
};

// Pushes the cell through loading, error, empty and filled, and checks that the dialog shows each
// state as soon as it is set.
TEST(TrashDialog, FollowsTheHostsListAndRestoresOnlyThroughIt)
{
    TrashHost host;
    TrashDialog dialog(host.options(std::nullopt));
    dialog.show();
    // The cover is what reports the body's state. A missing one stops the test here, before the
    // next line dereferences it.
    ASSERT_NE(CellStateCover::of(&dialog.body()), nullptr);
    EXPECT_EQ(CellStateCover::of(&dialog.body())->shown(), CellStateCover::Shown::loading);
    // A list that could not be read is said, not waited for.
    host.items.set(AsyncValue<QList<TrashItem>>::error(std::make_exception_ptr(
        Failure(FailureReason::database, msg::storeOpenReadOnly(), QStringLiteral("locked")))));
    EXPECT_EQ(CellStateCover::of(&dialog.body())->shown(), CellStateCover::Shown::failure);
    // An empty list is data, not loading: the cover reports data and the dialog shows its own
    // empty label.
    host.items.set(AsyncValue<QList<TrashItem>>::data({}));
    EXPECT_EQ(CellStateCover::of(&dialog.body())->shown(), CellStateCover::Shown::data);
    EXPECT_TRUE(dialog.findChild<QLabel *>(QStringLiteral("trash-empty"))->isVisible());
    host.items.set(
        AsyncValue<QList<TrashItem>>::data({{4, QStringLiteral("Savings")}, {5, QStringLiteral("Cash")}}));
    ActionListView &view = dialog.view();
    ASSERT_EQ(view.model()->rowCount(), 2);
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {},
        view.buttonRect(view.model()->index(0, 0), QStringLiteral("restore")).center());
    // Savings in row 0 has the id 4, and the id is what the callback receives.
    EXPECT_EQ(host.restored, std::vector<std::int64_t> {4});
    EXPECT_EQ(view.model()->rowCount(), 2); // until the host sends the new list
    // The host's answer to the restore is a list without Savings; only now does the row go.
    host.items.set(AsyncValue<QList<TrashItem>>::data({{5, QStringLiteral("Cash")}}));
    ASSERT_EQ(view.model()->rowCount(), 1);
    EXPECT_EQ(view.model()->index(0, 0).data().toString(), QStringLiteral("Cash"));
}

// Checks the wording on its own first, then a purge that is cancelled and one that is confirmed
// but fails.
TEST(TrashDialog, PurgeAsksFirstAndSaysWhenItFailed)
{
    const QString warning = QStringLiteral("Transfers to or from other accounts will be kept.");
    EXPECT_EQ(trashConfirmText(AppLocalizationsEn(), QStringLiteral("Cash"), std::nullopt),
        QStringLiteral("\"Cash\" will be deleted forever and cannot be recovered."));
    // The host's warning follows the standard sentence after a blank line; without a warning
    // nothing is appended.
    EXPECT_EQ(trashConfirmText(AppLocalizationsEn(), QStringLiteral("Cash"), warning),
        QStringLiteral("\"Cash\" will be deleted forever and cannot be recovered.\n\n") + warning);

    TrashHost host;
    TrashDialog dialog(host.options(warning));
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    host.items.set(AsyncValue<QList<TrashItem>>::data({{5, QStringLiteral("Cash")}}));
    ActionListView &view = dialog.view();
    // One point serves both clicks, because neither a cancelled nor a failed purge moves the row.
    const QPoint purge = view.buttonRect(view.model()->index(0, 0), QStringLiteral("purge")).center();

    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, purge);
    auto *ask = activeModal<QMessageBox>();
    ASSERT_NE(ask, nullptr);
    EXPECT_EQ(ask->text(), trashConfirmText(AppLocalizationsEn(), QStringLiteral("Cash"), warning));
    // The message box may be deleted when it closes. The QPointer turns null in that case, where
    // the raw pointer would dangle inside the polling lambda.
    QPointer<QMessageBox> asking(ask);
    // Escape must mean no: nothing may reach onPurge.
    QTest::keyClick(ask, Qt::Key_Escape);
    EXPECT_TRUE(spinUntil([&asking] { return !asking || !asking->isVisible(); }));
    EXPECT_TRUE(host.purged.empty());

    host.failPurge = true;
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, purge);
    ask = activeModal<QMessageBox>();
    ASSERT_NE(ask, nullptr);
    // The button is found by object name, so the test does not depend on its translated label.
    QTest::mouseClick(ask->findChild<QPushButton *>(QStringLiteral("confirm-accept")), Qt::LeftButton);
    QMessageBox *told = nullptr;
    // The failure message is a child of the trash dialog and appears only after the callback has
    // thrown, so it is searched for again on each poll.
    ASSERT_TRUE(spinUntil([&] {
        told = dialog.findChild<QMessageBox *>(QStringLiteral("trash-delete-failed"));
        return told && told->isVisible();
    }));
    EXPECT_EQ(host.purged, std::vector<std::int64_t> {5});
    EXPECT_EQ(told->text(), AppLocalizationsEn().widgetsTrashDeleteFailedBody(QStringLiteral("Cash")));
    // Also pins the opening words, since comparing with the localisation alone would accept any
    // wording it returned.
    EXPECT_TRUE(told->text().startsWith(QStringLiteral("\"Cash\" could not")));
    // The failed purge leaves the entry in the list, ready for another try.
    EXPECT_EQ(view.model()->rowCount(), 1);
}

// The two grids write the same day differently, so using the wrong one for a format shows up in
// the text: csv takes the first grid, txt and html the second.
TEST(ListActions, ExportTextIsChosenByFormat)
{
    const reports::ReportGrid csv {
        .columns = {QStringLiteral("Date")}, .numeric = {false}, .rows = {{QStringLiteral("2024-01-02")}}};
    const reports::ReportGrid shown {
        .columns = {QStringLiteral("Date")}, .numeric = {false}, .rows = {{QStringLiteral("2 Jan 2024")}}};
    EXPECT_EQ(
        exportGridText(QStringLiteral("csv"), csv, shown, QStringLiteral("T")), reports::gridToCsv(csv));
    EXPECT_EQ(
        exportGridText(QStringLiteral("txt"), csv, shown, QStringLiteral("T")), reports::gridToTxt(shown));
    EXPECT_EQ(exportGridText(QStringLiteral("html"), csv, shown, QStringLiteral("T")),
        reports::gridToHtml(shown, QStringLiteral("T")));
    // An unknown format throws instead of falling back to another one. The keys are
    // case-sensitive, so "CSV" is as unknown as "pdf".
    EXPECT_THROW((void)exportGridText(QStringLiteral("pdf"), csv, shown, QString()), std::invalid_argument);
    EXPECT_THROW((void)exportGridText(QStringLiteral("CSV"), csv, shown, QString()), std::invalid_argument);
}

// Goes through the three ends of an export: cancelled, saved and failed. Only the last two show a
// snack bar.
TEST(ListActions, SavingConfirmsFailsOrStaysQuiet)
{
    ManualClock clock;
    SnackBarHost snacks(clock);
    QWidget window;
    // The window owns the scope through Qt's parent link. It is declared after snacks and so
    // destroyed first, taking the scope with it while the host still exists.
    new SnackBarScope(snacks, &window);
    const AppLocalizationsEn texts;
    const reports::ReportGrid grid {.columns = {QStringLiteral("A")}, .numeric = {false}};
    std::vector<reports::SaveRequest> asked;
    // The chooser reads this when it is called; empty means the user chose no file.
    std::optional<QString> answer;
    const auto chooser = [&](reports::SaveRequest r) -> QCoro::Task<std::optional<QString>> {
        asked.push_back(r);
        co_return std::optional<QString>(answer);
    };

    resultOf(saveGridExport(&window, QStringLiteral("Schedule"), grid, QStringLiteral("csv"), grid, chooser));
    ASSERT_EQ(asked.size(), 1u);
    // The suggested name is the title joined with the format key as its extension.
    EXPECT_EQ(asked[0].suggestedName, QStringLiteral("Schedule.csv"));
    EXPECT_EQ(asked[0].filterLabel, QStringLiteral("CSV"));
    EXPECT_EQ(snacks.current(), nullptr);

    QTemporaryDir dir;
    // The path has no extension, and the message repeats it exactly as chosen.
    answer = dir.filePath(QStringLiteral("out"));
    resultOf(saveGridExport(&window, QStringLiteral("Schedule"), grid, QStringLiteral("txt"), grid, chooser));
    ASSERT_NE(snacks.current(), nullptr);
    EXPECT_EQ(snacks.current()->text, QStringLiteral("Saved to ") + *answer);
    EXPECT_FALSE(snacks.isShowingFailureSnackBar());
    // Clears the success message, so that the next one found must come from the third export.
    snacks.hideCurrent();

    // The folder "missing" was never created, so the file cannot be opened for writing.
    answer = dir.filePath(QStringLiteral("missing/out.html"));
    resultOf(
        saveGridExport(&window, QStringLiteral("Schedule"), grid, QStringLiteral("html"), grid, chooser));
    ASSERT_TRUE(snacks.isShowingFailureSnackBar());
    EXPECT_EQ(snacks.current()->text, texts.accountsExportFailed(texts.failureFileNotSaved()));
}

// Checks both sides of the width limit: separate pills at 600, a single menu at 599.
TEST(ListActions, NarrowWindowsGetOneMenuWhosePrintEntryOnlyPrints)
{
    std::vector<QString> exported;
    int printed = 0;
    QWidget window;
    // The window takes ownership through the parent argument. exported and printed are declared
    // before the window, so the references held by the callbacks stay valid until it is gone.
    auto *actions = new ListActions(
        QStringLiteral("Export schedule"), QStringLiteral("Print schedule"),
        [&](QString format) -> QCoro::Task<void> {
            exported.push_back(format);
            co_return;
        },
        [&]() -> QCoro::Task<void> {
            ++printed;
            co_return;
        },
        &window);
    window.resize(600, 200);
    window.show();
    QApplication::setActiveWindow(&window);
    EXPECT_TRUE(actions->exportPill().isVisible());
    EXPECT_TRUE(actions->printPill().isVisible());
    EXPECT_FALSE(actions->compactMenu().isVisible());
    QTest::mouseClick(&actions->printPill(), Qt::LeftButton);
    EXPECT_EQ(printed, 1);

    window.resize(599, 200);
    // Lets pending events from the resize run before visibility is read.
    QApplication::processEvents();
    EXPECT_FALSE(actions->exportPill().isVisible());
    ASSERT_TRUE(actions->compactMenu().isVisible());
    QMenu *menu = actions->compactMenu().menu();
    // Each action carries its format key as data, and a separator is written as "-", so both the
    // order and the place of Print are checked.
    QStringList entries;
    for (QAction *a : menu->actions())
        entries << (a->isSeparator() ? QStringLiteral("-") : a->data().toString());
    EXPECT_EQ(entries,
        (QStringList {QStringLiteral("csv"), QStringLiteral("html"), QStringLiteral("txt"),
            QStringLiteral("-"), QStringLiteral("print")}));

    // The menu runs its own event loop: the key for it is queued first.
    bool menuShown = false;
    QTimer::singleShot(0, menu, [menu, &menuShown] {
        menuShown = menu->isVisible();
        QTest::keyClick(menu, Qt::Key_P); // the access key of Print
    });
    actions->compactMenu().setFocus();
    // This call returns only after the menu has closed, so menuShown has been set by the queued
    // lambda by the time it is read.
    QTest::keyClick(&actions->compactMenu(), Qt::Key_Space);
    EXPECT_TRUE(menuShown);
    // The pill accounts for the first print and the menu entry for the second; no export may have
    // run along the way.
    EXPECT_TRUE(spinUntil([&printed] { return printed == 2; }));
    EXPECT_TRUE(exported.empty());
}

// The defaulted equality compares key and text, which lets EXPECT_EQ check whole vectors of rows.
struct Item {
    int key;
    QString text;
    bool operator==(const Item &) const = default;
};

// The smallest concrete model: the base gets a function that yields a row's key, and rowData
// supplies what a view sees.
class Items final : public KeyedRows<Item, int> {
public:
    Items()
        : KeyedRows([](const Item &i) { return i.key; })
    {
    }
    QVariant rowData(const Item &item, int role) const override
    {
        // Any other role yields an invalid QVariant, which Qt reads as no data.
        return role == Qt::DisplayRole ? QVariant(item.text) : QVariant();
    }
};

TEST(KeyedRows, AnswersOnlyForRowsItHolds)
{
    Items model;
    model.setRows({{1, "a"}, {2, "b"}});
    EXPECT_EQ(model.index(1).data(), QVariant(QStringLiteral("b")));
    EXPECT_FALSE(model.index(1).data(Qt::ToolTipRole).isValid());
    EXPECT_FALSE(model.data(QModelIndex(), Qt::DisplayRole).isValid());
    // A view may still ask with an index of a row that has gone.
    const QModelIndex gone = model.index(1);
    // A plain index is not updated when rows change: gone still says row 1 while the model now
    // holds one row, so data must compare the row with the current count.
    model.setRows({{1, "a"}});
    EXPECT_FALSE(model.data(gone, Qt::DisplayRole).isValid());
}

// Applies two updates to one model, first a replacement in place and then a reorder, while a
// persistent index follows key 3.
TEST(KeyedRows, PatchesByKeySoUntouchedRowsKeepTheirPlace)
{
    Items model;
    model.setRows({{1, "a"}, {2, "b"}, {3, "c"}});
    const QPersistentModelIndex kept = model.index(2);
    // The spies are created after the first fill, so they record only the later updates.
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    // Key 2 disappears, key 4 is new and key 3 changes its text from "c" to "C", which gives one
    // signal of each kind. Key 1 is equal to before and causes none.
    model.setRows({{1, "a"}, {4, "d"}, {3, "C"}});
    EXPECT_EQ(removed.size(), 1);
    EXPECT_EQ(inserted.size(), 1);
    EXPECT_EQ(changed.size(), 1);
    EXPECT_EQ(reset.size(), 0);
    EXPECT_EQ(kept.row(), 2);
    EXPECT_EQ(model.rows(), (std::vector<Item> {{1, "a"}, {4, "d"}, {3, "C"}}));
    // A reorder moves the rows, so a selected row follows its place.
    QSignalSpy moved(&model, &QAbstractItemModel::rowsMoved);
    // Key 4 goes and key 3 passes key 1, so the kept index travels from row 2 to row 0 and its
    // text changes on the way.
    model.setRows({{3, "C!"}, {1, "a"}});
    EXPECT_EQ(reset.size(), 0);
    // Only a lower bound, since a reorder can be reached by different sequences of moves.
    EXPECT_GE(moved.size(), 1);
    EXPECT_EQ(kept.row(), 0);
    EXPECT_EQ(model.rows(), (std::vector<Item> {{3, "C!"}, {1, "a"}}));
}

// A dialog can go with the screen below it before anyone answers it; whoever
// waits on it must resume then, or its coroutine frame stays suspended for good.
TEST(AwaitedDialogs, ResumeWithNoAnswerWhenTheirOwnerIsDestroyed)
{
    // Lives for the whole test because the trash dialog's options refer to it.
    TrashHost host;
    // Each starts its wait over the owner and says whether it ended with no answer.
    using Started = std::function<bool()>;
    const std::vector<std::pair<const char *, std::function<Started(QWidget *)>>> cases {
        {"confirm",
            [](QWidget *owner) -> Started {
                // A QCoro task can only be moved, while std::function needs a copyable callable;
                // the shared pointer lets the returned lambda hold the task.
                auto task = std::make_shared<QCoro::Task<bool>>(
                    confirm(owner, {.text = QStringLiteral("Delete \"Cash\"?")}));
                // isReady comes first, so the result is read only once the coroutine has ended. No
                // answer means false here, and an empty optional for the date and the name.
                return [task] { return task->isReady() && !resultOf(*task); };
            }},
        {"date picker",
            [](QWidget *owner) -> Started {
                auto task = std::make_shared<QCoro::Task<std::optional<QDate>>>(
                    pickDate(owner, typedDateSettings(QStringLiteral("yyyy-MM-dd"), [](QDate d) {
                        return d.toString(Qt::ISODate);
                    }),
                        QDate(2026, 5, 3), QDate(2000, 1, 1), QDate(2030, 1, 1), {}));
                return [task] { return task->isReady() && !resultOf(*task); };
            }},
        {"name",
            [](QWidget *owner) -> Started {
                auto task = std::make_shared<QCoro::Task<std::optional<QString>>>(
                    askName(owner, {.title = QStringLiteral("New Payee")}));
                return [task] { return task->isReady() && !resultOf(*task); };
            }},
        {"trash",
            [&host](QWidget *owner) -> Started {
                auto task = std::make_shared<QCoro::Task<void>>(showTrashDialog(owner, host.options(std::nullopt)));
                // This task carries no value, so having ended is all that can be checked.
                return [task] { return task->isReady(); };
            }},
        {"merge",
            [](QWidget *owner) -> Started {
                auto task = std::make_shared<QCoro::Task<void>>(showMergeDialog(owner,
                    {{1, QStringLiteral("Bakery")}, {2, QStringLiteral("Corner Shop")}},
                    [](std::optional<MergeChoice>, MergeChoice) -> QCoro::Task<void> { co_return; },
                    [](const MergeRefused &) { return QString(); }, QStringLiteral("Merge"),
                    QStringLiteral("Into"), QStringLiteral("Merge Payees")));
                return [task] { return task->isReady(); };
            }},
    };
    for (const auto &[name, start] : cases) {
        // Allocated on the heap so that it can be destroyed in the middle of the loop body.
        auto *owner = new QWidget;
        owner->show();
        const Started endedUnanswered = start(owner);
        // Proves that a dialog really is open under the owner; otherwise deleting the owner would
        // test nothing.
        ASSERT_NE(owner->findChild<QDialog *>(), nullptr) << name;
        EXPECT_FALSE(endedUnanswered()) << name << ": ended before anyone answered";
        // Qt deletes children with their parent, so the open dialog goes too.
        delete owner;
        // The coroutine may resume on a later turn of the event loop, so its end is polled for.
        EXPECT_TRUE(spinUntil(endedUnanswered)) << name << ": still waiting on a dialog that is gone";
    }
}

} // namespace
} // namespace tl::design
