#pragma once

#include "tl_core/async/async_value.h"
#include "tl_core/async/cells.h"
#include "tl_core/finance/account_value.h"
#include "tl_core/finance/currency_identity.h"
#include "tl_core/finance/holdings.h"
#include "tl_core/money/currency_info.h"
#include "tl_core/money/money_style.h"
#include "tl_state/investment_data.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QSet>

#include <cstdint>
#include <optional>

namespace tl {

class DocumentDatabase;

template<class T> using InvestmentSequence = SequenceCell<T, DocumentDatabase *>;

// What conversions and styles read of the document's currencies: its rows,
// the base and the lowest "USD" row.
struct CurrencyFacts {
    QList<CurrencyInfo> currencies = {}; // by id
    std::optional<std::int64_t> defaultCurrencyId = {};
    std::optional<std::int64_t> usdCurrencyId = {};
    friend bool operator==(const CurrencyFacts &, const CurrencyFacts &) = default;
};

// Account id → own currency id, for every account, deleted ones too.
using AccountCurrencyIds = QHash<std::int64_t, std::optional<std::int64_t>>;

// The open document's securities, trades, prices, rates and currencies as
// cells, each re-read after every commit to a table it reads and rebuilt on
// the next document; and what is derived from them.
class InvestmentCells {
public:
    explicit InvestmentCells(Cell<DocumentDatabase *> &database, Cell<NumberMarks> &marks);
    InvestmentCells(const InvestmentCells &) = delete;
    InvestmentCells &operator=(const InvestmentCells &) = delete;

    [[nodiscard]] InvestmentSequence<QList<InvestmentInfo>> &investments() { return m_investments; }
    [[nodiscard]] InvestmentSequence<QList<TradeInfo>> &investmentTransactions() { return m_trades; }
    [[nodiscard]] InvestmentSequence<QHash<std::int64_t, PriceInfo>> &latestInvestmentPrices()
    {
        return m_prices;
    }
    // Every live price row, newest day first: what past days are valued at.
    [[nodiscard]] InvestmentSequence<QList<PriceInfo>> &investmentPriceHistory() { return m_priceHistory; }
    // Trade id → the absolute amount of its live cash entry; re-read after
    // trades or transactions change, any number of commits during a read
    // giving one more read.
    [[nodiscard]] InvestmentSequence<QHash<std::int64_t, Decimal>> &investmentCashAmounts() { return m_cash; }
    [[nodiscard]] InvestmentSequence<CurrencyFacts> &currencyFacts() { return m_currencies; }
    [[nodiscard]] InvestmentSequence<AccountCurrencyIds> &accountCurrencyIds() { return m_accounts; }
    // The latest rate of each pair, typed ones winning; not yet canonical.
    [[nodiscard]] InvestmentSequence<QList<FxRate>> &latestFxRates() { return m_rates; }
    // The securities, trades and prices left out of the reads above; read
    // again after a commit to any of their tables.
    [[nodiscard]] InvestmentSequence<UnreadableInvestmentRows> &unreadableRows() { return m_unreadable; }

    [[nodiscard]] Cell<SameCurrencyMap> &sameCurrencyIds() { return m_same; }
    // The base currency: the stored choice, else the lowest currency id.
    [[nodiscard]] Cell<std::optional<std::int64_t>> &defaultCurrency() { return m_default; }
    // The new base at once; its choice stored with its time and queued for sync.
    QCoro::Task<void> setDefaultCurrency(std::int64_t currencyId);
    // Pending until the currencies are read.
    [[nodiscard]] Cell<DocumentMoneyStyles> &documentMoneyStyles() { return m_styles; }
    [[nodiscard]] Cell<MoneyStyle> &baseMoneyStyle() { return m_baseStyle; }
    [[nodiscard]] Cell<AccountCurrencyMap> &investmentAccountCurrencies() { return m_accountCurrencies; }
    // Whether holdings values are added to investment account balances:
    // the stored setting, or the value just set.
    [[nodiscard]] Cell<AsyncValue<bool>> &addInvestmentValue() { return m_addValue; }
    // The new value at once; written to the document, and on a failed write
    // the stored value again and the failure thrown to the caller.
    QCoro::Task<void> setAddInvestmentValue(bool on);
    [[nodiscard]] Cell<QHash<std::int64_t, Decimal>> &accountHoldingsValue() { return m_holdingsValue; }

private:
    Cell<DocumentDatabase *> &m_database;
    InvestmentSequence<QList<InvestmentInfo>> m_investments;
    InvestmentSequence<QList<TradeInfo>> m_trades;
    InvestmentSequence<QHash<std::int64_t, PriceInfo>> m_prices;
    InvestmentSequence<QList<PriceInfo>> m_priceHistory;
    InvestmentSequence<QHash<std::int64_t, Decimal>> m_cash;
    InvestmentSequence<CurrencyFacts> m_currencies;
    InvestmentSequence<AccountCurrencyIds> m_accounts;
    InvestmentSequence<QList<FxRate>> m_rates;
    InvestmentSequence<UnreadableInvestmentRows> m_unreadable;
    AsyncCell<bool, DocumentDatabase *> m_storedAddValue;
    // The value set on this document, until another document opens.
    SettableCell<std::optional<std::pair<DocumentDatabase *, bool>>> m_addValueSet {std::nullopt};
    SettableCell<std::optional<std::pair<DocumentDatabase *, std::int64_t>>> m_defaultSet {std::nullopt};
    ValueCell<SameCurrencyMap> m_same;
    ValueCell<std::optional<std::int64_t>> m_default;
    ValueCell<DocumentMoneyStyles> m_styles;
    ValueCell<MoneyStyle> m_baseStyle;
    ValueCell<AccountCurrencyMap> m_accountCurrencies;
    ValueCell<AsyncValue<bool>> m_addValue;
    // The open lots by account; none while the value is off or unread.
    ValueCell<std::optional<std::vector<AccountPositions>>> m_positions;
    ValueCell<QHash<std::int64_t, Decimal>> m_holdingsValue;
};

} // namespace tl
