/*
 * Checks how stored preference codes and system locale names become the language, date order,
 * number marks and theme in use. A locale name is first reduced to a language and region; an
 * explicit choice wins over that region, and the automatic choice follows it. The functions work
 * on the values passed in, and the system's own settings are replaced by lambdas, so the results
 * do not depend on the machine. Most tests walk a table and print the failing input.
 */
#include "tl_state/prefs/formats.h"
#include "tl_state/prefs/system_region.h"
#include "tl_state/prefs/theme_choice.h"

#include <gtest/gtest.h>

#include <map>

namespace tl {
namespace {

// Returns an optional so that it can be passed and compared directly. An empty region is still a
// present value, unlike nullopt.
std::optional<RegionLocale> regionLocale(const char *language, const char *region)
{
    return RegionLocale {QString::fromLatin1(language), QString::fromLatin1(region)};
}

TEST(ThemeChoice, DecodesEachFieldOnItsOwnAndRoundTrips)
{
    struct Case {
        const char *text;
        ThemeChoice expected;
    };
    // The fields are preset, accent, mode and colorblind flag, split by bars. A bad field does not
    // spoil the others: abc gives no accent, mode 9 ends up as dark and -3 as system, and a flag
    // other than 1 reads as false. An empty preset falls back to the default, an unknown one is
    // kept, and a fifth field is ignored.
    const Case cases[] = {
        {"", {}},
        {"slate_teal||0|0", {}},
        {"indigo|abc|9|1",
            {.presetId = QStringLiteral("indigo"), .mode = ThemeMode::dark, .colorblind = true}},
        {"indigo|4293870660|2|1",
            {.presetId = QStringLiteral("indigo"),
                .customAccent = 0xFFEF4444u,
                .mode = ThemeMode::dark,
                .colorblind = true}},
        {"|4293870660", {.customAccent = 0xFFEF4444u}},
        {"x||-3|1", {.presetId = QStringLiteral("x"), .colorblind = true}},
        {"x||1|true|extra", {.presetId = QStringLiteral("x"), .mode = ThemeMode::light}},
        {"unknown_preset", {.presetId = QStringLiteral("unknown_preset")}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ThemeChoice::decode(QString::fromLatin1(c.text)), c.expected) << c.text;

    EXPECT_EQ(ThemeChoice {}.encode(), QStringLiteral("slate_teal||0|0"));
    for (const auto mode : {ThemeMode::system, ThemeMode::light, ThemeMode::dark}) {
        for (const bool flag : {false, true}) {
            // The accent is always set here, so the round trip covers a filled second field; the
            // default choice above covers the empty one.
            const ThemeChoice choice {
                .presetId = QStringLiteral("p"), .customAccent = 7u, .mode = mode, .colorblind = flag};
            EXPECT_EQ(ThemeChoice::decode(choice.encode()), choice) << choice.encode().toStdString();
        }
    }
}

TEST(ThemeChoice, APresetDropsTheCustomAccentWhichKeepsThePreset)
{
    // A field left out of copyWith keeps its value, which is why indigo survives the second call.
    const ThemeChoice accented
        = ThemeChoice {}.copyWith({.presetId = QStringLiteral("indigo")}).copyWith({.customAccent = 1u});
    EXPECT_EQ(accented.presetId, QStringLiteral("indigo"));
    // Since leaving the accent out means keeping it, removing it needs the separate clearCustom
    // flag.
    EXPECT_EQ(accented.copyWith({.presetId = QStringLiteral("rose"), .clearCustom = true}).customAccent,
        std::nullopt);
}

TEST(Choices, DecodeOnlyTheirExactCodes)
{
    EXPECT_EQ(decodeLanguageChoice(u"auto"), LanguageChoice::automatic);
    EXPECT_EQ(decodeLanguageChoice(u"it"), LanguageChoice::italian);
    // Codes are compared with their case, and the name of a choice is not its code: automatic is
    // stored as auto.
    EXPECT_EQ(decodeLanguageChoice(u"EN"), std::nullopt);
    EXPECT_EQ(decodeLanguageChoice(u"automatic"), std::nullopt);
    EXPECT_EQ(decodeDateFormatChoice(u"ymd"), DateFormatChoice::yearMonthDay);
    EXPECT_EQ(decodeDateFormatChoice(u"YMD"), std::nullopt);
    EXPECT_EQ(decodeNumberFormatChoice(u"ap"), NumberFormatChoice::apostrophePoint);
    EXPECT_EQ(decodeNumberFormatChoice(u""), std::nullopt);
    for (const auto c :
        {NumberFormatChoice::automatic, NumberFormatChoice::commaPoint, NumberFormatChoice::pointComma,
            NumberFormatChoice::spaceComma, NumberFormatChoice::apostrophePoint})
        EXPECT_EQ(decodeNumberFormatChoice(storedCode(c)), c);

    // Only English has a message table: the other languages follow the system.
    EXPECT_EQ(resolveAppLocale(LanguageChoice::english, enabledLanguages()), QStringLiteral("en"));
    // Italian is a valid stored code, as decoded above, yet resolves to nothing while its language
    // is not enabled.
    EXPECT_EQ(resolveAppLocale(LanguageChoice::italian, enabledLanguages()), std::nullopt);
    EXPECT_EQ(offeredLanguageChoices(enabledLanguages()),
        (QList {LanguageChoice::automatic, LanguageChoice::english}));
}

TEST(Locales, ResolveTheShownLocaleAndTheFormattingDefault)
{
    // A choice counts by its language code, retired codes read as current.
    EXPECT_EQ(resolveAppLocale(LanguageChoice::english, {QStringLiteral("en_GB")}), QStringLiteral("en"));
    // The automatic choice resolves to nothing even when English is enabled; the system's locale
    // is then left to decide.
    EXPECT_EQ(resolveAppLocale(LanguageChoice::automatic, {QStringLiteral("en")}), std::nullopt);
    EXPECT_EQ(resolveAppLocale(LanguageChoice::spanish, {QStringLiteral("en"), QStringLiteral("it")}),
        std::nullopt);
    // Case and separator do not matter in the enabled list, and the answer is the bare language
    // code.
    EXPECT_EQ(resolveAppLocale(LanguageChoice::english, {QStringLiteral("EN-us")}), QStringLiteral("en"));

    const QStringList enabled {QStringLiteral("en"), QStringLiteral("he")};
    EXPECT_EQ(shownLocale(QStringLiteral("he"), QStringLiteral("en_US"), enabled), QStringLiteral("he"));
    // The old code iw matches the enabled he, but the system's name is returned unchanged, with
    // its region.
    EXPECT_EQ(shownLocale(std::nullopt, QStringLiteral("iw_IL"), enabled), QStringLiteral("iw_IL"));
    // German is not enabled, so the system locale gives way to English.
    EXPECT_EQ(shownLocale(std::nullopt, QStringLiteral("de_DE"), enabled), QStringLiteral("en"));

    // English gets en_US even from en_GB. Other names keep their region and are only put in
    // standard form: case, separator and the old code iw for he.
    const std::map<QString, QString> defaults {
        {QStringLiteral("en"), QStringLiteral("en_US")},
        {QStringLiteral("en_GB"), QStringLiteral("en_US")},
        {QStringLiteral("de-ch"), QStringLiteral("de_CH")},
        {QStringLiteral("iw_IL"), QStringLiteral("he_IL")},
        {QStringLiteral("it"), QStringLiteral("it")},
        {QStringLiteral("zh_hant_tw"), QStringLiteral("zh_Hant_TW")},
    };
    for (const auto &[locale, expected] : defaults)
        EXPECT_EQ(formattingDefaultLocale(locale), expected) << locale.toStdString();
}

TEST(DateFormat, RegionsPickTheOrder)
{
    const AtelioDateFormat dmy(DateOrder::dayFirst);
    // Day and month are both at most 12, so a swapped order would still look like a date and only
    // the exact text tells them apart.
    const QDate day(2026, 3, 5);
    // The map is keyed by pointer, so its order is not that of the text. That does no harm here,
    // as it is only walked and each entry stands alone.
    const std::map<const char *, const char *> shortByRegion {
        {"US", "03/05/2026"},
        {"DE", "05/03/2026"},
        {"JP", "2026-03-05"},
        {"", "03/05/2026"},
        {"BU", "05/03/2026"},
        {"ZA", "2026-03-05"},
        {"PH", "03/05/2026"},
        {"419", "05/03/2026"},
    };
    for (const auto &[region, text] : shortByRegion) {
        const AtelioDateFormat format(dateOrderFor(DateFormatChoice::automatic, regionLocale("en", region)));
        EXPECT_EQ(format.shortText(day), QString::fromLatin1(text)) << region;
    }
    EXPECT_EQ(dateOrderForRegion(std::nullopt), DateOrder::monthFirst);
    // An explicit choice wins over the region, which would give month first.
    EXPECT_EQ(dateOrderFor(DateFormatChoice::yearMonthDay, regionLocale("en", "US")), DateOrder::yearFirst);
    EXPECT_EQ(dmy.toString(), QStringLiteral("AtelioDateFormat(DateOrder.dayFirst)"));
}

TEST(DateFormat, WritesEveryForm)
{
    const QDate day(2026, 3, 5);
    // A year of three digits shows the padding: the short form fills it to four digits, the named
    // form leaves it as 999.
    const QDate early(999, 1, 1);
    struct Case {
        DateOrder order;
        const char *named, *monthDay, *earlyShort, *earlyNamed;
    };
    const Case cases[] = {
        {DateOrder::dayFirst, "5 Mar 2026", "05/03", "01/01/0999", "1 Jan 999"},
        {DateOrder::monthFirst, "Mar 5, 2026", "03/05", "01/01/0999", "Jan 1, 999"},
        {DateOrder::yearFirst, "2026 Mar 5", "03-05", "0999-01-01", "999 Jan 1"},
    };
    for (const auto &c : cases) {
        const AtelioDateFormat f(c.order);
        EXPECT_EQ(f.named(day), QString::fromLatin1(c.named));
        EXPECT_EQ(f.monthDay(day), QString::fromLatin1(c.monthDay));
        EXPECT_EQ(f.shortText(early), QString::fromLatin1(c.earlyShort));
        EXPECT_EQ(f.named(early), QString::fromLatin1(c.earlyNamed));
    }
    EXPECT_EQ(AtelioDateFormat::iso(day), QStringLiteral("2026-03-05"));
}

TEST(DateFormat, ParsesStrictly)
{
    struct Case {
        DateOrder order;
        const char *text;
        QDate expected; // invalid: refused
    };
    // Only the exact form of the chosen order is taken: two-digit days and months, a four-digit
    // year, ASCII digits and the right separator. Spaces around the text are allowed. A day that
    // does not exist is refused and not rolled over, so 29 February passes for 2024 but not 2025.
    // Swapped parts are not guessed: 31/12/2026 fails for month first. The year 0999 is refused
    // although shortText can write it.
    const Case cases[] = {
        {DateOrder::dayFirst, "31/12/2026", QDate(2026, 12, 31)},
        {DateOrder::dayFirst, "31/02/2026", {}},
        {DateOrder::dayFirst, "31/12/26", {}},
        {DateOrder::dayFirst, "  01/02/2026 ", QDate(2026, 2, 1)},
        {DateOrder::dayFirst, "2026-12-31", {}},
        {DateOrder::dayFirst, "1/2/2026", {}},
        {DateOrder::dayFirst, "29/02/2024", QDate(2024, 2, 29)},
        {DateOrder::dayFirst, "29/02/2025", {}},
        {DateOrder::dayFirst, "01/01/0999", {}},
        {DateOrder::dayFirst, "١٢/٠٢/٢٠٢٦", {}},
        {DateOrder::monthFirst, "31/12/2026", {}},
        {DateOrder::monthFirst, "12/31/2026", QDate(2026, 12, 31)},
        {DateOrder::monthFirst, "13/01/2026", {}},
        {DateOrder::yearFirst, "2026-12-31", QDate(2026, 12, 31)},
        {DateOrder::yearFirst, "2026/12/31", {}},
        {DateOrder::yearFirst, "", {}},
    };
    for (const auto &c : cases) {
        // Read as UTF-8 because one case holds Arabic-Indic digits, which Latin-1 would garble.
        const auto parsed = AtelioDateFormat(c.order).tryParse(QString::fromUtf8(c.text));
        // An invalid QDate inside an optional is not equal to nullopt, so refused texts need their
        // own comparison.
        if (c.expected.isValid())
            EXPECT_EQ(parsed, c.expected) << c.text;
        else
            EXPECT_EQ(parsed, std::nullopt) << c.text;
    }
    EXPECT_EQ(AtelioDateFormat().tryParse(std::nullopt), std::nullopt);
}

TEST(NumberFormat, RegionAndExceptionTables)
{
    const QString nbsp(QChar(0x00A0));
    struct Case {
        const char *language, *region;
        NumberFormatChoice expected;
    };
    // The region gives the usual marks, and some languages differ from it: Germany has point and
    // comma, but ksh there has space and comma, and South Africa gives three results for zu, af
    // and tn. Case does not matter, so the region de counts as DE. An empty region falls back to
    // comma and point.
    const Case cases[] = {
        {"de", "DE", NumberFormatChoice::pointComma},
        {"ksh", "DE", NumberFormatChoice::spaceComma},
        {"fr", "CA", NumberFormatChoice::spaceComma},
        {"en", "CA", NumberFormatChoice::commaPoint},
        {"zu", "ZA", NumberFormatChoice::commaPoint},
        {"af", "ZA", NumberFormatChoice::spaceComma},
        {"tn", "ZA", NumberFormatChoice::apostrophePoint},
        {"de", "CH", NumberFormatChoice::apostrophePoint},
        {"pt", "CH", NumberFormatChoice::spaceComma},
        {"en", "", NumberFormatChoice::commaPoint},
        {"es", "419", NumberFormatChoice::commaPoint},
        {"en", "de", NumberFormatChoice::pointComma},
        {"EN", "ZR", NumberFormatChoice::spaceComma},
        {"sr", "XK", NumberFormatChoice::pointComma},
        {"iw", "IL", NumberFormatChoice::commaPoint},
        {"en", "US", NumberFormatChoice::commaPoint},
    };
    for (const auto &c : cases)
        EXPECT_EQ(numberFormatForRegion(regionLocale(c.language, c.region)), c.expected)
            << c.language << "_" << c.region;
    EXPECT_EQ(numberFormatForRegion(std::nullopt), NumberFormatChoice::commaPoint);

    EXPECT_EQ(numberMarksForRegion(regionLocale("de", "DE")).sample(), QStringLiteral("1.234,56"));
    EXPECT_EQ(numberMarksForRegion(regionLocale("fr", "FR")).sample(),
        QStringLiteral("1") + nbsp + QStringLiteral("234,56"));
    EXPECT_EQ(numberMarksForRegion(regionLocale("de", "CH")).sample(), QStringLiteral("1'234.56"));
    // The chosen format wins over the US region, which would give comma and point.
    EXPECT_EQ(numberMarksFor(NumberFormatChoice::pointComma, regionLocale("en", "US")).sample(),
        QStringLiteral("1.234,56"));
    EXPECT_EQ(numberMarksFor(NumberFormatChoice::automatic, std::nullopt), NumberMarks {});
}

TEST(SystemRegion, ReadsWindowsAndPosixNames)
{
    struct Case {
        const char *name;
        std::optional<RegionLocale> windows, posix;
    };
    // The two readers accept different names. Only the Windows one takes the numeric region 419,
    // and only the POSIX one allows an encoding or modifier after the name. There an rg modifier
    // replaces the region, so en_US@rg=gbzzzz gives GB; zzzzzz or a value one letter too long
    // leaves US in place. Names without a region, such as en or zh-Hans, give nothing in either.
    const Case cases[] = {
        {"en-US", regionLocale("en", "US"), regionLocale("en", "US")},
        {"de-CH", regionLocale("de", "CH"), regionLocale("de", "CH")},
        {"sr-Latn-RS", regionLocale("sr", "RS"), regionLocale("sr", "RS")},
        {"es-419", regionLocale("es", "419"), std::nullopt},
        {"zh-Hans", std::nullopt, std::nullopt},
        {"en", std::nullopt, std::nullopt},
        {"en_US.UTF-8", std::nullopt, regionLocale("en", "US")},
        {"de_DE@euro", std::nullopt, regionLocale("de", "DE")},
        {"en_US@rg=gbzzzz", std::nullopt, regionLocale("en", "GB")},
        {"en_US.UTF-8@rg=GBZZZZ", std::nullopt, regionLocale("en", "GB")},
        {"en_US@rg=zzzzzz", std::nullopt, regionLocale("en", "US")},
        {"en_US@collation=x;rg=chzzzz", std::nullopt, regionLocale("en", "CH")},
        {"C", std::nullopt, std::nullopt},
        {"POSIX", std::nullopt, std::nullopt},
        {"xx_ABC", std::nullopt, std::nullopt},
        {"en_ZZ", regionLocale("en", "ZZ"), regionLocale("en", "ZZ")},
        {"En_us", regionLocale("en", "US"), regionLocale("en", "US")},
        {"e1_US", std::nullopt, std::nullopt},
        {"engl_US", std::nullopt, std::nullopt},
        {"en_U5", std::nullopt, std::nullopt},
        {"en-4a9", std::nullopt, std::nullopt},
        {"en-Lat1-US", std::nullopt, regionLocale("en", "US")},
        {"en__US", std::nullopt, regionLocale("en", "US")},
        {"en_US@RG=gb1zzz", std::nullopt, regionLocale("en", "US")},
        {"en_US@rg=gbzzzzz", std::nullopt, regionLocale("en", "US")},
        {"_US", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
    };
    for (const auto &c : cases) {
        const QString name = QString::fromLatin1(c.name);
        EXPECT_EQ(regionFromWindowsName(name), c.windows) << c.name;
        EXPECT_EQ(localeFromName(name), c.posix) << c.name;
    }
}

TEST(SystemRegion, TriesWindowsThenTheEnvironmentThenTheRuntime)
{
    std::map<std::string, QString> env;
    std::optional<QString> windows;
    QString runtime = QStringLiteral("fr_FR");
    // The lambdas hold references to the locals above, so each assignment below shows in the next
    // read. An unset variable is given as a null string.
    const LocaleNameSources sources {
        .windowsUserLocaleName = [&] { return windows; },
        .environment = [&](const char *n) { return env.contains(n) ? env.at(n) : QString(); },
        .systemLocaleName = [&] { return runtime; },
    };
    // Neither Windows nor the environment has a name yet, so the runtime's is used.
    EXPECT_EQ(readSystemRegion(sources), regionLocale("fr", "FR"));
    env["LANG"] = QStringLiteral("de_DE.UTF-8");
    EXPECT_EQ(readSystemRegion(sources), regionLocale("de", "DE"));
    env["LC_MESSAGES"] = QStringLiteral("C");
    // LC_MESSAGES comes before LANG, and its C names no region. The search ends there and does not
    // go on to LANG or the runtime.
    EXPECT_EQ(readSystemRegion(sources), std::nullopt)
        << "the first variable set decides, as in the C library";
    env["LC_ALL"] = QStringLiteral("it_IT");
    // LC_ALL comes before both other variables, so the C in LC_MESSAGES no longer counts.
    EXPECT_EQ(readSystemRegion(sources), regionLocale("it", "IT"));
    windows = QStringLiteral("en");
    EXPECT_EQ(readSystemRegion(sources), regionLocale("it", "IT"))
        << "a Windows name without a region falls back";
    windows = QStringLiteral("en-GB");
    // A Windows name with a region wins although LC_ALL is still set.
    EXPECT_EQ(readSystemRegion(sources), regionLocale("en", "GB"));
}

} // namespace
} // namespace tl
