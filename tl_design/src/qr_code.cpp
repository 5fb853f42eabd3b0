/*
 * Encodes text as a QR code with libqrencode and paints it in a widget. setPayload keeps the
 * encoded modules, and painting only scales them, so a resize or a new pixel ratio needs no new
 * encoding. With no modules the widget paints nothing.
 */
#include "tl_design/qr_code.h"

#include <QList>
#include <QPainter>

#include <qrencode.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace tl::design {

// Gives no value for empty input or when the library fails, for instance on data too long for a
// code. Version 0 lets the library pick the size.
std::optional<QrModules> encodeQr(const QByteArray &utf8)
{
    if (utf8.isEmpty())
        return std::nullopt;
    // 8-bit mode keeps the bytes exactly as given, whatever their case.
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString8bit(utf8.constData(), 0, QR_ECLEVEL_M), &QRcode_free);
    if (!code)
        return std::nullopt;
    QrModules modules;
    modules.width = code->width;
    const std::size_t count = std::size_t(code->width) * std::size_t(code->width);
    modules.dark.resize(count);
    // Only the lowest bit tells dark from light; the library uses the others for its own flags.
    for (std::size_t i = 0; i < count; ++i)
        modules.dark[i] = (code->data[i] & 1) != 0;
    return modules;
}

QrCode::QrCode(int side, QWidget *parent)
    : QWidget(parent)
{
    setFixedSize(side, side);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

// If encoding fails, the old code disappears and the accessible name is still replaced.
void QrCode::setPayload(const QString &payload, const QString &accessibleName)
{
    m_modules = encodeQr(payload.toUtf8());
    setAccessibleName(accessibleName);
    update();
}

void QrCode::clear()
{
    m_modules.reset();
    update();
}

void QrCode::paintEvent(QPaintEvent *)
{
    if (!m_modules)
        return;
    QPainter painter(this);
    const qreal ratio = painter.device()->devicePixelRatioF();
    // Work in device pixels so that every module is a whole number of them.
    painter.resetTransform();
    painter.setRenderHint(QPainter::Antialiasing, false);
    const int devicePixels = int(std::floor(std::min(width(), height()) * ratio));
    const int span = m_modules->width + 2 * kQuietZone;
    // Rounded down so the code fits: 300 device pixels and a span of 33 give modules of 9, a
    // drawing of 297 and a margin of 1 at the left. The minimum of 1 keeps modules from vanishing
    // in a tiny widget.
    const int module = std::max(1, devicePixels / span);
    const int drawn = module * span;
    const int left = (int(std::floor(width() * ratio)) - drawn) / 2;
    const int top = (int(std::floor(height() * ratio)) - drawn) / 2;
    // The white covers the quiet zone too, whatever the theme's background.
    painter.fillRect(QRect(left, top, drawn, drawn), Qt::white);
    // One rectangle per run of dark modules in a row.
    QList<QRect> dark;
    const int origin = kQuietZone * module;
    for (int y = 0; y < m_modules->width; ++y) {
        int x = 0;
        while (x < m_modules->width) {
            if (!m_modules->at(x, y)) {
                ++x;
                continue;
            }
            const int start = x;
            while (x < m_modules->width && m_modules->at(x, y))
                ++x;
            dark.append(QRect(
                left + origin + start * module, top + origin + y * module, (x - start) * module, module));
        }
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    painter.drawRects(dark);
}

} // namespace tl::design
