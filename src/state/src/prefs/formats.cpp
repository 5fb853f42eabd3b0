/*
 * Turns stored preference codes into choices for language, dates and numbers, and turns those
 * choices into the locale, date text or number marks to show. Each kind of choice has a code table
 * that serves both writing and reading. An automatic choice is settled late: dates and numbers
 * look up the caller's region in the region tables, while language falls back to the system
 * locale. Region and language codes are made canonical before they are compared, so old codes and
 * mixed case find the same entry.
 */
#include "tl_state/prefs/formats.h"

#include "region_tables.h"

#include <QLocale>
#include <QRegularExpression>

#include <algorithm>
#include <array>

namespace tl {

namespace {

// One row of a code table: an enum value and the text that is stored for it.
template<class E> struct Coded {
    E value;
    const char *code;
};

// Rows must stand in the order of the enum's numeric values, starting at zero, because codeIn uses
// the value as an index. The same holds for the two tables below. The codes are what gets stored,
// so changing one makes values saved earlier undecodable.
constexpr std::array<Coded<LanguageChoice>, 4> kLanguages {{
    {LanguageChoice::automatic, "auto"},
    {LanguageChoice::english, "en"},
    {LanguageChoice::italian, "it"},
    {LanguageChoice::spanish, "es"},
}};
constexpr std::array<Coded<DateFormatChoice>, 4> kDateFormats {{
    {DateFormatChoice::automatic, "auto"},
    {DateFormatChoice::dayMonthYear, "dmy"},
    {DateFormatChoice::monthDayYear, "mdy"},
    {DateFormatChoice::yearMonthDay, "ymd"},
}};
constexpr std::array<Coded<NumberFormatChoice>, 5> kNumberFormats {{
    {NumberFormatChoice::automatic, "auto"},
    {NumberFormatChoice::commaPoint, "cp"},
    {NumberFormatChoice::pointComma, "pc"},
    {NumberFormatChoice::spaceComma, "sc"},
    {NumberFormatChoice::apostrophePoint, "ap"},
}};

// Indexes the table by the enum's number without searching or checking bounds, so a new enumerator
// needs its row at the matching position.
template<class E, std::size_t N> QString codeIn(const std::array<Coded<E>, N> &table, E value)
{
    return QString::fromLatin1(table[static_cast<std::size_t>(value)].code);
}

// Searches by exact, case-sensitive text, so "EN" does not decode as English. Unknown or empty
// text gives nullopt, which leaves the fallback to the caller.
template<class E, std::size_t N>
std::optional<E> decodeIn(const std::array<Coded<E>, N> &table, QStringView text)
{
    for (const auto &entry : table) {
        if (text == QLatin1String(entry.code))
            return entry.value;
    }
    return std::nullopt;
}

// The length is passed explicitly because a string_view need not end in a zero.
bool equals(QStringView a, std::string_view b)
{
    return a == QLatin1String(b.data(), static_cast<qsizetype>(b.size()));
}

// Pads with a zero to two places: 7 becomes "07", while 12 stays as it is.
QString twoDigits(int n)
{
    return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
}

QString year4(int year)
{
    return QStringLiteral("%1").arg(year, 4, 10, QLatin1Char('0'));
}

// Fixed English abbreviations, so named dates read the same whatever the default QLocale is.
const char *const kMonths[]
    = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

} // namespace

QString storedCode(LanguageChoice choice)
{
    return codeIn(kLanguages, choice);
}

std::optional<LanguageChoice> decodeLanguageChoice(QStringView text)
{
    return decodeIn(kLanguages, text);
}

// The stored code doubles as the language code here, so a new language's code must also be a
// usable locale language. Automatic names no language and gives nullopt.
std::optional<QString> languageOf(LanguageChoice choice)
{
    if (choice == LanguageChoice::automatic)
        return std::nullopt;
    return storedCode(choice);
}

// Each language is labelled in its own words. Automatic has no label here, so the caller must
// supply one.
std::optional<QString> labelOf(LanguageChoice choice)
{
    switch (choice) {
    case LanguageChoice::automatic:
        return std::nullopt;
    case LanguageChoice::english:
        return QStringLiteral("English");
    case LanguageChoice::italian:
        return QStringLiteral("Italiano");
    case LanguageChoice::spanish:
        return QStringLiteral("Español");
    }
    return std::nullopt;
}

// With this list, offeredLanguageChoices yields automatic and English; Italian and Spanish stay
// decodable but are not offered.
QStringList enabledLanguages()
{
    return {QStringLiteral("en")};
}

namespace {

// The language part of a locale name such as "en_US" or "iw-IL", canonical.
QString languageOfLocale(QStringView locale)
{
    qsizetype end = 0;
    while (end < locale.size() && locale[end] != u'_' && locale[end] != u'-')
        ++end;
    return canonicalLanguageCode(locale.first(end));
}

// Compares languages alone, ignoring country and script: "en_GB" matches an enabled "en", and
// "iw_IL" matches "he".
bool sharesLanguageWithOne(const QString &locale, const QStringList &enabled)
{
    const QString language = languageOfLocale(locale);
    return std::any_of(
        enabled.begin(), enabled.end(), [&](const QString &e) { return languageOfLocale(e) == language; });
}

} // namespace

// Gives nullopt both for automatic and for a chosen language that is not enabled, so a stored "it"
// falls back to the system's language while Italian is off the list.
std::optional<QString> resolveAppLocale(LanguageChoice choice, const QStringList &enabled)
{
    const auto language = languageOf(choice);
    if (language && sharesLanguageWithOne(*language, enabled))
        return language;
    return std::nullopt;
}

// Tries the app's own locale, then the system's, then the first enabled language. The system
// locale is returned whole, so "en_GB" keeps its country even when the list holds just "en".
QString shownLocale(
    const std::optional<QString> &appLocale, const QString &systemLocale, const QStringList &enabled)
{
    if (appLocale)
        return *appLocale;
    if (sharesLanguageWithOne(systemLocale, enabled))
        return systemLocale;
    return enabled.isEmpty() ? QStringLiteral("en") : enabled.first();
}

// Any English locale becomes "en_US", so "en_GB" does too. Others get a canonical language and
// underscores: "iw-il" becomes "he_IL" and "zh-hant-tw" becomes "zh_Hant_TW".
QString formattingDefaultLocale(const QString &locale)
{
    const QString language = languageOfLocale(locale);
    if (language == QLatin1String("en"))
        return QStringLiteral("en_US");
    QString canonical = language;
    const qsizetype separator = locale.indexOf(QRegularExpression(QStringLiteral("[_-]")));
    // Without a separator the bare language is returned, as with "it".
    if (separator >= 0) {
        // A script between language and country is the platform's to keep.
        const QStringList rest = locale.mid(separator + 1).split(QRegularExpression(QStringLiteral("[_-]")));
        for (const QString &part : rest) {
            if (part.isEmpty())
                continue;
            // A part of four characters is taken as a script and gets one leading capital; other
            // lengths are upper-cased as countries are.
            canonical += QLatin1Char('_')
                + (part.size() == 4 ? part.left(1).toUpper() + part.mid(1).toLower() : part.toUpper());
        }
    }
    return canonical;
}

// Changes the default for the whole process, which QLocale objects built without a name pick up
// from then on. An equal default is left alone.
void syncFormattingDefaultLocale(const QString &locale)
{
    const QLocale next(formattingDefaultLocale(locale));
    if (QLocale() != next)
        QLocale::setDefault(next);
}

// Keeps table order, so automatic comes first. It is kept even with an empty list, since it needs
// no enabled language.
QList<LanguageChoice> offeredLanguageChoices(const QStringList &enabled)
{
    QList<LanguageChoice> offered;
    for (const auto &entry : kLanguages) {
        if (entry.value == LanguageChoice::automatic || resolveAppLocale(entry.value, enabled))
            offered.append(entry.value);
    }
    return offered;
}

QString storedCode(DateFormatChoice choice)
{
    return codeIn(kDateFormats, choice);
}

std::optional<DateFormatChoice> decodeDateFormatChoice(QStringView text)
{
    return decodeIn(kDateFormats, text);
}

// The two fallbacks differ on purpose of the lookup: no region at all gives month first, while a
// known region missing from the table gives day first, because the table lists just the exceptions
// to that.
DateOrder dateOrderForRegion(const std::optional<RegionLocale> &locale)
{
    if (!locale || locale->region.isEmpty())
        return DateOrder::monthFirst;
    const QString region = canonicalRegionCode(locale->region);
    for (const auto &entry : regions::dateOrders()) {
        if (equals(region, entry.region))
            return entry.order;
    }
    return DateOrder::dayFirst;
}

// An explicit choice wins and the region is not looked at; automatic leaves the switch and asks
// the region.
DateOrder dateOrderFor(DateFormatChoice choice, const std::optional<RegionLocale> &region)
{
    switch (choice) {
    case DateFormatChoice::dayMonthYear:
        return DateOrder::dayFirst;
    case DateFormatChoice::monthDayYear:
        return DateOrder::monthFirst;
    case DateFormatChoice::yearMonthDay:
        return DateOrder::yearFirst;
    case DateFormatChoice::automatic:
        break;
    }
    return dateOrderForRegion(region);
}

// For 5 March 2024 the orders give "05/03/2024", "03/05/2024" and "2024-03-05". The year-first
// case leaves the switch to share iso.
QString AtelioDateFormat::shortText(QDate date) const
{
    const QString d = twoDigits(date.day());
    const QString m = twoDigits(date.month());
    const QString y = year4(date.year());
    switch (m_order) {
    case DateOrder::dayFirst:
        return d + QLatin1Char('/') + m + QLatin1Char('/') + y;
    case DateOrder::monthFirst:
        return m + QLatin1Char('/') + d + QLatin1Char('/') + y;
    case DateOrder::yearFirst:
        break;
    }
    return iso(date);
}

// For 5 March 2024 this gives "5 Mar 2024", "Mar 5, 2024" or "2024 Mar 5". The date must be valid:
// month() is 0 for an invalid QDate, and the index would then fall before the table.
QString AtelioDateFormat::named(QDate date) const
{
    const QString month = QString::fromLatin1(kMonths[date.month() - 1]);
    const QString d = QString::number(date.day());
    const QString y = QString::number(date.year());
    switch (m_order) {
    case DateOrder::dayFirst:
        return d + QLatin1Char(' ') + month + QLatin1Char(' ') + y;
    case DateOrder::monthFirst:
        return month + QLatin1Char(' ') + d + QStringLiteral(", ") + y;
    case DateOrder::yearFirst:
        break;
    }
    return y + QLatin1Char(' ') + month + QLatin1Char(' ') + d;
}

QString AtelioDateFormat::monthDay(QDate date) const
{
    const QString d = twoDigits(date.day());
    const QString m = twoDigits(date.month());
    switch (m_order) {
    case DateOrder::dayFirst:
        return d + QLatin1Char('/') + m;
    case DateOrder::monthFirst:
        return m + QLatin1Char('/') + d;
    case DateOrder::yearFirst:
        break;
    }
    return m + QLatin1Char('-') + d;
}

QString AtelioDateFormat::iso(QDate date)
{
    return year4(date.year()) + QLatin1Char('-') + twoDigits(date.month()) + QLatin1Char('-')
        + twoDigits(date.day());
}

// Reads back what shortText writes in the same order, for years from 1000 to 9999. Surrounding
// blanks are dropped, but "5/3/2024" fails because two digits are required.
std::optional<QDate> AtelioDateFormat::tryParse(const std::optional<QString> &text) const
{
    if (!text)
        return std::nullopt;
    // ASCII digits only: the patterns read US English numbers.
    static const QRegularExpression dayFirst(QStringLiteral("^([0-9]{2})/([0-9]{2})/([0-9]{4})$"));
    // Same pattern as dayFirst; what differs is which captured group is read as the day and which
    // as the month.
    static const QRegularExpression monthFirst(QStringLiteral("^([0-9]{2})/([0-9]{2})/([0-9]{4})$"));
    static const QRegularExpression yearFirst(QStringLiteral("^([0-9]{4})-([0-9]{2})-([0-9]{2})$"));
    const QString trimmed = text->trimmed();
    int day = 0;
    int month = 0;
    int year = 0;
    switch (m_order) {
    case DateOrder::dayFirst: {
        const auto m = dayFirst.match(trimmed);
        if (!m.hasMatch())
            return std::nullopt;
        day = m.captured(1).toInt();
        month = m.captured(2).toInt();
        year = m.captured(3).toInt();
        break;
    }
    case DateOrder::monthFirst: {
        const auto m = monthFirst.match(trimmed);
        if (!m.hasMatch())
            return std::nullopt;
        month = m.captured(1).toInt();
        day = m.captured(2).toInt();
        year = m.captured(3).toInt();
        break;
    }
    case DateOrder::yearFirst: {
        const auto m = yearFirst.match(trimmed);
        if (!m.hasMatch())
            return std::nullopt;
        year = m.captured(1).toInt();
        month = m.captured(2).toInt();
        day = m.captured(3).toInt();
        break;
    }
    }
    // Four digits still allow "0999", hence the lower bound. The calendar check refuses dates such
    // as 31/02/2024, which the patterns let through.
    if (year < 1000 || !QDate::isValid(year, month, day))
        return std::nullopt;
    return QDate(year, month, day);
}

// The tl:: prefix is needed because this member's name hides the free toString for the order.
QString AtelioDateFormat::toString() const
{
    return QStringLiteral("AtelioDateFormat(") + tl::toString(m_order) + QLatin1Char(')');
}

QString storedCode(NumberFormatChoice choice)
{
    return codeIn(kNumberFormats, choice);
}

std::optional<NumberFormatChoice> decodeNumberFormatChoice(QStringView text)
{
    return decodeIn(kNumberFormats, text);
}

// The first mark is the decimal one and the second groups thousands, the reverse of the enumerator
// names: pointComma writes 1.234,56. Automatic has no region to consult here and gets the
// comma-point marks; numberMarksFor handles it before calling this.
NumberMarks marksOf(NumberFormatChoice choice)
{
    switch (choice) {
    case NumberFormatChoice::automatic:
    case NumberFormatChoice::commaPoint:
        break;
    case NumberFormatChoice::pointComma:
        return {QStringLiteral(","), QStringLiteral(".")};
    case NumberFormatChoice::spaceComma:
        // A no-break space, so that a number is not split across two lines at its grouping mark.
        return {QStringLiteral(","), QString(QChar(0x00A0))};
    case NumberFormatChoice::apostrophePoint:
        return {QStringLiteral("."), QStringLiteral("'")};
    }
    return {QStringLiteral("."), QStringLiteral(",")};
}

// The language-and-region pair is tried before the region alone; otherwise a region's general
// entry would hide its exceptions. A missing locale, an empty region or an unlisted one gives
// comma-point.
NumberFormatChoice numberFormatForRegion(const std::optional<RegionLocale> &locale)
{
    if (!locale)
        return NumberFormatChoice::commaPoint;
    const QString region = canonicalRegionCode(locale->region);
    if (region.isEmpty())
        return NumberFormatChoice::commaPoint;
    // Both halves are canonical, so "iw" with "il" is looked up as "he_IL".
    const QString key = canonicalLanguageCode(locale->language) + QLatin1Char('_') + region;
    for (const auto &entry : regions::numberExceptions()) {
        if (equals(key, entry.key))
            return entry.choice;
    }
    for (const auto &entry : regions::regionNumbers()) {
        if (equals(region, entry.region))
            return entry.choice;
    }
    return NumberFormatChoice::commaPoint;
}

NumberMarks numberMarksForRegion(const std::optional<RegionLocale> &locale)
{
    return marksOf(numberFormatForRegion(locale));
}

NumberMarks numberMarksFor(NumberFormatChoice choice, const std::optional<RegionLocale> &region)
{
    if (choice == NumberFormatChoice::automatic)
        return numberMarksForRegion(region);
    return marksOf(choice);
}

} // namespace tl
