/*
 * Translates the stored name of a quote source into a provider id, ignoring case and outer white
 * space; quoteProviderForVintraSource hands a name it does not know back unchanged.
 */
#include "tl_models/legacy_import/data_sources.h"

namespace tl {

std::optional<QString> providerIdOfSourceName(const QString &stored)
{
    const QString key = stored.trimmed().toLower();
    if (key == QLatin1StringView("yahoo finance"))
        return QStringLiteral("yahoo");
    if (key == QLatin1StringView("alpha vantage"))
        return QStringLiteral("alphavantage");
    if (key == QLatin1StringView("finnhub"))
        return QStringLiteral("finnhub");
    return std::nullopt;
}

QString quoteProviderForVintraSource(const QString &source)
{
    return providerIdOfSourceName(source).value_or(source);
}

} // namespace tl
