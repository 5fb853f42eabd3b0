/*
 * Computes where the parts of a grouped row go and paints them. layoutAccount() places full
 * account rows, while placeLabel() places the rows made of a label and a figure, compact accounts
 * among them. The list's hit tests and tooltips call the same functions with the row's rectangle,
 * so a change in geometry here moves the drawn parts and the clickable ones together. The layout
 * functions keep no state; the delegate asks the list for the cached height, the dragged row and
 * the revealed numbers.
 */
#include "grouped_row_delegate.h"

#include "tl_design/icons.h"
#include "tl_design/theme.h"
#include "tl_ui_accounts/grouped_accounts_view.h"

#include <QPainter>

#include <optional>

namespace tl::ui {
namespace grouped_layout {
namespace {

constexpr int kButton = 28;
// Empty room under the last line, so the page's floating button covers nothing.
constexpr int kFabRoom = 88;
constexpr int kIcon = 18;

// Names in drawing order from left to right. The menu stays last so that it ends up at the right
// edge, and there are three or four buttons depending on the login.
QStringList buttonsOf(const GroupedRow &row)
{
    QStringList out;
    if (row.hasLogin)
        out << QStringLiteral("login");
    out << QStringLiteral("edit") << QStringLiteral("delete") << QStringLiteral("menu");
    return out;
}

// The laid-out width of a text on one line.
int naturalWidth(const QString &text, const QFont &font)
{
    return QFontMetrics(font).horizontalAdvance(text);
}

// Least height of a full account row without a subtitle; figures taller than this less 4 pixels
// force the stacked layout.
constexpr int kTile = 56;
constexpr int kTrailingButton = 26; // an 18 px icon and 4 of margin each side
// Width of the buttons other than the menu in the stacked layout; the menu keeps the narrow width
// in both.
constexpr int kStackedButton = 40;

} // namespace

// Derives the sizes from the base font: 10 points give 11.5 for the balance and 9 for the small
// texts. The base must be sized in points, as pointSizeF() is -1 for a font set in pixels.
Fonts fontsOf(const QFont &base)
{
    Fonts f {base, base, base};
    f.title.setPointSizeF(base.pointSizeF() * 1.15);
    f.small.setPointSizeF(base.pointSizeF() * 0.9);
    return f;
}

// Places a full account row from the right: the figures are measured, the layout is chosen, then
// the buttons, the figures to their left, and last the name in the room that remains. A rectangle
// of height 0 serves to learn the height; a taller one gets the content centred in it.
AccountLayout layoutAccount(const GroupedRow &row, const QRect &rect, const Fonts &f, bool revealed)
{
    AccountLayout out;
    // The amount is the part of the text that may be split off onto its own line. The font
    // pointers refer into the caller's Fonts, which outlives this list.
    struct Line {
        QString text, amount;
        const QFont *font;
    };
    QList<Line> lines {{row.amount, row.amount, &f.title}};
    for (const GroupedFigure &g : row.figures)
        lines.push_back({g.text, g.amount, &f.small});
    int figuresHeight = 0;
    int widest = 0;
    for (const Line &l : lines) {
        figuresHeight += QFontMetrics(*l.font).height();
        widest = std::max(widest, naturalWidth(l.text, *l.font));
    }
    const QStringList buttons = buttonsOf(row);
    const int k = int(buttons.size());
    const int width = rect.width();
    // Decided with the narrow button width, before any button is placed. 56 is the avatar with its
    // gap, 32 the two margins. At width 400 with four buttons the test is widest + 164 > 368, so a
    // figure wider than 204 pixels stacks the row.
    out.stacked = row.imported > 0 || row.hasAvailable || figuresHeight > kTile - 4
        || widest + 4 + k * kTrailingButton + 56 > width - 32;
    const bool hasSubtitle = !row.bankName.isEmpty() || !row.number.isEmpty();
    const QRect inner = rect.adjusted(16, 0, -16, 0);
    const int textLeft = inner.left() + 56;
    // QRect::right() is the last pixel inside, so one more gives the edge to subtract widths from.
    int right = inner.right() + 1;
    const int buttonWidth = out.stacked ? kStackedButton : kTrailingButton;
    QList<std::pair<QString, int>> buttonLefts;
    // Runs from the last button to the first, and prepending restores the left-to-right order. At
    // width 400 from x 0 the edge is 384, so three narrow buttons start at 306, 332 and 358, and
    // the figures end at 302.
    for (qsizetype i = buttons.size() - 1; i >= 0; --i) {
        const int w = buttons[i] == QLatin1String("menu") ? kTrailingButton : buttonWidth;
        right -= w;
        buttonLefts.prepend({buttons[i], right});
    }
    const int figuresRight = right - 4;

    // The figure lines, each on one line; in the stacked layout a line too
    // wide for its box is cut at its amount and each part shrunk to fit.
    int box = widest;
    QList<PlacedLine> placed;
    if (out.stacked) {
        // Room kept for the name: at least 48 pixels, or more when the imported count needs it,
        // because paint() does not shorten that count.
        int reserve = 48;
        if (row.imported >= 1)
            reserve = std::max(reserve, naturalWidth(QStringLiteral(" (%1)").arg(row.imported), f.base) + 1);
        const int w = inner.width() - 56;
        // What the buttons and the reserve leave to the figures. At width 300 with three buttons:
        // 212 - 4 - 80 - 26 - 48 = 54 pixels. In a very narrow row it becomes 0 instead of
        // negative.
        const int room = std::max(0, w - 4 - (k - 1) * kStackedButton - kTrailingButton - reserve);
        box = std::min(room, widest);
    }
    for (const Line &l : lines) {
        const auto fitted = [&](const QString &text) {
            QFont font = *l.font;
            // A text too wide is shrunk in proportion, down to 4 points: 120 pixels at 10 points
            // in a box of 54 come to 4.5 points. With a box of 0 the font is left alone.
            const int needed = naturalWidth(text, font);
            if (needed > box && needed > 0 && box > 0)
                font.setPointSizeF(std::max(4.0, font.pointSizeF() * box / needed));
            // The position is filled in later, once the total height is known. Comparing the
            // font's address marks the balance line, which paint() colours by its sign.
            placed.push_back({QRect(0, 0, box, QFontMetrics(font).height()), text, font, l.font == &f.title});
        };
        const qsizetype at = l.amount.isEmpty() ? -1 : l.text.indexOf(l.amount);
        // Texts stay whole outside the stacked layout, when they fit, or when the amount is not
        // found in them.
        if (!out.stacked || at < 0 || naturalWidth(l.text, *l.font) <= box) {
            fitted(l.text);
            continue;
        }
        // Splits around the amount: "due 120.00 today" with the amount "120.00" becomes three
        // lines, "due", "120.00" and "today", each fitted on its own. The balance line is all
        // amount, so nothing remains before or after it.
        const QString before = l.text.left(at).trimmed();
        const QString after = l.text.mid(at + l.amount.size()).trimmed();
        if (!before.isEmpty())
            fitted(before);
        fitted(l.amount);
        if (!after.isEmpty())
            fitted(after);
    }
    // Summed after fitting, because splitting adds lines and shrinking lowers them.
    int placedHeight = 0;
    for (const PlacedLine &p : placed)
        placedHeight += p.rect.height();
    if (out.stacked)
        out.height = std::max(hasSubtitle ? 72 : kTile, placedHeight + 12);
    else
        out.height = std::max(hasSubtitle ? 64 : kTile, placedHeight + 8);

    const int top = rect.top();
    // The given rectangle counts when it is taller than needed; a height of 0, as heightOf()
    // passes, falls back to the row's own height.
    const int h = std::max(out.height, rect.height() > 0 ? rect.height() : 0);
    const int cy = top + h / 2;
    out.avatar = QRect(inner.left(), cy - 20, 40, 40);
    // The boxes share one height and the row's centre line, so the stacked layout widens the
    // clickable area sideways only.
    for (const auto &[name, left] : buttonLefts) {
        const int w = name == QLatin1String("menu") ? kTrailingButton : buttonWidth;
        out.buttons.push_back({name, QRect(left, cy - kTrailingButton / 2, w, kTrailingButton)});
    }
    int y = cy - placedHeight / 2;
    // The lines share one box width and one right edge and run downwards, as a block centred in
    // the row.
    for (PlacedLine &p : placed) {
        p.rect.moveTo(figuresRight - box, y);
        y += p.rect.height();
        out.figures.push_back(p);
    }
    // The name ends before the figures with a gap, or at the buttons' side when the figures have
    // no width.
    const int nameRight = (box > 0 ? figuresRight - box : figuresRight) - (out.stacked ? 8 : 16);
    const int nameWidth = std::max(0, nameRight - textLeft);
    const int lineHeight = QFontMetrics(f.base).height();
    // With a subtitle the two lines sit above and below the centre. Without a number the reveal
    // box stays null, which paint() tests for and which no click can hit.
    if (hasSubtitle) {
        out.name = QRect(textLeft, cy - lineHeight - 1, nameWidth, lineHeight);
        out.subtitle = QRect(textLeft, cy + 1, nameWidth, QFontMetrics(f.small).height());
        if (!row.number.isEmpty()) {
            // The eye follows the number, which follows the bank's name.
            const QString number = revealed ? row.number : maskAccountNumber(row.number);
            const QString sep = row.bankName.isEmpty() ? QString() : QStringLiteral(" · ");
            // The tail is the separator and number, a gap of 4 and the eye's 14 pixels.
            const int tail = naturalWidth(sep + number, f.small) + 4 + 14;
            // A pixel or two spare: widths measured apart do not always add up.
            const int bank = std::min(naturalWidth(row.bankName, f.small) + 2, std::max(0, nameWidth - tail));
            // With a bank name 80 wide, separator and number 60 and a name column of 200, the tail
            // is 78, the bank gets 82 and the eye starts at 146. The second bound keeps the eye
            // inside the column when the texts are too long for it.
            const int x = std::min(textLeft + bank + tail - 14, textLeft + std::max(0, nameWidth - 14));
            out.reveal = QRect(x, out.subtitle.center().y() - 7, 14, 14);
        }
    } else {
        out.name = QRect(textLeft, cy - lineHeight / 2, nameWidth, lineHeight);
    }
    return out;
}

// Height of a row for its kind. Full account rows are the ones that depend on the width and the
// font, as they have to be laid out to be measured; the unrated line adds 18 pixels to totals and
// footers.
int heightOf(const GroupedRow &row, bool compact, int width, const QFont &font)
{
    switch (row.kind) {
    case GroupedRow::Kind::header:
        return compact ? 32 : 40;
    case GroupedRow::Kind::account:
        if (compact)
            return 36;
        // Neither the rectangle's height nor the reveal flag affects the height that comes back,
        // so 0 and false will do.
        return layoutAccount(row, QRect(0, 0, width, 0), fontsOf(font), false).height;
    case GroupedRow::Kind::total:
        return (compact ? 30 : 38) + (row.unrated.isEmpty() ? 0 : 18);
    case GroupedRow::Kind::noMatch:
        return 56;
    case GroupedRow::Kind::footer:
        return (compact ? 26 : 30) + (row.unrated.isEmpty() ? 0 : 18);
    case GroupedRow::Kind::spacer:
        return kFabRoom;
    }
    return 32;
}

// Expects the whole row's rectangle, not the inset one. The 28-pixel box loses 5 on each side and
// ends at 18 pixels: a row 300 wide and 40 high at the origin gives x 268, y 10.
QRect menuRect(const QRect &rowRect)
{
    return QRect(rowRect.right() - 8 - kButton, rowRect.center().y() - kButton / 2, kButton, kButton)
        .adjusted(5, 5, -5, -5);
}

namespace {

// The room of a line shared by a label and its figure: both whole when they
// fit; else the figure takes what the label leaves, at least half.
std::pair<int, int> shareLine(int room, int labelNeed, int amountNeed)
{
    // Narrow rows can make the room negative once margins and gap are taken off.
    room = std::max(0, room);
    if (labelNeed + amountNeed <= room)
        return {labelNeed, amountNeed};
    // With 200 pixels, a label needing 180 and a figure needing 150, the figure gets 100 and the
    // label 100. A figure needing 90 would be kept whole and leave the label 110.
    const int amount = std::min(amountNeed, std::max(room - labelNeed, room / 2));
    return {room - amount, amount};
}

constexpr int kGap = 16;

// A text cut to `width` with an ellipsis where it does not fit; `measured`
// is its width, already taken. What plainly fits is not laid out again to
// learn that it fits (a width rounds to the pixel, so one pixel spare; a
// text of several lengths is the metrics' to choose from).
QString elided(const QFontMetrics &metrics, const QString &text, int measured, int width)
{
    if (measured + 1 <= width && !text.contains(QChar(0x9c)))
        return text;
    return metrics.elidedText(text, Qt::ElideRight, width);
}

} // namespace

// Places a label on the left and its figure on the right, shortening either where needed. The
// result says in `cut` whether the figure was shortened, and the list then offers the whole figure
// as a tooltip.
PlacedLabel placeLabel(const GroupedRow &row, const QRect &rowRect, const QFont &base, bool compact)
{
    PlacedLabel out;
    // The same inset of 8 pixels that paint() uses for its own parts of the row.
    const QRect r = rowRect.adjusted(8, 0, -8, 0);
    out.labelFont = base;
    out.amountFont = base;
    int left = r.left();
    int right = r.right() + 1;
    int top = r.top();
    int height = r.height();
    QString count;
    // The figure's width in the account row's font, when that row has taken it.
    std::optional<int> amountWidth;
    if (row.kind == GroupedRow::Kind::header) {
        out.labelFont.setBold(true);
        out.amountFont.setBold(true);
        // Room for the 20-pixel chevron and a gap of 6.
        left += 26;
        if (row.hasMenu)
            right = menuRect(rowRect).left() - 4;
        count = QStringLiteral("(%1)").arg(row.count);
    } else if (row.kind == GroupedRow::Kind::account) {
        const QFontMetrics fm(base);
        amountWidth = fm.horizontalAdvance(row.amount);
        // In a row 300 wide the inset line has 284 pixels, so a figure wider than 144 moves to the
        // second line.
        if (compact && *amountWidth + 140 > r.width()) {
            // Too long for one line: the figure goes under the name.
            out.labelRect = QRect(r.left(), r.top() + 2, r.width(), r.height() / 2);
            out.label = fm.elidedText(row.title, Qt::ElideRight, r.width());
            out.amountRect = QRect(r.left(), r.center().y(), r.width(), r.height() / 2);
            out.amount = fm.elidedText(row.amount, Qt::ElideRight, r.width());
            out.cut = out.amount != row.amount;
            return out;
        }
    } else {
        out.labelFont.setBold(row.bold);
        out.amountFont.setBold(row.bold);
        // Keeps the label and figure above the unrated line; paint() takes this reduced height as
        // the offset at which that line starts.
        if (!row.unrated.isEmpty())
            height -= 18;
    }
    const QFontMetrics labelMetrics(out.labelFont);
    const QFontMetrics amountMetrics(out.amountFont);
    // Includes the 6 pixels between the name and its count that paint() leaves when it draws them
    // apart.
    const int countWidth = count.isEmpty() ? 0 : labelMetrics.horizontalAdvance(count) + 6;
    const int titleWidth = labelMetrics.horizontalAdvance(row.title);
    // The account row's figure is in the font it was measured in above.
    const int figureWidth = amountWidth ? *amountWidth : amountMetrics.horizontalAdvance(row.amount);
    // A pixel or two spare each: a text elided to its own measured width
    // can still lose its end to a fraction.
    const auto [labelRoom, amountRoom]
        = shareLine(right - left - kGap, titleWidth + 2 + countWidth, figureWidth + 6);
    // The count's width is taken off first, so a long title loses its end and the count stays
    // whole.
    out.label = elided(labelMetrics, row.title, titleWidth, std::max(0, labelRoom - countWidth));
    // The header branch of paint() chops this same suffix off again by its length, so the space
    // and brackets must match there.
    if (!count.isEmpty())
        out.label += QLatin1Char(' ') + count;
    out.labelRect = QRect(left, top, labelRoom, height);
    // The need was stated with 6 pixels to spare and 4 come off here: a figure of 80 asks for 86
    // and is checked against 82, which lets it through whole.
    out.amount = elided(amountMetrics, row.amount, figureWidth, std::max(0, amountRoom - 4));
    out.amountRect = QRect(right - amountRoom, top, amountRoom, height);
    out.cut = out.amount != row.amount;
    return out;
}

} // namespace grouped_layout

GroupedRowDelegate::GroupedRowDelegate(bool compact, GroupedAccountsList *list)
    : QStyledItemDelegate(list)
    , m_compact(compact)
    , m_list(list)
{
}

// Goes through the list's rowHeight(), so the view's layout and contentHeight() share one cache.
// An index without a row gets a plain height of 32.
QSize GroupedRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const auto *row = index.data(GroupedAccountsModel::rowRole).value<const GroupedRow *>();
    const int width = m_list->viewport()->width();
    return {width, row ? m_list->rowHeight(*row, option.font) : 32};
}

// Paints one row by its kind. Opacity, fonts and pens set here last until the restore() at the
// end, so a branch has to leave the switch with break and not return.
void GroupedRowDelegate::paint(
    QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    using namespace grouped_layout;
    const auto *row = index.data(GroupedAccountsModel::rowRole).value<const GroupedRow *>();
    if (!row)
        return;
    const design::ColorScheme scheme = design::schemeOf(option.widget);
    const QColor onSurface = QColor::fromRgba(scheme.onSurface);
    const QColor muted = QColor::fromRgba(scheme.onSurfaceVariant);
    const QColor error = QColor::fromRgba(scheme.error);
    const bool selected = option.state & QStyle::State_Selected;
    const bool focused = selected && option.widget && option.widget->hasFocus();
    QRect r = option.rect.adjusted(8, 0, -8, 0);
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    // What is being dragged stays in place, faded.
    if (index.row() == m_list->draggedRow())
        p->setOpacity(0.4);
    // The kinds the keyboard can stop on; the others show neither selection nor focus.
    if (row->kind == GroupedRow::Kind::header || row->kind == GroupedRow::Kind::account) {
        if (selected)
            p->fillRect(option.rect, QColor::fromRgba(scheme.secondaryContainer));
        if (focused) {
            // A 2-pixel pen is centred on its line, so the frame is drawn one pixel in to stay
            // within the row.
            p->setPen(QPen(QColor::fromRgba(scheme.primary), 2));
            p->drawRect(option.rect.adjusted(1, 1, -1, -1));
        }
    }
    QFont base = option.font;
    const auto amountColor = [&](bool negative) { return negative ? error : onSurface; };
    switch (row->kind) {
    case GroupedRow::Kind::header: {
        const QIcon chevron = design::icon(
            row->collapsed ? design::IconName::chevronRight : design::IconName::arrowDown, muted);
        chevron.paint(p, QRect(r.left(), r.center().y() - 10, 20, 20));
        if (row->hasMenu)
            design::icon(design::IconName::more, muted).paint(p, grouped_layout::menuRect(option.rect));
        const PlacedLabel placed = placeLabel(*row, option.rect, base, m_compact);
        p->setPen(amountColor(row->negative));
        p->setFont(placed.amountFont);
        p->drawText(placed.amountRect, Qt::AlignVCenter | Qt::AlignRight, placed.amount);
        // The name, then its count in the outline colour.
        const QString count = QStringLiteral(" (%1)").arg(row->count);
        // Recovers the possibly shortened name by dropping the suffix that placeLabel() added, so
        // that name and count can have different colours and fonts.
        const QString name = placed.label.chopped(count.size());
        p->setFont(placed.labelFont);
        p->setPen(onSurface);
        p->drawText(placed.labelRect, Qt::AlignVCenter | Qt::AlignLeft, name);
        p->setFont(base);
        p->setPen(QColor::fromRgba(scheme.outline));
        const int countLeft
            = placed.labelRect.left() + QFontMetrics(placed.labelFont).horizontalAdvance(name) + 6;
        // The leading space is part of the measured width but is not drawn, as the 6-pixel gap
        // takes its place.
        p->drawText(QRect(countLeft, r.top(), QFontMetrics(base).horizontalAdvance(count) + 2, r.height()),
            Qt::AlignVCenter | Qt::AlignLeft, count.mid(1));
        break;
    }
    case GroupedRow::Kind::account: {
        // Multiplied into the opacity already set, so a closed account that is being dragged shows
        // at 0.4 * 0.55 = 0.22.
        if (row->account && row->account->isClosed)
            p->setOpacity(p->opacity() * 0.55);
        if (m_compact) {
            const PlacedLabel placed = placeLabel(*row, option.rect, base, true);
            p->setPen(onSurface);
            p->drawText(placed.labelRect, Qt::AlignLeft | Qt::AlignVCenter, placed.label);
            p->setPen(amountColor(row->negative));
            // A figure that starts lower than the name is on the second line and is aligned left
            // beneath it; on a shared line it goes to the right.
            p->drawText(placed.amountRect,
                (placed.amountRect.top() > placed.labelRect.top() ? Qt::AlignLeft : Qt::AlignRight)
                    | Qt::AlignVCenter,
                placed.amount);
            break;
        }
        const Fonts fonts = fontsOf(base);
        const bool revealed = row->account && m_list->isRevealed(row->account->id);
        // Takes the same kind of rectangle and reveal state as buttonRect() in the list, which
        // keeps the icons under the areas that react to clicks.
        const AccountLayout layout = layoutAccount(*row, option.rect, fonts, revealed);
        // The avatar with the name's first character.
        p->setPen(Qt::NoPen);
        p->setBrush(QColor::fromRgba(scheme.primaryContainer));
        p->drawEllipse(layout.avatar);
        p->setPen(QColor::fromRgba(scheme.onPrimaryContainer));
        const QString initial = row->title.isEmpty() ? QStringLiteral("?") : row->title.left(1).toUpper();
        p->drawText(layout.avatar, Qt::AlignCenter, initial);
        for (const auto &[action, b] : layout.buttons) {
            // "menu" has no test of its own and takes the last icon.
            const design::IconName icon = action == QLatin1String("login") ? design::IconName::globe
                : action == QLatin1String("edit")                          ? design::IconName::edit
                : action == QLatin1String("delete")                        ? design::IconName::trash
                                                                           : design::IconName::more;
            // The icon keeps its size and is centred, however wide the button's box is.
            design::icon(icon, muted)
                .paint(p, QRect(b.center().x() - kIcon / 2, b.center().y() - kIcon / 2, kIcon, kIcon));
        }
        for (const PlacedLine &line : layout.figures) {
            p->setFont(line.font);
            p->setPen(line.balance ? amountColor(row->negative) : QColor::fromRgba(scheme.outline));
            p->drawText(line.rect, Qt::AlignRight | Qt::AlignVCenter, line.text);
        }
        // The name, and the imported count, which is never cut.
        p->setFont(base);
        p->setPen(layout.stacked ? (selected ? QColor::fromRgba(scheme.primary) : muted) : onSurface);
        const QFontMetrics fm(base);
        const QString count = row->imported > 0 ? QStringLiteral(" (%1)").arg(row->imported) : QString();
        const int countWidth = fm.horizontalAdvance(count);
        // Only the title gives way; the count is added after shortening.
        const QString name
            = fm.elidedText(row->title, Qt::ElideRight, std::max(0, layout.name.width() - countWidth));
        p->drawText(layout.name, Qt::AlignLeft | Qt::AlignVCenter, name + count);
        // Also skipped when the name column has no width left, and the eye with it.
        if (!layout.subtitle.isEmpty()) {
            p->setFont(fonts.small);
            p->setPen(QColor::fromRgba(scheme.outline));
            const QFontMetrics sm(fonts.small);
            QString line = row->bankName;
            const QString number = row->number.isEmpty() ? QString()
                : revealed                               ? row->number
                                                         : maskAccountNumber(row->number);
            // The separator appears only between a bank name and a number, not beside a single
            // one.
            const QString tail
                = (row->bankName.isEmpty() || number.isEmpty() ? QString() : QStringLiteral(" · ")) + number;
            // With an eye, the text ends 4 pixels before it.
            const int room = layout.reveal.isNull()
                ? layout.subtitle.width()
                : std::max(0, layout.reveal.left() - 4 - layout.subtitle.left());
            // The number is served first and the bank name gets the rest, so the bank name is
            // shortened before the number is. The second elision below matters when the number
            // alone is too wide.
            const int bankRoom = std::max(0, room - sm.horizontalAdvance(tail));
            line = sm.elidedText(row->bankName, Qt::ElideRight, bankRoom) + tail;
            p->drawText(layout.subtitle.adjusted(0, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                sm.elidedText(line, Qt::ElideRight, room));
            // The icon shows what a click will do, in step with the tooltip: a revealed number
            // gets the hiding icon.
            if (!layout.reveal.isNull())
                design::icon(revealed ? design::IconName::visibilityOff : design::IconName::visibility, muted)
                    .paint(p, layout.reveal);
        }
        break;
    }
    case GroupedRow::Kind::total:
    case GroupedRow::Kind::footer: {
        const PlacedLabel placed = placeLabel(*row, option.rect, base, m_compact);
        // Excludes the unrated strip, so the underlined text starts right below the label's line.
        const int lineHeight = placed.labelRect.height();
        p->setFont(placed.labelFont);
        p->setPen(onSurface);
        p->drawText(placed.labelRect, Qt::AlignLeft | Qt::AlignVCenter, placed.label);
        p->setPen(amountColor(row->negative));
        p->drawText(placed.amountRect, Qt::AlignRight | Qt::AlignVCenter, placed.amount);
        if (!row->unrated.isEmpty()) {
            QFont mark = base;
            mark.setPointSizeF(base.pointSizeF() * 0.85);
            mark.setUnderline(true);
            p->setFont(mark);
            p->setPen(error);
            p->drawText(QRect(r.left(), r.top() + lineHeight, r.width(), 18), Qt::AlignLeft | Qt::AlignTop,
                row->unrated);
        }
        // A rule under totals, and under the one footer whose key marks it as a divider.
        if (row->kind == GroupedRow::Kind::total || row->key == QLatin1String("f:divider")) {
            p->setPen(QColor::fromRgba(scheme.outlineVariant));
            p->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
        }
        break;
    }
    case GroupedRow::Kind::noMatch:
        p->setPen(muted);
        p->drawText(option.rect, Qt::AlignCenter, row->title);
        break;
    case GroupedRow::Kind::spacer:
        break;
    }
    p->restore();
}

} // namespace tl::ui
