#pragma once

#include "tl_state/transaction_editor.h"

#include <QLabel>
#include <QString>
#include <QVBoxLayout>

#include <functional>

class QLineEdit;

namespace tl::design {
class AmountLineEdit;
class UnderstoodLine;
} // namespace tl::design

namespace tl::ui {

// What a section of the transaction dialog (the transfer, the split lines)
// reads of its dialog at each call; the dialog outlives its sections. UI thread.
struct TransactionSectionHost {
    TransactionDialogState &state;
    const TransactionEditorContext &context;
    std::function<NumberMarks()> marks;
    // The "= 12.00" line under an amount, read as the save reads it.
    std::function<design::UnderstoodLine *(QLineEdit *field, QWidget *parent)> amountEcho;
};

// Adds `field` to `column` under its label, named `name` and read out by its label.
template<class Field> Field *addLabelledField(QVBoxLayout *column, Field *field, const QString &label, const QString &name)
{
    auto *caption = new QLabel(label, field->parentWidget());
    column->addWidget(caption);
    field->setObjectName(name);
    field->setAccessibleName(label);
    caption->setBuddy(field);
    column->addWidget(field);
    return field;
}

// A labelled amount of the dialog added to `column`: the label, the field
// (sums and functions allowed), its sum worked out on leaving it at the
// source account's places and functions, or the destination's, and its
// "= 12.00" line.
design::AmountLineEdit *addAmountField(QVBoxLayout *column, const TransactionSectionHost &host, bool destination,
    const QString &label, const QString &name, QWidget *parent);

} // namespace tl::ui
