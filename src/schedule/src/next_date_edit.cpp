#include "tl_schedule/next_date_edit.h"

#include "tl_core/finance/schedule.h"
#include "tl_l10n/app_localizations.h"

#include <optional>

namespace tl::schedule {
namespace {

// Wider than the longest step of any frequency, and more steps than a daily
// series takes in that window.
constexpr int floorWindowDays = 800;
constexpr int floorWalkLimit = 900;

// The last occurrence of the old series before its next date.
std::optional<QDate> oldSeriesFloorBefore(QDate next, QDate anchor, int frequencyCode)
{
    const auto frequency = fromCode<FrequencyType>(frequencyCode);
    std::optional<QDate> floor;
    if (anchor < next)
        floor = anchor;
    const QDate windowStart = next.addDays(-floorWindowDays);
    const QDate from = std::max(windowStart, anchor);
    for (const QDate &d : nextOccurrences(frequency, anchor, from, floorWalkLimit)) {
        if (d >= next)
            break;
        floor = d;
    }
    return floor;
}

bool isOnTwiceAMonthChain(QDate anchor, QDate date)
{
    const auto first = nextOccurrences(FrequencyType::twiceAMonth, anchor, date.addDays(-1), 1);
    return !first.empty() && first.front() == date;
}

} // namespace

QString NextDateRefused::reasonIn(const AppLocalizations &messages) const
{
    return messages.scheduleRefusedNoOccurrence(
        posted ? QStringLiteral("posted") : QStringLiteral("scheduled"), format.shortText(bound));
}

NextDateEdit nextDateForEdit(const AtelioDateFormat &format, const db::ScheduledTransaction &row,
    QDate newAnchor, FrequencyType frequency)
{
    if (row.anchorDate == newAnchor && row.frequencyCode == code(frequency))
        return NextDateUnchanged {};
    // A twice-a-month schedule moves on from the day just booked, so its
    // dates may have left its anchor's chain; its old series then says nothing.
    bool offChain = false;
    if (fromCodeOrNull<FrequencyType>(static_cast<int>(row.frequencyCode)) == FrequencyType::twiceAMonth
        && row.lastPostedDate) {
        offChain = !isOnTwiceAMonthChain(row.anchorDate, row.nextDate)
            || !isOnTwiceAMonthChain(row.anchorDate, *row.lastPostedDate);
    }
    std::optional<QDate> floor;
    if (row.nextDate != row.anchorDate && !offChain)
        floor = oldSeriesFloorBefore(row.nextDate, row.anchorDate, static_cast<int>(row.frequencyCode));

    std::optional<QDate> bound;
    bool posted = false;
    if (row.lastPostedDate && (!floor || *floor <= *row.lastPostedDate)) {
        bound = row.lastPostedDate;
        posted = true;
    } else if (floor) {
        bound = floor;
    }
    if (!bound)
        return NextDateComputed {newAnchor};
    const auto next = nextOccurrences(frequency, newAnchor, *bound, 1);
    if (next.empty())
        return NextDateRefused {.posted = posted, .bound = *bound, .format = format};
    return NextDateComputed {next.front()};
}

} // namespace tl::schedule
