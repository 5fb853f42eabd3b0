/*
 * Checks the input rules for amounts, decimals, texts, transfers and splits, along with the result
 * type they share. Each validator returns a ValidationResult holding errors with a code, a
 * message, an optional field and arguments. The tests compare codes and exact English messages, so
 * a change of wording shows up here. Formula tests use a fake balance source in place of real
 * accounts.
 */
#include "tl_core/validation.h"

#include "fake_amount_functions.h"

#include "test_values.h"

#include <gtest/gtest.h>

namespace tl {
namespace {

// Keeps the order of the errors, so a comparison also checks which one comes first.
std::vector<QString> codesOf(const ValidationResult &result)
{
    std::vector<QString> codes;
    for (const auto &error : result.errors())
        codes.push_back(error.code);
    return codes;
}

// An empty errors list means that the text must be accepted. Otherwise the pairs are compared in
// order, so an extra or missing error fails too.
struct AmountCase {
    const char *text;
    NumberMarks marks;
    AmountRules rules;
    std::vector<std::pair<const char *, const char *>> errors; // code, message
};

TEST(ValidateAmount, CodesAndMessages)
{
    // Some errors exclude others: 0 with negatives and zero both forbidden reports just the zero,
    // while -12.345 can be negative and too long at once. With comma marks, 1.234 may be 1,234 or
    // 1234. That is reported when three decimals are allowed; with two, the decimal reading would
    // not fit and the text is taken as 1234. Setting ambiguityDecimalPlaces to 3 brings the
    // question back. An ambiguous text yields that error alone, even with a minus sign that is not
    // allowed.
    const AmountCase cases[] = {
        {"", kPoint, {}, {{"amount.required", "Amount is required."}}},
        {"   ", kPoint, {.label = q("Rate")}, {{"amount.required", "Rate is required."}}},
        {"", kPoint, {.required = false}, {}},
        {"abc", kPoint, {}, {{"amount.notNumber", "Amount must be a valid number."}}},
        {"12*3", kPoint, {}, {{"amount.notNumber", "Amount must be a valid number."}}},
        {"-5", kPoint, {.allowNegative = false}, {{"amount.negative", "Amount must not be negative."}}},
        {"-5", kPoint, {}, {}},
        {"0", kPoint, {.allowNegative = false, .allowZero = false},
            {{"amount.zero", "Amount must not be zero."}}},
        {"0,00", kComma, {.allowZero = false}, {{"amount.zero", "Amount must not be zero."}}},
        {"12.345", kPoint, {.maxDecimalPlaces = 2},
            {{"amount.tooManyDecimals", "Amount allows at most 2 decimal places."}}},
        {"12.345", kPoint, {.maxDecimalPlaces = 1},
            {{"amount.tooManyDecimals", "Amount allows at most 1 decimal place."}}},
        {"12.345", kPoint, {.maxDecimalPlaces = 0},
            {{"amount.tooManyDecimals", "Amount takes whole numbers only, with no decimals."}}},
        {"12.34", kPoint, {.maxDecimalPlaces = 2}, {}},
        {"-12.345", kPoint, {.allowNegative = false, .maxDecimalPlaces = 2},
            {{"amount.negative", "Amount must not be negative."},
                {"amount.tooManyDecimals", "Amount allows at most 2 decimal places."}}},
        {"1.234", kComma, {.maxDecimalPlaces = 3},
            {{"amount.ambiguous", "1.234 can be read two ways. Type 1,234 or 1234."}}},
        {"-1.234", kComma, {.allowNegative = false, .maxDecimalPlaces = 3},
            {{"amount.ambiguous", "-1.234 can be read two ways. Type -1,234 or -1234."}}},
        {"1.234", kComma, {.maxDecimalPlaces = 2}, {}},
        {"1.234", kComma, {.ambiguityDecimalPlaces = 3, .maxDecimalPlaces = 2},
            {{"amount.ambiguous", "1.234 can be read two ways. Type 1,234 or 1234."}}},
        {"12,345", kComma, {.label = q("APR"), .maxDecimalPlaces = 4}, {}},
    };
    for (const auto &c : cases) {
        const auto result = Validate::amount(q(c.text), c.marks, c.rules);
        // Stops here on a different count, because the loop below indexes both lists.
        ASSERT_EQ(result.errors().size(), c.errors.size()) << c.text;
        for (size_t i = 0; i < c.errors.size(); ++i) {
            EXPECT_EQ(result.errors()[i].code, q(c.errors[i].first)) << c.text;
            EXPECT_EQ(result.errors()[i].message, q(c.errors[i].second)) << c.text;
        }
    }
}

TEST(ValidateAmount, NullTextAndField)
{
    // A null QString is treated like an empty one.
    const auto result = Validate::amount(QString(), kPoint, {.field = q("amount")});
    ASSERT_TRUE(result.first());
    EXPECT_EQ(result.first()->field, q("amount"));
    EXPECT_EQ(result.messageFor(u"amount"), q("Amount is required."));
    // The text form is field, code and message; without a field it starts at the code.
    EXPECT_EQ(result.first()->toString(), q("amount — amount.required: Amount is required."));
}

TEST(ValidateAmount, AmbiguityCarriesItsReadings)
{
    // The arguments hold the typed text and both readings, written with the marks in use, so the
    // message can be built again from its parts.
    const auto result = Validate::amount(q("1.234"), kComma, {.maxDecimalPlaces = 3});
    const TextArgs args
        = {{q("typed"), q("1.234")}, {q("decimalReading"), q("1,234")}, {q("wholeReading"), q("1234")}};
    ASSERT_TRUE(result.first());
    EXPECT_EQ(result.first()->args, args);
}

// An exponent must not let digits past the places check, nor count digits
// that the value does not have.
TEST(ValidateAmount, DecimalPlacesAreThoseOfTheValue)
{
    struct Case {
        const char *text;
        int places;
        bool valid;
    };
    // Trailing zeros and the exponent are settled first: 1.25e1 is 12.5 and needs one place, 1.5e2
    // is 150 and needs none, 12.500 needs one, and 1e-5 needs five.
    const Case cases[] = {
        {"1e-5", 2, false},
        {"1E-3", 2, false},
        {"1.5e2", 0, true},
        {"1.25e1", 1, true},
        {"1.25e1", 0, false},
        {"12.50", 1, true},
        {"12.500", 2, true},
        {"5e0", 0, true},
    };
    for (const auto &c : cases) {
        const auto result = Validate::amount(q(c.text), kPoint, {.maxDecimalPlaces = c.places});
        EXPECT_EQ(result.isValid(), c.valid) << c.text << " with " << c.places;
        if (!c.valid) {
            EXPECT_EQ(codesOf(result), std::vector<QString> {q("amount.tooManyDecimals")}) << c.text;
        }
    }
}

TEST(ValidateAmount, Formulas)
{
    FakeAmountFunctions functions;
    functions.balances.insert(q("Card"), d("-40"));
    // The rules hold the address of functions, so that object must live as long as they are used.
    const AmountRules rules {
        .allowNegative = false, .expression = true, .functions = &functions, .maxDecimalPlaces = 2};

    EXPECT_TRUE(Validate::amount(q("10/3"), kPoint, rules).isValid()); // rounded, not refused
    // The sign is checked on the result, not on the typed text: the balance is -40, so the leading
    // minus gives 40. Without it the result is negative and refused.
    EXPECT_TRUE(Validate::amount(q("-Balance(\"Card\")"), kPoint, rules).isValid());
    EXPECT_EQ(codesOf(Validate::amount(q("Balance(\"Card\")"), kPoint, rules)),
        std::vector<QString> {q("amount.negative")});

    // The user sees the general sentence, while the arguments name the fault and the text that
    // caused it.
    const auto unknown = Validate::amount(q("Balance(\"Nope\")*2"), kPoint, rules);
    ASSERT_TRUE(unknown.first());
    EXPECT_EQ(unknown.first()->message, q("Amount must be a valid number."));
    const TextArgs unknownArgs = {{q("fault"), q("unknownAccount")}, {q("text"), q("Nope")}};
    EXPECT_EQ(unknown.first()->args, unknownArgs);

    const auto zero = Validate::amount(q("10/0"), kPoint, rules);
    EXPECT_EQ(codesOf(zero), std::vector<QString> {q("amount.notNumber")});
    // Division by zero has the same code but no arguments, so code that reads them must allow for
    // an empty list.
    EXPECT_TRUE(zero.first()->args.empty());

    // The second argument of Balance is a date, and 40 is not one.
    const auto badDay = Validate::amount(q("Balance(\"Card\";40)"), kPoint, rules);
    const TextArgs badDayArgs = {{q("fault"), q("badDate")}, {q("text"), q("40")}};
    EXPECT_EQ(badDay.first()->args, badDayArgs);

    const auto ambiguous
        = Validate::amount(q("1.234*2"), kComma, {.expression = true, .maxDecimalPlaces = 3});
    EXPECT_EQ(codesOf(ambiguous), std::vector<QString> {q("amount.ambiguous")});
    // The question is raised for the number inside the formula and quotes that number, not the
    // whole expression.
    EXPECT_EQ(ambiguous.first()->message, q("1.234 can be read two ways. Type 1,234 or 1234."));

    // Without expression a formula is no number.
    EXPECT_EQ(codesOf(Validate::amount(q("10+5"), kPoint)), std::vector<QString> {q("amount.notNumber")});
}

TEST(ValidateDecimal, ZeroBeforeSign)
{
    // The two flags after the value allow negatives and zero, in that order. Here both are false,
    // and a zero is reported as zero.
    EXPECT_EQ(codesOf(Validate::decimal(0, false, false, std::nullopt, q("Target amount"))),
        std::vector<QString> {q("amount.zero")});
    EXPECT_EQ(
        Validate::decimal(d("-0.01"), false, true, q("target"), q("Target amount")).messageFor(u"target"),
        q("Target amount must not be negative."));
    EXPECT_TRUE(Validate::decimal(d("-1"), true, false, std::nullopt, q("Amount")).isValid());
}

TEST(ValidateText, RequiredAndLength)
{
    // Text made of spaces counts as missing.
    EXPECT_EQ(Validate::text(q("  "), q("name"), q("Name")).first()->toString(),
        q("name — text.required: Name is required."));
    EXPECT_TRUE(Validate::text(q("  "), q("payee"), q("Payee"), {.required = false}).isValid());
    EXPECT_TRUE(Validate::text(QString(200, u'x'), q("name"), q("Name")).isValid());
    // The surrounding spaces are removed before counting, so this text of 204 characters has 200
    // that count. The default maximum of 200 is itself still allowed.
    EXPECT_TRUE(Validate::text(q("  ") + QString(200, u'x') + q("  "), q("name"), q("Name")).isValid());
    const auto tooLong = Validate::text(QString(201, u'x'), q("name"), q("Name"));
    EXPECT_EQ(codesOf(tooLong), std::vector<QString> {q("text.tooLong")});
    EXPECT_EQ(tooLong.first()->message, q("Name must be at most 200 characters."));
    EXPECT_EQ(Validate::text(QString(41, u'1'), std::nullopt, q("Number"), {.max = 40}).first()->toString(),
        q("text.tooLong: Number must be at most 40 characters."));
    // UTF-16 code units: one emoji is two.
    EXPECT_FALSE(Validate::text(q("😀😀😀😀😀"), std::nullopt, q("Jurisdiction"), {.max = 8}).isValid());
}

TEST(ValidateTransfer, Destination)
{
    // The destination comes first and the source second. Both kinds of error are attached to the
    // field dest.
    const auto none = Validate::transfer(std::nullopt, 7);
    EXPECT_EQ(
        none.first()->toString(), q("dest — transfer.noDestination: Choose an account to transfer to."));
    const auto self = Validate::transfer(7, 7);
    EXPECT_EQ(self.first()->code, q("transfer.selfTransfer"));
    EXPECT_EQ(self.messageFor(u"dest"), q("A transfer must go to a different account."));
    EXPECT_TRUE(Validate::transfer(8, 7).isValid());
}

TEST(ValidateSplits, SumAgainstTheAbsoluteParent)
{
    // The sign of the parent is dropped but the signs of the lines are kept: 10 + 20 matches -30,
    // and 40.25 - 10.25 matches 30.
    const std::vector<Decimal> tenTwenty = {10, 20};
    const std::vector<Decimal> tenTen = {10, 10};
    const std::vector<Decimal> mixed = {d("40.25"), d("-10.25")};
    EXPECT_TRUE(Validate::splitsSumToParent(-30, tenTwenty).isValid());
    EXPECT_TRUE(Validate::splitsSumToParent(30, mixed).isValid());
    // No lines add up to 0, which matches a parent of 0.
    EXPECT_TRUE(Validate::splitsSumToParent(0, {}).isValid());
    const auto mismatch = Validate::splitsSumToParent(30, tenTen);
    EXPECT_EQ(mismatch.first()->toString(),
        q("splits.sumMismatch: Split lines must add up to the transaction amount (30), but total 20."));
    // The message shows the absolute amount without trailing zeros, so -12.50 appears as 12.5.
    EXPECT_EQ(Validate::splitsSumToParent(d("-12.50"), tenTen).first()->message,
        q("Split lines must add up to the transaction amount (12.5), but total 20."));
}

TEST(ValidationResults, MergeFirstAndMessageFor)
{
    // A valid result has no errors, so first() and messageFor() come back empty and need a check
    // before use.
    const auto &valid = ValidationResult::valid();
    EXPECT_TRUE(valid.merge(valid).isValid());
    EXPECT_FALSE(valid.first());
    EXPECT_FALSE(valid.messageFor(u"amount"));

    const auto a = ValidationResult::error(q("a.one"), q("One."), q("amount"));
    const auto b = ValidationResult::error(q("b.two"), q("Two."), q("amount"), {{q("k"), q("v")}});
    // The errors of the left side come first, and messageFor() returns the first match. Merge
    // order therefore decides which message a field shows.
    const auto both = a.merge(b);
    EXPECT_EQ(codesOf(both), (std::vector<QString> {q("a.one"), q("b.two")}));
    EXPECT_EQ(both.messageFor(u"amount"), q("One."));
    EXPECT_FALSE(both.messageFor(u"dest"));
    // Merging with a valid result changes nothing, whichever side it is on.
    EXPECT_EQ(a.merge(valid).errors(), a.errors());
    EXPECT_EQ(valid.merge(b).errors(), b.errors());

    // Arguments do not take part in equality.
    EXPECT_EQ((ValidationError {q("c"), q("m"), q("f"), {{q("x"), q("1")}}}),
        (ValidationError {q("c"), q("m"), q("f"), {}}));
    // The field does take part, so the same code and message on another field is a different
    // error.
    EXPECT_NE(
        (ValidationError {q("c"), q("m"), q("f"), {}}), (ValidationError {q("c"), q("m"), std::nullopt, {}}));
}

} // namespace
} // namespace tl
