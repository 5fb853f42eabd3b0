#pragma once

#include <QString>

namespace tl {

class AppLocalizations;
enum class InvestmentTransactionType;

// The words shown for an investment transaction type in the type list, the
// transactions tab and the export ("Short-term capital gain"), from the table.
[[nodiscard]] QString investmentTransactionTypeLabelIn(
    const AppLocalizations &table, InvestmentTransactionType type);
// For callers without a widget to ask (the export).
[[nodiscard]] QString investmentTransactionTypeLabel(InvestmentTransactionType type);

} // namespace tl
