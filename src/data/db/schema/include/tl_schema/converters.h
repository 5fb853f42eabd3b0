#pragma once

#include "tl_core/money/decimal.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <string>
#include <string_view>

namespace tl::db {

// The stored form of exact decimals: TEXT in the shortest exact form (12.50
// is stored as 12.5, zero as 0).
struct DecimalConverter {
    // Throws FormatFailure for a value with more digits than a stored amount
    // may hold (tl::Decimal::kMaxParsedDigits): it could never be read back.
    [[nodiscard]] static QString toSql(const tl::Decimal &value);
    // The same text as ASCII bytes, for binding without a UTF-16 copy.
    [[nodiscard]] static std::string toSqlText(const tl::Decimal &value);
    // Throws FormatFailure for text that is not a decimal number.
    [[nodiscard]] static tl::Decimal fromSql(QStringView text);
};

// The stored form of calendar days: the Unix seconds of 10:00 UTC on the
// day. Older files hold days at other hours; reading settles which day they
// meant.
struct CalendarDayConverter {
    // The UTC date-time of 10:00 on the day, what the day is bound as.
    [[nodiscard]] static QDateTime bound(QDate day);
    [[nodiscard]] static std::int64_t toSql(QDate day);
    [[nodiscard]] static QDate fromSql(std::int64_t storedSeconds);
};

// A time stamp's stored form: whole Unix seconds, the milliseconds divided by
// 1000 and truncated.
[[nodiscard]] inline std::int64_t timestampSeconds(const QDateTime &moment)
{
    return moment.toMSecsSinceEpoch() / 1000;
}
// The moment of stored seconds, held in UTC like every time stamp read back.
[[nodiscard]] QDateTime timestampOfSeconds(std::int64_t seconds);

} // namespace tl::db
