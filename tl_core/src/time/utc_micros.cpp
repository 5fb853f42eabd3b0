#include "tl_core/time/utc_micros.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTimeZone>

#include <cstdio>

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
    static const QRegularExpression form(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})[Tt](\d{2}):(\d{2}):(\d{2})(?:\.(\d{1,12}))?(?:([Zz])|([+-])(\d{2}):(\d{2}))$)"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const QDate day(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    if (!day.isValid() || !time.isValid())
        return std::nullopt;
    qint64 seconds = QDateTime(day, time, QTimeZone::utc()).toSecsSinceEpoch();
    if (!m.captured(9).isEmpty()) {
        const int hours = m.captured(10).toInt();
        const int minutes = m.captured(11).toInt();
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        const qint64 offset = hours * 3600 + minutes * 60;
        seconds += m.captured(9) == QLatin1String("+") ? -offset : offset;
    }
    const QString digits = (m.captured(7) + QStringLiteral("000000")).left(6);
    return seconds * kMicrosPerSecond + digits.toLongLong();
}

} // namespace tl
