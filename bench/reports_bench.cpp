// The reports' figures over the register benchmark's document with split
// lines, transfers and a second currency (100,000 transactions), on tmpfs:
// category totals and the monthly cash flow from the feed's rows against
// one SQL GROUP BY of the same converted figures; category by month with
// its roll-up; the feed's first read against the same columns read raw; a
// one-row edit until the shared feed cell delivers; and the memory the
// feed holds. bench/ratios.py turns a JSON run into ratios.
#include "bench_document.h"

#include "tl_core/finance/currency_identity.h"
#include "tl_document/document_database.h"
#include "tl_document/document_database_calls.h"
#include "tl_reports/aggregations.h"
#include "tl_reports/base_converter.h"
#include "tl_schema/converters.h"
#include "tl_sql/connection.h"
#include "tl_state/areas/reports/report_cells.h"
#include "tl_state/report_feed.h"
#include "tl_store/database_thread.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <malloc.h>

#include <chrono>
#include <functional>
#include <memory>

namespace {

using namespace tl::reports;

// Also sizes the reserve in the raw read and picks the middle row that BM_EditToFeed changes.
constexpr int kTransactions = 100'000;
const SeedExtras kExtras {.splitEvery = 10, .transferEvery = 25, .secondCurrency = true};

// Made on first use and removed at exit. documentPath() and inputs() both reach it while they are
// being initialised, so it is destroyed after them and the database in Inputs closes before its
// directory goes.
QTemporaryDir &benchDir()
{
    static QTemporaryDir dir(QStringLiteral("/dev/shm/reports_bench-XXXXXX"));
    return dir;
}

// The first caller pays for the seeding and later callers get the same file. Benchmarks must
// therefore call this, directly or through inputs(), before their timed loop.
const QString &documentPath()
{
    static const QString path
        = seedDocument(benchDir().filePath(QStringLiteral("reports.tldb")), kTransactions, 12'500, kExtras);
    return path;
}

// A document with the schema and its seed but none of the benchmark's transactions, used as the
// zero point of the memory measurement.
const QString &emptyPath()
{
    static const QString path = [] {
        const QString file = benchDir().filePath(QStringLiteral("empty.tldb"));
        // The database is a temporary that closes at the end of this statement, so the file is not
        // still open here when a FeedSession opens it.
        tl::db::AppDatabase::forFile(file, benchClock())->ensureSeeded();
        return file;
    }();
    return path;
}

// What a report evaluation starts from: the feed's rows and the small
// lists beside them, read once.
struct Inputs {
    // Must stay declared before rows, whose initialiser reads through it. Both are ready before
    // the constructor body starts.
    std::unique_ptr<tl::db::AppDatabase> db = tl::db::AppDatabase::forFile(documentPath(), benchClock());
    tl::ReportFeedRows rows = tl::report_feed::readAll(*db);
    QList<ReportAccount> accounts;
    NamesById categories;
    QList<tl::FxRate> rates;
    std::optional<std::int64_t> base;
    std::optional<std::int64_t> usd;
    tl::SameCurrencyMap same;

    Inputs()
    {
        // Columns are read by position, so the SELECT list and the indexes below must change
        // together. An account may have no currency, hence the optional read.
        tl::db::Statement a
            = db->connection().prepare("SELECT id, name, currency_id, is_closed FROM accounts");
        while (a.step())
            accounts.push_back({.id = a.columnInt64(0),
                .name = a.columnText(1),
                .currencyId = a.columnOptionalInt64(2),
                .isClosed = a.columnInt64(3) != 0});
        tl::db::Statement c = db->connection().prepare("SELECT id, name FROM categories");
        while (c.step())
            categories.insert(c.columnInt64(0), c.columnText(1));
        // Rates are parsed from their text into Decimal for the report code, while the SQL
        // baselines use the same live rates cast to REAL. The two sides may thus differ in the
        // last digits.
        tl::db::Statement r = db->connection().prepare(
            "SELECT from_currency_id, to_currency_id, rate FROM exchange_rates WHERE deleted_at IS NULL");
        while (r.step())
            rates.push_back({.fromCurrencyId = r.columnInt64(0),
                .toCurrencyId = r.columnInt64(1),
                .rate = tl::Decimal::parse(r.columnUtf8(2))});
        tl::db::CurrencyStore currencies(*db);
        usd = currencies.usdCurrencyId();
        // Reports are converted into US dollars. The account_rate table below has to express the
        // same conversion, or the SQL would add up different figures.
        base = usd;
        // Every account's currency, per account, for the SQL baselines.
        db->connection().exec("DROP TABLE IF EXISTS temp.account_rate");
        db->connection().exec("CREATE TEMP TABLE account_rate (account_id INTEGER PRIMARY KEY, rate REAL)");
        // An account whose currency has no live rate, or that has no currency, gets 1.0, which
        // leaves its amounts unchanged. The subquery yields one value per account, so the join in
        // TL_PIECES does not multiply rows. Being a temp table, it is visible on this connection
        // alone, and the SQL baselines must use this handle.
        db->connection().exec(
            "INSERT INTO temp.account_rate SELECT a.id, COALESCE((SELECT CAST(r.rate AS REAL) FROM "
            "exchange_rates r "
            "WHERE r.from_currency_id = a.currency_id AND r.deleted_at IS NULL), 1.0) FROM accounts a");
    }

    // Called inside the timed loops, so the cost of setting up the conversion counts towards the
    // report's time.
    [[nodiscard]] BaseConverter converter() const
    {
        return BaseConverter::forAccounts(accounts, base, usd, rates, same);
    }
};

// Seeds the document and reads the feed on the first call. The benchmarks call it ahead of their
// loops to keep that out of the figures.
Inputs &inputs()
{
    static Inputs in;
    return in;
}

// The date bounds in BM_CashflowSql repeat this range and must move with it.
const tl::DateRange kTenYears(QDate(2015, 1, 1), QDate(2024, 12, 31));

// The figures of one SQL statement stepped to the end.
void stepAll(sqlite3 *h, const char *sql)
{
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(h, sql, -1, &st, nullptr);
    double sum = 0;
    // Column 1 has to be numeric in the statements passed here. Summing it makes sure each result
    // row is fetched and used.
    while (sqlite3_step(st) == SQLITE_ROW)
        sum += sqlite3_column_double(st, 1);
    benchmark::DoNotOptimize(sum);
    sqlite3_finalize(st);
}

// Whole transactions without lines, and category lines; converted; no transfers.
#define TL_PIECES                                                                                            \
    "SELECT t.type AS type, t.category_id AS cat, t.date AS date, ABS(CAST(t.amount AS REAL)) * r.rate AS "  \
    "amt "                                                                                                   \
    "FROM transactions t JOIN temp.account_rate r ON r.account_id = t.account_id "                           \
    "LEFT JOIN (SELECT DISTINCT transaction_id AS id FROM transaction_splits) split ON split.id = t.id "     \
    "WHERE t.deleted_at IS NULL AND t.type <> 3 AND split.id IS NULL "                                       \
    "UNION ALL SELECT t.type, s.category_id, t.date, CAST(s.amount AS REAL) * r.rate "                       \
    "FROM transaction_splits s JOIN transactions t ON t.id = s.transaction_id "                              \
    "JOIN temp.account_rate r ON r.account_id = t.account_id "                                               \
    "WHERE t.deleted_at IS NULL AND t.type <> 3 AND s.transfer_account_id IS NULL"

// TL_PIECES takes a transaction either whole or by its lines, never both: one of 100 with lines of
// 60 and 40 is dropped from the first half by split.id IS NULL and enters as 60 and 40 from the
// second. Type 1 goes into the first sum and the rest into the second, and the order is by the
// size of the net.
void BM_CategoryTotalsSql(benchmark::State &state)
{
    sqlite3 *h = inputs().db->connection().handle();
    for (auto _ : state)
        stepAll(h,
            "SELECT COALESCE(c.name, '(Unassigned)'), SUM(CASE WHEN x.type = 1 THEN x.amt ELSE 0 END), "
            "SUM(CASE WHEN x.type = 1 THEN 0 ELSE x.amt END), COUNT(*) FROM (" TL_PIECES ") x "
            "LEFT JOIN categories c ON c.id = x.cat GROUP BY x.cat "
            "ORDER BY ABS(SUM(CASE WHEN x.type = 1 THEN x.amt ELSE -x.amt END)) DESC");
}

// Works on rows already in memory, so this times the conversion and grouping, while the SQL side
// also reads its tables.
void BM_CategoryTotals(benchmark::State &state)
{
    Inputs &in = inputs();
    for (auto _ : state) {
        BaseConverter c = in.converter();
        benchmark::DoNotOptimize(categoryTotals(in.rows.transactions, in.rows.splits, in.categories, c));
    }
}

// The BETWEEN bounds are Unix seconds, 10:00 UTC on 1 January 2015 and on 31 December 2024, the
// two ends of kTenYears. Type 1 adds to a month and other types subtract from it, giving one net
// figure per month.
void BM_CashflowSql(benchmark::State &state)
{
    sqlite3 *h = inputs().db->connection().handle();
    for (auto _ : state)
        stepAll(h,
            "SELECT strftime('%Y-%m', x.date, 'unixepoch') AS m, SUM(CASE WHEN x.type = 1 THEN x.amt ELSE "
            "-x.amt END) "
            "FROM (" TL_PIECES ") x WHERE x.date BETWEEN 1420106400 AND 1735639200 GROUP BY m ORDER BY m");
}

void BM_CashflowMonthly(benchmark::State &state)
{
    Inputs &in = inputs();
    for (auto _ : state) {
        BaseConverter c = in.converter();
        benchmark::DoNotOptimize(cashflowSeries(in.rows.transactions, in.rows.splits, kTenYears, c));
    }
}

// Times both steps, the grouping by category and month and then the roll-up over its result. There
// is no SQL counterpart to this one.
void BM_CategoryByMonthRolledUp(benchmark::State &state)
{
    Inputs &in = inputs();
    for (auto _ : state) {
        BaseConverter c = in.converter();
        const CategoryByMonth months = categoryByMonth(
            in.rows.transactions, in.rows.splits, in.categories, kTenYears, std::nullopt, 2, c);
        benchmark::DoNotOptimize(rolledUpByMonth(months, 2));
    }
}

// The feed's columns read with SQLite's own calls into the same rows.
void BM_FeedFirstReadRaw(benchmark::State &state)
{
    // Uses the same connection as BM_FeedFirstRead. Building inputs() has already read the feed
    // through it once, so neither side alone pays for a cold start.
    sqlite3 *h = inputs().db->connection().handle();
    // The text is fetched before its byte count, the order SQLite asks for, since fetching may
    // convert the value and change its length. Text that does not parse counts as zero.
    const auto decimalAt = [](sqlite3_stmt *st, int column) {
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(st, column));
        return tl::Decimal::tryParse(std::string_view(text, std::size_t(sqlite3_column_bytes(st, column))))
            .value_or(tl::Decimal {});
    };
    const auto textAt = [](sqlite3_stmt *st, int column) {
        return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, column)),
            sqlite3_column_bytes(st, column));
    };
    // SQLite returns 0 when a NULL is read as an integer, so the type is tested first to keep "no
    // payee" apart from an id of 0.
    const auto optionalAt = [](sqlite3_stmt *st, int column) {
        return sqlite3_column_type(st, column) == SQLITE_NULL
            ? std::nullopt
            : std::optional<std::int64_t>(sqlite3_column_int64(st, column));
    };
    for (auto _ : state) {
        QList<ReportTransaction> transactions;
        transactions.reserve(kTransactions);
        sqlite3_stmt *st = nullptr;
        // The column order here is what the numeric indexes below rely on.
        sqlite3_prepare_v2(h,
            "SELECT id, account_id, date, type, state, payee_id, category_id, amount, number, comment, "
            "transfer_account_id, transfer_amount FROM transactions WHERE deleted_at IS NULL ORDER BY id",
            -1, &st, nullptr);
        while (sqlite3_step(st) == SQLITE_ROW) {
            ReportTransaction t {.id = sqlite3_column_int64(st, 0),
                .accountId = sqlite3_column_int64(st, 1),
                .date = tl::db::CalendarDayConverter::fromSql(sqlite3_column_int64(st, 2)),
                .type = sqlite3_column_int(st, 3),
                .state = sqlite3_column_int(st, 4),
                .payeeId = optionalAt(st, 5),
                .categoryId = optionalAt(st, 6),
                .amount = decimalAt(st, 7),
                .number = textAt(st, 8),
                .comment = textAt(st, 9),
                .transferAccountId = optionalAt(st, 10)};
            // Set only when the column holds a value, so a missing transfer amount stays distinct
            // from an amount of zero.
            if (sqlite3_column_type(st, 11) != SQLITE_NULL)
                t.transferAmount = decimalAt(st, 11);
            transactions.push_back(std::move(t));
        }
        // The same pointer receives the next statement, so this one must be released first or it
        // would leak on each iteration.
        sqlite3_finalize(st);
        QList<ReportSplit> splits;
        // Lines, and the tags after them, are read without a deleted_at condition, unlike the
        // transactions above.
        sqlite3_prepare_v2(h,
            "SELECT id, transaction_id, category_id, transfer_account_id, amount, comment FROM "
            "transaction_splits "
            "ORDER BY id",
            -1, &st, nullptr);
        while (sqlite3_step(st) == SQLITE_ROW)
            splits.push_back({.id = sqlite3_column_int64(st, 0),
                .transactionId = sqlite3_column_int64(st, 1),
                .categoryId = optionalAt(st, 2),
                .transferAccountId = optionalAt(st, 3),
                .amount = decimalAt(st, 4),
                .comment = textAt(st, 5)});
        sqlite3_finalize(st);
        QList<ReportTransactionTag> tags;
        sqlite3_prepare_v2(
            h, "SELECT id, transaction_id, tag_id FROM transaction_tags ORDER BY id", -1, &st, nullptr);
        while (sqlite3_step(st) == SQLITE_ROW)
            tags.push_back({.id = sqlite3_column_int64(st, 0),
                .transactionId = sqlite3_column_int64(st, 1),
                .tagId = sqlite3_column_int64(st, 2)});
        sqlite3_finalize(st);
        // Using the sizes keeps the compiler from dropping the work that filled the three lists.
        benchmark::DoNotOptimize(transactions.size() + splits.size() + tags.size());
    }
}

void BM_FeedFirstRead(benchmark::State &state)
{
    tl::db::AppDatabase &db = *inputs().db;
    for (auto _ : state)
        benchmark::DoNotOptimize(tl::report_feed::readAll(db));
}

// The shared feed cell over the document's own thread, as the reports page
// and the home dashboard lease it.
struct FeedSession {
    // Members are initialised in the order they are declared: the database wraps the thread,
    // current points at the database, the cells watch current, and the lease comes from the cells.
    // Destruction runs the other way, releasing the lease first and ending the thread last, so the
    // declarations must not be reordered. The constructor returns once the feed's first rows have
    // arrived.
    explicit FeedSession(const QString &path)
        : thread(std::make_unique<tl::db::DatabaseThread>(tl::db::AppDatabase::forFile(path, benchClock())))
        , database(*thread)
        , current(&database)
        , cells(current)
        , lease(cells.feed().lease())
    {
        spinUntil([&] { return cells.feed().value().hasData(); });
    }
    std::unique_ptr<tl::db::DatabaseThread> thread;
    tl::ThreadDocumentDatabase database;
    tl::SettableCell<tl::DocumentDatabase *> current;
    tl::ReportCells cells;
    tl::Lease lease;
};

void BM_EditToFeed(benchmark::State &state)
{
    FeedSession session(documentPath());
    // Row 50,000 of the feed, from the middle of the list. The document must hold more live
    // transactions than that index.
    const std::int64_t id = session.cells.feed().item()->transactions.at(kTransactions / 2).id;
    int n = 0;
    for (auto _ : state) {
        // The text has to differ from the one before it, "edit 1" then "edit 2", because the wait
        // below ends when the rows compare unequal. Writing the same comment again would leave it
        // waiting.
        const QString comment = QStringLiteral("edit %1").arg(++n);
        // Copied before the clock starts, so the snapshot is not part of the measured time.
        const tl::ReportFeedRows before = *session.cells.feed().item();
        const auto start = std::chrono::steady_clock::now();
        // The job captures id and comment by value, so it does not depend on this scope's
        // variables while it runs on the document's thread.
        auto write = session.database.run([id, comment](tl::db::AppDatabase &d) {
            d.transaction([&] {
                d.connection().exec(QStringLiteral("UPDATE transactions SET comment = '%1' WHERE id = %2")
                                        .arg(comment)
                                        .arg(id)
                                        .toStdString());
            });
        });
        // The feed may be briefly without a value, so that is tested before the comparison.
        // Comparing the rows happens inside the measured span.
        spinUntil([&] {
            const auto now = session.cells.feed().item();
            return now && !(*now == before);
        });
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
}

// Takes the resident size with an empty document open, then with the full one. What both sessions
// need, such as the thread and the cells, cancels out and the feed's share remains.
void BM_FeedResidentMemory(benchmark::State &state)
{
    documentPath(); // seeded before, not inside, the measure
    for (auto _ : state) {
        long before = 0;
        long after = 0;
        {
            FeedSession empty(emptyPath());
            // What the benchmarks before this one freed goes back first, so
            // the feed cannot hide in it: every page it takes counts.
            malloc_trim(0);
            before = residentKiB();
        }
        // The empty session has ended by now. Trimming returns its freed pages too, as otherwise
        // the full session could reuse them and look smaller than it is.
        malloc_trim(0);
        {
            FeedSession full(documentPath());
            after = residentKiB();
        }
        // Sizes are in KiB: 51,200 before and 71,680 after would give 20 MiB.
        state.counters["added_MiB"] = double(after - before) / 1024.0;
    }
}

} // namespace

// Benchmarks run in the order they are registered by default, so the edits come after the
// aggregations and feed reads. They change only a comment, which no total depends on.
BENCHMARK(BM_CategoryTotalsSql)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CategoryTotals)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CashflowSql)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CashflowMonthly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CategoryByMonthRolledUp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FeedFirstReadRaw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FeedFirstRead)->Unit(benchmark::kMillisecond);
// Manual time takes the span set in the loop and leaves out the copy of the rows.
BENCHMARK(BM_EditToFeed)->UseManualTime()->Unit(benchmark::kMillisecond);
// One iteration is enough, since the result is the added_MiB counter and not the time.
BENCHMARK(BM_FeedResidentMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    // Qt's application object has to exist before the first benchmark opens a document and waits
    // on its cells.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
