/*
 * Paints a rounded bar of fixed height whose filled part covers a given fraction of the width.
 */
#include "tl_design/progress_track.h"

#include "tl_design/theme.h"

#include <QPainter>

#include <algorithm>

namespace tl::design {

// The fraction is held to 0 to 1, so the fill never runs past the track: 1.3 paints as full.
ProgressTrack::ProgressTrack(double fraction, QRgb color, int height, QWidget *parent)
    : QWidget(parent)
    , m_fraction(std::clamp(fraction, 0.0, 1.0))
    , m_color(color)
{
    setFixedHeight(height);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void ProgressTrack::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const double r = height() / 2.0;
    p.setBrush(QColor::fromRgba(schemeOf(this).surfaceContainerHighest));
    p.drawRoundedRect(QRectF(rect()), r, r);
    // At zero nothing is painted over the track; 0.25 of a width of 200 fills 50.
    if (m_fraction > 0) {
        p.setBrush(QColor::fromRgba(m_color));
        p.drawRoundedRect(QRectF(0, 0, width() * m_fraction, height()), r, r);
    }
}

} // namespace tl::design
