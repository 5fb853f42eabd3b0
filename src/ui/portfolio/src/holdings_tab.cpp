/*
 * Shows the portfolio's investments as a scrolled list of painted tiles under a summary card and
 * an allocation card. The tab splits the rows it is given into held and watched, fills the cards
 * from the held ones and keeps tile content for the whole list, but makes widgets only for the
 * leading rows, with empty spacers holding the room of the rest. Scrolling, resizing and arrow
 * keys raise the number of rows made and place the tiles again. A tile is one widget that draws
 * its texts and actions from a geometry cached for its width and form, and painting, pointer,
 * tooltips and accessibility all read the same rectangles. Tiles report what the user asked for by
 * signals, which the tab passes on, except deletion, which it carries out itself and makes
 * undoable.
 */
#include "tl_ui_portfolio/portfolio_page.h"

#include "tl_core/enums.h"
#include "tl_design/accessible_children.h"
#include "tl_design/confirm.h"
#include "tl_design/failure_report.h"
#include "tl_design/gauge_and_reveal.h"
#include "tl_design/icons.h"
#include "tl_design/money_charts.h"
#include "tl_design/segmented_choice.h"
#include "tl_design/theme.h"
#include "tl_design/widget_looks.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"
#include "tl_l10n/texts/portfolio.h"
#include "tl_state/areas/document_cells.h"
#include "tl_state/areas/portfolio/portfolio_page_cells.h"
#include "tl_state/undo_stack.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QButtonGroup>
#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextLayout>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>

#include <cmath>
#include <vector>

namespace tl::ui {

namespace {

// From this width a tile puts texts, price and actions in one row; below it the texts wrap and the
// actions move to a line of their own. The width compared is the one the tab offers, not the
// tile's own.
constexpr int kTileWide = 560;
// How far below the window tiles are made before they scroll into it.
constexpr int kAhead = 240;
// From this width the three summary figures share one row and the allocation title stands beside
// its mode buttons.
constexpr int kSummaryWide = 520;

// Looks are chosen through dynamic properties, so an empty style or tone leaves its property unset
// rather than set to an empty string.
QLabel *styled(const QString &textStyle, const QString &tone, QWidget *parent)
{
    auto *label = new QLabel(parent);
    if (!textStyle.isEmpty())
        label->setProperty("textStyle", textStyle);
    if (!tone.isEmpty())
        label->setProperty("tone", tone);
    return label;
}

// The colour comes from the label's scheme at the moment of the call, so it is chosen anew
// whenever show fills in the figures. The property records which of the two colours was picked.
void paintFigure(QLabel *label, bool positive)
{
    const design::FinanceColors finance
        = design::FinanceColors::palette(design::schemeOf(label).brightness, false);
    design::paintText(label, positive ? finance.positive : finance.negative);
    label->setProperty("positive", positive);
}

// Containers inside a card show the card through them: they paint no
// background of their own (a style sheet each would cost every tile dearly).
void transparent(QWidget *widget)
{
    widget->setAttribute(Qt::WA_NoSystemBackground);
}

// Only the plus is added here; the sign of a negative value is left to format. Whatever isNegative
// turns down gets the plus.
QString signedText(const MoneyStyle &style, const Decimal &value)
{
    return (value.isNegative() ? QString() : QStringLiteral("+")) + style.format(value);
}

} // namespace

// ---- the tile ------------------------------------------------------------------

namespace {

// The tile's measures, as the card's other content keeps them: the card's
// border, its padding, the actions' sizes and the gaps between.
constexpr int kBorder = 1;
constexpr int kPadLeft = 16;
constexpr int kPadRight = 12;
constexpr int kPadTop = 10;
constexpr int kPadBottom = 10;
constexpr int kPadBottomStacked = 8;
// Reserved in full whatever the price measures: less the actions' 136 and the 8 before them, it
// leaves the price column 192 pixels before it reaches the gap beside the texts.
constexpr int kTrailing = 336; // the wide form's price column and actions
constexpr int kGap = 12; // between the texts and the trailing part
constexpr int kPriceGap = 8; // between the price column and the actions
constexpr int kLineGap = 2;
constexpr int kMarkSize = 14;
constexpr int kMarkGap = 4;
constexpr int kActionSize = 31;
constexpr int kAddSize = 37; // the larger Add, its icon 22
constexpr int kActionGap = 2;
// Three plain actions, the larger Add and the three gaps between the four: 3 * 31 + 37 + 3 * 2 =
// 136.
constexpr int kActionsWidth = 3 * kActionSize + kAddSize + 3 * kActionGap;

// The icons every tile draws, made once for each colour pair of a theme.
struct TileIcons {
    // This colour and the next are the cache key: a theme with the same pair gets the same icons.
    QRgb muted = 0;
    QRgb primary = 0;
    // Indexed by the value of HoldingTile::Action, so the order they are listed in below has to
    // follow that enum.
    QIcon actions[HoldingTile::kActions];
    QIcon stale;
    QIcon converted;
};

// The reference points into the vector, and a later call may add or erase an entry. Use it within
// one paint and do not store it.
const TileIcons &tileIcons(const design::ColorScheme &scheme)
{
    static std::vector<TileIcons> made; // a light and a dark theme, seldom more
    for (const TileIcons &icons : made)
        if (icons.muted == scheme.onSurfaceVariant && icons.primary == scheme.primary)
            return icons;
    // The oldest pair goes first, which bounds the cache at four however often the theme's colours
    // change.
    if (made.size() >= 4)
        made.erase(made.begin());
    const QColor muted = QColor::fromRgba(scheme.onSurfaceVariant);
    TileIcons icons {.muted = scheme.onSurfaceVariant,
        .primary = scheme.primary,
        .actions
        = {design::icon(design::IconName::globe, muted), design::icon(design::IconName::receipt, muted),
            design::icon(design::IconName::add, QColor::fromRgba(scheme.primary)),
            design::icon(design::IconName::trash, muted)},
        .stale = design::icon(design::IconName::history, muted),
        .converted = design::icon(design::IconName::syncAlt, muted)};
    made.push_back(std::move(icons));
    return made.back();
}

// The font is taken by value, so the widget's own font keeps its size.
QFont sized(QFont font, qreal points)
{
    font.setPointSizeF(points);
    return font;
}

// The height of a text wrapped to a width, at most two lines as the card allows.
int wrappedHeight(const QFontMetrics &metrics, int width, const QString &text)
{
    // The height of 1 << 20 leaves the text free to wrap as far as it needs, and a width below 1
    // is raised so that the rectangle is not empty.
    const int height
        = metrics.boundingRect(QRect(0, 0, std::max(width, 1), 1 << 20), Qt::TextWordWrap, text).height();
    // At least one line, so an empty text still has a height, and at most two. With a height and
    // line spacing of 16, three wrapped lines measure 48 and come back as 34; what lies beyond is
    // clipped when painted.
    return std::min(std::max(height, metrics.height()), metrics.lineSpacing() * 2 + 2);
}

// A text shaped once for the room it has, laid out line by line as a label
// lays out its text, so that a repaint only draws the glyphs.
struct ShapedText {
    // Makes the struct movable but not copyable, and Geometry with it, so a geometry is handed on
    // by moving it.
    std::unique_ptr<QTextLayout> layout;
    qreal height = 0; // of its lines, with the font's leading before each
    qreal width = 0; // of its widest line
};

// A wrap width of zero or less means a single line of unlimited length. The caller elides such a
// text beforehand if it has to fit.
ShapedText shaped(const QString &text, const QFont &font, int wrapWidth = -1)
{
    ShapedText out;
    out.layout = std::make_unique<QTextLayout>(text, font);
    QTextOption option;
    option.setWrapMode(wrapWidth > 0 ? QTextOption::WordWrap : QTextOption::NoWrap);
    out.layout->setTextOption(option);
    // Keeps the shaped glyphs in the layout after endLayout, so that drawing it again does not
    // shape the text again.
    out.layout->setCacheEnabled(true);
    const QFontMetricsF metrics(font);
    const qreal leading = metrics.leading();
    const qreal lineHeight = metrics.ascent() + metrics.descent();
    out.layout->beginLayout();
    for (QTextLine line = out.layout->createLine(); line.isValid(); line = out.layout->createLine()) {
        line.setLineWidth(wrapWidth > 0 ? wrapWidth : 1 << 20);
        // With a leading of 0.5 and a line height of 15.3, the first line starts at 1 and ends at
        // 16.3, and the second starts at 17, the next whole pixel after 16.8.
        out.height = std::ceil(out.height + leading); // lines on whole pixels, as a label's
        line.setPosition(QPointF(0, out.height));
        out.height += lineHeight;
        // The width the glyphs take, not the line width set above, which may be 1 << 20. Painting
        // needs it to align a text to the right.
        out.width = std::max(out.width, line.naturalTextWidth());
    }
    out.layout->endLayout();
    return out;
}

class HoldingTileAccessible;

// One of a tile's actions as assistive technology sees it: a button with
// the action's words, pressed as by the pointer.
class TileActionAccessible final : public design::PaintedPartAccessible {
public:
    TileActionAccessible(HoldingTile *tile, int index)
        : PaintedPartAccessible(tile, index)
        , m_tile(tile)
    {
    }
    // Assistive technology can hold an interface longer than the tile lives; the guarded pointer
    // turns null with the tile and makes this false.
    [[nodiscard]] bool isValid() const override { return !m_tile.isNull(); }
    [[nodiscard]] QString text(QAccessible::Text t) const override
    {
        // The same words serve as name and description, as they do for the action's tooltip. Other
        // kinds of text are empty.
        if (!m_tile || (t != QAccessible::Name && t != QAccessible::Description))
            return {};
        return m_tile->texts().actions[index()];
    }
    [[nodiscard]] QAccessible::State state() const override
    {
        QAccessible::State st;
        st.focusable = true;
        // Focus inside the tile is only an index, so two things must hold: the widget has the
        // keyboard focus and its index is this action. When the tile itself is focused,
        // focusedAction is empty and equals no action.
        st.focused = m_tile && m_tile->hasFocus() && m_tile->focusedAction() == HoldingTile::Action(index());
        st.invisible = !m_tile || !m_tile->isVisible();
        return st;
    }

private:
    [[nodiscard]] QRect partRect() const override { return m_tile->actionRect(HoldingTile::Action(index())); }
    // The same entry the mouse and the keys use, so an action behaves alike however it is reached.
    void press() override { m_tile->press(HoldingTile::Action(index())); }

    // Watches the tile without owning it.
    QPointer<HoldingTile> m_tile;
};

// The tile: named by its holding, described by its figures, with its actions as children.
class HoldingTileAccessible final : public QAccessibleWidget {
public:
    explicit HoldingTileAccessible(QWidget *tile)
        : QAccessibleWidget(tile, QAccessible::ListItem)
    {
    }
    [[nodiscard]] int childCount() const override { return HoldingTile::kActions; }
    [[nodiscard]] QAccessibleInterface *child(int index) const override
    {
        // Actions have no widgets of their own, so their interfaces are made through this function
        // when a child is asked for, and the helper keeps track of them.
        return m_actions.child(
            index, childCount(), [this](int i) { return new TileActionAccessible(tile(), i); });
    }
    [[nodiscard]] int indexOfChild(const QAccessibleInterface *child) const override
    {
        return m_actions.indexOf(child);
    }
    [[nodiscard]] QAccessibleInterface *childAt(int x, int y) const override
    {
        // Screen coordinates come in, while the actions' rectangles are in the tile's own. A point
        // on the tile but on no action gives null, as no child is there.
        const QPoint at = tile()->mapFromGlobal(QPoint(x, y));
        for (int i = 0; i < childCount(); ++i)
            if (tile()->actionRect(HoldingTile::Action(i)).contains(at))
                return child(i);
        return nullptr;
    }
    [[nodiscard]] QAccessibleInterface *focusChild() const override
    {
        // Null while the focus is on the tile as a whole, or when the index is set but the widget
        // lacks the keyboard focus.
        const std::optional<HoldingTile::Action> action = tile()->focusedAction();
        return tile()->hasFocus() && action ? child(int(*action)) : nullptr;
    }

private:
    // The cast holds because the factory below makes this interface only for objects reported
    // under the tile's class name.
    [[nodiscard]] HoldingTile *tile() const { return static_cast<HoldingTile *>(widget()); }
    // Mutable because child() and indexOfChild() are const in Qt's interface but work through this
    // store.
    mutable design::AccessibleChildren m_actions;
};

// Qt asks each installed factory in turn with a class name, and null passes the question on. The
// match is on the full name, namespace included, so renaming or moving the class means changing
// this string too; otherwise the actions vanish from accessibility without an error.
QAccessibleInterface *holdingTileAccessible(const QString &className, QObject *object)
{
    if (className == QLatin1String("tl::ui::HoldingTile") && object && object->isWidgetType())
        return new HoldingTileAccessible(static_cast<QWidget *>(object));
    return nullptr;
}

} // namespace

// Where each text, mark and action of the tile stands at one width, with
// the texts shaped for it.
struct HoldingTile::Geometry {
    // Width and form together tell whether a cached geometry still fits the tile; a change of
    // texts or fonts is handled by relayout, which drops the cache.
    int width = -1;
    bool wide = true;
    int height = 0;
    QRect title;
    QRect subtitle;
    QRect price;
    QRect figure;
    // This rectangle and the next stay empty when their mark is not shown.
    QRect stale;
    QRect converted;
    QRect actions[kActions];
    ShapedText titleText;
    ShapedText subtitleText;
    ShapedText priceText;
    ShapedText figureText;
};

HoldingTile::HoldingTile(QWidget *parent)
    : QFrame(parent)
{
    // The initialiser of a static local runs once, so the factory is installed with the first tile
    // and not again for later ones.
    static const bool installed = [] {
        QAccessible::installFactory(&holdingTileAccessible);
        return true;
    }();
    (void)installed;
    setProperty("card", true);
    setFocusPolicy(Qt::StrongFocus);
    // Qt sends the hover events that event() handles only to widgets with this attribute.
    setAttribute(Qt::WA_Hover);
    setObjectName(QStringLiteral("holding-tile"));
    const PortfolioTexts texts(l10n(this));
    // Words for the actions exist before any content does. The one for open is replaced by the
    // link's own label in setContent; the other three stay.
    m_texts.actions[int(Action::open)] = texts.portfolioOpenOnWeb();
    m_texts.actions[int(Action::view)] = texts.portfolioViewTransactions();
    m_texts.actions[int(Action::add)] = texts.portfolioAddTransaction();
    m_texts.actions[int(Action::remove)] = texts.portfolioDeleteInvestment();
}

// Defined here because Geometry is only complete in this file, and destroying the pointer to it
// needs the full type.
HoldingTile::~HoldingTile() = default;

void HoldingTile::setContent(const Content &content)
{
    // Unchanged content costs nothing, which matters because placeTiles sets the content of every
    // made tile each time it runs. The flag lets the first call through even if the content equals
    // a default one.
    if (m_arranged && content == m_content)
        return;
    m_content = content;
    const AppLocalizations &table = l10n(this);
    const HoldingRow &row = content.row;
    // Trimming drops the two spaces left over when the symbol or the name is empty.
    m_texts.title = (row.symbol + QStringLiteral("  ") + row.name).trimmed();
    m_texts.subtitle = holdingSubtitleParts(table, row, content.style).join(QStringLiteral("  ·  "));
    m_texts.stale = isStale(row, content.today);
    // The price date is dereferenced only for a stale row, so isStale must not answer true for a
    // row without a date.
    m_texts.staleTip
        = m_texts.stale ? table.portfolioPriceAsOf(content.dates.shortText(*row.priceDate)) : QString();
    m_texts.converted = content.convertedMark;
    m_texts.price = row.price ? content.style.format(*row.price) : QStringLiteral("—");
    const TileFigure figure = holdingFigure(table, row, content.style);
    m_texts.figure = figure.text;
    m_texts.positive = figure.positive;
    // An empty address is kept as it is; press then does nothing for the open action.
    const TileLink link = holdingLink(table, row, content.linkSiteId);
    m_address = link.address;
    m_texts.actions[int(Action::open)] = link.label;
    setAccessibleName(m_texts.title);
    QStringList description {m_texts.subtitle, m_texts.price, m_texts.figure};
    if (m_texts.stale)
        description << m_texts.staleTip;
    // Empty parts are taken out first, or the joined description would hold stray commas, for
    // example for a row without a subtitle.
    description.removeAll(QString());
    setAccessibleDescription(description.join(QStringLiteral(", ")));
    m_arranged = true;
    relayout();
}

void HoldingTile::relayout()
{
    // Built again by the next paint or hit test, so several changes in a row cost one shaping.
    m_geometry.reset();
    // The key -2 belongs to no request: the wide form uses -1 and the stacked one a width. The
    // next call to heightForWidth therefore measures afresh.
    m_heightFor = {-2, 0};
    updateGeometry();
    update();
}

// Works out all rectangles from the top left inwards and shapes the texts for them. Its height has
// to agree with heightForWidth, which repeats the sums without shaping: change both together, or
// the tile's content is cut off or leaves a gap.
HoldingTile::Geometry HoldingTile::geometryFor(int width) const
{
    Geometry g;
    g.width = width;
    g.wide = m_wide;
    const QFont body = sized(font(), 10);
    const QFont small = sized(font(), 9);
    const QFontMetrics bodyMetrics(body);
    const QFontMetrics smallMetrics(small);
    const int left = kBorder + kPadLeft;
    const int right = width - kBorder - kPadRight;
    const int top = kBorder + kPadTop;
    const bool hasSubtitle = !m_texts.subtitle.isEmpty();
    // The price column: the marks and the price on its first line, the figure below.
    const int priceWidth = bodyMetrics.horizontalAdvance(m_texts.price);
    // Wide enough for the figure and for the price with its marks, so the two lines share one
    // right edge.
    const int columnWidth = priceColumnWidth(bodyMetrics, smallMetrics);
    const int columnHeight = bodyMetrics.height() + kLineGap + smallMetrics.height();
    // Each line of a column takes its share of the room the row leaves over.
    const auto place
        = [](QRect &upper, QRect &lower, int x, int y, int w, int upperHeight, int lowerHeight, int room) {
              // With 40 of room, lines of 16 and 14 and the gap of 2 leave 8 over: the lines
              // become 20 and 18, and 20 + 2 + 18 fills the 40. An odd pixel goes to the lower
              // line.
              const int extra = std::max(0, room - upperHeight - kLineGap - lowerHeight);
              upper = QRect(x, y, w, upperHeight + extra / 2);
              lower = QRect(x, upper.bottom() + 1 + kLineGap, w, lowerHeight + extra - extra / 2);
          };
    const auto placeColumn = [&](int columnRight, int y, int room) {
        place(g.price, g.figure, columnRight - columnWidth, y, columnWidth, bodyMetrics.height(),
            smallMetrics.height(), room);
        // Marks are placed leftwards from the price's start: the converted one next to it, the
        // stale one beyond. A mark not shown takes no room, so the stale one then moves up to the
        // price.
        int markRight = columnRight - priceWidth - kMarkGap;
        const int markTop = g.price.center().y() - kMarkSize / 2 + 1;
        for (auto [shown, rect] :
            {std::pair {m_texts.converted, &g.converted}, std::pair {m_texts.stale, &g.stale}})
            if (shown) {
                *rect = QRect(markRight - kMarkSize, markTop, kMarkSize, kMarkSize);
                markRight -= kMarkSize + kMarkGap;
            }
    };
    const auto placeActions = [&](int actionsRight, int centreY) {
        // Actions run left to right in the order of the enum. Each is centred on the same height,
        // so the larger Add sticks out evenly above and below its neighbours.
        int x = actionsRight - kActionsWidth;
        for (int i = 0; i < kActions; ++i) {
            const int size = i == int(Action::add) ? kAddSize : kActionSize;
            g.actions[i] = QRect(x, centreY - size / 2, size, size);
            x += size + kActionGap;
        }
    };
    if (m_wide) {
        // At the smallest wide width, 560, the content runs from 17 to 547, and taking off 12 and
        // 336 leaves the texts 182 pixels.
        const int textWidth = std::max(0, right - left - kGap - kTrailing);
        const int textHeight
            = hasSubtitle ? bodyMetrics.height() + kLineGap + smallMetrics.height() : bodyMetrics.height();
        // The row is as high as its tallest part; texts and price column then share out the spare
        // room, and the actions are centred on it.
        const int row = std::max({kAddSize, textHeight, columnHeight});
        if (hasSubtitle)
            place(
                g.title, g.subtitle, left, top, textWidth, bodyMetrics.height(), smallMetrics.height(), row);
        else
            g.title = QRect(left, top, textWidth, row);
        placeActions(right, top + row / 2);
        placeColumn(right - kActionsWidth - kPriceGap, top, row);
        g.height = top + row + kPadBottom + kBorder;
        // In this form each text has one line, so it is cut with an ellipsis before it is shaped.
        // The stacked form below wraps instead.
        g.titleText = shaped(bodyMetrics.elidedText(m_texts.title, Qt::ElideRight, textWidth), body);
        g.subtitleText = shaped(smallMetrics.elidedText(m_texts.subtitle, Qt::ElideRight, textWidth), small);
    } else {
        // The price column keeps its full width here and the texts take what is left, at least one
        // pixel so that wrapping still has a width.
        const int textWidth = std::max(1, right - left - kPriceGap - columnWidth);
        const int titleHeight = wrappedHeight(bodyMetrics, textWidth, m_texts.title);
        const int subtitleHeight = hasSubtitle ? wrappedHeight(smallMetrics, textWidth, m_texts.subtitle) : 0;
        g.title = QRect(left, top, textWidth, titleHeight);
        if (hasSubtitle)
            g.subtitle = QRect(left, top + titleHeight + kLineGap, textWidth, subtitleHeight);
        const int textHeight = hasSubtitle ? titleHeight + kLineGap + subtitleHeight : titleHeight;
        placeColumn(right, top, columnHeight);
        const int row = std::max(textHeight, columnHeight);
        // The centre is set so that Add, the tallest action, starts 4 pixels below the row:
        // placeActions takes the same kAddSize / 2 off again.
        placeActions(right, top + row + 4 + kAddSize / 2);
        g.height = top + row + 4 + kAddSize + kPadBottomStacked + kBorder;
        g.titleText = shaped(m_texts.title, body, textWidth);
        g.subtitleText = shaped(m_texts.subtitle, small, textWidth);
    }
    g.priceText = shaped(m_texts.price, body);
    g.figureText = shaped(m_texts.figure, small);
    return g;
}

QSize HoldingTile::sizeHint() const
{
    // A stacked tile that has no width yet is measured as if it were kTileWide across; once it has
    // one, its real width decides how its texts wrap.
    return {kBorder * 2 + kPadLeft + kPadRight + kGap + kTrailing + 120,
        heightForWidth(m_wide || width() <= 0 ? kTileWide : width())};
}

QSize HoldingTile::minimumSizeHint() const
{
    // Only the line of actions has to fit, 166 pixels in all with border and padding, so a narrow
    // window can shrink the tile well below its preferred width.
    return {kBorder * 2 + kPadLeft + kPadRight + kActionsWidth, sizeHint().height()};
}

int HoldingTile::heightForWidth(int width) const
{
    // The wide form's height does not follow its width; the stacked one's
    // does, as its texts wrap. The last width asked is kept: a layout asks
    // again and again while it settles.
    const int key = m_wide ? -1 : width;
    if (m_heightFor.first != key) {
        const QFontMetrics body(sized(font(), 10));
        const QFontMetrics small(sized(font(), 9));
        const bool hasSubtitle = !m_texts.subtitle.isEmpty();
        const int columnHeight = body.height() + kLineGap + small.height();
        const int top = kBorder + kPadTop;
        if (m_wide) {
            const int textHeight = hasSubtitle ? columnHeight : body.height();
            // With line heights of 16 and 14 the price column is 32 high, so Add's 37 sets the
            // row, and the tile is 11 + 37 + 10 + 1 = 59 high.
            m_heightFor = {key, top + std::max({kAddSize, textHeight, columnHeight}) + kPadBottom + kBorder};
        } else {
            const int textWidth = std::max(
                1, width - 2 * kBorder - kPadLeft - kPadRight - kPriceGap - priceColumnWidth(body, small));
            const int textHeight = wrappedHeight(body, textWidth, m_texts.title)
                + (hasSubtitle ? kLineGap + wrappedHeight(small, textWidth, m_texts.subtitle) : 0);
            m_heightFor = {
                key, top + std::max(textHeight, columnHeight) + 4 + kAddSize + kPadBottomStacked + kBorder};
        }
    }
    return m_heightFor.second;
}

// Each mark shown adds 18 to the price's line. A price of 60 with both marks needs 96, so a figure
// of 80 below it does not widen the column.
int HoldingTile::priceColumnWidth(const QFontMetrics &body, const QFontMetrics &small) const
{
    int firstLine = body.horizontalAdvance(m_texts.price);
    for (const bool mark : {m_texts.stale, m_texts.converted})
        if (mark)
            firstLine += kMarkSize + kMarkGap;
    return std::max(firstLine, small.horizontalAdvance(m_texts.figure));
}

// The tab passes the room it has, before the layout asks for heights. Only crossing kTileWide
// matters here; other changes of width are noticed when the geometry is next used.
void HoldingTile::setAvailableWidth(int width)
{
    const bool wide = width >= kTileWide;
    if (wide == m_wide)
        return;
    m_wide = wide;
    relayout();
}

// Builds the geometry when none fits the current width and form, so hit tests and accessibility
// get correct rectangles even before the first paint.
QRect HoldingTile::actionRect(Action action) const
{
    if (!m_geometry || m_geometry->width != width() || m_geometry->wide != m_wide)
        m_geometry = std::make_unique<Geometry>(geometryFor(width()));
    return m_geometry->actions[int(action)];
}

// Returns the action's index, or -1 for a point on none; the hover, press and focus indexes use
// the same convention.
int HoldingTile::actionAt(QPoint point) const
{
    for (int i = 0; i < kActions; ++i)
        if (actionRect(Action(i)).contains(point))
            return i;
    return -1;
}

// A negative index means that the focus is on the tile itself.
std::optional<HoldingTile::Action> HoldingTile::focusedAction() const
{
    return m_focusPart < 0 ? std::nullopt : std::optional(Action(m_focusPart));
}

// Mouse, keys and assistive technology all end here. Nothing is carried out by the tile: it only
// emits a signal with its investment's id, or with the address for open.
void HoldingTile::press(Action action)
{
    const std::int64_t id = m_content.row.investmentId;
    switch (action) {
    case Action::open:
        if (!m_address.isEmpty())
            Q_EMIT openRequested(m_address);
        break;
    case Action::view:
        Q_EMIT viewTransactionsRequested(id);
        break;
    case Action::add:
        Q_EMIT addTransactionRequested(id);
        break;
    case Action::remove:
        Q_EMIT deleteRequested(id);
        break;
    }
}

// Moves the focus within the tile; the keyboard focus stays with the widget throughout, so no
// focus event marks the change.
void HoldingTile::setFocusedPart(int part)
{
    if (part == m_focusPart)
        return;
    m_focusPart = part;
    update();
    // Qt reports focus changes between widgets by itself but cannot see this one, so it is
    // announced here. Child -1 stands for the tile as a whole.
    if (QAccessible::isActive() && hasFocus()) {
        QAccessibleEvent focus(this, QAccessible::Focus);
        focus.setChild(part);
        QAccessible::updateAccessibility(&focus);
    }
}

void HoldingTile::paintEvent(QPaintEvent *event)
{
    // The frame and its card background go first, since everything below is drawn on top of them.
    QFrame::paintEvent(event);
    if (!m_geometry || m_geometry->width != width() || m_geometry->wide != m_wide)
        m_geometry = std::make_unique<Geometry>(geometryFor(width()));
    const Geometry &g = *m_geometry;
    const design::ColorScheme scheme = design::schemeOf(this);
    const design::FinanceColors finance = design::FinanceColors::palette(scheme.brightness, false);
    const TileIcons &icons = tileIcons(scheme);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A text in its rectangle: centred on it or from its top when it takes
    // all of it, clipped to it.
    enum class Align { left, right, rightWholePixels };
    const auto text = [&painter](const ShapedText &shaped, const QRect &box, QRgb color, Align align) {
        // A rectangle stays empty when its part is missing, such as the subtitle of a row without
        // one.
        if (box.isEmpty() || !shaped.layout || shaped.layout->text().isEmpty())
            return;
        const qreal x = align == Align::left ? box.left()
            : align == Align::right          ? box.right() + 1 - shaped.width
                                             : box.right() + 1 - std::ceil(shaped.width);
        // A text lower than its box is centred in it. A taller one starts at the top edge, so
        // clipping takes its end and not its beginning.
        const qreal y = box.top() + std::max(0.0, box.height() - shaped.height) / 2;
        painter.save();
        painter.setClipRect(box);
        painter.setPen(QColor::fromRgba(color));
        shaped.layout->draw(&painter, QPointF(x, y));
        painter.restore();
    };
    text(g.titleText, g.title, scheme.onSurface, Align::left);
    text(g.subtitleText, g.subtitle, scheme.onSurfaceVariant, Align::left);
    // The price starts on a whole pixel beside its marks; the figure ends on the column's edge.
    text(g.priceText, g.price, scheme.onSurface, Align::rightWholePixels);
    text(g.figureText, g.figure, m_texts.positive ? finance.positive : finance.negative, Align::right);
    if (m_texts.stale)
        icons.stale.paint(&painter, g.stale);
    if (m_texts.converted)
        icons.converted.paint(&painter, g.converted);
    const bool focused = hasFocus();
    for (int i = 0; i < kActions; ++i) {
        const QRectF back = QRectF(g.actions[i]);
        const qreal radius = back.height() / 2;
        // The pressed action keeps its highlight when the pointer slides off it, until the button
        // is released.
        if (i == m_hoverPart || i == m_pressPart) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor::fromRgba(scheme.surfaceContainerHighest));
            painter.drawRoundedRect(back, radius, radius);
        }
        // Inset by one pixel so that the two-pixel pen stays within the action's rectangle.
        if (focused && i == m_focusPart) {
            painter.setPen(QPen(QColor::fromRgba(scheme.primary), 2));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(back.adjusted(1, 1, -1, -1), radius - 1, radius - 1);
        }
        const int iconSize = i == int(Action::add) ? 22 : 16;
        const QRect &box = g.actions[i];
        icons.actions[i].paint(&painter,
            QRect(box.x() + (box.width() - iconSize) / 2, box.y() + (box.height() - iconSize) / 2, iconSize,
                iconSize));
    }
    if (focused && m_focusPart < 0) {
        // The focus ring: the card's outline drawn again in the primary colour.
        painter.setPen(QPen(QColor::fromRgba(scheme.primary), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 13, 13);
    }
}

bool HoldingTile::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::HoverEnter:
    case QEvent::HoverMove: {
        // A repaint is asked for only when the pointer passes to another part, not on every move.
        const int part = actionAt(static_cast<QHoverEvent *>(event)->position().toPoint());
        if (part != m_hoverPart) {
            m_hoverPart = part;
            update();
        }
        break;
    }
    case QEvent::HoverLeave:
        if (m_hoverPart >= 0) {
            m_hoverPart = -1;
            update();
        }
        break;
    case QEvent::ToolTip: {
        auto *help = static_cast<QHelpEvent *>(event);
        const int part = actionAt(help->pos());
        // An action's tip comes first, then the stale mark's. Both pass their rectangle, so the
        // tip goes away when the pointer leaves it.
        if (part >= 0) {
            QToolTip::showText(help->globalPos(), m_texts.actions[part], this, actionRect(Action(part)));
            return true;
        }
        if (m_texts.stale && m_geometry && m_geometry->stale.contains(help->pos())) {
            QToolTip::showText(help->globalPos(), m_texts.staleTip, this, m_geometry->stale);
            return true;
        }
        QToolTip::hideText();
        // An ignored tooltip event goes on to the parent widgets, which may have a tip of their
        // own.
        event->ignore();
        return true;
    }
    default:
        break;
    }
    return QFrame::event(event);
}

void HoldingTile::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        // Only remembered here; what the press does is decided when the button is released.
        m_pressPart = actionAt(event->position().toPoint());
        if (m_pressPart >= 0)
            update();
    }
    QFrame::mousePressEvent(event);
}

void HoldingTile::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        // Cleared before anything is emitted, so the pressed state is over by the time a receiver
        // runs.
        const int pressed = std::exchange(m_pressPart, -1);
        const QPoint at = event->position().toPoint();
        if (pressed >= 0) {
            update();
            // An action runs when the press ends on it, as a button's does.
            if (actionAt(at) == pressed)
                press(Action(pressed));
            // A press that began on an action ends here even when released elsewhere, so sliding
            // off cancels it and does not open the editor.
            return;
        }
        // A press that began on no action counts as a click on the tile if it ends inside its
        // bounds.
        if (rect().contains(at)) {
            Q_EMIT editRequested(m_content.row.investmentId);
            return;
        }
    }
    QFrame::mouseReleaseEvent(event);
}

// With an action focused, Enter and Space both press it. On the tile itself they differ: Enter
// adds a transaction and Space edits the investment.
void HoldingTile::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (m_focusPart >= 0)
            press(Action(m_focusPart));
        else
            Q_EMIT addTransactionRequested(m_content.row.investmentId);
        return;
    case Qt::Key_Space:
        if (m_focusPart >= 0)
            press(Action(m_focusPart));
        else
            Q_EMIT editRequested(m_content.row.investmentId);
        return;
    case Qt::Key_Down:
    case Qt::Key_Up:
        // The tile's direct parent is the scrolled body, so the tab is looked for further up.
        // Outside a tab the arrow keys get the default handling.
        for (QWidget *w = parentWidget(); w; w = w->parentWidget())
            if (auto *holdings = qobject_cast<HoldingsTab *>(w)) {
                holdings->focusBeside(this, event->key() == Qt::Key_Down ? 1 : -1);
                return;
            }
        break;
    default:
        break;
    }
    QFrame::keyPressEvent(event);
}

void HoldingTile::focusInEvent(QFocusEvent *event)
{
    // Tab comes to the tile first, Shift+Tab to its last action; back from
    // another window or a popup, the focus stays where it was.
    if (event->reason() == Qt::BacktabFocusReason)
        m_focusPart = kActions - 1;
    else if (event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason)
        m_focusPart = -1;
    QFrame::focusInEvent(event);
    update();
}

// The index survives a switch of window or an opened popup, matching focusInEvent, which keeps it
// on return for the same two reasons.
void HoldingTile::focusOutEvent(QFocusEvent *event)
{
    if (event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason)
        m_focusPart = -1;
    QFrame::focusOutEvent(event);
    update();
}

// Tab goes from -1 through 0, 1, 2 and 3, and only then to the next widget; Shift+Tab runs the
// same way back. Returning true tells Qt that the key was used inside the tile.
bool HoldingTile::focusNextPrevChild(bool next)
{
    // The actions stand in the focus chain after the tile, as buttons would.
    if (hasFocus()) {
        if (next && m_focusPart < kActions - 1) {
            setFocusedPart(m_focusPart + 1);
            return true;
        }
        if (!next && m_focusPart > -1) {
            setFocusedPart(m_focusPart - 1);
            return true;
        }
    }
    return QFrame::focusNextPrevChild(next);
}

// Fonts and styles change the measures, so everything is worked out again. A palette changes only
// colours, which are read at each paint.
void HoldingTile::changeEvent(QEvent *event)
{
    QFrame::changeEvent(event);
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::FontChange)
        relayout();
    else if (event->type() == QEvent::PaletteChange)
        update();
}

// The cached geometry holds its width and is replaced by the next paint if that differs, so a
// repaint is enough.
void HoldingTile::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    update();
}

// ---- the tab -------------------------------------------------------------------

HoldingsTab::HoldingsTab(PortfolioLists &lists, PortfolioPageCells &area, QWidget *parent)
    : QWidget(parent)
    , m_lists(lists)
    , m_area(area)
{
    setObjectName(QStringLiteral("holdings-tab"));
    const AppLocalizations &table = l10n(this);
    const PortfolioTexts texts(table);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(this);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(m_scroll);
    auto *body = new QWidget(m_scroll);
    m_scroll->setWidget(body);
    // The page's surface shows through the list rather than three fills of it.
    for (QWidget *layer : {static_cast<QWidget *>(m_scroll), m_scroll->viewport(), body})
        transparent(layer);
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(8);

    // Summary.
    auto *summary = new QFrame(body);
    summary->setProperty("card", true);
    summary->setObjectName(QStringLiteral("holdings-summary"));
    m_summary = summary;
    auto *summaryColumn = new QVBoxLayout(summary);
    summaryColumn->setContentsMargins(16, 12, 16, 12);
    m_summaryFigures = new QWidget(summary);
    transparent(m_summaryFigures);
    summaryColumn->addWidget(m_summaryFigures);
    m_totalValue = styled(QStringLiteral("headlineSmall"), {}, m_summaryFigures);
    m_totalValue->setObjectName(QStringLiteral("holdings-total-value"));
    m_today = styled(QStringLiteral("titleMedium"), {}, m_summaryFigures);
    m_today->setObjectName(QStringLiteral("holdings-today"));
    m_gain = styled(QStringLiteral("titleMedium"), {}, m_summaryFigures);
    m_gain->setObjectName(QStringLiteral("holdings-gain"));
    auto *noteRow = new QHBoxLayout;
    noteRow->setSpacing(6);
    m_note = styled(QStringLiteral("bodySmall"), QStringLiteral("muted"), summary);
    m_note->setObjectName(QStringLiteral("holdings-conversion-note"));
    m_indicator = new design::FxFallbackIndicator(summary);
    m_indicator->setObjectName(QStringLiteral("fallbackIndicator"));
    noteRow->addWidget(m_note);
    noteRow->addWidget(m_indicator);
    noteRow->addStretch(1);
    summaryColumn->addLayout(noteRow);
    column->addWidget(summary);
    column->addSpacing(4);

    // Allocation.
    auto *allocation = new QFrame(body);
    allocation->setProperty("card", true);
    allocation->setObjectName(QStringLiteral("holdings-allocation"));
    m_allocation = allocation;
    auto *allocationColumn = new QVBoxLayout(allocation);
    allocationColumn->setContentsMargins(16, 12, 16, 12);
    allocationColumn->setSpacing(12);
    m_allocationTitle = new QWidget(allocation);
    transparent(m_allocationTitle);
    allocationColumn->addWidget(m_allocationTitle);
    m_modes = new QButtonGroup(this);
    m_modes->setObjectName(QStringLiteral("modeGroup"));
    m_modes->setExclusive(true);
    const std::pair<QString, AllocationMode> modes[]
        = {{texts.portfolioByInvestment(), AllocationMode::byInvestment},
            {texts.portfolioByAccount(), AllocationMode::byAccount},
            {texts.portfolioByType(), AllocationMode::byType}};
    for (const auto &[label, mode] : modes) {
        auto *segment = new QPushButton(label, m_allocationTitle);
        segment->setCheckable(true);
        segment->setProperty("segment", true);
        // The button's id is the mode's number; the click handler turns it back, and show finds
        // the segment to check by it.
        m_modes->addButton(segment, int(mode));
    }
    new design::SegmentedChoice(m_modes);
    // idClicked comes from clicks and not from setChecked, so show can check a segment without the
    // mode being reported back as a change.
    connect(
        m_modes, &QButtonGroup::idClicked, this, [this](int id) { Q_EMIT modeChanged(AllocationMode(id)); });
    m_tooFew = styled(QStringLiteral("bodySmall"), QStringLiteral("muted"), allocation);
    m_tooFew->setObjectName(QStringLiteral("holdings-allocation-too-few"));
    m_tooFew->setText(table.portfolioAllocationTooFew());
    m_pie = new design::MoneyPieChart(allocation);
    m_pie->setObjectName(QStringLiteral("pie"));
    m_pie->setFixedHeight(140);
    m_pie->setEmptyText(texts.portfolioNoData());
    allocationColumn->addWidget(m_tooFew);
    allocationColumn->addWidget(m_pie);
    column->addWidget(allocation);
    column->addSpacing(4);

    // Holdings heading and its switch.
    auto *heading = new QHBoxLayout;
    auto *title = styled(QStringLiteral("titleMedium"), {}, body);
    title->setText(table.portfolioHoldingsHeading());
    m_hideSoldOut = new QCheckBox(table.portfolioHideSoldOut(), body);
    m_hideSoldOut->setObjectName(QStringLiteral("holdings-hide-sold-out"));
    // Puts the box to the right of its words, at the column's edge.
    m_hideSoldOut->setLayoutDirection(Qt::RightToLeft);
    connect(m_hideSoldOut, &QCheckBox::toggled, this, [this](bool on) { Q_EMIT hideSoldOutChanged(on); });
    heading->addWidget(title);
    heading->addStretch(1);
    heading->addWidget(m_hideSoldOut);
    column->addLayout(heading);
    m_heldTiles = new QVBoxLayout;
    m_heldTiles->setSpacing(8);
    column->addLayout(m_heldTiles);
    // An empty spacer after the made tiles, given the height of the held rows that have none yet.
    // The watchlist has one of its own below.
    m_heldRest = new QWidget(body);
    m_heldRest->setObjectName(QStringLiteral("holdings-rest"));
    m_heldRest->setFixedHeight(0);
    column->addWidget(m_heldRest);
    column->addSpacing(12);
    m_watchHeading = styled(QStringLiteral("titleMedium"), {}, body);
    m_watchHeading->setObjectName(QStringLiteral("watchlistHeading"));
    m_watchHeading->setText(table.portfolioWatchlistHeading());
    column->addWidget(m_watchHeading);
    m_watchTiles = new QVBoxLayout;
    m_watchTiles->setSpacing(8);
    column->addLayout(m_watchTiles);
    m_watchRest = new QWidget(body);
    m_watchRest->setObjectName(QStringLiteral("watchlist-rest"));
    m_watchRest->setFixedHeight(0);
    column->addWidget(m_watchRest);
    // Tiles are made as they come into view: scrolled to, or brought there
    // by a layout that settles or a view that grows without a scroll.
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { growIntoView(kAhead); });
    // A spacer that moves or a viewport that changes size can bring empty room into view without
    // any scrolling; eventFilter looks out for both.
    m_heldRest->installEventFilter(this);
    m_watchRest->installEventFilter(this);
    m_scroll->viewport()->installEventFilter(this);
    column->addStretch(1);
    // Builds the summary's and the allocation title's layouts, which the code above leaves out, so
    // both exist before the first resize.
    arrange();
}

// Reads the layouts rather than the map, so the order is the one on screen: held tiles first, then
// the watchlist.
QList<HoldingTile *> HoldingsTab::tiles() const
{
    QList<HoldingTile *> out;
    for (QVBoxLayout *box : {m_heldTiles, m_watchTiles})
        for (int i = 0; i < box->count(); ++i)
            if (auto *tile = qobject_cast<HoldingTile *>(box->itemAt(i)->widget()))
                out.push_back(tile);
    return out;
}

// Null both for an investment without a tile and for one whose widget is already gone, as the map
// does not keep widgets alive.
HoldingTile *HoldingsTab::tileOf(std::int64_t investmentId) const
{
    const auto it = m_tiles.find(investmentId);
    return it == m_tiles.end() ? nullptr : it->second.data();
}

// A new tile is only connected and recorded here. Content, place in a layout and visibility are
// left to placeTiles.
HoldingTile *HoldingsTab::tileFor(std::int64_t id)
{
    if (HoldingTile *tile = tileOf(id))
        return tile;
    auto *tile = new HoldingTile(m_scroll->widget());
    connect(tile, &HoldingTile::editRequested, this, &HoldingsTab::editRequested);
    connect(tile, &HoldingTile::viewTransactionsRequested, this, &HoldingsTab::viewTransactionsRequested);
    connect(tile, &HoldingTile::addTransactionRequested, this, &HoldingsTab::addTransactionRequested);
    connect(tile, &HoldingTile::openRequested, this, &HoldingsTab::openRequested);
    // Deletion is not passed on like the others: the tab runs it itself. The symbol is read when
    // the signal arrives, so it is the one then shown.
    connect(tile, &HoldingTile::deleteRequested, this, [this, tile](std::int64_t investmentId) {
        design::run(this, deleteInvestment(investmentId, tile->content().row.symbol));
    });
    m_tiles[id] = tile;
    return tile;
}

// Brings the whole tab up to date from one snapshot: splits the rows, fills the cards, rebuilds
// the tile contents and places the tiles in view. It may be called again and again; tiles are
// reused by investment.
void HoldingsTab::show(
    const PortfolioSnapshot &snapshot, const QList<HoldingRow> &rows, bool hideSoldOut, AllocationMode mode)
{
    const AppLocalizations &table = l10n(this);
    const PortfolioTexts texts(table);
    QList<HoldingRow> held;
    QList<HoldingRow> watched;
    for (const HoldingRow &row : rows)
        (row.hasTransactions ? held : watched).push_back(row);
    // Only rows with transactions are converted and totalled; watched rows have no part in the
    // cards.
    const QHash<std::int64_t, ConvertedHolding> converted = convertPositions(
        held, snapshot.accountCurrencies, snapshot.baseCurrencyId, snapshot.rates, snapshot.same);
    const HoldingsTotals totals
        = holdingsTotals(held, converted, snapshot.baseCurrencyId, snapshot.same, snapshot.codes());

    // Summary.
    m_summary->setVisible(!held.isEmpty());
    m_allocation->setVisible(!held.isEmpty());
    const MoneyStyle &base = snapshot.baseStyle;
    m_totalValue->setText(base.format(totals.value));
    // QString::number writes a point whatever the language, so the percentage is passed through
    // withDecimalMark to match the amounts beside it.
    m_today->setText(signedText(base, totals.today) + QStringLiteral(" (")
        + withDecimalMark(QString::number(totals.todayPercent, 'f', 1), base.marks) + QStringLiteral("%)"));
    paintFigure(m_today, !totals.today.isNegative());
    m_gain->setText(signedText(base, totals.gain));
    paintFigure(m_gain, !totals.gain.isNegative());
    if (totals.anyConverted) {
        // Without a code for the base currency, the note falls back to words that name none.
        const QString code = snapshot.baseCurrencyId ? snapshot.codeOf(snapshot.baseCurrencyId) : QString();
        m_note->setText(code.isEmpty() ? table.portfolioConvertedToBase() : table.dashConvertedTo(code));
        m_note->show();
        m_indicator->setCodes(totals.convertedOneToOne, totals.countedAtCost);
        m_indicator->setVisible(!totals.convertedOneToOne.isEmpty() || !totals.countedAtCost.isEmpty());
    } else {
        m_note->hide();
        m_indicator->hide();
    }

    // Allocation.
    if (QAbstractButton *segment = m_modes->button(int(mode)); segment && !segment->isChecked())
        segment->setChecked(true);
    const QList<AllocationSlice> slices = allocationSlices(mode, held, snapshot.directory.accountNames, texts,
        [&converted](const HoldingRow &row) { return converted.value(row.investmentId).value; });
    // With fewer than two slices there is nothing to compare, so a note takes the chart's place.
    m_tooFew->setVisible(slices.size() < 2);
    m_pie->setVisible(slices.size() >= 2);
    if (slices.size() >= 2) {
        const design::FinanceColors finance
            = design::FinanceColors::palette(design::schemeOf(this).brightness, false);
        // The list has at least one colour, so the modulo below cannot divide by zero. With more
        // slices than colours, the colours start again from the first.
        const std::vector<QRgb> palette
            = finance.chartSeries.empty() ? std::vector<QRgb> {finance.positive} : finance.chartSeries;
        QList<design::PieSlice> pie;
        for (qsizetype i = 0; i < slices.size(); ++i)
            pie.push_back({slices[i].label, slices[i].value.toDouble(),
                QColor::fromRgba(palette[std::size_t(i) % palette.size()])});
        m_pie->setSlices(pie);
        m_pie->setSemanticLabel(mode == AllocationMode::byInvestment
                ? table.portfolioAllocationSemanticsByInvestment()
                : mode == AllocationMode::byAccount ? table.portfolioAllocationSemanticsByAccount()
                                                    : table.portfolioAllocationSemanticsByType());
    }
    {
        // toggled also fires for changes made in code; without the blocker, showing the stored
        // setting would report it back as a change by the user.
        const QSignalBlocker quiet(m_hideSoldOut);
        m_hideSoldOut->setChecked(hideSoldOut);
    }

    // Every row's tile content; tiles are made only for the rows in view.
    m_contents.clear();
    // Held rows are stored first and watched ones after them. placeTiles relies on this order,
    // with m_heldCount as the border between the two lists.
    m_contents.reserve(std::size_t(rows.size()));
    for (const QList<HoldingRow> *list : {&held, &watched})
        for (const HoldingRow &row : *list) {
            // The mark needs both currencies to be known and to differ even after sameCurrencyId
            // has mapped them, so two entries it maps to the same id count as one currency.
            const bool convertedMark = row.currencyId && snapshot.baseCurrencyId
                && sameCurrencyId(snapshot.same, *row.currencyId)
                    != sameCurrencyId(snapshot.same, *snapshot.baseCurrencyId);
            m_contents.push_back({.row = row,
                .style = row.currencyId ? snapshot.styleOf(row.currencyId) : snapshot.baseStyle,
                .convertedMark = convertedMark,
                .linkSiteId
                = row.linkSite && !row.linkSite->isEmpty() ? *row.linkSite : snapshot.defaultLinkSite,
                .today = snapshot.today,
                .dates = snapshot.dates});
        }
    m_heldCount = int(held.size());
    // The tiles the window shows below the cards (told by their size hints,
    // as the first show is not laid out yet), then more as the list scrolls.
    constexpr int kSmallestTile = 56;
    // Both cards are hidden when nothing is held, so they take no room then.
    const int above
        = held.isEmpty() ? 0 : m_summary->sizeHint().height() + m_allocation->sizeHint().height() + 64;
    const int below = m_scroll->viewport()->height() + m_scroll->verticalScrollBar()->value() - above;
    // With a viewport of 700, no scrolling and 420 above, 280 / 56 gives 5 and two more make 7
    // tiles. The count does not go down here, so a refresh keeps the tiles already scrolled to.
    m_made = std::max(m_made, 2 + std::max(0, below) / kSmallestTile);
    placeTiles();
    // Once laid out: what the estimate left empty in the window, nothing ahead yet.
    QTimer::singleShot(0, this, [this] { growIntoView(0); });
    m_watchHeading->setVisible(!watched.isEmpty());
}

// Makes the widgets match the first m_made contents: tiles are taken out of the wrong list, then
// filled and put in order, then those no longer wanted are dropped and the spacers sized for the
// rest.
void HoldingsTab::placeTiles()
{
    // m_made may exceed the number of rows, for instance after the list has become shorter.
    const int made = std::min(m_made, int(m_contents.size()));
    // Tiles, patched in place: a tile keeps its widget while its investment stays.
    std::map<std::int64_t, bool> keep;
    // A tile that moves between the lists leaves its old one first.
    for (int i = 0; i < made; ++i)
        if (HoldingTile *tile = tileOf(m_contents[std::size_t(i)].row.investmentId))
            (i < m_heldCount ? m_watchTiles : m_heldTiles)->removeWidget(tile);
    for (int i = 0; i < made; ++i) {
        const HoldingTile::Content &content = m_contents[std::size_t(i)];
        QVBoxLayout *box = i < m_heldCount ? m_heldTiles : m_watchTiles;
        // The position within the row's own list: with 20 held rows, content 22 is the watchlist's
        // third tile, at 2.
        const int at = i < m_heldCount ? i : i - m_heldCount;
        HoldingTile *tile = tileFor(content.row.investmentId);
        tile->setContent(content);
        // The tiles before this one are already in place, so inserting at this index is correct,
        // and a tile that stands right is not touched.
        if (box->indexOf(tile) != at) {
            box->removeWidget(tile);
            box->insertWidget(at, tile);
        }
        // The 32 are the column's left and right margins of 16 each; arrange takes off the same.
        tile->setAvailableWidth(m_scroll->viewport()->width() - 32);
        tile->show();
        keep[content.row.investmentId] = true;
    }
    // Drops the tiles whose investment is not among the rows just placed, be it deleted, hidden or
    // pushed further down the list.
    for (auto it = m_tiles.begin(); it != m_tiles.end();) {
        if (!keep.contains(it->first)) {
            if (it->second) {
                m_heldTiles->removeWidget(it->second);
                m_watchTiles->removeWidget(it->second);
                it->second->hide();
                // Deleted only when control is back in the event loop, so a tile still handling an
                // event or a signal is not freed under it.
                it->second->deleteLater();
            }
            it = m_tiles.erase(it);
        } else {
            ++it;
        }
    }
    // The rows not yet made keep their room, so the scroll bar tells the whole list.
    const int step = tileStep();
    const int heldLeft = std::max(0, m_heldCount - made);
    // With 30 rows, 20 of them held, 7 made tiles leave 13 held and 10 watched rows. With 24 made,
    // no held rows are left and 6 watched ones are.
    const int watchLeft = int(m_contents.size()) - m_heldCount - std::max(0, made - m_heldCount);
    m_heldRest->setFixedHeight(heldLeft * step);
    m_watchRest->setFixedHeight(watchLeft * step);
}

// The room one unmade row is taken to need: the first tile's height and the spacing, or 64 and the
// spacing when there are no tiles. Stacked tiles can differ in height, so the spacers are an
// estimate that is corrected as tiles are made.
int HoldingsTab::tileStep() const
{
    const QList<HoldingTile *> shown = tiles();
    return (shown.isEmpty() ? 64 : shown.front()->sizeHint().height()) + m_heldTiles->spacing();
}

// Held at zero because m_made can be larger than the list.
int HoldingsTab::rowsLeft() const
{
    return std::max(0, int(m_contents.size()) - m_made);
}

// Makes enough tiles to fill the window and the given distance below it, then looks again once
// they are laid out. This ends when no rows are left or the remaining spacer starts below that
// point.
void HoldingsTab::growIntoView(int ahead)
{
    if (rowsLeft() == 0)
        return;
    const int bottom = m_scroll->verticalScrollBar()->value() + m_scroll->viewport()->height();
    // The first room still empty: the held rest, else the watchlist's.
    QWidget *rest = m_heldRest->height() > 0 ? m_heldRest : m_watchRest;
    // The spacer's position and bottom are both measured within the scrolled body, so they can be
    // compared directly.
    if (rest->height() == 0 || rest->y() > bottom + ahead)
        return;
    const int step = tileStep();
    // With bottom at 900, 240 ahead, the spacer at 1000 and a step of 67, 140 / 67 gives 2 and one
    // more makes 3. The added row covers a part of a tile and makes sure that each pass gets
    // further.
    const int wanted = (bottom + ahead - rest->y()) / std::max(step, 1) + 1;
    m_made += std::min(wanted, rowsLeft());
    placeTiles();
    // Laid out at the next turn; a jump far down may want more then.
    QTimer::singleShot(0, this, [this, ahead] { growIntoView(ahead); });
}

// Moves the focus by a step through both lists as if they were one. At either end of the rows it
// stays where it is.
void HoldingsTab::focusBeside(HoldingTile *tile, int step)
{
    QList<HoldingTile *> shown = tiles();
    qsizetype at = shown.indexOf(tile);
    if (at < 0)
        return;
    // The next row may exist without a tile. A batch is made first, and the list and the index are
    // read anew because placing tiles may have changed them.
    if (at + step >= shown.size() && rowsLeft() > 0) {
        m_made += std::min(kTileBatch, rowsLeft());
        placeTiles();
        shown = tiles();
        at = shown.indexOf(tile);
    }
    const qsizetype next = at + step;
    if (next < 0 || next >= shown.size())
        return;
    // A tile just made has no position until the layout has run, and scrolling to it below needs
    // one.
    m_scroll->widget()->layout()->activate();
    // With this reason focusInEvent puts the focus on the tile itself and not on one of its
    // actions.
    shown[next]->setFocus(Qt::OtherFocusReason);
    m_scroll->ensureWidgetVisible(shown[next], 0, 8);
}

// The symbol is taken by value because the coroutine goes on after its caller has returned, and a
// reference might no longer be valid then.
QCoro::Task<void> HoldingsTab::deleteInvestment(std::int64_t id, QString symbol)
{
    // The tab may be destroyed while the deletion is under way; the guard tells afterwards whether
    // it still exists.
    const auto self = m_life.guard(this);
    PortfolioLists *lists = &m_lists;
    UndoStack *undo = &m_area.document().undo();
    auto deleting = lists->deleteInvestment(id);
    co_await std::move(deleting);
    // Members must not be touched once the tab is gone. The undo entry is then left out, though
    // the deletion has been done.
    if (!self)
        co_return;
    // The page's lists live with the page: the undo writes through the state's own.
    Cell<DocumentDatabase *> *database = &m_area.document().database();
    undo->push(l10n(this).accountsMovedToTrash(symbol), [database, id]() -> QCoro::Task<void> {
        // A local of the undo's own coroutine, so it lasts until the restoring it started has
        // finished.
        PortfolioLists restore(*database);
        auto restoring = restore.restoreInvestment(id);
        co_await std::move(restoring);
    });
}

bool HoldingsTab::eventFilter(QObject *watched, QEvent *event)
{
    // A spacer moves when the layout settles or the content above it changes height. The response
    // waits for the event loop, as making tiles here would alter the layout while it is being
    // applied.
    const bool moved = event->type() == QEvent::Move && (watched == m_heldRest || watched == m_watchRest);
    if ((moved || (event->type() == QEvent::Resize && watched == m_scroll->viewport())) && rowsLeft() > 0)
        QTimer::singleShot(0, this, [this] { growIntoView(0); });
    return QWidget::eventFilter(watched, event);
}

void HoldingsTab::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    arrange();
}

// Tells the tiles their room at every call, but rebuilds the two card headings only when the width
// crosses kSummaryWide.
void HoldingsTab::arrange()
{
    const int available = m_scroll->viewport()->width() - 32;
    for (const auto &[id, tile] : m_tiles)
        if (tile)
            tile->setAvailableWidth(available);
    const bool wide = available >= kSummaryWide;
    // The form alone is not enough: on the first call it may already match while no layout has
    // been made yet.
    if (wide == m_wideTop && m_summaryFigures->layout())
        return;
    m_wideTop = wide;
    const PortfolioTexts texts(l10n(this));
    // Summary figures: the blocks are made once; each form only lays them out.
    delete m_summaryFigures->layout();
    const auto stat = [this](const QString &label, QLabel *value) {
        // A value label starts out directly under the figures' widget and is moved into its block
        // on the first call. A different parent therefore means that the block exists and can be
        // used again.
        if (value->parentWidget() != m_summaryFigures)
            return value->parentWidget();
        auto *block = new QWidget(m_summaryFigures);
        block->setObjectName(QStringLiteral("stat"));
        transparent(block);
        auto *column = new QVBoxLayout(block);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(2);
        auto *caption = styled(QStringLiteral("bodySmall"), QStringLiteral("muted"), block);
        caption->setText(label);
        value->setParent(block);
        column->addWidget(caption);
        column->addWidget(value);
        // setParent hides a widget, so the label has to be shown again.
        value->show();
        return block;
    };
    QWidget *valueBlock = stat(texts.portfolioTotalValue(), m_totalValue);
    QWidget *todayBlock = stat(texts.portfolioToday(), m_today);
    QWidget *gainBlock = stat(texts.portfolioTotalGain(), m_gain);
    // The earlier layout had to be deleted first, as Qt does not accept a second one on the same
    // widget. Deleting a layout leaves the widgets it arranged alive, so the blocks can be added
    // to the new one.
    if (wide) {
        auto *row = new QHBoxLayout(m_summaryFigures);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(24);
        row->addWidget(valueBlock, 1);
        row->addWidget(todayBlock);
        row->addWidget(gainBlock);
    } else {
        auto *column = new QVBoxLayout(m_summaryFigures);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(8);
        column->addWidget(valueBlock);
        auto *pair = new QHBoxLayout;
        pair->setSpacing(24);
        pair->addWidget(todayBlock);
        pair->addWidget(gainBlock);
        pair->addStretch(1);
        column->addLayout(pair);
    }
    // Allocation title.
    delete m_allocationTitle->layout();
    // Looked up by its object name so that it is made once and only moved between layouts
    // afterwards.
    QLabel *title = m_allocationTitle->findChild<QLabel *>(QStringLiteral("allocation-title"));
    if (!title) {
        title = styled(QStringLiteral("titleMedium"), {}, m_allocationTitle);
        title->setObjectName(QStringLiteral("allocation-title"));
        title->setText(texts.portfolioAllocation());
    }
    // Made anew each time, because the previous one was deleted with the layout that held it; the
    // buttons themselves stay.
    auto *segments = new QHBoxLayout;
    segments->setSpacing(0);
    for (QAbstractButton *b : m_modes->buttons())
        segments->addWidget(b);
    if (wide) {
        auto *row = new QHBoxLayout(m_allocationTitle);
        row->setContentsMargins(0, 0, 0, 0);
        row->addWidget(title);
        row->addStretch(1);
        row->addLayout(segments);
    } else {
        auto *column = new QVBoxLayout(m_allocationTitle);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(8);
        column->addWidget(title);
        // Takes up the rest of the line, so the buttons keep together at the left instead of
        // spreading across the card.
        segments->addStretch(1);
        column->addLayout(segments);
    }
}

} // namespace tl::ui
