/*
 * Dialogs through which the user narrows a report: a tick list, a text field, and the panel that
 * opens both and the date pickers. The panel keeps no filter state of its own. Its handlers read
 * the current criteria from ReportCells, change the fields concerned with copyWith and set the
 * result, and the bound showCriteria() then rewrites the buttons. The list and text dialogs know
 * nothing of the criteria: they hold a working copy that the panel reads when they are accepted,
 * so cancelling them changes nothing. In the list dialog the set m_chosen is the truth and the
 * ticks are drawn from it.
 */
#include "tl_ui_reports/filter_dialogs.h"

#include "tl_core/time/clock.h"
#include "tl_design/bind.h"
#include "tl_design/date_picker.h"
#include "tl_design/failure_report.h"
#include "tl_design/flow_layout.h"
#include "tl_design/icons.h"
#include "tl_design/theme.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"
#include "tl_state/areas/reports/report_cells.h"
#include "tl_state/prefs/date_entry.h"
#include "tl_state/view_preferences.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QCoro/QCoroSignal>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>

#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <utility>

#include <algorithm>

namespace tl::ui {
namespace {

} // namespace

// ---- the list dialog ---------------------------------------------------------

FilterListDialog::FilterListDialog(
    const QString &title, QList<FilterChoice> choices, QSet<std::int64_t> chosen, QWidget *parent)
    : QDialog(parent)
    , m_choices(std::move(choices))
    , m_chosen(std::move(chosen))
{
    const AppLocalizations &texts = l10n(this);
    setObjectName(QStringLiteral("report-filter-list"));
    setWindowTitle(title);
    auto *column = new QVBoxLayout(this);
    auto *heading = new QLabel(title, this);
    heading->setProperty("textStyle", QStringLiteral("titleMedium"));
    column->addWidget(heading);
    auto *row = new QWidget(this);
    auto *flow = new design::FlowLayout(row, 8, 8);
    m_all = new QPushButton(texts.reportsSelectAll(), row);
    m_all->setObjectName(QStringLiteral("report-filter-all"));
    m_none = new QPushButton(texts.reportsClearAll(), row);
    m_none->setObjectName(QStringLiteral("report-filter-none"));
    flow->addWidget(m_all);
    flow->addWidget(m_none);
    column->addWidget(row);
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("report-filter-list"));
    m_list->setTextElideMode(Qt::ElideRight);
    m_list->setMinimumWidth(320);
    // Row i of the list stands for m_choices[i]; toggle() and showTicks() rely on that, so the
    // rows must not be sorted or filtered. itemChanged is connected further down, so filling the
    // rows does not trigger it.
    for (const FilterChoice &c : m_choices) {
        auto *item = new QListWidgetItem(c.label, m_list);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setData(Qt::UserRole, c.depth);
        // The tree shows as indentation.
        item->setText(QString(c.depth * 4, QLatin1Char(' ')) + c.label);
        item->setToolTip(c.label);
    }
    column->addWidget(m_list, 1);
    auto *buttons = new QDialogButtonBox(this);
    buttons->addButton(texts.reportsCancel(), QDialogButtonBox::RejectRole);
    m_done = buttons->addButton(texts.reportsDone(), QDialogButtonBox::AcceptRole);
    m_done->setObjectName(QStringLiteral("report-filter-done"));
    // Return in the list ticks its row: no button takes it.
    for (QPushButton *b : buttons->findChildren<QPushButton *>())
        b->setAutoDefault(false);
    m_all->setAutoDefault(false);
    m_none->setAutoDefault(false);
    column->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_done, &QPushButton::clicked, this, &QDialog::accept);
    // A parent's ids repeat those of its children; m_chosen is a set, so each id is still held
    // once.
    connect(m_all, &QPushButton::clicked, this, [this] {
        for (const FilterChoice &c : m_choices)
            for (const std::int64_t id : c.ids)
                m_chosen.insert(id);
        showTicks();
    });
    connect(m_none, &QPushButton::clicked, this, [this] {
        // Empties the whole set, so ids that were passed in as chosen but have no entry in the
        // list go as well.
        m_chosen.clear();
        showTicks();
    });
    // A tap on the row or its box toggles the row's whole subtree.
    connect(m_list, &QListWidget::itemChanged, this, [this](QListWidgetItem *item) {
        // showTicks() sets check states, which emits itemChanged too; without this test drawing
        // the ticks would toggle rows and call showTicks() again.
        if (m_showing)
            return;
        // Tells the itemClicked handler, which runs after this for the same mouse click, that the
        // row has been toggled. A second toggle there would undo the first.
        m_boxToggled = true;
        toggle(m_list->row(item));
    });
    // The space bar ticks a box without any click that would use up m_boxToggled. Clearing it at
    // each press keeps such a leftover from swallowing the next click on a name.
    connect(m_list, &QListWidget::itemPressed, this, [this](QListWidgetItem *) { m_boxToggled = false; });
    // A click on the name toggles as the box does (a click on the box is
    // taken as its change); activation is the keyboard's, or a style's single
    // click already taken here.
    connect(m_list, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) {
        if (std::exchange(m_boxToggled, false))
            return;
        // Where the style activates items on a single click, itemActivated follows this click.
        // m_clicked marks it as dealt with, so the row is not toggled twice; in other styles the
        // hint is false and m_clicked stays false.
        m_clicked
            = m_list->style()->styleHint(QStyle::SH_ItemView_ActivateItemOnSingleClick, nullptr, m_list);
        toggle(m_list->row(item));
    });
    connect(m_list, &QListWidget::itemActivated, this, [this](QListWidgetItem *item) {
        // The button test drops the activation sent by a double click, during which the mouse
        // button is still down. What passes is the keyboard, such as Return on the current row.
        if (std::exchange(m_clicked, false) || QGuiApplication::mouseButtons() != Qt::NoButton)
            return;
        toggle(m_list->row(item));
    });
    // Draws the ticks for the ids handed to the constructor.
    showTicks();
}

// Decides from m_chosen, not from the box. With ids 5, 6, 7 and only 5 and 6 chosen, the entry is
// not complete, so 7 is added; the next toggle finds all three and removes them. A partly ticked
// parent therefore becomes full first.
void FilterListDialog::toggle(int row)
{
    // QListWidget::row() gives -1 for an item it does not hold.
    if (row < 0 || row >= m_choices.size())
        return;
    const FilterChoice &c = m_choices[row];
    const bool all = std::all_of(
        c.ids.cbegin(), c.ids.cend(), [this](std::int64_t id) { return m_chosen.contains(id); });
    for (const std::int64_t id : c.ids) {
        if (all)
            m_chosen.remove(id);
        else
            m_chosen.insert(id);
    }
    // Redraws each row, since a change to one entry can alter the ticks of its ancestors and
    // descendants. It also replaces the state that a click has just given the box with the one
    // that follows from m_chosen.
    showTicks();
}

// Each tick is counted from the entry's ids: of three ids, none chosen gives an empty box, one or
// two a partial one, three a full one. A parent thus reflects its children without any link
// between the rows.
void FilterListDialog::showTicks()
{
    // Set for the whole loop, because each setCheckState can emit itemChanged.
    m_showing = true;
    for (int i = 0; i < m_choices.size(); ++i) {
        const QList<std::int64_t> &ids = m_choices[i].ids;
        const auto chosen = std::count_if(
            ids.cbegin(), ids.cend(), [this](std::int64_t id) { return m_chosen.contains(id); });
        // Zero is tested first, so an entry without ids shows as unticked, not as complete.
        m_list->item(i)->setCheckState(chosen == 0 ? Qt::Unchecked
                : chosen == ids.size()             ? Qt::Checked
                                                   : Qt::PartiallyChecked);
    }
    m_showing = false;
}

// ---- the text dialog ---------------------------------------------------------

TextFilterDialog::TextFilterDialog(const QString &text, QWidget *parent)
    : QDialog(parent)
{
    // The field starts with the current filter text, so the user edits it instead of typing it
    // again.
    const AppLocalizations &texts = l10n(this);
    setObjectName(QStringLiteral("report-text-filter"));
    setWindowTitle(texts.reportsText());
    auto *column = new QVBoxLayout(this);
    m_field = new QLineEdit(text, this);
    m_field->setObjectName(QStringLiteral("report-text-filter"));
    m_field->setAccessibleName(texts.reportsText());
    column->addWidget(m_field);
    auto *buttons = new QDialogButtonBox(this);
    buttons->addButton(texts.reportsCancel(), QDialogButtonBox::RejectRole);
    QPushButton *done = buttons->addButton(texts.reportsDone(), QDialogButtonBox::AcceptRole);
    done->setDefault(true);
    column->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_field, &QLineEdit::returnPressed, this, &QDialog::accept);
    m_field->setFocus();
}

// The text as typed; askText() trims it before it goes into the criteria.
QString TextFilterDialog::text() const
{
    return m_field->text();
}

// ---- the panel ---------------------------------------------------------------

ReportFiltersPanel::ReportFiltersPanel(
    ReportCells &reportCells, const Clock &clock, Lists lists, QWidget *parent)
    : QDialog(parent)
    , m_reports(reportCells)
    , m_clock(clock)
    , m_lists(std::move(lists))
{
    const AppLocalizations &texts = l10n(this);
    setObjectName(QStringLiteral("report-filters-panel"));
    setWindowTitle(texts.reportsFilters());
    auto *column = new QVBoxLayout(this);
    auto *row = new QWidget(this);
    row->setFixedWidth(460);
    auto *flow = new design::FlowLayout(row, 8, 8);
    // The last-30-days report gets no date button. The kind is read once, while the panel is
    // built, so a panel that is already open does not gain or lose the button.
    if (m_reports.selectedReport().value() != reports::ReportKind::last30Days) {
        m_dates = new QPushButton(texts.reportsSetDates(), row);
        m_dates->setObjectName(QStringLiteral("datesButton"));
        m_dates->setIcon(
            design::icon(design::IconName::calendar, QColor::fromRgba(design::schemeOf(this).primary)));
        flow->addWidget(m_dates);
        connect(m_dates, &QPushButton::clicked, this, [this] { design::run(this, setDates()); });
    }
    // These five buttons are made without a caption; showCriteria() gives them one, with a count
    // where a filter is on.
    m_accounts = new QPushButton(row);
    m_accounts->setObjectName(QStringLiteral("report-filter-accounts"));
    m_categories = new QPushButton(row);
    m_categories->setObjectName(QStringLiteral("report-filter-categories"));
    m_payees = new QPushButton(row);
    m_tags = new QPushButton(row);
    m_text = new QPushButton(row);
    m_text->setObjectName(QStringLiteral("report-filter-text"));
    for (QPushButton *b : {m_accounts, m_categories, m_payees, m_tags, m_text})
        flow->addWidget(b);
    column->addWidget(row);
    m_closed = new QCheckBox(texts.reportsIncludeClosedAccounts(), this);
    m_closed->setObjectName(QStringLiteral("report-filter-closed"));
    m_closed->setAccessibleName(texts.reportsIncludeClosedAccounts());
    column->addWidget(m_closed);
    auto *buttons = new QDialogButtonBox(this);
    QPushButton *done = buttons->addButton(texts.reportsDone(), QDialogButtonBox::AcceptRole);
    done->setDefault(true);
    column->addWidget(buttons);
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_accounts, &QPushButton::clicked, this, [this] { askList(ListFilter::accounts); });
    connect(m_categories, &QPushButton::clicked, this, [this] { askList(ListFilter::categories); });
    connect(m_payees, &QPushButton::clicked, this, [this] { askList(ListFilter::payees); });
    connect(m_tags, &QPushButton::clicked, this, [this] { askList(ListFilter::tags); });
    connect(m_text, &QPushButton::clicked, this, [this] { askText(); });
    connect(m_closed, &QCheckBox::toggled, this, [this](bool on) {
        // showCriteria() sets the box from code, which emits toggled as well; without this test
        // the panel would write back criteria it is just being shown.
        if (m_filling)
            return;
        ReportCells &cells = m_reports;
        // Starts from the criteria of this moment and replaces one field, so the other filters and
        // the period are kept.
        cells.setCriteria(cells.criteria().value().copyWith({.includeClosedAccounts = on}));
    });
    // Comes after the widgets are made, since showCriteria() writes to them. From here on a change
    // of the criteria, by this panel or from elsewhere, updates the captions.
    design::bind(this, m_reports.criteria(),
        [this](const reports::ReportFilterCriteria &criteria) { showCriteria(criteria); });
}

void ReportFiltersPanel::showCriteria(const reports::ReportFilterCriteria &criteria)
{
    const AppLocalizations &texts = l10n(this);
    const reports::CriteriaFields &f = criteria.fields();
    // The use flag decides, not the ids: with a filter off the caption is the bare label, even if
    // ids are still stored.
    const auto caption = [&](const QString &label, bool on, int count) {
        return on ? texts.reportsFilterCountCaption(label, count) : label;
    };
    // Categories are counted in entries, the other lists in ids. A category chosen with its three
    // subcategories is four ids but counts as 1, where four accounts count as 4.
    m_accounts->setText(caption(texts.reportsAccounts(), f.useAccountsFilter, int(f.accountIds.size())));
    m_categories->setText(caption(texts.reportsCategories(), f.useCategoriesFilter,
        chosenEntryCount(choicesOf(ListFilter::categories), f.categoryIds)));
    m_payees->setText(caption(texts.reportsPayees(), f.usePayeesFilter, int(f.payeeIds.size())));
    m_tags->setText(caption(texts.reportsTags(), f.useTagsFilter, int(f.tagIds.size())));
    // A text of blanks alone counts as no filter, in line with askText(), which trims what it
    // stores.
    m_text->setText(f.text.trimmed().isEmpty() ? texts.reportsText() : texts.reportsTextCount());
    m_filling = true;
    m_closed->setChecked(f.includeClosedAccounts);
    m_filling = false;
}

// Built from m_lists at each call. Both showCriteria() and askList() take the entries from here,
// so the category count rests on the same entries that the dialog offers.
QList<FilterChoice> ReportFiltersPanel::choicesOf(ListFilter which) const
{
    switch (which) {
    case ListFilter::accounts:
        return flatChoices(m_lists.accounts);
    case ListFilter::categories:
        return categoryChoices(m_lists.categories);
    case ListFilter::payees:
        return flatChoices(m_lists.payees);
    case ListFilter::tags:
        return flatChoices(m_lists.tags);
    }
    // Reached for a value outside the enum; the cases above return for each filter that askList()
    // handles.
    return {};
}

void ReportFiltersPanel::askList(ListFilter which)
{
    const AppLocalizations &texts = l10n(this);
    const reports::ReportFilterCriteria criteria = m_reports.criteria().value();
    const reports::CriteriaFields &f = criteria.fields();
    const QList<FilterChoice> choices = choicesOf(which);
    QString title;
    QSet<std::int64_t> ticked;
    switch (which) {
    case ListFilter::accounts:
        title = texts.reportsAccounts();
        // Ids stored under a filter that is off are not shown as ticked; the dialog then starts
        // with nothing chosen.
        ticked = f.useAccountsFilter ? f.accountIds : QSet<std::int64_t> {};
        break;
    case ListFilter::categories:
        title = texts.reportsCategories();
        ticked = f.useCategoriesFilter ? f.categoryIds : QSet<std::int64_t> {};
        break;
    case ListFilter::payees:
        title = texts.reportsPayees();
        ticked = f.usePayeesFilter ? f.payeeIds : QSet<std::int64_t> {};
        break;
    case ListFilter::tags:
        title = texts.reportsTags();
        ticked = f.useTagsFilter ? f.tagIds : QSet<std::int64_t> {};
        break;
    }
    auto *dialog = new FilterListDialog(title, choices, ticked, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Done hands the ticks back; Cancel or Escape changes nothing.
    connect(dialog, &QDialog::accepted, this, [this, which, choices, dialog] {
        const auto [ids, on] = filterFromChoice(dialog->chosen(), choices);
        ReportCells &cells = m_reports;
        // Read again at acceptance instead of using `criteria` from above, so a change made while
        // the dialog was open is not overwritten. Flag and ids go in together, which keeps the two
        // in agreement.
        const reports::ReportFilterCriteria now = cells.criteria().value();
        switch (which) {
        case ListFilter::accounts:
            cells.setCriteria(now.copyWith({.useAccountsFilter = on, .accountIds = ids}));
            break;
        case ListFilter::categories:
            cells.setCriteria(now.copyWith({.useCategoriesFilter = on, .categoryIds = ids}));
            break;
        case ListFilter::payees:
            cells.setCriteria(now.copyWith({.usePayeesFilter = on, .payeeIds = ids}));
            break;
        case ListFilter::tags:
            cells.setCriteria(now.copyWith({.useTagsFilter = on, .tagIds = ids}));
            break;
        }
    });
    // open() returns at once; the result comes through the accepted handler, which has to be
    // connected before this.
    dialog->open();
}

void ReportFiltersPanel::askText()
{
    auto *dialog = new TextFilterDialog(m_reports.criteria().value()->text, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::accepted, this, [this, dialog] {
        ReportCells &cells = m_reports;
        // Clearing the field and accepting stores an empty text, which showCriteria() shows as no
        // text filter.
        cells.setCriteria(cells.criteria().value().copyWith({.text = dialog->text().trimmed()}));
    });
    dialog->open();
}

// Asks for the start, then the end, and writes the criteria once both are known. Cancelling either
// picker leaves the period as it was. The panel may be gone when a picker ends, so `self` is
// tested after each await.
QCoro::Task<void> ReportFiltersPanel::setDates()
{
    const auto self = m_life.guard(this);
    ReportCells &cells = m_reports;
    const AtelioDateFormat format = m_reports.sources().atelioDateFormat.value();
    const auto fiscal = m_reports.sources().fiscalYearStart.value();
    // If the fiscal year start has no value yet, a default one is used instead of waiting for it.
    const FiscalYearStart start = fiscal.dataOrNull() ? *fiscal.dataOrNull() : FiscalYearStart {};
    // The present period, of whatever type, is turned into actual dates so that the pickers can
    // open on them. Periods relative to today or to the fiscal year need the clock and the fiscal
    // start for that.
    const DateRange range = cells.criteria().value()->period.resolve(
        m_clock.now().date(), {.fiscalMonth = start.month(), .fiscalDay = start.day()});
    // Called once for each picker, so both accept and show dates in the user's chosen format.
    const auto settings = [&] {
        return design::typedDateSettings(
            dateEntryPattern(format.order()), [format](QDate d) { return format.shortText(d); });
    };
    const QDate first(1970, 1, 1);
    const QDate last(2100, 1, 1);
    const AppLocalizations &texts = l10n(this);
    auto from = design::pickDate(this, settings(), range.start(), first, last, texts.reportsFrom());
    const std::optional<QDate> picked = co_await from;
    if (!self || !picked)
        co_return;
    // Keeps the proposed end from lying before the new start. With a range of 1 to 31 March,
    // picking 10 April proposes 10 April as the end, while picking 5 March still proposes 31
    // March. The second picker also has the start as its earliest date, so the range cannot be
    // reversed.
    const QDate shownEnd = range.end() < *picked ? *picked : range.end();
    auto to = design::pickDate(this, settings(), shownEnd, *picked, last, texts.reportsTo());
    const std::optional<QDate> end = co_await to;
    if (!self || !end)
        co_return;
    // The criteria are read anew after both awaits, so filters changed in the meantime are kept.
    // The type becomes customDates along with the two dates, and the date filter is switched on in
    // the same write.
    cells.setCriteria(cells.criteria().value().copyWith(
        {.period = Period {.type = PeriodType::customDates, .start = *picked, .end = *end},
            .useDateFilter = true}));
}

} // namespace tl::ui
