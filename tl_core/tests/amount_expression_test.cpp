/*
 * Tests amount formulas from text to value: parsing into a node tree, printing the tree, and
 * evaluating it with a resolver for function calls. Canonical text goes through a fixed reader,
 * while typed text goes through a reader built from the number marks of a field. The evaluation
 * tests use a fake resolver that records the calls it receives, which lets them check the
 * arguments and the order as well as the result. Most cases sit in tables whose failing rows print
 * their own text.
 */
#include "tl_core/formula/amount_expression.h"
#include "tl_l10n/app_localizations.h"

#include "fake_amount_functions.h"
#include "tl_core/money/amount_text.h"

#include "test_values.h"

#include <gtest/gtest.h>

namespace tl {
namespace {

AmountFormulaParse parseCanonical(const QString &text)
{
    return parseAmountFormula(text, CanonicalAmountReader::instance(), true, false);
}

// A comma may separate arguments only where it is not the decimal mark. The reader ends with this
// call, so the returned tree must not depend on it. With refuse set to false, doubtful numbers are
// read instead of reported.
AmountFormulaParse parseTyped(const QString &text, const NumberMarks &marks, bool refuse = true,
    std::optional<int> places = std::nullopt)
{
    const FieldTokenReader reader(marks, places);
    return parseAmountFormula(text, reader, marks.decimal != u",", refuse);
}

std::optional<AmountExpressionFault> faultOf(const AmountFormulaParse &parse)
{
    return parse.fault;
}

QString repeated(const char *piece, int times)
{
    return q(piece).repeated(times);
}

TEST(AmountExpressionParse, TypedTextPrintsCanonically)
{
    // Blanks between tokens, group marks and closing zeros go, so "1.250,50*2" prints as 1250.5*2,
    // and the typographic minus becomes a hyphen. What shapes the tree stays: parentheses and a
    // double minus are kept, and so is a semicolon inside a quoted name.
    const std::pair<const char *, const char *> cases[] = {
        {"Balance( \"Checking\" ; 15 ) * 2,5", "Balance(\"Checking\",15)*2.5"},
        {"( 100 - 15 ) / 2", "(100-15)/2"},
        {"−Interest( \"Savings\" )", "-Interest(\"Savings\")"},
        {"Balance(\"Bank\"; 31 - 1)", "Balance(\"Bank\",31-1)"},
        {"Balance(\"Bank\" ; \"2024-01-31\")", "Balance(\"Bank\",\"2024-01-31\")"},
        {"5 − 3", "5-3"},
        {"1.250,50*2", "1250.5*2"},
        {"--5", "--5"},
        {"Interest(\"\")", "Interest(\"\")"},
        {"Balance(\"My card; old\")", "Balance(\"My card; old\")"},
        {"Balance (\"A\") + 1,50", "Balance(\"A\")+1.5"},
    };
    for (const auto &[typed, canonical] : cases) {
        const auto parse = parseTyped(q(typed), kComma);
        // The node is dereferenced next, so a failed parse has to end the test here.
        ASSERT_TRUE(parse.ok()) << typed;
        EXPECT_EQ(printAmountNode(*parse.node), q(canonical)) << typed;
    }
}

TEST(AmountExpressionParse, PrintsForAField)
{
    const auto parse = parseCanonical(q("Balance(\"Bank\",15)*2.5+Balance(\"Bank\",\"2024-01-31\")"));
    ASSERT_TRUE(parse.ok());
    // Both calls take the new separator, one before a day and one before a quoted date, while the
    // date inside the quotes stays as it is.
    EXPECT_EQ(printAmountNode(*parse.node, {.decimalMark = q(","), .argumentSeparator = q(";")}),
        q("Balance(\"Bank\";15)*2,5+Balance(\"Bank\";\"2024-01-31\")"));
}

TEST(AmountExpressionParse, TreeFollowsTheSource)
{
    // The product binds tighter, so the root is the plus with 2 on its left and 3*4 on its right.
    const auto sum = parseCanonical(q("2+3*4"));
    ASSERT_TRUE(sum.ok());
    const auto &plus = std::get<AmountBinary>(sum.node->kind);
    EXPECT_EQ(plus.op, u'+');
    EXPECT_EQ(std::get<AmountNumber>(plus.left->kind).value, 2);
    EXPECT_EQ(std::get<AmountBinary>(plus.right->kind).op, u'*');

    // Operators of equal rank group from the left: (10-2)-3 is 5, whereas grouping from the right
    // would give 11.
    const auto chain = parseCanonical(q("10-2-3"));
    const auto &outer = std::get<AmountBinary>(chain.node->kind);
    EXPECT_EQ(std::get<AmountNumber>(outer.right->kind).value, 3);
    EXPECT_EQ(std::get<AmountBinary>(outer.left->kind).op, u'-');

    // Two minus signs make two nested nodes and are not cancelled out.
    const auto twice = parseCanonical(q("--5"));
    const auto &negation = std::get<AmountNegation>(twice.node->kind);
    EXPECT_TRUE(std::holds_alternative<AmountNegation>(negation.operand->kind));

    EXPECT_TRUE(std::holds_alternative<AmountGroup>(parseCanonical(q("(1+2)")).node->kind));

    // An unquoted second argument is a day expression, so date stays empty. dayText keeps the
    // typed blanks inside but not those at the ends, because the badDate fault quotes it.
    const auto call = parseCanonical(q("Balance(\"Bank\", 31 - 1 )"));
    const auto &balance = std::get<AmountCall>(call.node->kind);
    EXPECT_EQ(balance.function, q("Balance"));
    EXPECT_EQ(balance.account, q("Bank"));
    EXPECT_FALSE(balance.date);
    ASSERT_TRUE(balance.dayExpression);
    EXPECT_EQ(balance.dayText, q("31 - 1"));
}

TEST(AmountExpressionParse, RefusesWhatIsNotAnExpression)
{
    // Some rows look close to valid. Function names are case-sensitive, a tab is not skipped as a
    // space is, a comma is no decimal mark in canonical text, Interest takes nothing but the
    // account, and exponents such as 1e3 are refused although parseAmount reads them as plain
    // numbers.
    const char *cases[] = {
        "",
        "   ",
        "5-",
        "5 5",
        ")5",
        "5%",
        "()",
        "5\t+1",
        "1,5",
        "1.2.3",
        "balance(\"Bank\")",
        "Foo(\"Bank\")",
        "Balance",
        "Balance\"Bank\"",
        "Balance(Bank)",
        "Balance(\"Bank\"",
        "Balance(\"Bank)",
        "Balance(\"Bank\",)",
        "Balance(\"Bank\";\"2024-01-31\";5)",
        "Interest(\"Bank\";5)",
        "Interest(\"Bank\",\"2024-01-31\")",
        "2*",
        "1e3",
    };
    for (const char *text : cases)
        EXPECT_EQ(faultOf(parseCanonical(q(text))), AmountExpressionFault::notCalculable) << text;
}

TEST(AmountExpressionParse, CommaSeparatesOnlyWithoutADecimalComma)
{
    // With a decimal comma the comma is taken as part of a number and cannot end the account
    // argument. The semicolon works under both sets of marks.
    EXPECT_EQ(faultOf(parseTyped(q("Balance(\"Bank\",5)"), kComma)), AmountExpressionFault::notCalculable);
    EXPECT_TRUE(parseTyped(q("Balance(\"Bank\";5)"), kComma).ok());
    EXPECT_TRUE(parseTyped(q("Balance(\"Bank\",5)"), kPoint).ok());
    EXPECT_TRUE(parseTyped(q("Balance(\"Bank\";5)"), kPoint).ok());
}

TEST(AmountExpressionParse, LengthLimitCountsTheTrimmedText)
{
    // 2 characters plus 127 times 2 make exactly 256, the longest text accepted. One more digit in
    // front makes 257 and fails, while blanks around the text are not counted.
    const QString longest = q("11") + repeated("+1", 127);
    ASSERT_EQ(longest.size(), 256);
    EXPECT_TRUE(parseCanonical(longest).ok());
    EXPECT_TRUE(parseCanonical(q("   ") + longest + q("  ")).ok());
    EXPECT_EQ(faultOf(parseCanonical(q("1") + longest)), AmountExpressionFault::notCalculable);
}

// Parentheses, minus signs and calls draw on the same limit, of which 31 levels may be used. A
// minus before 30 parentheses makes 31 and passes; before 31 it makes 32 and fails. A call around
// its day expression counts as one level in the same way.
TEST(AmountExpressionParse, DepthLimit)
{
    struct Case {
        QString text;
        bool ok;
    };
    const auto parens = [](int n) { return repeated("(", n) + q("1") + repeated(")", n); };
    const Case cases[] = {
        {parens(31), true},
        {parens(32), false},
        {repeated("-", 31) + q("5"), true},
        {repeated("-", 32) + q("5"), false},
        {repeated("−", 32) + q("5"), false},
        {q("-") + parens(30), true},
        {q("-") + parens(31), false},
        {q("Balance(\"A\",") + parens(30) + q(")"), true},
        {q("Balance(\"A\",") + parens(31) + q(")"), false},
        // Operator chains add no depth.
        {q("1") + repeated("*2", 100), true},
    };
    for (const auto &c : cases) {
        const auto parse = parseCanonical(c.text);
        EXPECT_EQ(parse.ok(), c.ok) << c.text.toStdString();
        if (!c.ok) {
            EXPECT_EQ(parse.fault, AmountExpressionFault::notCalculable);
        }
    }
}

TEST(AmountExpressionParse, AmbiguousTypedNumbers)
{
    // With a decimal comma the point may be a group mark or a mistyped decimal mark. The detail
    // holds the typed text, the decimal reading and the whole reading, in that order.
    const auto refused = parseTyped(q("1.234 * 2"), kComma);
    EXPECT_EQ(refused.fault, AmountExpressionFault::ambiguous);
    EXPECT_EQ(
        std::get<AmountAmbiguity>(refused.detail), (AmountAmbiguity {q("1.234"), q("1,234"), q("1234")}));

    // When refusal is off the same text takes the whole reading, 1234.
    const auto allowed = parseTyped(q("1.234 * 2"), kComma, false);
    ASSERT_TRUE(allowed.ok());
    EXPECT_EQ(printAmountNode(*allowed.node), q("1234*2"));

    // A currency with two places never makes a number ambiguous.
    EXPECT_TRUE(parseTyped(q("1.234 * 2"), kComma, true, 2).ok());
}

TEST(AmountExpressionParse, QuotedDatesGoThroughTheDateFunction)
{
    // Knows a single date and returns no value for the rest, so the two parses below cover both
    // answers. The tree takes the returned text and not the typed one.
    const AmountFormulaParseOptions options {
        .canonicalDate = [](const QString &text) -> std::optional<QString> {
            if (text == u"31.01.2024")
                return q("2024-01-31");
            return std::nullopt;
        }};
    const FieldTokenReader reader(kComma, 2);
    const auto good = parseAmountFormula(q("Balance(\"Bank\";\"31.01.2024\")"), reader, false, true, options);
    ASSERT_TRUE(good.ok());
    EXPECT_EQ(printAmountNode(*good.node), q("Balance(\"Bank\",\"2024-01-31\")"));

    // The detail holds the date as typed, so a message can name it.
    const auto bad = parseAmountFormula(q("Balance(\"Bank\";\"32.01.2024\")"), reader, false, true, options);
    EXPECT_EQ(bad.fault, AmountExpressionFault::badDate);
    EXPECT_EQ(std::get<QString>(bad.detail), q("32.01.2024"));
}

TEST(AmountExpressionParse, CanonicalReader)
{
    // A point may open or close the number, but at least one digit is needed. "1,234" is refused
    // as well: canonical text has no group marks, and reading it as 1234 would hide a wrongly
    // converted formula.
    const std::pair<const char *, std::optional<const char *>> cases[] = {
        {"0.5", "0.5"},
        {".5", "0.5"},
        {"5.", "5"},
        {"12", "12"},
        {".", std::nullopt},
        {"", std::nullopt},
        {"1.2.3", std::nullopt},
        {"1,5", std::nullopt},
        {"1,234", std::nullopt},
    };
    for (const auto &[token, value] : cases) {
        const auto read = CanonicalAmountReader::instance().read(q(token));
        if (value)
            EXPECT_EQ(read, d(*value)) << token;
        else
            EXPECT_FALSE(read) << token;
    }
}

TEST(AmountExpressionParse, LooksLikeAnExpression)
{
    // One minus at the start belongs to a plain negative number, in either spelling and with
    // blanks around it. A leading plus does count as an expression, as do parentheses around a
    // single number.
    const std::pair<const char *, bool> cases[] = {
        {"-5", false},
        {"5-3", true},
        {"(5)", true},
        {"12.50", false},
        {" -5 ", false},
        {"−5", false},
        {"5−3", true},
        {"2*3", true},
        {"6/2", true},
        {"+5", true},
        {"", false},
        {"1.234", false},
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(looksLikeAmountExpression(q(text)), expected) << text;
}

TEST(AmountExpressionParse, HasCall)
{
    EXPECT_FALSE(amountNodeHasCall(*parseCanonical(q("-(1+2)*3")).node));
    // The call sits below a sum, a minus, a group and a product, so the search has to go through
    // all of these.
    EXPECT_TRUE(amountNodeHasCall(*parseCanonical(q("1+-(2*Interest(\"A\"))")).node));
}

// No scale means the evaluator's own default, which the table below shows to be ten places. No
// resolver means that a call cannot be calculated.
AmountExpressionResult evaluateCanonical(
    const char *text, std::optional<int> scale = std::nullopt, AmountFunctionResolver *functions = nullptr)
{
    return evaluateAmountExpression(
        q(text), CanonicalAmountReader::instance(), true, scale, functions, false);
}

// Division keeps exact values and rounds once at the end. 1/3*3 gives 1, where a third cut to ten
// places would give 0.9999999999. Halves round away from zero: 2.345 becomes 2.35, -2.345 becomes
// -2.35, and 100/8 is 12.5 and becomes 13 without decimals.
TEST(AmountExpressionEvaluate, ExactUntilTheFinalRounding)
{
    struct Case {
        const char *text;
        std::optional<int> scale;
        const char *value;
    };
    const Case cases[] = {
        {"1/3*3", std::nullopt, "1"},
        {"1/3", std::nullopt, "0.3333333333"},
        {"2/3", 2, "0.67"},
        {"-2/3", 2, "-0.67"},
        {"0.005", 2, "0.01"},
        {"2.345", 2, "2.35"},
        {"-2.345", 2, "-2.35"},
        {"0/10", 2, "0"},
        {"10-2-3", 2, "5"},
        {"2+3*4", 2, "14"},
        {"(2+3)*4", 2, "20"},
        {"--5", 0, "5"},
        {"100/8", 0, "13"},
        {"1/7*7", 0, "1"},
    };
    for (const auto &c : cases) {
        const auto result = evaluateCanonical(c.text, c.scale);
        ASSERT_TRUE(result.value) << c.text;
        EXPECT_EQ(*result.value, d(c.value)) << c.text;
        EXPECT_FALSE(result.fault);
    }
}

TEST(AmountExpressionEvaluate, ZeroDivisorIsNotCalculable)
{
    // The last divisor is zero only because 1/3*3 is exactly 1. With a rounded third it would be a
    // tiny number and the division would go through.
    for (const char *text : {"10/0", "10/(5-5)", "1/(1/3*3-1)"}) {
        const auto result = evaluateCanonical(text, 2);
        EXPECT_FALSE(result.value) << text;
        EXPECT_EQ(result.fault, AmountExpressionFault::notCalculable) << text;
        EXPECT_TRUE(std::holds_alternative<std::monostate>(result.detail));
    }
}

TEST(AmountExpressionEvaluate, CallsAskTheResolver)
{
    FakeAmountFunctions functions;
    functions.balances.insert(q("Bank"), d("100.50"));
    functions.interests.insert(q("Card"), d("3.25"));

    EXPECT_EQ(evaluateCanonical("Balance(\"Bank\",15)*2", 2, &functions).value, d("201"));
    EXPECT_EQ(evaluateCanonical("Balance(\"Bank\",31-1)", 2, &functions).value, d("100.5"));
    EXPECT_EQ(evaluateCanonical("Balance(\"Bank\",\"2024-01-31\")", 2, &functions).value, d("100.5"));
    EXPECT_EQ(evaluateCanonical("Balance(\"Bank\")", 2, &functions).value, d("100.5"));
    EXPECT_EQ(evaluateCanonical("-Interest(\"Card\")", 2, &functions).value, d("-3.25"));
    // The resolver receives the account, the date and the day. 31-1 arrives already worked out as
    // 30, a quoted date fills the second value and leaves the day empty, and a call with the
    // account alone leaves both empty.
    const std::vector<FakeAmountFunctions::BalanceCall> asked = {
        {q("Bank"), std::nullopt, 15},
        {q("Bank"), std::nullopt, 30},
        {q("Bank"), q("2024-01-31"), std::nullopt},
        {q("Bank"), std::nullopt, std::nullopt},
    };
    EXPECT_EQ(functions.balanceCalls, asked);
    EXPECT_EQ(functions.interestCalls, std::vector<QString> {q("Card")});
}

TEST(AmountExpressionEvaluate, BadDaysOfMonth)
{
    FakeAmountFunctions functions;
    functions.balances.insert(q("Bank"), d("1"));
    // A day has to be a whole number that can occur in a month. The detail is the argument as
    // written, so "16 * 2" is reported and not 32.
    const std::pair<const char *, const char *> cases[] = {
        {"Balance(\"Bank\",0)", "0"},
        {"Balance(\"Bank\",32)", "32"},
        {"Balance(\"Bank\",7.5)", "7.5"},
        {"Balance(\"Bank\", 16 * 2 )", "16 * 2"},
        {"Balance(\"Bank\",-1)", "-1"},
    };
    for (const auto &[text, detail] : cases) {
        const auto result = evaluateCanonical(text, 2, &functions);
        EXPECT_EQ(result.fault, AmountExpressionFault::badDate) << text;
        EXPECT_EQ(std::get<QString>(result.detail), q(detail)) << text;
    }
    // The day is checked before the resolver is asked, so none of these calls may reach it.
    EXPECT_TRUE(functions.balanceCalls.empty());

    // A hand-built tree without day text names the day by its canonical print.
    const AmountCall call {
        q("Balance"), q("Bank"), std::nullopt, parseCanonical(q("(40)")).node, std::nullopt};
    const auto result = evaluateAmountNode(AmountNode {call}, 2, &functions);
    EXPECT_EQ(std::get<QString>(result.detail), q("(40)"));
}

TEST(AmountExpressionEvaluate, FaultsOfCalls)
{
    // No resolver is passed here, so even a well-formed call cannot be calculated.
    EXPECT_EQ(evaluateCanonical("1+Interest(\"Card\")", 2).fault, AmountExpressionFault::notCalculable);

    FakeAmountFunctions functions;
    // The fake knows no accounts at this point. The fault from the resolver ends the whole
    // formula, and its detail names the account.
    const auto unknown = evaluateCanonical("Balance(\"Nope\")*2", 2, &functions);
    EXPECT_EQ(unknown.fault, AmountExpressionFault::unknownAccount);
    EXPECT_EQ(std::get<QString>(unknown.detail), q("Nope"));

    // A fault without a text must arrive as an empty detail and not as an empty string.
    functions.failWith = FunctionFault {AmountExpressionFault::otherCurrency, std::nullopt};
    const auto other = evaluateCanonical("Interest(\"Card\")", 2, &functions);
    EXPECT_EQ(other.fault, AmountExpressionFault::otherCurrency);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(other.detail));
}

TEST(AmountExpressionEvaluate, BothSidesInOrderUntilTheFirstFault)
{
    FakeAmountFunctions functions;
    functions.interests.insert(q("A"), d("1"));
    functions.interests.insert(q("B"), d("2"));
    // The order of the calls matters here, not just the difference 2 - 1: the left side is asked
    // first.
    EXPECT_EQ(evaluateCanonical("Interest(\"B\")-Interest(\"A\")", 2, &functions).value, d("1"));
    EXPECT_EQ(functions.interestCalls, (std::vector<QString> {q("B"), q("A")}));

    // The recorded calls are cleared so that the last check sees only the second formula. X is
    // unknown, so evaluation stops there and A is not asked.
    functions.interestCalls.clear();
    const auto result = evaluateCanonical("Interest(\"X\")+Interest(\"A\")", 2, &functions);
    EXPECT_EQ(std::get<QString>(result.detail), q("X"));
    EXPECT_EQ(functions.interestCalls, std::vector<QString> {q("X")});
}

TEST(AmountExpressionText, FaultNamesAndAmbiguityWording)
{
    // valueNameText gives the bare name and toString puts the type in front. The bare name is what
    // validation places in the "fault" argument.
    EXPECT_EQ(valueNameText(AmountExpressionFault::ambiguousAccountName), q("ambiguousAccountName"));
    EXPECT_EQ(toString(AmountExpressionFault::badDate), q("AmountExpressionFault.badDate"));
    const AmountAmbiguity ambiguity {q("1.234"), q("1,234"), q("1234")};
    // This is the same sentence that ambiguousMessage in validation.cpp puts together, so a change
    // of wording in one place makes the two differ.
    EXPECT_EQ(AppLocalizationsEn().render(ambiguity.message()), q("1.234 can be read two ways. Type 1,234 or 1234."));
    const TextArgs args
        = {{q("typed"), q("1.234")}, {q("decimalReading"), q("1,234")}, {q("wholeReading"), q("1234")}};
    EXPECT_EQ(ambiguity.args(), args);
}

} // namespace
} // namespace tl
