#include "tl_startup/window_bounds.h"

#include "tl_core/io/atomic_write.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace tl {

WindowState::WindowState(QString supportDirectory, AtomicFileWriter &writer)
    : m_directory(std::move(supportDirectory))
    , m_writer(&writer)
{
}

QString WindowState::filePath() const
{
    return m_directory + QStringLiteral("/window_state.json");
}

std::optional<QRectF> WindowState::load() const
{
    QFile file(filePath());
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    if (!doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    for (const char *key : {"x", "y", "width", "height"})
        if (!o.value(QLatin1String(key)).isDouble())
            return std::nullopt;
    return QRectF(o.value(QLatin1String("x")).toDouble(), o.value(QLatin1String("y")).toDouble(),
        o.value(QLatin1String("width")).toDouble(), o.value(QLatin1String("height")).toDouble());
}

namespace {

// A JSON number that always reads as floating point ("100.0", not "100").
QString floatingNumber(double value)
{
    QString text = QString::number(value, 'g', 17);
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
        text += QStringLiteral(".0");
    return text;
}

} // namespace

QCoro::Task<void> WindowState::save(const QRectF &bounds) const
{
    const QString text = QStringLiteral(R"({"x":%1,"y":%2,"width":%3,"height":%4})")
                             .arg(floatingNumber(bounds.left()), floatingNumber(bounds.top()),
                                 floatingNumber(bounds.width()), floatingNumber(bounds.height()));
    QDir().mkpath(m_directory);
    try {
        auto written = m_writer->atomicWriteString(filePath(), text);
        co_await written;
    } catch (const FileWriteFailure &) {
        // The previous bounds stay; the next move or resize tries again.
    }
}

QRectF centeredOn(const Display &display)
{
    const QRectF area = display.visibleRect();
    const double left = area.left() + (area.width() - kDefaultWindowSize.width()) / 2.0;
    const double top = area.top() + (area.height() - kDefaultWindowSize.height()) / 2.0;
    return QRectF(QPointF(left, top), kDefaultWindowSize);
}

std::optional<QRectF> centeredOnDisplay(const std::vector<Display> &displays)
{
    for (const Display &display : displays)
        if (display.name == kCenteringDisplayName)
            return centeredOn(display);
    return std::nullopt;
}

std::optional<QRectF> startBounds(const std::optional<QRectF> &saved, const std::vector<Display> &displays)
{
    // Saved bounds are applied as they are, off the edge or on a display
    // that went, unless not one pixel of them could be seen: a window no one
    // can reach is no place to reopen.
    const bool reachable = displays.empty() || std::ranges::any_of(displays, [&saved](const Display &d) {
        return saved && saved->intersects(d.visibleRect());
    });
    if (saved && reachable)
        return saved;
    return centeredOnDisplay(displays);
}

} // namespace tl
