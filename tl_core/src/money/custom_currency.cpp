/*
 * Decides whether a code may name a custom currency and words the refusal. The checks run in a
 * fixed order and the first one that fails is reported; CustomCurrencyFailure carries that
 * problem, its message and the code.
 */
#include "tl_core/money/custom_currency.h"

#include "tl_core/money/world_currencies.h"
#include "tl_core/message_ids.h"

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
    // Lower case fails here too: "usd" is a shape problem and never reaches the lookups.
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

Message customCurrencyProblemMessage(CustomCurrencyProblem problem, const QString &code)
{
    switch (problem) {
    case CustomCurrencyProblem::shape:
        return msg::storeCurrencyCodeShape();
    case CustomCurrencyProblem::standard:
        return msg::settingsRatesCodeStandard(code);
    case CustomCurrencyProblem::iso:
        return msg::settingsRatesCodeIso(code);
    case CustomCurrencyProblem::taken:
        return msg::settingsRatesCodeTaken(code);
    case CustomCurrencyProblem::nameRequired:
        return msg::storeCurrencyNameRequired();
    }
    // Reached only by a value outside the enumerators, which gets the shape message.
    return msg::storeCurrencyCodeShape();
}

// The base is initialised before m_code, so the message reads code before it is moved from.
CustomCurrencyFailure::CustomCurrencyFailure(CustomCurrencyProblem problem, QString code)
    : Failure(FailureReason::format, customCurrencyProblemMessage(problem, code),
          QStringLiteral("custom currency code refused (problem %1)").arg(int(problem)))
    , m_problem(problem)
    , m_code(std::move(code))
{
}

} // namespace tl
