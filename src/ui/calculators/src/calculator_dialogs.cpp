/*
 * Runs the loan, mortgage and savings calculator windows on one shared base that joins a form of
 * inputs, a set of results and a schedule table. An edit goes into the form, whose callback
 * reaches redraw(), and the derived recompute() then reads the form, runs its calculation, records
 * whether the outcome is finite and fills the results and the table. That finite flag decides what
 * money() prints and whether the form may save. A derived constructor declares its form entries
 * first, then adds the fields that show them, and ends with finishLayout(). The functions at the
 * end load the saved inputs and open a window.
 */
#include "tl_ui_calculators/calculator_dialogs.h"

#include "tl_core/calculators/calc_dates.h"
#include "tl_core/calculators/calc_input.h"
#include "tl_core/calculators/calc_rounding.h"
#include "tl_core/calculators/loan_calculator.h"
#include "tl_core/calculators/mortgage_calculator.h"
#include "tl_core/calculators/savings_calculator.h"
#include "tl_core/money/decimal.h"
#include "tl_design/bind.h"
#include "tl_design/compact.h"
#include "tl_design/date_picker.h"
#include "tl_design/theme.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"
#include "tl_state/areas/calculators/calculator_cells.h"
#include "tl_state/investment_cells.h"
#include "tl_state/prefs/date_entry.h"
#include "tl_state/prefs/formats.h"
#include "tl_state/prefs/preference_store.h"

#include <QDateTime>
#include <QPointer>
#include <QVBoxLayout>

#include <cmath>

namespace tl::ui {

// ---- what the dialogs share ------------------------------------------------------------

CalculatorDialog::CalculatorDialog(
    const QString &title, const QString &name, CalcInputs saved, CalculatorEnv env, QWidget *parent)
    : CalcDialogFrame(title, parent)
    , m_env(env)
    , m_form(std::make_unique<CalcForm>(
          m_env.calculators.numberMarks().value(), name, [this] { redraw(); }, std::move(saved),
          m_env.calculators.store(), m_env.clock))
{
    // The form asks through this callback, so it gets the state of the latest computation and not
    // the state at construction. Inputs that led to no finite result are not written over the
    // remembered ones.
    m_form->setMaySave([this] { return m_finite; });
}

// The entry for key has to be declared in the form beforehand, because its current text fills the
// new field. The field is also kept under key so that showRefusal() can find it.
void CalculatorDialog::addField(CalcGrid *grid, const QString &key, const QString &label)
{
    // The edit comes first because showRefusal() reads the verdict that this edit leaves in the
    // form.
    auto *field = new CalcInputField(label, m_form->text(key), [this, key](const QString &text) {
        m_form->edit(key, text);
        showRefusal(key);
    });
    field->setObjectName(QStringLiteral("calc-") + key);
    m_fields[key] = field;
    grid->add(field);
}

// With no refusal the sentence stays empty, and setting it takes the place of the message left by
// an earlier edit.
void CalculatorDialog::showRefusal(const QString &key)
{
    const AppLocalizations &texts = l10n(this);
    QString sentence;
    if (const std::optional<CalcForm::Refusal> refused = m_form->refusal(key)) {
        switch (*refused) {
        case CalcForm::Refusal::notNumber:
            sentence = texts.calcNotANumber();
            break;
        case CalcForm::Refusal::tooManyDigits:
            sentence = texts.calcTooManyDigits(15);
            break;
        // One sentence states both rules, so the two refusals share it: 5.5 breaks the first and a
        // number above the field's own maximum breaks the second.
        case CalcForm::Refusal::notWholeNumber:
        case CalcForm::Refusal::aboveMaximum:
            sentence = texts.calcWholeNumberUpTo(m_form->maximum(key));
            break;
        }
    }
    m_fields[key]->setError(sentence);
}

// The order of calls fixes each result's index, which recompute() later passes to result(). The
// size is read before the push, so the first object is named calc-result-0 and the second
// calc-result-1.
CalcResult *CalculatorDialog::addResult(CalcGrid *grid, const QString &label)
{
    auto *result = new CalcResult(label);
    result->setObjectName(QStringLiteral("calc-result-%1").arg(m_results.size()));
    m_results.push_back(result);
    grid->add(result);
    return result;
}

// Has to be the last step of a derived constructor. It leads to the first recompute(), which uses
// the derived class's date field, its results and the table made here.
void CalculatorDialog::finishLayout(CalcGrid *inputs, CalcGrid *results)
{
    body()->addWidget(inputs);
    body()->addWidget(results);
    m_table = new CalcTable(this);
    body()->addWidget(m_table);
    body()->addStretch(1);
    // Set before the bindings, since their first call arrives at once and redraw() would otherwise
    // drop it.
    m_built = true;
    // Redrawn when the currency's style or the date format changes, and now.
    design::bind(this, m_env.calculators.baseMoneyStyle(), [this](const MoneyStyle &) { redraw(); });
    design::bind(this, m_env.calculators.atelioDateFormat(), [this](const AtelioDateFormat &) { redraw(); });
}

void CalculatorDialog::redraw()
{
    // The form can report a change only to a dialog whose table and results exist; before
    // finishLayout() has made them, a redraw does nothing.
    if (m_built)
        recompute();
}

// The columns hold functions that are called with a row index, so whatever they read must live as
// long as the table keeps them. Callers therefore capture shared rows, not references to locals.
void CalculatorDialog::setTableRows(std::vector<CalcColumn> columns, int rows)
{
    m_table->setRows(std::move(columns), rows);
    // The height is fitted again on each call because the row count changes with the inputs, and
    // it is rounded because widget heights are whole pixels.
    m_table->setFixedHeight(int(std::round(calcTableHeight(rows, 1.0, design::isCompact(this)))));
}

// Gives empty text when the last result was not finite or this value is not, which keeps infinity
// and NaN away from the decimal parser. It depends on the flag, so recompute() has to call
// setFinite() before it formats anything.
QString CalculatorDialog::money(double value) const
{
    if (!m_finite || !std::isfinite(value))
        return {};
    return m_env.calculators.baseMoneyStyle().value().format(Decimal::parse(calcFixed2(value)));
}

QString CalculatorDialog::day(QDate date) const
{
    return m_env.calculators.atelioDateFormat().value().shortText(date);
}

// The time is turned into local time before the date is taken. At 23:30 UTC on 1 March, a user one
// hour ahead gets 2 March.
QDate CalculatorDialog::today() const
{
    return m_env.clock.now().toLocalTime().date();
}

// Suspends until the picker is finished and gives no value when no date was chosen. The dialog may
// be gone by the time it resumes, so callers guard their own access to it.
QCoro::Task<std::optional<QDate>> CalculatorDialog::pick(QDate initial)
{
    // A copy, so the picker keeps one format from opening to closing even if the preference
    // changes meanwhile.
    const AtelioDateFormat format = m_env.calculators.atelioDateFormat().value();
    design::DatePickerSettings settings = design::typedDateSettings(
        dateEntryPattern(format.order()), [format](QDate d) { return format.shortText(d); });
    co_return co_await design::pickDate(this, settings, initial, QDate(1900, 1, 1), QDate(2200, 1, 1));
}

// Accepting and rejecting a QDialog both come through here, which makes it the one place to flush
// the form. It has to happen before the base call, as the dialog is set to delete itself on
// closing.
void CalculatorDialog::done(int code)
{
    // The last edit is written now rather than lost with the dialog.
    m_form->dispose();
    CalcDialogFrame::done(code);
}

namespace {

// For counts such as row numbers and months, which take neither a currency style nor group marks.
QString plain(std::int64_t n)
{
    return QString::number(n);
}

} // namespace

// ---- loan ------------------------------------------------------------

LoanCalculatorDialog::LoanCalculatorDialog(CalcInputs saved, CalculatorEnv env, QWidget *parent)
    : CalculatorDialog(l10n(parent).calcLoanTitle(), QStringLiteral("loan"), std::move(saved), env, parent)
{
    setObjectName(QStringLiteral("loan-calculator"));
    const AppLocalizations &texts = l10n(this);
    // A number entry takes its default and its count of decimals, a whole-number entry its default
    // and its maximum. A remembered value that fits replaces the default. The names are also the
    // keys in the saved entry, so renaming one loses what was remembered under it.
    form().number(QStringLiteral("amount"), 1000, 2);
    form().integer(QStringLiteral("months"), 12, maxCalcMonths);
    form().number(QStringLiteral("rate"), 10, 3);
    auto *inputs = new CalcGrid;
    addField(inputs, QStringLiteral("amount"), texts.calcAmount());
    addField(inputs, QStringLiteral("months"), texts.calcPeriodMonths());
    addField(inputs, QStringLiteral("rate"), texts.calcAnnualRate());
    auto *results = new CalcGrid;
    addResult(results, texts.calcPayment());
    addResult(results, texts.calcTotalInterest());
    finishLayout(inputs, results);
}

// No result at all and a result containing infinity or NaN are handled alike: both result texts
// become empty and the table gets no rows.
void LoanCalculatorDialog::recompute()
{
    const std::optional<LoanResult> r = calculateLoan(form().i(QStringLiteral("months")),
        form().n(QStringLiteral("amount")), form().n(QStringLiteral("rate")));
    // Comes before the formatting below, because lastResultFinite() and money() both answer from
    // this flag.
    setFinite(r && r->isFinite());
    // r ends with this call, while the table goes on asking its column functions for text. The
    // rows are copied into shared storage that those functions keep alive until the next
    // recompute() replaces them.
    const auto rows
        = std::make_shared<std::vector<LoanRow>>(lastResultFinite() ? r->rows : std::vector<LoanRow>());
    result(0)->setValue(lastResultFinite() ? money(r->payment) : QString());
    result(1)->setValue(lastResultFinite() ? money(r->totalInterest) : QString());
    const AppLocalizations &texts = l10n(this);
    // Turns a pointer to a row member into a column function, so cell(&LoanRow::interest) gives
    // the formatted interest of whichever row the table asks for.
    const auto cell = [this, rows](double LoanRow::*field) {
        return [this, rows, field](int row) { return money((*rows)[std::size_t(row)].*field); };
    };
    setTableRows(
        {{texts.calcNumber(), [rows](int row) { return plain((*rows)[std::size_t(row)].number); }},
            {texts.calcPayment(), cell(&LoanRow::payment)},
            {texts.calcPrincipal(), cell(&LoanRow::principal)},
            {texts.calcInterest(), cell(&LoanRow::interest)}, {texts.calcLoan(), cell(&LoanRow::balance)}},
        int(rows->size()));
}

// ---- mortgage ------------------------------------------------------------

MortgageCalculatorDialog::MortgageCalculatorDialog(CalcInputs saved, CalculatorEnv env, QWidget *parent)
    : CalculatorDialog(
        l10n(parent).calcMortgageTitle(), QStringLiteral("mortgage"), std::move(saved), env, parent)
    , m_closing(today())
{
    setObjectName(QStringLiteral("mortgage-calculator"));
    const AppLocalizations &texts = l10n(this);
    // The closing date is not among these entries. It starts at today each time the dialog opens
    // and is not saved with the rest.
    form().number(QStringLiteral("value"), 100000, 2);
    form().number(QStringLiteral("loan"), 80000, 2);
    form().integer(QStringLiteral("term"), 30, maxCalcYears);
    form().number(QStringLiteral("rate"), 10, 3);
    form().number(QStringLiteral("tax"), 2000, 2);
    form().number(QStringLiteral("insurance"), 500, 2);
    auto *inputs = new CalcGrid;
    addField(inputs, QStringLiteral("value"), texts.calcAppraisedValue());
    addField(inputs, QStringLiteral("loan"), texts.calcLoanAmount());
    addField(inputs, QStringLiteral("term"), texts.calcTermYears());
    // Has to exist before finishLayout(), whose first recompute() writes the date into it.
    m_closingField = new CalcDateField(texts.calcClosingDate(), [this] { design::run(this, pickClosing()); });
    m_closingField->setObjectName(QStringLiteral("calc-closing"));
    inputs->add(m_closingField);
    addField(inputs, QStringLiteral("rate"), texts.calcInterestRate());
    addField(inputs, QStringLiteral("tax"), texts.calcYearlyTax());
    addField(inputs, QStringLiteral("insurance"), texts.calcYearlyInsurance());
    auto *results = new CalcGrid;
    addResult(results, texts.calcRequiredPayment());
    addResult(results, texts.calcTotalInterest());
    addResult(results, texts.calcTotalPmi());
    addResult(results, texts.calcTotalMonths());
    finishLayout(inputs, results);
}

// Only redraws. No save is scheduled, since the closing date is not a remembered value.
void MortgageCalculatorDialog::setClosing(QDate date)
{
    m_closing = date;
    redraw();
}

QCoro::Task<void> MortgageCalculatorDialog::pickClosing()
{
    // Taken before the wait and checked after it, because the dialog can be closed and deleted
    // while the picker is open. Without the check, resuming would touch a destroyed object.
    const auto self = m_life.guard(this);
    const std::optional<QDate> picked = co_await pick(m_closing);
    if (self && picked)
        self->setClosing(*picked);
}

void MortgageCalculatorDialog::recompute()
{
    // Set before the calculation and apart from its outcome, so the date also follows a change of
    // date format when there is no result to show.
    m_closingField->setDateText(day(m_closing));
    // The initialisers have to keep the order in which the struct declares its members, as C++
    // requires; they pair values by name, not by the order of the fields on screen.
    const std::optional<MortgageResult> r = calculateMortgage({.closingDate = m_closing,
        .years = form().i(QStringLiteral("term")),
        .annualRatePercent = form().n(QStringLiteral("rate")),
        .homeValue = form().n(QStringLiteral("value")),
        .loanAmount = form().n(QStringLiteral("loan")),
        .annualInsurance = form().n(QStringLiteral("insurance")),
        .annualTax = form().n(QStringLiteral("tax"))});
    setFinite(r && r->isFinite());
    const bool finite = lastResultFinite();
    const auto rows
        = std::make_shared<std::vector<MortgageRow>>(finite ? r->rows : std::vector<MortgageRow>());
    result(0)->setValue(finite ? money(r->payment) : QString());
    result(1)->setValue(finite ? money(r->totalInterest) : QString());
    result(2)->setValue(finite ? money(r->totalPmi) : QString());
    // A count of months and not an amount, so it skips money() and needs the finite check here.
    result(3)->setValue(finite ? plain(r->months) : QString());
    const AppLocalizations &texts = l10n(this);
    const auto cell = [this, rows](double MortgageRow::*field) {
        return [this, rows, field](int row) { return money((*rows)[std::size_t(row)].*field); };
    };
    setTableRows(
        {{texts.calcDate(), [this, rows](int row) { return day((*rows)[std::size_t(row)].date); }},
            {texts.calcPrincipal(), cell(&MortgageRow::principal)},
            {texts.calcInterest(), cell(&MortgageRow::interest)}, {texts.calcTax(), cell(&MortgageRow::tax)},
            {texts.calcInsurance(), cell(&MortgageRow::insurance)},
            {texts.calcPmi(), cell(&MortgageRow::pmi)}, {texts.calcPayment(), cell(&MortgageRow::total)},
            {texts.calcLoan(), cell(&MortgageRow::balance)}},
        int(rows->size()));
}

// ---- savings ------------------------------------------------------------

namespace {

// Gives no value for anything but a string, and for text that is neither an ISO date nor an ISO
// date-time; the constructor then falls back to today. Blanks around the text are ignored.
std::optional<QDate> savedStart(const QVariant &value)
{
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    const QString text = value.toString().trimmed();
    const QDate day = QDate::fromString(text, Qt::ISODate);
    if (day.isValid())
        return day;
    // Only the calendar day of a date-time counts, with no conversion to local time:
    // 2024-03-15T23:30:00Z gives 15 March everywhere.
    const QDateTime moment = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (moment.isValid())
        return moment.date();
    return std::nullopt;
}

} // namespace

// saved is copied into the base and not moved, because the initialiser of m_start still reads it
// afterwards.
SavingsCalculatorDialog::SavingsCalculatorDialog(CalcInputs saved, CalculatorEnv env, QWidget *parent)
    : CalculatorDialog(l10n(parent).calcSavingsTitle(), QStringLiteral("savings"), saved, env, parent)
    , m_start(savedStart(calcInput(saved, QStringLiteral("start"))).value_or(today()))
{
    setObjectName(QStringLiteral("savings-calculator"));
    const AppLocalizations &texts = l10n(this);
    form().integer(QStringLiteral("months"), 12, maxCalcMonths);
    form().number(QStringLiteral("opening"), 0, 2);
    form().number(QStringLiteral("monthly"), 100, 2);
    form().number(QStringLiteral("rate"), 5, 3);
    // The start date is no form entry, so the form fetches it through this callback when it needs
    // the values. It is written in ISO form, which savedStart() reads back whatever date format
    // the user has chosen.
    form().setExtraValues([this] {
        return CalcInputs {{QStringLiteral("start"), QVariant(AtelioDateFormat::iso(m_start))}};
    });
    auto *inputs = new CalcGrid;
    m_startField = new CalcDateField(texts.calcStartDate(), [this] { design::run(this, pickStart()); });
    m_startField->setObjectName(QStringLiteral("calc-start"));
    inputs->add(m_startField);
    addField(inputs, QStringLiteral("months"), texts.calcPeriodMonths());
    addField(inputs, QStringLiteral("opening"), texts.calcOpeningBalance());
    addField(inputs, QStringLiteral("monthly"), texts.calcMonthlySavings());
    addField(inputs, QStringLiteral("rate"), texts.calcAnnualRate());
    auto *results = new CalcGrid;
    addResult(results, texts.calcTotal());
    addResult(results, texts.calcTotalInterest());
    finishLayout(inputs, results);
}

// The form does not see this change as an edit, so the save has to be scheduled by hand. The
// redraw goes first and brings the finite flag up to date for the new date.
void SavingsCalculatorDialog::setStart(QDate date)
{
    m_start = date;
    redraw();
    form().scheduleSave();
}

// Works like pickClosing(): a cancelled picker or a dialog deleted during the wait leaves
// everything as it was.
QCoro::Task<void> SavingsCalculatorDialog::pickStart()
{
    const auto self = m_life.guard(this);
    const std::optional<QDate> picked = co_await pick(m_start);
    if (self && picked)
        self->setStart(*picked);
}

void SavingsCalculatorDialog::recompute()
{
    m_startField->setDateText(day(m_start));
    const std::optional<SavingsResult> r = calculateSavings({.months = form().i(QStringLiteral("months")),
        .startDate = m_start,
        .annualRatePercent = form().n(QStringLiteral("rate")),
        .monthlyDeposit = form().n(QStringLiteral("monthly")),
        .openingBalance = form().n(QStringLiteral("opening"))});
    setFinite(r && r->isFinite());
    const bool finite = lastResultFinite();
    const auto rows = std::make_shared<std::vector<SavingsRow>>(finite ? r->rows : std::vector<SavingsRow>());
    result(0)->setValue(finite ? money(r->total) : QString());
    result(1)->setValue(finite ? money(r->totalInterest) : QString());
    const AppLocalizations &texts = l10n(this);
    // Zero or missing deposits and interest are left blank.
    const auto blankZero = [this](std::optional<double> v) { return !v || *v == 0 ? QString() : money(*v); };
    // Only deposits and interest go through blankZero. The balance uses money() directly, so a
    // balance of zero is still printed.
    setTableRows(
        {{texts.calcNumber(),
             [rows](int row) {
                 // The number is optional in a savings row, and a row without one gets an empty
                 // first cell.
                 const auto &n = (*rows)[std::size_t(row)].number;
                 return n ? plain(*n) : QString();
             }},
            {texts.calcDate(), [this, rows](int row) { return day((*rows)[std::size_t(row)].date); }},
            {texts.calcPayment(),
                [rows, blankZero](int row) { return blankZero((*rows)[std::size_t(row)].deposit); }},
            {texts.calcInterest(),
                [rows, blankZero](int row) { return blankZero((*rows)[std::size_t(row)].interest); }},
            {texts.calcTotal(), [this, rows](int row) { return money((*rows)[std::size_t(row)].balance); }}},
        int(rows->size()));
}

// ---- opening ------------------------------------------------------------

namespace {

// Returns null when there is no widget to open over. Otherwise the dialog deletes itself on
// closing, so the returned pointer must not be used after that. The name has to equal the one D
// passes to its base class, or inputs would be loaded from one entry and saved to another.
template<class D> CalculatorDialog *open(QWidget *over, CalculatorEnv env, const QString &name)
{
    if (!over)
        return nullptr;
    const CalcInputs saved = calcEntry(env.calculators.store().load(), name);
    auto *dialog = new D(saved, env, design::dialogParent(over));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    // Returns at once, leaving the dialog open, so callers get the pointer while the user is still
    // typing.
    dialog->open();
    return dialog;
}

} // namespace

CalculatorDialog *showLoanCalculator(QWidget *over, CalculatorEnv env)
{
    return open<LoanCalculatorDialog>(over, env, QStringLiteral("loan"));
}

CalculatorDialog *showMortgageCalculator(QWidget *over, CalculatorEnv env)
{
    return open<MortgageCalculatorDialog>(over, env, QStringLiteral("mortgage"));
}

CalculatorDialog *showSavingsCalculator(QWidget *over, CalculatorEnv env)
{
    return open<SavingsCalculatorDialog>(over, env, QStringLiteral("savings"));
}

} // namespace tl::ui
