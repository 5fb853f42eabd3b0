// What the register does to the document: the batches over the selected
// rows, copy and paste, and the dialogs a row opens. Every change goes
// through the register's commands in the actions frame; the grid shows the
// result when the watched read brings it.
#include "tl_ui_register/register_operations.h"

#include "tl_core/message_ids.h"
#include "tl_design/amount_entry.h"
#include "tl_design/confirm.h"
#include "tl_design/entity_list.h"
#include "tl_design/failure_report.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"
#include "tl_register/register_export.h"
#include "tl_state/areas/list_cells.h"
#include "tl_state/areas/register_cells.h"
#include "tl_state/areas/settings_cells.h"
#include "tl_ui_register/register_body.h"

#include <QClipboard>
#include <QGuiApplication>

#include <algorithm>

namespace tl::ui {

// This object is a child of the body, so Qt deletes it along with the body. The body, cells,
// settings and lists are borrowed and not owned. `lists` may be null, which tagList() and
// askAndChangeName() allow for.
RegisterOperations::RegisterOperations(RegisterBody &body, RegisterCells &cells, SettingsCells &settings,
    ListCells *lists, RegisterServices services)
    : QObject(&body)
    , m_body(body)
    , m_cells(cells)
    , m_settings(settings)
    , m_lists(lists)
    , m_actions(new RegisterActions(&body, std::move(services)))
{
}

RegisterOperations::~RegisterOperations() = default;

// Explains why targetIds() came back empty. It looks at the raw targets, and when at least one is
// a bill row it gives the bill-row message and returns true, so the caller must not add its own
// "select a row" message. With no raw targets at all none_of() is true, and the result is false.
bool RegisterOperations::saidBillRowsOnly()
{
    const QList<std::int64_t> raw = m_body.rawTargetIds();
    if (std::none_of(raw.begin(), raw.end(), [](std::int64_t id) { return reg::isBillRowId(id); }))
        return false;
    m_actions->fail(l10n(&m_body).registerBillRowRefused());
    return true;
}

// For actions on a single row: true means the message has been given already and the caller has to
// stop.
bool RegisterOperations::refusesBillRow(std::int64_t id)
{
    if (!reg::isBillRowId(id))
        return false;
    m_actions->fail(l10n(&m_body).registerBillRowRefused());
    return true;
}

// Looks the row up among the shown rows to name the account at the other side of the transfer. The
// id is a register row id; the callers in this file that test it themselves pass negative ones.
void RegisterOperations::failForeignSplit(std::int64_t id)
{
    const AppLocalizations &t = l10n(&m_body);
    std::optional<QString> name;
    for (const reg::RegisterRow &row : viewRows())
        if (row.id == id) {
            name = row.transferAccountName();
            break;
        }
    // A row no longer in the view and a row with an empty account name both get the unnamed
    // message.
    if (name && !name->isEmpty())
        m_actions->fail(t.registerForeignSplitTransferNamed(*name, t.registerGoToAccount()));
    else
        m_actions->fail(t.registerForeignSplitTransferUnnamed());
}

// toggleTag() takes its position from this list. Without list cells the list is empty, so no
// position matches a tag.
QList<RegisterTagChoice> RegisterOperations::tagList() const
{
    return m_lists ? registerTagChoices(*m_lists) : QList<RegisterTagChoice> {};
}

// Returned by value, so a range-for over viewRows() holds its rows for the whole loop. With no
// view shown the loops just find nothing.
reg::RegisterRows RegisterOperations::viewRows() const
{
    const std::optional<RegisterView> &view = m_body.shownView();
    return view ? view->data.rows : reg::RegisterRows {};
}

// The lambdas refer to the localizations object that l10n() returned, not to a local of this
// function. runRowBatch() asks for the words only after the write, right before it reports.
RegisterActions::Words RegisterOperations::changedWords() const
{
    const AppLocalizations &t = l10n(&m_body);
    return {[&t](int n) { return t.registerSelectionChanged(n); },
        [&t](int n, int left, QString why) { return t.registerSelectionChangedSome(n, left, why); }};
}

// The callback is there because naming the account of a foreign split needs the rows in view,
// which this class reads from the body.
void RegisterOperations::report(
    const BatchOutcome &outcome, const QList<std::int64_t> &ids, const RegisterActions::Words &words)
{
    m_actions->afterAction(outcome, ids, words, [this](std::int64_t id) { failForeignSplit(id); });
}

// Every batch over the selected rows: the targets read now, refused when
// there are none, an optional question, one write on the document and its
// outcome told; one batch at a time.
QCoro::Task<void> RegisterOperations::runRowBatch(RowBatch batch)
{
    // The captures of a coroutine lambda live in the closure, not in the coroutine's frame, so the
    // closure has to stay alive until the run ends. That is why it is moved into batch() and not
    // run from here.
    auto run = [this, batch = std::move(batch)]() -> QCoro::Task<void> {
        // The register may be closed during any of the waits below. `self` is tested after each
        // one, before a member is touched or anything is shown.
        auto self = LifeGuard::Ptr<RegisterOperations>(this, m_life.token());
        // This one list serves the question, the write and the report, so a selection changed
        // while the question is open does not alter what gets written.
        const QList<std::int64_t> ids = m_body.targetIds();
        if (ids.isEmpty()) {
            // saidBillRowsOnly() stands first on purpose: even a batch that is quiet without rows
            // still explains a selection of bill rows only.
            if (!saidBillRowsOnly() && !batch.quietWithoutRows)
                m_actions->fail(l10n(&m_body).registerSelectRowFirst());
            co_return;
        }
        // Only a lone foreign split is stopped here. With ids {-7} the message is given and
        // nothing is written; with {-7, 12} both ids go on to the command, and its outcome tells
        // what was left.
        if (batch.refusesForeignSplit && ids.size() == 1 && ids.front() < 0) {
            failForeignSplit(ids.front());
            co_return;
        }
        if (batch.writeUnlessAsked) {
            // A value means the rows are written and only the report remains. Nothing means they
            // were not, and the question and the ordinary write below take over.
            auto trying = batch.writeUnlessAsked(m_actions->commands(), ids);
            const std::optional<BatchOutcome> done = co_await trying;
            if (!self)
                co_return;
            if (done) {
                report(*done, ids, batch.words());
                co_return;
            }
        }
        // A false answer ends the batch without a message, so a `proceed` that wants to say why
        // has to say it itself.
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
QCoro::Task<bool> RegisterOperations::askWhenMarked(QList<std::int64_t> ids,
    std::function<QCoro::Task<int>(RegisterCommands &, const QList<std::int64_t> &)> count,
    std::function<QString(int, int)> question)
{
    // One row goes ahead without a question and without the trip to count.
    if (ids.size() < 2)
        co_return true;
    auto self = LifeGuard::Ptr<RegisterOperations>(this, m_life.token());
    auto counting = count(m_actions->commands(), ids);
    const int marked = co_await counting;
    // False, so that runRowBatch() writes nothing for a register that is gone.
    if (!self)
        co_return false;
    // None marked means there is nothing to ask about, so the batch goes on.
    if (marked <= 0)
        co_return true;
    auto asking = design::confirm(&m_body,
        {.text = question(int(ids.size()), marked), .confirmLabel = l10n(&m_body).registerContinue()});
    // The register can also go while the question is open; a yes counts only if it is still there.
    const bool yes = co_await asking;
    co_return self &&yes;
}

// Sets the state of the target rows. The account (0 when none is shown) and the both-sides switch
// are read once, before the batch starts, so the count behind the question and the write itself go
// by the same values.
QCoro::Task<void> RegisterOperations::setState(TransactionState state)
{
    const std::int64_t account = m_body.accountId().value_or(0);
    const bool bothSides = m_body.bothSidesOn();
    RowBatch batch {.proceed
        =
            [this, state, bothSides, account](const QList<std::int64_t> &ids) {
                return askWhenMarked(
                    ids,
                    [state, bothSides, account](RegisterCommands &commands, const QList<std::int64_t> &ids) {
                        return commands.countMarkedForState(ids, state, bothSides, account);
                    },
                    [this](int n, int marked) { return l10n(&m_body).registerSelectionAskState(n, marked); });
            },
        .write =
            [state, bothSides, account](RegisterCommands &commands, const QList<std::int64_t> &ids) {
                // The last argument turns true at two rows, the same size at which askWhenMarked()
                // begins to ask: one id passes false, two or more pass true.
                return commands.setStates(ids, state, account, bothSides, ids.size() >= 2);
            },
        .words = [this] { return changedWords(); }};
    auto running = runRowBatch(std::move(batch));
    co_await running;
}

// Tries the write that stops at marked rows first. Only when that returns nothing are the marked
// rows counted, the question asked and deleteRows() called. A lone row left by the first try
// passes askWhenMarked() unasked and goes straight to deleteRows().
QCoro::Task<void> RegisterOperations::deleteRows()
{
    // Rows none of which is marked go in the trip that would have counted them.
    RowBatch batch {.writeUnlessAsked
        = [](RegisterCommands &commands,
              const QList<std::int64_t> &ids) { return commands.deleteRowsUnlessMarked(ids); },
        .proceed =
            [this](const QList<std::int64_t> &ids) {
                return askWhenMarked(
                    ids,
                    [](RegisterCommands &commands, const QList<std::int64_t> &ids) {
                        return commands.countMarkedForDelete(ids);
                    },
                    [this](
                        int n, int marked) { return l10n(&m_body).registerSelectionAskDelete(n, marked); });
            },
        .write
        = [](RegisterCommands &commands, const QList<std::int64_t> &ids) { return commands.deleteRows(ids); },
        .words =
            [this] {
                const AppLocalizations &t = l10n(&m_body);
                return RegisterActions::Words {[&t](int n) { return t.registerSelectionTrashed(n); },
                    [&t](int n, int left, QString why) {
                        return t.registerSelectionTrashedSome(n, left, why);
                    },
                    t.registerUndoTrashedOne()};
            }};
    auto running = runRowBatch(std::move(batch));
    co_await running;
}

// Moves without a question: there is no `proceed`, so the batch goes from the target check
// straight to the write. The shown account goes along as the one the rows are moved from the view
// of, or 0 when none is shown.
QCoro::Task<void> RegisterOperations::moveTo(std::int64_t targetAccountId)
{
    const std::int64_t account = m_body.accountId().value_or(0);
    RowBatch batch {.write
        = [targetAccountId, account](RegisterCommands &commands,
              const QList<std::int64_t> &ids) { return commands.moveRows(ids, targetAccountId, account); },
        .words =
            [this] {
                const AppLocalizations &t = l10n(&m_body);
                return RegisterActions::Words {[&t](int n) { return t.registerSelectionMoved(n); },
                    [&t](int n, int left, QString why) { return t.registerSelectionMovedSome(n, left, why); },
                    t.registerSelectionMoved(1)};
            }};
    auto running = runRowBatch(std::move(batch));
    co_await running;
}

// Writes the name exactly as given; askAndChangeName() trims it beforehand, and an empty name
// clears the field. The check for an unchanged name is an exact comparison and covers a single row
// only: two or more rows are written even if they all show the name already.
QCoro::Task<void> RegisterOperations::changeName(bool payee, QString name)
{
    const std::int64_t account = m_body.accountId().value_or(0);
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

// The position counts from zero and is turned into a tag id before the batch starts, so a tag list
// that changes meanwhile cannot switch the tag. With three tags, 0 to 2 pick one, while -1 and 3
// give no id. `proceed` then ends the batch, so `write` reads *tagId only when there is one.
QCoro::Task<void> RegisterOperations::toggleTag(int position)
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

// The name is asked for before the batch begins, so the target rows are those selected once the
// dialog has closed, and the dialog does not hold up other batches.
QCoro::Task<void> RegisterOperations::tagWithNewTag()
{
    const AppLocalizations &t = l10n(&m_body);
    auto self = LifeGuard::Ptr<RegisterOperations>(this, m_life.token());
    auto asking = design::askName(&m_body,
        {.title = t.registerTxnNewTag(), .label = t.registerTxnTagName(), .confirmLabel = t.widgetsAdd()});
    const std::optional<QString> name = co_await asking;
    // Unlike the payee and category dialog, where an empty name clears the field, a blank name
    // here writes nothing.
    if (!self || !name || name->trimmed().isEmpty())
        co_return;
    RowBatch batch {.refusesForeignSplit = true,
        .write
        = [name = name->trimmed()](RegisterCommands &commands,
              const QList<std::int64_t> &ids) { return commands.tagWithNew(ids, name, ids.size() >= 2); },
        .words = [this] { return changedWords(); }};
    auto running = runRowBatch(std::move(batch));
    co_await running;
}

// Asks nothing first, and stays quiet without rows unless bill rows were the only ones selected.
QCoro::Task<void> RegisterOperations::clearAllTags()
{
    RowBatch batch {.quietWithoutRows = true,
        .refusesForeignSplit = true,
        .write = [](RegisterCommands &commands,
                     const QList<std::int64_t> &ids) { return commands.clearTags(ids, ids.size() >= 2); },
        .words = [this] { return changedWords(); }};
    auto running = runRowBatch(std::move(batch));
    co_await running;
}

// Uses the shown account's decimal places, or 2 while no view is shown. The date format is copied
// into the lambda, so one format serves the whole text.
QString RegisterOperations::clipboardText(const reg::RegisterRows &rows) const
{
    const std::optional<RegisterView> &view = m_body.shownView();
    const int places = view ? view->account.decimalPlaces : 2;
    const AtelioDateFormat dates = m_settings.atelioDateFormat().value();
    return reg::registerToClipboardText(
        l10n(&m_body), rows, [dates](QDate d) { return dates.shortText(d); }, places, m_body.marks());
}

// Writes nothing to the document but still runs as a batch, so a copy and a paste do not overlap.
QCoro::Task<void> RegisterOperations::copyRows()
{
    auto run = [this]() -> QCoro::Task<void> {
        const QList<std::int64_t> ids = m_body.targetIds();
        if (ids.isEmpty()) {
            if (!saidBillRowsOnly())
                m_actions->fail(l10n(&m_body).registerSelectRowFirst());
            co_return;
        }
        // In register order, whatever the grid's sort or the order of selection.
        const QSet<std::int64_t> wanted(ids.begin(), ids.end());
        // The running balance comes from the iterator, not from the row, hence the iterator loop;
        // it is handed to the builder next to each row.
        reg::RegisterRows::Builder rows;
        QList<std::int64_t> copied;
        const reg::RegisterRows all = viewRows();
        for (auto it = all.begin(); it != all.end(); ++it)
            if (wanted.contains(it->id)) {
                rows.append(*it, it.balance());
                copied << it->id;
            }
        // The targets may have left the view. The clipboard then keeps what it had instead of
        // being emptied.
        if (copied.isEmpty())
            co_return;
        const QString text = clipboardText(rows.take());
        // The same string goes to the system clipboard and into the register's clip. pasteRows()
        // compares the two to see whether the copied rows are still what the user would paste, so
        // they must stay identical.
        QGuiApplication::clipboard()->setText(text);
        m_cells.clipboard().set(RegisterClip {text, copied});
    };
    co_await m_actions->batch(run);
}

// Pastes by the row ids kept at copying; the clipboard text is only compared and never parsed.
// With nothing copied, no account shown or a different text on the clipboard it does nothing and
// says nothing.
QCoro::Task<void> RegisterOperations::pasteRows()
{
    auto run = [this]() -> QCoro::Task<void> {
        auto self = LifeGuard::Ptr<RegisterOperations>(this, m_life.token());
        const std::optional<RegisterClip> clip = m_cells.clipboard().value();
        if (!clip || !m_body.accountId())
            co_return;
        // Only while the clipboard still holds what was copied: anything
        // copied since means the user meant something else.
        if (QGuiApplication::clipboard()->text() != clip->text)
            co_return;
        const QList<std::int64_t> ids = clip->ids;
        const std::int64_t account = *m_body.accountId();
        auto pasting = m_actions->commands().paste(ids, account);
        const BatchOutcome outcome = co_await pasting;
        if (!self)
            co_return;
        const AppLocalizations &t = l10n(&m_body);
        // `ids` are the rows copied from, which the report is about; the new rows are in
        // outcome.created and are the ones selected below.
        report(outcome, ids,
            {[&t](int n) { return t.registerSelectionPasted(n); },
                [&t](int n, int left, QString why) { return t.registerSelectionPastedSome(n, left, why); },
                t.registerSelectionPasted(1)});
        // The rows may be in the grid already, or come with a later read:
        // selected at once, or when the last of them shows.
        if (!outcome.created.isEmpty())
            m_body.selectWhenShown(outcome.created);
    };
    co_await m_actions->batch(run);
}

// A given id wins over the current row. This only checks the row and sends the request; the dialog
// is opened by whoever listens.
void RegisterOperations::edit(std::optional<std::int64_t> id)
{
    const std::optional<std::int64_t> row = id ? id : m_body.currentRowId();
    if (!row) {
        m_actions->fail(l10n(&m_body).registerSelectRowFirst());
        return;
    }
    // Bill rows are tested before the sign of the id, so a bill row gets its own message and not
    // the one for a foreign split.
    if (refusesBillRow(*row))
        return;
    if (*row < 0) {
        failForeignSplit(*row);
        return;
    }
    Q_EMIT editTransactionRequested(*row);
}

// Without a shown account there is nothing to enter a transaction in, and the request is dropped
// quietly.
void RegisterOperations::newTransaction()
{
    if (const std::optional<std::int64_t> account = m_body.accountId())
        Q_EMIT newTransactionRequested(*account);
}

// Goes to the other account of a transfer. Negative ids are not refused, unlike in edit(), so a
// foreign split can be followed to its account.
void RegisterOperations::goToAccount(std::optional<std::int64_t> id)
{
    const std::optional<std::int64_t> row = id ? id : m_body.currentRowId();
    if (row && refusesBillRow(*row))
        return;
    std::optional<std::int64_t> target;
    // No row, a row missing from the view and a row that is no transfer all leave `target` empty
    // and end in the same message.
    if (row)
        for (const reg::RegisterRow &r : viewRows())
            if (r.id == *row && r.isTransfer) {
                target = r.transferAccountId();
                break;
            }
    if (!target) {
        m_actions->fail(l10n(&m_body).registerGoToAccountDisabled());
        return;
    }
    // Writing the cell is the whole jump: RegisterPage watches it and gives the account to the
    // body.
    m_cells.selectedAccountId().set(*target);
}

// `count` only serves the title. The rows written are read afresh by the batch that changeName()
// starts.
QCoro::Task<void> RegisterOperations::askAndChangeName(bool payee, int count)
{
    auto self = LifeGuard::Ptr<RegisterOperations>(this, m_life.token());
    const QList<std::int64_t> ids = m_body.targetIds();
    // runRowBatch() would refuse this row too, but only after the user had typed a name for
    // nothing.
    if (ids.size() == 1 && ids.front() < 0) {
        failForeignSplit(ids.front());
        co_return;
    }
    // The portfolio's names, not only those this account's rows happen to carry.
    QStringList names;
    // The names are only completions, so without a database the dialog still opens, with none to
    // offer.
    if (m_actions->database()) {
        auto reading = m_actions->commands().names(payee, m_lists ? m_lists->activePortfolio().value() : 0);
        names = co_await reading;
        if (!self)
            co_return;
    }
    const AppLocalizations &texts = l10n(&m_body);
    // The title speaks of at least one row: a count of 0 reads as 1.
    const int rows = std::max(count, 1);
    auto asking = design::askName(&m_body,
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

// Writes one cell straight through the commands, outside batch(). A result with nothing set means
// the value was taken, `refusal` carries the words for a value that was not, and the two flags
// tell the caller to close the editor or to open the dialog in its place.
QCoro::Task<RegisterOperations::InlineSave> RegisterOperations::saveInline(
    std::int64_t rowId, QString field, InlineValue value, int places)
{
    // The token is a copy in the coroutine's own frame, so it can still be asked once this object
    // is gone.
    const LifeGuard::Token self = m_life.token();
    const AppLocalizations &texts = l10n(&m_body);
    const std::optional<std::int64_t> account = m_body.accountId();
    if (!account)
        co_return InlineSave {.closesEditor = true};
    InlineCommitOutcome outcome;
    try {
        auto saving
            = m_actions->commands().commitInline(field, rowId, *account, m_body.marks(), places, value);
        outcome = co_await saving;
    } catch (...) {
        // Kept so that the report and the sentence returned to the editor speak of the same error.
        const std::exception_ptr error = std::current_exception();
        // A register gone meanwhile shows nothing; its editor went with it.
        if (!self)
            co_return InlineSave {.refusal = texts.failureReasonUnknown()};
        design::reportFailure(&m_body, error);
        co_return InlineSave {.refusal = design::failureSentence(&m_body, error)};
    }
    if (!self)
        co_return InlineSave {};
    using Kind = InlineCommitOutcome::Kind;
    switch (outcome.kind) {
    case Kind::committed:
        break;
    case Kind::refused: {
        // The outcome's own words come first, then the amount message for its problem. If neither
        // gives any, the refusal is an empty string, which still counts as a refusal.
        const QString words = outcome.words
            ? texts.render(*outcome.words)
            : design::AmountValidationMessages::messageIn(outcome.problem, texts).value_or(QString());
        m_actions->fail(words);
        co_return InlineSave {.refusal = words};
    }
    case Kind::rowGone:
        // Both parts are set: the user is told, and the editor closes because its row no longer
        // exists.
        m_actions->fail(texts.registerSelectRowFirst());
        co_return InlineSave {.refusal = texts.registerSelectRowFirst(), .closesEditor = true};
    case Kind::notEditable:
        // Not a refusal, so no message: the editor makes way for the dialog.
        co_return InlineSave {.closesEditor = true, .opensDialog = true};
    }
    co_return InlineSave {};
}

// True means the number may be saved. Without a question to ask or a database to check against, it
// is true at once.
QCoro::Task<bool> RegisterOperations::confirmCheckNumber(std::int64_t rowId, QString number)
{
    const auto &ask = m_actions->services().askDuplicateNumber;
    if (!ask || !m_actions->database())
        co_return true;
    const LifeGuard::Token self = m_life.token();
    // Only a changed number that another live row of the account carries asks.
    auto checking = m_actions->commands().checkNumberNeedsQuestion(rowId, number);
    const bool used = co_await checking;
    if (!used)
        co_return true;
    // Nobody is left to answer, so the number counts as not confirmed.
    if (!self)
        co_return false;
    auto asking = ask(&m_body, number);
    co_return co_await asking;
}

} // namespace tl::ui
