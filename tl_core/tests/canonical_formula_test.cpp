/*
 * Checks the canonical text form of amount formulas, the form that is stored: decimal point,
 * commas between arguments, no blanks outside the quotes, and ISO days. Typed text or text from an
 * older product is converted into it, then evaluated, rewritten when an account is renamed, or
 * printed back in the user's own marks. Text that cannot be converted with certainty is refused
 * instead of guessed at. A limit of 256 characters applies to typed as well as to rewritten
 * formulas.
 */
#include "tl_core/validation.h"

#include "fake_amount_functions.h"

#include "test_values.h"

#include <gtest/gtest.h>

namespace tl {
namespace {

// Reads dd.mm.yyyy or an ISO day.
std::optional<QString> userDate(const QString &text)
{
    // Knows a single day in two spellings. Any other text gives nothing, which is how the row with
    // 30.02.2024 below gets its badDate fault.
    if (text == u"31.01.2024" || text == u"2024-01-31")
        return q("2024-01-31");
    return std::nullopt;
}

// There are three outcomes. Text without a function call, such as 12*3, -5 or blanks, gives
// neither text nor fault, because there is no formula to keep. A readable formula gives canonical
// text. Anything else gives a fault, with the offending date as detail when a date is to blame.
TEST(CanonicalAmountFormula, FromTypedText)
{
    struct Case {
        const char *typed;
        NumberMarks marks;
        CanonicalFormula formula;
    };
    const Case cases[] = {
        {"12*3", kPoint, {}},
        {"   ", kPoint, {}},
        {"-5", kPoint, {}},
        {"Balance( \"Checking\" ; 15 ) * 2,5", kComma, {.canonicalText = q("Balance(\"Checking\",15)*2.5")}},
        {"Balance(\"Checking\", \"31.01.2024\")", kPoint,
            {.canonicalText = q("Balance(\"Checking\",\"2024-01-31\")")}},
        {"Balance(\"Checking\"; \"30.02.2024\")", kComma,
            {.fault = AmountExpressionFault::badDate, .detail = q("30.02.2024")}},
        {"Balance(\"Checking\")*", kPoint, {.fault = AmountExpressionFault::notCalculable}},
        // The readings of an ambiguous number are dropped from the formula.
        {"Balance(\"Checking\")*1.234", kComma, {.fault = AmountExpressionFault::ambiguous}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(canonicalAmountFormula(q(c.typed), userDate, c.marks), c.formula) << c.typed;
    // With the decimal comma, 1.234 may be a grouped 1234 or a stray decimal point. Allowing two
    // decimal places rules out the reading with three, so 1234 remains.
    EXPECT_EQ(
        canonicalAmountFormula(q("Balance(\"Checking\")*1.234"), userDate, kComma, {.decimalPlaces = 2}),
        (CanonicalFormula {.canonicalText = q("Balance(\"Checking\")*1234")}));
}

TEST(CanonicalAmountFormula, PrintedTextMustFitTheLimit)
{
    // 1.0000 prints as 1, so the typed text fits while its print is checked on its own.
    const QString name(230, u'a');
    const QString typed = q("Balance(\"") + name + q("\")+1");
    // 9 characters before the name, 230 for the name and 4 after it make 243.
    EXPECT_EQ(canonicalAmountFormula(typed, userDate, kPoint).canonicalText->size(), 243);
    const QString tooLong = q("Balance(\"") + name + q("\",\"31.01.2024\")");
    // The typed text has 254 characters and passes, so the failure below can come from nothing but
    // the printed form: a day of 19 characters instead of 10 makes it 263.
    ASSERT_LE(tooLong.trimmed().size(), 256);
    // The ISO day is as long as the typed one; a longer one would pass the limit.
    const auto longer = [](const QString &) -> std::optional<QString> { return q("2024-01-31-and-more"); };
    EXPECT_EQ(canonicalAmountFormula(tooLong, longer, kPoint),
        (CanonicalFormula {.fault = AmountExpressionFault::notCalculable}));
}

TEST(CanonicalAmountFormula, EvaluatesStoredText)
{
    FakeAmountFunctions functions;
    functions.balances.insert(q("Checking"), d("1000.555"));
    // 1000.555 / 2 = 500.2775, rounded to two places.
    EXPECT_EQ(evaluateCanonicalFormula(q("Balance(\"Checking\",15)/2"), 2, &functions).value, d("500.28"));
    // Stored text is read with the decimal point whatever the user's marks are, so 1,5 is no
    // number here.
    EXPECT_EQ(evaluateCanonicalFormula(q("Balance(\"Checking\",15)*1,5"), 2, &functions).fault,
        AmountExpressionFault::notCalculable);
    // Without account functions a formula that calls one is refused; the null pointer is allowed.
    EXPECT_EQ(evaluateCanonicalFormula(q("Balance(\"Checking\")"), 0, nullptr).fault,
        AmountExpressionFault::notCalculable);
}

TEST(CanonicalFormulaOfVintraText, ReadsTheOlderProductsNumbers)
{
    const std::pair<const char *, std::optional<const char *>> cases[] = {
        {"Balance(\"Main\";15)*1,5", "Balance(\"Main\",15)*1.5"},
        // With the decimal comma a grouped thousand reads two ways.
        {"Balance(\"Main\";\"2024-01-31\")*1.500", std::nullopt},
        {"Balance(\"Main\";\"2024-01-31\")*1.234.567", "Balance(\"Main\",\"2024-01-31\")*1234567"},
        {"Balance(\"Main\")*1,5", std::nullopt},
        {"Balance(\"Main\")*1.500", std::nullopt},
        {"Balance(\"Main\")*1.5", "Balance(\"Main\")*1.5"},
        {"Balance(\"Main\")*1.5000", "Balance(\"Main\")*1.5"},
        {"Balance(\"Acct 1,5 / 1.234\")*2", "Balance(\"Acct 1,5 / 1.234\")*2"},
        {"Balance(\"Main\",\"2024-02-29\")", "Balance(\"Main\",\"2024-02-29\")"},
        {"Balance(\"Main\",\"2024-02-30\")", std::nullopt},
        {"Balance(\"Main\",\"29.02.2024\")", std::nullopt},
        {"Balance(\"Main\", \" 2024-02-29 \")", "Balance(\"Main\",\"2024-02-29\")"},
        {"12*3", std::nullopt},
        {"Balance(\"Main\"", std::nullopt},
    };
    for (const auto &[text, canonical] : cases) {
        const auto result = canonicalFormulaOfVintraText(q(text));
        // The message after EXPECT_FALSE is built just when the check fails, so result is not
        // dereferenced while it is empty.
        if (canonical)
            EXPECT_EQ(result, q(*canonical)) << text;
        else
            EXPECT_FALSE(result) << text << " gave " << result->toStdString();
    }
}

// Names are matched without regard to case and in nested calls too, while other accounts and the
// rest of the formula stay as they were.
TEST(RenameAccountInFormula, RenamesEveryCallOfTheAccount)
{
    const auto rename = renameAccountInFormula(
        q("Balance(\"CHECKING\",15)+Interest(\"Savings\")-Balance(\"Card\",Balance(\"checking\"))"),
        q("Checking"), q("Main checking"));
    EXPECT_EQ(rename.outcome, FormulaRenameOutcome::renamed);
    EXPECT_TRUE(rename.changed());
    EXPECT_EQ(rename.canonicalText,
        q("Balance(\"Main checking\",15)+Interest(\"Savings\")-Balance(\"Card\",Balance(\"Main "
          "checking\"))"));

    const auto dated
        = renameAccountInFormula(q("Balance(\"Checking\",\"2024-01-31\")*2.5"), q("checking"), q("Ü"));
    EXPECT_EQ(dated.canonicalText, q("Balance(\"Ü\",\"2024-01-31\")*2.5"));
}

// The reasons are a new name containing quotes, an account the formula does not use, a broken
// formula, and text without any call. The returned text is empty in each case, so a caller must
// look at changed() before storing it.
TEST(RenameAccountInFormula, ChangesNothing)
{
    const char *formula = "Balance(\"Checking\",15)";
    for (const auto &[text, oldName, newName] : {
             std::tuple {formula, "Checking", "Main \"checking\""},
             std::tuple {formula, "Savings", "Main"},
             std::tuple {"Balance(\"Checking\",15", "Checking", "Main"},
             std::tuple {"12*3", "Checking", "Main"},
         }) {
        const auto rename = renameAccountInFormula(q(text), q(oldName), q(newName));
        EXPECT_EQ(rename.outcome, FormulaRenameOutcome::unchanged) << text << " " << newName;
        EXPECT_FALSE(rename.changed());
        EXPECT_TRUE(rename.canonicalText.isEmpty());
    }
}

// A rename must never store a formula that no later parse can read.
TEST(RenameAccountInFormula, RefusesARewriteBeyondTheLengthLimit)
{
    // Two calls of 11 characters plus the name, a plus sign and +10: with a name of 115 that is 2
    // * 126 + 4 = 256, exactly the limit.
    const QString formula = q("Balance(\"A\")+Balance(\"A\")+10");
    const QString fits(115, u'n');
    const auto renamed = renameAccountInFormula(formula, q("a"), fits);
    ASSERT_EQ(renamed.outcome, FormulaRenameOutcome::renamed);
    ASSERT_EQ(renamed.canonicalText.size(), 256);
    FakeAmountFunctions functions;
    functions.balances.insert(fits, 2);
    // 2 + 2 + 10 = 14, which shows that the longest allowed result can still be parsed; renaming
    // back must then restore the first text exactly.
    EXPECT_EQ(evaluateCanonicalFormula(renamed.canonicalText, 2, &functions).value, d("14"));
    EXPECT_TRUE(formulaTextForField(renamed.canonicalText, kPoint));
    EXPECT_EQ(renameAccountInFormula(renamed.canonicalText, fits, q("A")).canonicalText, formula);

    // One more character in the name counts twice and gives 258. This has its own outcome, so that
    // it is not mistaken for a formula that does not use the account.
    const auto tooLong = renameAccountInFormula(formula, q("a"), QString(116, u'n'));
    EXPECT_EQ(tooLong.outcome, FormulaRenameOutcome::tooLong);
    EXPECT_FALSE(tooLong.changed());
    EXPECT_TRUE(tooLong.canonicalText.isEmpty());
}

// The decimal comma also turns the argument separator into a semicolon, or 15 and 2,5 could not be
// told apart. A different group mark changes nothing, since numbers are printed without groups.
// Text that is not canonical, as in the last check, gives no field text.
TEST(FormulaTextForField, InTheUsersMarks)
{
    const QString canonical = q("Balance(\"Bank\",15)*2.5+Balance(\"Bank\",\"2024-01-31\")");
    EXPECT_EQ(formulaTextForField(canonical, kComma),
        q("Balance(\"Bank\";15)*2,5+Balance(\"Bank\";\"2024-01-31\")"));
    EXPECT_EQ(formulaTextForField(canonical, kPoint), canonical);
    EXPECT_EQ(formulaTextForField(canonical, NumberMarks {.decimal = q("."), .group = q("'")}), canonical);
    EXPECT_FALSE(formulaTextForField(q("Balance(\"Bank\";1,5)"), kPoint));
}

// An empty result means the field keeps what was typed. That is so for a plain number, so 12.50 is
// not reformatted, and for input that is faulty or ambiguous. The absolute option is the exception
// among plain numbers: it removes the sign, including the typographic minus.
TEST(ExpressionResultText, WhatAFieldShowsAfterLeaving)
{
    struct Case {
        const char *typed;
        NumberMarks marks;
        ExpressionResultOptions options;
        std::optional<const char *> shown;
    };
    const Case cases[] = {
        {"12.50", kPoint, {}, std::nullopt},
        {"-5", kPoint, {}, std::nullopt},
        {"-5", kPoint, {.absolute = true}, "5"},
        {"−5,5", kComma, {.absolute = true}, "5,5"},
        {"-abc", kPoint, {.absolute = true}, std::nullopt},
        {"10+5", kPoint, {}, "15"},
        {"10+5", kPoint, {.decimalPlaces = 2}, "15.00"},
        {"2,5*3", kComma, {}, "7,5"},
        {"10/3", kComma, {.decimalPlaces = 2}, "3,33"},
        {"5-10", kPoint, {.absolute = true}, "5"},
        {"5-10", kPoint, {}, "-5"},
        {"10/0", kPoint, {}, std::nullopt},
        {"1.234*2", kComma, {}, std::nullopt},
    };
    for (const auto &c : cases) {
        const auto shown = expressionResultText(q(c.typed), c.marks, c.options);
        if (c.shown)
            EXPECT_EQ(shown, q(*c.shown)) << c.typed;
        else
            EXPECT_FALSE(shown) << c.typed << " showed " << shown->toStdString();
    }

    // 12.345 lies halfway between two cents and is rounded up to 12.35.
    FakeAmountFunctions functions;
    functions.interests.insert(q("Card"), d("12.345"));
    EXPECT_EQ(expressionResultText(
                  q("Interest(\"Card\")*1"), kPoint, {.decimalPlaces = 2, .functions = &functions}),
        q("12.35"));
}

} // namespace
} // namespace tl
