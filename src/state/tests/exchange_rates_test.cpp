/*
 * Turns stored exchange rates and currencies into the values shown for them, and checks that a
 * rate counts as typed only if its pair and date are in the set of manual keys. The functions are
 * called on hand-made rows, without a database.
 */
#include "tl_state/exchange_rates.h"

#include "tl_store/currency_store.h"

#include <gtest/gtest.h>

namespace tl {
namespace {

TEST(RateInfos, KeepTheStoredOrderAndMarkTheTypedRates)
{
    db::ExchangeRate fetched;
    fetched.id = 4;
    fetched.fromCurrencyId = 2;
    fetched.toCurrencyId = 1;
    fetched.date = QDate(2026, 5, 20);
    fetched.rate = Decimal::parse(QStringLiteral("1.0823456789"));
    db::ExchangeRate typed = fetched;
    typed.id = 3;
    typed.date = QDate(2026, 4, 1);
    // The key names the pair in its stored direction: the other way is not it.
    const QSet<QString> keys
        = {db::manualRateKey(2, 1, QDate(2026, 4, 1)), db::manualRateKey(1, 2, fetched.date)};

    // The input has id 4 before id 3, so sorting by id or by date, oldest first, would swap them.
    const QList<RateInfo> infos = rateInfosOf({fetched, typed}, keys);
    ASSERT_EQ(infos.size(), 2);
    EXPECT_EQ(infos[0], (RateInfo {4, 2, 1, QDate(2026, 5, 20), fetched.rate, false}));
    EXPECT_EQ(infos[1].id, 3);
    EXPECT_TRUE(infos[1].typed);

    db::Currency euro;
    euro.id = 2;
    euro.code = QStringLiteral("EUR");
    euro.name = QStringLiteral("Euro");
    euro.symbol = QStringLiteral("€");
    euro.decimalPlaces = 2;
    EXPECT_EQ(currencyInfoOf(euro), (CurrencyInfo {2, u"EUR"_qs, u"Euro"_qs, u"€"_qs, 2}));
}

} // namespace
} // namespace tl
