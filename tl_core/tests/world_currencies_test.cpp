/*
 * Pins down the world currency table and the helpers that answer questions about codes or clean
 * amount text. The table is checked first as a whole, then through lookups by code. The later
 * tests pass codes and amounts as a user might type them, with stray blanks and lower case, and
 * compare exact results.
 */
#include "tl_core/money/world_currencies.h"

#include "test_values.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tl {
namespace {

TEST(WorldCurrencies, TableIsOrderedAndComplete)
{
    const auto &all = worldCurrencies();
    ASSERT_EQ(all.size(), 154u);
    EXPECT_TRUE(
        std::is_sorted(all.begin(), all.end(), [](const auto &a, const auto &b) { return a.code < b.code; }));
    // Finding no equal neighbours proves the codes unique only because the order was checked just
    // before: sorting puts duplicates side by side.
    EXPECT_EQ(std::adjacent_find(
                  all.begin(), all.end(), [](const auto &a, const auto &b) { return a.code == b.code; }),
        all.end());
    // The three counts add up to the table size, 131 + 16 + 7 = 154, so no row can have another
    // number of minor digits. A row added or removed changes the size and one of these counts.
    const auto withDigits = [&](int n) {
        return std::count_if(all.begin(), all.end(), [n](const auto &c) { return c.minorDigits == n; });
    };
    EXPECT_EQ(withDigits(2), 131);
    EXPECT_EQ(withDigits(0), 16);
    EXPECT_EQ(withDigits(3), 7);
    EXPECT_EQ(all.front().label(), q("AED — UAE Dirham"));
    EXPECT_EQ(all.back().code, q("ZWG"));
}

TEST(WorldCurrencies, LooksUpRowsByTrimmedUpperCode)
{
    const auto usd = worldCurrencyByCode(q("  usd "));
    ASSERT_TRUE(usd);
    EXPECT_EQ(*usd, (WorldCurrency {q("USD"), q("US Dollar"), q("$"), 2}));
    EXPECT_EQ(worldCurrencyByCode(q("EUR"))->label(), q("EUR — Euro"));
    EXPECT_EQ(worldCurrencyByCode(q("TOP"))->name, q("Pa’anga"));
    EXPECT_EQ(worldCurrencyByCode(q("XOF"))->symbol, q("F CFA"));
    EXPECT_EQ(worldCurrencyByCode(q("CNY"))->symbol, q("CN¥"));
    EXPECT_EQ(worldCurrencyByCode(q("CHF"))->symbol, q("CHF"));
    // XAU has no row here, yet isIsoCurrencyCode accepts it below: being an ISO code does not
    // imply a table entry.
    EXPECT_FALSE(worldCurrencyByCode(q("XAU")));
    EXPECT_FALSE(worldCurrencyByCode(q("")));
}

TEST(WorldCurrencies, CodeQuestions)
{
    struct Case {
        const char *code;
        int digits;
        bool iso;
        bool bareDollar;
    };
    // Codes that are empty or unknown, such as "ABC", still get 2 digits, so the digit count alone
    // never tells whether a code exists.
    const Case cases[] = {
        {"JPY", 0, true, false},
        {"kwd", 3, true, false},
        {"XAU", 2, true, false},
        {"", 2, false, false},
        {"DEM", 2, true, false},
        {"ABC", 2, false, false},
        {"eur ", 2, true, false},
        {"sgd", 2, true, true},
        {"TWD", 2, true, false},
        {"CLP", 0, true, true},
        {"USD", 2, true, true},
        {"XXX", 2, true, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(minorUnitDigitsOf(q(c.code)), c.digits) << c.code;
        EXPECT_EQ(isIsoCurrencyCode(q(c.code)), c.iso) << c.code;
        EXPECT_EQ(hasBareDollarSign(q(c.code)), c.bareDollar) << c.code;
    }
}

TEST(WorldCurrencies, DropsSignsAndTableCodes)
{
    // At most one code goes from each end: "USD 12 EUR" loses both, while "USD EUR 5" keeps "EUR
    // 5". DEM stays although it counts as an ISO code.
    const std::pair<const char *, const char *> cases[] = {
        {"US$ 1,234", "1,234"},
        {"€12", "12"},
        {"CHF 12", "12"},
        {"12 DEM", "12 DEM"},
        {"USD EUR 5", "EUR 5"},
        {"12.50 eur", "12.50"},
        {"abc 12", "abc 12"},
        {"R$ 5", "5"},
        {"5 ₹", "5"},
        {"USD 12 EUR", "12"},
        {"  12  ", "12"},
    };
    for (const auto &[text, dropped] : cases)
        EXPECT_EQ(dropCurrencySigns(q(text)), q(dropped)) << text;
    // Unlike dropCurrencySigns, which leaves "1,234" as typed, this also removes the group commas.
    EXPECT_EQ(stripCurrencyMarks(q("$1,234.50")), q("1234.50"));
    EXPECT_EQ(stripCurrencyMarks(q("1,234.50 USD")), q("1234.50"));
}

} // namespace
} // namespace tl
