/*
 * Takes widgets out of view at once but deletes them later, so a widget can be retired from its
 * own signal.
 */
#include "tl_design/widget_retire.h"

#include <QLayout>
#include <QWidget>

namespace tl::design {

void retireWidget(QWidget *widget)
{
    if (!widget)
        return;
    widget->hide();
    if (QWidget *parent = widget->parentWidget())
        if (QLayout *layout = parent->layout())
            layout->removeWidget(widget);
    widget->setParent(nullptr);
    widget->deleteLater();
}

void retireLayoutItems(QLayout *layout)
{
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget())
            retireWidget(widget);
        else if (QLayout *inner = item->layout())
            retireLayoutItems(inner);
        // takeAt handed the item over; for a nested layout it is the layout itself.
        delete item;
    }
}

} // namespace tl::design
