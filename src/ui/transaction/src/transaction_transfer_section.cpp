/*
 * The transfer part of the transaction dialog: destination account, transfer amount, a hint and
 * the exchange rate. User edits go into the dialog's state first, and edited() then names the
 * field that changed. In the other direction, present() reads the state and redraws the widgets,
 * while the error lines are set separately through showProblems().
 */
#include "transaction_transfer_section.h"

#include "tl_design/amount_entry.h"
#include "tl_design/feedback.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"
#include "tl_ui_transaction/transaction_parts.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace tl::ui {

TransactionTransferSection::TransactionTransferSection(TransactionSectionHost host, QWidget *parent)
    : QWidget(parent)
    , m_host(std::move(host))
{
    const AppLocalizations &t = l10n(this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_destination = addLabelledField(
        column, new QComboBox(this), t.registerTxnTransferTo(), QStringLiteral("transaction-destination"));
    m_destinationProblem = design::fieldErrorLine(this);
    column->addWidget(m_destinationProblem);
    connect(m_destination, &QComboBox::activated, this, [this](int index) {
        // The blank first entry carries no data, so choosing it gives an invalid variant and
        // clears the destination.
        const QVariant id = m_destination->itemData(index);
        m_host.state.chooseDestination(
            id.isValid() ? std::optional<std::int64_t>(id.toLongLong()) : std::nullopt, m_host.context, m_host.marks());
        Q_EMIT edited(QStringLiteral("dest"));
    });

    // True makes the field work out sums with the destination account's places and functions.
    m_amount = addAmountField(column, m_host, true, t.registerTxnTransferAmount(),
        QStringLiteral("transaction-transfer-amount"), this);
    m_hint = new QLabel(this);
    m_hint->setProperty("textStyle", QStringLiteral("bodySmall"));
    m_hint->setProperty("tone", QStringLiteral("variant"));
    m_hint->setWordWrap(true);
    column->addWidget(m_hint);
    m_amountProblem = design::fieldErrorLine(this);
    column->addWidget(m_amountProblem);
    // Only typing is reported, so the setText() in present() doesn't count as an edit.
    connect(m_amount, &QLineEdit::textEdited, this, [this](const QString &text) {
        m_host.state.setTransferAmountText(text);
        Q_EMIT edited(QStringLiteral("tamount"));
    });

    m_rateRow = new QWidget(this);
    m_rateRow->setObjectName(QStringLiteral("transfer-exchange-rate"));
    auto *rate = new QVBoxLayout(m_rateRow);
    rate->setContentsMargins(0, 8, 0, 0);
    rate->setSpacing(0);
    auto *rateLabel = new QLabel(t.registerTxnExchangeRate(), m_rateRow);
    rateLabel->setProperty("textStyle", QStringLiteral("labelSmall"));
    rate->addWidget(rateLabel);
    m_rateText = new QLabel(m_rateRow);
    m_rateText->setObjectName(QStringLiteral("transfer-exchange-rate-text"));
    rate->addWidget(m_rateText);
    column->addWidget(m_rateRow);
}

// Refills everything from the state at each call, and hides the whole section when the transaction
// isn't a transfer.
void TransactionTransferSection::present()
{
    const AppLocalizations &t = l10n(this);
    const TransactionDialogState &s = m_host.state;
    const TransactionEditorContext &ctx = m_host.context;
    const EditorAccount *source = ctx.account(s.sourceAccountId());
    const EditorAccount *dest = ctx.account(s.transferAccountId);
    setVisible(s.isTransfer());
    const QList<EditorAccount> targets = s.transferTargets(ctx);
    // Clearing and refilling the list is silent towards the state, because the handler listens to
    // activated, which only the user's choice sends.
    m_destination->clear();
    m_destination->addItem(QString());
    for (const EditorAccount &a : targets)
        m_destination->addItem(a.name, QVariant::fromValue<qlonglong>(a.id));
    // The blank entry sits at 0 and the targets start at 1. findData() gives -1 for an account
    // that isn't among the targets, and max() turns that into the blank entry.
    m_destination->setCurrentIndex(
        s.transferAccountId ? std::max(0, m_destination->findData(QVariant::fromValue<qlonglong>(*s.transferAccountId)))
                            : 0);
    // Equal text is left alone to keep the cursor where it is.
    if (m_amount->text() != s.transferAmountText)
        m_amount->setText(s.transferAmountText);
    // The destination's symbol comes first, then the source's while no destination is known, then
    // none.
    setAmountPrefix(m_amount, dest ? dest->symbol : source ? source->symbol : QString());
    m_amount->setReadOnly(s.oneCurrencyTransfer(ctx));
    const bool cross = s.crossCurrency(ctx);
    // Between currencies the hint asks for the amount, naming the destination and its code when
    // that account is found; otherwise it tells of the default.
    if (cross && dest)
        m_hint->setText(t.registerTransferAmountRequiredNamed(dest->name, dest->code));
    else if (cross)
        m_hint->setText(t.registerTransferAmountRequiredUnnamed(QString()));
    else
        m_hint->setText(t.registerTxnTransferAmountDefault());
    const std::optional<ExchangeRateLine> line = s.exchangeRateLine(ctx, m_host.marks());
    // Without a rate line the row is hidden, so the old text left in the label isn't seen.
    m_rateRow->setVisible(line.has_value());
    if (line)
        m_rateText->setText(t.render(line->text));
}

// An empty optional hides its line, so each call has to pass both problems: leaving one out clears
// it. present() doesn't touch these lines.
void TransactionTransferSection::showProblems(
    const std::optional<QString> &destination, const std::optional<QString> &amount)
{
    showFieldProblem(m_destinationProblem, destination);
    showFieldProblem(m_amountProblem, amount);
}

} // namespace tl::ui
