#pragma once

#include "tl_models/legacy_import/import_plan.h"

#include <QDate>

namespace tl {

// The plan moved so that its latest transaction falls on `today`: every
// transaction and bill date by the same number of days (a bill loses its
// formulas), the dated lists that would not follow (rates, investments,
// trades, budget limits) left out. Unchanged when nothing moves. Pure.
[[nodiscard]] ImportPlan redateToToday(const ImportPlan &plan, QDate today);

} // namespace tl
