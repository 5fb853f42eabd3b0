/*
 * Opens documents of many ages and states and checks that each ends up as a whole document of the
 * current schema. Fixtures build a file at a chosen version, AppDatabase upgrades it on open, and
 * pictureOf then reads the file back through a connection of its own, so that it can be compared
 * with a newly made document. The beforeUpgradeStep hook lets a test record the steps or throw
 * before one of them. Other tests cover interrupted creation, files from a newer version,
 * duplicate uids, look-up plans and the rebuild of the attachments table.
 */
#include "schema_fixtures.h"
#include "schema_sql.h"
#include "store_test_support.h"
#include "tl_sql/connection.h"
#include "tl_sql/sql_failure.h"
#include "tl_store/open_failure.h"
#include "tl_store/transaction_store.h"

#include <sqlite3.h>

#include <QFileInfo>
#include <QMap>
#include <QSet>

using namespace tl::db;

namespace {

// Two columns are equal when type, NOT NULL flag and default agree. The default is compared as the
// text SQLite stores, and a column without one differs from a column whose default is an empty
// string.
struct ColumnInfo {
    QString type;
    bool notNull = false;
    std::optional<QString> defaultValue;
    bool operator==(const ColumnInfo &) const = default;
};

// What a file holds, for comparing a migrated document with a new one.
struct SchemaPicture {
    // Keyed by table name, then column name. The maps sort their keys, so a column that a
    // migration appended at the end still compares equal to one declared in the middle.
    QMap<QString, QMap<QString, ColumnInfo>> tables;
    QSet<QString> indexes;
    QMap<QString, QString> settings;
    int userVersion = 0;
};

// Opens the file read-only, so taking the picture cannot itself change or repair what is being
// checked. It also works while another connection has the document open.
SchemaPicture pictureOf(const QString &path)
{
    Connection c(path, {.mode = OpenMode::readOnly});
    SchemaPicture picture;
    QStringList tables;
    {
        // Names starting with sqlite_ belong to SQLite itself, such as sqlite_sequence, and say
        // nothing about the schema.
        Statement s
            = c.prepare("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'");
        while (s.step())
            tables.append(s.columnText(0));
    }
    for (const QString &table : tables) {
        Statement s = c.prepare("SELECT name, type, \"notnull\", dflt_value FROM pragma_table_info(?1)");
        s.bind(1, table);
        QMap<QString, ColumnInfo> columns;
        while (s.step())
            columns.insert(
                s.columnText(0), {s.columnText(1), s.columnInt64(2) != 0, s.columnOptionalText(3)});
        picture.tables.insert(table, columns);
    }
    {
        // The same filter drops the sqlite_autoindex entries that SQLite makes for UNIQUE and
        // PRIMARY KEY constraints.
        Statement s
            = c.prepare("SELECT name FROM sqlite_master WHERE type = 'index' AND name NOT LIKE 'sqlite_%'");
        while (s.step())
            picture.indexes.insert(s.columnText(0));
    }
    {
        Statement s = c.prepare("SELECT key, value FROM settings");
        while (s.step())
            picture.settings.insert(s.columnText(0), s.columnText(1));
    }
    Statement s = c.prepare("PRAGMA user_version");
    s.step();
    picture.userVersion = static_cast<int>(s.columnInt64(0));
    return picture;
}

// Builds the expected names by rule, idx_accounts_uid for accounts, so a new syncable table is
// expected to have its index without a change here.
QSet<QString> uidIndexes()
{
    QSet<QString> out;
    for (const QString &table : schema_sql::syncableTables())
        out.insert(QStringLiteral("idx_") + table + QStringLiteral("_uid"));
    return out;
}

// The look-up columns every document of the current version has indexed.
QSet<QString> lookupIndexes()
{
    return {QStringLiteral("idx_transactions_account_id"),
        QStringLiteral("idx_transactions_transfer_account_id"),
        QStringLiteral("idx_transaction_splits_transaction_id"),
        QStringLiteral("idx_transaction_splits_transfer_account_id"),
        QStringLiteral("idx_transaction_tags_transaction_id"),
        QStringLiteral("idx_transaction_attachments_transaction_id"),
        QStringLiteral("idx_investment_transactions_linked_transaction_id")};
}

// Only tables that existed by version 19 were there for step 20 to index. A table made later has
// no such index, and neither has a new document.
QSet<QString> updatedAtIndexesOfStep20()
{
    QSet<QString> out;
    for (const QString &table : schema_sql::syncableTables()) {
        if (tableCreatedAt(table) <= 19)
            out.insert(QStringLiteral("idx_") + table + QStringLiteral("_updated_at"));
    }
    return out;
}

class MigrationTest : public StoreFixture {
protected:
    // Closes the new document before reading it, so that the picture is taken from a finished
    // file.
    SchemaPicture freshPicture()
    {
        openPlain(QStringLiteral("fresh.tldb"))->close();
        return pictureOf(file(QStringLiteral("fresh.tldb")));
    }

    // The from argument is the version at which the last upgrade run began, which is not always
    // the version the fixture was built at. Checks do not stop at the first difference, and
    // value() gives an empty entry for a missing table or column, so one run reports all the
    // differences.
    void expectComplete(const QString &path, int from)
    {
        const SchemaPicture fresh = freshPicture();
        const SchemaPicture migrated = pictureOf(path);
        EXPECT_EQ(migrated.userVersion, AppDatabase::schemaVersion);
        EXPECT_EQ(migrated.tables.keys(), fresh.tables.keys());
        for (const QString &table : fresh.tables.keys()) {
            EXPECT_EQ(migrated.tables.value(table).keys(), fresh.tables.value(table).keys())
                << table.toStdString();
            for (const QString &column : fresh.tables.value(table).keys()) {
                const ColumnInfo want = fresh.tables.value(table).value(column);
                const ColumnInfo got = migrated.tables.value(table).value(column);
                EXPECT_TRUE(got == want) << (table + u'.' + column).toStdString();
            }
        }
        // Compared with a built list and not with fresh.indexes, because a migrated document keeps
        // the updated_at indexes that a new one lacks.
        EXPECT_EQ(migrated.indexes, uidIndexes() | updatedAtIndexesOfStep20() | lookupIndexes());
        // The set must match exactly, so a migration that leaves a stray setting behind fails too.
        EXPECT_EQ(QSet<QString>(migrated.settings.keyBegin(), migrated.settings.keyEnd()),
            (QSet<QString> {QStringLiteral("document.uid"), QStringLiteral("doctor.pendingAudit")}));
        // The marker records the run: an upgrade from 19 leaves "migration v19→" followed by the
        // current version.
        EXPECT_EQ(migrated.settings.value(QStringLiteral("doctor.pendingAudit")),
            QStringLiteral("migration v%1\u2192%2").arg(from).arg(AppDatabase::schemaVersion));
    }
};

} // namespace

// Fixes what creation alone produces, which the migration tests then use as their measure.
TEST_F(MigrationTest, NewDocumentHasEveryTableUidIndexesPortfolioAndUid)
{
    auto db = openPlain(QStringLiteral("new.tldb"));
    db->close();
    const SchemaPicture picture = pictureOf(file(QStringLiteral("new.tldb")));
    EXPECT_EQ(picture.userVersion, AppDatabase::schemaVersion);
    EXPECT_EQ(picture.tables.size(), 34);
    EXPECT_EQ(picture.indexes, uidIndexes() | lookupIndexes()); // no updated_at indexes in a new document
    // Creation is no upgrade, so there must be no doctor.pendingAudit beside the uid.
    EXPECT_EQ(picture.settings.keys(), QStringList {QStringLiteral("document.uid")});
    EXPECT_EQ(picture.settings.value(QStringLiteral("document.uid")).size(), 32);
    Connection c(file(QStringLiteral("new.tldb")));
    Statement s = c.prepare("SELECT name FROM portfolios");
    ASSERT_TRUE(s.step());
    EXPECT_EQ(s.columnText(0), QStringLiteral("Main"));
    // A second row would mean that the default portfolio was seeded twice.
    EXPECT_FALSE(s.step());
}

// Adds the version parameter to the fixture, so that the plain TEST_F cases can go on using
// MigrationTest without one.
class MigrationFromVersion : public MigrationTest, public ::testing::WithParamInterface<int> { };

TEST_P(MigrationFromVersion, EndsWithTheCurrentSchema)
{
    const int from = GetParam();
    const QString path = file(QStringLiteral("old.tldb"));
    buildFixtureAtVersion(path, from);
    QList<int> steps;
    {
        // The hook gets each step's number before the step runs. The list it fills is declared
        // outside the block, because it is checked after the database is gone.
        auto db = AppDatabase::forFile(path, m_now, {.beforeUpgradeStep = [&](int s) { steps.append(s); }});
        db->open();
        // The data of the old version survives and is brought up to date.
        Statement s = db->connection().prepare("SELECT uid, updated_at, portfolio_id FROM accounts");
        // The fixture's account must come through with a uid of 32 characters, a stamp, and the
        // portfolio with id 1, whichever version it started from.
        ASSERT_TRUE(s.step());
        EXPECT_EQ(s.columnText(0).size(), 32);
        EXPECT_FALSE(s.isNull(1));
        EXPECT_EQ(s.columnInt64(2), 1);
        s.reset();
        Statement currency = db->connection().prepare("SELECT code FROM currencies");
        ASSERT_TRUE(currency.step());
        // Step 15 is the dividing line: a document from 13 ends with EUR, one from 19 still has
        // Euro.
        EXPECT_EQ(currency.columnText(0), from < 15 ? QStringLiteral("EUR") : QStringLiteral("Euro"));
    }
    // Runs after the block above, when the database object has been destroyed and its work is in
    // the file.
    expectComplete(path, from);
    if (from < 34) {
        const qsizetype at34 = steps.indexOf(34);
        ASSERT_GE(at34, 0);
        // Step 36 runs before step 35, so the order is not simply numeric. A document that starts
        // at 36 or later has both behind it, which is why the check applies only below 34.
        EXPECT_EQ(steps.mid(at34, 3), (QList<int> {34, 36, 35}));
    }
    // One step for each version passed, none skipped or repeated, whatever their order.
    EXPECT_EQ(steps.size(), AppDatabase::schemaVersion - from);
}

// The values lie on both sides of the cases above: 13 and 19 around step 15, 19 just before step
// 20, and 30 and 36 around the reordered steps.
INSTANTIATE_TEST_SUITE_P(
    Versions, MigrationFromVersion, ::testing::Values(1, 2, 13, 19, 23, 30, 36, 40, 42, 43));

// An upgrade that breaks off must be resumable. The hook throws before step 30 does any work, so
// steps 20 to 29 stay committed, and the next open starts at 30 instead of at 20.
TEST_F(MigrationTest, StepFailureKeepsTheVersionAndTheNextOpenCompletes)
{
    const QString path = file(QStringLiteral("old.tldb"));
    buildFixtureAtVersion(path, 19);
    {
        auto db = AppDatabase::forFile(path, m_now, {.beforeUpgradeStep = [](int step) {
            if (step == 30)
                throw std::runtime_error("disk trouble");
        }});
        EXPECT_THROW(db->open(), std::runtime_error);
        // A failed open fails every later use the same way.
        EXPECT_THROW((void)db->connection(), std::runtime_error);
    }
    // Each step is committed with the version it reached.
    EXPECT_EQ(pictureOf(path).userVersion, 29);
    QList<int> steps;
    openPlain(QStringLiteral("old.tldb"), {.beforeUpgradeStep = [&](int s) { steps.append(s); }})->close();
    EXPECT_EQ(steps.front(), 30);
    // The marker names 29, the version the second run found, and not the 19 of the fixture.
    expectComplete(path, 29);
}

TEST_F(MigrationTest, NewDocumentIsMadeWholeOrNotAtAll)
{
    const QString path = file(QStringLiteral("new.tldb"));
    {
        auto db = AppDatabase::forFile(path, m_now, {.beforeUpgradeStep = [](int step) {
            // The hook is called with 0 when a new document is being created, which has no older
            // version to step up from.
            if (step == 0)
                throw std::runtime_error("killed");
        }});
        EXPECT_THROW(db->open(), std::runtime_error);
    }
    {
        // The read-only open does not create a file, so this also shows that one was left behind.
        // No entry in sqlite_master means that no table or index of the broken attempt remains.
        Connection c(path, {.mode = OpenMode::readOnly});
        Statement s = c.prepare("SELECT count(*) FROM sqlite_master");
        ASSERT_TRUE(s.step());
        EXPECT_EQ(s.columnInt64(0), 0);
    }
    // An empty file left by the failed attempt must not stop a second creation at the same path.
    openPlain(QStringLiteral("new.tldb"), {.createNew = true})->close();
    EXPECT_EQ(pictureOf(path).userVersion, AppDatabase::schemaVersion);
}

// What an interrupted create of an older program left: some tables, the
// portfolio and the uid, and no version.
TEST_F(MigrationTest, LeftoversOfAnInterruptedCreateAreCompleted)
{
    const QString path = file(QStringLiteral("half.tldb"));
    {
        Connection c(path);
        // The version is left unset, so it reads 0 as in an empty file, although tables are
        // already there. Opening has to add what is missing without failing on what exists.
        c.exec(schema_sql::createTableSql(u"portfolios").toStdString());
        c.exec(schema_sql::createTableSql(u"settings").toStdString());
        c.exec("INSERT INTO portfolios (name, uid) VALUES ('Main', 'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa')");
        c.exec(
            "INSERT INTO settings (key, value) VALUES ('document.uid', 'bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb')");
    }
    // The first open completes the file; the second must find nothing more to do. Seeding again
    // would show as a second portfolio in the count below.
    for (int open = 0; open < 2; ++open)
        openPlain(QStringLiteral("half.tldb"))->close();
    const SchemaPicture picture = pictureOf(path);
    EXPECT_EQ(picture.userVersion, AppDatabase::schemaVersion);
    EXPECT_EQ(picture.tables.size(), 34);
    // The uid already stored is the document's identity and must survive the completion.
    EXPECT_EQ(picture.settings.value(QStringLiteral("document.uid")),
        QStringLiteral("bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"));
    Connection c(path);
    Statement s = c.prepare("SELECT count(*) FROM portfolios");
    ASSERT_TRUE(s.step());
    EXPECT_EQ(s.columnInt64(0), 1);
}

// Each statement the connection runs, as prepared.
int traceStatement(unsigned, void *context, void *statement, void *)
{
    // The context is the list handed to sqlite3_trace_v2. The text keeps its parameter marks
    // instead of the bound values, so it can be prepared again later.
    static_cast<QStringList *>(context)->append(
        QString::fromUtf8(sqlite3_sql(static_cast<sqlite3_stmt *>(statement))));
    return 0;
}

// Collects the statements the store really runs and asks SQLite for the plan of each, so the test
// follows the store's queries when they change.
TEST_F(MigrationTest, AnOlderDocumentTakesTheLookupIndexesAndReadsOneAccountWithoutAScan)
{
    const QString path = file(QStringLiteral("v43.tldb"));
    buildFixtureAtVersion(path, 43);
    auto db = openPlain(QStringLiteral("v43.tldb"));
    // A subset test, because the document has uid and updated_at indexes as well.
    EXPECT_TRUE(pictureOf(path).indexes.contains(lookupIndexes()));
    TransactionStore store(*db);
    QStringList run;
    sqlite3_trace_v2(db->connection().handle(), SQLITE_TRACE_STMT, &traceStatement, &run);
    // The reads a register makes when it opens an account.
    const QList<Transaction> rows = store.transactionsForAccount(1);
    (void)store.incomingTransferParents(1);
    (void)store.splitsOf({1});
    (void)store.transactionTagsOf({1});
    (void)store.transactionIdsWithAttachmentAmong({1});
    // Tracing must stop here: the EXPLAIN statements below run on the same connection and would
    // otherwise be added to the list while the loop walks through it.
    sqlite3_trace_v2(db->connection().handle(), 0, nullptr, nullptr);
    ASSERT_EQ(rows.size(), 1); // the fixture's row came through the migration
    // With nothing recorded the loop would check nothing and the test would pass for no reason.
    ASSERT_FALSE(run.isEmpty());
    for (const QString &sql : std::as_const(run)) {
        if (!sql.startsWith(u"SELECT"))
            continue;
        // Only the plan is wanted, so the parameters stay unbound. The fourth column holds the
        // description, which begins with SCAN when a table or index is read from end to end and
        // with SEARCH when only part of it is.
        Statement plan = db->connection().prepare(("EXPLAIN QUERY PLAN " + sql).toStdString());
        while (plan.step())
            EXPECT_FALSE(plan.columnText(3).startsWith(u"SCAN"))
                << sql.toStdString() << " -> " << plan.columnText(3).toStdString();
    }
}

// Starts at 23, before the attachments table is rebuilt, and checks that ids, links and file names
// are carried over.
TEST_F(MigrationTest, AttachmentsTiedToTransactionsAreRebuiltKeepingTheirRows)
{
    const QString path = file(QStringLiteral("old.tldb"));
    buildFixtureAtVersion(path, 23);
    auto db = openPlain(QStringLiteral("old.tldb"));
    Statement s = db->connection().prepare(
        "SELECT id, transaction_id, file_name, capture_merchant FROM transaction_attachments");
    ASSERT_TRUE(s.step());
    EXPECT_EQ(s.columnInt64(0), 1);
    EXPECT_EQ(s.columnInt64(1), 1);
    EXPECT_EQ(s.columnText(2), QStringLiteral("receipt.pdf"));
    EXPECT_TRUE(s.isNull(3));
    Statement notNull = db->connection().prepare(
        "SELECT \"notnull\" FROM pragma_table_info('transaction_attachments') WHERE name = 'transaction_id'");
    ASSERT_TRUE(notNull.step());
    // After the rebuild transaction_id may be NULL, so an attachment can exist without a
    // transaction.
    EXPECT_EQ(notNull.columnInt64(0), 0);
}

// A file last written by a newer program is marked and not stepped. Each case makes a current
// document, sets its version to 45 by hand and opens it again.
TEST_F(MigrationTest, DowngradeRecordsTheVersionAndRunsNoStep)
{
    struct Case {
        std::optional<QString> lastDowngrade;
        QString expectedLast;
    };
    // The highest version seen is kept: with nothing stored 45 is written, a stored 46 stays
    // because it is higher, and v44 is no number and gives way to 45.
    for (const Case &c :
        {Case {std::nullopt, QStringLiteral("45")}, Case {QStringLiteral("46"), QStringLiteral("46")},
            Case {QStringLiteral("v44"), QStringLiteral("45")}}) {
        const QString name
            = QStringLiteral("down%1.tldb").arg(c.lastDowngrade.value_or(QStringLiteral("none")));
        {
            auto db = openPlain(name);
            if (c.lastDowngrade)
                db->setSetting(QStringLiteral("doctor.lastDowngrade"), *c.lastDowngrade);
            db->connection().exec("PRAGMA user_version = 45");
        }
        bool anyStep = false;
        auto db = openPlain(name, {.beforeUpgradeStep = [&](int) { anyStep = true; }});
        EXPECT_FALSE(anyStep);
        EXPECT_EQ(db->getSetting(QStringLiteral("doctor.lastDowngrade")), c.expectedLast);
        // The notice always names the version found in this file, even where the record keeps 46.
        EXPECT_EQ(db->getSetting(QStringLiteral("doctor.downgradeNoticePending")), QStringLiteral("45"));
        EXPECT_FALSE(db->getSetting(QStringLiteral("doctor.pendingAudit")));
        db->close();
        // Opening sets the version back to the program's own, so the next open sees no downgrade.
        EXPECT_EQ(pictureOf(file(name)).userVersion, AppDatabase::schemaVersion);
    }
}

// Rows sharing a uid get separate ones only in a document that has never pulled from sync. The two
// rounds differ in the sync settings alone.
TEST_F(MigrationTest, DuplicateUidsAreSplitUnlessTheDocumentHasPulled)
{
    for (const bool pulled : {false, true}) {
        const QString path = file(pulled ? QStringLiteral("pulled.tldb") : QStringLiteral("local.tldb"));
        buildFixtureAtVersion(path, 36);
        {
            Connection c(path);
            c.exec("UPDATE accounts SET uid = 'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa', updated_at = 1700000000");
            c.exec("INSERT INTO accounts (name, uid, updated_at) VALUES ('Savings', "
                   "'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa', 1700000000)");
            // This becomes transaction 2, which the attachments below refer to. Its capture_uid is
            // the uid that both of them share, so it starts out ambiguous.
            c.exec("INSERT INTO transactions (account_id, date, type, amount, capture_uid) "
                   "VALUES (1, 1700042400, 2, '1', 'bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb')");
            c.exec("INSERT INTO transaction_attachments (transaction_id, file_name, stored_path, uid) VALUES "
                   "(2, 'a', 'a', 'bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb'), (2, 'b', 'b', "
                   "'bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb')");
            // The second key ends in the value of the first, d, which ties the sync time to this
            // document.
            if (pulled)
                c.exec("INSERT INTO settings (key, value) VALUES ('sync.documentUid', 'd'), "
                       "('sync.lastSyncedAt.d', '1700000000')");
        }
        auto db = openPlain(path.section(u'/', -1));
        Connection &c = db->connection();
        // In rowid order the first row is the older one, and it keeps the uid in both rounds.
        Statement accounts = c.prepare("SELECT uid, updated_at FROM accounts ORDER BY rowid");
        ASSERT_TRUE(accounts.step());
        EXPECT_EQ(accounts.columnText(0), QStringLiteral("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"));
        ASSERT_TRUE(accounts.step());
        Statement index = c.prepare("SELECT 1 FROM sqlite_master WHERE name = 'idx_accounts_uid'");
        if (pulled) {
            EXPECT_EQ(accounts.columnText(0), QStringLiteral("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"));
            // The duplicates stay in the pulled document, and so the uid index is left out.
            EXPECT_FALSE(index.step());
            continue;
        }
        EXPECT_NE(accounts.columnText(0), QStringLiteral("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"));
        // The new stamp is the clock's time, but at least one second after the old one: with
        // 1700000000 stored it is never below 1700000001, even if the clock runs behind.
        EXPECT_EQ(accounts.columnInt64(1), std::max<qint64>(1700000001, m_now.value.toSecsSinceEpoch()));
        EXPECT_TRUE(index.step());
        // The transaction captured from the re-uided attachment follows it.
        Statement capture
            = c.prepare("SELECT t.capture_uid = a.uid FROM transactions t, transaction_attachments a "
                        "WHERE t.id = 2 AND a.file_name = 'b'");
        ASSERT_TRUE(capture.step());
        EXPECT_EQ(capture.columnInt64(0), 1);
    }
}

// The definitions of the attachments table's indexes and triggers are read
// from the file; a crafted one must not run anything beyond itself.
TEST_F(MigrationTest, AttachmentRebuildRunsOnlyTheTablesOwnDefinitions)
{
    const QString path = file(QStringLiteral("crafted.tldb"));
    const QString elsewhere = file(QStringLiteral("elsewhere.tldb"));
    buildFixtureAtVersion(path, 23);
    {
        Connection c(path);
        // Two ordinary indexes on the table: this one is altered below, the other stays as it is
        // for comparison.
        c.exec("CREATE INDEX idx_att_name ON transaction_attachments(file_name)");
        c.exec("CREATE INDEX idx_att_type ON transaction_attachments(stored_path)");
        // A trigger has semicolons inside its body and may name another table. Both are
        // legitimate, so the rebuild must keep it whole.
        c.exec("CREATE TRIGGER att_kept AFTER DELETE ON transaction_attachments BEGIN "
               "UPDATE transactions SET notes = 'x' WHERE id = old.transaction_id; END");
        // Without this switch SQLite refuses a direct change to sqlite_master.
        c.exec("PRAGMA writable_schema = ON");
        // SQLite reads only the first statement of a stored definition.
        c.prepare("UPDATE sqlite_master SET sql = sql || ?1 WHERE name = 'idx_att_name'")
            .bind(
                1, QStringLiteral("; ATTACH '%1' AS outside; CREATE TABLE outside.pwned (x)").arg(elsewhere))
            .execute();
        c.exec("PRAGMA writable_schema = OFF");
    }
    std::unique_ptr<AppDatabase> db;
    try {
        // This open runs the rebuild. The catch is there to print the detail of a refusal, which
        // says more than an uncaught exception would.
        db = openPlain(QStringLiteral("crafted.tldb"));
    } catch (const DocumentOpenFailure &f) {
        FAIL() << f.detail().toStdString();
    }
    // The appended ATTACH and CREATE TABLE would have made this file, so its absence shows that
    // they did not run.
    EXPECT_FALSE(QFileInfo::exists(elsewhere));
    const auto names = [&](const char *type) {
        QStringList out;
        Statement s = db->connection().prepare("SELECT name FROM sqlite_master WHERE tbl_name = "
                                               "'transaction_attachments' AND type = ?1 ORDER BY name");
        s.bind(1, QString::fromLatin1(type));
        while (s.step())
            out.append(s.columnText(0));
        return out;
    };
    EXPECT_EQ(names("trigger"), QStringList {QStringLiteral("att_kept")});
    EXPECT_TRUE(names("index").contains(QStringLiteral("idx_att_type")));
    // The altered index is left out altogether; its first statement is not picked out and run on
    // its own.
    EXPECT_FALSE(names("index").contains(QStringLiteral("idx_att_name")));
    // And no statement of the document's connection reaches another file.
    EXPECT_THROW(db->connection().exec("ATTACH ':memory:' AS other"), SqlFailure);
}
