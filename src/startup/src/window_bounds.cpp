#include "tl_startup/window_bounds.h"

#include "tl_core/io/atomic_write.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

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

QCoro::Task<void> WindowState::save(const QRectF &bounds) const
{
    QJsonObject o;
    o.insert(QStringLiteral("x"), bounds.left());
    o.insert(QStringLiteral("y"), bounds.top());
    o.insert(QStringLiteral("width"), bounds.width());
    o.insert(QStringLiteral("height"), bounds.height());
    QDir().mkpath(m_directory);
    const QString text = QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
    try {
        auto written = m_writer->atomicWriteString(filePath(), text);
        co_await written;
    } catch (const FileWriteFailure &) {
        // The previous bounds stay; the next move or resize tries again.
    }
}

std::optional<QRectF> centeredOnDisplay(const std::vector<Display> &displays)
{
    if (displays.empty())
        return std::nullopt;
    const QRectF area = displays.front().visibleRect();
    const double left = area.left() + (area.width() - kDefaultWindowSize.width()) / 2.0;
    const double top = area.top() + (area.height() - kDefaultWindowSize.height()) / 2.0;
    return QRectF(QPointF(left, top), kDefaultWindowSize);
}

std::optional<QRectF> startBounds(const std::optional<QRectF> &saved, const std::vector<Display> &displays)
{
    if (saved && saved->width() > 0 && saved->height() > 0) {
        const double area = saved->width() * saved->height();
        for (const auto &d : displays) {
            const QRectF overlap = saved->intersected(d.visibleRect());
            if (overlap.width() * overlap.height() > area / 2.0)
                return saved;
        }
    }
    return centeredOnDisplay(displays);
}

} // namespace tl
