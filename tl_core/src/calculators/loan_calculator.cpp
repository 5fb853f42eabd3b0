/*
 * Builds a loan's repayment table month by month from one level payment, and can tell whether
 * every figure in it is finite.
 */
#include "tl_core/calculators/loan_calculator.h"

#include "calculators/annuity.h"
#include "tl_core/calculators/calc_input.h"

#include <algorithm>
#include <cmath>

namespace tl {

bool LoanResult::isFinite() const
{
    return std::isfinite(payment) && std::isfinite(totalInterest)
        && std::all_of(rows.begin(), rows.end(), [](const LoanRow &r) {
               return std::isfinite(r.payment) && std::isfinite(r.principal) && std::isfinite(r.interest)
                   && std::isfinite(r.balance);
           });
}

std::optional<LoanResult> calculateLoan(std::int64_t months, double amount, double annualRatePercent)
{
    // Bounds the row count before anything is reserved or looped over.
    if (months > maxCalcMonths)
        return std::nullopt;
    LoanResult result;
    if (months <= 0)
        return result;
    // Yearly percent to monthly fraction: 12 gives 0.01.
    const double r = annualRatePercent / 1200.0;
    result.payment = annuityPayment(months, amount, r);
    result.rows.reserve(static_cast<std::size_t>(months));
    double balance = amount;
    for (int i = 1; i <= months; ++i) {
        const double interest = balance * r;
        // Interest comes first and the rest repays: 1000 over 2 months at 0.01 has a payment of
        // 507.51, so 10 interest, 497.51 principal and 502.49 left.
        const double principal = result.payment - interest;
        balance = balance - principal;
        result.rows.push_back({i, result.payment, principal, interest, balance});
        result.totalInterest += interest;
    }
    return result;
}

} // namespace tl
