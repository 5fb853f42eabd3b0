/*
 * Works out the user's language and region from the names the platform gives. On Windows the user
 * locale name is tried first; otherwise, or if it has no usable region, a name from the
 * environment or QLocale is parsed. The sources are passed in as functions, so callers can replace
 * them, and an exception from one counts as no region. The canonical code helpers serve separately
 * for comparing codes, as the parsers here keep deprecated ones unchanged.
 */
#include "tl_state/prefs/system_region.h"

#include "tl_core/ascii.h"

#include <QLocale>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

#include <array>
#include <cstdlib>

namespace tl {

namespace {

// Locale names are plain ASCII codes, checked by hand: a start reads one,
// and a pattern engine would be mapped and compiled for it.
bool isLanguageCode(QStringView text)
{
    return allOf(text, 2, 3, isAsciiLower);
}
bool isCountryCode(QStringView text)
{
    return allOf(text, 2, 2, isAsciiUpper);
}
// Windows names may carry a numeric area such as 419 in place of two letters.
bool isWindowsRegion(QStringView text)
{
    return allOf(text, 2, 2, isAsciiLetter) || allOf(text, 3, 3, isAsciiDigit);
}
bool isWindowsScript(QStringView text)
{
    return allOf(text, 4, 4, isAsciiLetter);
}

// The region of a "rg=xxzzzz" modifier, any case.
std::optional<QStringView> regionModifier(QStringView piece)
{
    // Nine characters are "rg=", a two-letter region and "zzzz", as in "rg=gbzzzz".
    if (piece.size() != 9 || !piece.startsWith(u"rg=", Qt::CaseInsensitive)
        || !piece.endsWith(u"zzzz", Qt::CaseInsensitive))
        return std::nullopt;
    const QStringView region = piece.mid(3, 2);
    if (!allOf(region, 2, 2, isAsciiLetter))
        return std::nullopt;
    return region;
}

// The loop runs one step past the end to close the last piece, so even an empty name yields one
// part and parts[0] exists. The views point into the given name, which must outlive them.
QList<QStringView> splitParts(QStringView name)
{
    QList<QStringView> parts;
    qsizetype from = 0;
    for (qsizetype i = 0; i <= name.size(); ++i) {
        if (i == name.size() || name[i] == u'_' || name[i] == u'-') {
            parts.append(name.mid(from, i - from));
            from = i + 1;
        }
    }
    return parts;
}

struct Replacement {
    const char *from;
    const char *to;
};
// Each target is itself current, so one pass is enough and no chain of replacements has to be
// followed.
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
    // The count includes the terminating zero: 0 means failure and 1 an empty name. Above that,
    // one is taken off to keep the zero out of the string.
    if (written <= 1)
        return std::nullopt;
    return QString::fromWCharArray(buffer.data(), written - 1);
#else
    return std::nullopt;
#endif
}

} // namespace

// Takes any case and maps an old code to its successor, so "bu" gives "MM". Other text comes back
// upper-cased without being checked, and empty stays empty.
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

// Reads names such as "it-IT" or "sr-Latn-RS". Parts after the region are ignored, and a name
// without a region, such as "zh-Hant", gives nullopt.
std::optional<RegionLocale> regionFromWindowsName(QStringView name)
{
    if (name.isEmpty())
        return std::nullopt;
    const auto parts = splitParts(name);
    const QString language = parts[0].toString().toLower();
    if (!isLanguageCode(language))
        return std::nullopt;
    // A four-letter second part is a script, which moves the region to the third place.
    const qsizetype at = parts.size() >= 2 && isWindowsScript(parts[1]) ? 2 : 1;
    if (parts.size() <= at || !isWindowsRegion(parts[at]))
        return std::nullopt;
    return RegionLocale {language, parts[at].toString().toUpper()};
}

// Looks for a region modifier after the "@", among pieces parted by semicolons:
// "en_US@currency=USD;rg=gbzzzz" gives "GB". A piece naming ZZ is passed over and the search goes
// on.
std::optional<QString> regionOverride(QStringView name)
{
    const qsizetype at = name.indexOf(QLatin1Char('@'));
    if (at < 0)
        return std::nullopt;
    for (const auto piece : name.mid(at + 1).split(QLatin1Char(';'))) {
        const auto modifier = regionModifier(piece);
        if (!modifier)
            continue;
        const QString region = modifier->toString().toUpper();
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
    // Cuts the encoding and then the modifiers, so "it_IT.UTF-8@euro" is read as "it_IT".
    if (const qsizetype dot = base.indexOf(QLatin1Char('.')); dot >= 0)
        base = base.left(dot);
    if (const qsizetype at = base.indexOf(QLatin1Char('@')); at >= 0)
        base = base.left(at);
    const auto parts = splitParts(base);
    const QString language = parts[0].toString().toLower();
    if (!isLanguageCode(language))
        return std::nullopt;
    // Needs the full name, as the modifiers are already cut from base. It comes before the size
    // check so that "en@rg=gbzzzz" yields a region although its base has none.
    if (auto region = regionOverride(name))
        return RegionLocale {language, *region};
    if (parts.size() < 2)
        return std::nullopt;
    // The last part is taken, which skips a script: "zh_Hant_TW" gives TW. Numeric areas are
    // refused here, unlike in Windows names.
    const QString region = parts.last().toString().toUpper();
    if (!isCountryCode(region))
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

// The first source with a name decides, even if that name does not parse: with LC_ALL set to "C",
// a LANG of "it_IT.UTF-8" is not consulted and the result is nullopt.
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
        // QLocale is asked just when the variables are unset or empty.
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

// Reads the sources afresh rather than remembering an earlier result.
bool systemNumberRegionWasRead(const LocaleNameSources &sources)
{
    return readSystemNumberRegion(sources).has_value();
}

} // namespace tl
