#pragma once

#include "tl_core/money/money.h"
#include "tl_core/time/period.h"
#include "tl_register/register_rows.h"

#include <QList>
#include <QSet>
#include <QString>

#include <cstdint>
#include <optional>

namespace tl::reg {

// Bounds on a row's magnitude, both inclusive; no bound at all is no filter.
struct AmountRange {
    std::optional<Decimal> min;
    std::optional<Decimal> max;
    [[nodiscard]] bool hasBound() const { return min || max; }
};

enum class TypeFilter { any, deposits, withdrawals, transfers };

// The search and filter of one account's register. Deliberately without
// equality: every query stored counts as a change for its watchers.
struct RegisterQuery {
    QString text; // as typed; trimmed and lower-cased when applied
    std::optional<DateRange> dateRange;
    QList<std::int64_t> categoryIds; // insertion order, no repeats
    QList<std::int64_t> payeeIds;
    QList<std::int64_t> tagIds;
    std::optional<AmountRange> amount;
    QList<TransactionState> states;
    TypeFilter type = TypeFilter::any;
    bool unreconciledOnly = false;

    [[nodiscard]] bool isEmpty() const;
    // The filters that are on, 0 to 8; the text never counts.
    [[nodiscard]] int activeFilterCount() const;
};

struct RegisterQueryResult {
    RegisterRows rows; // in input order
    qsizetype count = 0;
    Decimal net; // deposits minus withdrawals of `rows`; zero for the empty query, which shows no result line
};

// The rows the query keeps, as their places in the list filtered, so that a
// grid can show them from the list it holds without a copy of any.
struct RegisterQueryKept {
    bool all = true; // the empty query: every row, and `indices` empty
    RowPlaces indices; // ascending
    qsizetype count = 0;
    Decimal net; // as RegisterQueryResult::net
};
[[nodiscard]] RegisterQueryKept keptByRegisterQuery(
    const RegisterRows &rows, const RegisterQuery &query, const NumberMarks &marks);

// The rows the query keeps. The empty query hands the input list back as it
// is. Transaction rows and bill rows are filtered by separate calls.
[[nodiscard]] RegisterQueryResult applyRegisterQuery(
    const RegisterRows &rows, const RegisterQuery &query, const NumberMarks &marks);

} // namespace tl::reg
