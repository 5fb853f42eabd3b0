#include "tl_design/icons.h"

#include <QFont>
#include <QPainter>
#include <QPixmap>

namespace tl::design {
namespace {

// Glyphs of the bundled sans-serif font stand in for an icon set.
QString glyph(IconName name, bool filled)
{
    switch (name) {
    case IconName::dashboard:
        return filled ? QStringLiteral("\u25A6") : QStringLiteral("\u25A6");
    case IconName::wallet:
        return QStringLiteral("\u25A4");
    case IconName::receipt:
        return QStringLiteral("\u2630");
    case IconName::event:
        return filled ? QStringLiteral("\u25D5") : QStringLiteral("\u25F7");
    case IconName::trending:
        return QStringLiteral("\u2197");
    case IconName::pieChart:
        return filled ? QStringLiteral("\u25D5") : QStringLiteral("\u25D4");
    case IconName::category:
        return filled ? QStringLiteral("\u25C6") : QStringLiteral("\u25C7");
    case IconName::store:
        return QStringLiteral("\u263A");
    case IconName::bank:
        return QStringLiteral("\u2302");
    case IconName::sellTag:
        return QStringLiteral("#");
    case IconName::split:
        return QStringLiteral("\u21C4");
    case IconName::route:
        return QStringLiteral("\u21DD");
    case IconName::cloud:
        return QStringLiteral("\u2601");
    case IconName::devices:
        return QStringLiteral("\u25AD");
    case IconName::settings:
        return QStringLiteral("\u2699");
    case IconName::search:
        return QStringLiteral("\u2315");
    case IconName::backup:
        return QStringLiteral("\u21BA");
    case IconName::document:
        return QStringLiteral("\u25A1");
    case IconName::help:
        return QStringLiteral("?");
    case IconName::themeLight:
        return QStringLiteral("\u263C");
    case IconName::themeDark:
        return QStringLiteral("\u263E");
    case IconName::themeAuto:
        return QStringLiteral("\u25D0");
    case IconName::info:
        return QStringLiteral("i");
    case IconName::errorOutline:
        return QStringLiteral("!");
    case IconName::home:
        return QStringLiteral("\u2302");
    case IconName::newNote:
        return QStringLiteral("+");
    case IconName::folder:
        return QStringLiteral("\u25A1");
    case IconName::download:
        return QStringLiteral("\u2193");
    case IconName::close:
        return QStringLiteral("\u2715");
    case IconName::refresh:
        return QStringLiteral("\u21BB");
    case IconName::more:
        return QStringLiteral("\u22EF");
    }
    return QStringLiteral("?");
}

bool circled(IconName name)
{
    return name == IconName::errorOutline || name == IconName::info || name == IconName::help;
}

} // namespace

QIcon icon(IconName name, const QColor &color, bool filled)
{
    constexpr int size = 64;
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setPen(QPen(color, 5));
    if (circled(name))
        p.drawEllipse(QRectF(5, 5, size - 10, size - 10));
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(circled(name) ? 34 : 46);
    font.setBold(filled || circled(name));
    p.setFont(font);
    p.drawText(QRect(0, 0, size, size), Qt::AlignCenter, glyph(name, filled));
    p.end();
    return QIcon(pixmap);
}

} // namespace tl::design
