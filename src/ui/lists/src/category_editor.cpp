/*
 * Edits one category in a window-modal dialog, with a section for amounts that hold for a single
 * month. Amounts are typed without a sign; saving makes them negative for an expense and positive
 * for income. The editor's own fields are checked and written together on Save, while the monthly
 * section writes each addition, change or removal at once, apart from the editor's Save and
 * Cancel. After each successful write the section reads its list again, and it remembers the last
 * removed amount so that it can be put back.
 */
#include "tl_ui_lists/category_editor.h"

#include "list_parts.h"

#include "tl_core/money/amount_text.h"
#include "tl_core/validation.h"
#include "tl_design/action_list_view.h"
#include "tl_design/amount_entry.h"
#include "tl_design/bind.h"
#include "tl_design/dialog_end.h"
#include "tl_design/failure_report.h"
#include "tl_design/feedback.h"
#include "tl_design/gauge_and_reveal.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QCoro/QCoroSignal>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace tl::ui {
namespace {

// Shared by both dialogs, so a budget and a monthly amount accept the same input: blank is
// allowed, formulas too, and a minus is refused because the sign comes from the kind. The field
// name is the key under which the callers look up the message.
AmountRules budgetRules(const QString &label, int places)
{
    return {.allowNegative = false,
        .ambiguityDecimalPlaces = places,
        .expression = true,
        .field = QStringLiteral("budget"),
        .label = label,
        .maxDecimalPlaces = places,
        .required = false};
}

// The typed amount, zero when blank or unreadable.
Decimal typedAmount(const QString &text, const NumberMarks &marks, int places)
{
    // Both callers validate the text first and stop on a message, so the zero here is chiefly the
    // value of a blank field.
    return parseAmount(text, marks, {.decimalPlaces = places, .expression = true}).value_or(Decimal());
}

// Builds the amount field of both dialogs, with the rule that works out a typed formula.
QLineEdit *makeAmountField(const CategoryEditorContext &context, QWidget *parent)
{
    auto *field = new design::AmountLineEdit({.allowNegative = false, .expression = true}, parent);
    // Copied out of the context, because the function below is kept for later calls and the
    // context is only a reference here.
    const NumberMarks marks = context.marks;
    const int places = context.basePlaces;
    new design::EvaluateOnLeave(
        field, [marks, places](const QString &text) { return expressionResultText(text, marks, places); });
    return field;
}

// Uses the default locale for the month's name, but the order is fixed as month, then year.
QString monthTitle(const QDate &month)
{
    return QLocale().toString(month, QStringLiteral("MMMM yyyy"));
}

// Rows of the monthly list, keyed by the amount's id. Symbol, places and marks are copied, so the
// model does not depend on the context it was made from.
class MonthlyRows final : public design::KeyedRows<MonthlyAmount, std::int64_t> {
public:
    MonthlyRows(const CategoryEditorContext &context, QObject *parent)
        : KeyedRows([](const MonthlyAmount &a) { return a.id; }, parent)
        , m_symbol(context.baseSymbol)
        , m_places(context.basePlaces)
        , m_marks(context.marks)
    {
    }
    QVariant rowData(const MonthlyAmount &a, int role) const override
    {
        const AppLocalizations &texts = l10n(this);
        switch (role) {
        case Qt::DisplayRole:
            return monthTitle(a.month);
        case design::rowSubtitleRole:
            return list_parts::money(a.limit, m_symbol, m_places, m_marks);
        // The two ids are compared again in the section's buttonPressed handler; change them
        // together.
        case design::rowButtonsRole:
            return list_parts::editAndDeleteButtons(texts.widgetsEdit(), texts.widgetsRemove(),
                QStringLiteral("monthly-edit"), QStringLiteral("monthly-remove"));
        default:
            return {};
        }
    }

private:
    QString m_symbol;
    int m_places;
    NumberMarks m_marks;
};

int codeOfPeriod(BudgetPeriod p)
{
    return code(p);
}

} // namespace

// Offers six usual periods plus the stored one when it is not among them, which makes seven.
// Without that, an editor opened on another period could not show it, and saving would change it
// unasked.
std::vector<BudgetPeriod> periodChoices(BudgetPeriod stored)
{
    std::vector<BudgetPeriod> out {BudgetPeriod::oneWeek, BudgetPeriod::halfMonth, BudgetPeriod::oneMonth,
        BudgetPeriod::threeMonths, BudgetPeriod::sixMonths, BudgetPeriod::oneYear};
    if (std::find(out.begin(), out.end(), stored) == out.end())
        out.push_back(stored);
    // Sorting by code gives an added period its place in the order instead of leaving it at the
    // end.
    std::sort(out.begin(), out.end(),
        [](BudgetPeriod a, BudgetPeriod b) { return codeOfPeriod(a) < codeOfPeriod(b); });
    return out;
}

// Works out a typed formula: "12+3" becomes "15". No value means the field's text should stay as
// typed, which is the answer for a plain number and for a formula that cannot be read.
std::optional<QString> expressionResultText(const QString &text, const NumberMarks &marks, int places)
{
    const QString trimmed = text.trimmed();
    bool formula = false;
    // Starts at the second character, so a leading sign does not count as an operator: "-5" is a
    // plain number, "5-3" a formula. A leading bracket is skipped too, but "(2+3)*4" is still
    // recognised by its plus. Trimming first keeps spaces from moving the sign past the first
    // place.
    for (int i = 1; i < trimmed.size(); ++i)
        if (QStringLiteral("+-*/()").contains(trimmed[i]))
            formula = true;
    if (!formula)
        return std::nullopt;
    const std::optional<Decimal> value
        = parseAmount(trimmed, marks, {.decimalPlaces = places, .expression = true});
    if (!value)
        return std::nullopt;
    // Written with the same marks the field is read with, so the result can be parsed again when
    // saving.
    return amountEntryText(*value, marks, {.decimalPlaces = places});
}

// ---- the monthly amounts ----------------------------------------------------------------

MonthlyAmountsSection::MonthlyAmountsSection(
    CategoryEditorContext context, std::int64_t categoryId, std::function<bool()> isExpense, QWidget *parent)
    : QWidget(parent)
    , m_context(context)
    , m_categoryId(categoryId)
    , m_isExpense(std::move(isExpense))
{
    // isExpense is kept as a function and not as a value, so a new amount follows the kind chosen
    // in the editor when the dialog opens, not the one stored at the start.
    const AppLocalizations &texts = l10n(this);
    setObjectName(QStringLiteral("monthly-amounts-section"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 8, 0, 0);
    auto *title = new QLabel(texts.categoriesMonthlyTitle(), this);
    title->setProperty("textStyle", QStringLiteral("titleMedium"));
    column->addWidget(title);
    auto *help = list_parts::mutedLabel(texts.categoriesMonthlyHelp(), this);
    help->setWordWrap(true);
    column->addWidget(help);
    m_none = list_parts::mutedLabel(texts.categoriesMonthlyNone(), this);
    // Hidden, like the list below, until the first reading is in; otherwise the section would
    // claim there are no amounts before it knows.
    m_none->hide();
    column->addWidget(m_none);
    m_model = new MonthlyRows(m_context, this);
    m_view = new design::ActionListView(this);
    m_view->setObjectName(QStringLiteral("monthly-list"));
    m_view->setModel(m_model);
    m_view->setMinimumHeight(0);
    m_view->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_view->hide();
    column->addWidget(m_view);
    // The line that offers to put a removed amount back; show() makes it visible while m_removed
    // holds one.
    m_removedLine = new QWidget(this);
    m_removedLine->setObjectName(QStringLiteral("monthly-removed"));
    auto *removedRow = new QHBoxLayout(m_removedLine);
    removedRow->setContentsMargins(0, 0, 0, 0);
    removedRow->addWidget(list_parts::mutedLabel(texts.categoriesMonthlyRemoved(), m_removedLine));
    m_undo = new QPushButton(texts.widgetsUndo(), m_removedLine);
    m_undo->setObjectName(QStringLiteral("monthly-undo"));
    m_undo->setProperty("buttonStyle", QStringLiteral("text"));
    removedRow->addWidget(m_undo);
    removedRow->addStretch(1);
    m_removedLine->hide();
    column->addWidget(m_removedLine);
    m_add = new QPushButton(texts.categoriesMonthlyAdd(), this);
    m_add->setObjectName(QStringLiteral("monthly-add"));
    column->addWidget(m_add, 0, Qt::AlignLeft);

    connect(m_add, &QPushButton::clicked, this, [this] { openDialog(std::nullopt); });
    connect(m_undo, &QPushButton::clicked, this, [this] { undo(); });
    // The row number can index m_amounts directly because show() gives the model the same amounts
    // in the same order.
    connect(m_view, &design::ActionListView::buttonPressed, this, [this](int row, const QString &id) {
        if (row < 0 || row >= m_amounts.size())
            return;
        if (id == QLatin1String("monthly-edit"))
            openDialog(m_amounts[row]);
        else if (id == QLatin1String("monthly-remove"))
            remove(m_amounts[row]);
    });
    // Last, because a QCoro task runs at once up to its first real wait, and show() needs all the
    // widgets made above.
    reload();
}

MonthlyAmountsSection::~MonthlyAmountsSection() = default;

// Brings the widgets in line with the given amounts and with m_removed. Whoever changes m_removed
// has to do so before the call that leads here.
void MonthlyAmountsSection::show(QList<MonthlyAmount> amounts)
{
    m_amounts = std::move(amounts);
    m_model->setRows({m_amounts.begin(), m_amounts.end()});
    m_none->setVisible(m_amounts.isEmpty());
    m_view->setVisible(!m_amounts.isEmpty());
    // Asked after the rows are set. The view gives -1 when there is no row to measure, and 48 then
    // stands in.
    const int rowHeight = m_view->sizeHintForRow(0) > 0 ? m_view->sizeHintForRow(0) : 48;
    // Grows with the list up to four rows and scrolls beyond that. At 48 per row, three amounts
    // make 3 * 48 + 2 = 146, and ten make 4 * 48 + 2 = 194.
    m_view->setFixedHeight(std::min<int>(int(m_amounts.size()), 4) * rowHeight + 2);
    m_removedLine->setVisible(m_removed.has_value());
}

// Reads the amounts again and shows them. On failure the old rows stay and the error is reported;
// if the section has gone in the meantime, neither happens.
QCoro::Task<void> MonthlyAmountsSection::reload()
{
    auto self = LifeGuard::Ptr<MonthlyAmountsSection>(this, m_life.token());
    try {
        auto reading = m_context.lists.monthlyAmounts(m_categoryId);
        QList<MonthlyAmount> amounts = co_await reading;
        if (self)
            show(std::move(amounts));
    } catch (...) {
        if (self)
            design::reportFailure(this, std::current_exception());
    }
}

// Asks for one month's amount and writes it; without an existing amount it adds one. The parameter
// is a copy, since m_amounts may be replaced while the dialog is open.
QCoro::Task<void> MonthlyAmountsSection::openDialog(std::optional<MonthlyAmount> existing)
{
    auto self = LifeGuard::Ptr<MonthlyAmountsSection>(this, m_life.token());
    // An existing amount keeps its own kind, whatever the editor's buttons say now; zero counts as
    // an expense. Only a new amount asks the editor.
    const bool expense = existing ? !(existing->limit.signum() > 0) : m_isExpense();
    // The dialog is a child of this section and is destroyed with it, so a guarded pointer is
    // needed across the wait.
    QPointer<MonthlyAmountDialog> dialog
        = new MonthlyAmountDialog(m_context, existing, m_amounts, expense, this);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
    (void)co_await design::dialogEnd(dialog.data());
    if (!self || !dialog)
        co_return;
    // The answer is copied out before the dialog is scheduled for deletion. None is there when the
    // dialog was cancelled, and nothing is written then.
    const auto answer = dialog->answer();
    dialog->deleteLater();
    if (!answer)
        co_return;
    // Looked up before the write, because reloading replaces m_amounts and a removed amount would
    // no longer be found. Only year and month are compared, so the day does not matter.
    std::optional<MonthlyAmount> sameMonth;
    for (const MonthlyAmount &a : m_amounts)
        if (!sameMonth && a.month.year() == answer->first.year() && a.month.month() == answer->first.month())
            sameMonth = a;
    auto writing = design::succeeded(
        this, m_context.lists.setMonthlyAmount(m_categoryId, answer->first, answer->second));
    // A failed write leaves the rows and any earlier undo offer as they were.
    if (!co_await writing)
        co_return;
    // Saving a zero amount removes the month's: that removal can be taken back.
    m_removed = answer->second.isZero() && sameMonth ? sameMonth : std::nullopt;
    // Reloading comes after m_removed is set, as show() decides by it whether the undo line
    // appears. Saving an amount other than zero withdraws an older offer.
    co_await reload();
}

// Takes a copy, since the caller passes an element of m_amounts, which the reload replaces.
QCoro::Task<void> MonthlyAmountsSection::remove(MonthlyAmount amount)
{
    auto self = LifeGuard::Ptr<MonthlyAmountsSection>(this, m_life.token());
    auto removing = design::succeeded(this, m_context.lists.removeMonthlyAmount(amount.id));
    if (!co_await removing)
        co_return;
    // Remembered only once the removal has succeeded. There is room for one amount, so a second
    // removal replaces the first and only the latest can be undone.
    m_removed = amount;
    co_await reload();
}

// Puts the remembered amount back by writing its category, month and signed limit again.
QCoro::Task<void> MonthlyAmountsSection::undo()
{
    if (!m_removed)
        co_return;
    auto self = LifeGuard::Ptr<MonthlyAmountsSection>(this, m_life.token());
    // A copy, so the amount being written stays the same even if m_removed changes during the
    // wait.
    const MonthlyAmount removed = *m_removed;
    auto writing = design::succeeded(
        this, m_context.lists.setMonthlyAmount(removed.categoryId, removed.month, removed.limit));
    if (!co_await writing)
        co_return;
    // Cleared only after the write has succeeded, so a failed undo remains on offer.
    m_removed.reset();
    co_await reload();
}

// ---- one month's amount -------------------------------------------------------------------

MonthlyAmountDialog::MonthlyAmountDialog(const CategoryEditorContext &context,
    std::optional<MonthlyAmount> existing, QList<MonthlyAmount> listed, bool expense, QWidget *parent)
    : QDialog(parent)
    , m_marks(context.marks)
    , m_places(context.basePlaces)
    , m_adding(!existing)
    , m_expense(expense)
    , m_listed(std::move(listed))
{
    const AppLocalizations &texts = l10n(this);
    setWindowTitle(texts.categoriesMonthlyAmountTitle());
    auto *form = new QFormLayout(this);
    // A new amount starts at the current local month, taken from the context's clock and not from
    // the system directly.
    const QDate start = existing ? existing->month : context.clock.now().toLocalTime().date();
    m_month = new QComboBox(this);
    m_month->setObjectName(QStringLiteral("monthly-month"));
    // The month number is stored as item data, so reading the choice does not depend on the
    // language. Items run from January, hence index = month - 1.
    for (int m = 1; m <= 12; ++m)
        m_month->addItem(QLocale().standaloneMonthName(m, QLocale::LongFormat), m);
    m_month->setCurrentIndex(start.month() - 1);
    m_year = new QComboBox(this);
    m_year->setObjectName(QStringLiteral("monthly-year"));
    for (int y = 1900; y <= 2100; ++y)
        m_year->addItem(QString::number(y), y);
    // The list starts at 1900, so 2025 is index 125. Clamping keeps a year outside the list from
    // giving an index that does not exist.
    m_year->setCurrentIndex(std::clamp(start.year(), 1900, 2100) - 1900);
    // Month and year are fixed while editing: the write names a category and a month but no id, so
    // another month would address a different amount instead of moving this one.
    m_month->setEnabled(m_adding);
    m_year->setEnabled(m_adding);
    form->addRow(texts.categoriesMonthlyMonth(), m_month);
    form->addRow(texts.categoriesMonthlyYear(), m_year);
    m_amount = makeAmountField(context, this);
    m_amount->setObjectName(QStringLiteral("monthly-amount"));
    // Shown without its sign, which m_expense carries. Zero is left blank.
    if (existing && !existing->limit.isZero())
        m_amount->setText(amountEntryText(existing->limit.abs(), m_marks));
    form->addRow(
        texts.categoriesBudgetAmount() + QStringLiteral(" (") + context.baseSymbol + QLatin1Char(')'),
        m_amount);
    m_amountError = new design::InlineFailure(this);
    form->addRow(m_amountError);
    m_replaces = list_parts::mutedLabel(texts.categoriesMonthlyReplaces(), this);
    m_replaces->setObjectName(QStringLiteral("monthly-replaces"));
    m_replaces->setWordWrap(true);
    form->addRow(m_replaces);
    auto *buttons = new QDialogButtonBox(this);
    buttons->addButton(texts.widgetsCancel(), QDialogButtonBox::RejectRole);
    QPushButton *save = buttons->addButton(texts.widgetsSave(), QDialogButtonBox::AcceptRole);
    save->setDefault(true);
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(save, &QPushButton::clicked, this, &MonthlyAmountDialog::save);
    connect(m_month, &QComboBox::currentIndexChanged, this, &MonthlyAmountDialog::refreshReplaces);
    connect(m_year, &QComboBox::currentIndexChanged, this, &MonthlyAmountDialog::refreshReplaces);
    // The first state is set by hand, because the starting indexes were chosen before the signals
    // were connected.
    refreshReplaces();
    m_amount->setFocus();
}

// Tells the user that the chosen month already has an amount. It is only a notice and does not
// hold back saving; while editing it stays hidden, as the month is then bound to be taken.
void MonthlyAmountDialog::refreshReplaces()
{
    const int month = m_month->currentData().toInt();
    const int year = m_year->currentData().toInt();
    bool taken = false;
    for (const MonthlyAmount &a : m_listed)
        taken = taken || (a.month.year() == year && a.month.month() == month);
    m_replaces->setVisible(m_adding && taken);
}

void MonthlyAmountDialog::save()
{
    const AppLocalizations &texts = l10n(this);
    const ValidationResult checked
        = Validate::amount(m_amount->text(), m_marks, budgetRules(texts.categoriesBudgetAmount(), m_places));
    const std::optional<QString> message
        = design::AmountValidationMessages::messageIn(checked, texts, QStringLiteral("budget"));
    // Set even when there is no message, which clears one left by an earlier attempt. With a
    // message the dialog stays open.
    m_amountError->setMessage(message);
    if (message)
        return;
    const Decimal size = typedAmount(m_amount->text(), m_marks, m_places);
    // The month is given by its first day: 50 for March 2025 becomes 2025-03-01 with -50 as an
    // expense or 50 as income. A blank field gives zero, which openDialog() treats as a removal.
    // The answer is set before accept(), since that ends the wait in openDialog().
    m_answer = std::pair {
        QDate(m_year->currentData().toInt(), m_month->currentData().toInt(), 1), m_expense ? -size : size};
    accept();
}

// ---- the editor ------------------------------------------------------------------------------

CategoryEditor::CategoryEditor(CategoryEditorContext context, CategoryItem category, QWidget *parent)
    : ListDialog(parent)
    , m_context(context)
    , m_category(std::move(category))
    , m_periods(periodChoices(m_category.period))
{
    // m_periods is filled before the body runs, and the period box below takes its items from it
    // in the same order.
    const AppLocalizations &texts = l10n(this);
    setWindowTitle(texts.categoriesEditTitle());
    auto *outer = new QVBoxLayout(this);
    auto *body = new QWidget();
    auto *form = new QVBoxLayout(body);
    const auto labelled
        = [&](const QString &label, QWidget *field) { list_parts::addLabelled(form, label, field); };
    m_name = new QLineEdit(m_category.name, body);
    m_name->setObjectName(QStringLiteral("category-name"));
    labelled(texts.widgetsName(), m_name);
    m_nameError = new design::InlineFailure(body);
    form->addWidget(m_nameError);

    auto *kinds = new QHBoxLayout();
    m_expense = new QPushButton(texts.categoriesExpense(), body);
    m_expense->setObjectName(QStringLiteral("category-expense"));
    m_income = new QPushButton(texts.categoriesIncome(), body);
    auto *group = new QButtonGroup(this);
    for (QPushButton *b : {m_expense, m_income}) {
        b->setCheckable(true);
        b->setProperty("segment", true);
        group->addButton(b);
        kinds->addWidget(b);
    }
    // The group keeps exactly one button checked once one is chosen below, so the other code asks
    // m_expense alone. A limit of zero opens as an expense.
    group->setExclusive(true);
    (m_category.budgetLimit.signum() > 0 ? m_income : m_expense)->setChecked(true);
    kinds->addStretch(1);
    form->addLayout(kinds);

    m_amount = makeAmountField(m_context, body);
    m_amount->setObjectName(QStringLiteral("category-budget"));
    // A zero limit leaves the field blank; otherwise the size is shown without its sign, which the
    // kind buttons carry.
    if (!m_category.budgetLimit.isZero())
        m_amount->setText(amountEntryText(m_category.budgetLimit.abs(), m_context.marks));
    labelled(texts.categoriesBudgetAmount() + QStringLiteral(" (") + m_context.baseSymbol + QLatin1Char(')'),
        m_amount);
    form->addWidget(list_parts::mutedLabel(texts.categoriesBudgetAmountHelp(), body));
    auto *understood = design::understoodAmountLine(m_amount,
        {.maxDecimalPlaces = m_context.basePlaces, .refusesAmbiguity = true, .expression = true}, body);
    design::setUnderstoodAmountMarks(understood, m_context.marks);
    form->addWidget(understood);
    m_amountError = new design::InlineFailure(body);
    form->addWidget(m_amountError);

    m_period = new QComboBox(body);
    m_period->setObjectName(QStringLiteral("category-period"));
    // The items carry no data. save() finds the period by index, so box and m_periods must keep
    // the same order.
    for (BudgetPeriod p : m_periods)
        m_period->addItem(texts.categoriesPeriodLabel(valueNameText(p)));
    // The search finds a match, because periodChoices() adds the stored period when it is missing.
    m_period->setCurrentIndex(
        int(std::find(m_periods.begin(), m_periods.end(), m_category.period) - m_periods.begin()));
    labelled(texts.categoriesResets(), m_period);
    form->addWidget(list_parts::mutedLabel(texts.categoriesResetsHelp(), body));

    // The function reads the button each time it is called, so an amount added after switching to
    // income is positive even before the editor is saved.
    m_monthly = new MonthlyAmountsSection(
        m_context, m_category.id, [this] { return m_expense->isChecked(); }, body);
    m_monthly->setObjectName(QStringLiteral("monthly-amounts"));
    form->addWidget(m_monthly);

    m_code = new QLineEdit(m_category.code, body);
    m_code->setObjectName(QStringLiteral("category-code"));
    labelled(texts.categoriesCode(), m_code);
    m_notes = new QPlainTextEdit(m_category.notes, body);
    m_notes->setObjectName(QStringLiteral("category-notes"));
    // Tab moves on to the next field instead of writing a tab into the notes, which keeps the form
    // usable by keyboard.
    m_notes->setTabChangesFocus(true);
    // Room for about four lines of the current font; longer notes scroll inside the field.
    m_notes->setFixedHeight(m_notes->fontMetrics().lineSpacing() * 4 + 16);
    labelled(texts.categoriesNotes(), m_notes);
    form->addStretch(1);

    // Only the body goes into the scrolling part. The footer is added to the outer layout, so its
    // buttons stay in view in a low window.
    auto *reveal = new design::ScrollableReveal(body, this);
    outer->addWidget(reveal, 1);
    addFooter(outer, texts.widgetsSave());
    // The fields scroll inside the reveal.
    fitTo(parent, {440, 560});
    m_name->setFocus();
}

CategoryEditor::~CategoryEditor() = default;

QString CategoryEditor::nameError() const
{
    return m_nameError->text();
}

QString CategoryEditor::amountError() const
{
    return m_amountError->text();
}

// Checks name and amount, then writes the editor's fields in one step. Monthly amounts are not
// part of it, as their section has already written them.
QCoro::Task<void> CategoryEditor::save()
{
    const AppLocalizations &texts = l10n(this);
    const QString name = m_name->text().trimmed();
    const ValidationResult nameCheck
        = Validate::text(name, QStringLiteral("name"), texts.widgetsName(), {.max = list_parts::kNameMax});
    // Both messages are set before the decision to stop, so two bad fields are reported together
    // and a corrected one loses its old message.
    m_nameError->setMessage(nameCheck.isValid() ? std::nullopt : std::optional(nameCheck.first()->message));
    const ValidationResult amountCheck = Validate::amount(
        m_amount->text(), m_context.marks, budgetRules(texts.categoriesBudgetAmount(), m_context.basePlaces));
    const std::optional<QString> amountMessage
        = design::AmountValidationMessages::messageIn(amountCheck, texts, QStringLiteral("budget"));
    m_amountError->setMessage(amountMessage);
    if (!nameCheck.isValid() || amountMessage)
        co_return;

    // A blank budget passes the check, since it is not required, and is saved as zero.
    const Decimal size = typedAmount(m_amount->text(), m_context.marks, m_context.basePlaces);
    // The sign is put back here: 200 is stored as -200 for an expense and 200 for income. The
    // period index is kept from going below zero, since a box without a choice reports -1.
    const CategoryEdit edit {.id = m_category.id,
        .name = name,
        .limit = m_expense->isChecked() ? -size : size,
        .period = m_periods[std::size_t(std::max(0, m_period->currentIndex()))],
        .notes = m_notes->toPlainText().trimmed(),
        .code = m_code->text().trimmed()};
    // The function holds its own copy of the edit, so it does not depend on this coroutine's
    // frame. The category as it was opened goes along with the edit.
    auto saving = write([this, edit] { return m_context.lists.saveCategory(m_category, edit); });
    co_await saving;
}

// Opens the editor and finishes when it closes, however that happens. It returns no result,
// because the editor does its own writing; category and context are copies that last through the
// wait.
QCoro::Task<void> editCategory(QWidget *parent, CategoryEditorContext context, CategoryItem category)
{
    // The parent owns the editor and may destroy it during the wait; the guarded pointer is then
    // null and the deletion below is skipped.
    QPointer<CategoryEditor> editor = new CategoryEditor(context, std::move(category), parent);
    editor->setWindowModality(Qt::WindowModal);
    editor->open();
    (void)co_await design::dialogEnd(editor.data());
    if (editor)
        editor->deleteLater();
}

} // namespace tl::ui
