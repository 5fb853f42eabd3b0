#include "register_grid.h"

#include "register_delegate.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QPaintEvent>

#include <algorithm>

namespace tl::ui {

void RegisterGrid::drawRowLinesFor(RegisterDelegate *delegate)
{
    m_lines = delegate;
    delegate->setRowLinesDrawnByView(true);
}

void RegisterGrid::paintEvent(QPaintEvent *event)
{
    QTableView::paintEvent(event);
    const int rows = model() ? model()->rowCount(rootIndex()) : 0;
    if (!m_lines || rows == 0)
        return;
    // Across the cells the table paints: its shown columns, side by side.
    const QHeaderView *columns = horizontalHeader();
    int left = 0;
    int right = -1;
    for (int visual = 0; visual < columns->count(); ++visual) {
        const int column = columns->logicalIndex(visual);
        if (columns->isSectionHidden(column))
            continue;
        const int x = columnViewportPosition(column);
        const int width = columnWidth(column);
        if (right < left) {
            left = x;
            right = x + width - 1;
        } else {
            left = std::min(left, x);
            right = std::max(right, x + width - 1);
        }
    }
    if (right < left)
        return;
    const QRect dirty = event->rect();
    int first = rowAt(dirty.top());
    if (first < 0) {
        if (rowViewportPosition(0) <= dirty.top())
            return; // only the blank below the last row
        first = 0;
    }
    int last = rowAt(dirty.bottom());
    if (last < 0)
        last = rows - 1;
    QList<QLine> lines;
    lines.reserve(last - first + 1);
    for (int row = first; row <= last; ++row) {
        if (isRowHidden(row))
            continue;
        const int y = rowViewportPosition(row) + rowHeight(row) - 1;
        lines.append(QLine(left, y, right, y));
    }
    QPainter painter(viewport());
    painter.setPen(m_lines->rowLineColor(this));
    painter.drawLines(lines);
}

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
