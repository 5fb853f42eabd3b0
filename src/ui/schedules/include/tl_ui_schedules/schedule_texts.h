#pragma once

#include "tl_core/money/money.h"
#include "tl_schedule/schedule_feed.h"
#include "tl_design/action_list_view.h"
#include "tl_state/prefs/formats.h"

#include <QDate>
#include <QString>

namespace tl {
class AppLocalizations;
}

namespace tl::ui {

// The next date of a row: the short date when not due, else "Due today" or
// the days overdue.
[[nodiscard]] QString nextDateLabel(
    const AppLocalizations &texts, QDate next, bool due, QDate today, const AtelioDateFormat &dates);
// The sign by type and the amount as its account writes it; the dash when a
// formula cannot be worked out.
[[nodiscard]] QString scheduleAmountText(TransactionType type, const std::optional<Decimal> &amount,
    const QString &symbol, int places, const NumberMarks &marks);
// The round mark of a row's kind: both ways for a transfer, down and primary
// for money in, up and error for money out.
[[nodiscard]] design::RowBadge scheduleTypeBadge(TransactionType type);
// The payee, or "Transfer to" its account for a transfer, else the dash.
[[nodiscard]] QString scheduleTitle(const AppLocalizations &texts, const schedule::ScheduleItem &item);

} // namespace tl::ui
