/*
 * Turns trades and latest prices into one row for each undeleted investment that has trades left
 * after filtering, plus one total. Trades are grouped by investment, put in id order and passed
 * with the price to performanceByInvestments. The rows are then sorted by name, and their
 * currencies decide the total: summed as they stand when all agree, otherwise converted to the
 * base currency first.
 */
#include "tl_reports/investment_performance_report.h"

#include "tl_core/enums.h"

#include <algorithm>
#include <vector>

namespace tl::reports {

PerformanceReport performanceReport(const QHash<std::int64_t, std::optional<std::int64_t>> &accountCurrencies,
    const QSet<std::int64_t> &reportAccounts, BaseConverter &converter,
    const QHash<std::int64_t, Decimal> &latestPrices, const QList<ReportInvestment> &investments,
    const std::optional<DateRange> &range, const QList<ReportTrade> &trades)
{
    // Holds pointers into the caller's list, so trades must stay unchanged until the rows are
    // built.
    QHash<std::int64_t, QList<const ReportTrade *>> byInvestment;
    for (const ReportTrade &t : trades) {
        if (t.deleted || !reportAccounts.contains(t.accountId) || (range && !range->contains(t.date)))
            continue;
        byInvestment[t.investmentId].push_back(&t);
    }
    PerformanceReport out;
    for (const ReportInvestment &inv : investments) {
        if (inv.deleted)
            continue;
        auto found = byInvestment.find(inv.id);
        if (found == byInvestment.end() || found->isEmpty())
            continue;
        QList<const ReportTrade *> &own = *found;
        // Id order fixes the sequence of entries for the calculation, and makes the first trade
        // the one with the lowest id, which the currency fallback below reads.
        std::sort(
            own.begin(), own.end(), [](const ReportTrade *a, const ReportTrade *b) { return a->id < b->id; });
        const Decimal price = latestPrices.value(inv.id);
        std::vector<PerformanceEntry> entries;
        entries.reserve(std::size_t(own.size()));
        for (const ReportTrade *t : std::as_const(own))
            entries.push_back({.type = fromCode<InvestmentTransactionType>(t->type),
                .count = t->count,
                .price = t->price,
                .commission = t->commission,
                .dividend = t->dividend});
        // An investment without its own currency takes that of the account of its first trade. If
        // the account is unknown too, the row has no currency.
        out.rows.push_back({.name = inv.name,
            .symbol = inv.symbol,
            .currencyId = inv.currencyId ? inv.currencyId : accountCurrencies.value(own.first()->accountId),
            .price = price,
            .performance = performanceByInvestments(price, entries)});
    }
    // Case is ignored in both name and symbol, and rows equal in both keep the order of the
    // investments given.
    std::stable_sort(out.rows.begin(), out.rows.end(), [](const PerformanceRow &a, const PerformanceRow &b) {
        if (const int byName = a.name.toLower().compare(b.name.toLower()); byName != 0)
            return byName < 0;
        return a.symbol.toLower().compare(b.symbol.toLower()) < 0;
    });
    if (out.rows.isEmpty())
        return out;
    // Rows without a currency compare equal to each other, so a report made only of such rows is
    // still summed directly, with an empty currency on the total.
    const std::optional<std::int64_t> first = out.rows.first().currencyId;
    const bool oneCurrency = std::all_of(
        out.rows.cbegin(), out.rows.cend(), [&](const PerformanceRow &r) { return r.currencyId == first; });
    std::vector<InvestmentPerformance> performances;
    if (oneCurrency) {
        for (const PerformanceRow &r : std::as_const(out.rows))
            performances.push_back(r.performance);
        out.total = InvestmentPerformance::total(performances);
        out.currencyId = first;
        return out;
    }
    // With mixed currencies and no base there is nothing to convert to, so the rows go out and the
    // total keeps its default.
    if (!converter.baseCurrencyId())
        return out;
    for (const PerformanceRow &r : std::as_const(out.rows)) {
        const auto to = [&](const Decimal &d) { return converter.toBaseFromCurrency(d, r.currencyId); };
        const InvestmentPerformance &p = r.performance;
        // Shares are a quantity and stay as they are; the money fields are converted from the
        // currency of the row.
        performances.push_back({.shares = p.shares,
            .purchases = to(p.purchases),
            .commissions = to(p.commissions),
            .proceeds = to(p.proceeds),
            .saleCommissions = to(p.saleCommissions),
            .dividends = to(p.dividends),
            .shortTermGains = to(p.shortTermGains),
            .longTermGains = to(p.longTermGains),
            .reinvested = to(p.reinvested),
            .marketValue = to(p.marketValue)});
    }
    out.total = InvestmentPerformance::total(performances);
    out.currencyId = converter.baseCurrencyId();
    // Read after the loop, because the converter collects these currencies while it converts.
    out.currenciesWithoutRate = converter.convertedWithoutRate();
    return out;
}

} // namespace tl::reports
