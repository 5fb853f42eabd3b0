// The rows the register body's operations act on, its row menu and row
// keys, and the selections that wait for a read: what the body shows and
// how it answers; the operations do the work.
#include "tl_ui_register/register_body.h"

#include "register_grid.h"
#include "tl_ui_register/register_operations.h"

#include "tl_design/icons.h"
#include "tl_design/theme.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"
#include "tl_register/register_inline.h"
#include "tl_state/areas/list_cells.h"
#include "tl_state/areas/settings_cells.h"
#include "tl_ui_register/register_table_model.h"

#include <QItemSelectionModel>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QTimer>
#include <QMenu>
#include <QPointer>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTableView>

#include <algorithm>

namespace tl::ui {
namespace {

// Row height in pixels that runRowKey counts with when it places the menu for a row: row 3 of an
// unscrolled grid begins 3 * 46 = 138 below the top of the viewport.
constexpr int kMenuRowPitch = 46;

// The modifiers must match exactly once the keypad bit is masked out, so Enter or a digit on the
// number pad counts as plain, while Ctrl+Insert does not.
bool plain(const QKeyEvent &e, Qt::KeyboardModifiers allowed = Qt::NoModifier)
{
    return (e.modifiers() & ~Qt::KeypadModifier) == allowed;
}

// Keys on which the table moves its current row by itself. The event filter asks this first, so
// that a grid without a current row gets a starting point before the table handles the key.
bool movesCurrent(const QKeyEvent &e)
{
    switch (e.key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
        return true;
    default:
        return false;
    }
}

} // namespace

// ---- targets ------------------------------------------------------------------------

std::optional<std::int64_t> RegisterBody::currentRowId() const
{
    // The index can be invalid, or point past the rows the model now holds; both give no id
    // instead of an out-of-range read.
    const QModelIndex current = m_grid->currentIndex();
    if (!current.isValid() || current.row() >= m_model->rows().size())
        return std::nullopt;
    return m_model->rows().at(current.row()).id;
}

// Bill rows are still included here; targetIds() takes them out. With rows 2 and 4 selected and
// row 7 current, the result is the ids of 2, 4 and 7; with nothing selected, it is row 7 alone.
QList<std::int64_t> RegisterBody::rawTargetIds() const
{
    QList<int> rows = selectedRowNumbers();
    const QModelIndex current = m_grid->currentIndex();
    // The current row joins a selection it is not part of.
    if (!rows.isEmpty() && current.isValid() && !rows.contains(current.row()))
        rows << current.row();
    QList<std::int64_t> ids;
    for (const int row : rows)
        if (row < m_model->rows().size())
            ids << m_model->rows().at(row).id;
    // Reached with an empty list when nothing is selected, or when the selected numbers all lie
    // past the model's end; the current row then stands in for them.
    if (ids.isEmpty())
        if (const auto id = currentRowId())
            ids << *id;
    return ids;
}

// Transactions only. An empty result does not mean that nothing is selected: the targets may all
// be bills, which buildRowMenu tells apart by asking rawTargetIds() as well.
QList<std::int64_t> RegisterBody::targetIds() const
{
    QList<std::int64_t> ids;
    for (const std::int64_t id : rawTargetIds())
        if (!reg::isBillRowId(id))
            ids << id;
    return ids;
}

// Empty as long as m_data is unset, so callers can loop over the result without a check of their
// own.
reg::RegisterRows RegisterBody::viewRows() const
{
    return m_data ? m_data->data.rows : reg::RegisterRows {};
}

// Empty when no single account is viewed, and also when the viewed account is missing from the
// list, even if that list holds other accounts. The row menu leaves out its move submenu in both
// cases.
QList<RegisterAccount> RegisterBody::moveTargets() const
{
    QList<RegisterAccount> out;
    if (!m_accountId)
        return out;
    const QList<RegisterAccount> all = m_cells.accounts().item().value_or(QList<RegisterAccount> {});
    const bool viewedKnown
        = std::any_of(all.begin(), all.end(), [this](const RegisterAccount &a) { return a.id == *m_accountId; });
    if (!viewedKnown)
        return out;
    // The accounts list is the viewed portfolio's open accounts.
    for (const RegisterAccount &a : all)
        if (a.id != *m_accountId)
            out << a;
    // Lower-cased names are compared, so "bank" and "Bank" rank as equal, and the order between
    // equal names is not fixed.
    std::sort(out.begin(), out.end(),
        [](const RegisterAccount &a, const RegisterAccount &b) { return a.name.toLower() < b.name.toLower(); });
    return out;
}

// Menu actions and key handlers are plain functions that cannot await a task, so the operations
// that return one are handed over here, with the body as the context they run for.
void RegisterBody::start(QCoro::Task<void> task)
{
    design::run(this, std::move(task));
}

// ---- the row menu -------------------------------------------------------------------

QMenu *RegisterBody::buildRowMenu(int row)
{
    // The caller must be ready for null, which a row outside the model gives. Otherwise the kind
    // of row decides between a short menu for bills and the full one for transactions.
    if (row < 0 || row >= m_model->rows().size())
        return nullptr;
    const AppLocalizations &t = l10n(this);
    const QColor iconColor = QColor::fromRgba(design::schemeOf(this).onSurfaceVariant);
    const std::int64_t rowId = m_model->rows().at(row).id;
    const QList<std::int64_t> targets = reg::isBillRowId(rowId) ? QList<std::int64_t> {} : targetIds();
    // True for a clicked bill, and also when there are targets but none of them is a transaction,
    // since the entries further down would then have nothing to act on.
    const bool forBills = reg::isBillRowId(rowId) || (targets.isEmpty() && !rawTargetIds().isEmpty());
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("register-row-menu"));
    // Captures by reference, which holds only because it is called while this function runs. The
    // actions passed in run after it has returned, so they must capture ids and counts by value.
    // An empty action gives a disabled entry.
    auto add = [&](const QString &name, const QString &text, std::optional<design::IconName> icon,
                   std::function<void()> action) {
        QAction *entry = icon ? menu->addAction(design::icon(*icon, iconColor), text) : menu->addAction(text);
        entry->setObjectName(name);
        if (action)
            connect(entry, &QAction::triggered, this, std::move(action));
        else
            entry->setEnabled(false);
        return entry;
    };
    if (forBills) {
        // Entering works on the clicked row and is given its id; skipping is given none, so it
        // does not depend on which row was clicked.
        QAction *enter = add(QStringLiteral("register-menu-enter-bill"), t.registerEnterBill(), design::IconName::add,
            [this, rowId] { start(m_ops->enterBill(rowId)); });
        QAction *skip = add(QStringLiteral("register-menu-skip-bill"), t.registerSkipBill(), design::IconName::chevronRight,
            [this] { start(m_ops->skipBills()); });
        start(m_ops->refineBillEntries(enter, skip, rowId));
        menu->addSeparator();
        add(QStringLiteral("register-menu-new"), t.registerNewTransaction(), design::IconName::add,
            [this] { m_ops->newTransaction(); });
        return menu;
    }
    // Set only when there is exactly one target and its id is among the rows of m_data. The row is
    // copied, because viewRows() returns a temporary that is gone after the loop.
    std::optional<reg::RegisterRow> single;
    if (targets.size() == 1)
        for (const reg::RegisterRow &r : viewRows())
            if (r.id == targets.front())
                single = r;
    if (single) {
        // The id is captured and not the row number, so the entries still mean the same
        // transaction if a read reorders the rows while the menu is open.
        const std::int64_t id = single->id;
        add(QStringLiteral("register-menu-edit"), t.registerEdit(), design::IconName::edit, [this, id] { m_ops->edit(id); });
        add(QStringLiteral("register-menu-duplicate"), t.registerDuplicate(), design::IconName::copy,
            [this, id] { start(m_ops->duplicate(id)); });
        add(QStringLiteral("register-menu-add-to-schedule"), t.registerAddToSchedule(), design::IconName::event,
            [this, id] { start(m_ops->addToSchedule(id)); });
        // Being marked as a transfer is not enough: without an account on the other side there is
        // nowhere to go.
        if (single->isTransfer && single->transferAccountId())
            add(QStringLiteral("register-menu-go-to-account"), t.registerGoToAccount(), design::IconName::share,
                [this, id] { m_ops->goToAccount(id); });
        menu->addSeparator();
    }
    add(QStringLiteral("register-menu-copy"), t.registerCopy(), design::IconName::copy,
        [this] { start(m_ops->copyRows()); });
    QAction *paste = add(QStringLiteral("register-menu-paste"), t.registerPaste(), design::IconName::document,
        [this] { start(m_ops->pasteRows()); });
    // Judged once, as the menu is built. Ctrl+V and Shift+Insert in runRowKey call the same
    // operation without this check.
    paste->setEnabled(m_cells.clipboard().value().has_value());
    add(QStringLiteral("register-menu-delete"), t.registerDelete(), design::IconName::trash,
        [this] { start(m_ops->deleteRows()); });
    QMenu *states = menu->addMenu(design::icon(design::IconName::pin, iconColor), t.registerStateMenu());
    states->setObjectName(QStringLiteral("register-menu-state"));
    const std::pair<TransactionState, QString> stateEntries[] = {{TransactionState::uncleared, t.registerStateUncleared()},
        {TransactionState::cleared, t.registerStateCleared()}, {TransactionState::reconciled, t.registerStateReconciled()}};
    // The init-capture copies the state into the lambda, which runs long after the local array is
    // gone.
    for (const auto &[state, text] : stateEntries)
        connect(states->addAction(text), &QAction::triggered, this, [this, state = state] { start(m_ops->setState(state)); });
    QMenu *tagsMenu = menu->addMenu(design::icon(design::IconName::tag, iconColor), t.registerTagsMenu());
    tagsMenu->setObjectName(QStringLiteral("register-menu-tags"));
    const QSet<std::int64_t> wanted(targets.begin(), targets.end());
    QList<reg::RegisterRow> targetRows;
    // Tags are read from the full rows of m_data, picked by id, so a target that is not among them
    // does not count in the tallies below.
    for (const reg::RegisterRow &r : viewRows())
        if (wanted.contains(r.id))
            targetRows << r;
    const QList<RegisterTagChoice> tags = m_ops->tagList();
    // The position in tagList() is what toggleTag takes, here as with the digit keys: the first
    // entry is index 0, the same as key 1.
    for (int i = 0; i < tags.size(); ++i) {
        const std::int64_t tagId = tags.at(i).id;
        const auto carrying = std::count_if(targetRows.begin(), targetRows.end(),
            [tagId](const reg::RegisterRow &r) { return r.tagIds().contains(tagId); });
        QAction *entry = tagsMenu->addAction(tags.at(i).name);
        entry->setCheckable(true);
        // With three target rows, three carriers check the entry, one or two make it mixed, and
        // none leaves it unchecked. Without the test for an empty list, 0 == 0 would check every
        // tag.
        entry->setChecked(!targetRows.isEmpty() && carrying == targetRows.size());
        // A menu entry has no third check state: a tag some of the rows carry
        // is drawn in italics.
        const bool mixed = carrying > 0 && carrying < targetRows.size();
        if (mixed) {
            QFont f = entry->font();
            f.setItalic(true);
            entry->setFont(f);
        }
        // Keeps the three-way state readable from the action itself. Mixed is tested first,
        // because a mixed entry is not checked and would otherwise read as unchecked.
        entry->setProperty("checkState", int(mixed ? Qt::PartiallyChecked : entry->isChecked() ? Qt::Checked : Qt::Unchecked));
        connect(entry, &QAction::triggered, this, [this, i] { start(m_ops->toggleTag(i)); });
    }
    // Offered with no tags yet too: it is how the first one is made.
    if (!tags.isEmpty())
        tagsMenu->addSeparator();
    QAction *newTag = tagsMenu->addAction(design::icon(design::IconName::add, iconColor), t.registerTxnNewTag());
    newTag->setObjectName(QStringLiteral("register-menu-new-tag"));
    connect(newTag, &QAction::triggered, this, [this] { start(m_ops->tagWithNewTag()); });
    // Counted as the menu is built and handed on with the request, so it is the number of rows the
    // menu was opened for. The flag beside it is false for the category and true for the payee.
    const int count = int(targets.size());
    // One row whose cell cannot take the name is not offered the change; several are.
    if (!single || reg::isInlineEditable(*single, QStringLiteral("category")))
        add(QStringLiteral("register-menu-change-category"), t.registerChangeCategory(), std::nullopt,
            [this, count] { start(m_ops->askAndChangeName(false, count)); });
    if (!single || reg::isInlineEditable(*single, QStringLiteral("payee")))
        add(QStringLiteral("register-menu-change-payee"), t.registerChangePayee(), std::nullopt,
            [this, count] { start(m_ops->askAndChangeName(true, count)); });
    // Left out altogether when there is no other account to move to, so no empty submenu appears.
    const QList<RegisterAccount> moves = moveTargets();
    if (!moves.isEmpty()) {
        QMenu *moveMenu = menu->addMenu(design::icon(design::IconName::folder, iconColor), t.registerMoveToAccount());
        moveMenu->setObjectName(QStringLiteral("register-menu-move"));
        for (const RegisterAccount &a : moves) {
            const std::int64_t target = a.id;
            connect(moveMenu->addAction(a.name), &QAction::triggered, this, [this, target] { start(m_ops->moveTo(target)); });
        }
    }
    menu->addSeparator();
    add(QStringLiteral("register-menu-new"), t.registerNewTransaction(), design::IconName::add,
        [this] { m_ops->newTransaction(); });
    return menu;
}

void RegisterBody::openRowMenu(int row, const QPoint &globalPos)
{
    // An open in-cell editor keeps the keys and the mouse to itself.
    if (m_inlineEditing || row < 0 || row >= m_model->rows().size())
        return;
    // A right-click inside a multi-row selection keeps it; anywhere else it
    // selects the clicked row alone.
    const QList<int> selectedRows = selectedRowNumbers();
    // The current row counts as part of a selection, as it does in rawTargetIds(), so a
    // right-click on it keeps the selection too.
    QSet<int> selected(selectedRows.cbegin(), selectedRows.cend());
    if (m_grid->currentIndex().isValid() && !selected.isEmpty())
        selected.insert(m_grid->currentIndex().row());
    // With rows 2 and 5 selected, a click on 5 keeps both, and a click on 7 leaves 7 alone. A
    // single selected row is simply selected again.
    if (selected.size() < 2 || !selected.contains(row)) {
        // clear() drops the current index along with the selection, so nothing of the old targets
        // remains when the clicked row is made current.
        m_grid->selectionModel()->clear();
        m_grid->makeCurrent(
            m_model->index(row, RegisterTableModel::payee), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    // Must come after the selection is settled, because the menu takes its targets, tag states and
    // count from it.
    QMenu *menu = buildRowMenu(row);
    if (!menu)
        return;
    // popup() returns at once, so the menu outlives this function and has to delete itself when it
    // closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // Focus goes back to the grid, so the row keys work again after the menu. The pointer is
    // guarded in case the grid is already gone.
    connect(menu, &QMenu::aboutToHide, m_grid, [grid = QPointer<QTableView>(m_grid)] {
        if (grid)
            grid->setFocus(Qt::PopupFocusReason);
    });
    menu->popup(globalPos);
}

// ---- the row keys -------------------------------------------------------------------

bool RegisterBody::runRowKey(const QKeyEvent &e)
{
    // Returns true when the key was used, which keeps it from the table. A key that is added here
    // and may clash with a window shortcut also has to be listed in wouldRunRowKey.
    const int key = e.key();
    // The three flags below test for one modifier alone, so Ctrl+Shift+C is neither a copy nor a
    // state change.
    const Qt::KeyboardModifiers mods = e.modifiers() & ~Qt::KeypadModifier;
    const bool ctrl = mods == Qt::ControlModifier;
    const bool shift = mods == Qt::ShiftModifier;
    const bool alt = mods == Qt::AltModifier;
    // Insert enters the bill when the current row is one; on a transaction, or with no current
    // row, it starts a new transaction. It has to be plain, as Ctrl+Insert copies and Shift+Insert
    // pastes.
    if (key == Qt::Key_Insert && plain(e)) {
        const auto current = currentRowId();
        if (current && reg::isBillRowId(*current))
            start(m_ops->enterBill(*current));
        else
            m_ops->newTransaction();
        return true;
    }
    if ((key == Qt::Key_C && ctrl) || (key == Qt::Key_Insert && ctrl)) {
        start(m_ops->copyRows());
        return true;
    }
    if ((key == Qt::Key_V && ctrl) || (key == Qt::Key_Insert && shift)) {
        start(m_ops->pasteRows());
        return true;
    }
    if (key == Qt::Key_Delete && plain(e)) {
        start(m_ops->deleteRows());
        return true;
    }
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && (plain(e) || alt)) {
        m_ops->edit();
        return true;
    }
    if (key == Qt::Key_D && ctrl) {
        start(m_ops->duplicate());
        return true;
    }
    if (key == Qt::Key_Menu || (key == Qt::Key_F10 && shift)) {
        const QModelIndex current = m_grid->currentIndex();
        if (!current.isValid())
            return true;
        // A point in the grid's own coordinates, at the lower edge of the current row. With the
        // viewport at y 30, no scrolling and row 3, that is 30 + 138 + 46 = 214.
        const QPoint local(160,
            m_grid->viewport()->y() + current.row() * kMenuRowPitch - m_grid->verticalScrollBar()->value()
                + kMenuRowPitch);
        openRowMenu(current.row(), m_grid->mapToGlobal(local));
        return true;
    }
    // The keys below are bare letters and digits; with a modifier they go on to the table.
    if (!plain(e))
        return false;
    switch (key) {
    case Qt::Key_C:
        start(m_ops->setState(TransactionState::cleared));
        return true;
    case Qt::Key_R:
        start(m_ops->setState(TransactionState::reconciled));
        return true;
    case Qt::Key_U:
        start(m_ops->setState(TransactionState::uncleared));
        return true;
    case Qt::Key_0:
        start(m_ops->clearAllTags());
        return true;
    default:
        break;
    }
    // The key codes of the digits are consecutive, so 1 gives tag index 0 and 9 gives index 8.
    // Tags beyond the ninth are reached through the menu only, and 0 has already been taken above
    // to clear the tags.
    if (key >= Qt::Key_1 && key <= Qt::Key_9) {
        start(m_ops->toggleTag(key - Qt::Key_1));
        return true;
    }
    return false;
}

bool RegisterBody::eventFilter(QObject *watched, QEvent *event)
{
    // Resize, paint and focus events are only observed and go on to the table; key events alone
    // can be stopped here.
    if (watched == m_grid && event->type() == QEvent::Resize)
        fitDefaultWidths();
    // The paint runs on from here; the sort it shows is stored once it is done.
    if (m_sortToStore && watched == m_grid->viewport() && event->type() == QEvent::Paint)
        QTimer::singleShot(0, this, [this] { storeSort(); });
    // Before the table picks its first row, out of sight when the grid shows its newest rows.
    if (watched == m_grid && !m_inlineEditing
        && ((event->type() == QEvent::KeyPress && movesCurrent(*static_cast<QKeyEvent *>(event)))
            || (event->type() == QEvent::FocusIn
                && static_cast<QFocusEvent *>(event)->reason() != Qt::MouseFocusReason)))
        startKeysInSight();
    // Any key or mouse press ends the following of the sort's end. This stands after
    // startKeysInSight(), whose layout still relies on it.
    if ((watched == m_grid && event->type() == QEvent::KeyPress)
        || (watched == m_grid->viewport() && event->type() == QEvent::MouseButtonPress))
        m_followSortEnd = false;
    if (watched == m_grid && (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride)) {
        auto *key = static_cast<QKeyEvent *>(event);
        // An open inline editor has the keys; the grid's own keys stay otherwise.
        if (m_inlineEditing)
            return QWidget::eventFilter(watched, event);
        // Accepting the override makes Qt send the key as an ordinary KeyPress instead of
        // triggering a shortcut. The work is done on that second event, so nothing may run here or
        // it would run twice.
        if (event->type() == QEvent::ShortcutOverride) {
            // Claim the row keys before the window's shortcuts see them.
            QKeyEvent probe(QEvent::KeyPress, key->key(), key->modifiers(), key->text());
            if (wouldRunRowKey(probe)) {
                event->accept();
                return true;
            }
            return false;
        }
        // Keys that are not used here fall through, so the table keeps its own navigation.
        if (runRowKey(*key))
            return true;
    }
    return QWidget::eventFilter(watched, event);
}

void RegisterBody::startKeysInSight()
{
    // Acts only when the grid is the page on show, has rows and has no current row; a current row
    // that is already there is never moved.
    const int count = m_model->rowCount();
    if (m_grid->currentIndex().isValid() || count == 0 || m_area->currentWidget() != m_grid)
        return;
    // Rows that have just come are laid out on a later turn of the event loop:
    // lay them out now (and follow the sort's end), so what is judged in sight
    // is what the person is about to see.
    m_grid->doItemsLayout();
    const int height = m_grid->viewport()->height();
    // The whole row must fit. In a viewport 460 high, a 46 high row at 420 ends at 466 and does
    // not count.
    auto inSight = [this, height](int row) {
        const int top = m_grid->rowViewportPosition(row);
        return top >= 0 && top + m_grid->rowHeight(row) <= height;
    };
    // The newest row stands at the end of a chronological sort, else at its start.
    const reg::ShownRows &rows = m_model->rows();
    const bool chronological = effectiveSort().isChronological();
    // Bills are passed over, and the value stays -1 when the grid shows nothing else. With 10 rows
    // the search starts at row 9 in a chronological sort, and at row 0 otherwise.
    int newest = -1;
    for (int i = 0; i < count; ++i) {
        const int row = chronological ? count - 1 - i : i;
        if (!rows.at(row).isBill) {
            newest = row;
            break;
        }
    }
    // Falls back to the row at the top edge of the viewport; rowAt() gives -1 when there is none,
    // which becomes row 0. If that row is cut off by the edge, the next one is taken, provided it
    // fits whole.
    int row = newest >= 0 && inSight(newest) ? newest : std::max(0, m_grid->rowAt(0));
    if (!inSight(row) && row + 1 < count && inSight(row + 1))
        ++row;
    // NoUpdate makes the row current without selecting it. A navigation key that led here then
    // goes on to the table, which moves from this row.
    m_grid->makeCurrent(m_model->index(row, RegisterTableModel::payee), QItemSelectionModel::NoUpdate);
}

// Answers without side effects, for the ShortcutOverride step. Each key named here must also be
// handled by runRowKey, or it would be taken from the window's shortcuts and do nothing. Enter,
// the Menu key and Alt+Enter are run there but not claimed here.
bool RegisterBody::wouldRunRowKey(const QKeyEvent &e) const
{
    const int key = e.key();
    const Qt::KeyboardModifiers mods = e.modifiers() & ~Qt::KeypadModifier;
    if (mods == Qt::ControlModifier)
        return key == Qt::Key_C || key == Qt::Key_V || key == Qt::Key_Insert || key == Qt::Key_D;
    if (mods == Qt::ShiftModifier)
        return key == Qt::Key_Insert || key == Qt::Key_F10;
    if (mods == Qt::NoModifier)
        return key == Qt::Key_Insert || key == Qt::Key_Delete || key == Qt::Key_C || key == Qt::Key_R
            || key == Qt::Key_U || (key >= Qt::Key_0 && key <= Qt::Key_9);
    return false;
}

// ---- selections that wait for the read ------------------------------------------------

bool RegisterBody::selectRowAlone(std::int64_t id)
{
    // A false result means the id is not in the grid yet, and tells the caller to keep waiting for
    // it.
    const int row = m_model->rowOfId(id);
    if (row < 0)
        return false;
    const QModelIndex index = m_model->index(row, RegisterTableModel::payee);
    // Otherwise the grid would go on following the sort's end and could scroll away from this row.
    m_followSortEnd = false;
    m_grid->makeCurrent(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    m_grid->scrollTo(index);
    return true;
}

// Replaces ids still waiting from an earlier call; an id given twice counts once.
void RegisterBody::selectWhenShown(const QList<std::int64_t> &ids)
{
    // The rows may be in the grid already, or come with a later read:
    // selected at once, or when the last of them shows.
    m_pendingSelection = QSet<std::int64_t>(ids.begin(), ids.end());
    armPending();
    selectPendingRows();
}

void RegisterBody::selectWhenShown(std::int64_t id)
{
    // The read that brings the new row may still be on its way.
    if (selectRowAlone(id))
        return;
    // Only one id can wait here, so a later call replaces it. selectPendingBills() tries it again.
    m_pendingId = id;
    armPending();
}

void RegisterBody::selectAfterSkip(const QSet<std::int64_t> &skipped)
{
    // Has to run while the skipped bills are still shown: it records the bill ids and the place of
    // the first skipped one as they are before the read. With skipped bills at rows 5 and 6, row 5
    // is kept. If none of them is shown, nothing waits.
    QSet<std::int64_t> billsShown;
    std::optional<int> firstSkipped;
    const reg::ShownRows &shown = m_model->rows();
    for (int i = 0; i < shown.size(); ++i) {
        if (!reg::isBillRowId(shown.at(i).id))
            continue;
        billsShown.insert(shown.at(i).id);
        if (!firstSkipped && skipped.contains(shown.at(i).id))
            firstSkipped = i;
    }
    if (firstSkipped) {
        m_pendingAfterSkip = AfterSkip {.billsShown = billsShown, .row = *firstSkipped};
        armPending();
    }
}

void RegisterBody::armPending()
{
    // One timer serves all three kinds of wait, and arming it for one gives the others the full
    // time again. When it runs out they are all dropped, so a read that comes much later cannot
    // pull the selection away.
    m_pendingTimer = clock().startTimer(Duration(pendingMs), [this] {
        m_pendingTimer.reset();
        m_pendingId.reset();
        m_pendingAfterSkip.reset();
        m_pendingSelection.clear();
    });
}

void RegisterBody::dropPendingAfterSkip()
{
    // The timer is shared, so it may stop only when no single id and no set of ids is waiting
    // either.
    m_pendingAfterSkip.reset();
    if (!m_pendingId && m_pendingSelection.isEmpty())
        m_pendingTimer.reset();
}

void RegisterBody::selectPendingBills()
{
    // Tried before the skip, so if both are resolved in the same pass, the row chosen after the
    // skip is the one that ends up selected.
    if (m_pendingId && selectRowAlone(*m_pendingId))
        m_pendingId.reset();
    if (m_pendingAfterSkip) {
        QSet<std::int64_t> billsShown;
        const reg::ShownRows &rows = m_model->rows();
        for (const reg::RegisterRow &row : rows)
            if (reg::isBillRowId(row.id))
                billsShown.insert(row.id);
        // As long as the same bills are shown, the read after the skip has not changed the grid,
        // and the wait goes on. Any difference in the set of ids ends it.
        if (billsShown != m_pendingAfterSkip->billsShown) {
            // Selects whatever now stands at the remembered place, or the last row if the list
            // became shorter: place 6 with 6 rows left gives row 5. An empty grid gives -1 and
            // selects nothing. It is computed before the reset, which destroys the remembered row.
            const int at = std::min(m_pendingAfterSkip->row, int(rows.size()) - 1);
            m_pendingAfterSkip.reset();
            if (at >= 0)
                (void)selectRowAlone(rows.at(at).id);
        }
    }
    // A set of ids from selectWhenShown is not handled here, but it still keeps the timer running.
    if (!m_pendingId && !m_pendingAfterSkip && m_pendingSelection.isEmpty())
        m_pendingTimer.reset();
}

} // namespace tl::ui
