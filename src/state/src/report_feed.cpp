#include "tl_state/report_feed.h"

#include "tl_state/early_home_reads_internal.h"
#include "tl_state/transaction_scan_parts.h"

#include "tl_core/enums.h"

#include "tl_schema/converters.h"
#include "tl_schema/table_registry.h"
#include "tl_sql/connection.h"
#include "tl_sql/small_cache_scope.h"
#include "tl_sql/statement.h"
#include "tl_sql/watched_query.h"
#include "tl_store/app_database.h"
#include "tl_store/database_thread.h"

#include <QHash>

#include <algorithm>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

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
// Each memo seen is kept with its hash in one open table, so that a look-up
// compares texts only when their hashes match, and growing it reads no text.
class SharedMemos {
public:
    // The memos of the parts of one pass, shared under a lock.
    struct Across {
        std::mutex mutex;
        std::unique_ptr<SharedMemos> memos = std::make_unique<SharedMemos>();
    };

    SharedMemos() = default;
    // A part's: a memo new here is first shared across the parts, so that
    // the parts' rows hold one copy of each between them.
    explicit SharedMemos(Across *across)
        : m_across(across)
    {
    }

    void share(QString &text)
    {
        if (text.isEmpty())
            return;
        if (2 * (m_used + 1) > m_slots.size())
            grow();
        const std::size_t hash = qHash(text, m_seed);
        const std::size_t mask = m_slots.size() - 1;
        for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
            Slot &slot = m_slots[at];
            if (slot.text.isEmpty()) {
                if (m_across) {
                    const std::lock_guard lock(m_across->mutex);
                    m_across->memos->share(text);
                }
                slot = {.hash = hash, .text = text};
                ++m_used;
                return;
            }
            if (slot.hash == hash && slot.text == text) {
                text = slot.text;
                return;
            }
        }
    }

private:
    struct Slot {
        std::size_t hash = 0;
        QString text; // empty: a free slot
    };

    void grow()
    {
        std::vector<Slot> slots(std::max<std::size_t>(64, 2 * m_slots.size()));
        const std::size_t mask = slots.size() - 1;
        for (Slot &slot : m_slots) {
            if (slot.text.isEmpty())
                continue;
            std::size_t at = slot.hash & mask;
            while (!slots[at].text.isEmpty())
                at = (at + 1) & mask;
            slots[at] = std::move(slot);
        }
        m_slots = std::move(slots);
    }

    Across *m_across = nullptr;
    std::size_t m_seed = QHashSeed::globalSeed();
    std::vector<Slot> m_slots;
    std::size_t m_used = 0;
};

// Every row passes; a window keeps the rows of its days.
template<class Row> using Keep = std::function<bool(const Row &)>;

// Each row the query steps to that `keep` keeps, handed to `put` in order.
template<class Row, class Read, class Put>
void readRowsInto(db::Connection &c, const std::string &sql, Read readRow, const Keep<Row> &keep, Put put)
{
    SharedMemos memos;
    db::Statement s = c.prepare(sql);
    while (s.step()) {
        Row row = readRow(s);
        if (keep && !keep(row))
            continue;
        if constexpr (std::is_same_v<Row, ReportTransaction> || std::is_same_v<Row, ReportSplit>)
            memos.share(row.comment);
        put(std::move(row));
    }
}

template<class Row, class Read>
QList<Row> readRows(db::Connection &c, const std::string &sql, Read readRow, const Keep<Row> &keep = {})
{
    QList<Row> out;
    readRowsInto<Row>(c, sql, readRow, keep, [&out](Row &&row) { out.push_back(std::move(row)); });
    return out;
}

// The rows of a whole table's read (in id order) straight into the chunks a
// patch keeps, sized by the span of the table's ids: no flat list to copy.
template<class Row, class Read>
db::RowListWhole<Row> readWholeTable(
    db::Connection &c, const char *table, const std::string &sql, Read readRow)
{
    qsizetype span = 0;
    {
        // Each end by a query of its own: SQLite reads a lone min() or max()
        // from an end of the table but scans it for both in one statement.
        const std::string of = std::string(" FROM ") + table;
        db::Statement last = c.prepare("SELECT max(id)" + of);
        db::Statement first = c.prepare("SELECT min(id)" + of);
        if (last.step() && first.step() && !last.isNull(0) && !first.isNull(0))
            span = qsizetype(std::max<qint64>(0, last.columnInt64(0) - first.columnInt64(0) + 1));
    }
    db::RowListWholeBuilder<Row> rows(db::RowListPatch<Row, db::AppDatabase>::chunkRowsFor(span));
    readRowsInto<Row>(
        c, sql + " ORDER BY id", readRow, {}, [&rows](Row &&row) { rows.append(std::move(row)); });
    return rows.take();
}

template<class Row, class Read>
QList<Row> readRows(db::AppDatabase &d, const std::string &sql, Read readRow, const Keep<Row> &keep = {})
{
    return readRows<Row>(d.connection(), sql, readRow, keep);
}

constexpr int kScanCacheKiB = 2048;
// A reader of a part reads each page once but for the table's upper levels.
constexpr int kReaderCacheKiB = 64;

// The types of trade that book a cash row: buys, sales and reinvestments.
std::string tradeTypes()
{
    using T = InvestmentTransactionType;
    QStringList codes;
    for (T type :
        {T::buy, T::sell, T::reinvest, T::reinvestShortTermCapitalGain, T::reinvestLongTermCapitalGain})
        codes << QString::number(code(type));
    return QStringLiteral("(%1)").arg(codes.join(QLatin1Char(','))).toStdString();
}

// Whether a live buy, sale or reinvestment booked the row as its cash.
std::string tradeCashColumn()
{
    return "EXISTS (SELECT 1 FROM investment_transactions AS trade WHERE trade.linked_transaction_id = "
           "transactions.id AND trade.deleted_at IS NULL AND trade.type IN "
        + tradeTypes() + ")";
}

const std::string kTransactionColumns
    = "SELECT id, account_id, date, type, state, payee_id, category_id, amount, number, comment, "
      "transfer_account_id, transfer_amount";
const std::string kTransactionsText
    = kTransactionColumns + ", " + tradeCashColumn() + " FROM transactions WHERE deleted_at IS NULL";
const char *const kTransactions = kTransactionsText.c_str();
const char *const kSplits
    = "SELECT id, transaction_id, category_id, transfer_account_id, amount, comment FROM transaction_splits";
const char *const kTags = "SELECT id, transaction_id, tag_id FROM transaction_tags";

// The columns of kTransactionsText before its trade's cash.
ReportTransaction transactionColumnsOf(const db::Statement &s)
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
    return t;
}

ReportTransaction transactionOf(const db::Statement &s)
{
    ReportTransaction t = transactionColumnsOf(s);
    t.tradeCash = s.columnInt64(12) != 0;
    return t;
}

// Every live transaction in id order, as kTransactionsText reads them: the
// trades' cash rows found by one read of the trades, not a look-up per row.
db::RowListWhole<ReportTransaction> readAllTransactions(db::AppDatabase &d)
{
    const db::SmallCacheScope smallCache(d.connection(), kScanCacheKiB);
    std::vector<qint64> cash;
    {
        db::Statement s = d.connection().prepare(
            "SELECT linked_transaction_id FROM investment_transactions WHERE linked_transaction_id IS NOT "
            "NULL AND deleted_at IS NULL AND type IN "
            + tradeTypes());
        while (s.step())
            cash.push_back(s.columnInt64(0));
    }
    std::sort(cash.begin(), cash.end());
    auto next = cash.cbegin();
    return readWholeTable<ReportTransaction>(d.connection(), "transactions",
        kTransactionColumns + " FROM transactions WHERE deleted_at IS NULL", [&](const db::Statement &s) {
            ReportTransaction t = transactionColumnsOf(s);
            next = std::lower_bound(next, cash.cend(), qint64(t.id));
            t.tradeCash = next != cash.cend() && *next == t.id;
            return t;
        });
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

// The reads of one list keyed by its own table's rowid (`id`: its column
// in the query), in id order.
template<class Row, class ReadRow>
db::RowListReads<Row, db::AppDatabase> readsOf(
    std::string sql, ReadRow readRow, Keep<Row> keep = {}, std::string id = "id")
{
    return {.query =
                [sql, readRow, keep, id](db::AppDatabase &d) {
                    // A pass over the whole table: through a small cache, so
                    // its pages do not each stay in memory after it.
                    const db::SmallCacheScope smallCache(d.connection(), kScanCacheKiB);
                    return readRows<Row>(d, sql + " ORDER BY " + id, readRow, keep);
                },
        .readIds =
            [sql, readRow, keep, id](db::AppDatabase &d, std::span<const qint64> ids) {
                return ids.empty() ? QList<Row> {}
                                   : readRows<Row>(d, withIds(sql, ids, id.c_str()), readRow, keep);
            },
        .idOf = [](const Row &r) { return qint64(r.id); },
        .before = [](const Row &a, const Row &b) { return a.id < b.id; },
        .made = {},
        .byId = true};
}

// A whole read of a table's list straight into its chunks.
template<class Row, class ReadRow>
std::function<std::optional<db::RowListWhole<Row>>(db::AppDatabase &)> wholeTable(
    const char *table, const char *sql, ReadRow readRow)
{
    return [table, sql, readRow](db::AppDatabase &d) -> std::optional<db::RowListWhole<Row>> {
        const db::SmallCacheScope smallCache(d.connection(), kScanCacheKiB);
        return readWholeTable<Row>(d.connection(), table, sql, readRow);
    };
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
    // Whole reads go straight into the chunks the patches keep.
    m_held->transactions.reads.made
        = [](db::AppDatabase &d) -> std::optional<db::RowListWhole<ReportTransaction>> {
        return readAllTransactions(d);
    };
    m_held->splits.reads.made = wholeTable<ReportSplit>("transaction_splits", kSplits, splitOf);
    m_held->tags.reads.made = wholeTable<ReportTransactionTag>("transaction_tags", kTags, tagOf);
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

DateRange homeDays(QDate today)
{
    const QDate month(today.year(), today.month(), 1);
    // The local day may be a day off, in the next year already.
    return {month.addMonths(-12), QDate(today.addDays(1).year() + 1, 1, 31)};
}

DateRange recentWindow(QDate today)
{
    const DateRange days = homeDays(today);
    return {days.start().addMonths(-1), days.end().addMonths(1)};
}

namespace {

// A stored day not at its usual hour is read in the local zone and may fall
// on the day before or after its UTC date: the SQL bounds leave room for it,
// the rows' days decide.
constexpr std::int64_t kStoredDayMargin = 2 * 86400;

std::string nearWindow(const std::string &date, const DateRange &window)
{
    return date + " >= " + std::to_string(db::CalendarDayConverter::toSql(window.start()) - kStoredDayMargin)
        + " AND " + date
        + " <= " + std::to_string(db::CalendarDayConverter::toSql(window.end()) + kStoredDayMargin);
}

std::string windowedSql(std::string sql, const char *date, const DateRange &window)
{
    sql += sql.find(" WHERE ") == std::string::npos ? " WHERE " : " AND ";
    return sql + nearWindow(date, window);
}

// Newest first, as the recent card orders them.
struct DayAndId {
    QDate day;
    qint64 id = 0;
    [[nodiscard]] bool newerThan(const DayAndId &o) const { return day != o.day ? day > o.day : id > o.id; }
};

// Each account's kRecentRows newest rows outside the window, as the account
// or the transfer's other side, from the rows a pass offers; then those rows
// whole.
class NewestOutside {
public:
    explicit NewestOutside(const DateRange &window)
        : m_window(window)
    {
    }

    // The row's id, account, transfer account and stored day at these columns.
    void offer(const db::Statement &s, int id, int account, int transferAccount, int day)
    {
        const DayAndId row {db::CalendarDayConverter::fromSql(s.columnInt64(day)), s.columnInt64(id)};
        if (m_window.contains(row.day))
            return;
        const qint64 own = s.columnInt64(account);
        offer(own, row);
        if (const std::optional<qint64> other = s.columnOptionalInt64(transferAccount);
            other && *other != own)
            offer(*other, row);
    }

    [[nodiscard]] QList<ReportTransaction> read(db::Connection &c) const
    {
        std::vector<qint64> ids;
        for (const std::vector<DayAndId> &kept : m_newest)
            for (const DayAndId &row : kept)
                ids.push_back(row.id);
        if (ids.empty())
            return {};
        std::sort(ids.begin(), ids.end());
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        return readRows<ReportTransaction>(
            c, withIds(kTransactionsText, ids, "id") + " ORDER BY id", transactionOf);
    }

    // What another pass kept, as if this one had been offered its rows too.
    void take(const NewestOutside &other)
    {
        for (auto it = other.m_newest.cbegin(); it != other.m_newest.cend(); ++it)
            for (const DayAndId &row : *it)
                offer(it.key(), row);
    }

private:
    void offer(qint64 account, const DayAndId &row)
    {
        std::vector<DayAndId> &kept = m_newest[account];
        if (kept.size() == std::size_t(kRecentRows) && !row.newerThan(kept.back()))
            return;
        kept.insert(std::upper_bound(kept.begin(), kept.end(), row,
                        [](const DayAndId &a, const DayAndId &b) { return a.newerThan(b); }),
            row);
        if (kept.size() > std::size_t(kRecentRows))
            kept.pop_back();
    }

    DateRange m_window;
    QHash<qint64, std::vector<DayAndId>> m_newest;
};

// The rows outside the window by their cheap columns alone.
QList<ReportTransaction> readOutside(db::AppDatabase &d, const DateRange &window)
{
    const db::SmallCacheScope smallCache(d.connection(), kScanCacheKiB);
    const std::string scan = "SELECT id, account_id, transfer_account_id, date FROM transactions WHERE "
                             "deleted_at IS NULL AND (date < "
        + std::to_string(db::CalendarDayConverter::toSql(window.start()) + kStoredDayMargin) + " OR date > "
        + std::to_string(db::CalendarDayConverter::toSql(window.end()) - kStoredDayMargin) + ")";
    NewestOutside newest(window);
    db::Statement s = d.connection().prepare(scan);
    while (s.step())
        newest.offer(s, 0, 1, 2, 3);
    return newest.read(d.connection());
}

// What an early pass of the window found: its rows as the window's list
// holds them after a whole read.
struct EarlyFeed {
    db::RowListWhole<ReportTransaction> rows;
    std::optional<QList<ReportTransaction>> outside;
};

using PartsRun = std::function<bool(const std::function<void(int k, db::Connection &connection)> &read)>;

// The pass of readWindowAndOutside: in parts side by side when `runParts`
// reads every part, else whole on `whole` (none: then none at all); the rows
// outside read by id on `whole`. Each part puts the window's rows straight
// into chunks of its own, which join in id order as they are: no list of
// every row is made, moved or freed on the way.
std::optional<db::RowListWhole<ReportTransaction>> windowPass(db::Connection *whole, db::Connection &byId,
    const DateRange &window, const TransactionScanParts &parts, const PartsRun &runParts,
    std::optional<QList<ReportTransaction>> &outside)
{
    const std::string sql
        = "SELECT id, account_id, date, type, state, payee_id, category_id, amount, number, "
          "comment, transfer_account_id, transfer_amount, CASE WHEN "
        + nearWindow("date", window) + " THEN " + tradeCashColumn()
        + " ELSE 0 END FROM transactions WHERE deleted_at IS NULL";
    using Chunks = db::RowListWholeBuilder<ReportTransaction>;
    // Sized as for the whole table, which the window's rows never outnumber.
    const qsizetype chunkRows
        = db::RowListPatch<ReportTransaction, db::AppDatabase>::chunkRowsFor(qsizetype(parts.span()));
    SharedMemos::Across memos;
    struct Part {
        Chunks rows;
        SharedMemos memos;
        NewestOutside newest;
    };
    const auto fresh = [&] {
        return Part {
            .rows = Chunks(chunkRows), .memos = SharedMemos(&memos), .newest = NewestOutside(window)};
    };
    const auto pass = [&window](db::Statement &s, Part &into) {
        while (s.step()) {
            if (!window.contains(db::CalendarDayConverter::fromSql(s.columnInt64(2)))) {
                into.newest.offer(s, 0, 1, 10, 2);
                continue;
            }
            ReportTransaction row = transactionOf(s);
            into.memos.share(row.comment);
            into.rows.append(std::move(row));
        }
    };
    std::vector<Part> read;
    for (int k = 0; k < parts.count(); ++k)
        read.push_back(fresh());
    const bool split = parts.count() > 1 && runParts([&](int k, db::Connection &connection) {
        db::Statement s = connection.prepare(sql + parts.clause(k) + " ORDER BY id");
        pass(s, read[std::size_t(k)]);
    });
    if (!split) {
        if (!whole)
            return std::nullopt;
        read.clear();
        read.push_back(fresh());
        db::Statement s = whole->prepare(sql + " ORDER BY id");
        pass(s, read.front());
    }
    QList<QList<ReportTransaction>> chunks;
    NewestOutside newest(window);
    for (Part &part : read) {
        chunks.append(part.rows.take().rows.chunks());
        newest.take(part.newest);
    }
    read.clear();
    outside = newest.read(byId);
    db::RowListWhole<ReportTransaction> out {
        .rows = db::RowList<ReportTransaction>::fromChunks(std::move(chunks)),
        .chunkRows = chunkRows,
        .serials = {},
        .chunkOf = {}};
    out.numberChunks({});
    return out;
}

// The window's rows and the rows outside it in one pass over the table: the
// window's rows whole (a trade's cash looked up for them alone), the others
// offered by their cheap columns.
db::RowListWhole<ReportTransaction> readWindowAndOutside(
    db::AppDatabase &d, const DateRange &window, std::optional<QList<ReportTransaction>> &outside)
{
    const db::SmallCacheScope smallCache(d.connection(), kScanCacheKiB);
    const TransactionScanParts parts(d);
    std::optional<db::RowListWhole<ReportTransaction>> rows = windowPass(
        &d.connection(), d.connection(), window, parts,
        [&](const auto &read) { return parts.run(d, kReaderCacheKiB, read); }, outside);
    return std::move(*rows);
}

// Whether a commit's rows of these ids reach outside the window: a row there
// now, or one of the rows kept outside before.
bool reachesOutside(db::AppDatabase &d, std::span<const qint64> ids, const DateRange &window,
    const QList<ReportTransaction> &outside)
{
    for (const ReportTransaction &t : outside)
        if (std::binary_search(ids.begin(), ids.end(), qint64(t.id)))
            return true;
    db::Statement s = d.connection().prepare(
        withIds("SELECT date FROM transactions WHERE deleted_at IS NULL", ids, "id"));
    while (s.step())
        if (!window.contains(db::CalendarDayConverter::fromSql(s.columnInt64(0))))
            return true;
    return false;
}

const char *const kWindowSplits
    = "SELECT s.id, s.transaction_id, s.category_id, s.transfer_account_id, s.amount, "
      "s.comment FROM transaction_splits AS s JOIN transactions AS t ON t.id = "
      "s.transaction_id";

} // namespace
} // namespace tl::report_feed

namespace tl {

std::future<std::shared_ptr<void>> startEarlyFeed(
    EarlyReaderOpener open, const TransactionScanParts &parts, const DateRange &window)
{
    auto promise = std::make_shared<std::promise<std::shared_ptr<void>>>();
    std::future<std::shared_ptr<void>> out = promise->get_future();
    earlyPassPool().start([open = std::move(open), parts, window, promise] {
        std::shared_ptr<report_feed::EarlyFeed> found;
        try {
            constexpr int cacheKiB = report_feed::kReaderCacheKiB;
            const std::unique_ptr<db::Connection> first = open(0, cacheKiB);
            const auto openPart = [&open](int k) { return open(k, cacheKiB); };
            auto pass = std::make_shared<report_feed::EarlyFeed>();
            std::optional<db::RowListWhole<reports::ReportTransaction>> rows = report_feed::windowPass(
                nullptr, *first, window, parts,
                [&](const auto &read) { return parts.runOn(*first, openPart, read); }, pass->outside);
            if (rows) {
                pass->rows = std::move(*rows);
                found = std::move(pass);
            }
        } catch (...) {
            found.reset();
        }
        promise->set_value(std::move(found));
    });
    return out;
}

} // namespace tl

namespace tl::report_feed {

struct RecentReader::Held {
    explicit Held(DateRange days)
        : window(days)
        , transactions {&TableRegistry::transactions,
              readsOf<ReportTransaction>(windowedSql(kTransactionsText, "date", days), transactionOf,
                  [days](const ReportTransaction &t) { return days.contains(t.date); })}
        // Lines of deleted transactions too, so that a restored one has its
        // lines; those of a transaction just outside may come along.
        , splits {&TableRegistry::transactionSplits,
              readsOf<ReportSplit>(windowedSql(kWindowSplits, "t.date", days), splitOf, {}, "s.id")}
    {
        // A whole read of the window brings the rows outside it along; the
        // first may take them from an early pass.
        transactions.reads.query = [this](db::AppDatabase &d) {
            const db::RowListWhole<ReportTransaction> read = readWindowAndOutside(d, window, scanned);
            return QList<ReportTransaction>(read.rows.begin(), read.rows.end());
        };
        transactions.reads.made
            = [this](db::AppDatabase &d) -> std::optional<db::RowListWhole<ReportTransaction>> {
            EarlyHomeReads *early = EarlyHomeReads::of(d);
            const auto found = std::static_pointer_cast<EarlyFeed>(early ? early->takeFeed(window) : nullptr);
            if (!found)
                return readWindowAndOutside(d, window, scanned);
            scanned = std::move(found->outside);
            return std::move(found->rows);
        };
    }
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;

    DateRange window;
    Followed<ReportTransaction> transactions;
    Followed<ReportSplit> splits;
    reports::Rows<ReportTransactionTag> noTags;
    std::optional<QList<ReportTransaction>> outside;
    // What the last whole read of the window found outside it, until taken.
    std::optional<QList<ReportTransaction>> scanned;
};

RecentReader::RecentReader(DateRange window)
    : m_held(std::make_unique<Held>(window))
{
}

RecentReader::~RecentReader() = default;

QList<db::WatchedTable> RecentReader::tables()
{
    return {&TableRegistry::transactions, &TableRegistry::transactionSplits};
}

RecentFeed RecentReader::read(db::AppDatabase &d, const db::PendingChanges &pending)
{
    Held &h = *m_held;
    const QString transactions = db::WatchedTable(&TableRegistry::transactions).sqlNameIn(d.tables());
    const bool changed = pending.everything || pending.changes.tables.contains(transactions);
    const std::optional<std::vector<qint64>> ids
        = changed ? db::patchIds(pending, transactions, {transactions}) : std::nullopt;
    RecentFeed out {.start = h.window.start(), .end = h.window.end(), .rows = {}, .outside = {}};
    h.scanned.reset();
    out.rows.transactions = h.transactions.update(d, pending);

    // A transaction whose day comes into the window brings lines its commit
    // may not have written: the lines of every changed transaction are read
    // again with the lines that changed.
    db::PendingChanges forLines = pending;
    if (changed && !ids)
        forLines.everything = true;
    else if (ids && !ids->empty()) {
        const QString lines = db::WatchedTable(&TableRegistry::transactionSplits).sqlNameIn(d.tables());
        db::Statement s
            = d.connection().prepare(withIds("SELECT id FROM transaction_splits", *ids, "transaction_id"));
        std::vector<qint64> lineIds;
        while (s.step())
            lineIds.push_back(s.columnInt64(0));
        if (!lineIds.empty()) {
            db::RowChanges &rows = forLines.changes.of(lines);
            rows.updated.insert(rows.updated.end(), lineIds.begin(), lineIds.end());
            forLines.changes.tables.insert(lines);
        }
    }
    out.rows.splits = h.splits.update(d, forLines);
    out.rows.tags = h.noTags;

    try {
        std::optional<QList<ReportTransaction>> fresh = std::exchange(h.scanned, std::nullopt);
        if (!fresh
            && (!h.outside || (changed && !ids)
                || (ids && !ids->empty() && reachesOutside(d, *ids, h.window, *h.outside))))
            fresh = readOutside(d, h.window);
        if (fresh && (!h.outside || !(*fresh == *h.outside)))
            h.outside = std::move(fresh);
    } catch (...) {
        h.outside.reset();
        throw;
    }
    out.outside = *h.outside;
    return out;
}

int RecentReader::patches() const noexcept
{
    int n = 0;
    if (m_held->transactions.patch)
        n += m_held->transactions.patch->patches();
    if (m_held->splits.patch)
        n += m_held->splits.patch->patches();
    return n;
}

RecentFeed readRecent(db::AppDatabase &d, DateRange window)
{
    RecentReader reader(window);
    return reader.read(d, db::PendingChanges {.everything = true, .changes = {}});
}

} // namespace tl::report_feed
