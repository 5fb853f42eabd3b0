/*
 * Runs the register's edits and lookups as jobs on the open document's database and gives the
 * answers back through coroutines. A command fetches the document with open(), moves its arguments
 * into a job, awaits it and returns the result. The batch writes then pass through plainOutcome,
 * which turns the store's reasons and undo into the register's own types. What the commands share
 * is one pointer to the cell that holds the open document. That cell must outlive both the
 * commands and any undo they handed out, because an undo looks into it again when it is called.
 */
#include "tl_state/register_commands.h"

#include "tl_document/document_database_calls.h"
#include "tl_state/areas/list_cells.h"
#include "tl_state/view_preferences.h"

#include "tl_core/failure.h"
#include "tl_core/message_ids.h"
#include "tl_data_services/check_number.h"
#include "tl_data_services/transaction_batch.h"
#include "tl_data_services/transaction_hydration.h"
#include "tl_store/category_store.h"
#include "tl_store/payee_store.h"
#include "tl_store/tag_store.h"
#include "tl_store/transaction_store.h"

#include <utility>

namespace tl {
namespace {

// Maps the store's enum to the register's by name, so the two may number their values differently.
// A new store reason needs a case here: without one it falls out of the switch and is reported as
// gone.
BatchLeft plainReason(db::BatchLeft reason)
{
    switch (reason) {
    case db::BatchLeft::tradeCashEntry:
        return BatchLeft::tradeCashEntry;
    case db::BatchLeft::otherAccountsSplitLine:
        return BatchLeft::otherAccountsSplitLine;
    case db::BatchLeft::splitTransaction:
        return BatchLeft::splitTransaction;
    case db::BatchLeft::transferHasNoPayee:
        return BatchLeft::transferHasNoPayee;
    case db::BatchLeft::transferNotInThisAccount:
        return BatchLeft::transferNotInThisAccount;
    case db::BatchLeft::splitTransfersToTarget:
        return BatchLeft::splitTransfersToTarget;
    case db::BatchLeft::transferToItsOtherEnd:
        return BatchLeft::transferToItsOtherEnd;
    case db::BatchLeft::alreadyThere:
        return BatchLeft::alreadyThere;
    case db::BatchLeft::bankFeedRow:
        return BatchLeft::bankFeedRow;
    case db::BatchLeft::otherPortfolio:
        return BatchLeft::otherPortfolio;
    case db::BatchLeft::gone:
        break;
    }
    return BatchLeft::gone;
}

// The store's outcome as the register is told it; its undo runs on the
// document open when it is called, and does nothing when none is.
BatchOutcome plainOutcome(db::BatchOutcome outcome, Cell<DocumentDatabase *> *database)
{
    // The three id lists are moved out, while left and undo stay in the store's outcome for the
    // steps below. Designated initializers must follow the order in which the fields are declared.
    BatchOutcome out {.created = std::move(outcome.created),
        .done = std::move(outcome.done),
        .unchanged = std::move(outcome.unchanged),
        .left = {},
        .undo = {}};
    out.left.reserve(outcome.left.size());
    for (const auto &[id, reason] : outcome.left)
        out.left.push_back({id, plainReason(reason)});
    // A store outcome without an undo leaves this one empty too, so test it before calling.
    if (outcome.undo)
        out.undo = [database, undo = std::move(outcome.undo)]() -> QCoro::Task<int> {
            // The closure keeps the cell's address and not the document's, so a document closed
            // since the write is seen as null here instead of as a dangling pointer.
            DocumentDatabase *db = database ? database->value() : nullptr;
            if (!db)
                co_return 0;
            // The job gets its own copy of undo, made before the first suspension. Captures of a
            // lambda coroutine live in the closure, not in the coroutine frame, so nothing
            // captured may be touched after the co_await.
            auto running = db->run([undo](db::AppDatabase &d) { return undo(d); });
            co_return co_await running;
        };
    return out;
}

} // namespace

// Scans the list and gives the first match. An empty result says just that the id was not left
// out: it may have been done, unchanged, or not part of the batch.
std::optional<BatchLeft> BatchOutcome::leftReason(std::int64_t id) const
{
    for (const auto &[leftId, reason] : left)
        if (leftId == id)
            return reason;
    return std::nullopt;
}

// A null cell is accepted here and surfaces later, when open() throws.
RegisterCommands::RegisterCommands(Cell<DocumentDatabase *> *database)
    : m_database(database)
{
}

// Throws when there is no cell or the cell holds no document. The commands call it inside their
// coroutines, so the failure reaches a caller that awaits the returned task, not at the plain
// call.
DocumentDatabase &RegisterCommands::open() const
{
    DocumentDatabase *db = m_database ? m_database->value() : nullptr;
    if (!db)
        throw Failure(
            FailureReason::internal, msg::failureReasonUnknown(), QStringLiteral("no document is open"));
    return *db;
}

// The ids are taken by value so the frame owns them, then moved into the job; they must not be
// read here after that.
QCoro::Task<int> RegisterCommands::countMarkedForState(
    QList<std::int64_t> ids, TransactionState state, bool bothSides, std::int64_t viewedAccountId)
{
    auto counting
        = open().run([ids = std::move(ids), state, bothSides, viewedAccountId](db::AppDatabase &db) {
              return db::countMarkedForState(db, ids, state, bothSides, viewedAccountId);
          });
    co_return co_await counting;
}

// The id and the flag come in the opposite order to countMarkedForState. Since bool and integer
// convert silently, swapped arguments would still compile.
QCoro::Task<BatchOutcome> RegisterCommands::setStates(QList<std::int64_t> ids, TransactionState state,
    std::int64_t viewedAccountId, bool bothSides, bool skipUnchanged)
{
    // Copied out of the member before the await: the frame holds just a pointer to this object,
    // which may be gone on resuming. The other batch writes do the same.
    Cell<DocumentDatabase *> *const database = m_database;
    auto writing = open().run(
        [ids = std::move(ids), state, viewedAccountId, bothSides, skipUnchanged](db::AppDatabase &db) {
            return db::setTransactionStates(
                db, ids, state, viewedAccountId, {.bothSides = bothSides, .skipUnchanged = skipUnchanged});
        });
    co_return plainOutcome(co_await writing, database);
}

QCoro::Task<int> RegisterCommands::countMarkedForDelete(QList<std::int64_t> ids)
{
    auto counting = open().run(
        [ids = std::move(ids)](db::AppDatabase &db) { return db::countMarkedForDelete(db, ids); });
    co_return co_await counting;
}

QCoro::Task<BatchOutcome> RegisterCommands::deleteRows(QList<std::int64_t> ids)
{
    Cell<DocumentDatabase *> *const database = m_database;
    auto writing
        = open().run([ids = std::move(ids)](db::AppDatabase &db) { return db::deleteTransactions(db, ids); });
    co_return plainOutcome(co_await writing, database);
}

// Test and delete go to the store as one job, so the caller needs no separate count first. An
// empty result is the store declining the batch, which differs from an outcome whose lists are
// empty.
QCoro::Task<std::optional<BatchOutcome>> RegisterCommands::deleteRowsUnlessMarked(QList<std::int64_t> ids)
{
    Cell<DocumentDatabase *> *const database = m_database;
    auto writing = open().run([ids = std::move(ids)](db::AppDatabase &db) -> std::optional<db::BatchOutcome> {
        return db::deleteTransactionsUnlessMarked(db, ids);
    });
    std::optional<db::BatchOutcome> outcome = co_await writing;
    if (!outcome)
        co_return std::nullopt;
    co_return plainOutcome(std::move(*outcome), database);
}

// Both accounts are plain integers, target first and viewed second, so the compiler cannot catch a
// swap.
QCoro::Task<BatchOutcome> RegisterCommands::moveRows(
    QList<std::int64_t> ids, std::int64_t targetAccountId, std::int64_t viewedAccountId)
{
    Cell<DocumentDatabase *> *const database = m_database;
    auto writing = open().run([ids = std::move(ids), targetAccountId, viewedAccountId](db::AppDatabase &db) {
        return db::moveTransactions(db, ids, targetAccountId, viewedAccountId);
    });
    co_return plainOutcome(co_await writing, database);
}

// The flag picks what the name is applied to: true changes payees, false changes categories. The
// name is passed on as typed, without trimming.
QCoro::Task<BatchOutcome> RegisterCommands::changeNames(
    QList<std::int64_t> ids, bool payee, QString name, std::int64_t viewedAccountId)
{
    Cell<DocumentDatabase *> *const database = m_database;
    auto writing = open().run(
        [ids = std::move(ids), payee, name = std::move(name), viewedAccountId](db::AppDatabase &db) {
            return payee ? db::changePayees(db, ids, name, viewedAccountId)
                         : db::changeCategories(db, ids, name, viewedAccountId);
        });
    co_return plainOutcome(co_await writing, database);
}

QCoro::Task<BatchOutcome> RegisterCommands::toggleTag(
    QList<std::int64_t> ids, std::int64_t tagId, bool skipUnchanged)
{
    Cell<DocumentDatabase *> *const database = m_database;
    auto writing = open().run([ids = std::move(ids), tagId, skipUnchanged](db::AppDatabase &db) {
        return db::toggleTransactionTag(db, ids, tagId, skipUnchanged);
    });
    co_return plainOutcome(co_await writing, database);
}

QCoro::Task<BatchOutcome> RegisterCommands::clearTags(QList<std::int64_t> ids, bool skipUnchanged)
{
    Cell<DocumentDatabase *> *const database = m_database;
    auto writing = open().run([ids = std::move(ids), skipUnchanged](db::AppDatabase &db) {
        return db::clearTransactionTags(db, ids, skipUnchanged);
    });
    co_return plainOutcome(co_await writing, database);
}

// Spaces around the name are cut before the job starts, so " food " and "food" reach the same tag.
// A name already in use gives that tag's id, and the toggle then works on the existing tag.
QCoro::Task<BatchOutcome> RegisterCommands::tagWithNew(QList<std::int64_t> ids, QString name, bool skipUnchanged)
{
    Cell<DocumentDatabase *> *const database = m_database;
    auto writing = open().run([ids = std::move(ids), name = name.trimmed(), skipUnchanged](db::AppDatabase &db) {
        // One transaction covers both steps, so a toggle that throws does not leave a newly
        // created tag behind.
        return db.transaction([&] {
            const std::int64_t tagId = db::TagStore(db).getOrCreateTag(name);
            return db::toggleTransactionTag(db, ids, tagId, skipUnchanged);
        });
    });
    co_return plainOutcome(co_await writing, database);
}

QCoro::Task<BatchOutcome> RegisterCommands::paste(QList<std::int64_t> ids, std::int64_t accountId)
{
    Cell<DocumentDatabase *> *const database = m_database;
    auto writing = open().run([ids = std::move(ids), accountId](db::AppDatabase &db) {
        return db::pasteTransactions(db, ids, accountId, nullptr);
    });
    co_return plainOutcome(co_await writing, database);
}

// Reads the transaction and its split lines in one job, so that both describe the same moment.
// Gives nothing when the transaction cannot be found, and then the lines are not asked for either.
QCoro::Task<std::optional<TransactionCopy>> RegisterCommands::readForCopy(std::int64_t transactionId)
{
    using Read = std::pair<std::optional<db::HydratedTransaction>, QList<BookedSplitLine>>;
    auto reading = open().run([transactionId](db::AppDatabase &db) {
        Read read {db::readTransactionForEdit(db, transactionId), {}};
        if (read.first)
            for (const db::TransactionSplit &s : db::TransactionStore(db).splitsForTransaction(transactionId))
                read.second.push_back({.categoryId = s.categoryId,
                    .transferAccountId = s.transferAccountId,
                    .amount = s.amount,
                    .comment = s.comment});
        return read;
    });
    Read found = co_await reading;
    if (!found.first)
        co_return std::nullopt;
    // Refers into found, which lives in the frame until the return. Moving the lines out of
    // found.second below does not disturb it.
    const db::HydratedTransaction &stored = *found.first;
    co_return TransactionCopy {.id = stored.row.id,
        .accountId = stored.row.accountId,
        .date = stored.row.date,
        .duplicate = TransactionPrefill::duplicateOf(stored),
        .tagIds = stored.tagIds,
        .lines = std::move(found.second)};
}

// Reads the editor's context for the portfolio and keeps one half of it: payee names when the flag
// is true, category names otherwise, in the order the context lists them.
QCoro::Task<QStringList> RegisterCommands::names(bool payees, std::int64_t portfolioId)
{
    auto reading = open().run([payees, portfolioId](db::AppDatabase &db) {
        const TransactionEditorContext context = readEditorContext(db, portfolioId, std::nullopt);
        QStringList out;
        if (payees)
            for (const EditorPayee &p : context.payees)
                out << p.name;
        else
            for (const auto &c : context.categories)
                out << c.second;
        return out;
    });
    co_return co_await reading;
}

// The callback is copied into both subscriptions, so it may run once for a tag change and once for
// a category change. Payees are not watched here.
std::vector<CellWatch> watchRegisterLists(ListCells &lists, std::function<void()> changed)
{
    std::vector<CellWatch> out;
    out.push_back(lists.tags().subscribe(changed));
    out.push_back(lists.categories().subscribe(changed));
    return out;
}

// Fills the three lists in one job. Payees and categories are those of the portfolio, while tags
// are read without regard to it.
QCoro::Task<RegisterNameChoices> RegisterCommands::nameChoices(std::int64_t portfolioId)
{
    auto reading = open().run([portfolioId](db::AppDatabase &db) {
        RegisterNameChoices out;
        for (const db::Payee &p : db::PayeeStore(db).payeesInPortfolio(portfolioId))
            out.payees.append({p.id, p.name});
        for (const db::Category &c : db::CategoryStore(db).categoriesInPortfolio(portfolioId))
            out.categories.append({c.id, c.name});
        // The store's list can include deleted tags, which must not be offered as choices.
        for (const db::Tag &t : db::TagStore(db).tags())
            if (!t.deletedAt)
                out.tags.append({t.id, t.name});
        return out;
    });
    co_return co_await reading;
}

QCoro::Task<bool> RegisterCommands::checkNumberNeedsQuestion(std::int64_t transactionId, QString number)
{
    auto checking = open().run([transactionId, number = std::move(number)](db::AppDatabase &db) {
        const std::optional<db::HydratedTransaction> stored = db::readTransactionForEdit(db, transactionId);
        // The order matters: a missing transaction answers false before stored is dereferenced,
        // and a warning switched off answers false before the duplicate test. That test gets the
        // transaction's own id and its stored number beside the new one.
        return stored && duplicateCheckWarningEnabled(db)
            && db::shouldAskDuplicateCheckNumber(
                db, stored->row.accountId, transactionId, number, stored->row.number);
    });
    co_return co_await checking;
}

QCoro::Task<InlineCommitOutcome> RegisterCommands::commitInline(QString field, std::int64_t transactionId,
    std::int64_t viewedAccountId, NumberMarks marks, int places, InlineValue value)
{
    // The capture copies the parameters, so the job does not depend on this frame. No member is
    // used inside; naming one would make the job hold this object's pointer as well.
    auto saving = open().run([=](db::AppDatabase &db) {
        return commitInlineEdit(db, field, transactionId, viewedAccountId, marks, places, value);
    });
    co_return co_await saving;
}

} // namespace tl
