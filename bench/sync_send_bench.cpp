// What sync sends, against the bare SQL of the same work, on keyed documents
// in memory-backed files:
// - the tracker's scan after 100,000 transactions were inserted in one
//   transaction / one prepared SELECT of the stamps after the cursor and one
//   prepared INSERT per change, in one transaction;
// - the wire rows of 10,000 transactions with 3 split lines each, written as
//   canonical JSON / one prepared SELECT for the rows and one for the lines,
//   the same JSON built by hand and written by the same writer.
// Beside them, the scan one edit launches in the 100,000 rows, in ms.
// Rounds of each row and its baseline alternate; medians and spreads are
// reported as counters for bench/ratios.py.
//   build-rel/bench/sync_send_bench --benchmark_format=json > sync.json
#include "tl_cloud/canonical_json.h"
#include "tl_sql/statement.h"
#include "tl_store/app_database.h"
#include "tl_sync_engine/pending_changes_tracker.h"
#include "tl_sync_engine/syncable_rows.h"

#include "bench_document.h"
#include "paired_rounds.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>

#include <memory>
#include <vector>

using namespace tl;
using namespace tl::bench;

namespace {

// Used for the paired rounds and again for the single edits. An odd count has one middle sample.
constexpr int kRounds = 9;

// A memory-backed folder, so the disk's speed stays out of the ratios.
QString inMemoryFile(const QString &name)
{
    const QString dir
        = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    // The process id keeps two runs at the same time from opening each other's files.
    const QString path = QDir(dir).filePath(
        QStringLiteral("tl-sync-send-%1-%2").arg(QCoreApplication::applicationPid()).arg(name));
    // A process id can come round again, so leftovers are cleared first, along with the -wal and
    // -shm files SQLite keeps beside a database.
    QFile::remove(path);
    QFile::remove(path + QStringLiteral("-wal"));
    QFile::remove(path + QStringLiteral("-shm"));
    return path;
}

// The document comes back open and belongs to the caller, who closes it before deleting its files.
std::unique_ptr<db::AppDatabase> keyedDocument(const QString &path)
{
    auto doc
        = db::AppDatabase::forEncryptedFile(path, QByteArray(32, 'k'), benchClock(), {.createNew = true});
    doc->open();
    return doc;
}

void exec(db::AppDatabase &doc, const char *sql)
{
    doc.connection().exec(sql);
}

// 10 accounts and 60 categories with uids; `transactions` rows, `splits` lines each.
void seed(db::AppDatabase &doc, int transactions, int splits)
{
    // One transaction around all the inserts; otherwise SQLite would commit after each of up to
    // 100,000 rows.
    doc.transaction([&] {
        // The recursive query counts from 1 to 10 without a source table. A uid is 16 random bytes
        // written as 32 lowercase hex digits.
        exec(doc,
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10) "
            "INSERT INTO accounts (name, uid, updated_at) SELECT 'A' || i, lower(hex(randomblob(16))), 100 "
            "FROM n");
        exec(doc,
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60) "
            "INSERT INTO categories (name, uid, updated_at) SELECT 'C' || i, lower(hex(randomblob(16))), 100 "
            "FROM n");
        // Everything that varies follows from the index. Index 65 takes the account at offset 5, a
        // date of 1420106400 + 2 * 86400 = 1420279200, since 30 rows share a day, and the stamp
        // 1700000065. The stamps are therefore distinct and all lie above a cursor of 0.
        db::Statement tx = doc.connection().prepare(
            "INSERT INTO transactions (account_id, date, type, amount, comment, uid, updated_at) VALUES "
            "((SELECT id FROM accounts ORDER BY id LIMIT 1 OFFSET ?1 % 10), 1420106400 + (?1 / 30) * 86400, "
            "2, "
            "'-30.00', 'memo', lower(hex(randomblob(16))), 1700000000 + ?1)");
        db::Statement line = doc.connection().prepare(
            "INSERT INTO transaction_splits (transaction_id, category_id, amount, comment, uid, updated_at) "
            "VALUES "
            "(?1, (SELECT id FROM categories ORDER BY id LIMIT 1 OFFSET ?2 % 60), '-10.00', '', "
            "lower(hex(randomblob(16))), 1700000000)");
        for (int i = 0; i < transactions; ++i) {
            tx.bindInt64(1, i).execute();
            // Read before the lines go in, because their inserts change the last row id.
            const qint64 id = doc.connection().lastInsertRowId();
            // With no splits this loop does not run, which is how the scan document gets
            // transactions alone.
            for (int s = 0; s < splits; ++s)
                line.bindInt64(1, id).bindInt64(2, i + s).execute();
        }
    });
}

// Both steps are needed before a full scan: an empty queue alone would leave the cursor above the
// rows, and they would be passed over.
void resetQueue(db::AppDatabase &doc)
{
    exec(doc, "DELETE FROM pending_changes");
    doc.setSetting(QStringLiteral("sync.cursor.transactions"), QStringLiteral("0"));
}

void bareScan(db::AppDatabase &doc)
{
    // The queued rows and the cursor are written together, so the cursor cannot move on without
    // the changes it stands for.
    doc.transaction([&] {
        // The stamp is the later of update and deletion. SQLite's max() of several values is null
        // as soon as one is null, so without coalesce a row that was not deleted would get no
        // stamp and fail the comparison.
        db::Statement select = doc.connection().prepare("SELECT uid, stamp, deleted_at FROM (SELECT uid, "
                                                        "max(updated_at, coalesce(deleted_at, 0)) AS stamp, "
                                                        "deleted_at FROM transactions) WHERE stamp > ?1");
        // The starting point is fixed at 0, in step with the cursor that resetQueue() writes.
        select.bindInt64(1, 0);
        db::Statement insert = doc.connection().prepare("INSERT OR REPLACE INTO pending_changes (record_uid, "
                                                        "record_type, updated_at, deleted_at) VALUES (?1, "
                                                        "'Transaction', ?2, ?3)");
        qint64 cursor = 0;
        while (select.step()) {
            const qint64 stamp = select.columnInt64(1);
            // The query promises no order, so the highest stamp is tracked instead of the last.
            // For the 100,000 seeded rows it ends at 1700099999.
            cursor = std::max(cursor, stamp);
            // The queue holds a flag and not the time of deletion: null becomes 0, anything else
            // 1.
            insert.bindUtf8(1, select.columnUtf8(0))
                .bindInt64(2, stamp)
                .bindInt64(3, select.isNull(2) ? 0 : 1);
            insert.execute();
        }
        doc.setSetting(QStringLiteral("sync.cursor.transactions"), QString::number(cursor));
    });
}

// Columns that bareWireRows() leaves out of the plain fields. The account's uid goes out under
// $refs instead; seed() sets no payee, category or transfer account on a transaction, so the
// baseline writes no reference for them.
const QStringList kKeys {QStringLiteral("account_uid"), QStringLiteral("account_id"),
    QStringLiteral("payee_id"), QStringLiteral("category_id"), QStringLiteral("transfer_account_id")};

// The rows and their lines as the wire has them, by hand.
qint64 bareWireRows(db::AppDatabase &doc, const QStringList &uids)
{
    qint64 bytes = 0;
    // account_uid is selected after t.* so that it is the last column, which the $refs step below
    // relies on.
    db::Statement row = doc.connection().prepare("SELECT t.*, a.uid AS account_uid FROM transactions t JOIN "
                                                 "accounts a ON a.id = t.account_id WHERE t.uid = ?1");
    // The left join keeps a line that has no category, and the order by id fixes the order of the
    // array, which is part of the bytes.
    db::Statement lines = doc.connection().prepare("SELECT s.amount, c.uid, s.comment, s.updated_at FROM "
                                                   "transaction_splits s LEFT JOIN categories c ON c.id = "
                                                   "s.category_id WHERE s.transaction_id = ?1 ORDER BY s.id");
    for (const QString &uid : uids) {
        row.bindText(1, uid);
        row.step();
        QJsonObject object;
        qint64 id = 0;
        for (int c = 0; c < row.columnCount(); ++c) {
            const QString name = row.columnName(c);
            // The local id is held back for the lines query and does not go into the object.
            if (name == QLatin1String("id"))
                id = row.columnInt64(c);
            else if (!kKeys.contains(name))
                object.insert(name, sync::wireValueOf(row, c));
        }
        object.insert(QStringLiteral("$refs"),
            QJsonObject {{QStringLiteral("account_id"), row.columnText(row.columnCount() - 1)}});
        // SQLite refuses new bindings on a statement that is still on a row, so it is reset for
        // the next uid, and not before its last column has been read.
        row.reset();
        lines.bindInt64(1, id);
        QJsonArray s;
        while (lines.step()) {
            QJsonObject line {{QStringLiteral("a"), lines.columnText(0)},
                {QStringLiteral("k"), lines.columnText(1)},
                {QStringLiteral("u"), static_cast<qint64>(lines.columnInt64(3))}};
            // An empty comment leaves the key out altogether. The seeded lines all have empty
            // comments, so none of them carries "c".
            if (!lines.columnText(2).isEmpty())
                line.insert(QStringLiteral("c"), lines.columnText(2));
            s.append(line);
        }
        object.insert(QStringLiteral("$children"), QJsonObject {{QStringLiteral("s"), s}});
        object.insert(QStringLiteral("$w"), 2);
        // Both sides use the same writer, so the ratio compares how the rows are gathered. The
        // byte total lets the two be compared and gives the result a use.
        bytes += cloud::canonicalJson(object).size();
    }
    return bytes;
}

// The change is made up from the uid, with time 0 and not deleted, so the queue plays no part in
// this row.
qint64 wireRows(db::AppDatabase &doc, const QStringList &uids)
{
    qint64 bytes = 0;
    sync::SyncableRows rows(doc);
    for (const QString &uid : uids)
        bytes += cloud::canonicalJson(rows.rowForPush({uid, QStringLiteral("Transaction"), 0, false})).size();
    return bytes;
}

// Adds two counters per name: "scan" gives scanMs, the median, and scanCv, the spread as a
// fraction, so 12 percent becomes 0.12.
void report(benchmark::State &state, const char *name, const std::vector<double> &samples)
{
    const Figures figures = figuresOf(samples);
    state.counters[std::string(name) + "Ms"] = figures.median;
    state.counters[std::string(name) + "Cv"] = figures.spreadPercent / 100.0;
}

void BM_SyncSendPaired(benchmark::State &state)
{
    const QString scanPath = inMemoryFile(QStringLiteral("scan.tldb"));
    const QString wirePath = inMemoryFile(QStringLiteral("wire.tldb"));
    auto scanDoc = keyedDocument(scanPath);
    seed(*scanDoc, 100'000, 0);
    auto wireDoc = keyedDocument(wirePath);
    seed(*wireDoc, 10'000, 3);
    QStringList uids;
    {
        // The block ends the statement's life here, well before the document is closed.
        db::Statement all = wireDoc->connection().prepare("SELECT uid FROM transactions ORDER BY id");
        while (all.step())
            uids.append(all.columnText(0));
    }
    // Compares the byte totals of the first ten rows. After SkipWithError the loop below does not
    // run, but the clean-up after it still does.
    if (wireRows(*wireDoc, uids.mid(0, 10)) != bareWireRows(*wireDoc, uids.mid(0, 10)))
        state.SkipWithError("the baseline does not write the same rows");

    // Registered with one iteration, so the body runs once and the repeats are the rounds inside
    // it.
    for (auto _ : state) {
        std::vector<double> scan, scanRaw, wire, wireRaw;
        for (int round = 0; round < kRounds; ++round) {
            resetQueue(*scanDoc);
            // A new scanner for each round, so nothing it might remember from the last one
            // shortens this scan.
            sync::PendingChangeScanner scanner;
            scan.push_back(millisOf([&] { scanner.scan(*scanDoc, {QStringLiteral("transactions")}); }));
            // The scan just timed has filled the queue and moved the cursor, so the baseline needs
            // the same empty start. Both resets stay outside the clock.
            resetQueue(*scanDoc);
            scanRaw.push_back(millisOf([&] { bareScan(*scanDoc); }));
            wire.push_back(millisOf([&] { benchmark::DoNotOptimize(wireRows(*wireDoc, uids)); }));
            wireRaw.push_back(millisOf([&] { benchmark::DoNotOptimize(bareWireRows(*wireDoc, uids)); }));
        }
        // The scan an ordinary edit launches: one changed row past the cursor.
        std::vector<double> oneEdit;
        sync::PendingChangeScanner scanner;
        // This first scan is not timed: it brings the new scanner up to date, so the samples below
        // hold the cost of one edit.
        scanner.scan(*scanDoc, {QStringLiteral("transactions")});
        for (int round = 0; round < kRounds; ++round) {
            // Lifts the newest row past the cursor, the first time from 1700099999 to 1701099999.
            // Each further round adds another 1,000,000, so the row is again the one change to
            // find.
            scanDoc->connection().exec(
                "UPDATE transactions SET updated_at = updated_at + 1000000 WHERE id = (SELECT max(id) FROM "
                "transactions)");
            oneEdit.push_back(millisOf([&] { scanner.scan(*scanDoc, {QStringLiteral("transactions")}); }));
        }
        report(state, "oneEditScan", oneEdit);
        report(state, "scan", scan);
        report(state, "scanRaw", scanRaw);
        report(state, "wire", wire);
        report(state, "wireRaw", wireRaw);
        // Median over median: 1.2 means the scanner took a fifth longer than the bare SQL.
        state.counters["scanRatio"] = figuresOf(scan).median / figuresOf(scanRaw).median;
        state.counters["wireRatio"] = figuresOf(wire).median / figuresOf(wireRaw).median;
        // Manual timing wants a time per iteration; this fixed second measures nothing, and the
        // results are in the counters.
        state.SetIterationTime(1);
    }
    // Closed before the files are removed, so SQLite is done with the -wal and -shm files by then.
    scanDoc->close();
    wireDoc->close();
    for (const QString &path : {scanPath, wirePath}) {
        QFile::remove(path);
        QFile::remove(path + QStringLiteral("-wal"));
        QFile::remove(path + QStringLiteral("-shm"));
    }
}
BENCHMARK(BM_SyncSendPaired)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
