#pragma once

#include <QRgb>
#include <QWidget>

namespace tl::design {

// A thin rounded track filled from the left to a fraction (held to 0..1) in
// one colour: a goal's or a budget's progress. The track is the theme's.
class ProgressTrack final : public QWidget {
public:
    ProgressTrack(double fraction, QRgb color, int height, QWidget *parent = nullptr);
    [[nodiscard]] double fraction() const noexcept { return m_fraction; }
    [[nodiscard]] QRgb color() const noexcept { return m_color; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double m_fraction;
    QRgb m_color;
};

} // namespace tl::design
