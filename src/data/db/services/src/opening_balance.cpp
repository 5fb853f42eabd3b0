/*
 * Computes what an account held at the start of a given day: its initial balance plus the
 * movements dated before that day. Rows that name the account on either side come straight from
 * the transactions table, while transfers booked on single split lines are fetched with their
 * parent transactions and turned into rows that join the same list. The register builder then runs
 * over the combined list, and its summary balance is the answer.
 */
#include "tl_data_services/opening_balance.h"

#include "tl_core/message_ids.h"
#include "tl_store/store_access.h"
#include "tl_register/register_model.h"
#include "tl_schema/converters.h"
#include "tl_store/app_database.h"
#include "tl_store/store_failure.h"

namespace tl::db {

Decimal computeOpeningBalance(AppDatabase &db, std::int64_t accountId, QDate day)
{
    const QList<Account> account
        = selectRows(db.tables().accounts(), QStringLiteral("WHERE id = ?"), {accountId});
    if (account.size() != 1)
        throw StoreStateFailure(
            msg::storeRowMissing(), QStringLiteral("account %1 not found").arg(accountId));
    // The bound is exclusive in all three queries below, so a transaction dated on the day itself
    // is not counted.
    const std::int64_t before = CalendarDayConverter::toSql(day);
    QList<Transaction> rows = selectRows(db.tables().transactions(),
        QStringLiteral(
            "WHERE deleted_at IS NULL AND (account_id = ? OR transfer_account_id = ?) AND date < ? "
            "ORDER BY date"),
        {accountId, accountId, before});
    const QList<TransactionSplit> lines = selectRows(db.tables().transactionSplits(),
        QStringLiteral("WHERE transfer_account_id = ? AND transaction_id IN (SELECT id FROM transactions "
                       "WHERE deleted_at IS NULL AND date < ?)"),
        {accountId, before});
    QHash<std::int64_t, Transaction> parents;
    if (!lines.isEmpty()) {
        for (const Transaction &parent : selectRows(db.tables().transactions(),
                 QStringLiteral("WHERE deleted_at IS NULL AND date < ? AND id IN (SELECT transaction_id FROM "
                                "transaction_splits WHERE transfer_account_id = ?)"),
                 {before, accountId}))
            parents.insert(parent.id, parent);
    }
    rows += reg::incomingSplitTransfers(lines, parents, accountId);
    const Decimal initial = account.first().initialBalance;
    if (rows.isEmpty())
        return initial;
    return reg::buildRegister(initial, rows, accountId).summary.balance;
}

} // namespace tl::db
