// Taking archived transactions out of the open document: what a removal
// would take, and the removal itself, which moves each account's share of
// them into its initial balance and refuses when any balance would change.
#include "tl_document/archive.h"

#include "tl_data_services/opening_balance.h"
#include "tl_core/message_ids.h"
#include "tl_register/register_model.h"
#include "tl_schema/converters.h"
#include "tl_schema/select.h"
#include "tl_schema/table_registry.h"
#include "tl_store/account_store.h"
#include "tl_store/app_database.h"
#include "tl_store/transaction_store.h"

#include <QSet>
#include <QStringList>

namespace tl::document {
namespace {

// Each id takes one bound placeholder, and databases cap those per statement, so long lists go in
// slices: 1200 ids make 500, 500 and 200.
constexpr qsizetype kRemovalSlice = 500;

// Three gives "?,?,?". Zero would give an empty list, but the slicing loops do not run without
// ids, so n is at least 1 here.
QString removalPlaceholders(qsizetype n)
{
    QStringList marks;
    for (qsizetype i = 0; i < n; ++i)
        marks.append(QStringLiteral("?"));
    return marks.join(QLatin1Char(','));
}

QList<db::Value> valuesOf(const QList<std::int64_t> &ids)
{
    return QList<db::Value>(ids.cbegin(), ids.cend());
}

// The cutoff day itself is included, which is why balancesOf reads at the day after it.
QList<db::Transaction> liveUpTo(db::AppDatabase &database, QDate cutoff)
{
    return db::selectRows(database.tables().transactions(),
        QStringLiteral("WHERE deleted_at IS NULL AND date <= ?"), {db::CalendarDayConverter::toSql(cutoff)});
}

// Transactions that a live investment trade links to. Both the plan and the removal leave them in
// the document, so the trade keeps its cash entry; a deleted trade holds nothing back.
QSet<std::int64_t> tradeCashEntryIds(db::AppDatabase &database)
{
    QSet<std::int64_t> ids;
    db::Statement read = database.connection().prepare(
        "SELECT linked_transaction_id FROM investment_transactions WHERE deleted_at IS NULL AND "
        "linked_transaction_id IS NOT NULL");
    while (read.step())
        ids.insert(read.columnInt64(0));
    return ids;
}

QList<db::TransactionSplit> splitsOf(db::AppDatabase &database, const QList<std::int64_t> &ids)
{
    QList<db::TransactionSplit> lines;
    for (qsizetype start = 0; start < ids.size(); start += kRemovalSlice) {
        const QList<std::int64_t> slice = ids.mid(start, kRemovalSlice);
        lines += db::selectRows(database.tables().transactionSplits(),
            QStringLiteral("WHERE transaction_id IN (%1)").arg(removalPlaceholders(slice.size())),
            valuesOf(slice));
    }
    return lines;
}

// In the order first met: the invariant message names the first account
// found whose balances moved.
QList<std::int64_t> touchedAccountIds(
    const QList<db::Transaction> &removed, const QList<db::TransactionSplit> &lines)
{
    QList<std::int64_t> ids;
    QSet<std::int64_t> seen;
    const auto add = [&](std::int64_t id) {
        if (!seen.contains(id)) {
            seen.insert(id);
            ids.append(id);
        }
    };
    // A transfer changes both of its accounts, and a split line can reach a further one. A
    // transaction in account 1 with a transfer to 2 and a line to 3 gives 1, 2, 3.
    for (const db::Transaction &t : removed) {
        add(t.accountId);
        if (t.transferAccountId)
            add(*t.transferAccountId);
    }
    for (const db::TransactionSplit &line : lines)
        if (line.transferAccountId)
            add(*line.transferAccountId);
    return ids;
}

// The two readings that a removal must leave exactly as they were, for each account it touches.
struct Balances {
    Decimal endOfDay;
    Decimal total;
    friend bool operator==(const Balances &, const Balances &) = default;
};

// The opening balance of the next day serves as the end of the cutoff day: for 31 December it is
// read at 1 January. The total is read the same way at a far-off day, so entries from 2200 on are
// outside the comparison.
Balances balancesOf(db::AppDatabase &database, std::int64_t accountId, QDate cutoff)
{
    return {db::computeOpeningBalance(database, accountId, cutoff.addDays(1)),
        db::computeOpeningBalance(database, accountId, QDate(2200, 1, 1))};
}

} // namespace

// The base class is initialised before the member, so the text is formatted before message is
// moved from.
ArchiveInvariantViolatedFailure::ArchiveInvariantViolatedFailure(QString message)
    : Failure(FailureReason::internal, msg::archiveBalanceWouldChange(),
        QStringLiteral("ArchiveInvariantViolated(%1)").arg(message))
    , m_message(std::move(message))
{
}

// Counts by the document as it is now. The removal also passes over rows that differ from what was
// archived, so it can take fewer than this.
ArchivePlan planArchive(db::AppDatabase &database, QDate cutoff)
{
    const QSet<std::int64_t> cash = tradeCashEntryIds(database);
    int count = 0;
    for (const db::Transaction &t : liveUpTo(database, cutoff))
        if (!cash.contains(t.id))
            ++count;
    return {count};
}

// Everything happens inside one transaction, from picking the rows to the final check, which is
// what lets that check refuse after rows and accounts have already been written.
ArchiveRemoval removeArchived(db::AppDatabase &database, QDate cutoff, const ArchivedSet &archived)
{
    return database.transaction([&] {
        const QSet<std::int64_t> cash = tradeCashEntryIds(database);
        QList<db::Transaction> removed;
        QList<std::int64_t> removedIds;
        QHash<std::int64_t, db::Transaction> removedById;
        for (const db::Transaction &t : liveUpTo(database, cutoff)) {
            // The lookup is by row id, and the uid is compared too, so that an id now standing for
            // another record is not taken. The test for a missing entry has to come before the
            // entry is read.
            const auto entry = archived.constFind(t.id);
            // A row edited (or stamped again) since it was written stays.
            if (cash.contains(t.id) || entry == archived.cend() || entry->uid != t.uid
                || entry->updatedAt != t.updatedAt)
                continue;
            removed.append(t);
            removedIds.append(t.id);
            removedById.insert(t.id, t);
        }
        const QList<db::TransactionSplit> lines = splitsOf(database, removedIds);
        const QList<std::int64_t> touched = touchedAccountIds(removed, lines);

        // Must be read before the first write below, as the final check compares against these
        // values.
        QHash<std::int64_t, Balances> before;
        for (const std::int64_t account : touched)
            before.insert(account, balancesOf(database, account, cutoff));

        // What the removed rows add up to for each account, to be put into its initial balance.
        QList<std::pair<std::int64_t, Decimal>> effects;
        for (const std::int64_t account : touched) {
            QList<db::Transaction> rows;
            // A transfer between two touched accounts enters the rows of both, and the account
            // passed to buildRegister tells whose side is summed. An empty transferAccountId
            // equals no account.
            for (const db::Transaction &t : removed)
                if (t.accountId == account || t.transferAccountId == account)
                    rows.append(t);
            rows += reg::incomingSplitTransfers(lines, removedById, account);
            if (rows.isEmpty())
                continue;
            // Starting from zero, the closing balance is the sum of the removed rows alone: +100
            // and -30 give 70. Rows that cancel out, such as +50 and -50, leave the account
            // unwritten.
            const Decimal net = reg::buildRegister(Decimal(), rows, account).summary.balance;
            if (!net.isZero())
                effects.append({account, net});
        }

        db::TransactionStore transactions(database);
        for (qsizetype start = 0; start < removedIds.size(); start += kRemovalSlice) {
            const QList<std::int64_t> slice = removedIds.mid(start, kRemovalSlice);
            // The rows are marked deleted, not erased, and deleted_at takes the very stamp that
            // writeStamped hands in.
            database.writeStamped(
                QStringLiteral("transactions"), {.ids = slice}, [&](const QDateTime &stamp) {
                    // The time goes first because its placeholder stands before those of the ids;
                    // a slice of 3 ids binds 4 values.
                    QList<db::Value> args {db::Value(db::timestampSeconds(stamp))};
                    args += valuesOf(slice);
                    db::Statement mark = database.connection().prepare(
                        QStringLiteral("UPDATE transactions SET deleted_at = ? WHERE id IN (%1)")
                            .arg(removalPlaceholders(slice.size()))
                            .toStdString());
                    mark.bindAll(std::span<const db::Value>(args.constData(), std::size_t(args.size())))
                        .execute();
                });
            transactions.markRemovedByArchive(slice);
        }

        db::AccountStore accounts(database);
        for (const auto &[accountId, net] : effects) {
            const QList<db::Account> rows
                = db::selectRows(database.tables().accounts(), QStringLiteral("WHERE id = ?"), {accountId});
            if (rows.isEmpty())
                continue;
            // With an initial balance of 200 and a net of 70 the account now starts at 270, so its
            // balance after the removed rows stays the same. The other fields are copied across
            // because one left out would be passed as its default.
            const db::Account &a = rows.first();
            (void)accounts.updateAccount({.id = a.id,
                .name = a.name,
                .initialBalance = a.initialBalance + net,
                .groupId = a.groupId,
                .currencyId = a.currencyId,
                .bankId = a.bankId,
                .number = a.number,
                .isClosed = a.isClosed,
                .comment = a.comment,
                .balanceLimit = a.balanceLimit,
                .apr = a.apr});
        }

        // Covers the touched accounts whose net was zero as well, since their end-of-day balance
        // or total could still have moved. The first difference throws, and that ends the removal.
        for (const std::int64_t account : touched) {
            const Balances after = balancesOf(database, account, cutoff);
            const Balances &was = before[account];
            if (after == was)
                continue;
            throw ArchiveInvariantViolatedFailure(QStringLiteral(
                "account %1: the balance at the end of the day went %2 → %3, the total %4 → %5")
                                                      .arg(account)
                                                      .arg(was.endOfDay.toString(), after.endOfDay.toString(),
                                                          was.total.toString(), after.total.toString()));
        }
        // With no row to take, the loops above do nothing and the count is 0.
        return ArchiveRemoval {int(removedIds.size())};
    });
}

} // namespace tl::document
