#pragma once

#include "tl_core/enums.h"

#include <QDate>
#include <QString>

#include <array>
#include <optional>
#include <string_view>

class QDateTime;

namespace tl {

// An inclusive range of calendar days. Not ordered or checked: a range whose
// end precedes its start simply has no days.
class DateRange {
public:
    DateRange(QDate start, QDate end)
        : m_start(start)
        , m_end(end)
    {
    }
    // Keeps only the dates, each taken in its own zone.
    DateRange(const QDateTime &start, const QDateTime &end);

    [[nodiscard]] QDate start() const { return m_start; }
    [[nodiscard]] QDate end() const { return m_end; }

    // Both ends included.
    [[nodiscard]] bool contains(QDate day) const { return day >= m_start && day <= m_end; }
    // By the moment's date in its own zone.
    [[nodiscard]] bool contains(const QDateTime &moment) const;
    // 1 for a one-day range; zero or less when the end precedes the start.
    [[nodiscard]] qint64 numberOfDays() const { return m_start.daysTo(m_end) + 1; }
    // The calendar months the range touches: 15 January to 2 February is 2.
    [[nodiscard]] int numberOfMonths() const;

    // 2024-03-01..2024-03-31
    [[nodiscard]] QString toString() const;

    friend bool operator==(const DateRange &, const DateRange &) = default;

private:
    QDate m_start;
    QDate m_end;
};

// The named report periods; the code is the position, and the token is the
// name under which a period is stored.
enum class PeriodType {
    customDates,
    today,
    currentWeek,
    previousWeek,
    currentMonth,
    previousMonth,
    last30Days,
    currentQuarter,
    previousQuarter,
    currentYear,
    previousYear,
    monthToDate,
    quarterToDate,
    yearToDate,
    allToDate,
    allDates,
    last12Months,
    currentFiscalYear,
    previousFiscalYear,
};

template<> struct CodedEnum<PeriodType> {
    using E = PeriodType;
    static constexpr std::string_view name = "PeriodType";
    static constexpr std::array<CodedValue<E>, 19> values {{
        {E::customDates, "customDates", 0},
        {E::today, "today", 1},
        {E::currentWeek, "currentWeek", 2},
        {E::previousWeek, "previousWeek", 3},
        {E::currentMonth, "currentMonth", 4},
        {E::previousMonth, "previousMonth", 5},
        {E::last30Days, "last30Days", 6},
        {E::currentQuarter, "currentQuarter", 7},
        {E::previousQuarter, "previousQuarter", 8},
        {E::currentYear, "currentYear", 9},
        {E::previousYear, "previousYear", 10},
        {E::monthToDate, "monthToDate", 11},
        {E::quarterToDate, "quarterToDate", 12},
        {E::yearToDate, "yearToDate", 13},
        {E::allToDate, "allToDate", 14},
        {E::allDates, "allDates", 15},
        {E::last12Months, "last12Months", 16},
        {E::currentFiscalYear, "currentFiscalYear", 17},
        {E::previousFiscalYear, "previousFiscalYear", 18},
    }};
};

// "CURRENT_MONTH"
[[nodiscard]] QString token(PeriodType type);
// Exact, case-sensitive; `currentYear` for a text that is no token.
[[nodiscard]] PeriodType periodTypeFromToken(QStringView text);
// Over how many months reports average the period's amounts; absent for
// periods of no fixed length.
[[nodiscard]] std::optional<int> averageMonths(PeriodType type, QDate reference);

struct ResolveOptions {
    int fiscalMonth = 1;
    int fiscalDay = 1;
    std::optional<QDate> firstTxDate = std::nullopt;
    std::optional<QDate> lastTxDate = std::nullopt;
};

// A report period: a named type, or custom dates with either day possibly absent.
struct Period {
    PeriodType type = PeriodType::currentYear;
    std::optional<QDate> start = std::nullopt; // only for customDates
    std::optional<QDate> end = std::nullopt; // only for customDates

    friend bool operator==(const Period &, const Period &) = default;

    // The days of the period seen from `reference` (today, usually).
    [[nodiscard]] DateRange resolve(QDate reference, const ResolveOptions &options = {}) const;

    // The stored form: the token, or CUSTOM_DATES|2024-03-01|2024-03-31.
    [[nodiscard]] QString serialize() const;
    // Never fails: unreadable custom days are absent, unknown tokens read as
    // the current year.
    [[nodiscard]] static Period parse(QStringView text);
};

// The ISO day text of periods and ranges: 2024-03-05; the year is not padded
// and counts as calendarYear does, with its sign before year 0 (-1-12-01).
[[nodiscard]] QString isoDayText(QDate day);
// Year, month and day as decimal integers joined by "-", the year perhaps
// signed, carried over by the calendar (2024-02-30 is 1 March 2024); absent
// unless exactly three numbers, and for a day beyond the stored days' range.
[[nodiscard]] std::optional<QDate> parseIsoDay(QStringView text);

} // namespace tl
