/*
 * Takes pictures of window frames through the whole of StartPicture: built from an image, encoded,
 * decoded and painted back. Two helpers serve the tests: one draws a frame with a known layout,
 * the other paints a picture onto red so that the result can be compared with the frame pixel by
 * pixel. The remaining tests hand the decoder and the file reader damaged, shortened, missing or
 * foreign data and expect a false result.
 */
#include "tl_engine/start_picture.h"

#include <QFile>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tl::engine {
namespace {

// A frame like the launch placeholder's: a bar across the top, a mark in the
// middle with soft edges, the rest one colour.
QImage placeholderFrame(QSize logical, double ratio)
{
    // The image is sized in device pixels: 400 by 300 at ratio 1.25 gives 500 by 375. With the
    // ratio set before the painter starts, the drawing below stays in logical units at each ratio.
    QImage frame((QSizeF(logical) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    frame.setDevicePixelRatio(ratio);
    frame.fill(QColor(250, 248, 252));
    QPainter p(&frame);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(QRectF(0, 0, logical.width(), 24), QColor(236, 232, 240));
    p.setPen(Qt::black);
    p.drawLine(QPointF(8, 12), QPointF(40, 12));
    p.setBrush(QColor(90, 60, 160));
    p.drawEllipse(QRectF(logical.width() / 2.0 - 28, logical.height() / 2.0 - 28, 56, 56));
    return frame;
}

QImage painted(const StartPicture &picture)
{
    QImage out(picture.pixelSize, QImage::Format_ARGB32_Premultiplied);
    out.setDevicePixelRatio(picture.ratio);
    // A pixel that paint() leaves uncovered stays red, a colour the frames lack, and so fails the
    // comparison.
    out.fill(Qt::red);
    QPainter p(&out);
    picture.paint(p);
    return out;
}

TEST(StartPicture, KeepsEveryPixelOfTheFrameThroughItsFileAtEachRatio)
{
    for (const double ratio : {1.0, 1.25, 2.0}) {
        const QImage frame = placeholderFrame({400, 300}, ratio);
        const StartPicture picture = StartPicture::of({40, 30, 400, 300}, "key", frame);
        // Only the rows that differ from the background are stored: the bar and the mark.
        ASSERT_EQ(picture.bands.size(), 2u) << ratio;
        const auto back = decodeStartPicture(encodeStartPicture(picture));
        ASSERT_TRUE(back) << ratio;
        EXPECT_EQ(back->geometry, QRect(40, 30, 400, 300));
        EXPECT_EQ(back->key, "key");
        EXPECT_DOUBLE_EQ(back->ratio, ratio);
        EXPECT_EQ(painted(*back), frame.convertToFormat(QImage::Format_ARGB32_Premultiplied)) << ratio;
    }
}

TEST(StartPicture, AFlatFrameIsItsColourAlone)
{
    QImage frame(64, 48, QImage::Format_ARGB32_Premultiplied);
    frame.fill(QColor(20, 20, 24));
    // With no bands kept, the comparison below passes only if the background colour survives
    // encoding and paint() fills the whole area with it.
    const StartPicture picture = StartPicture::of({0, 0, 64, 48}, {}, frame);
    EXPECT_TRUE(picture.bands.empty());
    const auto back = decodeStartPicture(encodeStartPicture(picture));
    ASSERT_TRUE(back);
    EXPECT_EQ(painted(*back), frame);
}

TEST(StartPicture, RefusesWhatIsNotAWholeConsistentPicture)
{
    const QByteArray good
        = encodeStartPicture(StartPicture::of({0, 0, 200, 100}, "k", placeholderFrame({200, 100}, 1)));
    ASSERT_TRUE(decodeStartPicture(good));
    // Overwrites bytes in a copy, as many as are given, so the total length stays right and only
    // the changed field can cause the refusal.
    const auto edited
        = [&](int at, QByteArray with) { return QByteArray(good).replace(at, with.size(), with); };
    // With four bytes to a field, width starts at offset 8 and height at 12. The width becomes
    // 0x65, which is 101 instead of 200, and the height becomes -1. The explicit length 4 keeps
    // the zero bytes of the literal.
    const int rectangle = good.indexOf('\n') + 1; // x, y, width, height follow the first line
    const struct {
        const char *what;
        QByteArray bytes;
    } cases[] = {
        {"empty", {}},
        {"another format", edited(0, "tillora-start-picture 9")},
        {"cut short", good.left(good.size() - 1)},
        {"one byte more", good + 'x'},
        {"a width that does not match the pixels", edited(rectangle + 8, QByteArray("\0\0\0\x65", 4))},
        {"a negative height", edited(rectangle + 12, QByteArray("\xff\xff\xff\xff", 4))},
    };
    for (const auto &c : cases)
        EXPECT_FALSE(decodeStartPicture(c.bytes)) << c.what;
    // What comes before the pixels is enough for the module's check.
    const auto head = decodeStartPicture(good.left(200), false);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->key, "k");
    EXPECT_TRUE(head->bands.empty());
}

TEST(StartPicture, ReadsNothingFromAMissingOrForeignFile)
{
    QTemporaryDir dir;
    EXPECT_FALSE(readStartPicture({}));
    EXPECT_FALSE(readStartPicture(dir.filePath("none")));
    QFile foreign(dir.filePath("foreign"));
    ASSERT_TRUE(foreign.open(QIODevice::WriteOnly));
    foreign.write("not a picture");
    // Closing flushes the buffered text, so the reader below meets the foreign content and not an
    // empty file.
    foreign.close();
    EXPECT_FALSE(readStartPicture(foreign.fileName()));
}

} // namespace
} // namespace tl::engine
