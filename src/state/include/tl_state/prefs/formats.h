#pragma once

#include "tl_core/enums.h"
#include "tl_core/money/money.h"
#include "tl_state/prefs/preference_controller.h"
#include "tl_state/prefs/system_region.h"

#include <QDate>
#include <QString>

#include <optional>

namespace tl {

// --- language ----------------------------------------------------------------

enum class LanguageChoice { automatic, english, italian, spanish };

// "auto", "en", "it", "es"
[[nodiscard]] QString storedCode(LanguageChoice choice);
// Exact, case-sensitive; none for any other text.
[[nodiscard]] std::optional<LanguageChoice> decodeLanguageChoice(QStringView text);
// The language code the choice selects; none for automatic.
[[nodiscard]] std::optional<QString> languageOf(LanguageChoice choice);
// The list label ("English", "Italiano", "Español"); none for automatic.
[[nodiscard]] std::optional<QString> labelOf(LanguageChoice choice);
// The languages that have a message table.
[[nodiscard]] QStringList enabledLanguages();
// The application locale: the chosen one when an enabled locale shares its
// language code (retired codes read as their successors), else none (the
// frame follows the system).
[[nodiscard]] std::optional<QString> resolveAppLocale(LanguageChoice choice, const QStringList &enabled);
// The locale the frame shows: the application locale, else the system's
// when an enabled locale shares its language, else the first enabled one.
[[nodiscard]] QString shownLocale(
    const std::optional<QString> &appLocale, const QString &systemLocale, const QStringList &enabled);
// The default locale the date and number formatting receives for the shown
// locale: "en_US" for any English, else language and country joined by "_".
[[nodiscard]] QString formattingDefaultLocale(const QString &locale);
// Makes formattingDefaultLocale(locale) the process's default QLocale.
void syncFormattingDefaultLocale(const QString &locale);
// The choices the settings row offers: automatic and every enabled language.
// The row is shown only for two or more enabled languages.
[[nodiscard]] QList<LanguageChoice> offeredLanguageChoices(const QStringList &enabled);

// --- dates -------------------------------------------------------------------

enum class DateOrder { dayFirst, monthFirst, yearFirst };
template<> struct CodedEnum<DateOrder> {
    using E = DateOrder;
    static constexpr std::string_view name = "DateOrder";
    static constexpr std::array<CodedValue<E>, 3> values {{
        {E::dayFirst, "dayFirst", 0},
        {E::monthFirst, "monthFirst", 1},
        {E::yearFirst, "yearFirst", 2},
    }};
};

enum class DateFormatChoice { automatic, dayMonthYear, monthDayYear, yearMonthDay };

// "auto", "dmy", "mdy", "ymd"
[[nodiscard]] QString storedCode(DateFormatChoice choice);
[[nodiscard]] std::optional<DateFormatChoice> decodeDateFormatChoice(QStringView text);

// US for none or no region; the region table otherwise.
[[nodiscard]] DateOrder dateOrderForRegion(const std::optional<RegionLocale> &locale);
[[nodiscard]] DateOrder dateOrderFor(DateFormatChoice choice, const std::optional<RegionLocale> &region);

// Dates written and read in one order.
class AtelioDateFormat {
public:
    explicit AtelioDateFormat(DateOrder order = DateOrder::monthFirst)
        : m_order(order)
    {
    }
    [[nodiscard]] DateOrder order() const noexcept { return m_order; }
    friend bool operator==(const AtelioDateFormat &, const AtelioDateFormat &) = default;

    // 05/03/2026, 03/05/2026 or 2026-03-05
    [[nodiscard]] QString shortText(QDate date) const;
    // 5 Mar 2026, Mar 5, 2026 or 2026 Mar 5
    [[nodiscard]] QString named(QDate date) const;
    // 05/03, 03/05 or 03-05
    [[nodiscard]] QString monthDay(QDate date) const;
    [[nodiscard]] static QString iso(QDate date);
    // Strict: the whole trimmed text in this order's pattern, a real calendar
    // day, a year of at least 1000. Never throws.
    [[nodiscard]] std::optional<QDate> tryParse(const std::optional<QString> &text) const;
    // AtelioDateFormat(DateOrder.dayFirst)
    [[nodiscard]] QString toString() const;

private:
    DateOrder m_order;
};

// --- numbers -----------------------------------------------------------------

enum class NumberFormatChoice { automatic, commaPoint, pointComma, spaceComma, apostrophePoint };

// "auto", "cp", "pc", "sc", "ap"
[[nodiscard]] QString storedCode(NumberFormatChoice choice);
[[nodiscard]] std::optional<NumberFormatChoice> decodeNumberFormatChoice(QStringView text);
// The marks of a fixed choice; automatic gives the default marks.
[[nodiscard]] NumberMarks marksOf(NumberFormatChoice choice);
// Never automatic: the language-and-region exceptions, then the region lists.
[[nodiscard]] NumberFormatChoice numberFormatForRegion(const std::optional<RegionLocale> &locale);
[[nodiscard]] NumberMarks numberMarksForRegion(const std::optional<RegionLocale> &locale);
[[nodiscard]] NumberMarks numberMarksFor(
    NumberFormatChoice choice, const std::optional<RegionLocale> &region);

// --- the preference files of the three choices -------------------------------

template<> struct PreferenceCodec<LanguageChoice> {
    static QString fileName() { return QStringLiteral("language.json"); }
    static QString key() { return QStringLiteral("language"); }
    static QString code(LanguageChoice v) { return storedCode(v); }
    static std::optional<LanguageChoice> decode(QStringView text) { return decodeLanguageChoice(text); }
};
template<> struct PreferenceCodec<DateFormatChoice> {
    static QString fileName() { return QStringLiteral("date_format.json"); }
    static QString key() { return QStringLiteral("dateFormat"); }
    static QString code(DateFormatChoice v) { return storedCode(v); }
    static std::optional<DateFormatChoice> decode(QStringView text) { return decodeDateFormatChoice(text); }
};
template<> struct PreferenceCodec<NumberFormatChoice> {
    static QString fileName() { return QStringLiteral("number_format.json"); }
    static QString key() { return QStringLiteral("numberFormat"); }
    static QString code(NumberFormatChoice v) { return storedCode(v); }
    static std::optional<NumberFormatChoice> decode(QStringView text)
    {
        return decodeNumberFormatChoice(text);
    }
};
using LanguagePreferenceStore = FilePreferenceStore<LanguageChoice>;
using DateFormatPreferenceStore = FilePreferenceStore<DateFormatChoice>;
using NumberFormatPreferenceStore = FilePreferenceStore<NumberFormatChoice>;

// The controllers of the three choices; each defaults to automatic.
template<class V> class ChoiceController final : public PreferenceController<V> {
public:
    explicit ChoiceController(PreferenceStore<V> &store, std::optional<V> seed = std::nullopt)
        : PreferenceController<V>(store, V::automatic, std::move(seed))
    {
    }
};
using LanguageController = ChoiceController<LanguageChoice>;
using DateFormatController = ChoiceController<DateFormatChoice>;
using NumberFormatController = ChoiceController<NumberFormatChoice>;

} // namespace tl
