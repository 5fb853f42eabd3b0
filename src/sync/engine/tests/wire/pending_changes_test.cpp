// The queue of changed rows: cursors, echo marks, the price window, the
// natural-key gate, and the tracker heard through the database thread.

#include "tl_core/time/calendar_day.h"
#include "tl_data_services/document_uid_key_store.h"
#include "tl_data_services/natural_key_uids.h"
#include "tl_schema/syncable_tables.h"
#include "tl_store/database_thread.h"
#include "tl_sync_engine/pending_changes_tracker.h"
#include "tl_sync_engine/sync_fk_registry.h"
#include "tl_testing/await.h"
#include "tl_testing/spin_until.h"
#include "wire_fixture.h"

using namespace tl;
using namespace tl::sync;

namespace {

// Writes rows with plain SQL, lets a scanner compare their stamps with a cursor kept per table in
// the settings, and reads back what landed in pending_changes. The cursor and the queue live in
// the database, while echo marks are set on the scanner object, so a test depends on the order of
// writing rows, setting marks and scanning. Natural-key tables take part only after the document's
// uid key is stored and their uids are rewritten. The last test leaves the fixture's database
// aside and goes through a tracker on a database thread, where scans follow commits.
const QString kPayees = QStringLiteral("payees");

class PendingChangesTest : public WireFixture {
protected:
    // Starts from an empty queue, so that the counts below cover only what a test's own scans put
    // there.
    PendingChangesTest() { exec(QStringLiteral("DELETE FROM pending_changes")); }

    // An empty uid makes a row that scans pass over; leaving out deletedAt makes a live row.
    void payee(
        const std::optional<QString> &uid, std::int64_t updatedAt, std::optional<std::int64_t> deletedAt = {})
    {
        exec(QStringLiteral("INSERT INTO payees (name, uid, updated_at, deleted_at) VALUES ('P', ?, ?, ?)"),
            {uid, updatedAt, deletedAt});
    }
    // "stamp deleted" of the queued change, or none.
    std::optional<QString> queued(const QString &uid)
    {
        // In the queue deleted_at is a 0 or 1 flag, not a time: a payee deleted at second 150
        // reads "150 1". A NULL in either column would make the whole text NULL.
        return textOf(
            QStringLiteral("SELECT updated_at || ' ' || deleted_at FROM pending_changes WHERE record_uid "
                           "= '%1'")
                .arg(uid));
    }
    std::optional<QString> cursor(const QString &table)
    {
        return db.getSetting(db::syncCursorSettingKey(table));
    }
    // The order matters: the key is saved under the same document uid that the setting names, and
    // the uids are rewritten only once that key is there. The queue is emptied last, so later
    // counts start from zero.
    void releaseNaturalKeyTables()
    {
        db.setSetting(QStringLiteral("sync.documentUid"), QStringLiteral("d0c"));
        db::DocumentUidKeyStore(db).save(true, QStringLiteral("d0c"), QByteArray(32, 'k'));
        (void)db.correctDatesAtOpen();
        (void)db::rewriteNaturalKeyUids(db);
        ASSERT_TRUE(db::naturalKeyTableReleased(db, QStringLiteral("investment_prices")));
        exec(QStringLiteral("DELETE FROM pending_changes"));
    }

    // Carries the echo marks from one scan to the next within a test; GoogleTest builds a new
    // fixture, and so a new scanner, for the next one.
    PendingChangeScanner scanner;
};

// The stamp that counts is the later of updated_at and deleted_at, and it must be strictly greater
// than the cursor. With the cursor at 100, a row updated at 50 and deleted at 150 is queued as
// "150 1" and moves the cursor to 150. A skipped echo moves the cursor too, but a row without uid
// does not.
TEST_F(PendingChangesTest, ARowIsQueuedOnceItsStampPassesTheCursorUnlessItIsThePullsEcho)
{
    // An empty cursorBefore means the table has no cursor yet, an empty echo that no mark is set,
    // and an empty expected that nothing may be queued.
    struct Case {
        const char *name;
        std::optional<QString> cursorBefore;
        std::optional<QString> uid;
        std::int64_t updatedAt;
        std::optional<std::int64_t> deletedAt;
        std::optional<std::int64_t> echo;
        std::optional<QString> expected;
        std::optional<QString> cursorAfter;
    };
    const QString uid = QStringLiteral("p1");
    // An echo mark suppresses only its exact stamp: a mark of 200 hides a row at 200, but not one
    // at 201. The cursor "abc" holds nothing back, so even stamp 5 is queued. A row updated at 180
    // after its deletion at 150 takes the later stamp and still counts as deleted.
    const Case cases[] = {
        {"stamp equal to the cursor", QStringLiteral("100"), uid, 100, {}, {}, {}, QStringLiteral("100")},
        {"one second after the cursor", QStringLiteral("100"), uid, 101, {}, {}, QStringLiteral("101 0"),
            QStringLiteral("101")},
        {"deleted after its last update", QStringLiteral("100"), uid, 50, 150, {}, QStringLiteral("150 1"),
            QStringLiteral("150")},
        {"updated after it was deleted", {}, uid, 180, 150, {}, QStringLiteral("180 1"),
            QStringLiteral("180")},
        {"the pull's echo", QStringLiteral("100"), uid, 200, {}, 200, {}, QStringLiteral("200")},
        {"an echo older than the row", QStringLiteral("100"), uid, 201, {}, 200, QStringLiteral("201 0"),
            QStringLiteral("201")},
        {"an unreadable cursor", QStringLiteral("abc"), uid, 5, {}, {}, QStringLiteral("5 0"),
            QStringLiteral("5")},
        {"a row without uid", QStringLiteral("10"), {}, 300, {}, {}, {}, QStringLiteral("10")},
    };
    for (const Case &c : cases) {
        exec(QStringLiteral("DELETE FROM payees"));
        exec(QStringLiteral("DELETE FROM pending_changes"));
        // The cases share one database, so the cursor left by the previous case has to be replaced
        // or removed.
        if (c.cursorBefore)
            db.setSetting(db::syncCursorSettingKey(kPayees), *c.cursorBefore);
        else
            db.clearSetting(db::syncCursorSettingKey(kPayees));
        payee(c.uid, c.updatedAt, c.deletedAt);
        if (c.echo)
            scanner.setEchoMark(uid, kPayees, *c.echo);
        scanner.scan(db, {kPayees});
        EXPECT_EQ(queued(uid), c.expected) << c.name;
        EXPECT_EQ(cursor(kPayees), c.cursorAfter) << c.name;
        // The mark is gone after the scan whether it matched the row or was older than it. Cases
        // without an echo ask for -1, a stamp that is never marked.
        EXPECT_FALSE(scanner.hasEchoMark(uid, c.echo.value_or(-1))) << c.name;
    }
    // After a skipped echo, the next change of the row is queued.
    exec(QStringLiteral("UPDATE payees SET updated_at = 400"));
    // The last case left its row without a uid, and a scan would pass over it; with the uid back,
    // 400 is beyond the cursor of 10.
    exec(QStringLiteral("UPDATE payees SET uid = 'p1'"));
    scanner.scan(db, {kPayees});
    EXPECT_EQ(queued(uid), QStringLiteral("400 0"));
}

// With the payees cursor at 200, the mark at 100 goes and the one at 300 stays. The tags mark also
// stands at 100 but stays, because another table's cursor does not count for it.
TEST_F(PendingChangesTest, EchoMarksLastUntilTheirTableCursorReachesThem)
{
    scanner.setEchoMark(QStringLiteral("a"), kPayees, 100);
    scanner.setEchoMark(QStringLiteral("b"), kPayees, 300);
    scanner.setEchoMark(QStringLiteral("c"), QStringLiteral("tags"), 100);
    db.setSetting(db::syncCursorSettingKey(kPayees), QStringLiteral("200"));
    scanner.dropEchoMarksAtOrBelowCursor(db);
    EXPECT_FALSE(scanner.hasEchoMark(QStringLiteral("a"), 100));
    EXPECT_TRUE(scanner.hasEchoMark(QStringLiteral("b"), 300));
    EXPECT_TRUE(scanner.hasEchoMark(QStringLiteral("c"), 100));
    EXPECT_FALSE(scanner.hasEchoMark(QStringLiteral("b"), 301));
}

// The window includes day 400 and excludes day 401. The three prices share one updated_at, so only
// their date and deletion can tell them apart.
TEST_F(PendingChangesTest, PricesOutsideTheWindowAreNotSentUnlessDeleted)
{
    releaseNaturalKeyTables();
    exec(QStringLiteral("INSERT INTO investments (symbol, uid) VALUES ('X', 'inv')"));
    const std::int64_t now = db.now().toSecsSinceEpoch();
    // Days are counted on the calendar from the database's own clock, so a change to or from
    // summer time cannot push the edge price out of the window.
    const QDate today = thisComputer().dayOf(now);
    const auto price = [&](const char *uid, int daysAgo, std::optional<std::int64_t> deletedAt) {
        exec(QStringLiteral(
                 "INSERT INTO investment_prices (investment_id, date, price, uid, updated_at, deleted_at) "
                 "VALUES ((SELECT id FROM investments WHERE uid = 'inv'), ?, '1', ?, ?, ?)"),
            {storedSecondsOfCalendarDay(today.addDays(-daysAgo)), QString::fromLatin1(uid), now, deletedAt});
    };
    price("old", 401, {});
    price("oldDeleted", 401, now);
    price("edge", 400, {});
    scanner.scan(db, {QStringLiteral("investment_prices")});
    EXPECT_EQ(queued(QStringLiteral("old")), std::nullopt);
    EXPECT_EQ(queued(QStringLiteral("oldDeleted")), QString::number(now) + QStringLiteral(" 1"));
    EXPECT_EQ(queued(QStringLiteral("edge")), QString::number(now) + QStringLiteral(" 0"));
    EXPECT_EQ(cursor(QStringLiteral("investment_prices")), QString::number(now));
}

TEST_F(PendingChangesTest, NaturalKeyTablesWaitForTheDocumentUidKey)
{
    exec(QStringLiteral(
        "INSERT INTO currencies (id, code, name) VALUES (50, 'CHF', 'Franc'), (51, 'EUR', 'Euro')"));
    exec(QStringLiteral(
        "INSERT INTO exchange_rates (from_currency_id, to_currency_id, date, rate, uid, updated_at) "
        "VALUES (50, 51, 1704103200, '1', 'r1', 1800000000)"));
    scanner.scanAll(db);
    EXPECT_EQ(count(QStringLiteral("pending_changes WHERE record_type = 'ExchangeRate'")), 0);
    // The cursor must stay unset while the table waits. Had it moved to 1800000000, a rate with
    // that stamp would no longer pass it once the table is released.
    EXPECT_EQ(cursor(QStringLiteral("exchange_rates")), std::nullopt);

    releaseNaturalKeyTables();
    exec(QStringLiteral("UPDATE exchange_rates SET updated_at = 1800000001"));
    scanner.scanAll(db);
    EXPECT_EQ(count(QStringLiteral("pending_changes WHERE record_type = 'ExchangeRate'")), 1);
}

// The first scan moves the cursors past the rows and the second finds nothing, so whatever is
// queued afterwards comes from the requeue, which disregards the cursors.
TEST_F(PendingChangesTest, ARequeueQueuesEveryRowWithAUidAgain)
{
    payee(QStringLiteral("p1"), 100);
    payee(QStringLiteral("p2"), 100, 120);
    payee({}, 100);
    addTag(QStringLiteral("t"));
    scanner.scanAll(db);
    exec(QStringLiteral("DELETE FROM pending_changes"));
    scanner.scanAll(db);
    EXPECT_EQ(count(QStringLiteral("pending_changes")), 0);

    scanner.requeueAll(db);
    // Natural-key tables are left out because no document uid key is stored in this test.
    for (const QString &table : db::syncableTableNames()) {
        if (db::naturalKeyTables().contains(table))
            continue;
        EXPECT_EQ(
            count(QStringLiteral("pending_changes WHERE record_type = ?"), {*db::recordTypeOfTable(table)}),
            count(table + QStringLiteral(" WHERE uid IS NOT NULL")))
            << table.toStdString();
    }
    // A requeue keeps the row's own stamp and deletion: the later of 100 and 120, flagged as
    // deleted.
    EXPECT_EQ(queued(QStringLiteral("p2")), QStringLiteral("120 1"));
    EXPECT_EQ(count(QStringLiteral("pending_changes WHERE record_type = 'ExchangeRate'")), 0);
}

TEST_F(PendingChangesTest, ARequeueOfOneSecondQueuesParentsBeforeWhatPointsAtThem)
{
    // Tables that come after their children in the usual table order.
    const std::int64_t bank
        = insert(QStringLiteral("INSERT INTO banks (name, uid, updated_at) VALUES ('B', 'b1', 100)"));
    exec(QStringLiteral("INSERT INTO account_groups (name, uid, updated_at) VALUES ('G', 'g1', 100)"));
    const std::int64_t portfolio = addPortfolio(QStringLiteral("Second"));
    const std::int64_t accountId = account(QStringLiteral("A"), bank);
    exec(QStringLiteral("UPDATE accounts SET portfolio_id = ?, group_id = (SELECT id FROM account_groups)"),
        {portfolio});
    (void)transactionRow(accountId);
    // One stamp for every row leaves only the insertion order, rowid, to decide the sequence.
    // Missing uids are filled in, since rows without one are not queued, and existing ones are
    // kept.
    for (const QString &table : db::syncableTableNames())
        exec(QStringLiteral("UPDATE %1 SET uid = coalesce(uid, lower(hex(randomblob(16)))), updated_at = 100")
                 .arg(table));
    scanner.requeueAll(db);

    // The push reads the queue in this order.
    QHash<QString, int> firstAt;
    db::Statement select
        = db.connection().prepare("SELECT record_type FROM pending_changes ORDER BY updated_at, rowid");
    // The lookup falls back to the current position only for a type not met before, so a type seen
    // at 0 and again at 3 stays at 0.
    for (int at = 0; select.step(); ++at)
        firstAt.insert(select.columnText(0), firstAt.value(select.columnText(0), at));
    select.reset();
    int pairs = 0;
    const SyncFkRegistry registry = deriveSyncFkRegistry(db);
    for (auto it = registry.cbegin(); it != registry.cend(); ++it) {
        const QString child = *db::recordTypeOfTable(it.key());
        for (const FkColumn &key : it.value()) {
            const std::optional<QString> parent = db::recordTypeOfTable(key.parentTable);
            // Parents that are not synced have no record type, and a table pointing at itself has
            // no order between types. A type with no queued row must be skipped as well, as its
            // lookup would give 0 and pass for the first place.
            if (!parent || *parent == child || !firstAt.contains(child) || !firstAt.contains(*parent))
                continue;
            ++pairs;
            EXPECT_LT(firstAt.value(*parent), firstAt.value(child))
                << (child + QStringLiteral(" before its ") + *parent).toStdString();
        }
    }
    // Without this floor, an empty registry or queue would let the loop pass with nothing
    // compared.
    EXPECT_GE(pairs, 4) << "portfolio, bank and group of the account, and the account of the transaction";
}

// The payee would be queued on an open document, so the zero comes from the closing alone.
TEST_F(PendingChangesTest, NothingIsScannedWhileTheDocumentCloses)
{
    payee(QStringLiteral("p1"), 100);
    db.markClosed();
    EXPECT_EQ(scanner.scanAll(db), 0);
    EXPECT_EQ(count(QStringLiteral("pending_changes")), 0);
}

TEST_F(PendingChangesTest, TheTrackerQueuesWhatCommitsWriteWhileItIsStarted)
{
    // Opened on the database thread, at first use.
    db::DatabaseThread thread(
        db::AppDatabase::forEncryptedFile(file(QStringLiteral("threaded.tldb")), testKey(), m_now));
    // Declared ahead of the tracker, so that it outlives the callback that refers to it.
    std::atomic<int> scans = 0;
    PendingChangesTracker tracker(thread, {.onScanned = [&](int) { ++scans; }});
    tracker.start();
    // A repeated start has to be harmless, and the single stop below must end the listening all
    // the same.
    tracker.start();
    ASSERT_TRUE(test_support::spinUntil([&] { return scans >= 1; }));
    const auto queuedCount = [&] {
        return test_support::await(thread.run([](db::AppDatabase &db) {
            db::Statement st
                = db.connection().prepare("SELECT count(*) FROM pending_changes WHERE record_uid = 'w1'");
            st.step();
            return st.columnInt64(0);
        }));
    };
    // Read before the write; taken later, it could already include the scan that the commit sets
    // off, and the wait would have nothing left to see.
    const int before = scans;
    test_support::await(thread.run([](db::AppDatabase &db) {
        db.connection().exec("INSERT INTO payees (name, uid, updated_at) VALUES ('W', 'w1', 1900000000)");
    }));
    ASSERT_TRUE(test_support::spinUntil([&] { return scans > before; }));
    EXPECT_EQ(queuedCount(), 1);

    // Stopped, it hears nothing; a scan asked for still runs.
    tracker.stop();
    test_support::await(thread.run([](db::AppDatabase &db) {
        db.connection().exec("UPDATE payees SET uid = 'w2', updated_at = 1900000001 WHERE uid = 'w1'");
    }));
    // The one change is still there to be found, which shows that the stopped tracker had not
    // queued it. The next scan returns 0 because the cursor has reached 1900000001.
    EXPECT_EQ(test_support::await(tracker.scanNow()), 1);
    EXPECT_EQ(test_support::await(tracker.scanNow()), 0);
}

} // namespace
