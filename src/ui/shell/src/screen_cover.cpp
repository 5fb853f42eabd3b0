/*
 * Answers two questions from the application's live widget state: whether something stands over a
 * screen, and whether typing currently goes into a text field.
 */
#include "tl_ui_shell/screen_cover.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace tl::ui {

bool screenIsCovered(const QWidget *screen)
{
    if (QApplication::activeModalWidget() || QApplication::activePopupWidget())
        return true;
    const QWidget *window = screen ? screen->window() : nullptr;
    // The screen's own window is skipped, so a screen inside a dialog is not covered by itself.
    // With a null screen, any visible dialog counts.
    for (QWidget *top : QApplication::topLevelWidgets())
        if (top != window && top->isVisible() && qobject_cast<QDialog *>(top))
            return true;
    // A sheet drawn inside the window stands over the screen as well.
    return window && window->findChild<QWidget *>(QStringLiteral("sheet-scrim"), Qt::FindChildrenRecursively)
        && window->findChild<QWidget *>(QStringLiteral("sheet-scrim"))->isVisible();
}

bool focusInTextField()
{
    QWidget *focus = QApplication::focusWidget();
    if (!focus)
        return false;
    if (const auto *line = qobject_cast<QLineEdit *>(focus))
        return !line->isReadOnly();
    if (const auto *text = qobject_cast<QTextEdit *>(focus))
        return !text->isReadOnly();
    if (const auto *plain = qobject_cast<QPlainTextEdit *>(focus))
        return !plain->isReadOnly();
    // A spin box takes the focus itself in place of its inner line edit, so the tests above miss
    // it.
    return qobject_cast<QAbstractSpinBox *>(focus) != nullptr;
}

} // namespace tl::ui
