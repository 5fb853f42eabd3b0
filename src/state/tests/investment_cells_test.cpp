// The investment cells of the application's state: holdings value per
// account from the document's securities, trades and prices, the setting
// that turns it off, and the document's money styles.
#include "tl_state/investment_cells.h"

#include "document_state_fixture.h"
#include "tl_core/time/clock.h"
#include "tl_document/document_database.h"
#include "tl_document/document_database_calls.h"
#include "tl_state/app_state.h"
#include "tl_state/view_preferences.h"
#include "tl_store/account_store.h"
#include "tl_store/currency_store.h"
#include "tl_store/database_thread.h"
#include "tl_store/investment_store.h"
#include "tl_store/transaction_store.h"
#include "tl_testing/spin_until.h"
#include "tl_testing/task_result.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tl {
namespace {

using test_support::resultOf;
using test_support::spinUntil;

using InvestmentCellsTest = test_support::DocumentStateFixture;

// Seeds one security in one account, then checks that the value uses the stored price and that
// both setters change their cells before their writes finish.
TEST_F(InvestmentCellsTest, HoldingsValueFollowsPricesAndTheSetting)
{
    InvestmentCells &cells = state.investments();
    // Read before any turn of the event loop, while the document's currency has not come back yet.
    EXPECT_TRUE(cells.baseMoneyStyle().value().pending);
    const std::int64_t account = onDb([](db::AppDatabase &d) {
        const std::int64_t eur = db::CurrencyStore(d).findOrCreateCurrency(QStringLiteral("EUR"));
        const std::int64_t a
            = db::AccountStore(d).addAccount(Decimal(0), QStringLiteral("Broker"), {.currencyId = eur});
        db::InvestmentStore store(d);
        db::InvestmentsCompanion security;
        security.symbol = QStringLiteral("XYZ");
        const std::int64_t xyz = store.addInvestment(security);
        db::InvestmentTransactionsCompanion trade;
        trade.investmentId = xyz;
        trade.accountId = a;
        trade.date = QDate(2026, 2, 1);
        trade.type = code(InvestmentTransactionType::buy);
        trade.count = Decimal(10);
        trade.price = Decimal(5);
        store.addInvestmentTransactionRaw(trade);
        db::InvestmentPricesCompanion price;
        price.investmentId = xyz;
        price.date = QDate(2026, 2, 3);
        // Differs from the trade price of 5 on purpose, so the total shows which of the two was
        // used.
        price.price = Decimal(7);
        store.upsertInvestmentPrice(price);
        return a;
    });
    using Values = QHash<std::int64_t, Decimal>;
    // 10 units at the price of 7 give 70; the trade price would give 50. The whole map is
    // compared, so an entry for another account would fail too.
    ASSERT_TRUE(spinUntil([&] {
        return cells.accountHoldingsValue().value() == Values {{account, Decimal(70)}};
    }));
    // No default has been chosen through the cells at this point, and the euro is the only
    // currency this test has added.
    EXPECT_EQ(cells.baseMoneyStyle().value().symbol, QStringLiteral("€"));

    // A new base at once, stored as the document's choice.
    const std::int64_t usd = onDb(
        [](db::AppDatabase &d) { return db::CurrencyStore(d).findOrCreateCurrency(QStringLiteral("USD")); });
    auto chosen = cells.setDefaultCurrency(usd);
    EXPECT_EQ(cells.defaultCurrency().value(), usd);
    ASSERT_TRUE(spinUntil([&] { return chosen.isReady(); }));
    resultOf(chosen);
    EXPECT_EQ(onDb([](db::AppDatabase &d) { return db::CurrencyStore(d).defaultCurrencyId(); }), usd);
    // The chosen id changes at once, but the symbol has to be looked up for it, so this one is
    // waited for.
    ASSERT_TRUE(spinUntil([&] { return cells.baseMoneyStyle().value().symbol == QStringLiteral("$"); }));

    // Off at once, before the write has landed; the document holds it after.
    auto off = cells.setAddInvestmentValue(false);
    // Off means no entries at all, not an entry of zero for the account.
    EXPECT_TRUE(cells.accountHoldingsValue().value().isEmpty());
    ASSERT_TRUE(spinUntil([&] { return off.isReady(); }));
    resultOf(off);
    EXPECT_EQ(onDb([](db::AppDatabase &d) { return d.getSetting(kAddInvestmentValueSetting); }),
        std::optional(QStringLiteral("false")));
}

// The setter shows the new value early, so a failed write has to undo it. The fake fails on
// demand.
TEST(InvestmentCells, AFailedWriteGoesBackToTheStoredValue)
{
    QTemporaryDir dir;
    test_support::FakeDocumentDatabase fake(dir.filePath(QStringLiteral("a.tldb")));
    // Both cells are declared before the investment cells built over them and so outlive them.
    SettableCell<DocumentDatabase *> open {&fake};
    SettableCell<NumberMarks> marks {NumberMarks {}};
    InvestmentCells cells(open, marks);
    // The first read has to succeed before failures are switched on, or there would be no stored
    // value to go back to.
    ASSERT_TRUE(spinUntil([&] { return cells.addInvestmentValue().value().dataOrNull() != nullptr; }));
    EXPECT_TRUE(*cells.addInvestmentValue().value().dataOrNull());

    fake.failRuns = true;
    auto failed = cells.setAddInvestmentValue(false);
    ASSERT_TRUE(spinUntil([&] { return failed.isReady(); }));
    EXPECT_THROW(resultOf(failed), std::runtime_error);
    // Read with no further wait: the old value is back by the time the task is ready.
    EXPECT_TRUE(*cells.addInvestmentValue().value().dataOrNull());
}

} // namespace
} // namespace tl
