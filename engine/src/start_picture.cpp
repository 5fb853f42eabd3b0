/*
 * Reduces a rendered frame to one background colour and the bands of rows that differ from it,
 * paints that back, and moves it to and from a byte form. Encoding writes the header, then the
 * band places, then the pixels, and decoding relies on that order to check the sizes before it
 * uses a pixel. Reading can stop after the header, which gives the geometry and key without any
 * bands.
 */
#include "tl_engine/start_picture.h"

#include <QDataStream>
#include <QFile>
#include <QPainter>
#include <QStandardPaths>

#include <cmath>

namespace tl::engine {
namespace {

constexpr char magic[] = "tillora-start-picture 2\n";
constexpr int magicSize = int(sizeof magic) - 1;
constexpr qint32 largestSide = 16384;
// Also sizes the header read: the ten 32-bit fields before the band list take 40 of the 48 bytes
// allowed there, and the key takes up to this many more.
constexpr qint32 largestKey = 4096;
constexpr qint32 mostBands = 256;
// Enough for everything before the pixels.
constexpr qint64 headerRead = magicSize + 4 * 12 + largestKey;

} // namespace

StartPicture StartPicture::of(const QRect &geometry, const QByteArray &key, const QImage &frame)
{
    // One 32-bit value per pixel, so pixels can be compared as plain integers. A null frame stays
    // null, and then has no rows and no bands.
    const QImage image = frame.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    StartPicture out {.geometry = geometry,
        .key = key,
        .pixelSize = image.size(),
        .ratio = image.devicePixelRatio(),
        // Raw, as the rows hold it.
        .background
        = image.isNull() ? 0 : reinterpret_cast<const QRgb *>(image.constScanLine(image.height() - 1))[0],
        .bands = {}};
    // Runs of rows that hold any other colour, each cut to the columns that do.
    int top = -1, left = image.width(), right = -1;
    // Ends the open run, if there is one, before row bottom, which is not part of it. With rows 3
    // and 4 differing in columns 2 to 5 and 4 to 7, close(5) keeps a band at (2, 3), 6 wide and 2
    // high.
    const auto close = [&](int bottom) {
        if (top >= 0)
            out.bands.push_back({QPoint(left, top), image.copy(left, top, right - left + 1, bottom - top)});
        top = -1;
        left = image.width();
        right = -1;
    };
    for (int y = 0; y < image.height(); ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        int first = -1, last = -1;
        for (int x = 0; x < image.width(); ++x) {
            if (row[x] != out.background) {
                if (first < 0)
                    first = x;
                last = x;
            }
        }
        if (first < 0) {
            close(y);
            continue;
        }
        if (top < 0)
            top = y;
        left = std::min(left, first);
        right = std::max(right, last);
    }
    // A run that reaches the last row has no background row after it to end it.
    close(image.height());
    // Copies take over the frame's ratio, and drawImage would shrink them by it a second time
    // after the scale in paint().
    for (Band &band : out.bands)
        band.pixels.setDevicePixelRatio(1);
    return out;
}

void StartPicture::paint(QPainter &painter) const
{
    painter.save();
    // Device pixels, one to one, whatever the ratio.
    painter.scale(1 / ratio, 1 / ratio);
    // Replaces what is there, alpha included, instead of blending with it.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    // The stored colour is premultiplied while QColor expects it plain: 0x80800000 becomes
    // 0x80ff0000.
    painter.fillRect(QRect(QPoint(0, 0), pixelSize), QColor::fromRgba(qUnpremultiply(background)));
    for (const Band &band : bands)
        painter.drawImage(band.at, band.pixels);
    painter.restore();
}

QString startPicturePath()
{
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    return cache.isEmpty() ? QString() : cache + QStringLiteral("/tillora-atelio/start-picture");
}

QByteArray encodeStartPicture(const StartPicture &picture)
{
    QByteArray out;
    QDataStream s(&out, QIODevice::WriteOnly);
    s.writeRawData(magic, magicSize);
    const QRect &g = picture.geometry;
    s << qint32(g.x()) << qint32(g.y()) << qint32(g.width()) << qint32(g.height());
    s << qint32(picture.key.size());
    s.writeRawData(picture.key.constData(), int(picture.key.size()));
    s << qint32(picture.pixelSize.width()) << qint32(picture.pixelSize.height())
      << qint32(std::lround(picture.ratio * 1000)) << quint32(picture.background)
      << qint32(picture.bands.size());
    // All places go before any pixels, so the decoder can add up the pixel bytes it must find.
    for (const StartPicture::Band &band : picture.bands)
        s << qint32(band.at.x()) << qint32(band.at.y()) << qint32(band.pixels.width())
          << qint32(band.pixels.height());
    for (const StartPicture::Band &band : picture.bands) {
        const QImage pixels = band.pixels.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < pixels.height(); ++y)
            s.writeRawData(reinterpret_cast<const char *>(pixels.constScanLine(y)), pixels.width() * 4);
    }
    return out;
}

std::optional<StartPicture> decodeStartPicture(const QByteArray &bytes, bool withPixels)
{
    if (!bytes.startsWith(QByteArray::fromRawData(magic, magicSize)))
        return std::nullopt;
    QDataStream s(bytes);
    s.skipRawData(magicSize);
    qint32 x = 0, y = 0, w = 0, h = 0, keySize = 0;
    s >> x >> y >> w >> h >> keySize;
    if (s.status() != QDataStream::Ok || w <= 0 || h <= 0 || w > largestSide || h > largestSide || keySize < 0
        || keySize > largestKey)
        return std::nullopt;
    StartPicture out {.geometry = QRect(x, y, w, h), .key = QByteArray(keySize, Qt::Uninitialized)};
    if (s.readRawData(out.key.data(), keySize) != keySize)
        return std::nullopt;
    qint32 pw = 0, ph = 0, ratio = 0, bands = 0;
    quint32 background = 0;
    s >> pw >> ph >> ratio >> background >> bands;
    if (s.status() != QDataStream::Ok || pw <= 0 || ph <= 0 || pw > largestSide || ph > largestSide
        || ratio < 500 || ratio > 8000 || bands < 0 || bands > mostBands)
        return std::nullopt;
    out.pixelSize = QSize(pw, ph);
    // A width of 1000 at a ratio of 1.25 accepts 1249 to 1251 pixels.
    out.ratio = ratio / 1000.0;
    out.background = background;
    // The pixels cover the rectangle at the picture's ratio, give or take the rounding.
    if (std::abs(pw - w * out.ratio) > 1 || std::abs(ph - h * out.ratio) > 1)
        return std::nullopt;
    // The bytes may end inside the band list here, so it is left unread and bands stays empty.
    if (!withPixels)
        return out;
    std::vector<QRect> places;
    // 64 bits, since 256 bands of 16384 by 16384 come to 2^36 pixels.
    qint64 pixels = 0;
    for (qint32 i = 0; i < bands; ++i) {
        qint32 bx = 0, by = 0, bw = 0, bh = 0;
        s >> bx >> by >> bw >> bh;
        const QRect place(bx, by, bw, bh);
        if (s.status() != QDataStream::Ok || bw <= 0 || bh <= 0 || !QRect(0, 0, pw, ph).contains(place))
            return std::nullopt;
        places.push_back(place);
        pixels += qint64(bw) * bh;
    }
    qint64 offset = s.device()->pos();
    // Neither missing nor extra bytes are accepted. The images below point straight into this
    // range, and a short one would be read past its end.
    if (bytes.size() - offset != pixels * 4)
        return std::nullopt;
    for (const QRect &place : places) {
        // Each band reads the file's bytes in place; they live as long as it does.
        auto *kept = new QByteArray(bytes);
        // The copy shares the buffer instead of duplicating the pixels, and QImage runs the
        // cleanup when the last copy of the band goes.
        QImage band(
            reinterpret_cast<const uchar *>(kept->constData() + offset), place.width(), place.height(),
            place.width() * 4, QImage::Format_ARGB32_Premultiplied,
            [](void *data) { delete static_cast<QByteArray *>(data); }, kept);
        out.bands.push_back({place.topLeft(), std::move(band)});
        offset += qint64(place.width()) * place.height() * 4;
    }
    return out;
}

std::optional<StartPicture> readStartPicture(const QString &path, bool withPixels)
{
    if (path.isEmpty())
        return std::nullopt;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    // A whole window at the largest ratio is far below this; anything larger is not ours.
    if (f.size() > qint64(256) << 20)
        return std::nullopt;
    return decodeStartPicture(withPixels ? f.readAll() : f.read(headerRead), withPixels);
}

} // namespace tl::engine
