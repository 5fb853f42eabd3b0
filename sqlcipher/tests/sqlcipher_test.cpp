// The embedded SQLCipher build: raw keys, WAL, VACUUM INTO and plain export.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Sixty-four hex digits spell 32 bytes, the size of a raw key.
const std::string kKeyHex(64, 'a');
// Differs from kKeyHex in the last digit only, so a near miss must fail too.
const std::string kOtherKeyHex = std::string(63, 'a') + "b";

class Db {
public:
    explicit Db(const fs::path &path)
    {
        if (sqlite3_open(path.c_str(), &m_db) != SQLITE_OK)
            throw std::runtime_error("open failed");
    }
    // Closing works only once every statement is finalized, which scalar() sees to before it
    // returns.
    ~Db() { sqlite3_close(m_db); }
    // A copy would close the same handle twice.
    Db(const Db &) = delete;
    Db &operator=(const Db &) = delete;

    // Runs each statement in the string until one fails; result rows are dropped, so reads go
    // through scalar().
    int exec(const std::string &sql) { return sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, nullptr); }

    // Gives the first column of the first row. Failures come back as text in angle brackets, so a
    // failed comparison prints SQLite's own reason.
    std::string scalar(const std::string &sql)
    {
        sqlite3_stmt *stmt = nullptr;
        if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
            return "<prepare failed: " + std::string(sqlite3_errmsg(m_db)) + ">";
        std::string out = "<no row>";
        int rc = sqlite3_step(stmt);
        if (rc == SQLITE_ROW) {
            const auto *text = sqlite3_column_text(stmt, 0);
            // Copied here because the column's text dies with the statement below.
            out = text ? reinterpret_cast<const char *>(text) : "<null>";
        } else if (rc != SQLITE_DONE) {
            out = "<step failed: " + std::string(sqlite3_errmsg(m_db)) + ">";
        }
        sqlite3_finalize(stmt);
        return out;
    }

    // Must come before anything else touches the file. SQLITE_OK doesn't prove the key right: a
    // wrong one shows only at the first read. A failed ASSERT leaves this helper, not the calling
    // test.
    void key(const std::string &hex) { ASSERT_EQ(exec("PRAGMA key = \"x'" + hex + "'\";"), SQLITE_OK); }

private:
    sqlite3 *m_db = nullptr;
};

class SqlCipher : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test processes running side by side out of each other's files.
        m_dir = fs::temp_directory_path() / ("tl_sqlcipher_" + std::to_string(::getpid()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    fs::path m_dir;
};

TEST_F(SqlCipher, ReportsPinnedVersion)
{
    Db db(m_dir / "v.db");
    db.key(kKeyHex);
    EXPECT_EQ(db.scalar("PRAGMA cipher_version;").substr(0, 5), "4.5.5");
}

// A connection that finds the document busy retries within its timeout in
// steps of milliseconds. Built without usleep, SQLite's retries are whole
// seconds: a timeout under a second gave up at once, and a longer one slept
// a full second at the first moment of contention.
TEST_F(SqlCipher, BusyTimeoutRetriesInMilliseconds)
{
    const auto file = m_dir / "busy.db";
    Db holder(file);
    ASSERT_EQ(holder.exec("PRAGMA journal_mode=WAL; CREATE TABLE t(x);"), SQLITE_OK);
    // Takes the write lock and keeps it until the COMMIT at the end, so the waiter can't get it.
    ASSERT_EQ(holder.exec("BEGIN IMMEDIATE; INSERT INTO t VALUES (1);"), SQLITE_OK);
    Db waiter(file);
    ASSERT_EQ(waiter.exec("PRAGMA busy_timeout=300;"), SQLITE_OK);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(waiter.exec("BEGIN IMMEDIATE;"), SQLITE_BUSY);
    // Below the 300 ms timeout to leave slack; an immediate refusal would still fail.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    EXPECT_EQ(holder.exec("COMMIT;"), SQLITE_OK);
}

TEST_F(SqlCipher, RawKeyedWalDatabaseRoundTrips)
{
    const auto file = m_dir / "keyed.db";
    {
        Db db(file);
        db.key(kKeyHex);
        EXPECT_EQ(db.scalar("PRAGMA journal_mode = WAL;"), "wal");
        ASSERT_EQ(db.exec("CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('12.50');"), SQLITE_OK);
    }
    {
        Db db(file);
        db.key(kKeyHex);
        EXPECT_EQ(db.scalar("SELECT v FROM t;"), "12.50");
        // WAL mode is stored in the file, so this connection never asks for it.
        EXPECT_EQ(db.scalar("PRAGMA journal_mode;"), "wal");
    }
    {
        Db db(file);
        db.key(kOtherKeyHex);
        // The right key would count 1, for table t; a wrong one yields scalar()'s error text.
        EXPECT_NE(db.scalar("SELECT count(*) FROM sqlite_master;"), "1");
    }
    {
        Db plain(file);
        EXPECT_NE(plain.scalar("SELECT count(*) FROM sqlite_master;"), "1");
    }
}

TEST_F(SqlCipher, VacuumIntoKeepsTheKey)
{
    const auto file = m_dir / "src.db";
    const auto copy = m_dir / "copy.db";
    {
        Db db(file);
        db.key(kKeyHex);
        ASSERT_EQ(db.exec("CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('x');"), SQLITE_OK);
        ASSERT_EQ(db.exec("VACUUM INTO '" + copy.string() + "';"), SQLITE_OK);
    }
    // No other key is tried: the copy must open with the source's.
    Db db(copy);
    db.key(kKeyHex);
    EXPECT_EQ(db.scalar("SELECT v FROM t;"), "x");
}

TEST_F(SqlCipher, ExportsPlainCopy)
{
    const auto file = m_dir / "src.db";
    const auto plain = m_dir / "plain.db";
    {
        Db db(file);
        db.key(kKeyHex);
        ASSERT_EQ(db.exec("CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('y');"), SQLITE_OK);
        // Without a KEY clause the attached file would take the main database's key.
        ASSERT_EQ(db.exec("ATTACH DATABASE '" + plain.string() + "' AS plain KEY '';"), SQLITE_OK);
        // The export function returns NULL on success, which scalar() turns into this text.
        EXPECT_EQ(db.scalar("SELECT sqlcipher_export('plain');"), "<null>");
        ASSERT_EQ(db.exec("DETACH DATABASE plain;"), SQLITE_OK);
    }
    // Opened without key(), so these reads succeed only on an unencrypted file.
    Db db(plain);
    EXPECT_EQ(db.scalar("SELECT v FROM t;"), "y");
    EXPECT_EQ(db.scalar("PRAGMA integrity_check;"), "ok");
}

} // namespace
