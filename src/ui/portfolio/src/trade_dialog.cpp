/*
 * Builds and runs a form that records one investment trade: investment, account, type, date,
 * amounts and, when the security and the account use different currencies, the cash that moved.
 * The constructor creates the widgets once; afterwards changes to the choices and amounts go
 * through refreshCashPrefill() and then rebuild(), which derives visibility, messages and button
 * state from the widgets' current contents. Both rest on currencies() and visibleEffect(), and
 * save() asks the same two again before sending the trade to the lists. The flags m_cashPrefilled,
 * m_settingCash and m_saving carry what the widgets cannot tell.
 */
#include "tl_ui_portfolio/portfolio_page.h"

#include "dialog_parts.h"

#include "tl_app_services/enumeration_labels.h"
#include "tl_core/async/resilience.h"
#include "tl_core/enums.h"
#include "tl_core/finance/exchange.h"
#include "tl_core/finance/investment_calc.h"
#include "tl_core/money/amount_text.h"
#include "tl_core/validation.h"
#include "tl_design/amount_entry.h"
#include "tl_design/date_picker.h"
#include "tl_design/failure_report.h"
#include "tl_design/feedback.h"
#include "tl_design/gauge_and_reveal.h"
#include "tl_design/theme.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"
#include "tl_l10n/texts/portfolio.h"
#include "tl_state/app_state.h"
#include "tl_state/prefs/date_entry.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace tl::ui {

namespace {

QLabel *tradeLine(const QString &key, QWidget *parent, const QString &tone = QStringLiteral("variant"))
{
    auto *label = new QLabel(parent);
    label->setObjectName(key);
    label->setProperty("textStyle", QStringLiteral("bodySmall"));
    label->setProperty("tone", tone);
    label->setWordWrap(true);
    return label;
}

// The currency's symbol drawn before the typed number, outside the text;
// none: no prefix.
void tradePrefix(QLineEdit *field, const QString &prefix)
{
    // The label is found again by its name, derived from the field's, so repeated calls reuse one
    // label instead of stacking new ones. The field must therefore have its object name before the
    // first call.
    auto *label = field->findChild<QLabel *>(
        field->objectName() + QStringLiteral("-prefix"), Qt::FindDirectChildrenOnly);
    if (!label) {
        label = new QLabel(field);
        label->setObjectName(field->objectName() + QStringLiteral("-prefix"));
        label->setProperty("tone", QStringLiteral("variant"));
        // Clicks on the symbol fall through to the field and still place the cursor there.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        // The field's box and its focus border show through.
        label->setAttribute(Qt::WA_NoSystemBackground);
    }
    // rebuild() calls this on each keystroke, so an unchanged prefix leaves early and margins are
    // not touched. isVisibleTo() is asked rather than isVisible() because the latter is false for
    // as long as the dialog itself is not on screen.
    if (label->text() == prefix && label->isVisibleTo(field) == !prefix.isEmpty())
        return;
    label->setText(prefix);
    label->setVisible(!prefix.isEmpty());
    const QMargins margins = field->textMargins();
    if (prefix.isEmpty()) {
        // Only the left margin belongs to the prefix; the other three are passed back as they
        // were.
        field->setTextMargins(0, margins.top(), margins.right(), margins.bottom());
        return;
    }
    label->adjustSize();
    // The size hint stands in for the real height, which is not settled while the dialog has yet
    // to be laid out.
    label->setFixedHeight(field->sizeHint().height());
    // Where the field's own padding and border end, so the number follows the symbol.
    label->move(9, 0);
    field->setTextMargins(label->width(), margins.top(), margins.right(), margins.bottom());
}

// No text and empty text are treated alike: the label is hidden and takes no room in the column.
// Callers clear an earlier message by passing either one.
void tradeSay(QLabel *label, const std::optional<QString> &text)
{
    label->setText(text.value_or(QString()));
    label->setVisible(text && !text->isEmpty());
}

// The order here is the order in the type list. The first entry, buy, is also the starting choice,
// since a combo box without placeholder text selects the first item added to it.
constexpr InvestmentTransactionType kTypes[] = {InvestmentTransactionType::buy,
    InvestmentTransactionType::sell, InvestmentTransactionType::dividend, InvestmentTransactionType::reinvest,
    InvestmentTransactionType::add, InvestmentTransactionType::remove,
    InvestmentTransactionType::shortTermCapitalGain, InvestmentTransactionType::longTermCapitalGain,
    InvestmentTransactionType::reinvestShortTermCapitalGain,
    InvestmentTransactionType::reinvestLongTermCapitalGain};

} // namespace

// The day is taken from m_options and not from the parameter, which has already been moved from;
// m_options must stay declared before m_day for this to hold. Signals are connected only after the
// widgets exist and hold their first values, so filling them cannot run a handler that reaches a
// widget not yet created.
TradeDialog::TradeDialog(PortfolioOptions options, PortfolioLists &lists, const PortfolioSnapshot &snapshot,
    std::optional<std::int64_t> investmentId, QWidget *parent)
    : QDialog(parent)
    , m_options(std::move(options))
    , m_lists(lists)
    , m_snapshot(snapshot)
    , m_day(m_options.clock.now().toLocalTime().date())
{
    setObjectName(QStringLiteral("trade-dialog"));
    const AppLocalizations &table = l10n(this);
    const PortfolioTexts texts(table);
    setWindowTitle(texts.tradeDialogTitle());
    // Plain names, not bindings: the lambdas below capture them.
    const portfolio_dialog::Frame parts = portfolio_dialog::frame(this);
    QVBoxLayout *const outer = parts.outer;
    QWidget *const body = parts.body;
    QVBoxLayout *const column = parts.column;

    m_investment = new QComboBox(body);
    m_investment->setObjectName(QStringLiteral("trade-investment"));
    m_investment->setAccessibleName(texts.portfolioInvestment());
    m_investment->setPlaceholderText(texts.portfolioInvestment());
    for (const InvestmentInfo &i : m_snapshot.investments)
        m_investment->addItem(i.symbol, QVariant::fromValue<qint64>(i.id));
    // findData() returns -1 for an id that is not in the list, which gives the same result as
    // passing no id: nothing is selected and the placeholder shows.
    m_investment->setCurrentIndex(
        investmentId ? m_investment->findData(QVariant::fromValue<qint64>(*investmentId)) : -1);
    column->addWidget(portfolio_dialog::caption(texts.portfolioInvestment(), m_investment, body));
    column->addWidget(m_investment);

    m_account = new QComboBox(body);
    m_account->setObjectName(QStringLiteral("trade-account"));
    m_account->setAccessibleName(texts.tradeAccount());
    m_account->setPlaceholderText(texts.tradeAccount());
    for (const auto &[id, name] : m_snapshot.directory.liveAccounts)
        m_account->addItem(name, QVariant::fromValue<qint64>(id));
    // The account is never chosen in advance. save() refuses to go on while the index is negative.
    m_account->setCurrentIndex(-1);
    column->addWidget(portfolio_dialog::caption(texts.tradeAccount(), m_account, body));
    column->addWidget(m_account);

    m_type = new QComboBox(body);
    m_type->setObjectName(QStringLiteral("trade-type"));
    m_type->setAccessibleName(texts.tradeType());
    // The enum value travels as the item's data, and type() casts it back, so the visible label
    // can change with the language without affecting the logic.
    for (InvestmentTransactionType type : kTypes)
        m_type->addItem(investmentTransactionTypeLabelIn(table, type), int(type));
    column->addWidget(portfolio_dialog::caption(texts.tradeType(), m_type, body));
    column->addWidget(m_type);

    m_date = new QPushButton(body);
    m_date->setObjectName(QStringLiteral("trade-date"));
    m_date->setProperty("buttonStyle", QStringLiteral("text"));
    column->addWidget(m_date, 0, Qt::AlignLeft);

    // Creates an amount field and, through the out pointer, the hidden error line that goes with
    // it. Both start as children of body; adding them to a layout in box() moves them into that
    // box's widget.
    const auto amount = [this, body](const QString &key, const QString &label, QLabel **problem) {
        auto *field = new design::AmountLineEdit({}, body);
        field->setObjectName(key);
        field->setAccessibleName(label);
        field->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
        *problem = tradeLine(key + QStringLiteral("-problem"), body, QStringLiteral("error"));
        (*problem)->hide();
        return field;
    };
    // Stacks caption, field, the line showing how the amount was understood, and the error line in
    // one widget, so hiding that widget hides the whole group.
    const auto box = [body](const QString &label, QLineEdit *field, QLabel *problem) {
        auto *w = new QWidget(body);
        auto *c = new QVBoxLayout(w);
        c->setContentsMargins(0, 0, 0, 0);
        c->setSpacing(2);
        c->addWidget(portfolio_dialog::caption(label, field, w));
        c->addWidget(field);
        c->addWidget(design::understoodAmountLine(field, {}, w));
        c->addWidget(problem);
        return w;
    };
    m_shares = amount(QStringLiteral("trade-shares"), texts.tradeShares(), &m_sharesProblem);
    m_price = amount(QStringLiteral("trade-price"), texts.tradePrice(), &m_priceProblem);
    m_commission = amount(QStringLiteral("trade-commission"), texts.tradeCommission(), &m_commissionProblem);
    m_dividend = amount(QStringLiteral("trade-dividend"), texts.tradeDividend(), &m_dividendProblem);
    // Set before the signals are connected, so nothing is recomputed yet. With zeros throughout,
    // the trade moves no cash and the cash section starts out hidden.
    for (QLineEdit *field : {m_shares, m_price, m_commission, m_dividend})
        field->setText(QStringLiteral("0"));
    m_sharesRow = new QWidget(body);
    {
        auto *row = new QHBoxLayout(m_sharesRow);
        row->setContentsMargins(0, 0, 0, 0);
        row->addWidget(box(texts.tradeShares(), m_shares, m_sharesProblem));
        row->addWidget(box(texts.tradePrice(), m_price, m_priceProblem));
    }
    column->addWidget(m_sharesRow);
    auto *feesRow = new QHBoxLayout;
    feesRow->addWidget(box(texts.tradeCommission(), m_commission, m_commissionProblem));
    // Kept as a member because rebuild() hides the dividend group by itself, while the commission
    // beside it stays visible.
    m_dividendBox = box(texts.tradeDividend(), m_dividend, m_dividendProblem);
    feesRow->addWidget(m_dividendBox);
    column->addLayout(feesRow);

    m_cashSection = new QWidget(body);
    m_cashSection->setObjectName(QStringLiteral("trade-cash-section"));
    {
        auto *c = new QVBoxLayout(m_cashSection);
        c->setContentsMargins(0, 6, 0, 0);
        c->setSpacing(4);
        m_pricedIn = tradeLine(QStringLiteral("trade-priced-in"), m_cashSection);
        m_enterIn = tradeLine(QStringLiteral("trade-enter-in-security-currency"), m_cashSection);
        m_total = tradeLine(QStringLiteral("trade-total"), m_cashSection);
        m_cash = new design::AmountLineEdit({}, m_cashSection);
        m_cash->setObjectName(QStringLiteral("trade-cash"));
        // The caption starts empty. rebuild() words it once the account's currency and the
        // direction of the cash are known.
        m_cashLabel = portfolio_dialog::caption(QString(), m_cash, m_cashSection);
        m_cashLabel->setObjectName(QStringLiteral("trade-cash-label"));
        m_cashProblem
            = tradeLine(QStringLiteral("trade-cash-problem"), m_cashSection, QStringLiteral("error"));
        m_rateNote = tradeLine(QStringLiteral("trade-cash-rate-note"), m_cashSection);
        m_noRate = tradeLine(QStringLiteral("trade-cash-no-rate"), m_cashSection);
        m_enterCash = tradeLine(QStringLiteral("trade-cash-enter"), m_cashSection);
        for (QWidget *w : {static_cast<QWidget *>(m_pricedIn), static_cast<QWidget *>(m_enterIn),
                 static_cast<QWidget *>(m_total), static_cast<QWidget *>(m_cashLabel),
                 static_cast<QWidget *>(m_cash)})
            c->addWidget(w);
        c->addWidget(design::understoodAmountLine(m_cash, {}, m_cashSection));
        for (QWidget *w : {m_cashProblem, m_rateNote, m_noRate, m_enterCash})
            c->addWidget(w);
    }
    column->addWidget(m_cashSection);
    m_error = tradeLine(QStringLiteral("trade-error"), body, QStringLiteral("error"));
    column->addWidget(m_error);
    column->addStretch(1);
    // Only the form scrolls; the buttons are added to the outer layout below it and stay in view.
    outer->addWidget(new design::ScrollableReveal(body, this), 1);

    const auto [cancel, confirm] = portfolio_dialog::buttons(this, outer, texts.portfolioCancel(),
        QStringLiteral("trade-cancel"), texts.portfolioAdd(), QStringLiteral("trade-add"));
    m_cancel = cancel;
    m_add = confirm;

    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_add, &QPushButton::clicked, this, [this] { design::run(this, save()); });
    connect(m_date, &QPushButton::clicked, this, [this] { design::run(this, pickDay()); });
    // The prefill runs first because rebuild() validates the text in the cash field and decides
    // from it whether Add is enabled.
    for (QComboBox *choice : {m_investment, m_account, m_type})
        connect(choice, &QComboBox::currentIndexChanged, this, [this] {
            refreshCashPrefill();
            rebuild();
        });
    for (QLineEdit *field : {m_shares, m_price, m_commission, m_dividend})
        connect(field, &QLineEdit::textChanged, this, [this] {
            refreshCashPrefill();
            rebuild();
        });
    // A change that did not come from refreshCashPrefill() was made by the user, and from then on
    // the amount is theirs. rebuild() runs in both cases.
    connect(m_cash, &QLineEdit::textChanged, this, [this] {
        if (!m_settingCash)
            m_cashPrefilled = false;
        rebuild();
    });
    // Nothing was connected while the fields were being filled, so the first pass is made by hand.
    // It also gives the date button its text.
    refreshCashPrefill();
    rebuild();
    design::openAtContentSize(this);
}

InvestmentTransactionType TradeDialog::type() const
{
    return InvestmentTransactionType(m_type->currentData().toInt());
}

// Tells whether the trade has a dividend amount. Together with sharesShown() it yields three
// forms: buy, sell, add and remove show shares and price; dividend and the two plain capital gains
// show the dividend only; the three reinvest types show both.
bool TradeDialog::needsDividend() const
{
    switch (type()) {
    case InvestmentTransactionType::dividend:
    case InvestmentTransactionType::reinvest:
    case InvestmentTransactionType::shortTermCapitalGain:
    case InvestmentTransactionType::longTermCapitalGain:
    case InvestmentTransactionType::reinvestShortTermCapitalGain:
    case InvestmentTransactionType::reinvestLongTermCapitalGain:
        return true;
    default:
        return false;
    }
}

bool TradeDialog::sharesShown() const
{
    const InvestmentTransactionType t = type();
    return t != InvestmentTransactionType::dividend && t != InvestmentTransactionType::shortTermCapitalGain
        && t != InvestmentTransactionType::longTermCapitalGain;
}

// Computes the trade's signed cash effect from the fields that are on screen. Hidden fields count
// as zero, so with 10 shares at 5 typed and the type then changed to dividend, count and price
// both enter as 0 although their text is kept. Text that cannot be read also counts as zero, so
// this never fails while someone is typing.
Decimal TradeDialog::visibleEffect() const
{
    const NumberMarks &marks = m_snapshot.marks;
    const auto read
        = [&marks](QLineEdit *field) { return parseAmount(field->text(), marks).value_or(Decimal()); };
    return investmentCashEffect({.type = type(),
        .count = sharesShown() ? read(m_shares) : Decimal(),
        .price = sharesShown() ? read(m_price) : Decimal(),
        .commission = read(m_commission),
        .dividend = needsDividend() ? read(m_dividend) : Decimal()});
}

// Returns what is needed to show and convert the cash of a crossing trade. Nothing is returned
// while a choice is missing, when investment or account is not in the snapshot, when the two
// currencies do not differ, or when one of them cannot be determined. Callers take an empty result
// to mean that no separate cash amount is needed.
std::optional<TradeDialog::Currencies> TradeDialog::currencies() const
{
    if (m_investment->currentIndex() < 0 || m_account->currentIndex() < 0)
        return std::nullopt;
    const std::int64_t investmentId = m_investment->currentData().toLongLong();
    const std::int64_t accountId = m_account->currentData().toLongLong();
    const InvestmentInfo *investment = nullptr;
    for (const InvestmentInfo &i : m_snapshot.investments)
        if (i.id == investmentId)
            investment = &i;
    // An account may be listed without a currency of its own, so its presence is tested apart from
    // its value. Only an unlisted account stops here; a listed one with an empty value goes on to
    // the effective currency below.
    if (!investment || !m_snapshot.ownAccountCurrencies.contains(accountId))
        return std::nullopt;
    const std::optional<std::int64_t> own = m_snapshot.ownAccountCurrencies.value(accountId);
    const std::optional<std::int64_t> base = m_snapshot.baseCurrencyId;
    const std::optional<std::int64_t> usd = m_snapshot.currencies.usdCurrencyId;
    const SameCurrencyMap &same = m_snapshot.same;
    if (!isCrossCurrency(own, base, usd, same, investment->currencyId))
        return std::nullopt;
    const std::optional<std::int64_t> security
        = effectiveSecurityCurrencyId(own, base, usd, same, investment->currencyId);
    const std::optional<std::int64_t> account = effectiveAccountCurrencyId(own, base, usd, same);
    if (!security || !account)
        return std::nullopt;
    Currencies out;
    out.symbol = investment->symbol;
    out.securityCurrencyId = *security;
    out.accountCurrencyId = *account;
    out.securityStyle
        = styleOfCurrency(m_snapshot.styles.byCurrencyId, *security, m_snapshot.styles.noCurrency);
    out.accountStyle
        = styleOfCurrency(m_snapshot.styles.byCurrencyId, *account, m_snapshot.styles.noCurrency);
    // Rates and base currency go through the same map of equal currencies, so that the ids still
    // match when a rate is looked up.
    out.rates = canonicalRates(m_snapshot.rates, same);
    out.baseCurrencyId = base ? std::optional(sameCurrencyId(same, *base)) : std::nullopt;
    // The code is searched with the base id as stored in the snapshot, not with the mapped id
    // above. It stays empty if no currency matches.
    if (base)
        for (const CurrencyInfo &c : m_snapshot.currencies.currencies)
            if (c.id == *base)
                out.baseCode = c.code;
    return out;
}

// Fills the cash field with the trade's value converted at the latest rate, unless the user has
// put in an amount of their own. Clearing the field gives up that claim: the next change of a
// choice or another amount fills it again.
void TradeDialog::refreshCashPrefill()
{
    if (!m_cashPrefilled && !m_cash->text().trimmed().isEmpty())
        return;
    const std::optional<Currencies> c = currencies();
    const Decimal effect = visibleEffect();
    // Stays empty when the trade does not cross currencies, has no cash effect or has no usable
    // rate, which wipes an earlier prefill that no longer applies.
    QString text;
    if (c && !effect.isZero()) {
        // The size is converted without its sign, so an effect of -100 is converted as 100. The
        // field holds positive amounts only, and its caption says whether the cash was debited or
        // received.
        const std::optional<Decimal> converted = convertCashAtLatestRate(effect.abs(), c->baseCurrencyId,
            c->accountStyle.decimalPlaces, c->securityCurrencyId, c->rates, c->accountCurrencyId);
        if (converted)
            text = amountEntryText(
                *converted, m_snapshot.marks, {.decimalPlaces = c->accountStyle.decimalPlaces});
    }
    // setText() emits textChanged before it returns. Without this flag the handler would take the
    // prefill for typing and later updates would stop.
    m_settingCash = true;
    if (m_cash->text() != text)
        m_cash->setText(text);
    m_settingCash = false;
    // Set even when the text did not change, so a field the user emptied counts as prefilled
    // again.
    m_cashPrefilled = true;
}

std::optional<QString> TradeDialog::ambiguity(QLineEdit *field) const
{
    return design::AmountValidationMessages::ambiguityMessage(l10n(this), field->text(), m_snapshot.marks);
}

// Checks the cash amount: required, above zero, and with no more decimals than the account's
// currency has, if that is known. With worded false a problem comes back as an empty string, so
// callers must test has_value() and not the text.
std::optional<QString> TradeDialog::cashProblem(bool worded) const
{
    const std::optional<Currencies> c = currencies();
    const ValidationResult result = Validate::amount(m_cash->text(), m_snapshot.marks,
        {.allowNegative = false,
            .allowZero = false,
            .field = QStringLiteral("cash"),
            .maxDecimalPlaces = c ? std::optional(c->accountStyle.decimalPlaces) : std::nullopt,
            .required = true});
    const std::optional<QString> message
        = design::AmountValidationMessages::messageIn(result, l10n(this), QStringLiteral("cash"));
    if (!message)
        return std::nullopt;
    return worded ? message : std::optional<QString>(QString());
}

// Brings the whole dialog in line with the current input. It never writes the text of an amount
// field, so it can run from textChanged without setting itself off again.
void TradeDialog::rebuild()
{
    const AppLocalizations &table = l10n(this);
    const PortfolioTexts texts(table);
    m_date->setText(table.portfolioTradeDate(m_snapshot.dates.shortText(m_day)));
    const bool shares = sharesShown();
    const bool dividend = needsDividend();
    m_sharesRow->setVisible(shares);
    m_dividendBox->setVisible(dividend);
    bool blocked = false;
    // A hidden field is not checked, and its old message is cleared. Otherwise ambiguous text left
    // over from another trade type would block Add with no visible reason.
    const auto check = [&](QLineEdit *field, QLabel *problem, bool shown) {
        const std::optional<QString> message = shown ? ambiguity(field) : std::nullopt;
        tradeSay(problem, message);
        blocked = blocked || message.has_value();
    };
    check(m_shares, m_sharesProblem, shares);
    check(m_price, m_priceProblem, shares);
    check(m_commission, m_commissionProblem, true);
    check(m_dividend, m_dividendProblem, dividend);

    const std::optional<Currencies> c = currencies();
    const Decimal effect = visibleEffect();
    const bool cashShown = c && !effect.isZero();
    m_cashSection->setVisible(cashShown);
    // A crossing trade's amounts are in the security's currency: its symbol says so.
    for (QLineEdit *field : {m_price, m_commission, m_dividend})
        tradePrefix(field, c ? c->securityStyle.prefix() : QString());
    if (cashShown) {
        const QString securityCode = c->securityStyle.code;
        const QString accountCode = c->accountStyle.code;
        m_pricedIn->setText(table.tradePricedIn(c->symbol, securityCode, accountCode));
        m_enterIn->setText(table.tradeEnterInSecurityCurrency(securityCode));
        // Shown without a sign; the cash caption below carries the direction.
        m_total->setText(table.tradeTotal(formatAmount(effect.abs(),
            {.symbol = c->securityStyle.symbol,
                .decimalPlaces = c->securityStyle.decimalPlaces,
                .marks = m_snapshot.marks})));
        m_cashLabel->setText(effect.isNegative() ? table.tradeCashDebitedLabel(accountCode)
                                                 : table.tradeCashReceivedLabel(accountCode));
        m_cash->setAccessibleName(m_cashLabel->text());
        tradePrefix(m_cash, c->accountStyle.prefix());
        // A result from the fallback means that no real rate was found. Then the two lines asking
        // for the amount replace the rate note.
        const FxLookup lookup
            = findRateThroughBase(c->rates, c->securityCurrencyId, c->accountCurrencyId, c->baseCurrencyId);
        const bool noRate = lookup.source == FxRateSource::fallback;
        m_rateNote->setVisible(!noRate);
        m_noRate->setVisible(noRate);
        m_enterCash->setVisible(noRate);
        if (noRate) {
            m_noRate->setText(table.tradeCashNoRate(securityCode, accountCode));
            m_enterCash->setText(
                effect.isNegative() ? texts.tradeEnterDebited() : texts.tradeEnterReceived());
        } else {
            // Rounded for display only, so 0.12345678 reads 0.123457. The prefill works from the
            // rates themselves and not from this text.
            const QString rate = withDecimalMark(lookup.rate.rounded(6).toString(), c->securityStyle.marks);
            QString note = table.tradeCashRateNote(securityCode, rate, accountCode);
            if (lookup.source == FxRateSource::viaBase && c->baseCode)
                note = table.registerExchangeRateViaBase(note, *c->baseCode);
            m_rateNote->setText(note);
        }
        // An empty field gets no message, since the user may not have reached it yet, but the
        // unworded check two lines down still counts it as a problem and keeps Add disabled.
        const bool typed = !m_cash->text().trimmed().isEmpty();
        tradeSay(m_cashProblem, typed ? cashProblem(true) : std::nullopt);
        blocked = blocked || cashProblem(false).has_value();
    }
    // Only ambiguous amounts, a cash problem or a running save disable Add. A missing investment
    // or account and unreadable numbers leave it enabled, and save() explains them in the error
    // line.
    m_add->setEnabled(!m_saving && !blocked);
    m_cancel->setEnabled(!m_saving);
}

// Asks for the trade day and keeps the present one if the picker returns none. The dialog may be
// gone by the time the picker answers, so after the wait members are reached only through the
// guard.
QCoro::Task<void> TradeDialog::pickDay()
{
    const auto self = m_life.guard(this);
    // A copy, because the lambda below is handed to the picker and should not depend on the
    // dialog's snapshot.
    const AtelioDateFormat format = m_snapshot.dates;
    auto picking = design::pickDate(this,
        design::typedDateSettings(
            dateEntryPattern(format.order()), [format](QDate d) { return format.shortText(d); }),
        m_day, QDate(1900, 1, 1), QDate(2100, 1, 1));
    const std::optional<QDate> picked = co_await std::move(picking);
    if (self && picked) {
        self->m_day = *picked;
        // The cash prefill is left alone: it uses the latest rate, whatever the trade's day.
        self->rebuild();
    }
}

// Checks the input, sends the trade and closes the dialog on success. Each refusal before the wait
// leaves through fail() with m_saving still false, so the user can correct the entry and try
// again.
QCoro::Task<void> TradeDialog::save()
{
    if (m_saving)
        co_return;
    const AppLocalizations &table = l10n(this);
    const PortfolioTexts texts(table);
    const auto fail = [this](const QString &text) { tradeSay(m_error, text); };
    if (m_investment->currentIndex() < 0) {
        fail(texts.tradeChooseInvestment());
        co_return;
    }
    if (m_account->currentIndex() < 0) {
        fail(texts.tradeChooseAccount());
        co_return;
    }
    const bool shares = sharesShown();
    const bool dividend = needsDividend();
    // The first ambiguous field in screen order supplies the message. Hidden fields are skipped,
    // as in rebuild().
    for (auto [field, shown] : {std::pair {m_shares, shares}, std::pair {m_price, shares},
             std::pair {m_commission, true}, std::pair {m_dividend, dividend}})
        if (shown)
            if (const std::optional<QString> message = ambiguity(field)) {
                fail(*message);
                co_return;
            }
    const NumberMarks &marks = m_snapshot.marks;
    // A hidden field yields a present zero and not an empty value, so an empty optional below can
    // only mean text that could not be read. Zero itself passes the check that follows; only
    // negative values are refused.
    const std::optional<Decimal> count
        = shares ? parseAmount(m_shares->text(), marks) : std::optional(Decimal());
    const std::optional<Decimal> price
        = shares ? parseAmount(m_price->text(), marks) : std::optional(Decimal());
    const std::optional<Decimal> commission = parseAmount(m_commission->text(), marks);
    const std::optional<Decimal> dividendValue
        = dividend ? parseAmount(m_dividend->text(), marks) : std::optional(Decimal());
    // A typed minus reaches the reader: a negative count or price is no trade.
    if (!count || !price || !commission || !dividendValue || count->isNegative() || price->isNegative()
        || commission->isNegative() || dividendValue->isNegative()) {
        fail(texts.tradeInvalidNumbers());
        co_return;
    }
    std::optional<Decimal> cash;
    // The same condition under which rebuild() shows the cash section. In other cases cash stays
    // empty, so text left in the hidden field is not sent.
    if (currencies() && !visibleEffect().isZero()) {
        cash = parseAmount(m_cash->text(), marks);
        if (!cash || cash->signum() <= 0) {
            fail(texts.tradeInvalidNumbers());
            co_return;
        }
    }
    const std::int64_t investmentId = m_investment->currentData().toLongLong();
    QString symbol;
    for (const InvestmentInfo &i : m_snapshot.investments)
        if (i.id == investmentId)
            symbol = i.symbol;
    // Set before rebuild(), which then disables both buttons, and before the wait, so that a
    // second call returns at the top instead of adding the trade twice.
    m_saving = true;
    fail(QString());
    rebuild();
    const auto self = m_life.guard(this);
    PortfolioLists *lists = &m_lists;
    std::optional<QString> problem;
    try {
        auto adding = lists->addTrade({.accountId = m_account->currentData().toLongLong(),
            .date = m_day,
            .investmentId = investmentId,
            .symbol = symbol,
            .type = type(),
            .count = *count,
            .price = *price,
            .commission = *commission,
            .dividend = *dividendValue,
            .cashAmount = cash});
        // The dialog can be destroyed during this wait. The guard is tested first on both ways
        // out, normal and by exception, before a member is used.
        const Expected<std::int64_t, Message> added = co_await std::move(adding);
        if (!self)
            co_return;
        // A refusal of the service is its own sentence, not a general one.
        if (!added)
            problem = l10n(self.get()).render(added.error());
    } catch (...) {
        if (!self)
            co_return;
        // A thrown fault is turned into a sentence here, so it ends up in the same error line as a
        // refusal.
        problem = l10n(self.get()).render(classifyFault(std::current_exception()).message());
    }
    if (!problem) {
        // m_saving stays true on success, so the closing dialog cannot start another save.
        accept();
        co_return;
    }
    // Must be reset before rebuild(), which would otherwise keep Add and Cancel disabled. The
    // entries are untouched, so the user can try again.
    m_saving = false;
    fail(*problem);
    rebuild();
}

} // namespace tl::ui
