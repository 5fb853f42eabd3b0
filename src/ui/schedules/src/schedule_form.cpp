/*
 * Builds the dialog that adds or edits a schedule, keeps its fields in step with one another, and
 * turns them into a draft for the service. The constructor creates the widgets, fills in opening
 * values from an existing schedule or a prefill, and only then connects the field signals. Account
 * lists arrive separately and may be refilled while the dialog is open, so choices are carried
 * over by id. Visibility is decided in one method from the current type, formula mode, frequency
 * and reminder state. Saving first checks the fields locally, then waits for the service, and
 * closes the dialog only on success.
 */
#include "tl_ui_schedules/schedule_form.h"

#include "tl_core/formula/amount_expression.h"
#include "tl_core/money/amount_text.h"
#include "tl_core/time/clock.h"
#include "tl_core/time/local_day.h"
#include "tl_design/amount_entry.h"
#include "tl_design/bind.h"
#include "tl_design/color_scheme.h"
#include "tl_design/date_picker.h"
#include "tl_design/failure_report.h"
#include "tl_design/feedback.h"
#include "tl_design/gauge_and_reveal.h"
#include "tl_design/info_notice.h"
#include "tl_design/segmented_choice.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"
#include "tl_schedule/reminder_notifier.h"
#include "tl_state/areas/schedules/schedule_cells.h"
#include "tl_state/prefs/date_entry.h"
#include "tl_ui_schedules/reminder_permission_prompt.h"

#include <QBoxLayout>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QStyle>
#include <algorithm>

namespace tl::ui {
namespace {

const QRegularExpression letter(QStringLiteral("[A-Za-z]"));

// The canonical text of a formula that calls a function; none for a plain
// amount or arithmetic, a fault for what cannot be read.
struct FormulaRead {
    std::optional<QString> canonical;
    bool fault = false;
};

// Sorts the text into three outcomes. Something like 10+5 has no letter and leaves at once; text
// with a letter must parse, and counts as a formula only if its tree contains a call.
FormulaRead formulaIn(const QString &text)
{
    if (text.trimmed().isEmpty() || !text.contains(letter))
        return {};
    const AmountFormulaParse parse
        = parseAmountFormula(text.trimmed(), CanonicalAmountReader::instance(), true, false);
    if (!parse.ok())
        return {.canonical = std::nullopt, .fault = true};
    // It parsed but calls no function, so it is left to the ordinary amount parser.
    if (!amountNodeHasCall(*parse.node))
        return {};
    // The limit applies to the printed form, not to what was typed, since the printed form is what
    // goes into the draft.
    const QString canonical = printAmountNode(*parse.node);
    if (canonical.size() > kMaxAmountExpressionLength)
        return {.canonical = std::nullopt, .fault = true};
    return {.canonical = canonical};
}

// Drops the sign and swaps the decimal point for the user's mark, so -12.5 becomes 12,5 where the
// mark is a comma. No group marks are added.
QString entryText(const Decimal &amount, const NumberMarks &marks)
{
    QString text = amount.abs().toString();
    return text.replace(u'.', marks.decimal);
}

} // namespace

// The order of the parts matters: widgets first, then opening values, then signal connections, and
// last the account lists. refreshShape() can run while the constructor is still working, so the
// widgets it touches must exist before the first call that leads to it.
ScheduleFormDialog::ScheduleFormDialog(Options options, QWidget *parent)
    : QDialog(parent)
    , m_options(options)
{
    const AppLocalizations &texts = l10n(this);
    const bool editing = options.item.has_value();
    setWindowTitle(editing ? texts.scheduleFormEditTitle() : texts.scheduleFormAddTitle());
    auto *outer = new QVBoxLayout(this);
    auto *content = new QWidget;
    content->setMinimumWidth(400);
    auto *form = new QFormLayout(content);
    form->setRowWrapPolicy(QFormLayout::WrapAllRows);
    // The dialog opens showing the whole form, up to 70% of the window's height.
    auto *scroll = new design::ScrollableReveal(content, this);
    // The cap never falls below 240: a window 1000 high allows 700, while one 300 high would give
    // 210 and gets 240. With no parent, or a window that has no height yet, no cap is set.
    if (const QWidget *window = parent ? parent->window() : nullptr; window && window->height() > 0)
        scroll->setMaximumHeight(std::max(240, int(window->height() * 0.7)));
    m_fields = scroll;
    outer->addWidget(scroll, 1);

    m_error = new QLabel(content);
    m_error->setObjectName(QStringLiteral("schedule-form-error"));
    m_error->setProperty("tone", QStringLiteral("error"));
    m_error->setWordWrap(true);
    m_error->hide();
    form->addRow(m_error);

    m_account = new QComboBox(content);
    m_account->setObjectName(QStringLiteral("schedule-account"));
    form->addRow(texts.scheduleFormAccount(), m_account);

    auto *types = new QWidget(content);
    auto *typeRow = new QHBoxLayout(types);
    typeRow->setContentsMargins(0, 0, 0, 0);
    typeRow->setSpacing(0);
    auto *typeGroup = new QButtonGroup(types);
    m_expense = new QPushButton(texts.scheduleFormExpense(), types);
    m_income = new QPushButton(texts.scheduleFormIncome(), types);
    m_transfer = new QPushButton(texts.scheduleFormTransfer(), types);
    // The group is exclusive by default, so checking one button unchecks the others. Auto-default
    // is off to leave Enter to the confirm button, and the same goes for the counting buttons
    // further down.
    for (QPushButton *b : {m_expense, m_income, m_transfer}) {
        b->setCheckable(true);
        b->setAutoDefault(false);
        b->setProperty("segment", true);
        typeGroup->addButton(b);
        typeRow->addWidget(b);
    }
    new design::SegmentedChoice(typeGroup);
    m_expense->setObjectName(QStringLiteral("schedule-type-expense"));
    m_income->setObjectName(QStringLiteral("schedule-type-income"));
    m_transfer->setObjectName(QStringLiteral("schedule-type-transfer"));
    form->addRow(types);

    m_amount = new design::AmountLineEdit({.expression = true, .functions = true}, content);
    m_amount->setObjectName(QStringLiteral("schedule-amount"));
    form->addRow(texts.scheduleFormAmount(), m_amount);
    // An empty holder that keeps this place in the form. rebuildAmountLines() deletes and
    // recreates the line inside it when the number of decimal places changes, and finds the layout
    // through the holder.
    m_amountLineSlot = new QWidget(content);
    new QVBoxLayout(m_amountLineSlot);
    m_amountLineSlot->layout()->setContentsMargins(0, 0, 0, 0);
    form->addRow(m_amountLineSlot);
    m_formulaHelp = new QLabel(texts.scheduleFormFormulaHelp(), content);
    m_formulaHelp->setWordWrap(true);
    m_formulaHelp->setProperty("tone", QStringLiteral("muted"));
    form->addRow(m_formulaHelp);

    m_transferTo = new QComboBox(content);
    m_transferTo->setObjectName(QStringLiteral("schedule-transfer-to"));
    m_transferToLabel = new QLabel(texts.scheduleFormTransferTo(), content);
    form->addRow(m_transferToLabel, m_transferTo);
    m_transferAmount = new design::AmountLineEdit({.expression = true, .functions = true}, content);
    m_transferAmount->setObjectName(QStringLiteral("schedule-transfer-amount"));
    m_transferAmount->setPlaceholderText(texts.scheduleFormTransferAmountHelp());
    m_transferAmountLabel = new QLabel(texts.scheduleFormTransferAmount(), content);
    form->addRow(m_transferAmountLabel, m_transferAmount);
    m_transferLineSlot = new QWidget(content);
    new QVBoxLayout(m_transferLineSlot);
    m_transferLineSlot->layout()->setContentsMargins(0, 0, 0, 0);
    form->addRow(m_transferLineSlot);

    m_payee = new QLineEdit(content);
    m_payee->setObjectName(QStringLiteral("schedule-payee"));
    m_payeeLabel = new QLabel(texts.scheduleFormPayee(), content);
    form->addRow(m_payeeLabel, m_payee);
    m_category = new QLineEdit(content);
    m_category->setObjectName(QStringLiteral("schedule-category"));
    form->addRow(texts.scheduleFormCategory(), m_category);
    m_comment = new QLineEdit(content);
    m_comment->setObjectName(QStringLiteral("schedule-comment"));
    form->addRow(texts.scheduleFormComment(), m_comment);

    m_frequency = new QComboBox(content);
    m_frequency->setObjectName(QStringLiteral("schedule-frequency"));
    // The list index doubles as the FrequencyType value: opening values, refreshShape() and
    // refusal() convert directly between the two. Entries must therefore stay in enum order
    // without gaps.
    for (int i = 0; i < 14; ++i)
        m_frequency->addItem(schedule::frequencyLabel(static_cast<FrequencyType>(i)), i);
    form->addRow(texts.scheduleFormFrequency(), m_frequency);
    auto *startRow = new QWidget(content);
    auto *startLayout = new QHBoxLayout(startRow);
    startLayout->setContentsMargins(0, 0, 0, 0);
    m_start = new QLabel(startRow);
    m_start->setObjectName(QStringLiteral("schedule-start"));
    m_changeStart = new QPushButton(texts.scheduleFormChange(), startRow);
    m_changeStart->setObjectName(QStringLiteral("schedule-start-change"));
    startLayout->addWidget(m_start, 1);
    startLayout->addWidget(m_changeStart);
    form->addRow(startRow);

    auto *counting = new QWidget(content);
    auto *countRow = new QHBoxLayout(counting);
    countRow->setContentsMargins(0, 0, 0, 0);
    countRow->setSpacing(0);
    auto *countGroup = new QButtonGroup(counting);
    m_continuous = new QPushButton(texts.scheduleFormContinuous(), counting);
    m_numbered = new QPushButton(texts.scheduleFormNumbered(), counting);
    for (QPushButton *b : {m_continuous, m_numbered}) {
        b->setCheckable(true);
        b->setAutoDefault(false);
        b->setProperty("segment", true);
        countGroup->addButton(b);
        countRow->addWidget(b);
    }
    new design::SegmentedChoice(countGroup);
    m_numbered->setObjectName(QStringLiteral("schedule-numbered"));
    form->addRow(counting);
    m_count = new QLineEdit(content);
    m_count->setObjectName(QStringLiteral("schedule-count"));
    m_count->setPlaceholderText(texts.scheduleFormPayments());
    // Five digits at most, so the number fits an int. Blank and 0 still pass here and are turned
    // down by refusal().
    m_count->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\d{0,5}")), m_count));
    form->addRow(m_count);

    m_leadDays = new QLineEdit(content);
    m_leadDays->setObjectName(QStringLiteral("schedule-lead-days"));
    m_leadDays->setPlaceholderText(texts.scheduleFormLeadDaysHint());
    // Four digits at most, so the value lies between 0 and 9999; blank is read as 0 when the draft
    // is made.
    m_leadDays->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\d{0,4}")), m_leadDays));
    m_leadDays->setAccessibleName(texts.scheduleFormLeadDays());
    auto *leadDaysRow = new QHBoxLayout;
    leadDaysRow->setSpacing(8);
    leadDaysRow->addWidget(m_leadDays, 1);
    auto *leadDaysSuffix = new QLabel(texts.scheduleFormLeadDaysSuffix(), content);
    leadDaysSuffix->setObjectName(QStringLiteral("schedule-lead-days-suffix"));
    leadDaysSuffix->setProperty("tone", QStringLiteral("variant"));
    leadDaysRow->addWidget(leadDaysSuffix);
    form->addRow(texts.scheduleFormLeadDays(), leadDaysRow);
    // The field of this row is a layout, for which the form sets no buddy, so the caption is tied
    // to the edit by hand.
    if (auto *caption = qobject_cast<QLabel *>(form->labelForField(leadDaysRow)))
        caption->setBuddy(m_leadDays);
    auto *leadDaysHelp = new QLabel(texts.scheduleFormLeadDaysHelp(), content);
    leadDaysHelp->setObjectName(QStringLiteral("schedule-lead-days-help"));
    leadDaysHelp->setWordWrap(true);
    leadDaysHelp->setProperty("textStyle", QStringLiteral("bodySmall"));
    leadDaysHelp->setProperty("tone", QStringLiteral("variant"));
    m_leadDays->setAccessibleDescription(texts.scheduleFormLeadDaysHelp());
    form->addRow(leadDaysHelp);
    m_leadDaysOff = new design::InfoNotice(texts.scheduleFormLeadDaysOff(), content);
    m_leadDaysOff->setObjectName(QStringLiteral("schedule-lead-days-off"));
    form->addRow(m_leadDaysOff);
    // Must stay below the widgets that refreshShape() uses, because noteCapability() can call it
    // straight away. The notice exists only when reminders are given, hence the null check in
    // refreshShape().
    if (options.reminders) {
        m_wontFire = new ReminderWontFireNotice(*options.reminders, content);
        form->addRow(m_wontFire);
        auto *cell = &options.reminders->capability();
        m_capabilityWatch = cell->subscribe([this, cell] { noteCapability(cell->value()); });
        // Takes the value the cell already holds; the subscription above is for later changes.
        noteCapability(cell->value());
    }
    m_automatic = new QCheckBox(texts.scheduleFormAutomatic(), content);
    m_automatic->setObjectName(QStringLiteral("schedule-automatic"));
    m_automatic->setAccessibleDescription(texts.scheduleFormAutomaticLine());
    form->addRow(m_automatic);
    auto *automaticLine = new QLabel(texts.scheduleFormAutomaticLine(), content);
    automaticLine->setObjectName(QStringLiteral("schedule-automatic-line"));
    automaticLine->setWordWrap(true);
    automaticLine->setProperty("textStyle", QStringLiteral("bodySmall"));
    automaticLine->setProperty("tone", QStringLiteral("variant"));
    // Under the box's label, as its second line.
    automaticLine->setContentsMargins(
        m_automatic->style()->pixelMetric(QStyle::PM_IndicatorWidth) + 6, 0, 0, 0);
    form->addRow(automaticLine);

    auto *buttons = new QHBoxLayout();
    buttons->addStretch(1);
    m_cancel = new QPushButton(texts.scheduleFormCancel(), this);
    m_cancel->setObjectName(QStringLiteral("schedule-cancel"));
    m_cancel->setAutoDefault(false);
    m_confirm = new QPushButton(editing ? texts.scheduleFormSave() : texts.scheduleAdd(), this);
    m_confirm->setObjectName(QStringLiteral("schedule-confirm"));
    m_confirm->setProperty("buttonStyle", QStringLiteral("filled"));
    m_confirm->setDefault(true);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_confirm);
    outer->addLayout(buttons);

    // Opening values.
    const NumberMarks marks = options.schedules.numberMarks().value();
    if (const auto &item = options.item) {
        m_type = item->type;
        // A formula takes precedence over the stored amount, and is shown as it is kept, without
        // the user's decimal mark being applied.
        m_amount->setText(
            !item->amountFormula.isEmpty() ? item->amountFormula : entryText(item->storedAmount, marks));
        // Shown only when neither side is a formula; otherwise the field stays blank.
        if (item->storedTransferAmount && item->amountFormula.isEmpty()
            && item->transferAmountFormula.isEmpty())
            m_transferAmount->setText(entryText(*item->storedTransferAmount, marks));
        m_payee->setText(item->payeeName.value_or(QString()));
        // Split lines carry their own categories, so the field only displays a label and is
        // locked. refusal() makes sure that label is not saved as a category name.
        if (item->split) {
            m_category->setText(texts.scheduleFormSplit());
            m_category->setEnabled(false);
            m_category->setObjectName(QStringLiteral("schedule-category-split"));
        } else {
            m_category->setText(item->categoryName.value_or(QString()));
        }
        m_comment->setText(item->comment);
        m_frequency->setCurrentIndex(int(item->frequency));
        m_anchor = item->anchorDate;
        (item->remainingPayments ? m_numbered : m_continuous)->setChecked(true);
        // A stored count below 1 leaves the field blank although Numbered is checked; the same
        // rule is repeated in refusal() to detect an unchanged count.
        if (item->remainingPayments && *item->remainingPayments >= 1)
            m_count->setText(QString::number(*item->remainingPayments));
        // Zero is left blank, because a typed 0 would bring up the notice that belongs to an
        // explicit 0.
        if (item->reminderLeadDays > 0)
            m_leadDays->setText(QString::number(item->reminderLeadDays));
        m_automatic->setChecked(item->automatic);
        m_formulaMode = item->fromFormula;
    } else {
        m_frequency->setCurrentIndex(int(FrequencyType::oneMonth));
        // A given start wins over today, which is taken from the injected clock. A prefill
        // replaces either one below.
        m_anchor = options.start.value_or(localDay(options.clock.now()));
        m_continuous->setChecked(true);
    }
    // Runs after the defaults for a new schedule and overrides some of them. An opened schedule
    // takes precedence, in which case the prefill is ignored.
    if (const auto &prefill = options.prefill; prefill && !options.item) {
        m_type = prefill->type;
        m_amount->setText(entryText(prefill->amount, marks));
        if (prefill->type == TransactionType::transfer && prefill->transferAmount)
            m_transferAmount->setText(entryText(*prefill->transferAmount, marks));
        m_payee->setText(prefill->payeeName);
        if (!prefill->lines.isEmpty()) {
            m_category->setText(texts.scheduleFormSplit());
            m_category->setEnabled(false);
            m_category->setObjectName(QStringLiteral("schedule-category-split"));
        } else {
            m_category->setText(prefill->categoryName);
        }
        m_comment->setText(prefill->comment);
        m_anchor = prefill->startDate;
    }
    // Brings the buttons and the visible fields in line with the type read above, or with the
    // initial one if neither source set it.
    setType(m_type);

    // Connected only after the opening values are in place, so filling the fields does not run
    // these handlers. Formula mode for an opened schedule thus comes from its own flag, not from
    // letters in the text.
    connect(m_expense, &QPushButton::clicked, this, [this] { setType(TransactionType::withdrawal); });
    connect(m_income, &QPushButton::clicked, this, [this] { setType(TransactionType::deposit); });
    connect(m_transfer, &QPushButton::clicked, this, [this] { setType(TransactionType::transfer); });
    connect(m_amount, &QLineEdit::textChanged, this, [this](const QString &text) {
        // A letter turns formula mode on for the rest of the dialog.
        if (!m_formulaMode && text.contains(letter)) {
            m_formulaMode = true;
            refreshShape();
        }
    });
    connect(m_frequency, &QComboBox::currentIndexChanged, this, [this] { refreshShape(); });
    connect(m_numbered, &QPushButton::toggled, this, [this] { refreshShape(); });
    connect(m_leadDays, &QLineEdit::textChanged, this, [this] { refreshShape(); });
    // The transfer list depends on the chosen account, so it is refilled from the lists already
    // held. Here the argument is m_lists itself, so the first-load test in fillLists() is false
    // and the opening choices are not applied again.
    connect(m_account, &QComboBox::currentIndexChanged, this, [this] { fillLists(m_lists); });
    connect(m_changeStart, &QPushButton::clicked, this, [this] { design::run(this, pickStart()); });
    // The start follows the user's date format, not the system's.
    design::bind(
        this, options.schedules.atelioDateFormat(), [this](const AtelioDateFormat &) { showStart(); });
    design::bind(this, options.schedules.numberMarks(), [this](const NumberMarks &marks) {
        // Either line is null until rebuildAmountLines() has created it.
        for (design::UnderstoodLine *line : {m_amountLine, m_transferLine})
            if (line)
                design::setUnderstoodAmountMarks(line, marks);
    });
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    // The refusal speaks of what was there when Add was pressed: any change takes it away.
    const auto clearError = [this] { m_error->hide(); };
    // These signals fire for the user's own edits and not for setText() or a refill, so a list
    // update arriving from the service does not wipe the message.
    for (QLineEdit *field : {m_amount, m_transferAmount, m_payee, m_category, m_comment, m_count, m_leadDays})
        connect(field, &QLineEdit::textEdited, this, clearError);
    for (QComboBox *box : {m_account, m_transferTo, m_frequency})
        connect(box, &QComboBox::activated, this, clearError);
    connect(typeGroup, &QButtonGroup::buttonClicked, this, clearError);
    connect(countGroup, &QButtonGroup::buttonClicked, this, clearError);
    connect(m_confirm, &QPushButton::clicked, this, [this] { design::run(this, save()); });

    design::bind(m_fields, options.service.formLists(options.schedules.activePortfolio().value()),
        [this](const schedule::ScheduleFormLists &lists) { fillLists(lists); });
    refreshShape();
    design::openAtContentSize(this);
}

ScheduleFormDialog::~ScheduleFormDialog() = default;

// Refills both account boxes and the completers while keeping the current choices. Selections are
// remembered as ids before the boxes are cleared, because positions can shift between one list and
// the next.
void ScheduleFormDialog::fillLists(const schedule::ScheduleFormLists &lists)
{
    // True for the first list that has accounts. An empty list arriving earlier does not use up
    // the opening choices.
    const bool first = m_lists.accounts.isEmpty() && !lists.accounts.isEmpty();
    m_lists = lists;
    // Ids start at 1: 0 is none.
    qlonglong account = m_account->currentData().isValid() ? m_account->currentData().toLongLong() : 0;
    qlonglong transferTo
        = m_transferTo->currentData().isValid() ? m_transferTo->currentData().toLongLong() : 0;
    // On the first load the boxes hold nothing worth keeping, so the ids come from the opened
    // schedule or the prefill.
    if (first && m_options.item) {
        account = m_options.item->accountId.value_or(0);
        transferTo = m_options.item->transferAccountId.value_or(0);
    } else if (first && m_options.prefill) {
        account = m_options.prefill->accountId;
        transferTo = m_options.prefill->type == TransactionType::transfer
            ? m_options.prefill->transferAccountId.value_or(0)
            : 0;
    }
    // Clearing and filling would otherwise emit currentIndexChanged, whose handler calls this
    // method again halfway through the refill.
    const QSignalBlocker blockAccount(m_account);
    const QSignalBlocker blockTransfer(m_transferTo);
    m_account->clear();
    for (const schedule::ScheduleAccountChoice &a : lists.accounts)
        m_account->addItem(a.name, QVariant::fromValue<qlonglong>(a.id));
    // If the remembered account is no longer listed, the first one is chosen, or nothing when the
    // list is empty.
    const int at = account ? m_account->findData(QVariant::fromValue<qlonglong>(account)) : -1;
    m_account->setCurrentIndex(at >= 0 ? at : (m_account->count() > 0 ? 0 : -1));
    const qlonglong chosen = m_account->currentData().toLongLong();
    m_transferTo->clear();
    // Leaves out the paying account unless it is already the transfer target. With accounts 1, 2
    // and 3 and a target of 2, choosing account 1 offers 2 and 3; switching to account 2 offers 1,
    // 2 and 3 with 2 still selected, and refusal() then reports that both sides are the same.
    for (const schedule::ScheduleAccountChoice &a : lists.accounts)
        if (a.id != chosen || (transferTo && a.id == transferTo))
            m_transferTo->addItem(a.name, QVariant::fromValue<qlonglong>(a.id));
    // A target that has vanished gives -1, which leaves the box unselected, and refusal() asks for
    // a choice.
    m_transferTo->setCurrentIndex(
        transferTo ? m_transferTo->findData(QVariant::fromValue<qlonglong>(transferTo)) : -1);
    // Each refill creates new completers. The old ones are children of their line edits, and
    // QLineEdit deletes such a completer when it is replaced.
    m_payee->setCompleter(new QCompleter(lists.payees, m_payee));
    m_category->setCompleter(new QCompleter(lists.categories, m_category));
    if (m_payee->completer())
        m_payee->completer()->setCaseSensitivity(Qt::CaseInsensitive);
    // The decimal places come from the account choices, so this has to follow once both boxes are
    // filled.
    rebuildAmountLines();
}

// Gives each amount field a line that reads it with the decimal places of its account. Ends with
// refreshShape(), which decides whether the holders of those lines are visible.
void ScheduleFormDialog::rebuildAmountLines()
{
    // Falls back to 2 places when nothing is selected or the id is not in the list.
    const auto placesOf = [this](const QVariant &id) {
        for (const schedule::ScheduleAccountChoice &a : m_lists.accounts)
            if (id.isValid() && a.id == id.toLongLong())
                return a.places;
        return 2;
    };
    const auto rebuild = [this](QWidget *slot, QLineEdit *field, design::UnderstoodLine *&line, int &shown,
                             int places) {
        // The line is kept while the places stay the same; going from an account with 2 places to
        // one with 0 replaces it.
        if (line && shown == places)
            return;
        // The line is passed by reference to the member pointer, so the member gets the new line
        // right after the old one is deleted. On the first run it is null, and deleting null does
        // nothing.
        delete line;
        // Sign kept: the type, not the sign, says which way the money goes.
        line = design::understoodAmountLine(field,
            {.maxDecimalPlaces = places, .refusesAmbiguity = true, .expression = true, .absolute = false},
            slot);
        slot->layout()->addWidget(line);
        shown = places;
    };
    rebuild(m_amountLineSlot, m_amount, m_amountLine, m_linePlaces, placesOf(m_account->currentData()));
    rebuild(m_transferLineSlot, m_transferAmount, m_transferLine, m_transferLinePlaces,
        placesOf(m_transferTo->currentData()));
    refreshShape();
}

void ScheduleFormDialog::showStart()
{
    m_start->setText(
        l10n(this).scheduleStartDate(m_options.schedules.atelioDateFormat().value().shortText(m_anchor)));
}

// Lets the user pick a start between 1900 and 2100 with a picker that accepts dates typed in the
// user's format. The anchor changes only on a real pick; a cancelled one leaves it and its label
// alone.
QCoro::Task<void> ScheduleFormDialog::pickStart()
{
    const auto self = m_life.guard(this);
    const AtelioDateFormat format = m_options.schedules.atelioDateFormat().value();
    design::DatePickerSettings settings = design::typedDateSettings(
        dateEntryPattern(format.order()), [format](QDate d) { return format.shortText(d); });
    auto picking
        = design::pickDate(this, std::move(settings), m_anchor, QDate(1900, 1, 1), QDate(2100, 1, 1));
    const std::optional<QDate> picked = co_await picking;
    // The dialog may be gone after the wait, so this test comes before any member is used.
    if (!self || !picked)
        co_return;
    m_anchor = *picked;
    showStart();
}

// Sets m_type, the value the rest of the form reads, and makes the buttons match it. An exclusive
// group refuses to uncheck its checked button, but checking the right one releases it, so the
// three calls work in this order for each type.
void ScheduleFormDialog::setType(TransactionType type)
{
    m_type = type;
    m_expense->setChecked(type == TransactionType::withdrawal);
    m_income->setChecked(type == TransactionType::deposit);
    m_transfer->setChecked(type == TransactionType::transfer);
    refreshShape();
}

// Works out what is visible afresh from the present state, without relying on what was shown
// before, so it can be called repeatedly and after any change. Hidden fields keep their contents;
// refusal() has to leave those out where they do not apply.
void ScheduleFormDialog::refreshShape()
{
    const bool transfer = m_type == TransactionType::transfer;
    for (QWidget *w : std::initializer_list<QWidget *> {
             m_transferToLabel, m_transferTo, m_transferAmountLabel, m_transferAmount})
        w->setVisible(transfer);
    m_payeeLabel->setVisible(!transfer);
    m_payee->setVisible(!transfer);
    m_formulaHelp->setVisible(m_formulaMode);
    // A formula is worked out per due date: the help line says how it reads.
    if (m_amountLineSlot)
        m_amountLineSlot->setVisible(!m_formulaMode);
    if (m_transferLineSlot)
        m_transferLineSlot->setVisible(transfer && !m_formulaMode);
    // A single occurrence has nothing to count. refusal() makes the same test, so a Numbered
    // choice left behind these hidden buttons has no effect.
    const bool once = m_frequency->currentIndex() == int(FrequencyType::once);
    m_continuous->setVisible(!once);
    m_numbered->setVisible(!once);
    m_count->setVisible(!once && m_numbered->isChecked());
    // Digits only: what does not read as a number counts as 0.
    const QString lead = m_leadDays->text().trimmed();
    // Shown for a typed 0 or 00 but not for a blank field.
    m_leadDaysOff->setVisible(!lead.isEmpty() && lead.toInt() == 0);
    // Needs a lead of at least one day and a known answer other than available. While the
    // capability is unknown no warning is given.
    if (m_wontFire)
        m_wontFire->setVisible(lead.toInt() >= 1 && m_capability
            && *m_capability != schedule::ReminderNotificationCapability::available);
}

// Stores the latest answer on whether reminders can be shown and refreshes the notice. Must be
// called only once m_wontFire exists, since it is used here without a null check.
void ScheduleFormDialog::noteCapability(const AsyncValue<schedule::ReminderNotificationCapability> &value)
{
    // While it is checked again the last answer stands.
    if (value.isLoading())
        return;
    // A finished check without data, such as a failed one, clears the old answer and so hides the
    // notice.
    m_capability = value.dataOrNull() ? std::optional(*value.dataOrNull()) : std::nullopt;
    if (m_capability)
        m_wontFire->setCapability(*m_capability);
    refreshShape();
}

// Checks the fields and fills the draft in the same pass. Returns the message for the first rule
// broken, or nothing when the draft is complete. After a refusal the draft may be partly filled,
// so the caller must not use it. The order of the checks decides which message the user sees
// first.
std::optional<QString> ScheduleFormDialog::refusal(schedule::ScheduleDraft &draft) const
{
    const AppLocalizations &texts = l10n(this);
    const NumberMarks marks = m_options.schedules.numberMarks().value();
    const schedule::ScheduleAccountChoice *account = nullptr;
    for (const schedule::ScheduleAccountChoice &a : m_lists.accounts)
        if (m_account->currentData().isValid() && a.id == m_account->currentData().toLongLong())
            account = &a;
    // The amount is checked before the account, so a fallback is needed while no account is found.
    const int places = account ? account->places : 2;
    const FormulaRead formula = formulaIn(m_amount->text());
    if (formula.fault)
        return texts.scheduleFormFaultyFormula();
    std::optional<Decimal> amount;
    if (formula.canonical) {
        draft.amountFormula = formula.canonical;
        // A formula has no single amount, so the draft carries zero beside the formula text. The
        // positive check below is for plain amounts only.
        amount = Decimal();
    } else {
        // Arithmetic is allowed, so 10+5 gives 15, while 0 and -5 are refused. The direction of
        // the money comes from the type.
        amount = parseAmount(m_amount->text(), marks, {.decimalPlaces = places, .expression = true});
        if (!amount || amount->isZero() || amount->isNegative())
            return texts.scheduleFormPositive();
    }
    // From here on account is not null, which the later uses rely on.
    if (!account)
        return texts.scheduleFormSelectAccount();
    const bool once = m_frequency->currentIndex() == int(FrequencyType::once);
    std::optional<int> count;
    if (m_numbered->isChecked() && !once) {
        bool ok = false;
        // A blank field fails the conversion, and 0 converts but is below 1; both get the same
        // message.
        const int n = m_count->text().trimmed().toInt(&ok);
        if (!ok || n < 1)
            return texts.scheduleFormWholeNumber();
        count = n;
    }
    // Empty for the other types, so a target still selected in the hidden box does not reach the
    // draft.
    const std::optional<std::int64_t> transferTo
        = m_type == TransactionType::transfer && m_transferTo->currentIndex() >= 0
        ? std::optional<std::int64_t>(m_transferTo->currentData().toLongLong())
        : std::nullopt;
    // Split lines fix what they must add up to: the opened amount, type and transfer account.
    const auto &item = m_options.item;
    const auto &prefill = m_options.prefill;
    // An opened schedule decides this alone; the prefill is consulted only for a new one.
    const bool holdsLines = item ? item->split : prefill && !prefill->lines.isEmpty();
    if (holdsLines) {
        const Decimal openedAmount = item ? item->storedAmount : prefill->amount;
        const TransactionType openedType = item ? item->type : prefill->type;
        const std::optional<std::int64_t> openedTransfer
            = item ? item->transferAccountId : prefill->transferAccountId;
        // Lines opened with a total of 80 are refused once the amount reads 90. A formula is not
        // compared, because its amount here is just the placeholder zero.
        if ((!formula.canonical && *amount != openedAmount) || m_type != openedType
            || (m_type == TransactionType::transfer && transferTo != openedTransfer))
            return texts.scheduleFormSplitLocked();
    }
    if (m_type == TransactionType::transfer) {
        if (!transferTo)
            return texts.scheduleFormChooseTransfer();
        if (*transferTo == account->id)
            return texts.scheduleFormTransferSame();
        QString code;
        for (const schedule::ScheduleAccountChoice &a : m_lists.accounts)
            if (a.id == *transferTo)
                code = a.currencyCode;
        // Three cases: a formula gives zero, equal currencies reuse the amount, and different
        // currencies use the typed transfer amount. For 100 between accounts in one currency the
        // result is 100 even if the field says 95; across currencies, text that cannot be read
        // also falls back to 100.
        if (formula.canonical)
            draft.transferAmount = Decimal();
        else if (code == account->currencyCode)
            draft.transferAmount = *amount;
        else
            draft.transferAmount
                = parseAmount(m_transferAmount->text(), marks, {.decimalPlaces = places, .expression = true})
                      .value_or(*amount)
                      .abs();
    }
    // A new schedule has no id; an edited one keeps its own.
    draft.id = m_options.item ? std::optional(m_options.item->id) : std::nullopt;
    draft.accountId = account->id;
    draft.type = m_type;
    draft.amount = *amount;
    draft.transferAccountId = transferTo;
    // The payee field is hidden for a transfer but may still hold text from before the type was
    // switched.
    draft.payeeName = m_type == TransactionType::transfer ? QString() : m_payee->text().trimmed();
    // With split lines the field holds only the display label, which must not be saved as a
    // category.
    draft.categoryName = holdsLines ? QString() : m_category->text().trimmed();
    draft.comment = m_comment->text().trimmed();
    draft.frequency = static_cast<FrequencyType>(m_frequency->currentIndex());
    draft.startDate = m_anchor;
    draft.remainingPayments = count;
    if (item) {
        // Rebuilds the text the count field opened with, so the comparison below is between texts.
        // A schedule opened with 5 payments left counts as unchanged while the field says 5, and
        // as changed once it says 6 or a different counting button is checked.
        const QString openedCount = item->remainingPayments && *item->remainingPayments >= 1
            ? QString::number(*item->remainingPayments)
            : QString();
        draft.countUnchanged = m_numbered->isChecked() == item->remainingPayments.has_value()
            && (m_numbered->isChecked() ? m_count->text() == openedCount : true);
    }
    // Lines and tags have no fields in this form, so they pass straight from the prefill to a new
    // schedule.
    if (prefill && !item) {
        draft.lines = prefill->lines;
        draft.tagIds = QList<std::int64_t>(prefill->tagIds.begin(), prefill->tagIds.end());
        // Gives the ids a fixed order that does not depend on the order in the prefill.
        std::sort(draft.tagIds.begin(), draft.tagIds.end());
    }
    draft.reminderLeadDays = m_leadDays->text().trimmed().toInt();
    draft.automatic = m_automatic->isChecked();
    return std::nullopt;
}

// Checks, sends and closes. Both a refusal returned by the service and an exception end up as one
// sentence in the error label, with the dialog left open and its fields intact for another try.
QCoro::Task<void> ScheduleFormDialog::save()
{
    // Only one save runs at a time; a second call while the first is waiting ends here.
    if (m_saving)
        co_return;
    auto self = LifeGuard::Ptr<ScheduleFormDialog>(this, m_life.token());
    schedule::ScheduleDraft draft;
    // This check runs before m_saving is set and before the buttons are disabled, so leaving here
    // has nothing to undo.
    if (const std::optional<QString> message = refusal(draft)) {
        m_error->setText(*message);
        m_error->show();
        co_return;
    }
    m_saving = true;
    m_error->hide();
    m_confirm->setEnabled(false);
    m_cancel->setEnabled(false);
    std::optional<QString> failure;
    try {
        auto saving = m_options.service.save(draft, m_options.schedules.activePortfolio().value(),
            m_options.schedules.atelioDateFormat().value());
        const std::optional<Message> refused = co_await saving;
        // The dialog may have been destroyed during the wait, in which case neither its members
        // nor its texts may be touched. The catch block repeats the test, since an exception
        // arrives after the same wait.
        if (!self)
            co_return;
        if (refused)
            failure = l10n(this).render(*refused);
    } catch (...) {
        if (!self)
            co_return;
        failure = design::failureSentence(this, std::current_exception());
    }
    // Reached after success and failure alike, so the buttons come back before the outcome is
    // handled.
    m_saving = false;
    m_confirm->setEnabled(true);
    m_cancel->setEnabled(true);
    if (failure) {
        m_error->setText(*failure);
        m_error->show();
        co_return;
    }
    accept();
}

} // namespace tl::ui
