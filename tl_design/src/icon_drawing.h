#pragma once

#include <QByteArray>
#include <QPainterPath>
#include <QRectF>

#include <optional>
#include <vector>

class QPainter;

namespace tl::design {

// One of the kit's icon files, read into paths: the few vector elements the
// shipped icons use (a view box, paths, circles, groups carrying fill and
// stroke), drawn with the painter calls a general vector renderer makes for
// them, so an icon looks the same while no such renderer is loaded.
class IconDrawing {
public:
    // Null when the file holds anything beyond that subset.
    [[nodiscard]] static std::optional<IconDrawing> read(const QByteArray &file);

    // The view box scaled to fill `bounds`, as the file's own size would be.
    void render(QPainter &painter, const QRectF &bounds) const;

private:
    struct Shape {
        QPainterPath path = {}; // a circle is drawn as an ellipse in `circle`
        std::optional<QRectF> circle = {};
        bool filled = true;
        bool stroked = false;
        double strokeWidth = 1;
        Qt::PenCapStyle cap = Qt::FlatCap;
    };

    QRectF m_viewBox;
    std::vector<Shape> m_shapes;
};

// The outline the path data `d` of a path element describes; null when it
// is not well formed.
[[nodiscard]] std::optional<QPainterPath> pathFromData(QStringView d);

} // namespace tl::design
