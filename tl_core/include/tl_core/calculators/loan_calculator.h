#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace tl {

struct LoanRow {
    int number = 0; // month, 1 to n
    double payment = 0;
    double principal = 0; // the part of the payment that repays the loan
    double interest = 0;
    double balance = 0; // owed after this payment

    friend bool operator==(const LoanRow &, const LoanRow &) = default;
};

struct LoanResult {
    double payment = 0; // monthly
    double totalInterest = 0;
    std::vector<LoanRow> rows;

    // No infinity or NaN anywhere: only then are the rows worth showing.
    [[nodiscard]] bool isFinite() const;
};

// An amortisation table in floating point, for display only. Nothing when
// the term is longer than maxCalcMonths; no rows for a term of 0 or less.
[[nodiscard]] std::optional<LoanResult> calculateLoan(
    std::int64_t months, double amount, double annualRatePercent);

} // namespace tl
