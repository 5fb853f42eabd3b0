#include "tl_app_services/enumeration_labels.h"

#include "tl_core/enums.h"

namespace tl {

QString investmentTransactionTypeLabelIn(const AppLocalizations &, InvestmentTransactionType type)
{
    return investmentTransactionTypeLabel(type);
}

QString investmentTransactionTypeLabel(InvestmentTransactionType type)
{
    const std::string_view name = valueName(type);
    return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
}

} // namespace tl
