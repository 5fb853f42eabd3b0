#pragma once

#include "tl_core/enums.h"
#include "tl_core/expected.h"
#include "tl_core/finance/exchange.h"
#include "tl_core/message.h"
#include "tl_core/money/decimal.h"
#include "tl_core/money/money.h"
#include "tl_core/money/money_style.h"

#include <QDate>
#include <QString>

#include <cstdint>
#include <optional>
#include <span>

namespace tl::db {

class AppDatabase;

// The style of the account's currency read straight from the store; the
// no-currency style for a missing account or one without a styled currency.
[[nodiscard]] MoneyStyle accountMoneyStyleOf(
    AppDatabase &db, std::int64_t accountId, const NumberMarks &marks = {});

struct NewTrade {
    std::int64_t accountId = 0;
    QDate date = {};
    std::int64_t investmentId = 0;
    QString symbol = {}; // may be empty
    InvestmentTransactionType type = InvestmentTransactionType::buy;
    Decimal count = {};
    Decimal price = {};
    Decimal commission = {};
    Decimal dividend = {};
    // The cash in the account's currency, for a trade that crosses currencies.
    std::optional<Decimal> cashAmount = std::nullopt;
    // The older product's import: a crossing trade may come without it.
    bool allowUnconverted = false;
};

struct AddedTrade {
    std::int64_t tradeId = 0;
    // A crossing trade booked at the security's amount for want of a rate.
    bool bookedUnconverted = false;
    friend bool operator==(const AddedTrade &, const AddedTrade &) = default;
};

struct TradeCashPlan {
    Decimal cashEffect = {}; // in the security's currency; negative is paid out
    bool crossCurrency = false;
    std::optional<Decimal> convertedCash = std::nullopt;
    std::optional<int> accountDecimalPlaces = std::nullopt;
    friend bool operator==(const TradeCashPlan &, const TradeCashPlan &) = default;
};

// Writes trades with their cash entries. On the database's thread.
class InvestmentService {
public:
    explicit InvestmentService(AppDatabase &db)
        : m_db(db)
    {
    }

    // The trade and its cash entry in one transaction, or neither: a
    // crossing trade without a usable cash amount is refused.
    [[nodiscard]] Expected<AddedTrade, Message> addInvestmentTransaction(const NewTrade &trade);
    // What the trade would move in the account, converted at the latest
    // rate when it crosses currencies. Reads only.
    [[nodiscard]] TradeCashPlan planCash(std::int64_t accountId, const Decimal &commission,
        const Decimal &count, const Decimal &dividend, std::int64_t investmentId, const Decimal &price,
        InvestmentTransactionType type);

private:
    AppDatabase &m_db;
};

} // namespace tl::db
