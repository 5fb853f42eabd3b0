// Editing one cell in place: the editor each column gets, the commit of its
// value and where the current cell goes after Enter and Tab.
#include "tl_ui_register/register_body.h"

#include "register_delegate.h"
#include "register_grid.h"
#include "register_inline_editors.h"
#include "tl_design/amount_entry.h"
#include "tl_design/failure_report.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"
#include "tl_register/register_inline.h"
#include "tl_state/areas/list_cells.h"
#include "tl_state/areas/settings_cells.h"
#include "tl_state/prefs/date_entry.h"
#include "tl_state/transaction_editor.h"
#include "tl_state/view_preferences.h"
#include "tl_ui_register/register_operations.h"
#include "tl_ui_register/register_table_model.h"

#include <QApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QTableView>

#include <utility>

namespace tl::ui {
namespace {

bool is(const QString &field, const char *id)
{
    return field == QLatin1String(id);
}

// The typed day in the user's date order, written in its short form.
design::DatePickerSettings dateEntry(const AtelioDateFormat &format)
{
    // The format is captured by copy, because the settings are kept and called long after the
    // reference passed in here has gone.
    return design::typedDateSettings(
        dateEntryPattern(format.order()), [format](QDate d) { return format.shortText(d); });
}

// Tells when the grid lets an editor go (its row changed beyond patching,
// or went): the grid hides it itself, apart from any hiding of the page.
class ReleaseWatch final : public QObject {
public:
    // Becomes a child of the editor it watches, so it needs no owner and is destroyed together
    // with it.
    ReleaseWatch(QWidget *editor, std::function<void()> released)
        : QObject(editor)
        , m_released(std::move(released))
    {
        editor->installEventFilter(this);
    }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // A Hide event also comes when a parent is hidden; isHidden() is true just when the editor
        // itself was told to hide. The callback is taken out before it is called, so it runs at
        // most once.
        if (event->type() == QEvent::Hide && static_cast<QWidget *>(watched)->isHidden() && m_released)
            std::exchange(m_released, nullptr)();
        // The event is only observed; the editor still gets it.
        return false;
    }

private:
    std::function<void()> m_released;
};

// Which cell an editor is for.
QString cellName(std::int64_t id, const QString &field)
{
    // Row 42 and the field "payee" give "inline-42-payee". Opening stores this on the editor and
    // closeInline compares it, so both must build it here.
    return QStringLiteral("inline-%1-%2").arg(id).arg(field);
}

} // namespace

// Gives no editor for an index outside the loaded rows or a cell that cannot be edited in place.
// The callbacks hold the row's id and field rather than the index, as rows may move while the edit
// is open.
QWidget *RegisterBody::createInlineEditor(QWidget *parent, const QModelIndex &index)
{
    if (!index.isValid() || index.row() >= m_model->rows().size())
        return nullptr;
    const reg::RegisterRow row = m_model->rows().at(index.row());
    const QString field = RegisterTableModel::idOf(index.column());
    if (!reg::isInlineEditable(row, field))
        return nullptr;
    const std::int64_t id = row.id;
    const AppLocalizations &texts = l10n(this);
    InlineCellEditorRequest request {
        .initialText = reg::inlineInitialText(row, field, m_marks),
        .onCommit = [this, id, field](InlineValue value,
                        InlineCommit how) { return commitText(id, field, std::move(value), how); },
        .onCancel = [this, id, field] { closeInline(id, field); },
        .recentlyOpened = [this] { return m_inlineOpenedAt.msecsTo(clock().now()) < inlineGraceMs; },
    };
    QWidget *editor = nullptr;
    if (is(field, "s")) {
        // Indexed by the numeric value of the state, so the order must follow the enum; the first
        // state has no mark.
        const QString marks[] = {QString(), texts.registerStateMarkCleared(),
            texts.registerStateMarkReconciled(), texts.registerStateMarkImported()};
        editor = new InlineStatePicker(
            row.state, marks[int(row.state)],
            [this, id](TransactionState state) -> QCoro::Task<void> {
                const LifeGuard::Token self = m_life.token();
                // The state goes to applyInline without passing commitText, so the current cell
                // does not move on. The editor is closed whatever the answer, provided the body
                // still exists.
                auto applying = applyInline(id, QStringLiteral("s"), state);
                co_await applying;
                if (self)
                    closeInline(id, QStringLiteral("s"));
            },
            [this, id] { closeInline(id, QStringLiteral("s")); }, parent);
    } else if (is(field, "date")) {
        editor = new InlineDateEditor(
            std::move(request), row.date, dateEntry(m_settings.atelioDateFormat().value()), parent);
    } else if (is(field, "payee") || is(field, "category")) {
        const bool payee = is(field, "payee");
        auto *names = new InlineNameEditor(std::move(request), field,
            payee ? texts.registerColumnPayee() : texts.registerColumnCategory(), parent);
        // The editor opens at once with its initial text; the suggestions follow through setNames
        // when the read ends.
        start(loadNames(names, payee));
        editor = names;
    } else {
        editor = new InlineTextEditor(
            std::move(request), is(field, "withdrawal") || is(field, "deposit"), parent);
    }
    editor->setProperty("inlineCell", cellName(id, field));
    m_inlineOpenedAt = clock().now();
    m_inlineEditing = true;
    m_inlineEditor = editor;
    // However the grid lets it go, the edit ends with it, unsaved.
    new ReleaseWatch(editor, [this, editor] {
        // Another editor may have taken the place by now, and its state must stay. After
        // closeInline nothing matches either, as that clears the members first.
        if (m_inlineEditor == editor) {
            m_inlineEditor = nullptr;
            m_inlineEditing = false;
        }
    });
    return editor;
}

// Holds the editor weakly: the user may close the cell before the names arrive, and then they are
// dropped.
QCoro::Task<void> RegisterBody::loadNames(QPointer<InlineNameEditor> editor, bool payee)
{
    if (!m_actions->database())
        co_return;
    const std::int64_t portfolio = m_lists ? m_lists->activePortfolio().value() : 0;
    // A coroutine lambda reads its captures from the lambda object, so that object is a named
    // local which lives until the co_await below has finished.
    auto run = [this, editor, payee, portfolio]() -> QCoro::Task<void> {
        auto reading = m_actions->commands().names(payee, portfolio);
        const QStringList names = co_await reading;
        if (editor)
            editor->setNames(names);
    };
    auto guarded = m_actions->guarded(run);
    co_await guarded;
}

// Answers the editor after a commit: nullopt means the edit is over, a text means it was refused
// and says why, and an empty text means stay open without a message. The token is checked after
// each wait, since the body may be gone by then.
QCoro::Task<std::optional<QString>> RegisterBody::commitText(
    std::int64_t rowId, QString field, InlineValue value, InlineCommit how)
{
    const LifeGuard::Token self = m_life.token();
    const int at = m_model->rowOfId(rowId);
    // A name typed as it stands is no change: move on without a save.
    if (at >= 0 && (is(field, "payee") || is(field, "category")) && std::holds_alternative<QString>(value)
        && std::get<QString>(value).trimmed() == reg::inlineInitialText(m_model->rows().at(at), field)) {
        finishCommit(rowId, field, how);
        co_return std::nullopt;
    }
    if (is(field, "num") && std::holds_alternative<QString>(value)) {
        auto confirming = m_ops->confirmCheckNumber(rowId, std::get<QString>(value).trimmed());
        const bool confirmed = co_await confirming;
        if (!self)
            co_return std::nullopt;
        // The user declined the number. After Enter or Tab the cell stays open for another try;
        // after a blur the focus has already left, so the cell closes and the typed number is
        // dropped.
        if (!confirmed) {
            if (how == InlineCommit::blur)
                closeInline(rowId, field);
            co_return QString();
        }
    }
    auto applying = applyInline(rowId, field, std::move(value));
    const std::optional<QString> refused = co_await applying;
    if (!self)
        co_return std::nullopt;
    // As with a declined number, a blur gives up the refused value, while Enter and Tab keep it in
    // the open cell to be corrected.
    if (refused) {
        if (how == InlineCommit::blur)
            closeInline(rowId, field);
        co_return refused;
    }
    finishCommit(rowId, field, how);
    co_return std::nullopt;
}

// The saving step shared by typed values and the state menu. Amounts use the account's decimal
// places, or 2 while no data is loaded. The result is the refusal text, or nullopt if there was
// none.
QCoro::Task<std::optional<QString>> RegisterBody::applyInline(
    std::int64_t rowId, QString field, InlineValue value)
{
    const LifeGuard::Token self = m_life.token();
    auto saving
        = m_ops->saveInline(rowId, field, std::move(value), m_data ? m_data->account.decimalPlaces : 2);
    const RegisterOperations::InlineSave saved = co_await saving;
    if (!self)
        co_return std::nullopt;
    // The cell closes before the dialog opens, so the row is not being edited in two places.
    if (saved.closesEditor)
        closeInline(rowId, field);
    // The stored row has changed so that only the dialog can edit it.
    if (saved.opensDialog)
        m_ops->edit(rowId);
    co_return saved.refusal;
}

void RegisterBody::finishCommit(std::int64_t rowId, const QString &field, InlineCommit how)
{
    closeInline(rowId, field);
    // The user has already gone somewhere else, so the current cell is left alone.
    if (how == InlineCommit::blur)
        return;
    // Looked up again by id: the save may have moved the row or taken it out of the list.
    const int row = m_model->rowOfId(rowId);
    if (row < 0)
        return;
    QItemSelectionModel *selection = m_grid->selectionModel();
    if (how == InlineCommit::enter) {
        // Enter goes down one row in the same column; on the last row the current cell stays.
        if (row + 1 < m_model->rowCount())
            m_grid->makeCurrent(m_model->index(row + 1, RegisterTableModel::columnOf(field)),
                QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        return;
    }
    // Collected in visual order without hidden columns, so Tab follows what is on screen even
    // after columns were dragged. Shown as payee, date with num hidden, the list is payee, date.
    QStringList shown;
    const QHeaderView *header = m_grid->horizontalHeader();
    for (int visual = 0; visual < header->count(); ++visual) {
        const int logical = header->logicalIndex(visual);
        if (!header->isSectionHidden(logical))
            shown << RegisterTableModel::idOf(logical);
    }
    const std::optional<QString> next = reg::nextTabField(
        shown, field,
        [](const QString &id) {
            return RegisterTableModel::hasInlineEditor(RegisterTableModel::columnOf(id));
        },
        how == InlineCommit::backtab);
    // NoUpdate moves just the current cell, as the row stays the same. With no further field to
    // edit, the current cell stays where it is.
    if (next)
        selection->setCurrentIndex(
            m_model->index(row, RegisterTableModel::columnOf(*next)), QItemSelectionModel::NoUpdate);
}

void RegisterBody::closeInline(std::int64_t rowId, const QString &field)
{
    QWidget *editor = m_inlineEditor;
    // A commit that ends after another cell's editor opened leaves that one alone.
    if (editor && editor->property("inlineCell").toString() != cellName(rowId, field))
        return;
    // Cleared before the editor is hidden, so that the release watch, which fires during the hide,
    // finds nothing left to do.
    m_inlineEditor = nullptr;
    m_inlineEditing = false;
    if (!editor)
        return;
    // The keys go back to the grid, unless the user has put the focus elsewhere.
    QWidget *focus = QApplication::focusWidget();
    // Worked out before closing, because hiding the editor moves the focus and would change the
    // answer.
    const bool keys = !focus || focus == editor || editor->isAncestorOf(focus);
    // The view reacts to this signal by removing the editor. NoHint keeps it from opening a
    // neighbour by itself; finishCommit decides where to go.
    Q_EMIT m_delegate->closeEditor(editor, QAbstractItemDelegate::NoHint);
    if (keys)
        m_grid->setFocus(Qt::OtherFocusReason);
}

} // namespace tl::ui
