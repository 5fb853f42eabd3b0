#include "tl_ui_shell/side_rail.h"

#include <QKeyEvent>
#include <QResizeEvent>
#include <QStyle>

#include <algorithm>

namespace tl::ui {

SideRail::SideRail(QWidget *parent)
    : QListWidget(parent)
{
    setObjectName(QStringLiteral("sideRail"));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setFocusPolicy(Qt::StrongFocus);
    connect(this, &QListWidget::itemClicked, this,
        [this](QListWidgetItem *item) { Q_EMIT entryChosen(row(item)); });
}

QItemSelectionModel::SelectionFlags SideRail::selectionCommand(
    const QModelIndex &index, const QEvent *event) const
{
    // Moving through the entries is not choosing one: only a click or the
    // shell's own refresh moves the selection.
    if (event && event->type() == QEvent::KeyPress)
        return QItemSelectionModel::NoUpdate;
    return QListWidget::selectionCommand(index, event);
}

void SideRail::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        if (event->modifiers() & ~Qt::KeypadModifier)
            break;
        if (currentRow() >= 0)
            Q_EMIT entryChosen(currentRow());
        event->accept();
        return;
    default:
        break;
    }
    QListWidget::keyPressEvent(event);
}

void SideRail::focusOutEvent(QFocusEvent *event)
{
    // Leaving the rail with the focus on another entry brings the ring back
    // to the page shown, where Tab will find it next time.
    const auto selected = selectedItems();
    if (!selected.isEmpty() && currentItem() != selected.front())
        setCurrentItem(selected.front(), QItemSelectionModel::NoUpdate);
    QListWidget::focusOutEvent(event);
}

void SideRail::resizeEvent(QResizeEvent *event)
{
    QListWidget::resizeEvent(event);
    fitEntries();
}

void SideRail::rowsInserted(const QModelIndex &parent, int start, int end)
{
    QListWidget::rowsInserted(parent, start, end);
    fitEntries();
}

void SideRail::fitEntries()
{
    // An icon over one line of text still reads at this pitch.
    constexpr int kLeastPitch = 42;
    if (m_fullPitch <= 0)
        m_fullPitch = gridSize().height();
    if (m_fullPitch <= 0 || count() == 0)
        return;
    const int pitch = std::clamp(viewport()->height() / count(), std::min(kLeastPitch, m_fullPitch), m_fullPitch);
    if (pitch != gridSize().height())
        setGridSize(QSize(gridSize().width(), pitch));
    // Below the full pitch the entries trim their icon and the room around
    // it (the theme's tight rule), so that the label keeps inside its pill.
    if (!m_fullIcon.isValid())
        m_fullIcon = iconSize();
    const bool tight = pitch < m_fullPitch;
    if (property("tight").toBool() != tight) {
        setProperty("tight", tight);
        setIconSize(tight ? m_fullIcon - QSize(4, 4) : m_fullIcon);
        style()->unpolish(this);
        style()->polish(this);
    }
}

} // namespace tl::ui
