/*
 * Holds the kit's own icon reader to QSvgRenderer and its path parser to paths built by hand. The
 * first case reads the shipped files from the resource system and compares whole images pixel for
 * pixel. The second feeds path data straight to pathFromData, and the third checks that both entry
 * points come back empty for input they do not support. A blank image serves as canvas for both
 * painters and as the measure of a drawing that left no mark.
 */
#include "icon_drawing.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <gtest/gtest.h>

namespace tl::design {
namespace {

QImage blank(int side)
{
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    // QImage leaves new pixels uninitialised, so without the fill two equal drawings could still
    // compare unequal.
    image.fill(Qt::transparent);
    return image;
}

// Every icon file the kit ships, drawn from its own reading, gives the very
// pixels a general vector renderer gives, at the sizes screens paint them
// and off the pixel grid.
TEST(IconDrawing, EveryShippedIconDrawsAsAVectorRendererDrawsIt)
{
    const QStringList files = QDir(QStringLiteral(":/assets/icons")).entryList({QStringLiteral("*.svg")});
    // An empty listing would let the loop below pass without comparing anything.
    ASSERT_GT(files.size(), 90);
    for (const QString &name : files) {
        QFile file(QStringLiteral(":/assets/icons/") + name);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        const std::optional<IconDrawing> drawing = IconDrawing::read(bytes);
        ASSERT_TRUE(drawing) << name.toStdString();
        QSvgRenderer renderer(bytes);
        for (const int side : {12, 16, 18, 20, 24, 32, 36, 48, 96}) {
            // The second box starts at half and quarter pixels, so the blending along edges has to
            // agree too: for side 16 it is 15 by 15 at (0.5, 0.25).
            for (const QRectF &bounds : {QRectF(0, 0, side, side), QRectF(0.5, 0.25, side - 1, side - 1)}) {
                QImage ours = blank(side), theirs = blank(side);
                {
                    // Each painter has its own block so that it has ended before its image is
                    // compared.
                    QPainter p(&ours);
                    p.setRenderHint(QPainter::Antialiasing);
                    drawing->render(p, bounds);
                }
                {
                    QPainter p(&theirs);
                    p.setRenderHint(QPainter::Antialiasing);
                    renderer.render(&p, bounds);
                }
                // Asked first, since two blank images would be equal and pass the next check.
                ASSERT_NE(ours, blank(side)) << name.toStdString() << " draws nothing at " << side;
                ASSERT_EQ(ours, theirs) << name.toStdString() << " at " << side << " from " << bounds.x();
            }
        }
    }
}

TEST(IconDrawing, PathDataReadsEveryCommandRelativeAndAbsolute)
{
    struct Case {
        const char *data;
        QPainterPath wanted;
    };
    QPainterPath lines;
    lines.moveTo(10, -20);
    lines.lineTo(15, -20);
    lines.lineTo(15, -10);
    lines.lineTo(5, -10);
    lines.lineTo(5, -25);
    lines.closeSubpath();
    lines.moveTo(12, -18); // relative to where the closed subpath began
    lines.lineTo(13, -17); // a move's further pairs are lines
    QPainterPath curves;
    curves.moveTo(0, 0);
    curves.cubicTo(1, 2, 3, 4, 5, 6);
    curves.cubicTo(7, 8, 9, 10, 11, 12); // the first control mirrors (3, 4) about (5, 6)
    curves.quadTo(QPointF(13, 12), QPointF(14, 14));
    curves.quadTo(QPointF(15, 16), QPointF(16, 20)); // (13, 12) mirrored about (14, 14)
    curves.lineTo(17, 20);
    curves.quadTo(QPointF(17, 20), QPointF(18, 22)); // no curve before: the point itself
    // The strings also leave out separators where a sign or letter ends a number: M10-20 is (10,
    // -20), and l-.5-2.5 from (10, 5) ends at (9.5, 2.5).
    const Case cases[] = {
        {"M10-20h5v10H5V-25Zm2 2 1 1", lines},
        {"M0 0C1 2 3 4 5 6S9 10 11 12q2 0 3 2T16 20h1t1 2", curves},
        {"M0,0 L1e1,.5e1 l-.5-2.5",
            [] {
                QPainterPath p;
                p.moveTo(0, 0);
                p.lineTo(10, 5);
                p.lineTo(9.5, 2.5);
                return p;
            }()},
    };
    for (const Case &c : cases) {
        const std::optional<QPainterPath> read = pathFromData(QString::fromLatin1(c.data));
        ASSERT_TRUE(read) << c.data;
        EXPECT_EQ(*read, c.wanted) << c.data;
    }
}

TEST(IconDrawing, RefusesWhatItCannotDrawRatherThanDrawingPartOfIt)
{
    // In turn: a line without its y, numbers before any command, an unknown command, numbers after
    // a close, and a sign without digits.
    for (const char *data : {"M0 0 L1", "10 10", "M0 0 X1 1", "M0 0 z 1 1", "M0 0 L1 -"})
        EXPECT_FALSE(pathFromData(QString::fromLatin1(data))) << data;
    const char *svg = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24">%1</svg>)";
    // The same wrapper with a supported path must be read, so that the refusals below come from
    // the element put in and not from the wrapper.
    EXPECT_TRUE(
        IconDrawing::read(QString::fromLatin1(svg).arg(QLatin1String("<path d=\"M0 0h1v1z\"/>")).toUtf8()));
    for (const char *element : {"<rect width=\"4\" height=\"4\"/>", "<path d=\"M0 0h1\" fill-rule=\"odd\"/>",
             "<circle cx=\"1\" cy=\"1\"/>", "<path d=\"M0 0h1\" stroke-linecap=\"pointy\"/>"})
        EXPECT_FALSE(IconDrawing::read(QString::fromLatin1(svg).arg(QLatin1String(element)).toUtf8()))
            << element;
    EXPECT_FALSE(IconDrawing::read("<svg xmlns=\"http://www.w3.org/2000/svg\"><path d=\"M0 0h1v1z\"/></svg>"))
        << "no view box";
    EXPECT_FALSE(IconDrawing::read("<svg viewBox=\"0 0 1 1\"><path d=\"M0 0\"/>")) << "cut short";
}

} // namespace
} // namespace tl::design
