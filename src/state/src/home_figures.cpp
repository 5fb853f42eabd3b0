#include "tl_state/home_dashboard.h"

#include "budget_feed_figures.h"
#include "tl_core/finance/schedule.h"
#include "tl_core/time/calendar_days.h"
#include "tl_core/time/local_day.h"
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

// The feed's passes over the scoped rows: the month's and the year's
// figures and the eight newest.
FeedFigures feedFigures(const ReportFeedRows &feed, const QSet<std::int64_t> &scopedAccountIds, QDate today,
    reports::BaseConverter converter)
{
    FeedFigures out;
    // By index: a document's account ids are small, and every row asks.
    std::int64_t most = 0;
    bool byIndex = true;
    for (const std::int64_t id : scopedAccountIds) {
        most = std::max(most, id);
        byIndex = byIndex && id >= 0;
    }
    byIndex = byIndex && most < (1 << 20);
    std::vector<bool> scopedIndex(byIndex ? std::size_t(most) + 1 : 0);
    if (byIndex)
        for (const std::int64_t id : scopedAccountIds)
            scopedIndex[std::size_t(id)] = true;
    const auto scopedAccount = [&](std::int64_t id) {
        return byIndex ? id >= 0 && id <= most && scopedIndex[std::size_t(id)]
                       : scopedAccountIds.contains(id);
    };
    const auto isScoped = [&](const reports::ReportTransaction &t) {
        return scopedAccount(t.accountId) || (t.transferAccountId && scopedAccount(*t.transferAccountId));
    };
    // Only the rows of the month's and the year's windows are copied: the
    // feed holds every year, and this runs again after every edit.
    const DateRange range = Period {.type = PeriodType::last12Months}.resolve(today);
    const QDate from
        = std::min(range.start(), Period {.type = PeriodType::currentMonth}.resolve(today).start());
    QList<reports::ReportTransaction> scoped;
    scoped.reserve(feed.transactions.size() / 8);
    for (const reports::ReportTransaction &t : feed.transactions)
        if (t.date >= from && isScoped(t))
            scoped.push_back(t);
    // And their split lines only, which every report reaches through them.
    QSet<std::int64_t> windowIds;
    windowIds.reserve(scoped.size());
    for (const reports::ReportTransaction &t : scoped)
        windowIds.insert(t.id);
    QList<reports::ReportSplit> windowLines;
    for (const reports::ReportSplit &line : feed.splits)
        if (windowIds.contains(line.transactionId))
            windowLines.push_back(line);
    const reports::Rows<reports::ReportSplit> splits(std::move(windowLines));
    out.newest = newestOf(feed.transactions, 8, isScoped);

    const reports::Rows<reports::ReportTransaction> scopedRows(std::move(scoped));
    out.thisMonth
        = reports::incomeExpense(inPeriod(scopedRows, PeriodType::currentMonth, today), splits, converter);
    out.cashflow = reports::cashflowSeries(
        inPeriod(scopedRows, PeriodType::last12Months, today), splits, range, converter);
    out.unrated = converter.convertedWithoutRate();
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
        [[nodiscard]] bool isFor(const Feed &o) const
        {
            return feed == o.feed && today == o.today && accounts == o.accounts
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
    std::optional<Feed> feed;
    std::optional<Budgets> budgets;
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
        key.figures = feedFigures(in.feed, out.scopedAccountIds, out.today, converter);
        held.feed = std::move(key);
    }
    const FeedFigures &feed = held.feed->figures;
    out.anyScopedTransaction = !feed.newest.isEmpty();
    out.forecast = buildForecast(in.schedules, out.today, converter, out.scopedAccountIds);
    out.thisMonth = feed.thisMonth;
    out.cashflow = feed.cashflow;

    for (const reports::ReportTransaction &t : feed.newest) {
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
        for (qsizetype i = 0; i < out.trend.size(); ++i) {
            reports::CashflowPoint &p = out.trend[i];
            Decimal held;
            if (i + 1 == out.trend.size())
                held = holdings;
            else if (anyHoldings) {
                const QDate monthEnd(p.start.year(), p.start.month(), p.start.daysInMonth());
                const QHash<std::int64_t, Decimal> values = holdingsValueAsOf(in.holdings, scopedAccounts,
                    in.baseCurrencyId, in.rates, in.ledger.sameCurrencyIds, monthEnd);
                for (auto it = values.cbegin(); it != values.cend(); ++it)
                    held += converter.toBase(*it, it.key());
            }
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
