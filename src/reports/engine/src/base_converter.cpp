/*
 * Converts amounts to one base currency and builds two results on it: a cash-flow series by day or
 * month, and an income and expense sum. Both pass their transactions through detail::allocate,
 * whose callback receives amounts already converted. The converter works out a factor on first use
 * of an account or currency and keeps it for later amounts, so it changes as it is used.
 * Currencies converted without a rate are noted along the way, so that record is complete only
 * after the totals have run.
 */
#include "tl_reports/base_converter.h"

#include "allocation.h"

#include <vector>

namespace tl::reports {

BaseConverter::BaseConverter(QHash<std::int64_t, std::optional<std::int64_t>> accountCurrencies,
    QList<FxRate> rates, std::optional<std::int64_t> baseCurrencyId,
    std::optional<std::int64_t> defaultCurrencyId, SameCurrencyMap identities)
    : m_accountCurrencies(std::move(accountCurrencies))
    , m_rates(std::move(rates))
    , m_baseCurrencyId(baseCurrencyId)
    , m_defaultCurrencyId(defaultCurrencyId)
    , m_identities(std::move(identities))
{
}

// Rates go through canonicalRates with the same identities that currencyOfAccount and factorFor
// use for ids, so both sides of a rate lookup speak of the same currency ids.
BaseConverter BaseConverter::forAccounts(const QList<ReportAccount> &accounts,
    std::optional<std::int64_t> baseCurrencyId, std::optional<std::int64_t> defaultCurrencyId,
    const QList<FxRate> &rates, const SameCurrencyMap &identities)
{
    QHash<std::int64_t, std::optional<std::int64_t>> currencies;
    currencies.reserve(accounts.size());
    // An account without a currency is still inserted, with an empty value: currencyOfAccount then
    // gives it the default currency, while an id absent from the hash gets none.
    for (const ReportAccount &a : accounts)
        currencies.insert(a.id, a.currencyId);
    return BaseConverter(std::move(currencies), canonicalRates(rates, identities), baseCurrencyId,
        defaultCurrencyId, identities);
}

std::optional<std::int64_t> BaseConverter::currencyOfAccount(std::int64_t accountId) const
{
    const auto found = m_accountCurrencies.constFind(accountId);
    if (found == m_accountCurrencies.cend())
        return std::nullopt;
    const std::optional<std::int64_t> id = found->has_value() ? *found : m_defaultCurrencyId;
    if (!id)
        return std::nullopt;
    return sameCurrencyId(m_identities, *id);
}

BaseConverter::Factor BaseConverter::factorFor(std::optional<std::int64_t> source) const
{
    if (!m_baseCurrencyId || !source)
        return {};
    const std::int64_t target = sameCurrencyId(m_identities, *m_baseCurrencyId);
    if (*source == target)
        return {};
    // Converting one unit gives the factor that apply multiplies by, so the rate search runs once
    // per cached entry and not once per amount.
    const FxConversion one = convertDetailed(Decimal(1), m_rates, *source, target);
    return Factor {.same = false,
        .rate = one.amount,
        .unrated = one.fallback ? std::optional<std::int64_t>(*source) : std::nullopt};
}

Decimal BaseConverter::apply(const Factor &factor, const Decimal &amount)
{
    if (factor.same)
        return amount;
    // Tested before the multiplication, so an unrated currency leaves the amount as it is. The id
    // is noted here and not in factorFor, which is const and only describes the conversion.
    if (factor.unrated) {
        m_convertedWithoutRate.insert(*factor.unrated);
        return amount;
    }
    return amount * factor.rate;
}

Decimal BaseConverter::toBase(const Decimal &amount, std::int64_t accountId)
{
    // The account cache is separate from the currency cache of convert; two accounts in one
    // currency each get their own entry with an equal factor.
    auto found = m_byAccount.constFind(accountId);
    if (found == m_byAccount.cend())
        found = m_byAccount.insert(accountId, factorFor(currencyOfAccount(accountId)));
    return apply(*found, amount);
}

// An amount without a currency of its own counts as being in the default currency. The id is
// mapped before convert, so currencies treated as the same share one cache entry.
Decimal BaseConverter::toBaseFromCurrency(const Decimal &amount, std::optional<std::int64_t> currencyId)
{
    return convert(amount, sameCurrencyId(m_identities, currencyId ? currencyId : m_defaultCurrencyId));
}

Decimal BaseConverter::convert(const Decimal &amount, std::optional<std::int64_t> currencyId)
{
    if (!currencyId)
        return apply(Factor {}, amount);
    auto found = m_byCurrency.constFind(*currencyId);
    if (found == m_byCurrency.cend())
        found = m_byCurrency.insert(*currencyId, factorFor(currencyId));
    return apply(*found, amount);
}

// Gives the first day of each month the range touches, both ends included: 15 January to 3 March
// gives 1 January, 1 February and 1 March. The first entry can thus lie before the range starts.
QList<QDate> monthStarts(const DateRange &range)
{
    QList<QDate> out;
    const QDate last(range.end().year(), range.end().month(), 1);
    for (QDate m(range.start().year(), range.start().month(), 1); m <= last; m = m.addMonths(1))
        out.push_back(m);
    return out;
}

namespace {

// Numbers months without a gap at the year's end: December 2023 is 24287 and January 2024 is
// 24288, so a difference of two indexes is a distance in months.
int monthIndex(QDate day)
{
    return day.year() * 12 + day.month() - 1;
}

} // namespace

QList<CashflowPoint> cashflowSeries(const Rows<ReportTransaction> &transactions,
    const Rows<ReportSplit> &splits, const DateRange &range, BaseConverter &converter,
    const CashflowOptions &options)
{
    // Up to two months are shown day by day, longer ranges month by month; the bucket starts, the
    // index sum and the labels below must all follow this one choice.
    const bool monthly = range.numberOfMonths() > 2;
    QList<QDate> starts;
    if (monthly) {
        starts = monthStarts(range);
    } else {
        for (QDate d = range.start(); d <= range.end(); d = d.addDays(1))
            starts.push_back(d);
    }
    std::vector<Decimal> nets(std::size_t(starts.size()));
    if (!starts.isEmpty()) {
        // The buckets are consecutive months or days: a bucket's index is its
        // distance from the first.
        const qint64 first = monthly ? monthIndex(starts.first()) : starts.first().toJulianDay();
        const qint64 count = starts.size();
        // The counted flag is not consulted here: a transfer with both sides in scope arrives as
        // one outflow and one inflow, which offset each other in the net when their base amounts
        // are equal.
        detail::allocate<true>(transactions, groupSplits(splits), converter, options.transfers,
            [&](const detail::Allocation &a) {
                const qint64 at = (monthly ? monthIndex(a.date) : a.date.toJulianDay()) - first;
                // Pieces dated outside the buckets are dropped, which also keeps the index within
                // nets.
                if (at < 0 || at >= count)
                    return;
                Decimal &net = nets[std::size_t(at)];
                if (a.inflow)
                    net += a.amount;
                else
                    net -= a.amount;
            });
    }
    QList<CashflowPoint> out;
    out.reserve(starts.size());
    // The running figure starts from the opening amount and includes its own bucket: opening 100
    // with nets 20 and -50 gives 120, then 70.
    Decimal running = options.opening;
    for (qsizetype i = 0; i < starts.size(); ++i) {
        const QDate start = starts.at(i);
        running += nets[std::size_t(i)];
        QString label;
        if (monthly)
            label = QStringLiteral("%1-%2").arg(start.year()).arg(start.month(), 2, 10, QLatin1Char('0'));
        else if (options.dayLabel)
            label = options.dayLabel(start);
        else
            label = QStringLiteral("%1/%2").arg(start.month()).arg(start.day());
        out.push_back({.start = start, .label = label, .net = nets[std::size_t(i)], .running = running});
    }
    return out;
}

IncomeExpense incomeExpense(
    const Rows<ReportTransaction> &transactions, const Rows<ReportSplit> &splits, BaseConverter &converter)
{
    // With null sides, transfers and transfer lines give nothing, and trade cash is left out by
    // the default template argument. A split line keeps its sign, so a deposit split into 120 and
    // -20 adds 100 to income and nothing to expense.
    IncomeExpense out;
    detail::allocate(transactions, groupSplits(splits), converter, nullptr,
        [&](const detail::Allocation &a) { (a.inflow ? out.income : out.expense) += a.amount; });
    return out;
}

} // namespace tl::reports
