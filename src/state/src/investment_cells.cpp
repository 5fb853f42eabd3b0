/*
 * Keeps the open document's investment data as cells that depend on one another and end in a
 * holdings value per account. Watched sequences read the tables through whichever DocumentDatabase
 * is current; derived cells combine their latest items into currency maps, money styles, open lots
 * and values. The default currency and the switch for adding investment value can also be set in
 * memory, each paired with the database it was set for. The setters store that pair first and
 * write the document afterwards.
 */
#include "tl_state/investment_cells.h"

#include "tl_data_services/base_currency.h"
#include "tl_document/document_database.h"
#include "tl_document/document_database_calls.h"
#include "tl_schema/select.h"
#include "tl_schema/table_registry.h"
#include "tl_store/app_database.h"
#include "tl_store/currency_store.h"
#include "tl_store/database_thread.h"

namespace tl {

using db::TableRegistry;

namespace {

// The first function picks the current database, the second opens a watch on it that runs `read`
// and delivers the result. With no document open there is no subscription, so nothing is
// delivered. The cell is captured by address and must outlive the sequence.
template<class T>
InvestmentSequence<T> watched(Cell<DocumentDatabase *> &database, QList<db::WatchedTable> tables,
    std::function<T(db::AppDatabase &)> read)
{
    return InvestmentSequence<T>([db = &database] { return db->value(); },
        [tables = std::move(tables), read = std::move(read)](
            DocumentDatabase *const &db, auto deliver) -> std::unique_ptr<Subscription> {
            if (!db)
                return nullptr;
            return db->watch<T>(tables, read, std::move(deliver));
        });
}

CurrencyFacts currencyFactsOf(db::AppDatabase &d)
{
    db::CurrencyStore store(d);
    CurrencyFacts facts;
    facts.currencies = store.currencyInfos();
    facts.defaultCurrencyId = store.defaultCurrencyId();
    facts.usdCurrencyId = store.usdCurrencyId();
    return facts;
}

// The ids as the accounts store them; m_accountCurrencies later resolves them against the default
// currency.
AccountCurrencyIds accountCurrencyIdsOf(db::AppDatabase &d)
{
    AccountCurrencyIds out;
    for (const db::Account &a : db::selectRows(d.tables().accounts(), QString()))
        out.insert(a.id, a.currencyId);
    return out;
}

// For readers that can work with an empty value while the cell has no item. Where "not read yet"
// must differ from "empty", item() is asked directly, as m_styles and m_positions do.
template<class T> T itemOr(InvestmentSequence<T> &cell, T fallback = {})
{
    return cell.item().value_or(std::move(fallback));
}

} // namespace

// Each watch has to list the tables its read depends on, or its cell goes stale after a write to
// the one left out. Trade cash, for instance, hangs on the plain transactions as well as on the
// trades.
InvestmentCells::InvestmentCells(Cell<DocumentDatabase *> &database, Cell<NumberMarks> &marks)
    : m_database(database)
    , m_investments(watched<QList<InvestmentInfo>>(database, {&TableRegistry::investments}, &investmentsOf))
    , m_trades(watched<QList<TradeInfo>>(database, {&TableRegistry::investmentTransactions}, &tradesOf))
    , m_prices(watched<QHash<std::int64_t, PriceInfo>>(
          database, {&TableRegistry::investmentPrices}, [](db::AppDatabase &d) { return latestPricesOf(d); }))
    , m_priceHistory(watched<QList<PriceInfo>>(database, {&TableRegistry::investmentPrices}, &priceHistoryOf))
    , m_cash(watched<QHash<std::int64_t, Decimal>>(
          database, {&TableRegistry::investmentTransactions, &TableRegistry::transactions}, &cashByTradeOf))
    , m_currencies(watched<CurrencyFacts>(
          database, {&TableRegistry::currencies, &TableRegistry::settings}, &currencyFactsOf))
    , m_accounts(watched<AccountCurrencyIds>(database, {&TableRegistry::accounts}, &accountCurrencyIdsOf))
    , m_rates(watched<QList<FxRate>>(database, {&TableRegistry::exchangeRates, &TableRegistry::settings},
          [](db::AppDatabase &d) {
              // Built from the same two inputs as the ledger's rates, so both convert holdings
              // alike.
              db::CurrencyStore currencies(d);
              return tl::latestFxRates(currencies.liveRates(), currencies.loadManualRateKeysOrNone());
          }))
    , m_unreadable([db = &database] { return db->value(); },
          [](DocumentDatabase *const &db, auto deliver) -> std::unique_ptr<Subscription> {
              if (!db)
                  return nullptr;
              // The counts of the last run, per watch; none after a failed one.
              auto last = std::make_shared<std::optional<UnreadableInvestmentRows>>();
              return db->watchChanges<UnreadableInvestmentRows>(
                  {&TableRegistry::investments, &TableRegistry::investmentTransactions,
                      &TableRegistry::investmentPrices},
                  [last](db::AppDatabase &d, const db::PendingChanges &pending) {
                      // Emptied before counting and filled after it: if the count throws, the next
                      // run finds no earlier numbers and counts all three tables, instead of
                      // carrying over counts that missed a change.
                      const std::optional<UnreadableInvestmentRows> before
                          = std::exchange(*last, std::nullopt);
                      *last = unreadableInvestmentRowsOf(d, pending, before);
                      return **last;
                  },
                  std::move(deliver));
          })
    , m_storedAddValue([db = &database] { return db->value(); },
          [](DocumentDatabase *db) -> QCoro::Task<bool> {
              // No table is watched here; a switch made through setAddInvestmentValue reaches
              // m_addValue by way of m_addValueSet.
              co_return co_await db->run([](db::AppDatabase &d) {
                  return addInvestmentValueEnabled(d.getSetting(kAddInvestmentValueSetting));
              });
          })
    , m_same([this] { return sameCurrencyIdsOf(itemOr(m_currencies).currencies); })
    , m_default([this]() -> std::optional<std::int64_t> {
        // A choice holds only for the database it was made on. Set in document A and read with
        // document B open, the pointers differ and B's stored default is used.
        const auto set = m_defaultSet.value();
        if (set && set->first == m_database.value())
            return set->second;
        return itemOr(m_currencies).defaultCurrencyId;
    })
    , m_styles([this, &marks] {
        // An empty currency list would look like a document without currencies, so an unread one
        // gets the pending style instead.
        const std::optional<CurrencyFacts> facts = m_currencies.item();
        if (!facts)
            return DocumentMoneyStyles {.noCurrency = MoneyStyle::pendingStyle()};
        return tl::documentMoneyStyles(facts->currencies, m_default.value(), marks.value());
    })
    , m_baseStyle([this] {
        const DocumentMoneyStyles styles = m_styles.value();
        return styleOfCurrency(styles.byCurrencyId, m_default.value(), styles.noCurrency);
    })
    , m_accountCurrencies([this] {
        const CurrencyFacts facts = itemOr(m_currencies);
        const SameCurrencyMap same = m_same.value();
        AccountCurrencyMap out;
        const AccountCurrencyIds accounts = itemOr(m_accounts);
        for (auto it = accounts.cbegin(); it != accounts.cend(); ++it)
            out.insert(
                it.key(), effectiveAccountCurrencyId(*it, m_default.value(), facts.usdCurrencyId, same));
        return out;
    })
    , m_addValue([this] {
        // The value set in memory comes as ready data, even if the stored one is still loading.
        const auto set = m_addValueSet.value();
        if (set && set->first == m_database.value())
            return AsyncValue<bool>::data(set->second);
        return m_storedAddValue.value();
    })
    , m_positions([this]() -> std::optional<std::vector<AccountPositions>> {
        // Only a known false stops here. Without data yet, the lots are worked out as if the
        // switch were on, which is also how a setting that was never stored reads.
        const AsyncValue<bool> on = m_addValue.value();
        if (const bool *value = on.dataOrNull(); value && !*value)
            return std::nullopt;
        const auto investments = m_investments.item();
        const auto trades = m_trades.item();
        const auto accounts = m_accounts.item();
        if (!investments || !trades || !accounts || trades->isEmpty())
            return std::nullopt;
        // Currencies and cash do not hold the lots back: until they are read, empty values stand
        // in, and their arrival works the lots out again.
        const CurrencyFacts facts = itemOr(m_currencies);
        std::vector<AccountInfo> infos;
        for (auto it = accounts->cbegin(); it != accounts->cend(); ++it)
            infos.push_back({.id = it.key(), .currencyId = *it});
        return openPositionsByAccount(infos, m_default.value(), itemOr(m_cash), *investments,
            facts.usdCurrencyId, m_same.value(), *trades);
    })
    , m_holdingsValue([this] {
        // A new price re-values the kept lots; they are worked out again
        // only when trades, securities, their cash or the currencies change.
        const std::optional<std::vector<AccountPositions>> positions = m_positions.value();
        const auto prices = m_prices.item();
        QHash<std::int64_t, Decimal> out;
        if (!positions || !prices)
            return out;
        // A security without a price yields nullopt, not zero, so valuePositions can tell an
        // unknown price from a worthless holding.
        const PriceLookup price = [&prices](std::int64_t investmentId) -> std::optional<Decimal> {
            const auto it = prices->constFind(investmentId);
            return it == prices->cend() ? std::nullopt : std::optional<Decimal>(it->price);
        };
        for (auto &[account, value] : valuePositions(*positions, price, itemOr(m_rates), m_same.value()))
            out.insert(account, std::move(value));
        return out;
    })
{
}

QCoro::Task<void> InvestmentCells::setDefaultCurrency(std::int64_t currencyId)
{
    DocumentDatabase *db = m_database.value();
    if (!db)
        co_return;
    // Set before the write, so cells built on m_default follow at once instead of waiting for the
    // database.
    m_defaultSet.set(std::pair(db, currencyId));
    co_await db->run(
        [currencyId](db::AppDatabase &d) { db::BaseCurrencyChoice(d).chooseBaseCurrency(currencyId); });
}

QCoro::Task<void> InvestmentCells::setAddInvestmentValue(bool on)
{
    // Read once and kept: after the await another document may be open, and the write and the
    // restoring must both concern this one.
    DocumentDatabase *db = m_database.value();
    if (!db)
        co_return;
    const auto before = m_addValueSet.value();
    m_addValueSet.set(std::pair(db, on));
    // The new value shows while the write is still running. If the write throws, the earlier
    // choice returns, but only while the held choice belongs to this database; one made meanwhile
    // for another document stays.
    try {
        co_await db->run([on](db::AppDatabase &d) {
            // addInvestmentValueEnabled compares with exactly this "false", so the two spellings
            // must change together.
            d.setSetting(kAddInvestmentValueSetting, on ? QStringLiteral("true") : QStringLiteral("false"));
        });
    } catch (...) {
        // Back to what the document holds; the caller reports the failure.
        if (m_addValueSet.value() && m_addValueSet.value()->first == db)
            m_addValueSet.set(before);
        throw;
    }
}

} // namespace tl
