#pragma once

// The budget figures over the report feed's rows: the categories' read keeps
// a feed of its own patched, the home figures use the page's.

#include "tl_state/entity_items.h"
#include "tl_state/report_feed.h"

namespace tl {

[[nodiscard]] std::vector<BudgetFigure> budgetFiguresOfFeed(
    const BudgetInputs &in, const QDateTime &now, const ReportFeedRows &feed, const LocalZone &zone = thisComputer());

} // namespace tl
