#pragma once

#include <QString>
#include <QStringView>

#include <functional>
#include <optional>

namespace tl {

// A region as the date order and number marks read it: a lower-case language
// code and an upper-case region code (two letters, or three digits such as
// 419 from a Windows name).
struct RegionLocale {
    QString language;
    QString region;

    friend bool operator==(const RegionLocale &, const RegionLocale &) = default;
};

// The region code with the deprecated codes read as their replacements (BU as
// MM, DD as DE, ...), in upper case.
[[nodiscard]] QString canonicalRegionCode(QStringView region);
// The language code with the deprecated codes read as their replacements
// ("iw" as "he", "in" as "id", ...), in lower case.
[[nodiscard]] QString canonicalLanguageCode(QStringView language);

// A Windows locale name (en-US, sr-Latn-RS, es-419) as a region; none when it
// names no region.
[[nodiscard]] std::optional<RegionLocale> regionFromWindowsName(QStringView name);
// A POSIX or BCP 47 locale name (en_US.UTF-8, de_DE@euro, en_US@rg=gbzzzz).
[[nodiscard]] std::optional<RegionLocale> localeFromName(QStringView name);
// The region of an "rg=xxzzzz" modifier after the first at sign, when it is
// not ZZ.
[[nodiscard]] std::optional<QString> regionOverride(QStringView name);

// Where the process's locale names come from; the application reads the
// environment and Qt, tests give fixed names.
struct LocaleNameSources {
    // The Windows user default locale name; none off Windows or on failure.
    std::function<std::optional<QString>()> windowsUserLocaleName;
    // An environment variable; empty when unset.
    std::function<QString(const char *)> environment;
    // The locale name the runtime reports for the system (QLocale::system()).
    std::function<QString()> systemLocaleName;

    [[nodiscard]] static LocaleNameSources forThisProcess();
};

// The system's region: the Windows user locale, else the process's locale
// name (LC_ALL, LC_MESSAGES, LANG, then the runtime's). Never fails.
[[nodiscard]] std::optional<RegionLocale> readSystemRegion(const LocaleNameSources &sources);
// The region for numbers: the system region, read the same way.
[[nodiscard]] std::optional<RegionLocale> readSystemNumberRegion(const LocaleNameSources &sources);
// Whether the number region came from the operating system at all.
[[nodiscard]] bool systemNumberRegionWasRead(const LocaleNameSources &sources);

} // namespace tl
