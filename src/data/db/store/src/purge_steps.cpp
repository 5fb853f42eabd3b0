/*
 * Carries out the single steps of removing transactions and accounts for good, and the softer ones
 * of trashing or touching a transaction. A purge clears links from other tables, queues tombstones
 * for records with a uid, and then deletes the rows, children before parents. Tombstones are
 * entries in pending_changes built from rows that still exist, so they must be queued before the
 * matching DELETE. The methods open no transaction themselves; a caller that needs several steps
 * to succeed or fail together must provide one.
 */
#include "tl_store/purge_steps.h"

#include "tl_core/enums.h"
#include "tl_schema/companions.h"
#include "tl_schema/converters.h"
#include "tl_schema/table_classes.h"
#include "tl_store/app_database.h"
#include "tl_store/store_access.h"

namespace tl::db {

// A comment "Rent" and an account "Savings" give: Rent (was linked to "Savings", which has been
// deleted). Without a name the note says "a deleted account", still in quotes.
QString purgeSeveredComment(const QString &comment, const std::optional<QString> &accountName)
{
    const QString note = QStringLiteral("(was linked to \"")
        + accountName.value_or(QStringLiteral("a deleted account"))
        + QStringLiteral("\", which has been deleted)");
    if (comment.isEmpty())
        return note;
    return comment + u' ' + note;
}

void PurgeSteps::purgeTransactionRow(std::int64_t transactionId)
{
    std::optional<QString> uid;
    {
        // The uid is needed at the very end, when the row is already gone, so it is read first.
        // The inner scope finishes the statement before the writes begin.
        Statement read = detail::prepare(
            m_db, QStringLiteral("SELECT \"uid\" FROM \"transactions\" WHERE \"id\" = ?"), {transactionId});
        if (read.step())
            uid = read.columnOptionalText(0);
    }
    detachInvestmentLinks(transactionId);
    // Trips and investment transactions outlive the purged transaction, so they only lose their
    // link to it, while splits, tags and attachments are deleted with it.
    detail::stamped(m_db, m_db.tables().trips(), StampedRows {.everyRow = true}, [&](const QDateTime &stamp) {
        m_db.tables().trips().update(TripsCompanion {.linkedTransactionId = setNull, .updatedAt = stamp},
            QStringLiteral("\"linked_transaction_id\" = ?"), {transactionId});
    });
    queueTombstonesFor(m_db.tables().transactionAttachments(), QStringLiteral("TransactionAttachment"),
        QStringLiteral("\"transaction_id\" = ?"), {transactionId});
    detail::execute(m_db, QStringLiteral("DELETE FROM \"transaction_splits\" WHERE \"transaction_id\" = ?"),
        {transactionId});
    detail::execute(m_db, QStringLiteral("DELETE FROM \"transaction_tags\" WHERE \"transaction_id\" = ?"),
        {transactionId});
    detail::execute(m_db,
        QStringLiteral("DELETE FROM \"transaction_attachments\" WHERE \"transaction_id\" = ?"),
        {transactionId});
    detail::execute(m_db, QStringLiteral("DELETE FROM \"transactions\" WHERE \"id\" = ?"), {transactionId});
    if (uid)
        m_db.clearChildrenMarks({*uid});
}

void PurgeSteps::detachInvestmentLinks(std::int64_t transactionId)
{
    detail::stamped(m_db, m_db.tables().investmentTransactions(), StampedRows {.everyRow = true},
        [&](const QDateTime &stamp) {
            m_db.tables().investmentTransactions().update(
                InvestmentTransactionsCompanion {.linkedTransactionId = setNull, .updatedAt = stamp},
                QStringLiteral("\"linked_transaction_id\" = ?"), {transactionId});
        });
}

// Turns a transfer into a plain transaction on the account that stays. For 100 sent from account 1
// and received as 90 in account 2, purging 1 leaves a deposit of 90 on account 2 with the state of
// the receiving side. Purging 2 leaves a withdrawal of 100 on account 1, whose amount and state
// are not touched.
void PurgeSteps::severTransferOnPurge(
    const Transaction &transfer, std::int64_t purgedAccountId, const std::optional<QString> &accountName)
{
    const QString note = purgeSeveredComment(transfer.comment, accountName);
    TransactionsCompanion values;
    if (transfer.accountId == purgedAccountId) {
        // The source side goes: the row moves to the account that stays, as
        // money that came in there.
        values.accountId = transfer.transferAccountId.value_or(transfer.accountId);
        values.type = code(TransactionType::deposit);
        values.state = transfer.transferState.value_or(0);
        values.amount = transfer.transferAmount.value_or(transfer.amount);
    } else {
        values.type = code(TransactionType::withdrawal);
    }
    values.comment = note;
    values.transferAccountId = setNull;
    values.transferAmount = setNull;
    values.transferState = setNull;
    detail::stamped(
        m_db, m_db.tables().transactions(), StampedRows {.ids = {transfer.id}}, [&](const QDateTime &stamp) {
            values.updatedAt = stamp;
            m_db.tables().transactions().update(values, QStringLiteral("\"id\" = ?"), {transfer.id});
        });
}

// The where text goes into the SQL as it stands and its placeholders are filled from args in
// order. Rows without a uid get no tombstone, and if none has one, nothing is written.
void PurgeSteps::queueTombstonesFor(
    const Table &table, const QString &recordType, const QString &where, const QList<Value> &args)
{
    // Checked before any query runs, so a table without a text uid is refused even when no row
    // would match.
    if (!table.columnBySqlName(u"uid")
        || table.columnBySqlName(u"uid")->description().kind != ColumnKind::text)
        throw std::invalid_argument("queueTombstonesFor: the table must have a text column uid");
    QStringList uids;
    {
        Statement select = detail::prepare(m_db,
            QStringLiteral("SELECT \"uid\" FROM \"") + table.sqlName() + QStringLiteral("\" WHERE ") + where,
            args);
        while (select.step()) {
            if (!select.isNull(0))
                uids.append(select.columnText(0));
        }
    }
    if (uids.isEmpty())
        return;
    // Above the rows' own stamps, or a row stamped ahead by a fast clock
    // would outrank its own deletion.
    const QDateTime stamp = m_db.editStampForTable(table.sqlName(), {.uids = uids});
    for (const QString &uid : uids) {
        m_db.tables().pendingChanges().upsert(PendingChangesCompanion {
            .recordUid = uid, .recordType = recordType, .updatedAt = stamp, .deletedAt = true});
    }
}

// Sets deleted_at alone; links, splits and attachments stay, so the transaction is still whole if
// it is restored.
void PurgeSteps::softDeleteTransaction(std::int64_t transactionId)
{
    detail::stamped(m_db, m_db.tables().transactions(), StampedRows {.ids = {transactionId}},
        [&](const QDateTime &stamp) {
            m_db.tables().transactions().update(
                TransactionsCompanion {.deletedAt = stamp}, QStringLiteral("\"id\" = ?"), {transactionId});
        });
}

// Marks the rows as edited without changing their content. Each chunk gets its own stamp, so rows
// of a long list need not share one time.
void PurgeSteps::touchTransactions(const QList<std::int64_t> &transactionIds)
{
    for (const QList<std::int64_t> &chunk : detail::chunksOf(transactionIds)) {
        detail::stamped(
            m_db, m_db.tables().transactions(), StampedRows {.ids = chunk}, [&](const QDateTime &stamp) {
                m_db.tables().transactions().update(TransactionsCompanion {.updatedAt = stamp},
                    QStringLiteral("\"id\" IN (") + detail::placeholders(chunk.size()) + u')',
                    detail::idValues(chunk));
            });
    }
}

void PurgeSteps::touchTransactionUpdatedAt(std::int64_t transactionId)
{
    touchTransactions({transactionId});
}

} // namespace tl::db
