/*
 * Tests what happens to a document's contents when it is opened and seeded: default rows, merging
 * of duplicate currencies, the order of the repair steps, and the replacement of uids that aren't
 * 32 lowercase hex digits. Most tests open a file through the fixture, put rows into it with raw
 * SQL, call ensureSeeded or one repair directly, and read the result back with SQL. Where a test
 * needs a second open, the first database lives in an inner block so that it is destroyed before
 * the file is opened again.
 */
#include "schema_sql.h"
#include "store_test_support.h"
#include "tl_sql/sql_failure.h"
#include "tl_store/schedule_children.h"

#include <sqlite3.h>

#include <functional>
#include <vector>

using namespace tl::db;

namespace {

// Both helpers read just the first column of the first row. Without a row, count gives -1, which
// no SELECT count(*) can return, and text gives an empty string, so queries that may yield several
// rows are wrapped in group_concat.
class SeedingTest : public StoreFixture {
protected:
    qint64 count(AppDatabase &db, const char *sql)
    {
        Statement s = db.connection().prepare(sql);
        return s.step() ? s.columnInt64(0) : -1;
    }
    QString text(AppDatabase &db, const char *sql)
    {
        Statement s = db.connection().prepare(sql);
        return s.step() ? s.columnText(0) : QString();
    }
};

} // namespace

TEST_F(SeedingTest, NewDocumentIsSeededOnce)
{
    int merges = 0;
    // Builds fresh options for each open, while the callback keeps adding to the same counter
    // across both.
    const auto options = [&] {
        return AppDatabaseOptions {
            .seeding = {.keepOneSurvivorPerNaturalKey = [&](AppDatabase &) { ++merges; }}};
    };
    QString uid;
    {
        auto db = openPlain(QStringLiteral("seed.tldb"), options());
        db->ensureSeeded();
        EXPECT_EQ(count(*db, "SELECT count(*) FROM currencies"), 1);
        EXPECT_EQ(text(*db, "SELECT code || '|' || name || '|' || symbol FROM currencies"),
            QStringLiteral("USD|US Dollar|$"));
        EXPECT_EQ(count(*db, "SELECT count(*) FROM portfolios"), 1);
        // A missing uid becomes an empty string, so the length check fails instead of the test
        // ending in an exception.
        uid = db->documentUid().value_or(QString());
        EXPECT_EQ(uid.size(), 32);
    }
    auto db = openPlain(QStringLiteral("seed.tldb"), options());
    db->ensureSeeded();
    EXPECT_EQ(count(*db, "SELECT count(*) FROM currencies"), 1);
    EXPECT_EQ(count(*db, "SELECT count(*) FROM portfolios"), 1);
    EXPECT_EQ(db->documentUid(), uid);
    EXPECT_EQ(merges, 2); // the steps of other subsystems run on every open
}

// A currency is already there, so the default USD is not added next to CHF, while the emptied
// portfolios table gets its Main row back. Each group_concat returns a single name, which also
// proves that there is exactly one row.
TEST_F(SeedingTest, OnlyTheMissingPartsAreAdded)
{
    auto db = openPlain(QStringLiteral("partial.tldb"));
    db->connection().exec("DELETE FROM portfolios");
    db->connection().exec("INSERT INTO currencies (code, name) VALUES ('CHF', 'Swiss Franc')");
    db->ensureSeeded();
    EXPECT_EQ(text(*db, "SELECT group_concat(code) FROM currencies"), QStringLiteral("CHF"));
    EXPECT_EQ(text(*db, "SELECT group_concat(name) FROM portfolios"), QStringLiteral("Main"));
}

// The store's own steps run without being handed in.
TEST_F(SeedingTest, DuplicateCurrenciesAreMergedOnAnOrdinaryOpen)
{
    {
        auto db = openPlain(QStringLiteral("dupes.tldb"));
        // The rows get ids 1, 2 and 3. ' eur' differs from 'EUR' by a space and by case, yet
        // counts as the same currency, and the account below refers to that duplicate, id 2.
        db->connection().exec("INSERT INTO currencies (code, name) VALUES ('EUR', 'Euro'), (' eur', 'Euro'), "
                              "('CHF', 'Franc')");
        db->connection().exec("INSERT INTO accounts (name, currency_id) VALUES ('Bank', 2)");
    }
    auto db = AppDatabase::forFile(file(QStringLiteral("dupes.tldb")), m_now);
    db->ensureSeeded();
    EXPECT_EQ(text(*db, "SELECT group_concat(code) FROM (SELECT code FROM currencies ORDER BY id)"),
        QStringLiteral("EUR,CHF"));
    // The account has moved from the removed row 2 to the surviving row 1.
    EXPECT_EQ(count(*db, "SELECT currency_id FROM accounts"), 1);
}

// A file made elsewhere may allow what this schema does not; one such row
// must not stop the open, nor the merge of the others.
TEST_F(SeedingTest, ACurrencyWithoutACodeIsLeftOutOfTheMerge)
{
    {
        auto db = openPlain(QStringLiteral("nocode.tldb"));
        Connection &c = db->connection();
        // In defensive mode SQLite refuses writes to sqlite_master even with writable_schema on,
        // so it is switched off for this connection.
        ASSERT_EQ(sqlite3_db_config(c.handle(), SQLITE_DBCONFIG_DEFENSIVE, 0, nullptr), SQLITE_OK);
        c.exec("PRAGMA writable_schema=ON");
        // Changes the stored table definition but not the one this connection has already parsed.
        // The file is therefore opened again before the row without a code goes in.
        c.exec("UPDATE sqlite_master SET sql = replace(sql, '\"code\" TEXT NOT NULL', '\"code\" TEXT') "
               "WHERE name = 'currencies'");
    }
    {
        auto db = openPlain(QStringLiteral("nocode.tldb"));
        db->connection().exec(
            "INSERT INTO currencies (code, name) VALUES (NULL, 'x'), ('eur', 'Euro'), ('EUR ', 'Euro')");
    }
    auto db = AppDatabase::forFile(file(QStringLiteral("nocode.tldb")), m_now);
    ASSERT_NO_THROW(db->ensureSeeded());
    // group_concat skips NULL, so coalesce shows the row without a code as '-'. That row survives
    // as it was, while 'eur' and 'EUR ' end up as one EUR.
    EXPECT_EQ(
        text(*db, "SELECT group_concat(coalesce(code, '-')) FROM (SELECT code FROM currencies ORDER BY id)"),
        QStringLiteral("-,EUR"));
}

// The merge step may run when the date correction had nothing to do or finished, and has to be
// skipped after noBackup, failed or closed. Each result gets its own file, so no case sees the
// state of another. The result and the failure text must be readable from the database afterwards
// in all five cases, including the two that count as completed.
TEST_F(SeedingTest, SurvivorsRunOnlyAfterACompletedDateCorrection)
{
    using R = DatesCorrectionResult;
    for (const auto &[expected, runs] : {std::pair {R::nothingToDo, true}, std::pair {R::corrected, true},
             std::pair {R::noBackup, false}, std::pair {R::failed, false}, std::pair {R::closed, false}}) {
        const R result = expected; // a lambda captures this copy, not the binding
        bool survivors = false;
        auto db = openPlain(QStringLiteral("dates%1.tldb").arg(int(result)),
            {.seeding = {.correctDates =
                             [result](AppDatabase &) {
                                 return DatesCorrectionOutcome {result, QStringLiteral("step: Error")};
                             },
                 .keepOneSurvivorPerNaturalKey = [&](AppDatabase &) { survivors = true; }}});
        db->ensureSeeded();
        EXPECT_EQ(survivors, runs);
        EXPECT_EQ(db->datesCorrectionResult(), result);
        EXPECT_EQ(db->datesCorrectionFailure(), QStringLiteral("step: Error"));
    }
}

// Four records carry a uid that must be replaced: the category, the account (uppercase hex), the
// attachment and the tag. The other rows have valid uids of their own but refer to those four, so
// they show whether references follow.
TEST_F(SeedingTest, NonOpaqueUidsAreReplacedWithTheirReferences)
{
    auto db = openPlain(QStringLiteral("uids.tldb"));
    db->ensureSeeded();
    Connection &c = db->connection();
    c.exec("INSERT INTO categories (name, uid, updated_at) VALUES ('Food', 'cat-1', 1)");
    c.exec("INSERT INTO accounts (name, uid, updated_at) VALUES ('Card', 'ABCDEF0123456789ABCDEF0123456789', "
           "1)");
    c.exec(
        "INSERT INTO bank_feed_links (plaid_item_id, plaid_account_id, account_uid, uid, updated_at) VALUES "
        "('item', 'acc', 'ABCDEF0123456789ABCDEF0123456789', '22222222222222222222222222222222', 1)");
    c.exec("INSERT INTO transactions (account_id, date, type, amount, capture_uid, uid) VALUES "
           "(1, 0, 2, '1', 'att-1', '33333333333333333333333333333333')");
    c.exec("INSERT INTO transaction_attachments (transaction_id, file_name, stored_path, uid) VALUES (1, "
           "'f', 'f', 'att-1')");
    // The children text refers to three of the records: the category in the first line, the
    // account in the second, and the tag in the tag list.
    c.exec("INSERT INTO scheduled_transactions (account_id, type, amount, frequency_code, anchor_date, "
           "next_date, "
           "children, uid) VALUES (1, 2, '1', 4, 0, 0, '{\"s\":[{\"a\":\"1\",\"k\":\"cat-1\"},"
           "{\"a\":\"2\",\"x\":\"ABCDEF0123456789ABCDEF0123456789\"}],\"t\":[\"tag-1\"]}', "
           "'44444444444444444444444444444444')");
    c.exec("INSERT INTO tags (name, uid) VALUES ('Trip', 'tag-1')");
    c.exec(
        "INSERT INTO pending_changes (record_uid, record_type, updated_at) VALUES ('cat-1', 'category', 1), "
        "('55555555555555555555555555555555', 'tag', 1)");

    EXPECT_TRUE(db->hasNonOpaqueUids());
    // Counts the records given a new uid, not the references rewritten along with them.
    EXPECT_EQ(db->repairNonOpaqueUids(), 4);
    EXPECT_FALSE(db->hasNonOpaqueUids());
    // The scans of every table, run at each open, hold no statement after it.
    for (sqlite3_stmt *st = sqlite3_next_stmt(c.handle(), nullptr); st;
         st = sqlite3_next_stmt(c.handle(), st)) {
        // sqlite3_next_stmt walks the statements still open on the connection. The check goes by
        // the wording of the scan, so this fragment has to follow any change to that SQL.
        const QString sql = QString::fromUtf8(sqlite3_sql(st));
        EXPECT_FALSE(sql.contains(u"uid IS NOT NULL AND NOT (typeof(uid)")) << sql.toStdString();
    }
    const QString category = text(*db, "SELECT uid FROM categories");
    const QString account = text(*db, "SELECT uid FROM accounts");
    const QString tag = text(*db, "SELECT uid FROM tags");
    // The repair also stamps the record with the fixture's clock in place of the old value 1.
    EXPECT_EQ(count(*db, "SELECT updated_at FROM categories"), m_now.value.toSecsSinceEpoch());
    // Feed links follow their account, the transaction its attachment, the
    // schedule its category.
    EXPECT_EQ(text(*db, "SELECT account_uid FROM bank_feed_links"), account);
    EXPECT_EQ(text(*db, "SELECT capture_uid FROM transactions"),
        text(*db, "SELECT uid FROM transaction_attachments"));
    const std::optional<WireChildren> lines
        = decodeScheduleChildren(text(*db, "SELECT children FROM scheduled_transactions"));
    ASSERT_TRUE(lines);
    ASSERT_EQ(lines->lines.size(), 2);
    EXPECT_EQ(lines->lines[0].k, category);
    EXPECT_EQ(lines->lines[1].x, account);
    EXPECT_EQ(lines->tags, QStringList {tag});
    // The pending change for cat-1 is gone rather than renamed; the one with a valid uid stays.
    EXPECT_EQ(text(*db, "SELECT group_concat(record_uid) FROM pending_changes"),
        QStringLiteral("55555555555555555555555555555555"));
}

// Calls the SQL function directly, one rule per value: case, a length of 31 or 33, a letter beyond
// f, a non-ASCII character, a number and NULL. For NULL the answer has to be 0, not NULL, since a
// NULL would drop out of a WHERE condition.
TEST_F(SeedingTest, OnlyThirtyTwoLowercaseHexDigitsCountAsAnOpaqueUid)
{
    auto db = openPlain(QStringLiteral("opaque.tldb"));
    const QString hex = QStringLiteral("0123456789abcdef0123456789abcdef");
    for (const auto &[value, opaque] : {std::pair {QVariant(hex), true},
             std::pair {QVariant(hex.toUpper()), false}, std::pair {QVariant(hex.left(31)), false},
             std::pair {QVariant(hex + u'0'), false}, std::pair {QVariant(hex.left(31) + u'g'), false},
             std::pair {QVariant(hex.left(31) + QChar(0xE9)), false}, std::pair {QVariant(qint64(7)), false},
             std::pair {QVariant(), false}}) {
        Statement statement = db->connection().prepare("SELECT tl_opaque_uid(?1)");
        // The null test comes first because an empty QVariant would otherwise fall through to
        // bindText and be tested as text.
        if (value.isNull())
            statement.bindNull(1);
        else if (value.typeId() == QMetaType::LongLong)
            statement.bindInt64(1, value.toLongLong());
        else
            statement.bindText(1, value.toString());
        ASSERT_TRUE(statement.step());
        EXPECT_EQ(statement.columnInt64(0), opaque ? 1 : 0) << value.toString().toStdString();
    }
}

// The uid scan of a large table reads its partial index, which holds every
// row the uid function would call not opaque and no opaque text.
TEST_F(SeedingTest, TheTransactionsUidScanReadsAnIndexOfTheRowsItCouldRepair)
{
    auto db = openPlain(QStringLiteral("scan.tldb"));
    db->ensureSeeded();
    Connection &c = db->connection();
    c.exec("INSERT INTO accounts (name) VALUES ('Checking')");
    const QByteArray hex("0123456789abcdef0123456789abcdef");
    struct Case {
        const char *what;
        std::function<void(Statement &)> bind;
        bool opaque;
    };
    // Some of these values would pass a test of length alone. The accent case is 31 characters but
    // 32 bytes in UTF-8, and the one with a NUL has 32 characters although SQLite's length() stops
    // counting at the NUL. Hex digits stored as a blob count as opaque, while 32 bytes of another
    // kind do not.
    const Case cases[] = {
        {"hex", [&](Statement &s) { s.bindText(1, QString::fromLatin1(hex)); }, true},
        {"upper", [&](Statement &s) { s.bindText(1, QString::fromLatin1(hex.toUpper())); }, false},
        {"short", [&](Statement &s) { s.bindText(1, QString::fromLatin1(hex.left(31))); }, false},
        {"accent", [&](Statement &s) { s.bindText(1, QString::fromLatin1(hex.left(30)) + QChar(0xE9)); },
            false},
        {"nul inside", [&](Statement &s) { s.bindText(1, QString::fromLatin1(hex.left(31)) + QChar(0)); },
            false},
        {"number", [&](Statement &s) { s.bindInt64(1, 7); }, false},
        {"hex bytes", [&](Statement &s) { s.bindBlob(1, hex.left(31) + '1'); }, true},
        {"other bytes", [&](Statement &s) { s.bindBlob(1, QByteArray(32, '\x01')); }, false},
    };
    int notOpaque = 0;
    for (const Case &each : cases) {
        Statement insert = c.prepare(
            "INSERT INTO transactions (account_id, date, type, amount, uid) VALUES (1, 36000, 2, '1', ?1)");
        each.bind(insert);
        insert.execute();
        // Ends at 6: of the eight cases, only "hex" and "hex bytes" are opaque.
        notOpaque += each.opaque ? 0 : 1;
    }
    // Takes the condition from schema_sql instead of spelling it out, because SQLite uses a
    // partial index only if the query's condition implies that of the index.
    const std::string scan
        = ("SELECT count(*) FROM transactions WHERE " + schema_sql::nonOpaqueUidCondition(u"transactions"))
              .toStdString();
    // The count here, and the open's one question over every table.
    const std::string exists = ("SELECT EXISTS (SELECT 1 FROM transactions WHERE "
        + schema_sql::nonOpaqueUidCondition(u"transactions") + ") OR 0")
                                   .toStdString();
    for (const std::string &sql : {scan, exists}) {
        // Column 3 of EXPLAIN QUERY PLAN holds the readable description of a step, which names the
        // index in use. The steps are joined because the index may appear in any of them.
        Statement plan = c.prepare("EXPLAIN QUERY PLAN " + sql);
        QString detail;
        while (plan.step())
            detail += plan.columnText(3);
        EXPECT_TRUE(detail.contains(QStringLiteral("idx_transactions_uid_unsettled")))
            << detail.toStdString();
    }
    EXPECT_TRUE(db->hasNonOpaqueUids());
    // The scan and the repair must agree on the same 6 rows, and a second scan must find none.
    EXPECT_EQ(count(*db, scan.c_str()), notOpaque);
    EXPECT_EQ(db->repairNonOpaqueUids(), notOpaque);
    EXPECT_EQ(count(*db, scan.c_str()), 0);
    EXPECT_FALSE(db->hasNonOpaqueUids());
}

TEST_F(SeedingTest, NonOpaqueUidsAreRepairedWhereADescribedTableOrUidIsMissing)
{
    // Documents an older build left without one of the tables, or one of the
    // uid columns, the schema now describes.
    const std::vector<std::pair<const char *, const char *>> cases {
        {"no-table.tldb", "DROP TABLE %1"},
        {"no-column.tldb", "ALTER TABLE %1 DROP COLUMN uid"},
    };
    for (const auto &[name, change] : cases) {
        SCOPED_TRACE(name);
        auto db = openPlain(QString::fromLatin1(name));
        db->ensureSeeded();
        Connection &c = db->connection();
        bool changed = false;
        for (const QString &table : schema_sql::tableNames()) {
            // The tags table must stay whole, since the row to be repaired goes there. Tables
            // without a uid column would not exercise the scan.
            if (table == u"tags" || !schema_sql::hasColumn(table, u"uid"))
                continue;
            try {
                c.exec(QString::fromLatin1(change).arg(schema_sql::quoted(table)).toStdString());
                changed = true;
                break;
            } catch (const SqlFailure &) {
                // Held by an index or a reference: the next table.
            }
        }
        // Without this, a run in which SQLite refused every change would go on with a complete
        // schema and prove nothing.
        ASSERT_TRUE(changed);
        c.exec("INSERT INTO tags (name, uid) VALUES ('Trip', 'tag-1')");
        EXPECT_TRUE(db->hasNonOpaqueUids());
        EXPECT_EQ(db->repairNonOpaqueUids(), 1);
        EXPECT_FALSE(db->hasNonOpaqueUids());
        EXPECT_EQ(text(*db, "SELECT uid FROM tags").size(), 32);
    }
}

TEST_F(SeedingTest, AScanIndexMissingAtAnOpenIsMadeAgain)
{
    auto db = openPlain(QStringLiteral("scan-indexes.tldb"));
    db->ensureSeeded();
    const char *kept = "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name IN "
                       "('idx_transactions_uid_unsettled', 'idx_transaction_splits_uid_unsettled', "
                       "'idx_transactions_date_unsettled')";
    EXPECT_EQ(count(*db, kept), 3);
    db->connection().exec("DROP INDEX idx_transactions_date_unsettled");
    // Seeding runs again on the same open database, and that alone must restore the index; the
    // other two were never dropped, so the count returns to 3.
    db->ensureSeeded();
    EXPECT_EQ(count(*db, kept), 3);
}

// Once a document has pulled from sync, its uids must stay as they are, so the repair changes
// nothing and returns 0. The sync time is stored under a key ending in the document uid, here
// "doc", so both settings are needed. A time of 0 or text that isn't a number counts as never
// pulled, and then tag-1 is replaced.
TEST_F(SeedingTest, PulledDocumentsKeepTheirUids)
{
    for (const auto &[value, pulled] :
        {std::pair {"1700000000", true}, std::pair {"0", false}, std::pair {"abc", false}}) {
        auto db = openPlain(QStringLiteral("pulled-%1.tldb").arg(QString::fromLatin1(value)));
        db->connection().exec("INSERT INTO tags (name, uid) VALUES ('x', 'tag-1')");
        db->setSetting(QStringLiteral("sync.documentUid"), QStringLiteral("doc"));
        db->setSetting(QStringLiteral("sync.lastSyncedAt.doc"), QString::fromLatin1(value));
        EXPECT_EQ(db->documentHasPulled(), pulled);
        EXPECT_EQ(db->repairNonOpaqueUids(), pulled ? 0 : 1);
        EXPECT_EQ(text(*db, "SELECT uid FROM tags") == QStringLiteral("tag-1"), pulled);
    }
}

// The code is taken from brackets at the end of the name: "Euro (EUR)" gives EUR, and "European
// (EU) " gives EU despite the trailing space. EURO5 is not accepted as a code, "Euro EUR)" has no
// opening bracket, and USD stays although its name ends in (CAD).
TEST_F(SeedingTest, GarbledCurrencyCodesTakeTheCodeAtTheEndOfTheName)
{
    auto db = openPlain(QStringLiteral("codes.tldb"));
    db->connection().exec("INSERT INTO currencies (code, name, updated_at) VALUES ('Euro', 'Euro (EUR)', 5), "
                          "('x', 'European (EU) ', 5), ('y', 'Euro (EURO5)', 5), ('z', 'Euro EUR)', 5), "
                          "('USD', 'Dollar (CAD)', 5)");
    db->repairGarbledCurrencyCodes();
    EXPECT_EQ(text(*db, "SELECT group_concat(code, ',') FROM (SELECT code FROM currencies ORDER BY id)"),
        QStringLiteral("EUR,EU,y,z,USD"));
    // The repair leaves updated_at at 5 in every row, the corrected ones included.
    EXPECT_EQ(count(*db, "SELECT count(*) FROM currencies WHERE updated_at != 5"), 0);
}
