/*
 * Gives list entries, menus and menu bars a look taken from the window's colour scheme. For lists,
 * the widget is first sorted into a kind, then kind and entry state become one box description,
 * and painting, sub-element rects and size hints all work from that box, so they must keep using
 * the same one. Menus and menu bars are filled directly, with their ink put into copied options
 * or, when polished, into the widget's palette. No state is kept between calls: looks are worked
 * out afresh from widget and option. A false or empty answer means the case was not taken here;
 * true can also mean that a part is deliberately left undrawn.
 */
#include "kit_style_lists.h"

#include "tl_design/theme.h"

#include <QComboBox>
#include <QCommonStyle>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPainterPath>
#include <QProxyStyle>
#include <QStyleOption>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tl::design::lists {
namespace {

// QColor's constructor from a QRgb ignores the alpha and gives an opaque colour; fromRgba keeps
// it, so the scheme's values need their alpha set to be visible.
QColor rgb(QRgb v)
{
    return QColor::fromRgba(v);
}

// One entry's box: margins outside it, a border (none until focused), the
// padding inside and a fill; the text's colour where the entry sets one.
struct ItemLook {
    QMargins margin;
    int border = 0;
    QColor borderColor;
    QMargins padding;
    int radius = 0;
    // A default QColor is invalid, and that stands for "not set" here: paintItem skips an invalid
    // fill, and drawControl leaves an entry with an invalid text colour to the base style.
    QColor background;
    QColor text;

    // The box is what gets filled and ringed; the margin around it stays unpainted and makes the
    // gap between neighbouring entries.
    [[nodiscard]] QRect box(const QRect &r) const { return r.marginsRemoved(margin); }
    // Works from the outside in. An unfocused catalog entry of 200x40 loses 8 + 12 on the left and
    // right and 1 + 6 above and below, which leaves 160x26 for icon and text.
    [[nodiscard]] QRect contents(const QRect &r) const
    {
        return box(r).marginsRemoved(QMargins(border, border, border, border) + padding);
    }
    // The inverse of contents(): 160x26 grows back to 200x40 for the same look. If a new inset is
    // added to one, it has to go into the other too, or entries get a size that does not fit their
    // contents.
    [[nodiscard]] QSize around(const QSize &inner) const
    {
        return inner.grownBy(margin + QMargins(border, border, border, border) + padding);
    }
};

// The value none means the widget is left to the base style; plain is a list view with only the
// general chosen and focused look.
enum class ListKind { none, rail, catalog, plain };

// A drop-down's open list keeps the look the drop-down gives it.
ListKind kindOf(const QWidget *w)
{
    const auto *view = qobject_cast<const QListView *>(w);
    if (!view)
        return ListKind::none;
    // The open list is not a direct child of its drop-down, so the whole chain of parents is
    // searched.
    for (const QWidget *up = w->parentWidget(); up; up = up->parentWidget())
        if (qobject_cast<const QComboBox *>(up))
            return ListKind::none;
    // The two special lists are known by exact object name, and only when they are list widgets;
    // another QListView with such a name counts as plain.
    if (w->inherits("QListWidget")) {
        if (w->objectName() == QLatin1String("sideRail"))
            return ListKind::rail;
        if (w->objectName() == QLatin1String("report-catalog"))
            return ListKind::catalog;
    }
    return ListKind::plain;
}

// QMargins takes left, top, right, bottom, hence the repeated pair.
QMargins sides(int horizontal, int vertical)
{
    return {horizontal, vertical, horizontal, vertical};
}

// The looks apply from the weakest rule to the strongest: every list's
// chosen and focused entries, then the catalog's and the rail's boxes.
ItemLook itemLook(const QWidget *w, ListKind kind, QStyle::State state)
{
    const ColorScheme s = schemeOf(w);
    const bool selected = state & QStyle::State_Selected;
    const bool focus = state & QStyle::State_HasFocus;
    ItemLook l;
    // With neither selection nor focus, a plain list's look stays empty, and drawPrimitive uses
    // that to hand the entry back.
    if (selected) {
        l.background = rgb(s.secondaryContainer);
        l.text = rgb(s.onSecondaryContainer);
    }
    if (focus) {
        l.border = 2;
        l.borderColor = rgb(s.primary);
    }
    if (kind == ListKind::catalog) {
        l.radius = 14;
        // The focus ring's 2px come out of the padding: 2 + 10 equals 12 and 2 + 4 equals 6, so
        // the text does not move when an entry gains focus.
        l.padding = focus ? sides(10, 4) : sides(12, 6);
        l.margin = sides(8, 1);
    }
    if (kind == ListKind::rail) {
        // A short window packs the entries closer (the rail's "tight").
        const bool tight = w->property("tight").toBool();
        l.radius = 16;
        // Every rail entry ends up with a text colour, chosen or not, so drawControl takes all of
        // them and they can reach the one-pass drawing.
        if (!selected)
            l.text = rgb(s.onSurfaceVariant);
        // Hover is skipped for the chosen entry, as its fill would otherwise replace the
        // selection's.
        if (!selected && (state & QStyle::State_MouseOver))
            l.background = rgb(s.surfaceContainerHigh);
        l.margin = sides(6, tight ? 1 : 2);
        // As in the catalog, the roomy padding makes way for the ring: 2 + 0 across and 2 + 2 down
        // equal the unfocused 2 and 4. A change to the border width needs these numbers changed
        // too.
        l.padding = tight ? (focus ? sides(0, 0) : sides(2, 1)) : (focus ? sides(0, 2) : sides(2, 4));
    }
    return l;
}

// Shared by drawPrimitive and drawRailEntry, so an entry has the same fill and ring whichever of
// them paints it.
void paintItem(QPainter *p, const QRect &rect, const ItemLook &l)
{
    const QRectF box = l.box(rect);
    // A radius too large for the box rounds its ends fully.
    const qreal r = std::min<qreal>(l.radius, std::min(box.width(), box.height()) / 2.0);
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    p->setPen(Qt::NoPen);
    if (l.background.isValid()) {
        QPainterPath fill;
        fill.addRoundedRect(box, r, r);
        p->fillPath(fill, l.background);
    }
    if (l.border > 0 && l.borderColor.isValid()) {
        QPainterPath ring;
        ring.addRoundedRect(box, r, r);
        // The inner corner is rounder by the border's width less, 16 - 2 = 14 for a full rail
        // radius, which keeps the ring equally thick round the corners. The maximum stops the
        // radius going negative in a tiny box.
        const qreal inner = std::max<qreal>(0, r - l.border);
        ring.addRoundedRect(box.adjusted(l.border, l.border, -l.border, -l.border), inner, inner);
        // Points inside the inner shape lie within both outlines, so odd-even filling leaves them
        // empty; a winding fill would cover the entry's background.
        ring.setFillRule(Qt::OddEvenFill);
        p->fillPath(ring, l.borderColor);
    }
    p->restore();
}

// A rail entry drawn in one pass: its rects, its pill, its icon and its one
// line of text laid out once, where the base style's drawing lays the text
// out three times and asks for the entry's look at every step. The pixels
// are the base style's; an entry it could draw otherwise (a check box, an
// edit under way, text that wraps or does not fit, no icon) is left to it.
bool drawRailEntry(const QProxyStyle &style, const QStyleOptionViewItem &item, const ItemLook &l,
    QPainter *p, const QWidget *widget)
{
    // Both flags must be set, so the test below compares the masked value with the whole mask
    // instead of checking it for non-zero.
    constexpr auto kHasBoth = QStyleOptionViewItem::HasDisplay | QStyleOptionViewItem::HasDecoration;
    if ((item.features & kHasBoth) != kHasBoth
        || (item.features & (QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::WrapText))
        || (item.state & QStyle::State_Editing) || item.text.isEmpty()
        || item.decorationPosition != QStyleOptionViewItem::Top || item.decorationSize.isEmpty()
        || item.text.contains(u'\n') || item.text.contains(QChar::LineSeparator))
        return false;
    const QRect inner = l.contents(item.rect);
    // Two margins on purpose: the first is asked with the entry's option and sizes the layout, the
    // second without an option and insets the drawn text. A style may answer them differently.
    const int margin = style.pixelMetric(QStyle::PM_FocusFrameHMargin, &item, widget) + 1;
    const int drawMargin = style.pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;

    const int w = inner.width();
    // The icon sits on top with the margin below it: a 24px icon and a margin of 3 take 27px, and
    // the text gets the height that is left. If nothing is left, the height test further down
    // refuses the entry.
    const int iconBand = item.decorationSize.height() + margin;
    const QRect display(inner.x(), inner.y() + iconBand, w, inner.height() - iconBand);
    QTextOption textOption;
    // Without automatic wrapping a long text stays on one line, so its natural width can be
    // compared with the box to see if it fits.
    textOption.setWrapMode(QTextOption::ManualWrap);
    textOption.setTextDirection(item.direction);
    textOption.setAlignment(QStyle::visualAlignment(item.direction, item.displayAlignment));
    QTextLayout layout(item.text, item.font);
    layout.setTextOption(textOption);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (!line.isValid()) {
        layout.endLayout();
        return false;
    }
    // Measured unbounded, as the base style sizes an entry's text, then
    // laid out again at its box's width (the shaping is kept between).
    constexpr int kUnbounded = std::numeric_limits<int>::max() / 256;
    line.setLineWidth(kUnbounded);
    // Widths are rounded up so that the box is never narrower than the text: 40.3 with a margin of
    // 3 gives 41 + 6 = 47, and taking off a drawing margin of 3 on each side leaves 41.
    const QSize textSize(int(std::ceil(line.naturalTextWidth())) + 2 * margin, int(std::ceil(line.height())));
    // With showDecorationSelected the text gets the whole area under the icon; otherwise it gets a
    // box of its own size, cut to that area and aligned in it.
    const QRect textRect = item.showDecorationSelected
        ? display
        : QStyle::alignedRect(item.direction, item.displayAlignment, textSize.boundedTo(display.size()), display);
    const QRect textBox = textRect.adjusted(drawMargin, 0, -drawMargin, 0);
    line.setLineWidth(textBox.width());
    line.setPosition(QPointF(0, 0));
    // A second line can be made only if the first did not use up the text. It has to be asked
    // before endLayout().
    const bool oneLine = !layout.createLine().isValid();
    layout.endLayout();
    // One line that fits its box's width: the base style draws any other
    // case differently.
    if (!oneLine || line.naturalTextWidth() > textBox.width() || textBox.height() <= 0)
        return false;
    const QRectF bounds = layout.boundingRect();
    // Only the top of this rect is used, for the vertical position. The horizontal alignment was
    // already applied by the layout within the line's width.
    const QRect placed = QStyle::alignedRect(
        Qt::LayoutDirectionAuto, item.displayAlignment, bounds.size().toSize(), textBox);

    const QRect iconRect = QStyle::alignedRect(item.direction, item.decorationAlignment, item.decorationSize,
        QRect(inner.x(), inner.y(), w, iconBand));

    // The painter is first touched here. Keep each refusal above this point, since after a false
    // the caller lets the base style draw the entry from the start.
    p->save();
    p->setClipRect(item.rect);
    paintItem(p, item.rect, l);
    const bool enabled = item.state & QStyle::State_Enabled;
    // Disabled wins over selected, so a chosen entry that is disabled still shows its greyed icon.
    const QIcon::Mode mode = !enabled ? QIcon::Disabled
        : (item.state & QStyle::State_Selected) ? QIcon::Selected
                                                : QIcon::Normal;
    item.icon.paint(p, iconRect, item.decorationAlignment, mode,
        (item.state & QStyle::State_Open) ? QIcon::On : QIcon::Off);
    // The base style's ink: the look's text colour unless disabled.
    QPalette::ColorGroup group = enabled ? QPalette::Normal : QPalette::Disabled;
    if (group == QPalette::Normal && !(item.state & QStyle::State_Active))
        group = QPalette::Inactive;
    // Active and inactive windows share the look's colour; only a disabled entry takes its ink
    // from the option's palette.
    p->setPen(group == QPalette::Disabled
            ? item.palette.color(group,
                  (item.state & QStyle::State_Selected) ? QPalette::HighlightedText : QPalette::Text)
            : l.text);
    // The x is the box's left edge, not the aligned rect's, because the line already carries its
    // own offset inside the box; adding both would shift the text twice.
    layout.draw(p, QPointF(textBox.x(), placed.top()));
    p->restore();
    return true;
}

const QMenu *asMenu(const QWidget *w)
{
    return qobject_cast<const QMenu *>(w);
}

const QMenuBar *asMenuBar(const QWidget *w)
{
    return qobject_cast<const QMenuBar *>(w);
}

// The ink of a menu's or menu bar's entries in every role the base style
// may write with, the disabled ones in the outline colour.
void setMenuInk(QPalette &p, const ColorScheme &s)
{
    // Works on a copied option's palette as well as on the one polish() gives the widget.
    // HighlightedText is included so that a chosen entry keeps the normal ink.
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const QColor ink = rgb(group == QPalette::Disabled ? s.outline : s.onSurface);
        for (const auto role :
            {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::HighlightedText})
            p.setColor(group, role, ink);
    }
}

// A menu's entry: the check column (an icon, or a tick where there is none),
// the text with its shortcut and a sub-menu's arrow. The chosen entry is on
// the secondary container, flat; a command that cannot run now is never
// shown chosen.
void drawMenuItem(
    const QProxyStyle &style, const QStyleOptionMenuItem &item, QPainter *p, const QWidget *widget)
{
    // These distances fix the columns of an entry: frame, check column, gap, text, shortcut, right
    // border. The text, tick and arrow rects below are all built from them.
    constexpr int kFrame = 2;
    constexpr int kHMargin = 3;
    constexpr int kVMargin = 2;
    constexpr int kArrowMargin = 6;
    constexpr int kRightBorder = 15;
    constexpr int kCheckMark = 12;
    const ColorScheme s = schemeOf(widget);
    // The copy carries the menu ink to the tick and the arrow, which the style draws from the
    // option's palette; the text is written with the pen instead.
    QStyleOptionMenuItem mi(item);
    setMenuInk(mi.palette, s);
    const QRect r = item.rect;
    const bool disabled = !(item.state & QStyle::State_Enabled);
    const bool chosen = (item.state & QStyle::State_Selected) && !disabled;
    const bool checked = item.checkType != QStyleOptionMenuItem::NotCheckable && item.checked;
    // The column is shared by the whole menu through maxIconWidth, so texts line up; without icons
    // it still keeps 12px for a tick.
    const int checkColumn = std::max<int>(item.maxIconWidth, kCheckMark);
    if (chosen)
        p->fillRect(r.adjusted(0, 0, -1, 0), rgb(s.secondaryContainer));
    const QColor ink = rgb(disabled ? s.outline : s.onSurface);
    // Rects are worked out for left-to-right and mirrored within the entry by visualRect. In an
    // entry 200 wide, a 20px column at x 0 moves to x 180 for right-to-left.
    const QRect checkRect
        = QStyle::visualRect(item.direction, r, QRect(r.x(), r.y(), checkColumn, r.height()));
    if (!item.icon.isNull()) {
        const QIcon::Mode mode = disabled ? QIcon::Disabled : chosen ? QIcon::Active : QIcon::Normal;
        const int side = style.pixelMetric(QStyle::PM_SmallIconSize, &item, widget);
        // The pixmap is fetched for the screen's pixel ratio and then centred by its device
        // independent size: 32 pixels at a ratio of 2 count as 16.
        const QPixmap pixmap = item.icon.pixmap(
            QSize(side, side), p->device()->devicePixelRatio(), mode, checked ? QIcon::On : QIcon::Off);
        QRect place(QPoint(0, 0), pixmap.deviceIndependentSize().toSize());
        place.moveCenter(checkRect.center());
        // An icon leaves no room for a tick, so a checked entry shows a fill behind its icon; it
        // must be painted before the pixmap.
        if (checked)
            p->fillRect(checkRect, rgb(s.surfaceContainerHighest));
        p->drawPixmap(place.topLeft(), pixmap);
    } else if (checked) {
        QStyleOptionMenuItem mark(mi);
        // The state is built anew, so hover and other flags of the entry do not reach the tick's
        // drawing.
        mark.state = disabled ? QStyle::State_None : QStyle::State_Enabled;
        if (chosen)
            mark.state |= QStyle::State_On | QStyle::State_Selected;
        mark.rect = QStyle::visualRect(item.direction, r,
            QRect(r.x() + kFrame, r.y() + kFrame, checkColumn - 2 * kFrame, r.height() - 2 * kFrame));
        style.drawPrimitive(QStyle::PE_IndicatorMenuCheckMark, &mark, p, widget);
    }
    const int lead = kFrame + checkColumn + kHMargin;
    // An entry at x 0, 200 wide, with a 12px column and 40 reserved for shortcuts: lead is 17, the
    // width is 200 - 17 - 15 - 40 + 1 = 129, and the text covers 17 to 145. The shortcut then runs
    // from 145 to 199.
    const QRect textRect(r.x() + lead, r.y() + kVMargin,
        r.width() - lead - kRightBorder - item.reservedShortcutWidth + 1, r.height() - 2 * kVMargin);
    QStringView text(item.text);
    if (!text.isEmpty()) {
        p->save();
        p->setPen(ink);
        int flags
            = Qt::AlignVCenter | Qt::AlignLeft | Qt::TextShowMnemonic | Qt::TextDontClip | Qt::TextSingleLine;
        if (!style.styleHint(QStyle::SH_UnderlineShortcut, &item, widget))
            flags |= Qt::TextHideMnemonic;
        // Label and shortcut arrive in one string split by a tab. The shortcut is drawn before the
        // font is set, so the entry's own font and the default entry's bold apply to the label
        // only.
        const qsizetype tab = text.indexOf(u'\t');
        if (tab >= 0) {
            const QRect shortcut(textRect.topRight(), QPoint(r.right(), textRect.bottom()));
            p->drawText(QStyle::visualRect(item.direction, r, shortcut), flags, text.mid(tab + 1).toString());
            text = text.left(tab);
        }
        QFont font = item.font;
        if (item.menuItemType == QStyleOptionMenuItem::DefaultItem)
            font.setBold(true);
        p->setFont(font);
        p->drawText(QStyle::visualRect(item.direction, r, textRect), flags, text.toString());
        p->restore();
    }
    if (item.menuItemType == QStyleOptionMenuItem::SubMenu) {
        // The arrow is a square of half the inner height: in an entry 200 wide and 24 high it is
        // 10px, placed at x 182 and y 7.
        const int dim = (r.height() - 2 * kFrame) / 2;
        QStyleOptionMenuItem arrow(mi);
        arrow.rect = QStyle::visualRect(item.direction, r,
            QRect(
                r.x() + r.width() - kArrowMargin - kFrame - dim, r.y() + r.height() / 2 - dim / 2, dim, dim));
        arrow.state = disabled ? QStyle::State_None : QStyle::State_Enabled;
        // The rect is already mirrored for right-to-left, but the arrow's direction is not, so the
        // matching element is picked here.
        style.drawPrimitive(item.direction == Qt::RightToLeft ? QStyle::PE_IndicatorArrowLeft
                                                              : QStyle::PE_IndicatorArrowRight,
            &arrow, p, widget);
    }
}

} // namespace

// Without a widget there is no list kind and no scheme to draw from, so the case is handed back.
// The same holds for the other drawing and measuring functions below.
bool drawPrimitive(const QProxyStyle &, QStyle::PrimitiveElement element, const QStyleOption *option,
    QPainter *painter, const QWidget *widget)
{
    if (!widget)
        return false;
    switch (element) {
    case QStyle::PE_PanelItemViewItem: {
        const ListKind kind = kindOf(widget);
        if (kind == ListKind::none || !qstyleoption_cast<const QStyleOptionViewItem *>(option))
            return false;
        const ItemLook l = itemLook(widget, kind, option->state);
        // A plain list's entry in no state of note keeps the base look.
        if (kind == ListKind::plain && !l.background.isValid() && l.border == 0)
            return false;
        // The base style asks for this panel while it draws a whole entry, so entries that
        // drawControl passes on still get their fill and ring from here.
        paintItem(painter, option->rect, l);
        return true;
    }
    case QStyle::PE_FrameFocusRect:
        // A list's focused entry wears the ring: no dotted outline.
        return kindOf(widget) != ListKind::none;
    case QStyle::PE_PanelMenu:
        if (!asMenu(widget))
            return false;
        painter->fillRect(option->rect, rgb(schemeOf(widget).surfaceContainer));
        return true;
    case QStyle::PE_FrameMenu: {
        if (!asMenu(widget))
            return false;
        painter->save();
        painter->setPen(QPen(rgb(schemeOf(widget).outlineVariant), 1));
        painter->setBrush(Qt::NoBrush);
        // The half pixel inset puts the 1px line on the middle of the outermost pixels, so it
        // stays sharp and inside the rect. pixelMetric reserves the same 1px.
        painter->drawRect(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5));
        painter->restore();
        return true;
    }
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
    case QStyle::CE_ItemViewItem: {
        const auto *item = qstyleoption_cast<const QStyleOptionViewItem *>(option);
        const ListKind kind = kindOf(widget);
        if (!item || kind == ListKind::none)
            return false;
        const ItemLook l = itemLook(widget, kind, option->state);
        // An entry without its own ink, such as an unselected one in a plain list, needs no
        // changed palette; its focus ring still comes through drawPrimitive.
        if (!l.text.isValid())
            return false;
        if (kind == ListKind::rail && drawRailEntry(style, *item, l, painter, widget))
            return true;
        // The colour goes into both text roles because the base style picks one by selection. The
        // disabled group is left alone, so disabled entries keep their palette's ink.
        QStyleOptionViewItem inked(*item);
        for (const auto group : {QPalette::Active, QPalette::Inactive}) {
            inked.palette.setColor(group, QPalette::Text, l.text);
            inked.palette.setColor(group, QPalette::HighlightedText, l.text);
        }
        // Calls the base style directly: going through the proxy style would lead back to this
        // function without end.
        style.baseStyle()->drawControl(element, &inked, painter, widget);
        return true;
    }
    case QStyle::CE_MenuItem: {
        const auto *item = qstyleoption_cast<const QStyleOptionMenuItem *>(option);
        if (!item || !asMenu(widget))
            return false;
        // A separator has no text or check column and is left to the base style.
        if (item->menuItemType == QStyleOptionMenuItem::Separator)
            return false;
        drawMenuItem(style, *item, painter, widget);
        return true;
    }
    case QStyle::CE_MenuBarEmptyArea:
        if (!asMenuBar(widget))
            return false;
        painter->fillRect(option->rect, rgb(schemeOf(widget).surfaceContainer));
        return true;
    case QStyle::CE_MenuBarItem: {
        const auto *item = qstyleoption_cast<const QStyleOptionMenuItem *>(option);
        if (!item || !asMenuBar(widget))
            return false;
        const ColorScheme s = schemeOf(widget);
        QStyleOptionMenuItem inked(*item);
        setMenuInk(inked.palette, s);
        if (item->state & QStyle::State_Selected) {
            painter->fillRect(item->rect, rgb(s.surfaceContainerHighest));
            // The qualified call skips the base style's own override, which could paint its
            // selection over the fill just drawn, and lets QCommonStyle write only the entry. The
            // cast requires a base style derived from QCommonStyle.
            static_cast<const QCommonStyle *>(style.baseStyle())
                ->QCommonStyle::drawControl(element, &inked, painter, widget);
            return true;
        }
        // The bar's own colour shows through the entry.
        painter->fillRect(item->rect, rgb(s.surfaceContainer));
        // The base style may fill the entry with these roles; made transparent, they leave the
        // colour painted above in view.
        for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            inked.palette.setColor(group, QPalette::Window, Qt::transparent);
            inked.palette.setColor(group, QPalette::Button, Qt::transparent);
        }
        style.baseStyle()->drawControl(element, &inked, painter, widget);
        return true;
    }
    case QStyle::CE_ShapedFrame: {
        // The rail and the catalog draw no frame.
        const ListKind kind = kindOf(widget);
        return kind == ListKind::rail || kind == ListKind::catalog;
    }
    default:
        return false;
    }
}

std::optional<QRect> subElementRect(
    const QProxyStyle &style, QStyle::SubElement element, const QStyleOption *option, const QWidget *widget)
{
    if (!widget)
        return std::nullopt;
    switch (element) {
    case QStyle::SE_ItemViewItemCheckIndicator:
    case QStyle::SE_ItemViewItemDecoration:
    case QStyle::SE_ItemViewItemText:
    case QStyle::SE_ItemViewItemFocusRect: {
        const auto *item = qstyleoption_cast<const QStyleOptionViewItem *>(option);
        const ListKind kind = kindOf(widget);
        if (!item || kind == ListKind::none)
            return std::nullopt;
        QStyleOptionViewItem inner(*item);
        // Shrinking the rect first makes the base style place icon, text and check box inside the
        // padding. It uses the same look as the painting, so the parts stay within the drawn box.
        inner.rect = itemLook(widget, kind, option->state).contents(option->rect);
        return style.baseStyle()->subElementRect(element, &inner, widget);
    }
    case QStyle::SE_ShapedFrameContents:
        // The catalog's entries sit 8px in from its ends.
        switch (kindOf(widget)) {
        // The rail gives its entries the whole frame; their own margins keep the boxes off its
        // edges.
        case ListKind::rail:
            return option->rect;
        case ListKind::catalog:
            return option->rect.adjusted(0, 8, 0, -8);
        default:
            return std::nullopt;
        }
    default:
        return std::nullopt;
    }
}

std::optional<QSize> sizeFromContents(const QProxyStyle &style, QStyle::ContentsType type,
    const QStyleOption *option, const QSize &contents, const QWidget *widget)
{
    if (type != QStyle::CT_ItemViewItem || !widget)
        return std::nullopt;
    const ListKind kind = kindOf(widget);
    if (kind == ListKind::none)
        return std::nullopt;
    // The base style measures the bare entry and the look adds its insets. A roomy rail entry
    // gains 2 * (6 + 2) across and 2 * (2 + 4) down, so 60x40 becomes 76x52, which contents()
    // later takes off again.
    return itemLook(widget, kind, option->state)
        .around(style.baseStyle()->sizeFromContents(type, option, contents, widget));
}

std::optional<int> pixelMetric(QStyle::PixelMetric metric, const QStyleOption *, const QWidget *widget)
{
    // Matches the single line drawn for PE_FrameMenu; the two have to change together.
    if (metric == QStyle::PM_MenuPanelWidth && widget && asMenu(widget))
        return 1;
    return std::nullopt;
}

void polish(QWidget *widget)
{
    if (asMenu(widget) || asMenuBar(widget)) {
        const ColorScheme s = schemeOf(widget);
        QPalette p = widget->palette();
        // Sets the background in the widget's own palette too, so that parts filled from the
        // palette match those painted from the scheme.
        for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            for (const auto role : {QPalette::Window, QPalette::Button, QPalette::Base})
                p.setColor(group, role, rgb(s.surfaceContainer));
        setMenuInk(p, s);
        // Setting a palette sends a change event to the widget, so one that already matches is not
        // set again.
        if (p != widget->palette())
            widget->setPalette(p);
        return;
    }
    // The frame's margins follow the style's contents rect only when asked again.
    if (const ListKind kind = kindOf(widget); kind == ListKind::rail || kind == ListKind::catalog) {
        // The cast holds because these two kinds are given only to list widgets, which are frames.
        // The object name must be set before polishing, or the list is not recognised here and its
        // margins are not asked for again.
        auto *frame = static_cast<QFrame *>(widget);
        frame->setFrameStyle(frame->frameStyle());
    }
}

} // namespace tl::design::lists
