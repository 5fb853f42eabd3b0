#include "register_grid.h"

#include <QKeyEvent>

namespace tl::ui {

QItemSelectionModel::SelectionFlags RegisterGrid::selectionCommand(const QModelIndex &index, const QEvent *event) const
{
    if (m_forced)
        return *m_forced;
    // The table's own rule moves Ctrl's keys without selecting: Ctrl+Home
    // and Ctrl+End would leave the old row selected and the new one current,
    // and an operation would act on both.
    if (event && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<const QKeyEvent *>(event);
        const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
        if ((key->key() == Qt::Key_Home || key->key() == Qt::Key_End) && (mods & Qt::ControlModifier))
            return ((mods & Qt::ShiftModifier) ? QItemSelectionModel::SelectCurrent : QItemSelectionModel::ClearAndSelect)
                | QItemSelectionModel::Rows;
    }
    return QTableView::selectionCommand(index, event);
}

} // namespace tl::ui
