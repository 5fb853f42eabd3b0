/*
 * Builds one holding row per investment from its trades, latest price and currency, and derives
 * values and percentages from such rows. computeHoldings groups the trades by investment and runs
 * them through fifoHolding twice: over all accounts together for shares and cost, and per account
 * for the cash cost. latestPricesOf makes a price map of the kind it reads. The effective currency
 * helpers settle which currency applies when an account or security names none, and map it to its
 * canonical id.
 */
#include "tl_core/finance/holdings.h"

namespace tl {
namespace {

// Places of the quotients behind the two percentages.
constexpr int kPercentPlaces = 20;

// Callers rule out a zero whole first. The quotient is formed in Decimal, and only the result
// becomes a double.
double percentOf(const Decimal &part, const Decimal &whole)
{
    return part.dividedBy(whole, kPercentPlaces).toDouble() * 100.0;
}

} // namespace

// Without a price the cost stands in for the value, which makes the gain zero.
Decimal HoldingRow::totalValue() const
{
    return price ? shares * *price : cost;
}

Decimal HoldingRow::gain() const
{
    return totalValue() - cost;
}

double HoldingRow::gainPercent() const
{
    if (cost.isZero())
        return 0.0;
    return percentOf(totalValue() - cost, cost);
}

Decimal HoldingRow::dayChangeValue() const
{
    if (!change || !price)
        return {};
    return shares * *change;
}

// The change is measured against the price before it: a price of 105 after a change of 5 gives 5 /
// 100, or 5 percent.
double HoldingRow::dayChangePercent() const
{
    if (!change || !price)
        return 0.0;
    const Decimal previous = *price - *change;
    if (previous.isZero())
        return 0.0;
    return percentOf(*change, previous);
}

// The test for transactions keeps an investment that was never traded from counting as sold out.
bool HoldingRow::isSoldOut() const
{
    return hasTransactions && shares.isZero();
}

// The cash cost is kept for buys alone; for other types it is dropped even when given.
InvestmentEvent investmentEventOf(const TradeInfo &trade, const std::optional<Decimal> &cashCost)
{
    const auto type = fromCode<InvestmentTransactionType>(trade.typeCode);
    return {.date = trade.date,
        .type = type,
        .count = trade.count,
        .price = trade.price,
        .commission = trade.commission,
        .cashCost = type == InvestmentTransactionType::buy ? cashCost : std::nullopt};
}

QList<HoldingRow> computeHoldings(std::span<const InvestmentInfo> investments,
    std::span<const TradeInfo> trades, const QHash<std::int64_t, PriceInfo> &latestPriceByInvestment,
    const AccountCurrencyMap &accountCurrencies, const QHash<std::int64_t, Decimal> &cashByTrade,
    const QuoteSourceNames &quoteSourceNames)
{
    // The lists hold pointers into the caller's trades and keep their order.
    QHash<std::int64_t, std::vector<const TradeInfo *>> byInvestment;
    byInvestment.reserve(qsizetype(investments.size()));
    for (const TradeInfo &t : trades)
        byInvestment[t.investmentId].push_back(&t);
    // The buys' cash, looked up in one tight pass: the probes of a large map
    // miss the cache, and apart from other work they overlap.
    std::vector<const Decimal *> cashOf(trades.size(), nullptr);
    for (std::size_t i = 0; i < trades.size(); ++i) {
        if (fromCode<InvestmentTransactionType>(trades[i].typeCode) != InvestmentTransactionType::buy)
            continue;
        if (const auto cash = cashByTrade.constFind(trades[i].id); cash != cashByTrade.cend())
            cashOf[i] = &*cash;
    }

    QList<HoldingRow> rows;
    rows.reserve(qsizetype(investments.size()));
    std::vector<InvestmentEvent> events;
    std::vector<std::pair<std::int64_t, std::vector<InvestmentEvent>>> byAccount;
    for (const InvestmentInfo &inv : investments) {
        const auto found = byInvestment.constFind(inv.id);
        // Lets an investment without trades bind to an empty list, with no copy and no new entry
        // in the map.
        static const std::vector<const TradeInfo *> none;
        const std::vector<const TradeInfo *> &list = found == byInvestment.cend() ? none : *found;

        events.clear();
        byAccount.clear();
        for (const TradeInfo *t : list) {
            // No cash cost is passed here, because only shares and cost are read from the run over
            // all accounts.
            events.push_back(investmentEventOf(*t, std::nullopt));
            // Accounts stay in the order of their first trade, which becomes the order of
            // costByAccount.
            auto account = std::find_if(
                byAccount.begin(), byAccount.end(), [&](const auto &a) { return a.first == t->accountId; });
            if (account == byAccount.end())
                account = byAccount.insert(byAccount.end(), {t->accountId, {}});
            // The pointer's distance from the start of the span is the trade's index, and so its
            // slot in cashOf. This works only while the lists point into the span itself, not at
            // copies.
            const Decimal *cash = cashOf[std::size_t(t - trades.data())];
            account->second.push_back(investmentEventOf(*t, cash ? std::optional<Decimal>(*cash) : std::nullopt));
        }

        HoldingRow row {.investmentId = inv.id,
            .symbol = inv.symbol,
            .name = inv.name,
            .type = fromCode<InvestmentType>(inv.typeCode),
            .hasTransactions = !list.empty(),
            .quoteSourceName = quoteSourceNames ? quoteSourceNames(inv.quoteProvider) : QString(),
            .exchange = inv.exchange,
            .linkSite = inv.linkSite};
        // Lots are used up across accounts here, so this cost can differ from the sum of the
        // account costs. If A buys 10 at 5, then B buys 10 at 8 and sells 10, the sale takes A's
        // lot and leaves a cost of 80, while the run per account leaves A with 50.
        const FifoHolding whole = fifoHolding(events);
        row.shares = whole.shares;
        row.cost = whole.cost;
        for (const auto &[accountId, accountEvents] : byAccount) {
            const FifoHolding held = fifoHolding(accountEvents);
            // Accounts that hold nothing any more are left out of the cost split.
            if (held.shares.signum() > 0)
                row.costByAccount.emplace_back(accountId, held.cashCost);
        }
        if (const auto price = latestPriceByInvestment.constFind(inv.id);
            price != latestPriceByInvestment.cend()) {
            row.price = price->price;
            row.change = price->change;
            row.priceDate = price->date;
        }
        // The first trade in the order passed in names the account, even if that account has since
        // sold everything.
        if (!list.empty())
            row.accountId = list.front()->accountId;
        row.currencyId = inv.currencyId;
        // A security without a currency of its own takes that of the account chosen above.
        if (!row.currencyId && row.accountId)
            row.currencyId = accountCurrencies.value(*row.accountId);
        rows.push_back(std::move(row));
    }
    return rows;
}

// The account's own currency comes first, then US dollars, and the default only when neither is
// known.
std::optional<std::int64_t> effectiveAccountCurrencyId(std::optional<std::int64_t> accountCurrencyId,
    std::optional<std::int64_t> defaultCurrencyId, std::optional<std::int64_t> usdCurrencyId,
    const SameCurrencyMap &same)
{
    if (accountCurrencyId)
        return sameCurrencyId(same, *accountCurrencyId);
    if (usdCurrencyId)
        return sameCurrencyId(same, *usdCurrencyId);
    return sameCurrencyId(same, defaultCurrencyId);
}

std::optional<std::int64_t> effectiveSecurityCurrencyId(std::optional<std::int64_t> accountCurrencyId,
    std::optional<std::int64_t> defaultCurrencyId, std::optional<std::int64_t> usdCurrencyId,
    const SameCurrencyMap &same, std::optional<std::int64_t> securityCurrencyId)
{
    if (securityCurrencyId)
        return sameCurrencyId(same, *securityCurrencyId);
    return effectiveAccountCurrencyId(accountCurrencyId, defaultCurrencyId, usdCurrencyId, same);
}

// A security without a currency takes the account's, so it never counts as crossing; nor does a
// pair with an unknown side.
bool isCrossCurrency(std::optional<std::int64_t> accountCurrencyId,
    std::optional<std::int64_t> defaultCurrencyId, std::optional<std::int64_t> usdCurrencyId,
    const SameCurrencyMap &same, std::optional<std::int64_t> securityCurrencyId)
{
    const auto account
        = effectiveAccountCurrencyId(accountCurrencyId, defaultCurrencyId, usdCurrencyId, same);
    const auto security = effectiveSecurityCurrencyId(
        accountCurrencyId, defaultCurrencyId, usdCurrencyId, same, securityCurrencyId);
    return account && security && *account != *security;
}

// The first price met for an investment is kept, so the result is the latest only if the input
// really runs from newest to oldest.
QHash<std::int64_t, PriceInfo> latestPricesOf(std::span<const PriceInfo> newestFirst)
{
    QHash<std::int64_t, PriceInfo> out;
    for (const PriceInfo &p : newestFirst)
        if (!out.contains(p.investmentId))
            out.insert(p.investmentId, p);
    return out;
}

} // namespace tl
