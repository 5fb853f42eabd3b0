/*
 * Builds the window-modal form for adding or editing a goal and saves what it holds. The presence
 * of m_goal decides the mode: it prefills the fields, locks the type and gives the draft its id.
 * The constructor lays out the widgets, then a ledger watch fills the account box through
 * showAccounts(), while showType() and showDate() keep the labels in step with the choices. save()
 * and pickDate() are coroutines that can outlive the dialog, so they test a guard from m_life
 * after waiting. The two functions at the end open the form through openForm().
 */
#include "tl_ui_goals/goals_page.h"

#include "tl_core/money/amount_text.h"
#include "tl_core/validation.h"
#include "tl_design/amount_entry.h"
#include "tl_design/bind.h"
#include "tl_design/date_picker.h"
#include "tl_design/failure_report.h"
#include "tl_design/feedback.h"
#include "tl_design/icons.h"
#include "tl_design/theme.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"
#include "tl_state/prefs/date_entry.h"
#include "tl_state/prefs/formats.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace tl::ui {

namespace {

// Makes the label above a field and ties it to that field as its buddy, so the field has to be
// created before this is called.
QLabel *caption(const QString &text, QWidget *buddy, QWidget *parent)
{
    QLabel *label = design::mutedNote(text, parent);
    label->setWordWrap(false);
    label->setBuddy(buddy);
    return label;
}

} // namespace

// The initialisers read m_options and m_goal, so both have to be declared before the members built
// from them. With no goal, m_targetDate starts empty and the form is in add mode.
GoalFormDialog::GoalFormDialog(GoalsScreenOptions options, std::optional<GoalEntry> goal, QWidget *parent)
    : QDialog(parent)
    , m_options(options)
    , m_goal(std::move(goal))
    , m_goals(m_options.goals.goals())
    , m_accounts(m_options.goals.accounts())
    , m_targetDate(m_goal ? m_goal->targetDate : std::nullopt)
{
    setObjectName(QStringLiteral("goal-form"));
    const AppLocalizations &texts = l10n(this);
    const NumberMarks marks = m_options.goals.numberMarks().value();
    setWindowTitle(m_goal ? texts.goalsFormEditTitle() : texts.goalsFormAddTitle());
    setFixedWidth(420);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(6);
    auto *title = new QLabel(windowTitle(), this);
    title->setProperty("textStyle", QStringLiteral("titleLarge"));
    column->addWidget(title);
    column->addSpacing(8);

    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("goal-name"));
    m_name->setText(m_goal ? m_goal->name : QString());
    m_name->setAccessibleName(texts.goalsName());
    m_nameMessage = design::fieldErrorLine(this);
    m_nameMessage->setObjectName(QStringLiteral("nameMessage"));
    column->addWidget(caption(texts.goalsName(), m_name, this));
    column->addWidget(m_name);
    column->addWidget(m_nameMessage);

    m_type = new QComboBox(this);
    m_type->setObjectName(QStringLiteral("goal-type"));
    // Each item carries its type code as data, and save() and showType() read that code, not the
    // position.
    m_type->addItem(texts.goalsTypeSavings(), code(GoalType::savings));
    m_type->addItem(texts.goalsTypeDebt(), code(GoalType::debtPayoff));
    // Index 1 is the debt item because it is added second; the two addItem calls and this line
    // have to keep the same order.
    m_type->setCurrentIndex(m_goal && goalTypeOf(m_goal->typeCode) == GoalType::debtPayoff ? 1 : 0);
    // The type can be chosen only while adding; an existing goal keeps the type it was created
    // with.
    m_type->setEnabled(!m_goal);
    m_type->setAccessibleName(texts.goalsType());
    column->addWidget(caption(texts.goalsType(), m_type, this));
    column->addWidget(m_type);

    m_account = new QComboBox(this);
    m_account->setObjectName(QStringLiteral("goal-account"));
    m_account->setAccessibleName(texts.goalsAccount());
    m_account->setPlaceholderText(texts.goalsAccount());
    column->addWidget(caption(texts.goalsAccount(), m_account, this));
    column->addWidget(m_account);

    m_amount = new design::AmountLineEdit({}, this);
    m_amount->setObjectName(QStringLiteral("goal-amount"));
    m_amount->setText(m_goal ? amountEntryText(m_goal->targetAmount, marks) : QString());
    // Created without text: showType() fills it in, as the wording depends on the chosen type.
    m_amountLabel = caption(QString(), m_amount, this);
    m_amountLabel->setObjectName(QStringLiteral("amountLabel"));
    m_amountMessage = design::fieldErrorLine(this);
    m_amountMessage->setObjectName(QStringLiteral("amountMessage"));
    column->addWidget(m_amountLabel);
    column->addWidget(m_amount);
    design::UnderstoodLine *understood = design::understoodAmountLine(m_amount, {}, this);
    design::setUnderstoodAmountMarks(understood, marks);
    column->addWidget(understood);
    column->addWidget(m_amountMessage);

    auto *dateRow = new QHBoxLayout();
    m_dateLabel = new QLabel(this);
    m_dateLabel->setObjectName(QStringLiteral("goal-date"));
    m_pickDate = new QPushButton(texts.goalsPickDate(), this);
    m_pickDate->setObjectName(QStringLiteral("goal-pick-date"));
    m_pickDate->setProperty("buttonStyle", QStringLiteral("text"));
    m_clearDate = new QToolButton(this);
    m_clearDate->setObjectName(QStringLiteral("goal-clear-date"));
    m_clearDate->setIcon(
        design::icon(design::IconName::close, QColor::fromRgba(design::schemeOf(this).onSurfaceVariant)));
    m_clearDate->setAccessibleName(texts.goalsClearDate());
    m_clearDate->setToolTip(texts.goalsClearDate());
    dateRow->addWidget(m_dateLabel, 1);
    dateRow->addWidget(m_pickDate);
    dateRow->addWidget(m_clearDate);
    column->addSpacing(6);
    column->addLayout(dateRow);

    m_error = design::fieldErrorLine(this);
    m_error->setObjectName(QStringLiteral("goal-error"));
    column->addWidget(m_error);

    auto *actions = new QHBoxLayout();
    actions->addStretch(1);
    m_cancel = new QPushButton(texts.goalsCancel(), this);
    m_cancel->setObjectName(QStringLiteral("goal-cancel"));
    m_save = new QPushButton(m_goal ? texts.goalsSaveButton() : texts.goalsAddButton(), this);
    m_save->setObjectName(QStringLiteral("goal-save"));
    m_save->setProperty("buttonStyle", QStringLiteral("filled"));
    m_save->setDefault(true);
    actions->addWidget(m_cancel);
    actions->addWidget(m_save);
    column->addSpacing(8);
    column->addLayout(actions);

    // Connected only after all fields exist. showType() writes to m_amountLabel and m_amount,
    // which were not there yet when setCurrentIndex() ran above.
    connect(m_type, &QComboBox::currentIndexChanged, this, [this] { showType(); });
    connect(m_account, &QComboBox::currentIndexChanged, this, [this] {});
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_save, &QPushButton::clicked, this, [this] { design::run(this, save()); });
    connect(m_pickDate, &QPushButton::clicked, this, [this] { design::run(this, pickDate()); });
    connect(m_clearDate, &QToolButton::clicked, this, [this] {
        m_targetDate.reset();
        showDate();
        // showDate() has just hidden the clear button that was clicked, so focus is moved to a
        // control that is still visible.
        m_pickDate->setFocus();
    });
    // Both run once by hand, since no signal has fired yet to give the amount label and the date
    // row their first text.
    showType();
    showDate();
    // The portfolio and number marks are read once here, so the account list stays with the
    // portfolio that was active when the form opened.
    m_ledgerWatch = design::bind(m_account,
        m_accounts.ledger({.portfolioId = m_options.goals.activePortfolio().value(), .marks = marks}),
        [this](const AccountsLedger &ledger) { showAccounts(ledger); });
    m_name->setFocus();
}

GoalFormDialog::~GoalFormDialog() = default;

// Rebuilds the account box for each ledger that arrives while keeping the choice. For example, if
// account 7 is selected and the new ledger lists 3, 7 and 9, the box ends on index 1. If 7 is no
// longer listed, findData() gives -1, the placeholder shows and save() asks for an account.
void GoalFormDialog::showAccounts(const AccountsLedger &ledger)
{
    // Has to be read before clear() drops the items. A selection made in the box wins; without
    // one, an edited goal falls back to its linked account, and a new goal gives an invalid value,
    // which means nothing is selected.
    const QVariant chosen = m_account->currentIndex() >= 0 ? m_account->currentData()
        : m_goal                                           ? QVariant::fromValue(m_goal->linkedAccountId)
                                                           : QVariant();
    // Clearing and refilling moves the current index; blocking signals keeps those passing states
    // from being reported as choices.
    const QSignalBlocker quiet(m_account);
    m_account->clear();
    for (const LedgerAccount &account : ledger.accounts)
        m_account->addItem(account.name, QVariant::fromValue(account.id));
    m_account->setCurrentIndex(chosen.isValid() ? m_account->findData(chosen) : -1);
}

void GoalFormDialog::showType()
{
    const AppLocalizations &texts = l10n(this);
    const bool debt = m_type->currentData().toInt() == code(GoalType::debtPayoff);
    m_amountLabel->setText(debt ? texts.goalsStartingOwed() : texts.goalsTargetSaving());
    // The accessible name follows the visible label, so a screen reader also hears whether the
    // amount is a target or a starting debt.
    m_amount->setAccessibleName(m_amountLabel->text());
}

void GoalFormDialog::showDate()
{
    const AppLocalizations &texts = l10n(this);
    if (m_targetDate)
        m_dateLabel->setText(
            texts.goalsTargetDate(m_options.goals.atelioDateFormat().value().named(*m_targetDate)));
    else
        m_dateLabel->setText(texts.goalsNoTargetDate());
    // There is nothing to clear without a date, so the button shows only when one is set.
    m_clearDate->setVisible(m_targetDate.has_value());
}

void GoalFormDialog::takePickedDate(QDate picked)
{
    // The same day keeps what is stored.
    if (!(m_targetDate && *m_targetDate == picked))
        m_targetDate = picked;
    showDate();
}

QCoro::Task<void> GoalFormDialog::pickDate()
{
    // The picker can stay open while the form goes away, so the result is handed over only if the
    // guard still holds.
    const auto self = m_life.guard(this);
    const AtelioDateFormat format = m_options.goals.atelioDateFormat().value();
    // The picker opens on the stored date or, without one, on today in local time.
    const QDate initial = m_targetDate.value_or(m_options.clock.now().toLocalTime().date());
    auto picking = design::pickDate(this,
        design::typedDateSettings(
            dateEntryPattern(format.order()), [format](QDate d) { return format.shortText(d); }),
        initial, QDate(2000, 1, 1), QDate(2100, 1, 1));
    const std::optional<QDate> picked = co_await std::move(picking);
    // An empty result leaves the target date as it was; removing a date is left to the clear
    // button.
    if (self && picked)
        self->takePickedDate(*picked);
}

void GoalFormDialog::setError(const QString &text)
{
    design::showOrHide(m_error, text);
}

// Save and Cancel are locked together while a save is pending, and m_saving makes save() itself
// return early if it is started again.
void GoalFormDialog::setSaving(bool saving)
{
    m_saving = saving;
    m_save->setEnabled(!saving);
    m_cancel->setEnabled(!saving);
}

// Checks the fields, builds a draft and stores it; the dialog is accepted only after the store
// succeeds. The checks run in stages: name and amount are both marked before the first return, so
// the user sees both problems at once, and the account is looked at only when those two pass.
QCoro::Task<void> GoalFormDialog::save()
{
    if (m_saving)
        co_return;
    const AppLocalizations &texts = l10n(this);
    const NumberMarks marks = m_options.goals.numberMarks().value();
    // Removes the message of an earlier attempt, so an old failure does not stay up beside a new
    // result.
    setError({});
    // The fields' own checks first; they show under each field.
    const QString name = m_name->text().trimmed();
    design::showOrHide(m_nameMessage, name.isEmpty() ? texts.goalsRequired() : QString());
    const ValidationResult amountCheck = Validate::amount(m_amount->text(), marks,
        {.allowNegative = false,
            .allowZero = false,
            .field = QStringLiteral("targetAmount"),
            .label = texts.goalsTargetAmount(),
            .required = true});
    std::optional<QString> amountMessage
        = design::AmountValidationMessages::messageIn(amountCheck, texts, QStringLiteral("targetAmount"));
    // The ambiguity question is asked only when the amount passed validation, so the line under
    // the field holds one message at a time.
    if (!amountMessage)
        amountMessage = design::AmountValidationMessages::ambiguityMessage(texts, m_amount->text(), marks);
    design::showOrHide(m_amountMessage, amountMessage.value_or(QString()));
    if (name.isEmpty() || amountMessage)
        co_return;
    if (m_account->currentIndex() < 0) {
        setError(texts.goalsChooseAccount());
        co_return;
    }
    // Validation gives only messages, so the text is parsed here for its value. An amount that
    // does not parse, or is zero or less, stops the save.
    const std::optional<Decimal> amount = parseAmount(m_amount->text(), marks);
    if (!amount || *amount <= Decimal(0)) {
        setError(texts.goalsAmountPositive());
        co_return;
    }
    // An empty id marks a new goal. An edited goal keeps its own portfolio, even when another one
    // is active by now; a new goal goes to the active one.
    const GoalDraft draft {.id = m_goal ? std::optional<std::int64_t>(m_goal->id) : std::nullopt,
        .portfolioId = m_goal ? m_goal->portfolioId : m_options.goals.activePortfolio().value(),
        .name = name,
        .typeCode = m_type->currentData().toInt(),
        .linkedAccountId = m_account->currentData().toLongLong(),
        .targetAmount = *amount,
        .targetDate = m_targetDate};
    const auto self = m_life.guard(this);
    setSaving(true);
    try {
        auto saving = m_goals.saveGoal(draft);
        co_await std::move(saving);
    } catch (...) {
        // The dialog may be gone when the failure arrives, and then there are no widgets left to
        // update.
        if (!self)
            co_return;
        // Unlocks the buttons and keeps the dialog open with its input, so the user can try again.
        setSaving(false);
        setError(texts.goalsSaveFailed(design::failureSentence(this, std::current_exception())));
        co_return;
    }
    if (self)
        accept();
}

namespace {

// Shared by both entry points. It returns at once with the dialog showing, or null when there is
// no widget to open over.
QDialog *openForm(QWidget *over, GoalsScreenOptions options, std::optional<GoalEntry> goal)
{
    if (!over)
        return nullptr;
    auto *dialog = new GoalFormDialog(options, std::move(goal), design::dialogParent(over));
    // The dialog deletes itself when closed, so the returned pointer is not the caller's to delete
    // and must not be used after closing.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
    return dialog;
}

} // namespace

QDialog *showAddGoalDialog(QWidget *over, GoalsScreenOptions options)
{
    return openForm(over, options, std::nullopt);
}

QDialog *showEditGoalDialog(QWidget *over, GoalsScreenOptions options, const GoalEntry &goal)
{
    // The goal is copied into the form, so later changes to the caller's entry do not reach the
    // open dialog.
    return openForm(over, options, goal);
}

} // namespace tl::ui
