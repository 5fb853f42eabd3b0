/*
 * Draws and measures buttons, text fields, drop-downs, check boxes, tabs and scroll bars in the
 * theme's colours. For a boxed control, a function turns the widget's properties, place and state
 * into one Look, and painting, inner rectangles and size hints take their numbers from it, so they
 * agree. The entry points at the end return false or an empty optional for what they leave to
 * KitStyle's next handler or the base style. Some cases call back through the style to have a part
 * drawn or measured. polish sets minimum sizes from the same looks.
 */
#include "kit_style_controls.h"

#include "tl_design/theme.h"
#include "tl_design/widget_looks.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QProxyStyle>
#include <QPushButton>
#include <QScrollBar>
#include <QStyleOption>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <qdrawutil.h>

#include <algorithm>

namespace tl::design::controls {
namespace {

QColor rgb(QRgb v)
{
    return QColor::fromRgba(v);
}

QColor mixed(QRgb a, QRgb b, double t)
{
    // Each channel is rounded and kept within a byte: 255 towards 0 by 0.06 gives 239.7, so 240.
    // Alpha is not carried over; the result is opaque.
    const auto mix = [t](int x, int y) { return std::clamp(int(std::lround(x + (y - x) * t)), 0, 255); };
    return QColor(mix(qRed(a), qRed(b)), mix(qGreen(a), qGreen(b)), mix(qBlue(a), qBlue(b)));
}

// One control's box: a border (kept in width even where it shows nothing, so
// a focus ring never moves the contents), the padding inside it and a fill.
struct Look {
    int radius = 0;
    QMargins border;
    QColor borderColor;
    QColor bottomColor; // invalid: the border's colour
    QMargins padding;
    QColor background; // invalid: nothing drawn
    QColor text;
    // The least size of the contents, without padding and border; -1 sets no minimum in that
    // direction.
    QSize minContents {-1, -1};
    // Puts a push button's icon and text at the leading edge, laid out by CE_PushButtonLabel
    // below, where otherwise the base style places them.
    bool leading = false;

    void setBorder(int width, const QColor &color)
    {
        border = QMargins(width, width, width, width);
        borderColor = color;
        // A separate bottom colour is dropped, so it has to be set after the last call of this.
        bottomColor = QColor();
    }
    void setPadding(int horizontal, int vertical)
    {
        padding = QMargins(horizontal, vertical, horizontal, vertical);
    }
    // What is left inside border and padding: a 100 by 38 button with a border of 1 and padding of
    // 20 and 8 has 58 by 20 for its label.
    [[nodiscard]] QRect contents(const QRect &r) const { return r.marginsRemoved(border + padding); }
    [[nodiscard]] QSize around(QSize inner) const
    {
        // The minimum applies to the contents before the box is added: with a least height of 20,
        // padding 8 and border 1, a 16 high label gives a 38 high button.
        if (minContents.width() > inner.width())
            inner.setWidth(minContents.width());
        if (minContents.height() > inner.height())
            inner.setHeight(minContents.height());
        return inner.grownBy(border + padding);
    }
};

void paintLook(QPainter *p, const QRect &rect, const Look &look)
{
    // A radius too large for the box gives square corners.
    int r = look.radius;
    // A radius of 18 needs a box at least 36 wide and high; at 35 the corners turn square.
    if (2 * r > rect.width() || 2 * r > rect.height())
        r = 0;
    const QMargins &b = look.border;
    // Validity is tested first because an invalid QColor still reports full alpha.
    if (look.background.isValid() && look.background.alpha() > 0) {
        if (r > 0 && (!look.borderColor.isValid() || look.borderColor.alpha() == 0)) {
            // A border that shows nothing has the fill beneath it.
            QPainterPath clip;
            clip.addRoundedRect(QRectF(rect), r, r);
            p->save();
            p->setRenderHint(QPainter::Antialiasing);
            p->fillPath(clip, look.background);
            p->restore();
        } else if (r > 0) {
            // The fill reaches under half the border, whose inner edge covers it.
            QPainterPath clip;
            clip.addRoundedRect(
                QRectF(rect).adjusted(b.left() / 2.0, b.top() / 2.0, -b.right() / 2.0, -b.bottom() / 2.0),
                r - b.left() / 2.0, r - b.top() / 2.0);
            p->save();
            p->setRenderHint(QPainter::Antialiasing);
            p->fillPath(clip, look.background);
            p->restore();
        } else {
            p->fillRect(rect, look.background);
        }
    }
    if (b.isNull() || !look.borderColor.isValid())
        return;
    // Only the square-cornered branch below uses this; a rounded box has one colour all round.
    const QColor bottom = look.bottomColor.isValid() ? look.bottomColor : look.borderColor;
    if (r == 0) {
        // Transparent edges are skipped one by one, so a look can show its bottom edge alone, as
        // the chosen tab's underline does.
        const auto edge = [p](const QRect &e, const QColor &color) {
            if (color.alpha() > 0 && !e.isEmpty())
                p->fillRect(e, color);
        };
        edge(QRect(rect.left(), rect.top(), rect.width(), b.top()), look.borderColor);
        // QRect's bottom() is the last row inside, hence the + 1: with rows 0 to 39 and an edge of
        // 3, this fills rows 37 to 39.
        edge(QRect(rect.left(), rect.bottom() - b.bottom() + 1, rect.width(), b.bottom()), bottom);
        // The side edges run between the top and bottom ones, so no corner is painted twice, which
        // would show with a half-transparent colour.
        const int middle = rect.height() - b.top() - b.bottom();
        edge(QRect(rect.left(), rect.top() + b.top(), b.left(), middle), look.borderColor);
        edge(QRect(rect.right() - b.right() + 1, rect.top() + b.top(), b.right(), middle), look.borderColor);
        return;
    }
    if (look.borderColor.alpha() == 0)
        return;
    // Two nested rounded boxes under the odd-even rule fill only the band between them. The inner
    // radius shrinks by the border, 18 to 16 for a ring of 2, which keeps the band even round the
    // corners.
    QPainterPath ring;
    ring.addRoundedRect(QRectF(rect), r, r);
    const QRectF inner = QRectF(rect).marginsRemoved(QMarginsF(b));
    ring.addRoundedRect(inner, std::max(0, r - b.left()), std::max(0, r - b.top()));
    ring.setFillRule(Qt::OddEvenFill);
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    p->setPen(Qt::NoPen);
    p->setBrush(look.borderColor);
    p->drawPath(ring);
    p->restore();
}

// A look set at run time by a screen or the kit's looks.
bool look(const QWidget *w, const char *name)
{
    return ownProperty(w, name).toBool();
}

bool hasAncestor(const QWidget *w, const auto &test)
{
    // The walk starts at the parent, so the widget itself is not tested. It also goes on past
    // window borders, which lets the list in a drop-down's popup find its QComboBox.
    for (const QWidget *p = w->parentWidget(); p; p = p->parentWidget())
        if (test(p))
            return true;
    return false;
}

bool under(const QWidget *w, QLatin1String name, const char *className)
{
    return hasAncestor(
        w, [&](const QWidget *p) { return p->objectName() == name && p->inherits(className); });
}

struct States {
    bool hover, focus, disabled, checked;
    // Copies the flags out of one state value, so the looks also work with a made-up state: polish
    // passes State_Enabled alone to get the resting look.
    explicit States(QStyle::State s)
        : hover(s & QStyle::State_MouseOver)
        , focus(s & QStyle::State_HasFocus)
        , disabled(!(s & QStyle::State_Enabled))
        , checked(s & QStyle::State_On)
    {
    }
};

// The looks below apply the theme's rules from the weakest to the strongest:
// a kind's state overrides the kind, a named place overrides both.

Look pushLook(const QWidget *w, QStyle::State state)
{
    // Later blocks override earlier ones, so their order is the rule of precedence. Where a focus
    // block widens the border it takes the same amount off the padding, which keeps the label
    // still: the default button has 1 + 20 at the sides, and 2 + 19 when focused.
    const ColorScheme s = schemeOf(w);
    const States st(state);
    const QString style = ownProperty(w, "buttonStyle").toString();
    const bool filled = style == QLatin1String("filled");
    const bool tonal = style == QLatin1String("tonal");
    const bool text = style == QLatin1String("text");
    const bool chip = style == QLatin1String("chip");
    const bool segment = look(w, "segment");
    const bool tile = look(w, "tile");
    const bool recent = w->objectName() == QLatin1String("recentTile");
    const QColor clear(Qt::transparent);

    Look l;
    l.radius = 18;
    l.setPadding(20, 8);
    l.minContents = QSize(-1, 20);
    l.background = rgb(s.surface);
    l.text = rgb(s.primary);
    l.setBorder(1, rgb(s.outline));
    if (st.hover)
        l.background = rgb(s.surfaceContainerHigh);
    // Placed after hover, so filled and tonal buttons keep their fill under the mouse.
    if (filled || tonal) {
        l.background = rgb(filled ? s.primary : s.secondaryContainer);
        l.text = rgb(filled ? s.onPrimary : s.onSecondaryContainer);
        l.setBorder(0, QColor());
    }
    if (st.focus) {
        l.setBorder(2, rgb(s.primary));
        l.setPadding(19, 7);
    }
    // Only the colours change here; the border's width stays, so disabling a button does not
    // resize it.
    if (st.disabled) {
        l.text = rgb(s.outline);
        l.borderColor = rgb(s.outlineVariant);
    }
    if (segment) {
        l.radius = 0;
        l.setPadding(12, 6);
        l.text = rgb(s.onSurface);
    }
    if (text) {
        // A transparent border as wide as the focus ring holds its place; focus then only changes
        // the colour.
        l.setBorder(2, clear);
        l.setPadding(12, 6);
    }
    if (chip) {
        l.radius = 8;
        l.setPadding(16, 6);
        l.text = rgb(s.onSurfaceVariant);
        l.setBorder(1, rgb(s.outline));
    }
    if (tile) {
        l.setBorder(2, clear);
        l.radius = 8;
        l.setPadding(0, 0);
        l.leading = true;
    }
    // A button on an information notice takes the notice's colours.
    if (hasAncestor(w, [](const QWidget *p) {
            return p->inherits("QFrame") && ownProperty(p, "notice").toString() == QLatin1String("info");
        })) {
        // Without a fill of its own the button lets the notice's background show through.
        l.background = QColor();
        l.text = rgb(s.onTertiaryContainer);
    }
    // Repeated for these two kinds because they rest without a border: 0 + 20 at the sides becomes
    // 2 + 18, and 0 + 8 above becomes 2 + 6. The ring is in the text colour of the surface, since
    // primary would vanish against a filled button.
    if ((filled || tonal) && st.focus) {
        l.setBorder(2, rgb(s.onSurface));
        l.setPadding(18, 6);
    }
    if ((filled || tonal) && st.disabled) {
        l.background = rgb(s.surfaceContainerHighest);
        l.text = rgb(s.outline);
    }
    if (segment && st.checked) {
        l.background = rgb(s.secondaryContainer);
        l.text = rgb(s.onSecondaryContainer);
    }
    if (text && st.focus)
        l.setBorder(2, rgb(s.primary));
    if (chip && st.checked) {
        l.background = rgb(s.secondaryContainer);
        l.text = rgb(s.onSecondaryContainer);
        // The border takes the fill's colour but keeps its width, so a chosen chip is the same
        // size as an unchosen one.
        l.borderColor = rgb(s.secondaryContainer);
    }
    if (chip && st.focus) {
        // A chip rests at 1 + 16 and 1 + 6, so the ring leaves 15 and 5.
        l.setBorder(2, rgb(s.primary));
        l.setPadding(15, 5);
    }
    if (tile && st.focus) {
        l.setBorder(2, rgb(s.primary));
        l.setPadding(0, 0);
    }
    // The welcome page's recent documents: flat rows until hovered or focused.
    if (recent) {
        l.setBorder(2, st.focus ? rgb(s.primary) : clear);
        l.radius = 8;
        l.setPadding(0, 0);
        // Lifts the least label height of 20 that the other buttons have.
        l.minContents = QSize(-1, 0);
        if (st.hover)
            l.background = rgb(s.surfaceContainerHigh);
    }
    // The kit's looks, over every state.
    if (look(w, "tlTextLeading"))
        l.leading = true;
    // These come last so that no state puts the padding or the fill back.
    if (look(w, "tlNoPadding"))
        l.setPadding(0, 0);
    if (look(w, "tlSeeThrough"))
        l.background = QColor();
    return l;
}

Look toolLook(const QWidget *w, QStyle::State state)
{
    const ColorScheme s = schemeOf(w);
    const States st(state);
    const bool pill = look(w, "pill");
    const bool chip = ownProperty(w, "buttonStyle").toString() == QLatin1String("chip");
    // A tool button rests without border or fill; both appear with hover, focus, or the pill and
    // chip kinds.
    Look l;
    l.radius = 18;
    l.setPadding(6, 6);
    l.text = rgb(s.onSurfaceVariant);
    if (st.hover)
        l.background = rgb(s.surfaceContainerHighest);
    if (st.focus) {
        l.setBorder(2, rgb(s.primary));
        // The ring of 2 comes out of the padding of 6, so the icon does not move.
        l.setPadding(4, 4);
    }
    if (pill) {
        // This also replaces the focus ring set above, which is why a pill has its own focus block
        // further down.
        l.setBorder(1, rgb(s.outline));
        l.radius = 18;
        l.setPadding(12, 7);
    }
    if (chip) {
        l.radius = 8;
        l.setPadding(16, 6);
        l.setBorder(1, rgb(s.outline));
    }
    if (pill && st.focus) {
        l.setBorder(2, rgb(s.primary));
        // Border and padding still add up to 13 and 8, as they do at rest.
        l.setPadding(11, 6);
    }
    if (chip && st.checked) {
        l.background = rgb(s.secondaryContainer);
        l.text = rgb(s.onSecondaryContainer);
        l.borderColor = rgb(s.secondaryContainer);
    }
    if (chip && st.focus) {
        l.setBorder(2, rgb(s.primary));
        l.setPadding(15, 5);
    }
    // The compact bottom bar's destinations and a snack bar's action.
    if (under(w, QLatin1String("compactBar"), "QWidget")) {
        // Set again after the kinds above, so in this bar the place decides the colours and the
        // radius, and a checked button gets the container colour without being a chip.
        l.text = rgb(s.onSurfaceVariant);
        l.radius = 12;
        if (st.checked) {
            l.background = rgb(s.secondaryContainer);
            l.text = rgb(s.onSecondaryContainer);
        }
    }
    if (under(w, QLatin1String("snackBar"), "QFrame"))
        l.text = rgb(s.onInverseSurface);
    if (look(w, "tlSeeThrough"))
        l.background = QColor();
    return l;
}

// Text fields and drop-downs: an outlined box; the focus ring and a field's
// problem take a wider border, the padding shrinking by as much.
Look fieldLook(const QWidget *w, QStyle::State state, bool invalid)
{
    const ColorScheme s = schemeOf(w);
    const States st(state);
    Look l;
    l.radius = 4;
    l.setPadding(8, 6);
    l.background = rgb(s.surface);
    l.text = rgb(s.onSurface);
    l.setBorder(1, rgb(s.outline));
    // The problem's colour wins over the focus colour when both apply. Either way the sides come
    // to 2 + 7, the same 9 as 1 + 8 at rest.
    if (st.focus || invalid) {
        l.setBorder(2, rgb(invalid ? s.error : s.primary));
        l.setPadding(7, 5);
    }
    return l;
}

Look lineLook(const QWidget *w, QStyle::State state)
{
    Look l = fieldLook(w, state, w->property("invalid").toBool());
    // A tight field (a row's editor) gives up height, its ring shrinking the
    // padding only while focused.
    if (look(w, "tlTightField"))
        l.setPadding((state & QStyle::State_HasFocus) ? 7 : 8, (state & QStyle::State_HasFocus) ? 2 : 3);
    // Last, so a disabled field is grey even when it is marked invalid; only colours are set, so
    // the border's width stays as it was.
    if (!(state & QStyle::State_Enabled)) {
        const ColorScheme s = schemeOf(w);
        l.text = rgb(s.outline);
        l.borderColor = rgb(s.outlineVariant);
    }
    return l;
}

Look comboLook(const QWidget *w, QStyle::State state)
{
    Look l = fieldLook(w, state, false);
    // Boxed, this makes 138: 120 and twice the 8 of padding and 1 of border.
    l.minContents = QSize(120, -1);
    return l;
}

Look checkLook(const QWidget *w, QStyle::State state)
{
    const ColorScheme s = schemeOf(w);
    Look l;
    l.radius = 6;
    l.setPadding(4, 4);
    // The border is 2 wide in both cases, so the box takes 6 on every side and focus changes only
    // the colour.
    l.setBorder(2, (state & QStyle::State_HasFocus) ? rgb(s.primary) : QColor(Qt::transparent));
    // On a box of the surface, inside a card too, unless see-through.
    if (!look(w, "tlSeeThrough"))
        l.background = rgb(s.surface);
    return l;
}

bool isSwitch(const QWidget *w)
{
    return w->property("checkStyle").toString() == QLatin1String("switch");
}

// Tab rows: the chosen tab underlined in the primary colour, the focused one ringed.
Look tabLook(const QWidget *w, QStyle::State state)
{
    const ColorScheme s = schemeOf(w);
    Look l;
    l.setPadding(16, 10);
    l.text = rgb(s.onSurfaceVariant);
    l.setBorder(2, QColor(Qt::transparent));
    if (state & QStyle::State_Selected) {
        l.text = rgb(s.primary);
        l.border.setBottom(3);
        l.bottomColor = rgb(s.primary);
    }
    if (state & QStyle::State_HasFocus)
        l.setBorder(2, rgb(s.primary));
    return l;
}

// Scroll bars: a rounded thumb on a faint track, without arrows.
constexpr int kScrollExtent = 14;
// With an extent of 14 this leaves a thumb 10 across, exactly twice the radius of 5 in
// drawScrollBar. A thinner bar or a wider margin would make paintLook fall back to square corners.
constexpr int kThumbMargin = 2;
// The least visible length; the margins at both ends come on top, so scrollRect and
// PM_ScrollBarSliderMin both use 36.
constexpr int kThumbMin = 32;

QRect scrollRect(const QStyleOptionSlider *bar, QStyle::SubControl sub)
{
    const QRect groove = bar->rect;
    const bool horizontal = bar->orientation == Qt::Horizontal;
    const int length = horizontal ? groove.width() : groove.height();
    // With nothing to scroll the thumb fills the whole track.
    int thumb = length;
    if (bar->maximum != bar->minimum) {
        // Widened to 64 bits first, since the difference of two ints, and the product below, can
        // overflow an int.
        const qint64 range = qint64(bar->maximum) - bar->minimum;
        // The thumb's share of the track is the page's share of the whole: a page of 100 with a
        // range of 900 on a track of 300 gives 30, which the next step raises to 36.
        thumb = int(qint64(bar->pageStep) * length / (range + bar->pageStep));
        if (thumb < kThumbMin + 2 * kThumbMargin || range > INT_MAX / 2)
            thumb = kThumbMin + 2 * kThumbMargin;
        // A track shorter than the least thumb is filled by it rather than overrun.
        thumb = std::min(thumb, length);
    }
    // The thumb travels over the track less its own length: position 450 of 0 to 900, with a thumb
    // of 36 on a track of 300, starts at 132.
    const int start = (horizontal ? groove.left() : groove.top())
        + QStyle::sliderPositionFromValue(
            bar->minimum, bar->maximum, bar->sliderPosition, length - thumb, bar->upsideDown);
    const QRect slider = horizontal ? QRect(start, groove.top(), thumb, groove.height())
                                    : QRect(groove.left(), start, groove.width(), thumb);
    switch (sub) {
    case QStyle::SC_ScrollBarSlider:
        // Everything above is worked out left to right; visualRect mirrors it in the groove for
        // right-to-left layouts.
        return QStyle::visualRect(bar->direction, groove, slider);
    case QStyle::SC_ScrollBarGroove:
        return groove;
    case QStyle::SC_ScrollBarSubPage: {
        const QRect page = horizontal
            ? QRect(groove.left(), groove.top(), slider.left() - groove.left(), groove.height())
            : QRect(groove.left(), groove.top(), groove.width(), slider.top() - groove.top());
        return QStyle::visualRect(bar->direction, groove, page);
    }
    case QStyle::SC_ScrollBarAddPage: {
        // The page areas and the thumb cover the track without gap or overlap: with the thumb at
        // 132 to 167 on a track of 300, each page area is 132 long.
        const QRect page = horizontal
            ? QRect(slider.right() + 1, groove.top(), groove.right() - slider.right(), groove.height())
            : QRect(groove.left(), slider.bottom() + 1, groove.width(), groove.bottom() - slider.bottom());
        return QStyle::visualRect(bar->direction, groove, page);
    }
    default:
        // No arrows.
        return {};
    }
}

void drawScrollBar(const QStyleOptionSlider *bar, QPainter *p, const QWidget *w)
{
    const ColorScheme s = schemeOf(w);
    // The track is painted first over the whole bar, so the thumb can be drawn with soft corners
    // on top of it.
    p->fillRect(bar->rect, mixed(s.surface, s.onSurface, 0.06));
    if (!(bar->subControls & QStyle::SC_ScrollBarSlider))
        return;
    // The thumb darkens only when it is itself the hovered or pressed part, not when the pointer
    // is elsewhere on the track.
    const bool active = (bar->activeSubControls & QStyle::SC_ScrollBarSlider)
        && (bar->state & (QStyle::State_MouseOver | QStyle::State_Sunken));
    Look thumb;
    thumb.radius = 5;
    thumb.background = mixed(s.surface, s.onSurface, active ? 0.6 : 0.45);
    // The margins are taken off for painting only; the area that reacts to the mouse keeps the
    // full width of the bar.
    const QRect slider
        = scrollRect(bar, QStyle::SC_ScrollBarSlider)
              .marginsRemoved(QMargins(kThumbMargin, kThumbMargin, kThumbMargin, kThumbMargin));
    paintLook(p, slider, thumb);
}

constexpr int kDropDownWidth = 16;
// Extra width in the drop-down's size hint, beside the menu indicator's.
constexpr int kDropDownExtra = 6;

// The place of a drop-down's arrow: the padding box's trailing end.
// A drop-down without its arrow (tlNoDropArrow) keeps a sliver of it.
bool arrowHidden(const QWidget *w)
{
    return look(w, "tlNoDropArrow");
}

QRect comboArrow(const QStyleOptionComplex *option, const Look &l, const QWidget *w)
{
    // Only the border comes off, so the arrow lies partly in the padding: in a field 200 wide with
    // a border of 1 it takes x 183 to 198. alignedRect puts it on the left in right-to-left
    // layouts.
    const QRect box = option->rect.marginsRemoved(l.border);
    return QStyle::alignedRect(option->direction, Qt::AlignRight | Qt::AlignTop,
        QSize(arrowHidden(w) ? 1 : kDropDownWidth, box.height()), box);
}

// The arrow on a small raised button, shaded from the field's own colour.
void drawComboArrow(
    const QProxyStyle &style, const QStyleOptionComboBox *combo, const Look &l, QPainter *p, const QWidget *w)
{
    const QRect button = comboArrow(combo, l, w);
    const QColor face = l.background;
    const bool sunken
        = combo->activeSubControls == QStyle::SC_ComboBoxArrow && (combo->state & QStyle::State_Sunken);
    if (sunken) {
        p->setPen(face.darker(150));
        p->setBrush(l.background);
        // A pen of one pixel draws one column and row past the rectangle, so it is made smaller by
        // one to stay inside the button.
        p->drawRect(button.adjusted(0, 0, -1, -1));
    } else {
        // qDrawWinButton reads its edge shades from palette roles; they are derived from the
        // field's fill so that the button follows the theme.
        QPalette shades;
        shades.setColor(QPalette::Button, face.lighter(150));
        shades.setColor(QPalette::Light, face);
        shades.setColor(QPalette::Dark, face.darker(150));
        shades.setColor(QPalette::Shadow, face.darker(300));
        const QBrush fill(l.background);
        qDrawWinButton(p, button, shades, false, &fill);
    }
    QStyleOption arrow = *combo;
    arrow.rect = button.adjusted(3, 3, -3, -3);
    // Only these flags are passed on, so hover or other states of the drop-down do not reach the
    // arrow; the pressed flag is added for a press on the arrow itself.
    arrow.state = combo->state & (QStyle::State_Enabled | QStyle::State_HasFocus);
    if (sunken)
        arrow.state |= QStyle::State_Sunken;
    // Both roles are set so that the arrow has the field's text colour whichever of the two the
    // drawing style reads.
    arrow.palette.setColor(QPalette::ButtonText, l.text);
    arrow.palette.setColor(QPalette::WindowText, l.text);
    style.drawPrimitive(QStyle::PE_IndicatorArrowDown, &arrow, p, w);
}

QRect comboEditField(const QStyleOptionComplex *option, const QWidget *w)
{
    const Look l = comboLook(w, option->state);
    // The contents end at the padding, which is narrower than the arrow, so the field is cut at
    // the arrow as well: 200 wide, it would end at 190 but stops at 183. With the arrow hidden,
    // the sliver at 198 cuts nothing.
    QRect r = l.contents(option->rect);
    const QRect arrow = comboArrow(option, l, w);
    if (option->direction == Qt::LeftToRight)
        r.setRight(std::min(r.right(), arrow.left()));
    else
        r.setLeft(std::max(r.left(), arrow.right()));
    return r;
}

// The framed pane reaches under the tab row by the base style's overlap; the
// page starts below the row.
QMargins tabOverlap(const QProxyStyle &style, const QStyleOption *option, const QWidget *w)
{
    const int overlap = style.pixelMetric(QStyle::PM_TabBarBaseOverlap, nullptr, w);
    const auto *tabs = qstyleoption_cast<const QStyleOptionTabWidgetFrame *>(option);
    // An option that is not a tab widget's frame counts as a row on top, so the overlap comes off
    // the upper edge.
    switch (tabs ? tabs->shape : QTabBar::RoundedNorth) {
    case QTabBar::RoundedSouth:
    case QTabBar::TriangularSouth:
        return QMargins(0, 0, 0, overlap);
    case QTabBar::RoundedWest:
    case QTabBar::TriangularWest:
        return QMargins(overlap, 0, 0, 0);
    case QTabBar::RoundedEast:
    case QTabBar::TriangularEast:
        return QMargins(0, 0, overlap, 0);
    default:
        return QMargins(0, overlap, 0, 0);
    }
}

// A button's menu arrow in the button's text colour.
void drawMenuArrow(const QProxyStyle &style, const QStyleOption &button, const QRect &place,
    const QColor &color, QPainter *painter, const QWidget *widget)
{
    QStyleOption arrow(button);
    arrow.rect = place;
    arrow.palette.setColor(QPalette::ButtonText, color);
    arrow.palette.setColor(QPalette::WindowText, color);
    // Goes straight to the base style, so the kit's own primitive handlers are not asked.
    style.baseStyle()->drawPrimitive(QStyle::PE_IndicatorArrowDown, &arrow, painter, widget);
}

// The base style's keyboard focus frame, inside the kit's ring.
void drawFocusFrame(const QProxyStyle &style, const QStyleOption *option, QStyle::SubElement place,
    QPainter *painter, const QWidget *widget)
{
    if (!(option->state & QStyle::State_HasFocus))
        return;
    QStyleOptionFocusRect focus;
    // Takes over the common part of the option, such as state and palette; the rectangle is then
    // replaced by the one for this control.
    focus.QStyleOption::operator=(*option);
    focus.rect = style.subElementRect(place, option, widget);
    // Called through the style, so a handler may still suppress the frame, as drawPrimitive below
    // does for tab rows.
    style.drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, widget);
}

template<class T> const T *as(const QWidget *w)
{
    // Gives null for a null widget as well as for another class, so callers may pass a
    // parentWidget() that does not exist.
    return qobject_cast<const T *>(w);
}

} // namespace

bool drawPrimitive(const QProxyStyle &, QStyle::PrimitiveElement element, const QStyleOption *option,
    QPainter *painter, const QWidget *widget)
{
    // The looks are read from the widget's properties, so without one the element is left to the
    // next handler. True means the element is dealt with, also where nothing was painted.
    if (!widget)
        return false;
    switch (element) {
    case QStyle::PE_PanelLineEdit:
        if (!as<QLineEdit>(widget))
            return false;
        // The field inside a drop-down or a spin box is framed by its owner.
        if (as<QComboBox>(widget->parentWidget()) || as<QAbstractSpinBox>(widget->parentWidget()))
            return true;
        paintLook(painter, option->rect, lineLook(widget, option->state));
        return true;
    case QStyle::PE_FrameTabWidget:
        // The pane has no frame of its own.
        return as<QTabWidget>(widget) != nullptr;
    case QStyle::PE_FrameTabBarBase:
        return as<QTabBar>(widget) || as<QTabWidget>(widget);
    case QStyle::PE_FrameFocusRect:
        // A tab row's focused tab wears the ring; the row draws no other.
        return as<QTabBar>(widget) != nullptr;
    default:
        return false;
    }
}

bool drawControl(const QProxyStyle &style, QStyle::ControlElement element, const QStyleOption *option,
    QPainter *painter, const QWidget *widget)
{
    if (!widget)
        return false;
    switch (element) {
    case QStyle::CE_PushButton: {
        // Checked before use because the option arrives as its base class; a caller may pass
        // another kind, and then the base style draws.
        const auto *button = qstyleoption_cast<const QStyleOptionButton *>(option);
        if (!button || !as<QPushButton>(widget))
            return false;
        // Laid out here: the base style would place the label in its own margins.
        style.drawControl(QStyle::CE_PushButtonBevel, button, painter, widget);
        QStyleOptionButton label(*button);
        label.rect = pushLook(widget, option->state).contents(option->rect);
        style.drawControl(QStyle::CE_PushButtonLabel, &label, painter, widget);
        drawFocusFrame(style, button, QStyle::SE_PushButtonFocusRect, painter, widget);
        return true;
    }
    case QStyle::CE_PushButtonBevel: {
        const auto *button = qstyleoption_cast<const QStyleOptionButton *>(option);
        if (!button || !as<QPushButton>(widget))
            return false;
        const Look l = pushLook(widget, option->state);
        paintLook(painter, option->rect, l);
        if (button->features & QStyleOptionButton::HasMenu) {
            // The arrow sits in the lower trailing corner, just inside the border, and alignedRect
            // moves it to the left in right-to-left layouts.
            const int side = style.pixelMetric(QStyle::PM_MenuButtonIndicator, button, widget);
            drawMenuArrow(style, *button,
                QStyle::alignedRect(button->direction, Qt::AlignRight | Qt::AlignBottom, QSize(side, side),
                    option->rect.marginsRemoved(l.border)),
                l.text, painter, widget);
        }
        return true;
    }
    case QStyle::CE_PushButtonLabel: {
        const auto *button = qstyleoption_cast<const QStyleOptionButton *>(option);
        if (!button || !as<QPushButton>(widget))
            return false;
        const Look l = pushLook(widget, option->state);
        QStyleOptionButton label(*button);
        // The label is drawn from a copy of the option, so the look's text colour reaches the base
        // style without changing the widget's palette.
        label.palette.setColor(QPalette::ButtonText, l.text);
        label.palette.setColor(
            QPalette::Button, l.background.isValid() ? l.background : QColor(Qt::transparent));
        if (!l.leading) {
            // The base style places the icon and text within the rectangle it is given, which is
            // the contents when the call came from CE_PushButton.
            style.baseStyle()->drawControl(element, &label, painter, widget);
            return true;
        }
        int flags = Qt::TextShowMnemonic | Qt::AlignVCenter | Qt::AlignLeft;
        // Where the platform does not underline shortcuts, the mnemonic's ampersand is still
        // removed but no line is drawn.
        if (!style.styleHint(QStyle::SH_UnderlineShortcut, button, widget))
            flags |= Qt::TextHideMnemonic;
        QRect text = button->rect;
        if (!button->icon.isNull()) {
            // The icon at the leading edge, the text 4px after it.
            const QIcon::Mode mode
                = (button->state & QStyle::State_Enabled) ? QIcon::Normal : QIcon::Disabled;
            const QPixmap pixmap
                = button->icon.pixmap(button->iconSize, painter->device()->devicePixelRatio(), mode,
                    (button->state & QStyle::State_On) ? QIcon::On : QIcon::Off);
            // The pixmap may hold more pixels than its size on screen; on a display with a ratio
            // of 2, 48 pixels take up 24 units.
            const QSize side = pixmap.deviceIndependentSize().toSize();
            const QRect place(
                text.x(), text.y() + (text.height() - side.height()) / 2, side.width(), side.height());
            painter->drawPixmap(QStyle::visualRect(button->direction, button->rect, place), pixmap);
            // right() is the last column of the icon, so a 24 wide icon at x 0 ends at 23 and the
            // text starts at 28.
            text.setLeft(place.right() + 1 + 4);
        }
        // Icon and text are placed left to right and mirrored in the same rectangle, which keeps
        // their order and gap in right-to-left layouts.
        style.drawItemText(painter, QStyle::visualRect(button->direction, button->rect, text), flags,
            label.palette, button->state & QStyle::State_Enabled, button->text, QPalette::ButtonText);
        return true;
    }
    case QStyle::CE_CheckBox: {
        if (!as<QCheckBox>(widget))
            return false;
        const auto *box = qstyleoption_cast<const QStyleOptionButton *>(option);
        if (!box)
            return false;
        paintLook(painter, option->rect, checkLook(widget, option->state));
        QStyleOptionButton part(*box);
        // The square on the surface, outlined in the toolkit's grey as it
        // always was.
        part.palette.setColor(QPalette::Base, rgb(schemeOf(widget).surface));
        part.palette.setColor(QPalette::Dark, style.baseStyle()->standardPalette().color(QPalette::Dark));
        // One option serves both parts, its rectangle being set anew before each call.
        part.rect = style.subElementRect(QStyle::SE_CheckBoxIndicator, box, widget);
        style.drawPrimitive(QStyle::PE_IndicatorCheckBox, &part, painter, widget);
        part.rect = style.subElementRect(QStyle::SE_CheckBoxContents, box, widget);
        style.drawControl(QStyle::CE_CheckBoxLabel, &part, painter, widget);
        drawFocusFrame(style, box, QStyle::SE_CheckBoxFocusRect, painter, widget);
        return true;
    }
    case QStyle::CE_ComboBoxLabel: {
        const auto *combo = qstyleoption_cast<const QStyleOptionComboBox *>(option);
        if (!combo || !as<QComboBox>(widget))
            return false;
        QRect field = comboEditField(combo, widget);
        painter->save();
        // Set before the field is moved past the icon, so a long text is still cut at the arrow.
        painter->setClipRect(field);
        if (!combo->currentIcon.isNull()) {
            const QIcon::Mode mode = (combo->state & QStyle::State_Enabled) ? QIcon::Normal : QIcon::Disabled;
            const QPixmap pixmap
                = combo->currentIcon.pixmap(combo->iconSize, painter->device()->devicePixelRatio(), mode);
            const QRect iconRect = QStyle::alignedRect(
                combo->direction, Qt::AlignLeft | Qt::AlignVCenter, combo->iconSize, field);
            style.drawItemPixmap(painter, iconRect, Qt::AlignCenter, pixmap);
            // The field is moved, not narrowed: a 16 wide icon shifts it by 20, to the left in
            // right-to-left layouts, and the clip above cuts off what then sticks out.
            field.translate(combo->direction == Qt::RightToLeft ? -4 - combo->iconSize.width()
                                                                : combo->iconSize.width() + 4,
                0);
        }
        // An editable drop-down shows its text in a line edit of its own; drawing it here too
        // would double it.
        if (!combo->currentText.isEmpty() && !combo->editable) {
            QPalette palette = combo->palette;
            palette.setColor(QPalette::Text, comboLook(widget, option->state).text);
            style.drawItemText(painter, field,
                QStyle::visualAlignment(combo->direction, Qt::AlignLeft | Qt::AlignVCenter), palette,
                combo->state & QStyle::State_Enabled, combo->currentText, QPalette::Text);
        }
        painter->restore();
        return true;
    }
    case QStyle::CE_TabBarTabShape:
        if (!as<QTabBar>(widget))
            return false;
        paintLook(painter, option->rect, tabLook(widget, option->state));
        return true;
    case QStyle::CE_TabBarTabLabel: {
        const auto *tab = qstyleoption_cast<const QStyleOptionTab *>(option);
        if (!tab || !as<QTabBar>(widget))
            return false;
        const Look l = tabLook(widget, option->state);
        QStyleOptionTab label(*tab);
        label.palette.setColor(QPalette::WindowText, l.text);
        // The look holds the tab's padding, so the base style gets only the inner rectangle to
        // place the label in.
        label.rect = l.contents(option->rect);
        style.baseStyle()->drawControl(element, &label, painter, widget);
        return true;
    }
    case QStyle::CE_ScrollBarSlider:
    case QStyle::CE_ScrollBarAddLine:
    case QStyle::CE_ScrollBarSubLine:
    case QStyle::CE_ScrollBarAddPage:
    case QStyle::CE_ScrollBarSubPage:
        // drawScrollBar paints the track and thumb in one go, so the separate parts are reported
        // as done without drawing.
        return as<QScrollBar>(widget) != nullptr;
    default:
        return false;
    }
}

bool drawComplexControl(const QProxyStyle &style, QStyle::ComplexControl control,
    const QStyleOptionComplex *option, QPainter *painter, const QWidget *widget)
{
    if (!widget)
        return false;
    switch (control) {
    case QStyle::CC_ToolButton: {
        const auto *tool = qstyleoption_cast<const QStyleOptionToolButton *>(option);
        if (!tool || !as<QToolButton>(widget))
            return false;
        // The same look gives the frame, the label's colour and its rectangle, so a state that
        // changes the border also moves the arrow below with it.
        const Look l = toolLook(widget, option->state);
        paintLook(painter, option->rect, l);
        QStyleOptionToolButton label(*tool);
        label.palette.setColor(QPalette::ButtonText, l.text);
        label.rect = l.contents(option->rect);
        style.drawControl(QStyle::CE_ToolButtonLabel, &label, painter, widget);
        // A menu behind an icon alone shows no arrow over the icon; a pill's
        // arrow sits at its trailing end.
        if ((tool->features & QStyleOptionToolButton::HasMenu)
            && !(tool->features & QStyleOptionToolButton::MenuButtonPopup)
            && !widget->property("iconMenu").toBool()) {
            const int side = style.pixelMetric(QStyle::PM_MenuButtonIndicator, tool, widget) + 1;
            const QRect box = option->rect.marginsRemoved(l.border);
            QRect arrow;
            if (widget->property("pill").toBool()) {
                arrow = QStyle::alignedRect(
                    tool->direction, Qt::AlignRight | Qt::AlignVCenter, QSize(side, side), box);
                // 6 inwards from the border, so the arrow stays clear of the pill's rounded end.
                arrow.translate(tool->direction == Qt::LeftToRight ? -6 : 6, 0);
            } else {
                arrow = QStyle::alignedRect(
                    tool->direction, Qt::AlignRight | Qt::AlignBottom, QSize(side, side), box);
            }
            drawMenuArrow(style, *tool, arrow, l.text, painter, widget);
        }
        return true;
    }
    case QStyle::CC_ComboBox: {
        const auto *combo = qstyleoption_cast<const QStyleOptionComboBox *>(option);
        if (!combo || !as<QComboBox>(widget))
            return false;
        const Look l = comboLook(widget, option->state);
        // Only the frame and arrow are drawn here; QComboBox asks for its text and icon
        // separately, as CE_ComboBoxLabel.
        paintLook(painter, option->rect, l);
        if ((combo->subControls & QStyle::SC_ComboBoxArrow) && !arrowHidden(widget))
            drawComboArrow(style, combo, l, painter, widget);
        return true;
    }
    case QStyle::CC_ScrollBar: {
        const auto *bar = qstyleoption_cast<const QStyleOptionSlider *>(option);
        if (!bar || !as<QScrollBar>(widget))
            return false;
        drawScrollBar(bar, painter, widget);
        return true;
    }
    default:
        return false;
    }
}

std::optional<QRect> subControlRect(const QProxyStyle &, QStyle::ComplexControl control,
    const QStyleOptionComplex *option, QStyle::SubControl sub, const QWidget *widget)
{
    // An empty optional hands the question on to the base style; a rectangle, even an empty one,
    // is the final answer.
    if (!widget)
        return std::nullopt;
    switch (control) {
    case QStyle::CC_ComboBox:
        if (!as<QComboBox>(widget))
            return std::nullopt;
        switch (sub) {
        case QStyle::SC_ComboBoxFrame:
            // The frame is the whole option rectangle, the same one that the drawing code gives to
            // paintLook.
            return option->rect;
        case QStyle::SC_ComboBoxEditField:
            return comboEditField(option, widget);
        case QStyle::SC_ComboBoxArrow:
            return comboArrow(option, comboLook(widget, option->state), widget);
        default:
            // Other parts, such as the place of the popup list, stay with the base style.
            return std::nullopt;
        }
    case QStyle::CC_ScrollBar:
        if (const auto *bar = qstyleoption_cast<const QStyleOptionSlider *>(option);
            bar && as<QScrollBar>(widget))
            return scrollRect(bar, sub);
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

std::optional<QRect> subElementRect(
    const QProxyStyle &style, QStyle::SubElement element, const QStyleOption *option, const QWidget *widget)
{
    if (!widget)
        return std::nullopt;
    switch (element) {
    case QStyle::SE_PushButtonContents:
        if (!as<QPushButton>(widget))
            return std::nullopt;
        // The same contents that CE_PushButton draws its label in, so callers who ask for the
        // place get the painted one.
        return QStyle::visualRect(
            option->direction, option->rect, pushLook(widget, option->state).contents(option->rect));
    case QStyle::SE_LineEditContents:
        if (!as<QLineEdit>(widget))
            return std::nullopt;
        return QStyle::visualRect(
            option->direction, option->rect, lineLook(widget, option->state).contents(option->rect));
    case QStyle::SE_TabWidgetTabContents:
        // The pane has no frame: the page fills it.
        if (!as<QTabWidget>(widget))
            return std::nullopt;
        // In document mode the pane is taken as it is, without removing the overlap.
        if (as<QTabWidget>(widget)->documentMode())
            return style.subElementRect(QStyle::SE_TabWidgetTabPane, option, widget);
        return style.subElementRect(QStyle::SE_TabWidgetTabPane, option, widget)
            .marginsRemoved(tabOverlap(style, option, widget));
    case QStyle::SE_CheckBoxIndicator: {
        if (!as<QCheckBox>(widget))
            return std::nullopt;
        // The size has to match the one in CT_CheckBox below, or the label would not fit the
        // hinted size.
        const QSize size = isSwitch(widget)
            ? QSize(34, 18)
            : QSize(style.pixelMetric(QStyle::PM_IndicatorWidth, option, widget),
                style.pixelMetric(QStyle::PM_IndicatorHeight, option, widget));
        return QStyle::alignedRect(option->direction, Qt::AlignLeft | Qt::AlignVCenter, size,
            checkLook(widget, option->state).contents(option->rect));
    }
    case QStyle::SE_CheckBoxContents: {
        if (!as<QCheckBox>(widget))
            return std::nullopt;
        // The indicator comes back already mirrored; visualRect is its own inverse, so this
        // returns it to left-to-right terms for the sums below. The optional is known to hold a
        // value, as the widget was just found to be a check box.
        const QRect indicator = QStyle::visualRect(option->direction, option->rect,
            *subElementRect(style, QStyle::SE_CheckBoxIndicator, option, widget));
        const int spacing = style.pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, widget);
        const QRect inner = checkLook(widget, option->state).contents(option->rect);
        // With a 120 by 30 switch and a spacing of 6, the indicator takes x 6 to 39 and the text
        // starts at 46, 68 wide, ending at 113 where the contents end.
        const QRect text(indicator.right() + 1 + spacing, inner.y(),
            inner.width() - indicator.width() - spacing, inner.height());
        return QStyle::visualRect(option->direction, option->rect, text);
    }
    default:
        return std::nullopt;
    }
}

std::optional<QSize> sizeFromContents(const QProxyStyle &style, QStyle::ContentsType type,
    const QStyleOption *option, const QSize &contents, const QWidget *widget)
{
    if (!widget)
        return std::nullopt;
    switch (type) {
    case QStyle::CT_PushButton:
        if (!as<QPushButton>(widget))
            return std::nullopt;
        // The current state is used, which is why a focus ring must not change the sum of border
        // and padding: the hint would change with it.
        return pushLook(widget, option->state).around(contents);
    case QStyle::CT_ToolButton:
        if (!as<QToolButton>(widget))
            return std::nullopt;
        // Three pixels are added each way before the box: contents of 24 by 24 make a plain tool
        // button 39 by 39.
        return toolLook(widget, option->state).around(contents + QSize(3, 3));
    case QStyle::CT_LineEdit:
        if (!as<QLineEdit>(widget))
            return std::nullopt;
        return lineLook(widget, option->state).around(contents);
    case QStyle::CT_ComboBox: {
        if (!as<QComboBox>(widget))
            return std::nullopt;
        const Look l = comboLook(widget, option->state);
        // The least width of 120 is applied before the arrow's room is added, so even a short
        // entry gets 138 plus that room.
        return l.around(contents)
            + QSize(style.pixelMetric(QStyle::PM_MenuButtonIndicator, option, widget) + kDropDownExtra, 0);
    }
    case QStyle::CT_CheckBox: {
        if (!as<QCheckBox>(widget))
            return std::nullopt;
        const QSize indicator = isSwitch(widget)
            ? QSize(34, 18)
            : QSize(style.pixelMetric(QStyle::PM_IndicatorWidth, option, widget),
                style.pixelMetric(QStyle::PM_IndicatorHeight, option, widget));
        const int spacing = style.pixelMetric(QStyle::PM_CheckBoxLabelSpacing, option, widget);
        // A label of 60 by 16 beside a switch with a spacing of 6 needs 100 by 18, and 112 by 30
        // with the box. SE_CheckBoxContents then finds the same 60 for the text.
        const QSize inner(
            contents.width() + indicator.width() + spacing, std::max(contents.height(), indicator.height()));
        return checkLook(widget, option->state).around(inner);
    }
    case QStyle::CT_ScrollBar:
        if (!as<QScrollBar>(widget))
            return std::nullopt;
        // Returned unchanged, so the base style does not adjust the size.
        return contents;
    case QStyle::CT_TabBarTab: {
        if (!as<QTabBar>(widget))
            return std::nullopt;
        // An unchosen tab adds 36 to the width and 24 to the height of its contents; the thicker
        // underline of the chosen one adds one more to the height.
        return tabLook(widget, option->state).around(contents);
    }
    default:
        return std::nullopt;
    }
}

std::optional<int> pixelMetric(QStyle::PixelMetric metric, const QStyleOption *, const QWidget *widget)
{
    if (!widget)
        return std::nullopt;
    switch (metric) {
    case QStyle::PM_ScrollBarExtent:
        if (as<QScrollBar>(widget))
            return kScrollExtent;
        return std::nullopt;
    case QStyle::PM_ScrollBarSliderMin:
        // The same least length as in scrollRect, margins included.
        if (as<QScrollBar>(widget))
            return kThumbMin + 2 * kThumbMargin;
        return std::nullopt;
    case QStyle::PM_TabBarTabHSpace:
    case QStyle::PM_TabBarTabVSpace:
    case QStyle::PM_TabBarTabShiftHorizontal:
    case QStyle::PM_TabBarTabShiftVertical:
        if (as<QTabBar>(widget))
            return 0;
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

void polish(QWidget *widget)
{
    // WA_Hover makes Qt repaint the widget when the pointer enters or leaves; without it the hover
    // colours could appear late or stay behind.
    if (as<QAbstractButton>(widget) || as<QComboBox>(widget) || as<QScrollBar>(widget) || as<QTabBar>(widget))
        widget->setAttribute(Qt::WA_Hover);
    // The theme's least height of a button and width of a drop-down, boxed,
    // over what the widget was given: the layouts are built on them.
    if (auto *button = qobject_cast<QPushButton *>(widget)) {
        const Look l = pushLook(button, QStyle::State_Enabled);
        // A plain button comes to 38, from 20 and twice 8 + 1, and a filled one to 36. The
        // properties are read at this moment, so a kind set later needs the widget polished again
        // to change the minimum.
        button->setMinimumHeight(l.around(QSize(0, l.minContents.height())).height());
    } else if (auto *combo = qobject_cast<QComboBox *>(widget)) {
        const Look l = comboLook(combo, QStyle::State_Enabled);
        // Comes to 138. The room for the arrow is not in it; the size hint adds that.
        combo->setMinimumWidth(l.around(QSize(l.minContents.width(), 0)).width());
    }
    // A drop-down's list on the container colour; its chosen entry keeps the
    // window's highlight.
    if (auto *view = qobject_cast<QAbstractItemView *>(widget); view
        && hasAncestor(
            view, [](const QWidget *p) { return qobject_cast<const QComboBox *>(p) != nullptr; })) {
        const ColorScheme s = schemeOf(view);
        // Starts from the view's own palette, so roles other than these two, the highlight among
        // them, stay as they are.
        QPalette palette = view->palette();
        palette.setColor(QPalette::Base, rgb(s.surfaceContainer));
        palette.setColor(QPalette::Text, rgb(s.onSurface));
        view->setPalette(palette);
    }
}

} // namespace tl::design::controls
