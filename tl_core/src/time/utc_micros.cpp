/*
 * Writes microseconds since 1970 as UTC timestamps and reads such timestamps back. Both directions
 * use integer day arithmetic on the Gregorian calendar; only years outside 1 to 9999 are written
 * through QDateTime. Writing picks three or six fraction digits, by whether whole milliseconds
 * suffice. Reading walks the text once from left to right, checks each field, applies the offset
 * and gives no value unless the whole text fits the format.
 */
#include "tl_core/time/utc_micros.h"

#include "day_math.h"

#include <QDateTime>
#include <QTimeZone>

#include <cstdio>
#include <initializer_list>

namespace tl {

using detail::kSecondsPerDay;

namespace {

constexpr qint64 kMicrosPerSecond = 1'000'000;

// Days since 1970-01-01 of a proleptic Gregorian date, and back (the
// civil-calendar algorithms over 400-year eras): a page of documents
// carries a few times each, too many for QDateTime's formatter.
qint64 daysFromCivil(qint64 y, unsigned m, unsigned d)
{
    // January and February count as the end of the previous year, so the leap day is the last day
    // of a year.
    y -= m <= 2;
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    // Never negative, since era is rounded down, so the unsigned arithmetic below cannot wrap.
    const auto yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146'097 + qint64(doe) - 719'468;
}

struct Civil {
    qint64 year;
    unsigned month;
    unsigned day;
};

Civil civilFromDays(qint64 z)
{
    // Moves the origin from 1970-01-01 to 0000-03-01, the start of an era of 146097 days.
    z += 719'468;
    const qint64 era = (z >= 0 ? z : z - 146'096) / 146'097;
    const auto doe = unsigned(z - era * 146'097);
    // The corrections take out the leap days before dividing by 365, so that the last day of a
    // leap year does not count as a new year.
    const unsigned yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    // mp counts from March as 0, so 10 and 11 are January and February, which belong to the next
    // civil year.
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {qint64(yoe) + era * 400 + (m <= 2), m, d};
}

bool isLeap(qint64 y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

unsigned daysInMonth(qint64 y, unsigned m)
{
    static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

char16_t *putDigits(char16_t *at, qint64 value, int digits)
{
    // Fills from the right, pads with zeros and drops higher digits that do not fit; the value
    // must not be negative.
    for (int i = digits - 1; i >= 0; --i) {
        at[i] = char16_t(u'0' + value % 10);
        value /= 10;
    }
    return at + digits;
}

} // namespace

QString utcMicrosText(qint64 micros)
{
    qint64 seconds = micros / kMicrosPerSecond;
    qint64 fraction = micros % kMicrosPerSecond;
    // Division rounds towards zero, so -1 microsecond first gives 0 seconds and fraction -1; this
    // makes it second -1 and 999999, written as 23:59:59.999999 on 1969-12-31.
    if (fraction < 0) {
        fraction += kMicrosPerSecond;
        --seconds;
    }
    const qint64 days = seconds / kSecondsPerDay - (seconds % kSecondsPerDay < 0 ? 1 : 0);
    const Civil date = civilFromDays(days);
    if (date.year >= 1 && date.year <= 9999) {
        const qint64 inDay = seconds - days * kSecondsPerDay;
        const bool millis = fraction % 1000 == 0;
        // The lengths count each character of the two forms, with three or six fraction digits.
        // The buffer starts uninitialised, so the writes below must fill it exactly.
        QString text(millis ? 24 : 27, Qt::Uninitialized);
        char16_t *at = reinterpret_cast<char16_t *>(text.data());
        at = putDigits(at, date.year, 4);
        *at++ = u'-';
        at = putDigits(at, date.month, 2);
        *at++ = u'-';
        at = putDigits(at, date.day, 2);
        *at++ = u'T';
        at = putDigits(at, inDay / 3600, 2);
        *at++ = u':';
        at = putDigits(at, inDay / 60 % 60, 2);
        *at++ = u':';
        at = putDigits(at, inDay % 60, 2);
        *at++ = u'.';
        at = millis ? putDigits(at, fraction / 1000, 3) : putDigits(at, fraction, 6);
        *at = u'Z';
        return text;
    }
    QString text = QDateTime::fromSecsSinceEpoch(seconds, QTimeZone::utc())
                       .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    if (fraction % 1000 == 0)
        return text + QStringLiteral(".%1Z").arg(fraction / 1000, 3, 10, QLatin1Char('0'));
    return text + QStringLiteral(".%1Z").arg(fraction, 6, 10, QLatin1Char('0'));
}

namespace {

char16_t unitOf(QChar c)
{
    return c.unicode();
}

char16_t unitOf(char c)
{
    // Going through unsigned char keeps bytes above 127 from being sign-extended.
    return char16_t(static_cast<unsigned char>(c));
}

// YYYY-MM-DDTHH:MM:SS[.fraction]Z or with +hh:mm / -hh:mm, read by hand: a
// page of records carries one per record. Over UTF-16 or single bytes alike.
template<class Text> std::optional<qint64> parseIn(Text t)
{
    qsizetype at = 0;
    // Reads exactly that many digits and moves on only if all are there.
    const auto number = [&](int digits) -> std::optional<int> {
        if (t.size() - at < digits)
            return std::nullopt;
        int n = 0;
        for (int i = 0; i < digits; ++i) {
            const char16_t c = unitOf(t[at + i]);
            if (c < u'0' || c > u'9')
                return std::nullopt;
            n = n * 10 + (c - u'0');
        }
        at += digits;
        return n;
    };
    const auto literal = [&](std::initializer_list<char16_t> allowed) -> std::optional<char16_t> {
        if (at >= t.size())
            return std::nullopt;
        const auto c = unitOf(t[at]);
        for (const char16_t a : allowed)
            if (c == a) {
                ++at;
                return c;
            }
        return std::nullopt;
    };
    const auto year = number(4);
    // After a failed part the later ones may still try to read, but the check below refuses the
    // text if even one is empty.
    const auto month = literal({u'-'}) ? number(2) : std::nullopt;
    const auto dayOfMonth = literal({u'-'}) ? number(2) : std::nullopt;
    const auto hour = literal({u'T', u't'}) ? number(2) : std::nullopt;
    const auto minute = literal({u':'}) ? number(2) : std::nullopt;
    const auto second = literal({u':'}) ? number(2) : std::nullopt;
    if (!year || !month || !dayOfMonth || !hour || !minute || !second)
        return std::nullopt;
    // The month is checked before daysInMonth() uses it as a table index. Second 60 is refused, so
    // leap seconds are not read.
    const int y = *year, mo = *month, d = *dayOfMonth, h = *hour, mi = *minute, sec = *second;
    // Year 0 is none in the proleptic calendar QDate keeps.
    if (y < 1 || mo < 1 || mo > 12 || d < 1 || unsigned(d) > daysInMonth(y, unsigned(mo)) || h > 23 || mi > 59
        || sec > 59)
        return std::nullopt;
    qint64 fraction = 0;
    if (literal({u'.'})) {
        // Up to twelve digits; those finer than microseconds are dropped.
        int digits = 0;
        // A thirteenth digit stops the loop and is then refused where the zone must stand.
        while (at < t.size() && unitOf(t[at]) >= u'0' && unitOf(t[at]) <= u'9' && digits < 12) {
            if (digits < 6)
                fraction = fraction * 10 + (unitOf(t[at]) - u'0');
            ++digits;
            ++at;
        }
        if (digits == 0)
            return std::nullopt;
        // Scales short fractions to microseconds: ".5" is read as 5 and becomes 500000.
        for (int i = digits; i < 6; ++i)
            fraction *= 10;
    }
    qint64 offset = 0;
    const std::optional<char16_t> zone = literal({u'Z', u'z', u'+', u'-'});
    if (!zone)
        return std::nullopt;
    if (*zone == u'+' || *zone == u'-') {
        const auto hours = number(2);
        const auto minutes = literal({u':'}) ? number(2) : std::nullopt;
        if (!hours || !minutes || *hours > 23 || *minutes > 59)
            return std::nullopt;
        offset = *hours * 3600 + *minutes * 60;
        // Local time east of UTC is ahead, so its offset is taken away: 12:00+02:00 is 10:00 UTC.
        if (*zone == u'+')
            offset = -offset;
    }
    // Text left over after the zone makes the whole value invalid.
    if (at != t.size())
        return std::nullopt;
    const qint64 seconds
        = daysFromCivil(y, unsigned(mo), unsigned(d)) * kSecondsPerDay + h * 3600 + mi * 60 + sec + offset;
    // The fraction is added for times before 1970 too, since it counts forward from the whole
    // second. Years up to 9999 stay well inside 64 bits.
    return seconds * kMicrosPerSecond + fraction;
}

} // namespace

std::optional<qint64> parseUtcMicros(const QString &text)
{
    return parseIn(QStringView(text));
}

std::optional<qint64> parseUtcMicros(QByteArrayView text)
{
    return parseIn(text);
}

} // namespace tl
