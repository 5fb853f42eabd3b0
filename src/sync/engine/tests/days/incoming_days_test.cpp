// Incoming day values read as this computer reads the day that was meant,
// the local midnights learnt over pulls, and the provisional days settled.

#include "entity_fixture.h"
#include "tl_core/json/json.h"
#include "tl_data_services/readings_store.h"
#include "tl_sync_engine/incoming_days.h"

#include <QTimeZone>

using namespace tl;
using namespace tl::sync;

namespace {

// Checks how a pulled transaction date turns into a stored day, which is 10:00 UTC on that day. A
// value goes through normalise, which rewrites the row and returns an entry for what it changed;
// the row is then written, wrote is told, and finish closes the pull. Times of day seen on
// distinct rows gather witnesses in a tally kept in the settings. Once a time has enough of them
// it is trusted as a midnight, and the provisional days resting on it are corrected. The local
// zone is fixed to Zurich, so the results do not depend on the machine.
const QString kTx = QStringLiteral("transactions");
const QString kDate = QStringLiteral("date");

// 2024-01-01 at 10:00 UTC and 2023-12-31 at 10:00 UTC.
constexpr std::int64_t kJan1 = 1704103200;
constexpr std::int64_t kDec31 = 1704016800;
// 20:00 UTC on 2023-12-31: midnight of 2024-01-01 at UTC+4, still 2023-12-31 in Zurich.
constexpr std::int64_t kMidnightPlus4 = 1704052800;

class IncomingDaysTest : public EntityFixture {
protected:
    IncomingDaysTest()
        : EntityFixture(Keyed {})
    {
        accountId = account(QStringLiteral("Main"));
    }

    // One incoming transaction through normalise, the write and wrote, as the apply runs them.
    QList<DayEntry> arrive(
        IncomingDays &days, const QString &uid, std::int64_t date, DaySource source = DaySource::counted)
    {
        // normalise changes this row in place, so the statements below take the date from the row;
        // using the date argument would store the value as it arrived.
        json::Object row {{u"uid", uid}, {kDate, qint64(date)}};
        const QList<DayEntry> entries = days.normalise(kTx, row, source);
        // The same uid can arrive in several pulls, so a repeat updates its row instead of adding
        // a second one.
        const bool existed = count(QStringLiteral("transactions WHERE uid = ?"), {uid}) > 0;
        if (existed)
            exec(QStringLiteral("UPDATE transactions SET date = ? WHERE uid = ?"),
                {*row.value("date").integer(), uid});
        else
            exec(QStringLiteral("INSERT INTO transactions (account_id, date, type, amount, uid) VALUES (?, "
                                "?, 2, '1', ?)"),
                {accountId, *row.value("date").integer(), uid});
        // Comes after the write and gets the entries from normalise, because they still hold the
        // arrived value that the table no longer shows.
        days.wrote(kTx, uid, entries, {kDate}, source);
        return entries;
    }
    // Dereferences the query result, so the uid must already be in the table.
    std::int64_t dateOf(const QString &uid)
    {
        return value(QStringLiteral("SELECT date FROM transactions WHERE uid = ?"), {uid})->toInt64();
    }

    NamedLocalZone zurich {QTimeZone("Europe/Zurich")};
    std::int64_t accountId = 0;
};

TEST_F(IncomingDaysTest, EachValueReadsAsTheDayMeantOrThisComputersDayForNow)
{
    struct Case {
        const char *name;
        std::int64_t raw;
        DaySource source;
        std::optional<DayEntry> entry; // none: left as it arrived
    };
    // An entry holds the column, the kind, whether the day is provisional, the value that arrived
    // and the value written. 1704063600 is 23:00 UTC on 2023-12-31, which is midnight of
    // 2024-01-01 in Zurich, so it is written as kJan1. A whole quarter hour such as 11:00 UTC may
    // be midnight in another zone and is provisional when counted. 1704110523 is 12:02:03 UTC, off
    // the quarter hours, so its day is not provisional.
    const Case cases[] = {
        {"the stored form", kJan1, DaySource::counted, {}},
        {"this computer's own midnight", 1704063600, DaySource::counted,
            DayEntry {kDate, StoredDayKind::midnight, false, 1704063600, kJan1}},
        {"another zone's midnight, another day here", kMidnightPlus4, DaySource::counted,
            DayEntry {kDate, StoredDayKind::moment, true, kMidnightPlus4, kDec31}},
        {"a moment off the quarter hours", 1704110523, DaySource::counted,
            DayEntry {kDate, StoredDayKind::moment, false, 1704110523, kJan1}},
        {"11:00 UTC, not told", 1704106800, DaySource::counted,
            DayEntry {kDate, StoredDayKind::moment, true, 1704106800, kJan1}},
        {"a live feed's day is always this computer's", kMidnightPlus4, DaySource::alwaysShown,
            DayEntry {kDate, StoredDayKind::moment, false, kMidnightPlus4, kDec31}},
        {"before the year 1", IncomingDays::minSeconds - 1, DaySource::counted, {}},
        {"the first second of the year 1", IncomingDays::minSeconds, DaySource::counted,
            DayEntry {kDate, StoredDayKind::midnight, false, IncomingDays::minSeconds, -62135560800}},
        {"after the year 9999", IncomingDays::maxSeconds + 1, DaySource::counted, {}},
        {"10:00 on the epoch's day", 36000, DaySource::counted, {}},
    };
    IncomingDays days = IncomingDays::load(db, zurich);
    for (const Case &c : cases) {
        json::Object row {{kDate, qint64(c.raw)}, {u"amount", QStringLiteral("1")}};
        const QList<DayEntry> entries = days.normalise(kTx, row, c.source);
        // For the first second of the year 1 the written value is -62135560800, which is 36000
        // seconds after 0001-01-01 00:00 UTC and so again 10:00 on the day.
        EXPECT_EQ(entries, c.entry ? QList<DayEntry> {*c.entry} : QList<DayEntry> {}) << c.name;
        // Without an entry the row must come out with the number it went in with; the stored form
        // and values outside minSeconds to maxSeconds take this path.
        EXPECT_EQ(row.value("date").integer(), c.entry ? c.entry->seconds : c.raw) << c.name;
    }
    // Text in a day column is not converted, even when it spells a date, and gives no entry.
    json::Object text {{kDate, QStringLiteral("2024-01-01")}};
    EXPECT_TRUE(days.normalise(kTx, text, DaySource::counted).isEmpty());
    EXPECT_TRUE(days.normalise(QStringLiteral("payees"), text, DaySource::counted).isEmpty());
}

TEST_F(IncomingDaysTest, ATransactionsSourceFollowsItsBankFileAndTheLiveFeed)
{
    // Marks local account 7 as one the live feed fills. It is set before load, so the loaded
    // object can know it.
    db.setSetting(QStringLiteral("bankfeed.simplefin.accountMap"), QStringLiteral(R"({"ACT-1": 7})"));
    const IncomingDays days = IncomingDays::load(db, zurich);
    struct Case {
        const char *json;
        DaySource source;
    };
    // A missing or empty fitid gives counted, and so does a plaid_transaction_id that is not
    // empty, even on the mapped account. With a fitid alone the account decides: 7 is in the map
    // and gives alwaysShown, 3 is not and gives bankFile.
    const Case cases[] = {
        {R"({"account_id": 7})", DaySource::counted},
        {R"({"fitid": "", "account_id": 7})", DaySource::counted},
        {R"({"fitid": "F1", "plaid_transaction_id": "P1", "account_id": 7})", DaySource::counted},
        {R"({"fitid": "F1", "plaid_transaction_id": "", "account_id": 7})", DaySource::alwaysShown},
        {R"({"fitid": "F1", "account_id": 3})", DaySource::bankFile},
    };
    for (const Case &c : cases)
        EXPECT_EQ(days.sourceOfTransaction(QJsonDocument::fromJson(c.json).object()), c.source) << c.json;
}

TEST_F(IncomingDaysTest, FiveWitnessesMakeATimeTrustedAndSettleItsProvisionalDays)
{
    db.transaction([&] {
        IncomingDays days = IncomingDays::load(db, zurich);
        // Four uids on four successive days, each at 20:00 UTC: one time of day with four distinct
        // witnesses, one short of the minimum of five.
        for (int i = 1; i <= 4; ++i)
            arrive(days, QStringLiteral("t%1").arg(i), kMidnightPlus4 + (i - 1) * 86400);
        days.finish(db);
    });
    // Four are not enough: the days stay this computer's, remembered as provisional.
    EXPECT_EQ(dateOf(QStringLiteral("t1")), kDec31);
    EXPECT_EQ(db.getSetting(QStringLiteral("dates.trusted")), std::nullopt);
    EXPECT_EQ(IncomingDays::incomingNowKept(db), 4);
    // The reading keeps both numbers: raw is needed to work out the right day later, and written
    // shows whether the stored day has been changed since.
    EXPECT_EQ(db::ReadingsStore(db).get(kTx, QStringLiteral("t1"), kDate),
        (db::Reading {.raw = kMidnightPlus4, .written = kDec31, .flags = 3}));

    // The user edits one of them meanwhile; that day is kept.
    exec(QStringLiteral("UPDATE transactions SET date = ? WHERE uid = 't2'"), {kJan1 + 5 * 86400});

    db.transaction([&] {
        IncomingDays days = IncomingDays::load(db, zurich);
        // The fifth witness for 20:00 UTC. Its own day is first read as 2024-01-04 in Zurich, then
        // settled to 2024-01-05 by the finish that follows.
        arrive(days, QStringLiteral("t5"), kMidnightPlus4 + 4 * 86400);
        days.finish(db);
        // 72000 is 20 times 3600, the time as seconds into the UTC day. finish updates the object
        // in hand as well as the setting.
        EXPECT_TRUE(days.trustedTimes().contains(72000));
    });
    EXPECT_EQ(db.getSetting(QStringLiteral("dates.trusted")), QStringLiteral("[72000]"));
    EXPECT_EQ(dateOf(QStringLiteral("t1")), kJan1);
    EXPECT_EQ(dateOf(QStringLiteral("t5")), kJan1 + 4 * 86400);
    EXPECT_EQ(dateOf(QStringLiteral("t2")), kJan1 + 5 * 86400);
    // A settled day needs no reading any more, so its reading is removed.
    EXPECT_FALSE(db::ReadingsStore(db).get(kTx, QStringLiteral("t1"), kDate));
    // The settled days that were counted as this computer's come off the count again.
    EXPECT_EQ(IncomingDays::incomingNowKept(db), 1);
    // The witnesses of a time that became trusted are dropped; nothing else was tallied, so the
    // setting goes too.
    EXPECT_EQ(db.getSetting(QStringLiteral("dates.tally")), std::nullopt);

    // A trusted time reads as its midnight from then on.
    IncomingDays later = IncomingDays::load(db, zurich);
    // The same number read as a moment on 2023-12-31 before the time was trusted.
    EXPECT_EQ(later.dayOf(kMidnightPlus4), (StoredDay {2024, 1, 1, StoredDayKind::midnight}));
}

// Seeds the tally directly instead of writing thousands of rows, then lets finish judge it without
// any arrivals. 54000 moments give exactly 432000 / 86400 = 5, so five witnesses are still enough,
// while 60000 give 5.56, rounded up to 6.
TEST_F(IncomingDaysTest, ManyMomentsRaiseTheNumberOfWitnessesNeeded)
{
    struct Case {
        std::int64_t offQuarter;
        int witnesses;
        bool trusted;
    };
    // max(5, ceil(8 n / 86400)): 60000 moments ask for 6 witnesses.
    const Case cases[] = {{0, 5, true}, {60000, 5, false}, {60000, 6, true}, {54000, 5, true}};
    for (const Case &c : cases) {
        // A time trusted by an earlier case would otherwise still be trusted here and hide a
        // refusal.
        db.clearSetting(QStringLiteral("dates.trusted"));
        IncomingTally seeded;
        seeded.setOffQuarterCount(c.offQuarter);
        for (int i = 0; i < c.witnesses; ++i)
            seeded.witness(72000, QStringLiteral("transactions|w%1|date").arg(i));
        seeded.save(db);
        IncomingDays days = IncomingDays::load(db, zurich);
        days.finish(db);
        EXPECT_EQ(days.trustedTimes().contains(72000), c.trusted) << c.offQuarter << " " << c.witnesses;
    }
}

TEST_F(IncomingDaysTest, OneKeyWitnessesOnceAndMomentsCountOncePerValue)
{
    db.transaction([&] {
        IncomingDays days = IncomingDays::load(db, zurich);
        // Repeating the same uids with the same values must not raise either count, or a row
        // pulled again and again could make a time trusted on its own.
        for (int pull = 0; pull < 3; ++pull) {
            arrive(days, QStringLiteral("same"), kMidnightPlus4);
            arrive(days, QStringLiteral("moment"), 1704110523);
        }
        // 900 seconds later is 20:15 UTC, or 72900, a quarter hour that would qualify as a
        // witness; coming from a bank file, it must leave no trace in the tally.
        arrive(days, QStringLiteral("bank"), kMidnightPlus4 + 900, DaySource::bankFile);
        EXPECT_EQ(days.tally().witnesses().at(72000).size(), 1);
        EXPECT_EQ(days.tally().offQuarterCount(), 1);
        EXPECT_EQ(days.tally().witnesses().count(72900), 0u);
        days.finish(db);
    });
}

TEST_F(IncomingDaysTest, ADayThatArrivedProvisionallyGoesOutAsItArrived)
{
    db.transaction([&] {
        IncomingDays days = IncomingDays::load(db, zurich);
        arrive(days, QStringLiteral("t1"), kMidnightPlus4);
        days.finish(db);
    });
    // The table holds kDec31 at this point, the provisional day. Sending that would pass this
    // computer's reading on in place of the value that arrived.
    QJsonObject outgoing {{kDate, static_cast<qint64>(dateOf(QStringLiteral("t1")))}};
    sendDaysAsTheyArrived(db, kTx, QStringLiteral("t1"), outgoing);
    EXPECT_EQ(outgoing.value(kDate).toInteger(), kMidnightPlus4);
}

TEST_F(IncomingDaysTest, AFailedFinishStillForgetsThePullsEntries)
{
    IncomingDays days = IncomingDays::load(db, zurich);
    arrive(days, QStringLiteral("t1"), kMidnightPlus4);
    // finish has to store into settings, so refusing inserts there makes it fail partway.
    exec(QStringLiteral(
        "CREATE TRIGGER refuse BEFORE INSERT ON settings BEGIN SELECT RAISE(ABORT, 'full'); END"));
    EXPECT_ANY_THROW(days.finish(db));
    exec(QStringLiteral("DROP TRIGGER refuse"));
    // The same object is used again. Had the failed call kept its entries, this one would count t1
    // and the number below would be 1.
    days.finish(db);
    EXPECT_EQ(IncomingDays::incomingNowKept(db), 0);
}

} // namespace
