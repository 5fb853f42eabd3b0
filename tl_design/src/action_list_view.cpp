/*
 * Paints and drives a list whose rows carry buttons, a gauge, a badge or a swatch, read from item
 * data roles and not built as child widgets. One layout function, geometryOf, turns a row
 * rectangle and its index into the rectangles of the parts; the delegate paints into them and the
 * view hit-tests against them. Key focus inside a row is one optional number on the view: -1 for
 * the leading button, 0 and up for trailing ones, unset for the row itself. Mouse and keys both
 * end in buttonPressed or rowPressed with the model row.
 */
#include "tl_design/action_list_view.h"

#include "tl_design/theme.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>
#include <QPainterPath>

namespace tl::design {
namespace {

constexpr int kIconSide = 20;
// Height of every button and width of an icon button. sizeHint adds 12 to it for the least row
// height, 48, which leaves a button 6 pixels above and below.
constexpr int kButtonSide = 36;
constexpr int kPad = 12;
constexpr int kGap = 4;
constexpr int kBadgeSide = 32;
constexpr int kBadgeIcon = 18;

// A row without the role gives an empty vector, because QVariant::value falls back to a
// default-constructed value. Each call builds a fresh copy, so keep it in a local while indexing
// into it.
std::vector<RowButton> trailingOf(const QModelIndex &index)
{
    return index.data(rowButtonsRole).value<std::vector<RowButton>>();
}

// Only an invalid variant means "no leading button": a model that returned a default RowButton
// would still reserve its space and make it a stop for the keys.
std::optional<RowButton> leadingOf(const QModelIndex &index)
{
    const QVariant v = index.data(rowLeadingRole);
    if (!v.isValid())
        return std::nullopt;
    return v.value<RowButton>();
}

// An icon wins over the label. A label 50 pixels wide gives a button of 50 + 2 * 12 = 74, so the
// metrics must be those of the font the label is drawn with.
int buttonWidth(const RowButton &b, const QFontMetrics &fm)
{
    return b.icon ? kButtonSide : fm.horizontalAdvance(b.label) + 2 * kPad;
}

std::optional<RowGauge> gaugeOf(const QModelIndex &index)
{
    const QVariant v = index.data(rowGaugeRole);
    if (!v.isValid())
        return std::nullopt;
    return v.value<RowGauge>();
}

// Rectangles are in the coordinates of the row passed to geometryOf. trailing has one entry per
// button, so it can be indexed side by side with trailingOf.
struct RowGeometry {
    QRect swatch; // empty when the row has no colour swatch
    QRect leading; // empty when the row has no leading control
    QRect text;
    QRect gauge; // empty when the row has no gauge
    std::vector<QRect> trailing; // in the order of the row's buttons
};

// Works inward from both ends: the swatch or badge and the leading button move the left edge, the
// trailing buttons and the gauge move the right edge, and the text gets what remains. Painting and
// hit testing must pass the same row rectangle and matching font metrics, or a button is drawn in
// one place and pressed in another.
RowGeometry geometryOf(const QRect &row, const QModelIndex &index, const QFontMetrics &fm)
{
    RowGeometry g;
    // A missing or negative indent counts as 0, so the content starts no further left than the
    // padding.
    int left = row.left() + kPad + std::max(0, index.data(rowIndentRole).toInt());
    if (index.data(rowSwatchRole).isValid() || index.data(rowBadgeRole).isValid()) {
        const int side = index.data(rowBadgeRole).isValid() ? kBadgeSide : 24;
        g.swatch = QRect(left, row.center().y() - side / 2, side, side);
        // QRect::right() is the last pixel inside, hence the + 1. A 24-pixel swatch at 12 has
        // right() 35, and the next part starts at 35 + 1 + 12 = 48.
        left = g.swatch.right() + 1 + kPad;
    }
    if (leadingOf(index)) {
        g.leading = QRect(left, row.center().y() - kButtonSide / 2, kButtonSide, kButtonSide);
        left = g.leading.right() + 1 + kPad;
    }
    const std::vector<RowButton> buttons = trailingOf(index);
    // One past the last usable pixel. In a row spanning 0 to 399 this is 388, so a last icon
    // button covers 352 to 387 and the one before it 312 to 347.
    int right = row.right() - kPad + 1;
    g.trailing.resize(buttons.size());
    // Runs from the last button to the first since positions are measured from the right. The test
    // comes before the decrement, so the body sees no wrapped index and an empty list is skipped.
    for (size_t i = buttons.size(); i-- > 0;) {
        const int w = buttonWidth(buttons[i], fm);
        g.trailing[i] = QRect(right - w, row.center().y() - kButtonSide / 2, w, kButtonSide);
        right -= w + kGap;
    }
    if (const auto gauge = gaugeOf(index)) {
        // Extra room kept free to the right of the gauge; a negative reserve counts as none.
        right -= std::max(0, gauge->reserve);
        // The gauge shrinks to the space left, down to 0. With left 48, right 348 and a wanted
        // width of 120, 288 are free, so it starts at 348 - 12 - 120 = 216 and the text below gets
        // 216 - 48 - 12 = 156.
        const int w = std::min(gauge->width, std::max(0, right - left - kPad));
        g.gauge = QRect(right - kPad - w, row.top() + 6, w, row.height() - 12);
        right = g.gauge.left();
    }
    // Full row height, because paint centres the title and subtitle block in it. The width stops
    // at 0 when the controls use up the row.
    g.text = QRect(left, row.top(), std::max(0, right - left - kPad), row.height());
    return g;
}

} // namespace

// Only draws; presses and keys belong to the view. It reads the view's m_focusedButton while
// painting, so the view has to ask for a repaint when that number changes.
class ActionRowDelegate final : public QStyledItemDelegate {
public:
    explicit ActionRowDelegate(ActionListView *view)
        : QStyledItemDelegate(view)
        , m_view(view)
    {
    }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const QString subtitle = index.data(rowSubtitleRole).toString();
        // The title takes one line, the subtitle one more plus one for each line break in it, so a
        // subtitle of two lines counts 3.
        const int lines = subtitle.isEmpty() ? 1 : 2 + int(subtitle.count(QLatin1Char('\n')));
        // With a font height of 16, three lines need 48 + 16 = 64, while a single line needs 32
        // and is raised to the 48 that leaves room for the buttons.
        const int text = option.fontMetrics.height() * lines + 16;
        return {option.rect.width(), std::max(text, kButtonSide + 12)};
    }

    // Later steps draw over earlier ones, so the background comes first and the divider last. save
    // and restore enclose it all, because the same painter goes on to the next row.
    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const ColorScheme scheme = schemeOf(m_view);
        const bool selected = index.data(rowSelectedRole).toBool();
        const bool muted = index.data(rowMutedRole).toBool();
        // Counts only while the view has the focus, which is why focusOutEvent has to repaint.
        const bool current = m_view->hasFocus() && m_view->currentIndex() == index;
        const bool enabled = option.state & QStyle::State_Enabled;
        const QFontMetrics fm(option.font);
        const RowGeometry g = geometryOf(option.rect, index, fm);

        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        if (selected)
            p->fillRect(option.rect, QColor::fromRgba(scheme.secondaryContainer));
        else if (option.state & QStyle::State_MouseOver)
            p->fillRect(option.rect, QColor::fromRgba(scheme.surfaceContainerHigh));
        // The control the keys are on; kNone for the row itself.
        constexpr int kNone = -1000;
        // kNone lies outside -1 and the trailing indexes, so the comparisons for the buttons below
        // all fail when the row itself holds the focus.
        const int focused = current && m_view->m_focusedButton ? *m_view->m_focusedButton : kNone;
        // The outline goes away once a button has the ring, so one focus mark shows at a time. The
        // inset of 1 keeps the 2-pixel pen inside the row.
        if (current && focused == kNone) {
            p->setPen(QPen(QColor::fromRgba(scheme.primary), 2));
            p->drawRect(option.rect.adjusted(1, 1, -1, -1));
        }

        const QColor text = QColor::fromRgba(muted || !enabled ? scheme.outline : scheme.onSurface);
        if (const std::optional<RowButton> lead = leadingOf(index))
            paintButton(p, *lead, g.leading, scheme, muted, focused == -1, enabled);

        const QString subtitle = index.data(rowSubtitleRole).toString();
        QRect titleRect = g.text;
        p->setFont(option.font);
        // The swatch is tried first; a badge is drawn only in a row without one, since both use
        // the same circle.
        if (const QVariant swatch = index.data(rowSwatchRole); swatch.isValid()) {
            p->setPen(Qt::NoPen);
            p->setBrush(QColor::fromRgba(swatch.value<QRgb>()));
            p->drawEllipse(g.swatch);
        } else if (const QVariant badge = index.data(rowBadgeRole); badge.isValid()) {
            const RowBadge b = badge.value<RowBadge>();
            // The secondary tone breaks out to the last return, which also covers a value outside
            // the enum, so every path yields a pair.
            const auto [fill, ink] = [&]() -> std::pair<QRgb, QRgb> {
                switch (b.tone) {
                case RowBadge::Tone::primary:
                    return {scheme.primaryContainer, scheme.onPrimaryContainer};
                case RowBadge::Tone::error:
                    return {scheme.errorContainer, scheme.onErrorContainer};
                case RowBadge::Tone::secondary:
                    break;
                }
                return {scheme.secondaryContainer, scheme.onSecondaryContainer};
            }();
            p->setPen(Qt::NoPen);
            p->setBrush(QColor::fromRgba(fill));
            p->drawEllipse(g.swatch);
            QRect glyph(0, 0, kBadgeIcon, kBadgeIcon);
            glyph.moveCenter(g.swatch.center());
            icon(b.icon, QColor::fromRgba(muted || !enabled ? scheme.outline : ink)).paint(p, glyph);
        }
        if (!subtitle.isEmpty()) {
            const QStringList lines = subtitle.split(QLatin1Char('\n'));
            const int lineHeight = fm.height();
            const int block = lineHeight * int(lines.size() + 1);
            // Centres title and subtitle as one block. With a line height of 16, two subtitle
            // lines and a centre at 50, the block is 48 high and starts at 26; the subtitle lines
            // follow at 42 and 58.
            const int top = g.text.center().y() - block / 2;
            titleRect = QRect(g.text.left(), top, g.text.width(), lineHeight);
            p->setPen(QColor::fromRgba(muted || !enabled ? scheme.outline : scheme.onSurfaceVariant));
            for (int i = 0; i < lines.size(); ++i) {
                const QRect subRect(g.text.left(), top + lineHeight * (i + 1), g.text.width(), lineHeight);
                p->drawText(subRect, Qt::AlignLeft | Qt::AlignVCenter,
                    fm.elidedText(lines[i], Qt::ElideRight, subRect.width()));
            }
        }
        // The steps above may leave NoPen or the subtitle's colour behind, so the title sets its
        // pen again.
        p->setPen(text);
        QFont titleFont = option.font;
        if (index.data(rowStrongRole).toBool())
            titleFont.setWeight(QFont::DemiBold);
        p->setFont(titleFont);
        // Cut with the metrics of the title's own font: demibold is usually wider, and measuring
        // with the plain font could let the text run out of its rectangle.
        p->drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter,
            QFontMetrics(titleFont).elidedText(
                index.data(Qt::DisplayRole).toString(), Qt::ElideRight, titleRect.width()));
        // Back to the plain font: paintGauge starts from the painter's font, and the button widths
        // were measured with this one.
        p->setFont(option.font);
        if (const auto gauge = gaugeOf(index))
            paintGauge(p, *gauge, g.gauge, scheme, enabled);

        const std::vector<RowButton> buttons = trailingOf(index);
        // Passes false for muted, so a muted row greys its leading button but leaves the trailing
        // ones in their own tones.
        for (size_t i = 0; i < buttons.size(); ++i)
            paintButton(p, buttons[i], g.trailing[i], scheme, false, focused == static_cast<int>(i), enabled);
        // A divider between neighbouring rows.
        if (index.row() + 1 < index.model()->rowCount(index.parent())) {
            p->setPen(QPen(QColor::fromRgba(scheme.outlineVariant), 1));
            p->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
        }
        p->restore();
    }

private:
    // A figure shrinks to fit its block before it is cut: a cut amount reads as another amount.
    static QFont fitted(QFont font, const QString &text, int width)
    {
        // A font sized in pixels reports -1 here, so 10 points serve as the starting size.
        const qreal full = font.pointSizeF() > 0 ? font.pointSizeF() : 10;
        // Half a point at a time down to 70 percent: 12 goes through 11.5, 11 and so on to 8.5. If
        // nothing fits, the last size tried is returned and the caller elides the rest.
        for (qreal size = full; size >= full * 0.7; size -= 0.5) {
            font.setPointSizeF(size);
            if (QFontMetrics(font).horizontalAdvance(text) <= width)
                break;
        }
        return font;
    }

    // Without a caption the figure itself shows the over state by colour and weight; with one, the
    // caption does and the figure keeps its plain tone.
    static void paintGauge(
        QPainter *p, const RowGauge &gauge, const QRect &r, const ColorScheme &scheme, bool enabled)
    {
        const QFont before = p->font();
        const QColor overTone = QColor::fromRgba(!enabled ? scheme.outline : scheme.error);
        const QColor plainTone = QColor::fromRgba(!enabled ? scheme.outline : gauge.tone.value_or(scheme.onSurface));
        const bool twoLines = !gauge.caption.isEmpty();
        QFont font = fitted(p->font(), gauge.text, r.width());
        if (gauge.over && !twoLines)
            font.setWeight(QFont::DemiBold);
        p->setFont(font);
        p->setPen(gauge.over && !twoLines ? overTone : plainTone);
        // A bar takes the bottom 9 pixels. In a block 36 high the text has the top 27, and the
        // 5-pixel track starts at 29, leaving a gap of 2.
        QRect textRect = gauge.bar ? QRect(r.left(), r.top(), r.width(), r.height() - 9) : r;
        // The figure sits at the bottom of the upper half and the caption at the top of the lower
        // one, so they meet in the middle. An odd height of 37 splits into 18 and 19.
        if (twoLines)
            textRect.setHeight(r.height() / 2);
        p->drawText(textRect, Qt::AlignRight | (twoLines ? Qt::AlignBottom : Qt::AlignVCenter),
            QFontMetrics(font).elidedText(gauge.text, Qt::ElideLeft, r.width()));
        if (twoLines) {
            QFont small = before;
            // Only a size in points can be scaled this way; a font sized in pixels skips the step.
            if (small.pointSizeF() > 0)
                small.setPointSizeF(small.pointSizeF() * 0.85);
            if (gauge.over)
                small.setWeight(QFont::DemiBold);
            small = fitted(small, gauge.caption, r.width());
            p->setFont(small);
            p->setPen(gauge.over ? overTone : QColor::fromRgba(enabled ? scheme.onSurfaceVariant : scheme.outline));
            const QRect captionRect(r.left(), r.top() + r.height() / 2, r.width(), r.height() - r.height() / 2);
            p->drawText(captionRect, Qt::AlignRight | Qt::AlignTop,
                QFontMetrics(small).elidedText(gauge.caption, Qt::ElideLeft, r.width()));
        }
        if (gauge.bar) {
            const QRectF track(r.left(), r.bottom() - 6, r.width(), 5);
            p->setPen(Qt::NoPen);
            p->setBrush(QColor::fromRgba(scheme.surfaceContainerHighest));
            p->drawRoundedRect(track, 2.5, 2.5);
            // A fraction of 1.3 fills the track and stops there, and a negative one draws no bar.
            // The colour follows the over flag, not the fraction.
            const double share = std::clamp(gauge.fraction, 0.0, 1.0);
            if (share > 0) {
                p->setBrush(QColor::fromRgba(gauge.over ? scheme.error : scheme.primary));
                p->drawRoundedRect(QRectF(track.left(), track.top(), track.width() * share, 5), 2.5, 2.5);
            }
        }
        // The caller draws the button labels next and expects the font it had set.
        p->setFont(before);
    }

    void paintButton(QPainter *p, const RowButton &b, const QRect &r, const ColorScheme &scheme, bool muted,
        bool focused, bool enabled) const
    {
        // The first match wins: disabled or muted hides an error tone, and an error tone beats
        // primary. With no flag set, an icon is neutral but a bare label stays primary, so it
        // still reads as something to press.
        const QColor tone = QColor::fromRgba(!enabled || !b.enabled || muted ? scheme.outline
                : b.errorTone                                  ? scheme.error
                : b.primaryTone                                ? scheme.primary
                : b.icon                                       ? scheme.onSurfaceVariant
                                                               : scheme.primary);
        if (focused) {
            QPainterPath ring;
            ring.addRoundedRect(QRectF(r).adjusted(1, 1, -1, -1), r.height() / 2.0, r.height() / 2.0);
            p->setPen(QPen(QColor::fromRgba(scheme.primary), 2));
            p->drawPath(ring);
        }
        if (b.icon) {
            // center() rounds down on an even side, hence the + 1. A 36-pixel button at 0 has its
            // centre at 17, and 17 - 10 + 1 = 8 leaves 8 pixels on each side of the 20-pixel icon.
            const QRect iconRect(
                r.center().x() - kIconSide / 2 + 1, r.center().y() - kIconSide / 2 + 1, kIconSide, kIconSide);
            design::icon(*b.icon, tone)
                .paint(p, iconRect, Qt::AlignCenter, enabled && b.enabled ? QIcon::Normal : QIcon::Disabled);
        } else {
            p->setPen(tone);
            p->drawText(r, Qt::AlignCenter, b.label);
        }
    }

    ActionListView *m_view;
};

ActionListView::ActionListView(QWidget *parent)
    : QListView(parent)
{
    setItemDelegate(new ActionRowDelegate(this));
    setMouseTracking(true);
    // The selected look comes from rowSelectedRole. The view's current index still moves, and the
    // keys depend on it.
    setSelectionMode(QAbstractItemView::NoSelection);
    // Row heights vary with the subtitle's line count, so the view may not reuse one row's height
    // for the others.
    setUniformItemSizes(false);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Rows take the width they are given and cut their texts.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
}

// In viewport coordinates, and empty for an unknown id. If an id occurs twice in a row, the
// leading button wins, then the first trailing one.
QRect ActionListView::buttonRect(const QModelIndex &index, const QString &id) const
{
    const RowGeometry g = geometryOf(visualRect(index), index, fontMetrics());
    if (const auto lead = leadingOf(index); lead && lead->id == id)
        return g.leading;
    const std::vector<RowButton> buttons = trailingOf(index);
    for (size_t i = 0; i < buttons.size(); ++i) {
        if (buttons[i].id == id)
            return g.trailing[i];
    }
    return {};
}

// Takes viewport coordinates. Disabled buttons are returned too, so they can still show a tooltip;
// a caller that acts on the button has to check enabled itself.
std::optional<RowButton> ActionListView::buttonAt(const QPoint &pos) const
{
    const QModelIndex index = indexAt(pos);
    if (!index.isValid())
        return std::nullopt;
    const RowGeometry g = geometryOf(visualRect(index), index, fontMetrics());
    if (const auto lead = leadingOf(index); lead && g.leading.contains(pos))
        return lead;
    const std::vector<RowButton> buttons = trailingOf(index);
    for (size_t i = 0; i < buttons.size(); ++i) {
        if (g.trailing[i].contains(pos))
            return buttons[i];
    }
    return std::nullopt;
}

void ActionListView::mouseReleaseEvent(QMouseEvent *event)
{
    QListView::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    const QModelIndex index = indexAt(event->position().toPoint());
    if (!index.isValid())
        return;
    // The mouse takes over from the keys, so the next Right starts again from the row.
    m_focusedButton.reset();
    if (const std::optional<RowButton> b = buttonAt(event->position().toPoint())) {
        // A disabled button swallows the click, which does not turn into a row press. b is a local
        // copy, so its id outlives a model reset made by a slot.
        if (b->enabled)
            Q_EMIT buttonPressed(index.row(), b->id);
    } else
        Q_EMIT rowPressed(index.row());
}

void ActionListView::keyPressEvent(QKeyEvent *event)
{
    const QModelIndex index = currentIndex();
    if (!index.isValid()) {
        QListView::keyPressEvent(event);
        return;
    }
    const std::vector<RowButton> trailing = trailingOf(index);
    // Lowest position the keys can reach in this row; Left below it returns to the row itself.
    const int first = leadingOf(index) ? -1 : 0;
    const int count = static_cast<int>(trailing.size());
    // The controls the keys stop at: the leading one and the enabled trailing ones.
    const auto stops = [&](int at) { return at < 0 || trailing[static_cast<size_t>(at)].enabled; };
    switch (event->key()) {
    case Qt::Key_Right: {
        // With a leading button and trailing ones enabled, disabled, enabled, repeated Right goes
        // from unset to -1, 0 and 2. One more finds next equal to count and stays at 2.
        int next = m_focusedButton ? *m_focusedButton + 1 : first;
        while (next < count && !stops(next))
            ++next;
        if (next < count)
            m_focusedButton = next;
        announceFocusedButton();
        viewport()->update();
        return;
    }
    case Qt::Key_Left: {
        // The way back: 2, 0, -1, then unset. From the row itself it starts below first, so the
        // loop is skipped and the focus stays unset.
        int next = m_focusedButton ? *m_focusedButton - 1 : first - 1;
        while (next >= first && !stops(next))
            --next;
        if (next >= first)
            m_focusedButton = next;
        else
            m_focusedButton.reset();
        announceFocusedButton();
        viewport()->update();
        return;
    }
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        if (m_focusedButton) {
            const int at = *m_focusedButton;
            Q_EMIT buttonPressed(
                index.row(), at < 0 ? leadingOf(index)->id : trailingOf(index)[static_cast<size_t>(at)].id);
        } else {
            Q_EMIT rowPressed(index.row());
        }
        return;
    default:
        // Up and Down end up here: QListView moves the current index, and currentChanged then
        // clears the button position.
        QListView::keyPressEvent(event);
    }
}

// The button position means something only within its own row, so it is dropped when the current
// row changes. The announcement follows the reset so that the old label is cleared.
void ActionListView::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    QListView::currentChanged(current, previous);
    m_focusedButton.reset();
    announceFocusedButton();
}

// The buttons are painted, not widgets, so a screen reader cannot find them; the focused one's
// label is published as the view's description instead. No button, or a position the row no longer
// has, gives an empty text.
void ActionListView::announceFocusedButton()
{
    QString label;
    if (const QModelIndex index = currentIndex(); index.isValid() && m_focusedButton) {
        const int at = *m_focusedButton;
        if (at < 0) {
            if (const auto lead = leadingOf(index))
                label = lead->label;
        } else if (const std::vector<RowButton> trailing = trailingOf(index); at < int(trailing.size())) {
            label = trailing[std::size_t(at)].label;
        }
    }
    // Setting the same text again would send assistive tools another change event.
    if (accessibleDescription() == label)
        return;
    setAccessibleDescription(label);
}

bool ActionListView::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        const auto *help = static_cast<QHelpEvent *>(event);
        if (const std::optional<RowButton> b = buttonAt(help->pos())) {
            // The button's rectangle makes Qt hide the tip once the cursor leaves that button,
            // though it is still over the same row.
            QToolTip::showText(help->globalPos(), b->label, viewport(), buttonRect(indexAt(help->pos()), b->id));
            return true;
        }
    }
    return QListView::viewportEvent(event);
}

void ActionListView::focusOutEvent(QFocusEvent *event)
{
    QListView::focusOutEvent(event);
    // The outline and ring depend on hasFocus, so they have to be painted away.
    viewport()->update();
}

} // namespace tl::design
