/*
 * Shows one report as a scrolling page with a title, action buttons, an optional chart and a
 * table, and offers export, printing and drill-down. A new report enters through show(), which
 * keeps a copy, updates the chart, feeds the grid to the table model and then fits the columns.
 * The table is sized to its full height so that the page scrolls vertically, while a separate bar
 * at the foot mirrors the table's sideways position. Resizes and style changes lead back to the
 * layout steps, which reuse the remembered column widths. The user's actions work on the kept
 * report and the callbacks given at construction.
 */
#include "tl_ui_reports/report_view.h"

#include "tl_design/color_scheme.h"
#include "tl_design/failure_report.h"
#include "tl_design/flow_layout.h"
#include "tl_design/gauge_and_reveal.h"
#include "tl_design/icons.h"
#include "tl_design/list_actions.h"
#include "tl_design/money_charts.h"
#include "tl_design/theme.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"

#include <QBoxLayout>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTableView>
#include <QTimer>
#include <QToolButton>

#include <numeric>

namespace tl::ui {
namespace {

// Below this the view's buttons wrap under the title, and pie panels stack.
constexpr int kHeaderRowWidth = 560;

// The icon is coloured once, from the parent's scheme at the time of creation, so the parent must
// already be the widget whose colours apply.
QPushButton *actionButton(const QString &text, design::IconName icon, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setAccessibleName(text);
    button->setIcon(design::icon(icon, QColor::fromRgba(design::schemeOf(parent).primary)));
    button->setIconSize(QSize(18, 18));
    return button;
}

QString panelTitle(const AppLocalizations &texts, reports::PiePanel::Title title)
{
    switch (title) {
    case reports::PiePanel::Title::income:
        return texts.reportsIncome();
    case reports::PiePanel::Title::expense:
        return texts.reportsExpense();
    case reports::PiePanel::Title::expenseByPayee:
        return texts.reportsExpenseByPayee();
    }
    return {};
}

} // namespace

// ---- the grid model ---------------------------------------------------------

ReportGridModel::ReportGridModel(QObject *parent)
    : QAbstractTableModel(parent)
{
}

// Replaces the grid with the smallest signals that fit. An equal grid does nothing and different
// columns reset the model; otherwise rows are added or removed at the end and the kept ones are
// announced as changed, which spares views a full reset.
void ReportGridModel::setGrid(reports::ReportGrid grid)
{
    if (grid == m_grid)
        return;
    if (grid.columns != m_grid.columns) {
        beginResetModel();
        m_grid = std::move(grid);
        endResetModel();
        ++m_resets;
        return;
    }
    // The old count must be taken before the grid is replaced. Both counts include the totals row.
    const int before = rowCount();
    const int after = int(grid.rows.size()) + (grid.totals ? 1 : 0);
    if (after < before) {
        beginRemoveRows({}, after, before - 1);
        // Between the begin and end calls the model must shrink to exactly the announced size.
        // Going from 5 rows with totals (6) to 3 with totals (4) removes rows 4 and 5: the old
        // rows are cut to 4 and the totals dropped, so rowCount() gives 4 until the new grid moves
        // in.
        m_grid.rows.resize(std::min(m_grid.rows.size(), std::size_t(after)));
        m_grid.totals.reset();
        endRemoveRows();
    }
    const int kept = std::min(before, after);
    // When growing from 4 to 6, rows 4 and 5 are announced as new, whatever moved inside the grid;
    // the change signal below covers rows 0 to 3.
    if (after > before) {
        beginInsertRows({}, before, after - 1);
        m_grid = std::move(grid);
        endInsertRows();
    } else {
        m_grid = std::move(grid);
    }
    if (kept > 0)
        Q_EMIT dataChanged(index(0, 0), index(kept - 1, columnCount() - 1));
}

// The totals have no place in the row list: they show as one extra row straight after it, so their
// index equals the number of report rows.
bool ReportGridModel::isTotalsRow(int row) const
{
    return m_grid.totals && row == int(m_grid.rows.size());
}

bool ReportGridModel::isBoldRow(int row) const
{
    return m_grid.boldRows.contains(row);
}

void ReportGridModel::setFutureRows(std::set<int> rows)
{
    m_future = std::move(rows);
}

void ReportGridModel::setTint(QColor tint)
{
    m_tint = tint;
    // Only bold rows are painted with the tint, so without any there is nothing to repaint.
    if (!m_grid.boldRows.empty())
        Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1), {Qt::BackgroundRole});
}

int ReportGridModel::rowCount(const QModelIndex &parent) const
{
    // A table has no child items, so a valid parent must give 0.
    return parent.isValid() ? 0 : int(m_grid.rows.size()) + (m_grid.totals ? 1 : 0);
}

int ReportGridModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_grid.columns.size());
}

QVariant ReportGridModel::data(const QModelIndex &index, int role) const
{
    // The guard covers the row and column lookups below, including the reading of the optional
    // totals, which isTotalsRow confirms first.
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount())
        return {};
    const int row = index.row();
    const bool totals = isTotalsRow(row);
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: {
        const QStringList &cells = totals ? *m_grid.totals : m_grid.rows[std::size_t(row)];
        // A row with fewer cells than there are columns reads as empty text here instead of going
        // out of range.
        return cells.value(index.column());
    }
    case Qt::TextAlignmentRole: {
        // The numeric flags may be fewer than the columns; a column without a flag is aligned left
        // as text.
        const bool numeric = std::size_t(index.column()) < m_grid.numeric.size()
            && m_grid.numeric[std::size_t(index.column())];
        return QVariant::fromValue(Qt::AlignVCenter | (numeric ? Qt::AlignRight : Qt::AlignLeft));
    }
    case Qt::FontRole:
        // Bold is tested first, so a future row that is also bold is not shown in italics.
        if (totals || isBoldRow(row)) {
            QFont bold;
            bold.setWeight(QFont::Bold);
            return bold;
        }
        if (!totals && m_future.contains(row)) {
            QFont italic;
            italic.setItalic(true);
            return italic;
        }
        return {};
    case Qt::ForegroundRole:
        // Without a valid muted colour the cell returns nothing and the view's own text colour
        // applies.
        if (!totals && m_future.contains(row) && m_muted.isValid())
            return m_muted;
        return {};
    case Qt::BackgroundRole:
        if (!totals && isBoldRow(row) && m_tint.isValid())
            return m_tint;
        return {};
    default:
        return {};
    }
}

QVariant ReportGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount())
        return {};
    if (role == Qt::DisplayRole)
        return m_grid.columns[section];
    if (role == Qt::TextAlignmentRole) {
        // Same rule as for the cells, so that a heading stands on the same side as the values
        // below it.
        const bool numeric
            = std::size_t(section) < m_grid.numeric.size() && m_grid.numeric[std::size_t(section)];
        return QVariant::fromValue(Qt::AlignVCenter | (numeric ? Qt::AlignRight : Qt::AlignLeft));
    }
    return {};
}

// ---- the view -----------------------------------------------------------------

ReportView::ReportView(Actions actions, QWidget *parent)
    : QScrollArea(parent)
    , m_actions(std::move(actions))
{
    const AppLocalizations &texts = l10n(this);
    setObjectName(QStringLiteral("report-view"));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_content = new QWidget(this);
    auto *column = new QVBoxLayout(m_content);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(0);

    m_header = new QWidget(m_content);
    m_titlePart = new QWidget(m_header);
    auto *titleRow = new QHBoxLayout(m_titlePart);
    titleRow->setContentsMargins(0, 0, 0, 0);
    titleRow->setSpacing(8);
    m_title = new QLabel(m_titlePart);
    m_title->setObjectName(QStringLiteral("report-title"));
    m_title->setProperty("textStyle", QStringLiteral("titleLarge"));
    // As wide as its text, down to 40 when the row is short; the fallback
    // mark follows it 8 after.
    m_title->setMinimumWidth(40);
    m_title->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    titleRow->addWidget(m_title);
    m_fallback = new design::FxFallbackIndicator(m_titlePart);
    titleRow->addWidget(m_fallback);
    titleRow->addStretch(1);

    m_buttons = new QWidget(m_header);
    auto *flow = new design::FlowLayout(m_buttons, 8, 8);
    m_star = new QToolButton(m_buttons);
    m_star->setObjectName(QStringLiteral("report-add-favorite"));
    m_star->setToolTip(texts.reportsAddToFavorites());
    m_star->setAccessibleName(texts.reportsAddToFavorites());
    m_star->setIcon(design::icon(design::IconName::star, QColor::fromRgba(design::schemeOf(this).primary)));
    m_star->setIconSize(QSize(18, 18));
    m_star->setFixedSize(44, 44);
    // Without a callback the star stays visible but disabled. Print is treated the same way, while
    // the export buttons stay enabled because exportAs can fall back to the system's file chooser.
    m_star->setEnabled(bool(m_actions.addToFavorites));
    flow->addWidget(m_star);
    m_csv = actionButton(texts.reportsCsv(), design::IconName::table, m_buttons);
    m_csv->setObjectName(QStringLiteral("report-csv"));
    m_html = actionButton(texts.reportsHtml(), design::IconName::html, m_buttons);
    m_html->setObjectName(QStringLiteral("report-html"));
    m_txt = actionButton(texts.reportsTxt(), design::IconName::notes, m_buttons);
    m_txt->setObjectName(QStringLiteral("report-txt"));
    m_print = actionButton(texts.reportsPrint(), design::IconName::print, m_buttons);
    m_print->setObjectName(QStringLiteral("report-print"));
    m_print->setEnabled(bool(m_actions.print));
    for (QPushButton *b : {m_csv, m_html, m_txt, m_print}) {
        flow->addWidget(b);
        // Their width is known only once the theme has polished them.
        b->installEventFilter(this);
    }
    column->addWidget(m_header);
    column->addSpacing(16);

    m_chart = new QWidget(m_content);
    m_chart->setObjectName(QStringLiteral("report-chart"));
    // The layout is installed on the chart area here and found again through layout() in
    // showChart, which fills and empties it.
    new QVBoxLayout(m_chart);
    m_chart->layout()->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_chart);
    // The gap is a widget of its own, not layout spacing, so that it can be hidden along with the
    // chart.
    m_chartSpace = new QWidget(m_content);
    m_chartSpace->setFixedHeight(20);
    column->addWidget(m_chartSpace);

    m_tableStack = new QStackedWidget(m_content);
    m_table = new QTableView(m_tableStack);
    m_table->setObjectName(QStringLiteral("report-table"));
    m_model = new ReportGridModel(m_table);
    m_table->setModel(m_model);
    m_table->verticalHeader()->hide();
    m_table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Its sideways bar is the view's, below.
    m_table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setWordWrap(false);
    m_table->setShowGrid(false);
    m_table->horizontalHeader()->setHighlightSections(false);
    m_table->horizontalHeader()->setStretchLastSection(false);
    // The table must not size itself by its contents; stretchTable sets the height through the
    // stack around it.
    m_table->setSizeAdjustPolicy(QAbstractScrollArea::AdjustIgnored);
    m_tableStack->addWidget(m_table);
    m_empty = new QLabel(texts.reportsNoDataForPeriod(), m_tableStack);
    m_empty->setObjectName(QStringLiteral("report-no-data"));
    m_empty->setProperty("textStyle", QStringLiteral("bodyMedium"));
    m_empty->setContentsMargins(16, 16, 16, 16);
    m_empty->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_tableStack->addWidget(m_empty);
    column->addWidget(m_tableStack);
    // The stack's width decides how much the first column can take, so its resizes are watched in
    // eventFilter.
    m_tableStack->installEventFilter(this);
    column->addSpacing(14);
    column->addStretch(1);
    setWidget(m_content);
    // The table's sideways bar, always shown and pinned at the view's foot,
    // so a long table can be scrolled sideways wherever it is scrolled to.
    m_sideways = new QScrollBar(Qt::Horizontal, this);
    m_sideways->setObjectName(QStringLiteral("report-table-horizontal-scrollbar"));
    // Reserves a strip below the viewport for the sideways bar; resizeEvent places the bar in it.
    setViewportMargins(0, 0, 0, m_sideways->sizeHint().height());
    // The table's own bar stays hidden but still holds the real scroll range and position, which
    // the visible one copies.
    QScrollBar *own = m_table->horizontalScrollBar();
    m_sideways->setRange(own->minimum(), own->maximum());
    connect(own, &QScrollBar::rangeChanged, m_sideways, [this, own](int min, int max) {
        m_sideways->setRange(min, max);
        m_sideways->setPageStep(own->pageStep());
        m_sideways->setSingleStep(own->singleStep());
    });
    // The two bars drive each other. This does not loop, because a scroll bar emits valueChanged
    // only when its value really changes.
    connect(own, &QScrollBar::valueChanged, m_sideways, &QScrollBar::setValue);
    connect(m_sideways, &QScrollBar::valueChanged, own, &QScrollBar::setValue);

    const design::ColorScheme scheme = design::schemeOf(this);
    // A scheme value of 0 counts as not set, and the plain surface colour is used in its place.
    QColor tint
        = QColor::fromRgba(scheme.surfaceContainerHighest ? scheme.surfaceContainerHighest : scheme.surface);
    tint.setAlphaF(0.5f);
    m_model->setTint(tint);
    // Future rows as the register writes its future bills: muted, still 4.5:1.
    m_model->setMuted(QColor::fromRgb(scheme.onSurfaceVariant));

    connect(m_table, &QTableView::clicked, this, [this](const QModelIndex &index) { tapped(index.row()); });
    connect(m_table, &QTableView::activated, this, [this](const QModelIndex &index) { tapped(index.row()); });
    connect(m_star, &QToolButton::clicked, this, [this] {
        if (m_actions.addToFavorites)
            m_actions.addToFavorites();
    });
    connect(
        m_csv, &QPushButton::clicked, this, [this] { design::run(this, exportAs(QStringLiteral("csv"))); });
    connect(
        m_html, &QPushButton::clicked, this, [this] { design::run(this, exportAs(QStringLiteral("html"))); });
    connect(
        m_txt, &QPushButton::clicked, this, [this] { design::run(this, exportAs(QStringLiteral("txt"))); });
    connect(m_print, &QPushButton::clicked, this, [this] { design::run(this, print()); });
    // Must come after the title, buttons and chart area exist, since it reads all of them.
    layoutHeader();
}

void ReportView::show(const reports::ReportData &report, bool showEmpty)
{
    // Taps, exports and printing happen later and read this copy, so they do not depend on the
    // caller keeping its report alive.
    m_report = report;
    m_title->setText(report.title);
    m_title->setToolTip(report.title);
    m_fallback->setCodes(report.fallbackCodes);
    m_fallback->setVisible(!report.fallbackCodes.isEmpty());
    showChart(report.chart);
    // Handed over before the grid, so that views asking for cells again after setGrid's signals
    // already find the new set.
    m_model->setFutureRows(report.futureRows);
    m_model->setGrid(report.grid);
    // With showEmpty a grid without rows still shows the table, and thus its column headings,
    // instead of the no-data label.
    const bool rows = !report.grid.rows.empty() || showEmpty;
    m_tableStack->setCurrentWidget(rows ? static_cast<QWidget *>(m_table) : m_empty);
    m_table->setCursor(report.drillDown ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // Has to be last: it measures the model's new contents and checks which page of the stack is
    // current.
    fitTable();
}

// Measures the natural column widths, adds 24 to each and remembers them. Later resizes start from
// these numbers, so the extra given to the first column never builds up.
void ReportView::fitTable()
{
    m_table->resizeColumnsToContents();
    m_columnWidths.clear();
    for (int c = 0; c < m_model->columnCount(); ++c)
        m_columnWidths.push_back(m_table->columnWidth(c) + 24);
    stretchTable();
}

void ReportView::stretchTable()
{
    if (m_tableStack->currentWidget() != m_table) {
        m_tableStack->setFixedHeight(m_empty->sizeHint().height());
        return;
    }
    // The first column takes what the view has to spare; a wider table scrolls sideways.
    const int available = m_tableStack->width() - 2 * m_table->frameWidth();
    // For example, widths of 120, 80 and 80 need 280; with 600 available the first column becomes
    // 120 + 320 = 440. With only 200 available the spare is cut off at 0, and the columns keep
    // their widths.
    const int need = std::accumulate(m_columnWidths.begin(), m_columnWidths.end(), 0);
    for (int c = 0; c < int(m_columnWidths.size()); ++c)
        m_table->setColumnWidth(
            c, m_columnWidths[std::size_t(c)] + (c == 0 ? std::max(0, available - need) : 0));
    // The whole table stands in the page; the view scrolls, not the table.
    const int height = m_table->horizontalHeader()->height() + m_table->verticalHeader()->length()
        + 2 * m_table->frameWidth();
    // This can resize the stack and bring control back here through the event filter; with the
    // height already right, it settles.
    m_tableStack->setFixedHeight(height);
}

void ReportView::tapped(int row)
{
    if (!m_report || !m_report->drillDown || !m_actions.drillDown)
        return;
    // Totals and bold rows do not drill down. The range check also keeps a stale or negative row
    // away from the lookup below, which uses the kept report and not the model.
    if (m_model->isTotalsRow(row) || m_model->isBoldRow(row) || row < 0
        || row >= int(m_report->grid.rows.size()))
        return;
    const QStringList &cells = m_report->grid.rows[std::size_t(row)];
    // The callback is given the text of the first column, so that cell has to identify the row.
    if (!cells.isEmpty())
        m_actions.drillDown(cells.first());
}

// Keeps the existing chart widgets when the new chart is of the same kind, and for pies also has
// the same number of panels, and only gives them new data. Otherwise the old widgets are deleted
// and new ones built.
void ReportView::showChart(const reports::ReportChart &chart)
{
    QLayout *box = m_chart->layout();
    const AppLocalizations &texts = l10n(this);
    const bool hasChart = !std::holds_alternative<std::monostate>(chart);
    m_chart->setVisible(hasChart);
    m_chartSpace->setVisible(hasChart);
    if (const auto *bars = std::get_if<reports::BarChart>(&chart)) {
        auto *widget = m_chart->findChild<design::MoneyBarChart *>();
        if (!widget || m_chart->findChildren<design::MoneyPieChart *>().size() > 0) {
            // Taking an item out of a layout frees neither the item nor its widget, so both are
            // deleted by hand. The widget goes first, as it is reached through the item.
            while (QLayoutItem *item = box->takeAt(0)) {
                delete item->widget();
                delete item;
            }
            widget = new design::MoneyBarChart(m_chart);
            widget->setSemanticLabel(texts.reportsBarChart());
            box->addWidget(widget);
        }
        widget->setFixedHeight(bars->height);
        widget->setBars(
            bars->labels, bars->values, QColor::fromRgba(bars->positive), QColor::fromRgba(bars->negative));
        return;
    }
    const auto *pies = std::get_if<reports::PieCharts>(&chart);
    QList<design::MoneyPieChart *> existing = m_chart->findChildren<design::MoneyPieChart *>();
    // A report without a chart comes in here too and returns after the clearing, so the pies
    // pointer is never null further down.
    if (!pies || existing.size() != pies->panels.size() || m_chart->findChild<design::MoneyBarChart *>()) {
        while (QLayoutItem *item = box->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        // The pointers found earlier were deleted with the old widgets and must not be used again.
        existing.clear();
        if (!pies)
            return;
        auto *row = new QWidget(m_chart);
        auto *panels = new QBoxLayout(QBoxLayout::LeftToRight, row);
        panels->setContentsMargins(0, 0, 0, 0);
        panels->setSpacing(16);
        for (const reports::PiePanel &panel : pies->panels) {
            auto *card = new QFrame(row);
            card->setObjectName(QStringLiteral("report-pie-panel"));
            card->setFrameShape(QFrame::StyledPanel);
            auto *inside = new QVBoxLayout(card);
            inside->setContentsMargins(16, 16, 16, 16);
            inside->setSpacing(12);
            auto *heading = new QLabel(panelTitle(texts, panel.title), card);
            heading->setProperty("textStyle", QStringLiteral("titleMedium"));
            inside->addWidget(heading);
            auto *pie = new design::MoneyPieChart(card);
            pie->setFixedHeight(pie->fullHeight());
            pie->setEmptyText(texts.reportsNoData());
            pie->setSemanticLabel(texts.reportsPieChart());
            inside->addWidget(pie);
            panels->addWidget(card, 1);
            existing.push_back(pie);
        }
        box->addWidget(row);
    }
    // Charts and panels are paired by position; the check above ensures that there are equally
    // many of them.
    for (qsizetype i = 0; i < pies->panels.size(); ++i) {
        QList<design::PieSlice> slices;
        for (const reports::ChartSlice &s : pies->panels[i].slices)
            slices.push_back({s.label, s.value, QColor::fromRgba(s.color)});
        existing[i]->setSlices(std::move(slices));
    }
    // A newly built row starts left to right, and this call stacks its panels if the view is
    // narrow.
    layoutHeader();
}

void ReportView::resizeEvent(QResizeEvent *event)
{
    QScrollArea::resizeEvent(event);
    // Under the table's columns, in the margin left below the viewport.
    const QRect view = viewport()->geometry();
    const int bar = m_sideways->sizeHint().height();
    // The 20 and 40 repeat the page's side margins. For a viewport 600 wide and 400 high at the
    // origin, the bar starts at x 20 and y 400 and is 560 wide; bottom() is the last row inside,
    // hence the 1.
    m_sideways->setGeometry(view.left() + 20, view.bottom() + 1, std::max(0, view.width() - 40), bar);
    layoutHeader();
}

bool ReportView::eventFilter(QObject *watched, QEvent *event)
{
    // The stack and the four text buttons share this filter. Nothing is swallowed: the events are
    // passed on to the base class.
    if (watched == m_tableStack) {
        if (event->type() == QEvent::Resize)
            stretchTable();
        return QScrollArea::eventFilter(watched, event);
    }
    if (event->type() == QEvent::Polish || event->type() == QEvent::StyleChange
        || event->type() == QEvent::FontChange)
        QTimer::singleShot(0, this, [this] { layoutHeader(); });
    return QScrollArea::eventFilter(watched, event);
}

void ReportView::layoutHeader()
{
    // The 40 is the page's left and right margin. A viewport of 600 leaves 560 and gets one row;
    // 599 leaves 559 and is stacked.
    const int available = viewport()->width() - 40;
    const bool oneRow = available >= kHeaderRowWidth;
    if (!m_header->layout() || oneRow != m_oneRow) {
        // A widget accepts no second layout while it has one, so the old one goes first. Deleting
        // a layout leaves its widgets alive, and they are added to the new one below.
        delete m_header->layout();
        QBoxLayout *box = oneRow ? static_cast<QBoxLayout *>(new QHBoxLayout(m_header))
                                 : static_cast<QBoxLayout *>(new QVBoxLayout(m_header));
        box->setContentsMargins(0, 0, 0, 0);
        box->setSpacing(8);
        box->addWidget(m_titlePart, oneRow ? 1 : 0);
        box->addWidget(m_buttons, 0);
        m_oneRow = oneRow;
    }
    // In the title's row the buttons keep one line: the flow alone would give way to the title.
    // Measured as the flow places them: a fixed-size button's own hint is not its width.
    QLayout *flow = m_buttons->layout();
    const QMargins margins = flow->contentsMargins();
    // Each button counts with its hinted width plus 8. Five buttons of 44, 90, 90, 90 and 90 give
    // 404 + 40 = 444, besides the margins.
    int need = margins.left() + margins.right();
    for (int i = 0; i < flow->count(); ++i)
        need += flow->itemAt(i)->sizeHint().width() + 8;
    // Below the threshold the minimum is lifted, which lets the buttons wrap.
    m_buttons->setMinimumWidth(oneRow ? need : 0);
    // The first direct child is either the row of pie panels or the bar chart; the cast leaves
    // anything without a box layout alone.
    if (auto *row = m_chart->findChild<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        if (auto *panels = qobject_cast<QBoxLayout *>(row->layout()))
            panels->setDirection(
                available >= kHeaderRowWidth ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
}

// The extension is taken by value because the coroutine may be suspended while saving, after the
// caller's argument is gone.
QCoro::Task<void> ReportView::exportAs(QString extension)
{
    if (!m_report)
        co_return;
    // A local copy, so that a show() during the save cannot change what is being exported.
    const reports::ReportData report = *m_report;
    reports::SaveFileChooser chooser
        = m_actions.saveFile ? m_actions.saveFile : reports::systemSaveFileChooser(this);
    auto saving = design::saveGridExport(
        this, report.title, report.csvGrid(), std::move(extension), report.grid, std::move(chooser));
    co_await saving;
}

QCoro::Task<void> ReportView::print()
{
    // Checks the callback again, although the button is disabled without one, because calling an
    // empty function would throw.
    if (!m_report || !m_actions.print)
        co_return;
    auto printing = m_actions.print(m_report->grid, m_report->title);
    co_await printing;
}

} // namespace tl::ui
