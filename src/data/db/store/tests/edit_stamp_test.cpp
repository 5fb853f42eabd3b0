/*
 * Tests how the updated_at second of an edit is chosen, first through the pure function
 * editStampFor and then through a plain document whose clock is moved by hand. The stamp is the
 * current second unless a named row, the table's sync cursor or a skipped server stamp has reached
 * it; then it is one second past the highest of them. Inside a transaction a stamp already given
 * is kept where possible, so the order of calls and clock moves within each transaction body
 * matters. Statement logs show which calls read the database and how the reads are grouped.
 */
#include "store_test_support.h"

#include <algorithm>

using namespace tl::db;

namespace {

class EditStampTest : public StoreFixture {
protected:
    void SetUp() override { db = openPlain(QStringLiteral("stamps.tldb")); }

    // Read from the fake clock on each call, so expectations written with it move along when a
    // test changes m_now.
    qint64 nowSecs() const { return m_now.value.toSecsSinceEpoch(); }
    // Writes updated_at directly and not through a stamped write, which lets a test place a row
    // behind or ahead of the clock. Without a uid an empty optional is bound.
    qint64 addTag(const QString &name, qint64 updatedAt, const QString &uid = {})
    {
        Statement s
            = db->connection().prepare("INSERT INTO tags (name, uid, updated_at) VALUES (?1, ?2, ?3)");
        s.bind(1, name)
            .bind(2, uid.isEmpty() ? std::optional<QString>() : std::optional<QString>(uid))
            .bind(3, updatedAt);
        s.execute();
        return db->connection().lastInsertRowId();
    }
    // An empty StampedRows names no row, which is the case of an insert.
    qint64 stampOf(const StampedRows &rows)
    {
        return db->editStampForTable(u"tags", rows).toSecsSinceEpoch();
    }

    std::unique_ptr<AppDatabase> db;
};

} // namespace

TEST(EditStampRule, TakesTheLatestOfNowRowsCursorAndSkippedStamps)
{
    // The 999 milliseconds show that the clock is cut to whole seconds and not rounded: with
    // nothing else to outrank, the result is 1000.
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1000).addMSecs(999);
    struct Case {
        std::optional<qint64> current, cursor, skippedMillis;
        qint64 expected;
    };
    // A row at 999 is already older than now, but one at 1000 ties and pushes the stamp to 1001.
    // Skipped stamps are in milliseconds: 1'700'000'000'500 is cut to 1'700'000'000 and then
    // raised by one. In the last case row, cursor and skipped stamp would give 1201, 1101 and
    // 1301, and the highest wins.
    for (const Case &c : {Case {{}, {}, {}, 1000}, Case {999, {}, {}, 1000}, Case {1000, {}, {}, 1001},
             Case {{}, 5000, {}, 5001}, Case {{}, {}, 1'700'000'000'500, 1'700'000'001},
             Case {1200, 1100, 1'300'999, 1301}}) {
        const QDateTime stamp = editStampFor(now, c.current, c.cursor, c.skippedMillis);
        EXPECT_EQ(stamp.toSecsSinceEpoch(), c.expected);
        EXPECT_EQ(stamp.time().msec(), 0);
        EXPECT_EQ(stamp.timeSpec(), Qt::UTC);
    }
}

TEST_F(EditStampTest, InsertsInOneTransactionShareOneStampAndTheSecondRunsNoQuery)
{
    StatementLog log(db->connection().handle());
    db->transaction([&] {
        const qint64 first = stampOf({});
        // The count is taken after the first call has done its reads. The second call must add
        // none, and must return the same stamp even though the clock is five seconds on.
        const int queries = log.all().size();
        m_now.value = m_now.value.addSecs(5);
        EXPECT_EQ(stampOf({}), first);
        EXPECT_EQ(log.all().size(), queries);
    });
}

TEST_F(EditStampTest, RewritingItsOwnRowKeepsTheStampUnlessTheClockMoved)
{
    const qint64 id = addTag(QStringLiteral("a"), nowSecs() - 100, QStringLiteral("uid-a"));
    db->transaction([&] {
        // The write gets the stamp as an argument, and what it returns is handed back by
        // writeStamped.
        const qint64 first = db->writeStamped(u"tags", {.ids = {id}}, [&](const QDateTime &stamp) {
            db->connection()
                .prepare("UPDATE tags SET updated_at = ?1 WHERE id = ?2")
                .bind(1, stamp.toSecsSinceEpoch())
                .bind(2, id)
                .execute();
            return stamp.toSecsSinceEpoch();
        });
        EXPECT_EQ(first, nowSecs());
        // By the plain rule a row stamped at the current second would need one second more. As
        // this transaction wrote that stamp itself, it is kept, whether the row is named by id or
        // by uid.
        EXPECT_EQ(stampOf({.ids = {id}}), first);
        EXPECT_EQ(stampOf({.uids = {QStringLiteral("uid-a")}}), first);
        m_now.value = m_now.value.addSecs(3);
        // Once the clock has moved, the rewritten row gets the new second.
        EXPECT_EQ(stampOf({.ids = {id}}), first + 3);
    });
    // Named by uid first, then by id: still its own row.
    m_now.value = m_now.value.addSecs(10);
    db->transaction([&] {
        const qint64 first
            = db->writeStamped(u"tags", {.uids = {QStringLiteral("uid-a")}}, [&](const QDateTime &stamp) {
                  db->connection()
                      .prepare("UPDATE tags SET updated_at = ?1 WHERE uid = 'uid-a'")
                      .bind(1, stamp.toSecsSinceEpoch())
                      .execute();
                  return stamp.toSecsSinceEpoch();
              });
        EXPECT_EQ(first, nowSecs());
        // The row was written under its uid and is now named by id. If the two names were not
        // matched to one row, the result would be first + 1.
        EXPECT_EQ(stampOf({.ids = {id}}), first);
    });
}

TEST_F(EditStampTest, RowsAndCursorsAheadOfTheClockAreOutranked)
{
    const qint64 ahead = addTag(QStringLiteral("fast"), nowSecs() + 600);
    EXPECT_EQ(stampOf({.ids = {ahead}}), nowSecs() + 601);
    // The cursor is kept in a setting per table. No row is named in the next call, so the row 600
    // seconds ahead plays no part and the cursor alone gives 901.
    db->setSetting(QStringLiteral("sync.cursor.tags"), QString::number(nowSecs() + 900));
    EXPECT_EQ(stampOf({}), nowSecs() + 901);
    // A cursor that does not parse counts as none, so the stamp falls back to the clock.
    db->setSetting(QStringLiteral("sync.cursor.tags"), QStringLiteral("not a number"));
    EXPECT_EQ(stampOf({}), nowSecs());
}

TEST_F(EditStampTest, SkippedServerStampsOfTheNamedRowsCount)
{
    // The clock is set well before both skipped stamps, so that they decide the result wherever
    // they apply.
    m_now.value = QDateTime::fromSecsSinceEpoch(1'600'000'000);
    const qint64 id = addTag(QStringLiteral("t"), 1'600'000'000, QStringLiteral("uid-t"));
    // Only uid-t has a row in the table; uid-x shows that a skipped stamp counts even when its
    // record is not stored here.
    db->rememberSkippedRecordStamps(
        {{QStringLiteral("uid-t"), 1'700'000'000'500}, {QStringLiteral("uid-x"), 1'800'000'000'000}});
    EXPECT_EQ(stampOf({.ids = {id}}), 1'700'000'001); // found through the row's uid
    EXPECT_EQ(stampOf({.uids = {QStringLiteral("uid-x")}}), 1'800'000'001);
    EXPECT_EQ(stampOf({}), 1'600'000'000); // an insert names no record
    // Every row: the newest skipped stamp of all records.
    EXPECT_EQ(stampOf({.everyRow = true}), 1'800'000'001);
}

TEST_F(EditStampTest, EveryRowRecomputesOnceThenReuses)
{
    const qint64 id = addTag(QStringLiteral("a"), nowSecs() - 10);
    addTag(QStringLiteral("b"), nowSecs() + 50);
    StatementLog log(db->connection().handle());
    db->transaction([&] {
        EXPECT_EQ(stampOf({.ids = {id}}), nowSecs());
        // Row b, 50 seconds ahead, was not named in the first call. Now it counts, so the stamp
        // the transaction already had must rise to 51.
        EXPECT_EQ(stampOf({.everyRow = true}), nowSecs() + 51);
        // Emptied here so that the check below sees only the statements of the third call.
        log.clear();
        EXPECT_EQ(stampOf({.everyRow = true}), nowSecs() + 51);
        EXPECT_TRUE(log.all().isEmpty());
    });
}

TEST_F(EditStampTest, ClockGoingBackKeepsTheStampOfTheTransaction)
{
    db->transaction([&] {
        const qint64 first = stampOf({});
        // An hour back: inside the transaction later stamps must not fall below the first one.
        // Nothing is written, so the call after the transaction has no row to outrank and follows
        // the clock again.
        m_now.value = m_now.value.addSecs(-3600);
        EXPECT_EQ(stampOf({.uids = {QStringLiteral("new-row")}}), first);
        EXPECT_EQ(stampOf({.everyRow = true}), first);
    });
    // A new transaction starts afresh.
    EXPECT_EQ(stampOf({}), nowSecs());
}

TEST_F(EditStampTest, NamedRowsAreReadFiveHundredAtATime)
{
    // Every other row: no run of consecutive ids to read as a range.
    QList<std::int64_t> ids;
    // Of 2002 rows the even ones are kept, which makes 1001 ids: two full reads of 500 and one of
    // a single id.
    db->transaction([&] {
        for (int i = 0; i < 2002; ++i) {
            const qint64 id = addTag(QStringLiteral("t%1").arg(i), nowSecs() - 5);
            if (i % 2 == 0)
                ids.append(id);
        }
    });
    // ids[1000] is the last id and alone in the third read, so the expected 78 appears only if the
    // remainder is read too.
    db->connection().exec(("UPDATE tags SET updated_at = " + std::to_string(nowSecs() + 77)
        + " WHERE id = " + std::to_string(ids[1000]))
                              .c_str());
    StatementLog log(db->connection().handle());
    EXPECT_EQ(stampOf({.ids = ids}), nowSecs() + 78);
    const QStringList reads = log.all().filter(QStringLiteral("FROM \"tags\" WHERE \"id\" IN ("));
    ASSERT_EQ(reads.size(), 3);
    EXPECT_EQ(reads[0].count(u'?'), 500);
    EXPECT_EQ(reads[1].count(u'?'), 500);
    EXPECT_EQ(reads[2].count(u'?'), 1);
}

// Runs of consecutive ids are read as ranges, the rest by their ids: only
// the named rows count, however the ids are grouped.
TEST_F(EditStampTest, RunsOfIdsReadAsRangesCountOnlyTheNamedRows)
{
    QList<std::int64_t> all;
    db->transaction([&] {
        for (int i = 0; i < 200; ++i)
            all.append(addTag(QStringLiteral("t%1").arg(i), nowSecs() - 5));
    });
    // Takes a position in the list of all rows, not a row id.
    const auto stampRow = [&](qsizetype at, qint64 secs) {
        db->connection()
            .prepare("UPDATE tags SET updated_at = ?1 WHERE id = ?2")
            .bind(1, secs)
            .bind(2, all[at])
            .execute();
    };
    // Left out of every named set below, and far ahead of the clock.
    stampRow(49, nowSecs() + 900);
    // Row 150 lies directly behind the second run, so a range that reached one too far would
    // return 901 seconds ahead.
    stampRow(150, nowSecs() + 900);
    // The parts are rows 0 to 48 and rows 50 to 149.
    QList<std::int64_t> named = all.mid(0, 49) + all.mid(50, 100); // two runs around row 49
    named += {all[152], all[154], all[160], all[152]}; // scattered, one named twice
    std::reverse(named.begin(), named.end()); // in no particular order
    struct Case {
        qsizetype aheadRow; // -1: none
        qint64 expected;
    };
    // The cases put the newest row at the start of the first run, inside the second, at its last
    // row and among the scattered ids. Each such row is stamped one second below the expected
    // value. The case with -1 shows that the unnamed rows 49 and 150 do not count.
    for (const Case &c : {Case {-1, nowSecs()}, Case {0, nowSecs() + 31}, Case {120, nowSecs() + 61},
             Case {149, nowSecs() + 71}, Case {154, nowSecs() + 81}}) {
        if (c.aheadRow >= 0)
            stampRow(c.aheadRow, c.expected - 1);
        StatementLog log(db->connection().handle());
        EXPECT_EQ(stampOf({.ids = named}), c.expected) << "row " << c.aheadRow;
        // One range for each of the two runs; the three scattered ids share a single IN list.
        EXPECT_EQ(log.all().filter(QStringLiteral("BETWEEN")).size(), 2);
        EXPECT_EQ(log.all().filter(QStringLiteral("\"id\" IN (")).size(), 1);
        // Put back behind the clock, or this row would still be the newest in a later case.
        if (c.aheadRow >= 0)
            stampRow(c.aheadRow, nowSecs() - 5);
    }
}

TEST_F(EditStampTest, StampedWriteRollsBackWithItsBodyAndRefusesUnknownTables)
{
    const qint64 id = addTag(QStringLiteral("a"), 1);
    EXPECT_THROW(db->writeStamped(u"tags", {.ids = {id}},
                     [&](const QDateTime &stamp) {
                         // The update takes effect before the exception, so reading 1 afterwards
                         // proves a rollback and not a write that never ran.
                         db->connection()
                             .prepare("UPDATE tags SET updated_at = ?1")
                             .bind(1, stamp.toSecsSinceEpoch())
                             .execute();
                         throw std::runtime_error("body failed");
                     }),
        std::runtime_error);
    Statement s = db->connection().prepare("SELECT updated_at FROM tags");
    ASSERT_TRUE(s.step());
    EXPECT_EQ(s.columnInt64(0), 1);
    // A stepped SQLite statement keeps its read open until it is reset.
    s.reset();
    // A table name cannot be bound as a parameter and becomes part of the SQL text, so a name that
    // is not a known table is refused.
    EXPECT_THROW((void)db->editStampForTable(u"tags; DROP TABLE tags", {}), std::invalid_argument);
}
