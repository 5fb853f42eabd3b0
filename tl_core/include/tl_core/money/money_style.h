#pragma once

#include "tl_core/money/currency_info.h"
#include "tl_core/money/decimal.h"
#include "tl_core/money/money.h"

#include <QHash>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace tl {

// How the amounts of one currency are written. The default value is the
// style of amounts that have nothing better: US dollars, "$", 2 places.
struct MoneyStyle {
    QString code = QStringLiteral("USD");
    QString symbol = QStringLiteral("$");
    int decimalPlaces = 2;
    NumberMarks marks = {};
    // Stands in while a document's currencies are unread: writes nothing,
    // so no amount is ever shown in a wrong currency.
    bool pending = false;

    [[nodiscard]] QString format(const Decimal &amount) const;
    // What an amount field shows in front of the typed number.
    [[nodiscard]] QString prefix() const;
    // MoneyStyle(USD, $, 2, 1,234.56), for diagnostics.
    [[nodiscard]] QString toString() const;

    // A row's own style, before the document's dollar rule.
    [[nodiscard]] static MoneyStyle of(const CurrencyInfo &row, const NumberMarks &marks = {});
    [[nodiscard]] static MoneyStyle pendingStyle();

    friend bool operator==(const MoneyStyle &, const MoneyStyle &) = default;
};

[[nodiscard]] std::size_t qHash(const MoneyStyle &style, std::size_t seed = 0) noexcept;

// The styles of one document's currencies.
struct DocumentMoneyStyles {
    QHash<std::int64_t, MoneyStyle> byCurrencyId = {};
    // For amounts without a currency, or whose currency has no style.
    MoneyStyle noCurrency = {};
    friend bool operator==(const DocumentMoneyStyles &, const DocumentMoneyStyles &) = default;
};

// Every row's style with the given marks. A base currency written with a bare
// dollar sign owns it: other rows whose sign would read the same get a
// telling one (NZ$, US$, the code).
[[nodiscard]] DocumentMoneyStyles documentMoneyStyles(std::span<const CurrencyInfo> rows,
    std::optional<std::int64_t> baseCurrencyId, const NumberMarks &marks = {});

// The style of `currencyId` when the map has it, else `fallback` (the
// default style when none is given).
[[nodiscard]] MoneyStyle styleOfCurrency(const QHash<std::int64_t, MoneyStyle> &styles,
    std::optional<std::int64_t> currencyId, const std::optional<MoneyStyle> &fallback = std::nullopt);
// As above with a fallback that is at hand: the style found is lent, not
// copied, for as long as the map and the fallback are left alone.
[[nodiscard]] const MoneyStyle &styleOfCurrency(const QHash<std::int64_t, MoneyStyle> &styles,
    std::optional<std::int64_t> currencyId, const MoneyStyle &fallback);
const MoneyStyle &styleOfCurrency(
    const QHash<std::int64_t, MoneyStyle> &, std::optional<std::int64_t>, MoneyStyle &&)
    = delete;

} // namespace tl
