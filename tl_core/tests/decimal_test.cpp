/*
 * Checks exact decimal numbers from text to text: parsing and its size bounds, comparison,
 * arithmetic, division, rounding and writing into a fixed buffer. Many cases sit around the 64-bit
 * limits, where the number changes its inner form and results must not show it. Fractions are
 * covered at the end, as the form that loses nothing until it is turned into a decimal.
 */
#include "tl_core/money/decimal.h"
#include "tl_core/money/decimal_text.h"
#include "tl_core/failure.h"
#include "tl_core/money/fraction.h"

#include "test_values.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <unordered_set>

namespace tl {
namespace {

TEST(Decimal, ReadsPlainDecimalText)
{
    struct Case {
        const char *text;
        const char *plain; // nullptr: not a number
    };
    // Accepted text is normalized: a plus sign, outer zeros and the exponent disappear, and -0
    // becomes 0. Spaces, group separators, an exponent without digits and digits of other scripts
    // are refused.
    const Case cases[] = {
        {"0", "0"},          {"-0", "0"},          {"+12.50", "12.5"},      {"12.", "12"},
        {".5", "0.5"},       {"-.05", "-0.05"},    {"1e3", "1000"},         {"1.5E-2", "0.015"},
        {"-2.5e+1", "-25"},  {"000123.4500", "123.45"},
        {"123456789012345678901234567890.123456789", "123456789012345678901234567890.123456789"},
        {"", nullptr},       {".", nullptr},       {"-", nullptr},          {"1,000", nullptr},
        {" 1", nullptr},     {"1 ", nullptr},      {"1.2.3", nullptr},      {"e5", nullptr},
        {"1e", nullptr},     {"1e+", nullptr},     {"abc", nullptr},        {"--1", nullptr},
        {"١٢", nullptr},
    };
    for (const auto &c : cases) {
        const auto parsed = Decimal::tryParse(QString::fromUtf8(c.text));
        // The UTF-8 overload must agree with the QString one, on refusals as well as on values.
        const auto parsedUtf8 = Decimal::tryParse(std::string_view(c.text));
        if (!c.plain) {
            EXPECT_FALSE(parsed.has_value()) << c.text;
            EXPECT_FALSE(parsedUtf8.has_value()) << c.text;
            continue;
        }
        ASSERT_TRUE(parsed.has_value()) << c.text;
        ASSERT_TRUE(parsedUtf8.has_value()) << c.text;
        EXPECT_EQ(parsed->toString(), QString::fromLatin1(c.plain)) << c.text;
        EXPECT_EQ(*parsed, *parsedUtf8) << c.text;
    }
}

TEST(Decimal, RefusesTextBeyondTheBounds)
{
    EXPECT_FALSE(Decimal::tryParse(std::string_view("1e999999999")).has_value());
    EXPECT_FALSE(Decimal::tryParse(std::string_view("1e-1001")).has_value());
    EXPECT_FALSE(Decimal::tryParse(std::string(1001, '9')).has_value());
    EXPECT_TRUE(Decimal::tryParse(std::string(1000, '9')).has_value());
    // The bound is on the value's plain text as well, so whatever is read
    // can be written and read back.
    const std::string nines(1000, '9');
    // What counts is the digits once the exponent is written out: 1e999 has 1000 and is read,
    // while 25e999 would have 1001. On the small side 1e-999 is read and 1e-1000 is not. Redundant
    // zeros do not count, so 1.000e999 passes, and 0e1000 is simply 0.
    const std::pair<std::string, bool> cases[]
        = {{"1e1000", false}, {"1e999", true}, {"1e-1000", false}, {"1e-999", true}, {"-2.5e998", true},
            {"25e999", false}, {"1000e996", true}, {"0.001e-997", false}, {"1.000e999", true},
            {"0e1000", true}, {nines + "e1", false}, {"0." + nines.substr(1) + "e-1", false}};
    for (const auto &[text, readable] : cases) {
        const std::optional<Decimal> parsed = Decimal::tryParse(text);
        EXPECT_EQ(parsed.has_value(), readable) << text;
        if (parsed) {
            EXPECT_EQ(Decimal::tryParse(parsed->toString().toStdString()), parsed) << text;
        }
    }
    // parse throws where tryParse returns nothing; a comma is not a decimal mark.
    EXPECT_THROW((void)Decimal::parse(std::string_view("12,5")), FormatFailure);
}

TEST(Decimal, ComparesByValue)
{
    EXPECT_EQ(d("1.50"), d("1.5"));
    EXPECT_EQ(d("100"), d("1e2"));
    // Equal values must hash alike, or an unordered container would hold 1.5 and 1.50 as two keys.
    EXPECT_EQ(std::hash<Decimal>{}(d("1.50")), std::hash<Decimal>{}(d("1.5")));
    EXPECT_LT(d("-0.01"), d("0"));
    EXPECT_LT(d("0.999999999999999999999"), d("1"));
    EXPECT_GT(d("99999999999999999999"), d("9999999999999999999.9"));
    EXPECT_EQ(d("1.5").scale(), 1);
    // The scale is taken after trailing zeros are dropped, so 12.500 has 1 place, and it does not
    // go negative for 1e3.
    EXPECT_EQ(d("12.500").scale(), 1);
    EXPECT_EQ(d("1e3").scale(), 0);
}

TEST(Decimal, ArithmeticIsExactAcrossTheMachineWordBoundary)
{
    EXPECT_EQ(d("0.1") + d("0.2"), d("0.3"));
    EXPECT_EQ(d("1.25") - d("3.5"), d("-2.25"));
    EXPECT_EQ(d("1.5") * d("-2"), d("-3"));
    const Decimal big = d("9223372036854775807"); // INT64_MAX
    EXPECT_EQ((big + 1).toString(), QStringLiteral("9223372036854775808"));
    EXPECT_EQ((big * big).toString(), QStringLiteral("85070591730234615847396907784232501249"));
    // Goes one past the 64-bit range and back; the result must equal a number that never left it.
    EXPECT_EQ((big + 1) - 1, big);
    EXPECT_EQ((-(big + 1)).abs(), big + 1);
    EXPECT_EQ(Decimal(std::numeric_limits<long long>::min()).toString(),
              QStringLiteral("-9223372036854775808"));
    EXPECT_EQ(Decimal(std::numeric_limits<unsigned long long>::max()).toString(),
              QStringLiteral("18446744073709551615"));
    EXPECT_EQ(d("0.000000000000000001") * d("0.000000000000000001"), d("1e-36"));
}

// The text written into a buffer is toStdString's, or nothing when the
// coefficient outgrew 64 bits or the text outgrows the buffer.
TEST(Decimal, WritesItsTextIntoABufferWhenItFits)
{
    const char *texts[] = {"0", "7", "-7", "12.5", "-12.5", "0.05", "-0.05", "100", "0.1", "123456.789",
        "9223372036854775807", "-9223372036854775807", "0.9223372036854775807", "0.000000000000000000000000000001",
        "-9223372036854.775807"};
    for (const char *text : texts) {
        std::array<char, 64> out {};
        const Decimal value = d(text);
        const std::size_t length = writeDecimalText(value, out);
        // The returned length marks the end of the text, as no terminator is promised: the
        // four-character buffer below is filled completely by "12.5".
        EXPECT_EQ(std::string(out.data(), length), value.toStdString()) << text;
    }
    std::array<char, 64> out {};
    EXPECT_EQ(writeDecimalText(d("9223372036854775808"), out), 0u); // held in GMP
    // The smallest int64 counts as outgrown too, although one step closer to zero it is still
    // written, as the list above shows.
    EXPECT_EQ(writeDecimalText(d("-9223372036854775808"), out), 0u);
    EXPECT_EQ(writeDecimalText(d("1e-70"), out), 0u); // 72 characters
    std::array<char, 4> four {};
    // The sign makes this five characters, one too many, so the result is 0 and not a shortened
    // text.
    EXPECT_EQ(writeDecimalText(d("-12.5"), four), 0u);
    EXPECT_EQ(writeDecimalText(d("12.5"), four), 4u);
}

TEST(Decimal, DividesExactlyOrCutsTowardZero)
{
    struct Case {
        const char *a, *b;
        int places;
        const char *quotient;
    };
    // The places limit only a quotient that never ends. 1/1024 ends after 10 places and is given
    // whole although 2 were asked, and 1/4611686018427387904, which is 1/2^62, runs to 62 places
    // with 0 asked.
    const Case cases[] = {
        {"1", "4", 10, "0.25"},
        {"1", "3", 10, "0.3333333333"},
        {"-1", "3", 10, "-0.3333333333"},
        {"2", "3", 10, "0.6666666666"}, // cut, not rounded
        {"1", "1024", 2, "0.0009765625"}, // finite expansion stays exact beyond `places`
        {"10", "0.5", 0, "20"},
        {"1", "7", 20, "0.14285714285714285714"},
        {"-7", "-2", 0, "3.5"},
        {"1", "-3", 4, "-0.3333"},
        // Past 64 bits on the way or in the result.
        {"9223372036854775807", "0.0001", 0, "92233720368547758070000"},
        {"123456789012345678", "0.000000000000000007", 2, "17636684144620811142857142857142857.14"},
        {"1", "4611686018427387904", 0, "0.00000000000000000021684043449710088680149056017398834228515625"},
        {"18446744073709551616", "3", 2, "6148914691236517205.33"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(d(c.a).dividedBy(d(c.b), c.places).toString(), QString::fromLatin1(c.quotient))
            << c.a << "/" << c.b;
    // Division by zero throws instead of returning a value.
    EXPECT_THROW((void)d("1").dividedBy(d("0"), 10), std::domain_error);
}

TEST(Decimal, FixedTextRoundsHalfAwayFromZero)
{
    struct Case {
        const char *value;
        int places;
        const char *fixed;
    };
    // A result that rounds to zero loses its sign, so -0.004 gives 0.00, while -0.005 is a half
    // and goes away from zero to -0.01. A carry may lengthen the whole part, as 999.995 does. The
    // half in 1.005 is exact here, which a binary double could not hold.
    const Case cases[] = {
        {"2.5", 0, "3"},       {"-2.5", 0, "-3"},     {"1.005", 2, "1.01"},   {"-0.004", 2, "0.00"},
        {"-0.005", 2, "-0.01"}, {"1.5", 2, "1.50"},   {"0", 3, "0.000"},      {"999.995", 2, "1000.00"},
        {"0.05", 1, "0.1"},    {"12", 0, "12"},       {"-1.234567890123456789012", 20, "-1.23456789012345678901"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(d(c.value).toFixed(c.places), QString::fromLatin1(c.fixed)) << c.value << " @" << c.places;
    EXPECT_EQ(d("-2.55").rounded(1), d("-2.6"));
    // Truncating goes toward zero, so -2.59 gives -2.5, where rounding would give -2.6.
    EXPECT_EQ(d("-2.59").truncated(1), d("-2.5"));
}

TEST(Fraction, StaysExactUntilTurnedIntoADecimal)
{
    const Fraction third = Fraction(1) / Fraction(3);
    // Gives exactly 1; multiplying a cut 0.3333333333 by 3 would have left 0.9999999999.
    EXPECT_EQ((third * Fraction(3)).toDecimal(10), d("1"));
    EXPECT_EQ(third.toDecimal(12).toString(), QStringLiteral("0.333333333333"));
    EXPECT_EQ((Fraction(2) / Fraction(3)).rounded(2), d("0.67"));
    EXPECT_EQ((Fraction(-2) / Fraction(3)).rounded(2), d("-0.67"));
    EXPECT_EQ((Fraction(-2) / Fraction(3)).truncated(2), d("-0.66"));
    // 0.125 is 1/8, and a reduced denominator made only of twos and fives ends in decimals; 3 does
    // not.
    EXPECT_TRUE(Fraction(d("0.125")).isFiniteDecimal());
    EXPECT_FALSE(third.isFiniteDecimal());
    EXPECT_EQ(Fraction(d("1.50")), Fraction(3, 2));
    EXPECT_THROW((void)(Fraction(1) / Fraction()), std::domain_error);
}

} // namespace
} // namespace tl
