#pragma once

#include "tl_core/finance/exchange.h"
#include "tl_core/money/currency_info.h"
#include "tl_core/money/decimal.h"

#include <QDate>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <cstdint>
#include <optional>
#include <span>

namespace tl {

// Currency id → the id it counts as: the lowest id among the rows of the same
// trimmed, upper-cased code. Only ids that are not their own canonical id are
// held.
using SameCurrencyMap = QHash<std::int64_t, std::int64_t>;

[[nodiscard]] SameCurrencyMap sameCurrencyIdsOf(std::span<const CurrencyInfo> rows);
[[nodiscard]] std::int64_t sameCurrencyId(const SameCurrencyMap &same, std::int64_t currencyId);
[[nodiscard]] std::optional<std::int64_t> sameCurrencyId(
    const SameCurrencyMap &same, std::optional<std::int64_t> currencyId);

// "from:to:yyyy-MM-dd": the mark of a typed rate in the document's list, the
// year unpadded. It names a stored direction.
[[nodiscard]] QString manualRateKey(std::int64_t fromCurrencyId, std::int64_t toCurrencyId, QDate day);

// One rate per directed pair of canonical ids: a typed rate beats a
// downloaded one whatever their days, then the later day; on equal terms the
// first met stays. Rates within one currency are dropped. With an empty map
// the list is returned as it is.
[[nodiscard]] QList<FxRate> canonicalRates(const QList<FxRate> &rates, const SameCurrencyMap &same);

// A live exchange-rate row as stored.
struct StoredRate {
    std::int64_t fromCurrencyId = 0;
    std::int64_t toCurrencyId = 0;
    QDate date {};
    Decimal rate {};
    friend bool operator==(const StoredRate &, const StoredRate &) = default;
};

// The rates conversions use. A pair with a typed row gives its newest typed
// row alone, in the row's direction; any other pair gives its newest row in
// each stored direction. Downloaded rates come first, then the typed ones.
[[nodiscard]] QList<FxRate> latestFxRates(
    std::span<const StoredRate> rows, const QSet<QString> &typedKeys, const SameCurrencyMap &same = {});

} // namespace tl
