/*
 * Picks text colors that stay readable on the register's row backgrounds. Colors are turned into
 * luminances, two luminances into a contrast ratio, and both public color choices test their
 * candidates against that ratio. Alpha plays no part in the ratio, though blending two colors does
 * mix it.
 */
#include "tl_ui_register/register_style.h"

#include "tl_design/theme.h"
#include "tl_register/register_rows.h"

#include <algorithm>
#include <cmath>

namespace tl::ui {
namespace {

double channel(double c)
{
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(const QColor &c)
{
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

QColor toward(const QColor &from, const QColor &to, double t)
{
    auto mix = [t](double a, double b) { return a + (b - a) * t; };
    return QColor::fromRgbF(float(mix(from.redF(), to.redF())), float(mix(from.greenF(), to.greenF())),
        float(mix(from.blueF(), to.blueF())), float(mix(from.alphaF(), to.alphaF())));
}

double worst(const QColor &candidate, const QList<QColor> &backgrounds)
{
    // 21 is the ratio of black to white, (1 + 0.05) / (0 + 0.05), the highest there is.
    double least = 21.0;
    for (const QColor &b : backgrounds)
        least = std::min(least, contrastOf(candidate, b));
    return least;
}

} // namespace

double contrastOf(const QColor &a, const QColor &b)
{
    const double x = luminance(a);
    const double y = luminance(b);
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

std::optional<QColor> readableTagTextColor(
    std::optional<std::uint32_t> tagColor, const QColor &activated, const QColor &row)
{
    if (!tagColor || *tagColor == reg::noTagColor)
        return std::nullopt;
    const QColor color = QColor::fromRgba(*tagColor);
    // The color must pass on the plain and the activated row alike; one failure gives no color.
    if (contrastOf(color, row) >= 3.0 && contrastOf(color, activated) >= 3.0)
        return color;
    return std::nullopt;
}

QColor mutedKeepingContrast(const QColor &color, const QList<QColor> &backgrounds)
{
    // The list must not be empty. Fading starts at 40 percent and eases off until every background
    // keeps 4.5.
    const QColor &first = backgrounds.first();
    for (double t = 0.40; t > 0; t -= 0.05) {
        const QColor candidate = toward(color, first, t);
        if (worst(candidate, backgrounds) >= 4.5)
            return candidate;
    }
    if (worst(color, backgrounds) >= 4.5)
        return color;
    // Too weak even unfaded, the color moves away from the first background; the target itself is
    // returned untested.
    const QColor target = luminance(first) > 0.5 ? QColor(Qt::black) : QColor(Qt::white);
    for (double s = 0.05; s < 1.0; s += 0.05) {
        const QColor candidate = toward(color, target, s);
        if (worst(candidate, backgrounds) >= 4.5)
            return candidate;
    }
    return target;
}

} // namespace tl::ui
