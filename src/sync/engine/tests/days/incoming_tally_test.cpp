// The tally of incoming day values and its stored form.

#include "entity_fixture.h"
#include "tl_sync_engine/incoming_tally.h"

using namespace tl;
using namespace tl::sync;

namespace {

// Exercises the tally that gathers distinct witnesses for each time of day and counts moments off
// the quarter hours. Keys are reduced to short hashes, held per time up to a cap, and saved as
// JSON in one setting, which a load reads back while passing over malformed parts. The hash and
// witness tests need no database; the fixture serves the test of the stored form.
class IncomingTallyTest : public EntityFixture {
protected:
    IncomingTallyTest()
        : EntityFixture(Keyed {})
    {
    }
    std::optional<QString> stored() { return db.getSetting(QStringLiteral("dates.tally")); }
};

TEST(IncomingTallyHash, FnvOverUtf16CodeUnitsAsEightHexDigits)
{
    struct Case {
        QString key;
        const char *hash;
    };
    // Reference values computed apart from this code from the offset basis and
    // prime; "é" and the surrogate pair enter as whole code units, not bytes.
    const Case cases[] = {
        {QString(), "811c9dc5"},
        {QStringLiteral("a"), "e40c292c"},
        {QString(QChar(0x00e9)), "6c0b6c44"},
        {QString::fromUtf8("\xf0\x9f\x98\x80"), "cb31c4b8"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(IncomingTally::hashOf(c.key), QLatin1String(c.hash)) << c.key.toStdString();
    // Keys have the form table, uid and column joined by bars; their length does not affect that
    // of the hash.
    EXPECT_EQ(IncomingTally::hashOf(QStringLiteral("transactions|ab12|date")).size(), 8);
}

TEST(IncomingTallyWitness, WitnessesAreDistinctAndCappedPerTime)
{
    IncomingTally tally;
    EXPECT_TRUE(tally.witness(3600, QStringLiteral("k")));
    EXPECT_FALSE(tally.witness(3600, QStringLiteral("k")));
    // Starts at 1, so it adds 4095 keys and leaves room for exactly one more under the cap of
    // 4096.
    for (int i = 1; i < IncomingTally::maxHashesPerTime; ++i)
        tally.witness(7200, QStringLiteral("key%1").arg(i));
    EXPECT_TRUE(tally.witness(7200, QStringLiteral("last")));
    EXPECT_EQ(tally.witnesses().at(7200).size(), 4096);
    // At the cap a new key is turned away and a known one is still a repeat, so both return false
    // and the size stays put.
    EXPECT_FALSE(tally.witness(7200, QStringLiteral("one too many")));
    EXPECT_FALSE(tally.witness(7200, QStringLiteral("last")));
    EXPECT_EQ(tally.witnesses().at(7200).size(), 4096);

    // Removing the last witness removes the time itself, so no empty set is left behind to be
    // saved.
    tally.unwitness(3600, QStringLiteral("k"));
    EXPECT_EQ(tally.witnesses().count(3600), 0u);
}

TEST_F(IncomingTallyTest, SavesSortedLoadsLenientlyAndDeletesWhenEmpty)
{
    IncomingTally tally;
    tally.setOffQuarterCount(3);
    tally.witness(82800, QStringLiteral("b"));
    tally.witness(82800, QStringLiteral("a"));
    tally.save(db);
    const QString a = IncomingTally::hashOf(QStringLiteral("a")),
                  b = IncomingTally::hashOf(QStringLiteral("b"));
    // The stored order is that of the hashes, not of the keys or of their arrival, so the expected
    // order is worked out from the hashes.
    const QStringList sorted = a < b ? QStringList {a, b} : QStringList {b, a};
    EXPECT_EQ(stored(), QStringLiteral(R"({"n":3,"t":{"82800":["%1","%2"]}})").arg(sorted[0], sorted[1]));
    const IncomingTally loaded = IncomingTally::load(db);
    EXPECT_EQ(loaded.offQuarterCount(), 3);
    EXPECT_EQ(loaded.witnesses(), tally.witnesses());

    struct Case {
        const char *text;
        std::int64_t n;
        std::size_t times;
    };
    // Each bad part is dropped by itself: a negative or fractional n becomes 0, while a time whose
    // name is not a number or whose value is not a list is skipped. A number among the hashes does
    // not cost the time its valid one.
    const Case cases[] = {
        {"not json", 0, 0},
        {R"({"n":-2,"t":{"60":["x"]}})", 0, 1},
        {R"({"n":1.5,"t":{"x":["x"],"60":"x"}})", 0, 0},
        {R"({"n":4,"t":{"60":["x",5]}})", 4, 1},
    };
    for (const Case &c : cases) {
        db.setSetting(QStringLiteral("dates.tally"), QString::fromLatin1(c.text));
        const IncomingTally read = IncomingTally::load(db);
        EXPECT_EQ(read.offQuarterCount(), c.n) << c.text;
        EXPECT_EQ(read.witnesses().size(), c.times) << c.text;
    }

    // The setting still holds the last case here, so this shows that saving an empty tally deletes
    // it and does not store an empty object.
    IncomingTally().save(db);
    EXPECT_EQ(stored(), std::nullopt);
}

} // namespace
