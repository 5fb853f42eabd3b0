/*
 * Draws a trip's route and end pins over map tiles, which come from a web host, a folder or
 * nowhere. The card turns a trip into a render plan and builds the map view only if there is one.
 * The view keeps its centre in world pixels of the current zoom, so a zoom change must convert the
 * centre and drop the held tiles. Panning, zooming and resizing ask for the tiles in sight; an
 * arriving image is stored under its key and a repaint is scheduled. Each load returns a function
 * with which the view cancels tiles it no longer needs.
 */
#include "tl_ui_mileage/mileage_page.h"

#include "tl_design/icons.h"
#include "tl_design/theme.h"
#include "tl_l10n/l10n_context.h"
#include "tl_l10n/texts/mileage.h"
#include "tl_state/map_tiles.h"

#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include <QCache>

#include <cmath>
#include <numbers>

namespace tl::ui {

TileLoader::~TileLoader() = default;

// Never calls the callback, so the map keeps its plain ground. The returned function is empty
// rather than null and can be called like any other.
TileLoader::Cancel NoTileLoader::load(TileKey, std::function<void(const QImage &)>)
{
    return [] {};
}

namespace {

// A delivery that a cancel stops.
struct Pending {
    bool cancelled = false;
};

// The zoom is checked first because it is the shift count below. At zoom 1 the side is 2, so x and
// y may be 0 or 1.
bool validKey(const TileKey &key)
{
    if (key.z < 0 || key.z > 22)
        return false;
    const int side = 1 << key.z;
    return key.x >= 0 && key.x < side && key.y >= 0 && key.y < side;
}

QString keyText(const TileKey &key)
{
    return QStringLiteral("%1/%2/%3").arg(key.z).arg(key.x).arg(key.y);
}

} // namespace

FolderTileLoader::FolderTileLoader(QString folder)
    : m_folder(std::move(folder))
{
}

// Queues the file read on the event loop, so the callback runs only after this call has returned.
// An invalid key or an unreadable file still gets its callback, with a null image.
TileLoader::Cancel FolderTileLoader::load(TileKey key, std::function<void(const QImage &)> done)
{
    auto pending = std::make_shared<Pending>();
    const QString path = validKey(key) ? QDir(m_folder).filePath(keyText(key) + QStringLiteral(".png")) : QString();
    QTimer::singleShot(0, [pending, path, done = std::move(done)] {
        if (!pending->cancelled)
            done(path.isEmpty() ? QImage() : QImage(path));
    });
    return [pending] { pending->cancelled = true; };
}

// Shared so that a late reply can find out through a weak pointer whether the loader still exists.
// Each insert costs 1 by default, so at most 96 images are kept.
struct NetworkTileLoader::State {
    QUrl host;
    MapTileSource source;
    QCache<QString, QImage> cache {96};
};

NetworkTileLoader::NetworkTileLoader(QUrl host)
    : m_state(std::make_shared<State>())
{
    m_state->host = std::move(host);
}

NetworkTileLoader::~NetworkTileLoader() = default;

bool NetworkTileLoader::acceptsHost(const QUrl &host)
{
    return MapTileSource::acceptsHost(host);
}

QByteArray NetworkTileLoader::userAgent()
{
    return QByteArrayLiteral("TilloraAtelio-TripMap/1 (com.tillora.atelio)");
}

// A refused host or bad key gets a null image, a cached tile its stored one, and only the rest
// goes to the host. The first two are queued, so they never call back inside this call.
TileLoader::Cancel NetworkTileLoader::load(TileKey key, std::function<void(const QImage &)> done)
{
    auto pending = std::make_shared<Pending>();
    const QString text = keyText(key);
    if (!acceptsHost(m_state->host) || !validKey(key)) {
        QTimer::singleShot(0, [pending, done] {
            if (!pending->cancelled)
                done(QImage());
        });
        return [pending] { pending->cancelled = true; };
    }
    if (const QImage *held = m_state->cache.object(text)) {
        // The image is copied into the lambda because the cache owns the pointer and may delete it
        // on an insert before the timer fires.
        QTimer::singleShot(0, [pending, done, image = *held] {
            if (!pending->cancelled)
                done(image);
        });
        return [pending] { pending->cancelled = true; };
    }
    QUrl url = m_state->host;
    QString path = url.path();
    if (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(path + QLatin1Char('/') + text + QStringLiteral(".png"));
    // Captured weakly, so a waiting request does not by itself keep the state alive once the
    // loader is gone.
    std::weak_ptr<State> state = m_state;
    m_state->source.get(url, userAgent(), std::chrono::milliseconds(15000),
        [state, pending, done = std::move(done), text](std::optional<QByteArray> body) {
            QImage image;
            if (body)
                image.loadFromData(*body);
            // A cancelled request still fills the cache, since its bytes are here already. A
            // failed or undecodable body is not kept, so the next load asks again.
            if (const auto s = state.lock(); s && !image.isNull())
                s->cache.insert(text, new QImage(image));
            if (!pending->cancelled)
                done(image);
        });
    return [pending] { pending->cancelled = true; };
}

// A host wins over a folder, and blanks count as unset. A host that is refused still gets a
// network loader, which answers with null images and does not fall back to the folder.
std::shared_ptr<TileLoader> tileLoaderFor(const QString &host, const QString &folder)
{
    if (!host.trimmed().isEmpty())
        return std::make_shared<NetworkTileLoader>(QUrl(host.trimmed()));
    if (!folder.trimmed().isEmpty())
        return std::make_shared<FolderTileLoader>(folder.trimmed());
    return std::make_shared<NoTileLoader>();
}

namespace {

constexpr double kTile = 256;
constexpr int kMinZoom = 2;
constexpr int kMaxZoom = 18;
constexpr double kFitPadding = 40;
// The map's own colours: tiles look the same in both themes, so does what is drawn over them.
const QColor kGround = QColor::fromRgb(0xE0, 0xE0, 0xE0);
const QColor kRoute = QColor::fromRgb(0x1A, 0x73, 0xE8);
const QColor kStrip = QColor::fromRgb(0xFF, 0xFF, 0xFF, 178);
const QColor kInk = QColor::fromRgb(0x21, 0x21, 0x21);

// Web Mercator pixels, with x growing east and y growing south. Latitude and longitude 0 give
// (128, 128) at zoom 0, and each level doubles both. The clamp keeps y finite, as the formula runs
// to infinity at the poles.
QPointF world(const mileage::GeoPoint &p, int zoom)
{
    const double size = kTile * std::pow(2.0, zoom);
    const double lat = std::clamp(p.latitude, -85.05112878, 85.05112878) * std::numbers::pi / 180.0;
    const double x = (p.longitude + 180.0) / 360.0 * size;
    const double y = (1.0 - std::log(std::tan(lat) + 1.0 / std::cos(lat)) / std::numbers::pi) / 2.0 * size;
    return {x, y};
}

mileage::GeoPoint place(QPointF w, int zoom)
{
    const double size = kTile * std::pow(2.0, zoom);
    const double lng = w.x() / size * 360.0 - 180.0;
    const double n = std::numbers::pi - 2.0 * std::numbers::pi * w.y() / size;
    const double lat = 180.0 / std::numbers::pi * std::atan(std::sinh(n));
    return {lat, lng};
}

} // namespace

TripMapView::TripMapView(mileage::DesktopTripMapRenderPlan plan, std::shared_ptr<TileLoader> tiles, QWidget *parent)
    : QWidget(parent)
    , m_plan(std::move(plan))
    , m_loader(tiles ? std::move(tiles) : std::make_shared<NoTileLoader>())
{
    setObjectName(QStringLiteral("trip-map"));
    setFocusPolicy(Qt::StrongFocus);
    setFixedHeight(180);
    setAccessibleName(MileageTexts(l10n(this)).mileageMapName());
    m_centre = world(m_plan.center, m_zoom);
}

TripMapView::~TripMapView()
{
    cancelAll();
}

mileage::GeoPoint TripMapView::center() const
{
    return place(m_centre, m_zoom);
}

QPointF TripMapView::pointOf(const mileage::GeoPoint &p) const
{
    return world(p, m_zoom) - m_centre + QPointF(width() / 2.0, height() / 2.0);
}

// Tries zooms from 18 down and takes the first at which the bounds fit inside the padding, or the
// minimum if none does. Held tiles are left alone, so a caller that has some must cancel them
// first.
void TripMapView::fit()
{
    m_zoom = 13;
    if (m_plan.fitBounds && width() > 2 * kFitPadding && height() > 2 * kFitPadding) {
        const auto &[sw, ne] = *m_plan.fitBounds;
        int best = kMinZoom;
        for (int z = kMaxZoom; z >= kMinZoom; --z) {
            const QPointF a = world(sw, z);
            const QPointF b = world(ne, z);
            // Absolute values, because y shrinks towards the north and the two corners differ in
            // sign.
            if (std::abs(b.x() - a.x()) <= width() - 2 * kFitPadding
                && std::abs(b.y() - a.y()) <= height() - 2 * kFitPadding) {
                best = z;
                break;
            }
        }
        m_zoom = best;
        // The midpoint is taken in pixels, not degrees, so the margins above and below the bounds
        // come out equal.
        m_centre = (world(sw, m_zoom) + world(ne, m_zoom)) / 2.0;
    } else {
        m_centre = world(m_plan.center, m_zoom);
    }
    m_fitted = true;
}

// Only the first resize with a width fits the map; later ones keep the zoom and centre the user
// has reached.
void TripMapView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (!m_fitted && width() > 0)
        fit();
    requestTiles();
}

void TripMapView::setZoom(int zoom, QPointF anchor)
{
    zoom = std::clamp(zoom, kMinZoom, kMaxZoom);
    if (zoom == m_zoom)
        return;
    // Keeps the place under the anchor where it is.
    const QPointF offset = anchor - QPointF(width() / 2.0, height() / 2.0);
    // Must be read before m_zoom changes, as m_centre is in pixels of the old zoom. Zooming in one
    // level with the centre x at 1000 and the anchor 100 to its right, the place at 1100 moves to
    // 2200, so the centre becomes 2100.
    const mileage::GeoPoint under = place(m_centre + offset, m_zoom);
    m_zoom = zoom;
    m_centre = world(under, m_zoom) - offset;
    cancelAll();
    requestTiles();
    update();
}

void TripMapView::cancelAll()
{
    for (Held &held : m_tiles) {
        if (!held.arrived && held.cancel)
            held.cancel();
    }
    m_tiles.clear();
}

void TripMapView::requestTiles()
{
    if (width() <= 0 || height() <= 0)
        return;
    const int side = 1 << m_zoom;
    const QPointF topLeft = m_centre - QPointF(width() / 2.0, height() / 2.0);
    const int x0 = int(std::floor(topLeft.x() / kTile));
    const int y0 = int(std::floor(topLeft.y() / kTile));
    const int x1 = int(std::floor((topLeft.x() + width()) / kTile));
    const int y1 = int(std::floor((topLeft.y() + height()) / kTile));
    QSet<QString> wanted;
    for (int y = std::max(0, y0); y <= std::min(side - 1, y1); ++y) {
        for (int x = x0; x <= x1; ++x) {
            // A remainder of a negative number is negative in C++, hence the added side: at zoom
            // 13 column -1 becomes 8191.
            const int wrapped = ((x % side) + side) % side;
            const TileKey key {m_zoom, wrapped, y};
            const QString text = QStringLiteral("%1/%2/%3").arg(key.z).arg(key.x).arg(key.y);
            wanted.insert(text);
            if (m_tiles.contains(text))
                continue;
            // Inserted before the load because the callback ignores a key it cannot find. It also
            // stops a column that shows twice at low zoom from being asked for twice.
            m_tiles.insert(text, Held {});
            const auto self = m_life.guard(this);
            m_tiles[text].cancel = m_loader->load(key, [self, text](const QImage &image) {
                if (!self || !self->m_tiles.contains(text))
                    return;
                Held &held = self->m_tiles[text];
                // Set for a null image too, so a failed tile is not requested again while its
                // entry is held.
                held.arrived = true;
                held.image = image;
                self->update();
            });
        }
    }
    // Tiles far off screen are let go.
    for (auto it = m_tiles.begin(); it != m_tiles.end();) {
        // The size is tested anew after each removal, so off-screen tiles go only until 64 remain,
        // and tiles in view always stay.
        if (!wanted.contains(it.key()) && m_tiles.size() > 64) {
            if (!it->arrived && it->cancel)
                it->cancel();
            it = m_tiles.erase(it);
        } else {
            ++it;
        }
    }
}

void TripMapView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 8, 8);
    p.setClipPath(clip);
    p.fillRect(rect(), kGround);
    const int side = 1 << m_zoom;
    const QPointF origin = QPointF(width() / 2.0, height() / 2.0) - m_centre;
    const QPointF topLeft = -origin;
    const int x0 = int(std::floor(topLeft.x() / kTile));
    const int y0 = int(std::floor(topLeft.y() / kTile));
    for (int y = std::max(0, y0); y <= std::min(side - 1, int(std::floor((topLeft.y() + height()) / kTile))); ++y) {
        for (int x = x0; x <= int(std::floor((topLeft.x() + width()) / kTile)); ++x) {
            const int wrapped = ((x % side) + side) % side;
            const auto it = m_tiles.constFind(QStringLiteral("%1/%2/%3").arg(m_zoom).arg(wrapped).arg(y));
            if (it == m_tiles.cend() || it->image.isNull())
                continue;
            // Placed by the unwrapped column, so tiles past the date line continue sideways
            // instead of jumping across the world.
            p.drawImage(QRectF(origin.x() + x * kTile, origin.y() + y * kTile, kTile, kTile), it->image);
        }
    }
    if (!m_plan.routePoints.isEmpty()) {
        QPolygonF line;
        for (const mileage::GeoPoint &point : m_plan.routePoints)
            line << pointOf(point);
        p.setPen(QPen(kRoute, 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(line);
    }
    const design::FinanceColors finance = design::FinanceColors::palette(design::Brightness::light, false);
    const auto pin = [&](const mileage::GeoPoint &at, QRgb colour) {
        const QPointF tip = pointOf(at);
        // Puts the point 12 pixels across and 22 down in the icon's box: a point at (100, 90)
        // gives a box from (88, 68) to (112, 92).
        design::icon(design::IconName::locationPin, QColor::fromRgba(colour), true)
            .paint(&p, QRect(int(tip.x() - 12), int(tip.y() - 22), 24, 24));
    };
    pin(m_plan.endpoints.first, finance.positive);
    pin(m_plan.endpoints.second, finance.negative);

    QFont small = font();
    small.setPointSizeF(9);
    p.setFont(small);
    const QString attribution = MileageTexts(l10n(this)).mileageMapAttribution();
    const QFontMetrics fm(small);
    const QRect strip(width() - fm.horizontalAdvance(attribution) - 8, height() - fm.height() - 2,
        fm.horizontalAdvance(attribution) + 8, fm.height() + 2);
    p.fillRect(strip, kStrip);
    p.setPen(kInk);
    p.drawText(strip, Qt::AlignCenter, attribution);
    if (hasFocus()) {
        p.setClipping(false);
        p.setPen(QPen(QColor::fromRgba(design::schemeOf(this).primary), 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
    }
}

void TripMapView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        m_drag = event->position();
    setFocus(Qt::MouseFocusReason);
}

void TripMapView::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_drag)
        return;
    // Subtracted, because dragging right must bring places further west into view.
    m_centre -= event->position() - *m_drag;
    m_drag = event->position();
    requestTiles();
    update();
}

void TripMapView::mouseReleaseEvent(QMouseEvent *)
{
    m_drag.reset();
}

void TripMapView::wheelEvent(QWheelEvent *event)
{
    // Whole steps only: a delta of 240 zooms by two levels, one of 60 by none.
    const int steps = event->angleDelta().y() / 120;
    if (steps != 0)
        setZoom(m_zoom + steps, event->position());
    event->accept();
}

void TripMapView::keyPressEvent(QKeyEvent *event)
{
    const QPointF middle(width() / 2.0, height() / 2.0);
    const double step = 48;
    switch (event->key()) {
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        setZoom(m_zoom + 1, middle);
        return;
    case Qt::Key_Minus:
        setZoom(m_zoom - 1, middle);
        return;
    case Qt::Key_Left:
        m_centre.rx() -= step;
        break;
    case Qt::Key_Right:
        m_centre.rx() += step;
        break;
    case Qt::Key_Up:
        m_centre.ry() -= step;
        break;
    case Qt::Key_Down:
        m_centre.ry() += step;
        break;
    case Qt::Key_Home:
        // The fit may change the zoom, and the held tiles belong to the old one.
        cancelAll();
        fit();
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    requestTiles();
    update();
}

TripRouteMapCard::TripRouteMapCard(const mileage::Trip &trip, std::shared_ptr<TileLoader> tiles, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("trip-route-card"));
    const mileage::TripRouteDisplay display = mileage::resolveTripRouteDisplay(trip);
    const std::optional<mileage::DesktopTripMapRenderPlan> plan = mileage::buildDesktopTripMapRenderPlan(display);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 12);
    column->setSpacing(4);
    // A route that does not read is told of even with no ends to draw.
    if (!plan && !display.routeUnreadable) {
        // Neither ends nor a sentence to show: the card hides and its size hints are ignored, so
        // it claims no room in a layout.
        setVisible(false);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
        return;
    }
    if (plan) {
        m_map = new TripMapView(*plan, std::move(tiles), this);
        column->addWidget(m_map);
    }
    const MileageTexts texts(l10n(this));
    // A trip known only by its ends gets the map without a caption.
    if (display.kind == mileage::TripRouteDisplayKind::route || display.routeUnreadable) {
        m_caption = new QLabel(
            display.routeUnreadable ? texts.mileageRouteUnreadable() : texts.mileageRecordedRoute(), this);
        m_caption->setObjectName(QStringLiteral("trip-route-caption"));
        m_caption->setWordWrap(display.routeUnreadable);
        m_caption->setProperty("textStyle", QStringLiteral("bodySmall"));
        m_caption->setProperty("tone", QStringLiteral("variant"));
        column->addWidget(m_caption);
    }
}

} // namespace tl::ui
