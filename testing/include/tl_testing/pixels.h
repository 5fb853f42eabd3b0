#pragma once

// Whether a drawn picture shows a colour anywhere, within a tolerance per
// channel (antialiased text never hits it exactly).
#include <QColor>
#include <QImage>

#include <cstdlib>

namespace tl::test_support {

inline bool showsColour(const QImage &drawn, const QColor &wanted, int tolerance = 24)
{
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x) {
            const QColor c = drawn.pixelColor(x, y);
            if (std::abs(c.red() - wanted.red()) < tolerance
                && std::abs(c.green() - wanted.green()) < tolerance
                && std::abs(c.blue() - wanted.blue()) < tolerance)
                return true;
        }
    return false;
}

} // namespace tl::test_support
