/*
 * Computes the report on show from the feed, the directory, rates, preferences and, by kind,
 * budgets, trades or holdings. The first lease subscribes to the inputs and computes; releasing
 * the last one drops them all. Changes in between mark the cell dirty and are gathered into one
 * compute on a later turn of the event loop. There evaluate reuses or patches the last view when
 * only rows moved, and otherwise builds a new one, on a worker for the consolidated scope. A round
 * number tells a worker's result that was overtaken from one still wanted.
 */
#include "tl_state/areas/reports/shown_report.h"

#include "tl_core/async/worker.h"
#include "tl_core/time/clock.h"
#include "tl_report_builder/filtered_report_view.h"
#include "tl_report_builder/report_builder.h"
#include "tl_state/areas/list_cells.h"
#include "tl_state/areas/reports/report_cells.h"
#include "tl_state/investment_cells.h"
#include "tl_state/view_preferences.h"

#include <QSet>
#include <QTimer>

namespace tl {

using reports::ReportKind;

namespace {

bool isBudget(ReportKind kind)
{
    return kind == ReportKind::budgetCategory || kind == ReportKind::budgetSubcategory;
}

} // namespace

// Exists only while the cell is in use: a null m_inputs is how the other methods know it is torn
// down. Destroying it ends the watches and drops the built view in one step.
struct ShownReportCell::Inputs {
    std::vector<CellWatch> fixed;
    // The budgets of the range shown, watched while a budget kind shows.
    std::optional<DateRange> budgetRange;
    std::optional<CellFamily<DateRange, CategoryBudgetsCell, DateRangeOrder>::Handle> budgets;
    // Declared after the handle, so it is destroyed first and stops listening before the budgets
    // cell is let go.
    CellWatch budgetWatch;
    // The investments, trades and prices, watched from the first time their kind shows.
    std::vector<CellWatch> investments;
    // What the account balances value holdings with, from the first time that kind shows.
    std::vector<CellWatch> holdings;
    // The view last built and the rows it was built from, while nothing but
    // the feed has changed since: a commit then patches it.
    struct Built {
        // Kept to compare with the next feed by shared storage, without going through the rows.
        // Holding the copy also makes a later write to the feed's list detach, so shared storage
        // does mean unchanged rows.
        ReportFeedRows rows;
        std::shared_ptr<const reports::FilteredReportView> view;
        std::shared_ptr<const reports::KeptTotals> totals;
        // The account balances' nets of the view, and the day they run through.
        std::shared_ptr<const QHash<std::int64_t, Decimal>> nets = {};
        // May be empty for nets that exist, since accountNetsThrough can return no day. Whether
        // there are nets to reuse is told by the pointer above.
        std::optional<QDate> netsThrough = {};
    };
    std::optional<Built> built;
};

ShownReportCell::ShownReportCell(ReportCells &reports, ShownReportSources sources, const Clock &clock)
    : m_reports(reports)
    , m_sources(sources)
    , m_clock(clock)
{
}

ShownReportCell::~ShownReportCell() = default;

// Counts the holders: with two leases the count goes 2, 1, 0, and only the last release tears the
// cell down. The token is checked because a Lease may outlive the cell.
Lease ShownReportCell::lease()
{
    ensureBuilt();
    ++m_leases;
    return Lease([this, alive = m_life.token()] {
        if (alive && --m_leases == 0)
            tearDown();
    });
}

// Retries just the inputs that hold an error; those loading or with data are left alone. Inputs
// needed by some kinds are tried only once they are watched, so a retry does not start reads that
// no report has asked for.
void ShownReportCell::invalidate()
{
    const auto retry = [](auto &cell) {
        if (cell.value().hasError())
            cell.invalidate();
    };
    InvestmentCells &money = m_sources.investments;
    retry(m_reports.feed());
    retry(m_reports.directory());
    retry(money.latestFxRates());
    retry(money.currencyFacts());
    retry(m_sources.fiscalYearStart);
    if (m_inputs && (!m_inputs->investments.empty() || !m_inputs->holdings.empty())) {
        retry(money.investments());
        retry(money.investmentTransactions());
        retry(money.latestInvestmentPrices());
    }
    if (m_inputs && !m_inputs->holdings.empty()) {
        retry(money.investmentPriceHistory());
        retry(money.investmentCashAmounts());
    }
}

void ShownReportCell::ensureBuilt()
{
    // Already watching: a pending change is computed now, so a new holder does not wait for the
    // timer. The timer then finds m_dirty false and does nothing.
    if (m_inputs) {
        if (m_dirty)
            compute();
        return;
    }
    m_inputs = std::make_unique<Inputs>();
    const auto again = [this] { changed(); };
    InvestmentCells &money = m_sources.investments;
    std::vector<CellWatch> &w = m_inputs->fixed;
    // The feed passes false, which keeps the built view so that evaluate can patch it. The other
    // watches in this list concern what the view was built with, and drop it.
    w.push_back(m_reports.feed().subscribe([this] { changed(false); }));
    w.push_back(m_reports.directory().subscribe(again));
    w.push_back(money.latestFxRates().subscribe(again));
    w.push_back(money.currencyFacts().subscribe(again));
    w.push_back(m_sources.fiscalYearStart.subscribe(again));
    w.push_back(m_reports.selectedReport().subscribe(again));
    w.push_back(m_reports.criteria().subscribe(again));
    w.push_back(m_reports.consolidated().subscribe(again));
    w.push_back(m_sources.lists.activePortfolio().subscribe(again));
    w.push_back(money.sameCurrencyIds().subscribe(again));
    w.push_back(money.defaultCurrency().subscribe(again));
    w.push_back(money.documentMoneyStyles().subscribe(again));
    w.push_back(money.baseMoneyStyle().subscribe(again));
    w.push_back(m_sources.atelioDateFormat.subscribe(again));
    // Comes after the subscriptions, so a change that follows this read is noticed.
    compute();
}

void ShownReportCell::changed(bool beyondFeed)
{
    if (!m_inputs)
        return;
    // The view was built under choices that no longer hold, so patching it would keep the old
    // ones. The new round also turns away a build still running on a worker.
    if (beyondFeed) {
        m_inputs->built.reset();
        newRound();
    }
    m_dirty = true;
    // The first change sets the flag and starts the timer; those that follow find it set and
    // return. Ten changes in one turn of the event loop lead to one compute.
    if (std::exchange(m_scheduled, true))
        return;
    QTimer::singleShot(0, [this, alive = m_life.token()] {
        if (!alive)
            return;
        // Cleared before computing, so a change raised during the compute schedules another one.
        m_scheduled = false;
        if (m_inputs && m_dirty)
            compute(true);
    });
}

void ShownReportCell::compute(bool buildOnWorker)
{
    m_dirty = false;
    // Set aside because evaluate takes the next number before it knows whether a report will come
    // of it. At 7, a build sent to a worker takes 8 and is put back to 7, and the report made when
    // it lands gets 8.
    const int serial = m_serial;
    if (std::optional<AsyncValue<ShownReport>> value = evaluate(buildOnWorker)) {
        publish(*std::move(value));
        return;
    }
    // Nothing shown yet: a read before the build lands computes at once.
    m_serial = serial;
    m_dirty = true;
}

// Makes a build in flight stale, since it compares the round it began in with this one. m_building
// is cleared here because an overtaken build returns without touching it, and evaluate would
// otherwise wait for a build that never reports.
void ShownReportCell::newRound()
{
    ++m_round;
    m_building = false;
}

void ShownReportCell::buildView(reports::FilteredReportInputs inputs, ReportFeedRows rows, ReportKind kind)
{
    m_building = true;
    using Built = Inputs::Built;
    // The lambda captures nothing and takes its values as parameters, because those live in the
    // coroutine's frame. The lambda object itself is gone after this statement, and captures would
    // be gone with it at the first suspension. The token goes along so that self is used only
    // while the cell is alive.
    [](ShownReportCell *self, LifeGuard::Token alive, std::uint64_t round, reports::FilteredReportInputs in,
        ReportFeedRows rows, ReportKind kind) -> QCoro::Task<void> {
        std::optional<Built> built;
        std::exception_ptr failure;
        try {
            // The worker gets values of its own and no pointer to the cell. Grouping the tags is
            // done here too, as it goes over all of them, and so are the totals and nets, which
            // leaves little to do when the build lands.
            auto working = onWorker([in = std::move(in), tags = rows.tags, kind]() mutable {
                in.tagsByTransaction = reports::groupTags(tags);
                Built out;
                out.view = std::make_shared<const reports::FilteredReportView>(
                    reports::FilteredReportView::build(std::move(in)));
                if (std::optional<reports::KeptTotals> t = reports::keptTotals(kind, *out.view))
                    out.totals = std::make_shared<const reports::KeptTotals>(std::move(*t));
                // Only the account balances read the nets, so the other kinds leave them null.
                if (kind == ReportKind::account) {
                    out.netsThrough = reports::accountNetsThrough(*out.view);
                    out.nets = std::make_shared<const QHash<std::int64_t, Decimal>>(reports::accountNets(
                        out.view->scopeTransactions, out.view->allSplitsByTransaction, out.netsThrough));
                }
                return out;
            });
            built = co_await working;
        } catch (...) {
            failure = std::current_exception();
        }
        // A change of what the view reads since, a view built in place
        // meanwhile, or the cell torn down: a newer view follows or stands, or none.
        if (!alive || round != self->m_round || !self->m_inputs)
            co_return;
        // Cleared before compute below, which may have to start another build, for instance when
        // the day has changed or the new rows cannot be patched in.
        self->m_building = false;
        if (failure) {
            self->publish(AsyncValue<ShownReport>::error(failure));
            co_return;
        }
        // These have to be the rows the build began with. With the feed's current rows here,
        // evaluate would find nothing changed and show the older view as up to date.
        built->rows = std::move(rows);
        self->m_inputs->built = std::move(built);
        // The rows that came meanwhile patch it.
        self->compute(true);
    }(this, m_life.token(), m_round, std::move(inputs), std::move(rows), kind);
}

// The new round is needed besides the reset: a fresh lease may come before the worker ends, and
// m_inputs would then be set again while the build belongs to the former holders. Publishing the
// loading state lets go of the last report.
void ShownReportCell::tearDown()
{
    newRound();
    m_inputs.reset();
    m_dirty = false;
    publish(AsyncValue<ShownReport>::loading());
}

// Returns a report, a loading state or an error; nullopt means only that the view is left to a
// worker and what is shown should stay.
std::optional<AsyncValue<ShownReport>> ShownReportCell::evaluate(bool buildOnWorker)
{
    using Shown = AsyncValue<ShownReport>;
    InvestmentCells &money = m_sources.investments;
    // The first input still loading, or the first that failed, stands for the report.
    std::optional<Shown> blocked;
    // Once something blocks, later calls return true without looking at their value, so the first
    // in order decides. With the feed loading and the rates failed, the report counts as loading.
    const auto block = [&blocked](const auto &value) {
        if (blocked)
            return true;
        if (value.isLoading())
            blocked = Shown::loading();
        else if (value.hasError())
            blocked = Shown::error(value.errorOrNull());
        return bool(blocked);
    };
    const auto feed = m_reports.feed().value();
    const auto directoryValue = m_reports.directory().value();
    const auto rates = money.latestFxRates().value();
    const auto facts = money.currencyFacts().value();
    // Not passed to block below: the report goes ahead without a fiscal year, and its watch brings
    // a new build when the value arrives.
    const auto fiscal = m_sources.fiscalYearStart.value();
    if (block(feed) || block(directoryValue) || block(rates) || block(facts))
        return *blocked;

    ShownReport shown;
    shown.serial = ++m_serial;
    const ReportKind kind = m_reports.selectedReport().value();
    shown.kind = kind;
    const ReportFeedRows &rows = *feed.dataOrNull();
    shown.directory = *directoryValue.dataOrNull();
    const ReportDirectory &directory = shown.directory;
    // Read once, so the criteria, the reuse of the view and the tests on the period agree on the
    // day even when midnight passes during the compute.
    const QDateTime now = m_clock.now();

    QList<reports::ReportScopeAccount> all;
    QSet<std::int64_t> accountIds;
    reports::NamesById accountNames;
    // Takes in every account of the directory, closed ones too; reportScope narrows the list
    // afterwards.
    for (const ReportDirectory::Account &a : directory.accounts) {
        all.push_back(
            {a.id, a.name, a.currencyId, a.isClosed, a.portfolioId, a.groupId, a.bankId, a.initialBalance});
        accountIds.insert(a.id);
        accountNames.insert(a.id, a.name);
    }
    QSet<std::int64_t> categoryIds;
    reports::NamesById categoryNames;
    for (const ReportDirectory::Named &c : directory.categories) {
        categoryIds.insert(c.id);
        categoryNames.insert(c.id, c.name);
    }
    QSet<std::int64_t> payeeIds;
    reports::NamesById payeeNames;
    for (const ReportDirectory::Named &p : directory.payees) {
        payeeIds.insert(p.id);
        payeeNames.insert(p.id, p.name);
    }
    QSet<std::int64_t> tagIds;
    // Unlike categories and payees, tags count as known here only while they are active.
    for (const ReportDirectory::Named &t : directory.tags)
        if (t.active)
            tagIds.insert(t.id);

    shown.portfolio = m_sources.lists.activePortfolio().value();
    shown.consolidatedChosen = m_reports.consolidated().value();
    const reports::ReportScope scope = reports::reportScope(
        all, rows.transactions, int(directory.portfolios.size()), shown.consolidatedChosen, shown.portfolio);
    // The result is kept apart in the report, and the criteria cell is not written, so the choice
    // made on the page stays as it was set.
    shown.effective = reports::effectiveCriteria(
        m_reports.criteria().value(), kind, now.date(), accountIds, categoryIds, payeeIds, tagIds);
    const reports::ReportFilterCriteria &effective = shown.effective;
    for (const reports::ReportScopeAccount &a : scope.accounts)
        shown.anyClosed = shown.anyClosed || a.isClosed;

    // A fiscal year still unread counts from January.
    const FiscalYearStart start = fiscal.dataOrNull() ? *fiscal.dataOrNull() : FiscalYearStart {};
    const CurrencyFacts &currency = *facts.dataOrNull();
    std::shared_ptr<const reports::FilteredReportView> view;
    std::shared_ptr<const reports::KeptTotals> totals;
    // A view is carried on only over the consolidated scope, with the same splits and tags and on
    // the same day. A commit that replaces the splits or tags, or the passing of midnight, leads
    // to a full build. Criteria, kind and rates need no test here, because a change of theirs has
    // already dropped the built view in changed.
    if (const std::optional<Inputs::Built> &built = m_inputs->built; built && scope.consolidated
        && rows.splits.isSharedWith(built->rows.splits) && rows.tags.isSharedWith(built->rows.tags)
        && built->view->today() == now.date()) {
        // Only what the view does not read changed (holdings, budgets): it stands as it is.
        if (rows.transactions.isSharedWith(built->rows.transactions)) {
            view = built->view;
            totals = built->totals;
        } else if (std::optional<reports::FilteredReportView> patched
            = built->view->patched(rows.transactions, now)) {
            // Made as a new object, since the old view may still be held by a report that was
            // published. If the patch fails, view stays null and the full build below takes over;
            // if only the totals cannot be patched, they alone are reckoned anew.
            view = std::make_shared<const reports::FilteredReportView>(std::move(*patched));
            ++m_patches;
            if (built->totals)
                if (std::optional<reports::KeptTotals> t
                    = reports::patchedTotals(*built->totals, *built->view, *view)) {
                    totals = std::make_shared<const reports::KeptTotals>(std::move(*t));
                    ++m_totalsPatches;
                }
        }
    }
    if (!view) {
        // The tags are missing here on purpose: they are grouped by transaction on the worker, or
        // further down for a build in place.
        reports::FilteredReportInputs inputs {
            .groupNames = kind == ReportKind::account ? directory.groupNames : reports::NamesById {},
            .bankNames = kind == ReportKind::account ? directory.bankNames : reports::NamesById {},
            .accountNames = accountNames,
            .scopeAccounts = scope.accounts,
            .baseCurrencyId = money.defaultCurrency().value(),
            .categoryNames = categoryNames,
            .criteria = effective,
            .fiscalMonth = start.month(),
            .fiscalDay = start.day(),
            .payeeNames = payeeNames,
            .fxRates = *rates.dataOrNull(),
            .sameCurrencyIds = money.sameCurrencyIds().value(),
            .allSplitLines = rows.splits,
            .now = now,
            .scopeTransactions = scope.transactions,
            .defaultCurrencyId = currency.usdCurrencyId,
        };
        if (buildOnWorker && scope.consolidated) {
            // Over every row, a build takes longer than a frame: it is made
            // on a worker, and the cell keeps what it shows until it lands.
            if (!m_building)
                buildView(std::move(inputs), rows, kind);
            // With a build already running no second one is started. It lands with older rows, and
            // the compute that follows patches in the newer ones. The empty result tells compute
            // to publish nothing and stay dirty.
            return std::nullopt;
        }
        // Built here: one on a worker would come too late. One already on
        // its way reads older rows than these and is dropped when it lands.
        newRound();
        inputs.tagsByTransaction = reports::groupTags(rows.tags);
        view = std::make_shared<const reports::FilteredReportView>(
            reports::FilteredReportView::build(std::move(inputs)));
    }
    if (!totals)
        if (std::optional<reports::KeptTotals> t = reports::keptTotals(kind, *view))
            totals = std::make_shared<const reports::KeptTotals>(std::move(*t));
    // The nets of the build before, which the account balances patch once they are shown.
    const std::optional<Inputs::Built> previous = m_inputs->built;
    // Overwrites the built state, which is why previous above is a copy and not a reference. The
    // nets start out null here.
    m_inputs->built = Inputs::Built {.rows = rows, .view = view, .totals = totals};
    // The same view has the same nets. Carrying them over at once keeps them for the next compute
    // even when this one ends early at an input still loading.
    if (previous && previous->view == view) {
        m_inputs->built->nets = previous->nets;
        m_inputs->built->netsThrough = previous->netsThrough;
    }
    shown.view = view;
    shown.totals = totals;

    if (isBudget(kind)) {
        // Another range needs another budgets cell. With the range unchanged, the handle and watch
        // are left in place.
        if (!m_inputs->budgetRange || !(*m_inputs->budgetRange == view->range)) {
            // Ends the old watch before the handle below is replaced, as it listens to the cell
            // that handle holds.
            m_inputs->budgetWatch = {};
            m_inputs->budgetRange = view->range;
            m_inputs->budgets = m_sources.lists.categoryBudgets(view->range);
            m_inputs->budgetWatch = (**m_inputs->budgets).subscribe([this] { changed(false); });
        }
        const CategoryBudgets value = (**m_inputs->budgets).value();
        if (block(value))
            return *blocked;
        // Left empty for the consolidated scope, which means no narrowing by category. Otherwise a
        // category counts if it has no portfolio or the shown one: for portfolio 2, those of 2 and
        // of none, but not those of 3.
        std::optional<QSet<std::int64_t>> inScope;
        if (!scope.consolidated) {
            inScope.emplace();
            for (const ReportDirectory::Named &c : directory.categories)
                if (!c.portfolioId || *c.portfolioId == shown.portfolio)
                    inScope->insert(c.id);
        }
        shown.budgets = reports::budgetsInScope(*value.dataOrNull(), effective, inScope);
    }

    if (kind == ReportKind::performanceByInvestments) {
        // An empty list doubles as the sign that nothing is watched yet. Once made, the watches
        // stay until the cell is torn down, even when another kind is chosen. They pass false
        // because the view does not read these inputs.
        if (m_inputs->investments.empty()) {
            const auto again = [this] { changed(false); };
            m_inputs->investments.push_back(money.investments().subscribe(again));
            m_inputs->investments.push_back(money.investmentTransactions().subscribe(again));
            m_inputs->investments.push_back(money.latestInvestmentPrices().subscribe(again));
        }
        const auto investments = money.investments().value();
        const auto trades = money.investmentTransactions().value();
        const auto prices = money.latestInvestmentPrices().value();
        if (block(investments) || block(trades) || block(prices))
            return *blocked;
        QHash<std::int64_t, Decimal> latest;
        for (auto it = prices.dataOrNull()->cbegin(); it != prices.dataOrNull()->cend(); ++it)
            latest.insert(it.key(), it->price);
        QList<reports::ReportInvestment> held;
        for (const InvestmentInfo &i : *investments.dataOrNull())
            held.push_back({.id = i.id, .symbol = i.symbol, .name = i.name, .currencyId = i.currencyId});
        QList<reports::ReportTrade> made;
        for (const TradeInfo &t : *trades.dataOrNull())
            made.push_back({.id = t.id,
                .investmentId = t.investmentId,
                .accountId = t.accountId,
                .date = t.date,
                .type = t.typeCode,
                .count = t.count,
                .price = t.price,
                .commission = t.commission,
                .dividend = t.dividend});
        QSet<std::int64_t> reportAccounts;
        // Taken from the view and not from the directory, so the performance covers the same
        // accounts as the rest of the report.
        for (const reports::ReportScopeAccount &a : view->accounts)
            reportAccounts.insert(a.id);
        // Stays empty when the date filter is off or the period is all dates, and
        // performanceReport then gets no range.
        std::optional<DateRange> range;
        if (effective->useDateFilter && effective->period.type != PeriodType::allDates)
            range = view->range;
        reports::BaseConverter converter = view->converter();
        shown.performance = reports::performanceReport(money.investmentAccountCurrencies().value(),
            reportAccounts, converter, latest, held, range, made);
    }

    // The document's money look; the person's colours and words are the page's.
    const DocumentMoneyStyles styles = money.documentMoneyStyles().value();
    shown.currencyCodes = directory.currencyCodes;
    shown.baseStyle = money.baseMoneyStyle().value();
    shown.currencyStyles = styles.byCurrencyId;
    shown.fallbackStyle = styles.noCurrency;
    // Covers all accounts, not just those in scope. An account without a currency takes the style
    // of the US dollar id, and noCurrency is the fallback handed along for the lookup.
    for (const reports::ReportScopeAccount &a : all)
        shown.accountStyles.insert(a.id,
            styleOfCurrency(styles.byCurrencyId, a.currencyId ? a.currencyId : currency.usdCurrencyId,
                styles.noCurrency));
    if (kind == ReportKind::account) {
        // Balances at the period's end: holdings as the trades up to that day
        // left them, at that day's prices; today's value for a period that
        // ends today or later.
        if (m_inputs->holdings.empty()) {
            // Holdings are not part of the view, so a new price or trade reaches the report
            // without a rebuild of it.
            const auto again = [this] { changed(false); };
            std::vector<CellWatch> &w = m_inputs->holdings;
            w.push_back(money.investments().subscribe(again));
            w.push_back(money.investmentTransactions().subscribe(again));
            w.push_back(money.latestInvestmentPrices().subscribe(again));
            w.push_back(money.investmentPriceHistory().subscribe(again));
            w.push_back(money.investmentCashAmounts().subscribe(again));
            w.push_back(money.accountCurrencyIds().subscribe(again));
            w.push_back(money.addInvestmentValue().subscribe(again));
            w.push_back(money.accountHoldingsValue().subscribe(again));
        }
        const auto investments = money.investments().value();
        const auto trades = money.investmentTransactions().value();
        const auto prices = money.latestInvestmentPrices().value();
        const auto history = money.investmentPriceHistory().value();
        const auto cash = money.investmentCashAmounts().value();
        const auto accountCurrencies = money.accountCurrencyIds().value();
        const AsyncValue<bool> addValue = money.addInvestmentValue().value();
        if (block(investments) || block(trades) || block(prices) || block(history) || block(cash)
            || block(accountCurrencies) || block(addValue))
            return *blocked;
        // With today the 15th, a period that ended on the 10th is valued as of the 10th; one
        // ending on the 15th or the 20th gets today's value.
        const bool pastEnd = effective->useDateFilter && view->range.end() < now.date();
        // Tested after the inputs, so they must all have loaded even when holdings are not added
        // to the balances.
        if (!*addValue.dataOrNull()) {
            shown.holdingsValues = {};
        } else if (pastEnd) {
            std::vector<AccountInfo> infos;
            // Only the accounts of the view are valued for a past day, with the price history in
            // place of the latest prices.
            for (const reports::ReportScopeAccount &a : view->accounts)
                infos.push_back({.id = a.id, .name = a.name, .currencyId = a.currencyId});
            shown.holdingsValues = holdingsValueAsOf({.investments = *investments.dataOrNull(),
                                                         .trades = *trades.dataOrNull(),
                                                         .prices = *history.dataOrNull(),
                                                         .cashByTrade = *cash.dataOrNull(),
                                                         .usdCurrencyId = currency.usdCurrencyId},
                infos, money.defaultCurrency().value(), *rates.dataOrNull(), money.sameCurrencyIds().value(),
                view->range.end());
        } else {
            shown.holdingsValues = money.accountHoldingsValue().value();
        }
    }
    if (kind == ReportKind::account) {
        using Nets = QHash<std::int64_t, Decimal>;
        // The nets run through this day, so those kept from before fit only if their day is the
        // same; a moved period end sums them again.
        const std::optional<QDate> through = reports::accountNetsThrough(*view);
        std::shared_ptr<const Nets> nets;
        // A commit patches the nets from the rows it changed, as it patches the view.
        if (previous && previous->nets && previous->netsThrough == through
            && view->allSplitLines.isSharedWith(previous->view->allSplitLines)) {
            // An unchanged view keeps its nets. Otherwise the rows gone and the rows that came are
            // applied to the old nets, and if the change cannot be told as such, nets stays null
            // and the full sum below is made.
            if (view == previous->view)
                nets = previous->nets;
            else if (const std::optional<reports::TransactionChanges> changes
                = reports::transactionChanges(previous->view->scopeTransactions, view->scopeTransactions))
                nets = std::make_shared<const Nets>(reports::accountNetsPatched(
                    *previous->nets, changes->gone, changes->came, view->allSplitsByTransaction, through));
        }
        if (!nets)
            nets = std::make_shared<const Nets>(
                reports::accountNets(view->scopeTransactions, view->allSplitsByTransaction, through));
        // Stored beside the view they were summed from, so the next commit can patch them in turn.
        m_inputs->built->nets = nets;
        m_inputs->built->netsThrough = through;
        shown.accountNets = std::move(nets);
    }
    shown.dates = m_sources.atelioDateFormat.value();
    return Shown::data(std::move(shown));
}

} // namespace tl
