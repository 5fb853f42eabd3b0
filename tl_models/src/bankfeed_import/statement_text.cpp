/*
 * Reads the texts of a bank statement, giving whole numbers, dates, amounts and cleaned strings;
 * the readers answer with none for a text they refuse. A date is cut up by dateParts, then its
 * first two parts decide between the month-name path and the numeric one, and both end in
 * strictCalendarDate. An amount is rewritten with a period as its decimal mark and then goes to
 * Decimal::tryParse. Nothing is kept between calls apart from a fixed table of month names.
 */
#include "statement_text.h"

#include "tl_models/bankfeed_import/format_detection.h"

#include <algorithm>
#include <array>
#include <utility>

namespace tl {

std::optional<int> wholeNumber(QStringView text)
{
    // Nine digits keep the sum inside an int: 999999999 fits, while ten digits could pass
    // 2147483647.
    if (text.isEmpty() || text.size() > 9)
        return std::nullopt;
    int value = 0;
    for (const QChar c : text) {
        if (!isAsciiDigit(c))
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
    }
    return value;
}

QStringList dateParts(const QString &text)
{
    QString slashed = text.trimmed();
    for (QChar &c : slashed) {
        // "1. April 2019" turns into "1//April/2019"; the empty piece between the two slashes is
        // dropped below.
        if (c == u'-' || c == u'.' || c == u'\'' || c.isSpace())
            c = u'/';
    }
    QStringList parts;
    for (const QStringView part : QStringView(slashed).split(u'/')) {
        const QStringView trimmed = part.trimmed();
        if (!trimmed.isEmpty())
            parts.append(trimmed.toString());
    }
    return parts;
}

namespace {

bool reordersText(char16_t c)
{
    // Unicode's invisible direction marks, embeddings, overrides and isolates, which can make a
    // text show in another order than it is stored.
    return c == 0x200E || c == 0x200F || c == 0x061C || (c >= 0x202A && c <= 0x202E)
        || (c >= 0x2066 && c <= 0x2069);
}

// 1 to 12 for a month's name or its usual short form, English or German, in
// any case and with or without a final period; none for anything else.
std::optional<int> monthOfName(QStringView part)
{
    // The size is written out, so a name added here needs it raised as well.
    static const std::array<std::pair<const char16_t *, int>, 33> names {{
        {u"jan", 1},
        {u"january", 1},
        {u"januar", 1},
        {u"jän", 1},
        {u"feb", 2},
        {u"february", 2},
        {u"februar", 2},
        {u"mar", 3},
        {u"march", 3},
        {u"mär", 3},
        {u"märz", 3},
        {u"mrz", 3},
        {u"apr", 4},
        {u"april", 4},
        {u"may", 5},
        {u"mai", 5},
        {u"jun", 6},
        {u"june", 6},
        {u"juni", 6},
        {u"jul", 7},
        {u"july", 7},
        {u"juli", 7},
        {u"aug", 8},
        {u"august", 8},
        {u"sep", 9},
        {u"sept", 9},
        {u"september", 9},
        {u"oct", 10},
        {u"october", 10},
        {u"okt", 10},
        {u"oktober", 10},
        {u"nov", 11},
        {u"november", 11},
    }};
    // A period can no longer be attached here, since dateParts has already split the text at it.
    const QString lower = part.toString().toLower();
    for (const auto &[name, month] : names)
        if (lower == QStringView(name))
            return month;
    if (lower == u"dec" || lower == u"december" || lower == u"dez" || lower == u"dezember")
        return 12;
    return std::nullopt;
}

// "1 Apr 2019", "01-Apr-19", "1. April 2019", "Apr 1, 2019": the named
// month decides the order.
std::optional<QDate> dateWithMonthName(const QStringList &parts)
{
    // parseStatementDate has checked for three parts, so both places exist.
    for (qsizetype at = 0; at < 2; ++at) {
        const std::optional<int> month = monthOfName(parts.at(at));
        if (!month)
            continue;
        // Without the month, the day comes first and the year second; parts past the third, such
        // as a time, are ignored.
        QStringList numbers = parts.mid(0, 3);
        numbers.removeAt(at);
        if (numbers.size() != 2)
            return std::nullopt;
        // "Apr 1, 2019" leaves "1," as the day, which wholeNumber would refuse.
        if (numbers.at(0).endsWith(u','))
            numbers[0].chop(1);
        const std::optional<int> day = wholeNumber(numbers.at(0));
        std::optional<int> year = wholeNumber(numbers.at(1));
        if (!day || !year)
            return std::nullopt;
        // 19 becomes 2019 and 30 becomes 1930.
        if (*year <= 99)
            *year += *year >= 30 ? 1900 : 2000;
        return strictCalendarDate(*year, *month, *day);
    }
    return std::nullopt;
}

} // namespace

namespace {

bool goesOrTurns(char16_t u)
{
    return u < 0x20 || (u >= 0x7F && u <= 0x9F) || reordersText(u);
}

} // namespace

QString cleanStatementText(const QString &text)
{
    // Nearly every text is clean already and is handed back as it is.
    const auto first
        = std::find_if(text.cbegin(), text.cend(), [](QChar c) { return goesOrTurns(c.unicode()); });
    if (first == text.cend())
        return text;
    QString out;
    out.reserve(text.size());
    out.append(text.constData(), first - text.cbegin());
    for (auto it = first; it != text.cend(); ++it) {
        const char16_t u = it->unicode();
        // Tabs and line breaks separate words, so they leave a space behind; the other characters
        // vanish. "Corner<tab>Shop" becomes "Corner Shop".
        if (u == u'\t' || u == u'\n' || u == u'\r')
            out += u' ';
        else if (!goesOrTurns(u))
            out += *it;
    }
    // Only where something went: the person's own spacing stays.
    return out.simplified();
}

// Works on its own copy of the line and cleans the payee, the memo and the memo of each split.
TransactionInfo withCleanTexts(TransactionInfo line)
{
    line.payee = cleanStatementText(line.payee);
    line.memo = cleanStatementText(line.memo);
    for (SplitItemInfo &split : line.splits)
        split.memo = cleanStatementText(split.memo);
    return line;
}

std::optional<QDate> parseStatementDate(const QString &text, QifDateFormat order)
{
    const QStringList parts = dateParts(text);
    if (parts.size() < 3)
        return std::nullopt;
    if (!parts.at(0).isEmpty() && !isAsciiDigit(parts.at(0).front()))
        return dateWithMonthName(parts);
    if (!parts.at(1).isEmpty() && !isAsciiDigit(parts.at(1).front()))
        return dateWithMonthName(parts);
    const std::optional<int> a = wholeNumber(parts.at(0));
    const std::optional<int> b = wholeNumber(parts.at(1));
    const std::optional<int> c = wholeNumber(parts.at(2));
    if (!a || !b || !c)
        return std::nullopt;
    // Year first is the starting guess, and a four-digit first part keeps it whatever the order
    // says. Otherwise "03/04/19" is 4 March 2019 month first, 3 April 2019 day first and 19 April
    // 2003 year first.
    int year = *a, month = *b, day = *c;
    if (parts.at(0).size() != 4) {
        switch (order) {
        case QifDateFormat::monthDayYear:
            month = *a, day = *b, year = *c;
            break;
        case QifDateFormat::dayMonthYear:
            day = *a, month = *b, year = *c;
            break;
        case QifDateFormat::yearMonthDay:
            break;
        }
    }
    if (year <= 99)
        year += year >= 30 ? 1900 : 2000;
    return strictCalendarDate(year, month, day);
}

namespace {

// A whole part grouped in threes by `group`: 1-3 digits, then groups of 3.
bool isGroupedInThrees(QStringView whole, QChar group)
{
    // "1,234,567" passes; "12,34" fails on its last group and ",234" on its empty first one.
    const QList<QStringView> groups = whole.split(group);
    for (qsizetype i = 0; i < groups.size(); ++i) {
        const QStringView g = groups.at(i);
        const bool sized = i == 0 ? (g.size() >= 1 && g.size() <= 3) : g.size() == 3;
        if (!sized)
            return false;
        for (const QChar c : g) {
            if (!isAsciiDigit(c))
                return false;
        }
    }
    return true;
}

} // namespace

std::optional<Decimal> parseStatementAmount(const QString &text, QifDecimalSeparator mark)
{
    QString plain = text.trimmed();
    plain.remove(u' ');
    if (plain.isEmpty())
        return std::nullopt;
    const QChar decimal = mark == QifDecimalSeparator::period ? u'.' : u',';
    const QChar group = mark == QifDecimalSeparator::period ? u',' : u'.';
    const qsizetype sign = (plain.front() == u'-' || plain.front() == u'+') ? 1 : 0;
    qsizetype wholeEnd = plain.indexOf(decimal);
    if (wholeEnd < 0)
        wholeEnd = plain.size();
    const QStringView whole = QStringView(plain).mid(sign, wholeEnd - sign);
    if (whole.contains(group)) {
        if (!isGroupedInThrees(whole, group))
            return std::nullopt;
        // Under the comma, "-1.234,56" is put together again as "-1234,56". `whole` looks into
        // `plain`, so it must not be read after this.
        plain = plain.left(sign) + whole.toString().remove(group) + plain.mid(wholeEnd);
    }
    if (decimal != u'.') {
        // A period still here stands after the decimal comma, as in "1,5.0", and would become a
        // second decimal mark.
        if (plain.contains(u'.'))
            return std::nullopt;
        plain.replace(decimal, u'.');
    }
    return Decimal::tryParse(QStringView(plain));
}

} // namespace tl
