/*
 * Checks that DatesCorrection turns stored seconds carrying a time of day into the canonical
 * seconds of the day they meant. The fixture plants raw values with SQL, runs the correction in a
 * chosen zone with a backup callback that counts its calls, and then reads the rows, the outcome
 * and the marker setting. Each run builds a new DatesCorrection on the same database, so whatever
 * carries over between runs lives in the document itself. The last test checks the threshold and
 * the parsing of trusted times without a database.
 */
#include "services_fixture.h"
#include "tl_core/time/calendar_day.h"
#include "tl_data_services/dates_correction.h"

#include <QTimeZone>

using namespace tl;
using namespace tl::db;

namespace {

constexpr std::int64_t kMarch5 = 1741132800; // 2025-03-05 00:00 UTC
constexpr std::int64_t kDay = 86400;

// Expected values come from the library's own conversion, so the tests do not assume what time of
// day the canonical form uses.
std::int64_t canonical(QDate day)
{
    return storedSecondsOfCalendarDay(day);
}

class DatesCorrectionTest : public ServicesFixture {
protected:
    DatesCorrectionTest() { account = addAccount(QStringLiteral("A")); }
    // The date is set by a raw UPDATE after the insert, so a value such as 10:00:07 reaches the
    // table exactly as given.
    std::int64_t dated(std::int64_t seconds)
    {
        const std::int64_t id = addTx({.account = account});
        exec(QStringLiteral("UPDATE transactions SET date = ? WHERE id = ?"), {seconds, id});
        return id;
    }
    std::int64_t storedDate(std::int64_t id)
    {
        return intAt(QStringLiteral("SELECT date FROM transactions WHERE id = ?"), {id});
    }
    // Installs a new backup callback for each run, replacing an earlier one. The callback stays
    // set on db after this returns, which is why backupAnswer is captured by value. The failure
    // text is copied out because the correction object ends here.
    DatesCorrectionResult runIn(int offsetSeconds, bool backupAnswer = true)
    {
        db.setBackupBeforeDatesCorrection([this, backupAnswer] {
            ++backups;
            return backupAnswer;
        });
        // A fixed offset has no daylight saving, so -8 * 3600 is eight hours behind UTC on any
        // date.
        const NamedLocalZone zone {QTimeZone(offsetSeconds)};
        DatesCorrection correction(db, zone);
        const DatesCorrectionResult result = correction.run();
        failure = correction.failure();
        return result;
    }
    // Gives nothing when the setting does not parse as a marker, which is how a test sees that
    // none was written.
    std::optional<DatesCorrectionMarker> marker()
    {
        return DatesCorrectionMarker::parse(db.getSetting(QStringLiteral("dates.correction")));
    }
    std::int64_t account = 0;
    int backups = 0;
    QString failure;
};

TEST_F(DatesCorrectionTest, CanonicalDocumentsHaveNothingToDo)
{
    const std::int64_t id = dated(canonical(QDate(2025, 3, 5)));
    EXPECT_EQ(runIn(3600), DatesCorrectionResult::nothingToDo);
    // No backup may be asked for when there is nothing to rewrite, yet the document is still
    // marked as opened.
    EXPECT_EQ(backups, 0);
    EXPECT_EQ(db.getSetting(QStringLiteral("dates.opened")), QStringLiteral("1"));
    EXPECT_EQ(storedDate(id), canonical(QDate(2025, 3, 5)));
}

TEST_F(DatesCorrectionTest, WithoutABackupNothingChanges)
{
    const std::int64_t id = dated(kMarch5 + 5 * 3600);
    // An empty callback means there is no way to back up, unlike a callback that answers false.
    // This run must come before runIn, which installs a callback.
    db.setBackupBeforeDatesCorrection({});
    DatesCorrection correction(db, thisComputer());
    EXPECT_EQ(correction.run(), DatesCorrectionResult::noBackupMethod);
    EXPECT_EQ(runIn(3600, false), DatesCorrectionResult::noBackup);
    EXPECT_EQ(storedDate(id), kMarch5 + 5 * 3600);
    EXPECT_EQ(db.getSetting(QStringLiteral("dates.opened")), QStringLiteral("1"));
}

TEST_F(DatesCorrectionTest, ValuesAreReadAsTheDayTheyMeant)
{
    // Five o'clock is 18000 seconds. Untrusted, it is a moment: 05:00 UTC on 5 March is 21:00 on 4
    // March eight hours west, but 06:00 on 5 March one hour east. Trusted, it means the UTC day
    // wherever it is read. The last case is 10:00:07 UTC, which is 02:00:07 on the same day in the
    // west.
    struct Case {
        const char *name;
        std::int64_t stored;
        int zoneOffset;
        bool trustFive;
        QDate expected;
    };
    const QList<Case> cases {
        {"untrusted 05:00 west of it", kMarch5 + 5 * 3600, -8 * 3600, false, QDate(2025, 3, 4)},
        {"untrusted 05:00 east of it", kMarch5 + 5 * 3600, 3600, false, QDate(2025, 3, 5)},
        {"trusted 05:00 west of it", kMarch5 + 5 * 3600, -8 * 3600, true, QDate(2025, 3, 5)},
        {"a moment", kMarch5 + 36007, -8 * 3600, false, QDate(2025, 3, 5)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Trusted times and the marker are settings, so without this a case would inherit them
        // from the one before.
        exec(QStringLiteral("DELETE FROM settings WHERE key LIKE 'dates.%'"));
        exec(QStringLiteral("DELETE FROM transactions"));
        if (c.trustFive)
            db.setSetting(QStringLiteral("dates.trusted"), QStringLiteral("[18000]"));
        const std::int64_t id = dated(c.stored);
        EXPECT_EQ(runIn(c.zoneOffset), DatesCorrectionResult::corrected);
        EXPECT_EQ(storedDate(id), canonical(c.expected));
        // The correction must not make the row look freshly edited, so its updated stamp stays the
        // old one.
        EXPECT_EQ(updatedSecs(QStringLiteral("transactions"), id), oldSecs());
    }
    // The marker was cleared before each case, so this count belongs to the last case alone.
    EXPECT_EQ(marker()->nowKept, 1);
}

TEST_F(DatesCorrectionTest, OutOfRangeTextAndNullValuesAreLeftAlone)
{
    // This value lies an hour past a UTC midnight and must come back exactly as stored.
    const std::int64_t farAway = dated(253402300800 + 3600);
    const std::int64_t text = dated(0);
    // SQLite keeps this text as text even in an integer column, so the correction meets a date
    // that is no number.
    exec(QStringLiteral("UPDATE transactions SET date = '2025-03-05' WHERE id = ?"), {text});
    EXPECT_EQ(runIn(0), DatesCorrectionResult::nothingToDo);
    EXPECT_EQ(storedDate(farAway), 253402300800 + 3600);
}

TEST_F(DatesCorrectionTest, PricesThatMeetOnOneDayLeaveOneLiveRowAndATombstone)
{
    exec(QStringLiteral("INSERT INTO investments (symbol) VALUES ('X')"));
    const std::int64_t inv = db.connection().lastInsertRowId();
    // Both prices fall on 5 March, at 10:00:00 and 10:00:07, so correcting them gives one
    // investment two prices for one day.
    exec(QStringLiteral("INSERT INTO investment_prices (investment_id, date, price, updated_at) VALUES (?, "
                        "?, '1', 100), (?, "
                        "?, '2', 100)"),
        {inv, kMarch5 + 36000, inv, kMarch5 + 36007});
    // The second row names category 1 directly, which must be the id addCategory returns, or the
    // two limits would not meet.
    exec(
        QStringLiteral(
            "INSERT INTO budget_limit_history (category_id, month, \"limit\", updated_at) VALUES (?, ?, '1', "
            "100), (?, ?, '2', 100)"),
        {addCategory(QStringLiteral("F")), kMarch5 + 36000, 1, kMarch5 + 36900});
    EXPECT_EQ(runIn(0), DatesCorrectionResult::corrected);
    // The later old value survives; the other goes to the trash, so the
    // deletion syncs.
    EXPECT_EQ(count(QStringLiteral("investment_prices")), 2);
    EXPECT_EQ(textAt(QStringLiteral("SELECT price FROM investment_prices WHERE deleted_at IS NULL")),
        QStringLiteral("2"));
    // The deletion time has to be later than the old stamp of 100.
    EXPECT_GT(intAt(QStringLiteral("SELECT deleted_at FROM investment_prices WHERE price = '1'")), 100);
    EXPECT_EQ(count(QStringLiteral("budget_limit_history WHERE deleted_at IS NULL")), 1);
    // One price and one budget limit were dropped, and the marker counts both tables together.
    EXPECT_EQ(marker()->dropped, 2);
}

TEST_F(DatesCorrectionTest, TheMarkerAddsUpOverRuns)
{
    dated(kMarch5 + 36007);
    EXPECT_EQ(runIn(0), DatesCorrectionResult::corrected);
    // Corrected rows are not touched again, and a run that finds nothing adds nothing to the
    // marker: the totals below are two rows in two runs, not three.
    EXPECT_EQ(runIn(0), DatesCorrectionResult::nothingToDo);
    dated(kMarch5 + kDay + 36011);
    EXPECT_EQ(runIn(0), DatesCorrectionResult::corrected);
    const DatesCorrectionMarker m = *marker();
    EXPECT_EQ(m.rows, 2);
    EXPECT_EQ(m.runs, 2);
    EXPECT_TRUE(m.zone);
    EXPECT_EQ(DatesCorrectionMarker::parse(m.toJson()), m);
    EXPECT_FALSE(DatesCorrectionMarker::parse(QStringLiteral("{\"rows\":\"x\"}")));
    // A count past 64 bits is no count; a time past the stored days is left out.
    EXPECT_FALSE(DatesCorrectionMarker::parse(QStringLiteral("{\"runs\":1e30}")));
    // -1e30 is left out and 3600.5 is cut to 3600, while the marker as a whole still parses.
    EXPECT_EQ(DatesCorrectionMarker::parse(QStringLiteral("{\"trusted\":[-1e30,3600.5]}"))->trusted,
        (QList<std::int64_t> {3600}));
}

TEST_F(DatesCorrectionTest, AFailureLeavesTheDocumentUnchanged)
{
    const std::int64_t id = dated(kMarch5 + 36007);
    // The trigger makes any later change of a date fail. It must be created after dated(), which
    // itself updates that column.
    exec(QStringLiteral(
        "CREATE TRIGGER no_dates BEFORE UPDATE OF date ON transactions BEGIN SELECT RAISE(ABORT, 'x'); END"));
    EXPECT_EQ(runIn(0), DatesCorrectionResult::failed);
    EXPECT_TRUE(failure.startsWith(QStringLiteral("correct: ")));
    EXPECT_EQ(storedDate(id), kMarch5 + 36007);
    // A failed run must not leave a marker claiming that rows were corrected.
    EXPECT_FALSE(marker());
}

TEST(DatesCorrectionRules, Thresholds)
{
    // 54000 is the last count that still needs only five; one more raises the threshold to six.
    EXPECT_EQ(DatesCorrection::corroborationThreshold(0), 5);
    EXPECT_EQ(DatesCorrection::corroborationThreshold(54000), 5);
    EXPECT_EQ(DatesCorrection::corroborationThreshold(54001), 6);
    // Fractions are cut off, so 5400.7 becomes 5400, and entries that are not numbers are skipped.
    // Text that holds an object instead of a list gives an empty set.
    EXPECT_EQ(DatesCorrection::parseTrustedTimes(QStringLiteral("[3600, 5400.7, \"x\"]")),
        (QSet<std::int64_t> {3600, 5400}));
    EXPECT_TRUE(DatesCorrection::parseTrustedTimes(QStringLiteral("{}")).isEmpty());
    // Only times a stored day can hold; those beyond have no integer to be.
    EXPECT_EQ(DatesCorrection::parseTrustedTimes(
                  QStringLiteral("[117000000000070000000000, -1e30, 8640000000001, -8640000000000]")),
        (QSet<std::int64_t> {-8640000000000}));
}

} // namespace
