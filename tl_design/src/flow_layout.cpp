/*
 * A layout that places items side by side and starts a new run when the width is used up.
 * Measuring and placing share arrange, so heightForWidth reports the same breaks that setGeometry
 * then applies.
 */
#include "tl_design/flow_layout.h"

#include <QWidget>

#include <algorithm>

namespace tl::design {

FlowLayout::FlowLayout(QWidget *parent, int gap, int runGap)
    : QLayout(parent)
    , m_gap(gap)
    , m_runGap(runGap < 0 ? gap : runGap)
{
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout()
{
    // takeAt returns null once the list is empty, which ends the loop. The layout owns the items,
    // not the widgets they hold.
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

void FlowLayout::setCentred(bool centred)
{
    m_centred = centred;
    invalidate();
}

void FlowLayout::addItem(QLayoutItem *item)
{
    m_items.append(item);
}

QLayoutItem *FlowLayout::takeAt(int index)
{
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

int FlowLayout::heightForWidth(int width) const
{
    const QMargins m = contentsMargins();
    return arrange(QRect(0, 0, width - m.left() - m.right(), 0), false) + m.top() + m.bottom();
}

void FlowLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    arrange(rect.marginsRemoved(contentsMargins()), true);
}

QSize FlowLayout::minimumSize() const
{
    QSize size;
    for (const QLayoutItem *item : m_items)
        size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

int FlowLayout::arrange(const QRect &rect, bool apply) const
{
    // Runs first, so an item can be centred on its run's height.
    struct Run {
        int first;
        int end;
        int height;
    };
    QList<Run> runs;
    int x = rect.x();
    for (int i = 0; i < m_items.size(); ++i) {
        // Empty items, such as hidden widgets, take no room and no gap; the placing loop skips
        // them too, so both passes agree.
        if (m_items.at(i)->isEmpty())
            continue;
        const QSize hint = m_items.at(i)->sizeHint();
        // QRect::right() is one less than the edge, hence the + 1. At width 100 and gap 10, items
        // of 40 start at 0 and 50; a third would reach 140 and opens a new run. An item wider than
        // the rect gets a run to itself.
        if (runs.isEmpty() || (x + hint.width() > rect.right() + 1 && x > rect.x())) {
            runs.append({i, i, 0});
            x = rect.x();
        }
        runs.last().end = i + 1;
        runs.last().height = std::max(runs.last().height, hint.height());
        x += hint.width() + m_gap;
    }
    int y = rect.y();
    for (const Run &run : runs) {
        int at = rect.x();
        for (int i = run.first; i < run.end; ++i) {
            QLayoutItem *item = m_items.at(i);
            if (item->isEmpty())
                continue;
            const QSize hint = item->sizeHint();
            if (apply)
                item->setGeometry(QRect(QPoint(at, m_centred ? y + (run.height - hint.height()) / 2 : y), hint));
            at += hint.width() + m_gap;
        }
        y += run.height + m_runGap;
    }
    // The loop adds a gap after the last run too, so it comes off here: two runs of 20 with a gap
    // of 8 give 56 - 8 = 48.
    return runs.isEmpty() ? 0 : y - m_runGap - rect.y();
}

} // namespace tl::design
