#pragma once

#include "tl_core/money/currency_info.h"
#include "tl_core/money/decimal.h"

#include <QDate>
#include <QList>
#include <QSet>
#include <QString>

#include <cstdint>

namespace tl {

namespace db {
struct Currency;
struct ExchangeRate;
} // namespace db

// A stored rate: one unit of the `from` currency is worth `rate` units of the
// `to` currency on `date`. Typed: the user typed it, so it wins over fetched
// rates of the pair.
struct RateInfo {
    std::int64_t id = 0;
    std::int64_t fromCurrencyId = 0;
    std::int64_t toCurrencyId = 0;
    QDate date;
    Decimal rate;
    bool typed = false;
    friend bool operator==(const RateInfo &, const RateInfo &) = default;
};

[[nodiscard]] CurrencyInfo currencyInfoOf(const db::Currency &row);
// The rates in their stored order, each marked typed when the document's
// list of typed rates holds its key.
[[nodiscard]] QList<RateInfo> rateInfosOf(
    const QList<db::ExchangeRate> &rows, const QSet<QString> &typedKeys);

} // namespace tl
