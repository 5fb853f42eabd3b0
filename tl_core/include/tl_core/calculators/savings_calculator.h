#pragma once

#include <QDate>

#include <cstdint>
#include <optional>
#include <vector>

namespace tl {

struct SavingsRow {
    std::optional<int> number; // month, 1 to n; absent in the closing row
    QDate date;
    std::optional<double> deposit; // absent in the closing row
    double interest = 0;
    double balance = 0;

    friend bool operator==(const SavingsRow &, const SavingsRow &) = default;
};

struct SavingsResult {
    double total = 0; // the final balance
    double totalInterest = 0;
    std::vector<SavingsRow> rows;

    [[nodiscard]] bool isFinite() const;
};

struct SavingsInput {
    std::int64_t months = 12;
    QDate startDate;
    double annualRatePercent = 0;
    double monthlyDeposit = 0;
    double openingBalance = 0;
};

// A savings plan month by month: a deposit each month, interest from the
// second month on, and a closing row with one more month of interest.
// Nothing when the term is longer than maxCalcMonths.
[[nodiscard]] std::optional<SavingsResult> calculateSavings(const SavingsInput &input);

} // namespace tl
