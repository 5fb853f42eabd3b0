#include "tl_store/transaction_store.h"

#include "tl_core/async/side_by_side.h"
#include "tl_core/message_ids.h"
#include "tl_core/swallowed.h"
#include "tl_schema/converters.h"
#include "tl_schema/select.h"
#include "tl_schema/table_classes.h"
#include "tl_schema/table_registry.h"
#include "tl_sql/small_cache_scope.h"
#include "tl_store/app_database.h"
#include "tl_store/purge_steps.h"
#include "tl_store/store_access.h"
#include "tl_store/store_failure.h"

#include <QThread>

#include <sqlite3.h>

#include <algorithm>
#include <iterator>
#include <limits>
#include <stdexcept>

namespace tl::db {

namespace {

const QString kLiveOfAccount
    = QStringLiteral("WHERE (\"account_id\" = ? OR \"transfer_account_id\" = ?) AND \"deleted_at\" IS NULL");

// An account's read meets each page once but for the tables' upper levels,
// so it keeps no more cache than a part's reader does: the pages of a larger
// one stay behind in the database thread's heap after the read, as the rows
// are built beside it on workers and no longer reuse them.
constexpr int kScanCacheKiB = 64;

// The texts only sync and import read: each would be made and freed a row
// at a time, and stay behind as a hole between the rows built from the list.
const QStringList &unreadTexts()
{
    static const QStringList unread {QStringLiteral("uid"), QStringLiteral("capture_uid"),
        QStringLiteral("plaid_transaction_id"), QStringLiteral("fitid")};
    return unread;
}

// The account's live rows that `clause` and `args` keep, in the table's
// order; a row that does not map is reported and counted.
// `counted` as mapSelected takes it.
QList<Transaction> readAccountRows(const TransactionsTable &transactions, const QString &clause,
    const QList<Value> &args, int *unreadable, qsizetype counted = -1)
{
    Statement statement = transactions.prepareSelectWithout(unreadTexts(), clause, args);
    QList<UnreadableRow> skipped;
    QList<Transaction> rows = detail::mapSelected(
        transactions, statement, clause, args, unreadable ? &skipped : nullptr, counted);
    if (unreadable)
        *unreadable += static_cast<int>(skipped.size());
    return rows;
}

// A transactions row takes about 120 bytes of a 4 KiB page.
constexpr std::int64_t kRowsPerPage = 32;
constexpr int kMaxParts = 4;
// A part's share of the pages: fewer and a reader's open outweighs its gain.
constexpr std::int64_t kPagesPerPart = 2500;
// A part reads each page once but for the tables' upper levels: a cache any
// larger stays behind in its worker's heap after the read.
constexpr int kReaderCacheKiB = 64;

// Where the parts of a split read begin (the first id of each part after
// the first, so that the parts cover every id between them) and how many of
// the account's ids each holds.
struct SplitPlan {
    QList<std::int64_t> starts;
    QList<qsizetype> sizes;
};

// None when the read is short enough for one connection.
std::optional<SplitPlan> splitStarts(AppDatabase &db, std::int64_t accountId, AccountReadSplit split)
{
    const SplitReadOptions &options = db.splitReads();
    const int minPages = std::max(0, options.minPages);
    const bool byRows = split == AccountReadSplit::whenLong;
    const int processors = QThread::idealThreadCount();
    if (processors < 2)
        return std::nullopt;
    // A table that holds few pages, or too few rows, is read in one pass
    // whatever the account. Each bound by a query of its own: SQLite reads a
    // lone min() or max() from an end of the table but scans it for both in
    // one statement.
    const std::optional<std::int64_t> last
        = detail::selectInt(db, QStringLiteral("SELECT max(\"id\") FROM \"transactions\""), {});
    const std::optional<std::int64_t> first
        = detail::selectInt(db, QStringLiteral("SELECT min(\"id\") FROM \"transactions\""), {});
    if (!last || !first)
        return std::nullopt;
    const std::int64_t span = *last - *first + 1;
    if (span / kRowsPerPage < minPages && (!byRows || span < options.minRows))
        return std::nullopt;
    // The account's ids from its indexes alone.
    QList<std::int64_t> ids = detail::selectInts(db,
        QStringLiteral("SELECT \"id\" FROM \"transactions\" WHERE \"account_id\" = ? AND \"deleted_at\" IS "
                       "NULL UNION ALL SELECT \"id\" FROM \"transactions\" WHERE \"transfer_account_id\" = ? "
                       "AND \"deleted_at\" IS NULL"),
        {accountId, accountId});
    if (ids.size() < 2)
        return std::nullopt;
    std::sort(ids.begin(), ids.end());
    // Rows close in id share pages; rows far apart each sit on a page of
    // their own.
    const std::int64_t pages = std::min<std::int64_t>(
        static_cast<std::int64_t>(ids.size()), (ids.last() - ids.first() + 1) / kRowsPerPage + 1);
    const bool manyRows = byRows && ids.size() >= std::max(2, options.minRows);
    if (pages < minPages && !manyRows)
        return std::nullopt;
    std::int64_t wanted = pages / kPagesPerPart;
    if (manyRows)
        wanted = std::max<std::int64_t>(wanted, ids.size() / std::max(1, options.rowsPerPart));
    const int parts = static_cast<int>(std::clamp<std::int64_t>(
        std::min<std::int64_t>({wanted, kMaxParts, processors, static_cast<std::int64_t>(ids.size())}), 2,
        kMaxParts));
    SplitPlan plan;
    for (int k = 0; k < parts; ++k) {
        if (k > 0)
            plan.starts.append(ids.at(ids.size() * k / parts));
        plan.sizes.append(ids.size() * (k + 1) / parts - ids.size() * k / parts);
    }
    return plan;
}

// The account's rows read in parts by id, the first on the document's
// connection and the others on readers of their own on workers, while this
// thread waits, so that no write lands between them and every part sees the
// same commit. None when a part failed or a row did not map: the single read
// then reads, and reports, them all. `onlyLive` says the clause keeps every
// live row of the account, so the parts hold as many rows as they count ids.
// Joined, the parts come as one list; else each as it was read. `meanwhile`,
// when given, runs on this thread while the workers read; it has run
// whenever this gives parts.
std::optional<QList<QList<Transaction>>> splitAccountRead(AppDatabase &db, const QString &clause,
    const QList<Value> &args, AccountReadSplit split, bool onlyLive, bool joined,
    const std::function<void()> &meanwhile)
{
    // Inside a transaction the readers would not see its writes.
    if (sqlite3_get_autocommit(db.connection().handle()) == 0)
        return std::nullopt;
    const std::optional<SplitPlan> plan = splitStarts(db, args.at(0).toInt64(), split);
    if (!plan)
        return std::nullopt;
    const QList<std::int64_t> *starts = &plan->starts;
    const int parts = static_cast<int>(starts->size()) + 1;
    // Joined, the first part is read into room for them all, so the others
    // join it where it lies rather than all moving to a list of their own.
    qsizetype all = 0;
    for (const qsizetype size : plan->sizes)
        all += size;
    const auto counted = [&](int k) {
        return !onlyLive ? qsizetype(-1) : k == 0 && joined ? all : plan->sizes.at(k);
    };
    std::vector<std::optional<QList<Transaction>>> results(static_cast<std::size_t>(parts));
    const Clock &clock = db.tables().clock();
    const auto partClause = [&](int k, QList<Value> &partArgs) {
        QString sql = clause;
        partArgs = args;
        if (k > 0) {
            sql += QStringLiteral(" AND \"id\" >= ?");
            partArgs.append(starts->at(k - 1));
        }
        if (k < parts - 1) {
            sql += QStringLiteral(" AND \"id\" < ?");
            partArgs.append(starts->at(k));
        }
        return sql;
    };
    const auto readPart = [&](int k) noexcept {
        try {
            QList<Value> partArgs;
            const QString sql = partClause(k, partArgs);
            int unreadable = 0;
            QList<Transaction> rows;
            if (k == 0) {
                rows = readAccountRows(db.tables().transactions(), sql, partArgs, &unreadable, counted(k));
            } else {
                const TableRegistry reader(db.openReader(k, kReaderCacheKiB), clock);
                rows = readAccountRows(reader.transactions(), sql, partArgs, &unreadable, counted(k));
            }
            if (unreadable == 0)
                results[static_cast<std::size_t>(k)] = std::move(rows);
        } catch (...) {
            // The single read takes over, and reports what it meets.
            logSwallowed(detail::lcAppDatabase(), "a part of a split account read");
        }
    };
    runSideBySide(parts, readPart, meanwhile);
    qsizetype total = 0;
    for (const auto &part : results) {
        if (!part)
            return std::nullopt;
        total += part->size();
    }
    QList<QList<Transaction>> out;
    if (!joined) {
        out.reserve(parts);
        for (auto &part : results)
            out.append(std::move(*part));
        return out;
    }
    QList<Transaction> rows = std::move(*results.front());
    rows.reserve(total);
    for (auto part = std::next(results.begin()); part != results.end(); ++part) {
        for (Transaction &row : **part)
            rows.append(std::move(row));
        part->reset();
    }
    out.append(std::move(rows));
    return out;
}

// The account's rows, in parts when `joined` is false and the read was split.
QList<QList<Transaction>> readTransactionsForAccount(AppDatabase &db, std::int64_t accountId,
    std::optional<QDate> firstDay, int *unreadable, AccountReadSplit split, bool joined,
    const std::function<void()> &meanwhile)
{
    // The account's rows come through its indexes, but in a large
    // document nearly each one sits on a page of its own: through a
    // small cache, so those pages do not stay in memory after it.
    const SmallCacheScope smallCache(db.connection(), kScanCacheKiB);
    // Put in order by the caller: SQLite's sorter would hold a copy of
    // every row and, within a small cache, spill them to a temporary file.
    QList<Value> args {accountId, accountId};
    QString clause = kLiveOfAccount;
    if (firstDay) {
        clause += QStringLiteral(" AND \"date\" >= ?");
        args.append(CalendarDayConverter::toSql(*firstDay));
    }
    bool ran = false;
    const auto once = [&] {
        ran = true;
        if (meanwhile)
            meanwhile();
    };
    if (std::optional<QList<QList<Transaction>>> parts
        = splitAccountRead(db, clause, args, split, !firstDay.has_value(), joined, once))
        return std::move(*parts);
    QList<QList<Transaction>> out {readAccountRows(db.tables().transactions(), clause, args, unreadable)};
    if (!ran)
        once();
    return out;
}

QList<Transaction> queryTransactionsForAccount(AppDatabase &db, std::int64_t accountId,
    std::optional<QDate> firstDay, int *unreadable, AccountReadSplit split)
{
    QList<Transaction> rows
        = std::move(readTransactionsForAccount(db, accountId, firstDay, unreadable, split, true, {}).front());
    const auto byDay = [](const Transaction &a, const Transaction &b) {
        return a.date != b.date ? a.date < b.date : a.id < b.id;
    };
    // Rows are mostly written in the order of their days.
    if (!std::is_sorted(rows.cbegin(), rows.cend(), byDay))
        std::sort(rows.begin(), rows.end(), byDay);
    return rows;
}

QList<Transaction> queryIncomingTransferParents(AppDatabase &db, std::int64_t accountId, int *unreadable)
{
    const TransactionsTable &transactions = db.tables().transactions();
    Statement statement = detail::prepare(db,
        QStringLiteral("SELECT ") + transactions.selectListSql()
            + QStringLiteral(
                " FROM \"transactions\" INNER JOIN \"transaction_splits\" ON "
                "\"transaction_splits\".\"transaction_id\" = \"transactions\".\"id\" WHERE "
                "\"transaction_splits\".\"transfer_account_id\" = ? AND \"transactions\".\"deleted_at\" IS "
                "NULL"),
        {accountId});
    const RowLayout layout = transactions.plainLayout();
    QList<Transaction> out;
    QList<UnreadableRow> skipped;
    while (statement.step()) {
        // One damaged parent leaves out its lines, not the account's register.
        try {
            out.append(transactions.map(statement, layout));
        } catch (const FormatFailure &failure) {
            reportUnreadableRow(transactions, statement, layout, failure, &skipped);
        }
    }
    if (unreadable)
        *unreadable += static_cast<int>(skipped.size());
    return out;
}

// "(?, ?, ?)" and its arguments.
QString inList(const QList<std::int64_t> &ids, QList<Value> &args)
{
    QString sql = QStringLiteral("(");
    for (qsizetype i = 0; i < ids.size(); ++i) {
        sql += i ? QStringLiteral(", ?") : QStringLiteral("?");
        args.append(ids.at(i));
    }
    return sql + QLatin1Char(')');
}

// The rows one query per chunk of ids gives, a large batch never past the
// statement's limit of bound values.
template<class Row, class Query> QList<Row> amongChunks(const QList<std::int64_t> &ids, Query query)
{
    QList<Row> out;
    for (const QList<std::int64_t> &chunk : detail::chunksOf(ids))
        out += query(chunk);
    return out;
}

} // namespace

std::optional<QString> TransactionStore::nullIfBlank(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

std::optional<std::int64_t> TransactionStore::portfolioIdOfAccount(std::int64_t accountId)
{
    const QList<std::int64_t> found = detail::selectInts(
        m_db, QStringLiteral("SELECT \"portfolio_id\" FROM \"accounts\" WHERE \"id\" = ?"), {accountId});
    if (found.isEmpty())
        return std::nullopt;
    return found.first();
}

void TransactionStore::assertTransferWithinPortfolio(const NewTransaction &values)
{
    if (values.type != TransactionType::transfer || !values.transferAccountId)
        return;
    const std::optional<std::int64_t> source = portfolioIdOfAccount(values.accountId);
    const std::optional<std::int64_t> destination = portfolioIdOfAccount(*values.transferAccountId);
    if (source && destination && *source != *destination)
        throw StoreStateFailure(msg::storeCrossPortfolioTransfer(),
            QStringLiteral("source and destination are in different portfolios"));
}

TransactionsCompanion TransactionStore::companionFor(
    const NewTransaction &values, const QDateTime &stamp, const CompanionOptions &options)
{
    TransactionsCompanion c;
    c.accountId = values.accountId;
    c.date = values.date;
    c.type = code(values.type);
    c.state = code(values.state);
    c.payeeId = detail::present(values.payeeId);
    c.categoryId = detail::present(values.categoryId);
    c.amount = values.amount;
    c.number = values.number;
    c.comment = values.comment;
    c.transferAccountId = detail::present(values.transferAccountId);
    c.transferAmount = detail::present(values.transferAmount);
    if (!options.isUpdate || values.type != TransactionType::transfer)
        c.transferState = setNull;
    if (!options.isUpdate && options.uid)
        c.uid = detail::present(options.uid);
    c.updatedAt = detail::present(std::optional<QDateTime>(stamp));
    return c;
}

std::int64_t TransactionStore::addTransaction(const NewTransaction &values, const std::optional<QString> &uid)
{
    assertTransferWithinPortfolio(values);
    return detail::stamped(m_db, m_db.tables().transactions(), StampedRows {}, [&](const QDateTime &stamp) {
        return m_db.tables().transactions().insert(companionFor(values, stamp, {.uid = uid}));
    });
}

void TransactionStore::updateTransaction(std::int64_t id, const NewTransaction &values)
{
    assertTransferWithinPortfolio(values);
    detail::stamped(
        m_db, m_db.tables().transactions(), StampedRows {.ids = {id}}, [&](const QDateTime &stamp) {
            m_db.tables().transactions().update(
                companionFor(values, stamp, {.isUpdate = true}), QStringLiteral("\"id\" = ?"), {id});
        });
}

TradeCashEntryDeleteRefusedFailure::TradeCashEntryDeleteRefusedFailure(std::int64_t transactionId)
    : Failure(FailureReason::internal, msg::storeTradeCashEntry(),
        QStringLiteral("transaction %1 is the cash entry of a live trade").arg(transactionId))
    , m_transactionId(transactionId)
{
}

bool TransactionStore::isCashEntryOfATrade(std::int64_t id)
{
    return !detail::selectInts(m_db,
        QStringLiteral("SELECT 1 FROM \"investment_transactions\" WHERE \"linked_transaction_id\" = ? AND "
                       "\"deleted_at\" IS NULL LIMIT 1"),
        {id})
                .isEmpty();
}

void TransactionStore::deleteTransaction(std::int64_t id)
{
    if (!trashTransactions({id}).refused.isEmpty())
        throw TradeCashEntryDeleteRefusedFailure(id);
}

ArchivedTransactionRestoreRefusedFailure::ArchivedTransactionRestoreRefusedFailure(std::int64_t transactionId)
    : Failure(FailureReason::internal, msg::storeArchivedTransaction(),
        QStringLiteral("transaction %1 was removed by an archive").arg(transactionId))
    , m_transactionId(transactionId)
{
}

namespace {
QString archivedMarkKey(std::int64_t id)
{
    return QStringLiteral("archive.removed.%1").arg(id);
}
} // namespace

void TransactionStore::markRemovedByArchive(const QList<std::int64_t> &ids)
{
    m_db.transaction([&] {
        for (const std::int64_t id : ids)
            m_db.setSetting(archivedMarkKey(id), QStringLiteral("1"));
    });
}

bool TransactionStore::isRemovedByArchive(std::int64_t id)
{
    return m_db.getSetting(archivedMarkKey(id)).has_value();
}

void TransactionStore::restoreTransaction(std::int64_t id)
{
    if (!restoreTransactions({id}).refused.isEmpty())
        throw ArchivedTransactionRestoreRefusedFailure(id);
}

namespace {

// The ids of the chunk that one query of "... IN (%1)" gives back; the
// statement text is the same for every full chunk, so the cache prepares it
// once per batch.
QSet<std::int64_t> idsAmong(AppDatabase &db, const QString &sqlWithIn, const QList<std::int64_t> &chunk,
    const QList<Value> &before = {})
{
    QSet<std::int64_t> out;
    out.reserve(chunk.size());
    QList<Value> args = before;
    args += detail::idValues(chunk);
    Statement st = detail::prepare(db, sqlWithIn.arg(detail::placeholders(chunk.size())), args);
    while (st.step())
        out.insert(st.columnInt64(0));
    return out;
}

QSet<std::int64_t> archivedAmong(AppDatabase &db, const QList<std::int64_t> &chunk)
{
    QList<Value> keys;
    keys.reserve(chunk.size());
    for (const std::int64_t id : chunk)
        keys.append(archivedMarkKey(id));
    Statement st = detail::prepare(db,
        QStringLiteral("SELECT \"key\" FROM settings WHERE \"key\" IN (%1)")
            .arg(detail::placeholders(chunk.size())),
        keys);
    QSet<std::int64_t> out;
    const qsizetype prefix = archivedMarkKey(0).size() - 1;
    while (st.step())
        out.insert(st.columnText(0).mid(prefix).toLongLong());
    return out;
}

// Sets deleted_at (and updated_at on a restore) of the chosen ids, 500 per
// statement, under one stamp for the whole list; `newest` is their own
// newest stamp when the caller has read it.
void writeTrashColumn(AppDatabase &db, const QList<std::int64_t> &ids, bool restore,
    std::optional<qint64> newest = std::nullopt)
{
    if (ids.isEmpty())
        return;
    const StampedRows rows {.ids = ids, .newestOfIds = newest};
    detail::stamped(db, db.tables().transactions(), rows, [&](std::int64_t stamp) {
        const QString sql = restore
            ? QStringLiteral("UPDATE transactions SET deleted_at = NULL, updated_at = ? WHERE id IN (%1)")
            : QStringLiteral("UPDATE transactions SET deleted_at = ? WHERE id IN (%1)");
        for (const QList<std::int64_t> &chunk : detail::chunksOf(ids)) {
            QList<Value> args {Value(stamp)};
            args += detail::idValues(chunk);
            detail::execute(db, sql.arg(detail::placeholders(chunk.size())), args);
        }
    });
}

} // namespace

namespace {

// The trash of the ids, each live row looked at once: whether it is a live
// trade's cash entry, and whether it is marked. Nothing is written when
// `unlessMarked` and a row that would go is marked.
std::optional<TrashedTransactions> trashRows(
    AppDatabase &db, const QList<std::int64_t> &ids, bool unlessMarked)
{
    return db.transaction([&]() -> std::optional<TrashedTransactions> {
        const QList<std::int64_t> distinct = detail::distinctIds(ids);
        TrashedTransactions out;
        out.done.reserve(distinct.size());
        // The rows that go carry their own newest stamp, which the trash's must pass.
        std::optional<qint64> newest;
        for (const QList<std::int64_t> &chunk : detail::chunksOf(distinct)) {
            QSet<std::int64_t> live;
            QSet<std::int64_t> cash;
            live.reserve(chunk.size());
            Statement st = detail::prepare(db,
                QStringLiteral("SELECT id, EXISTS (SELECT 1 FROM investment_transactions i WHERE "
                               "i.linked_transaction_id = transactions.id AND i.deleted_at IS NULL), "
                               "state IN (1, 2) OR (type = 3 AND transfer_state IN (1, 2)), "
                               "MAX(COALESCE(updated_at, 0), COALESCE(deleted_at, 0)) FROM transactions "
                               "WHERE id IN (%1) AND deleted_at IS NULL")
                    .arg(detail::placeholders(chunk.size())),
                detail::idValues(chunk));
            while (st.step()) {
                const std::int64_t id = st.columnInt64(0);
                live.insert(id);
                if (st.columnInt64(1) != 0) {
                    cash.insert(id);
                    continue;
                }
                if (unlessMarked && st.columnInt64(2) != 0)
                    return std::nullopt;
                newest = std::max(newest.value_or(0), qint64(st.columnInt64(3)));
            }
            for (const std::int64_t id : chunk) {
                if (!live.contains(id))
                    out.notThere.append(id);
                else if (cash.contains(id))
                    out.refused.append(id);
                else
                    out.done.append(id);
            }
        }
        writeTrashColumn(db, out.done, false, newest);
        return out;
    });
}

} // namespace

TrashedTransactions TransactionStore::trashTransactions(const QList<std::int64_t> &ids)
{
    return *trashRows(m_db, ids, false);
}

std::optional<TrashedTransactions> TransactionStore::trashTransactionsUnlessMarked(
    const QList<std::int64_t> &ids)
{
    return trashRows(m_db, ids, true);
}

TrashedTransactions TransactionStore::restoreTransactions(const QList<std::int64_t> &ids)
{
    return m_db.transaction([&] {
        const QList<std::int64_t> distinct = detail::distinctIds(ids);
        TrashedTransactions out;
        out.done.reserve(distinct.size());
        for (const QList<std::int64_t> &chunk : detail::chunksOf(distinct)) {
            const QSet<std::int64_t> trashed = idsAmong(m_db,
                QStringLiteral("SELECT id FROM transactions WHERE id IN (%1) AND deleted_at IS NOT NULL"),
                chunk);
            const QSet<std::int64_t> archived = archivedAmong(m_db, chunk);
            for (const std::int64_t id : chunk) {
                if (archived.contains(id))
                    out.refused.append(id);
                else if (!trashed.contains(id))
                    out.notThere.append(id);
                else
                    out.done.append(id);
            }
        }
        writeTrashColumn(m_db, out.done, true);
        return out;
    });
}

void TransactionStore::setTransactionState(
    std::int64_t id, TransactionState state, SetTransactionStateOptions options)
{
    detail::stamped(
        m_db, m_db.tables().transactions(), StampedRows {.ids = {id}}, [&](const QDateTime &stamp) {
            TransactionsCompanion c;
            if (options.source)
                c.state = code(state);
            if (options.transfer)
                c.transferState = detail::present(std::optional<std::int64_t>(code(state)));
            c.updatedAt = detail::present(std::optional<QDateTime>(stamp));
            m_db.tables().transactions().update(c, QStringLiteral("\"id\" = ?"), {id});
        });
}

namespace {

// A new row's children are written inside the transaction that inserted it,
// which rolls back as one: no savepoint of their own.
template<class F> void inOwnTransactionUnless(AppDatabase &db, bool ofNewRow, F &&body)
{
    if (ofNewRow && db.connection().transactionDepth() > 0)
        body();
    else
        db.transaction(body);
}

} // namespace

void TransactionStore::replaceSplits(
    std::int64_t transactionId, const QList<SplitDraft> &lines, bool ofNewRow)
{
    inOwnTransactionUnless(m_db, ofNewRow, [&] {
        if (lines.isEmpty() && !ofNewRow) {
            const bool had = !detail::selectInts(m_db,
                QStringLiteral("SELECT \"id\" FROM \"transaction_splits\" WHERE "
                               "\"transaction_id\" = ? LIMIT 1"),
                {transactionId})
                                  .isEmpty();
            if (had)
                m_db.markChildrenCleared(transactionId, QStringLiteral("s"));
        }
        const TransactionSplitsTable &splits = m_db.tables().transactionSplits();
        if (!ofNewRow) {
            detail::execute(m_db,
                QStringLiteral("DELETE FROM \"transaction_splits\" WHERE \"transaction_id\" = ?"),
                {transactionId});
        }
        for (const SplitDraft &line : lines) {
            TransactionSplitsCompanion c;
            c.transactionId = transactionId;
            c.categoryId = detail::present(line.categoryId);
            c.transferAccountId = detail::present(line.transferAccountId);
            c.amount = line.amount;
            c.comment = line.comment;
            splits.insert(c);
        }
        if (!ofNewRow)
            PurgeSteps(m_db).touchTransactionUpdatedAt(transactionId);
    });
}

void TransactionStore::replaceTransactionTags(
    std::int64_t transactionId, const QList<std::int64_t> &tagIds, bool ofNewRow)
{
    QList<std::int64_t> distinct;
    for (std::int64_t id : tagIds) {
        if (!distinct.contains(id))
            distinct.append(id);
    }
    inOwnTransactionUnless(m_db, ofNewRow, [&] {
        if (distinct.isEmpty() && !ofNewRow) {
            const bool had = !detail::selectInts(m_db,
                QStringLiteral("SELECT \"id\" FROM \"transaction_tags\" WHERE "
                               "\"transaction_id\" = ? LIMIT 1"),
                {transactionId})
                                  .isEmpty();
            if (had)
                m_db.markChildrenCleared(transactionId, QStringLiteral("t"));
        }
        const TransactionTagsTable &tags = m_db.tables().transactionTags();
        if (!ofNewRow) {
            detail::execute(m_db,
                QStringLiteral("DELETE FROM \"transaction_tags\" WHERE \"transaction_id\" = ?"),
                {transactionId});
        }
        for (std::int64_t tagId : distinct) {
            TransactionTagsCompanion c;
            c.transactionId = transactionId;
            c.tagId = tagId;
            tags.insert(c);
        }
        if (!ofNewRow)
            PurgeSteps(m_db).touchTransactionUpdatedAt(transactionId);
    });
}

QList<TransactionSplit> TransactionStore::splitsForTransaction(std::int64_t transactionId)
{
    return selectRows(
        m_db.tables().transactionSplits(), QStringLiteral("WHERE \"transaction_id\" = ?"), {transactionId});
}

QList<std::int64_t> TransactionStore::tagIdsForTransaction(std::int64_t transactionId)
{
    return detail::selectInts(m_db,
        QStringLiteral("SELECT \"tag_id\" FROM \"transaction_tags\" WHERE \"transaction_id\" = ?"),
        {transactionId});
}

QString TransactionStore::nextNumberForAccount(std::int64_t accountId)
{
    Statement statement = detail::prepare(m_db,
        QStringLiteral(
            "SELECT MAX(CAST(TRIM(number) AS INTEGER)) AS max_number FROM transactions WHERE account_id = ? "
            "AND deleted_at IS NULL AND TRIM(number) GLOB '[0-9]*' AND TRIM(number) NOT GLOB '*[^0-9]*'"),
        {accountId});
    if (!statement.step() || statement.isNull(0))
        return {};
    const qint64 maximum = statement.columnInt64(0);
    // SQLite's cast stops at the largest integer, so a longer digit string
    // reads as that: there is no next number to give.
    if (maximum <= 0 || maximum == std::numeric_limits<qint64>::max())
        return {};
    return QString::number(maximum + 1);
}

void TransactionStore::applySplitSignCorrection(const QList<SplitLineFix> &fixes)
{
    if (fixes.isEmpty())
        return;
    m_db.transaction([&] {
        const TransactionSplitsTable &splits = m_db.tables().transactionSplits();
        QList<std::int64_t> touched;
        for (const SplitLineFix &fix : fixes) {
            const QList<TransactionSplit> found
                = selectRows(splits, QStringLiteral("WHERE \"id\" = ?"), {fix.splitId});
            if (found.isEmpty() || found.first().transferAccountId || found.first().amount != fix.amountAsRead
                || found.first().amount.abs() != fix.correctedAmount.abs())
                throw StoreStateFailure(msg::storeSplitFixRefused(),
                    QStringLiteral("a split line correction may only flip the sign of a category line as "
                                   "it was read (split %1)")
                        .arg(fix.splitId));
            TransactionSplitsCompanion c;
            c.amount = fix.correctedAmount;
            c.updatedAt = detail::present(std::optional<QDateTime>(m_db.now()));
            splits.update(c, QStringLiteral("\"id\" = ?"), {fix.splitId});
            if (!touched.contains(found.first().transactionId))
                touched.append(found.first().transactionId);
        }
        PurgeSteps(m_db).touchTransactions(touched);
    });
}

QList<Transaction> TransactionStore::transactionsForAccount(
    std::int64_t accountId, std::optional<QDate> firstDay, int *unreadable, AccountReadSplit split)
{
    return queryTransactionsForAccount(m_db, accountId, firstDay, unreadable, split);
}

QList<QList<Transaction>> TransactionStore::transactionPartsForAccount(
    std::int64_t accountId, int *unreadable, AccountReadSplit split, const std::function<void()> &meanwhile)
{
    return readTransactionsForAccount(m_db, accountId, std::nullopt, unreadable, split, false, meanwhile);
}

QList<Transaction> TransactionStore::incomingTransferParents(std::int64_t accountId, int *unreadable)
{
    return queryIncomingTransferParents(m_db, accountId, unreadable);
}

QList<Transaction> TransactionStore::allTransactions()
{
    return selectRows(m_db.tables().transactions(), QStringLiteral("WHERE \"deleted_at\" IS NULL"));
}

QList<TransactionSplit> TransactionStore::splits()
{
    return selectRows(m_db.tables().transactionSplits());
}

QSet<std::int64_t> TransactionStore::transactionIdsWithAttachment()
{
    const QList<std::int64_t> ids = detail::selectInts(m_db,
        QStringLiteral("SELECT DISTINCT \"transaction_id\" FROM \"transaction_attachments\" WHERE "
                       "\"transaction_id\" IS NOT NULL AND \"deleted_at\" IS NULL"));
    return QSet<std::int64_t>(ids.begin(), ids.end());
}

QList<TransactionTag> TransactionStore::transactionTags()
{
    return selectRows(m_db.tables().transactionTags());
}

QList<Transaction> TransactionStore::transactionsForAccountAmong(
    std::int64_t accountId, const QList<std::int64_t> &ids, int *unreadable)
{
    QList<UnreadableRow> skipped;
    QList<Transaction> rows = amongChunks<Transaction>(ids, [&](const QList<std::int64_t> &chunk) {
        QList<Value> args {accountId, accountId};
        const QString in = inList(chunk, args);
        return selectRows(m_db.tables().transactions(),
            kLiveOfAccount + QStringLiteral(" AND \"id\" IN ") + in, args, &skipped);
    });
    if (unreadable)
        *unreadable += static_cast<int>(skipped.size());
    return rows;
}

QList<Transaction> TransactionStore::transactionsAmong(const QList<std::int64_t> &ids)
{
    return amongChunks<Transaction>(ids, [&](const QList<std::int64_t> &chunk) {
        QList<Value> args;
        const QString in = inList(chunk, args);
        return selectRows(m_db.tables().transactions(),
            QStringLiteral("WHERE \"deleted_at\" IS NULL AND \"id\" IN ") + in, args);
    });
}

QList<std::int64_t> TransactionStore::liveTransactionIdsAmong(const QList<std::int64_t> &ids)
{
    return amongChunks<std::int64_t>(ids, [&](const QList<std::int64_t> &chunk) {
        QList<Value> args;
        const QString in = inList(chunk, args);
        return detail::selectInts(m_db,
            QStringLiteral("SELECT \"id\" FROM \"transactions\" WHERE \"deleted_at\" IS NULL AND \"id\" IN ")
                + in,
            args);
    });
}

QList<TransactionSplit> TransactionStore::splitsOf(const QList<std::int64_t> &transactionIds)
{
    return amongChunks<TransactionSplit>(transactionIds, [&](const QList<std::int64_t> &chunk) {
        QList<Value> args;
        const QString in = inList(chunk, args);
        return selectRows(
            m_db.tables().transactionSplits(), QStringLiteral("WHERE \"transaction_id\" IN ") + in, args);
    });
}

QList<TransactionTag> TransactionStore::transactionTagsOf(const QList<std::int64_t> &transactionIds)
{
    return amongChunks<TransactionTag>(transactionIds, [&](const QList<std::int64_t> &chunk) {
        QList<Value> args;
        const QString in = inList(chunk, args);
        return selectRows(
            m_db.tables().transactionTags(), QStringLiteral("WHERE \"transaction_id\" IN ") + in, args);
    });
}

QSet<std::int64_t> TransactionStore::transactionIdsWithAttachmentAmong(const QList<std::int64_t> &ids)
{
    const QList<std::int64_t> found = amongChunks<std::int64_t>(ids, [&](const QList<std::int64_t> &chunk) {
        QList<Value> args;
        const QString in = inList(chunk, args);
        return detail::selectInts(m_db,
            QStringLiteral("SELECT DISTINCT \"transaction_id\" FROM \"transaction_attachments\" WHERE "
                           "\"deleted_at\" IS NULL AND \"transaction_id\" IN ")
                + in,
            args);
    });
    return QSet<std::int64_t>(found.begin(), found.end());
}

QList<std::int64_t> TransactionStore::transactionIdsOfChildRows(
    const QString &childTable, const QList<std::int64_t> &rowIds)
{
    // The table name is one of three known children, never a caller's text.
    static const QStringList children {QStringLiteral("transaction_splits"),
        QStringLiteral("transaction_tags"), QStringLiteral("transaction_attachments")};
    if (!children.contains(childTable))
        throw std::invalid_argument("transactionIdsOfChildRows: not a child table of transactions");
    // Chunks may name one transaction twice; the caller asks for distinct ids.
    return detail::distinctIds(amongChunks<std::int64_t>(rowIds, [&](const QList<std::int64_t> &chunk) {
        QList<Value> args;
        const QString in = inList(chunk, args);
        return detail::selectInts(m_db,
            QStringLiteral("SELECT DISTINCT \"transaction_id\" FROM \"") + childTable
                + QStringLiteral("\" WHERE \"transaction_id\" IS NOT NULL AND \"id\" IN ") + in,
            args);
    }));
}

} // namespace tl::db
