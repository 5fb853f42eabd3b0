/*
 * Loads one live transaction along with its payee and category names, split lines and tag ids,
 * resolving each name by a separate query on its id.
 */
#include "tl_data_services/transaction_hydration.h"

#include "tl_store/store_access.h"
#include "tl_store/transaction_store.h"

namespace tl::db {

namespace {

// An absent id, an id with no row and a NULL name all give a null QString, so callers cannot tell
// them apart. The table name is spliced in because SQL cannot bind identifiers; pass only fixed
// literals.
QString nameOf(AppDatabase &db, const QString &table, const std::optional<std::int64_t> &id)
{
    if (!id)
        return {};
    Statement st = detail::prepare(db, QStringLiteral("SELECT name FROM %1 WHERE id = ?").arg(table), {*id});
    return st.step() && !st.isNull(0) ? st.columnText(0) : QString();
}

} // namespace

std::optional<HydratedTransaction> readTransactionForEdit(AppDatabase &db, std::int64_t transactionId)
{
    // The reads share one transaction so that row, names, splits and tags describe the same
    // database state.
    return db.transaction([&]() -> std::optional<HydratedTransaction> {
        // A soft-deleted row yields nullopt, just like an unknown id.
        const QList<Transaction> rows = selectRows(db.tables().transactions(),
            QStringLiteral("WHERE id = ? AND deleted_at IS NULL"), {transactionId});
        if (rows.isEmpty())
            return std::nullopt;
        TransactionStore store(db);
        HydratedTransaction out {.row = rows.first(),
            .payeeName = nameOf(db, QStringLiteral("payees"), rows.first().payeeId),
            .categoryName = {},
            .splitLines = {},
            .tagIds = {}};
        for (const TransactionSplit &split : store.splitsForTransaction(transactionId)) {
            // A split without a category is still kept, with an empty name.
            out.splitLines.append({.categoryName = nameOf(db, QStringLiteral("categories"), split.categoryId),
                .amount = split.amount,
                .transferAccountId = split.transferAccountId,
                .comment = split.comment});
        }
        out.categoryName = nameOf(db, QStringLiteral("categories"), out.row.categoryId);
        for (std::int64_t tag : store.tagIdsForTransaction(transactionId))
            out.tagIds.insert(tag);
        return out;
    });
}

} // namespace tl::db
