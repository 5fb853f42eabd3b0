#pragma once

// The frame the portfolio's two dialogs share: a fixed-width column under
// the dialog's title, scrolled when the window is short, and the Cancel and
// confirm buttons under it.

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QVBoxLayout>

namespace tl::ui::portfolio_dialog {

struct Frame {
    QVBoxLayout *outer;
    QWidget *body;
    QVBoxLayout *column;
};

// The column, its title already in it.
inline Frame frame(QDialog *dialog)
{
    auto *outer = new QVBoxLayout(dialog);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *body = new QWidget(dialog);
    body->setFixedWidth(420);
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(24, 20, 24, 8);
    column->setSpacing(6);
    auto *title = new QLabel(dialog->windowTitle(), body);
    title->setProperty("textStyle", QStringLiteral("titleLarge"));
    column->addWidget(title);
    return {outer, body, column};
}

// A field's small caption, which focuses the field on its mnemonic.
inline QLabel *caption(const QString &text, QWidget *buddy, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setProperty("textStyle", QStringLiteral("bodySmall"));
    label->setProperty("tone", QStringLiteral("variant"));
    label->setBuddy(buddy);
    return label;
}

struct Buttons {
    QPushButton *cancel;
    QPushButton *confirm;
};

// Cancel and the default, filled confirm button, right-aligned under the column.
inline Buttons buttons(QDialog *dialog, QVBoxLayout *outer, const QString &cancelText, const QString &cancelKey,
    const QString &confirmText, const QString &confirmKey)
{
    auto *row = new QHBoxLayout;
    row->setContentsMargins(24, 8, 24, 16);
    row->addStretch(1);
    auto *cancel = new QPushButton(cancelText, dialog);
    cancel->setObjectName(cancelKey);
    auto *confirm = new QPushButton(confirmText, dialog);
    confirm->setObjectName(confirmKey);
    confirm->setProperty("buttonStyle", QStringLiteral("filled"));
    confirm->setDefault(true);
    row->addWidget(cancel);
    row->addWidget(confirm);
    outer->addLayout(row);
    return {cancel, confirm};
}

} // namespace tl::ui::portfolio_dialog
