/*
 * Projects a savings balance month by month, each row adding interest on the balance before it and
 * then the deposit. A closing row without number or deposit carries the last interest.
 */
#include "tl_core/calculators/savings_calculator.h"

#include "tl_core/calculators/calc_dates.h"
#include "tl_core/calculators/calc_input.h"

#include <algorithm>
#include <cmath>

namespace tl {

bool SavingsResult::isFinite() const
{
    return std::isfinite(total) && std::isfinite(totalInterest)
        && std::all_of(rows.begin(), rows.end(), [](const SavingsRow &r) {
               // The closing row has no deposit; 0.0 lets it pass.
               return std::isfinite(r.deposit.value_or(0.0)) && std::isfinite(r.interest)
                   && std::isfinite(r.balance);
           });
}

std::optional<SavingsResult> calculateSavings(const SavingsInput &in)
{
    if (in.months > maxCalcMonths)
        return std::nullopt;
    SavingsResult result;
    result.total = in.openingBalance;
    // Zero months go on and yield just the closing row, without interest.
    if (in.months < 0)
        return result;
    const double rate = in.annualRatePercent;
    double balance = in.openingBalance;
    QDate date = in.startDate;
    result.rows.reserve(static_cast<std::size_t>(in.months) + 1);
    for (int i = 1; i <= in.months; ++i) {
        // The first month earns nothing.
        const double interest = i == 1 ? 0.0 : balance * rate / 100 / 12;
        balance = balance + interest + in.monthlyDeposit;
        result.rows.push_back({i, date, in.monthlyDeposit, interest, balance});
        result.totalInterest += interest;
        date = calcNextMonth(date);
    }
    // Makes up for the first month's missing interest, so n months earn n times: 1000 plus a
    // deposit of 100 at 12 percent for one month closes at 1100 + 11 = 1111.
    const double closingInterest = in.months == 0 ? 0.0 : balance * rate / 100 / 12;
    balance += closingInterest;
    result.totalInterest += closingInterest;
    result.rows.push_back({std::nullopt, date, std::nullopt, closingInterest, balance});
    result.total = balance;
    return result;
}

} // namespace tl
