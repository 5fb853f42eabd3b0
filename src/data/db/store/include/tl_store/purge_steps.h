#pragma once

#include "tl_sql/value.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace tl::db {

class AppDatabase;
class Table;
struct Transaction;

// The note left where a link to a purged account was: after the comment
// and one blank, or alone for an empty comment.
[[nodiscard]] QString purgeSeveredComment(const QString &comment, const std::optional<QString> &accountName);

// The shared steps of removing rows for good: purging one transaction with
// what hangs on it, turning a transfer into a plain transaction when one of
// its accounts goes, queuing tombstones for the sync push, soft deletes and
// the stamps that make a transaction travel again with its children.
//
// Every step runs inside the caller's transaction when there is one; on the
// database's thread.
class PurgeSteps {
public:
    explicit PurgeSteps(AppDatabase &db)
        : m_db(db)
    {
    }

    // Removes the transaction, its split lines, tag links and attachments
    // (queuing a tombstone per attachment); trips and trades that pointed at
    // it are kept and unlinked. No tombstone for the transaction itself.
    void purgeTransactionRow(std::int64_t transactionId);
    void detachInvestmentLinks(std::int64_t transactionId);
    // The transfer stays as a plain transaction on the side that survives,
    // with the severed-link note in its comment.
    void severTransferOnPurge(
        const Transaction &transfer, std::int64_t purgedAccountId, const std::optional<QString> &accountName);
    // Queues a deletion for every row of `table` matching `where` (SQL with
    // ?-parameters bound from `args`; trashed rows included) that has a uid.
    // Call before deleting the rows.
    void queueTombstonesFor(
        const Table &table, const QString &recordType, const QString &where, const QList<Value> &args = {});
    // To the trash: `deleted_at` takes the stamp, `updated_at` stays.
    void softDeleteTransaction(std::int64_t transactionId);
    // New stamps in chunks of kIdChunkSize, one stamped write each.
    void touchTransactions(const QList<std::int64_t> &transactionIds);
    void touchTransactionUpdatedAt(std::int64_t transactionId);

private:
    AppDatabase &m_db;
};

} // namespace tl::db
