#pragma once

#include <QDate>

#include <cstdint>
#include <optional>
#include <vector>

namespace tl {

struct MortgageRow {
    QDate date; // of the payment
    double principal = 0;
    double interest = 0;
    double tax = 0; // monthly share of the annual tax
    double insurance = 0; // monthly share of the annual insurance
    double pmi = 0; // mortgage insurance of this month, or 0
    double total = 0; // the whole payment of the month, mortgage insurance included
    double balance = 0; // owed after this payment

    friend bool operator==(const MortgageRow &, const MortgageRow &) = default;
};

struct MortgageResult {
    double payment = 0; // principal, interest, tax and insurance; no mortgage insurance
    double totalInterest = 0;
    double totalPmi = 0;
    int months = 0;
    std::vector<MortgageRow> rows;

    [[nodiscard]] bool isFinite() const;
};

struct MortgageInput {
    QDate closingDate;
    std::int64_t years = 30;
    double annualRatePercent = 0;
    double homeValue = 0;
    double loanAmount = 0;
    double annualInsurance = 0;
    double annualTax = 0;
};

// The payment table of a mortgage, first payment one month after closing.
// Mortgage insurance of 0.5 % of the loan a year is charged while the balance
// after a payment stays above 80 % of the home's value. Nothing when the term
// is longer than maxCalcYears.
[[nodiscard]] std::optional<MortgageResult> calculateMortgage(const MortgageInput &input);

} // namespace tl
