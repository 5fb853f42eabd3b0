#include "tl_state/report_feed.h"

#include "tl_core/enums.h"

#include "tl_schema/converters.h"
#include "tl_schema/table_registry.h"
#include "tl_sql/connection.h"
#include "tl_sql/small_cache_scope.h"
#include "tl_sql/statement.h"
#include "tl_store/app_database.h"
#include "tl_store/database_thread.h"

#include <QSet>

#include <string>
#include <type_traits>

namespace tl::report_feed {
namespace {

using db::TableRegistry;
using reports::ReportSplit;
using reports::ReportTransaction;
using reports::ReportTransactionTag;

// An amount that does not read as a decimal gives nothing rather than
// failing every report over one row.
Decimal amountAt(const db::Statement &s, int column)
{
    return Decimal::tryParse(s.columnUtf8(column)).value_or(Decimal {});
}

std::optional<std::int64_t> optionalId(const db::Statement &s, int column)
{
    return s.columnOptionalInt64(column);
}

// "WHERE ..." with " AND id IN (...)" for the rows of a patch.
std::string withIds(std::string sql, std::span<const qint64> ids, const char *column)
{
    if (ids.empty())
        return sql;
    sql += sql.find(" WHERE ") == std::string::npos ? " WHERE " : " AND ";
    sql += column;
    sql += " IN (";
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i > 0)
            sql += ',';
        sql += std::to_string(ids[i]);
    }
    sql += ')';
    return sql;
}

// One copy of each memo a read meets again: the feed holds every row of the
// document, and memos repeat (a payee's usual one, a schedule's, a bank's).
class SharedMemos {
public:
    void share(QString &text)
    {
        if (text.isEmpty())
            return;
        const auto seen = m_seen.constFind(text);
        if (seen != m_seen.cend())
            text = *seen;
        else
            m_seen.insert(text);
    }

private:
    QSet<QString> m_seen;
};

template<class Row, class Read> QList<Row> readRows(db::AppDatabase &d, const std::string &sql, Read readRow)
{
    QList<Row> out;
    SharedMemos memos;
    db::Statement s = d.connection().prepare(sql);
    while (s.step()) {
        out.push_back(readRow(s));
        if constexpr (std::is_same_v<Row, ReportTransaction> || std::is_same_v<Row, ReportSplit>)
            memos.share(out.back().comment);
    }
    return out;
}

constexpr int kScanCacheKiB = 2048;

// Whether a live buy, sale or reinvestment booked the row as its cash.
std::string tradeCashColumn()
{
    using T = InvestmentTransactionType;
    QStringList codes;
    for (T type :
        {T::buy, T::sell, T::reinvest, T::reinvestShortTermCapitalGain, T::reinvestLongTermCapitalGain})
        codes << QString::number(code(type));
    return "EXISTS (SELECT 1 FROM investment_transactions AS trade WHERE trade.linked_transaction_id = "
           "transactions.id AND trade.deleted_at IS NULL AND trade.type IN ("
        + codes.join(QLatin1Char(',')).toStdString() + "))";
}

const std::string kTransactionsText
    = "SELECT id, account_id, date, type, state, payee_id, category_id, amount, number, comment, "
      "transfer_account_id, transfer_amount, "
    + tradeCashColumn() + " FROM transactions WHERE deleted_at IS NULL";
const char *const kTransactions = kTransactionsText.c_str();
const char *const kSplits
    = "SELECT id, transaction_id, category_id, transfer_account_id, amount, comment FROM transaction_splits";
const char *const kTags = "SELECT id, transaction_id, tag_id FROM transaction_tags";

ReportTransaction transactionOf(const db::Statement &s)
{
    ReportTransaction t {.id = s.columnInt64(0),
        .accountId = s.columnInt64(1),
        .date = db::CalendarDayConverter::fromSql(s.columnInt64(2)),
        .type = int(s.columnInt64(3)),
        .state = int(s.columnInt64(4)),
        .payeeId = optionalId(s, 5),
        .categoryId = optionalId(s, 6),
        .amount = amountAt(s, 7),
        .number = s.columnText(8),
        .comment = s.columnText(9),
        .transferAccountId = optionalId(s, 10)};
    if (!s.isNull(11))
        t.transferAmount = amountAt(s, 11);
    t.tradeCash = s.columnInt64(12) != 0;
    return t;
}

ReportSplit splitOf(const db::Statement &s)
{
    return {.id = s.columnInt64(0),
        .transactionId = s.columnInt64(1),
        .categoryId = optionalId(s, 2),
        .transferAccountId = optionalId(s, 3),
        .amount = amountAt(s, 4),
        .comment = s.columnText(5)};
}

ReportTransactionTag tagOf(const db::Statement &s)
{
    return {.id = s.columnInt64(0), .transactionId = s.columnInt64(1), .tagId = s.columnInt64(2)};
}

// The reads of one list keyed by its own table's rowid, in id order.
template<class Row, class ReadRow>
db::RowListReads<Row, db::AppDatabase> readsOf(const char *sql, ReadRow readRow)
{
    return {.query =
                [sql, readRow](db::AppDatabase &d) {
                    // A pass over the whole table: through a small cache, so
                    // its pages do not each stay in memory after it.
                    const db::SmallCacheScope smallCache(d.connection(), kScanCacheKiB);
                    return readRows<Row>(d, std::string(sql) + " ORDER BY id", readRow);
                },
        .readIds =
            [sql, readRow](db::AppDatabase &d, std::span<const qint64> ids) {
                return ids.empty() ? QList<Row> {} : readRows<Row>(d, withIds(sql, ids, "id"), readRow);
            },
        .idOf = [](const Row &r) { return qint64(r.id); },
        .before = [](const Row &a, const Row &b) { return a.id < b.id; }};
}

// One list and the table it follows.
template<class Row> struct Followed {
    db::WatchedTable table;
    db::RowListReads<Row, db::AppDatabase> reads;
    std::optional<db::RowListPatch<Row, db::AppDatabase>> patch {};
    std::optional<reports::Rows<Row>> last {};

    reports::Rows<Row> update(db::AppDatabase &d, const db::PendingChanges &pending)
    {
        const QString name = table.sqlNameIn(d.tables());
        if (last && !pending.everything && !pending.changes.tables.contains(name))
            return *last;
        if (!patch) {
            db::RowListReads<Row, db::AppDatabase> named = reads;
            named.keyTable = name;
            named.tables = {name};
            patch.emplace(std::move(named));
        }
        try {
            last = patch->update(d, pending);
        } catch (...) {
            last.reset();
            throw;
        }
        return *last;
    }
};

} // namespace

struct FeedReader::Held {
    Followed<ReportTransaction> transactions {
        &TableRegistry::transactions, readsOf<ReportTransaction>(kTransactions, transactionOf)};
    Followed<ReportSplit> splits {&TableRegistry::transactionSplits, readsOf<ReportSplit>(kSplits, splitOf)};
    Followed<ReportTransactionTag> tags {
        &TableRegistry::transactionTags, readsOf<ReportTransactionTag>(kTags, tagOf)};
};

FeedReader::FeedReader()
    : m_held(std::make_unique<Held>())
{
}

FeedReader::~FeedReader() = default;

QList<db::WatchedTable> FeedReader::tables()
{
    return {&TableRegistry::transactions, &TableRegistry::transactionSplits, &TableRegistry::transactionTags};
}

ReportFeedRows FeedReader::read(db::AppDatabase &d, const db::PendingChanges &pending)
{
    return {.transactions = m_held->transactions.update(d, pending),
        .splits = m_held->splits.update(d, pending),
        .tags = m_held->tags.update(d, pending)};
}

int FeedReader::patches() const noexcept
{
    int n = 0;
    if (m_held->transactions.patch)
        n += m_held->transactions.patch->patches();
    if (m_held->splits.patch)
        n += m_held->splits.patch->patches();
    if (m_held->tags.patch)
        n += m_held->tags.patch->patches();
    return n;
}

ReportFeedRows readAll(db::AppDatabase &d)
{
    FeedReader reader;
    return reader.read(d, db::PendingChanges {.everything = true, .changes = {}});
}

} // namespace tl::report_feed
