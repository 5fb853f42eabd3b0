#include "tl_state/home_dashboard.h"

#include "budget_feed_figures.h"
#include "tl_core/finance/schedule.h"
#include "tl_core/time/calendar_days.h"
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

HomeFigures homeFigures(const HomeInputs &in)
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

    const auto isScoped = [&](const reports::ReportTransaction &t) {
        return out.scopedAccountIds.contains(t.accountId)
            || (t.transferAccountId && out.scopedAccountIds.contains(*t.transferAccountId));
    };
    // Only the rows of the month's and the year's windows are copied: the
    // feed holds every year, and this runs again after every edit.
    const DateRange range = Period {.type = PeriodType::last12Months}.resolve(out.today);
    const QDate from
        = std::min(range.start(), Period {.type = PeriodType::currentMonth}.resolve(out.today).start());
    QList<reports::ReportTransaction> scoped;
    for (const reports::ReportTransaction &t : in.feed.transactions)
        if (t.date >= from && isScoped(t))
            scoped.push_back(t);
    // And their split lines only, which every report reaches through them.
    QSet<std::int64_t> windowIds;
    windowIds.reserve(scoped.size());
    for (const reports::ReportTransaction &t : scoped)
        windowIds.insert(t.id);
    QList<reports::ReportSplit> windowLines;
    for (const reports::ReportSplit &line : in.feed.splits)
        if (windowIds.contains(line.transactionId))
            windowLines.push_back(line);
    const reports::Rows<reports::ReportSplit> splits(std::move(windowLines));
    const QList<reports::ReportTransaction> newest = newestOf(in.feed.transactions, 8, isScoped);
    out.anyScopedTransaction = !newest.isEmpty();

    QList<reports::ReportAccount> accounts;
    for (const LedgerAccount &a : in.ledger.accounts)
        accounts.push_back({.id = a.id, .name = a.name, .currencyId = a.currencyId, .isClosed = a.isClosed});
    reports::BaseConverter converter = reports::BaseConverter::forAccounts(
        accounts, in.baseCurrencyId, in.ledger.noCurrencyId, in.rates, in.ledger.sameCurrencyIds);

    out.forecast = buildForecast(in.schedules, out.today, converter, out.scopedAccountIds);

    const reports::Rows<reports::ReportTransaction> scopedRows(scoped);
    out.thisMonth = reports::incomeExpense(
        inPeriod(scopedRows, PeriodType::currentMonth, out.today), splits, converter);
    const reports::Rows<reports::ReportTransaction> year
        = inPeriod(scopedRows, PeriodType::last12Months, out.today);
    out.cashflow = reports::cashflowSeries(year, splits, range, converter);

    for (const reports::ReportTransaction &t : newest) {
        const TransactionType kind = t.kind();
        // A transfer counts as money in when it arrives from outside the portfolio.
        const bool incoming = kind == TransactionType::deposit
            || (kind == TransactionType::transfer && !out.scopedAccountIds.contains(t.accountId));
        out.recent.push_back({.transaction = t, .kind = kind, .incoming = incoming});
    }

    for (std::int64_t id : converter.convertedWithoutRate()) {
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

    if (in.budgets)
        out.budgetRows = homeBudgetRows(budgetFiguresOfFeed(*in.budgets, in.now, in.feed));
    return out;
}

} // namespace tl::home
