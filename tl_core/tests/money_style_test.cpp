/*
 * Checks how currency rows become money styles and what text those styles write. A row goes alone
 * through MoneyStyle::of, which picks a symbol from that row's own fields, or with its neighbours
 * through documentMoneyStyles, where the base currency's id can change the dollar signs of the
 * other rows. The second path yields styles keyed by row id and one more for amounts with no
 * currency. styleOfCurrency then looks up a style by id and falls back when there is none.
 */
#include "tl_core/money/money_style.h"

#include "test_values.h"

#include <gtest/gtest.h>

#include <vector>

namespace tl {
namespace money_style_test {

// An empty symbol leaves the choice of sign to the code under test.
CurrencyInfo row(std::int64_t id, const char *code, const char *symbol = "", int places = 2)
{
    return {.id = id, .code = q(code), .name = q(code), .symbol = q(symbol), .decimalPlaces = places};
}

TEST(MoneyStyle, FormatsSignSymbolGroupsAndPlaces)
{
    struct Case {
        MoneyStyle style;
        const char *amount;
        const char *text;
    };
    const NumberMarks commaMarks {.decimal = QStringLiteral(","), .group = QStringLiteral(".")};
    // The empty braces stand for the default style: USD, "$", two places. -0.004 rounds to zero
    // and must lose its minus as well. A symbol that ends in a letter is set off by a space, so
    // "CHF 1,234.50" but "CA$1,234.50". With no places, 1234.5 rounds up to 1,235.
    const Case cases[] = {
        {{}, "-0.004", "$0.00"},
        {{}, "-1234.5", "-$1,234.50"},
        {{.code = "CHF", .symbol = "CHF"}, "1234.5", "CHF 1,234.50"},
        {{.code = "CAD", .symbol = "CA$"}, "1234.5", "CA$1,234.50"},
        {{.code = "CLP", .symbol = "CLP", .decimalPlaces = 0}, "1234.5", "CLP 1,235"},
        {{}, "999", "$999.00"},
        {{}, "1000", "$1,000.00"},
        {{.code = "SEK", .symbol = "kr", .marks = commaMarks}, "1234.5", "kr 1.234,50"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.style.format(d(c.amount)), q(c.text)) << c.text;
}

TEST(MoneyStyle, PendingWritesNothingAndNamesItself)
{
    const MoneyStyle pending = MoneyStyle::pendingStyle();
    EXPECT_EQ(pending.format(d("12.5")), QString());
    EXPECT_EQ(pending.toString(), q("MoneyStyle.pending"));
    // A style whose code and symbol are empty is still not the pending one, so the two must
    // compare unequal.
    EXPECT_NE(pending, (MoneyStyle {.code = {}, .symbol = {}}));
    EXPECT_EQ(MoneyStyle {}.toString(), q("MoneyStyle(USD, $, 2, 1,234.56)"));
    // Equal styles must hash alike, or a QHash keyed by them would miss its entries.
    EXPECT_EQ(qHash(MoneyStyle {}), qHash(MoneyStyle {}));
}

TEST(MoneyStyle, PlainStyleOfARow)
{
    struct Case {
        CurrencyInfo row;
        const char *symbol;
    };
    // A typed symbol is trimmed and kept unless it is empty or only repeats the code in some
    // letter case. Then the sign comes from the table, and a code without an entry serves as its
    // own symbol. The table lookup ignores blanks and case, so " usd " finds "$".
    const Case cases[] = {
        {row(1, "EUR", "eur"), "€"}, // repeats the code: the table's sign
        {row(1, "EUR", " € "), "€"},
        {row(1, "EUR", "Euro"), "Euro"},
        {row(1, "EUR"), "€"},
        {row(1, "ABC"), "ABC"},
        {row(1, "ABC", "abc"), "abc"}, // no table entry: kept as typed
        {row(1, " usd "), "$"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(MoneyStyle::of(c.row).symbol, q(c.symbol))
            << c.row.code.toStdString() << "/" << c.row.symbol.toStdString();
    EXPECT_EQ(MoneyStyle::of(row(1, "ABC")).format(d("12")), q("ABC 12.00"));
    // Only the lookup cleans the code; the style keeps it as the row has it.
    EXPECT_EQ(MoneyStyle::of(row(1, " usd ")).code, q(" usd "));
}

TEST(DocumentMoneyStyles, ADollarBaseOwnsTheBareSign)
{
    // The base is AUD, with no symbol typed. It takes the bare "$", so the other dollar rows need
    // their own signs even where "$" was typed, as for NZD. The euro sign can't be confused with
    // it and stays.
    const std::vector<CurrencyInfo> rows {
        row(1, "AUD"), row(2, "NZD", "$"), row(3, "CAD"), row(4, "USD", "$"), row(5, "EUR")};
    const DocumentMoneyStyles styles = documentMoneyStyles(rows, 1);
    EXPECT_EQ(styles.byCurrencyId[1].format(d("1234.5")), q("$1,234.50"));
    EXPECT_EQ(styles.byCurrencyId[2].format(d("1234.5")), q("NZ$1,234.50"));
    EXPECT_EQ(styles.byCurrencyId[3].format(d("1234.5")), q("CA$1,234.50"));
    EXPECT_EQ(styles.byCurrencyId[4].symbol, q("US$"));
    EXPECT_EQ(styles.byCurrencyId[5].symbol, q("€"));
    // The fallback is the USD row's style after the rule, so it shows "US$" too.
    EXPECT_EQ(styles.noCurrency, styles.byCurrencyId[4]);

    // Without a USD row the fallback is ruled as one.
    const std::vector<CurrencyInfo> noUsd {row(1, "AUD"), row(2, "MXN", "$")};
    EXPECT_EQ(documentMoneyStyles(noUsd, 1).noCurrency.symbol, q("US$"));
    const std::vector<CurrencyInfo> usdBase {row(1, "USD", "$"), row(2, "MXN", "$")};
    EXPECT_EQ(documentMoneyStyles(usdBase, 1).byCurrencyId[2].symbol, q("MX$"));
}

TEST(DocumentMoneyStyles, ATypedBaseSymbolIsTheRuleAndOtherBasesHaveNone)
{
    // The three rows share one symbol, and only the base row may keep it. NZD moves to its own
    // dollar sign, XYZ to its code.
    const std::vector<CurrencyInfo> rows {row(1, "AUD", "AU$"), row(2, "NZD", "AU$"), row(3, "XYZ", "AU$")};
    const DocumentMoneyStyles typed = documentMoneyStyles(rows, 1);
    EXPECT_EQ(typed.byCurrencyId[1].symbol, q("AU$"));
    EXPECT_EQ(typed.byCurrencyId[2].symbol, q("NZ$"));
    EXPECT_EQ(typed.byCurrencyId[3].symbol, q("XYZ")); // no table sign, no dollar code

    // With a euro base no dollar is set apart, so USD and CAD both keep the typed "$".
    const std::vector<CurrencyInfo> euro {row(1, "EUR"), row(2, "USD", "$"), row(3, "CAD", "$")};
    const DocumentMoneyStyles plain = documentMoneyStyles(euro, 1);
    EXPECT_EQ(plain.byCurrencyId[2].symbol, q("$"));
    EXPECT_EQ(plain.byCurrencyId[3].symbol, q("$"));
    // A base id with no row, and no base at all, apply no rule.
    EXPECT_EQ(documentMoneyStyles(euro, 99).byCurrencyId[2].symbol, q("$"));
    EXPECT_EQ(documentMoneyStyles(euro, std::nullopt).byCurrencyId[3].symbol, q("$"));
}

TEST(DocumentMoneyStyles, NoCurrencyStyleTakesTheLowestUsdRowAndTheMarks)
{
    const NumberMarks commaMarks {.decimal = QStringLiteral(","), .group = QStringLiteral(".")};
    // Both USD rows qualify for the fallback. Id 4 wins over id 9 although it is listed later and
    // its code needs trimming and a change of case to match.
    const std::vector<CurrencyInfo> rows {row(9, "USD", "U$", 3), row(4, " usd ", "", 2), row(2, "EUR")};
    const DocumentMoneyStyles styles = documentMoneyStyles(rows, 2, commaMarks);
    EXPECT_EQ(styles.noCurrency.code, q(" usd "));
    EXPECT_EQ(styles.noCurrency.marks, commaMarks);

    // With no rows at all, the fallback is the default USD style with the caller's marks.
    const DocumentMoneyStyles empty = documentMoneyStyles({}, std::nullopt, commaMarks);
    EXPECT_TRUE(empty.byCurrencyId.isEmpty());
    EXPECT_EQ(empty.noCurrency, (MoneyStyle {.marks = commaMarks}));
}

TEST(DocumentMoneyStyles, StyleOfCurrencyFallsBack)
{
    const QHash<std::int64_t, MoneyStyle> styles {{1, {.code = "EUR", .symbol = "€"}}};
    const MoneyStyle fallback {.code = "GBP", .symbol = "£"};
    // Id 1 has a style, id 2 has none and takes the given fallback. An absent id without a
    // fallback argument gives the default style.
    EXPECT_EQ(styleOfCurrency(styles, 1).symbol, q("€"));
    EXPECT_EQ(styleOfCurrency(styles, 2, fallback), fallback);
    EXPECT_EQ(styleOfCurrency(styles, std::nullopt), MoneyStyle {});
}

} // namespace money_style_test
} // namespace tl
