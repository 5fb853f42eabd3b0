// Trades written with their cash entries, and the cash plan of a trade that
// crosses currencies.
#include "services_fixture.h"

#include "tl_core/message_ids.h"
#include "tl_data_services/investment_service.h"
#include "tl_schema/converters.h"

using namespace tl;
using namespace tl::db;

namespace investment_service_test {

using T = InvestmentTransactionType;
// These must match the ids that the fixture's constructor gives the currencies.
constexpr std::int64_t USD = 1, EUR = 2, JPY = 3;

// Parsing from text keeps amounts such as 100.005 exact, which a double could not.
Decimal dec(const char *text)
{
    return Decimal::parse(std::string_view(text));
}

// Every test starts with three currencies, one dollar account, one euro account and a security
// priced in dollars. Trading that security in the euro account is what makes a trade cross
// currencies.
class InvestmentServiceTest : public ServicesFixture {
protected:
    InvestmentServiceTest()
    {
        insert(QStringLiteral("INSERT INTO currencies (id, code, name) VALUES (1, 'USD', 'Dollar')"));
        insert(QStringLiteral("INSERT INTO currencies (id, code, name) VALUES (2, 'EUR', 'Euro')"));
        insert(QStringLiteral(
            "INSERT INTO currencies (id, code, name, decimal_places) VALUES (3, 'JPY', 'Yen', 0)"));
        // Makes the dollar the document's default, which the style lookup falls back on for an
        // unknown account.
        db.setSetting(QStringLiteral("document.defaultCurrencyId"), QStringLiteral("1"));
        usdAccount = accountIn(USD);
        eurAccount = accountIn(EUR);
        usdStock = security(USD);
    }
    std::int64_t accountIn(std::int64_t currency)
    {
        const std::int64_t id = addAccount(QStringLiteral("Broker"));
        exec(QStringLiteral("UPDATE accounts SET currency_id = ? WHERE id = ?"), {currency, id});
        return id;
    }
    std::int64_t security(std::optional<std::int64_t> currency)
    {
        return currency
            ? insert(QStringLiteral("INSERT INTO investments (symbol, currency_id) VALUES ('XYZ', %1)")
                         .arg(*currency))
            : insert(QStringLiteral("INSERT INTO investments (symbol) VALUES ('XYZ')"));
    }
    // Stores one direction only, dated before the trades of 1 May 2024. A test that needs the
    // opposite direction relies on the service to invert it.
    void rate(std::int64_t from, std::int64_t to, const char *value)
    {
        exec(QStringLiteral("INSERT INTO exchange_rates (from_currency_id, to_currency_id, date, rate) "
                            "VALUES (?, ?, ?, ?)"),
            {from, to, CalendarDayConverter::toSql(QDate(2024, 1, 1)), QString::fromLatin1(value)});
    }
    // A purchase of the dollar security with just the fields the tests vary. Other kinds of trade
    // start from it and change the type.
    NewTrade buy(std::int64_t account, const char *count, const char *price, const char *commission = "0")
    {
        return {.accountId = account,
            .date = QDate(2024, 5, 1),
            .investmentId = usdStock,
            .symbol = QStringLiteral("XYZ"),
            .type = T::buy,
            .count = dec(count),
            .price = dec(price),
            .commission = dec(commission)};
    }
    // Follows the trade's link to its cash entry, so it also proves that the two rows are joined.
    // The column name goes into the SQL text because a name cannot be bound as a parameter.
    std::optional<QString> cashOf(std::int64_t trade, const char *column)
    {
        return textAt(QStringLiteral("SELECT t.%1 FROM transactions t JOIN investment_transactions i ON "
                                     "i.linked_transaction_id = t.id WHERE i.id = ?")
                          .arg(QLatin1String(column)),
            {trade});
    }
    InvestmentService service {db};
    std::int64_t usdAccount = 0, eurAccount = 0, usdStock = 0;
};

TEST_F(InvestmentServiceTest, ATradeAndItsCashEntryInTheAccount)
{
    const auto bought = service.addInvestmentTransaction(buy(usdAccount, "10", "12.5", "1"));
    ASSERT_TRUE(bought.hasValue());
    // 10 × 12.5 plus the commission of 1 is 126. The amount is stored positive, and the withdrawal
    // type carries the direction.
    EXPECT_EQ(cashOf(bought->tradeId, "amount"), std::optional(QStringLiteral("126")));
    EXPECT_EQ(cashOf(bought->tradeId, "comment"), std::optional(QStringLiteral("Buy 10 XYZ")));
    // Needs no WHERE clause because this is still the only transaction.
    EXPECT_EQ(intAt(QStringLiteral("SELECT type FROM transactions")), code(TransactionType::withdrawal));

    NewTrade sale = buy(usdAccount, "3", "10.123");
    sale.type = T::sell;
    // Without a symbol the comment falls back to the word "investment".
    sale.symbol.clear();
    const auto sold = service.addInvestmentTransaction(sale);
    // 3 × 10.123 is 30.369, kept in full: a trade within one currency is not rounded to the
    // currency's two places.
    EXPECT_EQ(cashOf(sold->tradeId, "amount"), std::optional(QStringLiteral("30.369")));
    EXPECT_EQ(cashOf(sold->tradeId, "comment"), std::optional(QStringLiteral("Sell 3 investment")));

    // The dividend of 5 is used up by the commission of 5, so no cash moves.
    NewTrade dividend = buy(usdAccount, "0", "0", "5");
    dividend.type = T::dividend;
    dividend.dividend = dec("5");
    NewTrade added = buy(usdAccount, "4", "9", "2");
    // Adding shares moves no cash either, even with a price and a commission given.
    added.type = T::add;
    // Both trades must be written, but with no cash entry linked, which reads here as -1.
    for (const NewTrade &none : {dividend, added}) {
        const auto written = service.addInvestmentTransaction(none);
        ASSERT_TRUE(written.hasValue());
        EXPECT_EQ(
            intAt(QStringLiteral("SELECT linked_transaction_id FROM investment_transactions WHERE id = ?"),
                {written->tradeId}),
            -1);
    }
    // Only the purchase and the sale produced cash entries.
    EXPECT_EQ(count(QStringLiteral("transactions")), 2);
}

TEST_F(InvestmentServiceTest, ACrossingTradeNeedsCashInTheAccountsCurrency)
{
    NewTrade trade = buy(eurAccount, "10", "10");
    // The cash given is in euros and is what gets booked, not the trade's 100 dollars. It is
    // rounded to the account's two places, and the half goes up to 100.01.
    trade.cashAmount = dec("100.005");
    const auto booked = service.addInvestmentTransaction(trade);
    ASSERT_TRUE(booked.hasValue());
    EXPECT_EQ(cashOf(booked->tradeId, "amount"), std::optional(QStringLiteral("100.01")));

    struct Case {
        std::optional<Decimal> cash;
        MessageId refusal;
    };
    // A positive amount that rounds to 0.00 has its own refusal, while a missing and a negative
    // amount share one.
    const Case cases[] = {{dec("0.004"), MessageId::tradeCashRoundsToZero},
        {std::nullopt, MessageId::tradeCashAmountNeeded}, {dec("-3"), MessageId::tradeCashAmountNeeded}};
    for (const Case &c : cases) {
        trade.cashAmount = c.cash;
        const auto refused = service.addInvestmentTransaction(trade);
        ASSERT_FALSE(refused.hasValue());
        EXPECT_EQ(refused.error().id(), c.refusal);
    }
    // One row in each table is the first booking, so the refused trades left neither a trade nor a
    // cash entry behind.
    EXPECT_EQ(count(QStringLiteral("investment_transactions")), 1);
    EXPECT_EQ(count(QStringLiteral("transactions")), 1);
}

TEST_F(InvestmentServiceTest, AnImportedCrossingTradeIsConvertedWhenItCanBe)
{
    NewTrade trade = buy(eurAccount, "10", "100");
    // With no rate stored yet, this flag lets the trade through: the 1000 dollars are booked as
    // 1000 in the euro account, and the result says so.
    trade.allowUnconverted = true;
    const auto unconverted = service.addInvestmentTransaction(trade);
    ASSERT_TRUE(unconverted.hasValue());
    EXPECT_TRUE(unconverted->bookedUnconverted);
    EXPECT_EQ(cashOf(unconverted->tradeId, "amount"), std::optional(QStringLiteral("1000")));

    // The rate is added only now because the first booking had to find none. The same trade then
    // gives 1000 × 0.9 = 900 and is no longer flagged.
    rate(USD, EUR, "0.9");
    const auto converted = service.addInvestmentTransaction(trade);
    ASSERT_TRUE(converted.hasValue());
    EXPECT_FALSE(converted->bookedUnconverted);
    EXPECT_EQ(cashOf(converted->tradeId, "amount"), std::optional(QStringLiteral("900")));
}

TEST_F(InvestmentServiceTest, PlansTheCashOfATrade)
{
    // The commission of 1 comes before the count of 10 in the arguments. A purchase lowers the
    // cash, so the effect is -(10 × 12.5 + 1) = -126.
    EXPECT_EQ(service.planCash(usdAccount, dec("1"), dec("10"), dec("0"), usdStock, dec("12.5"), T::buy),
        (TradeCashPlan {.cashEffect = dec("-126")}));
    // An account that does not exist is planned as if no currencies were crossed.
    EXPECT_EQ(service.planCash(999, dec("1"), dec("10"), dec("0"), usdStock, dec("12.5"), T::buy),
        (TradeCashPlan {.cashEffect = dec("-126")}));
    // The currencies differ but no rate exists, so the plan reports the crossing and leaves
    // convertedCash unset.
    EXPECT_EQ(service.planCash(eurAccount, dec("0"), dec("10"), dec("0"), usdStock, dec("12.5"), T::buy),
        (TradeCashPlan {.cashEffect = dec("-125"), .crossCurrency = true, .accountDecimalPlaces = 2}));
    // With no cash to move, the plan notes the crossing but gives no decimal places for the
    // account.
    EXPECT_EQ(service.planCash(eurAccount, dec("0"), dec("1"), dec("0"), usdStock, dec("1"), T::add),
        (TradeCashPlan {.cashEffect = dec("0"), .crossCurrency = true}));
    // The stored rate runs from euro to dollar while the cash goes from dollar to euro, so it is
    // inverted: 125 / 1.25 = 100. convertedCash is positive even though the cash effect is
    // negative.
    rate(EUR, USD, "1.25");
    EXPECT_EQ(service.planCash(eurAccount, dec("0"), dec("10"), dec("0"), usdStock, dec("12.5"), T::buy),
        (TradeCashPlan {.cashEffect = dec("-125"),
            .crossCurrency = true,
            .convertedCash = dec("100"),
            .accountDecimalPlaces = 2}));
}

TEST_F(InvestmentServiceTest, TheAccountsStyleComesStraightFromTheStore)
{
    // The euro row was inserted without a symbol, so the sign is not taken from that row.
    EXPECT_EQ(accountMoneyStyleOf(db, eurAccount).symbol, QStringLiteral("€"));
    // An unknown account gets the style of the document's default currency.
    EXPECT_EQ(accountMoneyStyleOf(db, 999).code, QStringLiteral("USD"));
    const std::int64_t yen = accountIn(JPY);
    // Zero decimal places is a real setting and must not be replaced by a default.
    EXPECT_EQ(accountMoneyStyleOf(db, yen).decimalPlaces, 0);
}

} // namespace investment_service_test
