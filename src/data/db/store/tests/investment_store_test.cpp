/*
 * Tests how prices, trades and securities are written, listed, deleted and restored through
 * InvestmentStore. SetUp adds one security, and the price helper and the trades refer to it.
 * Writes go through the store, except where a test sets deleted_at by plain SQL to get a deleted
 * row; results are read back from the store's lists or from the table itself.
 */
#include "entity_fixture.h"
#include "tl_store/investment_store.h"
#include "tl_store/store_failure.h"

using namespace tl;
using namespace tl::db;

namespace {

class InvestmentStoreTest : public EntityFixture {
protected:
    // The hook reads naturalUid at the time it is called, so a test can set it after construction.
    // That member is built after the base class, so the hook must not run during the base
    // constructor.
    InvestmentStoreTest()
        : EntityFixture(
            {.naturalKeyUids = {.price = [this](AppDatabase &, std::int64_t, QDate) { return naturalUid; }}})
    {
    }
    void SetUp() override
    {
        EntityFixture::SetUp();
        InvestmentsCompanion security;
        security.symbol = QStringLiteral("ABC");
        investment = InvestmentStore(db).addInvestment(security);
    }
    InvestmentStore store() { return InvestmentStore(db); }
    InvestmentPricesCompanion price(QDate day, const QString &value)
    {
        InvestmentPricesCompanion c;
        c.investmentId = investment;
        c.date = day;
        c.price = Decimal::parse(value);
        return c;
    }
    // Reads the table with no condition on deleted_at and in id order, so rows[0] is the row
    // inserted first.
    QList<InvestmentPrice> allPrices()
    {
        return selectRows(tables().investmentPrices(), QStringLiteral("ORDER BY id"));
    }

    std::int64_t investment = 0;
    std::optional<QString> naturalUid;
};

// The day and the security together identify a price: two upserts for 2 January leave one row with
// the later value 11.5. The companion carries no uid, so the row takes the one the hook supplies.
TEST_F(InvestmentStoreTest, ASecondPriceOfTheDayOverwritesTheFirstInPlace)
{
    naturalUid = QStringLiteral("natural-price-uid");
    store().upsertInvestmentPrice(price(QDate(2025, 1, 2), QStringLiteral("10")));
    store().upsertInvestmentPrice(price(QDate(2025, 1, 2), QStringLiteral("11.5")));
    const auto rows = allPrices();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].price, Decimal::parse("11.5"));
    EXPECT_EQ(rows[0].uid, QStringLiteral("natural-price-uid"));
}

// A uid already stored is the row's lasting identity: the second upsert changes the price to 12,
// but its other-uid is dropped.
TEST_F(InvestmentStoreTest, AnUpdateKeepsTheStoredUidOfASyncedRow)
{
    InvestmentPricesCompanion first = price(QDate(2025, 1, 2), QStringLiteral("10"));
    first.uid = std::optional<QString>(QStringLiteral("server-uid"));
    store().upsertInvestmentPrice(first);
    InvestmentPricesCompanion second = price(QDate(2025, 1, 2), QStringLiteral("12"));
    second.uid = std::optional<QString>(QStringLiteral("other-uid"));
    store().upsertInvestmentPrice(second);
    const auto rows = allPrices();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].uid, QStringLiteral("server-uid"));
    EXPECT_EQ(rows[0].price, Decimal(12));
}

TEST_F(InvestmentStoreTest, AnUpsertRevivesADeletedPriceOfTheDay)
{
    store().upsertInvestmentPrice(price(QDate(2025, 1, 2), QStringLiteral("10")));
    // Marks the row deleted behind the store's back. The next upsert for the same day must find
    // this row and clear the mark instead of adding a second one.
    exec(QStringLiteral("UPDATE investment_prices SET deleted_at = 5"));
    store().upsertInvestmentPrice(price(QDate(2025, 1, 2), QStringLiteral("13")));
    store().upsertInvestmentPrice(price(QDate(2025, 1, 3), QStringLiteral("14")));
    const auto rows = allPrices();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_FALSE(rows[0].deletedAt.has_value());
    EXPECT_EQ(rows[0].price, Decimal(13));
    EXPECT_EQ(rows[1].uid->size(), 32); // no natural-key uid: the column default
    // The list starts with the latest day, 3 January.
    const auto listed = store().allInvestmentPrices();
    EXPECT_EQ(listed[0].date, QDate(2025, 1, 3));
}

// With neither security nor day there is no key to look for, so the call throws before anything is
// written.
TEST_F(InvestmentStoreTest, AnUpsertNeedsTheSecurityAndTheDay)
{
    InvestmentPricesCompanion c;
    c.price = Decimal(1);
    EXPECT_THROW(store().upsertInvestmentPrice(c), std::invalid_argument);
    EXPECT_TRUE(allPrices().isEmpty());
}

// Three trades cover the cases: one linked to live cash, one to cash already deleted, and one with
// no link.
TEST_F(InvestmentStoreTest, DeletingATradeTakesItsCashTransactionAlong)
{
    const auto a = addAccount(QStringLiteral("Broker"));
    const auto cash = addTx({.account = a, .amount = QStringLiteral("-250.00")});
    const auto trashedCash = addTx({.account = a, .amount = QStringLiteral("-5")});
    exec(QStringLiteral("UPDATE transactions SET deleted_at = 3 WHERE id = ?"), {trashedCash});
    auto trade = [&](std::optional<std::int64_t> linked, QDate day) {
        InvestmentTransactionsCompanion c;
        c.investmentId = investment;
        c.accountId = a;
        c.date = day;
        c.type = 1;
        c.linkedTransactionId = detail::present(linked);
        return store().addInvestmentTransactionRaw(c);
    };
    const auto withCash = trade(cash, QDate(2025, 2, 1));
    const auto withTrashedCash = trade(trashedCash, QDate(2025, 1, 1));
    const auto alone = trade(std::nullopt, QDate(2025, 3, 1));

    const auto amounts = store().investmentCashAmounts();
    // Only the trade with live cash has an amount, and the -250.00 that left the account is
    // reported as a positive 250.
    ASSERT_EQ(amounts.size(), 1);
    EXPECT_EQ(amounts.value(withCash), Decimal(250));
    // Trades are listed by day: the one of 1 January comes first although it was added second.
    EXPECT_EQ(store().allInvestmentTransactions().value(0).id, withTrashedCash);

    // Deleting the unlinked trade must leave the cash alone; only deleting its own trade marks it.
    store().deleteInvestmentTransaction(alone);
    EXPECT_FALSE(transaction(cash).deletedAt.has_value());
    store().deleteInvestmentTransaction(withCash);
    EXPECT_TRUE(transaction(cash).deletedAt.has_value());
    EXPECT_EQ(store().allInvestmentTransactions().size(), 1);
    // An unknown id is reported and not silently ignored.
    EXPECT_THROW(store().deleteInvestmentTransaction(999), StoreStateFailure);
}

TEST_F(InvestmentStoreTest, SecuritiesGoToTheTrashAndBack)
{
    InvestmentsCompanion c;
    c.symbol = QStringLiteral("AAA");
    const auto first = store().addInvestment(c);
    InvestmentsCompanion rename;
    rename.name = QStringLiteral("Alpha");
    // Only the name is set in this companion; the symbol left unset keeps its value, as the last
    // check shows with AAA.
    store().updateInvestment(first, rename);
    EXPECT_EQ(store().investments().value(0).name, QStringLiteral("Alpha"));
    store().deleteInvestment(first);
    // What remains is the ABC security from SetUp.
    EXPECT_EQ(store().investments().size(), 1);
    store().restoreInvestment(first);
    EXPECT_EQ(store().investments().value(0).symbol, QStringLiteral("AAA"));
}

} // namespace
