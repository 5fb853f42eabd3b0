// Opening plain and keyed files, binding and reading values, the statement
// cache.
#include "sql_test_support.h"
#include "tl_l10n/app_localizations.h"

#include "tl_sql/connection.h"
#include "tl_sql/small_cache_scope.h"
#include "tl_sql/sql_failure.h"

#include <sqlite3.h>

#include <array>
#include <atomic>
#include <chrono>
#include <limits>
#include <thread>

using namespace tl::db;

namespace {

// Seed 3 gives 3, 10, 17 and so on up to 220. Keys from neighbouring seeds differ by one in each
// byte, so they agree at no position.
std::array<unsigned char, 32> keyOf(unsigned char seed)
{
    std::array<unsigned char, 32> key {};
    for (std::size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<unsigned char>(seed + i * 7);
    return key;
}

QString hexOf(const std::array<unsigned char, 32> &key)
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(key.data()), key.size()).toHex());
}

qint64 countRows(Connection &db, std::string_view sql)
{
    auto st = db.prepare(sql);
    EXPECT_TRUE(st.step());
    return st.columnInt64(0);
}

using ConnectionTest = SqlFixture;

// Each block closes its connection before the next open, so the later opens depend on what is in
// the file rather than on a live connection.
TEST_F(ConnectionTest, KeyedFileOpensOnlyWithItsKey)
{
    const auto key = keyOf(3);
    const auto other = keyOf(4);
    {
        Connection db(file(QStringLiteral("k.db")), {.key = key});
        db.exec("CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('secret');");
    }
    {
        Connection db(file(QStringLiteral("k.db")), {.key = key});
        EXPECT_EQ(countRows(db, "SELECT count(*) FROM t"), 1);
    }
    // True tries a wrong key, false no key at all. Both must fail in the constructor with the same
    // code, because the keyed file shows no readable SQLite header.
    for (const bool withKey : {true, false}) {
        try {
            if (withKey)
                Connection db(file(QStringLiteral("k.db")), {.key = other});
            else
                Connection db(file(QStringLiteral("k.db")));
            FAIL() << "a wrong key opened the file";
        } catch (const SqlFailure &e) {
            EXPECT_EQ(e.primaryCode(), result::notADatabase);
            EXPECT_EQ(e.reason(), tl::FailureReason::database);
            // Neither the key that was tried nor the right one may show up in the failure's texts,
            // whatever the case of the hex digits.
            for (const QString &text : {e.sqliteMessage(), tl::AppLocalizationsEn().render(e.message()), e.detail(), QString::fromUtf8(e.what())}) {
                EXPECT_FALSE(text.contains(hexOf(other), Qt::CaseInsensitive));
                EXPECT_FALSE(text.contains(hexOf(key), Qt::CaseInsensitive));
            }
        }
    }
}

TEST_F(ConnectionTest, PlainFileIsReadableWithoutKeyAndShortKeyIsRefused)
{
    {
        Connection db(file(QStringLiteral("p.db")));
        db.exec("CREATE TABLE t (v INTEGER)");
    }
    // Read-only must let the count through and refuse the insert.
    Connection db(file(QStringLiteral("p.db")), {.mode = OpenMode::readOnly});
    EXPECT_EQ(countRows(db, "SELECT count(*) FROM t"), 0);
    EXPECT_THROW(db.exec("INSERT INTO t VALUES (1)"), SqlFailure);

    // A key of 16 bytes instead of 32 counts as a caller's error, hence std::invalid_argument and
    // not SqlFailure.
    const std::array<unsigned char, 16> shortKey {};
    EXPECT_THROW(Connection(file(QStringLiteral("s.db")), {.key = shortKey}), std::invalid_argument);
    // readWrite does not create a missing file, unlike the default mode that made p.db above.
    EXPECT_THROW(Connection(file(QStringLiteral("missing.db")), {.mode = OpenMode::readWrite}), SqlFailure);
}

TEST_F(ConnectionTest, BoundValuesRoundTrip)
{
    Connection db(file(QStringLiteral("v.db")));
    // Without a declared type the column has no affinity, so SQLite stores each value in the class
    // it was bound with.
    db.exec("CREATE TABLE t (v)");
    const QString unicode = QStringLiteral("O'Brien \"quoted\" ; DROP TABLE t; -- Zürich 東京 \U0001F600");
    // The length is given because the blob holds zero bytes, at which a plain C string would stop:
    // 4 bytes plus " tail" make 9.
    const QByteArray blob("\x00\x01\xff\x00 tail", 9);
    const std::vector<Value> values = {
        Value(),
        Value(std::numeric_limits<qint64>::max()),
        Value(std::numeric_limits<qint64>::min()),
        Value(0),
        Value(-1.5e300),
        Value(QString()),
        Value(unicode),
        Value(blob),
        Value(QByteArray()),
    };
    // The lease ends with each full expression, so the next prepare() can take the same statement
    // from the cache.
    for (const Value &v : values)
        db.prepare("INSERT INTO t VALUES (?)").bind(1, v).execute();

    auto st = db.prepare("SELECT v, typeof(v) FROM t ORDER BY rowid");
    std::size_t i = 0;
    while (st.step()) {
        ASSERT_LT(i, values.size());
        const Value &expected = values[i];
        // Empty values are compared by kind, since reading their content cannot tell them from
        // NULL.
        if (expected.ifText() && expected.toText().isEmpty()) {
            EXPECT_EQ(st.columnKind(0), ValueKind::text) << "an empty text stays text";
            EXPECT_TRUE(st.columnText(0).isEmpty());
        } else if (expected.ifBlob() && expected.toBlob().isEmpty()) {
            EXPECT_EQ(st.columnKind(0), ValueKind::blob) << "an empty blob stays a blob";
        } else {
            EXPECT_EQ(st.columnValue(0), expected) << "row " << i;
        }
        ++i;
    }
    // Catches a loop that ended early, which the checks inside it would not notice.
    EXPECT_EQ(i, values.size());
    EXPECT_EQ(countRows(db, "SELECT count(*) FROM t"), static_cast<qint64>(values.size()));
}

TEST_F(ConnectionTest, TypedReadsNamesAndViews)
{
    Connection db(file(QStringLiteral("r.db")));
    db.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, amount TEXT, note TEXT)");
    auto insert = db.prepare("INSERT INTO t (name, amount, note) VALUES (:name, :amount, :note)");
    insert.bind(":name", QStringLiteral("Café"))
        .bind(":amount", QStringLiteral("12.5"))
        .bind(":note", std::nullopt);
    insert.execute();
    EXPECT_EQ(db.lastInsertRowId(), 1);
    EXPECT_EQ(db.changes(), 1);
    // execute() left the statement reset, so these two fail on the parameter itself: no such name,
    // and an index above the last one, 3.
    EXPECT_THROW(insert.bind(":nope", 1), std::invalid_argument);
    EXPECT_THROW(insert.bind(4, 1), std::invalid_argument);

    auto st = db.prepare("SELECT id, name, amount, note FROM t");
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.columnCount(), 4);
    EXPECT_EQ(st.columnName(1), QStringLiteral("name"));
    EXPECT_EQ(st.columnInt64(0), 1);
    EXPECT_EQ(st.columnText(1), QStringLiteral("Café"));
    // The é takes two bytes in UTF-8, so the view is 5 bytes long for 4 characters.
    EXPECT_EQ(st.columnUtf8(1), std::string_view("Caf\xc3\xa9"));
    EXPECT_EQ(st.columnOptionalText(2), QStringLiteral("12.5"));
    EXPECT_TRUE(st.isNull(3));
    EXPECT_EQ(st.columnOptionalText(3), std::nullopt);
    EXPECT_THROW((void)st.columnInt64(4), std::invalid_argument);
    EXPECT_FALSE(st.step());
}

TEST_F(ConnectionTest, StatementsComeBackFromTheCacheReset)
{
    Connection db(file(QStringLiteral("c.db")));
    db.exec("CREATE TABLE t (v INTEGER)");
    for (int i = 0; i < 3; ++i)
        db.prepare("INSERT INTO t VALUES (?)").bind(1, i).execute();

    // A text in use while leased again (a read inside its own row loop) gets
    // a second, uncached statement.
    auto outer = db.prepare("SELECT v FROM t ORDER BY v");
    int seen = 0;
    while (outer.step()) {
        // If both leases shared one SQLite statement, the inner step would move the outer loop's
        // cursor. As it is, inner starts at 0 on each pass and outer still sees its 3 rows.
        auto inner = db.prepare("SELECT v FROM t ORDER BY v");
        ASSERT_TRUE(inner.step());
        EXPECT_EQ(inner.columnInt64(0), 0);
        ++seen;
    }
    EXPECT_EQ(seen, 3);

    // A statement returned half-read is reset with its bindings cleared.
    {
        auto st = db.prepare("SELECT v FROM t WHERE v >= ? ORDER BY v");
        st.bind(1, 1);
        ASSERT_TRUE(st.step());
    }
    // Nothing is bound here. A leftover 1 from the block above would match the rows 1 and 2.
    auto again = db.prepare("SELECT v FROM t WHERE v >= ? ORDER BY v");
    EXPECT_FALSE(again.step()) << "v >= NULL matches nothing";

    EXPECT_THROW(db.prepare("SELECT 1; SELECT 2"), std::invalid_argument);
    EXPECT_THROW(db.prepare("SELEC 1"), SqlFailure);
}

namespace {

// The statements SQLite holds open on the connection.
int liveStatements(Connection &db)
{
    int n = 0;
    // A null second argument starts the walk. Statements resting in the cache count too, which is
    // why the test below compares with an earlier count.
    for (sqlite3_stmt *st = sqlite3_next_stmt(db.handle(), nullptr); st;
         st = sqlite3_next_stmt(db.handle(), st))
        ++n;
    return n;
}

} // namespace

TEST_F(ConnectionTest, PrepareOnceKeepsNothingAfterItsStatementGoes)
{
    Connection db(file(QStringLiteral("once.db")));
    db.exec("CREATE TABLE t (v INTEGER)");
    db.exec("INSERT INTO t VALUES (7)");
    const int before = liveStatements(db);
    {
        auto st = db.prepareOnce("SELECT v FROM t");
        ASSERT_TRUE(st.step());
        EXPECT_EQ(st.columnInt64(0), 7);
        EXPECT_EQ(liveStatements(db), before + 1);
    }
    EXPECT_EQ(liveStatements(db), before) << "finalized, not cached";

    // The cached statement of the same text is neither taken nor disturbed.
    auto cached = db.prepare("SELECT v FROM t");
    // This lease stays on its row while another statement runs the same text, so its column must
    // still read 7 afterwards.
    ASSERT_TRUE(cached.step());
    {
        auto once = db.prepareOnce("SELECT v FROM t");
        ASSERT_TRUE(once.step());
        EXPECT_EQ(once.columnInt64(0), 7);
    }
    EXPECT_EQ(cached.columnInt64(0), 7);
    EXPECT_EQ(liveStatements(db), before + 1);

    EXPECT_THROW((void)db.prepareOnce("SELECT 1; SELECT 2"), std::invalid_argument);
    EXPECT_THROW((void)db.prepareOnce("SELEC 1"), SqlFailure);
    // The two failed prepares must leave no statement behind.
    EXPECT_EQ(liveStatements(db), before + 1);
}

TEST_F(ConnectionTest, SmallCacheScopeHoldsTheCacheAndLetsItsPagesGo)
{
    Connection db(file(QStringLiteral("cache.db")), {.cacheSizeKiB = 8 * 1024});
    db.exec("CREATE TABLE t (v TEXT)");
    // 2000 rows of 400 letters are about 780 KiB, well within the 8 MiB cache yet far above the
    // small one. The letters repeat every 26 rows and 2000 = 76 * 26 + 24, so a to x occur 77
    // times, y and z 76 times.
    db.transaction([&] {
        for (int i = 0; i < 2000; ++i)
            db.prepare("INSERT INTO t VALUES (?)").bind(1, QString(400, QChar(u'a' + i % 26))).execute();
    });
    const auto cacheUsedKiB = [&] {
        int used = 0;
        int highwater = 0;
        sqlite3_db_status(db.handle(), SQLITE_DBSTATUS_CACHE_USED, &used, &highwater, 0);
        return used / 1024;
    };
    EXPECT_EQ(countRows(db, "SELECT count(*) FROM t WHERE v LIKE 'z%'"), 76);
    EXPECT_GT(cacheUsedKiB(), 512) << "a whole read fills a large cache";
    {
        const SmallCacheScope small(db, 128);
        // SQLite reports a cache size set in KiB as a negative number.
        EXPECT_EQ(countRows(db, "PRAGMA cache_size"), -128);
        EXPECT_EQ(countRows(db, "SELECT count(*) FROM t WHERE v LIKE 'a%'"), 77);
        EXPECT_LE(cacheUsedKiB(), 256);
        {
            const SmallCacheScope larger(db, 1024);
            EXPECT_EQ(countRows(db, "PRAGMA cache_size"), -128) << "a smaller cache is kept";
        }
        // The end of the nested scope must leave the outer scope's size in force.
        EXPECT_EQ(countRows(db, "PRAGMA cache_size"), -128);
    }
    EXPECT_EQ(countRows(db, "PRAGMA cache_size"), -8 * 1024);
    EXPECT_LT(cacheUsedKiB(), 64) << "the pages the read left are let go";
}

TEST_F(ConnectionTest, ConstraintFailureCarriesCodeButNoBoundValue)
{
    Connection db(file(QStringLiteral("e.db")));
    db.exec("CREATE TABLE t (v TEXT UNIQUE)");
    db.prepare("INSERT INTO t VALUES (?)").bind(1, QStringLiteral("private-payee")).execute();
    try {
        db.prepare("INSERT INTO t VALUES (?)").bind(1, QStringLiteral("private-payee")).execute();
        FAIL();
    } catch (const SqlFailure &e) {
        EXPECT_EQ(e.primaryCode(), result::constraint);
        // The extended code holds the primary one in its low byte: 2067 = 8 * 256 + 19, and 19 is
        // SQLITE_CONSTRAINT.
        EXPECT_EQ(e.code(), 2067); // SQLITE_CONSTRAINT_UNIQUE
        EXPECT_FALSE(tl::AppLocalizationsEn().render(e.message()).contains(QStringLiteral("private-payee")));
        EXPECT_FALSE(e.detail().contains(QStringLiteral("private-payee")));
        // SQLite's own words are for the logs, never for the user.
        EXPECT_TRUE(e.detail().contains(QStringLiteral("UNIQUE constraint failed")));
        EXPECT_FALSE(tl::AppLocalizationsEn().render(e.message()).contains(QStringLiteral("UNIQUE")));
    }
}

} // namespace

namespace {

TEST_F(ConnectionTest, StatementLeasedAcrossCloseEndsCleanly)
{
    Connection db(file(QStringLiteral("x.db")));
    {
        // st outlives close(): its step must throw, and its destructor at the end of the block
        // must cope with a closed connection.
        auto st = db.prepare("SELECT 1");
        ASSERT_TRUE(st.step());
        db.close();
        EXPECT_THROW(st.step(), std::logic_error);
    }
    EXPECT_FALSE(db.isOpen());
    EXPECT_THROW(db.exec("SELECT 1"), std::logic_error);
}

TEST_F(ConnectionTest, AWriteWaitsForAnotherConnectionsTransactionInsteadOfFailing)
{
    const QString path = file(QStringLiteral("busy.db"));
    Connection holder(path);
    holder.exec("CREATE TABLE t(x)");
    // Takes the write lock at once, so the other connection's insert finds it held.
    holder.exec("BEGIN IMMEDIATE");
    holder.exec("INSERT INTO t VALUES (1)");
    std::atomic<bool> opened = false;
    std::string failure;
    std::thread writer([&] {
        // An exception leaving the thread function would end the program, so it is carried out as
        // text; reading failure after join() needs no lock.
        try {
            Connection other(path);
            opened = true;
            other.exec("INSERT INTO t VALUES (2)");
        } catch (const std::exception &e) {
            failure = e.what();
        }
    });
    while (!opened)
        std::this_thread::yield();
    // Gives the writer time to reach its insert while the lock is still held. The insert must wait
    // for the COMMIT rather than report a busy database.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    holder.exec("COMMIT");
    writer.join();
    EXPECT_EQ(failure, "");
    EXPECT_EQ(countRows(holder, "SELECT COUNT(*) FROM t"), 2);
}

TEST_F(ConnectionTest, UseOnAnotherThreadStopsTheProgramInEveryBuild)
{
    // Runs the death test in a freshly started copy of the test program, as forking alone does not
    // go well with threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Connection db(file(QStringLiteral("t.db")));
    EXPECT_DEATH(std::thread([&] { db.exec("SELECT 1"); }).join(), "thread that opened it");
}

} // namespace
