#include "tl_core/time/utc_micros.h"

#include <QDateTime>
#include <QTimeZone>

#include <cstdio>
#include <initializer_list>

namespace tl {

namespace {
constexpr qint64 kMicrosPerSecond = 1'000'000;
}

QString utcMicrosText(qint64 micros)
{
    qint64 seconds = micros / kMicrosPerSecond;
    qint64 fraction = micros % kMicrosPerSecond;
    if (fraction < 0) {
        fraction += kMicrosPerSecond;
        --seconds;
    }
    QString text = QDateTime::fromSecsSinceEpoch(seconds, QTimeZone::utc())
                       .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    if (fraction % 1000 == 0)
        return text + QStringLiteral(".%1Z").arg(fraction / 1000, 3, 10, QLatin1Char('0'));
    return text + QStringLiteral(".%1Z").arg(fraction, 6, 10, QLatin1Char('0'));
}

std::optional<qint64> parseUtcMicros(const QString &text)
{
    // YYYY-MM-DDTHH:MM:SS[.fraction]Z or with +hh:mm / -hh:mm, read by hand:
    // a page of records carries one per record.
    const QStringView t(text);
    qsizetype at = 0;
    const auto number = [&](int digits) -> std::optional<int> {
        if (t.size() - at < digits)
            return std::nullopt;
        int n = 0;
        for (int i = 0; i < digits; ++i) {
            const char16_t c = t[at + i].unicode();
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
        const char16_t c = t[at].unicode();
        for (const char16_t a : allowed)
            if (c == a) {
                ++at;
                return c;
            }
        return std::nullopt;
    };
    const auto year = number(4);
    const auto month = literal({u'-'}) ? number(2) : std::nullopt;
    const auto dayOfMonth = literal({u'-'}) ? number(2) : std::nullopt;
    const auto hour = literal({u'T', u't'}) ? number(2) : std::nullopt;
    const auto minute = literal({u':'}) ? number(2) : std::nullopt;
    const auto second = literal({u':'}) ? number(2) : std::nullopt;
    if (!year || !month || !dayOfMonth || !hour || !minute || !second)
        return std::nullopt;
    qint64 fraction = 0;
    if (literal({u'.'})) {
        // Up to twelve digits; those finer than microseconds are dropped.
        int digits = 0;
        while (at < t.size() && t[at] >= u'0' && t[at] <= u'9' && digits < 12) {
            if (digits < 6)
                fraction = fraction * 10 + (t[at].unicode() - u'0');
            ++digits;
            ++at;
        }
        if (digits == 0)
            return std::nullopt;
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
        if (*zone == u'+')
            offset = -offset;
    }
    if (at != t.size())
        return std::nullopt;
    const QDate day(*year, *month, *dayOfMonth);
    const QTime time(*hour, *minute, *second);
    if (!day.isValid() || !time.isValid())
        return std::nullopt;
    const qint64 seconds = QDateTime(day, time, QTimeZone::utc()).toSecsSinceEpoch() + offset;
    return seconds * kMicrosPerSecond + fraction;
}

} // namespace tl
