#pragma once

// A security and its trades written as the trade dialog writes them: each
// trade with its cash entry, through the investment service. On the
// document's database thread; for tests that link the data services.
#include "tl_data_services/investment_service.h"
#include "tl_schema/companions.h"
#include "tl_store/investment_store.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>

namespace tl::test_support {

struct TradeAt {
    InvestmentTransactionType type = InvestmentTransactionType::buy;
    int count = 0;
    int price = 0;
};

// The new security's id; a refused trade fails the test.
inline std::int64_t tradeSecurity(db::AppDatabase &d, std::int64_t accountId, QDate day,
    std::initializer_list<TradeAt> trades, const QString &symbol = QStringLiteral("NWGE"))
{
    db::InvestmentsCompanion values;
    values.symbol = symbol;
    values.name = QStringLiteral("Northwind Global Equity");
    const std::int64_t fund = db::InvestmentStore(d).addInvestment(values);
    db::InvestmentService service(d);
    for (const TradeAt &t : trades) {
        db::NewTrade trade;
        trade.accountId = accountId;
        trade.date = day;
        trade.investmentId = fund;
        trade.symbol = symbol;
        trade.type = t.type;
        trade.count = Decimal(t.count);
        trade.price = Decimal(t.price);
        EXPECT_TRUE(service.addInvestmentTransaction(trade).hasValue());
    }
    return fund;
}

// A security's closing price on each given day.
inline void priceSecurity(
    db::AppDatabase &d, std::int64_t investmentId, std::initializer_list<std::pair<QDate, int>> prices)
{
    db::InvestmentStore store(d);
    for (const auto &[day, price] : prices) {
        db::InvestmentPricesCompanion p;
        p.investmentId = investmentId;
        p.date = day;
        p.price = Decimal(price);
        store.upsertInvestmentPrice(p);
    }
}

} // namespace tl::test_support
