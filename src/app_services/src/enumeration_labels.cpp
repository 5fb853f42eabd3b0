/*
 * Turns an investment transaction type into its display text from a given localization table, with
 * a shorthand that uses the English table.
 */
#include "tl_app_services/enumeration_labels.h"

#include "tl_core/enums.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/texts/portfolio.h"

namespace tl {

QString investmentTransactionTypeLabelIn(const AppLocalizations &table, InvestmentTransactionType type)
{
    const PortfolioTexts texts(table);
    using T = InvestmentTransactionType;
    switch (type) {
    case T::buy:
        return texts.tradeTypeBuy();
    case T::sell:
        return texts.tradeTypeSell();
    case T::dividend:
        return texts.tradeTypeDividend();
    case T::reinvest:
        return texts.tradeTypeReinvest();
    case T::add:
        return texts.tradeTypeAdd();
    case T::remove:
        return texts.tradeTypeRemove();
    case T::shortTermCapitalGain:
        return texts.tradeTypeShortTermGain();
    case T::longTermCapitalGain:
        return texts.tradeTypeLongTermGain();
    case T::reinvestShortTermCapitalGain:
        return texts.tradeTypeReinvestShortTermGain();
    case T::reinvestLongTermCapitalGain:
        return texts.tradeTypeReinvestLongTermGain();
    }
    // Reached only by a value outside the listed cases, such as an unknown number cast to the
    // enum, which then reads as a buy. The switch has no default, so a compiler that warns about
    // unhandled enumerators can point out a newly added type.
    return texts.tradeTypeBuy();
}

QString investmentTransactionTypeLabel(InvestmentTransactionType type)
{
    const AppLocalizationsEn english;
    return investmentTransactionTypeLabelIn(english, type);
}

} // namespace tl
