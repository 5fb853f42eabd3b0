// The categories' budget figures as a watch keeps them after each kind of
// transaction write: the same as a fresh read of the document gives.
#include "tl_state/category_lists.h"

#include "tl_core/time/clock.h"
#include "tl_document/document_database.h"
#include "tl_document/document_database_calls.h"
#include "tl_store/account_store.h"
#include "tl_store/app_database.h"
#include "tl_store/category_store.h"
#include "tl_store/database_thread.h"
#include "tl_store/portfolio_store.h"
#include "tl_store/transaction_store.h"
#include "tl_testing/await.h"
#include "tl_testing/spin_until.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace tl {
namespace {

using test_support::await;
using test_support::spinUntil;

// Keeps one long-lived watch on the category listing while the tests write transactions on the
// database thread. Member order matters: the directory and clock must exist before the thread
// opens its file, and the watch handle is declared after the lists, database and thread, so it is
// destroyed before them.
class CategoryFiguresTest : public ::testing::Test {
protected:
    CategoryFiguresTest()
    {
        // The ids are filled in on the database thread; awaiting the job makes them ready before
        // the watch starts and before a test body uses them.
        await(database.run([this](db::AppDatabase &d) {
            db::AccountStore accounts(d);
            checking = accounts.addAccount(Decimal(0), QStringLiteral("Checking"));
            savings = accounts.addAccount(Decimal(0), QStringLiteral("Savings"));
            db::CategoryStore categories(d);
            food = categories.getOrCreateCategory(QStringLiteral("Food"));
            // The period decides which rows count: Food sums the month of the clock's date,
            // December 2026, and Car:Fuel the whole of 2026.
            categories.setCategoryBudget(food, Decimal(-400), BudgetPeriod::oneMonth);
            fuel = categories.getOrCreateCategory(QStringLiteral("Car:Fuel"));
            categories.setCategoryBudget(fuel, Decimal(-1200), BudgetPeriod::oneYear);
            db::TransactionStore store(d);
            // Row i is dated 5 * i days before 1 December and has the amount 10 + i, so i = 39
            // falls on 20 May with 49. Odd rows are food, even rows fuel, and only row 0 lies in
            // December.
            for (int i = 0; i < 40; ++i)
                ids.push_back(store.addTransaction({.accountId = i % 3 ? checking : savings,
                    .date = QDate(2026, 12, 1).addDays(-(i * 5)),
                    .type = TransactionType::withdrawal,
                    .amount = Decimal(10 + i),
                    .categoryId = i % 2 ? food : fuel}));
        }));
        watched = lists.categories(portfolio());
        // EXPECT and not ASSERT, because a fatal assertion returns from its function and cannot be
        // used in a constructor.
        EXPECT_TRUE(spinUntil([&] { return watched->value().hasData(); }));
    }

    std::int64_t portfolio()
    {
        return await(database.run([](db::AppDatabase &d) { return db::PortfolioStore(d).ensureMainPortfolio(); }));
    }

    // Returns a copy, so the figures outlive the temporary value they are read from.
    static std::vector<BudgetFigure> figuresOf(const CategoryListing &listing) { return listing.figures; }

    // Writes, waits for the watch, and compares it with a fresh read.
    void expectAfter(const std::function<void(db::AppDatabase &)> &write)
    {
        const std::vector<BudgetFigure> before = figuresOf(*watched->value().dataOrNull());
        await(database.run([write](db::AppDatabase &d) { d.transaction([&] { write(d); }); }));
        // The write must change at least one figure, or this wait cannot succeed. A failed ASSERT
        // leaves only this helper; the calling test goes on.
        ASSERT_TRUE(spinUntil([&] { return figuresOf(*watched->value().dataOrNull()) != before; }));
        // A second CategoryLists over the same database and clock has to do its own read, which
        // gives the comparison an independent result for the same day.
        CategoryLists fresh(open, clock);
        const auto read = fresh.categories(portfolio());
        ASSERT_TRUE(spinUntil([&] { return read->value().hasData(); }));
        EXPECT_EQ(figuresOf(*watched->value().dataOrNull()), figuresOf(*read->value().dataOrNull()));
    }

    Decimal actualOf(const QString &path)
    {
        // Kept: the loop reads into the value, not into a temporary.
        const auto value = watched->value();
        for (const BudgetFigure &f : value.dataOrNull()->figures)
            if (f.path == path)
                return f.actual;
        // An amount that no test expects, so an absent path cannot pass for a category with
        // nothing spent.
        return Decimal(999999);
    }

    QTemporaryDir dir;
    ManualClock clock {QDateTime(QDate(2026, 12, 15), QTime(9, 0), Qt::LocalTime)};
    db::DatabaseThread thread {db::AppDatabase::forFile(dir.filePath(QStringLiteral("c.tldb")), clock)};
    ThreadDocumentDatabase database {thread};
    SettableCell<DocumentDatabase *> open {&database};
    CategoryLists lists {open, clock};
    DocumentReads<std::int64_t, CategoryListing>::Handle watched;
    std::int64_t checking = 0, savings = 0, food = 0, fuel = 0;
    QList<std::int64_t> ids;
};

TEST_F(CategoryFiguresTest, EveryKindOfTransactionWriteShowsAsAFreshReadGivesIt)
{
    // This month holds one row, fuel; the year every even one, 580 in all.
    EXPECT_EQ(actualOf(QStringLiteral("Food")), Decimal(0));
    // The 20 even rows run 10, 12, up to 48, averaging 29: 580 in all, negative because they are
    // withdrawals.
    EXPECT_EQ(actualOf(QStringLiteral("Car:Fuel")), Decimal(-580));
    expectAfter([&](db::AppDatabase &d) {
        // Row 1 was 11 on 26 November, outside Food's month. The new date brings it in with the
        // new amount, so Food goes from 0 to -70.
        db::TransactionStore(d).updateTransaction(ids[1],
            {.accountId = checking,
                .date = QDate(2026, 12, 10),
                .type = TransactionType::withdrawal,
                .amount = Decimal(70),
                .categoryId = food});
    });
    EXPECT_EQ(actualOf(QStringLiteral("Food")), Decimal(-70));
    // Lines take over from the transaction's own category, a transfer line counting none.
    expectAfter([&](db::AppDatabase &d) {
        // Row 0 was a fuel withdrawal of 10. Split amounts carry their own sign, and -6 and -4 add
        // up to that withdrawal.
        db::TransactionStore(d).replaceSplits(ids[0],
            {{.categoryId = food, .amount = Decimal(-6)}, {.transferAccountId = savings, .amount = Decimal(-4)}});
    });
    EXPECT_EQ(actualOf(QStringLiteral("Food")), Decimal(-76));
    // Fuel loses the full 10 of row 0, from 580 to 570, although only 6 of it went to another
    // category.
    EXPECT_EQ(actualOf(QStringLiteral("Car:Fuel")), Decimal(-570));
    expectAfter([&](db::AppDatabase &d) { db::TransactionStore(d).deleteTransaction(ids[1]); });
    // Only the split line of -6 is left: -76 less the deleted -70.
    EXPECT_EQ(actualOf(QStringLiteral("Food")), Decimal(-6));
    expectAfter([&](db::AppDatabase &d) {
        (void)db::TransactionStore(d).addTransaction({.accountId = savings,
            .date = QDate(2026, 12, 14),
            .type = TransactionType::deposit,
            .amount = Decimal(5),
            .categoryId = food});
    });
    // A deposit counts against the spending in its category: -6 + 5 = -1.
    EXPECT_EQ(actualOf(QStringLiteral("Food")), Decimal(-1));
    // The year's fuel, across the parent path too, after a move to another year.
    expectAfter([&](db::AppDatabase &d) {
        // Account, amount and category stay as they were; only the date moves, to the last day
        // before the budget year, so the row's 12 leave the sum: 570 - 12 = 558.
        db::TransactionStore(d).updateTransaction(ids[2],
            {.accountId = checking,
                .date = QDate(2025, 12, 31),
                .type = TransactionType::withdrawal,
                .amount = Decimal(12),
                .categoryId = fuel});
    });
    EXPECT_EQ(actualOf(QStringLiteral("Car:Fuel")), Decimal(-558));
}

} // namespace
} // namespace tl
