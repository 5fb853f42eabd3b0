/*
 * Selects the rates between one currency and the base currency, decides which of them is in use,
 * and prepares rate and date texts for display and entry. unitsOfBase brings a rate stored in
 * either direction to base units per one unit of the currency, and rateEditStart builds its entry
 * text on that.
 */
#include "tl_ui_settings/currency_rates.h"

#include <QLocale>
#include <QRegularExpression>

#include <algorithm>

namespace tl {

CurrencyRates ratesForCurrency(const QList<RateInfo> &all, std::int64_t baseId, std::int64_t currencyId)
{
    CurrencyRates out;
    for (const RateInfo &rate : all) {
        const bool toBase = rate.fromCurrencyId == currencyId && rate.toCurrencyId == baseId;
        const bool fromBase = rate.fromCurrencyId == baseId && rate.toCurrencyId == currencyId;
        if (toBase || fromBase)
            out.all.append(rate);
    }
    // Newest first, so the searches below stop at the latest match; rates of the same date keep
    // their input order.
    std::stable_sort(
        out.all.begin(), out.all.end(), [](const RateInfo &a, const RateInfo &b) { return a.date > b.date; });
    const auto first = [&](auto &&test) -> std::optional<RateInfo> {
        const auto it = std::find_if(out.all.begin(), out.all.end(), test);
        return it == out.all.end() ? std::nullopt : std::optional(*it);
    };
    // A typed rate wins even over a newer one that is not typed. Next comes the newest rate quoted
    // from the currency, then the newest in either direction.
    out.inUse = first([](const RateInfo &r) { return r.typed; });
    if (!out.inUse)
        out.inUse = first([&](const RateInfo &r) { return r.fromCurrencyId == currencyId; });
    if (!out.inUse && !out.all.isEmpty())
        out.inUse = out.all.front();
    return out;
}

Decimal unitsOfBase(const RateInfo &rate, std::int64_t currencyId)
{
    if (rate.fromCurrencyId == currencyId)
        return rate.rate;
    // Zero has no inverse, so it is returned as it is; rateEditStart tests for it and keeps the
    // stored direction.
    if (rate.rate.isZero())
        return rate.rate;
    // Stored the other way round: 0.25 from base to currency gives 4 base units.
    return Decimal(1).dividedBy(rate.rate, kRatePlaces);
}

QString formatRate(const Decimal &value, const NumberMarks &marks)
{
    // Six places, then the trailing zeros go: 1.250000 becomes 1.25 and 3.000000 becomes 3.
    QString text = value.rounded(6).toFixed(6);
    if (text.contains(QLatin1Char('.')))
        text.replace(QRegularExpression(QStringLiteral("\\.?0+$")), QString());
    if (text == QLatin1String("-0"))
        text = QStringLiteral("0");
    return withDecimalMark(text, marks);
}

RateEditStart rateEditStart(const RateInfo &rate, std::int64_t currencyId, const NumberMarks &marks)
{
    const Decimal units = unitsOfBase(rate, currencyId);
    if (rate.fromCurrencyId == currencyId || units.isZero())
        return {rate.fromCurrencyId == currencyId, amountEntryText(rate.rate, marks)};
    return {true, amountEntryText(units, marks)};
}

std::optional<Qt::DayOfWeek> firstWeekdayForRegion(const std::optional<RegionLocale> &region)
{
    if (!region || region->region.isEmpty())
        return std::nullopt;
    const QLocale::Territory territory = QLocale::codeToTerritory(region->region);
    if (territory == QLocale::AnyTerritory)
        return std::nullopt;
    return QLocale(QLocale::codeToLanguage(region->language), territory).firstDayOfWeek();
}

QString dateEntryHint(DateOrder order)
{
    switch (order) {
    case DateOrder::dayFirst:
        return QStringLiteral("dd/mm/yyyy");
    case DateOrder::monthFirst:
        return QStringLiteral("mm/dd/yyyy");
    case DateOrder::yearFirst:
        return QStringLiteral("yyyy-mm-dd");
    }
    return {};
}

DateTexts dateTextsFor(const AtelioDateFormat &format, const std::optional<RegionLocale> &region)
{
    // The lambdas hold their own copy of format, so they can outlive the argument.
    return {format,
        {firstWeekdayForRegion(region), dateEntryHint(format.order()),
            [format](QDate day) { return format.shortText(day); },
            [format](const QString &text) { return format.tryParse(text); }}};
}

} // namespace tl
