/*
 * Closes a statement for an account in one database transaction: it marks the chosen transactions
 * reconciled, then records the statement as a row in reconciliations. The row's uid is derived
 * from account, day and ending balance where possible, so finalizing the same statement again
 * finds the earlier row instead of adding a second.
 */
#include "tl_store/reconciliation_store.h"

#include "tl_core/enums.h"
#include "tl_core/ids/uid.h"
#include "tl_store/store_access.h"
#include "tl_store/transaction_store.h"

#include <algorithm>

namespace tl::db {

using namespace detail;

namespace {
const QString kReconciliations = QStringLiteral("reconciliations");

// QSet iterates in no fixed order, so sorting makes the updates run in ascending id order on each
// run.
QList<std::int64_t> sorted(const QSet<std::int64_t> &ids)
{
    QList<std::int64_t> out(ids.begin(), ids.end());
    std::sort(out.begin(), out.end());
    return out;
}
} // namespace

// ownSide ids get their source state set and transferSide ids their transfer state; an id in both
// sets gets one call for each.
void ReconciliationStore::finalizeReconciliation(std::int64_t accountId,
    const QSet<std::int64_t> &transferSide, const Decimal &endingBalance, const QSet<std::int64_t> &ownSide,
    QDate statementDay)
{
    m_db.transaction([&] {
        TransactionStore transactions(m_db);
        for (std::int64_t id : sorted(ownSide))
            transactions.setTransactionState(
                id, TransactionState::reconciled, {.source = true, .transfer = false});
        for (std::int64_t id : sorted(transferSide))
            transactions.setTransactionState(
                id, TransactionState::reconciled, {.source = false, .transfer = true});
        const std::optional<QString> uid = naturalKeyUid(
            m_db.naturalKeyUids().reconciliation, m_db, accountId, statementDay, endingBalance);
        // This leaves just the lambda, after the states above were set, so a repeated statement
        // still updates its transactions. Without a derived uid there is no duplicate check and
        // the insert takes a fresh one.
        if (uid && statementAlreadyLogged(*uid))
            return;
        stamped(m_db, m_db.tables().reconciliations(), {}, [&](std::int64_t stamp) {
            execute(m_db,
                QStringLiteral(
                    "INSERT INTO reconciliations (account_id, date, ending_balance, uid, updated_at) "
                    "VALUES (?, ?, ?, ?, ?)"),
                {Value(accountId), CalendarDayConverter::toSql(statementDay),
                    Value(DecimalConverter::toSql(endingBalance)), Value(uid.value_or(newUid())),
                    Value(stamp)});
        });
    });
}

// Not a pure query: a match that is soft-deleted is revived here, and the caller then skips its
// insert.
bool ReconciliationStore::statementAlreadyLogged(const QString &uid)
{
    Statement st = prepare(m_db,
        QStringLiteral(
            "SELECT id, deleted_at IS NOT NULL FROM reconciliations WHERE uid = ? ORDER BY id LIMIT 1"),
        {Value(uid)});
    if (!st.step())
        return false;
    const std::int64_t id = st.columnInt64(0);
    const bool trashed = st.columnInt64(1) != 0;
    // Both columns are read before the reset, which ends the read before the same table is
    // updated.
    st.reset();
    if (trashed) {
        stamped(m_db, m_db.tables().reconciliations(), {.ids = {id}}, [&](std::int64_t stamp) {
            execute(m_db,
                QStringLiteral("UPDATE reconciliations SET deleted_at = NULL, updated_at = ? WHERE id = ?"),
                {Value(stamp), Value(id)});
        });
    }
    return true;
}

} // namespace tl::db
