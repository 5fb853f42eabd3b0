#pragma once

#include "tl_core/failure.h"
#include "tl_core/message.h"

#include <QSet>
#include <QString>

#include <optional>

namespace tl {

// True for a code that is not an ISO currency code.
[[nodiscard]] bool isCustomCurrencyCode(const QString &code);

// Why a custom currency is refused, in the order of the checks.
enum class CustomCurrencyProblem { shape, standard, iso, taken, nameRequired };

// The problem of a normalised custom code among the codes the document
// already has; none for a code that may be used.
[[nodiscard]] std::optional<CustomCurrencyProblem> customCurrencyCodeProblemKind(
    const QString &code, const QSet<QString> &takenCodes);
// The sentence of a problem; the code is the one the user typed.
[[nodiscard]] Message customCurrencyProblemMessage(CustomCurrencyProblem problem, const QString &code);

// A custom currency refused for its code or its name. The sentence is the
// problem's; the problem and the normalised code are for the dialog.
class CustomCurrencyFailure : public Failure {
public:
    CustomCurrencyFailure(CustomCurrencyProblem problem, QString code);
    [[nodiscard]] CustomCurrencyProblem problem() const noexcept { return m_problem; }
    [[nodiscard]] const QString &code() const noexcept { return m_code; }

private:
    CustomCurrencyProblem m_problem;
    QString m_code;
};

} // namespace tl
