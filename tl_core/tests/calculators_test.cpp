/*
 * Checks a loan, a mortgage and a savings calculator together with the helpers around them:
 * rounding to two decimals, stepping a date by one month, and reading typed numbers. Each
 * calculator returns an optional. An empty one means the term is too long to calculate, while a
 * filled one may still hold infinity or NaN, which isFinite() reports. The schedules are checked
 * from both ends: first and last rows by hand-worked values, and totals against sums over the
 * rows.
 */
#include "tl_core/calculators/calc_dates.h"
#include "tl_core/calculators/calc_input.h"
#include "tl_core/calculators/calc_rounding.h"
#include "tl_core/calculators/loan_calculator.h"
#include "tl_core/calculators/mortgage_calculator.h"
#include "tl_core/calculators/savings_calculator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tl {
namespace {

// Rounding looks at the binary value of the double, not at its decimal spelling. 2.675 is stored
// slightly below 2.675 and gives 2.67, while 0.125 and 0.375 are exact ties and go away from zero,
// to 0.13 and 0.38. A negative value that rounds to nothing loses its sign, so -0.001 prints as
// 0.00.
TEST(CalcFixed2, RoundsTheExactBinaryValue)
{
    const std::pair<double, const char *> rows[] = {
        {87.9158872, "87.92"},
        {0.125, "0.13"},
        {2.675, "2.67"},
        {-0.001, "0.00"},
        {-0.005, "-0.01"},
        {-0.0, "0.00"},
        {0.0, "0.00"},
        {1.005, "1.00"},
        {-2.5, "-2.50"},
        {1e20, "100000000000000000000.00"},
        {0.995, "0.99"},
        {0.375, "0.38"},
        {-0.375, "-0.38"},
        {5e-324, "0.00"},
        {123456.789, "123456.79"},
        {std::numeric_limits<double>::infinity(), "Infinity"},
        {-std::numeric_limits<double>::infinity(), "-Infinity"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
    };
    for (const auto &[value, text] : rows)
        EXPECT_EQ(calcFixed2(value), QString::fromLatin1(text)) << value;
}

// A date on the last day of its month moves to the last day of the next, so 28 February 2025 goes
// to 31 March. The function sees just one date and cannot know the day a series began with: 30
// January goes to 28 February, and a second step from there gives 31 March, not 30 March.
TEST(CalcNextMonth, KeepsTheDayOrFallsToTheMonthEnd)
{
    const std::pair<QDate, QDate> rows[] = {
        {QDate(2025, 1, 31), QDate(2025, 2, 28)},
        {QDate(2025, 2, 28), QDate(2025, 3, 31)},
        {QDate(2025, 3, 31), QDate(2025, 4, 30)},
        {QDate(2025, 4, 30), QDate(2025, 5, 31)},
        {QDate(2025, 1, 30), QDate(2025, 2, 28)},
        {QDate(2025, 1, 15), QDate(2025, 2, 15)},
        {QDate(2024, 1, 29), QDate(2024, 2, 29)},
        {QDate(2024, 2, 29), QDate(2024, 3, 31)},
        {QDate(2025, 12, 31), QDate(2026, 1, 31)},
        {QDate(2025, 12, 5), QDate(2026, 1, 5)},
        {QDate(2025, 3, 30), QDate(2025, 4, 30)},
    };
    for (const auto &[from, to] : rows)
        EXPECT_EQ(calcNextMonth(from), to) << from.toString(Qt::ISODate).toStdString();
    // An invalid date stays invalid instead of turning into some default day.
    EXPECT_FALSE(calcNextMonth(QDate()).isValid());
}

// Blank input counts as zero, but text that cannot be read in full gives an empty optional, so
// callers can tell an untouched field from a mistyped one. Integers are accepted up to both exact
// ends of the 64-bit range, and one step beyond is refused rather than wrapped or clamped.
TEST(CalcInput, ReadsFieldsOrGivesNothing)
{
    const std::pair<const char *, std::optional<std::int64_t>> ints[] = {
        {" +42 ", 42},
        {"-7", -7},
        {"", 0},
        {"   ", 0},
        {"4.2", std::nullopt},
        {"1e3", std::nullopt},
        {"12a", std::nullopt},
        {"+", std::nullopt},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},
        {"9999999999", 9999999999},
    };
    for (const auto &[text, expected] : ints)
        EXPECT_EQ(parseCalcInt(QString::fromLatin1(text)), expected) << text;
    EXPECT_EQ(parseCalcInt(QStringLiteral("\u0664\u0662")), std::nullopt); // digits, but not ASCII

    // Default marks are the decimal point with the comma for groups, as the 1,234.5 case below
    // shows.
    const NumberMarks point;
    const NumberMarks comma {.decimal = QStringLiteral(","), .group = QStringLiteral(".")};
    EXPECT_EQ(parseCalcNumber(QString(), point), 0.0);
    EXPECT_EQ(parseCalcNumber(QStringLiteral("  "), point), 0.0);
    EXPECT_EQ(parseCalcNumber(QStringLiteral("1,234.5"), point), 1234.5);
    EXPECT_EQ(parseCalcNumber(QStringLiteral(" 1.234,5 "), comma), 1234.5);
    EXPECT_EQ(parseCalcNumber(QStringLiteral("abc"), point), std::nullopt);
    // A 1 followed by 400 zeros is beyond the largest double, about 1.8e308. It is refused here,
    // so no infinity gets into a calculation by way of a field.
    EXPECT_EQ(parseCalcNumber(QStringLiteral("1") + QString(400, QLatin1Char('0')), point), std::nullopt);
}

TEST(CalculateLoan, AmortisesToZero)
{
    // The arguments are months, amount and yearly percent. The monthly rate is 10 / 1200, and the
    // annuity over 12 months comes to 87.92.
    const auto loan = calculateLoan(12, 1000, 10);
    ASSERT_TRUE(loan);
    EXPECT_EQ(calcFixed2(loan->payment), QStringLiteral("87.92"));
    // This has to be an ASSERT, since front() and back() below are undefined on an empty vector.
    ASSERT_EQ(loan->rows.size(), 12u);
    EXPECT_EQ(loan->rows.front().number, 1);
    EXPECT_DOUBLE_EQ(loan->rows.front().interest, 1000 * 10.0 / 1200);
    // Twelve rounded subtractions may leave a tiny remainder, hence a tolerance instead of an
    // exact zero.
    EXPECT_NEAR(loan->rows.back().balance, 0.0, 1e-9);
    double interest = 0;
    for (const auto &row : loan->rows) {
        // Holds for the last row too: the final payment is not adjusted to absorb a rounding
        // remainder.
        EXPECT_DOUBLE_EQ(row.principal + row.interest, loan->payment);
        interest += row.interest;
    }
    EXPECT_DOUBLE_EQ(loan->totalInterest, interest);
    EXPECT_TRUE(loan->isFinite());

    // At rate zero the annuity formula would be 0 / 0, so the payment has to be the plain share,
    // 1200 / 12 = 100.
    const auto free = calculateLoan(12, 1200, 0);
    ASSERT_TRUE(free);
    EXPECT_EQ(free->payment, 100.0);
    for (const auto &row : free->rows)
        EXPECT_EQ(row.interest, 0.0);
    EXPECT_EQ(free->totalInterest, 0.0);

    // A term of zero or less is a valid, empty loan and not a refusal; the empty optional is kept
    // for terms that are too long.
    for (const std::int64_t none : {std::int64_t {0}, std::int64_t {-5}, std::int64_t {INT64_MIN}}) {
        const auto empty = calculateLoan(none, 1000, 5);
        ASSERT_TRUE(empty);
        EXPECT_EQ(empty->payment, 0.0);
        EXPECT_EQ(empty->totalInterest, 0.0);
        EXPECT_TRUE(empty->rows.empty());
    }
}

TEST(CalculateLoan, NonFiniteResultsAreFlagged)
{
    // 1 + r == 1: the annuity divides by zero.
    const auto tiny = calculateLoan(12, 1000, 1e-14);
    // 1e-14 / 1200 is about 8e-18, far below what a double can add to 1. The optional is still
    // filled, so a caller has to ask isFinite() before showing the numbers.
    ASSERT_TRUE(tiny);
    EXPECT_TRUE(std::isinf(tiny->payment));
    EXPECT_FALSE(tiny->isFinite());
    const auto nan = calculateLoan(12, std::numeric_limits<double>::quiet_NaN(), 5);
    ASSERT_TRUE(nan);
    EXPECT_FALSE(nan->isFinite());
}

TEST(Calculators, TermsBeyondOneHundredYearsAreNotCalculable)
{
    // The limit itself is still allowed: 1200 months, which is 100 years.
    EXPECT_TRUE(calculateLoan(maxCalcMonths, 1000, 5));
    EXPECT_EQ(calculateLoan(maxCalcMonths, 1000, 5)->rows.size(), 1200u);
    EXPECT_EQ(calculateLoan(maxCalcMonths + 1, 1000, 5), std::nullopt);
    EXPECT_EQ(calculateLoan(9999999999, 1000, 5), std::nullopt);
    EXPECT_EQ(calculateLoan(INT64_MAX, 1000, 5), std::nullopt);

    const QDate closing(2025, 1, 31);
    EXPECT_EQ(calculateMortgage({.closingDate = closing, .years = 100, .loanAmount = 1000})->months, 1200);
    // Years must be checked before they are multiplied by 12. 768614336404564651 * 12 lies just
    // above INT64_MAX and would wrap to a negative term, and INT64_MIN * 12 would wrap to 0; both
    // would then pass for an empty schedule.
    for (const std::int64_t years : {std::int64_t {101}, std::int64_t {9999999999}, std::int64_t {INT64_MAX},
             std::int64_t {768614336404564651}, std::int64_t {INT64_MIN}})
        EXPECT_EQ(
            calculateMortgage({.closingDate = closing, .years = years, .loanAmount = 1000}), std::nullopt)
            << years;

    // 1200 monthly rows plus the closing row.
    EXPECT_EQ(calculateSavings({.months = 1200, .startDate = closing})->rows.size(), 1201u);
    EXPECT_EQ(calculateSavings({.months = 1201, .startDate = closing}), std::nullopt);
    EXPECT_EQ(calculateSavings({.months = 9999999999, .startDate = closing}), std::nullopt);
}

TEST(CalculateMortgage, PaymentDatesTaxesAndInsurance)
{
    // The closing date is a month end, so the due dates below must follow the month ends, with the
    // first payment one month after closing.
    const auto m = calculateMortgage({.closingDate = QDate(2025, 1, 31),
        .years = 30,
        .annualRatePercent = 0,
        .homeValue = 100000,
        .loanAmount = 80000,
        .annualInsurance = 600,
        .annualTax = 1200});
    ASSERT_TRUE(m);
    EXPECT_EQ(m->months, 360);
    ASSERT_EQ(m->rows.size(), 360u);
    // The monthly payment includes a twelfth of the tax, 100, and of the insurance, 50. What is
    // left is 80000 / 360 = 222.22.
    EXPECT_EQ(calcFixed2(m->payment - 100 - 50), QStringLiteral("222.22"));
    EXPECT_EQ(m->rows[0].date, QDate(2025, 2, 28));
    EXPECT_EQ(m->rows[1].date, QDate(2025, 3, 31));
    EXPECT_EQ(m->rows[2].date, QDate(2025, 4, 30));
    EXPECT_EQ(m->rows.back().date, QDate(2055, 1, 31));
    EXPECT_EQ(m->rows[0].tax, 100.0);
    EXPECT_EQ(m->rows[0].insurance, 50.0);
    EXPECT_DOUBLE_EQ(m->rows[0].principal, 80000.0 / 360);
    EXPECT_NEAR(m->rows.back().balance, 0.0, 1e-6);
    EXPECT_EQ(m->totalPmi, 0.0); // the first payment already brings the balance under 80 %
    EXPECT_EQ(m->totalInterest, 0.0);
    EXPECT_TRUE(m->isFinite());

    // Without a term there is no loan part, yet the payment still carries the monthly tax, 120 /
    // 12 = 10.
    const auto none = calculateMortgage(
        {.closingDate = QDate(2025, 1, 1), .years = 0, .loanAmount = 1000, .annualTax = 120});
    ASSERT_TRUE(none);
    EXPECT_EQ(none->payment, 10.0);
    EXPECT_TRUE(none->rows.empty());
}

TEST(CalculateMortgage, MortgageInsuranceWhileAboveEightyPercent)
{
    const auto m = calculateMortgage({.closingDate = QDate(2025, 1, 15),
        .years = 30,
        .annualRatePercent = 6,
        .homeValue = 100000,
        .loanAmount = 90000});
    ASSERT_TRUE(m);
    bool crossed = false;
    int charged = 0;
    // Whether a row is charged depends on its own balance after the payment, compared with 80 % of
    // the home value. The charge stays at 37.5 while the balance falls, so it does not follow the
    // current balance.
    for (const auto &row : m->rows) {
        if (row.balance > 80000) {
            EXPECT_FALSE(crossed) << "the balance only falls";
            EXPECT_EQ(row.pmi, 37.5);
            ++charged;
        } else {
            crossed = true;
            EXPECT_EQ(row.pmi, 0.0);
        }
        // Mortgage insurance is added to the row's total and is not part of m->payment.
        EXPECT_DOUBLE_EQ(row.total, m->payment + row.pmi);
    }
    // Both checks make sure that each branch of the loop ran; otherwise a schedule staying on one
    // side of the limit would pass unnoticed.
    EXPECT_TRUE(crossed);
    EXPECT_GT(charged, 0);
    EXPECT_DOUBLE_EQ(m->totalPmi, 37.5 * charged);

    const auto atEighty = calculateMortgage({.closingDate = QDate(2025, 1, 15),
        .years = 30,
        .annualRatePercent = 6,
        .homeValue = 100000,
        .loanAmount = 80000});
    EXPECT_EQ(atEighty->totalPmi, 0.0);
    // With a home value of 0 there is no ratio to compare, and nothing is charged although 90000
    // is above 80 % of 0.
    const auto noHome = calculateMortgage({.closingDate = QDate(2025, 1, 15),
        .years = 30,
        .annualRatePercent = 6,
        .homeValue = 0,
        .loanAmount = 90000});
    EXPECT_EQ(noHome->totalPmi, 0.0);
}

TEST(CalculateSavings, FirstMonthEarnsNothingAndAClosingRowFollows)
{
    const auto s = calculateSavings({.months = 12,
        .startDate = QDate(2025, 1, 31),
        .annualRatePercent = 5,
        .monthlyDeposit = 100,
        .openingBalance = 0});
    ASSERT_TRUE(s);
    ASSERT_EQ(s->rows.size(), 13u);
    // The first row falls on the start date itself, unlike a mortgage, whose first row is a month
    // later.
    EXPECT_EQ(s->rows[0], (SavingsRow {1, QDate(2025, 1, 31), 100.0, 0.0, 100.0}));
    // Interest is earned on the balance of the row before, so this month's deposit does not count
    // yet: 100 * 5 % / 12 is about 0.42.
    EXPECT_DOUBLE_EQ(s->rows[1].interest, 100 * 5.0 / 100 / 12);
    EXPECT_EQ(s->rows[1].date, QDate(2025, 2, 28));
    EXPECT_EQ(s->rows[11].number, 12);
    // The closing row adds the interest of the twelfth month without a deposit. Its empty number
    // and deposit set it apart from the monthly rows.
    const auto &closing = s->rows[12];
    EXPECT_EQ(closing.number, std::nullopt);
    EXPECT_EQ(closing.deposit, std::nullopt);
    EXPECT_EQ(closing.date, QDate(2026, 1, 31));
    EXPECT_DOUBLE_EQ(closing.interest, s->rows[11].balance * 5 / 100 / 12);
    EXPECT_DOUBLE_EQ(closing.balance, s->rows[11].balance + closing.interest);
    EXPECT_EQ(s->total, closing.balance);
    double interest = 0;
    for (const auto &row : s->rows)
        interest += row.interest;
    EXPECT_DOUBLE_EQ(s->totalInterest, interest);
    EXPECT_TRUE(s->isFinite());

    // Zero months leave just the closing row, dated on the start day, with no interest and no
    // deposit taken.
    const auto none = calculateSavings({.months = 0,
        .startDate = QDate(2025, 3, 9),
        .annualRatePercent = 5,
        .monthlyDeposit = 100,
        .openingBalance = 250});
    ASSERT_TRUE(none);
    EXPECT_EQ(
        none->rows, (std::vector<SavingsRow> {{std::nullopt, QDate(2025, 3, 9), std::nullopt, 0.0, 250.0}}));
    EXPECT_EQ(none->total, 250.0);

    // A negative term has no closing row either, unlike zero months, but the total still gives the
    // opening balance.
    const auto negative
        = calculateSavings({.months = -3, .startDate = QDate(2025, 3, 9), .openingBalance = 250});
    ASSERT_TRUE(negative);
    EXPECT_TRUE(negative->rows.empty());
    EXPECT_EQ(negative->total, 250.0);
    EXPECT_EQ(negative->totalInterest, 0.0);

    // The second deposit brings the sum to about 2e308, beyond the range of a double. The result
    // is still returned, and isFinite() reports it.
    const auto overflowing = calculateSavings(
        {.months = 12, .startDate = QDate(2025, 1, 1), .annualRatePercent = 5, .monthlyDeposit = 1e308});
    EXPECT_FALSE(overflowing->isFinite());
}

} // namespace
} // namespace tl
