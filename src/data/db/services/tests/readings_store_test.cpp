// The document's store of remembered day values, kept in its settings.

#include "services_fixture.h"
#include "tl_data_services/readings_store.h"

#include <QJsonDocument>

using namespace tl;
using namespace tl::db;

namespace {

const QString kT = QStringLiteral("transactions");
const QString kDate = QStringLiteral("date");

class ReadingsStoreTest : public ServicesFixture {
protected:
    // Reads the database directly and not through a store, so it shows what has been flushed.
    std::optional<QString> setting(const QString &key) { return db.getSetting(key); }
};

TEST(ReadingsStoreRules, BucketsAndReadingForms)
{
    struct Bucket {
        const char *uid;
        const char *bucket;
    };
    // Two leading hex digits are the bucket, in lower case. Anything else is hashed: "a" is a hex
    // digit but too short, so its code 97 gives 61, and an empty uid leaves the hash at 0.
    const Bucket buckets[] = {
        {"ab12", "ab"},
        {"AB12", "ab"},
        {"0f", "0f"},
        // ('g' * 31 + '1') mod 256 = 0xaa; a single character hashes too.
        {"g1", "aa"},
        {"a", "61"},
        {"", "00"},
    };
    for (const Bucket &b : buckets)
        EXPECT_EQ(ReadingsStore::bucketOf(QString::fromLatin1(b.uid)), QLatin1String(b.bucket)) << b.uid;
    EXPECT_EQ(ReadingsStore::keyOf(kT, QStringLiteral("u"), kDate), QStringLiteral("transactions|u|date"));

    // Wrapped in brackets because QJsonDocument needs an array or object at the root, and a bare 7
    // is among the cases.
    const auto reading = [](const char *json) {
        return Reading::fromJson(QJsonDocument::fromJson(QByteArray("[") + json + "]").array().at(0));
    };
    EXPECT_EQ(reading("[1, 2, 3]"), (Reading {1, 2, 3}));
    EXPECT_EQ(reading("[1, 2, 3, \"more\"]"), (Reading {1, 2, 3}));
    // Three whole numbers within range are required; a fourth element, as above, is ignored.
    for (const char *refused : {"[1, 2]", "[1, 2.5, 0]", "[1, \"2\", 0]", "[1e300, 2, 0]", "{}", "7"})
        EXPECT_FALSE(reading(refused)) << refused;
    EXPECT_EQ(Reading::fromJson((Reading {-5, 7, 1}).toJson()), (Reading {-5, 7, 1}));
}

TEST_F(ReadingsStoreTest, NothingIsWrittenBeforeAFlushAndUnreadableEntriesAreSkipped)
{
    // Both entries share the bucket "ab". The first has two numbers where three are needed and is
    // skipped without costing the second.
    db.setSetting(QStringLiteral("dates.readings.ab"),
        QStringLiteral("{\"transactions|ab1|date\":[1,2],\"transactions|ab2|date\":[3,4,0]}"));
    ReadingsStore store(db);
    EXPECT_FALSE(store.get(kT, QStringLiteral("ab1"), kDate));
    EXPECT_EQ(store.get(kT, QStringLiteral("ab2"), kDate), (Reading {3, 4, 0}));
    EXPECT_TRUE(store.put(kT, QStringLiteral("ab3"), kDate, {5, 6, 1}));
    EXPECT_FALSE(setting(QStringLiteral("dates.readingsCount")));
    store.flush();
    // The bucket also holds entries seeded by hand, but the count rises by the keys newly put and
    // isn't taken afresh from the bucket.
    EXPECT_EQ(setting(QStringLiteral("dates.readingsCount")), QStringLiteral("1"));
    // A new store has nothing in memory, so the value must come from the settings.
    EXPECT_EQ(ReadingsStore(db).get(kT, QStringLiteral("ab3"), kDate), (Reading {5, 6, 1}));

    // A bucket left empty is deleted; the count never goes below 0.
    db.setSetting(QStringLiteral("dates.readingsCount"), QStringLiteral("0"));
    ReadingsStore again(db);
    again.remove(kT, QStringLiteral("ab2"), kDate);
    again.remove(kT, QStringLiteral("ab3"), kDate);
    // This key was never stored, so removing it changes nothing. The other two removals would take
    // the count from 0 to -2 if it weren't held at 0. The unreadable ab1 entry doesn't keep the
    // bucket alive.
    again.remove(kT, QStringLiteral("ab9"), kDate);
    again.flush();
    EXPECT_FALSE(setting(QStringLiteral("dates.readings.ab")));
    EXPECT_EQ(setting(QStringLiteral("dates.readingsCount")), QStringLiteral("0"));
}

TEST_F(ReadingsStoreTest, TheCapacityRefusesOnlyNewKeys)
{
    // Setting the count one short of the limit saves storing that many readings. The next new key
    // takes the last place.
    db.setSetting(QStringLiteral("dates.readingsCount"), QString::number(ReadingsStore::capacity - 1));
    ReadingsStore store(db);
    EXPECT_TRUE(store.put(kT, QStringLiteral("aa1"), kDate, {1, 1, 0}));
    EXPECT_FALSE(store.put(kT, QStringLiteral("aa2"), kDate, {2, 2, 0}));
    EXPECT_FALSE(store.get(kT, QStringLiteral("aa2"), kDate));
    // Full, but this key is already stored, so its value may still be replaced.
    EXPECT_TRUE(store.put(kT, QStringLiteral("aa1"), kDate, {9, 9, 0}));
    store.flush();
    EXPECT_EQ(setting(QStringLiteral("dates.readingsCount")), QString::number(ReadingsStore::capacity));
    // Removing one admits one new key again, flushed or not.
    store.remove(kT, QStringLiteral("aa1"), kDate);
    EXPECT_TRUE(store.put(kT, QStringLiteral("aa2"), kDate, {2, 2, 0}));
    // aa2 has taken the place that removing aa1 freed.
    EXPECT_FALSE(store.put(kT, QStringLiteral("aa3"), kDate, {3, 3, 0}));
}

TEST_F(ReadingsStoreTest, ProvisionalReadingsOfTheGivenTimes)
{
    // 5 March 2025 at 05:00 UTC. The search goes by time of day, and 5 * 3600 is the 18000 asked
    // for below.
    const std::int64_t fiveOClock = 1741132800 + 5 * 3600;
    ReadingsStore store(db);
    // Of these three only 0a can match: 0b has the right time but another kind, and zz is a minute
    // late, at 18060.
    ASSERT_TRUE(store.put(kT, QStringLiteral("0a"), kDate, {fiveOClock, 1, Reading::provisional}));
    ASSERT_TRUE(store.put(kT, QStringLiteral("0b"), kDate, {fiveOClock, 1, Reading::addedToNowKept}));
    ASSERT_TRUE(store.put(kT, QStringLiteral("zz"), kDate, {fiveOClock + 60, 1, Reading::provisional}));
    // Both hand-written entries carry a matching time and kind. The first is passed over for its
    // bucket name, which isn't two hex digits, the second for its key, which has two parts and not
    // three.
    db.setSetting(QStringLiteral("dates.readings.abc"), QStringLiteral("{\"t|u|c\":[18000,1,1]}"));
    db.setSetting(QStringLiteral("dates.readings.cd"), QStringLiteral("{\"t|u\":[18000,1,1]}"));
    const QList<StoredReading> found = store.provisionalOfTimes({18000});
    EXPECT_EQ(found, (QList<StoredReading> {{kDate, {fiveOClock, 1, 1}, kT, QStringLiteral("0a")}}));
    // The flush before the scan wrote what was put.
    EXPECT_EQ(setting(QStringLiteral("dates.readingsCount")), QStringLiteral("3"));
}

} // namespace
