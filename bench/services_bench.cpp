// The data services' write paths against the same rows written with raw
// SQLite in one transaction each: 1,000 transactions saved one by one with
// two split lines and two tags each (the raw side looks the two categories
// up by name, as a save must), and a batch delete and a batch move of 10,000
// register rows against one raw UPDATE per row, bare and after reading the
// rows' stamps 500 ids at a time. The statements each runs are counters.
// bench/ratios.py turns a JSON run into the ratios against the baselines.
#include "statement_count.h"
#include "tl_core/time/clock.h"
#include "tl_data_services/transaction_batch.h"
#include "tl_data_services/transaction_save.h"
#include "tl_sql/connection.h"
#include "tl_sql/statement.h"
#include "tl_store/app_database.h"

#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

using namespace tl;
using namespace tl::db;

// Statements per unit of work (a save, a row) over every iteration.
void countPer(benchmark::State &state, double statements, double perIteration)
{
    // Call this after the timed loop, once the iteration count is final. For example, 12,000
    // statements over 3 iterations of 1,000 saves give 4 per save.
    state.counters["statementsPer"] = statements / (static_cast<double>(state.iterations()) * perIteration);
}

// A small document in its own temporary directory. The directory is declared first so that it
// outlasts the open database. The benchmarks create a new one per iteration, so earlier writes do
// not affect later ones.
struct Document {
    QTemporaryDir dir;
    SystemClock clock;
    std::unique_ptr<AppDatabase> db;
    Document()
    {
        db = AppDatabase::forFile(QDir(dir.path()).filePath(QStringLiteral("bench.tldb")), clock);
        Connection &c = db->connection();
        c.prepare("INSERT INTO accounts (name) VALUES ('A'), ('B')").execute();
        // The benchmarks refer to accounts and tags by the numbers 1 and 2, which follow from the
        // insert order into empty tables.
        c.prepare("INSERT INTO tags (name) VALUES ('t1'), ('t2')").execute();
        c.prepare("INSERT INTO categories (name) VALUES ('Food'), ('Fuel')").execute();
    }
    // Puts n live rows into account 1, all alike except for id and uid. Their updated_at of 100 is
    // the stamp that the raw update with stamps later has to exceed.
    void addRows(int n)
    {
        db->transaction([&] {
            Statement st = db->connection().prepare("INSERT INTO transactions (account_id, date, type, "
                                                    "amount, uid, updated_at) VALUES (1, 1741168800, 2, "
                                                    "'10', lower(hex(randomblob(16))), 100)");
            // The statement has no parameters, so a reset is all it needs before running again.
            for (int i = 0; i < n; ++i) {
                st.execute();
                st.reset();
            }
        });
    }
};

void BM_SaveOneByOne(benchmark::State &state)
{
    double statements = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Document doc;
        // Created after the document, so the statements that set it up are not counted, and
        // destroyed before it, while the connection is still open.
        const StatementCount count(doc.db->connection().handle());
        state.ResumeTiming();
        for (int i = 0; i < 1000; ++i) {
            // The two split amounts, 30 and 20, add up to the transaction's 50. The categories are
            // given as text, which leaves the save to find their ids.
            TransactionSaveInput input {
                .accountId = 1, .date = QDate(2025, 3, 5), .amount = Decimal::parse("50")};
            input.splits = ReplaceSplits {
                {{.categoryText = QStringLiteral("Food"), .amountText = QStringLiteral("30")},
                    {.categoryText = QStringLiteral("Fuel"), .amountText = QStringLiteral("20")}}};
            input.tagIds = QSet<std::int64_t> {1, 2};
            benchmark::DoNotOptimize(saveTransaction(*doc.db, input));
        }
        // Added up over the iterations, since both the document and its counter are replaced in
        // each one.
        statements += count.value();
    }
    // The 1000 repeats the bound of the save loop and must change with it.
    countPer(state, statements, 1000);
}
BENCHMARK(BM_SaveOneByOne)->Unit(benchmark::kMillisecond);

void BM_SaveOneByOneRaw(benchmark::State &state)
{
    double statements = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Document doc;
        sqlite3 *h = doc.db->connection().handle();
        const StatementCount count(h);
        state.ResumeTiming();
        // Prepared once per iteration, within the measured time, and reused for all 1,000 saves.
        sqlite3_stmt *tx = nullptr, *split = nullptr, *tag = nullptr, *category = nullptr;
        sqlite3_prepare_v2(h, "SELECT id FROM categories WHERE name = ?1 AND deleted_at IS NULL LIMIT 1", -1,
            &category, nullptr);
        sqlite3_prepare_v2(h,
            "INSERT INTO transactions (account_id, date, type, amount, uid, updated_at) VALUES (1, "
            "1741168800, 2, "
            "'50', lower(hex(randomblob(16))), 100)",
            -1, &tx, nullptr);
        sqlite3_prepare_v2(h,
            "INSERT INTO transaction_splits (transaction_id, category_id, amount, uid) VALUES (?1, ?2, ?3, "
            "lower(hex(randomblob(16))))",
            -1, &split, nullptr);
        sqlite3_prepare_v2(h,
            "INSERT INTO transaction_tags (transaction_id, tag_id, uid) VALUES (?1, ?2, "
            "lower(hex(randomblob(16))))",
            -1, &tag, nullptr);
        for (int i = 0; i < 1000; ++i) {
            // A transaction per save, not one around the loop, so the raw side also pays for 1,000
            // commits.
            sqlite3_exec(h, "BEGIN", nullptr, nullptr, nullptr);
            sqlite3_int64 categoryIds[2] = {};
            for (int line = 0; line < 2; ++line) {
                // SQLITE_STATIC tells SQLite not to copy the text, which is fine for literals
                // because they outlive the statement.
                sqlite3_bind_text(category, 1, line == 0 ? "Food" : "Fuel", -1, SQLITE_STATIC);
                if (sqlite3_step(category) == SQLITE_ROW)
                    categoryIds[line] = sqlite3_column_int64(category, 0);
                // The SELECT has stopped on its row and is still active; without the reset the
                // second name could not be bound.
                sqlite3_reset(category);
            }
            sqlite3_step(tx);
            sqlite3_reset(tx);
            // Must be read before the split and tag inserts, which would each replace it with
            // their own row id.
            const sqlite3_int64 id = sqlite3_last_insert_rowid(h);
            // The counter starts at 1 because it is also the tag id; minus one it picks the
            // category. Pass 1 writes Food with 30 and tag 1, pass 2 writes Fuel with 20 and tag
            // 2.
            for (int line = 1; line <= 2; ++line) {
                sqlite3_bind_int64(split, 1, id);
                sqlite3_bind_int64(split, 2, categoryIds[line - 1]);
                sqlite3_bind_text(split, 3, line == 1 ? "30" : "20", -1, SQLITE_STATIC);
                sqlite3_step(split);
                sqlite3_reset(split);
                sqlite3_bind_int64(tag, 1, id);
                sqlite3_bind_int64(tag, 2, line);
                sqlite3_step(tag);
                sqlite3_reset(tag);
            }
            sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr);
        }
        // SQLite cannot fully close a connection that still has statements, so they are finalized
        // before the document goes out of scope.
        sqlite3_finalize(tx);
        sqlite3_finalize(split);
        sqlite3_finalize(tag);
        sqlite3_finalize(category);
        statements += count.value();
    }
    countPer(state, statements, 1000);
}
BENCHMARK(BM_SaveOneByOneRaw)->Unit(benchmark::kMillisecond);

// Counts from 1 to n, which matches the rows of addRows(n) because SQLite numbers the rows of an
// empty table from 1.
QList<std::int64_t> firstIds(int n)
{
    QList<std::int64_t> ids;
    for (int i = 1; i <= n; ++i)
        ids.append(i);
    return ids;
}

// Times one call of batch on a new document with 10,000 live rows. The callable gets the database
// and the ids and returns how many rows it handled. Creating the rows and the id list happens
// while the timer is paused.
template<class Batch> void runBatch(benchmark::State &state, Batch batch)
{
    double statements = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Document doc;
        doc.addRows(10'000);
        const QList<std::int64_t> ids = firstIds(10'000);
        const StatementCount count(doc.db->connection().handle());
        state.ResumeTiming();
        // A batch that handled fewer rows would look faster than it is, so the run ends with an
        // exception instead of a figure.
        if (batch(*doc.db, ids) != 10'000)
            throw std::runtime_error("the batch left rows");
        statements += count.value();
    }
    countPer(state, statements, 10'000);
}

void BM_BatchDelete(benchmark::State &state)
{
    runBatch(state, [](AppDatabase &db, const QList<std::int64_t> &ids) {
        return deleteTransactions(db, ids).done.size();
    });
}
BENCHMARK(BM_BatchDelete)->Unit(benchmark::kMillisecond);

void BM_BatchMove(benchmark::State &state)
{
    runBatch(state, [](AppDatabase &db, const QList<std::int64_t> &ids) {
        // All rows start in account 1, where addRows puts them.
        return moveTransactions(db, ids, 2, 1).done.size();
    });
}
BENCHMARK(BM_BatchMove)->Unit(benchmark::kMillisecond);

// One UPDATE per row in one transaction, as the batches write.
void BM_BatchUpdateRaw(benchmark::State &state)
{
    runBatch(state, [](AppDatabase &db, const QList<std::int64_t> &ids) {
        sqlite3 *h = db.connection().handle();
        sqlite3_stmt *st = nullptr;
        // The stamp is a constant, so nothing has to be read first; this is the bare cost of the
        // updates.
        sqlite3_prepare_v2(h, "UPDATE transactions SET deleted_at = 200 WHERE id = ?1", -1, &st, nullptr);
        // All 10,000 updates share one transaction and so one commit.
        sqlite3_exec(h, "BEGIN", nullptr, nullptr, nullptr);
        for (std::int64_t id : ids) {
            sqlite3_bind_int64(st, 1, id);
            sqlite3_step(st);
            sqlite3_reset(st);
        }
        sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_finalize(st);
        return ids.size();
    });
}
BENCHMARK(BM_BatchUpdateRaw)->Unit(benchmark::kMillisecond);

// The same after reading what the stamp rule needs of the rows, 500 ids per
// statement: which are live, and their newest stamp.
void BM_BatchUpdateRawWithStamps(benchmark::State &state)
{
    runBatch(state, [](AppDatabase &db, const QList<std::int64_t> &ids) {
        sqlite3 *h = db.connection().handle();
        // With two arguments SQLite's MAX compares values within a row and gives NULL if either is
        // NULL. A live row has no deleted_at, so without COALESCE its stamp would be lost; with
        // it, a row stamped 100 gives the greater of 100 and 0.
        std::string in = "SELECT id, MAX(COALESCE(updated_at, 0), COALESCE(deleted_at, 0)) FROM transactions "
                         "WHERE deleted_at IS NULL AND id IN (";
        for (int i = 0; i < 500; ++i)
            in += i == 0 ? "?" : ", ?";
        in += ")";
        sqlite3_stmt *read = nullptr, *st = nullptr;
        sqlite3_prepare_v2(h, in.c_str(), -1, &read, nullptr);
        sqlite3_prepare_v2(h, "UPDATE transactions SET deleted_at = ?1 WHERE id = ?2", -1, &st, nullptr);
        sqlite3_exec(h, "BEGIN", nullptr, nullptr, nullptr);
        // Ids are collected over all the reads before the first update, because the new stamp
        // depends on the newest one in the whole batch.
        std::vector<sqlite3_int64> live;
        live.reserve(static_cast<std::size_t>(ids.size()));
        sqlite3_int64 newest = 0;
        // 10,000 ids take 20 reads, the last starting at index 9,500. The inner loop binds a full
        // 500 each time, so the number of ids must be a multiple of 500.
        for (qsizetype start = 0; start < ids.size(); start += 500) {
            for (int i = 0; i < 500; ++i)
                sqlite3_bind_int64(read, i + 1, ids[start + i]);
            while (sqlite3_step(read) == SQLITE_ROW) {
                live.push_back(sqlite3_column_int64(read, 0));
                newest = std::max(newest, sqlite3_column_int64(read, 1));
            }
            sqlite3_reset(read);
        }
        for (sqlite3_int64 id : live) {
            // One stamp for all rows, one above the newest that was read: with rows stamped 100 it
            // is 101.
            sqlite3_bind_int64(st, 1, newest + 1);
            sqlite3_bind_int64(st, 2, id);
            sqlite3_step(st);
            sqlite3_reset(st);
        }
        sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_finalize(read);
        sqlite3_finalize(st);
        // Counts the rows found live, so an id that is absent or already deleted makes runBatch
        // throw.
        return static_cast<qsizetype>(live.size());
    });
}
BENCHMARK(BM_BatchUpdateRawWithStamps)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
