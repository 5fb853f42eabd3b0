/*
 * Shows a dialog that books a trip's mileage deduction as an expense in a chosen account. Two
 * bindings fill the account and jurisdiction boxes, and both end in refresh, which also runs when
 * the user picks an entry. refresh asks amount for the sum and from it sets the notes, the amount
 * line and the buttons. post takes its sum from the same amount method, so what is booked matches
 * what is shown, and it closes the dialog on success.
 */
#include "tl_ui_mileage/mileage_page.h"

#include "mileage_widgets.h"

#include "tl_design/bind.h"
#include "tl_design/failure_report.h"
#include "tl_design/gauge_and_reveal.h"
#include "tl_design/theme.h"
#include "tl_l10n/l10n_context.h"
#include "tl_l10n/texts/mileage.h"
#include "tl_mileage/mileage_format.h"
#include "tl_mileage/rate_resolver.h"
#include "tl_state/account_lists.h"
#include "tl_state/accounts_ledger.h"
#include "tl_state/areas/mileage/mileage_cells.h"
#include "tl_state/prefs/formats.h"
#include "tl_state/view_preferences.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace tl::ui {

using mileage::RateResolver;
using namespace mileage_widgets;

// Keeps the account source and the last ledger received. It holds a plain reference, so the
// AccountLists must outlive the dialog.
struct PostTripExpenseDialog::Accounts {
    explicit Accounts(AccountLists &accounts)
        : lists(accounts)
    {
    }
    AccountLists &lists;
    AccountsLedger ledger;
    // Tells "no ledger has arrived yet" from "the ledger has no open account"; refresh shows the
    // no-account note in the second case alone.
    bool read = false;
};

PostTripExpenseDialog::PostTripExpenseDialog(
    MileageScreenOptions options, mileage::Trip trip, QWidget *parent)
    : QDialog(parent)
    , m_options(std::move(options))
    , m_trip(std::move(trip))
    , m_commands(m_options.mileage.commands())
    , m_accounts(std::make_unique<Accounts>(m_options.mileage.accounts()))
{
    setObjectName(QStringLiteral("post-trip-dialog"));
    const MileageTexts texts(l10n(this));
    // The number marks and date format are read once, so a change made while the dialog is open
    // doesn't reach it.
    const NumberMarks marks = m_options.mileage.numberMarks().value();
    const AtelioDateFormat dates = m_options.mileage.atelioDateFormat().value();
    setWindowTitle(texts.mileagePostTitle());
    setFixedWidth(380);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(12);
    auto *heading = new QLabel(texts.mileagePostTitle(), this);
    heading->setProperty("textStyle", QStringLiteral("titleLarge"));
    column->addWidget(heading);
    column->addWidget(new QLabel(texts.mileagePostSummary(mileage::formatMiles(m_trip.distanceMeters, marks),
                                     dates.shortText(m_trip.startTime.toLocalTime().date())),
        this));

    m_noAccount = design::fieldErrorLine(this);
    m_noAccount->setObjectName(QStringLiteral("noAccountNote"));
    m_noAccount->setText(texts.mileageNoAccount());
    m_account = new QComboBox(this);
    m_account->setObjectName(QStringLiteral("post-account"));
    m_account->setAccessibleName(texts.mileageAccount());
    auto *accountBlock = new QVBoxLayout();
    accountBlock->setSpacing(2);
    auto *accountCaption = design::mutedNote(texts.mileageAccount(), this);
    accountCaption->setBuddy(m_account);
    accountBlock->addWidget(accountCaption);
    accountBlock->addWidget(m_account);
    accountBlock->addWidget(m_noAccount);
    column->addLayout(accountBlock);

    m_noRate = design::fieldErrorLine(this);
    m_noRate->setObjectName(QStringLiteral("noRateNote"));
    m_noRate->setText(texts.mileageNoRateYet());
    m_jurisdiction = new QComboBox(this);
    m_jurisdiction->setObjectName(QStringLiteral("post-rate-for"));
    m_jurisdiction->setAccessibleName(texts.mileageRateFor());
    auto *rateBlock = new QVBoxLayout();
    rateBlock->setSpacing(2);
    auto *rateCaption = design::mutedNote(texts.mileageRateFor(), this);
    rateCaption->setBuddy(m_jurisdiction);
    rateBlock->addWidget(rateCaption);
    rateBlock->addWidget(m_jurisdiction);
    rateBlock->addWidget(m_noRate);
    column->addLayout(rateBlock);

    column->addWidget(design::mutedNote(texts.mileageCategoryLine(), this));
    // Starts with the trip's purpose, which the user can overwrite before posting.
    m_comment = new QLineEdit(m_trip.purpose, this);
    m_comment->setObjectName(QStringLiteral("post-comment"));
    m_comment->setAccessibleName(texts.mileageComment());
    auto *commentCaption = design::mutedNote(texts.mileageComment(), this);
    commentCaption->setBuddy(m_comment);
    column->addWidget(commentCaption);
    column->addWidget(m_comment);
    m_missing = design::fieldErrorLine(this);
    m_missing->setObjectName(QStringLiteral("post-missing-rate"));
    column->addWidget(m_missing);
    m_amountLine = new QLabel(this);
    m_amountLine->setObjectName(QStringLiteral("post-amount"));
    QFont bold = m_amountLine->font();
    bold.setBold(true);
    m_amountLine->setFont(bold);
    column->addWidget(m_amountLine);
    m_error = design::fieldErrorLine(this);
    m_error->setObjectName(QStringLiteral("post-error"));
    column->addWidget(m_error);

    auto *actions = new QHBoxLayout();
    actions->addStretch(1);
    m_cancel = new QPushButton(texts.mileageCancel(), this);
    m_cancel->setObjectName(QStringLiteral("post-cancel"));
    m_post = new QPushButton(texts.mileagePost(), this);
    m_post->setObjectName(QStringLiteral("post-post"));
    m_post->setProperty("buttonStyle", QStringLiteral("filled"));
    m_post->setDefault(true);
    actions->addWidget(m_cancel);
    actions->addWidget(m_post);
    column->addLayout(actions);

    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_post, &QPushButton::clicked, this, [this] { design::run(this, post()); });
    // activated fires for a choice by the user and not for setCurrentIndex, so the bindings below
    // have to call refresh themselves after refilling a box.
    connect(m_account, &QComboBox::activated, this, [this] { refresh(); });
    connect(m_jurisdiction, &QComboBox::activated, this, [this] { refresh(); });

    // An invisible child of zero size that carries both bindings and goes away with the dialog.
    auto *quiet = new QWidget(this);
    quiet->setFixedSize(0, 0);
    design::bind(quiet,
        m_accounts->lists.ledger(
            {.portfolioId = m_options.mileage.activePortfolio().value(), .marks = marks}),
        [this](const AccountsLedger &ledger) {
            m_accounts->ledger = ledger;
            m_accounts->read = true;
            const QVariant chosen = m_account->currentData();
            // Keeps the box silent while it is cleared and refilled, so no listener sees a
            // half-filled list.
            const QSignalBlocker still(m_account);
            m_account->clear();
            for (const LedgerAccount &account : ledger.accounts) {
                // Closed accounts are not offered for posting.
                if (!account.isClosed)
                    m_account->addItem(account.name, QVariant::fromValue(account.id));
            }
            // The choice is found again by account id, not by position. If the chosen account was
            // third and one before it has closed, it is picked at index 1. If it has closed
            // itself, or nothing was chosen yet, the first account is taken, and an empty box gets
            // -1.
            const int again = chosen.isValid() ? m_account->findData(chosen) : -1;
            m_account->setCurrentIndex(again >= 0 ? again : (m_account->count() > 0 ? 0 : -1));
            refresh();
        });
    design::bind(quiet, m_options.mileage.mileageRates(), [this](const QList<mileage::MileageRate> &rates) {
        m_rates = rates;
        const QString chosen = m_jurisdiction->currentText();
        const QStringList jurisdictions = rateJurisdictions(rates);
        const QSignalBlocker still(m_jurisdiction);
        m_jurisdiction->clear();
        m_jurisdiction->addItems(jurisdictions);
        // A jurisdiction is kept by its text. If it no longer occurs the first one is taken, and
        // with no rates the index is -1, which makes amount return nothing.
        const int again = int(jurisdictions.indexOf(chosen));
        m_jurisdiction->setCurrentIndex(again >= 0 ? again : (jurisdictions.isEmpty() ? -1 : 0));
        refresh();
    });
    // Puts the lines into a consistent state even if no binding has delivered yet, and does so
    // before the dialog is sized.
    refresh();
    design::openAtContentSize(this);
}

// Defined here because the unique_ptr needs the complete Accounts type to delete it.
PostTripExpenseDialog::~PostTripExpenseDialog() = default;

// Gives the rounded deduction, or nothing when no jurisdiction is chosen or no rate is found for
// it at the trip's start. It doesn't require an account: without one, the decimal places of a
// default MoneyStyle apply.
std::optional<Decimal> PostTripExpenseDialog::amount() const
{
    if (m_jurisdiction->currentIndex() < 0)
        return std::nullopt;
    const std::optional<mileage::MileageRate> rate
        = RateResolver::resolve(m_rates, m_trip.startTime, m_jurisdiction->currentText());
    if (!rate)
        return std::nullopt;
    MoneyStyle style;
    if (const LedgerAccount *account = m_accounts->ledger.account(m_account->currentData().toLongLong()))
        style = m_accounts->ledger.styleOf(*account);
    // The register holds what it shows: the currency's places, not the exact product.
    return RateResolver::deduction(m_trip, *rate).rounded(style.decimalPlaces);
}

void PostTripExpenseDialog::refresh()
{
    const MileageTexts texts(l10n(this));
    const bool anyAccount = m_account->count() > 0;
    // Until the first ledger arrives the empty box stays visible, so the no-account note doesn't
    // flash up while the accounts are loading.
    m_account->setVisible(anyAccount || !m_accounts->read);
    m_noAccount->setVisible(m_accounts->read && !anyAccount);
    const bool anyRate = !m_rates.isEmpty();
    m_jurisdiction->setVisible(anyRate);
    m_noRate->setVisible(!anyRate);
    const std::optional<Decimal> value = amount();
    QString missing;
    // Speaks up when a jurisdiction is chosen but has no rate for this trip. With no jurisdiction
    // at all, missing stays empty.
    if (m_jurisdiction->currentIndex() >= 0 && !value)
        missing = texts.mileageMissingRate(
            m_jurisdiction->currentText(), m_trip.startTime.toLocalTime().date().year());
    design::showOrHide(m_missing, missing);
    QString amountText;
    if (missing.isEmpty() && value) {
        MoneyStyle style;
        if (const LedgerAccount *account = m_accounts->ledger.account(m_account->currentData().toLongLong()))
            style = m_accounts->ledger.styleOf(*account);
        amountText = texts.mileageAmount(style.format(*value));
    }
    design::showOrHide(m_amountLine, amountText);
    m_post->setText(m_posting ? texts.mileagePosting() : texts.mileagePost());
    // The same three conditions are tested again in post, so a call that comes by another way than
    // the button is held to them too.
    m_post->setEnabled(!m_posting && m_account->currentIndex() >= 0 && value.has_value());
    m_cancel->setEnabled(!m_posting);
}

QCoro::Task<void> PostTripExpenseDialog::post()
{
    const std::optional<Decimal> value = amount();
    if (m_posting || !value || m_account->currentIndex() < 0)
        co_return;
    const auto self = m_life.guard(this);
    // Set before the first suspension, so a second call returns early, and the refresh below
    // disables both buttons while the write runs.
    m_posting = true;
    design::showOrHide(m_error, {});
    refresh();
    try {
        auto posting = m_commands.postTripAsExpense(
            m_account->currentData().toLongLong(), *value, m_comment->text().trimmed(), m_trip.uid);
        (void)co_await std::move(posting);
    } catch (...) {
        // Must come before any member is touched: the dialog can be closed and deleted during the
        // wait, and m_posting would then be freed memory.
        if (!self)
            co_return;
        // Reset so that the user can try again; account, jurisdiction and comment are left as they
        // were.
        m_posting = false;
        design::showOrHide(m_error,
            MileageTexts(l10n(this))
                .mileagePostFailed(design::failureSentence(this, std::current_exception())));
        refresh();
        co_return;
    }
    // m_posting stays true after a success, so the buttons are not enabled again while the dialog
    // closes.
    if (self)
        accept();
}

// Returns at once, without waiting for an answer, and gives null when there is no widget to open
// over. The dialog deletes itself on closing, so a caller must not keep the plain pointer beyond
// that.
QDialog *showPostTripDialog(QWidget *over, MileageScreenOptions options, const mileage::Trip &trip)
{
    if (!over)
        return nullptr;
    auto *dialog = new PostTripExpenseDialog(std::move(options), trip, design::dialogParent(over));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
    return dialog;
}

} // namespace tl::ui
