#include "statement_text.h"

#include "tl_models/bankfeed_import/format_detection.h"

namespace tl {

std::optional<int> wholeNumber(QStringView text)
{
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

std::optional<QDate> parseStatementDate(const QString &text, QifDateFormat order)
{
    const QStringList parts = dateParts(text);
    if (parts.size() < 3)
        return std::nullopt;
    const std::optional<int> a = wholeNumber(parts.at(0));
    const std::optional<int> b = wholeNumber(parts.at(1));
    const std::optional<int> c = wholeNumber(parts.at(2));
    if (!a || !b || !c)
        return std::nullopt;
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
        plain = plain.left(sign) + whole.toString().remove(group) + plain.mid(wholeEnd);
    }
    if (decimal != u'.') {
        if (plain.contains(u'.'))
            return std::nullopt;
        plain.replace(decimal, u'.');
    }
    return Decimal::tryParse(QStringView(plain));
}

} // namespace tl
