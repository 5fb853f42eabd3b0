#include "tl_ui_register/register_body.h"

#include "register_delegate.h"
#include "register_grid.h"
#include "tl_core/io/heap_return.h"
#include "tl_design/bind.h"
#include "tl_design/failure_report.h"
#include "tl_design/feedback.h"
#include "tl_design/flow_layout.h"
#include "tl_design/icons.h"
#include "tl_design/screen_marks.h"
#include "tl_design/theme.h"
#include "tl_design/widget_looks.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"
#include "tl_state/areas/settings_cells.h"
#include "tl_ui_register/register_operations.h"
#include "tl_ui_register/register_table_model.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoro/QCoroTask>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTableView>
#include <QThreadPool>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <optional>
#include <utility>
#include <vector>

namespace tl::ui {
namespace {

// A screen mark for rows just handed to the grid, taken after the paint that
// shows them (or the message shown in their place).
void markShown(QStackedWidget &area, QTableView &grid, const char *name)
{
    if (!design::screen_marks::enabled())
        return;
    QWidget *shown = area.currentWidget() == &grid ? grid.viewport() : area.currentWidget();
    // The update joins the one the change asked for; a change the grid
    // repaints only in part still gets its mark.
    if (shown)
        design::screen_marks::afterPaint(*shown, name, true);
}

// From this many rows, an open hands back the heap its read and build freed.
constexpr qsizetype kReturnHeapRows = 4096;
// Default widths in logical pixels, by model column.
constexpr int kWidths[RegisterTableModel::columnCount_] = {72, 110, 220, 180, 32, 44, 120, 120, 130, 220, 160};
constexpr int kRowPitch = 46;
// How long a clicked sort waits for the grid's paint before it is stored anyway.
constexpr int kSortStoreLatestMs = 250;
// The least of each, by model column, when the defaults give way to a narrow window.
constexpr int kLeastWidths[RegisterTableModel::columnCount_] = {56, 90, 120, 110, 32, 44, 90, 90, 100, 100, 80};

QStringList titlesIn(const AppLocalizations &t)
{
    return {t.registerColumnNum(), t.registerColumnDate(), t.registerColumnPayee(), t.registerColumnCategory(),
        QString(), t.registerColumnState(), t.registerColumnWithdrawal(), t.registerColumnDeposit(),
        t.registerColumnBalance(), t.registerColumnComment(), t.registerColumnTags()};
}

QPushButton *toolButton(const QString &name, const QString &text, design::IconName icon, QWidget *parent,
    const QColor &color)
{
    auto *button = new QPushButton(design::icon(icon, color), text, parent);
    button->setObjectName(name);
    return button;
}

// The one row `after` holds that `before` does not, when that is the only difference.
std::optional<std::int64_t> onlyAddedRow(const reg::ShownRows &before, const reg::ShownRows &after)
{
    if (after.size() != before.size() + 1)
        return std::nullopt;
    auto a = before.begin();
    auto b = after.begin();
    while (a != before.end() && a->id == b->id) {
        ++a;
        ++b;
    }
    const std::int64_t added = b->id;
    ++b;
    for (; a != before.end(); ++a, ++b)
        if (a->id != b->id)
            return std::nullopt;
    return added;
}

// The shown rows whose ids are given, as one range per run: each painted cell
// searches the selection's ranges, and the selection model merges ranges only
// pairwise, so a thousand rows in runs must not become a thousand ranges.
struct RowRuns {
    QItemSelection selection;
    int first = -1; // the first such row, or -1
    int found = 0;
};

// The shown places of the rows whose ids are given, ascending. The list is
// read in its own order: read in a sorted one, each row would be searched
// for among the chunks. A sorted list keeps the rows taken out of it.
QList<qsizetype> placesOf(const reg::ShownRows &rows, const QSet<std::int64_t> &ids)
{
    QList<qsizetype> out;
    if (ids.isEmpty())
        return out;
    qsizetype at = 0;
    const reg::RowPlaces &order = rows.order();
    if (order.isEmpty()) {
        for (const reg::RegisterRow &row : rows.base()) {
            if (ids.contains(row.id))
                out.append(at);
            ++at;
        }
        return out;
    }
    QList<bool> wanted(rows.base().size(), false);
    for (const reg::RegisterRow &row : rows.base())
        wanted[at++] = ids.contains(row.id);
    for (qsizetype k = 0; k < order.size(); ++k)
        if (wanted.at(order.at(k)))
            out.append(k);
    return out;
}

bool allShown(const RegisterTableModel &model, const QSet<std::int64_t> &ids)
{
    return placesOf(model.rows(), ids).size() >= ids.size();
}

RowRuns rowRunsOf(const RegisterTableModel &model, const QSet<std::int64_t> &ids)
{
    RowRuns runs;
    const QList<qsizetype> places = placesOf(model.rows(), ids);
    runs.found = int(places.size());
    runs.first = places.isEmpty() ? -1 : int(places.first());
    for (qsizetype k = 0; k < places.size();) {
        const qsizetype start = places.at(k);
        qsizetype last = start;
        while (++k < places.size() && places.at(k) == last + 1)
            last = places.at(k);
        runs.selection.select(
            model.index(int(start), 0), model.index(int(last), RegisterTableModel::columnCount_ - 1));
    }
    return runs;
}

} // namespace

RegisterBody::RegisterBody(
    RegisterCells &cells, SettingsCells &settings, RegisterServices services, ListCells *lists, QWidget *parent)
    : QWidget(parent)
    , m_cells(cells)
    , m_settings(settings)
    , m_lists(lists)
    , m_ops(new RegisterOperations(*this, cells, settings, lists, std::move(services)))
    , m_actions(&m_ops->actions())
{
    connect(m_ops, &RegisterOperations::newTransactionRequested, this, &RegisterBody::newTransactionRequested);
    connect(m_ops, &RegisterOperations::editTransactionRequested, this, &RegisterBody::editTransactionRequested);
    connect(m_ops, &RegisterOperations::duplicateRequested, this, &RegisterBody::duplicateRequested);
    connect(m_ops, &RegisterOperations::addToScheduleRequested, this, &RegisterBody::addToScheduleRequested);
    // Read once so the tag list loads now: the row menu and the digit keys need it at once.
    (void)m_ops->tagList();
    const AppLocalizations &texts = l10n(this);
    const design::ColorScheme scheme = design::schemeOf(this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    buildToolbar();
    column->addWidget(m_toolbar);

    m_compactHeader = new QWidget(this);
    auto *header = new QHBoxLayout(m_compactHeader);
    header->setContentsMargins(8, 6, 8, 6);
    m_compactPicker = new QComboBox(m_compactHeader);
    m_compactPicker->setObjectName(QStringLiteral("register-account-picker"));
    m_compactPicker->setToolTip(texts.registerAccountLabel());
    m_compactPicker->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    header->addWidget(m_compactPicker, 1);
    connect(m_compactPicker, &QComboBox::activated, this, [this](int index) {
        m_cells.selectedAccountId().set(m_compactPicker->itemData(index).toLongLong());
    });
    header->addSpacing(8);
    auto *compactNew = toolButton(QStringLiteral("register-compact-new"), texts.registerNew(), design::IconName::add,
        m_compactHeader, QColor::fromRgb(scheme.onPrimary));
    compactNew->setProperty("buttonStyle", QStringLiteral("filled"));
    connect(compactNew, &QPushButton::clicked, this, [this] { m_ops->newTransaction(); });
    header->addWidget(compactNew);
    m_filtersToggle = new QToolButton(m_compactHeader);
    m_filtersToggle->setObjectName(QStringLiteral("register-filters-toggle"));
    m_filtersToggle->setIcon(design::icon(design::IconName::filter, QColor::fromRgb(scheme.onSurfaceVariant)));
    connect(m_filtersToggle, &QToolButton::clicked, this,
        [this] { m_cells.registerFiltersPanelOpen().set(!m_filtersPanelOpen); });
    header->addWidget(m_filtersToggle);
    m_filtersToggleBadge = new QLabel(m_compactHeader);
    m_filtersToggleBadge->setObjectName(QStringLiteral("register-filters-toggle-badge"));
    m_filtersToggleBadge->setProperty("badge", true);
    m_filtersToggleBadge->setAlignment(Qt::AlignCenter);
    m_filtersToggleBadge->setMinimumWidth(18);
    m_filtersToggleBadge->setAutoFillBackground(true);
    QPalette toggleBadgeColors = m_filtersToggleBadge->palette();
    toggleBadgeColors.setColor(QPalette::Window, QColor::fromRgb(scheme.primary));
    toggleBadgeColors.setColor(QPalette::WindowText, QColor::fromRgb(scheme.onPrimary));
    m_filtersToggleBadge->setPalette(toggleBadgeColors);
    m_filtersToggleBadge->hide();
    header->addWidget(m_filtersToggleBadge);
    auto *more = new QToolButton(m_compactHeader);
    more->setObjectName(QStringLiteral("register-more-actions"));
    more->setIcon(design::icon(design::IconName::more, QColor::fromRgb(scheme.onSurfaceVariant)));
    more->setToolTip(texts.registerMoreActions());
    more->setAccessibleName(texts.registerMoreActions());
    more->setPopupMode(QToolButton::InstantPopup);
    auto *moreMenu = new QMenu(more);
    connect(moreMenu->addAction(texts.registerEdit()), &QAction::triggered, this, [this] { m_ops->edit(); });
    connect(moreMenu->addAction(texts.registerDuplicate()), &QAction::triggered, this, [this] { start(m_ops->duplicate()); });
    connect(moreMenu->addAction(texts.registerAddToSchedule()), &QAction::triggered, this,
        [this] { start(m_ops->addToSchedule()); });
    QAction *splitBill = moreMenu->addAction(texts.registerSplitBill());
    splitBill->setEnabled(bool(m_actions->services().splitBill));
    connect(splitBill, &QAction::triggered, this, [this] { start(m_ops->splitBill()); });
    connect(moreMenu->addAction(texts.registerDelete()), &QAction::triggered, this, [this] { start(m_ops->deleteRows()); });
    QAction *goTo = moreMenu->addAction(texts.registerGoToAccount());
    connect(goTo, &QAction::triggered, this, [this] { m_ops->goToAccount(); });
    connect(moreMenu->addAction(texts.registerReconcile()), &QAction::triggered, this, [this] { Q_EMIT reconcileRequested(); });
    connect(moreMenu, &QMenu::aboutToShow, this, [this, goTo] { goTo->setEnabled(m_goToAccount && m_goToAccount->isEnabled()); });
    QMenu *moreStates = moreMenu->addMenu(texts.registerSetState());
    const std::pair<TransactionState, QString> compactStates[] = {{TransactionState::uncleared, texts.registerStateUncleared()},
        {TransactionState::cleared, texts.registerStateCleared()},
        {TransactionState::reconciled, texts.registerStateReconciled()}};
    for (const auto &[state, text] : compactStates)
        connect(moreStates->addAction(text), &QAction::triggered, this, [this, state = state] { start(m_ops->setState(state)); });
    QAction *both = moreMenu->addAction(texts.registerBothSides());
    both->setCheckable(true);
    connect(moreMenu, &QMenu::aboutToShow, this, [this, both] { both->setChecked(m_bothSidesOn); });
    connect(both, &QAction::toggled, this, [this](bool on) {
        m_bothSidesOn = on;
        if (m_bothSides)
            m_bothSides->setChecked(on);
    });
    QMenu *moreExport = moreMenu->addMenu(texts.registerExport());
    const std::pair<QString, QString> compactFormats[] = {{QStringLiteral("csv"), texts.registerExportCsv()},
        {QStringLiteral("txt"), texts.registerExportTxt()}, {QStringLiteral("html"), texts.registerExportHtml()},
        {QStringLiteral("qif"), texts.registerExportQif()}};
    for (const auto &[key, text] : compactFormats)
        connect(moreExport->addAction(text), &QAction::triggered, this, [this, key = key] { Q_EMIT exportRequested(key); });
    connect(moreMenu->addAction(texts.registerPrint()), &QAction::triggered, this, [this] { Q_EMIT printRequested(); });
    more->setMenu(moreMenu);
    header->addWidget(more);
    m_compactHeader->hide();
    column->addWidget(m_compactHeader);
    // The filter panel's switch, shown with the search bar below 600 px.
    m_compactHideRow = new QWidget(this);
    m_compactHideRow->setObjectName(QStringLiteral("register-compact-hide-row"));
    auto *hideRow = new QHBoxLayout(m_compactHideRow);
    hideRow->setContentsMargins(8, 4, 8, 4);
    hideRow->setSpacing(6);
    m_compactHide = new QCheckBox(texts.registerHideReconciled(), m_compactHideRow);
    m_compactHide->setObjectName(QStringLiteral("register-compact-hide-reconciled"));
    m_compactHide->setAccessibleName(texts.registerHideReconciled());
    hideRow->addWidget(m_compactHide);
    hideRow->addStretch(1);
    // Only the user toggles it; the account's flag is copied in quietly.
    connect(m_compactHide, &QCheckBox::toggled, this, [this](bool on) {
        if (m_accountId)
            m_cells.hideReconciled(*m_accountId).set(on);
    });
    m_compactHideRow->hide();
    column->addWidget(m_compactHideRow);

    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("register-search"));
    m_search->setPlaceholderText(texts.registerSearchPlaceholder());
    m_search->addAction(design::icon(design::IconName::search, QColor::fromRgb(scheme.onSurfaceVariant)),
        QLineEdit::LeadingPosition);
    m_searchBar = new QWidget(this);
    m_searchBar->setObjectName(QStringLiteral("register-search-bar"));
    auto *searchColumn = new QVBoxLayout(m_searchBar);
    searchColumn->setContentsMargins(0, 0, 0, 0);
    searchColumn->setSpacing(0);
    auto *searchRow = new QHBoxLayout;
    searchRow->setContentsMargins(8, 4, 8, 4);
    searchRow->addWidget(m_search, 1);
    m_filtersButton = toolButton(QStringLiteral("register-filters-button"), texts.registerFiltersButton(),
        design::IconName::filter, this, QColor::fromRgb(scheme.onSurfaceVariant));
    connect(m_filtersButton, &QPushButton::clicked, this, [this] { start(openFilters()); });
    searchRow->addWidget(m_filtersButton);
    m_filtersBadge = new QLabel(this);
    m_filtersBadge->setObjectName(QStringLiteral("register-filters-badge"));
    m_filtersBadge->setProperty("badge", true);
    m_filtersBadge->setAlignment(Qt::AlignCenter);
    m_filtersBadge->setMinimumWidth(18);
    m_filtersBadge->setAutoFillBackground(true);
    QPalette badgeColors = m_filtersBadge->palette();
    badgeColors.setColor(QPalette::Window, QColor::fromRgb(scheme.primary));
    badgeColors.setColor(QPalette::WindowText, QColor::fromRgb(scheme.onPrimary));
    m_filtersBadge->setPalette(badgeColors);
    m_filtersBadge->hide();
    searchRow->addWidget(m_filtersBadge);
    m_clearQuery = new QToolButton(this);
    m_clearQuery->setObjectName(QStringLiteral("register-clear-query"));
    m_clearQuery->setIcon(design::icon(design::IconName::close, QColor::fromRgb(scheme.onSurfaceVariant)));
    m_clearQuery->setToolTip(texts.registerClearQuery());
    m_clearQuery->setAccessibleName(texts.registerClearQuery());
    m_clearQuery->hide();
    connect(m_clearQuery, &QToolButton::clicked, this, [this] { clearQuery(); });
    searchRow->addWidget(m_clearQuery);
    searchColumn->addLayout(searchRow);
    m_chips = new QWidget(this);
    m_chips->setObjectName(QStringLiteral("register-chips"));
    auto *chipFlow = new design::FlowLayout(m_chips, 8, 6);
    chipFlow->setCentred(true);
    chipFlow->setContentsMargins(8, 0, 8, 4);
    m_chips->hide();
    searchColumn->addWidget(m_chips);
    column->addWidget(m_searchBar);
    // Only the user's own edits start the delay; a query set from outside
    // is copied in without one.
    connect(m_search, &QLineEdit::textEdited, this, [this] {
        const QString typed = m_search->text();
        m_searchDelay = clock().startTimer(Duration(searchDelayMs), [this, typed] {
            m_searchDelay.reset();
            if (!m_accountId)
                return;
            reg::RegisterQuery next = m_cells.query(*m_accountId).value();
            next.text = typed;
            m_cells.query(*m_accountId).set(next);
        });
    });

    m_area = new QStackedWidget(this);
    m_grid = new RegisterGrid(m_area);
    m_grid->setObjectName(QStringLiteral("register-grid"));
    m_model = new RegisterTableModel(m_grid);
    m_model->setTitles(titlesIn(texts));
    // The attachment column's title is its mark, so the narrow column is not blank.
    m_model->setHeaderMark(RegisterTableModel::clip,
        design::icon(design::IconName::document, QColor::fromRgb(scheme.onSurfaceVariant)), texts.registerAttachmentColumn());
    m_grid->setModel(m_model);
    m_delegate = new RegisterDelegate(m_grid);
    m_delegate->setEditorFactory(
        [this](QWidget *parent, const QModelIndex &index) { return createInlineEditor(parent, index); });
    m_grid->setItemDelegate(m_delegate);
    m_grid->drawRowLinesFor(m_delegate);
    // A double click edits the cell in place when it can, else opens the dialog.
    connect(m_grid, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex &index) {
        if (!index.isValid() || (m_model->flags(index) & Qt::ItemIsEditable))
            return;
        m_ops->edit(index.data(RegisterTableModel::RowIdRole).toLongLong());
    });
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_grid->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_grid->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    m_grid->setShowGrid(false);
    m_grid->setWordWrap(false);
    m_grid->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_grid->verticalHeader()->hide();
    m_grid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_grid->verticalHeader()->setDefaultSectionSize(kRowPitch);
    m_grid->horizontalHeader()->setSectionsClickable(true);
    m_grid->horizontalHeader()->setHighlightSections(false);
    m_grid->horizontalHeader()->setContextMenuPolicy(Qt::CustomContextMenu);
    m_grid->setContextMenuPolicy(Qt::CustomContextMenu);
    m_grid->installEventFilter(this);
    connect(m_grid, &QWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        const QModelIndex index = m_grid->indexAt(m_grid->viewport()->mapFrom(m_grid, at));
        if (index.isValid())
            openRowMenu(index.row(), m_grid->mapToGlobal(at));
    });
    {
        const QScopedValueRollback quiet(m_settingWidths, true);
        for (int c = 0; c < RegisterTableModel::columnCount_; ++c)
            m_grid->setColumnWidth(c, kWidths[c]);
    }
    connect(m_grid->horizontalHeader(), &QHeaderView::sectionClicked, this, &RegisterBody::onHeaderClicked);
    connect(m_grid->horizontalHeader(), &QHeaderView::sectionResized, this, [this](int, int, int size) {
        if (!m_settingWidths && !m_columns.fitColumnsToWindow && size > 0 && m_grid->isVisible())
            m_userWidths = true;
    });
    connect(m_grid->horizontalHeader(), &QWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        // Popped up, not run: its entries act through their own signals.
        auto *menu = new QMenu(this);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        fillColumnsMenu(menu);
        menu->popup(m_grid->horizontalHeader()->mapToGlobal(at));
    });
    connect(m_grid->selectionModel(), &QItemSelectionModel::selectionChanged, this, &RegisterBody::updateSelectionLine);
    // "Select a row first." goes once a row is selected: its cause is gone.
    connect(m_grid->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (m_grid->selectionModel()->hasSelection())
            if (design::SnackBarHost *host = design::snackBarsOf(this))
                host->hideFailureSnackBar(l10n(this).registerSelectRowFirst());
    });
    connect(m_grid->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] {
        updateSelectionLine();
        updateGoToAccount();
        m_grid->viewport()->update();
    });
    m_area->addWidget(m_grid);
    m_message = new QLabel(m_area);
    m_message->setObjectName(QStringLiteral("messageLabel"));
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    m_area->addWidget(m_message);
    column->addWidget(m_area, 1);

    m_result = new QLabel(this);
    m_result->setObjectName(QStringLiteral("register-result-line"));
    m_result->setProperty("textStyle", QStringLiteral("bodySmall"));
    m_result->setContentsMargins(8, 4, 8, 4);
    m_result->setAutoFillBackground(true);
    QPalette resultColors = m_result->palette();
    resultColors.setColor(QPalette::Window, QColor::fromRgb(scheme.secondaryContainer));
    resultColors.setColor(QPalette::WindowText, QColor::fromRgb(scheme.onSecondaryContainer));
    m_result->setPalette(resultColors);
    m_result->hide();
    column->addWidget(m_result);
    m_selection = new QLabel(this);
    m_selection->setObjectName(QStringLiteral("register-selection-line"));
    m_selection->setProperty("textStyle", QStringLiteral("bodySmall"));
    m_selection->setContentsMargins(8, 4, 8, 4);
    m_selection->setAutoFillBackground(true);
    QPalette selectionColors = m_selection->palette();
    selectionColors.setColor(QPalette::Window, QColor::fromRgb(scheme.surfaceContainerHighest));
    m_selection->setPalette(selectionColors);
    m_selection->hide();
    column->addWidget(m_selection);
    m_unreadable = new QLabel(this);
    m_unreadable->setObjectName(QStringLiteral("register-unreadable-line"));
    m_unreadable->setProperty("textStyle", QStringLiteral("bodySmall"));
    m_unreadable->setProperty("tone", QStringLiteral("error"));
    m_unreadable->setContentsMargins(8, 4, 8, 4);
    m_unreadable->setWordWrap(true);
    m_unreadable->hide();
    column->addWidget(m_unreadable);

    auto *summary = new QWidget(this);
    summary->setObjectName(QStringLiteral("register-summary"));
    auto *summaryRow = new QHBoxLayout(summary);
    summaryRow->setContentsMargins(8, 6, 12, 6);
    summaryRow->addStretch(1);
    m_fullAccountNote = new QLabel(texts.registerFullAccountNote(), summary);
    m_fullAccountNote->setProperty("textStyle", QStringLiteral("bodySmall"));
    m_fullAccountNote->setProperty("tone", QStringLiteral("variant"));
    m_fullAccountNote->hide();
    summaryRow->addWidget(m_fullAccountNote);
    summaryRow->addSpacing(12);
    m_summaryLabel = new QLabel(summary);
    m_summaryLabel->setObjectName(QStringLiteral("summaryLabel"));
    QFont labelFont = m_summaryLabel->font();
    labelFont.setWeight(QFont::DemiBold);
    m_summaryLabel->setFont(labelFont);
    summaryRow->addWidget(m_summaryLabel);
    m_summaryAmount = new QLabel(summary);
    m_summaryAmount->setObjectName(QStringLiteral("register-summary-amount"));
    QFont amountFont = m_summaryAmount->font();
    amountFont.setWeight(QFont::Bold);
    m_summaryAmount->setFont(amountFont);
    summaryRow->addWidget(m_summaryAmount);
    column->addWidget(summary);

    setFocusProxy(m_grid);
    setTabOrder(m_search, m_grid);

    // Document-wide choices: the sort and the columns, bound for the body's life.
    design::bind(this, m_cells.sort(), [this](const reg::RegisterSort &sort) {
        // Shown already, or a clicked sort not yet stored wins over it.
        if (m_sortToStore || (m_data && sort == m_sort))
            return;
        const bool changed = m_data && sort != m_sort;
        m_sort = sort;
        rebuildRows();
        if (changed)
            markShown(*m_area, *m_grid, "register-sort");
    });
    design::bind(this, m_cells.columns(), [this](const reg::RegisterColumnPrefs &prefs) {
        m_columns = prefs;
        applyColumns();
        rebuildRows();
    });
    design::bind(this, m_settings.numberMarks(), [this](const NumberMarks &marks) {
        m_marks = marks;
        applyFormat();
    });
    design::bind(this, m_settings.atelioDateFormat(), [this](const AtelioDateFormat &) {
        applyFormat();
        showChips();
    });
    // The date chip names a period as the fiscal year resolves it.
    design::bind(this, m_cells.fiscalYearStart(), [this](const FiscalYearStart &) { showChips(); });
    // The shell's requests: only a change counts.
    m_lastFind = m_cells.findRequest().value();
    m_lastPrint = m_cells.printRequest().value();
    design::bind(this, m_cells.findRequest(), [this](int request) {
        if (std::exchange(m_lastFind, request) == request)
            return;
        // Below 600 px the search lives in the filter panel, which opens for it.
        if (m_compact && !m_filtersPanelOpen) {
            m_filtersPanelOpen = true;
            applyCompactPanel();
            m_cells.registerFiltersPanelOpen().set(true);
        }
        m_search->setFocus(Qt::ShortcutFocusReason);
        m_search->selectAll();
    });
    // The panel flag's loading cover has no place on the body: an invisible
    // probe takes it.
    m_listProbe = new QWidget(this);
    m_listProbe->setFixedSize(0, 0);
    m_listProbe->hide();
    design::bind(m_listProbe, m_cells.registerFiltersPanelOpen(), [this](bool open) {
        m_filtersPanelOpen = open;
        applyCompactPanel();
    });
    // The row keys, the row menu and the chips read the tags and the
    // categories as they stand, so they are loaded before the first key.
    if (m_lists)
        m_listWatches = watchRegisterLists(*m_lists, [this] { showChips(); });
    design::bind(this, m_cells.focusRequest(), [this](const std::optional<RegisterFocusRequest> &request) {
        if (request)
            QTimer::singleShot(0, this, [this] { applyFocusRequest(false); });
    });
    // The grid follows the sort's end while its size settles, until the
    // user scrolls, clicks or types in it, or sorts.
    QScrollBar *bar = m_grid->verticalScrollBar();
    connect(bar, &QScrollBar::rangeChanged, this, [this] {
        if (m_followSortEnd)
            scrollToSortEnd();
    });
    connect(bar, &QScrollBar::actionTriggered, this, [this] { m_followSortEnd = false; });
    m_grid->viewport()->installEventFilter(this);
    design::bind(this, m_cells.printRequest(), [this](int request) {
        if (std::exchange(m_lastPrint, request) == request)
            return;
        Q_EMIT printRequested();
    });
    applyCompactPanel();
}

void RegisterBody::buildToolbar()
{
    const AppLocalizations &texts = l10n(this);
    const design::ColorScheme scheme = design::schemeOf(this);
    m_toolbar = new QWidget(this);
    m_toolbar->setObjectName(QStringLiteral("toolbar"));
    auto *tools = new design::FlowLayout(m_toolbar, 8, 6);
    tools->setCentred(true);
    tools->setContentsMargins(8, 6, 8, 6);
    const QColor iconColor = QColor::fromRgb(scheme.onSurfaceVariant);
    auto *create = toolButton(QStringLiteral("register-new"), texts.registerNew(), design::IconName::add, m_toolbar,
        QColor::fromRgb(scheme.onPrimary));
    create->setProperty("buttonStyle", QStringLiteral("filled"));
    connect(create, &QPushButton::clicked, this, [this] { m_ops->newTransaction(); });
    tools->addWidget(create);
    auto *editButton = toolButton(QStringLiteral("register-edit"), texts.registerEdit(), design::IconName::edit, m_toolbar, iconColor);
    connect(editButton, &QPushButton::clicked, this, [this] { m_ops->edit(); });
    tools->addWidget(editButton);
    auto *duplicateButton = toolButton(
        QStringLiteral("register-duplicate"), texts.registerDuplicate(), design::IconName::copy, m_toolbar, iconColor);
    connect(duplicateButton, &QPushButton::clicked, this, [this] { start(m_ops->duplicate()); });
    tools->addWidget(duplicateButton);
    auto *scheduleButton = toolButton(QStringLiteral("register-add-to-schedule"), texts.registerAddToSchedule(),
        design::IconName::event, m_toolbar, iconColor);
    connect(scheduleButton, &QPushButton::clicked, this, [this] { start(m_ops->addToSchedule()); });
    tools->addWidget(scheduleButton);
    auto *remove = toolButton(QStringLiteral("register-delete"), texts.registerDelete(), design::IconName::trash, m_toolbar, iconColor);
    connect(remove, &QPushButton::clicked, this, [this] { start(m_ops->deleteRows()); });
    tools->addWidget(remove);
    m_goToAccount = toolButton(
        QStringLiteral("register-go-to-account"), texts.registerGoToAccount(), design::IconName::share, m_toolbar, iconColor);
    connect(m_goToAccount, &QPushButton::clicked, this, [this] { m_ops->goToAccount(); });
    tools->addWidget(m_goToAccount);
    auto *reconcile = toolButton(
        QStringLiteral("register-reconcile"), texts.registerReconcile(), design::IconName::checkCircle, m_toolbar, iconColor);
    connect(reconcile, &QPushButton::clicked, this, [this] { Q_EMIT reconcileRequested(); });
    tools->addWidget(reconcile);

    auto *stateButton = new QToolButton(m_toolbar);
    stateButton->setObjectName(QStringLiteral("register-set-state"));
    stateButton->setText(texts.registerSetState());
    stateButton->setToolTip(texts.registerSetStateTooltip());
    stateButton->setIcon(design::icon(design::IconName::pin, iconColor));
    stateButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    stateButton->setPopupMode(QToolButton::InstantPopup);
    auto *stateMenu = new QMenu(stateButton);
    const std::pair<TransactionState, QString> states[] = {{TransactionState::uncleared, texts.registerStateUncleared()},
        {TransactionState::cleared, texts.registerStateCleared()},
        {TransactionState::reconciled, texts.registerStateReconciled()}};
    for (const auto &[state, text] : states)
        connect(stateMenu->addAction(text), &QAction::triggered, this, [this, state = state] { start(m_ops->setState(state)); });
    stateButton->setMenu(stateMenu);
    tools->addWidget(stateButton);

    m_exportButton = new QToolButton(m_toolbar);
    m_exportButton->setObjectName(QStringLiteral("register-export"));
    m_exportButton->setText(texts.registerExport());
    m_exportButton->setToolTip(texts.registerExportTooltip());
    m_exportButton->setIcon(design::icon(design::IconName::share, iconColor));
    m_exportButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_exportButton->setPopupMode(QToolButton::InstantPopup);
    auto *exportMenu = new QMenu(m_exportButton);
    const std::pair<QString, QString> formats[] = {{QStringLiteral("csv"), texts.registerExportCsv()},
        {QStringLiteral("txt"), texts.registerExportTxt()}, {QStringLiteral("html"), texts.registerExportHtml()},
        {QStringLiteral("qif"), texts.registerExportQif()}};
    for (const auto &[key, text] : formats)
        connect(exportMenu->addAction(text), &QAction::triggered, this, [this, key = key] { Q_EMIT exportRequested(key); });
    m_exportButton->setMenu(exportMenu);
    tools->addWidget(m_exportButton);

    m_columnsButton = new QToolButton(m_toolbar);
    m_columnsButton->setObjectName(QStringLiteral("register-columns-button"));
    m_columnsButton->setText(texts.registerColumnsButton());
    m_columnsButton->setToolTip(texts.registerColumnsButton());
    m_columnsButton->setIcon(design::icon(design::IconName::dropDown, iconColor));
    m_columnsButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_columnsButton->setPopupMode(QToolButton::InstantPopup);
    auto *columnsMenu = new QMenu(m_columnsButton);
    connect(columnsMenu, &QMenu::aboutToShow, this, [this, columnsMenu] { fillColumnsMenu(columnsMenu); });
    m_columnsButton->setMenu(columnsMenu);
    tools->addWidget(m_columnsButton);
    auto *print = toolButton(QStringLiteral("register-print"), texts.registerPrint(), design::IconName::print, m_toolbar, iconColor);
    connect(print, &QPushButton::clicked, this, [this] { Q_EMIT printRequested(); });
    tools->addWidget(print);
    m_bothSides = new QCheckBox(texts.registerBothSides(), m_toolbar);
    m_bothSides->setObjectName(QStringLiteral("register-both-sides"));
    m_bothSides->setAccessibleName(texts.registerBothSides());
    connect(m_bothSides, &QCheckBox::toggled, this, [this](bool on) { m_bothSidesOn = on; });
    tools->addWidget(m_bothSides);
    // The page decides the layout by its width, so the toolbar never holds it wide.
    m_toolbar->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void RegisterBody::updateGoToAccount()
{
    if (!m_goToAccount)
        return;
    const std::optional<std::int64_t> id = currentRowId();
    bool can = false;
    if (id)
        for (const reg::RegisterRow &r : viewRows())
            if (r.id == *id) {
                can = r.isTransfer && r.transferAccountId().has_value();
                break;
            }
    m_goToAccount->setEnabled(can);
    m_goToAccount->setToolTip(can ? QString() : l10n(this).registerGoToAccountDisabled());
}

RegisterBody::~RegisterBody()
{
    storeSort(); // a click the grid never painted still counts
    qDeleteAll(m_accountWatches); // before the view's handle goes
}

void RegisterBody::setAccount(std::int64_t accountId)
{
    if (m_accountId == accountId)
        return;
    qDeleteAll(m_accountWatches);
    m_accountWatches.clear();
    m_accountId = accountId;
    m_syncedText.reset();
    m_searchDelay.reset();
    m_data.reset();
    m_sortedRows.reset();
    m_sortedBills.reset();
    m_withBills.reset();
    m_firstLoad = true;
    // Another account starts at its first column.
    m_grid->horizontalScrollBar()->setValue(0);
    m_view = m_cells.view(accountId);
    m_accountWatches.append(design::bind(m_area, *m_view->cell, [this](const RegisterView &view) {
        const bool first = !m_data;
        std::optional<RegisterView> superseded = std::exchange(m_data, view);
        applyFormat();
        markShown(*m_area, *m_grid, first ? "register-rows" : "register-edit");
        // The view this one replaced goes last on a worker: the rows only it
        // held are freed beside the grid's repaint, not on the way to it.
        if (superseded) {
            auto *gone = new RegisterView(std::move(*superseded));
            QThreadPool::globalInstance()->start([gone] { delete gone; });
        }
    }));
    m_accountWatches.append(design::bind(this, m_cells.query(accountId), [this](const reg::RegisterQuery &query) {
        m_query = query;
        // Typing never fights the delay: only a text set from outside is copied in.
        if (m_syncedText != query.text) {
            m_syncedText = query.text;
            if (m_search->text() != query.text && !m_searchDelay)
                m_search->setText(query.text);
        }
        showChips();
        rebuildRows();
        if (m_data)
            markShown(*m_area, *m_grid, "register-filter");
    }));
    m_accountWatches.append(design::bind(this, m_cells.hideReconciled(accountId), [this](bool hide) {
        m_hideReconciled = hide;
        const QSignalBlocker quiet(m_compactHide);
        m_compactHide->setChecked(hide);
        showSummary();
        showFiltersBadges();
    }));
    if (m_compactPicker->count() > 0)
        m_compactPicker->setCurrentIndex(m_compactPicker->findData(QVariant::fromValue<qlonglong>(accountId)));
}

void RegisterBody::setCompact(bool compact, const QList<RegisterAccount> &accounts)
{
    m_compactPicker->clear();
    for (const RegisterAccount &a : accounts)
        m_compactPicker->addItem(a.name, QVariant::fromValue<qlonglong>(a.id));
    if (m_accountId)
        m_compactPicker->setCurrentIndex(m_compactPicker->findData(QVariant::fromValue<qlonglong>(*m_accountId)));
    if (m_compact == compact)
        return;
    m_compact = compact;
    m_toolbar->setVisible(!compact);
    m_compactHeader->setVisible(compact);
    applyCompactPanel();
    m_grid->horizontalHeader()->setSectionsClickable(!compact);
    applySortIndicator();
    rebuildRows();
}

reg::RegisterSort RegisterBody::effectiveSort() const
{
    if (m_compact)
        return {};
    if (m_columns.hidden(m_sort.field, reg::columnHiddenByDefault(m_sort.field)))
        return {};
    return m_sort;
}

void RegisterBody::applyFormat()
{
    const AppLocalizations &texts = l10n(this);
    RegisterCellFormat format;
    if (m_data)
        format.money = {.symbol = m_data->account.currencySymbol,
            .decimalPlaces = m_data->account.decimalPlaces,
            .marks = m_marks};
    else
        format.money.marks = m_marks;
    const AtelioDateFormat dates = m_settings.atelioDateFormat().value();
    format.date = [dates](QDate d) { return dates.shortText(d); };
    format.stateMarks[0] = QString();
    format.stateMarks[1] = texts.registerStateMarkCleared();
    format.stateMarks[2] = texts.registerStateMarkReconciled();
    format.stateMarks[3] = texts.registerStateMarkImported();
    // Only a change of how cells read makes a fresh grid; new rows never do.
    const QString key = format.money.symbol + QLatin1Char('|') + QString::number(format.money.decimalPlaces)
        + QLatin1Char('|') + m_marks.decimal + m_marks.group + QLatin1Char('|')
        + QString::number(int(dates.order())) + QLatin1Char('|') + QString::number(m_accountId.value_or(0));
    if (key != m_formatKey) {
        m_formatKey = key;
        m_model->setFormat(std::move(format));
    }
    rebuildRows();
}

void RegisterBody::rebuildRows()
{
    if (!m_data)
        return;
    const AppLocalizations &texts = l10n(this);
    if (m_data->unreadableRows > 0)
        m_unreadable->setText(texts.registerUnreadableRows(m_data->unreadableRows));
    m_unreadable->setVisible(m_data->unreadableRows > 0);
    const reg::RegisterData &data = m_data->data;
    // The query keeps places in the lists held: a filter copies no row.
    const reg::RegisterQueryKept rows = reg::keptByRegisterQuery(data.rows, m_query, m_marks);
    const reg::RegisterQueryKept bills = data.billRows.isEmpty()
        ? reg::RegisterQueryKept {}
        : reg::keptByRegisterQuery(data.billRows, m_query, m_marks);
    if (data.rows.isEmpty() && data.billRows.isEmpty()) {
        m_message->setText(texts.registerEmpty());
        m_area->setCurrentWidget(m_message);
        m_model->setRows({});
    } else if (rows.count == 0 && bills.count == 0) {
        m_message->setText(texts.registerNoMatch());
        m_area->setCurrentWidget(m_message);
        m_model->setRows({});
    } else {
        const reg::RegisterSort sort = effectiveSort();
        // The grid reads the rows where they are, in an order kept while the
        // rows and the sort stay, whatever the query keeps: a sort copies no
        // row, and a filter sorts nothing again.
        auto orderOf = [&sort](std::optional<SortMemo> &memo, const reg::RegisterRows &input) {
            if (sort.isChronological())
                return reg::RowPlaces();
            if (!memo || memo->field != sort.field) {
                reg::RowPlaces ascending = reg::registerSortOrder(input, {sort.field, true});
                memo = SortMemo {input, sort.field, ascending, true, ascending};
            } else if (!memo->input.isSharedWith(input)) {
                // After an edit most rows keep their places: only the changed ones are placed again.
                reg::RowPlaces ascending
                    = reg::registerSortOrderAfter(memo->input, memo->ascending, input, {sort.field, true});
                memo = SortMemo {input, sort.field, ascending, true, ascending};
            }
            if (memo->shownAscending != sort.ascending) {
                // Turned round, the order is the same one reversed: no key is compared again.
                memo->shown = memo->ascending;
                if (!sort.ascending)
                    std::reverse(memo->shown.begin(), memo->shown.end());
                memo->shownAscending = sort.ascending;
            }
            return memo->shown;
        };
        // The places shown, in shown order; none for every row in the list's own order.
        auto shownOf = [&orderOf](std::optional<SortMemo> &memo, const reg::RegisterRows &input,
                           const reg::RegisterQueryKept &kept) -> std::optional<reg::RowPlaces> {
            reg::RowPlaces order = orderOf(memo, input);
            if (kept.all)
                return order.isEmpty() ? std::nullopt : std::optional(std::move(order));
            if (order.isEmpty())
                return kept.indices;
            std::vector<char> isKept(std::size_t(input.size()), 0);
            for (const qsizetype i : kept.indices)
                isKept[std::size_t(i)] = 1;
            reg::RowPlaces out;
            out.reserve(kept.count);
            for (const std::int32_t i : std::as_const(order))
                if (isKept[std::size_t(i)])
                    out.append(i);
            return out;
        };
        const std::optional<reg::RowPlaces> rowOrder = shownOf(m_sortedRows, data.rows, rows);
        reg::ShownRows shown(data.rows, rowOrder.value_or(reg::RowPlaces()));
        if (bills.count > 0) {
            // One list of both, kept while they stay, so that a sort finds the grid's list again.
            if (!m_withBills || !m_withBills->rows.isSharedWith(data.rows)
                || !m_withBills->bills.isSharedWith(data.billRows)) {
                reg::RegisterRows all = data.rows;
                all.append(data.billRows);
                m_withBills = WithBills {data.rows, data.billRows, std::move(all)};
            }
            const std::optional<reg::RowPlaces> billOrder = shownOf(m_sortedBills, data.billRows, bills);
            const qsizetype count = data.rows.size();
            reg::RowPlaces order;
            if (rowOrder || billOrder) {
                // The bills after the rows, or before them when descending.
                order.reserve(rows.count + bills.count);
                const auto appendRows = [&] {
                    if (rowOrder)
                        order.append(*rowOrder);
                    else
                        for (qsizetype i = 0; i < count; ++i)
                            order.append(std::int32_t(i));
                };
                if (sort.ascending)
                    appendRows();
                if (billOrder)
                    for (const qsizetype i : *billOrder)
                        order.append(std::int32_t(count + i));
                else
                    for (qsizetype i = 0; i < data.billRows.size(); ++i)
                        order.append(std::int32_t(count + i));
                if (!sort.ascending)
                    appendRows();
            }
            shown = reg::ShownRows(m_withBills->all, std::move(order));
        } else {
            m_withBills.reset();
        }
        m_area->setCurrentWidget(m_grid);
        // What a fresh list would lose: the current and selected rows by id, and the scroll.
        const std::optional<std::int64_t> current = currentRowId();
        QSet<std::int64_t> selected;
        for (const int row : selectedRowNumbers())
            if (row < m_model->rows().size())
                selected.insert(m_model->rows().at(row).id);
        const int scrolled = m_grid->verticalScrollBar()->value();
        const int currentAt = m_grid->currentIndex().isValid() ? m_grid->currentIndex().row() : -1;
        const reg::ShownRows before = m_model->rows();
        // A selection the model kept through the change would cost each
        // change a pass over its ranges and each painted row a search through
        // them: it goes first and comes back by id, one range to a run.
        if (!selected.isEmpty()) {
            // Quietly: the view would work out the region of every range
            // going, and the rows are repainted as they change anyway.
            const QSignalBlocker quiet(m_grid->selectionModel());
            m_grid->selectionModel()->clearSelection();
            m_grid->viewport()->update();
        }
        const auto sync = m_model->setRows(std::move(shown));
        // Rows waiting to be selected, all shown now, take the selection's
        // place below: the old one need not come back only to go again.
        if (!selected.isEmpty() && !m_pendingSelection.isEmpty() && allShown(*m_model, m_pendingSelection))
            selected.clear();
        if (!selected.isEmpty() && sync != RegisterTableModel::Sync::reset)
            selectIds(selected);
        if (m_firstLoad) {
            // The grid may not be laid out yet: it keeps to the sort's end
            // as its size settles.
            m_firstLoad = false;
            m_followSortEnd = true;
            scrollToSortEnd();
            // A long account's read and build leave the pages they used free
            // in the heaps of the workers that ran them, among the rows they
            // built, and no rest of those workers hands them back: they go
            // back once the rows are on the screen, off the open's way.
            if (data.rows.size() >= kReturnHeapRows)
                design::screen_marks::afterNextFrame(
                    *m_grid->viewport(), [] { QThreadPool::globalInstance()->start(&returnFreedHeap); });
        } else if (sync != RegisterTableModel::Sync::unchanged) {
            if (sync == RegisterTableModel::Sync::reset) {
                m_grid->doItemsLayout();
                keepViewState(current, selected, scrolled);
            } else if (sync == RegisterTableModel::Sync::replaced && current && currentRowId() != current) {
                // As after a fresh list: the current row stays if it is still there, else there is none.
                const int row = m_model->rowOfId(*current);
                m_grid->selectionModel()->setCurrentIndex(
                    row >= 0 ? m_model->index(row, RegisterTableModel::payee) : QModelIndex(),
                    QItemSelectionModel::NoUpdate);
            }
            // A row that reconciling took away under hide-reconciled gives
            // its place to the row below it.
            const int count = m_model->rowCount();
            if (current && m_hideReconciled && currentAt >= 0 && count > 0 && m_model->rowOfId(*current) < 0) {
                m_grid->selectionModel()->clearSelection();
                m_grid->makeCurrent(m_model->index(std::min(currentAt, count - 1), RegisterTableModel::payee),
                    QItemSelectionModel::NoUpdate);
            }
            if (const auto added = onlyAddedRow(before, m_model->rows()); added && !reg::isBillRowId(*added))
                showRowLater(*added);
        }
    }
    if (m_query.isEmpty()) {
        m_result->hide();
    } else {
        const FormatAmountOptions money {.symbol = m_data->account.currencySymbol,
            .decimalPlaces = m_data->account.decimalPlaces,
            .marks = m_marks};
        m_result->setText(texts.registerResultLine(rows.count, data.rows.size(), formatAmount(rows.net, money)));
        m_result->show();
    }
    applySortIndicator();
    showSummary();
    updateSelectionLine();
    updateGoToAccount();
    selectPendingRows();
    applyFocusRequest(true);
    Q_EMIT rowsShown();
}

void RegisterBody::applyFocusRequest(bool clearIfMissing)
{
    const std::optional<RegisterFocusRequest> request = m_cells.focusRequest().value();
    // A request for another account, or made before the rows came, waits.
    if (!request || !m_data || m_accountId != request->accountId)
        return;
    const int row = m_area->currentWidget() == m_grid ? m_model->rowOfId(request->transactionId) : -1;
    if (row < 0) {
        if (clearIfMissing)
            m_cells.focusRequest().set(std::nullopt);
        return;
    }
    m_followSortEnd = false;
    m_grid->selectionModel()->clearSelection();
    const QModelIndex cell = m_model->index(row, RegisterTableModel::payee);
    m_grid->makeCurrent(cell, QItemSelectionModel::NoUpdate);
    m_grid->scrollTo(cell);
    m_grid->setFocus(Qt::OtherFocusReason);
    m_cells.focusRequest().set(std::nullopt);
    showRowLater(request->transactionId);
}

void RegisterBody::showRowLater(std::int64_t id)
{
    QTimer::singleShot(0, this, [this, id] {
        if (const int row = m_model->rowOfId(id); row >= 0)
            m_grid->scrollTo(m_model->index(row, RegisterTableModel::payee));
    });
}

void RegisterBody::keepViewState(std::optional<std::int64_t> current, const QSet<std::int64_t> &selected, int scrolled)
{
    if (current)
        if (const int row = m_model->rowOfId(*current); row >= 0)
            m_grid->selectionModel()->setCurrentIndex(m_model->index(row, RegisterTableModel::payee), QItemSelectionModel::NoUpdate);
    selectIds(selected);
    QScrollBar *bar = m_grid->verticalScrollBar();
    bar->setValue(std::clamp(scrolled, 0, bar->maximum()));
}

void RegisterBody::selectIds(const QSet<std::int64_t> &selected)
{
    const RowRuns runs = rowRunsOf(*m_model, selected);
    if (!runs.selection.isEmpty())
        m_grid->selectionModel()->select(runs.selection, QItemSelectionModel::ClearAndSelect);
}

void RegisterBody::selectPendingRows()
{
    selectPendingBills();
    if (m_pendingSelection.isEmpty())
        return;
    const RowRuns runs = rowRunsOf(*m_model, m_pendingSelection);
    // All of them together, or none yet.
    if (runs.found < m_pendingSelection.size())
        return;
    m_pendingSelection.clear();
    m_followSortEnd = false;
    if (!m_pendingId && !m_pendingAfterSkip)
        m_pendingTimer.reset();
    m_grid->makeCurrent(m_model->index(runs.first, RegisterTableModel::payee), QItemSelectionModel::NoUpdate);
    {
        // Cleared quietly first: the change from the old ranges to the new
        // ones would be worked out range by range. The rows it leaves are
        // painted again all the same.
        const QSignalBlocker quiet(m_grid->selectionModel());
        m_grid->selectionModel()->clearSelection();
        m_grid->viewport()->update();
    }
    m_grid->selectionModel()->select(runs.selection, QItemSelectionModel::Select);
    m_grid->scrollTo(m_model->index(runs.first, RegisterTableModel::payee));
}

void RegisterBody::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The balance's colour is the theme's, picked when it is shown: a theme
    // that comes (or changes) later would leave it in the old one's ink.
    if (event->type() == QEvent::PaletteChange)
        showSummary();
}

void RegisterBody::showSummary()
{
    if (!m_data)
        return;
    const AppLocalizations &texts = l10n(this);
    const reg::RegisterSummary &s = m_data->data.summary;
    const FormatAmountOptions money {.symbol = m_data->account.currencySymbol,
        .decimalPlaces = m_data->account.decimalPlaces,
        .marks = m_marks};
    const Decimal &figure = m_hideReconciled ? s.reconciled : s.balance;
    m_summaryLabel->setText(m_hideReconciled ? texts.registerReconciledTotalLabel() : texts.registerBalanceLabel());
    m_summaryAmount->setText(formatAmount(figure, money));
    const design::ColorScheme scheme = design::schemeOf(this);
    const QRgb color = figure < Decimal() ? design::FinanceColors::palette(scheme.brightness, false).negative
                                          : scheme.onSurface;
    // The theme gives every widget its text colour, so the amount's own
    // colour is a look of its own, kept when the theme restyles the label.
    design::paintText(m_summaryAmount, qRgb(qRed(color), qGreen(color), qBlue(color)));
    const QString tooltip = texts.registerSummaryTooltip(formatAmount(s.reconciled, money),
        formatAmount(s.cleared, money), formatAmount(s.uncleared, money), formatAmount(s.imported, money));
    m_summaryLabel->setToolTip(tooltip);
    m_summaryAmount->setToolTip(tooltip);
    m_fullAccountNote->setVisible(!m_query.isEmpty());
}

void RegisterBody::applyColumns()
{
    const QScopedValueRollback quiet(m_settingWidths, true);
    for (int c = 0; c < RegisterTableModel::columnCount_; ++c) {
        const QString id = RegisterTableModel::idOf(c);
        if (reg::isUserColumnId(id))
            m_grid->setColumnHidden(c, m_columns.hidden(id, reg::columnHiddenByDefault(id)));
    }
    // Only fitting on or off sizes the columns: any other change keeps the
    // widths the user set.
    const bool fit = m_columns.fitColumnsToWindow;
    if (m_fitApplied == fit) {
        fitDefaultWidths();
        return;
    }
    QHeaderView *header = m_grid->horizontalHeader();
    // The attachment and state marks keep their width when columns fit the window.
    const auto fixed = [](int c) { return c == RegisterTableModel::clip || c == RegisterTableModel::state; };
    if (fit && m_fitApplied.has_value()) {
        // Taken as they are, so that fitting off again gives them back.
        m_fixedWidths.clear();
        for (int c = 0; c < RegisterTableModel::columnCount_; ++c)
            if (!fixed(c) && !m_grid->isColumnHidden(c))
                m_fixedWidths.insert(c, header->sectionSize(c));
    }
    for (int c = 0; c < RegisterTableModel::columnCount_; ++c) {
        header->setSectionResizeMode(c, fit && !fixed(c) ? QHeaderView::Stretch : QHeaderView::Interactive);
        if (!fit)
            m_grid->setColumnWidth(c, m_fixedWidths.value(c, kWidths[c]));
    }
    m_fitApplied = fit;
    fitDefaultWidths();
}

void RegisterBody::fitDefaultWidths()
{
    if (m_columns.fitColumnsToWindow || m_userWidths || !m_fixedWidths.isEmpty())
        return;
    int defaults = 0;
    int least = 0;
    for (int c = 0; c < RegisterTableModel::columnCount_; ++c)
        if (!m_grid->isColumnHidden(c)) {
            defaults += kWidths[c];
            least += kLeastWidths[c];
        }
    // The grid's own width, less a scroll bar's: the viewport's changes as
    // the scroll bar comes and goes, and the columns would move under a click.
    const int room = m_grid->width() - 2 * m_grid->frameWidth() - m_grid->verticalScrollBar()->sizeHint().width();
    const double share = defaults <= room || defaults == least
        ? (defaults <= room ? 1.0 : 0.0)
        : std::clamp(double(room - least) / double(defaults - least), 0.0, 1.0);
    const QScopedValueRollback quiet(m_settingWidths, true);
    for (int c = 0; c < RegisterTableModel::columnCount_; ++c) {
        const int width = kLeastWidths[c] + int((kWidths[c] - kLeastWidths[c]) * share);
        if (m_grid->columnWidth(c) != width && !m_grid->isColumnHidden(c))
            m_grid->setColumnWidth(c, width);
    }
}

void RegisterBody::applySortIndicator()
{
    QHeaderView *header = m_grid->horizontalHeader();
    const reg::RegisterSort sort = effectiveSort();
    header->setSortIndicatorShown(!m_compact);
    if (!m_compact)
        header->setSortIndicator(RegisterTableModel::columnOf(sort.field),
            sort.ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
}

void RegisterBody::onHeaderClicked(int section)
{
    const QString id = RegisterTableModel::idOf(section);
    if (m_compact || !reg::isUserColumnId(id)) {
        applySortIndicator();
        return;
    }
    const reg::RegisterSort current = effectiveSort();
    // Never unsorted: a click on the sorted column turns it round, any other starts ascending.
    const reg::RegisterSort next {id, current.field == id ? !current.ascending : true};
    m_followSortEnd = false;
    // Shown at once and stored once the grid has painted it: the write never
    // holds up the rows. Should no paint come, it is stored a little later.
    m_sort = next;
    rebuildRows();
    markShown(*m_area, *m_grid, "register-sort");
    m_sortToStore = next;
    m_sortStoreLatest = clock().startTimer(Duration(kSortStoreLatestMs), [this] {
        // The timer is the caller: it goes once this call is done with it.
        const std::unique_ptr<Timer> fired = std::move(m_sortStoreLatest);
        storeSort();
    });
    QTimer::singleShot(0, this, [this] { scrollToSortEnd(); });
}

void RegisterBody::storeSort()
{
    if (const std::optional<reg::RegisterSort> sort = std::exchange(m_sortToStore, std::nullopt))
        design::run(this, m_cells.sort().set(*sort));
}

void RegisterBody::fillColumnsMenu(QMenu *menu)
{
    const AppLocalizations &texts = l10n(this);
    menu->clear();
    const QStringList titles = titlesIn(texts);
    // In grid order; only the user columns can be shown or hidden.
    for (int c = 0; c < RegisterTableModel::columnCount_; ++c) {
        const QString id = RegisterTableModel::idOf(c);
        if (!reg::isUserColumnId(id))
            continue;
        QAction *entry = menu->addAction(titles.at(c));
        entry->setObjectName(QStringLiteral("register-columns-") + id);
        entry->setCheckable(true);
        entry->setChecked(!m_columns.hidden(id, reg::columnHiddenByDefault(id)));
        connect(entry, &QAction::toggled, this, [this, id](bool shown) {
            design::run(this,
                m_cells.columns().set(m_cells.columns().value().dataOrNull()
                        ? m_columns.withShown(id, shown)
                        : reg::RegisterColumnPrefs {}.withShown(id, shown)));
        });
    }
    menu->addSeparator();
    QAction *fit = menu->addAction(texts.registerFitColumns());
    fit->setObjectName(QStringLiteral("register-columns-fit"));
    fit->setCheckable(true);
    fit->setChecked(m_columns.fitColumnsToWindow);
    connect(fit, &QAction::toggled, this,
        [this](bool on) { design::run(this, m_cells.columns().set(m_columns.withFitColumns(on))); });
    QAction *reset = menu->addAction(design::icon(design::IconName::refresh, QColor::fromRgb(design::schemeOf(this).onSurfaceVariant)),
        texts.registerResetColumns());
    reset->setObjectName(QStringLiteral("register-columns-reset"));
    connect(reset, &QAction::triggered, this, [this] {
        // Every column at its default width again, whether or not the stored choice changes.
        m_fixedWidths.clear();
        m_fitApplied.reset();
        m_userWidths = false;
        applyColumns();
        design::run(this, m_cells.columns().set(reg::RegisterColumnPrefs {}));
    });
}

QList<int> RegisterBody::selectedRowNumbers() const
{
    // Rows are selected whole, so the ranges name them: selectedRows() tests
    // each row against every range, which a scattered selection of a
    // thousand rows makes quadratic.
    const QItemSelectionModel *model = m_grid->selectionModel();
    const int lastColumn = m_model->columnCount() - 1;
    QList<int> rows;
    for (const QItemSelectionRange &range : model->selection()) {
        if (range.left() != 0 || range.right() != lastColumn) {
            rows.clear(); // part of a row: leave it to Qt to say which rows are whole
            for (const QModelIndex &index : model->selectedRows())
                rows.append(index.row());
            break;
        }
        for (int row = range.top(); row <= range.bottom(); ++row)
            rows.append(row);
    }
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

void RegisterBody::updateSelectionLine()
{
    const QList<int> selected = selectedRowNumbers();
    QSet<int> rows(selected.cbegin(), selected.cend());
    const QModelIndex current = m_grid->currentIndex();
    if (!rows.isEmpty() && current.isValid())
        rows.insert(current.row());
    if (rows.size() < 2 || !m_data) {
        m_selection->hide();
        return;
    }
    Decimal sum;
    for (const int row : rows) {
        const reg::RegisterRow &r = m_model->rows().at(row);
        sum += r.deposit - r.withdrawal;
    }
    const FormatAmountOptions money {.symbol = m_data->account.currencySymbol,
        .decimalPlaces = m_data->account.decimalPlaces,
        .marks = m_marks};
    m_selection->setText(l10n(this).registerSelectionStatus(rows.size(), formatAmount(sum, money)));
    m_selection->show();
}

// Where a user of the sort expects the present: the newest rows, the next
// few bills in sight.
void RegisterBody::scrollToSortEnd()
{
    const reg::RegisterSort sort = effectiveSort();
    if (m_compact) {
        m_grid->scrollToTop();
        return;
    }
    int bills = 0;
    int first = -1;
    int last = -1;
    // Counted in the list's own order, which a sort leaves alone; where the
    // rows sit matters only beside bills.
    const reg::ShownRows &rows = m_model->rows();
    for (const reg::RegisterRow &row : rows.base())
        bills += row.isBill;
    if (bills > 0) {
        int i = 0;
        for (const reg::RegisterRow &row : rows) {
            if (!row.isBill) {
                if (first < 0)
                    first = i;
                last = i;
            }
            ++i;
        }
    }
    QScrollBar *bar = m_grid->verticalScrollBar();
    const int viewport = m_grid->viewport()->height();
    int target = 0;
    if (bills == 0)
        target = sort.isChronological() ? bar->maximum() : 0;
    else if (first < 0)
        target = sort.field == QLatin1String("date") && !sort.ascending ? bar->maximum() : 0;
    else {
        const int fit = int(double(viewport) / kRowPitch + 0.001);
        const int shownBills = std::max(0, std::min({bills, 5, fit - 1}));
        if (sort.field == QLatin1String("date") && !sort.ascending)
            target = (first - shownBills) * kRowPitch;
        else if (!sort.ascending)
            target = first * kRowPitch;
        else if (sort.isChronological())
            target = (last + shownBills + 1) * kRowPitch - viewport;
    }
    bar->setValue(std::clamp(target, 0, bar->maximum()));
}

} // namespace tl::ui
