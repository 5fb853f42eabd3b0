#pragma once

#include <QString>

namespace tl {

class AppLocalizations;
enum class InvestmentTransactionType;

// The word shown for an investment transaction type in the type list, the
// transactions tab and the export: the type's own name ("shortTermCapitalGain").
// The same for every table.
[[nodiscard]] QString investmentTransactionTypeLabelIn(
    const AppLocalizations &table, InvestmentTransactionType type);
// For callers without a widget to ask (the export).
[[nodiscard]] QString investmentTransactionTypeLabel(InvestmentTransactionType type);

} // namespace tl
