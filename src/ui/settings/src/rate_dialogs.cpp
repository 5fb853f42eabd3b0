/*
 * Two dialogs that write to the rates book: one adds or edits a manual exchange rate in either
 * direction, the other creates a custom currency. Both follow the same path: the save button
 * starts the saving() coroutine, which checks the input, disables the buttons, waits for the book
 * and closes the dialog when the book has accepted. Problems with the input are shown at the field
 * concerned. A failed save goes to an error line above the buttons, which are then enabled again
 * so that the user can retry.
 */
#include "tl_ui_settings/rate_dialogs.h"

#include "tl_design/amount_entry.h"
#include "tl_design/error_boundary.h"
#include "tl_design/failure_report.h"
#include "tl_design/feedback.h"
#include "tl_design/icons.h"
#include "tl_design/theme.h"

#include "tl_core/failure.h"
#include "tl_core/money/amount_text.h"
#include "tl_core/money/custom_currency.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QValidator>

#include <stdexcept>

namespace tl {
namespace {

constexpr int kDialogWidth = 380;

QLabel *styledLabel(const QString &text, const char *style, const char *tone, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setProperty("textStyle", QString::fromLatin1(style));
    if (tone)
        label->setProperty("tone", QString::fromLatin1(tone));
    return label;
}

QLabel *errorLine(QWidget *parent)
{
    QLabel *line = styledLabel({}, "bodyMedium", "error", parent);
    line->setWordWrap(true);
    // The horizontal size hint is ignored, so a long message wraps within the dialog instead of
    // making it wider.
    line->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    line->hide();
    return line;
}

// Setting no text both empties and hides the line, which is how saving() clears an old failure
// before a new try. A message is also announced assertively, because the focus is elsewhere when
// it appears.
void showError(QLabel *line, const std::optional<QString> &text)
{
    line->setText(text.value_or(QString()));
    line->setVisible(text.has_value());
    if (text)
        design::announce(line, *text, design::LiveRegion::assertive);
}

// Letters only, at most five, each made a capital as it is typed.
class CodeValidator final : public QValidator {
public:
    using QValidator::QValidator;
    // Invalid makes the line edit refuse the keystroke, so "US1" never gets past "US". Otherwise
    // the text is rewritten in place: "usd" becomes "USD" with its length unchanged, so the cursor
    // position stays right. Empty text is acceptable here and is left for saving() to judge.
    State validate(QString &input, int &) const override
    {
        for (const QChar c : input)
            if (!((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z')))
                return Invalid;
        if (input.size() > 5)
            return Invalid;
        input = input.toUpper();
        return Acceptable;
    }
};

// Shared by leaving the field, turning the direction and saving, so that the same text is read as
// the same number in all three.
ParseAmountOptions rateReading()
{
    return {.decimalPlaces = kRatePlaces, .expression = true};
}

} // namespace

// ---- rate dialog -----------------------------------------------------------------

RateDialog::RateDialog(RatesBook &book, CurrencyInfo currency, CurrencyInfo base,
    std::optional<RateInfo> existing, DateTexts dates, NumberMarks marks, QWidget *parent)
    : QDialog(parent)
    , m_book(book)
    , m_currency(std::move(currency))
    , m_base(std::move(base))
    , m_existing(std::move(existing))
    , m_dates(std::move(dates))
    , m_marks(std::move(marks))
    , m_day(m_existing ? m_existing->date : book.clock().now().date())
{
    const AppLocalizations &texts = l10n(parent);
    // Editing starts from the stored rate, with the text and direction that rateEditStart()
    // chooses. m_start is kept afterwards, because saving() compares against it to tell whether
    // the rate was touched.
    if (m_existing)
        m_start = rateEditStart(*m_existing, m_currency.id, m_marks);
    m_currencyToBase = m_start.currencyToBase;

    const QString title = m_existing ? texts.settingsRatesEditTitle() : texts.settingsRatesAddTitle();
    setWindowTitle(title);
    setMinimumWidth(kDialogWidth);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 16);
    layout->setSpacing(12);
    layout->addWidget(styledLabel(title, "titleLarge", nullptr, this));

    const design::ColorScheme scheme = design::schemeOf(parent);
    m_dateButton = new QPushButton(this);
    m_dateButton->setObjectName(QStringLiteral("dateButton"));
    m_dateButton->setIcon(design::icon(design::IconName::calendar, QColor::fromRgba(scheme.primary)));
    connect(m_dateButton, &QPushButton::clicked, this, &RateDialog::pickDate);
    layout->addWidget(m_dateButton, 0, Qt::AlignLeading);

    auto *segments = new QHBoxLayout;
    segments->setSpacing(0);
    m_segments = new QButtonGroup(this);
    // The ids carry the direction: 1 is from the currency to the base, 0 the reverse. segment()
    // and the idClicked handler depend on the same numbers.
    for (const bool toBase : {true, false}) {
        auto *b = new QPushButton(toBase ? texts.settingsRatesDirection(m_currency.code, m_base.code)
                                         : texts.settingsRatesDirection(m_base.code, m_currency.code),
            this);
        b->setCheckable(true);
        b->setProperty("segment", true);
        m_segments->addButton(b, toBase ? 1 : 0);
        segments->addWidget(b);
    }
    // idClicked answers the user's clicks and not setChecked(), so refreshDirection() can mark a
    // segment without calling flip() again.
    connect(m_segments, &QButtonGroup::idClicked, this, [this](int id) { flip(id == 1); });
    layout->addLayout(segments);

    auto *row = new QHBoxLayout;
    row->setSpacing(6);
    m_prefix = styledLabel({}, "bodyMedium", "variant", this);
    m_suffix = styledLabel({}, "bodyMedium", "variant", this);
    m_rate = new design::AmountLineEdit({.expression = true}, this);
    m_rate->setObjectName(QStringLiteral("rateField"));
    m_rate->setPlaceholderText(texts.settingsRatesRate());
    m_rate->setAccessibleName(texts.settingsRatesRate());
    m_rate->setText(m_start.text);
    row->addWidget(m_prefix);
    row->addWidget(m_rate, 1);
    row->addWidget(m_suffix);
    layout->addLayout(row);
    // A calculation typed into the field is replaced by its result when the field is left. The
    // result is read back and written again to drop trailing zeros; if it cannot be read back, it
    // is used as it came. The marks are copied into the handler.
    new design::EvaluateOnLeave(m_rate, [marks = m_marks](const QString &text) -> std::optional<QString> {
        const std::optional<QString> result
            = expressionResultText(text, marks, {.decimalPlaces = kRatePlaces});
        if (!result)
            return std::nullopt;
        // Ten places are the precision, not digits to show: 1.2, not 1.2000000000.
        const std::optional<Decimal> value = parseAmount(*result, marks, rateReading());
        return value ? amountEntryText(*value, marks) : *result;
    });
    design::UnderstoodLine *understood = design::understoodAmountLine(
        m_rate, {.maxDecimalPlaces = kRatePlaces, .refusesAmbiguity = true, .expression = true}, this);
    // The line that shows how the amount is understood must use the same marks as the parsing, or
    // it could show a different number from the one saved.
    design::setUnderstoodAmountMarks(understood, m_marks);
    m_problem = new design::InlineFailure(this);
    auto *fieldBlock = new QVBoxLayout;
    fieldBlock->setSpacing(0);
    fieldBlock->addWidget(understood);
    fieldBlock->addWidget(m_problem);
    layout->addLayout(fieldBlock);

    m_error = errorLine(this);
    layout->addWidget(m_error);

    auto *actions = new QHBoxLayout;
    actions->addStretch();
    m_cancel = new QPushButton(texts.widgetsCancel(), this);
    m_save = new QPushButton(texts.settingsRatesSave(), this);
    m_save->setObjectName(QStringLiteral("saveButton"));
    m_save->setProperty("buttonStyle", QStringLiteral("filled"));
    m_save->setDefault(true);
    actions->addWidget(m_cancel);
    actions->addWidget(m_save);
    layout->addLayout(actions);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_save, &QPushButton::clicked, this, &RateDialog::save);

    // The date button, the prefix, the suffix and the checked segment have no content until these
    // two calls; they need the widgets above to exist.
    setDay(m_day);
    refreshDirection();
    m_rate->setFocus();
    setTabOrder(m_rate, m_save);
    setTabOrder(m_save, m_cancel);
    setTabOrder(m_cancel, m_dateButton);
}

QPushButton *RateDialog::segment(bool currencyToBase) const
{
    return qobject_cast<QPushButton *>(m_segments->button(currencyToBase ? 1 : 0));
}

// Asks whether the line itself was hidden, not whether it is on screen. A message therefore counts
// even while the dialog as a whole is not shown.
QString RateDialog::errorText() const
{
    return m_error->isVisible() || !m_error->isHidden() ? m_error->text() : QString();
}

std::optional<QString> RateDialog::fieldProblem() const
{
    if (m_problem->isHidden())
        return std::nullopt;
    return m_problem->text();
}

void RateDialog::setDay(QDate day)
{
    m_day = day;
    m_dateButton->setText(l10n(this).portfolioTradeDate(m_dates.format.named(day)));
}

void RateDialog::pickDate()
{
    // The latest day on offer is 366 days ahead, 366 times 86,400 seconds being 31,622,400, so a
    // rate can be dated in advance by about a year.
    const QDate last = m_book.clock().now().addSecs(31'622'400).date();
    auto *picker = new design::DatePickerDialog(m_dates.picker, m_day, QDate(1990, 1, 1), last, {}, this);
    picker->setAttribute(Qt::WA_DeleteOnClose);
    // The picker deletes itself when closed, but that happens later, through the event loop, so it
    // can still be read while accepted is being handled. Cancelling leaves the day as it was.
    connect(picker, &QDialog::accepted, this, [this, picker] { setDay(picker->selectedDate()); });
    picker->open();
}

// Brings the labels and the segments in line with m_currencyToBase. The prefix names the currency
// being priced, the suffix the one the price is in, so turning the direction swaps the two codes.
void RateDialog::refreshDirection()
{
    const AppLocalizations &texts = l10n(this);
    const CurrencyInfo &one = m_currencyToBase ? m_currency : m_base;
    const CurrencyInfo &other = m_currencyToBase ? m_base : m_currency;
    m_prefix->setText(texts.settingsRatesPrefix(one.code));
    m_suffix->setText(other.code);
    segment(m_currencyToBase)->setChecked(true);
}

// Turns the rate round and converts the typed number with it, so that it still describes the same
// exchange: 4 one way becomes 0.25 the other.
void RateDialog::flip(bool currencyToBase)
{
    if (currencyToBase == m_currencyToBase)
        return;
    // Read before anything changes. Empty, unreadable or zero text has no inverse and stays in the
    // field as it is, while the direction still turns.
    const std::optional<Decimal> typed = parseAmount(m_rate->text(), m_marks, rateReading());
    m_currencyToBase = currencyToBase;
    if (typed && typed->signum() > 0) {
        const Decimal inverse = Decimal(1).dividedBy(*typed, kRatePlaces);
        // A rate too small for six places is written with all ten, never as 0.
        if (!inverse.isZero())
            m_rate->setText(inverse.rounded(6).isZero() ? amountEntryText(inverse, m_marks)
                                                        : formatRate(inverse, m_marks));
    }
    refreshDirection();
}

void RateDialog::setBusy(bool busy)
{
    m_save->setEnabled(!busy);
    m_cancel->setEnabled(!busy);
}

void RateDialog::save()
{
    design::run(this, saving());
}

QCoro::Task<void> RateDialog::saving()
{
    const AppLocalizations &texts = l10n(this);
    // An edit that leaves the pre-filled text as it was keeps the stored
    // value exactly, in the direction it is stored, with every digit.
    const bool unchanged
        = m_existing && m_rate->text() == m_start.text && m_currencyToBase == m_start.currencyToBase;
    Decimal amount;
    std::int64_t from = 0, to = 0;
    // The date is not part of this test. Changing only the day still saves the new day, together
    // with the stored rate in full.
    if (unchanged) {
        amount = m_existing->rate;
        from = m_existing->fromCurrencyId;
        to = m_existing->toCurrencyId;
        // An earlier try may have left a problem on the field, and this branch skips the
        // validation that would otherwise clear it.
        m_problem->setMessage(std::nullopt);
        design::markInvalid(m_rate, false);
    } else {
        // The field name given here must match the one passed to messageIn() below, since that is
        // how the message for this field is found in the result.
        const ValidationResult checked = Validate::amount(m_rate->text(), m_marks,
            {.allowNegative = false,
                .allowZero = false,
                .expression = true,
                .field = QStringLiteral("rate"),
                .label = texts.settingsRatesRate(),
                .maxDecimalPlaces = kRatePlaces});
        const std::optional<QString> problem
            = design::AmountValidationMessages::messageIn(checked, texts, QStringLiteral("rate"));
        m_problem->setMessage(problem);
        design::markInvalid(m_rate, problem.has_value());
        // Leaving here needs no clean-up, as the buttons are disabled only after the input has
        // passed.
        if (problem)
            co_return;
        const std::optional<Decimal> typed = parseAmount(m_rate->text(), m_marks, rateReading());
        if (!typed)
            co_return;
        amount = *typed;
        // The amount is taken as typed and the direction is expressed by the order of the two ids,
        // so nothing is inverted on the way to the book.
        from = m_currencyToBase ? m_currency.id : m_base.id;
        to = m_currencyToBase ? m_base.id : m_currency.id;
    }
    setBusy(true);
    showError(m_error, std::nullopt);
    const LifeGuard::Token self = m_life.token();
    std::optional<QString> failed;
    try {
        // An edit hands over the old entry along with the new values, so that the book knows which
        // rate is being replaced, even when the day or the direction has changed.
        if (m_existing)
            co_await m_book.replaceManualRate(*m_existing, m_base.id, m_day, from, amount, to);
        else
            co_await m_book.saveManualRate(m_base.id, m_day, from, amount, to);
    } catch (...) {
        failed = design::failureSentence(this, std::current_exception());
    }
    // The dialog may have been destroyed while the book was at work; what follows touches its
    // widgets.
    if (!self)
        co_return;
    if (failed) {
        setBusy(false);
        showError(m_error, texts.settingsRatesSaveFailed(*failed));
        co_return;
    }
    accept();
}

// ---- custom currency dialog -----------------------------------------------------

CustomCurrencyDialog::CustomCurrencyDialog(RatesBook &book, QWidget *parent)
    : QDialog(parent)
    , m_book(book)
{
    const AppLocalizations &texts = l10n(parent);
    setWindowTitle(texts.settingsRatesCustomTitle());
    setMinimumWidth(kDialogWidth);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 16);
    layout->setSpacing(4);
    layout->addWidget(styledLabel(texts.settingsRatesCustomTitle(), "titleLarge", nullptr, this));
    layout->addSpacing(8);

    // Adds a line edit to the layout, with a caption beneath it if one is given. Calling it also
    // fixes the position in the dialog, so the order of the calls is the order on screen. It
    // captures by reference and is used within the constructor only.
    const auto field = [&](const QString &label, const QString &caption) {
        auto *edit = new QLineEdit(this);
        edit->setPlaceholderText(label);
        edit->setAccessibleName(label);
        layout->addWidget(edit);
        if (!caption.isEmpty()) {
            QLabel *line = styledLabel(caption, "bodySmall", "variant", this);
            line->setContentsMargins(12, 0, 0, 0);
            layout->addWidget(line);
        }
        return edit;
    };
    m_code = field(texts.settingsRatesCustomCode(), texts.settingsRatesCustomCodeCaption());
    m_code->setObjectName(QStringLiteral("codeField"));
    m_code->setMaxLength(5);
    m_code->setValidator(new CodeValidator(m_code));
    m_codeProblem = new design::InlineFailure(this);
    layout->addWidget(m_codeProblem);
    layout->addSpacing(8);
    m_name = field(texts.settingsRatesCustomName(), {});
    m_name->setObjectName(QStringLiteral("nameField"));
    m_nameProblem = new design::InlineFailure(this);
    layout->addWidget(m_nameProblem);
    layout->addSpacing(8);

    auto *row = new QHBoxLayout;
    row->setSpacing(12);
    auto *symbolColumn = new QVBoxLayout;
    symbolColumn->setSpacing(4);
    m_symbol = new QLineEdit(this);
    m_symbol->setObjectName(QStringLiteral("symbolField"));
    m_symbol->setMaxLength(5);
    m_symbol->setPlaceholderText(texts.settingsRatesCustomSymbol());
    m_symbol->setAccessibleName(texts.settingsRatesCustomSymbol());
    symbolColumn->addWidget(m_symbol);
    QLabel *symbolCaption
        = styledLabel(texts.settingsRatesCustomSymbolCaption(), "bodySmall", "variant", this);
    symbolCaption->setContentsMargins(12, 0, 0, 0);
    symbolColumn->addWidget(symbolCaption);
    row->addLayout(symbolColumn, 1);
    m_places = new QComboBox(this);
    m_places->setObjectName(QStringLiteral("placesBox"));
    m_places->setAccessibleName(texts.settingsRatesCustomDecimals());
    m_places->setToolTip(texts.settingsRatesCustomDecimals());
    for (int places = 0; places <= 4; ++places)
        m_places->addItem(QString::number(places), places);
    // Entries start at 0, so index 2 is also two decimal places, the usual number for a currency.
    m_places->setCurrentIndex(2);
    auto *placesColumn = new QVBoxLayout;
    placesColumn->setSpacing(4);
    placesColumn->addWidget(m_places);
    placesColumn->addWidget(styledLabel(texts.settingsRatesCustomDecimals(), "bodySmall", "variant", this));
    row->addLayout(placesColumn);
    layout->addLayout(row);

    m_error = errorLine(this);
    layout->addWidget(m_error);
    layout->addSpacing(8);
    auto *actions = new QHBoxLayout;
    actions->addStretch();
    m_cancel = new QPushButton(texts.widgetsCancel(), this);
    m_add = new QPushButton(texts.settingsRatesCustomAdd(), this);
    m_add->setObjectName(QStringLiteral("addButton"));
    m_add->setProperty("buttonStyle", QStringLiteral("filled"));
    m_add->setDefault(true);
    actions->addWidget(m_cancel);
    actions->addWidget(m_add);
    layout->addLayout(actions);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_add, &QPushButton::clicked, this, &CustomCurrencyDialog::save);
    m_code->setFocus();
}

std::optional<QString> CustomCurrencyDialog::codeProblem() const
{
    return m_codeProblem->isHidden() ? std::nullopt : std::optional(m_codeProblem->text());
}

std::optional<QString> CustomCurrencyDialog::nameProblem() const
{
    return m_nameProblem->isHidden() ? std::nullopt : std::optional(m_nameProblem->text());
}

QString CustomCurrencyDialog::errorText() const
{
    return m_error->isHidden() ? QString() : m_error->text();
}

// Both buttons are held while the book is at work, so a second click cannot start another save of
// the same currency.
void CustomCurrencyDialog::setBusy(bool busy)
{
    m_add->setEnabled(!busy);
    m_cancel->setEnabled(!busy);
}

void CustomCurrencyDialog::save()
{
    design::run(this, saving());
}

QCoro::Task<void> CustomCurrencyDialog::saving()
{
    const AppLocalizations &texts = l10n(this);
    // Brought to capitals without outer spaces, so that the comparison with the codes already in
    // the book does not depend on how it was typed.
    const QString code = m_code->text().trimmed().toUpper();
    QSet<QString> taken;
    // Collected at each try rather than when the dialog opens, so a currency added in between
    // counts as taken.
    for (const CurrencyInfo &c : m_book.currencies())
        taken.insert(c.code);
    const std::optional<CustomCurrencyProblem> codeProblem = customCurrencyCodeProblemKind(code, taken);
    m_codeProblem->setMessage(
        codeProblem ? std::optional(texts.render(customCurrencyProblemMessage(*codeProblem, code))) : std::nullopt);
    design::markInvalid(m_code, codeProblem.has_value());
    // A name made of spaces alone counts as missing. The code and the name are both checked before
    // returning, so the user sees both problems at once, and a field that has been put right loses
    // its mark.
    const bool nameBlank = m_name->text().trimmed().isEmpty();
    design::markInvalid(m_name, nameBlank);
    m_nameProblem->setMessage(nameBlank ? std::optional(texts.storeCurrencyNameRequired()) : std::nullopt);
    if (codeProblem || nameBlank)
        co_return;

    setBusy(true);
    showError(m_error, std::nullopt);
    const LifeGuard::Token self = m_life.token();
    std::optional<QString> failed;
    try {
        // The number of places comes from the item's data, not from its position or text.
        co_await m_book.createCustomCurrency(
            m_code->text(), m_places->currentData().toInt(), m_name->text(), m_symbol->text());
    } catch (const CustomCurrencyFailure &refused) {
        // The book can still refuse what passed the checks above. Its reason is worded by the same
        // function as the message at the code field, but appears on the error line.
        failed = texts.render(customCurrencyProblemMessage(refused.problem(), refused.code()));
    } catch (const std::invalid_argument &bad) {
        failed = QString::fromUtf8(bad.what());
    } catch (...) {
        // Anything else is not the user's to fix here: the application's
        // error handling records it, and the dialog can be tried again.
        design::reportUncaughtError(std::current_exception());
        failed = texts.failureReasonUnknown();
    }
    if (!self)
        co_return;
    if (failed) {
        // After a failure the dialog stays open with the input as it was, and the buttons come
        // back for another try.
        setBusy(false);
        showError(m_error, *failed);
        co_return;
    }
    accept();
}

} // namespace tl
