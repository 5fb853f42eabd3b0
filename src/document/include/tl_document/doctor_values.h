#pragma once

#include "tl_core/money/decimal.h"

#include <QDate>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace tl::document {

// One bill of the older product's document, as an import kept it, in the
// order of the import plan.
struct OriginalSchedule {
    std::optional<QString> accountName;
    QDate date;
    // The bill's amount, or its amount expression read as a number (0 when
    // it is not one).
    Decimal amount;
    QString memo; // trimmed
    int type = 0;
    int frequencyCode = 0;
    std::optional<QString> transferAccountName;
    std::optional<int> remainingPayments;
    // The older product's formula of a bill whose amount was zero; empty otherwise.
    QString formulaText;
    std::optional<QString> amountExpression;
    std::optional<QString> transferAmountExpression;
    int lineCount = 0;
    int tagCount = 0;
};

// A schedule whose legacy bill had a formula, offered to take it back.
struct FormulaOffer {
    std::int64_t scheduleId = 0;
    QString formula;
    std::optional<QString> amountExpression;
    std::optional<QString> transferAmountExpression;
    QList<std::int64_t> postedZeroIds;
    friend bool operator==(const FormulaOffer &, const FormulaOffer &) = default;
};

} // namespace tl::document
