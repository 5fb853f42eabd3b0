#pragma once

#include <QByteArray>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>

#include <optional>
#include <vector>

class QPainter;

namespace tl::engine {

// The module's last first frame, kept so that the next start can show it in
// the window before the module is even loaded: the window's rectangle, what
// the frame depends on (a key only the module reads) and the pixels, as one
// background colour and the bands of rows that differ from it. The module's
// own first frame then paints the same pixels over it.
struct StartPicture {
    struct Band {
        QPoint at; // device pixels
        QImage pixels; // premultiplied ARGB
    };
    QRect geometry = {}; // the window's client rectangle, logical pixels
    QByteArray key = {};
    QSize pixelSize = {}; // the whole frame in device pixels
    double ratio = 1; // device pixels per logical pixel
    QRgb background = 0;
    std::vector<Band> bands = {};

    // The picture of `frame` (device pixels, carrying its pixel ratio).
    [[nodiscard]] static StartPicture of(const QRect &geometry, const QByteArray &key, const QImage &frame);
    // Paints the frame at the painter's origin, logical pixels.
    void paint(QPainter &painter) const;
};

// Where the picture is kept: the user's cache folder; empty when there is none.
[[nodiscard]] QString startPicturePath();

[[nodiscard]] QByteArray encodeStartPicture(const StartPicture &picture);
// Null for anything that is not a whole, consistent picture. Without
// `withPixels` only what comes before the pixels is read (they may be
// missing) and there are no bands.
[[nodiscard]] std::optional<StartPicture> decodeStartPicture(const QByteArray &bytes, bool withPixels = true);
// The file at `path` read and decoded; null when it is missing or unusable.
[[nodiscard]] std::optional<StartPicture> readStartPicture(const QString &path, bool withPixels = true);

} // namespace tl::engine
