#include "kit_style_surfaces.h"

#include "tl_design/widget_looks.h"

#include "tl_design/icons.h"
#include "tl_design/theme.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetricsF>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QStyleOption>
#include <QTabBar>
#include <QTimer>

#include <array>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace tl::design::kit_surfaces {
namespace {

// What the widget wore before this style gave it a palette or a font: put
// back when it is unpolished, so a property changed at run time restyles
// from the widget's own.
constexpr char kOwnPalette[] = "tlOwnPalette";
constexpr char kOwnFont[] = "tlOwnFont";
// What this style gave it last, to tell its own change from one made since.
constexpr char kGivenPalette[] = "tlGivenPalette";
// The widget filled its own background before this style took that over.
constexpr char kOwnAutoFill[] = "tlOwnAutoFill";

QColor rgba(QRgb v)
{
    return QColor::fromRgba(v);
}

std::optional<QRgb> rgbProperty(const QWidget *w, const char *name)
{
    const QVariant v = ownProperty(w, name);
    if (!v.isValid())
        return std::nullopt;
    return static_cast<QRgb>(v.toUInt());
}

bool flag(const QWidget *w, const char *name)
{
    return ownProperty(w, name).toBool();
}

// A style sheet on the application or on the way up takes the colours away
// from the palette's inheritance: each widget under one wears its own.
bool underSheet(const QWidget *w)
{
    if (!qApp->styleSheet().isEmpty())
        return true;
    for (; w; w = w->parentWidget())
        if (!w->styleSheet().isEmpty())
            return true;
    return false;
}

struct TypeSize {
    const char *name;
    qreal points;
    bool semiBold;
};

constexpr std::array<TypeSize, 8> kTypeScale {{
    {"headlineLarge", 28, false},
    {"headlineSmall", 18, false},
    {"titleLarge", 16, false},
    {"titleMedium", 12, true},
    {"bodyMedium", 10, false},
    {"bodySmall", 9, false},
    {"labelLarge", 10, true},
    {"labelSmall", 8, false},
}};

const TypeSize *typeSizeOf(const QWidget *w)
{
    const QVariant v = ownProperty(w, "textStyle");
    if (!v.isValid())
        return nullptr;
    const QString name = v.toString();
    for (const TypeSize &t : kTypeScale)
        if (name == QLatin1String(t.name))
            return &t;
    return nullptr;
}

std::optional<QRgb> toneOf(const QWidget *w, const ColorScheme &s)
{
    const QVariant v = ownProperty(w, "tone");
    if (!v.isValid())
        return std::nullopt;
    const QString tone = v.toString();
    if (tone == QLatin1String("muted"))
        return s.outline;
    if (tone == QLatin1String("variant"))
        return s.onSurfaceVariant;
    if (tone == QLatin1String("error"))
        return s.error;
    if (tone == QLatin1String("primary"))
        return s.primary;
    return std::nullopt;
}

enum class Surface { none, card, noticeInfo, noticeError, divider, snackBar };

Surface surfaceOf(const QWidget *w)
{
    if (!qobject_cast<const QFrame *>(w))
        return Surface::none;
    if (w->objectName() == QLatin1String("snackBar"))
        return Surface::snackBar;
    const QVariant notice = ownProperty(w, "notice");
    if (notice.isValid()) {
        const QString kind = notice.toString();
        if (kind == QLatin1String("error"))
            return Surface::noticeError;
        if (kind == QLatin1String("info"))
            return Surface::noticeInfo;
    }
    if (flag(w, "card"))
        return Surface::card;
    if (flag(w, "divider"))
        return Surface::divider;
    return Surface::none;
}

// The ink a surface gives the labels inside it, over their own tone.
std::optional<QRgb> surfaceInk(const QWidget *label, const ColorScheme &s)
{
    bool info = false;
    bool error = false;
    for (const QWidget *w = label->parentWidget(); w; w = w->parentWidget()) {
        switch (surfaceOf(w)) {
        case Surface::snackBar:
            return s.onInverseSurface;
        case Surface::noticeError:
            error = true;
            break;
        case Surface::noticeInfo:
            info = true;
            break;
        default:
            break;
        }
    }
    if (error)
        return s.onErrorContainer;
    if (info)
        return s.onTertiaryContainer;
    return std::nullopt;
}

void setInk(QPalette &p, QRgb ink, QPalette::ColorRole foreground)
{
    const QColor c = rgba(ink);
    QColor placeholder = c;
    placeholder.setAlpha((c.alpha() + 1) / 2);
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, foreground})
            p.setColor(group, role, c);
        p.setColor(group, QPalette::PlaceholderText, placeholder);
    }
}

void setBackground(QPalette &p, const QColor &c, QPalette::ColorRole background)
{
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        for (const auto role : {QPalette::Window, QPalette::Base, QPalette::Button, background})
            p.setColor(group, role, c);
}

constexpr std::array kThemeRoles {QPalette::Window, QPalette::Base, QPalette::Button, QPalette::WindowText,
    QPalette::Text, QPalette::ButtonText, QPalette::PlaceholderText, QPalette::Highlight,
    QPalette::HighlightedText};

// The roles the theme sets, over what a screen set; under a sheet the
// others come from the theme's palette too.
void forceThemeRoles(QPalette &p, const QPalette &rest, const QPalette &theme)
{
    QPalette out = p.resolve(rest);
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        for (const auto role : kThemeRoles)
            out.setBrush(group, role, theme.brush(group, role));
    p = out;
}

bool isTipLabel(const QWidget *w)
{
    return w && w->inherits("QTipLabel");
}

// A leaf wears a see-through look itself; a container only stops filling,
// so the fields inside it keep their own backgrounds.
bool isLeaf(const QWidget *w)
{
    return qobject_cast<const QLabel *>(w) || qobject_cast<const QAbstractButton *>(w);
}

// Whether a panel up the way gives a label its ink (a notice, a snack bar).
bool inkingPanel(const QWidget *label)
{
    for (const QWidget *w = label->parentWidget(); w; w = w->parentWidget()) {
        const Surface s = surfaceOf(w);
        if (s == Surface::snackBar || s == Surface::noticeInfo || s == Surface::noticeError)
            return true;
    }
    return false;
}

// A label inside a card, notice, snack bar or tile row shows the panel through.
bool inPanel(const QWidget *label)
{
    for (const QWidget *up = label->parentWidget(); up; up = up->parentWidget()) {
        if (surfaceOf(up) != Surface::none || (flag(up, "tile") && qobject_cast<const QPushButton *>(up)))
            return true;
        if (up->isWindow())
            break;
    }
    return false;
}

// Under the theme every plain container and frame stands on the surface
// colour, and so does a widget that asked for a styled background: over a
// panel or a sibling of another colour it shows as surface. A label inside a
// card, notice, snack bar or tile row shows the panel through.
bool paintsSurface(const QWidget *w, bool styledByScreen)
{
    if (w->isWindow() || surfaceOf(w) != Surface::none || flag(w, "tlSeeThrough") || rgbProperty(w, "tlFill")
        || rgbProperty(w, "tlChip") || w->objectName() == QLatin1String("compactBar")
        || qobject_cast<const QMenuBar *>(w) || qobject_cast<const QMenu *>(w))
        return false;
    if (qobject_cast<const QLabel *>(w) && inPanel(w))
        return false;
    return styledByScreen || w->metaObject() == &QWidget::staticMetaObject || qobject_cast<const QFrame *>(w)
        || qobject_cast<const QTabBar *>(w) || qobject_cast<const QHeaderView *>(w);
}

// The frame's margins follow the style's contents rect only when it is asked again.
void refreshFrame(QWidget *w)
{
    if (auto *frame = qobject_cast<QFrame *>(w))
        frame->setFrameStyle(frame->frameStyle());
}

bool insetFrame(const QWidget *w)
{
    return qobject_cast<const QScrollArea *>(w) || surfaceOf(w) != Surface::none || rgbProperty(w, "tlChip");
}

void fillRounded(QPainter *painter, const QRectF &rect, qreal radius, const QColor &fill)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(fill);
    if (radius > 0)
        painter->drawRoundedRect(rect, radius, radius);
    else
        painter->drawRect(rect);
    painter->restore();
}

void outlineRounded(QPainter *painter, const QRectF &rect, qreal radius, const QColor &line)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(line, 1.0));
    painter->setBrush(Qt::NoBrush);
    const QRectF inner = rect.adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal r = std::max<qreal>(0, radius - 0.5);
    if (r > 0)
        painter->drawRoundedRect(inner, r, r);
    else
        painter->drawRect(inner);
    painter->restore();
}

bool themed(const QWidget *w)
{
    for (; w; w = w->parentWidget())
        if (w->dynamicPropertyNames().contains("tlColorScheme"))
            return true;
    return false;
}

// A widget given its colours before it joined a themed window took them from
// the default scheme: when the outermost of its own (a form or dialog built
// apart) is placed under a theme, what it holds is given them again.
class ThemeWatch final : public QObject {
public:
    static void watch(QWidget *widget)
    {
        static ThemeWatch *one = new ThemeWatch(qApp);
        QWidget *top = widget;
        while (top->parentWidget())
            top = top->parentWidget();
        if (!ownProperty(top, kWatched).toBool()) {
            top->setProperty(kWatched, true);
            top->installEventFilter(one);
        }
    }

protected:
    bool eventFilter(QObject *object, QEvent *event) override
    {
        if (event->type() != QEvent::ParentChange)
            return false;
        auto *top = static_cast<QWidget *>(object);
        top->removeEventFilter(this);
        top->setProperty(kWatched, QVariant());
        if (!themed(top)) {
            if (top->parentWidget())
                watch(top);
            return false;
        }
        QList<QWidget *> given = top->findChildren<QWidget *>();
        given.prepend(top);
        for (QWidget *w : given) {
            if (!w->testAttribute(Qt::WA_WState_Polished) || !ownProperty(w, kGivenPalette).isValid())
                continue;
            w->style()->unpolish(w);
            w->style()->polish(w);
            w->update();
        }
        return false;
    }

private:
    using QObject::QObject;
    static constexpr char kWatched[] = "tlThemeWatched";
};

} // namespace

QPalette themePalette(const ColorScheme &scheme)
{
    // Asked once a widget under a sheet: the last answer serves the rest.
    static ColorScheme last;
    static QPalette answer;
    static bool known = false;
    if (!known || !(last == scheme)) {
        answer = AppTheme {scheme, {}}.palette();
        last = scheme;
        known = true;
    }
    return answer;
}

void polish(QWidget *widget)
{
    const bool sheet = underSheet(widget);
    auto *label = qobject_cast<QLabel *>(widget);
    const TypeSize *type = label ? typeSizeOf(widget) : nullptr;
    const std::optional<QRgb> ownInk = rgbProperty(widget, "tlInk");
    const bool semiBold = flag(widget, "tlSemiBold");
    const bool monospace = flag(widget, "tlMonospace");
    const bool seeThrough = flag(widget, "tlSeeThrough");
    const std::optional<QRgb> chip = rgbProperty(widget, "tlChip");
    const Surface surface = surfaceOf(widget);
    const bool compactBar = widget->objectName() == QLatin1String("compactBar");
    const bool tip = isTipLabel(widget);
    if (!compactBar && !widget->isWindow() && widget->autoFillBackground()) {
        widget->setAutoFillBackground(false);
        widget->setProperty(kOwnAutoFill, true);
    }
    // A styled background asked for by the screen, or given here, is painted
    // as the widget's kind says (drawPrimitive).
    if ((surface != Surface::none || chip || rgbProperty(widget, "tlFill") || rgbProperty(widget, "tlOutline")
            || paintsSurface(widget, false))
        && !widget->testAttribute(Qt::WA_StyledBackground))
        widget->setAttribute(Qt::WA_StyledBackground, true);
    if (insetFrame(widget))
        refreshFrame(widget);

    const bool screenPalette = widget->testAttribute(Qt::WA_SetPalette);
    const bool toned = label && ownProperty(widget, "tone").isValid();
    const bool inkedByPanel = label && !toned && inkingPanel(widget);
    const bool needsPalette = sheet || ownInk || seeThrough || compactBar || tip || chip || screenPalette
        || toned || inkedByPanel;
    if (needsPalette) {
        const ColorScheme s = schemeOf(widget);
        std::optional<QRgb> ink;
        if (label) {
            ink = toneOf(widget, s);
            if (const auto onSurface = surfaceInk(widget, s))
                ink = onSurface;
        }
        if (chip)
            ink = rgbProperty(widget, "tlChipText");
        if (ownInk)
            ink = ownInk;
        if (ink || sheet || seeThrough || compactBar || tip || screenPalette) {
            // The screen's own palette, if it set one; else none (false).
            QVariant own = ownProperty(widget, kOwnPalette);
            const QVariant given = ownProperty(widget, kGivenPalette);
            if (!own.isValid() || !given.isValid() || given.value<QPalette>() != widget->palette()) {
                own = widget->testAttribute(Qt::WA_SetPalette) ? QVariant::fromValue(widget->palette())
                                                               : QVariant(false);
                widget->setProperty(kOwnPalette, own);
            }
            const bool ownSet = own.metaType() == QMetaType::fromType<QPalette>();
            QPalette p;
            if (sheet && !ownSet) {
                p = themePalette(s);
            } else if (ownSet) {
                p = own.value<QPalette>();
            } else {
                p = widget->palette();
                p.setResolveMask(0);
            }
            // The theme's colours stand over those a screen gave its widget.
            if (ownSet)
                forceThemeRoles(p, sheet ? themePalette(s) : p, themePalette(s));
            if (tip) {
                setBackground(p, rgba(s.inverseSurface), QPalette::ToolTipBase);
                setInk(p, s.onInverseSurface, QPalette::ToolTipText);
            }
            if (compactBar)
                setBackground(p, rgba(s.surfaceContainer), widget->backgroundRole());
            if (seeThrough && isLeaf(widget))
                setBackground(p, Qt::transparent, widget->backgroundRole());
            if (ink)
                setInk(p, *ink, widget->foregroundRole());
            if (p != widget->palette() || p.resolveMask() != widget->palette().resolveMask())
                widget->setPalette(p);
            widget->setProperty(kGivenPalette, QVariant::fromValue(widget->palette()));
            if (!themed(widget))
                ThemeWatch::watch(widget);
        }
    }
    if (compactBar)
        widget->setAutoFillBackground(true);
    if (seeThrough)
        widget->setAutoFillBackground(false);

    if (type || semiBold || monospace) {
        QVariant own = ownProperty(widget, kOwnFont);
        if (!own.isValid()) {
            own = QVariant::fromValue(widget->font());
            widget->setProperty(kOwnFont, own);
        }
        QFont f = own.value<QFont>();
        if (type) {
            f.setPointSizeF(type->points);
            if (type->semiBold)
                f.setWeight(QFont::DemiBold);
        }
        if (semiBold)
            f.setWeight(QFont::DemiBold);
        if (monospace)
            f.setFamilies({QStringLiteral("monospace")});
        if (f != widget->font() || f.resolveMask() != widget->font().resolveMask())
            widget->setFont(f);
    }
}

void unpolish(QWidget *widget)
{
    const QVariant ownPalette = ownProperty(widget, kOwnPalette);
    if (ownPalette.isValid()) {
        const QVariant given = ownProperty(widget, kGivenPalette);
        // A palette the screen set since is the screen's: kept.
        if (given.isValid() && given.value<QPalette>() == widget->palette())
            widget->setPalette(ownPalette.metaType() == QMetaType::fromType<QPalette>()
                    ? ownPalette.value<QPalette>()
                    : QPalette());
        widget->setProperty(kOwnPalette, QVariant());
        widget->setProperty(kGivenPalette, QVariant());
    }
    if (flag(widget, kOwnAutoFill)) {
        widget->setAutoFillBackground(true);
        widget->setProperty(kOwnAutoFill, QVariant());
    }
    const QVariant ownFont = ownProperty(widget, kOwnFont);
    if (ownFont.isValid()) {
        widget->setFont(ownFont.value<QFont>());
        widget->setProperty(kOwnFont, QVariant());
    }
}

bool drawPrimitive(
    QStyle::PrimitiveElement element, const QStyleOption *option, QPainter *painter, const QWidget *widget)
{
    if (!widget)
        return false;
    if (element == QStyle::PE_PanelTipLabel && isTipLabel(widget)) {
        painter->fillRect(option->rect, option->palette.brush(QPalette::ToolTipBase));
        return true;
    }
    if (element != QStyle::PE_Widget)
        return false;
    const QRectF rect = option->rect;
    bool drawn = false;
    if (const auto fill = rgbProperty(widget, "tlFill")) {
        fillRounded(painter, rect, ownProperty(widget, "tlFillRadius").toInt(), rgba(*fill));
        drawn = true;
    }
    if (const auto chip = rgbProperty(widget, "tlChip")) {
        fillRounded(painter, rect, 8, rgba(*chip));
        drawn = true;
    }
    if (const auto line = rgbProperty(widget, "tlOutline")) {
        painter->fillRect(option->rect, rgba(schemeOf(widget).surface));
        outlineRounded(painter, rect, 0, rgba(*line));
        drawn = true;
    }
    if (drawn)
        return true;
    const Surface surface = surfaceOf(widget);
    if (surface == Surface::none) {
        // The theme's palette holds the surface colour in the window role.
        if (!paintsSurface(widget, true))
            return false;
        painter->fillRect(option->rect, option->palette.brush(QPalette::Window));
        return true;
    }
    const ColorScheme s = schemeOf(widget);
    switch (surface) {
    case Surface::card:
        fillRounded(painter, rect, 14, rgba(s.surfaceContainerLow));
        outlineRounded(painter, rect, 14, rgba(s.outlineVariant));
        return true;
    case Surface::noticeInfo:
        fillRounded(painter, rect, 8, rgba(s.tertiaryContainer));
        return true;
    case Surface::noticeError:
        fillRounded(painter, rect, 8, rgba(s.errorContainer));
        return true;
    case Surface::divider:
        painter->fillRect(option->rect, rgba(s.outlineVariant));
        return true;
    case Surface::snackBar:
        fillRounded(painter, rect, 4, rgba(s.inverseSurface));
        return true;
    case Surface::none:
        break;
    }
    return false;
}

bool drawControl(QStyle::ControlElement element, const QStyleOption *, QPainter *, const QWidget *widget)
{
    if (element != QStyle::CE_ShapedFrame || !widget)
        return false;
    // These draw no frame of their own: their border, if any, is the surface's.
    if (qobject_cast<const QScrollArea *>(widget))
        return true;
    const Surface surface = surfaceOf(widget);
    return surface == Surface::card || surface == Surface::divider || rgbProperty(widget, "tlOutline");
}

std::optional<QRect> subElementRect(
    QStyle::SubElement element, const QStyleOption *option, const QWidget *widget)
{
    if (element != QStyle::SE_ShapedFrameContents || !widget)
        return std::nullopt;
    if (qobject_cast<const QScrollArea *>(widget))
        return option->rect;
    if (rgbProperty(widget, "tlChip"))
        return option->rect.adjusted(10, 4, -10, -4);
    switch (surfaceOf(widget)) {
    case Surface::card:
        return option->rect.adjusted(1, 1, -1, -1);
    case Surface::none:
        return std::nullopt;
    default:
        return option->rect;
    }
}

std::optional<int> pixelMetric(QStyle::PixelMetric metric, const QStyleOption *, const QWidget *widget)
{
    if (metric == QStyle::PM_ToolTipLabelFrameWidth && isTipLabel(widget))
        return 4;
    return std::nullopt;
}

} // namespace tl::design::kit_surfaces

namespace tl::design {

namespace {

// The order the wait loads the scale in: the faces the first pages measure
// first (every page's labels and titles, then the cards' headings), so a
// short wait loads those; the rest of the scale after them.
constexpr std::array<std::string_view, kit_surfaces::kTypeScale.size()> kWarmOrder {
    "labelLarge", "titleLarge", "titleMedium", "bodyMedium", "headlineSmall", "headlineLarge", "labelSmall",
    "bodySmall"};

constexpr const kit_surfaces::TypeSize *scaleEntry(std::string_view name)
{
    for (const kit_surfaces::TypeSize &t : kit_surfaces::kTypeScale)
        if (name == t.name)
            return &t;
    return nullptr;
}

constexpr bool warmsWholeScale()
{
    for (const kit_surfaces::TypeSize &t : kit_surfaces::kTypeScale) {
        int times = 0;
        for (const std::string_view name : kWarmOrder)
            times += name == t.name ? 1 : 0;
        if (times != 1)
            return false;
    }
    return true;
}
static_assert(warmsWholeScale(), "the warm-up order names each size of the scale once");

// Loads `fonts` from `next` on, one a turn: what the wait is for runs as
// soon as it lands.
void loadFontsFrom(
    std::weak_ptr<void> wanted, std::shared_ptr<const std::vector<QFont>> fonts, std::size_t next)
{
    if (wanted.expired() || next >= fonts->size())
        return;
    (void)QFontMetricsF((*fonts)[next]).height();
    QMetaObject::invokeMethod(
        qApp,
        [wanted = std::move(wanted), fonts = std::move(fonts), next] {
            loadFontsFrom(wanted, fonts, next + 1);
        },
        Qt::QueuedConnection);
}

// Draws a text as a widget does, never shown: the text engine keeps the
// glyphs drawn on a widget apart from those drawn in an image.
class TextCanvas final : public QWidget {
public:
    TextCanvas()
    {
        const qreal ratio = qApp->devicePixelRatio();
        m_image = QImage(QSize(8, 8) * ratio, QImage::Format_ARGB32_Premultiplied);
        m_image.setDevicePixelRatio(ratio);
        resize(8, 8);
    }
    void draw(const QFont &font, const QString &text, qreal x)
    {
        m_font = font;
        m_text = text;
        m_x = x;
        render(&m_image, {}, {}, RenderFlags());
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setFont(m_font);
        painter.drawText(QPointF(m_x, 4), m_text);
    }

private:
    QFont m_font;
    QString m_text;
    qreal m_x = 0;
    QImage m_image;
};

// Glyphs are kept for where within a pixel they fall, to a quarter of one,
// and a screen's texts fall anywhere: each text is drawn at every quarter.
constexpr std::size_t kQuarters = 4;

// Owns itself: deleted once it ends or is told to stop, or never when the
// application ends first, so that nothing of the text engine outlives it.
class TextWarmUp final : public QObject {
public:
    TextWarmUp(std::vector<QFont> fonts, QStringList texts, std::vector<IconShot> icons, qreal iconRatio,
        std::function<bool()> wanted)
        : m_fonts(std::move(fonts))
        , m_texts(std::move(texts))
        , m_icons(std::move(icons))
        , m_iconRatio(iconRatio)
        , m_wanted(std::move(wanted))
    {
        nextTurn();
    }

private:
    void nextTurn()
    {
        QTimer::singleShot(0, this, [this] { piece(); });
    }
    // The fonts' engines first; then the icons, each as cheap as a drawing
    // of a text; then the canvas; then each text, in each font, at each
    // quarter.
    void piece()
    {
        const std::size_t fonts = m_fonts.size();
        const std::size_t icons = m_icons.size();
        const std::size_t i = m_next++;
        if (!m_wanted() || i > fonts + icons + fonts * kQuarters * std::size_t(m_texts.size())) {
            m_canvas.reset();
            deleteLater();
            return;
        }
        if (i < fonts) {
            (void)QFontMetricsF(m_fonts[i]).height();
        } else if (i < fonts + icons) {
            drawAhead(m_icons[i - fonts], m_iconRatio);
        } else if (i == fonts + icons) {
            m_canvas = std::make_unique<TextCanvas>();
        } else {
            const std::size_t drawing = i - fonts - icons - 1;
            const std::size_t quarter = drawing % kQuarters;
            const std::size_t font = drawing / kQuarters % fonts;
            const std::size_t text = drawing / kQuarters / fonts;
            m_canvas->draw(m_fonts[font], m_texts[qsizetype(text)], qreal(quarter) / kQuarters);
        }
        nextTurn();
    }

    std::vector<QFont> m_fonts;
    QStringList m_texts;
    std::vector<IconShot> m_icons;
    qreal m_iconRatio;
    std::function<bool()> m_wanted;
    std::unique_ptr<TextCanvas> m_canvas;
    std::size_t m_next = 0;
};

} // namespace

std::shared_ptr<void> loadTypeScaleFonts(std::vector<QFont> more)
{
    // The faces polish gives a widget of a text style; past the scale, the
    // application's semibold, then `more`.
    std::vector<QFont> fonts;
    for (const std::string_view name : kWarmOrder) {
        const kit_surfaces::TypeSize &size = *scaleEntry(name);
        QFont f = QApplication::font();
        f.setPointSizeF(size.points);
        if (size.semiBold)
            f.setWeight(QFont::DemiBold);
        fonts.push_back(f);
    }
    QFont semiBold = QApplication::font();
    semiBold.setWeight(QFont::DemiBold);
    fonts.push_back(semiBold);
    fonts.insert(fonts.end(), more.begin(), more.end());
    auto wanted = std::make_shared<bool>(true);
    QMetaObject::invokeMethod(
        qApp,
        [wanted = std::weak_ptr<void>(wanted),
            fonts = std::make_shared<const std::vector<QFont>>(std::move(fonts))] {
            loadFontsFrom(wanted, fonts, 0);
        },
        Qt::QueuedConnection);
    return wanted;
}

void warmTextWhile(std::vector<QFont> fonts, QStringList texts, std::vector<IconShot> icons, qreal iconRatio,
    std::function<bool()> wanted)
{
    if (!fonts.empty() && wanted)
        (void)new TextWarmUp(
            std::move(fonts), std::move(texts), std::move(icons), iconRatio, std::move(wanted));
}

} // namespace tl::design
