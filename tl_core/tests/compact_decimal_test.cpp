/*
 * Checks that a decimal packed into one word, or boxed when it does not fit, behaves just like the
 * Decimal it was made from. One list of texts on both sides of the packing limits feeds the tests
 * for reading back, comparing, computing and growing lists. Counting whole units has a table of
 * its own, since there the result may be absent.
 */
#include "tl_core/money/compact_decimal.h"

#include <gtest/gtest.h>

#include <QList>

#include <algorithm>
#include <vector>

namespace tl {
namespace {

// Values on both sides of the one-word bounds (a 58-bit coefficient, 31
// places) and far beyond them.
const std::vector<const char *> &values()
{
    // A signed 58-bit coefficient runs from -2^57 to 2^57 - 1, that is from -144115188075855872 to
    // 144115188075855871. The 64-bit limits further on fit an int64 but not the packed form.
    static const std::vector<const char *> texts {"0", "1", "-1", "0.05", "-0.05", "12.5", "123.45",
        "-999999.99", "144115188075855871", "-144115188075855872", // the largest coefficients in a word
        "144115188075855872", "-144115188075855873", // one past them
        "1.44115188075855871", "9223372036854775807", "-9223372036854775808",
        "123456789012345678901234567890.5",
        "0.0000000000000000000000000000001", // 31 places
        "0.00000000000000000000000000000001", // 32
        "-0.00000000000000000000000000000001"};
    return texts;
}

TEST(CompactDecimal, ReadsBackEveryValueExactly)
{
    for (const char *text : values()) {
        const Decimal d = Decimal::parse(text);
        const CompactDecimal c(d);
        EXPECT_EQ(c.value(), d) << text;
        EXPECT_EQ(c.value().toString(), d.toString()) << text;
        EXPECT_EQ(c.isZero(), d.isZero()) << text;
        EXPECT_EQ(c.signum(), d.signum()) << text;
        // Copies and moves keep the value, a boxed one's too.
        const CompactDecimal copy = c;
        CompactDecimal moved = CompactDecimal(copy);
        CompactDecimal assigned;
        assigned = moved;
        EXPECT_EQ(Decimal(assigned), d) << text;
        // Moves onto an object that already holds a value, so a boxed one must be replaced
        // properly, not just overwritten.
        assigned = std::move(moved);
        EXPECT_EQ(Decimal(assigned), d) << text;
    }
    EXPECT_TRUE(CompactDecimal().isZero());
    EXPECT_EQ(CompactDecimal().value(), Decimal());
}

TEST(CompactDecimal, ComparesAndComputesAsItsDecimal)
{
    // Pairing the list with itself mixes packed with boxed operands in both orders, and includes
    // each value against itself.
    for (const char *x : values())
        for (const char *y : values()) {
            const Decimal a = Decimal::parse(x);
            const Decimal b = Decimal::parse(y);
            const CompactDecimal ca(a);
            const CompactDecimal cb(b);
            EXPECT_EQ(ca == cb, a == b) << x << " " << y;
            EXPECT_EQ(ca == b, a == b) << x << " " << y;
            EXPECT_EQ(ca <=> cb, a <=> b) << x << " " << y;
            EXPECT_EQ(ca <=> b, a <=> b) << x << " " << y;
            EXPECT_EQ(ca - cb, a - b) << x << " " << y;
            EXPECT_EQ(ca + b, a + b) << x << " " << y;
            EXPECT_EQ(a - cb, a - b) << x << " " << y;
        }
}

TEST(CompactDecimal, CountsWholeUnitsOnlyWhenExactAndInAWord)
{
    struct Case {
        const char *value;
        int places;
        std::optional<std::int64_t> units;
    };
    // The units are the value times 10^places: 12.5 at 2 places gives 1250. At 1 place 12.55 would
    // be 125.5 units, so there is no result rather than a rounded one.
    const Case cases[] = {
        {"0", 0, 0},
        {"12.5", 2, 1250},
        {"-12.5", 1, -125},
        {"12.55", 1, std::nullopt}, // would round
        {"144115188075855871", 1, 1441151880758558710},
        {"144115188075855872", 0, 144115188075855872}, // boxed, still a word's worth
        {"9223372036854775807", 1, std::nullopt}, // overflows
        {"1", 19, std::nullopt}, // 10^19 does not fit
        {"123456789012345678901234567890.5", 1, std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(CompactDecimal(Decimal::parse(c.value)).unitsAt(c.places), c.units)
            << c.value << " " << c.places;
}

TEST(CompactDecimal, ListsThatGrowKeepTheirValues)
{
    // Moved as bytes when a list grows: a boxed value must survive it.
    QList<CompactDecimal> list;
    // Fifty rounds of 19 values append 950 elements, enough to make the list reallocate repeatedly
    // with boxed values in it.
    for (int round = 0; round < 50; ++round)
        for (const char *text : values())
            list.append(Decimal::parse(text));
    // Shares the storage with the first list until that one is modified, so the checks below read
    // the elements that went through the growth.
    QList<CompactDecimal> shared = list;
    list.removeFirst(); // detaches: every element copied
    // The texts repeat in order, so the remainder finds the source text: element 20 is 20 % 19 =
    // 1, the text "1".
    for (qsizetype i = 0; i < shared.size(); ++i)
        EXPECT_EQ(shared.at(i).value(), Decimal::parse(values()[std::size_t(i) % values().size()]));
}

} // namespace
} // namespace tl
