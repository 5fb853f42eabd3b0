#include "tl_state/prefs/system_region.h"

#include <QLocale>
#include <QRegularExpression>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

#include <array>
#include <cstdlib>

namespace tl {

namespace {

bool matches(const QRegularExpression &pattern, QStringView text)
{
    return pattern.match(text).hasMatch();
}

const QRegularExpression &langPattern()
{
    static const QRegularExpression p(QStringLiteral("^[a-z]{2,3}$"));
    return p;
}
const QRegularExpression &countryPattern()
{
    static const QRegularExpression p(QStringLiteral("^[A-Z]{2}$"));
    return p;
}
const QRegularExpression &windowsRegionPattern()
{
    static const QRegularExpression p(QStringLiteral("^(?:[A-Za-z]{2}|[0-9]{3})$"));
    return p;
}
const QRegularExpression &windowsScriptPattern()
{
    static const QRegularExpression p(QStringLiteral("^[A-Za-z]{4}$"));
    return p;
}
const QRegularExpression &regionOverridePattern()
{
    static const QRegularExpression p(
        QStringLiteral("^rg=([a-zA-Z]{2})zzzz$"), QRegularExpression::CaseInsensitiveOption);
    return p;
}

QList<QStringView> splitParts(QStringView name)
{
    static const QRegularExpression separators(QStringLiteral("[_-]"));
    return name.split(separators);
}

struct Replacement {
    const char *from;
    const char *to;
};
constexpr std::array<Replacement, 6> deprecatedRegions {{
    {"BU", "MM"},
    {"DD", "DE"},
    {"FX", "FR"},
    {"TP", "TL"},
    {"YD", "YE"},
    {"ZR", "CD"},
}};
constexpr std::array<Replacement, 5> deprecatedLanguages {{
    {"iw", "he"},
    {"in", "id"},
    {"ji", "yi"},
    {"jw", "jv"},
    {"mo", "ro"},
}};

std::optional<QString> windowsUserLocaleNameNative()
{
#ifdef Q_OS_WIN
    // 85 units: the longest name Windows defines, with its terminating zero.
    std::array<wchar_t, 85> buffer {};
    const int written = GetUserDefaultLocaleName(buffer.data(), static_cast<int>(buffer.size()));
    if (written <= 1)
        return std::nullopt;
    return QString::fromWCharArray(buffer.data(), written - 1);
#else
    return std::nullopt;
#endif
}

} // namespace

QString canonicalRegionCode(QStringView region)
{
    const QString upper = region.toString().toUpper();
    for (const auto &r : deprecatedRegions) {
        if (upper == QLatin1String(r.from))
            return QString::fromLatin1(r.to);
    }
    return upper;
}

QString canonicalLanguageCode(QStringView language)
{
    const QString lower = language.toString().toLower();
    for (const auto &r : deprecatedLanguages) {
        if (lower == QLatin1String(r.from))
            return QString::fromLatin1(r.to);
    }
    return lower;
}

std::optional<RegionLocale> regionFromWindowsName(QStringView name)
{
    if (name.isEmpty())
        return std::nullopt;
    const auto parts = splitParts(name);
    const QString language = parts[0].toString().toLower();
    if (!matches(langPattern(), language))
        return std::nullopt;
    const qsizetype at = parts.size() >= 2 && matches(windowsScriptPattern(), parts[1]) ? 2 : 1;
    if (parts.size() <= at || !matches(windowsRegionPattern(), parts[at]))
        return std::nullopt;
    return RegionLocale {language, parts[at].toString().toUpper()};
}

std::optional<QString> regionOverride(QStringView name)
{
    const qsizetype at = name.indexOf(QLatin1Char('@'));
    if (at < 0)
        return std::nullopt;
    for (const auto piece : name.mid(at + 1).split(QLatin1Char(';'))) {
        const auto match = regionOverridePattern().match(piece);
        if (!match.hasMatch())
            continue;
        const QString region = match.captured(1).toUpper();
        if (region != QLatin1String("ZZ"))
            return region;
    }
    return std::nullopt;
}

std::optional<RegionLocale> localeFromName(QStringView name)
{
    if (name.isEmpty())
        return std::nullopt;
    QStringView base = name;
    if (const qsizetype dot = base.indexOf(QLatin1Char('.')); dot >= 0)
        base = base.left(dot);
    if (const qsizetype at = base.indexOf(QLatin1Char('@')); at >= 0)
        base = base.left(at);
    const auto parts = splitParts(base);
    const QString language = parts[0].toString().toLower();
    if (!matches(langPattern(), language))
        return std::nullopt;
    if (auto region = regionOverride(name))
        return RegionLocale {language, *region};
    if (parts.size() < 2)
        return std::nullopt;
    const QString region = parts.last().toString().toUpper();
    if (!matches(countryPattern(), region))
        return std::nullopt;
    return RegionLocale {language, region};
}

LocaleNameSources LocaleNameSources::forThisProcess()
{
    return {
        .windowsUserLocaleName = windowsUserLocaleNameNative,
        .environment = [](const char *name) { return qEnvironmentVariable(name); },
        .systemLocaleName = [] { return QLocale::system().name(); },
    };
}

std::optional<RegionLocale> readSystemRegion(const LocaleNameSources &sources)
{
    try {
        if (sources.windowsUserLocaleName) {
            if (const auto name = sources.windowsUserLocaleName()) {
                if (auto region = regionFromWindowsName(*name))
                    return region;
            }
        }
        // The process's locale name: the first variable that is set wins, as
        // the C library decides it.
        QString name;
        if (sources.environment) {
            for (const char *variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
                name = sources.environment(variable);
                if (!name.isEmpty())
                    break;
            }
        }
        if (name.isEmpty() && sources.systemLocaleName)
            name = sources.systemLocaleName();
        return localeFromName(name);
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<RegionLocale> readSystemNumberRegion(const LocaleNameSources &sources)
{
    return readSystemRegion(sources);
}

bool systemNumberRegionWasRead(const LocaleNameSources &sources)
{
    return readSystemNumberRegion(sources).has_value();
}

} // namespace tl
