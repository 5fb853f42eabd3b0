#pragma once

#include "tl_core/enums.h"
#include "tl_core/failure.h"
#include "tl_core/money/decimal.h"
#include "tl_schema/companions.h"
#include "tl_schema/rows.h"
#include "tl_store/new_transaction.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace tl::db {

class AppDatabase;

// When a long read of an account's rows goes over read-only connections on
// workers (SplitReadOptions).
enum class AccountReadSplit {
    // Only when its rows sit on many pages of the table.
    whenSparse,
    // Also when the account has many rows, however close: for a reader on a
    // thread that rests between jobs, which maps many rows slower alone than
    // in parts. A thread already running maps them faster alone.
    whenLong,
};

// One correction of an imported split line's sign: the line, its amount as
// it was read, and the amount it should have.
struct SplitLineFix {
    std::int64_t splitId = 0;
    Decimal amountAsRead = {};
    Decimal correctedAmount = {};
};

// A transaction that an archive took out of the document: its amount lives on
// in its accounts' initial balances, so it never comes back from the trash.
class ArchivedTransactionRestoreRefusedFailure : public Failure {
public:
    explicit ArchivedTransactionRestoreRefusedFailure(std::int64_t transactionId);
    [[nodiscard]] std::int64_t transactionId() const noexcept { return m_transactionId; }

private:
    std::int64_t m_transactionId;
};

struct SetTransactionStateOptions {
    bool source = true; // the state of the account's own side
    bool transfer = false; // the state of the other side of a transfer
};

struct CompanionOptions {
    bool isUpdate = false;
    std::optional<QString> uid = std::nullopt;
};

// A transaction that carries the cash of a live investment trade is deleted
// with the trade, never on its own.
class TradeCashEntryDeleteRefusedFailure : public Failure {
public:
    explicit TradeCashEntryDeleteRefusedFailure(std::int64_t transactionId);
    [[nodiscard]] std::int64_t transactionId() const noexcept { return m_transactionId; }

private:
    std::int64_t m_transactionId;
};

// What a trash or restore of many transactions did, each list in the order
// the ids were given.
struct TrashedTransactions {
    QList<std::int64_t> done;
    // Left as they are: cash entries of a live trade (trash) or rows an
    // archive removed (restore).
    QList<std::int64_t> refused;
    // Left as they are: no such row, or already where it was to go.
    QList<std::int64_t> notThere;
};

// One transaction and its children (split lines and tag links), the watched
// lists of them, and the next check number. Split lines and tag links travel
// with their transaction, so every change to them stamps it.
//
// Plain synchronous calls on the database's thread.
class TransactionStore {
public:
    explicit TransactionStore(AppDatabase &db)
        : m_db(db)
    {
    }

    // Under a known uid when given (a schedule occurrence, an imported
    // record); otherwise the row gets a new one.
    std::int64_t addTransaction(
        const NewTransaction &values, const std::optional<QString> &uid = std::nullopt);
    // Split lines and tag links stay; an id that names no row changes nothing.
    void updateTransaction(std::int64_t id, const NewTransaction &values);
    // To the trash, in one transaction (or the caller's). Throws
    // TradeCashEntryDeleteRefusedFailure for the cash entry of a live trade.
    void deleteTransaction(std::int64_t id);
    [[nodiscard]] bool isCashEntryOfATrade(std::int64_t id);
    // Out of the trash; the other columns stay. Throws
    // ArchivedTransactionRestoreRefusedFailure for a row an archive removed.
    void restoreTransaction(std::int64_t id);
    // Many rows to the trash or out of it under one stamp, in one
    // transaction (or the caller's); what cannot go is left and named, never
    // thrown for. The single-row calls above run through these.
    TrashedTransactions trashTransactions(const QList<std::int64_t> &ids);
    // As trashTransactions, unless some row that would go is marked (cleared
    // or reconciled on either side): then nothing changes and none is given.
    // Each row is looked at once for both.
    std::optional<TrashedTransactions> trashTransactionsUnlessMarked(const QList<std::int64_t> &ids);
    TrashedTransactions restoreTransactions(const QList<std::int64_t> &ids);
    // Marks trashed rows as taken out by an archive; the mark lives in the
    // document's own settings, so the rows and what syncs of them stay as
    // they are.
    void markRemovedByArchive(const QList<std::int64_t> &ids);
    [[nodiscard]] bool isRemovedByArchive(std::int64_t id);
    void setTransactionState(
        std::int64_t id, TransactionState state, SetTransactionStateOptions options = {});
    // Deletes and re-inserts every time: the lines get new ids and uids.
    // ofNewRow: the transaction was inserted within the running transaction,
    // so it has no children to remove and already carries this write's stamp.
    void replaceSplits(std::int64_t transactionId, const QList<SplitDraft> &lines, bool ofNewRow = false);
    void replaceTransactionTags(
        std::int64_t transactionId, const QList<std::int64_t> &tagIds, bool ofNewRow = false);

    [[nodiscard]] QList<TransactionSplit> splitsForTransaction(std::int64_t transactionId);
    [[nodiscard]] QList<std::int64_t> tagIdsForTransaction(std::int64_t transactionId);
    // "" when the account has no positive all-digit number.
    [[nodiscard]] QString nextNumberForAccount(std::int64_t accountId);
    // Of the account live or in the trash; none when there is no such account.
    [[nodiscard]] std::optional<std::int64_t> portfolioIdOfAccount(std::int64_t accountId);
    // All fixes or none: a fix that is more than a sign flip of the category
    // line as read refuses the whole batch (StoreStateFailure).
    void applySplitSignCorrection(const QList<SplitLineFix> &fixes);

    // --- lists (watch them through DatabaseThread::watch) ------------------
    // Live transactions booked on the account or transferring into it, by
    // day and then as written; from firstDay on when given; without their
    // uid and import ids (capture uid, aggregator id, fitid), which only
    // sync and import read. A row that does not read is logged, left out
    // and counted in `unreadable` when given.
    [[nodiscard]] QList<Transaction> transactionsForAccount(std::int64_t accountId,
        std::optional<QDate> firstDay = std::nullopt, int *unreadable = nullptr,
        AccountReadSplit split = AccountReadSplit::whenSparse);
    // The rows transactionsForAccount(accountId, std::nullopt, unreadable,
    // split) gives, as the parts of a split read hold them (one part when the
    // read is not split), in no set order. `meanwhile`, when given, runs
    // once on this thread while the other parts are read, or after the rows
    // when there are no others: on the same connection and the same commit.
    [[nodiscard]] QList<QList<Transaction>> transactionPartsForAccount(std::int64_t accountId,
        int *unreadable, AccountReadSplit split, const std::function<void()> &meanwhile = {});
    // Each live transaction once per split line that transfers into the
    // account; reads transactions and transaction_splits. Unreadable rows as above.
    [[nodiscard]] QList<Transaction> incomingTransferParents(
        std::int64_t accountId, int *unreadable = nullptr);
    [[nodiscard]] QList<Transaction> allTransactions();
    [[nodiscard]] QList<TransactionSplit> splits();
    [[nodiscard]] QSet<std::int64_t> transactionIdsWithAttachment();
    [[nodiscard]] QList<TransactionTag> transactionTags();
    // The same lists narrowed to some transactions (at most a few hundred
    // ids), for a watch that patches what it read before.
    [[nodiscard]] QList<Transaction> transactionsForAccountAmong(
        std::int64_t accountId, const QList<std::int64_t> &ids, int *unreadable = nullptr);
    [[nodiscard]] QList<Transaction> transactionsAmong(const QList<std::int64_t> &ids);
    // Those of the ids whose transaction is not in the trash, in no order.
    [[nodiscard]] QList<std::int64_t> liveTransactionIdsAmong(const QList<std::int64_t> &ids);
    [[nodiscard]] QList<TransactionSplit> splitsOf(const QList<std::int64_t> &transactionIds);
    [[nodiscard]] QList<TransactionTag> transactionTagsOf(const QList<std::int64_t> &transactionIds);
    [[nodiscard]] QSet<std::int64_t> transactionIdsWithAttachmentAmong(const QList<std::int64_t> &ids);
    // The transactions that hold these rows of a child table
    // (transaction_splits, transaction_tags, transaction_attachments).
    [[nodiscard]] QList<std::int64_t> transactionIdsOfChildRows(
        const QString &childTable, const QList<std::int64_t> &rowIds);

    // StoreStateFailure when a transfer's two accounts lie in different portfolios.
    void assertTransferWithinPortfolio(const NewTransaction &values);
    [[nodiscard]] static TransactionsCompanion companionFor(
        const NewTransaction &values, const QDateTime &stamp, const CompanionOptions &options = {});
    // The trimmed text, or none when nothing is left.
    [[nodiscard]] static std::optional<QString> nullIfBlank(const QString &text);

private:
    AppDatabase &m_db;
};

} // namespace tl::db
