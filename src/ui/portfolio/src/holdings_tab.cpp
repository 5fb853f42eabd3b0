#include "tl_ui_portfolio/portfolio_page.h"

#include "tl_core/enums.h"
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
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace tl::ui {

namespace {

constexpr int kTileWide = 560;
// How far below the window tiles are made before they scroll into it.
constexpr int kAhead = 240;
constexpr int kSummaryWide = 520;

QLabel *styled(const QString &textStyle, const QString &tone, QWidget *parent)
{
    auto *label = new QLabel(parent);
    if (!textStyle.isEmpty())
        label->setProperty("textStyle", textStyle);
    if (!tone.isEmpty())
        label->setProperty("tone", tone);
    return label;
}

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

QToolButton *actionButton(const QString &label, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setToolTip(label);
    button->setAccessibleName(label);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

QString signedText(const MoneyStyle &style, const Decimal &value)
{
    return (value.isNegative() ? QString() : QStringLiteral("+")) + style.format(value);
}

} // namespace

// ---- the tile ------------------------------------------------------------------

HoldingTile::HoldingTile(QWidget *parent)
    : QFrame(parent)
{
    setProperty("card", true);
    setFocusPolicy(Qt::StrongFocus);
    setObjectName(QStringLiteral("holding-tile"));
    const PortfolioTexts texts(l10n(this));
    m_text = new QWidget(this);
    transparent(m_text);
    auto *text = new QVBoxLayout(m_text);
    text->setContentsMargins(0, 0, 0, 0);
    text->setSpacing(2);
    m_title = styled(QStringLiteral("bodyMedium"), {}, m_text);
    m_title->setObjectName(QStringLiteral("holding-title"));
    m_subtitle = styled(QStringLiteral("bodySmall"), QStringLiteral("variant"), m_text);
    m_subtitle->setObjectName(QStringLiteral("holding-subtitle"));
    m_title->setWordWrap(true);
    m_subtitle->setWordWrap(true);
    text->addWidget(m_title);
    text->addWidget(m_subtitle);

    m_priceColumn = new QWidget(this);
    transparent(m_priceColumn);
    auto *price = new QVBoxLayout(m_priceColumn);
    price->setContentsMargins(0, 0, 0, 0);
    price->setSpacing(2);
    auto *firstLine = new QHBoxLayout;
    firstLine->setSpacing(4);
    m_stale = new QLabel(m_priceColumn);
    m_stale->setObjectName(QStringLiteral("holding-stale"));
    m_converted = new QLabel(m_priceColumn);
    m_converted->setObjectName(QStringLiteral("holding-converted"));
    m_price = styled(QStringLiteral("bodyMedium"), {}, m_priceColumn);
    m_price->setObjectName(QStringLiteral("holding-price"));
    firstLine->addStretch(1);
    firstLine->addWidget(m_stale);
    firstLine->addWidget(m_converted);
    firstLine->addWidget(m_price);
    m_figure = styled(QStringLiteral("bodySmall"), {}, m_priceColumn);
    m_figure->setObjectName(QStringLiteral("holding-figure"));
    m_figure->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    price->addLayout(firstLine);
    price->addWidget(m_figure);

    m_actions = new QWidget(this);
    transparent(m_actions);
    auto *actions = new QHBoxLayout(m_actions);
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(2);
    m_open = actionButton(texts.portfolioOpenOnWeb(), m_actions);
    m_open->setObjectName(QStringLiteral("holding-open"));
    m_view = actionButton(texts.portfolioViewTransactions(), m_actions);
    m_view->setObjectName(QStringLiteral("holding-view"));
    m_add = actionButton(texts.portfolioAddTransaction(), m_actions);
    m_add->setObjectName(QStringLiteral("holding-add"));
    m_add->setIconSize(QSize(22, 22));
    m_delete = actionButton(texts.portfolioDeleteInvestment(), m_actions);
    m_delete->setObjectName(QStringLiteral("holding-delete"));
    for (QToolButton *b : {m_open, m_view, m_add, m_delete})
        actions->addWidget(b);
    paintIcons();

    connect(m_open, &QToolButton::clicked, this, [this] {
        if (!m_address.isEmpty())
            Q_EMIT openRequested(m_address);
    });
    connect(m_view, &QToolButton::clicked, this,
        [this] { Q_EMIT viewTransactionsRequested(m_content.row.investmentId); });
    connect(m_add, &QToolButton::clicked, this,
        [this] { Q_EMIT addTransactionRequested(m_content.row.investmentId); });
    connect(m_delete, &QToolButton::clicked, this, [this] { Q_EMIT deleteRequested(m_content.row.investmentId); });
    arrange(true);
}

void HoldingTile::paintIcons()
{
    const QColor muted = QColor::fromRgba(design::schemeOf(this).onSurfaceVariant);
    const QColor primary = QColor::fromRgba(design::schemeOf(this).primary);
    m_open->setIcon(design::icon(design::IconName::globe, muted));
    m_view->setIcon(design::icon(design::IconName::receipt, muted));
    m_add->setIcon(design::icon(design::IconName::add, primary));
    m_delete->setIcon(design::icon(design::IconName::trash, muted));
    m_stale->setPixmap(design::icon(design::IconName::history, muted).pixmap(14, 14));
    m_converted->setPixmap(design::icon(design::IconName::syncAlt, muted).pixmap(14, 14));
}

void HoldingTile::paintEvent(QPaintEvent *event)
{
    QFrame::paintEvent(event);
    if (!hasFocus())
        return;
    // The focus ring: the card's outline drawn again in the primary colour.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor::fromRgba(design::schemeOf(this).primary), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 13, 13);
}

void HoldingTile::changeEvent(QEvent *event)
{
    QFrame::changeEvent(event);
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::PaletteChange)
        paintIcons();
}

void HoldingTile::setContent(const Content &content)
{
    if (m_arranged && content == m_content)
        return;
    m_content = content;
    const AppLocalizations &table = l10n(this);
    const HoldingRow &row = content.row;
    m_title->setText((row.symbol + QStringLiteral("  ") + row.name).trimmed());
    m_subtitle->setText(holdingSubtitleParts(table, row, content.style).join(QStringLiteral("  ·  ")));
    m_subtitle->setVisible(!m_subtitle->text().isEmpty());
    const bool stale = isStale(row, content.today);
    m_stale->setVisible(stale);
    m_stale->setToolTip(stale ? table.portfolioPriceAsOf(content.dates.shortText(*row.priceDate)) : QString());
    m_converted->setVisible(content.convertedMark);
    m_price->setText(row.price ? content.style.format(*row.price) : QStringLiteral("—"));
    const TileFigure figure = holdingFigure(table, row, content.style);
    m_figure->setText(figure.text);
    paintFigure(m_figure, figure.positive);
    const TileLink link = holdingLink(table, row, content.linkSiteId);
    m_address = link.address;
    m_open->setToolTip(link.label);
    m_open->setAccessibleName(link.label);
    setAccessibleName(m_title->text());
    m_arranged = true;
}

void HoldingTile::arrange(bool wide)
{
    m_wide = wide;
    delete layout();
    if (!m_trailing) {
        m_trailing = new QWidget(this);
        m_trailing->setObjectName(QStringLiteral("holding-trailing"));
        m_trailing->setFixedWidth(336);
        transparent(m_trailing);
        auto *line = new QHBoxLayout(m_trailing);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(8);
    }
    auto *line = static_cast<QHBoxLayout *>(m_trailing->layout());
    while (line->count() > 0)
        delete line->takeAt(0);
    if (wide) {
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(16, 10, 12, 10);
        row->setSpacing(12);
        row->addWidget(m_text, 1);
        line->addStretch(1);
        line->addWidget(m_priceColumn);
        line->addWidget(m_actions);
        row->addWidget(m_trailing);
        m_trailing->show();
    } else {
        m_trailing->hide();
        m_priceColumn->setParent(this);
        m_actions->setParent(this);
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(16, 10, 12, 8);
        column->setSpacing(4);
        auto *first = new QHBoxLayout;
        first->setSpacing(8);
        first->addWidget(m_text, 1);
        first->addWidget(m_priceColumn, 0, Qt::AlignTop);
        column->addLayout(first);
        auto *second = new QHBoxLayout;
        second->addStretch(1);
        second->addWidget(m_actions);
        column->addLayout(second);
    }
    m_priceColumn->show();
    m_actions->show();
    m_title->setWordWrap(!wide);
    m_title->setMaximumHeight(wide ? QWIDGETSIZE_MAX : m_title->fontMetrics().lineSpacing() * 2 + 2);
    m_subtitle->setMaximumHeight(wide ? QWIDGETSIZE_MAX : m_subtitle->fontMetrics().lineSpacing() * 2 + 2);
}

void HoldingTile::setAvailableWidth(int width)
{
    const bool wide = width >= kTileWide;
    if (wide != m_wide)
        arrange(wide);
}

void HoldingTile::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        Q_EMIT editRequested(m_content.row.investmentId);
        return;
    }
    QFrame::mouseReleaseEvent(event);
}

void HoldingTile::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        Q_EMIT addTransactionRequested(m_content.row.investmentId);
        return;
    case Qt::Key_Space:
        Q_EMIT editRequested(m_content.row.investmentId);
        return;
    case Qt::Key_Down:
    case Qt::Key_Up:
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
    const std::pair<QString, AllocationMode> modes[] = {{texts.portfolioByInvestment(), AllocationMode::byInvestment},
        {texts.portfolioByAccount(), AllocationMode::byAccount}, {texts.portfolioByType(), AllocationMode::byType}};
    for (const auto &[label, mode] : modes) {
        auto *segment = new QPushButton(label, m_allocationTitle);
        segment->setCheckable(true);
        segment->setProperty("segment", true);
        m_modes->addButton(segment, int(mode));
    }
    new design::SegmentedChoice(m_modes);
    connect(m_modes, &QButtonGroup::idClicked, this, [this](int id) { Q_EMIT modeChanged(AllocationMode(id)); });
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
    m_hideSoldOut->setLayoutDirection(Qt::RightToLeft);
    connect(m_hideSoldOut, &QCheckBox::toggled, this, [this](bool on) { Q_EMIT hideSoldOutChanged(on); });
    heading->addWidget(title);
    heading->addStretch(1);
    heading->addWidget(m_hideSoldOut);
    column->addLayout(heading);
    m_heldTiles = new QVBoxLayout;
    m_heldTiles->setSpacing(8);
    column->addLayout(m_heldTiles);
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
    m_heldRest->installEventFilter(this);
    m_watchRest->installEventFilter(this);
    m_scroll->viewport()->installEventFilter(this);
    column->addStretch(1);
    arrange();
}

QList<HoldingTile *> HoldingsTab::tiles() const
{
    QList<HoldingTile *> out;
    for (QVBoxLayout *box : {m_heldTiles, m_watchTiles})
        for (int i = 0; i < box->count(); ++i)
            if (auto *tile = qobject_cast<HoldingTile *>(box->itemAt(i)->widget()))
                out.push_back(tile);
    return out;
}

HoldingTile *HoldingsTab::tileOf(std::int64_t investmentId) const
{
    const auto it = m_tiles.find(investmentId);
    return it == m_tiles.end() ? nullptr : it->second.data();
}

HoldingTile *HoldingsTab::tileFor(std::int64_t id)
{
    if (HoldingTile *tile = tileOf(id))
        return tile;
    auto *tile = new HoldingTile(m_scroll->widget());
    connect(tile, &HoldingTile::editRequested, this, &HoldingsTab::editRequested);
    connect(tile, &HoldingTile::viewTransactionsRequested, this, &HoldingsTab::viewTransactionsRequested);
    connect(tile, &HoldingTile::addTransactionRequested, this, &HoldingsTab::addTransactionRequested);
    connect(tile, &HoldingTile::openRequested, this, &HoldingsTab::openRequested);
    connect(tile, &HoldingTile::deleteRequested, this, [this, tile](std::int64_t investmentId) {
        design::run(this, deleteInvestment(investmentId, tile->content().row.symbol));
    });
    m_tiles[id] = tile;
    return tile;
}

void HoldingsTab::show(const PortfolioSnapshot &snapshot, const QList<HoldingRow> &rows, bool hideSoldOut,
    AllocationMode mode)
{
    const AppLocalizations &table = l10n(this);
    const PortfolioTexts texts(table);
    QList<HoldingRow> held;
    QList<HoldingRow> watched;
    for (const HoldingRow &row : rows)
        (row.hasTransactions ? held : watched).push_back(row);
    const QHash<std::int64_t, ConvertedHolding> converted = convertPositions(
        held, snapshot.accountCurrencies, snapshot.baseCurrencyId, snapshot.rates, snapshot.same);
    const HoldingsTotals totals
        = holdingsTotals(held, converted, snapshot.baseCurrencyId, snapshot.same, snapshot.codes());

    // Summary.
    m_summary->setVisible(!held.isEmpty());
    m_allocation->setVisible(!held.isEmpty());
    const MoneyStyle &base = snapshot.baseStyle;
    m_totalValue->setText(base.format(totals.value));
    m_today->setText(signedText(base, totals.today) + QStringLiteral(" (")
        + withDecimalMark(QString::number(totals.todayPercent, 'f', 1), base.marks) + QStringLiteral("%)"));
    paintFigure(m_today, !totals.today.isNegative());
    m_gain->setText(signedText(base, totals.gain));
    paintFigure(m_gain, !totals.gain.isNegative());
    if (totals.anyConverted) {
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
    m_tooFew->setVisible(slices.size() < 2);
    m_pie->setVisible(slices.size() >= 2);
    if (slices.size() >= 2) {
        const design::FinanceColors finance
            = design::FinanceColors::palette(design::schemeOf(this).brightness, false);
        const std::vector<QRgb> palette
            = finance.chartSeries.empty() ? std::vector<QRgb> {finance.positive} : finance.chartSeries;
        QList<design::PieSlice> pie;
        for (qsizetype i = 0; i < slices.size(); ++i)
            pie.push_back({slices[i].label, slices[i].value.toDouble(),
                QColor::fromRgba(palette[std::size_t(i) % palette.size()])});
        m_pie->setSlices(pie);
        m_pie->setSemanticLabel(mode == AllocationMode::byInvestment ? table.portfolioAllocationSemanticsByInvestment()
                : mode == AllocationMode::byAccount                  ? table.portfolioAllocationSemanticsByAccount()
                                                                     : table.portfolioAllocationSemanticsByType());
    }
    {
        const QSignalBlocker quiet(m_hideSoldOut);
        m_hideSoldOut->setChecked(hideSoldOut);
    }

    // Every row's tile content; tiles are made only for the rows in view.
    m_contents.clear();
    m_contents.reserve(std::size_t(rows.size()));
    for (const QList<HoldingRow> *list : {&held, &watched})
        for (const HoldingRow &row : *list) {
            const bool convertedMark = row.currencyId && snapshot.baseCurrencyId
                && sameCurrencyId(snapshot.same, *row.currencyId)
                    != sameCurrencyId(snapshot.same, *snapshot.baseCurrencyId);
            m_contents.push_back({.row = row,
                .style = row.currencyId ? snapshot.styleOf(row.currencyId) : snapshot.baseStyle,
                .convertedMark = convertedMark,
                .linkSiteId = row.linkSite && !row.linkSite->isEmpty() ? *row.linkSite : snapshot.defaultLinkSite,
                .today = snapshot.today,
                .dates = snapshot.dates});
        }
    m_heldCount = int(held.size());
    // The tiles the window shows below the cards (told by their size hints,
    // as the first show is not laid out yet), then more as the list scrolls.
    constexpr int kSmallestTile = 56;
    const int above = held.isEmpty() ? 0 : m_summary->sizeHint().height() + m_allocation->sizeHint().height() + 64;
    const int below = m_scroll->viewport()->height() + m_scroll->verticalScrollBar()->value() - above;
    m_made = std::max(m_made, 2 + std::max(0, below) / kSmallestTile);
    placeTiles();
    // Once laid out: what the estimate left empty in the window, nothing ahead yet.
    QTimer::singleShot(0, this, [this] { growIntoView(0); });
    m_watchHeading->setVisible(!watched.isEmpty());
}

void HoldingsTab::placeTiles()
{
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
        const int at = i < m_heldCount ? i : i - m_heldCount;
        HoldingTile *tile = tileFor(content.row.investmentId);
        tile->setContent(content);
        if (box->indexOf(tile) != at) {
            box->removeWidget(tile);
            box->insertWidget(at, tile);
        }
        tile->setAvailableWidth(m_scroll->viewport()->width() - 32);
        tile->show();
        keep[content.row.investmentId] = true;
    }
    for (auto it = m_tiles.begin(); it != m_tiles.end();) {
        if (!keep.contains(it->first)) {
            if (it->second) {
                m_heldTiles->removeWidget(it->second);
                m_watchTiles->removeWidget(it->second);
                it->second->hide();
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
    const int watchLeft = int(m_contents.size()) - m_heldCount - std::max(0, made - m_heldCount);
    m_heldRest->setFixedHeight(heldLeft * step);
    m_watchRest->setFixedHeight(watchLeft * step);
}

int HoldingsTab::tileStep() const
{
    const QList<HoldingTile *> shown = tiles();
    return (shown.isEmpty() ? 64 : shown.front()->sizeHint().height()) + m_heldTiles->spacing();
}

int HoldingsTab::rowsLeft() const
{
    return std::max(0, int(m_contents.size()) - m_made);
}

void HoldingsTab::growIntoView(int ahead)
{
    if (rowsLeft() == 0)
        return;
    const int bottom = m_scroll->verticalScrollBar()->value() + m_scroll->viewport()->height();
    // The first room still empty: the held rest, else the watchlist's.
    QWidget *rest = m_heldRest->height() > 0 ? m_heldRest : m_watchRest;
    if (rest->height() == 0 || rest->y() > bottom + ahead)
        return;
    const int step = tileStep();
    const int wanted = (bottom + ahead - rest->y()) / std::max(step, 1) + 1;
    m_made += std::min(wanted, rowsLeft());
    placeTiles();
    // Laid out at the next turn; a jump far down may want more then.
    QTimer::singleShot(0, this, [this, ahead] { growIntoView(ahead); });
}

void HoldingsTab::focusBeside(HoldingTile *tile, int step)
{
    QList<HoldingTile *> shown = tiles();
    qsizetype at = shown.indexOf(tile);
    if (at < 0)
        return;
    if (at + step >= shown.size() && rowsLeft() > 0) {
        m_made += std::min(kTileBatch, rowsLeft());
        placeTiles();
        shown = tiles();
        at = shown.indexOf(tile);
    }
    const qsizetype next = at + step;
    if (next < 0 || next >= shown.size())
        return;
    m_scroll->widget()->layout()->activate();
    shown[next]->setFocus(Qt::OtherFocusReason);
    m_scroll->ensureWidgetVisible(shown[next], 0, 8);
}

QCoro::Task<void> HoldingsTab::deleteInvestment(std::int64_t id, QString symbol)
{
    const auto self = m_life.guard(this);
    PortfolioLists *lists = &m_lists;
    UndoStack *undo = &m_area.document().undo();
    auto deleting = lists->deleteInvestment(id);
    co_await std::move(deleting);
    if (!self)
        co_return;
    // The page's lists live with the page: the undo writes through the state's own.
    Cell<DocumentDatabase *> *database = &m_area.document().database();
    undo->push(l10n(this).accountsMovedToTrash(symbol), [database, id]() -> QCoro::Task<void> {
        PortfolioLists restore(*database);
        auto restoring = restore.restoreInvestment(id);
        co_await std::move(restoring);
    });
}

bool HoldingsTab::eventFilter(QObject *watched, QEvent *event)
{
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

void HoldingsTab::arrange()
{
    const int available = m_scroll->viewport()->width() - 32;
    for (const auto &[id, tile] : m_tiles)
        if (tile)
            tile->setAvailableWidth(available);
    const bool wide = available >= kSummaryWide;
    if (wide == m_wideTop && m_summaryFigures->layout())
        return;
    m_wideTop = wide;
    const PortfolioTexts texts(l10n(this));
    // Summary figures.
    delete m_summaryFigures->layout();
    for (QWidget *old : m_summaryFigures->findChildren<QWidget *>(QStringLiteral("stat"), Qt::FindDirectChildrenOnly))
        old->deleteLater();
    const auto stat = [this](const QString &label, QLabel *value) {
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
        value->show();
        return block;
    };
    QWidget *valueBlock = stat(texts.portfolioTotalValue(), m_totalValue);
    QWidget *todayBlock = stat(texts.portfolioToday(), m_today);
    QWidget *gainBlock = stat(texts.portfolioTotalGain(), m_gain);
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
    QLabel *title = m_allocationTitle->findChild<QLabel *>(QStringLiteral("allocation-title"));
    if (!title) {
        title = styled(QStringLiteral("titleMedium"), {}, m_allocationTitle);
        title->setObjectName(QStringLiteral("allocation-title"));
        title->setText(texts.portfolioAllocation());
    }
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
        segments->addStretch(1);
        column->addLayout(segments);
    }
}

} // namespace tl::ui
