// Bulk insert and read-back of 100,000 transaction rows: raw SQLite prepared
// statements as the baseline, and the same work through tl::db::Statement.
// Each runs on a plain and on a keyed file. Then a keyed document of the
// store with 100,000 transactions: its open to the first answered query, and
// one edit-stamped update of 1,000 rows against the same UPDATE in raw SQLite.
// The schema variant inserts companions and maps rows through the table
// definitions, and loads every row into one list (with its peak memory).
// Last, the time from a one-row edit until a watched list (one account's,
// or every transaction) has its new result through the database thread,
// patched from the change set against a full re-run.
// bench/ratios.py turns a JSON run into the ratios against the baselines.
#include "process_memory.h"
#include "statement_count.h"
#include "tl_core/time/clock.h"
#include "tl_schema/converters.h"
#include "tl_schema/select.h"
#include "tl_schema/table_classes.h"
#include "tl_schema/table_registry.h"
#include "tl_sql/connection.h"
#include "tl_sql/statement.h"
#include "tl_sql/watched_query.h"
#include "tl_store/app_database.h"
#include "tl_store/database_thread.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

// The documents of the benchmarks read the time of the system.
tl::Clock &benchClock()
{
    // Built on the first call and kept until the process ends, so the documents opened with it can
    // share this one clock for as long as they live.
    static tl::SystemClock clock;
    return clock;
}

// Sizes the data and also the items-per-second figures. The edit benchmarks lean on it too:
// updatedIds() names ids 40,001 to 41,000 and editedRow() looks for an id above 50,000, so a much
// smaller count would leave them without rows to edit.
constexpr int rowCount = 100'000;

// Creates the table for the raw and the tl::db::Statement files only. The store document and the
// schema files get their tables from their own code, yet insertSql and selectSql also run on the
// store document, so the column names here have to match the store's.
constexpr const char *createSql
    = "CREATE TABLE transactions ("
      "id INTEGER PRIMARY KEY AUTOINCREMENT, account_id INTEGER NOT NULL,"
      " date INTEGER NOT NULL, type INTEGER NOT NULL, state INTEGER NOT NULL DEFAULT 0,"
      " payee_id INTEGER, category_id INTEGER, amount TEXT NOT NULL,"
      " number TEXT NOT NULL DEFAULT '', comment TEXT NOT NULL DEFAULT '',"
      " transfer_number TEXT, transfer_account_id INTEGER, transfer_amount TEXT,"
      " transfer_state INTEGER, capture_uid TEXT, plaid_transaction_id TEXT, fitid TEXT,"
      " uid TEXT, updated_at INTEGER, deleted_at INTEGER)";

// The id is left out for SQLite to assign. That makes parameter k here the same column as index k
// in selectSql, where index 0 is the id: parameter 7 and column 7 are both the amount. The bind
// calls and the column reads below rely on these two orders.
constexpr const char *insertSql
    = "INSERT INTO transactions (account_id, date, type, state, payee_id, category_id,"
      " amount, number, comment, transfer_number, transfer_account_id, transfer_amount,"
      " transfer_state, capture_uid, plaid_transaction_id, fitid, uid, updated_at,"
      " deleted_at) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";

// Columns are listed by name, not with a star, so that the fixed indexes in rawReadAll,
// layerReadAll and rawLoadAll hold whatever order the table declares them in.
constexpr const char *selectSql
    = "SELECT id, account_id, date, type, state, payee_id, category_id, amount, number,"
      " comment, transfer_number, transfer_account_id, transfer_amount, transfer_state,"
      " capture_uid, plaid_transaction_id, fitid, uid, updated_at, deleted_at"
      " FROM transactions";

// Holds the columns that vary between rows. The four left out (transfer_number, capture_uid,
// plaid_transaction_id, deleted_at) are NULL in each generated row, so the insert functions bind
// NULL for them directly.
struct Row {
    qint64 accountId;
    qint64 date;
    qint64 type;
    qint64 state;
    std::optional<qint64> payeeId;
    std::optional<qint64> categoryId;
    QString amount;
    QString number;
    QString comment;
    std::optional<qint64> transferAccountId;
    std::optional<QString> transferAmount;
    std::optional<qint64> transferState;
    std::optional<QString> fitid;
    QString uid;
    qint64 updatedAt;
};

const std::vector<Row> &rows()
{
    // The generator has a fixed seed and the result is built once, so raw, layer and schema
    // inserts in a process all write the same rows. The callers that time an insert ask for the
    // rows first, to keep this work off the clock.
    static const std::vector<Row> data = [] {
        std::mt19937_64 rng(7);
        std::vector<Row> out;
        out.reserve(rowCount);
        for (int i = 0; i < rowCount; ++i) {
            // Types are 1 to 3, and 3 marks a transfer. A transfer has no payee or category but
            // has the other account, its amount and its state; the other two types are the
            // reverse. About a third of the rows are therefore transfers, which exercises both the
            // NULL and the filled path of each optional column.
            const qint64 type = 1 + static_cast<qint64>(rng() % 3);
            const bool transfer = type == 3;
            const auto cents = static_cast<qint64>(rng() % 500'000);
            const QString amount = QString::number(cents / 100) + u'.' + QString::number(cents % 100);
            // Thirty rows share a day. The start is 1,600,000,000 cut to whole days (18,518 days,
            // 1,599,955,200) plus 36,000 seconds, which is 10:00 UTC. Row 65 is 65 / 30 = 2 days
            // on, at 1,600,164,000. The initializers run in the order written and draw from one
            // generator, so adding, removing or moving a draw changes the values that follow it.
            // Each uid is two padded 16-digit hex numbers, 32 characters.
            out.push_back(Row {
                .accountId = 1 + static_cast<qint64>(rng() % 8),
                .date = 1'600'000'000 / 86400 * 86400 + 36000 + (i / 30) * 86400,
                .type = type,
                .state = static_cast<qint64>(rng() % 3),
                .payeeId
                = transfer ? std::nullopt : std::optional<qint64>(1 + static_cast<qint64>(rng() % 400)),
                .categoryId
                = transfer ? std::nullopt : std::optional<qint64>(1 + static_cast<qint64>(rng() % 60)),
                .amount = amount,
                .number = i % 10 == 0 ? QString::number(1000 + i) : QString(),
                .comment = i % 3 == 0 ? QStringLiteral("Weekly groceries at the market") : QString(),
                .transferAccountId
                = transfer ? std::optional<qint64>(1 + static_cast<qint64>(rng() % 8)) : std::nullopt,
                .transferAmount = transfer ? std::optional<QString>(amount) : std::nullopt,
                .transferState = transfer ? std::optional<qint64>(0) : std::nullopt,
                .fitid = i % 4 == 0 ? std::optional<QString>(QStringLiteral("FIT%1").arg(i)) : std::nullopt,
                .uid = QString::number(rng(), 16).rightJustified(16, u'0')
                    + QString::number(rng(), 16).rightJustified(16, u'0'),
                .updatedAt = 1'700'000'000 + i,
            });
        }
        return out;
    }();
    return data;
}

const std::array<unsigned char, 32> benchKey = [] {
    std::array<unsigned char, 32> key {};
    // The cast keeps the low byte once the product passes 255: index 22 gives 245, index 23 gives
    // 256 and so wraps to 0.
    for (std::size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<unsigned char>(i * 11 + 3);
    return key;
}();

// Used by rawOpen and layerOpen alike. Giving only one side a larger page cache would show up in
// the ratios as a difference between the layers.
constexpr int cacheKiB = 64 * 1024;

// --- raw SQLite ---------------------------------------------------------

void check(sqlite3 *db, int rc, int expected = SQLITE_OK)
{
    // The expected code differs by call: SQLITE_OK for most, SQLITE_DONE for a finished write,
    // SQLITE_ROW for a query that must return a row. The message is read at once, since the next
    // call on the same connection may replace it.
    if (rc != expected)
        throw std::runtime_error(sqlite3_errmsg(db));
}

sqlite3 *rawOpen(const QString &path, bool keyed)
{
    sqlite3 *db = nullptr;
    // SQLITE_OPEN_NOMUTEX leaves out the connection's own lock, so the handle must not be used
    // from two threads at the same time. The benchmarks here use it on the thread that opened it.
    // The caller owns the handle and closes it.
    check(db,
        sqlite3_open_v2(path.toUtf8().constData(), &db,
            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr));
    if (keyed) {
        QByteArray text
            = "x'" + QByteArray(reinterpret_cast<const char *>(benchKey.data()), 32).toHex() + "'";
        check(db, sqlite3_key_v2(db, "main", text.constData(), static_cast<int>(text.size())));
    }
    // A negative cache_size counts KiB, where a positive one would count pages. The value -65536
    // asks for 64 MiB whatever the page size.
    check(db,
        sqlite3_exec(
            db, ("PRAGMA cache_size = -" + std::to_string(cacheKiB)).c_str(), nullptr, nullptr, nullptr));
    return db;
}

void bindText(sqlite3_stmt *st, int i, const QString &text)
{
    // The UTF-8 copy dies when this function returns, so SQLITE_TRANSIENT has SQLite take its own
    // copy. An empty or null QString still yields a valid pointer with length 0 and is stored as
    // empty text, not NULL, which the NOT NULL columns number and comment need.
    const QByteArray utf8 = text.toUtf8();
    sqlite3_bind_text(st, i, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
}

template<class T> void bindOptional(sqlite3_stmt *st, int i, const std::optional<T> &v)
{
    // An empty optional becomes NULL, while an optional holding an empty string stays empty text.
    // The choice between text and integer is made at compile time, so each instantiation contains
    // only the bind call that fits its type.
    if (!v)
        sqlite3_bind_null(st, i);
    else if constexpr (std::is_same_v<T, QString>)
        bindText(st, i, *v);
    else
        sqlite3_bind_int64(st, i, *v);
}

[[gnu::noinline]] void rawInsertAll(sqlite3 *db)
{
    // All rows go into one transaction, so the file is committed once and not 100,000 times;
    // otherwise commits would dominate the figure. IMMEDIATE takes the write lock here, before the
    // first insert.
    check(db, sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr));
    sqlite3_stmt *st = nullptr;
    // Prepared once and run for each row, which makes this the low-cost baseline that
    // layerInsertAll is set against.
    check(db, sqlite3_prepare_v2(db, insertSql, -1, &st, nullptr));
    for (const Row &r : rows()) {
        sqlite3_bind_int64(st, 1, r.accountId);
        sqlite3_bind_int64(st, 2, r.date);
        sqlite3_bind_int64(st, 3, r.type);
        sqlite3_bind_int64(st, 4, r.state);
        bindOptional(st, 5, r.payeeId);
        bindOptional(st, 6, r.categoryId);
        bindText(st, 7, r.amount);
        bindText(st, 8, r.number);
        bindText(st, 9, r.comment);
        // Bindings survive sqlite3_reset, so each of the 19 parameters is set again for each row.
        // These NULLs never change, but binding them keeps the number of bind calls equal to that
        // of layerInsertAll.
        sqlite3_bind_null(st, 10);
        bindOptional(st, 11, r.transferAccountId);
        bindOptional(st, 12, r.transferAmount);
        bindOptional(st, 13, r.transferState);
        sqlite3_bind_null(st, 14);
        sqlite3_bind_null(st, 15);
        bindOptional(st, 16, r.fitid);
        bindText(st, 17, r.uid);
        sqlite3_bind_int64(st, 18, r.updatedAt);
        sqlite3_bind_null(st, 19);
        check(db, sqlite3_step(st), SQLITE_DONE);
        // A statement that has been stepped refuses new bindings until it is reset, so without
        // this the next row's binds would fail.
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    check(db, sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr));
}

QString rawText(sqlite3_stmt *st, int i)
{
    // The length comes from SQLite, so no scan for a terminator is needed. A NULL column gives a
    // null pointer and length 0, and so a null QString, which cannot be told from empty text by
    // its size; nullable columns go through rawOptionalText for that reason.
    return QString::fromUtf8(
        reinterpret_cast<const char *>(sqlite3_column_text(st, i)), sqlite3_column_bytes(st, i));
}

std::optional<QString> rawOptionalText(sqlite3_stmt *st, int i)
{
    // The type is asked before the value is read, because a NULL read as text or as an integer
    // would come back as an empty string or 0 and the difference would be lost.
    if (sqlite3_column_type(st, i) == SQLITE_NULL)
        return std::nullopt;
    return rawText(st, i);
}

std::optional<qint64> rawOptionalInt(sqlite3_stmt *st, int i)
{
    if (sqlite3_column_type(st, i) == SQLITE_NULL)
        return std::nullopt;
    return sqlite3_column_int64(st, i);
}

// Reads every column into owned values, as a row mapping would.
qint64 rawReadAll(sqlite3 *db)
{
    sqlite3_stmt *st = nullptr;
    check(db, sqlite3_prepare_v2(db, selectSql, -1, &st, nullptr));
    // The sum draws on each column, so the compiler cannot drop a read whose value would otherwise
    // go unused. It has no meaning beyond that. layerReadAll builds the same sum column by column;
    // a change to one needs the same change in the other, or the two no longer do equal work.
    qint64 sum = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
        sum += sqlite3_column_int64(st, 0) + sqlite3_column_int64(st, 1) + sqlite3_column_int64(st, 2)
            + sqlite3_column_int64(st, 3) + sqlite3_column_int64(st, 4);
        sum += rawOptionalInt(st, 5).value_or(0) + rawOptionalInt(st, 6).value_or(0);
        sum += rawText(st, 7).size() + rawText(st, 8).size() + rawText(st, 9).size();
        sum += rawOptionalText(st, 10).has_value() + rawOptionalInt(st, 11).value_or(0);
        sum += rawOptionalText(st, 12).value_or(QString()).size() + rawOptionalInt(st, 13).value_or(0);
        sum += rawOptionalText(st, 14).has_value() + rawOptionalText(st, 15).has_value()
            + rawOptionalText(st, 16).value_or(QString()).size();
        sum += rawOptionalText(st, 17).value_or(QString()).size() + rawOptionalInt(st, 18).value_or(0)
            + rawOptionalInt(st, 19).value_or(0);
    }
    sqlite3_finalize(st);
    return sum;
}

// --- through tl::db -----------------------------------------------------

std::unique_ptr<tl::db::Connection> layerOpen(const QString &path, bool keyed)
{
    // Without a key the option keeps its default, which is how the plain variant is opened. The
    // cache size is set in both cases to match rawOpen.
    tl::db::OpenOptions options {.cacheSizeKiB = cacheKiB};
    if (keyed)
        options.key = benchKey;
    return std::make_unique<tl::db::Connection>(path, options);
}

[[gnu::noinline]] void layerInsertAll(tl::db::Connection &db)
{
    db.transaction([&] {
        for (const Row &r : rows()) {
            // Prepared inside the loop, unlike rawInsertAll, which prepares once. Whatever a
            // prepare call costs in this layer is therefore paid per row and is part of the
            // measured ratio.
            auto st = db.prepare(insertSql);
            st.bind(1, r.accountId)
                .bind(2, r.date)
                .bind(3, r.type)
                .bind(4, r.state)
                .bind(5, r.payeeId)
                .bind(6, r.categoryId)
                .bind(7, r.amount)
                .bind(8, r.number)
                .bind(9, r.comment)
                .bindNull(10)
                .bind(11, r.transferAccountId)
                .bind(12, r.transferAmount)
                .bind(13, r.transferState)
                .bindNull(14)
                .bindNull(15)
                .bind(16, r.fitid)
                .bind(17, r.uid)
                .bind(18, r.updatedAt)
                .bindNull(19);
            st.execute();
        }
    });
}

qint64 layerReadAll(tl::db::Connection &db)
{
    auto st = db.prepare(selectSql);
    // Reads the same columns into the same kinds of values as rawReadAll, so that the time between
    // the two is that of the wrapper.
    qint64 sum = 0;
    while (st.step()) {
        sum += st.columnInt64(0) + st.columnInt64(1) + st.columnInt64(2) + st.columnInt64(3)
            + st.columnInt64(4);
        sum += st.columnOptionalInt64(5).value_or(0) + st.columnOptionalInt64(6).value_or(0);
        sum += st.columnText(7).size() + st.columnText(8).size() + st.columnText(9).size();
        sum += st.columnOptionalText(10).has_value() + st.columnOptionalInt64(11).value_or(0);
        sum += st.columnOptionalText(12).value_or(QString()).size() + st.columnOptionalInt64(13).value_or(0);
        sum += st.columnOptionalText(14).has_value() + st.columnOptionalText(15).has_value()
            + st.columnOptionalText(16).value_or(QString()).size();
        sum += st.columnOptionalText(17).value_or(QString()).size() + st.columnOptionalInt64(18).value_or(0)
            + st.columnOptionalInt64(19).value_or(0);
    }
    return sum;
}

// --- through the schema: companions in, row mapping out ------------------

const std::vector<tl::db::TransactionsCompanion> &companions()
{
    // Parsing decimals and converting dates and timestamps happens here, once. schemaInsertAll
    // then times only the way from a finished companion into the file. BM_SchemaInsert calls this
    // before its loop for that reason.
    static const std::vector<tl::db::TransactionsCompanion> data = [] {
        std::vector<tl::db::TransactionsCompanion> out;
        out.reserve(rowCount);
        // Keeps an absent transfer amount absent: only text that is there is parsed, so rows that
        // are not transfers pass an empty optional on and do not get a zero.
        const auto optionalDecimal = [](const std::optional<QString> &text) {
            return text ? std::optional<tl::Decimal>(tl::Decimal::parse(*text)) : std::nullopt;
        };
        for (const Row &r : rows()) {
            out.push_back(tl::db::TransactionsCompanion::insert({
                .accountId = r.accountId,
                .date = tl::db::CalendarDayConverter::fromSql(r.date),
                .type = r.type,
                .state = r.state,
                .payeeId = r.payeeId,
                .categoryId = r.categoryId,
                .amount = tl::Decimal::parse(r.amount),
                .number = r.number,
                .comment = r.comment,
                .transferAccountId = r.transferAccountId,
                .transferAmount = optionalDecimal(r.transferAmount),
                .transferState = r.transferState,
                .fitid = r.fitid,
                .uid = r.uid,
                .updatedAt = tl::db::timestampOfSeconds(r.updatedAt),
            }));
        }
        return out;
    }();
    return data;
}

std::unique_ptr<tl::db::TableRegistry> schemaOpen(const QString &path, bool keyed)
{
    // Static, so that it outlives each registry it is handed to.
    static const tl::SystemClock clock;
    auto db = std::make_unique<tl::db::TableRegistry>(layerOpen(path, keyed), clock);
    db->createAllTables();
    return db;
}

[[gnu::noinline]] void schemaInsertAll(tl::db::TableRegistry &db)
{
    const tl::db::TransactionsTable &transactions = db.transactions();
    db.connection().transaction([&] {
        for (const tl::db::TransactionsCompanion &c : companions())
            transactions.insert(c);
    });
}

// Maps every row to a Transaction, as a typed read does.
qint64 schemaReadAll(tl::db::TableRegistry &db)
{
    const tl::db::TransactionsTable &transactions = db.transactions();
    tl::db::Statement st = transactions.prepareSelect();
    // The layout is worked out once, before the loop, and passed to each map call. It belongs to
    // the column order of prepareSelect, so the statement and the layout have to come from the
    // same table object.
    const tl::db::RowLayout layout = transactions.plainLayout();
    qint64 sum = 0;
    while (st.step()) {
        const tl::db::Transaction t = transactions.map(st, layout);
        // Takes something from most mapped fields so that the mapping cannot be optimized away.
        // The terms differ from those of the raw sum (the scale of the amount, the day of the
        // date), so the totals are not comparable with it.
        sum += t.id + t.accountId + t.type + t.state + t.payeeId.value_or(0) + t.categoryId.value_or(0)
            + t.amount.scale() + t.number.size() + t.comment.size() + t.transferAccountId.value_or(0)
            + t.transferState.value_or(0) + t.fitid.value_or(QString()).size()
            + t.uid.value_or(QString()).size() + t.date.day() + (t.updatedAt ? 1 : 0);
    }
    return sum;
}

// --- benchmarks ---------------------------------------------------------

void BM_RawInsert(benchmark::State &state)
{
    // Builds the shared rows before the loop; the first insert benchmark to run would otherwise
    // pay for them inside its timing.
    rows();
    const bool keyed = state.range(0) != 0;
    int n = 0;
    for (auto _ : state) {
        // Each iteration needs an empty table, so it gets a new directory and file. Opening and
        // creating the table happen with the clock stopped, and so does the close; the commit is
        // inside rawInsertAll and is timed.
        state.PauseTiming();
        QTemporaryDir dir;
        sqlite3 *db = rawOpen(dir.filePath(QStringLiteral("raw%1.db").arg(n++)), keyed);
        check(db, sqlite3_exec(db, createSql, nullptr, nullptr, nullptr));
        state.ResumeTiming();
        rawInsertAll(db);
        state.PauseTiming();
        sqlite3_close(db);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * rowCount);
}

void BM_RawRead(benchmark::State &state)
{
    const bool keyed = state.range(0) != 0;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("raw.db"));
    {
        sqlite3 *db = rawOpen(path, keyed);
        check(db, sqlite3_exec(db, createSql, nullptr, nullptr, nullptr));
        rawInsertAll(db);
        sqlite3_close(db);
    }
    // The filling connection is closed and a new one opened, so the first pass starts with an
    // empty page cache of its own. Later passes reuse the same connection and whatever pages it
    // has kept.
    sqlite3 *db = rawOpen(path, keyed);
    for (auto _ : state)
        benchmark::DoNotOptimize(rawReadAll(db));
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations() * rowCount);
}

void BM_StatementInsert(benchmark::State &state)
{
    rows();
    const bool keyed = state.range(0) != 0;
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        auto db = layerOpen(dir.filePath(QStringLiteral("layer%1.db").arg(n++)), keyed);
        db->exec(createSql);
        state.ResumeTiming();
        layerInsertAll(*db);
        state.PauseTiming();
        // The reset closes the connection while the clock is stopped, as sqlite3_close does in
        // BM_RawInsert, and before the directory holding its file goes away.
        db.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * rowCount);
}

void BM_StatementRead(benchmark::State &state)
{
    const bool keyed = state.range(0) != 0;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("layer.db"));
    {
        auto db = layerOpen(path, keyed);
        db->exec(createSql);
        layerInsertAll(*db);
    }
    // A fresh connection, as in BM_RawRead, so that both read benchmarks start from the same
    // state.
    auto db = layerOpen(path, keyed);
    for (auto _ : state)
        benchmark::DoNotOptimize(layerReadAll(*db));
    state.SetItemsProcessed(state.iterations() * rowCount);
}

// --- the document store ------------------------------------------------

constexpr int updatedRows = 1'000;

// A keyed document made by the store (migrated and seeded), filled with the
// rows above and the accounts, payees and categories they name.
const QString &storeDocument()
{
    // Declared before the path, whose initializer uses it, and static so the file stays until the
    // process exits. The document is built once and shared by the benchmarks that call this. Their
    // own SQL updates transactions but neither adds nor deletes any, so the row count they report
    // against still holds.
    static QTemporaryDir dir;
    static const QString path = [] {
        const QString file = dir.filePath(QStringLiteral("store.tldb"));
        const QByteArrayView key(reinterpret_cast<const char *>(benchKey.data()), 32);
        // The store is a temporary here and is destroyed at the end of this statement, so its
        // connection is gone before the next line opens the same file through the plain layer.
        tl::db::AppDatabase::forEncryptedFile(file, key, benchClock())->ensureSeeded();
        auto db = layerOpen(file, true);
        db->transaction([&] {
            // The counts 8, 400 and 60 are the ranges rows() draws accounts, payees and categories
            // from. Raising a range there needs the same change here.
            for (int i = 1; i <= 8; ++i)
                db->prepare("INSERT INTO accounts (name) VALUES (?1)")
                    .bind(1, QStringLiteral("Account %1").arg(i))
                    .execute();
            for (int i = 1; i <= 400; ++i)
                db->prepare("INSERT INTO payees (name) VALUES (?1)")
                    .bind(1, QStringLiteral("Payee %1").arg(i))
                    .execute();
            for (int i = 1; i <= 60; ++i)
                db->prepare("INSERT INTO categories (name) VALUES (?1)")
                    .bind(1, QStringLiteral("Category %1").arg(i))
                    .execute();
        });
        // Runs after the transaction above has finished, since it starts one of its own.
        layerInsertAll(*db);
        return file;
    }();
    return path;
}

std::unique_ptr<tl::db::AppDatabase> storeOpen()
{
    return tl::db::AppDatabase::forEncryptedFile(
        storeDocument(), QByteArrayView(reinterpret_cast<const char *>(benchKey.data()), 32), benchClock());
}

QList<std::int64_t> updatedIds()
{
    QList<std::int64_t> ids;
    // A solid block of ids, 40,001 to 41,000 inclusive. It stays clear of the row that editedRow()
    // picks, whose id is above 50,000.
    for (qint64 id = 40'001; id <= 40'000 + updatedRows; ++id)
        ids.append(id);
    return ids;
}

std::string updateSql()
{
    // A bare ? takes the number after the highest one used so far. After ?1 and ?2 the list
    // therefore runs from ?3 to ?1002, which is why both update functions bind ids[i] at i + 3.
    std::string sql = "UPDATE transactions SET comment = ?1, updated_at = ?2 WHERE id IN (";
    for (int i = 0; i < updatedRows; ++i)
        sql += i == 0 ? "?" : ", ?";
    return sql + ")";
}

void BM_StoreOpen(benchmark::State &state)
{
    // Called for its effect: the first call builds the document, which must not fall into the
    // first timed open.
    storeDocument();
    for (auto _ : state) {
        auto db = storeOpen();
        // The query makes the iteration include the work up to a first answer, not just the
        // creation of the object. The store is destroyed at the end of the loop body, so closing
        // it is timed as well.
        benchmark::DoNotOptimize(db->getSetting(QStringLiteral("document.uid")));
    }
}

// One edit each, out of line so that a profiler can single it out.
[[gnu::noinline]] void stampedUpdateOnce(
    tl::db::AppDatabase &db, const QList<std::int64_t> &ids, const std::string &sql, const QString &comment)
{
    // The store is told which ids are written and hands the callback the time stamp; the callback
    // writes it to updated_at itself, in seconds. The statement is prepared on each edit, while
    // BM_RawUpdate prepares its own once before the loop.
    db.writeStamped(u"transactions", {.ids = ids}, [&](const QDateTime &stamp) {
        auto st = db.connection().prepare(sql);
        st.bind(1, comment).bind(2, stamp.toSecsSinceEpoch());
        for (int i = 0; i < updatedRows; ++i)
            st.bind(i + 3, ids[i]);
        st.execute();
    });
}

[[gnu::noinline]] void rawUpdateOnce(sqlite3 *db, sqlite3_stmt *st, const QList<std::int64_t> &ids, int n)
{
    check(db, sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr));
    // The number goes into both the comment and the time, so that each iteration writes values the
    // rows do not already hold.
    bindText(st, 1, QStringLiteral("raw %1").arg(n));
    sqlite3_bind_int64(st, 2, 1'800'000'000 + n);
    for (int i = 0; i < updatedRows; ++i)
        sqlite3_bind_int64(st, i + 3, ids[i]);
    check(db, sqlite3_step(st), SQLITE_DONE);
    sqlite3_reset(st);
    check(db, sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr));
}

void BM_StampedUpdate(benchmark::State &state)
{
    auto db = storeOpen();
    (void)db->connection(); // opened before the clock runs, as the raw file is
    const QList<std::int64_t> ids = updatedIds();
    const std::string sql = updateSql();
    int n = 0;
    // Created after the connection is open, so the statements of opening are not counted. It is
    // declared after the store and so is destroyed first, which it needs, as its destructor still
    // uses the handle to switch the trace off.
    const StatementCount statements(db->connection().handle());
    for (auto _ : state)
        stampedUpdateOnce(*db, ids, sql, QStringLiteral("edit %1").arg(n++));
    state.SetItemsProcessed(state.iterations() * updatedRows);
    // The total over the loop is divided by the number of iterations, giving statements per
    // stamped edit.
    state.counters["statements"] = benchmark::Counter(statements.value(), benchmark::Counter::kAvgIterations);
}

void BM_RawUpdate(benchmark::State &state)
{
    // Works on the same document and ids as BM_StampedUpdate, so the two differ in the path taken
    // to the file and not in its content or indexes.
    sqlite3 *db = rawOpen(storeDocument(), true);
    const QList<std::int64_t> ids = updatedIds();
    sqlite3_stmt *st = nullptr;
    check(db, sqlite3_prepare_v2(db, updateSql().c_str(), -1, &st, nullptr));
    int n = 0;
    for (auto _ : state)
        rawUpdateOnce(db, st, ids, ++n);
    sqlite3_finalize(st);
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations() * updatedRows);
}

BENCHMARK(BM_StoreOpen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StampedUpdate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawUpdate)->Unit(benchmark::kMillisecond);

void BM_SchemaInsert(benchmark::State &state)
{
    companions();
    const bool keyed = state.range(0) != 0;
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        // schemaOpen also creates the tables, so that work stays outside the timing here.
        auto db = schemaOpen(dir.filePath(QStringLiteral("schema%1.db").arg(n++)), keyed);
        state.ResumeTiming();
        schemaInsertAll(*db);
        state.PauseTiming();
        db.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * rowCount);
}

void BM_SchemaRead(benchmark::State &state)
{
    const bool keyed = state.range(0) != 0;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("schema.db"));
    schemaInsertAll(*schemaOpen(path, keyed));
    // The temporary registry above is gone by now, so the filled file is opened anew. schemaOpen
    // runs createAllTables on it again, so this depends on that call accepting tables that already
    // exist.
    auto db = schemaOpen(path, keyed);
    for (auto _ : state)
        benchmark::DoNotOptimize(schemaReadAll(*db));
    state.SetItemsProcessed(state.iterations() * rowCount);
}

// Arg 0: plain file, 1: keyed file.
BENCHMARK(BM_RawInsert)->ArgName("keyed")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StatementInsert)->ArgName("keyed")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawRead)->ArgName("keyed")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StatementRead)->ArgName("keyed")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SchemaInsert)->ArgName("keyed")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SchemaRead)->ArgName("keyed")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// --- memory ---------------------------------------------------------------

// Starts a new peak: the kernel resets VmHWM to the current RSS.
void resetPeak()
{
    // The QFile is closed, and its buffered write flushed, when this function returns, so the
    // reset is done before peakAboveMB takes its first reading. Where the file cannot be opened
    // nothing is reset, and the peak still includes earlier highs.
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// Peak RSS over one call of fn, above the RSS before it.
template<class F> double peakAboveMB(F &&fn)
{
    // The order matters: reset, read the base, run, read the peak. With 200 MB before and a high
    // of 260 MB during fn the result is 60, even if fn has freed everything by the time it
    // returns. Memory the heap already holds and hands out again does not raise the RSS, so a
    // repeated load can measure lower than the first.
    resetPeak();
    const double before = statusMB("VmRSS:");
    fn();
    return statusMB("VmHWM:") - before;
}

// What the raw load holds of a row: every column, as owned values.
struct LoadedRow {
    qint64 id;
    qint64 accountId;
    qint64 date;
    qint64 type;
    qint64 state;
    std::optional<qint64> payeeId;
    std::optional<qint64> categoryId;
    QString amount;
    QString number;
    QString comment;
    std::optional<QString> transferNumber;
    std::optional<qint64> transferAccountId;
    std::optional<QString> transferAmount;
    std::optional<qint64> transferState;
    std::optional<QString> captureUid;
    std::optional<QString> plaidTransactionId;
    std::optional<QString> fitid;
    // Optional because the column allows NULL, although the generated rows always have a uid. The
    // types follow the table, not the data.
    std::optional<QString> uid;
    std::optional<qint64> updatedAt;
    std::optional<qint64> deletedAt;
};

// The raw baseline of a list load: the same count the store sizes its list
// with, then every column of every row into a reserved vector.
std::vector<LoadedRow> rawLoadAll(sqlite3 *db)
{
    sqlite3_stmt *count = nullptr;
    check(db, sqlite3_prepare_v2(db, "SELECT count(*) FROM transactions", -1, &count, nullptr));
    check(db, sqlite3_step(count), SQLITE_ROW);
    std::vector<LoadedRow> out;
    // Reserving the exact count avoids growth, where the old and the new buffer exist together and
    // would raise the measured peak. The count must be read before its statement is finalized.
    out.reserve(static_cast<std::size_t>(sqlite3_column_int64(count, 0)));
    sqlite3_finalize(count);
    sqlite3_stmt *st = nullptr;
    check(db, sqlite3_prepare_v2(db, selectSql, -1, &st, nullptr));
    while (sqlite3_step(st) == SQLITE_ROW) {
        out.push_back(LoadedRow {
            .id = sqlite3_column_int64(st, 0),
            .accountId = sqlite3_column_int64(st, 1),
            .date = sqlite3_column_int64(st, 2),
            .type = sqlite3_column_int64(st, 3),
            .state = sqlite3_column_int64(st, 4),
            .payeeId = rawOptionalInt(st, 5),
            .categoryId = rawOptionalInt(st, 6),
            .amount = rawText(st, 7),
            .number = rawText(st, 8),
            .comment = rawText(st, 9),
            .transferNumber = rawOptionalText(st, 10),
            .transferAccountId = rawOptionalInt(st, 11),
            .transferAmount = rawOptionalText(st, 12),
            .transferState = rawOptionalInt(st, 13),
            .captureUid = rawOptionalText(st, 14),
            .plaidTransactionId = rawOptionalText(st, 15),
            .fitid = rawOptionalText(st, 16),
            .uid = rawOptionalText(st, 17),
            .updatedAt = rawOptionalInt(st, 18),
            .deletedAt = rawOptionalInt(st, 19),
        });
    }
    sqlite3_finalize(st);
    return out;
}

void BM_RawLoadAll(benchmark::State &state)
{
    sqlite3 *db = rawOpen(storeDocument(), true);
    double peak = 0;
    for (auto _ : state)
        peak = std::max(peak, peakAboveMB([&] { benchmark::DoNotOptimize(rawLoadAll(db).size()); }));
    sqlite3_close(db);
    state.counters["peakMB"] = peak;
    state.SetItemsProcessed(state.iterations() * rowCount);
}

// Every transaction of the document into one list, as the register does.
void BM_StoreLoadAll(benchmark::State &state)
{
    auto db = storeOpen();
    const tl::db::TransactionsTable &transactions = db->tables().transactions();
    double peak = 0;
    for (auto _ : state)
        peak = std::max(
            peak, peakAboveMB([&] { benchmark::DoNotOptimize(tl::db::selectRows(transactions).size()); }));
    state.counters["peakMB"] = peak;
    state.SetItemsProcessed(state.iterations() * rowCount);
}

// The first load of a process, which a warm heap hides: this program again,
// in a child of its own that opens the document, loads once and prints its
// peak above the memory it held before the load.
constexpr const char *firstLoadFlag = "--first-load=";

int firstLoadChild(const std::string &which, const QString &path)
{
    double peak = 0;
    if (which == "raw") {
        sqlite3 *db = rawOpen(path, true);
        // Reading the schema makes the connection open and decrypt the file before the
        // measurement. The getSetting call does the same in the store branch, so both peaks leave
        // out the memory of opening.
        check(db, sqlite3_exec(db, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr));
        peak = peakAboveMB([&] { benchmark::DoNotOptimize(rawLoadAll(db).size()); });
        sqlite3_close(db);
    } else {
        // The path comes from the parent. Calling storeDocument() here would build a second
        // document and fill the heap that this child exists to keep fresh.
        auto db = tl::db::AppDatabase::forEncryptedFile(
            path, QByteArrayView(reinterpret_cast<const char *>(benchKey.data()), 32), benchClock());
        const tl::db::TransactionsTable &transactions = db->tables().transactions();
        benchmark::DoNotOptimize(db->getSetting(QStringLiteral("document.uid")));
        peak = peakAboveMB([&] { benchmark::DoNotOptimize(tl::db::selectRows(transactions).size()); });
    }
    // The parent parses the whole of standard output as one number, so nothing else may be printed
    // there in child mode; other text would make the conversion yield 0.
    std::printf("%.3f\n", peak);
    return 0;
}

// Args: store (1: through the store, 0: raw).
void BM_FirstLoadPeak(benchmark::State &state)
{
    const QString path = storeDocument();
    const std::string which = state.range(0) != 0 ? "store" : "raw";
    double peak = 0;
    for (auto _ : state) {
        QProcess child;
        child.start(
            QCoreApplication::applicationFilePath(), {QString::fromStdString(firstLoadFlag + which), path});
        // Waits up to two minutes. A child that hangs or ends with a nonzero code stops the run
        // with an exception, so it cannot pass as a peak of 0.
        if (!child.waitForFinished(120'000) || child.exitCode() != 0)
            throw std::runtime_error("the first-load child failed");
        peak = std::max(peak, child.readAllStandardOutput().trimmed().toDouble());
    }
    state.counters["peakMB"] = peak;
}

BENCHMARK(BM_RawLoadAll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreLoadAll)->Unit(benchmark::kMillisecond);
// One iteration is enough, since each child is a fresh process. The time shown includes starting
// the child and opening the document; the figure of interest is the peakMB counter.
BENCHMARK(BM_FirstLoadPeak)->ArgName("store")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

// --- edit to watched result ------------------------------------------------

// The rows of a list (one account's, or every transaction) by date, then id.
QString listClause(bool whole, const QString &more = {})
{
    // Joins the two conditions, either of which may be missing. For one account with no extra it
    // gives "WHERE account_id = 1 ORDER BY date, id"; for the whole list with "id IN (?)" it gives
    // "WHERE id IN (?) ORDER BY date, id"; with both they are joined by AND.
    QString where = whole ? QString() : QStringLiteral("account_id = 1");
    if (!more.isEmpty())
        where = where.isEmpty() ? more : where + QStringLiteral(" AND ") + more;
    return (where.isEmpty() ? QString() : QStringLiteral("WHERE ") + where)
        + QStringLiteral(" ORDER BY date, id");
}

// A row of account 1 in the middle of the document, and its place in the
// list (the edit leaves it there), found on a connection of this thread.
std::pair<qint64, qsizetype> editedRow(bool whole)
{
    qint64 editedId = 0;
    auto db = storeOpen();
    // The row belongs to account 1, so the same edit shows up in both lists, the account's and the
    // whole one.
    auto st = db->connection().prepare("SELECT min(id) FROM transactions WHERE account_id = 1 AND id > 50000");
    if (st.step())
        editedId = st.columnInt64(0);
    // The place is found with the very clause the watched query uses. A comment edit changes
    // neither date nor id, so the place stays valid for the life of the list.
    const QList<tl::db::Transaction> list = tl::db::selectRows(db->tables().transactions(), listClause(whole));
    const auto at = std::find_if(list.begin(), list.end(), [&](const auto &t) { return t.id == editedId; });
    return {editedId, at - list.begin()};
}

// A list of transactions watched on this thread from a database thread of
// its own, kept as a screen's model keeps it: patched from each change set,
// or the whole query re-run. `lastComment` is the edited row's comment in
// the list held last.
struct WatchedList {
    WatchedList(bool patched, bool whole)
    {
        // Has to come before the watch is set up, because the callbacks index the list with
        // editedAt.
        const auto [id, at] = editedRow(whole);
        editedId = id;
        editedAt = at;
        if (patched) {
            tl::db::RowListReads<tl::db::Transaction, tl::db::AppDatabase> reads {.query
                =
                    [whole](tl::db::AppDatabase &db) {
                        return tl::db::selectRows(db.tables().transactions(), listClause(whole));
                    },
                .readIds =
                    [whole](tl::db::AppDatabase &db, std::span<const qint64> ids) {
                        // Reads only the changed rows. Markers and arguments are added in the same
                        // step, so three ids give "?, ?, ?" and three values in the same order.
                        // The account condition stays in the clause, so a changed row that is not
                        // in account 1 is not returned for that list.
                        QList<tl::db::Value> args;
                        QString in;
                        for (qint64 id : ids) {
                            in += in.isEmpty() ? QStringLiteral("?") : QStringLiteral(", ?");
                            args.append(id);
                        }
                        return tl::db::selectRows(db.tables().transactions(),
                            listClause(whole, QStringLiteral("id IN (") + in + u')'), args);
                    },
                .idOf = [](const tl::db::Transaction &t) { return t.id; },
                .before = [](const tl::db::Transaction &a,
                              const tl::db::Transaction &b) {
                    // Must sort exactly as the ORDER BY of listClause does, or a patched list
                    // would drift from a re-run one. The id decides between rows of equal date,
                    // and thirty generated rows share each day.
                    return a.date != b.date ? a.date < b.date : a.id < b.id;
                }};
            handle = thread.watch(&tl::db::TableRegistry::transactions, {&tl::db::TableRegistry::transactions},
                std::move(reads), &watcher, [this](tl::db::RowList<tl::db::Transaction> rows) {
                    // The callbacks capture this object, so it has to stay at one address while
                    // the watch is alive. The comment is taken from the new list itself, so edit()
                    // sees it only once the list is held here.
                    heldRows = std::move(rows);
                    size = heldRows.size();
                    lastComment = heldRows.at(editedAt).comment;
                });
        } else {
            handle = thread.watch(
                {&tl::db::TableRegistry::transactions},
                [whole](tl::db::AppDatabase &db) {
                    return tl::db::selectRows(db.tables().transactions(), listClause(whole));
                },
                &watcher,
                [this](QList<tl::db::Transaction> rows) {
                    heldList = std::move(rows);
                    size = heldList.size();
                    lastComment = heldList.at(editedAt).comment;
                });
        }
        // Results arrive through this thread's event loop, so it has to be run until the first one
        // is in; edits are timed from a list that is already loaded. An empty list would keep this
        // waiting, so the query must match at least one row.
        while (size == 0)
            QCoreApplication::processEvents();
    }

    // One comment edit, until the list held here has it.
    void edit(const QString &comment)
    {
        // The comment and id are copied into the callback because it runs on the database thread.
        auto done = thread.run([comment, id = editedId](tl::db::AppDatabase &db) {
            tl::db::Connection &c = db.connection();
            c.transaction([&] {
                c.prepare("UPDATE transactions SET comment = ?1 WHERE id = ?2").bind(1, comment).bind(2, id).execute();
            });
        });
        // Both are awaited, since the new list and the finished write may arrive in either order.
        // Polling the event loop without sleeping keeps a timer's granularity out of the measured
        // time. A comment equal to the one already held leaves only the write to wait for.
        while (lastComment != comment || !done.isReady())
            QCoreApplication::processEvents();
    }

    // Initialized before the constructor body, so the thread exists when the watch is registered.
    // Members are destroyed in reverse order: the handle first, then the lists and the watcher,
    // and this thread last.
    tl::db::DatabaseThread thread {storeOpen()};
    QObject watcher;
    qint64 editedId = 0;
    qsizetype editedAt = 0;
    qsizetype size = 0;
    QString lastComment;
    QList<tl::db::Transaction> heldList;
    tl::db::RowList<tl::db::Transaction> heldRows;
    tl::db::WatchHandle handle;
};

// The limit of an edit to a watched list: the same one-row commit on a
// database thread of its own, then that row read back, and the result
// handed to this thread, with no list at all.
struct BareEdit {
    BareEdit()
        : editedId(editedRow(false).first)
    {
    }

    void edit(const QString &comment)
    {
        auto done = thread.run([comment, id = editedId](tl::db::AppDatabase &db) {
            tl::db::Connection &c = db.connection();
            c.transaction([&] {
                c.prepare("UPDATE transactions SET comment = ?1 WHERE id = ?2").bind(1, comment).bind(2, id).execute();
            });
            // Read after the transaction has returned, so the figure covers a commit and then a
            // read, as the watched path does with its changed row.
            auto read = c.prepare("SELECT comment FROM transactions WHERE id = ?1");
            read.bind(1, id);
            return read.step() ? read.columnText(0) : QString();
        });
        while (!done.isReady())
            QCoreApplication::processEvents();
    }

    // Declared before the thread, so the row is looked up first and the connection used for that
    // is closed before the thread opens its own.
    qint64 editedId = 0;
    tl::db::DatabaseThread thread {storeOpen()};
};

// One comment edit of a row in account 1 per iteration, timed until the
// watcher holds the new list with it. Args: patched (1: patched from the
// change set, 0: the whole query re-run, the baseline) and whole (1: every
// transaction of the document in the list, 0: account 1's).
void BM_EditToWatchedList(benchmark::State &state)
{
    // Built before the loop, so the first full load of the list is not timed; each iteration
    // measures an edit alone.
    WatchedList list(state.range(0) != 0, state.range(1) != 0);
    int n = 0;
    for (auto _ : state)
        list.edit(QStringLiteral("edit %1").arg(n++));
    state.counters["rows"] = static_cast<double>(list.size);
}

void BM_BareCommitAndRead(benchmark::State &state)
{
    BareEdit bare;
    int n = 0;
    for (auto _ : state)
        bare.edit(QStringLiteral("edit %1").arg(n++));
}

// The edit to a patched watched list of account 1 and the bare commit and
// read, alternated edit by edit so that both see the same machine; the
// medians of each are compared. The time reported is the watched edit's.
void BM_EditToWatchedListPaired(benchmark::State &state)
{
    WatchedList list(true, false);
    BareEdit bare;
    std::vector<double> watched, bareMs;
    int n = 0;
    const auto timed = [](auto &&edit) {
        const auto start = std::chrono::steady_clock::now();
        edit();
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    };
    for (auto _ : state) {
        const QString comment = QStringLiteral("paired %1").arg(n++);
        // The prefix makes the two comments differ ("bpaired 3" and "paired 3"). Both edit the
        // same row, so with equal texts the second write would change nothing.
        const double b = timed([&] { bare.edit(u'b' + comment); });
        const double w = timed([&] { list.edit(comment); });
        bareMs.push_back(b);
        watched.push_back(w);
        // The loop also contains the bare edit, so the time is set by hand. The value is in
        // milliseconds and the library expects seconds. This works together with UseManualTime()
        // in the registration.
        state.SetIterationTime(w / 1000.0);
    }
    // Takes a copy, so sorting leaves the samples in order. With an even count it picks the upper
    // of the two middle values: for 400 samples, index 200.
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    const double w = median(watched), b = median(bareMs);
    state.counters["watchedMs"] = w;
    state.counters["bareMs"] = b;
    // The difference of the two medians, not the median of the paired differences: what the
    // watched list adds on top of commit and read.
    state.counters["ownMs"] = w - b;
    state.counters["ratio"] = b > 0 ? w / b : 0;
    state.counters["rows"] = static_cast<double>(list.size);
}

BENCHMARK(BM_BareCommitAndRead)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_EditToWatchedList)
    ->ArgNames({"patched", "whole"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond);

// The count is fixed so that the medians rest on 400 pairs whatever the speed of the machine.
BENCHMARK(BM_EditToWatchedListPaired)->Iterations(400)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // Must exist before either branch: the event loops of the watched edits need it, and so does
    // applicationFilePath(), which the parent uses to start the child.
    QCoreApplication app(argc, argv);
    // Checked before the benchmark library sees the arguments, as it would report this flag as
    // unrecognized. The parent passes exactly two arguments, flag and path, which with the program
    // name makes three. The text after the flag's equals sign selects the kind of load.
    if (argc == 3 && std::strncmp(argv[1], firstLoadFlag, std::strlen(firstLoadFlag)) == 0)
        return firstLoadChild(argv[1] + std::strlen(firstLoadFlag), QString::fromLocal8Bit(argv[2]));
    benchmark::Initialize(&argc, argv);
    // Initialize has removed the flags it knows, so whatever remains is a mistyped or unknown
    // option, and the run stops before any document is built.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
