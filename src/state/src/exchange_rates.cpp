/*
 * Turns the store's currency and exchange rate rows into the state layer's plain structs.
 */
#include "tl_state/exchange_rates.h"

#include "tl_store/currency_store.h"

namespace tl {

CurrencyInfo currencyInfoOf(const db::Currency &row)
{
    return {row.id, row.code, row.name, row.symbol, int(row.decimalPlaces)};
}

// `typedKeys` has to hold keys as db::manualRateKey forms them, or no rate is marked.
QList<RateInfo> rateInfosOf(const QList<db::ExchangeRate> &rows, const QSet<QString> &typedKeys)
{
    QList<RateInfo> out;
    out.reserve(rows.size());
    for (const db::ExchangeRate &r : rows)
        out.append({r.id, r.fromCurrencyId, r.toCurrencyId, r.date, r.rate,
            typedKeys.contains(db::manualRateKey(r.fromCurrencyId, r.toCurrencyId, r.date))});
    return out;
}

} // namespace tl
