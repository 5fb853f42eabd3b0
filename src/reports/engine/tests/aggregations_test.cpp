/*
 * Checks the report aggregations on small hand-made sets of transactions: totals by category and
 * payee, monthly tables, the transaction list and counts by day. The cases build rows with the
 * fixtures, run one aggregation and compare exact amounts and order. Many pass the result on to
 * the matching roll-up, or repeat the call with transfer sides or a filter changed, to show what
 * that input alone does.
 */
#include "tl_reports/aggregations.h"

#include "report_fixtures.h"

#include <gtest/gtest.h>

namespace tl::reports {
namespace {

using namespace testing;

const NamesById kCategories {{1, QStringLiteral("Home:Rent")}, {2, QStringLiteral("Home:Power")},
    {3, QStringLiteral("Food")}, {4, QStringLiteral("Salary")}};
const NamesById kPayees {{1, QStringLiteral("Landlord")}};

// Defaults to 10 March 2024 on account 1, so a case spells out only the values it depends on.
ReportTransaction categorised(std::int64_t id, TransactionType type, const char *amount,
    std::optional<std::int64_t> category, QDate date = QDate(2024, 3, 10), std::int64_t account = 1)
{
    ReportTransaction t = txn(id, account, type, amount, date);
    t.categoryId = category;
    return t;
}

QStringList namesOf(const QList<CategoryTotal> &totals)
{
    QStringList out;
    for (const CategoryTotal &t : totals)
        out.push_back(t.name);
    return out;
}

TEST(CategoryTotals, SortByTheSizeOfTheNetAndRollUp)
{
    BaseConverter c = sameCurrency();
    const Rows<ReportTransaction> rows {
        categorised(1, TransactionType::deposit, "100", 1),
        categorised(2, TransactionType::withdrawal, "250", 1), // Home:Rent net -150
        categorised(3, TransactionType::deposit, "200", 4), // Salary 200
        categorised(4, TransactionType::deposit, "120", 3), // Food 120
        categorised(5, TransactionType::withdrawal, "10", 2), // Home:Power -10
        categorised(6, TransactionType::withdrawal, "5", std::nullopt),
        categorised(7, TransactionType::withdrawal, "6", 99), // no such category
    };
    const auto totals = categoryTotals(rows, {}, kCategories, c);
    // The order follows the size of the net without its sign: 200, 150, 120, 11, 10. Rent
    // therefore comes before Food although its net is negative.
    EXPECT_EQ(namesOf(totals),
        (QStringList {QStringLiteral("Salary"), QStringLiteral("Home:Rent"), QStringLiteral("Food"),
            QStringLiteral("(Unassigned)"), QStringLiteral("Home:Power")}));
    EXPECT_EQ(totals[1],
        (CategoryTotal {.name = QStringLiteral("Home:Rent"), .income = 100, .expense = 250, .count = 2}));
    // The piece without a category (5) and the one with the unknown id 99 (6) share a single row.
    EXPECT_EQ(totals[3].expense, 11);

    const auto rolled = rolledUp(totals);
    EXPECT_EQ(namesOf(rolled),
        (QStringList {QStringLiteral("Salary"), QStringLiteral("Home"), QStringLiteral("Food"),
            QStringLiteral("(Unassigned)")}));
    // Rent and Power merge under the part before the colon: expenses 250 + 10 and counts 2 + 1.
    // The net of -160 keeps Home in second place.
    EXPECT_EQ(rolled[1],
        (CategoryTotal {.name = QStringLiteral("Home"), .income = 100, .expense = 260, .count = 3}));
    EXPECT_EQ(rolledName(QStringLiteral("(Unassigned)")), QStringLiteral("(Unassigned)"));

    const auto byId = categoryNetById(rows, {}, c);
    // Ids 1, 2, 3, 4 and 99 remain. An unknown id keeps its own entry here, unlike in the totals
    // by name.
    ASSERT_EQ(byId.size(), 5u); // the uncategorised piece is left out
    // Category 1 leads with 100 - 250, although Salary has the larger net, so this list is not
    // ordered by size.
    EXPECT_EQ(byId[0], (std::pair<std::int64_t, Decimal> {1, -150}));
}

TEST(CategoryTotals, EqualSizesKeepTheOrderFirstMet)
{
    BaseConverter c = sameCurrency();
    const Rows<ReportTransaction> rows {
        categorised(1, TransactionType::deposit, "50", 4), // Salary
        categorised(2, TransactionType::withdrawal, "20", 2), // Home:Power
        categorised(3, TransactionType::withdrawal, "50", 3), // Food
        categorised(4, TransactionType::withdrawal, "30", 1), // Home:Rent
    };
    const auto totals = categoryTotals(rows, {}, kCategories, c);
    // Salary (50) and Food (-50) are equal in size, and Salary was met first.
    EXPECT_EQ(namesOf(totals),
        (QStringList {QStringLiteral("Salary"), QStringLiteral("Food"), QStringLiteral("Home:Rent"),
            QStringLiteral("Home:Power")}));
    // Home becomes 30 + 20 = 50 and ties with the other two. It comes last because the roll-up
    // meets its parts last in the sorted totals, even though Power precedes Food in the
    // transactions.
    EXPECT_EQ(namesOf(rolledUp(totals)),
        (QStringList {QStringLiteral("Salary"), QStringLiteral("Food"), QStringLiteral("Home")}));
}

TEST(CategoryTotals, CountsAndTransferSides)
{
    BaseConverter c = sameCurrency();
    const Rows<ReportTransaction> rows {
        categorised(1, TransactionType::withdrawal, "60", std::nullopt), // three lines
        transfer(2, 1, 2, "50"), // both accounts in the report
        [] {
            ReportTransaction t = transfer(3, 1, 3, "40");
            t.categoryId = 3;
            t.payeeId = 1;
            return t;
        }(),
    };
    // The three lines add up to the 60 of transaction 1 and stand in for it, each counting as one
    // piece.
    const Rows<ReportSplit> lines {line(1, 1, 1, "10"), line(2, 1, 1, "20"), line(3, 1, 1, "30")};
    // Account 3 is left out, so transfer 3 has only its outgoing side in the report, while
    // transfer 2 has both.
    const TransferSides sides(QSet<std::int64_t> {1, 2});
    const auto totals = categoryTotals(rows, lines, kCategories, c, &sides);
    ASSERT_EQ(totals.size(), 3);
    EXPECT_EQ(totals[0],
        (CategoryTotal {.name = QStringLiteral("Home:Rent"), .income = 0, .expense = 60, .count = 3}));
    // The outgoing side of transfer 3 is an expense under the category set on the transfer.
    EXPECT_EQ(
        totals[1], (CategoryTotal {.name = QStringLiteral("Food"), .income = 0, .expense = 40, .count = 1}));
    // Both sides of transfer 2 are added, 50 in and 50 out, yet it counts as one transaction. Its
    // net of 0 puts it last.
    EXPECT_EQ(totals[2],
        (CategoryTotal {.name = QStringLiteral("(Unassigned)"), .income = 50, .expense = 50, .count = 1}));

    // Transfer sides are "(Unassigned)" among payees, never "(No payee)".
    const auto payees = payeeTotals(rows, lines, kPayees, c, &sides);
    ASSERT_EQ(payees.size(), 2);
    EXPECT_EQ(payees[0], (PayeeTotal {.name = QStringLiteral("(No payee)"), .income = 0, .expense = 60}));
    // Expenses are 50 from transfer 2 and 40 from transfer 3. The payee set on transfer 3 is not
    // used, so Landlord gets no row.
    EXPECT_EQ(payees[1], (PayeeTotal {.name = QStringLiteral("(Unassigned)"), .income = 50, .expense = 90}));
}

TEST(CategoryByMonth, MonthsAveragesAndRollUp)
{
    BaseConverter c = sameCurrency();
    const Rows<ReportTransaction> rows {
        categorised(1, TransactionType::deposit, "100", 1, QDate(2024, 1, 20)),
        categorised(2, TransactionType::deposit, "200", 2, QDate(2024, 3, 1)),
        categorised(3, TransactionType::withdrawal, "50", 2, QDate(2024, 2, 1)),
        categorised(4, TransactionType::deposit, "250", 2, QDate(2024, 3, 2)),
        transfer(5, 1, 2, "999", std::nullopt, QDate(2024, 2, 2)), // never enters
    };
    const DateRange range(QDate(2024, 1, 15), QDate(2024, 3, 10));
    const auto report = categoryByMonth(rows, {}, kCategories, range, std::nullopt, 2, c);
    // The range starts and ends inside a month, but each month it touches gets a full column,
    // named by its first day.
    EXPECT_EQ(report.months, (QList<QDate> {QDate(2024, 1, 1), QDate(2024, 2, 1), QDate(2024, 3, 1)}));
    EXPECT_EQ(report.averageMonths, 3);
    ASSERT_EQ(report.rows.size(), 2);
    // March holds 200 + 250, and 400 over three months is 133.33 at two decimals.
    EXPECT_EQ(report.rows[0],
        (CategoryMonthRow {.name = QStringLiteral("Home:Power"),
            .amounts = {0, -50, 450},
            .total = 400,
            .average = dec("133.33")}));
    EXPECT_EQ(report.rows[1].average, dec("33.33"));
    EXPECT_EQ(report.monthTotals, (QList<Decimal> {100, -50, 450}));
    // This is the sum of the rounded row averages, 133.33 + 33.33. Dividing the total of 500 by 3
    // would give 166.67.
    EXPECT_EQ(report.averageTotal, dec("166.66"));

    const auto rolled = rolledUpByMonth(report, 2);
    ASSERT_EQ(rolled.rows.size(), 1);
    EXPECT_EQ(rolled.rows[0].amounts, (QList<Decimal> {100, -50, 450}));
    // The roll-up works out the average anew from the merged 500 instead of adding rounded
    // averages, so it differs by a cent from the table it came from.
    EXPECT_EQ(rolled.rows[0].average, dec("166.67"));
    EXPECT_EQ(rolled.averageTotal, dec("166.67"));

    // An explicit count of 0 months yields an average of 0 rather than a division by zero.
    EXPECT_EQ(categoryByMonth(rows, {}, kCategories, range, 0, 2, c).rows[0].average, 0);
    // The divisor is the three months of the range, not the single month with an entry: 200 / 3,
    // rounded up to 66.67.
    EXPECT_EQ(categoryByMonth({categorised(1, TransactionType::deposit, "200", 3, QDate(2024, 2, 3))}, {},
                  kCategories, range, std::nullopt, 2, c)
                  .rows[0]
                  .average,
        dec("66.67"));
}

TEST(TransactionsList, TransferSidesAndSplits)
{
    const NamesById accounts {{1, QStringLiteral("Checking")}, {2, QStringLiteral("Savings")}};
    const TransferSides sides(QSet<std::int64_t> {1, 2});
    TransactionListInputs in {.accountNames = accounts,
        .categoryNames = kCategories,
        .payeeNames = kPayees,
        .incomingText = [](const QString &n) { return QStringLiteral("Transfer from ") + n; },
        .outgoingText = [](const QString &n) { return QStringLiteral("Transfer to ") + n; },
        .sides = &sides};
    const auto moved = transactionsList({transfer(1, 1, 2, "-50", "55")}, in);
    // With both accounts in scope a transfer becomes two rows. The first shows 50 as a withdrawal
    // whatever the sign given, and the second shows the 55 that arrived in account 2.
    ASSERT_EQ(moved.size(), 2);
    EXPECT_EQ(moved[0],
        (TxnRow {.transactionId = 1,
            .date = QDate(2024, 3, 10),
            .account = QStringLiteral("Checking"),
            .payee = QStringLiteral("Transfer to Savings"),
            .withdrawal = 50,
            .deposit = 0,
            .accountId = 1}));
    EXPECT_EQ(moved[1].payee, QStringLiteral("Transfer from Checking"));
    EXPECT_EQ(moved[1].deposit, 55);
    EXPECT_EQ(moved[1].accountId, 2);

    // A split: one "Split" row with the filter off, its kept lines with it on.
    in.sides = nullptr;
    ReportTransaction split = categorised(2, TransactionType::withdrawal, "30", std::nullopt);
    split.payeeId = 1;
    // Both lines are supplied and transaction 2 is marked as split, but keptSplits is still unset,
    // so one row stands for the whole 30.
    in.allSplits = {{2, {line(1, 2, 1, "10"), line(2, 2, 3, "20")}}};
    in.withSplits = {2};
    const auto whole = transactionsList({split}, in);
    ASSERT_EQ(whole.size(), 1);
    EXPECT_EQ(whole[0].category, QStringLiteral("Split"));
    EXPECT_EQ(whole[0].withdrawal, 30);
    // Setting keptSplits, here to the Food line alone, switches the list to one row per kept line.
    // The amount is then the 20 of the line, while the payee still comes from the transaction.
    in.keptSplits = SplitsByTransaction {{2, {line(2, 2, 3, "20")}}};
    const auto kept = transactionsList({split}, in);
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(kept[0].category, QStringLiteral("Food"));
    EXPECT_EQ(kept[0].payee, QStringLiteral("Landlord"));
    EXPECT_EQ(kept[0].withdrawal, 20);
}

TEST(TransactionsList, RowsReadByDateThenByEntry)
{
    const TransactionListInputs in {.categoryNames = kCategories, .payeeNames = kPayees};
    const auto rows
        = transactionsList({categorised(1, TransactionType::withdrawal, "1", 1, QDate(2024, 3, 10)),
                               categorised(3, TransactionType::withdrawal, "3", 1, QDate(2024, 3, 2)),
                               categorised(2, TransactionType::deposit, "2", 1, QDate(2024, 3, 2)),
                               categorised(4, TransactionType::withdrawal, "4", 1, QDate(2024, 2, 28))},
            in);
    QList<std::int64_t> ids;
    for (const TxnRow &r : rows)
        ids.push_back(r.transactionId);
    // Transactions 2 and 3 share 2 March and are put in id order, although 3 comes first in the
    // input.
    EXPECT_EQ(ids, (QList<std::int64_t> {4, 2, 3, 1}));
}

TEST(TransactionCountsByDay, CountsTransfersInScopeOnce)
{
    const DateRange range(QDate(2024, 3, 1), QDate(2024, 3, 31));
    const Rows<ReportTransaction> rows {txn(1, 1, TransactionType::deposit, "1"), transfer(2, 1, 2, "1"),
        transfer(3, 3, 4, "1"), txn(4, 1, TransactionType::deposit, "1", QDate(2024, 4, 1))};
    const TransferSides sides(QSet<std::int64_t> {1, 2});
    // Counts transaction 1 and transfer 2, which adds one despite having both sides in scope.
    // Transfer 3 runs between accounts outside the scope, and transaction 4 falls in April.
    EXPECT_EQ(transactionCountsByDay(rows, range, &sides), (QMap<QDate, int> {{QDate(2024, 3, 10), 2}}));
    // Without sides no transfer is counted, which leaves transaction 1.
    EXPECT_EQ(transactionCountsByDay(rows, range), (QMap<QDate, int> {{QDate(2024, 3, 10), 1}}));
    // Days without transactions get no entry, not a zero.
    EXPECT_TRUE(
        transactionCountsByDay(rows, DateRange(QDate(2025, 1, 1), QDate(2025, 1, 2)), &sides).isEmpty());
}

} // namespace
} // namespace tl::reports
