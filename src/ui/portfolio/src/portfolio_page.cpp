/*
 * Runs the portfolio page from its data bindings to its dialogs, printing, export and quote
 * updates. Bound cells write into one snapshot, mark what has gone stale and queue a shared
 * refresh. That refresh works in order, holdings first, then tiles, then the open trade list, and
 * stops early while reads it needs are still out. Tabs, dialogs and grids are all fed from that
 * snapshot, so they agree with one another. Printing and quote updates may outlast the page, so
 * they check a guard after waiting. The last functions register the page as a destination.
 */
#include "tl_ui_portfolio/portfolio_page.h"

#include "tl_design/bind.h"
#include "tl_design/failure_report.h"
#include "tl_design/feedback.h"
#include "tl_design/flow_layout.h"
#include "tl_design/icons.h"
#include "tl_design/job_progress_line.h"
#include "tl_design/list_actions.h"
#include "tl_design/theme.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"
#include "tl_l10n/texts/portfolio.h"
#include "tl_state/app_state.h"
#include "tl_state/areas/document_cells.h"
#include "tl_state/areas/portfolio/portfolio_page_cells.h"
#include "tl_state/areas/settings_cells.h"
#include "tl_state/market_cells.h"
#include "tl_ui_destination/print_key.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QTimer>
#include <QVBoxLayout>

namespace tl::ui {

namespace {

// The page width in logical pixels from which the tabs and buttons share one line; see
// arrangeTopRow.
constexpr int kTopRowWide = 640;

} // namespace

// ---- the snapshot ----------------------------------------------------------------

MoneyStyle PortfolioSnapshot::styleOf(std::optional<std::int64_t> currencyId) const
{
    // No currency id means the base style. An id is looked up by styleOfCurrency, with the style
    // for no currency handed over as well.
    if (!currencyId)
        return baseStyle;
    return styleOfCurrency(styles.byCurrencyId, currencyId, styles.noCurrency);
}

// The document's own currency list is asked first, and the style's code is used only when the id
// is not in it. No id gives the base currency's code.
QString PortfolioSnapshot::codeOf(std::optional<std::int64_t> currencyId) const
{
    if (!currencyId)
        return baseStyle.code;
    for (const CurrencyInfo &c : currencies.currencies)
        if (c.id == *currencyId)
            return c.code;
    return styleOf(currencyId).code;
}

// Symbols by investment id, built anew on every call, so a caller that looks up many rows should
// keep the result.
QHash<std::int64_t, QString> PortfolioSnapshot::symbols() const
{
    QHash<std::int64_t, QString> out;
    for (const InvestmentInfo &i : investments)
        out.insert(i.id, i.symbol);
    return out;
}

QHash<std::int64_t, QString> PortfolioSnapshot::codes() const
{
    QHash<std::int64_t, QString> out;
    for (const CurrencyInfo &c : currencies.currencies)
        out.insert(c.id, c.code);
    return out;
}

// Picks the currency a trade is written in: the investment's own, else that of the account, else
// the base.
MoneyStyle PortfolioSnapshot::tradeStyle(const TradeInfo &trade) const
{
    for (const InvestmentInfo &i : investments)
        if (i.id == trade.investmentId && i.currencyId)
            return styleOf(i.currencyId);
    // The map can hold an account whose currency is not set, so finding the entry is not enough;
    // such an account falls through to the base style.
    if (const auto it = accountCurrencies.constFind(trade.accountId); it != accountCurrencies.cend() && *it)
        return styleOf(*it);
    return baseStyle;
}

// Joins the trades with their comments, which are read separately. A trade without one gets an
// empty comment.
QList<TradeLine> PortfolioSnapshot::lines(const QList<TradeInfo> &list) const
{
    QList<TradeLine> out;
    out.reserve(list.size());
    for (const TradeInfo &t : list)
        out.push_back({t, directory.tradeComments.value(t.id)});
    return out;
}

// ---- the page ----------------------------------------------------------------------

PortfolioPage::PortfolioPage(PortfolioOptions options, QWidget *parent)
    : QWidget(parent)
    , m_options(std::move(options))
    , m_lists(m_options.area.document().database())
{
    // Member initializers run in declaration order, and m_lists reads m_options, so m_options has
    // to be declared before it.
    setObjectName(QStringLiteral("portfolio-page"));
    const AppLocalizations &table = l10n(this);
    const PortfolioTexts texts(table);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // Rows of the document this version could not read are said to be
    // missing, over every state of the page.
    QLabel *unreadable = design::fieldErrorLine(this);
    unreadable->setObjectName(QStringLiteral("portfolio-unreadable-line"));
    unreadable->setContentsMargins(16, 4, 16, 4);
    outer->addWidget(unreadable);
    // Switches between the loading view, the data and the empty view. Only the first two are made
    // here; emptyView adds the third.
    m_stack = new QStackedWidget(this);
    outer->addWidget(m_stack);

    // Loading.
    m_loading = new QWidget(m_stack);
    {
        auto *column = new QVBoxLayout(m_loading);
        auto *bar = new design::JobProgressLine(m_loading);
        bar->setFixedWidth(160);
        bar->setBusy(true);
        column->addStretch(1);
        column->addWidget(bar, 0, Qt::AlignCenter);
        column->addStretch(1);
    }
    // The data: top row, result lines, tabs.
    m_data = new QWidget(m_stack);
    auto *column = new QVBoxLayout(m_data);
    column->setContentsMargins(0, 8, 0, 0);
    column->setSpacing(4);
    m_topRow = new QWidget(m_data);
    m_topRow->setObjectName(QStringLiteral("portfolio-top-row"));
    m_tabs = new QTabBar(m_topRow);
    m_tabs->setObjectName(QStringLiteral("portfolio-tabs"));
    m_tabs->addTab(texts.portfolioTabHoldings());
    m_tabs->addTab(texts.portfolioTabTransactions());
    m_tabs->setUsesScrollButtons(true);
    m_tabs->setExpanding(false);
    m_tabs->setDrawBase(false);
    // Ignoring the width hint lets the page become narrower than the row would like, which
    // arrangeTopRow needs in order to reach its narrow form.
    m_topRow->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_actions = new QWidget(m_topRow);
    m_actions->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Both callbacks return coroutines, and both do nothing unless the page shows complete data.
    m_listActions = new design::ListActions(
        texts.portfolioExport(), texts.portfolioPrint(),
        [this](QString format) { return exportAs(std::move(format)); }, [this] { return print(); },
        m_actions);
    m_listActions->setObjectName(QStringLiteral("listActions"));
    m_update = new QPushButton(texts.portfolioUpdateQuotes(), m_actions);
    m_update->setObjectName(QStringLiteral("portfolio-update-quotes"));
    m_update->setProperty("buttonStyle", QStringLiteral("text"));
    m_update->setIcon(
        design::icon(design::IconName::refresh, QColor::fromRgba(design::schemeOf(this).primary)));
    m_spinner = new QTimer(this);
    // Twelve steps of 80 ms make one turn of the arc take just under a second.
    m_spinner->setInterval(80);
    connect(m_spinner, &QTimer::timeout, this, [this] {
        // Calling showBusy again while the timer runs only redraws the icon at the new step.
        m_spinStep = (m_spinStep + 1) % 12;
        showBusy(true);
    });
    m_addInvestment = new QPushButton(texts.portfolioAddInvestment(), m_actions);
    m_addInvestment->setObjectName(QStringLiteral("portfolio-add-investment"));
    m_addInvestment->setProperty("buttonStyle", QStringLiteral("filled"));
    m_addInvestment->setIcon(
        design::icon(design::IconName::add, QColor::fromRgba(design::schemeOf(this).onPrimary)));
    column->addWidget(m_topRow);
    m_resultLine = new QLabel(m_data);
    m_resultLine->setObjectName(QStringLiteral("portfolio-quote-result"));
    m_noSourceLine = new QLabel(m_data);
    m_noSourceLine->setObjectName(QStringLiteral("portfolio-quote-no-source"));
    // Both lines start hidden and take no room until showLines has text for them.
    for (QLabel *line : {m_resultLine, m_noSourceLine}) {
        line->setProperty("textStyle", QStringLiteral("bodySmall"));
        line->setProperty("tone", QStringLiteral("muted"));
        line->setWordWrap(true);
        line->setContentsMargins(16, 0, 16, 0);
        line->hide();
        column->addWidget(line);
    }
    m_tabStack = new QStackedWidget(m_data);
    m_holdings = new HoldingsTab(m_lists, m_options.area, m_tabStack);
    m_tabStack->addWidget(m_holdings);
    column->addWidget(m_tabStack, 1);
    m_stack->addWidget(m_loading);
    m_stack->addWidget(m_data);
    // The stack paints the page's surface once; the containers inside it
    // show it through rather than each filling the whole page again.
    for (QWidget *container : {m_loading, m_data, m_topRow, m_actions, static_cast<QWidget *>(m_tabStack)})
        container->setAttribute(Qt::WA_NoSystemBackground);
    arrangeTopRow();

    // The transactions tab is created on its first visit. Since showTrades returns at once when
    // nothing is stale, going back and forth between the tabs does not rebuild the list.
    connect(m_tabs, &QTabBar::currentChanged, this, [this](int index) {
        m_tabStack->setCurrentWidget(index == 1 ? static_cast<QWidget *>(transactions()) : m_holdings);
        if (index == 1)
            showTrades();
    });
    connect(m_update, &QPushButton::clicked, this, [this] { design::run(this, updateQuotes()); });
    connect(m_addInvestment, &QPushButton::clicked, this, [this] { showInvestmentDialog(std::nullopt); });
    // Hiding sold-out rows and changing the mode affect only what is displayed, so the computed
    // holdings are kept and just the tiles are redone.
    connect(m_holdings, &HoldingsTab::hideSoldOutChanged, this, [this](bool on) {
        m_hideSoldOut = on;
        scheduleRefresh(tilesStale);
    });
    connect(m_holdings, &HoldingsTab::modeChanged, this, [this](AllocationMode mode) {
        m_mode = mode;
        scheduleRefresh(tilesStale);
    });
    connect(m_holdings, &HoldingsTab::addTransactionRequested, this,
        [this](std::int64_t id) { showTransactionDialog(id); });
    connect(
        m_holdings, &HoldingsTab::editRequested, this, [this](std::int64_t id) { showInvestmentDialog(id); });
    // The filter and the stale flag are set before the tab changes, because currentChanged is
    // delivered at once and its showTrades call would otherwise find nothing to do. The refresh
    // queued afterwards covers the case where that tab is already current, when no signal comes.
    connect(m_holdings, &HoldingsTab::viewTransactionsRequested, this, [this](std::int64_t id) {
        m_filter = id;
        m_stale |= tradesStale;
        m_tabs->setCurrentIndex(1);
        scheduleRefresh(tradesStale);
    });
    // The link opener is optional; without one the request is dropped.
    connect(m_holdings, &HoldingsTab::openRequested, this, [this](const QString &address) {
        if (m_options.openLink)
            m_options.openLink(address);
    });

    // The cells. The investments stand over the whole page, the prices over
    // the data; the rest are read quietly (a failed trades read counts as none).
    PortfolioPageCells &area = m_options.area;
    InvestmentCells &inv = area.investments();
    // Makes a hidden child for a read to be bound to, so whatever the binding might show on its
    // widget stays out of sight.
    const auto host = [this] {
        auto *widget = new QWidget(this);
        widget->hide();
        m_hosts.push_back(widget);
        return widget;
    };
    // The flag is needed besides the list because an empty list is a valid answer: it leads to the
    // empty view, while an unanswered read leads to the loading one.
    design::bind(m_stack, inv.investments(), [this](const QList<InvestmentInfo> &list) {
        m_snapshot.investments = list;
        m_investmentsKnown = true;
        scheduleRefresh();
    });
    // This binding leaves the snapshot alone and writes only to the line above the stack. Kinds
    // with a count of zero are left out, and the others are joined by spaces.
    design::bind(host(), inv.unreadableRows(), [unreadable](const UnreadableInvestmentRows &rows) {
        const PortfolioTexts words(l10n(unreadable));
        QStringList lines;
        if (rows.securities > 0)
            lines << words.portfolioUnreadableSecurities(rows.securities);
        if (rows.trades > 0)
            lines << words.portfolioUnreadableTrades(rows.trades);
        if (rows.prices > 0)
            lines << words.portfolioUnreadablePrices(rows.prices);
        design::showOrHide(unreadable, lines.join(QLatin1Char(' ')));
    });
    // Marks only the prices as stale, which lets refresh patch the existing rows instead of
    // computing the holdings again.
    design::bind(m_data, inv.latestInvestmentPrices(), [this](const QHash<std::int64_t, PriceInfo> &prices) {
        m_snapshot.prices = prices;
        m_pricesKnown = true;
        scheduleRefresh(pricesStale);
    });
    design::bind(host(), inv.investmentTransactions(), [this](const QList<TradeInfo> &trades) {
        m_snapshot.trades = trades;
        m_tradesKnown = true;
        scheduleRefresh();
    });
    // Nine of the reads set a bit of their own in m_readsIn, from 0 to 8. figuresReady compares
    // them with kAllReads, so a new read needs both a free bit and a place in that mask.
    design::bind(host(), inv.investmentCashAmounts(), [this](const QHash<std::int64_t, Decimal> &cash) {
        m_snapshot.cash = cash;
        m_readsIn |= 1u << 0;
        scheduleRefresh(holdingsStale);
    });
    design::bind(host(), inv.currencyFacts(), [this](const CurrencyFacts &facts) {
        m_snapshot.currencies = facts;
        m_readsIn |= 1u << 1;
        scheduleRefresh(tilesStale);
    });
    design::bind(host(), inv.accountCurrencyIds(), [this](const AccountCurrencyIds &ids) {
        m_snapshot.ownAccountCurrencies = ids;
        m_readsIn |= 1u << 2;
        scheduleRefresh(tilesStale);
    });
    design::bind(host(), inv.latestFxRates(), [this](const QList<FxRate> &rates) {
        m_snapshot.rates = rates;
        m_readsIn |= 1u << 3;
        scheduleRefresh(tilesStale);
    });
    design::bind(host(), m_lists.directory(), [this](const PortfolioDirectory &directory) {
        m_snapshot.directory = directory;
        m_readsIn |= 1u << 4;
        scheduleRefresh(tilesStale | tradesStale);
    });
    design::bind(this, inv.sameCurrencyIds(), [this](const SameCurrencyMap &same) {
        m_snapshot.same = same;
        m_readsIn |= 1u << 5;
        scheduleRefresh(tilesStale);
    });
    design::bind(this, inv.defaultCurrency(), [this](const std::optional<std::int64_t> &base) {
        m_snapshot.baseCurrencyId = base;
        m_readsIn |= 1u << 6;
        scheduleRefresh(tilesStale);
    });
    design::bind(this, inv.documentMoneyStyles(), [this](const DocumentMoneyStyles &styles) {
        m_snapshot.styles = styles;
        m_readsIn |= 1u << 7;
        scheduleRefresh(tilesStale | tradesStale);
    });
    // This style has no bit; figuresReady looks at its pending field instead.
    design::bind(this, inv.baseMoneyStyle(), [this](const MoneyStyle &style) {
        m_snapshot.baseStyle = style;
        scheduleRefresh(tilesStale | tradesStale);
    });
    // The accounts' currencies go into computeHoldings and also into tradeStyle, so both the
    // holdings and the trade list become stale.
    design::bind(this, inv.investmentAccountCurrencies(), [this](const AccountCurrencyMap &map) {
        m_snapshot.accountCurrencies = map;
        m_readsIn |= 1u << 8;
        scheduleRefresh(holdingsStale | tradesStale);
    });
    // Date format and number marks only change how figures are written. They have no bit, so the
    // page does not wait for them.
    design::bind(this, area.settings().atelioDateFormat(), [this](const AtelioDateFormat &dates) {
        m_snapshot.dates = dates;
        scheduleRefresh(tilesStale | tradesStale);
    });
    design::bind(this, area.settings().numberMarks(), [this](const NumberMarks &marks) {
        m_snapshot.marks = marks;
        scheduleRefresh(tilesStale | tradesStale);
    });
    // Set before the binding, so that tiles have a link site even when there is no market or its
    // answer is still to come.
    m_snapshot.defaultLinkSite = QString::fromLatin1(market::kDefaultLinkSite);
    if (MarketCells *market = m_options.market ? m_options.market() : nullptr)
        design::bind(this, market->defaultLinkSite(), [this](const QString &site) {
            m_snapshot.defaultLinkSite = site;
            scheduleRefresh(tilesStale);
        });
    onPrintKey(this, area.navigation(), DestinationId::portfolio, [this] { printCurrent(); });
    // A direct call, not a queued one, so the page already has the right view when the constructor
    // returns.
    refresh();
}

PortfolioPage::~PortfolioPage() = default;

// The empty view and the Transactions tab are made when first shown: a page
// opened on its holdings spends nothing on them.
QWidget *PortfolioPage::emptyView()
{
    // Built once and then reused, so the button's connection is made a single time.
    if (m_empty)
        return m_empty;
    m_empty = new QWidget(m_stack);
    m_empty->setObjectName(QStringLiteral("portfolio-empty"));
    {
        const PortfolioTexts texts(l10n(this));
        auto *column = new QVBoxLayout(m_empty);
        column->setSpacing(12);
        auto *icon = new QLabel(m_empty);
        icon->setPixmap(
            design::icon(design::IconName::trending, QColor::fromRgba(design::schemeOf(this).primary))
                .pixmap(56, 56));
        auto *heading = new QLabel(texts.portfolioEmptyHeading(), m_empty);
        heading->setProperty("textStyle", QStringLiteral("titleLarge"));
        auto *text = new QLabel(texts.portfolioEmptyText(), m_empty);
        text->setProperty("tone", QStringLiteral("variant"));
        text->setAlignment(Qt::AlignCenter);
        m_emptyAdd = new QPushButton(texts.portfolioEmptyAdd(), m_empty);
        m_emptyAdd->setObjectName(QStringLiteral("portfolio-empty-add"));
        m_emptyAdd->setProperty("buttonStyle", QStringLiteral("filled"));
        m_emptyAdd->setIcon(
            design::icon(design::IconName::add, QColor::fromRgba(design::schemeOf(this).onPrimary)));
        column->addStretch(1);
        column->addWidget(icon, 0, Qt::AlignCenter);
        column->addWidget(heading, 0, Qt::AlignCenter);
        column->addWidget(text, 0, Qt::AlignCenter);
        column->addWidget(m_emptyAdd, 0, Qt::AlignCenter);
        column->addStretch(1);
    }
    m_stack->addWidget(m_empty);
    connect(m_emptyAdd, &QPushButton::clicked, this, [this] { showInvestmentDialog(std::nullopt); });
    return m_empty;
}

// Creates the tab on first use and returns the same one afterwards. Callers need no check for
// null, but calling this only to look at the tab would create it.
TransactionsTab *PortfolioPage::transactions()
{
    if (m_transactions)
        return m_transactions;
    m_transactions = new TransactionsTab(m_lists, m_options.area, m_tabStack);
    m_tabStack->addWidget(m_transactions);
    connect(m_transactions, &TransactionsTab::filterChanged, this, [this](std::optional<std::int64_t> id) {
        m_filter = id;
        scheduleRefresh(tradesStale);
    });
    connect(m_transactions, &TransactionsTab::addTransactionRequested, this,
        [this] { showTransactionDialog(std::nullopt); });
    return m_transactions;
}

// The data view can be in front while some reads are still out; that counts as loading, so
// printing and export wait for complete figures. m_empty is tested first because it is null until
// the empty view has been made.
PortfolioPage::Shown PortfolioPage::shown() const
{
    if (m_empty && m_stack->currentWidget() == m_empty)
        return Shown::empty;
    if (m_stack->currentWidget() == m_data && figuresReady())
        return Shown::data;
    return Shown::loading;
}

bool PortfolioPage::figuresReady() const
{
    // Every read a figure or a dialog's choice depends on; before all are in,
    // a total would be valued at cost and a trade's cash decided blind.
    return m_pricesKnown && !m_snapshot.baseStyle.pending && m_readsIn == kAllReads;
}

// A weaker condition than figuresReady: it asks only for what computeHoldings uses, so the
// computation need not wait for rates, styles or the directory.
bool PortfolioPage::holdingsReady() const
{
    constexpr unsigned kHoldingsReads = (1u << 0) | (1u << 8); // the cash and the accounts' currencies
    // Comparing with the whole mask demands both bits; a plain test for non-zero would pass with
    // just one of them.
    return m_investmentsKnown && m_tradesKnown && m_pricesKnown
        && (m_readsIn & kHoldingsReads) == kHoldingsReads;
}

// Collects changes into one refresh per pass of the event loop. The flags are merged even when a
// refresh is already queued, so five cells that answer together cause one refresh that covers all
// five. With the page as the timer's context, nothing runs after its destruction.
void PortfolioPage::scheduleRefresh(unsigned stale)
{
    m_stale |= stale;
    if (m_refreshQueued)
        return;
    m_refreshQueued = true;
    QTimer::singleShot(0, this, [this] { refresh(); });
}

// Brings the page up to date in stages, and a stage clears its flags only once it has run. An
// early return therefore loses nothing: the next refresh picks up from the flags that remain.
void PortfolioPage::refresh()
{
    // Cleared first, so that a change arriving during this run can queue another one.
    m_refreshQueued = false;
    if (!m_investmentsKnown || !m_tradesKnown) {
        m_stack->setCurrentWidget(m_loading);
        return;
    }
    // Both lists are known by now, so an empty one means that the document has no investments.
    if (m_snapshot.investments.isEmpty()) {
        m_stack->setCurrentWidget(emptyView());
        return;
    }
    m_stack->setCurrentWidget(m_data);
    // The holdings are computed as soon as what they read is in, while the
    // other reads may still be on their way.
    if (!holdingsReady())
        return;
    // A new day changes which prices count as old, so the tiles are redone when the date has moved
    // on, even if no data changed. The date is checked only when something causes a refresh.
    const QDate today = m_options.clock.now().toLocalTime().date();
    if (today != m_snapshot.today)
        m_stale |= tilesStale;
    m_snapshot.today = today;
    if (m_stale & holdingsStale) {
        // Read through const: a span over the shared lists would copy them first.
        m_all = computeHoldings(std::as_const(m_snapshot.investments), std::as_const(m_snapshot.trades),
            m_snapshot.prices, m_snapshot.accountCurrencies, m_snapshot.cash, [](const QString &id) {
                // An unknown provider gives an empty name, which holdingSubtitleParts then leaves
                // out.
                const market::QuoteProvider *provider = market::quoteProviderById(id);
                return provider ? provider->displayName() : QString();
            });
        // A full computation has already read the prices, so both flags are cleared together. The
        // tiles are flagged because they were drawn from the old rows.
        m_stale = (m_stale & ~(holdingsStale | pricesStale)) | tilesStale;
    } else if (m_stale & pricesStale) {
        // A row's price, change and price date are its latest price's and
        // nothing else depends on them: the rest of the row stands.
        for (HoldingRow &row : m_all) {
            // An investment that has lost its latest price has all three fields emptied, so no old
            // figure stays behind.
            const auto price = m_snapshot.prices.constFind(row.investmentId);
            const bool found = price != m_snapshot.prices.cend();
            row.price = found ? std::optional(price->price) : std::nullopt;
            row.change = found ? price->change : std::nullopt;
            row.priceDate = found ? std::optional(price->date) : std::nullopt;
        }
        m_stale = (m_stale & ~pricesStale) | tilesStale;
    }
    // Until the currencies are read no amount can be written in its own style.
    if (!figuresReady())
        return;
    if (m_stale & tilesStale) {
        // m_rows holds what is on display, without the hidden sold-out rows. currentGrids reads
        // the same list, so printing and export match the screen.
        m_rows.clear();
        for (const HoldingRow &row : m_all)
            if (!(m_hideSoldOut && row.isSoldOut()))
                m_rows.push_back(row);
        // The form's link site and comment come with the directory; the rows carry the investment's own.
        m_holdings->show(m_snapshot, m_rows, m_hideSoldOut, m_mode);
        m_stale &= ~tilesStale;
    }
    // While the other tab is open, the trade list stays stale and is built when the user turns to
    // it.
    if (m_tabs->currentIndex() == 1)
        showTrades();
    showLines();
}

// The flag is cleared only when the list is really drawn. Called too early, this returns with the
// flag still set, and refresh calls it again once the figures are in.
void PortfolioPage::showTrades()
{
    if (!(m_stale & tradesStale) || shown() != Shown::data)
        return;
    m_stale &= ~tradesStale;
    // Without a filter all trades pass. Reading through const keeps the loop from copying the
    // shared list.
    QList<TradeInfo> shownTrades;
    for (const TradeInfo &t : std::as_const(m_snapshot.trades))
        if (!m_filter || t.investmentId == *m_filter)
            shownTrades.push_back(t);
    transactions()->show(m_snapshot, shownTrades, m_filter);
}

// Writes the lines of the last update and hides the empty ones. The button follows m_updating, so
// that flag must be set before this is called.
void PortfolioPage::showLines()
{
    m_resultLine->setText(m_lines.result);
    m_resultLine->setVisible(!m_lines.result.isEmpty());
    m_noSourceLine->setText(m_lines.noSource);
    m_noSourceLine->setVisible(!m_lines.noSource.isEmpty());
    m_update->setEnabled(!m_updating);
}

// Returns the open tab's content twice, readable first and plain second. Both come from the same
// rows in the same order; only the writers differ. Printing uses the first, while export passes on
// both.
std::pair<reports::ReportGrid, reports::ReportGrid> PortfolioPage::currentGrids() const
{
    const PortfolioTexts texts(l10n(this));
    const AtelioDateFormat dates = m_snapshot.dates;
    const GridWriters readable
        = GridWriters::readable([dates](QDate day) { return dates.shortText(day); }, m_snapshot.marks);
    const GridWriters plain = GridWriters::plain();
    if (m_tabs->currentIndex() == 1) {
        QList<TradeInfo> shownTrades;
        for (const TradeInfo &t : m_snapshot.trades)
            if (!m_filter || t.investmentId == *m_filter)
                shownTrades.push_back(t);
        // Comments are joined before sorting, so each one moves with its trade.
        const QList<TradeLine> lines = tradesNewestFirst(m_snapshot.lines(shownTrades));
        const auto places = [this](const TradeInfo &t) { return m_snapshot.tradeStyle(t).decimalPlaces; };
        const QHash<std::int64_t, QString> symbols = m_snapshot.symbols();
        return {investmentTransactionsGrid(
                    lines, m_snapshot.directory.accountNames, places, symbols, readable, texts),
            investmentTransactionsGrid(
                lines, m_snapshot.directory.accountNames, places, symbols, plain, texts)};
    }
    // Only held rows of the displayed list are converted, so a hidden sold-out row does not count
    // in the totals either. Watched rows are still printed but need no conversion.
    QList<HoldingRow> held;
    for (const HoldingRow &row : m_rows)
        if (row.hasTransactions)
            held.push_back(row);
    const QHash<std::int64_t, ConvertedHolding> converted = convertPositions(
        held, m_snapshot.accountCurrencies, m_snapshot.baseCurrencyId, m_snapshot.rates, m_snapshot.same);
    // The code and the decimal places come from the same style, so a row's currency column fits
    // the way its amounts are written.
    const auto codeOf = [this](std::optional<std::int64_t> id) { return m_snapshot.styleOf(id).code; };
    const auto placesOf
        = [this](std::optional<std::int64_t> id) { return m_snapshot.styleOf(id).decimalPlaces; };
    const MoneyStyle &base = m_snapshot.baseStyle;
    return {holdingsGrid(m_rows, base.code, base.decimalPlaces, converted, codeOf, placesOf, readable, texts),
        holdingsGrid(m_rows, base.code, base.decimalPlaces, converted, codeOf, placesOf, plain, texts)};
}

// Entry point for the print key, where nobody awaits the result, so the coroutine is handed to
// design::run.
void PortfolioPage::printCurrent()
{
    if (shown() != Shown::data)
        return;
    design::run(this, print());
}

// Prints the readable grid of the open tab and reports a failure on the page, provided that it
// still exists.
QCoro::Task<void> PortfolioPage::print()
{
    if (shown() != Shown::data)
        co_return;
    // Counted before the printer is looked for, so a request is counted even when no printer was
    // given.
    ++m_printsStarted;
    if (!m_options.printer)
        co_return;
    // The page may be destroyed while the coroutine waits, so after that point it is reached only
    // through this guard.
    const auto self = m_life.guard(this);
    // Owned by the coroutine for its whole run, because printGrid is given a reference to it.
    const std::unique_ptr<reports::PrintHandOff> handOff = m_options.printer(this);
    // Built before the first wait, so later changes to the document do not alter what is being
    // printed.
    auto grids = currentGrids();
    try {
        auto printing = reports::printGrid(
            std::move(grids.first), PortfolioTexts(l10n(this)).portfolioTitle(), m_options.clock, *handOff);
        co_await std::move(printing);
    } catch (...) {
        if (self)
            design::reportFailure(self.get(), std::current_exception());
    }
}

// The plain grid is handed over first and the readable one after it. Nothing here uses the page
// once the wait is over, which is why there is no guard as in print.
QCoro::Task<void> PortfolioPage::exportAs(QString format)
{
    if (shown() != Shown::data)
        co_return;
    auto grids = currentGrids();
    // A chooser from the options comes before the system's own dialog.
    reports::SaveFileChooser chooser
        = m_options.saveFile ? m_options.saveFile : reports::systemSaveFileChooser(this);
    auto saving = design::saveGridExport(this, PortfolioTexts(l10n(this)).portfolioTitle(),
        std::move(grids.second), std::move(format), std::move(grids.first), std::move(chooser));
    co_await std::move(saving);
}

// Runs one quote update at a time: a second call returns at once while the first is waiting. An
// error may arrive as a thrown exception or as a returned value, and both end up in one variable,
// so the closing steps are shared.
QCoro::Task<void> PortfolioPage::updateQuotes()
{
    if (m_updating)
        co_return;
    const auto self = m_life.guard(this);
    m_updating = true;
    // The previous result is cleared at the start, so old counts do not stand beside the spinner.
    m_lines = {};
    showBusy(true);
    showLines();
    std::optional<market::QuoteUpdateResult> result;
    std::exception_ptr failure;
    try {
        // An update function from the options takes the place of the market cells. With neither of
        // them, result and failure both stay empty and the page simply returns to idle.
        if (m_options.updateQuotes) {
            auto running = m_options.updateQuotes();
            result = co_await std::move(running);
        } else if (MarketCells *market = m_options.market ? m_options.market() : nullptr) {
            auto running = market->updateQuotes();
            // This call returns its failure instead of throwing it, so the error is wrapped to be
            // reported in the same way as a thrown one.
            Expected<market::QuoteUpdateResult, Failure> outcome = co_await std::move(running);
            if (outcome)
                result = outcome.value();
            else
                failure = std::make_exception_ptr(outcome.error());
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Checked before any member is touched, since the page may have gone during the wait.
    if (!self)
        co_return;
    // Busy ends on every path, a failure included; the failure is shown once.
    m_updating = false;
    showBusy(false);
    if (result)
        m_lines = quoteLines(l10n(this), *result);
    // Comes after m_updating is cleared, because showLines enables the button again from that
    // flag.
    showLines();
    if (failure)
        design::reportFailure(this, failure);
}

bool PortfolioPage::quotesSpinning() const
{
    return m_spinner->isActive();
}

// Called with true both to start the spinner and, from its timer, to draw the next step. Called
// with false, it stops the timer and puts the refresh icon back.
void PortfolioPage::showBusy(bool busy)
{
    const design::ColorScheme scheme = design::schemeOf(this);
    if (!busy) {
        m_spinner->stop();
        m_update->setIcon(design::icon(design::IconName::refresh, QColor::fromRgba(scheme.primary)));
        return;
    }
    // Only the first call starts the timer and resets the step; the calls from the timer find it
    // active and leave the step alone.
    if (!m_spinner->isActive()) {
        m_spinStep = 0;
        m_spinner->start();
    }
    // A small turning arc, 14 by 14 with a stroke of 2, in the icon's place;
    // the button is disabled meanwhile, so it is drawn in both modes.
    const qreal ratio = devicePixelRatioF();
    // The pixmap is sized in device pixels and then told its ratio, so drawing stays in logical
    // units: at a ratio of 2 it is 28 by 28 but is still painted as 14 by 14.
    QPixmap arc(QSize(14, 14) * ratio);
    arc.setDevicePixelRatio(ratio);
    // A new pixmap has undefined content, so it is cleared before painting.
    arc.fill(Qt::transparent);
    {
        // The block ends the painter before the pixmap is used for the icon.
        QPainter painter(&arc);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor::fromRgba(scheme.primary), 2, Qt::SolidLine, Qt::RoundCap));
        // Qt counts angles in sixteenths of a degree, and negative ones turn clockwise. Each step
        // moves the start by 30 degrees, so step 3 starts at -90 and twelve steps close the
        // circle; the arc spans 270. The rectangle is inset by 1 because half of the stroke of 2
        // falls outside it.
        painter.drawArc(QRectF(1, 1, 12, 12), -m_spinStep * 30 * 16, 270 * 16);
    }
    QIcon icon;
    icon.addPixmap(arc, QIcon::Normal);
    icon.addPixmap(arc, QIcon::Disabled);
    m_update->setIcon(icon);
}

// Without an id the form opens for a new investment, with one for editing. If the directory does
// not hold the id, perhaps because it has not been read yet, no dialog opens and null is returned.
QDialog *PortfolioPage::showInvestmentDialog(std::optional<std::int64_t> investmentId)
{
    std::optional<InvestmentDetails> details;
    if (investmentId) {
        const auto it = m_snapshot.directory.investments.constFind(*investmentId);
        if (it == m_snapshot.directory.investments.cend())
            return nullptr;
        details = *it;
    }
    auto *dialog = new InvestmentFormDialog(m_options, m_lists, m_snapshot, details, this);
    // The dialog deletes itself when closed, so callers must not keep the returned pointer beyond
    // that.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->show();
    return dialog;
}

// The id is optional and is passed on as it is; the button on the transactions tab gives none. As
// above, show returns at once and the dialog deletes itself on closing.
QDialog *PortfolioPage::showTransactionDialog(std::optional<std::int64_t> investmentId)
{
    auto *dialog = new TradeDialog(m_options, m_lists, m_snapshot, investmentId, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->show();
    return dialog;
}

void PortfolioPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    arrangeTopRow();
}

// Lays out the tabs and buttons in one line or two, depending on the width: 640 is wide, 639 is
// narrow.
void PortfolioPage::arrangeTopRow()
{
    const bool wide = width() >= kTopRowWide;
    // Resizing calls this often, so it stops unless the form changes. The check for a layout lets
    // the very first call through, whatever m_wideTop holds.
    if (wide == m_wideTop && m_topRow->layout())
        return;
    m_wideTop = wide;
    // A widget takes no second layout while it has one, so the old ones go first. Deleting a
    // layout leaves its widgets alive, and they are placed again below.
    delete m_actions->layout();
    delete m_topRow->layout();
    if (wide) {
        auto *actions = new QHBoxLayout(m_actions);
        actions->setContentsMargins(0, 0, 0, 0);
        actions->setSpacing(8);
        actions->addStretch(1);
        actions->addWidget(m_listActions);
        actions->addWidget(m_update);
        actions->addWidget(m_addInvestment);
        auto *row = new QHBoxLayout(m_topRow);
        row->setContentsMargins(16, 0, 16, 0);
        row->addWidget(m_tabs, 0, Qt::AlignBottom);
        row->addWidget(m_actions, 1);
        // The wide row never holds the window wider than the narrow form needs.
        actions->setSizeConstraint(QLayout::SetNoConstraint);
        row->setSizeConstraint(QLayout::SetNoConstraint);
    } else {
        // In the narrow form the buttons sit below the tabs and can wrap onto further lines.
        auto *actions = new design::FlowLayout(m_actions, 8, 4);
        actions->addWidget(m_listActions);
        actions->addWidget(m_update);
        actions->addWidget(m_addInvestment);
        auto *column = new QVBoxLayout(m_topRow);
        column->setContentsMargins(16, 0, 16, 0);
        column->setSpacing(4);
        column->addWidget(m_tabs, 0, Qt::AlignLeft);
        column->addWidget(m_actions);
    }
}

// ---- the destination ------------------------------------------------------------

Destination portfolioDestination(const AreaContext &context)
{
    Destination d = plannedDestination(DestinationId::portfolio);
    // The page is made later, when the function is called, so the context is captured by value. No
    // quote function or file chooser is set here, which leaves updateQuotes to the market cells
    // and exportAs to the system dialog.
    d.page = [context](QWidget *parent) -> QWidget * {
        return new PortfolioPage({.area = context.state().portfolioPage(),
                                     .clock = context.clock,
                                     .market = context.parts.market,
                                     .printer = context.printer,
                                     .openLink = context.parts.openLink},
            parent);
    };
    // Looks up the state when the action is used, not when it is registered. It names the same
    // destination that the page gives to onPrintKey.
    d.actions.print
        = [state = context.state] { requestPrintOf(state().navigation(), DestinationId::portfolio); };
    d.screenshots
        = {{.tool = QStringLiteral("tl_portfolio_screenshots"), .folder = QStringLiteral("portfolio")}};
    return d;
}

// The module consists of this single destination.
AreaModule portfolioModule(const AreaContext &context)
{
    return {.destinations = {portfolioDestination(context)}};
}

} // namespace tl::ui
