/*
 * Fills a database in a temporary directory through the stores, reads it back once as a search
 * corpus and once as the transaction store's list, and compares the two row by row. Corpus rows
 * point by slot number into separate lists of days, payees and categories, so the test resolves a
 * slot before it checks the name or day behind it.
 */
#include "tl_state/global_search.h"

#include "tl_core/time/clock.h"
#include "tl_sql/connection.h"
#include "tl_sql/statement.h"
#include "tl_store/account_store.h"
#include "tl_store/app_database.h"
#include "tl_store/category_store.h"
#include "tl_store/payee_store.h"
#include "tl_store/transaction_store.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tl {
namespace {

// The corpus reads its own narrow columns: it must keep exactly the rows the
// store's list reads, with the same days and amounts.
TEST(SearchCorpus, ReadsTheRowsTheStoreReadsWithTheirNamesLinesAndDays)
{
    QTemporaryDir dir;
    ManualClock clock;
    auto db = db::AppDatabase::forFile(dir.filePath(QStringLiteral("s.tldb")), clock);
    db->ensureSeeded();
    db::AccountStore accounts(*db);
    const std::int64_t checking = accounts.addAccount(Decimal(0), QStringLiteral("Checking"));
    const std::int64_t savings = accounts.addAccount(Decimal(0), QStringLiteral("Savings"));
    const std::int64_t payee = db::PayeeStore(*db).getOrCreatePayee(QStringLiteral("Corner Shop"));
    const std::int64_t food = db::CategoryStore(*db).getOrCreateCategory(QStringLiteral("Food"));
    const std::int64_t fuel = db::CategoryStore(*db).getOrCreateCategory(QStringLiteral("Fuel"));
    db::TransactionStore store(*db);
    const std::int64_t plain = store.addTransaction({.accountId = checking,
        .date = QDate(2026, 3, 1),
        .amount = Decimal::parse("-12.5"),
        .payeeId = payee,
        .categoryId = food,
        .number = QStringLiteral("A7"),
        .comment = QStringLiteral("Weekly SHOP")});
    const std::int64_t split = store.addTransaction(
        {.accountId = checking, .date = QDate(2026, 3, 2), .amount = Decimal(-40)});
    // One line with a category and one transfer line, -30 and -10, which add up to the
    // transaction's -40.
    store.replaceSplits(split,
        {{.categoryId = fuel, .amount = Decimal(-30)}, {.transferAccountId = savings, .amount = Decimal(-10)}});
    const std::int64_t transfer = store.addTransaction({.accountId = checking,
        .date = QDate(2026, 2, 28),
        .type = TransactionType::transfer,
        .amount = Decimal(-5),
        .transferAccountId = savings});
    // Stored first and deleted right after, so the row's absence below comes from the deletion.
    store.deleteTransaction(store.addTransaction(
        {.accountId = checking, .date = QDate(2026, 3, 3), .amount = Decimal(-1)}));
    // A row the store's list leaves out: no number for an amount.
    db->connection().exec("INSERT INTO transactions (account_id, date, type, amount) "
                          "VALUES (1, 1772359200, 2, 'lots')");

    const SearchCorpus corpus = readSearchCorpus(*db, 1);
    const QList<db::Transaction> listed = store.allTransactions();
    // Five rows were written; the deleted one and the one with 'lots' for an amount drop out of
    // both lists. The counts are asserted because the loop and the fixed indexes below need three
    // rows on each side.
    ASSERT_EQ(corpus.rows.size(), std::size_t(3));
    ASSERT_EQ(listed.size(), 3);
    for (std::size_t i = 0; i < corpus.rows.size(); ++i) {
        EXPECT_EQ(corpus.rows[i].id, listed[qsizetype(i)].id);
        EXPECT_EQ(corpus.rows[i].date, listed[qsizetype(i)].date);
        EXPECT_EQ(corpus.days[std::size_t(corpus.rows[i].daySlot)], listed[qsizetype(i)].date);
    }
    const SearchCorpus::Row &first = corpus.rows[0];
    // Rows come in the order they were added, not by day: the transfer of 28 February stands last.
    EXPECT_EQ(first.id, plain);
    EXPECT_EQ(corpus.payeeSlots[std::size_t(first.payeeSlot)].lower, QStringLiteral("corner shop"));
    EXPECT_EQ(corpus.categorySlots[std::size_t(first.categorySlot)].name, QStringLiteral("Food"));
    EXPECT_EQ(first.amount, Decimal::parse("-12.5"));
    EXPECT_EQ(first.amountAbs, Decimal::parse("12.5"));
    EXPECT_EQ(first.comment, QStringLiteral("Weekly SHOP"));
    EXPECT_EQ(first.commentLower, QStringLiteral("weekly shop"));
    EXPECT_EQ(first.numberLower, QStringLiteral("a7"));
    EXPECT_FALSE(first.hasSplits);
    const SearchCorpus::Row &second = corpus.rows[1];
    EXPECT_TRUE(second.hasSplits);
    ASSERT_EQ(second.splitEnd - second.splitBegin, 1); // the transfer line has no category
    // Two lookups: splitBegin gives a place in splitCategorySlots, and the number stored there is
    // the place of the name in categorySlots.
    EXPECT_EQ(corpus.categorySlots[std::size_t(corpus.splitCategorySlots[std::size_t(second.splitBegin)])].name,
        QStringLiteral("Fuel"));
    const SearchCorpus::Row &third = corpus.rows[2];
    EXPECT_EQ(third.id, transfer);
    EXPECT_TRUE(third.transfer);
    EXPECT_EQ(third.transferAccountId, savings);
    // -1 stands for no payee, so a reader must test the slot before using it as an index.
    EXPECT_EQ(third.payeeSlot, -1);
}

} // namespace
} // namespace tl
