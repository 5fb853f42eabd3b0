/*
 * Builds a mortgage schedule from a level annuity payment plus a twelfth of the yearly tax and
 * insurance, with PMI added only in the months that call for it.
 */
#include "tl_core/calculators/mortgage_calculator.h"

#include "calculators/annuity.h"
#include "tl_core/calculators/calc_dates.h"
#include "tl_core/calculators/calc_input.h"

#include <algorithm>
#include <cmath>

namespace tl {

bool MortgageResult::isFinite() const
{
    return std::isfinite(payment) && std::isfinite(totalInterest) && std::isfinite(totalPmi)
        && std::all_of(rows.begin(), rows.end(), [](const MortgageRow &r) {
               return std::isfinite(r.principal) && std::isfinite(r.interest) && std::isfinite(r.tax)
                   && std::isfinite(r.insurance) && std::isfinite(r.pmi) && std::isfinite(r.total)
                   && std::isfinite(r.balance);
           });
}

std::optional<MortgageResult> calculateMortgage(const MortgageInput &in)
{
    // Bounded before multiplying, so years × 12 cannot overflow.
    if (in.years > maxCalcYears || in.years < -maxCalcYears)
        return std::nullopt;
    const int n = static_cast<int>(in.years * 12);
    const double r = in.annualRatePercent / 1200.0;
    const double tax = in.annualTax / 12.0;
    const double insurance = in.annualInsurance / 12.0;
    // Based on the original loan, so it does not shrink with the balance: 240000 gives 100 a
    // month.
    const double pmiCharge = 0.005 * in.loanAmount / 12.0;

    MortgageResult result;
    // With no months the annuity part is 0 and the payment is tax and insurance alone.
    result.payment = annuityPayment(n, in.loanAmount, r) + tax + insurance;
    result.months = n;
    // Negative years get this far; unclamped, they would turn into a huge size.
    result.rows.reserve(static_cast<std::size_t>(std::max(n, 0)));
    QDate date = in.closingDate;
    double balance = in.loanAmount;
    for (int i = 1; i <= n; ++i) {
        // Moved on before use, so the first row falls a month after closing.
        date = calcNextMonth(date);
        const double interest = balance * r;
        const double principal = result.payment - tax - insurance - interest;
        const double newBalance = balance - principal;
        // Judged on the balance after this month's payment: a home value of 200000 brings the
        // charge while more than 160000 is owed.
        const double pmi = in.homeValue > 0 && newBalance / in.homeValue > 0.8 ? pmiCharge : 0.0;
        result.rows.push_back(
            {date, principal, interest, tax, insurance, pmi, result.payment + pmi, newBalance});
        result.totalInterest += interest;
        result.totalPmi += pmi;
        balance = newBalance;
    }
    return result;
}

} // namespace tl
