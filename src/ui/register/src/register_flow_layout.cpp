/*
 * Lays controls out in a row and wraps to a new run when the next one does not fit, centring each
 * on its run's height. Measuring and placing both go through arrange, so the height reported for a
 * width matches the geometry applied.
 */
#include "register_flow_layout.h"

#include <QWidget>

#include <algorithm>

namespace tl::ui {
namespace {
constexpr int kGap = 8;
constexpr int kRunGap = 6;
} // namespace

RegisterFlowLayout::RegisterFlowLayout(QWidget *parent)
    : QLayout(parent)
{
}

// The layout owns its items; takeAt returns null once the list is empty, which ends the loop.
RegisterFlowLayout::~RegisterFlowLayout()
{
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

void RegisterFlowLayout::addItem(QLayoutItem *item)
{
    m_items.append(item);
}

QLayoutItem *RegisterFlowLayout::takeAt(int index)
{
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

int RegisterFlowLayout::heightForWidth(int width) const
{
    const QMargins m = contentsMargins();
    return arrange(QRect(0, 0, width - m.left() - m.right(), 0), false) + m.top() + m.bottom();
}

void RegisterFlowLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    arrange(rect.marginsRemoved(contentsMargins()), true);
}

QSize RegisterFlowLayout::sizeHint() const
{
    return minimumSize();
}

QSize RegisterFlowLayout::minimumSize() const
{
    // Controls can wrap to one per run, so the largest single item sets the minimum.
    QSize size;
    for (const QLayoutItem *item : m_items)
        size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

int RegisterFlowLayout::arrange(const QRect &rect, bool apply) const
{
    // Runs first, so each control can be centred on its run's height.
    struct Run {
        int first;
        int end;
        int height;
    };
    QList<Run> runs;
    int x = rect.x();
    for (int i = 0; i < m_items.size(); ++i) {
        if (m_items.at(i)->isEmpty())
            continue;
        const QSize hint = m_items.at(i)->sizeHint();
        // QRect's right edge is x + width - 1, hence the added one. In a width of 100, controls of
        // 40 and 50 end at 98 and share a run; a third of 30 starts another. An overwide control
        // at the start of a run stays there.
        if (runs.isEmpty() || (x + hint.width() > rect.right() + 1 && x > rect.x())) {
            runs.append({i, i, 0});
            x = rect.x();
        }
        runs.last().end = i + 1;
        runs.last().height = std::max(runs.last().height, hint.height());
        x += hint.width() + kGap;
    }
    int y = rect.y();
    for (const Run &run : runs) {
        int at = rect.x();
        for (int i = run.first; i < run.end; ++i) {
            QLayoutItem *item = m_items.at(i);
            // Hidden items can lie between a run's ends.
            if (item->isEmpty())
                continue;
            const QSize hint = item->sizeHint();
            if (apply)
                item->setGeometry(QRect(QPoint(at, y + (run.height - hint.height()) / 2), hint));
            at += hint.width() + kGap;
        }
        y += run.height + kRunGap;
    }
    // Takes off the gap added after the last run: heights 20 and 24 give 50.
    return runs.isEmpty() ? 0 : y - kRunGap - rect.y();
}

} // namespace tl::ui
