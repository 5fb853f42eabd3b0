/*
 * Adds the pictures of entity lists, merge dialogs, trash dialogs and list actions to the gallery.
 * Small factories build each widget from fixed sample data, with callbacks that do nothing, and
 * addListPieces wraps them in lambdas, so no widget exists until an entry's `make` is called.
 * States that need a shown window, such as focus, typed text or a pressed button, are reached in
 * the entry's second lambda, its `prepare`. That lambda casts the widget without a check, so its
 * type must match what the `make` beside it returns.
 */
#include "gallery.h"

#include "tl_design/action_list_view.h"

#include "tl_design/entity_list.h"
#include "tl_design/list_actions.h"
#include "tl_design/merge_dialog.h"
#include "tl_design/trash_dialog.h"

#include "tl_core/async/cells.h"
#include "tl_l10n/app_localizations.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <memory>

namespace tl::gallery {
namespace {

using design::ManagedEntity;

// The pictures depend on these values: ids 1 and 4 are the ones selected in entity_list_selection,
// portfolio 7 is the active one in payeeList, and no name may contain "zebra", or the search
// without a match would find something.
const std::vector<ManagedEntity> kPayees {
    {.id = 1, .name = QStringLiteral("Corner shop")},
    {.id = 2, .name = QStringLiteral("Bakery on the square"), .portfolioId = 7},
    {.id = 3, .name = QStringLiteral("Old garage"), .inactive = true},
    {.id = 4, .name = QStringLiteral("Electricity company")},
};

// Returns a list without rows; callers add them with setEntities, and leaving that out is what
// gives the empty state. The caller owns the result, which has no parent yet.
design::ManagedEntityList *payeeList(bool showPortfolio)
{
    // Designated initializers must stand in the order in which Options declares its members, so a
    // new option goes in at its declared place, not simply at the end.
    design::ManagedEntityList::Options options {
        .addLabel = QStringLiteral("Add payee"),
        .emptyTitle = QStringLiteral("No payees yet"),
        .deleteLabel = QStringLiteral("Delete payee"),
        .renameTitle = QStringLiteral("Rename payee"),
        .countLabel = [](qint64 n) { return AppLocalizationsEn().payeesCount(n); },
        .icon = design::IconName::store,
        .nameCaption = QStringLiteral("A store, person, or company"),
        .showPortfolio = showPortfolio,
        .activePortfolioId = 7,
        .activePortfolioName = QStringLiteral("Household"),
        .onAdd = [](QString) -> QCoro::Task<void> { co_return; },
        .onRename = [](std::int64_t, QString) -> QCoro::Task<void> { co_return; },
        .onSetPortfolio = [](std::int64_t, std::optional<std::int64_t>) -> QCoro::Task<void> { co_return; },
        .onDelete = [](ManagedEntity) -> QCoro::Task<void> { co_return; },
        .onToggleSelected = [](std::int64_t) {},
        .subtitleFor = [](const ManagedEntity &e) -> std::optional<QString> {
            // The optional is spelled out because a plain QString and std::nullopt have no common
            // type for the conditional to take.
            return e.inactive ? std::optional<QString>(QStringLiteral("Inactive")) : std::nullopt;
        },
        .searchPlaceholder = QStringLiteral("Search payees"),
    };
    return new design::ManagedEntityList(std::move(options));
}

// A dialog drawn inside the picture's frame rather than as a window of its own.
template<typename D> D *embedded(D *dialog)
{
    // A QDialog is built with the dialog window type. Clearing it makes the dialog an ordinary
    // child, which setGeometry places within the frame and the frame's grab includes.
    dialog->setWindowFlags(Qt::Widget);
    return dialog;
}

// Starts with payee 1 as the source and passes no initial target. Both merge_dialog and
// merge_dialog_refused use it, so a change here shows in each of them.
design::MergeDialog *mergeDialog()
{
    const std::vector<design::MergeChoice> choices {
        {1, QStringLiteral("Corner shop")}, {2, QStringLiteral("Bakery on the square")}};
    return embedded(new design::MergeDialog(
        choices,
        [](std::optional<design::MergeChoice>, design::MergeChoice) -> QCoro::Task<void> { co_return; },
        [](const design::MergeRefused &) {
            return QStringLiteral("Choose a payee to merge and a different payee to merge it into.");
        },
        QStringLiteral("Merge payee"), QStringLiteral("with"), QStringLiteral("Merge payees"),
        {.initialSource = choices[0]}));
}

// The trash's items, kept for the dialog's life; none: still loading.
design::TrashDialog *trashDialog(std::optional<QList<design::TrashItem>> items)
{
    using Items = AsyncValue<QList<design::TrashItem>>;
    // An absent list and an empty one are different states: std::nullopt becomes loading, while an
    // empty list becomes data with no items.
    auto feed = std::make_shared<SettableCell<Items>>(items ? Items::data(*items) : Items::loading());
    auto *dialog = embedded(new design::TrashDialog({
        .title = QStringLiteral("Deleted Accounts"),
        .items = design::trashItemsOf(*feed, [](const design::TrashItem &item) { return item; }),
        .onRestore = [](std::int64_t) -> QCoro::Task<void> { co_return; },
        .onPurge = [](std::int64_t) -> QCoro::Task<void> { co_return; },
    }));
    // The empty lambda is there for its capture: the connection holds a reference to the cell for
    // as long as the dialog exists. QObject emits destroyed from its own destructor, after those
    // of the derived classes, so the cell is still alive while the dialog's members are torn down.
    QObject::connect(dialog, &QObject::destroyed, [feed] {});
    return dialog;
}

// Takes no width or mode: the wide and compact pictures differ only in the size of their entries.
design::ListActions *listActions()
{
    return new design::ListActions(
        QStringLiteral("Export schedule"), QStringLiteral("Print schedule"),
        [](QString) -> QCoro::Task<void> { co_return; }, []() -> QCoro::Task<void> { co_return; });
}

} // namespace

// Appends to `out` and leaves what it holds alone. Each name becomes part of a file name, so it
// has to be unique across the gallery, or one picture overwrites another.
void addListPieces(std::vector<Entry> &out)
{
    // The size is that of the whole frame. drawPieces keeps a margin of 12 on each side, so the
    // list itself gets 616 by 316.
    const QSize list(640, 340);
    out.push_back({QStringLiteral("entity_list_empty"), list, [] { return payeeList(false); }});
    out.push_back({QStringLiteral("entity_list_filled"), list, [] {
                       auto *l = payeeList(true);
                       l->setEntities(kPayees);
                       return l;
                   }});
    // The text is typed in `prepare` rather than set in `make`, so the search field receives it as
    // key presses in a window that is already shown.
    out.push_back({QStringLiteral("entity_list_search_no_match"), list,
        [] {
            auto *l = payeeList(false);
            l->setEntities(kPayees);
            return l;
        },
        [](QWidget &w) {
            QTest::keyClicks(
                static_cast<design::ManagedEntityList &>(w).searchField(), QStringLiteral("zebra"));
        }});
    // Selects the first and last sample payees, leaving the one in a portfolio and the inactive
    // one unselected for comparison.
    out.push_back({QStringLiteral("entity_list_selection"), list, [] {
                       auto *l = payeeList(true);
                       l->setEntities(kPayees);
                       l->setSelectedIds({1, 4});
                       return l;
                   }});
    // Disabling the list also disables its child widgets, as Qt passes the state down.
    out.push_back({QStringLiteral("entity_list_disabled"), list, [] {
                       auto *l = payeeList(false);
                       l->setEntities(kPayees);
                       l->setEnabled(false);
                       return l;
                   }});
    out.push_back({QStringLiteral("entity_list_focused"), list,
        [] {
            auto *l = payeeList(true);
            l->setEntities(kPayees);
            return l;
        },
        [](QWidget &w) {
            auto &view = static_cast<design::ManagedEntityList &>(w).view();
            view.setFocus();
            // The second row is made current before the keys are sent, so the two Right presses
            // have a row to start from.
            view.setCurrentIndex(view.model()->index(1, 0));
            QTest::keyClick(&view, Qt::Key_Right);
            QTest::keyClick(&view, Qt::Key_Right);
        }});
    // Differs from entity_list_focused in sending no keys: the view has the focus and its first
    // row is current, nothing more.
    out.push_back({QStringLiteral("entity_list_row_focused"), list,
        [] {
            auto *l = payeeList(false);
            l->setEntities(kPayees);
            return l;
        },
        [](QWidget &w) {
            auto &view = static_cast<design::ManagedEntityList &>(w).view();
            view.setFocus();
            view.setCurrentIndex(view.model()->index(0, 0));
        }});
    // At 420 wide the list is left with 396, against 616 in the other list pictures.
    out.push_back({QStringLiteral("entity_list_narrow"), QSize(420, 300), [] {
                       auto *l = payeeList(false);
                       l->setEntities(kPayees);
                       return l;
                   }});

    out.push_back({QStringLiteral("merge_dialog"), QSize(440, 300), [] { return mergeDialog(); }});
    // The same dialog as in merge_dialog, with OK pressed while it still has only its initial
    // source. The frame is 30 taller than the one of merge_dialog.
    out.push_back({QStringLiteral("merge_dialog_refused"), QSize(440, 330), [] { return mergeDialog(); },
        [](QWidget &w) {
            auto &dialog = static_cast<design::MergeDialog &>(w);
            QTest::mouseClick(&dialog.okButton(), Qt::LeftButton);
        }});
    // Passes a fixed text for the sources in place of an initial source, so the single choice can
    // only serve as the target. OK is not pressed here, hence the empty refusal text.
    out.push_back(
        {QStringLiteral("merge_dialog_fixed_source"), QSize(440, 300), [] {
             return embedded(new design::MergeDialog(
                 {{1, QStringLiteral("Corner shop")}},
                 [](std::optional<design::MergeChoice>, design::MergeChoice) -> QCoro::Task<void> {
                     co_return;
                 },
                 [](const design::MergeRefused &) { return QString(); }, QStringLiteral("Merge payee"),
                 QStringLiteral("with"), QStringLiteral("Merge payees"),
                 {.fixedSourcesText = QStringLiteral("Selected payees")}));
         }});

    const QSize trash(480, 480);
    out.push_back({QStringLiteral("trash_dialog_waiting"), trash, [] { return trashDialog(std::nullopt); }});
    // The list type has to be written out: a bare {} would make an empty optional, and the picture
    // would show the loading state instead.
    out.push_back({QStringLiteral("trash_dialog_empty"), trash,
        [] { return trashDialog(QList<design::TrashItem> {}); }});
    // The last name is far longer than the others, to show how a row copes with text wider than
    // the 456 the dialog gets.
    out.push_back({QStringLiteral("trash_dialog_filled"), trash, [] {
                       return trashDialog(QList<design::TrashItem> {{4, QStringLiteral("Savings account")},
                           {5, QStringLiteral("Cash")},
                           {6, QStringLiteral("A very long account name that has to be cut at the end")}});
                   }});

    // After the margins the wide picture leaves 616 for the actions and the compact one 336, both
    // with a height of 56.
    out.push_back({QStringLiteral("list_actions_wide"), QSize(640, 80), [] { return listActions(); }});
    out.push_back({QStringLiteral("list_actions_compact"), QSize(360, 80), [] { return listActions(); }});
    // Focus is given in `prepare` because in `make` the widget is not yet inside a shown, active
    // window.
    out.push_back({QStringLiteral("list_actions_focused"), QSize(640, 80), [] { return listActions(); },
        [](QWidget &w) { static_cast<design::ListActions &>(w).exportPill().setFocus(); }});
}

} // namespace tl::gallery
