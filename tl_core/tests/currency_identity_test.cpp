/*
 * Checks how currency rows with the same code are treated as one currency, and how exchange rates
 * are reduced once their ids are mapped to the lowest such id. Manually typed rates take
 * precedence over downloaded ones, whatever their dates. For stored rows the typed ones are known
 * only by a set of text keys, built from both ids and the date.
 */
#include "tl_core/finance/currency_identity.h"

#include "test_values.h"

#include <gtest/gtest.h>

#include <vector>

namespace tl {
namespace currency_identity_test {

// The day falls in March 2024, so tests compare dates by a single number. A rate counts as
// downloaded unless typed is passed.
FxRate fx(std::int64_t from, std::int64_t to, const char *value, int day, bool typed = false)
{
    return {.fromCurrencyId = from,
        .toCurrencyId = to,
        .rate = d(value),
        .date = QDate(2024, 3, day),
        .manual = typed};
}

StoredRate stored(std::int64_t from, std::int64_t to, const char *value, int day)
{
    return {.fromCurrencyId = from, .toCurrencyId = to, .date = QDate(2024, 3, day), .rate = d(value)};
}

TEST(CurrencyIdentity, DuplicateCodesMapToTheLowestId)
{
    const std::vector<CurrencyInfo> rows {{.id = 9, .code = "USD"}, {.id = 7, .code = " eur "},
        {.id = 3, .code = "EUR"}, {.id = 5, .code = ""}, {.id = 4, .code = " "}};
    // Codes are compared trimmed and without regard to case, so " eur " joins "EUR" and 7 maps to
    // 3. The empty and the blank code also form a group, mapping 5 to 4. Ids that stay as they
    // are, like 9 and 3, get no entry and map to themselves.
    const SameCurrencyMap same = sameCurrencyIdsOf(rows);
    EXPECT_EQ(same, (SameCurrencyMap {{7, 3}, {5, 4}}));
    EXPECT_EQ(sameCurrencyId(same, 9), 9);
    EXPECT_EQ(sameCurrencyId(same, 7), 3);
    EXPECT_EQ(sameCurrencyId(same, std::optional<std::int64_t>()), std::nullopt);
}

TEST(CurrencyIdentity, ManualRateKeysPadMonthAndDayOnly)
{
    EXPECT_EQ(manualRateKey(3, 12, QDate(2024, 3, 7)), q("3:12:2024-03-07"));
    EXPECT_EQ(manualRateKey(12, 3, QDate(987, 11, 30)), q("12:3:987-11-30"));
}

TEST(CanonicalRates, KeepsOneRatePerCanonicalPair)
{
    const QList<FxRate> twice {fx(3, 9, "1.1", 1), fx(3, 9, "1.2", 2)};
    // With no duplicate currencies the list comes back untouched, even with two rates for one
    // pair.
    EXPECT_EQ(canonicalRates(twice, {}), twice);

    const SameCurrencyMap same {{7, 3}};
    struct Case {
        const char *name;
        QList<FxRate> in;
        QList<FxRate> out;
    };
    // Ids are mapped first, so 7→9 on day 1 competes with 3→9 on day 2 and loses. Typed is weighed
    // before the date, and only a strictly later day replaces a rate of the same kind.
    const Case cases[] = {
        {"within one currency dropped", {fx(3, 7, "1", 1)}, {}},
        {"duplicates compete, later wins", {fx(7, 9, "1.1", 1), fx(3, 9, "1.2", 2)}, {fx(3, 9, "1.2", 2)}},
        {"typed beats a later download", {fx(3, 9, "1.1", 2), fx(3, 9, "1.2", 1, true)},
            {fx(3, 9, "1.2", 1, true)}},
        {"a download never beats a typed rate", {fx(3, 9, "1.2", 1, true), fx(7, 9, "1.1", 5)},
            {fx(3, 9, "1.2", 1, true)}},
        {"equal days: the first stays", {fx(3, 9, "1.1", 2), fx(7, 9, "1.2", 2)}, {fx(3, 9, "1.1", 2)}},
        {"pairs in order first met, directions apart", {fx(9, 7, "0.9", 1), fx(3, 9, "1.1", 1)},
            {fx(9, 3, "0.9", 1), fx(3, 9, "1.1", 1)}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(canonicalRates(c.in, same), c.out) << c.name;
}

TEST(LatestFxRates, ATypedRowOfAPairHidesEveryDownload)
{
    const std::vector<StoredRate> rows {
        stored(3, 9, "1.2", 5), stored(9, 3, "0.9", 1), stored(3, 9, "1.1", 2), stored(3, 4, "2", 1)};
    // The typed key is for 9→3, yet it also hides the 3→9 downloads, even the one of day 5: both
    // directions count as one pair here. The 3→4 rate has no typed row and stays.
    const QSet<QString> typed {manualRateKey(9, 3, QDate(2024, 3, 1))};
    EXPECT_EQ(latestFxRates(rows, typed), (QList<FxRate> {fx(3, 4, "2", 1), fx(9, 3, "0.9", 1, true)}));
}

TEST(LatestFxRates, WithoutTypedKeysEachDirectionGivesItsNewest)
{
    const std::vector<StoredRate> rows {
        stored(3, 9, "1.1", 2), stored(9, 3, "0.9", 1), stored(3, 9, "1.2", 5), stored(3, 9, "1.3", 5)};
    // Two rows of 3→9 share day 5; the first met, 1.2, is kept.
    EXPECT_EQ(latestFxRates(rows, {}), (QList<FxRate> {fx(3, 9, "1.2", 5), fx(9, 3, "0.9", 1)}));
}

TEST(LatestFxRates, DuplicateRowsCountAsTheirCanonicalCurrency)
{
    const SameCurrencyMap same {{7, 3}};
    // The key is made from the row's own ids, before they are made canonical.
    const std::vector<StoredRate> rows {stored(3, 7, "1", 1), stored(7, 9, "1.5", 1), stored(9, 3, "0.7", 4)};
    const QSet<QString> typed {manualRateKey(7, 9, QDate(2024, 3, 1))};
    // 3→7 falls within one currency and is dropped. 7→9 matches its key, becomes 3→9 as a typed
    // rate, and hides the later 9→3 download.
    EXPECT_EQ(latestFxRates(rows, typed, same), (QList<FxRate> {fx(3, 9, "1.5", 1, true)}));
    // No row has the ids 3 and 9 in that order before mapping, so this key matches nothing and
    // both directions remain downloads.
    const QSet<QString> canonicalKey {manualRateKey(3, 9, QDate(2024, 3, 1))};
    EXPECT_EQ(
        latestFxRates(rows, canonicalKey, same), (QList<FxRate> {fx(3, 9, "1.5", 1), fx(9, 3, "0.7", 4)}));
}

} // namespace currency_identity_test
} // namespace tl
