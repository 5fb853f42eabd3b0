/*
 * Pins the exact text written for amounts and whole numbers. formatAmount writes display text with
 * sign, symbol, groups and rounded places, while amountEntryText writes the bare form without
 * symbol or groups. Both take the decimal mark from a NumberMarks value and the place count from
 * their options, which is held to a fixed range. groupedInt and withDecimalMark are checked on
 * their own for the grouping and the mark.
 */
#include "tl_core/money/money.h"

#include "test_values.h"

#include <gtest/gtest.h>

#include <climits>
#include <limits>

namespace tl {
namespace {

const NumberMarks kEuropean {.decimal = QStringLiteral(","), .group = QStringLiteral(".")};
// An empty group mark turns grouping off: 1234567.891 becomes "$1234567,89".
const NumberMarks kUngrouped {.decimal = QStringLiteral(","), .group = QString()};

TEST(FormatAmount, WritesMoneyText)
{
    struct Case {
        const char *amount;
        FormatAmountOptions options;
        const char *text;
    };
    // The minus comes before the symbol, and a space follows a symbol that ends in a letter.
    // Halves round away from zero: -0.005 gives "-$0.01", while -0.004 gives "$0.00" without a
    // sign. 999.995 carries into a fourth digit, so grouping has to follow rounding. The letter
    // outside the BMP takes two UTF-16 units, and neither alone counts as a letter, so the spacing
    // test must look at the whole code point.
    const Case cases[] = {
        {"1234.5", {}, "$1,234.50"},
        {"-1234.5", {}, "-$1,234.50"},
        {"0", {}, "$0.00"},
        {"-0.004", {}, "$0.00"},
        {"-0.005", {}, "-$0.01"},
        {"999.995", {}, "$1,000.00"},
        {"999", {}, "$999.00"},
        {"1234.5", {.symbol = QStringLiteral("CHF")}, "CHF 1,234.50"},
        {"-1234.5", {.symbol = QStringLiteral("CHF")}, "-CHF 1,234.50"},
        {"1234.5", {.symbol = QStringLiteral("€")}, "€1,234.50"},
        {"1234.5", {.symbol = QStringLiteral("kr")}, "kr 1,234.50"},
        {"1234.5", {.symbol = QStringLiteral("R$")}, "R$1,234.50"},
        {"1234.5", {.symbol = QString()}, "1,234.50"},
        {"1234.5", {.symbol = QStringLiteral("𐐀")}, "𐐀 1,234.50"}, // a letter outside the BMP
        {"1234567.891", {.marks = kEuropean}, "$1.234.567,89"},
        {"1234567.891", {.marks = kUngrouped}, "$1234567,89"},
        {"1234.5", {.decimalPlaces = 0}, "$1,235"},
        {"1234567", {.marks = {.decimal = QStringLiteral("."), .group = QStringLiteral("'")}},
            "$1'234'567.00"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(formatAmount(d(c.amount), c.options), QString::fromUtf8(c.text)) << c.text;
}

TEST(FormatAmount, HoldsPlaceCountsToTheirRange)
{
    struct Case {
        long long asked;
        int held;
    };
    // Counts are held to 0 through 20. The extremes of long long show that the value is clamped
    // before it is narrowed to int; narrowing first could turn a huge count into a small or
    // negative one.
    const Case cases[] = {{-1, 0}, {0, 0}, {2, 2}, {20, 20}, {21, 20}, {INT_MAX, 20},
        {std::numeric_limits<long long>::max(), 20}, {std::numeric_limits<long long>::min(), 0}};
    for (const auto &c : cases)
        EXPECT_EQ(clampDecimalPlaces(c.asked), c.held) << c.asked;

    // A document's currency may ask for any count: the text stays bounded.
    const QString twentyPlaces = QStringLiteral("1.5") + QString(19, u'0');
    EXPECT_EQ(formatAmount(d("1.5"), {.decimalPlaces = INT_MAX}), u'$' + twentyPlaces);
    EXPECT_EQ(formatAmount(d("-1234.5"), {.decimalPlaces = INT_MIN}), QStringLiteral("-$1,235"));
    // toFixed holds the count itself, so a direct call is bounded as well.
    EXPECT_EQ(d("1.5").toFixed(INT_MAX), twentyPlaces);
    EXPECT_EQ(
        amountEntryText(d("0.5"), {}, {.decimalPlaces = 1 << 30}), QStringLiteral("0.5") + QString(19, u'0'));
}

// Values of a machine word take the quick path; larger ones, and roundings
// across 19 places or more, take GMP's. Both must write the same text.
TEST(FormatAmount, WritesEveryMagnitude)
{
    // Marks of two characters catch code that counts on one character per mark when it sizes or
    // fills the text.
    const NumberMarks wideMarks {.decimal = QStringLiteral("<>"), .group = QStringLiteral("..")};
    struct Case {
        const char *amount;
        FormatAmountOptions options;
        const char *text;
    };
    // The first two amounts are the ends of a 64-bit integer; the lower one has no positive
    // counterpart in that type, so its sign can't simply be flipped. In 99999999999999999999.995
    // the carry runs through every digit and adds one in front. The amount with a 5 in its 21st
    // place rounds up at 20 places, but at 2 places it drops 19 digits and leaves zero.
    const Case cases[] = {
        {"9223372036854775807", {}, "$9,223,372,036,854,775,807.00"},
        {"-9223372036854775808", {}, "-$9,223,372,036,854,775,808.00"},
        {"123456789012345678901234.5", {}, "$123,456,789,012,345,678,901,234.50"},
        {"99999999999999999999.995", {}, "$100,000,000,000,000,000,000.00"},
        {"-0.999999999999999999999", {.decimalPlaces = 2}, "-$1.00"},
        {"0.000000000000000000005", {.decimalPlaces = 20}, "$0.00000000000000000001"},
        {"0.000000000000000000005", {.decimalPlaces = 2}, "$0.00"},
        {"-0.000000000000000000009", {.decimalPlaces = 1}, "$0.0"},
        {"-0.5", {.decimalPlaces = 0}, "-$1"},
        {"0.05", {.decimalPlaces = 1}, "$0.1"},
        {"-1234567.891", {.symbol = QStringLiteral("CHF"), .marks = wideMarks}, "-CHF 1..234..567<>89"},
        {"123.4", {.marks = wideMarks}, "$123<>40"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(formatAmount(d(c.amount), c.options), QString::fromUtf8(c.text)) << c.text;

    EXPECT_EQ(groupedInt(999), QStringLiteral("999"));
    // The minus must not count as a digit when groups are measured.
    EXPECT_EQ(groupedInt(-1000, wideMarks), QStringLiteral("-1..000"));
    EXPECT_EQ(withDecimalMark(QStringLiteral("-3.25"), wideMarks), QStringLiteral("-3<>25"));
    EXPECT_EQ(withDecimalMark(QStringLiteral("325"), kEuropean), QStringLiteral("325"));
    // Entry text follows the same rounding as display text: -0.004 loses its sign and -1234.5
    // becomes -1235 at no places.
    EXPECT_EQ(amountEntryText(d("-0.004"), kEuropean, {.decimalPlaces = 2}), QStringLiteral("0,00"));
    EXPECT_EQ(amountEntryText(d("-1234.5"), kEuropean, {.decimalPlaces = 0}), QStringLiteral("-1235"));
    // The default marks have a group mark, yet entry text leaves it out.
    EXPECT_EQ(amountEntryText(d("1234567.5"), {}, {.decimalPlaces = 2}), QStringLiteral("1234567.50"));
}

TEST(NumberMarksText, GroupsAndMarks)
{
    EXPECT_EQ(groupedInt(-1234567), QStringLiteral("-1,234,567"));
    EXPECT_EQ(groupedInt(0), QStringLiteral("0"));
    // The magnitude of this value is one more than the type's maximum, so negating it as a signed
    // number would overflow.
    EXPECT_EQ(
        groupedInt(std::numeric_limits<std::int64_t>::min()), QStringLiteral("-9,223,372,036,854,775,808"));
    EXPECT_EQ(withDecimalMark(QStringLiteral("3.25"), kEuropean), QStringLiteral("3,25"));
    // Only the first point is replaced; later ones stay.
    EXPECT_EQ(withDecimalMark(QStringLiteral("1.2.3"), kEuropean), QStringLiteral("1,2.3"));
    EXPECT_EQ(withDecimalMark(QStringLiteral("1.2"), {}), QStringLiteral("1.2"));
    // Without a place count the amount keeps its own digits, 12,5; asking for 2 pads it to 12,50.
    EXPECT_EQ(amountEntryText(d("12.5"), kEuropean), QStringLiteral("12,5"));
    EXPECT_EQ(amountEntryText(d("12.5"), kEuropean, {.decimalPlaces = 2}), QStringLiteral("12,50"));
    EXPECT_EQ(amountEntryText(d("-1234.5"), kEuropean), QStringLiteral("-1234,5"));
    EXPECT_EQ(NumberMarks {}.toString(), QStringLiteral("NumberMarks(decimal: \".\", group: \",\")"));
    EXPECT_EQ(NumberMarks {}.sample(), QStringLiteral("1,234.56"));
    EXPECT_EQ(kEuropean.sample(), QStringLiteral("1.234,56"));
    EXPECT_EQ(NumberMarks {.group = QString()}.sample(), QStringLiteral("1234.56"));
    EXPECT_EQ(NumberMarks {}, NumberMarks {});
    EXPECT_NE(NumberMarks {}, kEuropean);
}

} // namespace
} // namespace tl
