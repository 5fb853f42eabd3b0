/*
 * Draws QR codes off screen and checks them two ways: a barcode reader must recover the payload
 * bytes, and the raw pixels must fall on whole modules. Both paths render through drawnAt into an
 * 8-bit grey image, which decoded hands to the reader or a test scans row by row. The last test
 * covers the accessible name and the payloads that yield no code.
 */
#include "tl_design/qr_code.h"

#include <QImage>
#include <QPainter>

#define ZX_USE_UTF8
#include <ZXing/DecodeHints.h>
#include <ZXing/ReadBarcode.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace tl::design {
namespace {

// A 200-character payload of the kind the device screens show.
QString enrolmentPayload()
{
    // The prefix is 17 characters, so the loop adds 183 letters; a step of 7 shares no factor with
    // 26, so the letters run A, H, O, V, C and pass through the whole alphabet before repeating.
    QString text = QStringLiteral("tillora-enrol:v1:");
    for (int i = 0; text.size() < 200; ++i)
        text.append(QChar(u'A' + (i * 7) % 26));
    return text;
}

// The widget as a reader's camera sees it, at the given device pixel ratio.
QImage drawnAt(QrCode &code, qreal ratio)
{
    QImage image(QSize(int(code.width() * ratio), int(code.height() * ratio)), QImage::Format_Grayscale8);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::white);
    // Leaving out DrawWindowBackground keeps the palette's background off the image, so what the
    // widget does not paint stays white from the fill.
    code.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// The symbol's raw bytes and its error correction level; empty when unread.
struct Read {
    QByteArray bytes;
    std::string level;
};

Read decoded(const QImage &image)
{
    // The view borrows the image's pixels, and the stride is passed because QImage pads its scan
    // lines to 4 bytes.
    const ZXing::ImageView view(
        image.constBits(), image.width(), image.height(), ZXing::ImageFormat::Lum, int(image.bytesPerLine()));
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    hints.setTryHarder(false);
    const ZXing::Result result = ZXing::ReadBarcode(view, hints);
    // An empty level can never equal "M", so a failed read fails the caller's checks without one
    // of its own.
    if (!result.isValid())
        return {};
    // The bytes belong to the local result, so they are copied into the QByteArray before it goes.
    const ZXing::ByteArray &bytes = result.bytes();
    return {
        QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size())), result.ecLevel()};
}

struct QrCase {
    const char *name;
    QString payload;
};

TEST(QrCode, ReadsBackTheExactPayloadAtEachPixelRatio)
{
    const QrCase cases[] = {
        {"otpauth",
            QStringLiteral("otpauth://totp/Tillora:ana%40example.test?secret=JBDUJ6KNLOQU7WGFHDTLU1RE"
                           "&issuer=Tillora&algorithm=SHA1&digits=6&period=30")},
        {"enrolment", enrolmentPayload()},
        {"non-ASCII", QStringLiteral("Zürich · Ünïcödé")},
    };
    ASSERT_EQ(enrolmentPayload().size(), 200);
    for (const QrCase &c : cases) {
        QrCode code(240);
        code.setPayload(c.payload, QStringLiteral("QR code for your authenticator app"));
        ASSERT_TRUE(code.hasCode()) << c.name;
        for (const qreal ratio : {1.0, 1.5, 2.0}) {
            const Read read = decoded(drawnAt(code, ratio));
            EXPECT_EQ(read.bytes, c.payload.toUtf8()) << c.name << " at " << ratio;
            EXPECT_EQ(read.level, "M") << c.name << " at " << ratio;
        }
    }
}

TEST(QrCode, ModulesAreWholeDevicePixelsWithAQuietZone)
{
    QrCode code(240);
    code.setPayload(QStringLiteral("otpauth://totp/x?secret=ABCD"), QStringLiteral("QR code"));
    const std::optional<QrModules> modules = encodeQr(QByteArrayLiteral("otpauth://totp/x?secret=ABCD"));
    ASSERT_TRUE(modules);
    for (const qreal ratio : {1.0, 1.5, 2.0}) {
        const QImage image = drawnAt(code, ratio);
        // Only pure black and white: no blended edge pixels.
        for (int y = 0; y < image.height(); ++y) {
            const uchar *row = image.constScanLine(y);
            for (int x = 0; x < image.width(); ++x)
                ASSERT_TRUE(row[x] == 0 || row[x] == 255) << "at " << ratio << " (" << x << "," << y << ")";
        }
        // Repeats the layout in integers: for a symbol 29 modules wide, span is 37, and at ratio
        // 1.5 the 360 pixels give modules of 9, a left margin of 13 and dark starting at 49.
        const int span = modules->width + 2 * QrCode::kQuietZone;
        const int module = int(240 * ratio) / span;
        const int left = (int(240 * ratio) - module * span) / 2;
        // The quiet zone is white; the finder's top row is 7 whole modules of dark.
        const int quiet = left + QrCode::kQuietZone * module;
        const uchar *row = image.constScanLine(quiet + module / 2);
        int first = 0;
        while (first < image.width() && row[first] != 0)
            ++first;
        // One pixel of slack allows an odd remainder to be split either way.
        EXPECT_LE(std::abs(first - quiet), 1) << ratio;
        int run = 0;
        while (first + run < image.width() && row[first + run] == 0)
            ++run;
        EXPECT_EQ(run, 7 * module) << ratio;
    }
}

TEST(QrCode, NamesItsPurposeNeverThePayloadAndDrawsNothingItCannotEncode)
{
    QrCode code(240);
    const QString secret = QStringLiteral("otpauth://totp/x?secret=JBFHX9CSUMMI2IFV");
    code.setPayload(secret, QStringLiteral("QR code for your authenticator app"));
    EXPECT_EQ(code.accessibleName(), QStringLiteral("QR code for your authenticator app"));
    EXPECT_FALSE(code.accessibleName().contains(QStringLiteral("JBSW")));

    // A valid code is already set here, so a payload that does not fit must also drop the earlier
    // symbol.
    code.setPayload(QString(4000, u'x'), QStringLiteral("QR code"));
    EXPECT_FALSE(code.hasCode());
    code.setPayload(QString(), QStringLiteral("QR code"));
    EXPECT_FALSE(code.hasCode());
    const QImage empty = drawnAt(code, 1.0);
    EXPECT_EQ(empty.pixelColor(120, 120).value(), 255);
}

} // namespace
} // namespace tl::design
