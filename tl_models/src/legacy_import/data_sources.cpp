#include "tl_models/legacy_import/data_sources.h"

namespace tl {

QString quoteProviderForVintraSource(const QString &source)
{
    const QString key = source.trimmed().toLower();
    if (key == QLatin1StringView("yahoo finance"))
        return QStringLiteral("yahoo");
    if (key == QLatin1StringView("alpha vantage"))
        return QStringLiteral("alphavantage");
    if (key == QLatin1StringView("finnhub"))
        return QStringLiteral("finnhub");
    return source;
}

} // namespace tl
