/*
 * Makes a button group act as one stop in the tab order, with the arrow, Home and End keys moving
 * inside it. An event filter on the buttons handles the keys, and each toggle recomputes which
 * button Tab can reach.
 */
#include "tl_design/segmented_choice.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QKeyEvent>

namespace tl::design {

// The filter goes onto the buttons the group holds at this moment, so they must be added before
// this object is made.
SegmentedChoice::SegmentedChoice(QButtonGroup *group)
    : QObject(group)
    , m_group(group)
{
    for (QAbstractButton *b : group->buttons())
        b->installEventFilter(this);
    connect(group, &QButtonGroup::buttonToggled, this, [this] { refreshFocus(); });
    refreshFocus();
}

// Tests isHidden and not isVisible, so buttons in a window that is not shown yet still count.
QList<QAbstractButton *> SegmentedChoice::reachable() const
{
    QList<QAbstractButton *> out;
    for (QAbstractButton *b : m_group->buttons())
        if (b->isEnabled() && !b->isHidden())
            out << b;
    return out;
}

// The checked button is the stop, or the first reachable one if it is missing, disabled or hidden.
void SegmentedChoice::refreshFocus()
{
    const QList<QAbstractButton *> segments = reachable();
    QAbstractButton *stop = m_group->checkedButton();
    if (!stop || !segments.contains(stop))
        stop = segments.isEmpty() ? nullptr : segments.front();
    for (QAbstractButton *b : m_group->buttons())
        b->setFocusPolicy(b == stop ? Qt::StrongFocus : Qt::ClickFocus);
}

bool SegmentedChoice::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    auto *button = qobject_cast<QAbstractButton *>(watched);
    const auto *key = static_cast<QKeyEvent *>(event);
    // Arrow keys on the keypad carry their own modifier, which is allowed.
    if (!button || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return false;
    const QList<QAbstractButton *> segments = reachable();
    const qsizetype at = segments.indexOf(button);
    if (at < 0 || segments.isEmpty())
        return false;
    qsizetype next = at;
    switch (key->key()) {
    case Qt::Key_Left:
    case Qt::Key_Up:
        next = at > 0 ? at - 1 : segments.size() - 1;
        break;
    case Qt::Key_Right:
    case Qt::Key_Down:
        next = at + 1 < segments.size() ? at + 1 : 0;
        break;
    case Qt::Key_Home:
        next = 0;
        break;
    case Qt::Key_End:
        next = segments.size() - 1;
        break;
    default:
        return false;
    }
    QAbstractButton *target = segments.at(next);
    target->setFocus(Qt::TabFocusReason);
    // click() emits the signals of a real press; a checked button is not clicked again.
    if (!target->isChecked())
        target->click();
    refreshFocus();
    return true;
}

} // namespace tl::design
