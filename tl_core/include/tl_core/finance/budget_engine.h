#pragma once

#include "tl_core/finance/budget_period.h"
#include "tl_core/money/decimal.h"
#include "tl_core/time/period.h"

#include <QDate>
#include <QString>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tl {

// Places at which a budget quotient is cut when it has no finite expansion.
inline constexpr int kBudgetPlaces = 20;

// A category as budgets read it. `path` is the full name, its levels joined by
// ":". The limit is per period and signed like the register: negative for
// spending, positive for income; zero means no own limit.
struct BudgetCategory {
    std::int64_t id = 0;
    QString path {};
    Decimal limit {};
    BudgetPeriod period = BudgetPeriod::oneMonth;

    friend bool operator==(const BudgetCategory &, const BudgetCategory &) = default;
};

// The limit of one category for one whole month; only the year and month of
// `month` are read.
struct BudgetMonthRecord {
    std::int64_t categoryId = 0;
    QDate month {};
    Decimal limit {};

    friend bool operator==(const BudgetMonthRecord &, const BudgetMonthRecord &) = default;
};

// Both kinds of limit of one category (or of a rolled-up top level) over a range.
struct CategoryBudget {
    // Absent only for a roll-up whose top-level category was not met.
    std::optional<std::int64_t> categoryId {};
    QString path {};
    Decimal ownLimit {};
    Decimal monthLimits {};
    bool hasOwnLimit = false;
    // The category has a month record in any month, not only inside the range.
    bool hasMonthRecords = false;

    friend bool operator==(const CategoryBudget &, const CategoryBudget &) = default;
};

// One entry per category, in their order. Own limit and month records add up.
[[nodiscard]] std::vector<CategoryBudget> categoryBudgets(std::span<const BudgetCategory> categories,
    const DateRange &range, std::span<const BudgetMonthRecord> monthRecords);

// The own limit over the range: by days for weekly periods, otherwise month by
// month by the share of each month's days. A reversed range gives zero.
[[nodiscard]] Decimal scaledOwnLimit(const Decimal &limit, BudgetPeriod period, const DateRange &range);

// A month record prorated by the days of its month inside the range.
[[nodiscard]] Decimal recordBudget(const Decimal &limit, QDate month, const DateRange &range);

// One entry per top-level name, in first-seen order, its `path` the name.
// The id is the top-level category's own, once it has been met.
[[nodiscard]] std::vector<CategoryBudget> rolledUpBudgets(std::span<const CategoryBudget> budgets);

// The part before the first ":", or the whole path when that part is empty.
[[nodiscard]] QString topLevelName(const QString &path);

// 100 × amount / budget; absent for a zero budget.
[[nodiscard]] std::optional<Decimal> budgetShare(const Decimal &amount, const Decimal &budget);

} // namespace tl
