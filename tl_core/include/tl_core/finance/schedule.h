#pragma once

#include "tl_core/enums.h"

#include <QDate>

#include <optional>
#include <vector>

namespace tl {

// The step after posting one occurrence of a schedule.
struct ScheduleAdvance {
    // Payments left after the posting just made; absent for a continuous series.
    std::optional<int> remainingPayments;
    // The next date, also when the series is finished; absent when the
    // frequency yields none.
    std::optional<QDate> nextDate;
    bool finished = false;

    friend bool operator==(const ScheduleAdvance &, const ScheduleAdvance &) = default;
};

// The first `count` occurrences of the series from `anchor` that fall strictly
// after `after`, in order. Every occurrence is computed from the anchor, so a
// day clamped to a short month's end does not wander.
[[nodiscard]] std::vector<QDate> nextOccurrences(
    FrequencyType frequency, QDate anchor, QDate after, int count);

// Moves a schedule on after posting the occurrence on `current`. A next date on
// the end date itself ends the series.
[[nodiscard]] ScheduleAdvance advanceSchedule(QDate anchor, std::optional<QDate> endDate,
    FrequencyType frequency, QDate current, std::optional<int> remainingPayments);

struct PostingDatesOptions {
    std::optional<QDate> endDate = std::nullopt;
    int limit = 5000;
    std::optional<int> remainingPayments = std::nullopt;
};

// The days on which the schedule would post, from its next date up to and
// including `upTo`, at most `limit` of them. The next date itself is always
// included when it is not after `upTo`.
[[nodiscard]] std::vector<QDate> scheduledPostingDates(QDate anchor, FrequencyType frequency, QDate nextDate,
    QDate upTo, const PostingDatesOptions &options = {});

} // namespace tl
