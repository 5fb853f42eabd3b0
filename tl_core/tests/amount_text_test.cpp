/*
 * Tests how typed amounts are read under different number marks, from the text clean-up to the
 * number and the text echoed to the user. The strict reader, the ambiguity check, the echo and the
 * more lenient query reader each have their own table. The same text can give different numbers
 * under different marks, so rows are only comparable within one set of marks. In the tables an
 * empty expected value means that the text must be refused.
 */
#include "tl_core/money/amount_text.h"
#include "tl_core/validation.h"

#include "fake_amount_functions.h"

#include "test_values.h"

#include <gtest/gtest.h>

namespace tl {
namespace {

// Here the comma is neither the decimal nor the group mark, which is what makes "1,234" doubtful
// in the ambiguity test below.
const NumberMarks kSwiss {.decimal = QStringLiteral("."), .group = QStringLiteral("'")};

struct ReadCase {
    const char *text;
    std::optional<const char *> value;
};

// Empty marks stand for a reader that is told nothing about the user's number format.
void expectReads(const std::optional<NumberMarks> &marks, std::initializer_list<ReadCase> cases)
{
    for (const auto &c : cases) {
        const auto read = parseAmount(q(c.text), marks);
        if (c.value)
            EXPECT_EQ(read, d(*c.value)) << c.text;
        else
            EXPECT_FALSE(read) << c.text << " read as " << read->toString().toStdString();
    }
}

TEST(ParseAmount, DecimalComma)
{
    // A point followed by three digits groups, so "1.234" is 1234, but "1.5" and "0.234" do not
    // fit that pattern and stay decimals. One comma is the decimal mark, while "1,234,567" can
    // only be groups. If both marks occur, the last one is the decimal mark, even in "1,234.56".
    expectReads(kComma,
        {{"1.234,56", "1234.56"}, {"1,234.56", "1234.56"}, {"1.234", "1234"}, {"1.234.567", "1234567"},
            {"1,5", "1.5"}, {"1,234", "1.234"}, {"1,234,567", "1234567"}, {"1,2,3", std::nullopt},
            {"1.5", "1.5"}, {"0.234", "0.234"}, {" -12,5 ", "-12.5"}});
}

TEST(ParseAmount, DecimalPoint)
{
    // A comma counts as a group mark only where the digits fit: "1,234" is 1234, but "1234,567"
    // has four digits in front and reads as 1234.567. "1,234,56" fits neither form and is refused.
    expectReads(kPoint,
        {{"1,234", "1234"}, {"12,5", "12.5"}, {"12,50", "12.5"}, {"1234,567", "1234.567"}, {"0,123", "0.123"},
            {",500", "0.5"}, {"1,234,56", std::nullopt}, {"1.234,56", "1234.56"},
            {"1,234,567.5", "1234567.5"}});
}

TEST(ParseAmount, NoMarks)
{
    // Without marks a comma before two digits is a decimal mark, and the longer runs shown here
    // drop it. "1234,567" thus gives 1234567, unlike the decimal point case above.
    expectReads(
        std::nullopt, {{"1,234", "1234"}, {"12,50", "12.5"}, {"1,23456", "123456"}, {"1234,567", "1234567"}});
}

TEST(ParseAmount, PlainNumbersOnly)
{
    // Exponents are read here, but signs, codes and blanks inside the number are not dropped; that
    // is left to parseAmountQuery.
    expectReads(kPoint,
        {{"+5", "5"}, {".5", "0.5"}, {"5.", "5"}, {"1e3", "1000"}, {"1e5", "100000"}, {"2.5E-2", "0.025"},
            {"", std::nullopt}, {"   ", std::nullopt}, {".", std::nullopt}, {"-", std::nullopt},
            {"$12", std::nullopt}, {"12 EUR", std::nullopt}, {"1 234", std::nullopt},
            {"12*3", std::nullopt}});
    EXPECT_FALSE(parseAmount(QString(), kPoint));
}

// What a person types that is not a number is refused, never read as another number.
TEST(ParseAmount, RefusesTextsThatAreNotNumbers)
{
    // Both modes must refuse these texts, so turning formulas on must not give a rejected number a
    // second chance. "--5" is the telling row: the formula parser accepts it, the reading of typed
    // amounts does not.
    for (const bool expression : {false, true}) {
        for (const char *typed :
            {"1e5000", "1e", "1e+", "e5", "--5", "−−5", "- -5", "5--3", "0x10", "12abc", "1e5e2"})
            EXPECT_FALSE(parseAmount(q(typed), kPoint, {.expression = expression}))
                << typed << (expression ? " as a formula" : "");
        EXPECT_EQ(Validate::amount(q("1e5000"), kPoint, {.expression = expression}).first()->message,
            q("Amount must be a valid number."));
    }
    EXPECT_EQ(parseAmount(q("1e5"), kPoint, {.expression = true}), d("100000"));
    EXPECT_EQ(Validate::amount(q("--5"), kPoint, {.expression = true}).first()->message,
        q("Amount must be a valid number."));
    // A single minus after an operator or before a group is still allowed, which marks the border
    // to the refused double signs.
    EXPECT_EQ(parseAmount(q("5-3"), kPoint, {.expression = true}), d("2"));
    EXPECT_EQ(parseAmount(q("5*-3"), kPoint, {.expression = true}), d("-15"));
    EXPECT_EQ(parseAmount(q("-(-5)"), kPoint, {.expression = true}), d("5")) << "a group may be negated";
}

TEST(ParseAmount, Formulas)
{
    EXPECT_EQ(parseAmount(q("12,50*3"), kComma, {.expression = true}), d("37.5"));
    // The result is rounded to the places asked for, and to ten when none are given.
    EXPECT_EQ(parseAmount(q("10/3"), kPoint, {.decimalPlaces = 2, .expression = true}), d("3.33"));
    EXPECT_EQ(parseAmount(q("10/3"), kPoint, {.expression = true}), d("3.3333333333"));
    // Ambiguity is not refused here: the number reads as whole.
    EXPECT_EQ(parseAmount(q("1.234*1"), kComma, {.expression = true}), d("1234"));
    EXPECT_EQ(parseAmount(q("-5"), kPoint, {.expression = true}), d("-5"));
    EXPECT_FALSE(parseAmount(q("10/0"), kPoint, {.expression = true}));
    EXPECT_FALSE(parseAmount(q("5-"), kPoint, {.expression = true}));

    FakeAmountFunctions functions;
    functions.balances.insert(q("Card"), d("-40.10"));
    // The balance is -40.10 and the typographic minus turns it into 40.1. The same kind of call
    // without a resolver gives no value.
    EXPECT_EQ(parseAmount(q("−Balance(\"Card\"; 15)"), kComma, {.expression = true, .functions = &functions}),
        d("40.1"));
    EXPECT_FALSE(parseAmount(q("Balance(\"Card\")"), kComma, {.expression = true}));
}

TEST(SanitizeAmountText, Families)
{
    struct Case {
        // The rows call the functions through this pointer, so one table covers all three of them.
        QString (*family)(const QString &);
        const char *in;
        const char *out;
    };
    // These functions only rewrite marks and do not judge the text: "1,2,3" passes unchanged and
    // "1,234,56" becomes "1.234.56", both of which the number reading then refuses. The two point
    // functions share "1,234", which gives 1234 in each.
    const Case cases[] = {
        {sanitizeCommaDecimal, "12", "12"},
        {sanitizeCommaDecimal, "1.234,56", "1234.56"},
        {sanitizeCommaDecimal, "1,234.56", "1234.56"},
        {sanitizeCommaDecimal, "1.5", "1.5"},
        {sanitizeCommaDecimal, "1,2,3", "1,2,3"},
        {sanitizeCommaDecimal, "0.234", "0.234"},
        {sanitizePointDecimal, "1,234,56", "1.234.56"},
        {sanitizePointDecimal, "1,234", "1234"},
        {sanitizePointDecimal, "12.5", "12.5"},
        {sanitizePointDecimal, "€1,5", "€1.5"},
        {sanitizePointStrict, "1234,567", "1234.567"},
        {sanitizePointStrict, "1,234", "1234"},
        {sanitizePointStrict, "12,50", "12.50"},
        {sanitizePointStrict, ",500", ".500"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.family(q(c.in)), q(c.out)) << c.in;
}

TEST(AmountAmbiguityOf, DecimalCommaAndApostropheGroups)
{
    // The blanks are gone from the reported text, and an unknown number of places gives the same
    // answer as three.
    const auto ambiguity = amountAmbiguity(q(" 1.234 "), kComma, std::nullopt);
    ASSERT_TRUE(ambiguity);
    EXPECT_EQ(*ambiguity, (AmountAmbiguity {q("1.234"), q("1,234"), q("1234")}));
    EXPECT_EQ(amountAmbiguity(q("1.234"), kComma, 3), ambiguity);
    EXPECT_EQ(
        amountAmbiguity(q("-1.234"), kComma, 3), (AmountAmbiguity {q("-1.234"), q("-1,234"), q("-1234")}));
    EXPECT_EQ(amountAmbiguity(q("1,234"), kSwiss, std::nullopt),
        (AmountAmbiguity {q("1,234"), q("1.234"), q("1234")}));

    // One to three digits before the mark and exactly three after it make a number doubtful, with
    // or without a sign.
    for (const char *text : {"12.345", "123.456", "+1.234"})
        EXPECT_TRUE(amountAmbiguity(q(text), kComma, 3)) << text;
    // Each of these has one reading only: too many digits in front, a leading zero, a second
    // group, the decimal mark itself, or a tail that is not three digits long.
    for (const char *text : {"1234.567", "1.23", "0.234", "1.234.567", "1,234", "1.2345"})
        EXPECT_FALSE(amountAmbiguity(q(text), kComma, 3)) << text;
    // With fewer than three places the decimal reading is not possible, so the whole reading
    // stands alone.
    for (int places : {0, 1, 2})
        EXPECT_FALSE(amountAmbiguity(q("1.234"), kComma, places)) << places;
    EXPECT_FALSE(amountAmbiguity(q("1,234"), kPoint, std::nullopt));
    EXPECT_FALSE(amountAmbiguity(q("1.234"), kPoint, std::nullopt));
    EXPECT_FALSE(amountAmbiguity(q("1.234"), std::nullopt, std::nullopt));
}

TEST(UnderstoodAmount, EchoesWhatWasRead)
{
    struct Case {
        const char *text;
        NumberMarks marks;
        std::optional<int> places;
        UnderstoodAmountOptions options;
        std::optional<const char *> echo;
    };
    // The places are a minimum: "1234.5" is filled up to 1,234.50, while "12.345" keeps its third
    // digit. A doubtful number gives no echo unless refusal is off; then "1.234+1" reads as 1234+1
    // and shows 1.235,000. Formulas are echoed only when the option asks for them.
    const Case cases[] = {
        {"1.234", kComma, 3, {}, std::nullopt},
        {"1.234", kComma, 3, {.refusesAmbiguity = false}, "= 1.234,000"},
        {"1.234", kComma, 2, {}, "= 1.234,00"},
        {"-12,5", kComma, 2, {.absolute = true}, "= 12,50"},
        {"-12,5", kComma, 2, {}, "= -12,50"},
        {"12.345", kPoint, 2, {}, "= 12.345"},
        {"1234.5", kPoint, 2, {}, "= 1,234.50"},
        {"1234", kPoint, 0, {}, "= 1,234"},
        {"1234.5", kPoint, std::nullopt, {}, "= 1,234.5"},
        {"abc", kPoint, 2, {}, std::nullopt},
        {"  ", kPoint, 2, {}, std::nullopt},
        {"10+5", kPoint, 2, {.expression = true}, "= 15.00"},
        {"10+5", kPoint, 2, {}, std::nullopt},
        {"10/3", kPoint, 2, {.expression = true}, "= 3.33"},
        {"10/4", kPoint, std::nullopt, {.expression = true}, "= 2.5"},
        {"5-10", kPoint, 2, {.absolute = true, .expression = true}, "= 5.00"},
        {"1.234+1", kComma, 3, {.expression = true}, std::nullopt},
        {"1.234+1", kComma, 3, {.expression = true, .refusesAmbiguity = false}, "= 1.235,000"},
        // Every typed digit, past the places bound too; the bound still holds
        // places asked for by the caller.
        {"0.123456789012345678901", kPoint, 2, {}, "= 0.123456789012345678901"},
        {"-1234,000000000000000000009", kComma, 2, {}, "= -1.234,000000000000000000009"},
        {"123456789012345678901.1234567890123456789012", kPoint, 2, {},
            "= 123,456,789,012,345,678,901.1234567890123456789012"},
        {"1", kPoint, 25, {}, "= 1.00000000000000000000"},
    };
    for (const auto &c : cases) {
        const auto echo = understoodAmount(q(c.text), c.marks, c.places, c.options);
        if (c.echo)
            EXPECT_EQ(echo, q(*c.echo)) << c.text;
        else
            EXPECT_FALSE(echo) << c.text << " echoed " << echo->toStdString();
    }
    // Without marks there is no format to write the echo in, so even a plain number gives none.
    EXPECT_FALSE(understoodAmount(q("12"), std::nullopt, 2));
}

TEST(ParseAmountQuery, DropsSignsAndCodes)
{
    struct Case {
        const char *text;
        NumberMarks marks;
        std::optional<const char *> value;
    };
    // Currency signs and codes are dropped on either side, and blanks, including the no-break and
    // thin ones, may group digits. "1 23" is refused because two digits are no group. With a
    // decimal point the comma is simply removed, so "12,5" gives 125 here but 12.5 in parseAmount.
    const Case cases[] = {
        {"€ 12,50", kComma, "12.5"},
        {"1 234,50 €", kComma, "1234.5"},
        {"1\u00A0234,50", kComma, "1234.5"},
        {"1\u202F234\u2009567,5", kComma, "1234567.5"},
        {"1.234,50", kComma, "1234.5"},
        {"12 EUR", kComma, "12"},
        {"1 23", kComma, std::nullopt},
        {"USD 99", kPoint, "99"},
        {"$1,234.50", kPoint, "1234.5"},
        {"1234.50 USD", kPoint, "1234.5"},
        {"US$ 12", kPoint, "12"},
        {"12,5", kPoint, "125"},
        {"abc", kPoint, std::nullopt},
        {"abc", kComma, std::nullopt},
    };
    for (const auto &c : cases) {
        const auto value = parseAmountQuery(q(c.text), c.marks);
        if (c.value)
            EXPECT_EQ(value, d(*c.value)) << c.text;
        else
            EXPECT_FALSE(value) << c.text;
    }
}

} // namespace
} // namespace tl
