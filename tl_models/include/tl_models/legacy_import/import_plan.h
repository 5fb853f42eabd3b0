#pragma once

#include "tl_models/legacy_import/import_mapper.h"
#include "tl_models/legacy_import/import_report.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace tl {

// What a legacy import writes into an empty document, in insertion order,
// with its report and the credential-free payload to keep. Owned by the
// caller of the mapper; refers to nothing of the document it came from.
struct ImportPlan {
    QList<PlanCurrency> currencies; // only those the plan uses
    QList<PlanAccountGroup> accountGroups;
    QList<PlanBank> banks; // only those an account names
    QList<PlanAccount> accounts;
    QList<PlanPayee> payees;
    QList<PlanCategory> categories;
    QList<PlanTransaction> transactions; // ascending legacy id, those without last
    QList<PlanBill> bills;
    QList<PlanTag> tags;
    QList<PlanExchangeRate> exchangeRates;
    QList<PlanInvestment> investments;
    QList<PlanInvestmentTransaction> investmentTransactions;
    QList<PlanBudgetLimitEntry> budgetLimits;
    PlanRef baseCurrencyId;
    std::optional<int> fiscalYearMonth; // both or neither
    std::optional<int> fiscalYearDay;
    ImportReport report;
    QString rawPayload;

    friend bool operator==(const ImportPlan &, const ImportPlan &) = default;
};

} // namespace tl
