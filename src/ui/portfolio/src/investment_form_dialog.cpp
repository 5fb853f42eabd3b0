/*
 * Builds the dialog that adds a new investment or edits a stored one, and writes the result
 * through the portfolio lists. The constructor fills the fields from the stored values or from
 * defaults. While adding, typing a symbol starts a delayed search whose matches can be picked to
 * fill the symbol, name, provider and exchange. Saving checks the symbol, gathers the fields into
 * one draft, resolves a newly picked currency and then updates or adds the investment. Searching
 * and saving are coroutines that can outlast the dialog, so each holds a guard and tests it before
 * touching members after a wait.
 */
#include "tl_ui_portfolio/portfolio_page.h"

#include "dialog_parts.h"

#include "tl_core/enums.h"
#include "tl_design/currency_picker_field.h"
#include "tl_design/failure_report.h"
#include "tl_design/gauge_and_reveal.h"
#include "tl_design/job_progress_line.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"
#include "tl_l10n/texts/portfolio.h"
#include "tl_market/api_keys.h"
#include "tl_models/legacy_import/data_sources.h"
#include "tl_state/app_state.h"
#include "tl_state/market_cells.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace tl::ui {

namespace {

// Checked in save() on the trimmed text, since the field itself sets no limit: 200 characters
// pass, 201 are refused with a message.
constexpr int kSymbolMax = 200;
constexpr int kShownMatches = 8;

// The text may be empty at first: m_noMatch is made that way and gets its words after each search.
QLabel *formHint(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setProperty("textStyle", QStringLiteral("bodySmall"));
    label->setProperty("tone", QStringLiteral("muted"));
    label->setWordWrap(true);
    return label;
}

// The order here is the order in the type list, with "other" first. A kind left out of this array
// can't be chosen in the form.
constexpr InvestmentType kKinds[] = {InvestmentType::other, InvestmentType::stock, InvestmentType::mutualFund,
    InvestmentType::bond, InvestmentType::indexFund, InvestmentType::commodity, InvestmentType::currency,
    InvestmentType::realEstate, InvestmentType::trust, InvestmentType::options, InvestmentType::futures,
    InvestmentType::internationalStock, InvestmentType::internationalBond};

} // namespace

// The presence of an investment decides the mode: with one the dialog edits it and never searches
// for symbols, without one it adds and starts from a default draft.
InvestmentFormDialog::InvestmentFormDialog(PortfolioOptions options, PortfolioLists &lists,
    const PortfolioSnapshot &snapshot, std::optional<InvestmentDetails> investment, QWidget *parent)
    : QDialog(parent)
    , m_options(std::move(options))
    , m_lists(lists)
    , m_investment(std::move(investment))
{
    setObjectName(QStringLiteral("investment-form"));
    const AppLocalizations &table = l10n(this);
    const PortfolioTexts texts(table);
    const bool adding = !m_investment;
    const InvestmentDraft start = m_investment ? m_investment->values : InvestmentDraft {};
    // The source is kept exactly as stored, because the provider list may be unable to show it.
    // save() writes this text back unless the provider was changed.
    m_storedSource = start.quoteProvider;
    m_currencyId = start.currencyId;
    // The exchange has no field of its own. It is carried along from the stored investment and
    // replaced only when a match is picked.
    m_exchange = start.exchange;
    setWindowTitle(adding ? texts.investmentFormAddTitle() : texts.investmentFormEditTitle());

    // Plain names, not bindings: the lambdas below capture them.
    const portfolio_dialog::Frame parts = portfolio_dialog::frame(this);
    QVBoxLayout *const outer = parts.outer;
    QWidget *const body = parts.body;
    QVBoxLayout *const column = parts.column;

    // Symbol, with the search's progress at its end.
    m_symbol = new QLineEdit(start.symbol, body);
    m_symbol->setObjectName(QStringLiteral("investment-symbol"));
    m_symbol->setAccessibleName(texts.investmentFormSymbol());
    // This is only a hint to input methods such as on-screen keyboards. Text from other keyboards
    // is turned into capitals by the textEdited handler below.
    m_symbol->setInputMethodHints(Qt::ImhUppercaseOnly);
    column->addWidget(portfolio_dialog::caption(texts.investmentFormSymbol(), m_symbol, body));
    auto *symbolRow = new QHBoxLayout;
    symbolRow->addWidget(m_symbol, 1);
    m_searching = new design::JobProgressLine(body);
    m_searching->setFixedSize(28, 6);
    symbolRow->addWidget(m_searching);
    column->addLayout(symbolRow);
    if (adding)
        column->addWidget(formHint(texts.investmentFormSymbolHint(), body));
    m_symbolMessage = new QLabel(body);
    m_symbolMessage->setObjectName(QStringLiteral("investment-symbol-message"));
    m_symbolMessage->setProperty("textStyle", QStringLiteral("bodySmall"));
    m_symbolMessage->setProperty("tone", QStringLiteral("error"));
    m_symbolMessage->hide();
    column->addWidget(m_symbolMessage);
    m_matches = new QListWidget(body);
    m_matches->setObjectName(QStringLiteral("investment-matches"));
    m_matches->setMaximumHeight(220);
    m_matches->setSpacing(3);
    m_matches->hide();
    column->addWidget(m_matches);
    m_noMatch = formHint(QString(), body);
    m_noMatch->setObjectName(QStringLiteral("investment-no-match"));
    m_noMatch->hide();
    column->addWidget(m_noMatch);

    m_name = new QLineEdit(start.name, body);
    m_name->setObjectName(QStringLiteral("investment-name"));
    m_name->setAccessibleName(texts.investmentFormName());
    column->addWidget(portfolio_dialog::caption(texts.investmentFormName(), m_name, body));
    column->addWidget(m_name);

    m_type = new QComboBox(body);
    m_type->setObjectName(QStringLiteral("investment-type"));
    m_type->setAccessibleName(texts.investmentFormType());
    for (InvestmentType kind : kKinds)
        m_type->addItem(investmentTypeWord(texts, kind), code(kind));
    // The stored code passes through the enum and back, so it is looked up in the same form in
    // which the entries were added above.
    m_type->setCurrentIndex(m_type->findData(code(fromCode<InvestmentType>(start.typeCode))));
    column->addWidget(portfolio_dialog::caption(texts.investmentFormType(), m_type, body));
    column->addWidget(m_type);

    // Stays empty when the investment has no currency or its id is not in the snapshot. In the
    // second case m_currencyId still holds the id, so saving without a new pick keeps it.
    QString currentCode;
    if (m_currencyId)
        for (const CurrencyInfo &c : snapshot.currencies.currencies)
            if (c.id == *m_currencyId)
                currentCode = c.code;
    m_currency = new design::CurrencyPickerField(
        currentCode, snapshot.currencies.currencies, texts.investmentFormSameAsAccount(), body);
    m_currency->setObjectName(QStringLiteral("investment-currency"));
    m_currency->setAccessibleName(texts.investmentFormCurrency());
    column->addWidget(portfolio_dialog::caption(texts.investmentFormCurrency(), m_currency, body));
    column->addWidget(m_currency);
    column->addWidget(formHint(texts.investmentFormCurrencyHint(), body));
    // m_pickedCode has three states that save() tells apart: unset means the picker was not used,
    // an empty code means the account's currency, and any other text is a currency code still to
    // be turned into an id.
    connect(m_currency, &design::CurrencyPickerField::codeChosen, this,
        [this](const QString &code) { m_pickedCode = code; });

    m_linkSite = new QComboBox(body);
    m_linkSite->setObjectName(QStringLiteral("investment-link-site"));
    m_linkSite->setAccessibleName(texts.investmentFormLinkSite());
    m_linkSite->addItem(texts.investmentFormSettingsDefault(), QString());
    for (const market::LinkSite &site : market::linkSites())
        m_linkSite->addItem(site.displayName, site.id);
    // findData gives -1 for an id that isn't listed; max turns that into 0, the entry for the
    // settings default.
    m_linkSite->setCurrentIndex(std::max(0, m_linkSite->findData(start.linkSite)));
    column->addWidget(portfolio_dialog::caption(texts.investmentFormLinkSite(), m_linkSite, body));
    column->addWidget(m_linkSite);
    column->addWidget(formHint(texts.investmentFormLinkSiteHint(), body));

    m_provider = new QComboBox(body);
    m_provider->setObjectName(QStringLiteral("investment-provider"));
    m_provider->setAccessibleName(texts.investmentFormQuoteProvider());
    m_provider->addItem(texts.investmentFormNoProvider(), QString());
    for (const market::QuoteProvider *provider : market::quoteProviders())
        m_provider->addItem(provider->needsKey() ? texts.investmentFormNeedsKey(provider->displayName())
                                                 : provider->displayName(),
            provider->id());
    // A new investment starts with this provider selected. For a stored one, the source name is
    // mapped to a provider id, or taken as an id itself when there is no mapping. If no provider
    // has that id, the list shows "no provider" while m_storedSource keeps the original text.
    QString providerId = QStringLiteral("yahoo");
    if (!adding) {
        const QString mapped = start.quoteProvider.isEmpty()
            ? QString()
            : providerIdOfSourceName(start.quoteProvider).value_or(start.quoteProvider);
        providerId = market::quoteProviderById(mapped) ? mapped : QString();
    }
    m_provider->setCurrentIndex(std::max(0, m_provider->findData(providerId)));
    column->addWidget(portfolio_dialog::caption(texts.investmentFormQuoteProvider(), m_provider, body));
    column->addWidget(m_provider);
    // activated comes only from a choice by the user, not from setCurrentIndex, so the
    // preselection above doesn't count as a change. For the same reason pickMatch() has to set the
    // flag itself.
    connect(m_provider, &QComboBox::activated, this, [this] { m_providerChanged = true; });

    m_divide = new QCheckBox(texts.investmentFormDivideBy100(), body);
    m_divide->setObjectName(QStringLiteral("investment-divide-by-100"));
    m_divide->setChecked(start.divideBy100);
    m_auto = new QCheckBox(texts.investmentFormAutoDownload(), body);
    m_auto->setObjectName(QStringLiteral("investment-auto-download"));
    m_auto->setChecked(start.autoDownload);
    column->addWidget(m_divide);
    column->addWidget(m_auto);

    m_comment = new QLineEdit(start.comment, body);
    m_comment->setObjectName(QStringLiteral("investment-comment"));
    m_comment->setAccessibleName(texts.investmentFormComment());
    column->addWidget(portfolio_dialog::caption(texts.investmentFormComment(), m_comment, body));
    column->addWidget(m_comment);
    column->addStretch(1);
    outer->addWidget(new design::ScrollableReveal(body, this), 1);

    const auto [cancel, confirm]
        = portfolio_dialog::buttons(this, outer, texts.portfolioCancel(), QStringLiteral("investment-cancel"),
            adding ? texts.portfolioAdd() : texts.portfolioSave(), QStringLiteral("investment-save"));
    m_cancel = cancel;
    m_save = confirm;

    connect(m_symbol, &QLineEdit::textEdited, this, [this](const QString &text) {
        // Letters become capitals as they are typed.
        const QString upper = text.toUpper();
        if (upper != text) {
            // setText moves the cursor to the end, so its place is saved and restored; otherwise
            // typing in the middle of a symbol would jump away. setText doesn't emit textEdited,
            // so this handler isn't entered again.
            const int at = m_symbol->cursorPosition();
            m_symbol->setText(upper);
            m_symbol->setCursorPosition(at);
        }
        symbolEdited(upper);
    });
    // Lets eventFilter() see the list's key presses before the list and the dialog do.
    m_matches->installEventFilter(this);
    connect(m_matches, &QListWidget::itemClicked, this,
        [this](QListWidgetItem *item) { pickMatch(m_matches->row(item)); });
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_save, &QPushButton::clicked, this, [this] { design::run(this, save()); });
    m_symbol->setFocus();
    design::openAtContentSize(this);
}

InvestmentFormDialog::~InvestmentFormDialog() = default;

// Waits for a pause in typing: each edit drops the pending timer and, while adding with some text,
// starts a new one, so a quick run of letters leads to one search. Matches already shown stay
// until the new answer arrives. With empty text, or when editing a stored investment, the search
// is cancelled and its display cleared.
void InvestmentFormDialog::symbolEdited(const QString &text)
{
    m_searchTimer.reset();
    if (!m_investment && !text.trimmed().isEmpty()) {
        m_searchTimer = m_options.clock.startTimer(Duration(400), [this] {
            // The timer is the caller: it goes once this call is done with it.
            const std::unique_ptr<Timer> fired = std::move(m_searchTimer);
            design::run(this, search(m_symbol->text()));
        });
        return;
    }
    ++m_searchSerial; // an answer still on its way is no longer wanted
    m_found.clear();
    m_matches->clear();
    m_matches->hide();
    m_noMatch->hide();
    // Has to happen here, because the abandoned search returns at its serial check before it would
    // switch the progress line off.
    m_searching->setBusy(false);
}

// Each run takes the next serial and shows its answer only if no newer one was taken meanwhile. If
// "AB" runs as 1 and "ABC" as 2, a late answer to "AB" finds 1 against 2 and is dropped.
QCoro::Task<void> InvestmentFormDialog::search(QString text)
{
    const auto self = m_life.guard(this);
    const int serial = ++m_searchSerial;
    ++m_searchesStarted;
    m_searching->setBusy(true);
    m_noMatch->hide();
    QList<market::SymbolMatch> found;
    // A search function given in the options takes precedence over the market's own sources. With
    // neither one, the result stays empty and the no-match text appears.
    if (m_options.searchSymbols) {
        auto searching = m_options.searchSymbols(text);
        found = co_await std::move(searching);
    } else if (MarketCells *market = m_options.market ? m_options.market() : nullptr) {
        auto reading = market->loadedApiKeys();
        const market::ApiKeys keys = co_await std::move(reading);
        // The dialog may have been closed during the wait, and the next line reads a member.
        if (!self)
            co_return;
        // The market may have followed another document while the keys were read.
        if (MarketCells *now = m_options.market()) {
            auto searching = market::searchAcrossSources(text, keys, now->context());
            found = co_await std::move(searching);
        }
    }
    // Only the answer to the newest text counts: an older one finishing late changes nothing.
    if (!self || serial != m_searchSerial)
        co_return;
    m_searching->setBusy(false);
    // m_found is cut to the same entries the list shows, so a row number in m_matches is also an
    // index into m_found. pickMatch() relies on this.
    m_found = found.mid(0, kShownMatches);
    m_matches->clear();
    const AppLocalizations &table = l10n(this);
    const PortfolioTexts texts(table);
    for (const market::SymbolMatch &match : std::as_const(m_found)) {
        QStringList parts;
        if (!match.exchange.isEmpty())
            parts.push_back(match.exchange);
        if (!match.source.isEmpty()) {
            // A source that is no known provider is shown by its raw id.
            const market::QuoteProvider *provider = market::quoteProviderById(match.source);
            parts.push_back(texts.investmentFormVia(provider ? provider->displayName() : match.source));
        }
        // Two lines per entry: symbol and name first, then exchange and source if there are any.
        // Trimming removes the gap left when the name is empty.
        QString entry = (match.symbol + QStringLiteral("  ") + match.name).trimmed();
        if (!parts.isEmpty())
            entry += QLatin1Char('\n') + parts.join(QStringLiteral("  ·  "));
        m_matches->addItem(entry);
    }
    m_matches->setVisible(!m_found.isEmpty());
    // Takes the first row's height for every row and stops at 220, beyond which the list scrolls.
    // With rows of 40, spacing 3 and a frame of 1, three matches need 120 + 21 + 2 = 143, while
    // eight would need 378 and get 220.
    if (!m_found.isEmpty())
        m_matches->setFixedHeight(std::min(220,
            m_matches->sizeHintForRow(0) * int(m_found.size())
                + (m_matches->spacing() * 2 + 1) * int(m_found.size()) + 2 * m_matches->frameWidth()));
    m_noMatch->setText(table.portfolioNoMatch(text.trimmed()));
    m_noMatch->setVisible(m_found.isEmpty());
    design::fitToContent(this);
}

bool InvestmentFormDialog::eventFilter(QObject *watched, QEvent *event)
{
    // Return on a match picks it; it does not save the form as well.
    if (watched == m_matches && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
            pickMatch(m_matches->currentRow());
            // Marks the key as handled, so it doesn't travel on to the dialog, where Return could
            // press the default button. This holds even with no current row: currentRow() is then
            // -1 and pickMatch() ignores it.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void InvestmentFormDialog::pickMatch(int index)
{
    if (index < 0 || index >= m_found.size())
        return;
    const market::SymbolMatch match = m_found[index];
    // Setting the text in code doesn't emit textEdited, so a pick doesn't start a search for the
    // symbol it has just filled in.
    m_symbol->setText(match.symbol);
    // A name the user has already typed is kept; only a blank one is filled from the match.
    if (m_name->text().trimmed().isEmpty())
        m_name->setText(match.name);
    if (!match.source.isEmpty()) {
        const int at = m_provider->findData(match.source);
        if (at >= 0)
            m_provider->setCurrentIndex(at);
        m_providerChanged = true;
    }
    m_exchange = match.exchange;
    m_found.clear();
    m_matches->clear();
    m_matches->hide();
    m_noMatch->hide();
    m_name->setFocus();
}

// The flag makes a second save() return at once, and the disabled buttons show that state. It is
// lifted only after a failure, since a successful save closes the dialog.
void InvestmentFormDialog::setSaving(bool saving)
{
    m_saving = saving;
    m_save->setEnabled(!saving);
    m_cancel->setEnabled(!saving);
}

// The symbol is the only field checked, and a problem with it ends the save before anything is
// locked or written. All widgets are read into the draft before the first wait, so later edits
// don't change what is being saved.
QCoro::Task<void> InvestmentFormDialog::save()
{
    if (m_saving)
        co_return;
    const PortfolioTexts texts(l10n(this));
    const QString symbol = m_symbol->text().trimmed();
    QString problem;
    if (symbol.isEmpty())
        problem = texts.investmentFormRequired(texts.investmentFormSymbol());
    else if (symbol.size() > kSymbolMax)
        problem = texts.investmentFormTooLong(texts.investmentFormSymbol(), kSymbolMax);
    m_symbolMessage->setText(problem);
    m_symbolMessage->setVisible(!problem.isEmpty());
    if (!problem.isEmpty()) {
        m_symbol->setFocus();
        co_return;
    }
    setSaving(true);
    const auto self = m_life.guard(this);
    // The pointer and the copies below let the rest of the save run without the dialog's members.
    // If the dialog goes away while the currency is being resolved, the investment is still
    // written, so the lists must outlive this coroutine.
    PortfolioLists *lists = &m_lists;
    const std::optional<InvestmentDetails> investment = m_investment;
    MarketCells *market = m_options.market ? m_options.market() : nullptr;
    const std::optional<QString> picked = m_pickedCode;
    // Capitals are applied again because a stored or picked symbol reaches the field without
    // passing through the typing handler.
    InvestmentDraft draft {.symbol = symbol.toUpper(),
        .name = m_name->text().trimmed(),
        .typeCode = m_type->currentData().toInt(),
        .currencyId = m_currencyId,
        .exchange = m_exchange,
        .linkSite = m_linkSite->currentData().toString(),
        .comment = m_comment->text().trimmed(),
        .quoteProvider
        = !investment || m_providerChanged ? m_provider->currentData().toString() : m_storedSource,
        .divideBy100 = m_divide->isChecked(),
        .autoDownload = m_auto->isChecked()};
    try {
        // Runs before the write because the draft stores a currency id, while the picker only
        // gives a code. Without a pick, the draft keeps the id it started with.
        if (picked) {
            if (picked->isEmpty()) {
                draft.currencyId = std::nullopt;
            } else if (market) {
                auto finding = market->findOrCreateCurrency(*picked);
                draft.currencyId = co_await std::move(finding);
            }
        }
        if (investment) {
            auto updating = lists->updateInvestment(investment->id, draft);
            co_await std::move(updating);
        } else {
            auto adding = lists->addInvestment(draft);
            (void)co_await std::move(adding);
        }
    } catch (...) {
        // A failed save leaves the form as it was, usable, and says so once.
        if (self) {
            self->setSaving(false);
            design::reportFailure(self.get(), std::current_exception());
        }
        co_return;
    }
    if (self)
        self->accept();
}

} // namespace tl::ui
