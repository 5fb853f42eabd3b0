#pragma once

#include "tl_core/enums.h"

#include <QDate>
#include <QString>
#include <QTimeZone>

#include <cstdint>

class QDateTime;

namespace tl {

// The time zone through which calendar days meet moments. The day conversions
// take it as an argument so that they can be run against any zone; the
// application passes thisComputer().
class LocalZone {
public:
    virtual ~LocalZone() = default;

    // Seconds east of UTC at that Unix moment.
    [[nodiscard]] virtual int offsetFromUtc(std::int64_t unixSeconds) const = 0;
    // The local calendar date of that Unix moment.
    [[nodiscard]] virtual QDate dayOf(std::int64_t unixSeconds) const = 0;
    // The Unix seconds at which the local day begins. A day whose 00:00 falls
    // into a daylight-saving gap begins at its first existing moment.
    [[nodiscard]] virtual std::int64_t midnightSeconds(QDate day) const = 0;
};

// This computer's zone, held once and looked up again when the operating
// system's zone changes, so that a change is seen without a restart.
class SystemLocalZone final : public LocalZone {
public:
    [[nodiscard]] int offsetFromUtc(std::int64_t unixSeconds) const override;
    [[nodiscard]] QDate dayOf(std::int64_t unixSeconds) const override;
    [[nodiscard]] std::int64_t midnightSeconds(QDate day) const override;
};

// A fixed, named zone.
class NamedLocalZone final : public LocalZone {
public:
    explicit NamedLocalZone(QTimeZone zone);

    [[nodiscard]] int offsetFromUtc(std::int64_t unixSeconds) const override;
    [[nodiscard]] QDate dayOf(std::int64_t unixSeconds) const override;
    [[nodiscard]] std::int64_t midnightSeconds(QDate day) const override;

    [[nodiscard]] const QTimeZone &zone() const { return m_zone; }

private:
    QTimeZone m_zone;
};

// The one constant zone rules of this computer's own zone.
[[nodiscard]] const LocalZone &thisComputer();

// The local date-time at which `day` begins in `zone`: the edge form of an
// in-memory calendar day.
[[nodiscard]] QDateTime localMidnightOf(QDate day, const LocalZone &zone = thisComputer());

// A stored calendar day is the Unix seconds of 10:00:00 UTC on that day.
inline constexpr std::int64_t kStoredDayHourSeconds = 36000;
// Stored values farther than this from 1970 are no dates at all.
inline constexpr std::int64_t kMaxStoredSecondsMagnitude = 8'640'000'000'000;

// The stored form of a calendar day; month and day outside their ranges are
// carried over by the calendar, and the year counts as calendarDate's does.
[[nodiscard]] std::int64_t storedSecondsOfCalendarDay(int year, int month, int day);
[[nodiscard]] std::int64_t storedSecondsOfCalendarDay(QDate day);

// Whether a day lies within the dates a stored day can hold, the range every
// reader of days keeps.
[[nodiscard]] bool isInStoredDayRange(QDate day);

// The UTC date of stored seconds. Throws FormatFailure beyond the date range.
[[nodiscard]] QDate canonicalDay(std::int64_t seconds);

enum class StoredDayKind { canonical, midnight, tiedByThisComputer, notTold, moment };
template<> struct CodedEnum<StoredDayKind> {
    using E = StoredDayKind;
    static constexpr std::string_view name = "StoredDayKind";
    static constexpr std::array<CodedValue<E>, 5> values {{
        {E::canonical, "canonical", 0},
        {E::midnight, "midnight", 1},
        {E::tiedByThisComputer, "tiedByThisComputer", 2},
        {E::notTold, "notTold", 3},
        {E::moment, "moment", 4},
    }};
};

// How a value at 11:00 UTC is read: the local midnight at UTC-11 of its UTC
// date (`west`) or at UTC+13 of the next day (`east`).
enum class ElevenDecision { undecided, east, west };
template<> struct CodedEnum<ElevenDecision> {
    using E = ElevenDecision;
    static constexpr std::string_view name = "ElevenDecision";
    static constexpr std::array<CodedValue<E>, 3> values {{
        {E::undecided, "undecided", 0},
        {E::east, "east", 1},
        {E::west, "west", 2},
    }};
};

// The reading of one stored value: the day meant and how sure the reading is.
struct StoredDay {
    int year = 1970; // 0 is 1 BC, as calendarYear counts
    int month = 1;
    int day = 1;
    StoredDayKind kind = StoredDayKind::canonical;

    friend bool operator==(const StoredDay &, const StoredDay &) = default;

    // The calendar day in memory (fields outside their ranges carry over).
    [[nodiscard]] QDate localMidnight() const;
    // 2024-03-05 (midnight)
    [[nodiscard]] QString toString() const;
};

struct MeantDayOptions {
    ElevenDecision eleven = ElevenDecision::undecided;
    bool useThisComputersZone = false;
    bool settleTenOClockByThisComputer = false;
};

// Which calendar day a stored value means, also for the local midnights and
// time stamps that older documents hold. Throws FormatFailure beyond the date
// range.
[[nodiscard]] StoredDay meantDayOfStored(
    std::int64_t seconds, const MeantDayOptions &options = {}, const LocalZone &zone = thisComputer());

// The read path of every day column.
[[nodiscard]] QDate calendarDayOfStoredSeconds(std::int64_t seconds, const LocalZone &zone = thisComputer());

} // namespace tl
