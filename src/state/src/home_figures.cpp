#include "tl_state/home_dashboard.h"

#include "budget_feed_figures.h"
#include "tl_core/async/side_by_side.h"
#include "tl_core/async/worker.h"
#include "tl_core/finance/schedule.h"
#include "tl_core/time/calendar_days.h"
#include "tl_core/time/local_day.h"
#include "tl_report_builder/filtered_report_view.h"
#include "tl_reports/report_criteria.h"
#include "tl_state/entity_items.h"

#include <algorithm>
#include <vector>

namespace tl::home {
namespace {

// Which rows one of the figures' periods holds.
reports::TransactionFilter inPeriod(PeriodType type, QDate today)
{
    const reports::ReportFilterCriteria criteria(reports::CriteriaFields {
        .period = Period {.type = type},
        .periodChosen = true,
        .useDateFilter = true,
        .includeTransfers = false,
        .includeClosedAccounts = true,
    });
    return reports::TransactionFilter(criteria, today, {});
}

// The rows in one block, not in a list's chunks: the figures run on a
// worker, whose heap keeps what it freed (the C library gives a thread's
// heap back only in large pieces), and a long list's block goes back to the
// system when freed, where its many chunks would stay there.
template<class Row> reports::Rows<Row> oneBlock(QList<Row> rows)
{
    return reports::Rows<Row>::fromChunks({std::move(rows)});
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

// The year's window, where the month's and the year's windows start, and
// which rows each holds.
struct Windows {
    DateRange year;
    QDate from;
    reports::TransactionFilter inMonth;
    reports::TransactionFilter inYear;
    explicit Windows(QDate today)
        : year(Period {.type = PeriodType::last12Months}.resolve(today))
        , from(std::min(year.start(), Period {.type = PeriodType::currentMonth}.resolve(today).start()))
        , inMonth(inPeriod(PeriodType::currentMonth, today))
        , inYear(inPeriod(PeriodType::last12Months, today))
    {
    }
};

// The split lines of the rows of both windows.
reports::Rows<reports::ReportSplit> linesOf(const reports::Rows<reports::ReportSplit> &splits,
    const QList<reports::ReportTransaction> &month, const QList<reports::ReportTransaction> &year)
{
    if (splits.isEmpty())
        return {};
    std::vector<std::int64_t> ids;
    ids.reserve(std::size_t(month.size() + year.size()));
    for (const auto *rows : {&month, &year})
        for (const reports::ReportTransaction &t : *rows)
            ids.push_back(t.id);
    std::sort(ids.begin(), ids.end());
    QList<reports::ReportSplit> lines;
    for (const reports::ReportSplit &line : splits)
        if (std::binary_search(ids.begin(), ids.end(), line.transactionId))
            lines.push_back(line);
    return oneBlock(std::move(lines));
}

// The month's and the year's figures of the scoped rows among `rows`, with
// their split lines. Only the rows of the two windows are copied: the feed
// holds every year, and this runs again after every edit.
template<class List>
void windowFigures(const List &rows, const Scope &isScoped, const reports::Rows<reports::ReportSplit> &splits,
    const Windows &windows, reports::BaseConverter &converter, reports::IncomeExpense &month,
    QList<reports::CashflowPoint> &year)
{
    // Which window each row is in, counted first: each list gets its room
    // at once, and a long list's room comes from the system and goes back to
    // it, where growing step by step would leave its smaller steps in the
    // worker's heap.
    constexpr std::uint8_t inMonth = 1;
    constexpr std::uint8_t inYear = 2;
    std::vector<std::uint8_t> where(std::size_t(rows.size()));
    qsizetype monthCount = 0;
    qsizetype yearCount = 0;
    auto at = where.begin();
    for (const reports::ReportTransaction &t : rows) {
        std::uint8_t &in = *at++;
        if (t.date < windows.from || !isScoped(t))
            continue;
        if (windows.inMonth.passes(t)) {
            in |= inMonth;
            ++monthCount;
        }
        if (windows.inYear.passes(t)) {
            in |= inYear;
            ++yearCount;
        }
    }
    QList<reports::ReportTransaction> monthRows;
    QList<reports::ReportTransaction> yearRows;
    monthRows.reserve(monthCount);
    yearRows.reserve(yearCount);
    at = where.begin();
    for (const reports::ReportTransaction &t : rows) {
        const std::uint8_t in = *at++;
        if (in & inMonth)
            monthRows.push_back(t);
        if (in & inYear)
            yearRows.push_back(t);
    }
    const reports::Rows<reports::ReportSplit> lines = linesOf(splits, monthRows, yearRows);
    month = reports::incomeExpense(oneBlock(std::move(monthRows)), lines, converter);
    year = reports::cashflowSeries(oneBlock(std::move(yearRows)), lines, windows.year, converter);
}

// A long feed's window figures are worked out in parts side by side, each
// of at least this many rows: below, a thread costs more than it saves.
constexpr qsizetype kPartRows = 4000;
constexpr qsizetype kMostParts = 3;

// The feed's rows in about equal runs of whole chunks, in order: at most
// `parts` of them.
std::vector<reports::Rows<reports::ReportTransaction>> inRuns(
    const reports::Rows<reports::ReportTransaction> &rows, qsizetype parts)
{
    std::vector<reports::Rows<reports::ReportTransaction>> out;
    QList<QList<reports::ReportTransaction>> run;
    qsizetype taken = 0;
    for (const QList<reports::ReportTransaction> &chunk : rows.chunks()) {
        run.append(chunk);
        taken += chunk.size();
        if (taken * parts >= rows.size() * qsizetype(out.size() + 1))
            out.push_back(reports::Rows<reports::ReportTransaction>::fromChunks(std::exchange(run, {})));
    }
    if (!run.isEmpty())
        out.push_back(reports::Rows<reports::ReportTransaction>::fromChunks(std::move(run)));
    return out;
}

// The feed's passes over the scoped rows: the month's and the year's
// figures and the eight newest. Every figure is an exact sum over rows, so
// the parts' sums add up to the whole pass's.
FeedFigures feedFigures(const ReportFeedRows &feed, const QSet<std::int64_t> &scopedAccountIds, QDate today,
    const reports::BaseConverter &converter)
{
    FeedFigures out;
    const Scope isScoped(scopedAccountIds);
    struct Part {
        reports::IncomeExpense month;
        QList<reports::CashflowPoint> year;
        QSet<std::int64_t> unrated;
    };
    // Each part with a converter of its own: its caches are not shared.
    const auto work = [&](const reports::Rows<reports::ReportTransaction> &rows) {
        reports::BaseConverter own = converter;
        Part part;
        windowFigures(rows, isScoped, feed.splits, Windows(today), own, part.month, part.year);
        part.unrated = own.convertedWithoutRate();
        return part;
    };
    const qsizetype parts = std::clamp<qsizetype>(feed.transactions.size() / kPartRows, 1, kMostParts);
    const std::vector<reports::Rows<reports::ReportTransaction>> runs = parts > 1
        ? inRuns(feed.transactions, parts)
        : std::vector<reports::Rows<reports::ReportTransaction>> {};
    const int count = runs.empty() ? 1 : int(runs.size());
    std::vector<Part> got(static_cast<std::size_t>(count));
    std::vector<std::exception_ptr> failed(static_cast<std::size_t>(count));
    runSideBySide(
        count,
        [&](int k) noexcept {
            try {
                got[std::size_t(k)] = work(runs.empty() ? feed.transactions : runs[std::size_t(k)]);
            } catch (...) {
                failed[std::size_t(k)] = std::current_exception();
            }
        },
        [&] { out.newest = newestOf(feed.transactions, kRecentRows, isScoped); });
    for (const std::exception_ptr &failure : failed)
        if (failure)
            std::rethrow_exception(failure);
    Part &whole = got.front();
    for (std::size_t k = 1; k < got.size(); ++k) {
        const Part &part = got[k];
        whole.month.income += part.month.income;
        whole.month.expense += part.month.expense;
        for (qsizetype i = 0; i < whole.year.size(); ++i) {
            whole.year[i].net += part.year.at(i).net;
            whole.year[i].running += part.year.at(i).running;
        }
        whole.unrated.unite(part.unrated);
    }
    out.thisMonth = whole.month;
    out.cashflow = std::move(whole.year);
    out.unrated = std::move(whole.unrated);
    return out;
}

// The figures of `beforeRows` brought to the feed's transactions from the
// rows that changed, its split lines being those of before: every figure is
// a sum over rows, the newest a choice among them. None when the whole pass
// is needed.
std::optional<FeedFigures> patchedFeedFigures(const FeedFigures &before,
    const reports::Rows<reports::ReportTransaction> &beforeRows, const ReportFeedRows &feed,
    const QSet<std::int64_t> &scopedAccountIds, QDate today, reports::BaseConverter converter,
    std::optional<qsizetype> mostRows)
{
    const std::optional<reports::TransactionChanges> changes
        = reports::transactionChanges(beforeRows, feed.transactions);
    if (!changes || (mostRows && changes->gone.size() + changes->came.size() > *mostRows))
        return std::nullopt;
    const Scope isScoped(scopedAccountIds);
    const Windows windows(today);
    reports::IncomeExpense goneMonth, cameMonth;
    QList<reports::CashflowPoint> goneYear, cameYear;
    windowFigures(changes->gone, isScoped, feed.splits, windows, converter, goneMonth, goneYear);
    windowFigures(changes->came, isScoped, feed.splits, windows, converter, cameMonth, cameYear);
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

namespace {

// Whether no category of the inputs has a budget: the card's rows are none
// whatever the feed holds.
bool nothingBudgeted(const BudgetInputs &in)
{
    return in.records.isEmpty()
        && std::all_of(in.categories.begin(), in.categories.end(),
            [](const CategoryItem &c) { return c.budgetLimit.isZero(); });
}

} // namespace

HomeFigures homeFigures(const HomeInputs &in, HomeFiguresMemo *memo)
{
    if (memo)
        return *HomeFiguresMemo::figures(in, *memo->m_held, std::nullopt);
    HomeFiguresMemo::Held local;
    return *HomeFiguresMemo::figures(in, local, std::nullopt);
}

std::optional<HomeFigures> followedHomeFigures(
    const HomeInputs &in, HomeFiguresMemo &memo, qsizetype mostRows)
{
    return HomeFiguresMemo::figures(in, *memo.m_held, mostRows);
}

// What the memo gets is kept aside until every figure is worked out: one
// that cannot follow leaves the memo as it was.
std::optional<HomeFigures> HomeFiguresMemo::figures(
    const HomeInputs &in, Held &held, std::optional<qsizetype> follow)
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
    std::optional<Held::Feed> newFeed;
    if (!held.feed || !held.feed->isFor(key)) {
        // After an edit of transactions alone, from the rows it changed.
        std::optional<FeedFigures> patched;
        if (held.feed && held.feed->patches(key))
            patched = patchedFeedFigures(held.feed->figures, held.feed->feed.transactions, in.feed,
                out.scopedAccountIds, out.today, converter, follow);
        if (!patched && follow)
            return std::nullopt;
        key.figures = patched ? *std::move(patched)
                              : feedFigures(in.feed, out.scopedAccountIds, out.today, converter);
        newFeed = std::move(key);
    }
    const FeedFigures &feed = newFeed ? newFeed->figures : held.feed->figures;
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
    std::optional<Held::Trend> newTrend;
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
        Held::Trend trendKey {.holdings = in.holdings,
            .accounts = std::move(scopedAccounts),
            .baseCurrencyId = in.baseCurrencyId,
            .rates = in.rates,
            .sameCurrencyIds = in.ledger.sameCurrencyIds,
            .days = std::move(monthEnds),
            .values = {}};
        if (!held.trend || !held.trend->isFor(trendKey)) {
            if (follow)
                return std::nullopt;
            trendKey.values = holdingsValuesAsOf(trendKey.holdings, trendKey.accounts,
                trendKey.baseCurrencyId, trendKey.rates, trendKey.sameCurrencyIds, trendKey.days);
            newTrend = std::move(trendKey);
        }
        const QList<QHash<std::int64_t, Decimal>> &values = newTrend ? newTrend->values : held.trend->values;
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

    std::optional<Held::Budgets> newBudgets;
    if (in.budgets) {
        // Budget windows follow the local day alone.
        const QDate day = localDay(in.now);
        if (!held.budgets || !(held.budgets->feed == in.feed) || held.budgets->day != day
            || !(held.budgets->inputs == *in.budgets)) {
            const bool none = nothingBudgeted(*in.budgets);
            if (follow && !none)
                return std::nullopt;
            newBudgets = Held::Budgets {.feed = in.feed,
                .day = day,
                .inputs = *in.budgets,
                .rows = none ? std::vector<BudgetFigure> {}
                             : homeBudgetRows(budgetFiguresOfFeed(*in.budgets, in.now, in.feed))};
        }
        out.budgetRows = newBudgets ? newBudgets->rows : held.budgets->rows;
    }
    if (newFeed)
        held.feed = std::move(newFeed);
    if (newTrend)
        held.trend = std::move(newTrend);
    if (newBudgets)
        held.budgets = std::move(newBudgets);
    return out;
}

struct HomeFiguresWorker::Computed {
    HomeFigures figures;
    HomeInputs inputs;
    std::unique_ptr<HomeFiguresMemo> memo;
};

HomeFiguresWorker::HomeFiguresWorker(
    Done done, std::function<void(std::exception_ptr)> failed, qsizetype atOnceRows)
    : m_done(std::move(done))
    , m_failed(std::move(failed))
    , m_atOnceRows(atOnceRows)
    , m_memo(std::make_unique<HomeFiguresMemo>())
{
}

HomeFiguresWorker::~HomeFiguresWorker() = default;

void HomeFiguresWorker::compute(HomeInputs inputs)
{
    ++m_asked;
    if (m_running) {
        m_next = std::move(inputs);
        return;
    }
    const qsizetype rows = inputs.feed.transactions.size() + inputs.feed.splits.size() + inputs.outside.size()
        + inputs.holdings.trades.size() + inputs.holdings.prices.size();
    std::optional<HomeFigures> figures;
    try {
        figures = rows > m_atOnceRows ? followedHomeFigures(inputs, *m_memo, m_atOnceRows)
                                      : homeFigures(inputs, m_memo.get());
    } catch (...) {
        // A failed pass may have left its memo half-made.
        m_memo = std::make_unique<HomeFiguresMemo>();
        if (m_failed)
            m_failed(std::current_exception());
        return;
    }
    if (!figures) {
        start(std::move(inputs));
        return;
    }
    m_handedBack = true;
    m_done(*std::move(figures), std::move(inputs));
}

void HomeFiguresWorker::start(HomeInputs inputs)
{
    m_running = true;
    (void)run(std::move(inputs), m_asked, m_life.token());
}

QCoro::Task<void> HomeFiguresWorker::run(HomeInputs inputs, std::uint64_t asked, LifeGuard::Token alive)
{
    std::optional<Computed> computed;
    std::exception_ptr failure;
    try {
        // The memo goes with the computation and comes back with its figures.
        auto working = onPool([in = std::move(inputs), memo = std::move(m_memo),
                                 before = m_beforeEach]() mutable {
            if (before)
                before();
            HomeFigures figures = homeFigures(in, memo.get());
            return Computed {.figures = std::move(figures), .inputs = std::move(in), .memo = std::move(memo)};
        });
        computed = co_await working;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive)
        co_return;
    m_running = false;
    // A failed pass may have left its memo half-made.
    m_memo = computed ? std::move(computed->memo) : std::make_unique<HomeFiguresMemo>();
    const bool newest = asked == m_asked;
    if (m_next) {
        start(*std::exchange(m_next, std::nullopt));
        if (m_handedBack || failure)
            co_return;
    } else if (!newest && m_handedBack) {
        co_return;
    }
    if (failure) {
        if (m_failed)
            m_failed(failure);
        co_return;
    }
    m_handedBack = true;
    m_done(std::move(computed->figures), std::move(computed->inputs));
}

} // namespace tl::home
