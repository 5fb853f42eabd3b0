#include "tl_core/money/custom_currency.h"

#include "tl_core/money/world_currencies.h"
#include "tl_l10n/app_localizations.h"

#include <QRegularExpression>

namespace tl {

bool isCustomCurrencyCode(const QString &code)
{
    return !isIsoCurrencyCode(code);
}

std::optional<CustomCurrencyProblem> customCurrencyCodeProblemKind(
    const QString &code, const QSet<QString> &takenCodes)
{
    static const QRegularExpression shape(QStringLiteral("^[A-Z]{2,5}$"));
    if (!shape.match(code).hasMatch())
        return CustomCurrencyProblem::shape;
    if (worldCurrencyByCode(code))
        return CustomCurrencyProblem::standard;
    if (isIsoCurrencyCode(code))
        return CustomCurrencyProblem::iso;
    if (takenCodes.contains(code))
        return CustomCurrencyProblem::taken;
    return std::nullopt;
}

QString customCurrencyProblemWords(CustomCurrencyProblem problem, const QString &code)
{
    const AppLocalizationsEn text;
    switch (problem) {
    case CustomCurrencyProblem::shape:
        return text.storeCurrencyCodeShape();
    case CustomCurrencyProblem::standard:
        return text.settingsRatesCodeStandard(code);
    case CustomCurrencyProblem::iso:
        return text.settingsRatesCodeIso(code);
    case CustomCurrencyProblem::taken:
        return text.settingsRatesCodeTaken(code);
    case CustomCurrencyProblem::nameRequired:
        return text.storeCurrencyNameRequired();
    }
    return {};
}

CustomCurrencyFailure::CustomCurrencyFailure(CustomCurrencyProblem problem, QString code)
    : Failure(FailureReason::format, customCurrencyProblemWords(problem, code))
    , m_problem(problem)
    , m_code(std::move(code))
{
}

} // namespace tl
