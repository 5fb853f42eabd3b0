/*
 * Reads the investment tables into plain value types and works out what the holdings are worth.
 * The reading functions go through InvestmentStore and can each serve as the read step of a watch,
 * or run together for a whole read. The valuing functions touch no database: they take data
 * already read and value it at the latest prices or as of given days.
 */
#include "tl_state/investment_data.h"

#include "tl_schema/table_registry.h"
#include "tl_sql/watched_query.h"
#include "tl_store/app_database.h"
#include "tl_store/currency_store.h"
#include "tl_store/investment_store.h"

namespace tl {

// On unless the text is exactly "false". A missing setting compares unequal to any string, so it
// reads as on, and so does other text such as "0".
bool addInvestmentValueEnabled(const std::optional<QString> &stored)
{
    return stored != QStringLiteral("false");
}

UnreadableInvestmentRows unreadableInvestmentRowsOf(db::AppDatabase &db, const db::PendingChanges &changed,
    const std::optional<UnreadableInvestmentRows> &last)
{
    // Counting a table maps every live row of it: a new price must not read
    // every trade again.
    const auto stale = [&](const db::Table &table) {
        // Without earlier counts, or when everything may have changed, the table list is not
        // consulted and each table counts as stale.
        return !last || changed.everything || changed.changes.tables.contains(table.sqlName());
    };
    db::InvestmentStore store(db);
    // Starts from the earlier counts so that untouched tables keep theirs: with 2 unreadable
    // trades before and only prices changed, trades stays 2 and prices is counted anew.
    UnreadableInvestmentRows out = last.value_or(UnreadableInvestmentRows {});
    // The rows are thrown away; the call is made for the count it writes through the pointer.
    // Zeroing first keeps the carried-over number out of the new one.
    if (stale(db.tables().investments()))
        (void)store.investments(&(out.securities = 0));
    if (stale(db.tables().investmentTransactions()))
        (void)store.allInvestmentTransactions(&(out.trades = 0));
    if (stale(db.tables().investmentPrices()))
        (void)store.allInvestmentPrices(&(out.prices = 0));
    return out;
}

QList<InvestmentInfo> investmentsOf(db::AppDatabase &db)
{
    QList<InvestmentInfo> out;
    for (const db::Investment &i : db::InvestmentStore(db).investments())
        out.push_back({.id = i.id,
            .symbol = i.symbol,
            .name = i.name,
            .typeCode = int(i.type),
            .currencyId = i.currencyId,
            .quoteProvider = i.quoteProvider,
            .exchange = i.exchange,
            .linkSite = i.linkSite});
    return out;
}

QList<TradeInfo> tradesOf(db::AppDatabase &db)
{
    const QList<db::InvestmentTransaction> rows = db::InvestmentStore(db).allInvestmentTransactions();
    QList<TradeInfo> out;
    out.reserve(rows.size());
    for (const db::InvestmentTransaction &t : rows)
        out.push_back({.id = t.id,
            .investmentId = t.investmentId,
            .accountId = t.accountId,
            .date = t.date,
            .typeCode = int(t.type),
            .count = t.count,
            .price = t.price,
            .commission = t.commission,
            .dividend = t.dividend});
    return out;
}

// Depends on the store's order: the first row met for a security wins. Rows (7, day 3), (7, day
// 2), (9, day 1) give day 3 for 7 and day 1 for 9; in another order an old price would be kept
// without any error.
QHash<std::int64_t, PriceInfo> latestPricesOf(db::AppDatabase &db)
{
    QHash<std::int64_t, PriceInfo> out;
    for (const db::InvestmentPrice &p : db::InvestmentStore(db).allInvestmentPrices())
        if (!out.contains(p.investmentId)) // newest day first
            out.insert(p.investmentId,
                {.investmentId = p.investmentId, .date = p.date, .price = p.price, .change = p.change});
    return out;
}

// Keeps each row the store returns, in its order, because valuing a past day needs the older
// prices too.
QList<PriceInfo> priceHistoryOf(db::AppDatabase &db)
{
    QList<PriceInfo> out;
    for (const db::InvestmentPrice &p : db::InvestmentStore(db).allInvestmentPrices())
        out.push_back({.investmentId = p.investmentId, .date = p.date, .price = p.price, .change = p.change});
    return out;
}

QHash<std::int64_t, Decimal> cashByTradeOf(db::AppDatabase &db)
{
    return db::InvestmentStore(db).investmentCashAmounts();
}

// LedgerReader starts from this whole read and afterwards replaces only the parts that a change
// touches.
InvestmentData readInvestmentData(db::AppDatabase &db)
{
    return {.investments = investmentsOf(db),
        .trades = tradesOf(db),
        .latestPrices = latestPricesOf(db),
        .cashByTrade = cashByTradeOf(db)};
}

// Goes from trades to values in one call, so a new price repeats the work on the lots. Callers
// that keep the lots use openPositionsByAccount and valuePositions instead.
QHash<std::int64_t, Decimal> accountHoldingsValue(bool enabled, const InvestmentData &data,
    std::span<const AccountInfo> accounts, std::optional<std::int64_t> defaultCurrencyId,
    std::optional<std::int64_t> usdCurrencyId, const QList<FxRate> &rates, const SameCurrencyMap &same)
{
    QHash<std::int64_t, Decimal> out;
    if (!enabled || data.trades.isEmpty())
        return out;
    const PriceLookup price = [&](std::int64_t investmentId) -> std::optional<Decimal> {
        const auto it = data.latestPrices.constFind(investmentId);
        if (it == data.latestPrices.cend())
            return std::nullopt;
        return it->price;
    };
    for (auto &[account, value] : holdingsValueByAccount(accounts, defaultCurrencyId, data.cashByTrade,
             data.investments, usdCurrencyId, price, rates, same, data.trades))
        out.insert(account, std::move(value));
    return out;
}

// The one-day case of holdingsValuesAsOf. Taking front() holds even without trades, since that
// function returns one map per day.
QHash<std::int64_t, Decimal> holdingsValueAsOf(const HoldingsHistory &history,
    std::span<const AccountInfo> accounts, std::optional<std::int64_t> defaultCurrencyId,
    const QList<FxRate> &rates, const SameCurrencyMap &same, QDate asOf)
{
    return holdingsValuesAsOf(history, accounts, defaultCurrencyId, rates, same, std::span(&asOf, 1)).front();
}

QList<QHash<std::int64_t, Decimal>> holdingsValuesAsOf(const HoldingsHistory &history,
    std::span<const AccountInfo> accounts, std::optional<std::int64_t> defaultCurrencyId,
    const QList<FxRate> &rates, const SameCurrencyMap &same, std::span<const QDate> days)
{
    // Sized up front so that entry k belongs to days[k] on every path: three days without trades
    // give three empty maps, not an empty list.
    QList<QHash<std::int64_t, Decimal>> out(qsizetype(days.size()));
    if (history.trades.isEmpty() || days.empty())
        return out;
    const std::vector<std::vector<AccountPositions>> positions
        = openPositionsAtDays(accounts, defaultCurrencyId, history.cashByTrade, history.investments,
            history.usdCurrencyId, same, history.trades, days);
    // Lots and prices are those of the day, but the same rates serve all days, so a foreign
    // holding's past values do not reflect past exchange rates.
    for (std::size_t k = 0; k < days.size(); ++k)
        for (auto &[account, value] :
            valuePositions(positions[k], priceAsOf(history.prices, days[k]), rates, same))
            out[qsizetype(k)].insert(account, std::move(value));
    return out;
}

} // namespace tl
