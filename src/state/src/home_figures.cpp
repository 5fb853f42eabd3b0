#include "tl_state/home_dashboard.h"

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

QList<reports::ReportTransaction> recentTransactions(const QList<reports::ReportTransaction> &transactions, int limit)
{
    // Dates and ids order every row, so the few newest need no sort of the rest.
    QList<reports::ReportTransaction> newest(std::min<qsizetype>(std::max(limit, 0), transactions.size()));
    std::partial_sort_copy(transactions.begin(), transactions.end(), newest.begin(), newest.end(),
        [](const reports::ReportTransaction &a, const reports::ReportTransaction &b) {
            if (a.date != b.date)
                return a.date > b.date;
            return a.id > b.id;
        });
    return newest;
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
                ? scheduledPostingDates(s.anchorDate.isValid() ? s.anchorDate : s.nextDate, s.frequency, s.nextDate,
                      horizon, {.remainingPayments = s.remainingPayments})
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

    QList<reports::ReportTransaction> scoped;
    for (const reports::ReportTransaction &t : in.feed.transactions)
        if (out.scopedAccountIds.contains(t.accountId)
            || (t.transferAccountId && out.scopedAccountIds.contains(*t.transferAccountId)))
            scoped.push_back(t);
    out.anyScopedTransaction = !scoped.isEmpty();

    QList<reports::ReportAccount> accounts;
    for (const LedgerAccount &a : in.ledger.accounts)
        accounts.push_back({.id = a.id, .name = a.name, .currencyId = a.currencyId, .isClosed = a.isClosed});
    reports::BaseConverter converter = reports::BaseConverter::forAccounts(
        accounts, in.baseCurrencyId, in.ledger.noCurrencyId, in.rates, in.ledger.sameCurrencyIds);

    out.forecast = buildForecast(in.schedules, out.today, converter, out.scopedAccountIds);

    const reports::Rows<reports::ReportTransaction> scopedRows(scoped);
    out.thisMonth = reports::incomeExpense(
        inPeriod(scopedRows, PeriodType::currentMonth, out.today), in.feed.splits, converter);
    const reports::Rows<reports::ReportTransaction> year
        = inPeriod(scopedRows, PeriodType::last12Months, out.today);
    const DateRange range = Period {.type = PeriodType::last12Months}.resolve(out.today);
    out.cashflow = reports::cashflowSeries(year, in.feed.splits, range, converter);

    for (const reports::ReportTransaction &t : recentTransactions(scoped, 8)) {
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
        for (auto it = in.ledger.balances.cbegin(); it != in.ledger.balances.cend(); ++it) {
            const auto cash = in.ledger.cashBalances.constFind(it.key());
            if (cash != in.ledger.cashBalances.cend() && !(*cash == *it))
                holdings += converter.toBase(*it - *cash, it.key());
        }
        out.trend = reports::cashflowSeries(year, in.feed.splits, range, converter,
            {.opening = *out.currentNetWorth - holdings - flows});
        // Without the holdings' history, every month carries today's holdings value.
        for (reports::CashflowPoint &p : out.trend)
            p.running += holdings;
    }

    out.budgetRows = homeBudgetRows(in.budgetFigures);
    return out;
}

} // namespace tl::home
