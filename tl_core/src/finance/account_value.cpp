/*
 * Values accounts from their trades, prices and exchange rates. Trades are grouped by account and
 * investment and run through FIFO lots, either up to one date or for several days in a single
 * walk; the positions still open are then priced and converted to the account's currency.
 * accountBalances adds those values to the cash balances and sums them by currency and in the base
 * currency, and netWorthSummary splits its rows into assets and liabilities. Currency ids and
 * rates are mapped through the same SameCurrencyMap, so that they match by id.
 */
#include "tl_core/finance/account_value.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace tl {
namespace {

// Searches linearly and appends a missing key, so the list keeps the order of first use. The
// reference holds only until the next insertion, which may move the entries.
template<class Key, class Value> Value &slotOf(std::vector<std::pair<Key, Value>> &list, const Key &key)
{
    auto it = std::find_if(list.begin(), list.end(), [&](const auto &e) { return e.first == key; });
    if (it == list.end())
        it = list.insert(list.end(), {key, Value {}});
    return it->second;
}

// The rate from → base; `fallback` is set when none was found.
Decimal rateToBase(
    const QList<FxRate> &rates, std::optional<std::int64_t> from, std::int64_t base, bool &fallback)
{
    // A missing `from` is looked up as the base currency itself.
    const FxLookup rate = findRateDetailed(rates, from.value_or(base), base);
    fallback = rate.source == FxRateSource::fallback;
    return rate.rate;
}

// The map points into `rows`, which must outlive it. Of two rows with the same id the later one
// wins.
template<class Row> QHash<std::int64_t, const Row *> byId(std::span<const Row> rows)
{
    QHash<std::int64_t, const Row *> out;
    out.reserve(qsizetype(rows.size()));
    for (const Row &row : rows)
        out.insert(row.id, &row);
    return out;
}

} // namespace

// Settles one price per investment up front: the newest on or before `asOf`, or the newest of all
// when every price is later. With 10 on 1 March and 12 on 1 May, 1 April gives 10 and 1 February
// gives 12. The returned lookup holds its own table and no longer needs `prices`.
PriceLookup priceAsOf(std::span<const PriceInfo> prices, QDate asOf)
{
    struct Held {
        const PriceInfo *newest = nullptr;
        const PriceInfo *asOf = nullptr;
    };
    QHash<std::int64_t, Held> held;
    for (const PriceInfo &p : prices) {
        Held &h = held[p.investmentId];
        // Strictly later, here and below: of two prices with the same date the first in the input
        // stays.
        if (!h.newest || h.newest->date < p.date)
            h.newest = &p;
        if (p.date <= asOf && (!h.asOf || h.asOf->date < p.date))
            h.asOf = &p;
    }
    // Shared, so that copies of the returned function use one table.
    auto answers = std::make_shared<QHash<std::int64_t, Decimal>>();
    answers->reserve(held.size());
    for (auto it = held.cbegin(); it != held.cend(); ++it)
        answers->insert(it.key(), (it->asOf ? it->asOf : it->newest)->price);
    return [answers](std::int64_t investmentId) -> std::optional<Decimal> {
        const auto it = answers->constFind(investmentId);
        if (it == answers->cend())
            return std::nullopt;
        return *it;
    };
}

// Replays each account's trades per investment and keeps what is still held. Accounts and
// positions come out in the order of their first counted trade, and an account with nothing open
// is left out.
std::vector<AccountPositions> openPositionsByAccount(std::span<const AccountInfo> accounts,
    std::optional<std::int64_t> defaultCurrencyId, const QHash<std::int64_t, Decimal> &cashByTrade,
    std::span<const InvestmentInfo> investments, std::optional<std::int64_t> usdCurrencyId,
    const SameCurrencyMap &same, std::span<const TradeInfo> trades, std::optional<QDate> asOf)
{
    const QHash<std::int64_t, const AccountInfo *> accountById = byId(accounts);
    const QHash<std::int64_t, const InvestmentInfo *> investmentById = byId(investments);

    using Events = std::vector<InvestmentEvent>;
    // Each account's positions in the order their first trades come, found
    // by id: an account may hold hundreds of securities.
    struct Grouped {
        std::int64_t accountId;
        std::vector<std::pair<std::int64_t, Events>> byInvestment;
        // Indexes into byInvestment rather than pointers, since the vector moves its entries as it
        // grows.
        QHash<std::int64_t, std::size_t> slots;
    };
    std::vector<Grouped> grouped;
    QHash<std::int64_t, std::size_t> accountSlot;
    for (const TradeInfo &t : trades) {
        // Trades with an unknown account or investment stop here, which is why the lookups by id
        // further down can be dereferenced unchecked.
        if (!accountById.contains(t.accountId) || !investmentById.contains(t.investmentId))
            continue;
        // A trade on the day itself still counts.
        if (asOf && *asOf < t.date)
            continue;
        auto slot = accountSlot.constFind(t.accountId);
        if (slot == accountSlot.cend()) {
            slot = accountSlot.insert(t.accountId, grouped.size());
            grouped.push_back({.accountId = t.accountId, .byInvestment = {}, .slots = {}});
        }
        Grouped &account = grouped[*slot];
        auto position = account.slots.constFind(t.investmentId);
        if (position == account.slots.cend()) {
            position = account.slots.insert(t.investmentId, account.byInvestment.size());
            account.byInvestment.push_back({t.investmentId, {}});
        }
        // A trade without a cash entry passes nullopt, which stays distinct from a cash amount of
        // zero.
        const auto cash = cashByTrade.constFind(t.id);
        account.byInvestment[*position].second.push_back(investmentEventOf(
            t, cash == cashByTrade.cend() ? std::nullopt : std::optional<Decimal>(*cash)));
    }

    std::vector<AccountPositions> out;
    for (const Grouped &group : grouped) {
        const std::int64_t accountId = group.accountId;
        const AccountInfo &account = *accountById.value(accountId);
        AccountPositions held {.accountId = accountId,
            .currencyId
            = effectiveAccountCurrencyId(account.currencyId, defaultCurrencyId, usdCurrencyId, same)};
        for (const auto &[investmentId, events] : group.byInvestment) {
            FifoHolding holding = fifoHolding(events);
            // Sold out or oversold positions are not open.
            if (holding.shares.signum() <= 0)
                continue;
            const InvestmentInfo &investment = *investmentById.value(investmentId);
            // A security without a currency of its own takes the account's.
            held.positions.push_back({.investmentId = investmentId,
                .holding = std::move(holding),
                .securityCurrencyId
                = investment.currencyId ? sameCurrencyId(same, investment.currencyId) : held.currencyId});
        }
        if (!held.positions.empty())
            out.push_back(std::move(held));
    }
    return out;
}

// Gives for each day what openPositionsByAccount would give with that day as `asOf`, but applies
// each trade only once. The result at index k belongs to days[k], in whatever order the days come.
std::vector<std::vector<AccountPositions>> openPositionsAtDays(std::span<const AccountInfo> accounts,
    std::optional<std::int64_t> defaultCurrencyId, const QHash<std::int64_t, Decimal> &cashByTrade,
    std::span<const InvestmentInfo> investments, std::optional<std::int64_t> usdCurrencyId,
    const SameCurrencyMap &same, std::span<const TradeInfo> trades, std::span<const QDate> days)
{
    const QHash<std::int64_t, const AccountInfo *> accountById = byId(accounts);
    const QHash<std::int64_t, const InvestmentInfo *> investmentById = byId(investments);

    struct Event {
        std::size_t index; // in `trades`: the order of first appearance
        QDate date;
        InvestmentTransactionType type;
    };
    std::vector<Event> events;
    events.reserve(trades.size());
    for (std::size_t i = 0; i < trades.size(); ++i) {
        const TradeInfo &t = trades[i];
        if (accountById.contains(t.accountId) && investmentById.contains(t.investmentId))
            events.push_back({i, t.date, fromCode<InvestmentTransactionType>(t.typeCode)});
    }
    // Each position's events then come in the order its lots take them, and
    // those up to any day come first.
    const auto earlier
        = [](const Event &a, const Event &b) { return fifoTakesBefore(a.date, a.type, b.date, b.type); };
    // The check spares a sort when the trades already come in order. The sort is stable, so trades
    // that tie keep their input order.
    if (!std::is_sorted(events.begin(), events.end(), earlier))
        std::stable_sort(events.begin(), events.end(), earlier);

    struct Position {
        std::int64_t investmentId = 0;
        // Lowest input index among the trades applied so far. It restores the order of first
        // appearance, which sorting by date loses.
        std::size_t first = 0;
        FifoLots lots = {};
        FifoHolding holding = {};
        // Marks positions traded since the last visited day, so that only their holding is worked
        // out again.
        bool changed = false;
    };
    struct Account {
        std::int64_t accountId = 0;
        std::size_t first = 0;
        QHash<std::int64_t, std::size_t> slotOf = {}; // investment id → position
        std::vector<Position> positions = {};
    };
    std::vector<Account> walked;
    QHash<std::int64_t, std::size_t> accountSlot;

    std::vector<std::size_t> dayOrder(days.size());
    for (std::size_t k = 0; k < dayOrder.size(); ++k)
        dayOrder[k] = k;
    // Days are visited from earliest to latest through their indexes, because the walk over the
    // events only moves forward and lots cannot be rolled back here.
    std::stable_sort(
        dayOrder.begin(), dayOrder.end(), [&](std::size_t a, std::size_t b) { return days[a] < days[b]; });

    std::vector<std::vector<AccountPositions>> out(days.size());
    std::size_t next = 0;
    for (const std::size_t k : dayOrder) {
        // `next` carries over between days: with trades on 1, 5 and 9 May, the day 5 May applies
        // two and a following 10 May only the third. A repeated day applies none and reads the
        // same holdings again.
        for (; next < events.size() && !(days[k] < events[next].date); ++next) {
            const Event &e = events[next];
            const TradeInfo &t = trades[e.index];
            auto slot = accountSlot.constFind(t.accountId);
            if (slot == accountSlot.cend()) {
                slot = accountSlot.insert(t.accountId, walked.size());
                walked.push_back({.accountId = t.accountId, .first = e.index});
            }
            Account &account = walked[*slot];
            // An event later in date may stand earlier in the input: when trade 7 is applied
            // before trade 3, `first` drops from 7 to 3.
            account.first = std::min(account.first, e.index);
            auto held = account.slotOf.constFind(t.investmentId);
            if (held == account.slotOf.cend()) {
                held = account.slotOf.insert(t.investmentId, account.positions.size());
                account.positions.push_back({.investmentId = t.investmentId, .first = e.index});
            }
            Position &position = account.positions[*held];
            position.first = std::min(position.first, e.index);
            const auto cash = cashByTrade.constFind(t.id);
            position.lots.apply(investmentEventOf(
                t, cash == cashByTrade.cend() ? std::nullopt : std::optional<Decimal>(*cash)));
            position.changed = true;
        }

        // Rebuilt for each day, since a new account may move the entries of `walked` and a new
        // trade may lower `first`. `walked` itself must not be reordered, as accountSlot holds
        // indexes into it.
        std::vector<const Account *> byFirst;
        byFirst.reserve(walked.size());
        for (Account &account : walked) {
            // Reads and clears the mark in one step; unmarked positions keep the holding from an
            // earlier day.
            for (Position &position : account.positions)
                if (std::exchange(position.changed, false))
                    position.holding = position.lots.holding();
            byFirst.push_back(&account);
        }
        std::sort(byFirst.begin(), byFirst.end(),
            [](const Account *a, const Account *b) { return a->first < b->first; });
        for (const Account *account : byFirst) {
            AccountPositions held {.accountId = account->accountId,
                .currencyId = effectiveAccountCurrencyId(accountById.value(account->accountId)->currencyId,
                    defaultCurrencyId, usdCurrencyId, same)};
            std::vector<const Position *> open;
            // A closed position stays in the account with its lots, since a later trade may open
            // it again.
            for (const Position &position : account->positions)
                if (position.holding.shares.signum() > 0)
                    open.push_back(&position);
            std::sort(open.begin(), open.end(),
                [](const Position *a, const Position *b) { return a->first < b->first; });
            for (const Position *position : open) {
                const InvestmentInfo &investment = *investmentById.value(position->investmentId);
                // Copied, not moved: later days may need the same holding unchanged.
                held.positions.push_back({.investmentId = position->investmentId,
                    .holding = position->holding,
                    .securityCurrencyId
                    = investment.currencyId ? sameCurrencyId(same, investment.currencyId) : held.currencyId});
            }
            if (!held.positions.empty())
                out[k].push_back(std::move(held));
        }
    }
    return out;
}

// Returns one value per account, in input order and in that account's currency. Each position
// counts as shares times price, or as its cost when no price is known.
std::vector<std::pair<std::int64_t, Decimal>> valuePositions(std::span<const AccountPositions> positions,
    const PriceLookup &price, const QList<FxRate> &rates, const SameCurrencyMap &same)
{
    const QList<FxRate> canonical = canonicalRates(rates, same);
    std::vector<std::pair<std::int64_t, Decimal>> out;
    out.reserve(positions.size());
    for (const AccountPositions &account : positions) {
        Decimal value;
        for (const OpenPosition &position : account.positions) {
            const FifoHolding &holding = position.holding;
            // An empty `price` function is allowed and means that no price is known.
            const std::optional<Decimal> p = price ? price(position.investmentId) : std::nullopt;
            Decimal worth = p ? holding.shares * *p : holding.cost;
            const std::optional<std::int64_t> &security = position.securityCurrencyId;
            // Converts only when both currencies are known and differ; otherwise the worth is
            // added as it stands. 10 shares at 20 with a rate of 0.9 add 180.
            if (security && account.currencyId && *security != *account.currencyId) {
                const FxLookup rate = findRateDetailed(canonical, *security, *account.currencyId);
                // Without a rate, what the account's cash paid.
                worth = rate.source == FxRateSource::fallback ? holding.cashCost : worth * rate.rate;
            }
            value += worth;
        }
        out.emplace_back(account.accountId, value);
    }
    return out;
}

// `asOf` limits the trades only. For a value on a past day, `price` and `rates` must be chosen for
// that day too, the former with priceAsOf for instance.
std::vector<std::pair<std::int64_t, Decimal>> holdingsValueByAccount(std::span<const AccountInfo> accounts,
    std::optional<std::int64_t> defaultCurrencyId, const QHash<std::int64_t, Decimal> &cashByTrade,
    std::span<const InvestmentInfo> investments, std::optional<std::int64_t> usdCurrencyId,
    const PriceLookup &price, const QList<FxRate> &rates, const SameCurrencyMap &same,
    std::span<const TradeInfo> trades, std::optional<QDate> asOf)
{
    const std::vector<AccountPositions> positions = openPositionsByAccount(
        accounts, defaultCurrencyId, cashByTrade, investments, usdCurrencyId, same, trades, asOf);
    return valuePositions(positions, price, rates, same);
}

// No accounts make zero and one currency makes its own sum. Several currencies cannot be added
// without rates, so they give nullopt.
std::optional<Decimal> AccountBalances::grandTotal() const
{
    if (byCurrency.empty())
        return Decimal();
    if (byCurrency.size() == 1)
        return byCurrency.front().second;
    return std::nullopt;
}

// Each balance is the initial balance plus the account's net, 0 if it has none, plus the value of
// its holdings: 100 + 50 + 200 = 350. The base total exists only when a base currency is given.
AccountBalances accountBalances(std::span<const AccountInfo> accounts,
    const QHash<std::int64_t, Decimal> &nets, const QHash<std::int64_t, Decimal> &holdingsValue,
    const AccountBalanceOptions &options)
{
    const SameCurrencyMap &same = options.sameCurrency;
    AccountBalances out;
    out.baseCurrencyId = sameCurrencyId(same, options.baseCurrencyId);
    const std::optional<std::int64_t> noCurrency = sameCurrencyId(same, options.noCurrencyId);
    out.rows.reserve(qsizetype(accounts.size()));
    for (const AccountInfo &a : accounts) {
        AccountBalanceRow row {.accountId = a.id,
            .name = a.name,
            .currencyId = a.currencyId ? sameCurrencyId(same, a.currencyId) : noCurrency,
            .balance = a.initialBalance + nets.value(a.id)};
        if (const auto held = holdingsValue.constFind(a.id); held != holdingsValue.cend()) {
            row.holdingsValue = *held;
            row.balance += *held;
        }
        // Added before the row is moved away. The key may be nullopt when neither the account nor
        // the options name a currency.
        slotOf(out.byCurrency, row.currencyId) += row.balance;
        out.rows.push_back(std::move(row));
    }
    if (out.baseCurrencyId) {
        const QList<FxRate> rates = canonicalRates(options.rates, same);
        Decimal total;
        for (const auto &[currency, sum] : out.byCurrency) {
            bool fallback = false;
            // Converts each currency's sum once instead of every account. A sum without a currency
            // is looked up as base to base.
            total += sum * rateToBase(rates, currency, *out.baseCurrencyId, fallback);
            // The sum still enters the total at the fallback rate; recording the currency lets the
            // caller tell that the total rests on it.
            if (fallback && currency)
                out.currenciesWithoutRate.insert(*currency);
        }
        out.baseTotal = total;
    }
    return out;
}

// Expects balances from accountBalances. Works out each account's value in the summary's currency,
// converting only where needed.
NetWorthSummary netWorthSummary(
    const AccountBalances &balances, const QList<FxRate> &rates, const SameCurrencyMap &same)
{
    const QList<FxRate> canonical = canonicalRates(rates, same);
    const std::optional<std::int64_t> base = balances.baseCurrencyId;
    NetWorthSummary s;
    // Empty for several currencies, and also when the single one is unknown.
    const auto only = balances.byCurrency.size() == 1 ? balances.byCurrency.front().first : std::nullopt;
    // One currency needs converting only if it is known and differs from the base: dollars alone
    // with a euro base are converted, euros alone are not.
    s.converted = balances.baseTotal.has_value()
        && (balances.byCurrency.size() > 1 || (balances.byCurrency.size() == 1 && only && only != base));
    for (const AccountBalanceRow &row : balances.rows) {
        Decimal value = row.balance;
        if (s.converted) {
            bool fallback = false;
            // The base is set here: `converted` requires baseTotal, which accountBalances fills
            // only along with a base currency.
            value = row.balance * rateToBase(canonical, row.currencyId, *base, fallback);
            if (fallback)
                s.unratedCurrencyByAccount.insert(row.accountId, row.currencyId.value_or(*base));
        }
        s.valueByAccount.insert(row.accountId, value);
        // Liabilities keep their minus sign, so assets and liabilities add up to the sum of the
        // values. A zero lands in liabilities and changes nothing.
        if (value.signum() > 0)
            s.assets += value;
        else
            s.liabilities += value;
    }
    // Without conversion, several currencies leave the total empty.
    if (s.converted)
        s.total = balances.baseTotal;
    else
        s.total = balances.grandTotal();
    // Unconverted amounts in one known currency are labelled with it, even when no base is set.
    s.currencyId = !s.converted && balances.byCurrency.size() == 1 && only ? only : base;
    s.currenciesWithoutRate = balances.currenciesWithoutRate;
    return s;
}

} // namespace tl
