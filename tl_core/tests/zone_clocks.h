#pragma once

#include "tl_core/time/calendar_day.h"

#include <QByteArray>
#include <QDateTime>
#include <QTimeZone>

#include <cstdint>
#include <ostream>
#include <string>

namespace tl::testing {

// The zones every day and period table runs under: both ends of the offset
// range, one each side of UTC with daylight saving, and UTC itself.
inline const char *const kZoneIds[]
    = {"UTC", "Europe/Berlin", "America/New_York", "Pacific/Kiritimati", "Etc/GMT+12"};

inline QTimeZone zoneNamed(const char *id)
{
    return QTimeZone(QByteArray(id));
}

inline std::string zoneTestName(const char *id)
{
    std::string name;
    for (const char *c = id; *c; ++c)
        name += (std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_');
    return name;
}

inline std::int64_t utcSeconds(int year, int month, int day, int hour = 0, int minute = 0, int second = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), QTimeZone::utc())
        .toSecsSinceEpoch();
}

} // namespace tl::testing

namespace tl {

inline void PrintTo(const StoredDay &d, std::ostream *os)
{
    *os << d.toString().toStdString();
}

} // namespace tl
