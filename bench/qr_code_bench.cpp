// The design kit's QR code: one paint of a 200-character payload at a device
// pixel ratio of 2 against encoding the same payload alone, the encoder the
// widget uses. The widget encodes once per payload, so a paint only draws.
//   build-rel/bench/qr_code_bench [rounds]
#include "paired_rounds.h"
#include "tl_design/qr_code.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <qrencode.h>

#include <cstdlib>

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    using namespace tl::bench;
    const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 15;
    QString payload = QStringLiteral("tillora-enrol:v1:");
    for (int i = 0; payload.size() < 200; ++i)
        payload.append(QChar(u'A' + (i * 7) % 26));
    const QByteArray utf8 = payload.toUtf8();

    tl::design::QrCode code(240);
    code.setPayload(payload, QStringLiteral("QR code"));
    QImage image(480, 480, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2.0);
    constexpr int paints = 100;
    const auto paint = [&] {
        for (int i = 0; i < paints; ++i)
            code.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    };
    const auto encode = [&] {
        for (int i = 0; i < paints; ++i) {
            QRcode *raw = QRcode_encodeString8bit(utf8.constData(), 0, QR_ECLEVEL_M);
            if (!raw)
                std::abort();
            QRcode_free(raw);
        }
    };
    paint();
    encode();
    std::vector<double> painted, encoded;
    for (int round = 0; round < rounds; ++round) {
        painted.push_back(millisOf(paint) / paints);
        encoded.push_back(millisOf(encode) / paints);
    }
    printHeader();
    const Figures p = figuresOf(painted);
    printRow("QR code paint, 200 characters at 2x (per paint)", p, figuresOf(encoded), 3.0);
    std::printf("%-58s %9.3f ms  ≤ 2 ms  %s\n", "QR code paint, absolute", p.median,
        p.median <= 2.0 ? "met" : "MISSED");
    return 0;
}
