#include "tl_state/home_dashboard.h"

#include "budget_feed_figures.h"
#include "tl_core/finance/schedule.h"
#include "tl_core/time/calendar_days.h"
#include "tl_core/time/local_day.h"
#include "tl_report_builder/filtered_report_view.h"
#include "tl_reports/report_criteria.h"
#include "tl_state/entity_items.h"

#include <algorithm>

namespace tl::home {
namespace {

reports::Rows<reports::ReportTransaction> inPeriod(
    const reports::Rows<reports::ReportTransaction> &scoped, PeriodType type, QDate today)
{
    const reports::ReportFilterCriteria criteria(reports::CriteriaFields {
        .period = Period {.type = type},
        .periodChosen = true,
        .useDateFilter = true,
        .includeTransfers = false,
        .includeClosedAccounts = true,
    });
    return reports::filterTransactions(scoped, criteria, today);
}

} // namespace

namespace {

using report_feed::kRecentRows;

// Dates and ids order every row: newer first.
bool newer(const reports::ReportTransaction &a, const reports::ReportTransaction &b)
{
    if (a.date != b.date)
        return a.date > b.date;
    return a.id > b.id;
}

// The `limit` newest of the rows that pass, newest first, without copying
// or sorting the rest.
template<class Rows, class Pass>
QList<reports::ReportTransaction> newestOf(const Rows &rows, int limit, const Pass &pass)
{
    const std::size_t keep = std::size_t(std::max(limit, 0));
    std::vector<const reports::ReportTransaction *> newest;
    newest.reserve(keep + 1);
    for (const reports::ReportTransaction &t : rows) {
        if (keep == 0 || (newest.size() == keep && !newer(t, *newest.back())) || !pass(t))
            continue;
        newest.insert(std::upper_bound(newest.begin(), newest.end(), &t,
                          [](const auto *a, const auto *b) { return newer(*a, *b); }),
            &t);
        if (newest.size() > keep)
            newest.pop_back();
    }
    QList<reports::ReportTransaction> out;
    out.reserve(qsizetype(newest.size()));
    for (const reports::ReportTransaction *t : newest)
        out.push_back(*t);
    return out;
}

} // namespace

QList<reports::ReportTransaction> recentTransactions(
    const QList<reports::ReportTransaction> &transactions, int limit)
{
    return newestOf(transactions, limit, [](const reports::ReportTransaction &) { return true; });
}

int daysUntil(QDate due, QDate today)
{
    return int(calendarDaysBetween(today, due));
}

QList<HomeSchedule> upcomingBills(QList<HomeSchedule> schedules, QDate today)
{
    const QDate end = today.addDays(30);
    schedules.removeIf([end](const HomeSchedule &s) { return !s.nextDate.isValid() || s.nextDate > end; });
    // Equal days by id, so the list does not shuffle between reads.
    std::stable_sort(schedules.begin(), schedules.end(), [](const HomeSchedule &a, const HomeSchedule &b) {
        return a.nextDate != b.nextDate ? a.nextDate < b.nextDate : a.id < b.id;
    });
    return schedules;
}

QString monthAbbreviation(QDate day)
{
    static const char *const names[]
        = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    return QStringLiteral("%1 %2").arg(QLatin1String(names[day.month() - 1])).arg(day.year());
}

Period monthPeriod(QDate day)
{
    const QDate first(day.year(), day.month(), 1);
    return {.type = PeriodType::customDates, .start = first, .end = first.addMonths(1).addDays(-1)};
}

std::array<ForecastMonth, 3> buildForecast(const QList<HomeSchedule> &schedules, QDate today,
    reports::BaseConverter &converter, const QSet<std::int64_t> &knownAccounts)
{
    const QDate thisMonth(today.year(), today.month(), 1);
    const QDate horizon = thisMonth.addMonths(3).addDays(-1);
    std::array<ForecastMonth, 3> months;
    std::vector<std::vector<QDate>> dates;
    dates.reserve(std::size_t(schedules.size()));
    for (const HomeSchedule &s : schedules)
        dates.push_back(s.nextDate.isValid() && s.nextDate <= horizon
                ? scheduledPostingDates(s.anchorDate.isValid() ? s.anchorDate : s.nextDate, s.frequency,
                    s.nextDate, horizon, {.remainingPayments = s.remainingPayments})
                : std::vector<QDate> {});
    for (int i = 0; i < 3; ++i) {
        const QDate start = thisMonth.addMonths(i);
        const QDate end = start.addMonths(1).addDays(-1);
        ForecastMonth &month = months[std::size_t(i)];
        month.label = monthAbbreviation(start);
        for (qsizetype k = 0; k < schedules.size(); ++k) {
            const HomeSchedule &s = schedules[k];
            // A schedule of an account outside the portfolio has no currency here: it stays out
            // rather than adding a foreign amount at face value.
            if (s.type == TransactionType::transfer || !s.amount || !s.accountId
                || !knownAccounts.contains(*s.accountId))
                continue;
            for (const QDate &day : dates[std::size_t(k)]) {
                if (day < today || day < start)
                    continue;
                if (day > end)
                    break;
                const Decimal amount = converter.toBase(s.amount->abs(), *s.accountId);
                if (s.type == TransactionType::deposit)
                    month.income += amount;
                else
                    month.expense += amount;
            }
        }
    }
    return months;
}

namespace {

// What the feed's passes give, for one feed, day and set of accounts and rates.
struct FeedFigures {
    reports::IncomeExpense thisMonth;
    QList<reports::CashflowPoint> cashflow;
    QList<reports::ReportTransaction> newest;
    // The currencies these passes took at face value.
    QSet<std::int64_t> unrated;
};

// Whether a row is in the scoped accounts, by index: a document's account
// ids are small, and every row asks.
class Scope {
public:
    explicit Scope(const QSet<std::int64_t> &ids)
        : m_ids(ids)
    {
        for (const std::int64_t id : ids) {
            m_most = std::max(m_most, id);
            m_byIndex = m_byIndex && id >= 0;
        }
        m_byIndex = m_byIndex && m_most < (1 << 20);
        if (m_byIndex) {
            m_index.resize(std::size_t(m_most) + 1);
            for (const std::int64_t id : ids)
                m_index[std::size_t(id)] = true;
        }
    }
    [[nodiscard]] bool account(std::int64_t id) const
    {
        return m_byIndex ? id >= 0 && id <= m_most && m_index[std::size_t(id)] : m_ids.contains(id);
    }
    [[nodiscard]] bool operator()(const reports::ReportTransaction &t) const
    {
        return account(t.accountId) || (t.transferAccountId && account(*t.transferAccountId));
    }

private:
    const QSet<std::int64_t> &m_ids;
    std::int64_t m_most = 0;
    bool m_byIndex = true;
    std::vector<bool> m_index;
};

// The year's window and where the month's and the year's windows start.
struct Windows {
    DateRange year;
    QDate from;
    explicit Windows(QDate today)
        : year(Period {.type = PeriodType::last12Months}.resolve(today))
        , from(std::min(year.start(), Period {.type = PeriodType::currentMonth}.resolve(today).start()))
    {
    }
};

// The month's and the year's figures of scoped rows, with their split lines.
void windowFigures(const reports::Rows<reports::ReportTransaction> &scopedRows,
    const reports::Rows<reports::ReportSplit> &splits, QDate today, const Windows &windows,
    reports::BaseConverter &converter, reports::IncomeExpense &month, QList<reports::CashflowPoint> &year)
{
    month = reports::incomeExpense(inPeriod(scopedRows, PeriodType::currentMonth, today), splits, converter);
    year = reports::cashflowSeries(
        inPeriod(scopedRows, PeriodType::last12Months, today), splits, windows.year, converter);
}

// The split lines of these transactions.
reports::Rows<reports::ReportSplit> linesOf(
    const reports::Rows<reports::ReportSplit> &splits, const QList<reports::ReportTransaction> &rows)
{
    QSet<std::int64_t> ids;
    ids.reserve(rows.size());
    for (const reports::ReportTransaction &t : rows)
        ids.insert(t.id);
    QList<reports::ReportSplit> lines;
    for (const reports::ReportSplit &line : splits)
        if (ids.contains(line.transactionId))
            lines.push_back(line);
    return reports::Rows<reports::ReportSplit>(std::move(lines));
}

// The feed's passes over the scoped rows: the month's and the year's
// figures and the eight newest.
FeedFigures feedFigures(const ReportFeedRows &feed, const QSet<std::int64_t> &scopedAccountIds, QDate today,
    reports::BaseConverter converter)
{
    FeedFigures out;
    const Scope isScoped(scopedAccountIds);
    // Only the rows of the month's and the year's windows are copied: the
    // feed holds every year, and this runs again after every edit.
    const Windows windows(today);
    QList<reports::ReportTransaction> scoped;
    scoped.reserve(feed.transactions.size() / 8);
    for (const reports::ReportTransaction &t : feed.transactions)
        if (t.date >= windows.from && isScoped(t))
            scoped.push_back(t);
    // And their split lines only, which every report reaches through them.
    const reports::Rows<reports::ReportSplit> splits = linesOf(feed.splits, scoped);
    out.newest = newestOf(feed.transactions, kRecentRows, isScoped);
    windowFigures(reports::Rows<reports::ReportTransaction>(std::move(scoped)), splits, today, windows,
        converter, out.thisMonth, out.cashflow);
    out.unrated = converter.convertedWithoutRate();
    return out;
}

// The figures of `beforeRows` brought to the feed's transactions from the
// rows that changed, its split lines being those of before: every figure is
// a sum over rows, the newest a choice among them. None when the whole pass
// is needed.
std::optional<FeedFigures> patchedFeedFigures(const FeedFigures &before,
    const reports::Rows<reports::ReportTransaction> &beforeRows, const ReportFeedRows &feed,
    const QSet<std::int64_t> &scopedAccountIds, QDate today, reports::BaseConverter converter)
{
    const std::optional<reports::TransactionChanges> changes
        = reports::transactionChanges(beforeRows, feed.transactions);
    if (!changes)
        return std::nullopt;
    const Scope isScoped(scopedAccountIds);
    const Windows windows(today);
    const auto inWindows = [&](const QList<reports::ReportTransaction> &rows) {
        QList<reports::ReportTransaction> out;
        for (const reports::ReportTransaction &t : rows)
            if (t.date >= windows.from && isScoped(t))
                out.push_back(t);
        return out;
    };
    const QList<reports::ReportTransaction> gone = inWindows(changes->gone);
    const QList<reports::ReportTransaction> came = inWindows(changes->came);
    reports::IncomeExpense goneMonth, cameMonth;
    QList<reports::CashflowPoint> goneYear, cameYear;
    windowFigures(gone, linesOf(feed.splits, gone), today, windows, converter, goneMonth, goneYear);
    windowFigures(came, linesOf(feed.splits, came), today, windows, converter, cameMonth, cameYear);
    // A currency taken at face value might leave the marks with its last row.
    if (!converter.convertedWithoutRate().isEmpty() || goneYear.size() != before.cashflow.size()
        || cameYear.size() != before.cashflow.size())
        return std::nullopt;
    FeedFigures out = before;
    out.thisMonth.income += cameMonth.income - goneMonth.income;
    out.thisMonth.expense += cameMonth.expense - goneMonth.expense;
    Decimal running;
    for (qsizetype i = 0; i < out.cashflow.size(); ++i) {
        reports::CashflowPoint &p = out.cashflow[i];
        p.net += cameYear[i].net - goneYear[i].net;
        running += p.net;
        p.running = running;
    }
    // The newest among those kept and those that came; every other row is
    // older than the last of before's eight, so they stand unless the eight
    // now reach below it, where rows the pass did not see may come first.
    QSet<std::int64_t> goneIds;
    for (const reports::ReportTransaction &t : changes->gone)
        goneIds.insert(t.id);
    QList<reports::ReportTransaction> candidates;
    for (const reports::ReportTransaction &t : before.newest)
        if (!goneIds.contains(t.id))
            candidates.push_back(t);
    for (const reports::ReportTransaction &t : changes->came)
        if (isScoped(t))
            candidates.push_back(t);
    out.newest = newestOf(candidates, kRecentRows, [](const reports::ReportTransaction &) { return true; });
    if (before.newest.size() == kRecentRows
        && (out.newest.size() < kRecentRows || newer(before.newest.back(), out.newest.back())))
        return std::nullopt;
    return out;
}

} // namespace

// The last feed figures and budget rows with what they were worked out from;
// a copy of the feed keeps its chunks, so a shared one is the same feed.
struct HomeFiguresMemo::Held {
    struct Feed {
        ReportFeedRows feed;
        QDate today;
        QList<reports::ReportAccount> accounts;
        std::optional<std::int64_t> baseCurrencyId;
        std::optional<std::int64_t> noCurrencyId;
        QList<FxRate> rates;
        SameCurrencyMap sameCurrencyIds;
        FeedFigures figures;
        [[nodiscard]] bool isFor(const Feed &o) const { return feed == o.feed && patches(o); }
        // All but the transactions are the same: the figures can follow their changes.
        [[nodiscard]] bool patches(const Feed &o) const
        {
            return feed.splits.isSharedWith(o.feed.splits) && today == o.today && accounts == o.accounts
                && baseCurrencyId == o.baseCurrencyId && noCurrencyId == o.noCurrencyId && rates == o.rates
                && sameCurrencyIds == o.sameCurrencyIds;
        }
    };
    struct Budgets {
        ReportFeedRows feed;
        QDate day;
        BudgetInputs inputs;
        std::vector<BudgetFigure> rows;
    };
    // Each month end's holdings: one walk of the trades, kept while they
    // and what values them stay.
    struct Trend {
        HoldingsHistory holdings;
        std::vector<AccountInfo> accounts;
        std::optional<std::int64_t> baseCurrencyId;
        QList<FxRate> rates;
        SameCurrencyMap sameCurrencyIds;
        std::vector<QDate> days;
        QList<QHash<std::int64_t, Decimal>> values;
        [[nodiscard]] bool isFor(const Trend &o) const
        {
            return days == o.days && accounts == o.accounts && baseCurrencyId == o.baseCurrencyId
                && rates == o.rates && sameCurrencyIds == o.sameCurrencyIds && holdings == o.holdings;
        }
    };
    std::optional<Feed> feed;
    std::optional<Budgets> budgets;
    std::optional<Trend> trend;
};

HomeFiguresMemo::HomeFiguresMemo()
    : m_held(std::make_unique<Held>())
{
}

HomeFiguresMemo::~HomeFiguresMemo() = default;

HomeFigures homeFigures(const HomeInputs &in, HomeFiguresMemo *memo)
{
    HomeFigures out;
    out.today = in.now.date();
    for (const LedgerAccount &a : in.ledger.accounts) {
        out.scopedAccountIds.insert(a.id);
        out.accountNames.insert(a.id, a.name);
    }
    out.upcoming = upcomingBills(in.schedules, out.today);
    out.noAccounts = in.ledger.accounts.isEmpty();
    if (out.noAccounts)
        return out;

    QList<reports::ReportAccount> accounts;
    for (const LedgerAccount &a : in.ledger.accounts)
        accounts.push_back({.id = a.id, .name = a.name, .currencyId = a.currencyId, .isClosed = a.isClosed});
    reports::BaseConverter converter = reports::BaseConverter::forAccounts(
        accounts, in.baseCurrencyId, in.ledger.noCurrencyId, in.rates, in.ledger.sameCurrencyIds);

    // The feed's passes again only when the feed or what they read changed:
    // a one-row edit brings the feed, then the ledger's new balances alone.
    HomeFiguresMemo::Held::Feed key {.feed = in.feed,
        .today = out.today,
        .accounts = std::move(accounts),
        .baseCurrencyId = in.baseCurrencyId,
        .noCurrencyId = in.ledger.noCurrencyId,
        .rates = in.rates,
        .sameCurrencyIds = in.ledger.sameCurrencyIds,
        .figures = {}};
    HomeFiguresMemo::Held local;
    HomeFiguresMemo::Held &held = memo ? *memo->m_held : local;
    if (!held.feed || !held.feed->isFor(key)) {
        // After an edit of transactions alone, from the rows it changed.
        std::optional<FeedFigures> patched;
        if (held.feed && held.feed->patches(key))
            patched = patchedFeedFigures(held.feed->figures, held.feed->feed.transactions, in.feed,
                out.scopedAccountIds, out.today, converter);
        key.figures = patched ? *std::move(patched)
                              : feedFigures(in.feed, out.scopedAccountIds, out.today, converter);
        held.feed = std::move(key);
    }
    const FeedFigures &feed = held.feed->figures;
    QList<reports::ReportTransaction> newest = feed.newest;
    if (!in.outside.isEmpty()) {
        newest.append(in.outside);
        newest = newestOf(newest, kRecentRows, Scope(out.scopedAccountIds));
    }
    out.anyScopedTransaction = !newest.isEmpty();
    out.forecast = buildForecast(in.schedules, out.today, converter, out.scopedAccountIds);
    out.thisMonth = feed.thisMonth;
    out.cashflow = feed.cashflow;

    for (const reports::ReportTransaction &t : std::as_const(newest)) {
        const TransactionType kind = t.kind();
        // A transfer counts as money in when it arrives from outside the portfolio.
        const bool incoming = kind == TransactionType::deposit
            || (kind == TransactionType::transfer && !out.scopedAccountIds.contains(t.accountId));
        out.recent.push_back({.transaction = t, .kind = kind, .incoming = incoming});
    }

    QSet<std::int64_t> unrated = feed.unrated;
    unrated.unite(converter.convertedWithoutRate());
    for (std::int64_t id : std::as_const(unrated)) {
        const auto currency = in.ledger.currencies.constFind(id);
        if (currency != in.ledger.currencies.cend())
            out.fallbackCodes.push_back(currency->code);
    }
    out.fallbackCodes.sort();

    out.currentNetWorth = in.ledger.summary.total;
    if (out.currentNetWorth) {
        Decimal flows;
        for (const reports::CashflowPoint &p : out.cashflow)
            flows += p.net;
        Decimal holdings;
        bool anyHoldings = false;
        for (auto it = in.ledger.balances.cbegin(); it != in.ledger.balances.cend(); ++it) {
            const auto cash = in.ledger.cashBalances.constFind(it.key());
            if (cash != in.ledger.cashBalances.cend() && !(*cash == *it)) {
                holdings += converter.toBase(*it - *cash, it.key());
                anyHoldings = true;
            }
        }
        // The cash flow's months again, running from the opening cash; each
        // month's end adds the holdings its trades had then, at that day's
        // prices, and the last month today's holdings.
        const Decimal opening = *out.currentNetWorth - holdings - flows;
        out.trend = out.cashflow;
        std::vector<AccountInfo> scopedAccounts;
        for (const LedgerAccount &a : in.ledger.accounts)
            if (out.scopedAccountIds.contains(a.id))
                scopedAccounts.push_back({.id = a.id, .name = a.name, .currencyId = a.currencyId});
        std::vector<QDate> monthEnds;
        if (anyHoldings)
            for (qsizetype i = 0; i + 1 < out.trend.size(); ++i) {
                const QDate start = out.trend[i].start;
                monthEnds.emplace_back(start.year(), start.month(), start.daysInMonth());
            }
        HomeFiguresMemo::Held::Trend trendKey {.holdings = in.holdings,
            .accounts = std::move(scopedAccounts),
            .baseCurrencyId = in.baseCurrencyId,
            .rates = in.rates,
            .sameCurrencyIds = in.ledger.sameCurrencyIds,
            .days = std::move(monthEnds)};
        if (!held.trend || !held.trend->isFor(trendKey)) {
            trendKey.values = holdingsValuesAsOf(trendKey.holdings, trendKey.accounts,
                trendKey.baseCurrencyId, trendKey.rates, trendKey.sameCurrencyIds, trendKey.days);
            held.trend = std::move(trendKey);
        }
        const QList<QHash<std::int64_t, Decimal>> &values = held.trend->values;
        for (qsizetype i = 0; i < out.trend.size(); ++i) {
            reports::CashflowPoint &p = out.trend[i];
            Decimal held;
            if (i + 1 == out.trend.size())
                held = holdings;
            else if (anyHoldings)
                for (auto it = values[i].cbegin(); it != values[i].cend(); ++it)
                    held += converter.toBase(*it, it.key());
            p.running += opening + held;
        }
    }

    if (in.budgets) {
        // Budget windows follow the local day alone.
        const QDate day = localDay(in.now);
        if (!held.budgets || !(held.budgets->feed == in.feed) || held.budgets->day != day
            || !(held.budgets->inputs == *in.budgets))
            held.budgets = HomeFiguresMemo::Held::Budgets {.feed = in.feed,
                .day = day,
                .inputs = *in.budgets,
                .rows = homeBudgetRows(budgetFiguresOfFeed(*in.budgets, in.now, in.feed))};
        out.budgetRows = held.budgets->rows;
    }
    return out;
}

} // namespace tl::home
