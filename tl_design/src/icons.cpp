/*
 * Makes QIcons that draw themselves from SVG resources in a requested colour. An icon's engine
 * works out a resource and a cache key and looks in QPixmapCache; on a miss it paints the parsed
 * drawing, tints it and stores the pixmap. Parsed drawings are shared through a locked map that a
 * pool worker can fill ahead of time. Between openIconShelf and closeIconShelf the looked-up keys
 * are recorded, so their pixmaps can be written to a file and put back into the cache on a later
 * start.
 */
#include "tl_design/icons.h"

#include "icon_drawing.h"

#include "tl_threads/beside_window_thread.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QPixmapCache>
#include <QSaveFile>
#include <QSet>
#include <QThreadPool>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

namespace tl::design {
namespace {

// `file` is the resource's name without folder or suffix. `hasFilled` tells whether a second file
// with "-fill" in its name may be asked for.
struct Symbol {
    const char *file;
    bool hasFilled;
};

// Two names may share a file, as trash and remove do; they then share the parsed drawing and, in
// the same size and colour, the cached pixmap as well. Set `hasFilled` to true only where the
// "-fill" file exists, since a missing resource draws nothing.
Symbol symbolOf(IconName name)
{
    switch (name) {
    case IconName::dashboard:
        return {"dashboard", true};
    case IconName::wallet:
        return {"account_balance_wallet", true};
    case IconName::receipt:
        return {"receipt_long", true};
    case IconName::event:
        return {"event", true};
    case IconName::trending:
        return {"trending_up", true};
    case IconName::pieChart:
        return {"pie_chart", true};
    case IconName::category:
        return {"category", true};
    case IconName::store:
        return {"storefront", true};
    case IconName::bank:
        return {"account_balance", true};
    case IconName::sellTag:
        return {"sell", true};
    case IconName::split:
        return {"call_split", true};
    case IconName::route:
        return {"route", true};
    case IconName::cloud:
        return {"cloud", true};
    case IconName::devices:
        return {"devices", true};
    case IconName::settings:
        return {"settings", true};
    case IconName::search:
        return {"search", false};
    case IconName::backup:
        return {"backup", false};
    case IconName::document:
        return {"description", false};
    case IconName::help:
        return {"help", false};
    case IconName::themeLight:
        return {"light_mode", false};
    case IconName::themeDark:
        return {"dark_mode", false};
    case IconName::themeAuto:
        return {"brightness_auto", false};
    case IconName::info:
        return {"info", false};
    case IconName::errorOutline:
        return {"error", false};
    case IconName::home:
        return {"home", false};
    case IconName::newNote:
        return {"note_add", false};
    case IconName::folder:
        return {"folder_open", false};
    case IconName::download:
        return {"download", false};
    case IconName::close:
        return {"close", false};
    case IconName::refresh:
        return {"refresh", false};
    case IconName::more:
        return {"more_horiz", false};
    case IconName::add:
        return {"add", false};
    case IconName::trash:
        return {"delete", false};
    case IconName::edit:
        return {"edit", false};
    case IconName::checkCircle:
        return {"check_circle", true};
    case IconName::pin:
        return {"keep", false};
    case IconName::globe:
        return {"public", false};
    case IconName::share:
        return {"share", false};
    case IconName::print:
        return {"print", false};
    case IconName::dropDown:
        return {"arrow_drop_down", false};
    case IconName::visibility:
        return {"visibility", false};
    case IconName::visibilityOff:
        return {"visibility_off", false};
    case IconName::calendar:
        return {"calendar_month", false};
    case IconName::remove:
        return {"delete", false};
    case IconName::radioUnchecked:
        return {"radio_button_unchecked", false};
    case IconName::arrowDown:
        return {"keyboard_arrow_down", false};
    case IconName::chevronLeft:
        return {"chevron_left", false};
    case IconName::chevronRight:
        return {"chevron_right", false};
    case IconName::approx:
        return {"approx", false};
    case IconName::tune:
        return {"tune", false};
    case IconName::brandMark:
        return {"brand_mark", false};
    case IconName::lock:
        return {"lock", false};
    case IconName::lockOpen:
        return {"lock_open", false};
    case IconName::history:
        return {"history", false};
    case IconName::restorePage:
        return {"restore_page", false};
    case IconName::health:
        return {"health_and_safety", false};
    case IconName::cleaning:
        return {"cleaning_services", false};
    case IconName::warning:
        return {"warning", false};
    case IconName::calculate:
        return {"calculate", false};
    case IconName::tag:
        return {"tag", false};
    case IconName::arrowIn:
        return {"south_west", false};
    case IconName::arrowOut:
        return {"north_east", false};
    case IconName::copy:
        return {"content_copy", false};
    case IconName::barChart:
        return {"bar_chart", false};
    case IconName::science:
        return {"science", false};
    case IconName::check:
        return {"check", false};
    case IconName::filter:
        return {"filter", false};
    case IconName::wand:
        return {"wand_stars", false};
    case IconName::arrowUpward:
        return {"arrow_upward", false};
    case IconName::arrowDownward:
        return {"arrow_downward", false};
    case IconName::syncAlt:
        return {"sync_alt", false};
    case IconName::star:
        return {"star", true};
    case IconName::table:
        return {"table", false};
    case IconName::html:
        return {"html", false};
    case IconName::notes:
        return {"notes", false};
    case IconName::gpsFixed:
        return {"my_location", false};
    case IconName::car:
        return {"directions_car", false};
    case IconName::briefcase:
        return {"business_center", false};
    case IconName::person:
        return {"person", false};
    case IconName::rule:
        return {"rule", false};
    case IconName::ruleFolder:
        return {"rule_folder", false};
    case IconName::locationPin:
        return {"location_on", false};
    case IconName::priceQuote:
        return {"request_quote", false};
    case IconName::flag:
        return {"flag", false};
    case IconName::summary:
        return {"summarize", false};
    }
    // Reached only by a value outside the cases above. There is no default label, so a compiler
    // can warn when a new name has no case.
    return {"help", false};
}

// The icon files read into paths, shared by every icon of the same file;
// read on first paint or ahead of it by prepareIcons' worker. Never
// destroyed: a worker may still be adding to it while the process ends. A
// drawing is not changed once read; only the UI thread paints one.
struct Drawings {
    // Guards the map alone. The drawings are const and held by shared pointers, so they are used
    // after the lock is released.
    std::mutex lock;
    std::map<QString, std::shared_ptr<const IconDrawing>> read;

    static Drawings &instance()
    {
        static auto *drawings = new Drawings;
        return *drawings;
    }
    std::shared_ptr<const IconDrawing> find(const QString &resource)
    {
        const std::lock_guard held(lock);
        const auto found = read.find(resource);
        return found == read.end() ? nullptr : found->second;
    }
    // The one kept for `resource`: `fresh` unless another was kept first.
    std::shared_ptr<const IconDrawing> keep(const QString &resource, std::shared_ptr<const IconDrawing> fresh)
    {
        const std::lock_guard held(lock);
        auto &kept = read[resource];
        // If the worker and the UI thread both read the same file, the first one stored wins and
        // the other copy is dropped, so both go on with the same drawing.
        if (!kept)
            kept = std::move(fresh);
        return kept;
    }
};

// Read outside the lock; a file that cannot be read draws nothing.
std::shared_ptr<const IconDrawing> readDrawing(const QString &resource)
{
    QFile file(resource);
    std::optional<IconDrawing> drawing;
    if (file.open(QIODevice::ReadOnly))
        drawing = IconDrawing::read(file.readAll());
    // A failed read gives an empty drawing instead of a null pointer. Its empty view box makes
    // render() return at once, and because the map keeps it, the file is not tried again.
    return std::make_shared<const IconDrawing>(drawing ? std::move(*drawing) : IconDrawing {});
}

// The lock is not held between the look-up and keep(), so the same file may be parsed twice at
// worst, but no thread waits for another's file reading.
std::shared_ptr<const IconDrawing> drawingFor(const QString &resource)
{
    Drawings &drawings = Drawings::instance();
    if (auto found = drawings.find(resource))
        return found;
    return drawings.keep(resource, readDrawing(resource));
}

// The symbols are one black shape: drawn, then tinted by composing the
// colour over what was drawn.
QPixmap tinted(const QString &resource, const QSize &pixels, const QColor &color)
{
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The inner block ends the painter before the image is moved into the pixmap.
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        drawingFor(resource)->render(p, QRectF(QPointF(0, 0), QSizeF(pixels)));
        // SourceIn keeps the alpha already drawn and replaces the colour: a pixel with half
        // coverage becomes the tint at half strength, and an empty one stays empty. It works in
        // image coordinates because render() has restored the transform.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(image.rect(), color);
    }
    return QPixmap::fromImage(std::move(image));
}

// The icons a start looks up, kept in a file between starts. The file is
// its version, then each icon's cache key and its pixels (premultiplied
// ARGB, row by row); read whole or not at all.
class IconShelf {
public:
    static IconShelf &instance()
    {
        static IconShelf shelf;
        return shelf;
    }

    // Only notes where the file is; it is read at the first look-up. An empty path leaves the
    // shelf off, and look-ups then go unrecorded.
    void open(QString path, QByteArray version)
    {
        m_path = std::move(path);
        m_version = std::move(version);
        m_open = !m_path.isEmpty();
        m_taken = false;
        m_drewAny = false;
        m_looked.clear();
    }

    // Before a look-up in the icons' cache; `drawn` once it missed and the icon was drawn.
    void lookingUp(const QString &key)
    {
        if (!m_open)
            return;
        // The flag is set before take() runs and stays set whatever comes of it, so a missing or
        // refused file is tried once per open().
        if (!std::exchange(m_taken, true))
            take();
        // Hits are recorded as well as misses, because the file is written anew from this set;
        // with misses alone, icons that came from the file would drop out of the next one.
        m_looked.insert(key);
    }
    void drawn()
    {
        if (m_open)
            m_drewAny = true;
    }

    // Ends the recording, and writes only if some icon had to be drawn; otherwise the looked-up
    // icons all came from the cache and the file is left alone. A second call does nothing.
    void close()
    {
        if (!std::exchange(m_open, false) || !m_drewAny)
            return;
        std::vector<std::pair<QString, QImage>> icons;
        for (const QString &key : std::as_const(m_looked)) {
            QPixmap pm;
            // A pixmap the cache has dropped in the meantime is left out and simply gets drawn
            // again next time. The conversion to images happens here because QPixmapCache belongs
            // to the main thread, while the writing runs on a pool thread.
            if (QPixmapCache::find(key, &pm))
                icons.emplace_back(key, pm.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied));
        }
        m_looked.clear();
        // Written beside the start; a shelf lost is only icons drawn again.
        const threads::BesideWindowThread beside;
        // The job owns its copies of path, version and images and touches no member, so a later
        // open() cannot disturb it.
        QThreadPool::globalInstance()->start(
            [path = m_path, version = m_version, icons = std::move(icons)] { write(path, version, icons); });
    }

    // Shared by the key building in SvgIconEngine and the check in take(). If the two differed,
    // every stored icon would be refused.
    static constexpr char kKeyPrefix[] = "tl_icon:";

private:
    static constexpr quint32 kMagic = 0x544C4943; // "TLIC"
    // Limits on what is accepted from the file: sides up to 1024 pixels, which is 4 MiB for one
    // icon, and 16 MiB for the whole file.
    static constexpr int kLargestSide = 1024;
    static constexpr qint64 kLargestFile = 16 << 20;

    // Decodes every icon into a list first and fills the cache only after the last check, so a
    // damaged file adds nothing at all. The reads follow the same order as in write(), and the two
    // have to change together.
    void take() const
    {
        QFile file(m_path);
        if (!file.open(QIODevice::ReadOnly) || file.size() > kLargestFile)
            return;
        QDataStream in(file.readAll());
        quint32 magic = 0;
        QByteArray version;
        quint32 count = 0;
        in >> magic >> version >> count;
        // The version must equal the one given to open(). It is what retires old pixels after the
        // icon files change, since a cache key holds a file's name but nothing of its content.
        if (in.status() != QDataStream::Ok || magic != kMagic || version != m_version)
            return;
        std::vector<std::pair<QString, QImage>> icons;
        // No memory is set aside by `count`: a wrong count runs into the end of the data and fails
        // the status check.
        for (quint32 i = 0; i < count; ++i) {
            QString key;
            qint32 width = 0;
            qint32 height = 0;
            in >> key >> width >> height;
            // Only icons: nothing else in the cache is taken from a file.
            if (in.status() != QDataStream::Ok || !key.startsWith(QLatin1String(kKeyPrefix)) || width <= 0
                || height <= 0 || width > kLargestSide || height > kLargestSide)
                return;
            QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
            const qsizetype row = qsizetype(width) * 4;
            // Rows are copied as raw bytes of four per pixel, in the machine's own byte order, and
            // a short read refuses the file.
            for (int y = 0; y < height; ++y)
                if (in.readRawData(reinterpret_cast<char *>(image.scanLine(y)), int(row)) != row)
                    return;
            icons.emplace_back(std::move(key), std::move(image));
        }
        // Bytes left over mean that the count and the content disagree, so the file is refused.
        if (!in.atEnd())
            return;
        for (auto &[key, image] : icons)
            QPixmapCache::insert(key, QPixmap::fromImage(std::move(image)));
    }

    // Static, so that it runs on a pool thread without reaching the shelf's state.
    static void write(
        const QString &path, const QByteArray &version, const std::vector<std::pair<QString, QImage>> &icons)
    {
        QByteArray bytes;
        {
            QDataStream out(&bytes, QIODevice::WriteOnly);
            out << kMagic << version << quint32(icons.size());
            for (const auto &[key, image] : icons) {
                out << key << qint32(image.width()) << qint32(image.height());
                const int row = image.width() * 4;
                for (int y = 0; y < image.height(); ++y)
                    out.writeRawData(reinterpret_cast<const char *>(image.constScanLine(y)), row);
            }
        }
        // QSaveFile does not create folders, so the path to the file has to exist first.
        QDir().mkpath(QFileInfo(path).absolutePath());
        // The data goes to a temporary file that takes the real name only on commit. After a
        // failed or partial write the earlier file stays as it was.
        QSaveFile file(path);
        if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size())
            (void)file.commit();
    }

    QString m_path;
    QByteArray m_version;
    bool m_open = false;
    bool m_taken = false;
    bool m_drewAny = false;
    QSet<QString> m_looked;
};

// Holds just a name and a style; pixmaps live in QPixmapCache, so copies of an icon and separate
// icons that look the same share them.
class SvgIconEngine final : public QIconEngine {
public:
    SvgIconEngine(IconName name, IconStyle style)
        : m_name(name)
        , m_style(std::move(style))
    {
    }

    QIconEngine *clone() const override { return new SvgIconEngine(m_name, m_style); }
    QString key() const override { return QStringLiteral("tl_svg"); }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State) override
    {
        // The pixmap is made in device pixels and drawn into a logical rectangle. For a 40 by 24
        // rectangle at ratio 2 it is 48 by 48, drawn 24 by 24 and shifted 8 to the right to sit in
        // the middle.
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        const QSize side = square(rect.size());
        QPixmap pm = render((QSizeF(side) * ratio).toSize(), mode);
        const QRect target(
            rect.topLeft() + QPoint((rect.width() - side.width()) / 2, (rect.height() - side.height()) / 2),
            side);
        painter->drawPixmap(target, pm);
    }

    // `size` is taken as pixels, with no ratio applied.
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State) override { return render(size, mode); }

    // QIcon asks with the size already in device pixels and sets the ratio
    // on what it gets.
    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State, qreal) override
    {
        return render(size, mode);
    }

    QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override { return square(size); }

private:
    // The icon in `pixels` device pixels, drawn once per size, mode and colour.
    QPixmap render(const QSize &pixels, QIcon::Mode mode) const
    {
        const QSize side = square(pixels);
        // A zero or negative side gives a null pixmap and leaves both the cache and the shelf
        // untouched.
        if (side.isEmpty())
            return {};
        // Without a selected colour, Selected mode looks like the normal one, and
        // filledWhenSelected is not consulted.
        const bool selected = mode == QIcon::Selected && m_style.selectedColor;
        const bool filled = selected ? m_style.filledWhenSelected : m_style.filled;
        QColor color = selected ? *m_style.selectedColor : m_style.color;
        // Dims through the alpha, so an opaque colour goes from 255 to about 97. Since the colour
        // is part of the key, disabled pixmaps get their own entry without the mode being named.
        if (mode == QIcon::Disabled)
            color.setAlphaF(color.alphaF() * 0.38f);
        const QString resource = iconResource(m_name, filled);
        // Everything that changes the pixels has to be in the key: file, side and colour with
        // alpha. An opaque black search icon at 24 pixels gets
        // "tl_icon::/assets/icons/search.svg:24:ff000000".
        const QString cacheKey = QLatin1String(IconShelf::kKeyPrefix)
            + QStringLiteral("%1:%2:%3")
                  .arg(resource)
                  .arg(side.width())
                  .arg(color.rgba(), 8, 16, QLatin1Char('0'));
        IconShelf &shelf = IconShelf::instance();
        // Has to come before the cache is searched: the first call loads the stored icons into it,
        // and asking afterwards would draw an icon the file already holds.
        shelf.lookingUp(cacheKey);
        QPixmap pm;
        if (!QPixmapCache::find(cacheKey, &pm)) {
            pm = tinted(resource, side, color);
            QPixmapCache::insert(cacheKey, pm);
            shelf.drawn();
        }
        return pm;
    }

    // The symbols are square; a rectangle gets the largest square inside it.
    static QSize square(const QSize &size)
    {
        const int side = std::min(size.width(), size.height());
        return {side, side};
    }

    IconName m_name;
    IconStyle m_style;
};

} // namespace

// dashboard with `filled` gives ":/assets/icons/dashboard-fill.svg". For search, which has no
// filled form, the same request falls back to ":/assets/icons/search.svg".
QString iconResource(IconName name, bool filled)
{
    const Symbol symbol = symbolOf(name);
    return QStringLiteral(":/assets/icons/%1%2.svg")
        .arg(QLatin1String(symbol.file), filled && symbol.hasFilled ? QStringLiteral("-fill") : QString());
}

// Call it before the first icons are drawn: look-ups made earlier are not recorded and cannot use
// the stored file.
void openIconShelf(QString path, QByteArray version)
{
    IconShelf::instance().open(std::move(path), std::move(version));
}

// The written file covers the look-ups made since openIconShelf; later ones are no longer
// recorded.
void closeIconShelf()
{
    IconShelf::instance().close();
}

// Parses drawings only; the tinted pixmaps are still made when an icon is asked for. The names are
// moved into the job, so it does not depend on the caller's list.
void prepareIcons(std::vector<IconName> names)
{
    if (!QCoreApplication::instance())
        return;
    const threads::BesideWindowThread beside;
    QThreadPool::globalInstance()->start([names = std::move(names)] {
        Drawings &drawings = Drawings::instance();
        for (const IconName name : names) {
            for (const bool filled : {false, true}) {
                const QString resource = iconResource(name, filled);
                // A name without a filled form gives the same resource in both rounds, and this
                // check skips the second one. It also skips what the UI thread has read in the
                // meantime.
                if (!drawings.find(resource))
                    (void)drawings.keep(resource, readDrawing(resource));
            }
        }
    });
}

// The QIcon takes ownership of the engine. Nothing is read or drawn until a pixmap is asked for.
QIcon icon(IconName name, const IconStyle &style)
{
    return QIcon(new SvgIconEngine(name, style));
}

QIcon IconShot::icon() const
{
    // The qualified name is needed because the member function icon() hides the free functions
    // inside this scope.
    return design::icon(name, style);
}

// The pixmap returned is dropped; what counts is the entry it leaves in QPixmapCache. A later
// paint finds it only with the same pixel size, colour and fill, so `ratio` should be that of the
// screen the icon will appear on.
void drawAhead(const IconShot &shot, qreal ratio)
{
    (void)shot.icon().pixmap(shot.size(), ratio, shot.mode);
}

// A shorthand for one colour; the other fields of the style keep their defaults.
QIcon icon(IconName name, const QColor &color, bool filled)
{
    return icon(name, IconStyle {.color = color, .filled = filled});
}

} // namespace tl::design
