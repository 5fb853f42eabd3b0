// Whether a screen draws only icons that were drawn ahead of it: a rendering
// the icons' cache holds is handed out again, never drawn anew, so equal
// cache keys mean the screen found the one drawn ahead.
#pragma once

#include "tl_design/icons.h"

#include <QAbstractButton>
#include <QLabel>
#include <QSet>
#include <QWidget>

#include <gtest/gtest.h>

#include <vector>

namespace tl::test_support {

// The cache keys of `shots` as drawn ahead at `ratio`.
inline QSet<qint64> drawnAhead(const std::vector<design::IconShot> &shots, qreal ratio)
{
    QSet<qint64> keys;
    for (const design::IconShot &shot : shots)
        keys.insert(shot.icon().pixmap(shot.size(), ratio, shot.mode).cacheKey());
    return keys;
}

// Adds a failure for each icon that `root` shows on a visible label or
// `Button` and that is not among `ahead`; answers how many it shows.
template<class Button = QAbstractButton>
int expectIconsAmong(const QWidget &root, const QSet<qint64> &ahead, qreal ratio)
{
    int shown = 0;
    for (const QLabel *label : root.findChildren<QLabel *>()) {
        if (label->pixmap().isNull() || !label->isVisibleTo(&root))
            continue;
        ++shown;
        EXPECT_TRUE(ahead.contains(label->pixmap().cacheKey()))
            << label->parentWidget()->objectName().toStdString() << '/' << label->objectName().toStdString();
    }
    for (const Button *button : root.findChildren<Button *>()) {
        if (button->icon().isNull() || !button->isVisibleTo(&root))
            continue;
        ++shown;
        EXPECT_TRUE(ahead.contains(button->icon().pixmap(button->iconSize(), ratio).cacheKey()))
            << button->objectName().toStdString();
    }
    return shown;
}

} // namespace tl::test_support
