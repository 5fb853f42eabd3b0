// The register body's row operations, row menu and row keys. Every change
// goes through the register's commands in the actions frame;
// the grid shows the result when the watched read brings it.
#include "tl_ui_register/register_body.h"

#include "tl_core/message_ids.h"
#include "tl_design/confirm.h"
#include "tl_design/entity_list.h"
#include "tl_design/failure_report.h"
#include "tl_design/icons.h"
#include "tl_design/theme.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"
#include "tl_register/register_export.h"
#include "tl_register/register_inline.h"
#include "tl_state/areas/list_cells.h"
#include "tl_state/areas/settings_cells.h"
#include "tl_ui_register/register_table_model.h"

#include <QApplication>
#include <QClipboard>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMenu>
#include <QPointer>
#include <QScrollBar>
#include <QTableView>

#include <algorithm>

namespace tl::ui {
namespace {

constexpr int kMenuRowPitch = 46;

bool plain(const QKeyEvent &e, Qt::KeyboardModifiers allowed = Qt::NoModifier)
{
    return (e.modifiers() & ~Qt::KeypadModifier) == allowed;
}

} // namespace

// ---- targets ------------------------------------------------------------------------

std::optional<std::int64_t> RegisterBody::currentRowId() const
{
    const QModelIndex current = m_grid->currentIndex();
    if (!current.isValid() || current.row() >= m_model->rows().size())
        return std::nullopt;
    return m_model->rows().at(current.row()).id;
}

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
    if (ids.isEmpty())
        if (const auto id = currentRowId())
            ids << *id;
    return ids;
}

QList<std::int64_t> RegisterBody::targetIds() const
{
    QList<std::int64_t> ids;
    for (const std::int64_t id : rawTargetIds())
        if (!reg::isBillRowId(id))
            ids << id;
    return ids;
}

bool RegisterBody::saidBillRowsOnly()
{
    const QList<std::int64_t> raw = rawTargetIds();
    if (std::none_of(raw.begin(), raw.end(), [](std::int64_t id) { return reg::isBillRowId(id); }))
        return false;
    m_actions->fail(l10n(this).registerBillRowRefused());
    return true;
}

bool RegisterBody::refusesBillRow(std::int64_t id)
{
    if (!reg::isBillRowId(id))
        return false;
    m_actions->fail(l10n(this).registerBillRowRefused());
    return true;
}

reg::RegisterRows RegisterBody::viewRows() const
{
    return m_data ? m_data->data.rows : reg::RegisterRows {};
}

void RegisterBody::failForeignSplit(std::int64_t id)
{
    const AppLocalizations &t = l10n(this);
    std::optional<QString> name;
    for (const reg::RegisterRow &row : viewRows())
        if (row.id == id) {
            name = row.transferAccountName;
            break;
        }
    if (name && !name->isEmpty())
        m_actions->fail(t.registerForeignSplitTransferNamed(*name, t.registerGoToAccount()));
    else
        m_actions->fail(t.registerForeignSplitTransferUnnamed());
}

QList<RegisterTagChoice> RegisterBody::tagList() const
{
    return m_lists ? registerTagChoices(*m_lists) : QList<RegisterTagChoice> {};
}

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
    std::sort(out.begin(), out.end(),
        [](const RegisterAccount &a, const RegisterAccount &b) { return a.name.toLower() < b.name.toLower(); });
    return out;
}

void RegisterBody::start(QCoro::Task<void> task)
{
    design::run(this, std::move(task));
}

// ---- operations ---------------------------------------------------------------------

RegisterActions::Words RegisterBody::changedWords() const
{
    const AppLocalizations &t = l10n(this);
    return {[&t](int n) { return t.registerSelectionChanged(n); },
        [&t](int n, int left, QString why) { return t.registerSelectionChangedSome(n, left, why); }};
}

void RegisterBody::report(
    const BatchOutcome &outcome, const QList<std::int64_t> &ids, const RegisterActions::Words &words)
{
    m_actions->afterAction(outcome, ids, words, [this](std::int64_t id) { failForeignSplit(id); });
}

// Every batch over the selected rows: the targets read now, refused when
// there are none, an optional question, one write on the document and its
// outcome told; one batch at a time.
QCoro::Task<void> RegisterBody::runRowBatch(RowBatch batch)
{
    auto run = [this, batch = std::move(batch)]() -> QCoro::Task<void> {
        auto self = LifeGuard::Ptr<RegisterBody>(this, m_life.token());
        const QList<std::int64_t> ids = targetIds();
        if (ids.isEmpty()) {
            if (!saidBillRowsOnly() && !batch.quietWithoutRows)
                m_actions->fail(l10n(this).registerSelectRowFirst());
            co_return;
        }
        if (batch.refusesForeignSplit && ids.size() == 1 && ids.front() < 0) {
            failForeignSplit(ids.front());
            co_return;
        }
        if (batch.proceed) {
            auto asking = batch.proceed(ids);
            const bool go = co_await asking;
            if (!self || !go)
                co_return;
        }
        auto writing = batch.write(m_actions->commands(), ids);
        const BatchOutcome outcome = co_await writing;
        if (!self)
            co_return;
        report(outcome, ids, batch.words());
    };
    auto running = m_actions->batch(std::move(run));
    co_await running;
}

// Two or more rows ask first when some of them are marked; `count` says how
// many on the document.
QCoro::Task<bool> RegisterBody::askWhenMarked(QList<std::int64_t> ids,
    std::function<QCoro::Task<int>(RegisterCommands &, const QList<std::int64_t> &)> count,
    std::function<QString(int, int)> question)
{
    if (ids.size() < 2)
        co_return true;
    auto self = LifeGuard::Ptr<RegisterBody>(this, m_life.token());
    auto counting = count(m_actions->commands(), ids);
    const int marked = co_await counting;
    if (!self)
        co_return false;
    if (marked <= 0)
        co_return true;
    auto asking = design::confirm(
        this, {.text = question(int(ids.size()), marked), .confirmLabel = l10n(this).registerContinue()});
    const bool yes = co_await asking;
    co_return self && yes;
}

QCoro::Task<void> RegisterBody::setState(TransactionState state)
{
    const std::int64_t account = m_accountId.value_or(0);
    const bool bothSides = m_bothSidesOn;
    RowBatch batch {.proceed
        =
            [this, state, bothSides, account](const QList<std::int64_t> &ids) {
                return askWhenMarked(
                    ids,
                    [state, bothSides, account](RegisterCommands &commands, const QList<std::int64_t> &ids) {
                        return commands.countMarkedForState(ids, state, bothSides, account);
                    },
                    [this](int n, int marked) { return l10n(this).registerSelectionAskState(n, marked); });
            },
        .write =
            [state, bothSides, account](RegisterCommands &commands, const QList<std::int64_t> &ids) {
                return commands.setStates(ids, state, account, bothSides, ids.size() >= 2);
            },
        .words = [this] { return changedWords(); }};
    auto running = runRowBatch(std::move(batch));
    co_await running;
}

QCoro::Task<void> RegisterBody::deleteRows()
{
    RowBatch batch {.proceed
        =
            [this](const QList<std::int64_t> &ids) {
                return askWhenMarked(
                    ids,
                    [](RegisterCommands &commands, const QList<std::int64_t> &ids) {
                        return commands.countMarkedForDelete(ids);
                    },
                    [this](int n, int marked) { return l10n(this).registerSelectionAskDelete(n, marked); });
            },
        .write
        = [](RegisterCommands &commands, const QList<std::int64_t> &ids) { return commands.deleteRows(ids); },
        .words =
            [this] {
                const AppLocalizations &t = l10n(this);
                return RegisterActions::Words {[&t](int n) { return t.registerSelectionTrashed(n); },
                    [&t](int n, int left, QString why) { return t.registerSelectionTrashedSome(n, left, why); },
                    t.registerUndoTrashedOne()};
            }};
    auto running = runRowBatch(std::move(batch));
    co_await running;
}

QCoro::Task<void> RegisterBody::moveTo(std::int64_t targetAccountId)
{
    const std::int64_t account = m_accountId.value_or(0);
    RowBatch batch {.write
        = [targetAccountId, account](RegisterCommands &commands,
              const QList<std::int64_t> &ids) { return commands.moveRows(ids, targetAccountId, account); },
        .words =
            [this] {
                const AppLocalizations &t = l10n(this);
                return RegisterActions::Words {[&t](int n) { return t.registerSelectionMoved(n); },
                    [&t](int n, int left, QString why) { return t.registerSelectionMovedSome(n, left, why); },
                    t.registerSelectionMoved(1)};
            }};
    auto running = runRowBatch(std::move(batch));
    co_await running;
}

QCoro::Task<void> RegisterBody::changeName(bool payee, QString name)
{
    const std::int64_t account = m_accountId.value_or(0);
    RowBatch batch {.refusesForeignSplit = true,
        .proceed = [this, payee, name](const QList<std::int64_t> &ids) -> QCoro::Task<bool> {
            // One row already showing the name: nothing to write.
            if (ids.size() == 1)
                for (const reg::RegisterRow &row : viewRows())
                    if (row.id == ids.front() && (payee ? row.payee : row.category) == name)
                        co_return false;
            co_return true;
        },
        .write
        = [payee, name, account](RegisterCommands &commands,
              const QList<std::int64_t> &ids) { return commands.changeNames(ids, payee, name, account); },
        .words = [this] { return changedWords(); }};
    auto running = runRowBatch(std::move(batch));
    co_await running;
}

QCoro::Task<void> RegisterBody::toggleTag(int position)
{
    const QList<RegisterTagChoice> tags = tagList();
    const std::optional<std::int64_t> tagId
        = position >= 0 && position < tags.size() ? std::optional(tags.at(position).id) : std::nullopt;
    RowBatch batch {.quietWithoutRows = true,
        .refusesForeignSplit = true,
        // A key past the end of the tag list does nothing.
        .proceed = [tagId](const QList<std::int64_t> &) -> QCoro::Task<bool> { co_return tagId.has_value(); },
        .write
        = [tagId](RegisterCommands &commands,
              const QList<std::int64_t> &ids) { return commands.toggleTag(ids, *tagId, ids.size() >= 2); },
        .words = [this] { return changedWords(); }};
    auto running = runRowBatch(std::move(batch));
    co_await running;
}

QCoro::Task<void> RegisterBody::tagWithNewTag()
{
    const AppLocalizations &t = l10n(this);
    QPointer<RegisterBody> self(this);
    auto asking = design::askName(this, {.title = t.registerTxnNewTag(), .label = t.registerTxnTagName(), .confirmLabel = t.widgetsAdd()});
    const std::optional<QString> name = co_await asking;
    if (!self || !name || name->trimmed().isEmpty())
        co_return;
    RowBatch batch {.refusesForeignSplit = true,
        .write = [name = name->trimmed()](RegisterCommands &commands, const QList<std::int64_t> &ids) {
            return commands.tagWithNew(ids, name, ids.size() >= 2);
        },
        .words = [this] { return changedWords(); }};
    auto running = runRowBatch(std::move(batch));
    co_await running;
}

QCoro::Task<void> RegisterBody::clearAllTags()
{
    RowBatch batch {.quietWithoutRows = true,
        .refusesForeignSplit = true,
        .write = [](RegisterCommands &commands,
                     const QList<std::int64_t> &ids) { return commands.clearTags(ids, ids.size() >= 2); },
        .words = [this] { return changedWords(); }};
    auto running = runRowBatch(std::move(batch));
    co_await running;
}

QString RegisterBody::clipboardText(const QList<reg::RegisterRow> &rows) const
{
    const int places = m_data ? m_data->account.decimalPlaces : 2;
    const AtelioDateFormat dates = m_settings.atelioDateFormat().value();
    return reg::registerToClipboardText(l10n(this), rows, [dates](QDate d) { return dates.shortText(d); }, places, m_marks);
}

QCoro::Task<void> RegisterBody::copyRows()
{
    auto run = [this]() -> QCoro::Task<void> {
        const QList<std::int64_t> ids = targetIds();
        if (ids.isEmpty()) {
            if (!saidBillRowsOnly())
                m_actions->fail(l10n(this).registerSelectRowFirst());
            co_return;
        }
        // In register order, whatever the grid's sort or the order of selection.
        const QSet<std::int64_t> wanted(ids.begin(), ids.end());
        QList<reg::RegisterRow> rows;
        QList<std::int64_t> copied;
        for (const reg::RegisterRow &row : viewRows())
            if (wanted.contains(row.id)) {
                rows << row;
                copied << row.id;
            }
        if (rows.isEmpty())
            co_return;
        const QString text = clipboardText(rows);
        QGuiApplication::clipboard()->setText(text);
        m_cells.clipboard().set(RegisterClip {text, copied});
    };
    co_await m_actions->batch(run);
}

QCoro::Task<void> RegisterBody::pasteRows()
{
    auto run = [this]() -> QCoro::Task<void> {
        auto self = LifeGuard::Ptr<RegisterBody>(this, m_life.token());
        const std::optional<RegisterClip> clip = m_cells.clipboard().value();
        if (!clip || !m_accountId)
            co_return;
        // Only while the clipboard still holds what was copied: anything
        // copied since means the user meant something else.
        if (QGuiApplication::clipboard()->text() != clip->text)
            co_return;
        const QList<std::int64_t> ids = clip->ids;
        const std::int64_t account = *m_accountId;
        auto pasting = m_actions->commands().paste(ids, account);
        const BatchOutcome outcome = co_await pasting;
        if (!self)
            co_return;
        const AppLocalizations &t = l10n(this);
        report(outcome, ids,
            {[&t](int n) { return t.registerSelectionPasted(n); },
                [&t](int n, int left, QString why) { return t.registerSelectionPastedSome(n, left, why); },
                t.registerSelectionPasted(1)});
        // The rows may be in the grid already, or come with a later read:
        // selected at once, or when the last of them shows.
        if (!outcome.created.isEmpty()) {
            m_pendingSelection = QSet<std::int64_t>(outcome.created.begin(), outcome.created.end());
            armPending();
            selectPendingRows();
        }
    };
    co_await m_actions->batch(run);
}

void RegisterBody::edit(std::optional<std::int64_t> id)
{
    const std::optional<std::int64_t> row = id ? id : currentRowId();
    if (!row) {
        m_actions->fail(l10n(this).registerSelectRowFirst());
        return;
    }
    if (refusesBillRow(*row))
        return;
    if (*row < 0) {
        failForeignSplit(*row);
        return;
    }
    Q_EMIT editTransactionRequested(*row);
}

void RegisterBody::newTransaction()
{
    if (m_accountId)
        Q_EMIT newTransactionRequested(*m_accountId);
}

void RegisterBody::goToAccount(std::optional<std::int64_t> id)
{
    const std::optional<std::int64_t> row = id ? id : currentRowId();
    if (row && refusesBillRow(*row))
        return;
    std::optional<std::int64_t> target;
    if (row)
        for (const reg::RegisterRow &r : viewRows())
            if (r.id == *row && r.isTransfer) {
                target = r.transferAccountId;
                break;
            }
    if (!target) {
        m_actions->fail(l10n(this).registerGoToAccountDisabled());
        return;
    }
    m_cells.selectedAccountId().set(*target);
}

// ---- the row menu -------------------------------------------------------------------

QMenu *RegisterBody::buildRowMenu(int row)
{
    if (row < 0 || row >= m_model->rows().size())
        return nullptr;
    const AppLocalizations &t = l10n(this);
    const QColor iconColor = QColor::fromRgba(design::schemeOf(this).onSurfaceVariant);
    const std::int64_t rowId = m_model->rows().at(row).id;
    const QList<std::int64_t> targets = reg::isBillRowId(rowId) ? QList<std::int64_t> {} : targetIds();
    const bool forBills = reg::isBillRowId(rowId) || (targets.isEmpty() && !rawTargetIds().isEmpty());
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("register-row-menu"));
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
        QAction *enter = add(QStringLiteral("register-menu-enter-bill"), t.registerEnterBill(), design::IconName::add,
            [this, rowId] { start(enterBill(rowId)); });
        QAction *skip = add(QStringLiteral("register-menu-skip-bill"), t.registerSkipBill(), design::IconName::chevronRight,
            [this] { start(skipBills()); });
        start(refineBillEntries(enter, skip, rowId));
        menu->addSeparator();
        add(QStringLiteral("register-menu-new"), t.registerNewTransaction(), design::IconName::add,
            [this] { newTransaction(); });
        return menu;
    }
    std::optional<reg::RegisterRow> single;
    if (targets.size() == 1)
        for (const reg::RegisterRow &r : viewRows())
            if (r.id == targets.front())
                single = r;
    if (single) {
        const std::int64_t id = single->id;
        add(QStringLiteral("register-menu-edit"), t.registerEdit(), design::IconName::edit, [this, id] { edit(id); });
        add(QStringLiteral("register-menu-duplicate"), t.registerDuplicate(), design::IconName::copy,
            [this, id] { start(duplicate(id)); });
        add(QStringLiteral("register-menu-add-to-schedule"), t.registerAddToSchedule(), design::IconName::event,
            [this, id] { start(addToSchedule(id)); });
        if (single->isTransfer && single->transferAccountId)
            add(QStringLiteral("register-menu-go-to-account"), t.registerGoToAccount(), design::IconName::share,
                [this, id] { goToAccount(id); });
        menu->addSeparator();
    }
    add(QStringLiteral("register-menu-copy"), t.registerCopy(), design::IconName::copy,
        [this] { start(copyRows()); });
    QAction *paste = add(QStringLiteral("register-menu-paste"), t.registerPaste(), design::IconName::document,
        [this] { start(pasteRows()); });
    paste->setEnabled(m_cells.clipboard().value().has_value());
    add(QStringLiteral("register-menu-delete"), t.registerDelete(), design::IconName::trash,
        [this] { start(deleteRows()); });
    QMenu *states = menu->addMenu(design::icon(design::IconName::pin, iconColor), t.registerStateMenu());
    states->setObjectName(QStringLiteral("register-menu-state"));
    const std::pair<TransactionState, QString> stateEntries[] = {{TransactionState::uncleared, t.registerStateUncleared()},
        {TransactionState::cleared, t.registerStateCleared()}, {TransactionState::reconciled, t.registerStateReconciled()}};
    for (const auto &[state, text] : stateEntries)
        connect(states->addAction(text), &QAction::triggered, this, [this, state] { start(setState(state)); });
    QMenu *tagsMenu = menu->addMenu(design::icon(design::IconName::tag, iconColor), t.registerTagsMenu());
    tagsMenu->setObjectName(QStringLiteral("register-menu-tags"));
    const QSet<std::int64_t> wanted(targets.begin(), targets.end());
    QList<reg::RegisterRow> targetRows;
    for (const reg::RegisterRow &r : viewRows())
        if (wanted.contains(r.id))
            targetRows << r;
    const QList<RegisterTagChoice> tags = tagList();
    for (int i = 0; i < tags.size(); ++i) {
        const std::int64_t tagId = tags.at(i).id;
        const auto carrying = std::count_if(targetRows.begin(), targetRows.end(),
            [tagId](const reg::RegisterRow &r) { return r.tagIds.contains(tagId); });
        QAction *entry = tagsMenu->addAction(tags.at(i).name);
        entry->setCheckable(true);
        entry->setChecked(!targetRows.isEmpty() && carrying == targetRows.size());
        // A menu entry has no third check state: a tag some of the rows carry
        // is drawn in italics.
        const bool mixed = carrying > 0 && carrying < targetRows.size();
        if (mixed) {
            QFont f = entry->font();
            f.setItalic(true);
            entry->setFont(f);
        }
        entry->setProperty("checkState", int(mixed ? Qt::PartiallyChecked : entry->isChecked() ? Qt::Checked : Qt::Unchecked));
        connect(entry, &QAction::triggered, this, [this, i] { start(toggleTag(i)); });
    }
    // Offered with no tags yet too: it is how the first one is made.
    if (!tags.isEmpty())
        tagsMenu->addSeparator();
    QAction *newTag = tagsMenu->addAction(design::icon(design::IconName::add, iconColor), t.registerTxnNewTag());
    newTag->setObjectName(QStringLiteral("register-menu-new-tag"));
    connect(newTag, &QAction::triggered, this, [this] { start(tagWithNewTag()); });
    const int count = int(targets.size());
    // One row whose cell cannot take the name is not offered the change; several are.
    if (!single || reg::isInlineEditable(*single, QStringLiteral("category")))
        add(QStringLiteral("register-menu-change-category"), t.registerChangeCategory(), std::nullopt,
            [this, count] { start(askAndChangeName(false, count)); });
    if (!single || reg::isInlineEditable(*single, QStringLiteral("payee")))
        add(QStringLiteral("register-menu-change-payee"), t.registerChangePayee(), std::nullopt,
            [this, count] { start(askAndChangeName(true, count)); });
    const QList<RegisterAccount> moves = moveTargets();
    if (!moves.isEmpty()) {
        QMenu *moveMenu = menu->addMenu(design::icon(design::IconName::folder, iconColor), t.registerMoveToAccount());
        moveMenu->setObjectName(QStringLiteral("register-menu-move"));
        for (const RegisterAccount &a : moves) {
            const std::int64_t target = a.id;
            connect(moveMenu->addAction(a.name), &QAction::triggered, this, [this, target] { start(moveTo(target)); });
        }
    }
    menu->addSeparator();
    add(QStringLiteral("register-menu-new"), t.registerNewTransaction(), design::IconName::add,
        [this] { newTransaction(); });
    return menu;
}

QCoro::Task<void> RegisterBody::askAndChangeName(bool payee, int count)
{
    auto self = LifeGuard::Ptr<RegisterBody>(this, m_life.token());
    const QList<std::int64_t> ids = targetIds();
    if (ids.size() == 1 && ids.front() < 0) {
        failForeignSplit(ids.front());
        co_return;
    }
    // The portfolio's names, not only those this account's rows happen to carry.
    QStringList names;
    if (m_actions->database()) {
        auto reading = m_actions->commands().names(payee, m_lists ? m_lists->activePortfolio().value() : 0);
        names = co_await reading;
        if (!self)
            co_return;
    }
    const AppLocalizations &texts = l10n(this);
    const int rows = std::max(count, 1);
    auto asking = design::askName(this,
        {.title = payee ? texts.registerChangePayeeTitle(rows) : texts.registerChangeCategoryTitle(rows),
            .caption = texts.registerChangeNameHint(),
            .label = payee ? texts.registerColumnPayee() : texts.registerColumnCategory(),
            .confirmLabel = texts.registerChange(),
            .completions = names,
            .maxLength = 200});
    const std::optional<QString> name = co_await asking;
    // Trimmed; an empty name clears the field.
    if (!self || !name)
        co_return;
    co_await changeName(payee, name->trimmed());
}

void RegisterBody::openRowMenu(int row, const QPoint &globalPos)
{
    // An open in-cell editor keeps the keys and the mouse to itself.
    if (m_inlineEditing || row < 0 || row >= m_model->rows().size())
        return;
    // A right-click inside a multi-row selection keeps it; anywhere else it
    // selects the clicked row alone.
    const QList<int> selectedRows = selectedRowNumbers();
    QSet<int> selected(selectedRows.cbegin(), selectedRows.cend());
    if (m_grid->currentIndex().isValid() && !selected.isEmpty())
        selected.insert(m_grid->currentIndex().row());
    if (selected.size() < 2 || !selected.contains(row)) {
        m_grid->selectionModel()->clear();
        m_grid->selectionModel()->setCurrentIndex(
            m_model->index(row, RegisterTableModel::payee), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    QMenu *menu = buildRowMenu(row);
    if (!menu)
        return;
    menu->setAttribute(Qt::WA_DeleteOnClose);
    connect(menu, &QMenu::aboutToHide, m_grid, [grid = QPointer<QTableView>(m_grid)] {
        if (grid)
            grid->setFocus(Qt::PopupFocusReason);
    });
    menu->popup(globalPos);
}

// ---- the row keys -------------------------------------------------------------------

bool RegisterBody::runRowKey(const QKeyEvent &e)
{
    const int key = e.key();
    const Qt::KeyboardModifiers mods = e.modifiers() & ~Qt::KeypadModifier;
    const bool ctrl = mods == Qt::ControlModifier;
    const bool shift = mods == Qt::ShiftModifier;
    const bool alt = mods == Qt::AltModifier;
    if (key == Qt::Key_Insert && plain(e)) {
        const auto current = currentRowId();
        if (current && reg::isBillRowId(*current))
            start(enterBill(*current));
        else
            newTransaction();
        return true;
    }
    if ((key == Qt::Key_C && ctrl) || (key == Qt::Key_Insert && ctrl)) {
        start(copyRows());
        return true;
    }
    if ((key == Qt::Key_V && ctrl) || (key == Qt::Key_Insert && shift)) {
        start(pasteRows());
        return true;
    }
    if (key == Qt::Key_Delete && plain(e)) {
        start(deleteRows());
        return true;
    }
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && (plain(e) || alt)) {
        edit();
        return true;
    }
    if (key == Qt::Key_D && ctrl) {
        start(duplicate());
        return true;
    }
    if (key == Qt::Key_Menu || (key == Qt::Key_F10 && shift)) {
        const QModelIndex current = m_grid->currentIndex();
        if (!current.isValid())
            return true;
        const QPoint local(160,
            m_grid->viewport()->y() + current.row() * kMenuRowPitch - m_grid->verticalScrollBar()->value()
                + kMenuRowPitch);
        openRowMenu(current.row(), m_grid->mapToGlobal(local));
        return true;
    }
    if (!plain(e))
        return false;
    switch (key) {
    case Qt::Key_C:
        start(setState(TransactionState::cleared));
        return true;
    case Qt::Key_R:
        start(setState(TransactionState::reconciled));
        return true;
    case Qt::Key_U:
        start(setState(TransactionState::uncleared));
        return true;
    case Qt::Key_0:
        start(clearAllTags());
        return true;
    default:
        break;
    }
    if (key >= Qt::Key_1 && key <= Qt::Key_9) {
        start(toggleTag(key - Qt::Key_1));
        return true;
    }
    return false;
}

bool RegisterBody::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_grid && event->type() == QEvent::Resize)
        fitDefaultWidths();
    if ((watched == m_grid && event->type() == QEvent::KeyPress)
        || (watched == m_grid->viewport() && event->type() == QEvent::MouseButtonPress))
        m_followSortEnd = false;
    if (watched == m_grid && (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride)) {
        auto *key = static_cast<QKeyEvent *>(event);
        // An open inline editor has the keys; the grid's own keys stay otherwise.
        if (m_inlineEditing)
            return QWidget::eventFilter(watched, event);
        if (event->type() == QEvent::ShortcutOverride) {
            // Claim the row keys before the window's shortcuts see them.
            QKeyEvent probe(QEvent::KeyPress, key->key(), key->modifiers(), key->text());
            if (wouldRunRowKey(probe)) {
                event->accept();
                return true;
            }
            return false;
        }
        if (runRowKey(*key))
            return true;
    }
    return QWidget::eventFilter(watched, event);
}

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

} // namespace tl::ui
