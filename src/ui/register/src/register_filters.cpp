/*
 * Shows the register's Filters dialog and turns its controls back into a register query. The
 * constructor fills the controls from the query in its options; Clear all resets only the
 * controls, and nothing reaches the result until Apply reads them and accepts the dialog. Periods
 * are kept in the query as plain date ranges, so the free functions here translate from a period
 * to a range and back, relative to the given day and fiscal year.
 */
#include "tl_ui_register/register_filters.h"

#include "tl_core/money/amount_text.h"
#include "tl_core/validation.h"
#include "tl_design/amount_entry.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>

#include <stdexcept>

namespace tl::ui {
namespace {

// The segments appear in this order.
constexpr std::array kFilterTypes {reg::TypeFilter::any, reg::TypeFilter::deposits,
    reg::TypeFilter::withdrawals, reg::TypeFilter::transfers};
constexpr std::array kFilterStates {TransactionState::uncleared, TransactionState::cleared,
    TransactionState::reconciled, TransactionState::imported};

// The kit draws a chosen segment or chip filled, as it draws the main button.
void showChosen(QAbstractButton *button)
{
    // Qt does not restyle a widget when a dynamic property changes, so the style has to be taken
    // off and put on again for the new look to show.
    const auto restyle = [button](bool on) {
        button->setProperty("buttonStyle", on ? QStringLiteral("filled") : QString());
        button->style()->unpolish(button);
        button->style()->polish(button);
        button->update();
    };
    // The toggled signal reports only later changes, so the state the button already has is drawn
    // once by hand.
    restyle(button->isChecked());
    QObject::connect(button, &QAbstractButton::toggled, button, restyle);
}

QLabel *filterHeading(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setProperty("textStyle", QStringLiteral("labelLarge"));
    return label;
}

QListWidget *filterCheckList(const QList<RegisterFiltersDialog::Choice> &items,
    const QList<std::int64_t> &selected, const QString &name, QWidget *parent)
{
    auto *list = new QListWidget(parent);
    list->setObjectName(name);
    list->setFixedHeight(150);
    list->setUniformItemSizes(true);
    list->setTextElideMode(Qt::ElideRight);
    for (const RegisterFiltersDialog::Choice &c : items) {
        auto *item = new QListWidgetItem(c.name, list);
        // The id travels with the row, so filterTickedIds can read the ticks back without relying
        // on names being unique.
        item->setData(Qt::UserRole, QVariant::fromValue<qlonglong>(c.id));
        // The selectable flag is left out on purpose of the tick: a row can be checked but not
        // highlighted as a selection.
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        item->setCheckState(selected.contains(c.id) ? Qt::Checked : Qt::Unchecked);
    }
    return list;
}

// The chosen ids after the user's ticks: those chosen before stay, in their
// order, unless unticked here (an id the list does not offer stays as it
// was); newly ticked ones follow in list order.
QList<std::int64_t> filterTickedIds(const QListWidget *list, const QList<std::int64_t> &before)
{
    // Maps each offered id to whether it is ticked; an id missing from the map is one the list
    // does not offer.
    QHash<std::int64_t, bool> ticked;
    for (int i = 0; i < list->count(); ++i)
        ticked.insert(
            list->item(i)->data(Qt::UserRole).toLongLong(), list->item(i)->checkState() == Qt::Checked);
    QList<std::int64_t> out;
    // The default of true is what keeps ids that are not offered. With 7, 3, 9 chosen before and a
    // list of 3, 5, 7 where 5 and 7 are ticked, this loop keeps 7 and 9, and the next one adds 5,
    // giving 7, 9, 5.
    for (const std::int64_t id : before)
        if (ticked.value(id, true))
            out << id;
    for (int i = 0; i < list->count(); ++i) {
        const std::int64_t id = list->item(i)->data(Qt::UserRole).toLongLong();
        // The second test skips ids the first loop has already kept, so none is added twice.
        if (ticked.value(id) && !out.contains(id))
            out << id;
    }
    return out;
}

// The switch has no default, so a compiler can warn about a new type that lacks a label; a value
// outside the cases gets the "any" label.
QString filterTypeLabel(const AppLocalizations &t, reg::TypeFilter type)
{
    switch (type) {
    case reg::TypeFilter::deposits:
        return t.registerTypeDeposits();
    case reg::TypeFilter::withdrawals:
        return t.registerTypeWithdrawals();
    case reg::TypeFilter::transfers:
        return t.registerTypeTransfers();
    case reg::TypeFilter::any:
        break;
    }
    return t.registerFiltersTypeAny();
}

} // namespace

DateRange resolveRegisterPeriod(PeriodType period, QDate today, const FiscalYearStart &fiscal)
{
    return Period {.type = period}.resolve(today, {.fiscalMonth = fiscal.month(), .fiscalDay = fiscal.day()});
}

// The query holds only dates, so the period is found by resolving each offered one for today and
// comparing both ends. The first match wins. A range stored on an earlier day may match nothing,
// since periods can move with the date.
std::optional<PeriodType> matchRegisterPeriod(
    const std::optional<DateRange> &range, QDate today, const FiscalYearStart &fiscal)
{
    if (!range)
        return std::nullopt;
    for (const PeriodType period : registerFilterPeriods)
        if (resolveRegisterPeriod(period, today, fiscal) == *range)
            return period;
    return std::nullopt;
}

// Covers just the periods the dialog offers and throws for others. A period added to
// registerFilterPeriods needs a case here, or the dialog's constructor will throw.
QString registerPeriodLabel(const AppLocalizations &texts, PeriodType period)
{
    switch (period) {
    case PeriodType::currentMonth:
        return texts.registerPeriodThisMonth();
    case PeriodType::previousMonth:
        return texts.registerPeriodLastMonth();
    case PeriodType::last30Days:
        return texts.registerPeriodLast30Days();
    case PeriodType::currentYear:
        return texts.registerPeriodThisYear();
    case PeriodType::last12Months:
        return texts.registerPeriodLast12Months();
    default:
        throw std::logic_error(token(period).toStdString() + " is not a period the Filters dialog offers");
    }
}

// Lays out the sections from top to bottom inside a scroll area. The buttons sit outside it, so
// they stay in view while the content scrolls.
RegisterFiltersDialog::RegisterFiltersDialog(Options options, QWidget *parent)
    : QDialog(parent)
    , m_options(std::move(options))
{
    const AppLocalizations &t = l10n(this);
    // Refers to the stored options, not to the constructor's argument, which has been moved from
    // by now.
    const reg::RegisterQuery &q = m_options.query;
    setObjectName(QStringLiteral("register-filters"));
    setWindowTitle(t.registerFiltersTitle());
    auto *outer = new QVBoxLayout(this);
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget(scroll);
    content->setFixedWidth(460);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);

    column->addWidget(filterHeading(t.registerFiltersType(), content));
    auto *typeRow = new QHBoxLayout;
    typeRow->setSpacing(0);
    m_types = new QButtonGroup(this);
    m_types->setExclusive(true);
    for (const reg::TypeFilter type : kFilterTypes) {
        auto *segment = new QPushButton(content);
        segment->setObjectName(QStringLiteral("register-filters-type-%1").arg(int(type)));
        segment->setText(filterTypeLabel(t, type));
        segment->setCheckable(true);
        segment->setChecked(type == q.type);
        segment->setProperty("segmented", true);
        segment->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        showChosen(segment);
        // The button's id is the enum value: apply casts the checked id back to a type, and
        // clearAll looks up the "any" segment by it.
        m_types->addButton(segment, int(type));
        typeRow->addWidget(segment);
    }
    column->addLayout(typeRow);

    column->addWidget(filterHeading(t.registerFiltersDate(), content));
    m_period = new QComboBox(content);
    m_period->setObjectName(QStringLiteral("register-filters-period"));
    // This entry carries no data, which apply reads as no date limit. It must stay first because
    // clearAll selects index 0.
    m_period->addItem(t.registerFiltersAnyTime());
    for (const PeriodType period : registerFilterPeriods)
        m_period->addItem(registerPeriodLabel(t, period), int(period));
    // Without a match the box stays on its first entry.
    if (const auto matched = matchRegisterPeriod(q.dateRange, m_options.today, m_options.fiscal))
        m_period->setCurrentIndex(m_period->findData(int(*matched)));
    column->addWidget(m_period);

    column->addWidget(filterHeading(t.registerFiltersAmount(), content));
    auto *amounts = new QHBoxLayout;
    // Builds one bound of the amount range with its caption, currency symbol and explanatory line,
    // and returns the field so that apply can read it.
    const auto amountField
        = [&](const QString &name, const QString &label, const std::optional<Decimal> &value) {
              auto *block = new QVBoxLayout;
              block->setSpacing(2);
              auto *caption = new QLabel(label, content);
              caption->setProperty("textStyle", QStringLiteral("bodySmall"));
              block->addWidget(caption);
              auto *field = new design::AmountLineEdit({.expression = true}, content);
              field->setObjectName(name);
              field->setAccessibleName(label);
              caption->setBuddy(field);
              // The symbol is a label lying inside the field. The text margin below reserves its
              // width, otherwise typed digits would run underneath it.
              auto *prefix = new QLabel(m_options.symbol + QLatin1Char(' '), field);
              prefix->setProperty("tone", QStringLiteral("variant"));
              field->setTextMargins(prefix->sizeHint().width() + 4, 0, 0, 0);
              prefix->move(6, 0);
              prefix->setFixedHeight(field->sizeHint().height());
              field->setText(value ? amountEntryText(*value, m_options.marks) : QString());
              // The result is made absolute here, just as apply drops the sign, so the field shows
              // the bound that will be used.
              new design::EvaluateOnLeave(field, [marks = m_options.marks](const QString &text) {
                  return expressionResultText(text, marks, {.absolute = true});
              });
              block->addWidget(field);
              design::UnderstoodLine *understood = design::understoodAmountLine(
                  field, {.refusesAmbiguity = false, .expression = true, .absolute = true}, content);
              design::setUnderstoodAmountMarks(understood, m_options.marks);
              block->addWidget(understood);
              amounts->addLayout(block, 1);
              return field;
          };
    // An amount filter may have only one bound; the field for the other one then starts empty.
    m_min = amountField(QStringLiteral("register-filters-from"), t.registerFiltersFrom(),
        q.amount ? q.amount->min : std::nullopt);
    m_max = amountField(QStringLiteral("register-filters-to"), t.registerFiltersTo(),
        q.amount ? q.amount->max : std::nullopt);
    column->addLayout(amounts);

    column->addWidget(filterHeading(t.registerFiltersState(), content));
    auto *chips = new QHBoxLayout;
    for (const TransactionState state : kFilterStates) {
        auto *chip = new QPushButton(content);
        chip->setObjectName(QStringLiteral("register-filters-state-%1").arg(int(state)));
        chip->setText(registerStateLabel(t, state));
        chip->setCheckable(true);
        chip->setChecked(q.states.contains(state));
        chip->setProperty("chip", true);
        // The chips list the states in the order they were chosen.
        connect(chip, &QPushButton::toggled, this, [this, state](bool on) {
            // Removing the state first keeps it from being listed twice and moves a state that is
            // chosen again to the end: cleared, then reconciled, then cleared off and on gives
            // reconciled, cleared.
            m_chosenStates.removeAll(state);
            if (on)
                m_chosenStates.append(state);
        });
        showChosen(chip);
        m_states << chip;
        chips->addWidget(chip);
    }
    chips->addStretch(1);
    column->addLayout(chips);

    m_unreconciled = new QCheckBox(t.registerUnreconciledOnly(), content);
    m_unreconciled->setObjectName(QStringLiteral("register-filters-unreconciled"));
    m_unreconciled->setProperty("switch", true);
    m_unreconciled->setChecked(q.unreconciledOnly);
    column->addWidget(m_unreconciled);

    // With nothing to offer, neither heading nor list is made and the pointer is null, so clearAll
    // and apply must test it before use.
    const auto section = [&](const QList<Choice> &items, const QList<std::int64_t> &selected,
                             const QString &title, const QString &name) -> QListWidget * {
        if (items.isEmpty())
            return nullptr;
        column->addWidget(filterHeading(title, content));
        QListWidget *list = filterCheckList(items, selected, name, content);
        column->addWidget(list);
        return list;
    };
    m_categories = section(m_options.categories, q.categoryIds, t.registerFiltersCategories(),
        QStringLiteral("register-filters-categories"));
    m_payees = section(
        m_options.payees, q.payeeIds, t.registerFiltersPayees(), QStringLiteral("register-filters-payees"));
    m_tags
        = section(m_options.tags, q.tagIds, t.registerFiltersTags(), QStringLiteral("register-filters-tags"));
    column->addStretch(1);
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);

    auto *actions = new QHBoxLayout;
    m_clearAll = new QPushButton(t.registerClearAll(), this);
    m_clearAll->setObjectName(QStringLiteral("register-filters-clear-all"));
    m_clearAll->setProperty("buttonStyle", QStringLiteral("text"));
    // An auto-default button takes over as the dialog's default while it has the focus; switching
    // that off here and on Cancel leaves the Enter key to Apply.
    m_clearAll->setAutoDefault(false);
    connect(m_clearAll, &QPushButton::clicked, this, &RegisterFiltersDialog::clearAll);
    actions->addWidget(m_clearAll);
    actions->addStretch(1);
    m_cancel = new QPushButton(t.widgetsCancel(), this);
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    m_cancel->setProperty("buttonStyle", QStringLiteral("text"));
    m_cancel->setAutoDefault(false);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    actions->addWidget(m_cancel);
    m_apply = new QPushButton(t.registerFiltersApply(), this);
    m_apply->setObjectName(QStringLiteral("register-filters-apply"));
    m_apply->setProperty("buttonStyle", QStringLiteral("filled"));
    m_apply->setDefault(true);
    connect(m_apply, &QPushButton::clicked, this, &RegisterFiltersDialog::apply);
    actions->addWidget(m_apply);
    outer->addLayout(actions);

    // The content scrolls within at most 70% of the screen's height.
    const QScreen *screen = parent && parent->screen() ? parent->screen() : QGuiApplication::primaryScreen();
    // An available height of 1000 pixels allows 700; if no screen is known the limit is 600.
    const int most = screen ? int(screen->availableGeometry().height() * 0.7) : 600;
    // The content has a fixed width and there is no horizontal scroll bar, so room for the
    // vertical bar is added or it would cover the content's edge.
    scroll->setMinimumWidth(460 + scroll->verticalScrollBar()->sizeHint().width());
    scroll->setMaximumHeight(most);
    // Short content is shown whole without scrolling, and taking the smaller value keeps the
    // minimum from exceeding the maximum set above.
    scroll->setMinimumHeight(std::min(most, content->sizeHint().height()));
}

// Leaves the dialog open and the result untouched; Cancel still discards the reset.
void RegisterFiltersDialog::clearAll()
{
    // The group is exclusive, so checking this segment releases the one that was chosen.
    m_types->button(int(reg::TypeFilter::any))->setChecked(true);
    // Unchecking goes through each chip's toggled handler, which also takes its state out of the
    // chosen list.
    for (QAbstractButton *chip : m_states)
        chip->setChecked(false);
    m_unreconciled->setChecked(false);
    for (QListWidget *list : {m_categories, m_payees, m_tags})
        if (list)
            for (int i = 0; i < list->count(); ++i)
                list->item(i)->setCheckState(Qt::Unchecked);
    m_min->clear();
    m_max->clear();
    m_period->setCurrentIndex(0);
    // filterTickedIds keeps earlier ids that a list does not offer, so unticking rows alone could
    // not remove them. This flag makes apply start from no earlier ids at all.
    m_cleared = true;
}

void RegisterFiltersDialog::apply()
{
    // Empty or unreadable text means no bound on that side, and no error is raised.
    const auto bound = [this](const QLineEdit *field) -> std::optional<Decimal> {
        const std::optional<Decimal> value
            = parseAmount(field->text(), m_options.marks, {.expression = true});
        if (!value)
            return std::nullopt;
        return value->abs();
    };
    // Signs are gone before the two are compared: From 50 and To -20 become 50 and 20, and then
    // the range 20 to 50.
    std::optional<Decimal> low = bound(m_min);
    std::optional<Decimal> high = bound(m_max);
    // Bounds given the wrong way round mean the same range.
    if (low && high && *high < *low)
        std::swap(low, high);
    // Starting from the original query carries over whatever the dialog has no control for.
    reg::RegisterQuery next = m_options.query;
    next.type = reg::TypeFilter(m_types->checkedId());
    // An id chosen before keeps its place in the chip's list.
    const reg::RegisterQuery before = m_cleared ? reg::RegisterQuery {} : m_options.query;
    next.states = m_chosenStates;
    next.unreconciledOnly = m_unreconciled->isChecked();
    // A section that was not shown passes its earlier ids on unchanged, or none after Clear all.
    next.categoryIds = m_categories ? filterTickedIds(m_categories, before.categoryIds) : before.categoryIds;
    next.payeeIds = m_payees ? filterTickedIds(m_payees, before.payeeIds) : before.payeeIds;
    next.tagIds = m_tags ? filterTickedIds(m_tags, before.tagIds) : before.tagIds;
    // One bound is enough for a filter; it is dropped only when both are missing.
    next.amount = low || high ? std::optional(reg::AmountRange {low, high}) : std::nullopt;
    const QVariant period = m_period->currentData();
    // The period is fixed to dates at this moment; matchRegisterPeriod works out the name again
    // when the dialog is next opened on the query.
    next.dateRange = period.isValid()
        ? std::optional(resolveRegisterPeriod(PeriodType(period.toInt()), m_options.today, m_options.fiscal))
        : std::nullopt;
    // Stored before accepting, because accept ends the dialog and its handlers may read the result
    // at once.
    m_result = next;
    accept();
}

// A value outside the listed cases is labelled as uncleared.
QString registerStateLabel(const AppLocalizations &t, TransactionState state)
{
    switch (state) {
    case TransactionState::cleared:
        return t.registerStateCleared();
    case TransactionState::reconciled:
        return t.registerStateReconciled();
    case TransactionState::imported:
        return t.registerStateImported();
    case TransactionState::uncleared:
        break;
    }
    return t.registerStateUncleared();
}

} // namespace tl::ui
