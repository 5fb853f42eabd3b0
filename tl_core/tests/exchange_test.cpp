/*
 * Checks how a rate between two currencies is found in a list and then applied to amounts. The
 * plain lookup tries the same currency, the direct rate, the inverse of the opposite one, and
 * finally falls back to 1. A second lookup may also go through a base currency, multiplying two
 * legs. The conversions build on such rates: one flags the fallback in its result, the other gives
 * no result when a rate is missing.
 */
#include "tl_core/finance/exchange.h"

#include "test_values.h"

#include <gtest/gtest.h>

#include <vector>

namespace tl {
namespace {

constexpr std::int64_t USD = 1, EUR = 2, JPY = 3, GBP = 4, CHF = 5;

// The date is the same throughout, so where a list has two rates for one pair, only their order
// can decide between them.
FxRate rate(std::int64_t from, std::int64_t to, const char *value)
{
    return {.fromCurrencyId = from, .toCurrencyId = to, .rate = d(value), .date = QDate(2025, 1, 2)};
}

TEST(Exchange, FindsRateDirectlyInverselyOrFallsBack)
{
    struct Case {
        const char *name;
        std::vector<FxRate> rates;
        std::int64_t from, to;
        const char *rate;
        FxRateSource source;
    };
    // The first entry of a pair settles the matter even when it is zero: a zero direct rate leads
    // to the fallback of 1, not to a later entry or the opposite rate. An inverse that ends is
    // exact, like 1/0.8 = 1.25. One that does not is cut at 10 places: 1/1.1 gives 0.9090909090,
    // which reads 0.909090909 without its last zero.
    const Case cases[] = {
        {"same currency, empty list", {}, USD, USD, "1", FxRateSource::same},
        {"same currency ignores a listed rate", {rate(USD, USD, "2")}, USD, USD, "1", FxRateSource::same},
        {"direct", {rate(USD, EUR, "0.9"), rate(EUR, USD, "1.2")}, USD, EUR, "0.9", FxRateSource::direct},
        {"direct preferred to inverse", {rate(USD, EUR, "0.9"), rate(EUR, USD, "1.2")}, EUR, USD, "1.2",
            FxRateSource::direct},
        {"inverse with finite expansion", {rate(USD, EUR, "0.8")}, EUR, USD, "1.25", FxRateSource::inverse},
        {"inverse cut at 10 places", {rate(USD, JPY, "3")}, JPY, USD, "0.3333333333", FxRateSource::inverse},
        {"inverse cut drops trailing zero", {rate(USD, EUR, "1.1")}, EUR, USD, "0.909090909",
            FxRateSource::inverse},
        {"inverse of a small rate", {rate(JPY, USD, "0.0064")}, USD, JPY, "156.25", FxRateSource::inverse},
        {"zero direct falls back despite usable opposite", {rate(USD, EUR, "0"), rate(EUR, USD, "1.1")}, USD,
            EUR, "1", FxRateSource::fallback},
        {"zero opposite falls back", {rate(EUR, USD, "0")}, USD, EUR, "1", FxRateSource::fallback},
        {"first entry of a pair wins", {rate(USD, EUR, "0.9"), rate(USD, EUR, "0.95")}, USD, EUR, "0.9",
            FxRateSource::direct},
        {"first zero entry of a pair wins", {rate(USD, EUR, "0"), rate(USD, EUR, "0.95")}, USD, EUR, "1",
            FxRateSource::fallback},
        {"first opposite entry wins", {rate(EUR, USD, "0.8"), rate(EUR, USD, "0.5")}, USD, EUR, "1.25",
            FxRateSource::inverse},
        {"no rate", {rate(USD, EUR, "0.9")}, GBP, CHF, "1", FxRateSource::fallback},
    };
    for (const Case &c : cases) {
        const FxLookup found = findRateDetailed(c.rates, c.from, c.to);
        EXPECT_EQ(found.rate, d(c.rate)) << c.name << ": " << found.rate;
        // The source is checked apart from the rate, because a rate of 1 may come from the same
        // currency or from the fallback.
        EXPECT_EQ(found.source, c.source) << c.name << ": " << toString(found.source).toStdString();
    }
}

TEST(Exchange, BridgesThroughTheBaseOnlyWhenBothLegsAreKnown)
{
    const std::vector<FxRate> rates = {rate(GBP, EUR, "1.15"), rate(EUR, CHF, "0.95"), rate(USD, EUR, "0.8")};
    struct Case {
        const char *name;
        std::int64_t from, to;
        std::optional<std::int64_t> base;
        const char *rate;
        FxRateSource source;
    };
    // GBP to CHF through EUR is 1.15 × 0.95 = 1.0925. The other way both legs are inverted and cut
    // first, 1.0526315789 × 0.8695652173, which gives the 20 places expected below. A base equal
    // to either end adds no new route, and one unknown leg is enough to bring the fallback.
    const Case cases[] = {
        {"both legs direct", GBP, CHF, EUR, "1.0925", FxRateSource::viaBase},
        {"one leg inverse", USD, CHF, EUR, "0.76", FxRateSource::viaBase},
        // Each leg is cut on its own; the product is kept exact.
        {"legs inverse both ways", CHF, GBP, EUR, "0.91533180764302059497", FxRateSource::viaBase},
        {"no base", GBP, CHF, std::nullopt, "1", FxRateSource::fallback},
        {"base is the from currency", GBP, CHF, GBP, "1", FxRateSource::fallback},
        {"base is the to currency", GBP, CHF, CHF, "1", FxRateSource::fallback},
        {"unknown leg to the base", JPY, CHF, EUR, "1", FxRateSource::fallback},
        {"unknown leg from the base", GBP, JPY, EUR, "1", FxRateSource::fallback},
        {"a found pair is not bridged", GBP, EUR, USD, "1.15", FxRateSource::direct},
        {"same currency", JPY, JPY, EUR, "1", FxRateSource::same},
    };
    for (const Case &c : cases) {
        const FxLookup found = findRateThroughBase(rates, c.from, c.to, c.base);
        EXPECT_EQ(found.rate, d(c.rate)) << c.name << ": " << found.rate;
        EXPECT_EQ(found.source, c.source) << c.name << ": " << toString(found.source).toStdString();
    }
}

TEST(Exchange, ConvertsExactlyAndMarksTheFallback)
{
    const std::vector<FxRate> rates = {rate(USD, EUR, "0.9"), rate(GBP, EUR, "1.15"), rate(EUR, CHF, "0.95")};
    EXPECT_EQ(
        convertDetailed(d("100"), rates, USD, EUR), (FxConversion {.amount = d("90"), .fallback = false}));
    // The amount is not rounded to the currency's usual places: 12.34 × 0.9 stays 11.106.
    EXPECT_EQ(convertDetailed(d("12.34"), rates, USD, EUR),
        (FxConversion {.amount = d("11.106"), .fallback = false}));
    // With no rate the amount comes back unchanged, so only the flag tells it from a real
    // conversion at 1.
    EXPECT_EQ(
        convertDetailed(d("100"), rates, USD, JPY), (FxConversion {.amount = d("100"), .fallback = true}));
    EXPECT_EQ(
        convertDetailed(d("-7.5"), rates, EUR, EUR), (FxConversion {.amount = d("-7.5"), .fallback = false}));
    // Conversion never bridges: GBP→CHF would be known through EUR.
    EXPECT_TRUE(convertDetailed(d("10"), rates, GBP, CHF).fallback);
}

TEST(Exchange, ConvertsCashAtTheLatestRateThroughTheBaseOnly)
{
    const std::vector<FxRate> rates = {rate(EUR, USD, "1.1"), rate(USD, JPY, "150")};
    // The amount is in EUR and goes through USD to JPY: 10 × 1.1 × 150 = 1650.
    EXPECT_EQ(convertCashAtLatestRate(d("10"), USD, 0, EUR, rates, JPY), d("1650"));
    // Here the target is the base itself, so only the first leg counts: 10.004 × 1.1 = 11.0044,
    // which comes out as 11 at 2 places.
    EXPECT_EQ(convertCashAtLatestRate(d("10.004"), USD, 2, EUR, rates, USD), d("11"));
    // Without a base there is no result, and no fallback of 1 is used in its place.
    EXPECT_EQ(convertCashAtLatestRate(d("10"), std::nullopt, 0, EUR, rates, JPY), std::nullopt);
    // With EUR or JPY as the base, a direct EUR to JPY rate would be needed. The list has none,
    // and the route through USD is not tried.
    EXPECT_EQ(convertCashAtLatestRate(d("10"), EUR, 0, EUR, rates, JPY), std::nullopt);
    EXPECT_EQ(convertCashAtLatestRate(d("10"), JPY, 0, EUR, rates, JPY), std::nullopt);
}

TEST(Exchange, WritesTheSourceAsItsTextForm)
{
    // The text form carries the type name as well as the value, as the coded enumerations' does.
    EXPECT_EQ(toString(FxRateSource::same), QStringLiteral("FxRateSource.same"));
    EXPECT_EQ(toString(FxRateSource::viaBase), QStringLiteral("FxRateSource.viaBase"));
}

} // namespace
} // namespace tl
