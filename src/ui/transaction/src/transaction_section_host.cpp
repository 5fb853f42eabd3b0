/*
 * Builds a labelled amount field for a section of the transaction dialog.
 */
#include "transaction_section_host.h"

#include "tl_core/validation.h"
#include "tl_design/amount_entry.h"


namespace tl::ui {

design::AmountLineEdit *addAmountField(QVBoxLayout *column, const TransactionSectionHost &host, bool destination,
    const QString &label, const QString &name, QWidget *parent)
{
    const design::MoneyInputFormatter amounts {.allowNegative = false, .expression = true, .functions = true};
    auto *field = addLabelledField(column, new design::AmountLineEdit(amounts, parent), label, name);
    // The host is captured by value, so the lambda doesn't depend on the caller's argument. Places
    // and functions are asked for on leaving the field, and so follow an account chosen after the
    // field was made.
    new design::EvaluateOnLeave(field, [host, destination](const QString &text) {
        const TransactionDialogState &s = host.state;
        return expressionResultText(text, host.marks(),
            {.decimalPlaces = destination ? s.destPlaces(host.context) : s.sourcePlaces(host.context),
                .functions = destination ? s.fx(s.transferAccountId) : s.fx()});
    });
    column->addWidget(host.amountEcho(field, parent));
    return field;
}

} // namespace tl::ui
