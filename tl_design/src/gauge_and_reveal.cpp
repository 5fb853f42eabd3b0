/*
 * Paints and drives a budget dial, a scroll container that shows where content is hidden, two
 * notices and a brand mark, and fits windows to their content. The dial's fill and colours and the
 * container's edges come from free functions that hold no state, which the widgets feed with their
 * current values. In the container, scroll bar signals lead to recompute(), which stores the edges
 * and has place() position the overlays, while the strip for the button is changed in a later turn
 * of the event loop. The ledger banner's setters each store one fact and end in follow(), which
 * decides whether it shows.
 */
#include "tl_design/gauge_and_reveal.h"

#include "tl_design/icons.h"

#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"

#include <QEasingCurve>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tl::design {
namespace {

// The opacity multiplies the alpha already in rgb instead of replacing it: alpha 0.5 at opacity
// 0.2 gives 0.1.
QColor colorOf(QRgb rgb, double opacity = 1.0)
{
    QColor c = QColor::fromRgba(rgb);
    c.setAlphaF(float(c.alphaF() * opacity));
    return c;
}

// The theme carries the scheme only; the finance colours of its brightness
// are the normal palette.
FinanceColors financeOf(const QWidget *widget)
{
    return FinanceColors::palette(schemeOf(widget).brightness, false);
}

QFont styled(QFont font, double points, int weight)
{
    font.setPointSizeF(points);
    font.setWeight(QFont::Weight(weight));
    return font;
}

// HexArgb writes the alpha first, as #AARRGGBB, so translucent scheme colours keep their alpha in
// a style sheet.
QString cssColor(QRgb rgb)
{
    return QColor::fromRgba(rgb).name(QColor::HexArgb);
}

} // namespace

// ---- budget gauge --------------------------------------------------------------

double gaugeFillFraction(double value, double limit)
{
    // Without a positive limit there is no ratio to take, so a positive value fills the dial and
    // anything else leaves it empty. With one, the share is held to 0..1: 150 of 100 gives 1.0 and
    // -20 of 100 gives 0.0.
    if (limit > 0)
        return std::clamp(value / limit, 0.0, 1.0);
    return value > 0 ? 1.0 : 0.0;
}

GaugeColors gaugeColors(double value, double limit, bool incomeGoal, const FinanceColors &finance)
{
    GaugeColors out;
    out.track = colorOf(finance.neutral, 0.2).rgba();
    if (limit <= 0)
        out.value = finance.neutral;
    else if (incomeGoal)
        out.value = finance.positive;
    else {
        // For a limit of 200, a value of 149 (0.745) is still positive, 150 (0.75) turns to the
        // warning colour and 200 (1.0) to the negative one.
        const double ratio = value / limit;
        out.value = ratio >= 1 ? finance.negative : ratio >= 0.75 ? finance.warning : finance.positive;
    }
    // Strictly above the limit, unlike the arc's colour: at exactly 200 of 200 the arc is already
    // negative while over stays false. An income goal never counts as over.
    out.over = !incomeGoal && limit > 0 && value > limit;
    return out;
}

BudgetGauge::BudgetGauge(Figures figures, QWidget *parent)
    : QWidget(parent)
    , m_figures(std::move(figures))
{
    setMinimumSize(70, 70);
    setFocusPolicy(Qt::NoFocus);
    // The parameter is taken by value, so m_figures is copied before it is moved back into itself.
    // The call is made for the accessible texts it sets.
    setFigures(m_figures);
}

void BudgetGauge::setFigures(Figures figures)
{
    m_figures = std::move(figures);
    const AppLocalizations &texts = l10n(this);
    const QString under
        = m_figures.limit > 0 ? texts.widgetsBudgetOf(m_figures.limitText) : texts.widgetsBudgetNone();
    // The dial's texts are only painted, so a screen reader gets them through the accessible name
    // and description. They have to be set again with each change of the figures.
    setAccessibleName(texts.dashBudgetSemantics(m_figures.label));
    setAccessibleDescription(m_figures.valueText + QLatin1Char(' ') + under);
    update();
}

void BudgetGauge::paintEvent(QPaintEvent *)
{
    const ColorScheme scheme = schemeOf(this);
    const FinanceColors finance = financeOf(this);
    const double fraction = gaugeFillFraction(m_figures.value, m_figures.limit);
    const GaugeColors colors = gaugeColors(m_figures.value, m_figures.limit, m_figures.incomeGoal, finance);
    const AppLocalizations &texts = l10n(this);

    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The 140 × 140 design, scaled down (never up) to the space given.
    const double scale = std::min({1.0, width() / 140.0, height() / 140.0});
    // Centres the scaled drawing; the shift comes before the scale, so it is in widget pixels. A
    // 280 × 70 widget has scale 0.5 and a drawing 70 wide, which moves right by 105 and down by 0.
    p.translate((width() - 140 * scale) / 2, (height() - 140 * scale) / 2);
    p.scale(scale, scale);

    const QFont labelFont = styled(font(), 10, 600);
    const QFont valueFont = styled(font(), 12, 700);
    const QFont smallFont = styled(font(), 9, 400);
    const int labelHeight = QFontMetrics(labelFont).height();
    const double dialHeight = 100.8;

    p.setFont(labelFont);
    p.setPen(colorOf(scheme.onSurface));
    p.drawText(QRectF(0, 0, 140, labelHeight), Qt::AlignCenter,
        QFontMetrics(labelFont).elidedText(m_figures.label, Qt::ElideRight, 140));

    const QRectF dial(0, labelHeight, 140, dialHeight);
    const QPointF c = dial.center();
    // The factor leaves room for the outer half of the stroke: the radius is 42.84 and the stroke
    // 8.568 wide, so the ring reaches about 47.1 of the 50.4 available.
    const double r = std::min(dial.width(), dial.height()) / 2 * 0.85;
    const QRectF circle(c.x() - r, c.y() - r, 2 * r, 2 * r);
    QPen stroke(colorOf(colors.track), 0.2 * r, Qt::SolidLine, Qt::RoundCap);
    p.setPen(stroke);
    p.setBrush(Qt::NoBrush);
    // Qt counts angles counter-clockwise: 135° clockwise on screen is -135°.
    p.drawArc(circle, -135 * 16, -270 * 16);
    // At zero only the track is drawn, without arc, needle or hub.
    if (fraction > 0) {
        stroke.setColor(colorOf(colors.value));
        p.setPen(stroke);
        // Angles are in sixteenths of a degree. At fraction 0.5 the span is -2160, or 135°
        // clockwise from the lower left, so the arc ends at the top.
        p.drawArc(circle, -135 * 16, int(std::lround(-270 * 16 * fraction)));
        // Here y grows downwards, so angles grow clockwise and the signs are the reverse of
        // drawArc's. Fraction 0.5 gives 270°, which points straight up to where the arc ends.
        const double angle = (135 + fraction * 270) * std::numbers::pi / 180;
        p.setPen(QPen(colorOf(colors.value), 2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(c, QPointF(c.x() + r * std::cos(angle), c.y() + r * std::sin(angle)));
        p.setPen(Qt::NoPen);
        p.setBrush(colorOf(colors.value));
        p.drawEllipse(c, 3, 3);
    }
    p.setFont(valueFont);
    p.setPen(colorOf(colors.over ? finance.negative : scheme.onSurface));
    // Lowering only the top edge moves the centred text down by half as much, 8.4 units, so it
    // sits below the middle of the hub.
    p.drawText(dial.adjusted(0, 16.8, 0, 0), Qt::AlignCenter, m_figures.valueText);

    p.setFont(smallFont);
    p.setPen(colorOf(finance.neutral));
    const QString under
        = m_figures.limit > 0 ? texts.widgetsBudgetOf(m_figures.limitText) : texts.widgetsBudgetNone();
    // The caption gets what the label and the dial leave of the 140 units, so a taller label font
    // makes this space smaller.
    p.drawText(QRectF(0, dial.bottom(), 140, 140 - dial.bottom()), Qt::AlignHCenter | Qt::AlignTop,
        QFontMetrics(smallFont).elidedText(under, Qt::ElideRight, 140));
}

// ---- scrollable reveal ---------------------------------------------------------

RevealEdges revealEdges(int maximum, int minimum, int offset)
{
    if (maximum <= minimum)
        return {};
    // An edge counts only when more than kRevealSlack lies beyond it, so an offset resting just
    // short of an end is treated as being at that end.
    return {offset > minimum + kRevealSlack, offset < maximum - kRevealSlack};
}

int revealScrollTarget(int offset, int viewport, int minimum, int maximum)
{
    // A step of four fifths of the viewport keeps the last fifth in sight as a point of reference:
    // offset 100 in a viewport of 300 goes to 340, or to the maximum if that comes first.
    return std::clamp(offset + int(std::lround(0.8 * viewport)), minimum, maximum);
}

namespace {

// A strip that fades the surface into the content; clicks pass through.
class Fade final : public QWidget {
public:
    Fade(bool top, QWidget *parent)
        : QWidget(parent)
        , m_top(top)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // place() uses the same 28 in its geometry and its offsets, so the two have to change
        // together.
        setFixedHeight(28);
        hide();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const QColor surface = QColor::fromRgba(schemeOf(this).surface);
        QColor clear = surface;
        clear.setAlpha(0);
        // The gradient starts at the outer edge and runs inwards, upwards for the bottom fade, so
        // in both cases stop 0 is the solid surface and stop 1 the clear end.
        QLinearGradient g(0, m_top ? 0 : height(), 0, m_top ? height() : 0);
        g.setColorAt(0, surface);
        g.setColorAt(1, clear);
        QPainter(this).fillRect(rect(), g);
    }

private:
    bool m_top;
};

// A scroll area whose viewport can leave a strip free at its bottom.
class StripScrollArea final : public QScrollArea {
public:
    using QScrollArea::QScrollArea;
    // setViewportMargins() is protected in the Qt class, so it is reached through this subclass.
    // The margin itself is the only record of the strip, and bottomStrip() reads it back.
    void setBottomStrip(int height) { setViewportMargins(0, 0, 0, height); }
    [[nodiscard]] int bottomStrip() const { return viewportMargins().bottom(); }
};

// Under the content, while there is more of it than shows: the "more below"
// button's own place, so that it never stands over a field or a chip.
constexpr int kMoreGap = 6;

} // namespace

// The animation is built on the area's scroll bar, so m_area has to be initialised first; that
// follows the order of declaration in the class, not the order of this list.
ScrollableReveal::ScrollableReveal(QWidget *body, QWidget *parent)
    : QWidget(parent)
    , m_area(new StripScrollArea(this))
    , m_topFade(new Fade(true, this))
    , m_bottomFade(new Fade(false, this))
    , m_more(new QToolButton(this))
    , m_animation(new QPropertyAnimation(m_area->verticalScrollBar(), "value", this))
{
    m_area->setWidgetResizable(true);
    // As every scroll area: the bar only while the content overflows.
    m_area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_area->setFrameShape(QFrame::NoFrame);
    // The scroll area takes ownership of body, which must not be null, since the filter is
    // installed on it next.
    m_area->setWidget(body);
    // Lets eventFilter() see when the body's layout needs change, which would otherwise stop at
    // the scroll area.
    body->installEventFilter(this);
    m_animation->setDuration(250);
    m_animation->setEasingCurve(QEasingCurve::OutCubic);

    const QString label = l10n(parent).widgetsMoreContentBelow();
    m_more->setObjectName(QStringLiteral("revealMore"));
    m_more->setAccessibleName(label);
    m_more->setToolTip(label);
    // A labelled row with its chevron, so the strip reads as more to open
    // and not as the end of the form.
    m_more->setText(l10n(parent).widgetsMoreOptions());
    m_more->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_more->setIconSize({20, 20});
    m_more->setFixedHeight(30);
    m_more->setFocusPolicy(Qt::TabFocus);
    m_more->hide();
    connect(m_more, &QToolButton::clicked, this, &ScrollableReveal::scrollDown);

    QScrollBar *bar = m_area->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, &ScrollableReveal::recompute);
    // Content that grows or shrinks without a scroll changes the range.
    connect(bar, &QScrollBar::rangeChanged, this, &ScrollableReveal::recompute);
    // The null event stands for the first styling: changeEvent() then skips the base class and
    // sets only the button's icon and style sheet.
    changeEvent(nullptr);
}

void fitToContent(QWidget *window)
{
    // Carries out any pending layout work first, so that the size hint counts content added just
    // before the call.
    if (QLayout *layout = window->layout())
        layout->activate();
    // Starting from the current size means the window only grows here; the bound to the screen
    // below is what can make it smaller.
    QSize wanted = window->sizeHint().expandedTo(window->size());
    const QScreen *shown = window->screen();
    if (!shown) {
        if (wanted != window->size())
            window->resize(wanted);
        return;
    }
    const QRect area = shown->availableGeometry();
    // The size handled here excludes the title bar and borders. An 800 × 600 window in an 816 ×
    // 639 frame has 16 × 39 to be taken off the screen's area.
    const QSize frame = window->isWindow() ? window->frameGeometry().size() - window->size() : QSize();
    wanted = wanted.boundedTo(area.size() - frame);
    if (wanted != window->size())
        window->resize(wanted);
    // A shown window that grew (here, or by its layout as its content came)
    // keeps its place only while it still fits the screen; past an edge it
    // moves back in, so no part of it is off screen.
    if (window->isWindow() && window->isVisible()) {
        const QSize outer = wanted + frame;
        const QPoint at = window->pos();
        // The outer size was bounded to the area above, so the upper limit does not fall below the
        // lower one, as std::clamp requires. In an area from 0 to 1920, a window 800 wide at x
        // 1500 moves to 1120.
        const QPoint inside(std::clamp(at.x(), area.left(), area.left() + area.width() - outer.width()),
            std::clamp(at.y(), area.top(), area.top() + area.height() - outer.height()));
        if (inside != at)
            window->move(inside);
    }
}

namespace {

// Works once and is owned by the window as its child. At the window's first Show event it fits the
// size and then goes away; if the window is never shown, it is destroyed with it.
class OpenAtContentSize final : public QObject {
public:
    explicit OpenAtContentSize(QWidget *window)
        : QObject(window)
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && watched == parent()) {
            auto *window = static_cast<QWidget *>(watched);
            // Removed at once, because deleteLater() acts only later and another Show before then
            // would fit the window again.
            window->removeEventFilter(this);
            fitToContent(window);
            // The object is still inside its own handler, so it cannot be deleted directly.
            deleteLater();
        }
        // The event is not consumed, so the window goes on to handle its own Show.
        return false;
    }
};

} // namespace

// To be called before the window is shown: one already visible is fitted only when it is next
// shown.
void openAtContentSize(QWidget *window)
{
    new OpenAtContentSize(window);
}

// Asks for the content's full height up to a cap, so short content needs no scrolling and long
// content does not stretch the window without end.
QSize ScrollableReveal::sizeHint() const
{
    const QWidget *body = m_area->widget();
    if (!body)
        return QWidget::sizeHint();
    const QSize content
        = body->sizeHint().expandedTo(body->minimumSizeHint()).expandedTo(body->minimumSize());
    int cap = maximumHeight();
    // QWIDGETSIZE_MAX is the default, meaning that no maximum was set. The cap is then 70 % of the
    // screen's free height, for example 700 of 1000, or 600 without a screen.
    if (cap >= QWIDGETSIZE_MAX) {
        const QScreen *shown = screen() ? screen() : QGuiApplication::primaryScreen();
        cap = shown ? int(shown->availableGeometry().height() * 0.7) : 600;
    }
    // The bar's width is included even while it is hidden, so its appearance does not take width
    // from the content, unless maximumWidth() cuts the hint.
    const int bar = m_area->verticalScrollBar()->sizeHint().width();
    return {std::min(content.width() + bar, maximumWidth()),
        std::clamp(content.height(), minimumSizeHint().height(), cap)};
}

QSize ScrollableReveal::minimumSizeHint() const
{
    // Room for the "more below" button and a line of content above it.
    const QWidget *body = m_area->widget();
    const int bar = m_area->verticalScrollBar()->sizeHint().width();
    // The button with its gaps takes 30 + 2 × 6 = 42 of the 72, which leaves 30 for content.
    return {(body ? std::max(body->minimumSizeHint().width(), body->minimumWidth()) : 0) + bar, 72};
}

bool ScrollableReveal::eventFilter(QObject *watched, QEvent *event)
{
    // updateGeometry() makes the layout around this widget ask for sizeHint() again, which is
    // derived from the body's. The event is passed on and not swallowed.
    if (watched == m_area->widget() && event->type() == QEvent::LayoutRequest)
        updateGeometry();
    return QWidget::eventFilter(watched, event);
}

void ScrollableReveal::scrollDown()
{
    QScrollBar *bar = m_area->verticalScrollBar();
    const int target
        = revealScrollTarget(bar->value(), m_area->viewport()->height(), bar->minimum(), bar->maximum());
    // A glide still running would overwrite the bar's value. A click during one measures from
    // where the bar is at that moment, not from where the glide was heading.
    m_animation->stop();
    if (!m_animated) {
        bar->setValue(target);
        return;
    }
    m_animation->setStartValue(bar->value());
    m_animation->setEndValue(target);
    m_animation->start();
}

void ScrollableReveal::recompute()
{
    const QScrollBar *bar = m_area->verticalScrollBar();
    // Measured against the whole height, not the viewport the strip leaves,
    // so that the strip coming or going never decides whether it is needed.
    // After the layout that changed the range is done: the strip lays the area out again.
    auto overflows = [this] {
        const QScrollBar *bar = m_area->verticalScrollBar();
        // The range plus the viewport is the content's height, with or without the strip. Content
        // of 500 in a height of 400 gives 100 + 400; with a strip of 42 it gives 142 + 358, again
        // 500.
        const int content = bar->maximum() - bar->minimum() + m_area->viewport()->height();
        return bar->maximum() > bar->minimum() && content > height();
    };
    // Passing this as the context drops the queued call if the widget is destroyed before it runs.
    if (overflows() != (static_cast<const StripScrollArea *>(m_area)->bottomStrip() > 0))
        QTimer::singleShot(0, this, [this, overflows] {
            auto *area = static_cast<StripScrollArea *>(m_area);
            // Asked again because sizes may have changed since the call was queued. Several calls
            // may also be waiting; the later ones find the strip already right and leave.
            const bool wanted = overflows();
            if (wanted == (area->bottomStrip() > 0))
                return;
            // Changing the margin resizes the viewport and so the scroll range, which brings
            // recompute() round again. By then the strip matches the need, so no further call is
            // queued.
            area->setBottomStrip(wanted ? m_more->height() + 2 * kMoreGap : 0);
            place();
        });
    const RevealEdges edges = revealEdges(bar->maximum(), bar->minimum(), bar->value());
    const bool barShown = bar->maximum() > bar->minimum();
    // The bar reports every step of a scroll or glide, so the overlays are touched only when an
    // edge or the bar itself changes.
    if (edges == m_edges && barShown == m_barShown)
        return;
    m_edges = edges;
    m_barShown = barShown;
    m_topFade->setVisible(edges.top);
    m_bottomFade->setVisible(edges.bottom);
    m_more->setVisible(edges.bottom);
    place();
}

// Positions the overlays by hand, as no layout manages them. It relies on m_barShown and the
// strip, so whoever changes either has to call it afterwards.
void ScrollableReveal::place()
{
    m_area->setGeometry(rect());
    // The viewport is laid out later than this; the bar is there exactly
    // while the range is not empty.
    const int bar = m_barShown ? m_area->verticalScrollBar()->sizeHint().width() : 0;
    // In a right-to-left layout the vertical bar stands on the left, so the visible part starts
    // after it.
    const QRect view = layoutDirection() == Qt::RightToLeft ? QRect(bar, 0, width() - bar, height())
                                                            : QRect(0, 0, width() - bar, height());
    const int strip = static_cast<const StripScrollArea *>(m_area)->bottomStrip();
    m_topFade->setGeometry(view.left(), view.top(), view.width(), 28);
    // QRect::bottom() is the last row inside the rectangle. With height 400 and a strip of 42 the
    // fade starts at 399 - 42 - 27 = 330 and covers rows 330 to 357, ending right above the strip.
    m_bottomFade->setGeometry(view.left(), view.bottom() - strip - 27, view.width(), 28);
    m_more->resize(std::min(m_more->sizeHint().width(), view.width()), m_more->height());
    // In the same example the top is 399 + 1 - 6 - 30 = 364, so the button fills rows 364 to 393
    // and has 6 free above and below it in the strip.
    m_more->move(
        view.left() + (view.width() - m_more->width()) / 2, view.bottom() + 1 - kMoreGap - m_more->height());
    // The overlays are siblings of the scroll area and overlap it. The button is raised last so
    // that it also lies above the bottom fade.
    m_topFade->raise();
    m_bottomFade->raise();
    m_more->raise();
}

void ScrollableReveal::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Needed on its own, because recompute() returns early when the edges are unchanged, and the
    // overlays would then keep the geometry of the old size.
    place();
    recompute();
}

void ScrollableReveal::changeEvent(QEvent *event)
{
    if (event)
        QWidget::changeEvent(event);
    // Only a new parent, a new style or the constructor's null event restyles the button. The
    // style sheet is set on the button and not on this widget, so it does not bring the handler
    // round again.
    if (event && event->type() != QEvent::ParentChange && event->type() != QEvent::StyleChange)
        return;
    const ColorScheme s = schemeOf(this);
    m_more->setIcon(icon(IconName::arrowDown, QColor::fromRgba(s.onSecondaryContainer)));
    // The focus border is one pixel thicker and each padding one pixel smaller, so the label does
    // not shift when focus arrives. The radius of 15 is half the button's fixed height, which
    // gives round ends.
    m_more->setStyleSheet(
        QStringLiteral("QToolButton#revealMore { background-color: %1; color: %4; border-radius: 15px; "
                       "padding: 4px 14px 4px 10px; border: 1px solid %2; }"
                       "QToolButton#revealMore:focus { border: 2px solid %3; padding: 3px 13px 3px 9px; }")
            .arg(cssColor(s.secondaryContainer), cssColor(s.outlineVariant), cssColor(s.primary),
                cssColor(s.onSecondaryContainer)));
}

// ---- notices and marks ---------------------------------------------------------

QString fxFallbackExplanation(
    const AppLocalizations &texts, const QStringList &convertedOneToOne, const QStringList &countedAtCost)
{
    // Each list that is not empty adds one line. With both empty the result is an empty string,
    // which setCodes() takes as the sign to hide the mark.
    QStringList lines;
    if (!convertedOneToOne.isEmpty())
        lines.append(texts.fxConvertedOneToOneMessage(convertedOneToOne.join(QStringLiteral(", "))));
    if (!countedAtCost.isEmpty())
        lines.append(texts.fxCountedAtCostMessage(countedAtCost.join(QStringLiteral(", "))));
    return lines.join(QLatin1Char('\n'));
}

FxFallbackIndicator::FxFallbackIndicator(QWidget *parent)
    : QWidget(parent)
{
    setFocusPolicy(Qt::TabFocus);
    // Starts without codes, so the mark is hidden until a later call brings some.
    setCodes({}, {});
}

void FxFallbackIndicator::setCodes(const QStringList &convertedOneToOne, const QStringList &countedAtCost)
{
    const QString explanation = fxFallbackExplanation(l10n(this), convertedOneToOne, countedAtCost);
    setToolTip(explanation);
    setAccessibleName(explanation);
    setVisible(!explanation.isEmpty());
    update();
}

QSize FxFallbackIndicator::sizeHint() const
{
    // A square as tall as a line of the small label text beside it.
    const int side = QFontMetrics(styled(font(), 10, 700)).height();
    return {side + 4, side};
}

void FxFallbackIndicator::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // The mark is a centred square two pixels smaller than the shorter side. At a hint of 18 × 14
    // it is 12 wide, with 3 free at each side and 1 above and below.
    const int side = std::min(width(), height()) - 2;
    const QRect mark(QPoint(0, 0), QSize(side, side));
    icon(IconName::approx, QColor::fromRgba(schemeOf(this).outline))
        .paint(&p, mark.translated(rect().center() - mark.center()));
    if (hasFocus()) {
        p.setPen(QPen(QColor::fromRgba(schemeOf(this).primary), 2));
        // The inset of 1 is half the pen's width, so the whole focus ring falls inside the widget.
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 4, 4);
    }
}

WholeLedgerDisclosureBanner::WholeLedgerDisclosureBanner(QString destinationLabel, QWidget *parent)
    : QWidget(parent)
    , m_label(std::move(destinationLabel))
{
    const AppLocalizations &texts = l10n(parent);
    setObjectName(QStringLiteral("whole-ledger-disclosure"));
    // The coloured box, with the page's gap below it.
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 8);
    auto *box = new QWidget(this);
    box->setObjectName(QStringLiteral("wholeLedgerBanner"));
    box->setAttribute(Qt::WA_StyledBackground);
    outer->addWidget(box);
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(12, 8, 0, 8);
    row->setSpacing(8);
    auto *info = new QLabel(box);
    auto *text = new QLabel(texts.widgetsWholeLedgerNotice(), box);
    text->setWordWrap(true);
    text->setProperty("textStyle", QStringLiteral("bodySmall"));
    auto *close = new QToolButton(box);
    close->setObjectName(QStringLiteral("whole-ledger-disclosure-dismiss"));
    close->setToolTip(texts.widgetsDismiss());
    close->setAccessibleName(texts.widgetsDismiss());
    close->setIconSize({18, 18});
    close->setMinimumSize(40, 32);
    row->addWidget(info, 0, Qt::AlignTop);
    row->addWidget(text, 1, Qt::AlignTop);
    row->addWidget(close, 0, Qt::AlignTop);
    // restyleIcons() finds the label and the close button by their object names, so both names
    // have to be set before it is called below.
    info->setObjectName(QStringLiteral("wholeLedgerInfo"));
    connect(close, &QToolButton::clicked, this, [this] {
        // A click does not hide the banner by itself. It goes when the owner answers the signals
        // with setSeen(true).
        Q_EMIT dismissed();
        Q_EMIT markSeenRequested();
    });
    // The icons size the row now; the style sheet waits for the first show
    // (showEvent): most pages build the banner hidden, and a style sheet
    // costs every widget under it.
    restyleIcons();
    follow();
}

void WholeLedgerDisclosureBanner::setDestinations(const QStringList &englishLabels)
{
    // -1 stands for a banner without a page, either because its label is empty or because the
    // label is not in the list; follow() then does not record it as shown on its page.
    m_pageIndex = m_label.isEmpty() ? -1 : int(englishLabels.indexOf(m_label));
    follow();
}

void WholeLedgerDisclosureBanner::setSelectedDestination(int index)
{
    const int was = std::exchange(m_selected, index);
    // Seen once the user has had it on its page and then left.
    if (was != index && was == m_pageIndex && m_shownOnPage) {
        // Cleared before the signal, so that a slot which changes the selection again does not
        // report the same visit twice.
        m_shownOnPage = false;
        Q_EMIT markSeenRequested();
    }
    follow();
}

void WholeLedgerDisclosureBanner::setWindowBounded(bool bounded)
{
    m_bounded = bounded;
    follow();
}

void WholeLedgerDisclosureBanner::setSeen(std::optional<bool> seen)
{
    m_seen = seen;
    follow();
}

void WholeLedgerDisclosureBanner::follow()
{
    // An m_seen without a value is not equal to false, so the banner stays away until it is known
    // that the notice has not been seen.
    const bool shows = m_bounded && m_seen == false;
    if (shows && m_pageIndex >= 0 && m_selected == m_pageIndex)
        m_shownOnPage = true;
    // Alone (a picture of it), it is never hidden.
    if (!isWindow())
        setVisible(shows);
}

void WholeLedgerDisclosureBanner::showEvent(QShowEvent *event)
{
    // Restyling at each show also picks up a theme that changed while the banner was hidden.
    restyle();
    QWidget::showEvent(event);
}

IconShot WholeLedgerDisclosureBanner::infoIcon(const ColorScheme &scheme)
{
    return {.name = IconName::info, .style = {.color = QColor::fromRgba(scheme.onTertiaryContainer)}, .side = 18};
}

// The colours of the theme the banner is shown in.
void WholeLedgerDisclosureBanner::restyleIcons()
{
    const ColorScheme scheme = schemeOf(this);
    const QColor on = QColor::fromRgba(scheme.onTertiaryContainer);
    if (auto *info = findChild<QLabel *>(QStringLiteral("wholeLedgerInfo"))) {
        const IconShot shot = infoIcon(scheme);
        info->setPixmap(shot.icon().pixmap(shot.size()));
    }
    if (auto *close = findChild<QToolButton *>(QStringLiteral("whole-ledger-disclosure-dismiss")))
        close->setIcon(icon(IconName::close, on));
}

void WholeLedgerDisclosureBanner::restyle()
{
    const ColorScheme s = schemeOf(this);
    restyleIcons();
    setStyleSheet(QStringLiteral("QWidget#wholeLedgerBanner { background-color: %1; border-radius: 8px; }"
                                 "QWidget#wholeLedgerBanner QLabel { background: transparent; color: %2; }")
                      .arg(cssColor(s.tertiaryContainer), cssColor(s.onTertiaryContainer)));
}

BrandMark::BrandMark(QWidget *parent)
    : QWidget(parent)
{
    setFixedSize(56, 56);
    // The mark is only painted, so this name is what a screen reader has to go by.
    setAccessibleName(l10n(parent).shellBrandName());
}

void BrandMark::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    icon(IconName::brandMark, QColor::fromRgba(schemeOf(this).primary)).paint(&p, rect());
}

} // namespace tl::design
