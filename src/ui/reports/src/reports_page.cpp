/*
 * Builds the reports page: a catalog or compact picker of report kinds, a filter bar and the
 * report itself. Controls never alter the report directly; they write to the shared report cells,
 * the bound cell then yields a new ShownReport, and showReport rebuilds the view and refills the
 * controls from it. The criteria and directory of the last shown report are kept, and handlers
 * that derive new criteria start from them, so they do nothing until a first report has arrived.
 * While the controls are being refilled a flag keeps their signals from being written back as
 * choices.
 */
#include "tl_ui_reports/reports_page.h"

#include "tl_core/time/clock.h"
#include "tl_design/bind.h"
#include "tl_design/color_scheme.h"
#include "tl_design/failure_report.h"
#include "tl_design/flow_layout.h"
#include "tl_design/gauge_and_reveal.h"
#include "tl_design/icons.h"
#include "tl_design/screen_marks.h"
#include "tl_design/theme.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"
#include "tl_l10n/texts/reports.h"
#include "tl_report_builder/filtered_report_view.h"
#include "tl_reports/budget_report.h"
#include "tl_state/areas/list_cells.h"
#include "tl_state/areas/navigation_cells.h"
#include "tl_state/areas/register_cells.h"
#include "tl_state/areas/reports/report_cells.h"
#include "tl_ui_reports/favorite_dialogs.h"
#include "tl_ui_reports/filter_dialogs.h"
#include "tl_ui_reports/report_filters.h"
#include "tl_ui_reports/report_view.h"

#include <QBoxLayout>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QTimer>
#include <QToolButton>

#include <array>

namespace tl::ui {
namespace {

// The filters button's icon, with a round badge of the number of active
// filters at its corner when there are any.
void showFilterBadge(QToolButton &button, int active)
{
    const design::ColorScheme scheme = design::schemeOf(&button);
    const qreal ratio = button.devicePixelRatioF();
    // The pixmap is sized in device pixels but painted in logical ones: at a ratio of 2 it holds
    // 48 by 48 pixels while the coordinates below still run from 0 to 24.
    QPixmap drawn(QSize(24, 24) * ratio);
    drawn.setDevicePixelRatio(ratio);
    drawn.fill(Qt::transparent);
    {
        // The painter has its own block so that it has finished with the pixmap before the icon is
        // made from it.
        QPainter p(&drawn);
        p.setRenderHint(QPainter::Antialiasing);
        design::icon(design::IconName::filter, QColor::fromRgba(scheme.primary))
            .paint(&p, QRect(0, 4, 20, 20));
        if (active > 0) {
            // The icon fills x 0 to 20 and y 4 to 24, the badge x 10 to 24 and y 0 to 14, so they
            // overlap at the top right and both stay inside the 24 by 24 pixmap.
            const QRectF badge(10, 0, 14, 14);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor::fromRgba(scheme.primary));
            p.drawEllipse(badge);
            QFont f = button.font();
            f.setPixelSize(9);
            f.setBold(true);
            p.setFont(f);
            p.setPen(QColor::fromRgba(scheme.onPrimary));
            // The circle has room for two characters: 9 is drawn as "9", 10 and more as "9+".
            p.drawText(badge, Qt::AlignCenter, active > 9 ? QStringLiteral("9+") : QString::number(active));
        }
    }
    button.setIcon(QIcon(drawn));
    // Keeps the exact count on the button, since the drawn text stops at "9+".
    button.setProperty("activeFilters", active);
}

using reports::ReportKind;

// At this width and more the catalog stands at the left; narrower, the picker on top.
constexpr int kCatalogWidth = 600;
// Catalog rows are told apart by which role holds data: report kinds use this one, favourites and
// the organize row use kFavoriteRole, and headings have neither.
constexpr int kKindRole = Qt::UserRole + 1;
// Used both as the spacing of the filter bar's layout and in the width sum of applyWidth, so the
// two stay in step.
constexpr int kFilterGap = 16;
constexpr int kFavoriteRole = Qt::UserRole + 2;

// The order of the catalog and the picker. Kinds of one group must stand next to each other,
// because fillCatalog starts a new heading each time the group changes. A kind left out here can
// be picked in neither list.
constexpr std::array<ReportKind, 13> kKinds {ReportKind::account, ReportKind::cashflow,
    ReportKind::last30Days, ReportKind::transactions, ReportKind::category, ReportKind::subcategory,
    ReportKind::categoryByMonth, ReportKind::subcategoryByMonth, ReportKind::payee, ReportKind::payeeByMonth,
    ReportKind::budgetCategory, ReportKind::budgetSubcategory, ReportKind::performanceByInvestments};

QWidget *divider(QWidget *parent, bool vertical)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(vertical ? QFrame::VLine : QFrame::HLine);
    line->setProperty("role", QStringLiteral("divider"));
    return line;
}

QCheckBox *labelledSwitch(const QString &text, QWidget *parent)
{
    auto *box = new QCheckBox(text, parent);
    box->setAccessibleName(text);
    return box;
}

// The period field, as wide as the compact filter bar leaves it.
class PeriodBox final : public QComboBox {
public:
    using QComboBox::QComboBox;
    void setHintWidth(int width)
    {
        // applyWidth runs on every resize of the filter bar, and updateGeometry asks that bar for
        // a new layout. Stopping at an unchanged width keeps the two from setting each other off
        // again and again.
        if (width == m_width)
            return;
        m_width = width;
        updateGeometry();
    }
    [[nodiscard]] QSize sizeHint() const override
    {
        QSize hint = QComboBox::sizeHint();
        // Zero or less means no wish, and the combo box's own hint stands. A positive width is
        // never taken below the minimum hint, so a very narrow bar cannot squeeze the box further
        // than that.
        if (m_width > 0)
            hint.setWidth(std::max(m_width, minimumSizeHint().width()));
        return hint;
    }

private:
    int m_width = 0;
};

} // namespace

QString reportKindLabel(const AppLocalizations &t, ReportKind kind)
{
    switch (kind) {
    case ReportKind::account:
        return t.reportsKindAccount();
    case ReportKind::cashflow:
        return t.reportsKindCashflow();
    case ReportKind::last30Days:
        return t.reportsKindLast30Days();
    case ReportKind::transactions:
        return t.reportsKindTransactions();
    case ReportKind::category:
        return t.reportsKindCategory();
    case ReportKind::subcategory:
        return t.reportsKindSubcategory();
    case ReportKind::categoryByMonth:
        return t.reportsKindCategoryByMonth();
    case ReportKind::subcategoryByMonth:
        return t.reportsKindSubcategoryByMonth();
    case ReportKind::payee:
        return t.reportsKindPayee();
    case ReportKind::payeeByMonth:
        return t.reportsKindPayeeByMonth();
    case ReportKind::budgetCategory:
        return t.reportsKindBudgetCategory();
    case ReportKind::budgetSubcategory:
        return t.reportsKindBudgetSubcategory();
    case ReportKind::performanceByInvestments:
        return t.reportsKindPerformanceByInvestments();
    }
    // Reached only by a value outside the enumerators above. With no default label, a compiler can
    // warn when a new kind has no case.
    return {};
}

// fillCatalog compares the returned text to find where a group begins, so two groups with the same
// text in some language would share a heading if they follow each other.
QString reportKindGroup(const AppLocalizations &t, ReportKind kind)
{
    switch (kind) {
    case ReportKind::account:
    case ReportKind::cashflow:
    case ReportKind::last30Days:
    case ReportKind::transactions:
        return t.reportsGroupGeneral();
    case ReportKind::category:
    case ReportKind::subcategory:
    case ReportKind::categoryByMonth:
    case ReportKind::subcategoryByMonth:
        return t.reportsGroupCategory();
    case ReportKind::payee:
    case ReportKind::payeeByMonth:
        return t.reportsGroupPayee();
    case ReportKind::budgetCategory:
    case ReportKind::budgetSubcategory:
        return t.reportsGroupBudget();
    case ReportKind::performanceByInvestments:
        return t.reportsGroupInvestment();
    }
    return {};
}

// Finds the categories meant by the first cell of a clicked row, matching by name because the cell
// carries only text. An empty result means the row names no category, and drillDown then leaves
// everything as it is.
QSet<std::int64_t> drillDownCategories(
    ReportKind kind, const QString &text, const QList<ReportDirectory::Named> &categories)
{
    QSet<std::int64_t> ids;
    const QString prefix = text + u':';
    for (const ReportDirectory::Named &c : categories) {
        // These kinds take a category together with all below it. "Food" matches "Food" and
        // "Food:Bakery" but not "Foodstuff", because the prefix ends in the colon.
        if (kind == ReportKind::category || kind == ReportKind::budgetCategory) {
            if (c.name == text || c.name.startsWith(prefix))
                ids.insert(c.id);
        } else if (c.name == text) {
            ids.insert(c.id);
            // A budget subcategory row takes every category of that exact name; the other kinds
            // stop at the first match.
            if (kind != ReportKind::budgetSubcategory)
                break;
        }
    }
    return ids;
}

// What the page keeps watched besides the cells it binds once.
ReportsPage::ReportsPage(Options options, QWidget *parent)
    : QWidget(parent)
    , m_options(options)
{
    const AppLocalizations &texts = l10n(this);
    setObjectName(QStringLiteral("reports-page"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // The shown report is bound to this inner widget, and the print key asks the same widget
    // whether data is on view. Both must go on naming m_content, or printing would be judged by
    // the wrong cover.
    m_content = new QWidget(this);
    outer->addWidget(m_content);

    auto *grid = new QGridLayout(m_content);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);

    m_catalog = new QListWidget(m_content);
    m_catalog->setObjectName(QStringLiteral("report-catalog"));
    m_catalog->setFixedWidth(210);
    m_catalog->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_catalog->setAccessibleName(texts.reportsKind());
    m_catalog->setFrameShape(QFrame::NoFrame);
    m_catalogDivider = divider(m_content, true);

    m_pickerRow = new QWidget(m_content);
    auto *pickerBox = new QHBoxLayout(m_pickerRow);
    pickerBox->setContentsMargins(12, 8, 12, 8);
    m_picker = new QComboBox(m_pickerRow);
    m_picker->setObjectName(QStringLiteral("report-picker"));
    m_picker->setAccessibleName(texts.reportsKind());
    m_picker->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_picker->setMinimumContentsLength(8);
    // Each entry carries its kind as data, so the handlers and fillCatalog find it by value and do
    // not depend on its position.
    for (const ReportKind kind : kKinds)
        m_picker->addItem(reportKindLabel(texts, kind), int(kind));
    pickerBox->addWidget(m_picker, 1);
    m_favoritesButton = new QToolButton(m_pickerRow);
    m_favoritesButton->setObjectName(QStringLiteral("report-favorites-menu"));
    m_favoritesButton->setToolTip(texts.reportsFavoriteReports());
    m_favoritesButton->setAccessibleName(texts.reportsFavoriteReports());
    m_favoritesButton->setIcon(
        design::icon(design::IconName::star, QColor::fromRgba(design::schemeOf(this).primary)));
    m_favoritesButton->setPopupMode(QToolButton::InstantPopup);
    m_favoritesButton->setProperty("iconMenu", true);
    // The menu starts empty and the button hidden; showFavorites fills the one and shows the other
    // once there are names.
    m_favoritesButton->setMenu(new QMenu(m_favoritesButton));
    m_favoritesButton->hide();
    pickerBox->addWidget(m_favoritesButton);
    m_pickerDivider = divider(m_content, false);

    auto *body = new QWidget(m_content);
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (m_options.reports.readsWholeLedgerNotice())
        column->addWidget(
            design::wholeLedgerDisclosureBanner(QStringLiteral("Reports"), m_options.reports, body));

    m_scopeBar = new QWidget(body);
    m_scopeBar->setObjectName(QStringLiteral("report-scope"));
    auto *scopeRow = new QHBoxLayout(m_scopeBar);
    scopeRow->setContentsMargins(12, 8, 12, 0);
    scopeRow->setSpacing(12);
    scopeRow->addWidget(new QLabel(texts.reportsScope(), m_scopeBar));
    // A button group is exclusive by default, so checking one scope button unchecks the other.
    m_scope = new QButtonGroup(m_scopeBar);
    m_scopePortfolio = new QPushButton(m_scopeBar);
    m_scopeAll = new QPushButton(texts.reportsConsolidated(), m_scopeBar);
    for (QPushButton *b : {m_scopePortfolio, m_scopeAll}) {
        b->setCheckable(true);
        m_scope->addButton(b);
        scopeRow->addWidget(b);
    }
    scopeRow->addStretch(1);
    column->addWidget(m_scopeBar);

    m_filterBar = new QWidget(body);
    m_filterBar->setObjectName(QStringLiteral("report-filter-bar"));
    auto *flow = new design::FlowLayout(m_filterBar, kFilterGap, 8);
    flow->setContentsMargins(12, 8, 12, 8);
    flow->setCentred(true);
    m_period = new PeriodBox(m_filterBar);
    m_period->setObjectName(QStringLiteral("report-period"));
    m_period->setAccessibleName(texts.reportsPeriod());
    flow->addWidget(m_period);
    m_filters = new QToolButton(m_filterBar);
    m_filters->setObjectName(QStringLiteral("report-filters"));
    m_filters->setToolTip(texts.reportsFilters());
    m_filters->setAccessibleName(texts.reportsFilters());
    m_filters->setIcon(
        design::icon(design::IconName::filter, QColor::fromRgba(design::schemeOf(this).primary)));
    m_filters->setIconSize(QSize(24, 24));
    flow->addWidget(m_filters);
    m_transfers = labelledSwitch(texts.reportsIncludeTransfers(), m_filterBar);
    m_transfers->setObjectName(QStringLiteral("report-transfers"));
    m_subtotals = labelledSwitch(texts.reportsShowSubtotals(), m_filterBar);
    m_subtotals->setObjectName(QStringLiteral("report-subtotals"));
    m_zeroRows = labelledSwitch(texts.reportsHideZeroRows(), m_filterBar);
    m_zeroRows->setObjectName(QStringLiteral("report-zero-rows"));
    for (QCheckBox *b : {m_transfers, m_subtotals, m_zeroRows})
        flow->addWidget(b);
    column->addWidget(m_filterBar);
    // The bar gets its width from the layouts, which can happen after the page's own resize has
    // been handled. Watching the bar itself lets applyWidth measure the width it really got.
    m_filterBar->installEventFilter(this);

    m_activeRow = new QWidget(body);
    m_activeRow->setObjectName(QStringLiteral("report-active-filters"));
    auto *activeBox = new QHBoxLayout(m_activeRow);
    activeBox->setContentsMargins(12, 0, 12, 4);
    m_activeLine = new QLabel(m_activeRow);
    m_activeLine->setObjectName(QStringLiteral("report-active-line"));
    m_activeLine->setProperty("textStyle", QStringLiteral("bodySmall"));
    m_activeLine->setWordWrap(true);
    activeBox->addWidget(m_activeLine, 1);
    m_clear = new QPushButton(texts.reportsClearFilters(), m_activeRow);
    m_clear->setObjectName(QStringLiteral("report-clear-filters"));
    m_clear->setFlat(true);
    activeBox->addWidget(m_clear);
    column->addWidget(m_activeRow);
    column->addWidget(divider(body, false));

    // The view knows nothing of the page and reaches it through these callbacks. Without a printer
    // the print callback stays null, so no coroutine is made that would have nothing to print
    // with.
    m_view = new ReportView(
        {.drillDown = [this](const QString &cell) { drillDown(cell); },
            .print = m_options.printer ? std::function<QCoro::Task<void>(reports::ReportGrid, QString)>(
                         [this](reports::ReportGrid g, QString t) {
                             return printReport(std::move(g), std::move(t));
                         })
                                       : nullptr,
            .addToFavorites = [this] { openAddFavorite(); },
            .saveFile = m_options.saveFile},
        body);
    m_view->setObjectName(QStringLiteral("report-view"));
    column->addWidget(m_view, 1);

    // The picker row spans all three columns above the rest. Below it the catalog, its divider and
    // the body share a row, and with no grid spacing the body takes the full width once the first
    // two are hidden.
    grid->addWidget(m_pickerRow, 0, 0, 1, 3);
    grid->addWidget(m_pickerDivider, 1, 0, 1, 3);
    grid->addWidget(m_catalog, 2, 0);
    grid->addWidget(m_catalogDivider, 2, 1);
    grid->addWidget(body, 2, 2);
    grid->setColumnStretch(2, 1);
    grid->setRowStretch(2, 1);

    // Every control writes the report state; the page rebuilds from it.
    connect(m_catalog, &QListWidget::itemActivated, this, [this](QListWidgetItem *item) {
        if (const QVariant kind = item->data(kKindRole); kind.isValid())
            selectKind(ReportKind(kind.toInt()));
        else if (const QVariant favorite = item->data(kFavoriteRole); favorite.isValid()) {
            // An empty favourite name marks the organize row that fillCatalog adds after the
            // favourites.
            if (favorite.toString().isEmpty())
                openOrganizeFavorites();
            else
                openFavorite(favorite.toString());
        }
    });
    // A plain click is passed on as an activation, so mouse and keyboard share the handler above.
    connect(m_catalog, &QListWidget::itemClicked, this,
        [this](QListWidgetItem *item) { Q_EMIT m_catalog->itemActivated(item); });
    // The activated signal comes only from a person's choice and not from setCurrentIndex, so the
    // picker and the period box need no check of m_filling when they are refilled.
    connect(m_picker, &QComboBox::activated, this,
        [this](int index) { selectKind(ReportKind(m_picker->itemData(index).toInt())); });
    connect(m_period, &QComboBox::activated, this, [this](int index) {
        const QVariant type = m_period->itemData(index);
        if (!type.isValid())
            return; // the custom range item stands for what is chosen already
        // A new Period with nothing but its type, so the dates of an earlier custom range are not
        // carried along.
        writeCriteria({.period = Period {.type = PeriodType(type.toInt())}});
    });
    // Unlike activated, toggled also fires when showControls calls setChecked. Without the
    // m_filling check each rebuilt report could write criteria and so ask for another one.
    connect(m_transfers, &QCheckBox::toggled, this, [this](bool on) {
        if (!m_filling)
            writeCriteria({.includeTransfers = on});
    });
    connect(m_zeroRows, &QCheckBox::toggled, this, [this](bool on) {
        if (!m_filling)
            writeCriteria({.hideZeroRows = on});
    });
    // Goes through withSubtotalsChoice and not a plain field change, because whether subtotals are
    // on depends on the report kind as well as the criteria; showControls reads the answer back
    // with subtotalsOn.
    connect(m_subtotals, &QCheckBox::toggled, this, [this](bool on) {
        if (m_filling || !m_effective)
            return;
        m_options.reports.setCriteria(m_effective->withSubtotalsChoice(on));
    });
    connect(m_clear, &QPushButton::clicked, this, [this] {
        if (!m_effective)
            return;
        // The offered filters depend on the kind, so clearing works on the same set that the badge
        // and the line of active filters are drawn from.
        const ReportKind kind = m_options.reports.selectedReport().value();
        m_options.reports.setCriteria(withoutFilters(*m_effective, reports::offeredFilters(kind)));
    });
    // buttonClicked does not fire on setChecked, so showReport can mark the current scope without
    // writing it back.
    connect(m_scope, &QButtonGroup::buttonClicked, this,
        [this](QAbstractButton *button) { m_options.reports.consolidated().set(button == m_scopeAll); });
    connect(m_filters, &QToolButton::clicked, this, [this] { openFiltersPanel(); });

    ReportCells &cells = m_options.reports;
    // Looks the texts up when a failure is worded and not when the page is built, so it holds no
    // reference to them.
    const design::FailureWording wording
        = [this](const QString &sentence) { return l10n(this).reportsLoadFailed(sentence); };
    // The state computes the report; the page shows each one it gives.
    design::bind(
        m_content, cells.shown(m_options.clock), [this](const ShownReport &shown) { showReport(shown); },
        wording);
    // Nothing prints while the page waits for its rows or shows a failure.
    if (m_options.printKey)
        m_options.printKey(this, [this] {
            if (design::CellStateCover::shownOver(m_content) == design::CellStateCover::Shown::data)
                design::run(this, m_view->print());
        });
    // Each raise of the shell's Ctrl+D after the page was built opens the add dialog.
    auto seen = std::make_shared<std::optional<int>>();
    design::bind(this, cells.addFavoriteRequests(), [this, seen](int count) {
        // The first count only tells where the counter stood when the page was built. If that is
        // 3, nothing opens until it changes to 4. The last count sits behind a shared pointer so
        // that copies of this callback agree on it.
        const bool first = !seen->has_value();
        *seen = count;
        if (!first)
            openAddFavorite();
    });
    // While the favourites load or fail there are none to list, and nothing covers the page for them.
    auto *favoritesProbe = new QWidget(this);
    // The binding needs a widget to attach to; this one is never shown, so its loading and failure
    // states stay out of sight.
    favoritesProbe->hide();
    design::bind(favoritesProbe, cells.favorites(),
        [this](const reports::FavoriteReportList &list) { showFavorites(list.names()); });
    // Chooses between catalog and picker right away, without waiting for the first resize event.
    applyWidth();
}

ReportsPage::~ReportsPage() = default;

// Asks isHidden and not isVisible, so the answer follows what applyWidth chose even while the page
// itself is not on screen.
bool ReportsPage::catalogShown() const
{
    return !m_catalog->isHidden();
}

void ReportsPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    applyWidth();
}

// Makes two separate choices: the page's width decides between catalog and picker, and the filter
// bar's own width decides how the period box is sized. At 600 the catalog appears and takes 210,
// which leaves the bar under 390 wide, so a page can show the catalog and still have a compact
// bar.
void ReportsPage::applyWidth()
{
    const bool wide = width() >= kCatalogWidth;
    m_catalog->setVisible(wide);
    m_catalogDivider->setVisible(wide);
    m_pickerRow->setVisible(!wide);
    m_pickerDivider->setVisible(!wide);
    // Compact filter bar: the period takes the row beside the filters button.
    const int bar = m_filterBar->width();
    const bool compact = bar < 480;
    // In the compact bar the longest entry must not set the width of the box; in a wide bar it
    // may.
    m_period->setSizeAdjustPolicy(
        compact ? QComboBox::AdjustToMinimumContentsLengthWithIcon : QComboBox::AdjustToContents);
    const QMargins margins = m_filterBar->layout()->contentsMargins();
    // The cast holds because the constructor always makes m_period a PeriodBox. For a bar of 400
    // and a filters button 40 wide the period gets 400 - 12 - 12 - 16 - 40 = 320, just enough for
    // both to share one row. Passing 0 gives the box its natural width back.
    static_cast<PeriodBox *>(m_period)->setHintWidth(
        compact ? bar - margins.left() - margins.right() - kFilterGap - m_filters->sizeHint().width() : 0);
}

// Only listens: the event is passed on and still reaches the bar.
bool ReportsPage::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_filterBar && event->type() == QEvent::Resize)
        applyWidth();
    return QWidget::eventFilter(watched, event);
}

// Changes the cell and nothing else. The catalog, the picker and the view follow when the state
// gives the report for the new kind.
void ReportsPage::selectKind(ReportKind kind)
{
    m_options.reports.selectedReport().set(kind);
}

// Lays the changes over the criteria the report on screen was built with, so one toggle keeps
// every other setting as it is shown. Until there is such a report there is nothing to build on,
// and the change is dropped.
void ReportsPage::writeCriteria(const reports::CriteriaChanges &changes)
{
    if (!m_effective)
        return;
    m_options.reports.setCriteria(m_effective->copyWith(changes));
}

// Turns a click on a report row into the transactions report for the categories that row stands
// for.
void ReportsPage::drillDown(const QString &firstCell)
{
    if (!m_effective)
        return;
    const ReportKind kind = m_options.reports.selectedReport().value();
    const QSet<std::int64_t> ids = drillDownCategories(kind, firstCell, m_directory.categories);
    // An empty set must not go on as a category filter, so a cell that names no category leaves
    // the report alone.
    if (ids.isEmpty())
        return;
    // The same period given again, so it counts as chosen.
    m_options.reports.setCriteria(m_effective->copyWith(
        {.period = (*m_effective)->period, .useCategoriesFilter = true, .categoryIds = ids}));
    selectKind(ReportKind::transactions);
}

// The grid and title are taken by value because the coroutine can outlive the caller's copies
// while it waits.
QCoro::Task<void> ReportsPage::printReport(reports::ReportGrid grid, QString title)
{
    if (!m_options.printer)
        co_return;
    // The page may be closed while the print job is still running. The guard is checked before the
    // page is used again, and a failure that comes after the page has gone is dropped.
    const auto self = m_life.guard(this);
    // printGrid works with the hand-off by reference, so it is owned here and lives until the wait
    // is over.
    const std::unique_ptr<reports::PrintHandOff> handOff = m_options.printer(this);
    try {
        auto printing = reports::printGrid(std::move(grid), std::move(title), m_options.clock, *handOff);
        co_await printing;
    } catch (...) {
        if (self)
            design::reportFailure(self.get(), std::current_exception());
    }
}

void ReportsPage::openFiltersPanel()
{
    if (!m_effective || findChild<ReportFiltersPanel *>())
        return;
    ReportCells &cells = m_options.reports;
    // The panel is given the cells and not m_effective, so the stored criteria are first brought
    // into line with what the report on screen uses. When they already agree nothing is written,
    // which saves a needless change.
    if (!cells.criteria().value().isSameAs(*m_effective))
        cells.setCriteria(*m_effective);
    ReportFiltersPanel::Lists lists;
    const std::int64_t portfolio = m_options.reports.sources().lists.activePortfolio().value();
    // With fewer than two portfolios the scope bar is hidden, so a stored scope choice is not
    // asked for and all accounts are listed. Otherwise, with portfolio 2 active and no
    // consolidation, the accounts of portfolio 1 are left out.
    const bool consolidated = m_directory.portfolios.size() < 2 || cells.consolidated().value();
    for (const ReportDirectory::Account &a : m_directory.accounts)
        if (consolidated || a.portfolioId == portfolio)
            lists.accounts.push_back({a.id, a.name});
    for (const ReportDirectory::Named &c : m_directory.categories)
        lists.categories.push_back({c.id, c.name});
    // Inactive payees and tags are not offered, while categories are listed without such a test.
    for (const ReportDirectory::Named &p : m_directory.payees)
        if (p.active)
            lists.payees.push_back({p.id, p.name});
    for (const ReportDirectory::Named &t : m_directory.tags)
        if (t.active)
            lists.tags.push_back({t.id, t.name});
    auto *panel = new ReportFiltersPanel(m_options.reports, m_options.clock, std::move(lists), this);
    // Deleting the panel on close is also what lets it open again: the findChild check above
    // refuses a second one for as long as the first exists.
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->open();
}

// The request to add a favourite comes through shared state and can change while another page is
// in front, so a page that is not visible ignores it. A dialog that is already open is not
// doubled.
void ReportsPage::openAddFavorite()
{
    if (!isVisible() || findChild<AddFavoriteDialog *>())
        return;
    auto *dialog = new AddFavoriteDialog(m_options.reports, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

void ReportsPage::openOrganizeFavorites()
{
    if (findChild<OrganizeFavoritesDialog *>())
        return;
    auto *dialog = new OrganizeFavoritesDialog(m_options.reports, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

// The name is looked up afresh at the moment of the click. If the list is not loaded, or no longer
// has that name, nothing happens.
void ReportsPage::openFavorite(const QString &name)
{
    const auto value = m_options.reports.favorites().value();
    if (!value.dataOrNull())
        return;
    if (const std::optional<reports::FavoriteReport> favorite = value.dataOrNull()->named(name))
        m_options.reports.open(*favorite);
}

// Rebuilds the favourites menu and the whole catalog from the given names, then has fillCatalog
// put the rows back and mark the current kind.
void ReportsPage::showFavorites(const QStringList &names)
{
    // Equal names are skipped only when the catalog already has rows. On the first call with no
    // favourites both lists are empty and equal, yet the catalog still has to be filled.
    if (names == m_favoriteNames && m_catalog->count() > 0)
        return;
    m_favoriteNames = names;
    // fillCatalog adds rows only to an empty list, so the old ones must go first for the new names
    // to appear.
    m_catalog->clear();
    QMenu *menu = m_favoritesButton->menu();
    menu->clear();
    m_favoritesButton->setVisible(!names.isEmpty());
    if (!names.isEmpty()) {
        const AppLocalizations &texts = l10n(this);
        QAction *heading = menu->addAction(texts.reportsFavoriteReports());
        heading->setEnabled(false);
        for (const QString &name : names) {
            QAction *open = menu->addAction(name);
            // The name is captured by copy, since the action stays in the menu after this loop has
            // ended.
            connect(open, &QAction::triggered, this, [this, name] { openFavorite(name); });
        }
        menu->addSeparator();
        QAction *organize = menu->addAction(texts.reportsOrganize());
        organize->setData(QStringLiteral("favorites-organize"));
        connect(organize, &QAction::triggered, this, [this] { openOrganizeFavorites(); });
    }
    fillCatalog(m_options.reports.selectedReport().value());
}

// Builds the rows when the list is empty and in any case marks the shown kind in both catalog and
// picker. showReport calls it for every report, so the usual call only moves the selection.
void ReportsPage::fillCatalog(ReportKind shown)
{
    const AppLocalizations &texts = l10n(this);
    const auto heading = [&](const QString &text) {
        auto *item = new QListWidgetItem(text.toUpper(), m_catalog);
        // Without flags a heading cannot be selected.
        item->setFlags(Qt::NoItemFlags);
        QFont small = item->font();
        small.setPointSizeF(small.pointSizeF() * 0.85);
        item->setFont(small);
        item->setForeground(QColor::fromRgba(design::schemeOf(this).onSurfaceVariant));
    };
    if (m_catalog->count() == 0) {
        if (!m_favoriteNames.isEmpty()) {
            heading(texts.reportsFavoriteReports());
            for (const QString &name : m_favoriteNames) {
                auto *item = new QListWidgetItem(name, m_catalog);
                item->setData(kFavoriteRole, name);
                item->setToolTip(name);
            }
            auto *organize = new QListWidgetItem(texts.reportsOrganize(), m_catalog);
            organize->setData(kFavoriteRole, QString());
            organize->setForeground(QColor::fromRgba(design::schemeOf(this).primary));
        }
        // Starts empty so that the first kind gets a heading too. The 13 kinds fall into runs of
        // 4, 4, 2, 2 and 1, which gives five headings.
        QString group;
        for (const ReportKind kind : kKinds) {
            if (const QString g = reportKindGroup(texts, kind); g != group) {
                group = g;
                heading(g);
            }
            auto *item = new QListWidgetItem(reportKindLabel(texts, kind), m_catalog);
            item->setData(kKindRole, int(kind));
        }
    }
    for (int i = 0; i < m_catalog->count(); ++i) {
        QListWidgetItem *item = m_catalog->item(i);
        // The check for valid data comes first because a missing value would read as 0 and could
        // pass for a real kind on a heading or a favourite.
        if (item->data(kKindRole).isValid() && ReportKind(item->data(kKindRole).toInt()) == shown) {
            if (m_catalog->currentItem() != item)
                m_catalog->setCurrentItem(item);
        }
    }
    m_picker->setCurrentIndex(m_picker->findData(int(shown)));
}

// Brings every control into line with the given report. m_filling is raised for the whole of it,
// because setChecked fires toggled and the handlers would otherwise write the values back; an
// early return added here would have to lower it again.
void ReportsPage::showControls(ReportKind kind, const reports::ReportFilterCriteria &criteria, bool anyClosed)
{
    const AppLocalizations &texts = l10n(this);
    m_filling = true;
    const reports::CriteriaFields &f = criteria.fields();
    // That report has its period in its kind, so there is none to choose.
    m_period->setVisible(kind != ReportKind::last30Days);
    m_period->clear();
    for (const PeriodType type : periodChoices())
        m_period->addItem(periodLabel(texts, type), int(type));
    // The custom range gets an entry of its own, labelled with its resolved dates and added
    // without data. The period handler knows it by that missing data and does nothing when it is
    // picked.
    if (f.period.type == PeriodType::customDates) {
        const AtelioDateFormat dates = m_options.reports.sources().atelioDateFormat.value();
        const DateRange range = f.period.resolve(m_options.clock.now().date());
        m_period->addItem(customRangeLabel(range, [dates](QDate d) { return dates.shortText(d); }));
        m_period->setCurrentIndex(m_period->count() - 1);
    } else {
        m_period->setCurrentIndex(m_period->findData(int(f.period.type)));
    }
    // Only filters that this kind offers are counted, so one set under another report does not
    // raise the badge here.
    const int active = int(reports::activeFilters(criteria, anyClosed, reports::offeredFilters(kind)).size());
    showFilterBadge(*m_filters, active);
    // A hidden switch is still set from the criteria below, so its value is kept and is right
    // again when a kind that shows it is chosen.
    m_transfers->setVisible(kind != ReportKind::categoryByMonth && kind != ReportKind::subcategoryByMonth
        && kind != ReportKind::account && kind != ReportKind::performanceByInvestments);
    m_transfers->setChecked(f.includeTransfers);
    m_subtotals->setVisible(kind == ReportKind::subcategory || kind == ReportKind::subcategoryByMonth
        || kind == ReportKind::budgetSubcategory || kind == ReportKind::account);
    m_subtotals->setChecked(reports::subtotalsOn(criteria, kind));
    m_zeroRows->setVisible(kind != ReportKind::performanceByInvestments);
    m_zeroRows->setChecked(f.hideZeroRows);
    // No value means no active filter to name, and the row goes away together with its clear
    // button.
    const std::optional<QString> line
        = activeFilterNames(texts, criteria, anyClosed, reports::offeredFilters(kind));
    m_activeRow->setVisible(line.has_value());
    m_activeLine->setText(line.value_or(QString()));
    m_filling = false;
}

// The one place where a computed report reaches the screen. It stores what the handlers build on,
// styles and builds the report, refills the controls and then hands the result to the view.
void ReportsPage::showReport(const ShownReport &shown)
{
    const ReportKind kind = shown.kind;
    // Drill-down, the switches and the filters panel all read these two members, so they are
    // replaced together and always belong to the same report.
    m_directory = shown.directory;
    m_effective = shown.effective;
    const reports::ReportFilterCriteria &effective = shown.effective;

    // What the person's theme and language add to the document's look.
    const AtelioDateFormat dates = shown.dates;
    const design::FinanceColors finance
        = design::FinanceColors::palette(design::schemeOf(this).brightness, false);
    const AppLocalizations &texts = l10n(this);
    reports::ReportStyle style;
    style.shortDate = [dates](QDate d) { return dates.shortText(d); };
    style.monthDay = [dates](QDate d) { return dates.monthDay(d); };
    style.income = finance.positive;
    style.expense = finance.negative;
    // An empty chart series is replaced by the single income colour, so the palette always has at
    // least one entry.
    style.palette = finance.chartSeries.empty() ? std::vector<QRgb> {finance.positive} : finance.chartSeries;
    style.currencyCodes = shown.currencyCodes;
    style.baseStyle = shown.baseStyle;
    style.currencyStyles = shown.currencyStyles;
    style.fallbackStyle = shown.fallbackStyle;
    style.accountStyles = shown.accountStyles;
    style.holdingsValues = shown.holdingsValues;
    style.accountNets = shown.accountNets;
    // Trimming takes off the loose space that can remain at an end of the text when the name is
    // empty.
    style.transferToText = [&texts](const QString &name) { return texts.dashTransferTo(name).trimmed(); };
    style.transferFromText
        = [&texts](const QString &name) { return texts.registerTransferFrom(name).trimmed(); };

    const reports::ReportData report = reports::buildReport(
        shown.budgets, kind, shown.performance, style, ReportsTexts(texts), *shown.view, shown.totals.get());
    ++m_builds;
    // Uses the kind the report was built for and not the selected cell, so the marked row matches
    // what is on screen.
    fillCatalog(kind);
    showControls(kind, effective, shown.anyClosed);
    const bool others = m_directory.portfolios.size() > 1;
    m_scopeBar->setVisible(others);
    if (others) {
        // The first name is the fallback when the shown portfolio is not in the list; there is one
        // to take, because this branch needs at least two.
        QString name = m_directory.portfolios.first().name;
        for (const ReportDirectory::Named &p : m_directory.portfolios)
            if (p.id == shown.portfolio)
                name = p.name;
        m_scopePortfolio->setText(name);
        (shown.consolidatedChosen ? m_scopeAll : m_scopePortfolio)->setChecked(true);
    }
    // The flag is true only for the investment performance report with no limit on its dates,
    // either because the date filter is off or because the period covers all dates.
    m_view->show(report,
        kind == ReportKind::performanceByInvestments
            && (!effective->useDateFilter || effective->period.type == PeriodType::allDates));
    // For timing from outside: the report on screen after each build. The
    // viewport is what paints; the scroll area under it gets no paint event.
    if (design::screen_marks::enabled())
        design::screen_marks::afterPaint(*m_view->viewport(), "report", true);
}

} // namespace tl::ui
