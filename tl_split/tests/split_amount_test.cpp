/*
 * Checks how amounts are shown and how typed text is read back, under point and comma marks.
 * Formatting pads to the currency's digits but never cuts off finer ones. Reading gives no value
 * for text it refuses, so a table entry without an amount means a refusal.
 */
#include "tl_split/split_amount.h"

#include "split_test_support.h"

#include <gtest/gtest.h>

namespace tl::split {
namespace {

using namespace test;

const NumberMarks kPoint;
// The tables below hold references to these two, so the marks have to outlive them.
const NumberMarks kComma {.decimal = QStringLiteral(","), .group = QStringLiteral(".")};

TEST(SplitAmount, ShowsTheCurrencysDigitsOrMoreAndNoGroupMark)
{
    const struct {
        const char *amount;
        const char *currency;
        const NumberMarks &marks;
        int digits;
        const char *text;
    } cases[] = {
        {"12.5", "EUR", kComma, 2, "12,50 EUR"},
        {"0.125", "USD", kPoint, 2, "0.125 USD"},
        {"1234.5", "USD", kPoint, 2, "1234.50 USD"},
        {"1000", "JPY", kPoint, 0, "1000 JPY"},
        {"10", "USD", kPoint, 2, "10.00 USD"},
        {"-3.5", "USD", kPoint, 2, "-3.50 USD"},
        {"1.5", "KWD", kPoint, 3, "1.500 KWD"},
        {"0.0000000000000000000001", "USD", kPoint, 2, "0.0000000000000000000001 USD"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(formatSplitAmount(dec(c.amount), q(c.currency), c.marks, c.digits), q(c.text)) << c.amount;
}

TEST(SplitAmount, TypedTextReadsByTheMarksRule)
{
    const struct {
        const char *text;
        const NumberMarks &marks;
        std::optional<const char *> amount;
    } cases[] = {
        {" 12,5 ", kPoint, "12.5"},
        {"12.50", kPoint, "12.5"},
        {"1,234.50", kPoint, std::nullopt},
        {".5", kPoint, "0.5"},
        {"5.", kPoint, "5"},
        {"2e1", kPoint, "20"},
        {"-", kPoint, std::nullopt},
        {".", kPoint, std::nullopt},
        {"", kPoint, std::nullopt},
        {"12,50", kComma, "12.5"},
        {"1.234,5", kComma, "1234.5"},
        {"  ", kComma, std::nullopt},
        {"abc", kComma, std::nullopt},
    };
    for (const auto &c : cases) {
        const auto read = readSplitAmount(q(c.text), c.marks);
        EXPECT_EQ(read, c.amount ? std::optional(dec(*c.amount)) : std::nullopt) << c.text;
    }
    // Text for editing has no currency, padding or group mark: 1234.50 becomes 1234,5.
    EXPECT_EQ(splitAmountEntryText(dec("1234.50"), kComma), q("1234,5"));
    EXPECT_EQ(splitAmountEntryText(dec("-12.5"), kPoint), q("-12.5"));
}

} // namespace
} // namespace tl::split
