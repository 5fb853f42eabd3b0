/*
 * Applies one change to a batch of marked register rows: state, payee, category, tags, account,
 * deletion or a pasted copy. A batch runs in one database transaction, drops repeated ids, reads
 * the live rows, and sorts the ids into those done, those unchanged and those left with a reason.
 * When something was done, the outcome also carries an undo function. It works on the rows as they
 * are by then, and most kinds put back only what still holds the batch's value and return how many
 * rows could not be restored. Negative ids stand for split lines of another account's transaction.
 */
#include "tl_data_services/transaction_batch.h"

#include "tl_core/ids/uid.h"
#include "tl_core/message_ids.h"
#include "tl_data_services/attachment_files.h"
#include "tl_data_services/check_number.h"
#include "tl_data_services/transaction_save.h"
#include "tl_register/register_model.h"
#include "tl_store/app_database.h"
#include "tl_store/category_store.h"
#include "tl_store/payee_store.h"
#include "tl_store/store_access.h"
#include "tl_store/store_failure.h"
#include "tl_store/transaction_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <array>
#include <map>

namespace tl::db {

namespace {

// The stored type code that the row tests and the SQL below treat as a transfer.
constexpr std::int64_t kTransfer = 3;

QList<std::int64_t> distinct(const QList<std::int64_t> &ids)
{
    return detail::distinctIds(ids);
}

// Reads the rows that are not in the trash, keyed by id. Negative ids and 0 are never queried, and
// a trashed or missing row simply has no entry. The hash has no useful order, so callers walk
// their own id list and look rows up in it.
QHash<std::int64_t, Transaction> liveRows(AppDatabase &db, const QList<std::int64_t> &ids)
{
    QList<std::int64_t> positive;
    for (std::int64_t id : ids) {
        if (id > 0)
            positive.append(id);
    }
    QHash<std::int64_t, Transaction> rows;
    // The ids go through in chunks because each one takes a bound parameter, and a statement can
    // hold only so many.
    for (const QList<std::int64_t> &chunk : detail::chunksOf(positive)) {
        const QList<Transaction> found = selectRows(db.tables().transactions(),
            QStringLiteral("WHERE id IN (%1) AND deleted_at IS NULL").arg(detail::placeholders(chunk.size())),
            detail::idValues(chunk));
        for (const Transaction &row : found)
            rows.insert(row.id, row);
    }
    return rows;
}

// The live row a marked id names, or null once the outcome says why it is
// left: a negative id is a split line of another account's transaction, a
// missing one is gone.
const Transaction *markedRow(std::int64_t id, const QHash<std::int64_t, Transaction> &rows, BatchOutcome &out)
{
    if (id < 0) {
        out.left.append({id, BatchLeft::otherAccountsSplitLine});
        return nullptr;
    }
    const auto found = rows.constFind(id);
    if (found == rows.cend()) {
        out.left.append({id, BatchLeft::gone});
        return nullptr;
    }
    // The pointer leads into the caller's hash, so it is valid only while that hash lives and is
    // not changed.
    return &*found;
}

// Each chunk of `ids` through one statement, its "%1" standing for the
// chunk's placeholders; `take` reads every row the statement gives.
template<class Take>
void eachRowOfChunks(AppDatabase &db, const QString &sqlWithIn, const QList<std::int64_t> &ids, Take take)
{
    for (const QList<std::int64_t> &chunk : detail::chunksOf(ids)) {
        Statement st
            = detail::prepare(db, sqlWithIn.arg(detail::placeholders(chunk.size())), detail::idValues(chunk));
        while (st.step())
            take(st);
    }
}

// Ids chunk by chunk through one query each that gives the matching ids.
QSet<std::int64_t> idsWhere(AppDatabase &db, const QString &sqlWithIn, const QList<std::int64_t> &ids)
{
    QSet<std::int64_t> out;
    for (const QList<std::int64_t> &chunk : detail::chunksOf(ids)) {
        for (std::int64_t id : detail::selectInts(
                 db, sqlWithIn.arg(detail::placeholders(chunk.size())), detail::idValues(chunk)))
            out.insert(id);
    }
    return out;
}

// Gives those of the ids that a live investment transaction links to as its cash side. Moving or
// pasting such a row is refused, since it belongs to the trade; a link from a trashed trade no
// longer counts.
QSet<std::int64_t> cashEntries(AppDatabase &db, const QList<std::int64_t> &ids)
{
    return idsWhere(db,
        QStringLiteral(
            "SELECT linked_transaction_id FROM investment_transactions WHERE linked_transaction_id IN "
            "(%1) AND deleted_at IS NULL"),
        ids);
}

// Gives the transactions that have split lines. Their categories sit on the lines, so a category
// change leaves these rows alone.
QSet<std::int64_t> withSplits(AppDatabase &db, const QList<std::int64_t> &ids)
{
    return idsWhere(db,
        QStringLiteral("SELECT DISTINCT transaction_id FROM transaction_splits WHERE transaction_id IN (%1)"),
        ids);
}

QHash<std::int64_t, QSet<std::int64_t>> tagsOf(AppDatabase &db, const QList<std::int64_t> &ids)
{
    QHash<std::int64_t, QSet<std::int64_t>> out;
    // Each id gets an entry up front, so a row without tags shows up with an empty set instead of
    // being absent.
    for (std::int64_t id : ids)
        out.insert(id, {});
    eachRowOfChunks(db,
        QStringLiteral("SELECT transaction_id, tag_id FROM transaction_tags WHERE transaction_id IN (%1)"), ids,
        [&](Statement &st) { out[st.columnInt64(0)].insert(st.columnInt64(1)); });
    return out;
}

// Keeps the ids that have a row, in the order of the given list, which the hash alone could not
// provide.
template<class Row>
QList<std::int64_t> keys(const QHash<std::int64_t, Row> &rows, const QList<std::int64_t> &order)
{
    QList<std::int64_t> out;
    for (std::int64_t id : order) {
        if (rows.contains(id))
            out.append(id);
    }
    return out;
}

// The assignments become part of the SQL text, so they must be fixed column names with
// placeholders, and the data goes through the values. A text of "state = ?, transfer_state = ?"
// needs exactly two values.
void setColumn(AppDatabase &db, std::int64_t id, const QString &assignments, QList<Value> values)
{
    detail::stamped(db, db.tables().transactions(), {.ids = {id}}, [&](std::int64_t stamp) {
        // The stamp and the id belong after the caller's values, because their placeholders come
        // last in the statement.
        values.append(stamp);
        values.append(id);
        detail::execute(db,
            QStringLiteral("UPDATE transactions SET %1, updated_at = ? WHERE id = ?").arg(assignments),
            values);
    });
}

bool isTransferType(const Transaction &row)
{
    return row.type == kTransfer;
}

// Turns stored lines into drafts for a rewrite. The ids are dropped, as the rewritten lines get
// new ones, while the order is kept; the undo of a move depends on that order to find its lines
// again.
QList<SplitDraft> draftsOf(const QList<TransactionSplit> &lines)
{
    QList<SplitDraft> drafts;
    for (const TransactionSplit &line : lines) {
        drafts.append({.categoryId = line.categoryId,
            .transferAccountId = line.transferAccountId,
            .amount = line.amount,
            .comment = line.comment});
    }
    return drafts;
}

// --- states -------------------------------------------------------------------

struct Sides {
    bool source = false;
    bool transfer = false;
};

// An ordinary row has only its source side. For a transfer from account 4 to account 9, viewing
// account 4 touches the source state and viewing account 9 the transfer state, unless both sides
// are asked for. Any viewed account other than the source counts as the transfer end.
Sides touchedSides(const Transaction &row, bool bothSides, std::int64_t viewedAccountId)
{
    if (!isTransferType(row))
        return {.source = true};
    if (bothSides)
        return {.source = true, .transfer = true};
    if (row.accountId == viewedAccountId)
        return {.source = true};
    return {.transfer = true};
}

// What a row held before its state was changed, with the sides that were written, so that undo
// leaves the other side alone.
struct StateUndo {
    std::int64_t id;
    Sides sides;
    std::int64_t state;
    // Empty is kept apart from 0 here, so that undo can write back a state that was not set.
    std::optional<std::int64_t> transferState;
};

// Restores each written side only if it still holds the code the batch gave it, so a later change
// by the user is not overwritten. The result counts rows, not sides: if one side of a transfer was
// changed since, the other side still goes back and the row adds 1.
int undoStates(AppDatabase &db, const QList<StateUndo> &records, std::int64_t newCode)
{
    return db.transaction([&] {
        int notBack = 0;
        // The current rows are read anew, because the records only know the state from before the
        // batch.
        const QHash<std::int64_t, Transaction> rows = liveRows(db, [&] {
            QList<std::int64_t> ids;
            for (const StateUndo &r : records)
                ids.append(r.id);
            return ids;
        }());
        for (const StateUndo &r : records) {
            const auto found = rows.constFind(r.id);
            // A row that was trashed or removed since the batch cannot be restored and is only
            // counted.
            if (found == rows.cend()) {
                ++notBack;
                continue;
            }
            const bool sourceHolds = r.sides.source && found->state == newCode;
            const bool transferHolds = r.sides.transfer && found->transferState == newCode;
            if ((r.sides.source && !sourceHolds) || (r.sides.transfer && !transferHolds))
                ++notBack;
            if (!sourceHolds && !transferHolds)
                continue;
            // Only the sides that still match go into the statement; the values are appended in
            // the same order as their placeholders.
            QStringList assignments;
            QList<Value> values;
            if (sourceHolds) {
                assignments.append(QStringLiteral("state = ?"));
                values.append(r.state);
            }
            if (transferHolds) {
                assignments.append(QStringLiteral("transfer_state = ?"));
                values.append(r.transferState ? Value(*r.transferState) : Value());
            }
            setColumn(db, r.id, assignments.join(QStringLiteral(", ")), values);
        }
        return notBack;
    });
}

// --- payee and category ---------------------------------------------------------

void writeRef(AppDatabase &db, const Transaction &row, std::int64_t viewedAccountId,
    std::optional<std::int64_t> ref, bool payee)
{
    TransactionSaveChanges changes;
    if (payee)
        changes.payee = KeepRef {ref};
    else
        changes.category = KeepRef {ref};
    const TransactionSaveInput input
        = TransactionSaveInput::fromExisting(row, viewedAccountId).copyWith(changes);
    const TransactionSaveResult result = saveTransaction(db, input);
    if (!result) {
        throw StoreStateFailure(result.error().message(),
            QStringLiteral("saveTransaction refused a payee or category change (problem %1)")
                .arg(int(result.error().problem)));
    }
}

// Shared by the payee and category changes, with the flag choosing the column. An empty or blank
// name clears the reference. Rows that cannot take the change are left with a reason: split
// transactions for a category, transfers for a payee.
BatchOutcome changeRef(AppDatabase &db, const QList<std::int64_t> &marked, const QString &typedName,
    std::int64_t viewedAccountId, bool payee)
{
    return db.transaction([&] {
        const QList<std::int64_t> ids = distinct(marked);
        const QString name = typedName.trimmed();
        const QHash<std::int64_t, Transaction> rows = liveRows(db, ids);
        // Split lines matter only for categories, so the query is spared when payees are changed.
        const QSet<std::int64_t> split = payee ? QSet<std::int64_t>() : withSplits(db, keys(rows, ids));
        BatchOutcome out;
        // Two levels of empty: the outer one means the name has not been resolved yet, the inner
        // one that the reference is to be cleared.
        std::optional<std::optional<std::int64_t>> newRef;
        QList<std::pair<std::int64_t, std::optional<std::int64_t>>> before;
        for (std::int64_t id : ids) {
            const Transaction *found = markedRow(id, rows, out);
            if (!found)
                continue;
            if (!payee && split.contains(id)) {
                out.left.append({id, BatchLeft::splitTransaction});
                continue;
            }
            if (payee && isTransferType(*found)) {
                out.left.append({id, BatchLeft::transferHasNoPayee});
                continue;
            }
            // The name is resolved at the first row that can take it. If every marked row is left,
            // no payee or category is created for nothing.
            if (!newRef) {
                if (name.isEmpty())
                    newRef.emplace(std::nullopt);
                else
                    newRef.emplace(payee ? PayeeStore(db).getOrCreatePayee(name)
                                         : CategoryStore(db).getOrCreateCategory(name));
            }
            const std::optional<std::int64_t> current = payee ? found->payeeId : found->categoryId;
            // A row that already has the reference is not saved again, so it gets no new stamp and
            // undo does not touch it.
            if (current == *newRef) {
                out.unchanged.append(id);
                continue;
            }
            before.append({id, current});
            writeRef(db, *found, viewedAccountId, *newRef, payee);
            out.done.append(id);
        }
        if (!out.done.isEmpty()) {
            // Set by now, since a row only counts as done after the name was resolved.
            const std::optional<std::int64_t> written = *newRef;
            // Undo puts back the references on the rows; a payee or category created for the batch
            // stays.
            out.undo = [before, written, viewedAccountId, payee](AppDatabase &d) {
                return d.transaction([&] {
                    QList<std::int64_t> ids;
                    for (const auto &entry : before)
                        ids.append(entry.first);
                    const QHash<std::int64_t, Transaction> now = liveRows(d, ids);
                    int notBack = 0;
                    for (const auto &[id, earlier] : before) {
                        const auto found = now.constFind(id);
                        // Only a row that still has the reference written by the batch goes back.
                        // If the user has chosen another payee since, that choice stays and the
                        // row is counted.
                        if (found == now.cend() || (payee ? found->payeeId : found->categoryId) != written) {
                            ++notBack;
                            continue;
                        }
                        // The save starts from the row as just read, so changes to its other
                        // fields since the batch are kept.
                        writeRef(d, *found, viewedAccountId, earlier, payee);
                    }
                    return notBack;
                });
            };
        }
        return out;
    });
}

// --- tags -------------------------------------------------------------------------

using TagSets = QHash<std::int64_t, QSet<std::int64_t>>;

// Gives the live rows in marked order and records the others in the outcome as left, so the tag
// functions only have to deal with rows they can write.
QList<std::int64_t> taggable(AppDatabase &db, const QList<std::int64_t> &ids, BatchOutcome &out)
{
    const QHash<std::int64_t, Transaction> rows = liveRows(db, ids);
    QList<std::int64_t> live;
    for (std::int64_t id : ids) {
        if (markedRow(id, rows, out))
            live.append(id);
    }
    return live;
}

// Replaces the whole tag set of a row. The ids are sorted because a set has no fixed order, and
// the tags would otherwise be written in a varying one.
void replaceTags(AppDatabase &db, std::int64_t id, const QSet<std::int64_t> &tags)
{
    QList<std::int64_t> list(tags.begin(), tags.end());
    std::sort(list.begin(), list.end());
    TransactionStore(db).replaceTransactionTags(id, list);
}

// Adds the undo of a tag change, which compares whole sets. A row that went from {1} to {1, 2}
// returns to {1} only if it still has exactly {1, 2}; with {1, 2, 5} it is left as it is and
// counted. Without a done row there is no undo.
void attachTagUndo(BatchOutcome &out, const TagSets &before, const TagSets &after)
{
    if (out.done.isEmpty())
        return;
    const QList<std::int64_t> done = out.done;
    out.undo = [done, before, after](AppDatabase &db) {
        return db.transaction([&] {
            const QHash<std::int64_t, Transaction> rows = liveRows(db, done);
            const TagSets now = tagsOf(db, keys(rows, done));
            int notBack = 0;
            for (std::int64_t id : done) {
                // Rows are checked against the live set as well, because tag links can be read
                // without asking whether their transaction is in the trash.
                if (!rows.contains(id) || now.value(id) != after.value(id)) {
                    ++notBack;
                    continue;
                }
                replaceTags(db, id, before.value(id));
            }
            return notBack;
        });
    };
}

} // namespace

// The enum's number is the index into the list, so the names must stand in the order of the enum.
// A value past the 11 names makes at() throw.
QString toString(BatchLeft reason)
{
    static const std::array<const char *, 11> names {"tradeCashEntry", "otherAccountsSplitLine",
        "splitTransaction", "transferHasNoPayee", "transferNotInThisAccount", "splitTransfersToTarget",
        "transferToItsOtherEnd", "alreadyThere", "bankFeedRow", "otherPortfolio", "gone"};
    return QStringLiteral("BatchLeft.") + QLatin1String(names.at(static_cast<std::size_t>(reason)));
}

// Empty when the id was not left, whether it was done, unchanged or not part of the batch.
std::optional<BatchLeft> BatchOutcome::leftReason(std::int64_t id) const
{
    for (const auto &[leftId, reason] : left) {
        if (leftId == id)
            return reason;
    }
    return std::nullopt;
}

// Sets one state on the sides each row shows in the viewed account, or on both. With
// onlyIfCurrently, a row is written only if all its touched sides have that state; skipUnchanged
// passes over rows that already have the new one. Both kinds are reported as unchanged.
BatchOutcome setTransactionStates(AppDatabase &db, const QList<std::int64_t> &marked, TransactionState state,
    std::int64_t viewedAccountId, const SetStatesOptions &options)
{
    return db.transaction([&] {
        const QList<std::int64_t> ids = distinct(marked);
        const QHash<std::int64_t, Transaction> rows = liveRows(db, ids);
        const std::int64_t newCode = code(state);
        BatchOutcome out;
        QList<StateUndo> records;
        for (std::int64_t id : ids) {
            const Transaction *found = markedRow(id, rows, out);
            if (!found)
                continue;
            const Sides sides = touchedSides(*found, options.bothSides, viewedAccountId);
            // For this comparison an unset transfer state counts as 0.
            const std::int64_t transferNow = found->transferState.value_or(0);
            if (options.onlyIfCurrently) {
                const std::int64_t wanted = code(*options.onlyIfCurrently);
                // One touched side in another state is enough to pass the row over. With both
                // sides asked for, a transfer whose source matches and whose other side does not
                // stays as it is entirely.
                if ((sides.source && found->state != wanted) || (sides.transfer && transferNow != wanted)) {
                    out.unchanged.append(id);
                    continue;
                }
            }
            // An unset transfer state counts as a change whatever the new code is, even 0, so that
            // the state gets stored.
            const bool changed = (sides.source && found->state != newCode)
                || (sides.transfer && (!found->transferState || *found->transferState != newCode));
            // Without the option, a row already in the new state is written again and counts as
            // done.
            if (options.skipUnchanged && !changed) {
                out.unchanged.append(id);
                continue;
            }
            // The old codes of both sides are recorded together with the touched sides, which tell
            // undo what it may write.
            records.append({id, sides, found->state, found->transferState});
            TransactionStore(db).setTransactionState(
                id, state, {.source = sides.source, .transfer = sides.transfer});
            out.done.append(id);
        }
        if (!out.done.isEmpty())
            out.undo = [records, newCode](AppDatabase &d) { return undoStates(d, records, newCode); };
        return out;
    });
}

// Counts the live rows whose touched sides have state code 2, which a change to another state
// would overwrite. A transfer with both sides at 2 counts once. Setting rows to reconciled always
// gives 0.
int countMarkedForState(AppDatabase &db, const QList<std::int64_t> &marked, TransactionState state,
    bool bothSides, std::int64_t viewedAccountId)
{
    if (state == TransactionState::reconciled)
        return 0;
    const QList<std::int64_t> ids = distinct(marked);
    const QHash<std::int64_t, Transaction> rows = liveRows(db, ids);
    int count = 0;
    // Ids that are negative or no longer live drop out here, so they never add to the count.
    for (std::int64_t id : keys(rows, ids)) {
        const Transaction &row = rows[id];
        const Sides sides = touchedSides(row, bothSides, viewedAccountId);
        if ((sides.source && row.state == 2) || (sides.transfer && row.transferState == 2))
            ++count;
    }
    return count;
}

namespace {

// What a trash of the distinct ids did, as the register is told it.
BatchOutcome deleteOutcome(const QList<std::int64_t> &ids, const TrashedTransactions &trashed)
{
    const QSet<std::int64_t> cash(trashed.refused.begin(), trashed.refused.end());
    const QSet<std::int64_t> done(trashed.done.begin(), trashed.done.end());
    BatchOutcome out;
    out.done.reserve(done.size());
    // The order of the tests matters. Negative ids were never passed to the store, so they must be
    // caught first or they would be reported as gone. An id that the store neither refused nor
    // trashed was not there.
    for (const std::int64_t id : ids) {
        if (id < 0)
            out.left.append({id, BatchLeft::otherAccountsSplitLine});
        else if (cash.contains(id))
            out.left.append({id, BatchLeft::tradeCashEntry});
        else if (!done.contains(id))
            out.left.append({id, BatchLeft::gone});
        else
            out.done.append(id);
    }
    if (!out.done.isEmpty()) {
        const QList<std::int64_t> undone = out.done;
        // The store's own restore: a row an archive took out since then
        // stays out, its amount already in the initial balance.
        out.undo = [undone](AppDatabase &d) {
            const TrashedTransactions back = TransactionStore(d).restoreTransactions(undone);
            // Rows the store refused to restore and rows it did not find both count as not back.
            return static_cast<int>(back.refused.size() + back.notThere.size());
        };
    }
    return out;
}

// The positive ids of `ids`: a negative one names another account's split line.
QList<std::int64_t> positiveOf(const QList<std::int64_t> &ids)
{
    QList<std::int64_t> positive;
    positive.reserve(ids.size());
    for (const std::int64_t id : ids) {
        if (id > 0)
            positive.append(id);
    }
    return positive;
}

} // namespace

// The store gets the positive ids only, while the outcome is built from all distinct ids, so split
// lines of other accounts are still reported.
BatchOutcome deleteTransactions(AppDatabase &db, const QList<std::int64_t> &marked)
{
    return db.transaction([&] {
        const QList<std::int64_t> ids = distinct(marked);
        return deleteOutcome(ids, TransactionStore(db).trashTransactions(positiveOf(ids)));
    });
}

// Works like deleteTransactions, except that the store may decline the batch. That comes back as
// an empty result, which a caller can tell apart from a batch whose rows were all left.
std::optional<BatchOutcome> deleteTransactionsUnlessMarked(AppDatabase &db, const QList<std::int64_t> &marked)
{
    return db.transaction([&]() -> std::optional<BatchOutcome> {
        const QList<std::int64_t> ids = distinct(marked);
        const QList<std::int64_t> positive = positiveOf(ids);
        // Counted as given, split lines of other accounts too: one row alone never asks.
        std::optional<TrashedTransactions> trashed = marked.size() >= 2
            ? TransactionStore(db).trashTransactionsUnlessMarked(positive)
            : TransactionStore(db).trashTransactions(positive);
        if (!trashed)
            return std::nullopt;
        return deleteOutcome(ids, *trashed);
    });
}

// Counts the live rows a delete would take that have a state code of 1 or 2, on the transfer side
// only if the row is a transfer. A row with both sides marked counts once.
int countMarkedForDelete(AppDatabase &db, const QList<std::int64_t> &marked)
{
    QList<std::int64_t> positive;
    for (const std::int64_t id : distinct(marked))
        if (id > 0)
            positive.append(id);
    // Counted by SQLite: the question waits on this, and reading whole rows
    // to look at two columns cost more than the delete itself. A cash entry
    // of a trade is never deleted here, so it never counts.
    int count = 0;
    for (const QList<std::int64_t> &chunk : detail::chunksOf(positive)) {
        const QString in = detail::placeholders(chunk.size());
        // The type is bound as ?1 and the id list stands in the statement twice, so a chunk of 3
        // ids needs 1 + 3 + 3 = 7 values, in this order.
        QList<Value> args {Value(kTransfer)};
        args += detail::idValues(chunk);
        args += detail::idValues(chunk);
        count += int(detail::selectInt(db,
            QStringLiteral("SELECT COUNT(*) FROM transactions WHERE deleted_at IS NULL AND (state IN (1, 2) OR "
                           "(type = ?1 AND transfer_state IN (1, 2))) AND id IN (%1) AND id NOT IN (SELECT "
                           "linked_transaction_id FROM investment_transactions WHERE linked_transaction_id IN "
                           "(%1) AND deleted_at IS NULL)")
                .arg(in),
            args)
                         .value_or(0));
    }
    return count;
}

// Clears the imported rows of one account. The query finds rows with state code 3 on the side that
// belongs to the account, and the state change then goes through setTransactionStates, so the
// result has the usual outcome and undo.
BatchOutcome acceptImportedTransactions(AppDatabase &db, std::int64_t accountId)
{
    return db.transaction([&] {
        const QList<Transaction> rows = selectRows(db.tables().transactions(),
            QStringLiteral("WHERE deleted_at IS NULL AND ((account_id = ? AND state = 3) OR "
                           "(transfer_account_id = ? AND transfer_state = 3)) ORDER BY id"),
            {accountId, accountId});
        QList<std::int64_t> ids;
        for (const Transaction &row : rows) {
            // The query only narrows the rows down; importedSideAccounts has the last word on
            // whether this account's side is an imported one.
            if (importedSideAccounts(row).contains(accountId))
                ids.append(row.id);
        }
        // The state is checked again for each touched side, so a side that is not imported keeps
        // its state.
        return setTransactionStates(db, ids, TransactionState::cleared, accountId,
            {.onlyIfCurrently = TransactionState::imported, .skipUnchanged = true});
    });
}

// --- move -------------------------------------------------------------------------

namespace {

// What the move rule reads of a row, and no more.
struct MoveRow {
    std::int64_t accountId = 0;
    std::optional<std::int64_t> transferAccountId;
    std::int64_t type = 0;
    // True when the row has either of the two bank identifiers; such a row is not moved.
    bool fromBankFeed = false;
};

// Reads only the columns the move needs, for live rows. An identifier that is null and one that is
// empty are treated alike, as COALESCE turns the first into the second.
QHash<std::int64_t, MoveRow> moveRows(AppDatabase &db, const QList<std::int64_t> &ids)
{
    QHash<std::int64_t, MoveRow> rows;
    rows.reserve(ids.size());
    eachRowOfChunks(db,
        QStringLiteral("SELECT id, account_id, transfer_account_id, type, COALESCE(plaid_transaction_id, "
                       "'') <> '' OR COALESCE(fitid, '') <> '' FROM transactions WHERE id IN (%1) AND "
                       "deleted_at IS NULL"),
        ids, [&](Statement &st) {
            rows.insert(st.columnInt64(0),
                {.accountId = st.columnInt64(1),
                    .transferAccountId = st.columnOptionalInt64(2),
                    .type = st.columnInt64(3),
                    .fromBankFeed = st.columnInt64(4) != 0});
        });
    return rows;
}

// Sets one account column of the rows to its value, under one stamp for all
// of them: 500 rows per statement where they share the value.
void writeAccountColumn(
    AppDatabase &db, const QString &column, const QList<std::pair<std::int64_t, std::int64_t>> &idAndValue)
{
    // Returns before a stamp is drawn, so callers can pass a list without entries.
    if (idAndValue.isEmpty())
        return;
    QList<std::int64_t> ids;
    ids.reserve(idAndValue.size());
    // Grouping by value lets rows share a statement. A move has a single group, the target, while
    // its undo may send rows back to several accounts.
    std::map<std::int64_t, QList<std::int64_t>> byValue;
    for (const auto &[id, value] : idAndValue) {
        ids.append(id);
        byValue[value].append(id);
    }
    detail::stamped(db, db.tables().transactions(), {.ids = ids}, [&](std::int64_t stamp) {
        const QString sql = QStringLiteral("UPDATE transactions SET %1 = ?, updated_at = ? WHERE id IN (%2)");
        for (const auto &[value, sameValue] : byValue) {
            for (const QList<std::int64_t> &chunk : detail::chunksOf(sameValue)) {
                // The account and the stamp come before the ids, following the placeholders in the
                // statement.
                QList<Value> args {Value(value), Value(stamp)};
                args += detail::idValues(chunk);
                detail::execute(db, sql.arg(column, detail::placeholders(chunk.size())), args);
            }
        }
    });
}

const QString kAccountColumn = QStringLiteral("account_id");
const QString kTransferAccountColumn = QStringLiteral("transfer_account_id");

} // namespace

// Moves marked rows to the target account. Which column changes depends on the end the row is
// viewed from: the account itself, or for a transfer seen from its receiving end, the transfer
// account. A negative id moves the transfer end of a split line. All marks are judged first and
// the writes follow, so every decision rests on the data from before the move.
BatchOutcome moveTransactions(
    AppDatabase &db, const QList<std::int64_t> &marked, std::int64_t target, std::int64_t viewedAccountId)
{
    return db.transaction([&] {
        const QList<std::int64_t> ids = distinct(marked);
        QList<std::int64_t> positive;
        positive.reserve(ids.size());
        for (const std::int64_t id : ids) {
            if (id > 0)
                positive.append(id);
        }
        const QHash<std::int64_t, MoveRow> rows = moveRows(db, positive);
        QList<std::int64_t> live;
        live.reserve(rows.size());
        for (const std::int64_t id : positive) {
            if (rows.contains(id))
                live.append(id);
        }
        const QSet<std::int64_t> cash = cashEntries(db, live);
        // Finds transactions with a split line that transfers to the target. Moved there, the
        // transaction would hold a line that transfers to its own account.
        const QSet<std::int64_t> splitToTarget = [&] {
            QSet<std::int64_t> out;
            for (const QList<std::int64_t> &chunk : detail::chunksOf(live)) {
                QList<Value> args {Value(target)};
                args += detail::idValues(chunk);
                for (const std::int64_t id : detail::selectInts(db,
                         QStringLiteral("SELECT DISTINCT transaction_id FROM transaction_splits WHERE "
                                        "transfer_account_id = ? AND transaction_id IN (%1)")
                             .arg(detail::placeholders(chunk.size())),
                         args))
                    out.insert(id);
            }
            return out;
        }();
        TransactionStore store(db);
        std::map<std::int64_t, std::optional<std::int64_t>> portfolios;
        // Asks for each account's portfolio once per batch. An empty answer is remembered too,
        // since the lookup goes by key and not by value.
        const auto portfolio = [&](std::int64_t account) {
            auto found = portfolios.find(account);
            if (found == portfolios.end())
                found = portfolios.emplace(account, store.portfolioIdOfAccount(account)).first;
            return found->second;
        };
        // One moved row, with the account it left and whether that stood in the transfer column.
        struct RowMove {
            std::int64_t id;
            std::int64_t before;
            bool destination;
        };
        // One moved split line. It is remembered by its place among the parent's lines and not by
        // its id, because the rewrite gives the lines new ids and undo could not find the old one.
        struct LineMove {
            std::int64_t parentId;
            qsizetype lineIndex;
            std::int64_t before;
        };
        QList<RowMove> rowMoves;
        QList<LineMove> lineMoves;
        // Every moved line of a transaction is rewritten together, once the
        // marks are read: a rewrite gives all its lines new ids.
        std::map<std::int64_t, QList<TransactionSplit>> linesByParent;
        QList<std::pair<std::int64_t, std::int64_t>> sourceMoves;
        QList<std::pair<std::int64_t, std::int64_t>> destinationMoves;
        BatchOutcome out;
        out.done.reserve(ids.size());
        for (std::int64_t id : ids) {
            // Split lines are handled on their own path, since their account stands in the line
            // and not in the transaction row.
            if (const auto splitLineId = reg::splitLineIdOfRow(id)) {
                const QList<TransactionSplit> line = selectRows(
                    db.tables().transactionSplits(), QStringLiteral("WHERE id = ?"), {*splitLineId});
                // Stays empty if the line no longer exists or its transaction is in the trash.
                const std::optional<std::int64_t> parentAccount = line.isEmpty()
                    ? std::nullopt
                    : detail::selectInt(db,
                        QStringLiteral(
                            "SELECT account_id FROM transactions WHERE id = ? AND deleted_at IS NULL"),
                        {line.first().transactionId});
                // The parent test must come first: with no line found, parentAccount is empty and
                // line.first() is never reached. A line that is no longer a transfer counts as
                // gone as well.
                if (!parentAccount || !line.first().transferAccountId) {
                    out.left.append({id, BatchLeft::gone});
                    continue;
                }
                if (*line.first().transferAccountId == target) {
                    out.left.append({id, BatchLeft::alreadyThere});
                    continue;
                }
                // The target is the account of the line's own transaction, so the money would
                // leave and enter the same account.
                if (*parentAccount == target) {
                    out.left.append({id, BatchLeft::transferToItsOtherEnd});
                    continue;
                }
                if (portfolio(target) != portfolio(*parentAccount)) {
                    out.left.append({id, BatchLeft::otherPortfolio});
                    continue;
                }
                const std::int64_t parentId = line.first().transactionId;
                auto lines = linesByParent.find(parentId);
                // The first marked line of a transaction loads all its lines. Further marked lines
                // change the same list, so two moves in one transaction do not overwrite each
                // other.
                if (lines == linesByParent.end())
                    lines = linesByParent.emplace(parentId, store.splitsForTransaction(parentId)).first;
                qsizetype index = 0;
                while (index < lines->second.size() && lines->second[index].id != *splitLineId)
                    ++index;
                lines->second[index].transferAccountId = target;
                // The earlier account comes from the line read on its own, because the entry in
                // the shared list has just been given the target.
                lineMoves.append({parentId, index, *line.first().transferAccountId});
                out.done.append(id);
                continue;
            }
            const auto found = rows.constFind(id);
            if (found == rows.cend()) {
                out.left.append({id, BatchLeft::gone});
                continue;
            }
            const MoveRow &row = *found;
            // A row of transfer type without a second account is treated as a plain row.
            const bool transfer = row.type == kTransfer && row.transferAccountId.has_value();
            // True when the row is seen from its receiving end. Take a transfer from account 4 to
            // 9 and target 7: viewed from 9, the transfer account becomes 7 and 9 is kept for
            // undo; viewed from 4, the account becomes 7 and 4 is kept.
            const bool destination
                = transfer && viewedAccountId == *row.transferAccountId && viewedAccountId != row.accountId;
            const std::int64_t leaves = destination ? *row.transferAccountId : row.accountId;
            // A transfer's other end; a plain row has none.
            const std::int64_t otherEnd
                = destination ? row.accountId : (transfer ? *row.transferAccountId : std::int64_t {0});
            // The first reason that applies is the one reported, so a trade's cash entry is named
            // as such even if it already is in the target account. For a transfer both ends must
            // share the target's portfolio.
            std::optional<BatchLeft> reason;
            if (cash.contains(id))
                reason = BatchLeft::tradeCashEntry;
            else if (row.fromBankFeed)
                reason = BatchLeft::bankFeedRow;
            else if (leaves == target)
                reason = BatchLeft::alreadyThere;
            else if (transfer && otherEnd == target)
                reason = BatchLeft::transferToItsOtherEnd;
            else if (splitToTarget.contains(id))
                reason = BatchLeft::splitTransfersToTarget;
            else if (portfolio(target) != portfolio(leaves)
                || (transfer && portfolio(target) != portfolio(otherEnd)))
                reason = BatchLeft::otherPortfolio;
            if (reason) {
                out.left.append({id, *reason});
                continue;
            }
            (destination ? destinationMoves : sourceMoves).append({id, target});
            rowMoves.append({id, leaves, destination});
            out.done.append(id);
        }
        // Nothing was written up to here. The two columns are updated separately, and each split
        // transaction is rewritten once with all its moved lines.
        writeAccountColumn(db, kAccountColumn, sourceMoves);
        writeAccountColumn(db, kTransferAccountColumn, destinationMoves);
        for (const auto &[parentId, lines] : linesByParent)
            store.replaceSplits(parentId, draftsOf(lines));
        if (!out.done.isEmpty()) {
            // Undo judges each row and each line on its own and moves back those that still point
            // to the target; the rest are counted and stay where they are.
            out.undo = [rowMoves, lineMoves, target](AppDatabase &d) {
                return d.transaction([&] {
                    int notBack = 0;
                    QList<std::int64_t> moved;
                    moved.reserve(rowMoves.size());
                    for (const RowMove &m : rowMoves)
                        moved.append(m.id);
                    const QHash<std::int64_t, MoveRow> now = moveRows(d, moved);
                    QList<std::pair<std::int64_t, std::int64_t>> sources;
                    QList<std::pair<std::int64_t, std::int64_t>> destinations;
                    for (const RowMove &m : rowMoves) {
                        const auto found = now.constFind(m.id);
                        // Compares the column that the move wrote. For a transfer moved at its
                        // receiving end that is the transfer account, so a later change at the
                        // other end does not stand in the way.
                        if (found == now.cend()
                            || (m.destination ? found->transferAccountId
                                              : std::optional<std::int64_t>(found->accountId))
                                != target) {
                            ++notBack;
                            continue;
                        }
                        (m.destination ? destinations : sources).append({m.id, m.before});
                    }
                    writeAccountColumn(d, kAccountColumn, sources);
                    writeAccountColumn(d, kTransferAccountColumn, destinations);
                    TransactionStore undoStore(d);
                    std::map<std::int64_t, QList<TransactionSplit>> linesNow;
                    QSet<std::int64_t> changedParents;
                    for (const LineMove &m : lineMoves) {
                        auto lines = linesNow.find(m.parentId);
                        if (lines == linesNow.end())
                            lines = linesNow.emplace(m.parentId, undoStore.splitsForTransaction(m.parentId))
                                        .first;
                        // The place must still exist and its line must still transfer to the
                        // target. If lines were removed or pointed elsewhere since, this one is
                        // counted and not touched.
                        if (m.lineIndex >= lines->second.size()
                            || lines->second[m.lineIndex].transferAccountId != target) {
                            ++notBack;
                            continue;
                        }
                        lines->second[m.lineIndex].transferAccountId = m.before;
                        changedParents.insert(m.parentId);
                    }
                    // Lines were also loaded for transactions in which nothing matched; those are
                    // not rewritten, so their lines keep their ids.
                    for (const auto &[parentId, lines] : linesNow) {
                        if (changedParents.contains(parentId))
                            undoStore.replaceSplits(parentId, draftsOf(lines));
                    }
                    return notBack;
                });
            };
        }
        return out;
    });
}

// --- paste ------------------------------------------------------------------------

namespace {

// The copied columns as stored, to be written back as they are.
enum PastedColumn {
    // The order must follow the columns that pasteRows selects after id and account, because the
    // values are stored and bound by these positions.
    pDate,
    pType,
    pState,
    pPayee,
    pCategory,
    pAmount,
    pNumber,
    pComment,
    pTransferAccount,
    pTransferAmount,
    pTransferState,
    pTransferNumber,
    // The number of columns above, 12, used as the size of the array and the end of the loop, so
    // it must stay last.
    pastedColumns
};

// What the paste rule reads of a row, and the stored values its copy takes.
struct PasteRow {
    std::int64_t accountId = 0;
    std::int64_t type = 0;
    std::optional<std::int64_t> transferAccountId;
    std::array<Value, pastedColumns> stored;
};

QHash<std::int64_t, PasteRow> pasteRows(AppDatabase &db, const QList<std::int64_t> &ids)
{
    QHash<std::int64_t, PasteRow> rows;
    rows.reserve(ids.size());
    eachRowOfChunks(db,
        QStringLiteral("SELECT id, account_id, date, type, state, payee_id, category_id, amount, number, "
                       "comment, transfer_account_id, transfer_amount, transfer_state, transfer_number "
                       "FROM transactions WHERE id IN (%1) AND deleted_at IS NULL"),
        ids, [&](Statement &st) {
            PasteRow row {.accountId = st.columnInt64(1),
                .type = st.columnInt64(3),
                .transferAccountId = st.columnOptionalInt64(10),
                .stored = {}};
            // Columns 0 and 1 are the id and the account, so the copied ones start at 2:
            // stored[pDate] takes column 2 and stored[pTransferNumber], at index 11, takes column
            // 13.
            for (int c = 0; c < pastedColumns; ++c)
                row.stored[c] = st.columnValue(c + 2);
            rows.insert(st.columnInt64(0), std::move(row));
        });
    return rows;
}

// The portfolio of every account, live or in the trash, read once for the
// batch's transfers.
QHash<std::int64_t, std::optional<std::int64_t>> portfoliosOfAccounts(AppDatabase &db)
{
    QHash<std::int64_t, std::optional<std::int64_t>> out;
    Statement st = detail::prepare(db, QStringLiteral("SELECT id, portfolio_id FROM accounts"));
    while (st.step())
        out.insert(st.columnInt64(0), st.columnOptionalInt64(1));
    return out;
}

// A reconciled side is pasted as cleared; every other state as it was.
Value pastedState(const Value &stored)
{
    // The kind is tested first because a transfer state may be unset; such a value passes through
    // unchanged.
    if (stored.kind() == ValueKind::integer && stored.toInt64() == code(TransactionState::reconciled))
        return Value(code(TransactionState::cleared));
    return stored;
}

// The bank feed's and capture's marks stay with the source.
const QString kPasteRowSql = QStringLiteral("INSERT INTO transactions (account_id, date, type, state, "
                                            "payee_id, category_id, amount, number, comment, "
                                            "transfer_account_id, transfer_amount, transfer_state, "
                                            "transfer_number, uid, updated_at) VALUES (?, ?, ?, "
                                            "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");

// Gives the copy its own file for each attachment, so that the two transactions do not share one.
// The path of each new file goes into copiedPaths, which the caller uses to remove the files if
// the paste fails.
void copyAttachments(AppDatabase &db, AttachmentFiles &files, std::int64_t sourceId, std::int64_t copyId,
    QStringList &copiedPaths)
{
    const QList<TransactionAttachment> rows = selectRows(db.tables().transactionAttachments(),
        QStringLiteral("WHERE transaction_id = ? AND deleted_at IS NULL ORDER BY id"), {sourceId});
    const QDir folder(files.directory());
    for (const TransactionAttachment &row : rows) {
        // Stored names come from other devices: only a bare name inside the
        // folder is ever opened.
        if (!files.isSafeStoredPath(row.storedPath))
            continue;
        const QString sourcePath = folder.filePath(row.storedPath);
        // The row may exist without its file in the folder; the attachment is then not copied and
        // the paste goes on.
        if (!QFileInfo(sourcePath).isFile())
            continue;
        const QString storedName = files.copyIn(sourcePath);
        // Recorded before the name is checked, so the file is also removed when the check below
        // throws.
        copiedPaths.append(folder.filePath(storedName));
        if (!files.isSafeStoredPath(storedName))
            throw StoreStateFailure(msg::registerPasteAttachmentFailed());
        detail::stamped(db, db.tables().transactionAttachments(), {}, [&](const QDateTime &stamp) {
            TransactionAttachmentsCompanion c;
            c.transactionId = detail::present(std::optional<std::int64_t>(copyId));
            c.fileName = row.fileName;
            c.storedPath = storedName;
            c.mimeType = row.mimeType;
            c.addedAt = detail::present(std::optional<QDateTime>(stamp));
            c.updatedAt = detail::present(std::optional<QDateTime>(stamp));
            const std::int64_t id = db.tables().transactionAttachments().insert(c);
            // The copy's file exists only on this device until it is uploaded.
            Statement uid = detail::prepare(
                db, QStringLiteral("SELECT uid FROM transaction_attachments WHERE id = ?"), {id});
            if (uid.step() && !uid.isNull(0))
                db.setSetting(
                    QStringLiteral("attachment.addedHere.") + uid.columnText(0), QStringLiteral("1"));
        });
    }
}

} // namespace

// Inserts copies of the marked rows. A plain row goes into the target account, while a transfer
// keeps both its accounts and can be pasted only into one of them. Split lines and tags are
// copied, and attachments too if a file store is given. The ids of the copies are returned in the
// outcome, in the order of the rows done.
BatchOutcome pasteTransactions(
    AppDatabase &db, const QList<std::int64_t> &marked, std::int64_t target, AttachmentFiles *attachments)
{
    // Declared outside the try block so that the handler can still reach the list.
    QStringList copiedPaths;
    try {
        return db.transaction([&] {
            const QList<std::int64_t> ids = distinct(marked);
            const QHash<std::int64_t, PasteRow> rows = pasteRows(db, ids);
            const QList<std::int64_t> live = keys(rows, ids);
            const QSet<std::int64_t> cash = cashEntries(db, live);
            TransactionStore store(db);
            // The lines and tags of every row in one read each, not two
            // queries a row: most rows have neither.
            QHash<std::int64_t, QList<TransactionSplit>> linesOf;
            for (TransactionSplit &line : store.splitsOf(live))
                linesOf[line.transactionId].append(std::move(line));
            QHash<std::int64_t, QList<std::int64_t>> tagsOfRow;
            for (const TransactionTag &link : store.transactionTagsOf(live))
                tagsOfRow[link.transactionId].append(link.tagId);
            BatchOutcome out;
            out.done.reserve(live.size());
            out.created.reserve(live.size());
            struct Copy {
                std::int64_t source;
                std::int64_t account;
                bool transfer;
            };
            QList<Copy> copies;
            copies.reserve(live.size());
            // Filled at the first transfer that is to be copied; a batch of plain rows never reads
            // the accounts.
            std::optional<QHash<std::int64_t, std::optional<std::int64_t>>> portfolios;
            for (std::int64_t id : ids) {
                if (id < 0) {
                    out.left.append({id, BatchLeft::otherAccountsSplitLine});
                    continue;
                }
                const auto found = rows.constFind(id);
                if (found == rows.cend()) {
                    out.left.append({id, BatchLeft::gone});
                    continue;
                }
                const PasteRow &row = *found;
                const bool transfer = row.type == kTransfer && row.transferAccountId.has_value();
                // A transfer from account 4 to 9 pasted into 9 becomes another transfer from 4 to
                // 9, whereas a plain row takes the target as its account.
                const std::int64_t account = transfer ? row.accountId : target;
                const QList<TransactionSplit> lines = linesOf.value(id);
                // Tested against the account the copy will get, since a line may not transfer into
                // the account of its own transaction.
                const bool splitToTarget = std::any_of(lines.begin(), lines.end(),
                    [&](const TransactionSplit &l) { return l.transferAccountId == account; });
                if (cash.contains(id)) {
                    out.left.append({id, BatchLeft::tradeCashEntry});
                    continue;
                }
                if (transfer && target != row.accountId && target != *row.transferAccountId) {
                    out.left.append({id, BatchLeft::transferNotInThisAccount});
                    continue;
                }
                if (splitToTarget) {
                    out.left.append({id, BatchLeft::splitTransfersToTarget});
                    continue;
                }
                // A transfer between portfolios is never written, whatever
                // its source became since.
                if (transfer) {
                    if (!portfolios)
                        portfolios = portfoliosOfAccounts(db);
                    const std::optional<std::int64_t> from = portfolios->value(account);
                    const std::optional<std::int64_t> to = portfolios->value(*row.transferAccountId);
                    // This stops the whole paste, unlike the reasons above, which only leave out a
                    // row. It applies only if the portfolio of both accounts is known.
                    if (from && to && *from != *to)
                        throw StoreStateFailure(msg::storeCrossPortfolioTransfer(),
                            QStringLiteral("source and destination are in different portfolios"));
                }
                // From here on copies, uids and out.created run in step: the same index means the
                // same pasted row in all three.
                copies.append({id, account, transfer});
                out.done.append(id);
            }
            // With nothing to copy, the outcome is returned without an undo and no stamp is drawn.
            if (copies.isEmpty())
                return out;
            // One stamp and one draw of uids for every copy; one statement
            // stepped a row.
            const QStringList uids = newUids(copies.size());
            detail::stamped(db, db.tables().transactions(), StampedRows {}, [&](std::int64_t stamp) {
                Statement insert = detail::prepare(db, kPasteRowSql);
                for (qsizetype i = 0; i < copies.size(); ++i) {
                    const Copy &c = copies.at(i);
                    // The lookup cannot miss, because only ids that were found in rows became
                    // copies.
                    const std::array<Value, pastedColumns> &v = rows.constFind(c.source)->stored;
                    // The positions follow the column list of kPasteRowSql. For a row that is no
                    // transfer, the transfer state and number are left empty whatever the source
                    // holds.
                    insert.bind(1, c.account)
                        .bind(2, v[pDate])
                        .bind(3, v[pType])
                        .bind(4, pastedState(v[pState]))
                        .bind(5, v[pPayee])
                        .bind(6, v[pCategory])
                        .bind(7, v[pAmount])
                        .bind(8, v[pNumber])
                        .bind(9, v[pComment])
                        .bind(10, v[pTransferAccount])
                        .bind(11, v[pTransferAmount])
                        .bind(12, c.transfer ? pastedState(v[pTransferState]) : Value())
                        .bind(13, c.transfer ? v[pTransferNumber] : Value())
                        .bind(14, uids.at(i))
                        .bind(15, stamp);
                    insert.execute();
                    // Must be read right after each insert, before the next one replaces it.
                    out.created.append(db.connection().lastInsertRowId());
                }
            });
            // Lines, tags and attachments need the id of the copy, so they follow once all rows
            // are inserted.
            for (qsizetype i = 0; i < copies.size(); ++i) {
                const std::int64_t id = copies.at(i).source;
                const std::int64_t copy = out.created.at(i);
                // The copy is new in this transaction: nothing to replace.
                if (const auto lines = linesOf.constFind(id); lines != linesOf.cend())
                    store.replaceSplits(copy, draftsOf(*lines), true);
                if (const auto tags = tagsOfRow.constFind(id); tags != tagsOfRow.cend())
                    store.replaceTransactionTags(copy, *tags, true);
                if (attachments)
                    copyAttachments(db, *attachments, id, copy, copiedPaths);
            }
            const QList<std::int64_t> created = out.created;
            out.undo = [created](AppDatabase &d) {
                d.transaction([&] {
                    // A copy may have become the cash entry of a trade since the paste. The undo
                    // then throws before any copy is trashed, so it takes back either all of them
                    // or none.
                    const QSet<std::int64_t> cashNow = cashEntries(d, created);
                    if (!cashNow.isEmpty())
                        throw StoreStateFailure(msg::registerUndoPasteCashEntry());
                    // Under one stamp; a copy already in the trash stays as it is.
                    (void)TransactionStore(d).trashTransactions(created);
                });
                return 0;
            };
            return out;
        });
    } catch (...) {
        // Files are not covered by the database transaction: without this step a failed paste
        // would leave copies in the folder that no row refers to. The exception is then passed on.
        for (const QString &path : copiedPaths)
            QFile::remove(path);
        throw;
    }
}

// A transfer has no payee, so transfers among the ids come back as left.
BatchOutcome changePayees(
    AppDatabase &db, const QList<std::int64_t> &ids, const QString &payeeName, std::int64_t viewedAccountId)
{
    return changeRef(db, ids, payeeName, viewedAccountId, true);
}

BatchOutcome changeCategories(AppDatabase &db, const QList<std::int64_t> &ids, const QString &categoryName,
    std::int64_t viewedAccountId)
{
    return changeRef(db, ids, categoryName, viewedAccountId, false);
}

// Removes the tag if every live marked row has it, and otherwise adds it to all of them. With tag
// 5 on one of two rows, the first call gives it to both and a second call takes it from both.
BatchOutcome toggleTransactionTag(
    AppDatabase &db, const QList<std::int64_t> &marked, std::int64_t tagId, bool skipUnchanged)
{
    return db.transaction([&] {
        BatchOutcome out;
        const QList<std::int64_t> live = taggable(db, distinct(marked), out);
        const TagSets before = tagsOf(db, live);
        const bool allHave = !live.isEmpty() && std::all_of(live.begin(), live.end(), [&](std::int64_t id) {
            return before.value(id).contains(tagId);
        });
        TagSets after;
        for (std::int64_t id : live) {
            const bool has = before.value(id).contains(tagId);
            // Only happens when the tag is being added, to rows that already have it; on removal
            // every row has the tag. Without the option such rows are rewritten with the same tags
            // and count as done.
            if (skipUnchanged && has != allHave) {
                out.unchanged.append(id);
                continue;
            }
            QSet<std::int64_t> tags = before.value(id);
            if (allHave)
                tags.remove(tagId);
            else
                tags.insert(tagId);
            replaceTags(db, id, tags);
            // Only done rows are entered here; undo compares against this set to see whether the
            // tags were changed since.
            after.insert(id, tags);
            out.done.append(id);
        }
        attachTagUndo(out, before, after);
        return out;
    });
}

// Takes all tags off the live marked rows. The earlier sets are read beforehand, as undo has no
// other source for them. Rows without tags count as unchanged only with skipUnchanged; otherwise
// they are written and reported as done.
BatchOutcome clearTransactionTags(AppDatabase &db, const QList<std::int64_t> &marked, bool skipUnchanged)
{
    return db.transaction([&] {
        BatchOutcome out;
        const QList<std::int64_t> live = taggable(db, distinct(marked), out);
        const TagSets before = tagsOf(db, live);
        TagSets after;
        for (std::int64_t id : live) {
            if (skipUnchanged && before.value(id).isEmpty()) {
                out.unchanged.append(id);
                continue;
            }
            replaceTags(db, id, {});
            after.insert(id, {});
            out.done.append(id);
        }
        attachTagUndo(out, before, after);
        return out;
    });
}

} // namespace tl::db
