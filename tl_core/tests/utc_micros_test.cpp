/*
 * Checks the conversion between microseconds since the epoch and ISO 8601 text in both directions.
 * QDateTime serves as the reference for the date and time down to the second, and reading the text
 * back must restore the exact number. Fixed strings cover the fraction, an offset and malformed
 * input.
 */
#include "tl_core/time/utc_micros.h"

#include <QDateTime>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace tl {
namespace {

TEST(UtcMicros, WritesWhatQDateTimeWritesAndReadsItBack)
{
    // Across leap days, century rules and the years before the epoch.
    const qint64 instants[] = {0, -1, 951'782'400'000'000 /* 2000-02-29 */,
        4'107'542'400'123'456 /* 2100-03-01 */, -2'208'988'800'000'000 /* 1900-01-01 */,
        1'704'164'645'006'007, 253'402'300'799'999'000 /* 9999-12-31 */,
        -47'000'000'000'123'000 /* 0480, a short year */, -62'135'596'800'000'000 /* 0001-01-01 */};
    for (const qint64 micros : instants) {
        // Rounds down, where C++ division truncates towards zero. For -1 the quotient is 0 and the
        // remainder -1, so the result is -1ms, which is 23:59:59 on the last day of 1969.
        const qint64 millis = micros / 1000 - (micros % 1000 < 0 ? 1 : 0);
        const QString expected = QDateTime::fromMSecsSinceEpoch(millis, QTimeZone::utc())
                                     .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
        const QString text = utcMicrosText(micros);
        // The reference has no fraction or zone, so only the start is compared.
        EXPECT_TRUE(text.startsWith(expected)) << text.toStdString() << " vs " << expected.toStdString();
        EXPECT_EQ(parseUtcMicros(text), micros) << text.toStdString();
        EXPECT_EQ(parseUtcMicros(QByteArrayView(text.toLatin1())), micros) << text.toStdString();
    }
    EXPECT_EQ(utcMicrosText(1'704'164'645'006'000), QStringLiteral("2024-01-02T03:04:05.006Z"));
    // Three fraction digits are enough for whole milliseconds; anything finer is written with six.
    EXPECT_EQ(utcMicrosText(1'704'164'645'006'007), QStringLiteral("2024-01-02T03:04:05.006007Z"));
    // A short fraction is scaled, so .5 means 500,000 microseconds, and the offset is subtracted:
    // 23:59:59.5 at +01:00 is 22:59:59.5 in UTC.
    EXPECT_EQ(parseUtcMicros(QStringLiteral("2024-02-29T23:59:59.5+01:00")), 1'709'247'599'500'000);
    for (const char *bad : {"2024-02-30T00:00:00Z", "2023-02-29T00:00:00Z", "2100-02-29T00:00:00Z",
             "2024-13-01T00:00:00Z", "2024-04-31T00:00:00Z", "2024-01-02T24:00:00Z", "2024-01-02T03:60:00Z",
             "2024-01-02T03:04:60Z", "0000-01-01T00:00:00Z", "2024-01-02T03:04:05", "2024-01-02 03:04:05Z",
             "2024-01-02T03:04:05+25:00", "", "2024-01-02T03:04:0\xb9Z", "2024-01-02T03:04:05.\xb9Z"}) {
        // Read as Latin-1, the byte 0xb9 is a superscript one, which must not pass as a digit in
        // either overload.
        EXPECT_EQ(parseUtcMicros(QString::fromLatin1(bad)), std::nullopt) << bad;
        EXPECT_EQ(parseUtcMicros(QByteArrayView(bad)), std::nullopt) << bad;
    }
}

} // namespace
} // namespace tl
