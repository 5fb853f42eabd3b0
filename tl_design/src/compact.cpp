/*
 * Tells whether a widget's window is narrower than a limit, looking past dialogs to the window
 * that holds them.
 */
#include "tl_design/compact.h"

#include <QWidget>

namespace tl::design {

bool isCompact(const QWidget *widget)
{
    if (!widget)
        return false;
    const QWidget *window = widget->window();
    while (window->windowType() == Qt::Dialog && window->parentWidget())
        window = window->parentWidget()->window();
    return window->width() < compactBelow;
}

} // namespace tl::design
