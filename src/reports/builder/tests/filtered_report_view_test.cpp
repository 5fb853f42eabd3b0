/*
 * Checks the steps that settle what a report will read before it is built. reportScope narrows
 * accounts and transactions to a portfolio, effectiveCriteria fills in a period and drops stale
 * ids, subtotalsOn resolves a three-way choice, and a view applies the resulting criteria to the
 * fixture's data. The tests share no state: a ReportFixture is a local value, and a test that
 * needs other data changes its own copy.
 */
#include "report_fixture.h"

#include <gtest/gtest.h>

namespace tl::reports {
namespace {

using namespace testing;

TEST(ReportScope, OnePortfolioIsAlwaysConsolidated)
{
    const ReportFixture fx;
    QList<ReportScopeAccount> accounts = fx.accounts;
    // The third argument is the number of portfolios. With just one, even an account filed under
    // portfolio 2 stays in: a size of 3 shows that no account was filtered out, and isSharedWith
    // that the rows were not copied.
    accounts[2].portfolioId = 2;
    const Rows<ReportTransaction> all(fx.transactions);
    const ReportScope one = reportScope(accounts, all, 1, false, 1);
    EXPECT_TRUE(one.consolidated);
    EXPECT_EQ(one.accounts.size(), 3);
    EXPECT_TRUE(one.transactions.isSharedWith(all));
}

TEST(ReportScope, APortfolioKeepsTransfersFromOutsideButNotTheirOwnTraffic)
{
    QList<ReportScopeAccount> accounts {{.id = 1, .portfolioId = 1}, {.id = 2, .portfolioId = 2},
        {.id = 3, .portfolioId = 2}};
    ReportTransaction in = txn(1, 2, TransactionType::transfer, "5", QDate(2024, 1, 1));
    in.transferAccountId = 1;
    ReportTransaction outside = txn(2, 2, TransactionType::transfer, "5", QDate(2024, 1, 1));
    outside.transferAccountId = 3;
    // Two portfolios, of which portfolio 1 is selected, so only account 1 is in scope. Row 1 is
    // booked on account 2 but sends to account 1, and stays; row 2 moves money between accounts 2
    // and 3, and goes.
    const ReportScope scope = reportScope(accounts, Rows<ReportTransaction>({in, outside}), 2, false, 1);
    EXPECT_FALSE(scope.consolidated);
    ASSERT_EQ(scope.transactions.size(), 1);
    EXPECT_EQ(scope.transactions.first().id, 1);
    EXPECT_EQ(scope.accounts.size(), 1);
    EXPECT_TRUE(reportScope(accounts, Rows<ReportTransaction>({in, outside}), 2, true, 1).consolidated);
}

TEST(EffectiveCriteria, DefaultPeriodsPruningAndTheFixedSpan)
{
    const QDate today(2024, 3, 31);
    const ReportFilterCriteria stored;
    EXPECT_EQ(effectiveCriteria(stored, ReportKind::budgetCategory, today, {}, {}, {}, {})->period.type,
        PeriodType::currentMonth);
    EXPECT_EQ(effectiveCriteria(stored, ReportKind::performanceByInvestments, today, {}, {}, {}, {})->period.type,
        PeriodType::allDates);
    const ReportFilterCriteria chosen = stored.copyWith({.period = Period {.type = PeriodType::previousYear}});
    EXPECT_EQ(effectiveCriteria(chosen, ReportKind::budgetCategory, today, {}, {}, {}, {})->period.type,
        PeriodType::previousYear);

    const ReportFilterCriteria last30 = effectiveCriteria(stored, ReportKind::last30Days, today, {}, {}, {}, {});
    // The span is counted back from the day passed in: 31 March less 30 days is 1 March.
    EXPECT_EQ(last30->period.start, QDate(2024, 3, 1));
    EXPECT_EQ(last30->period.end, QDate(2024, 3, 31));
    EXPECT_TRUE(last30->useDateFilter);

    // A deleted category leaves the selection; the tags wait until their ids are known.
    const ReportFilterCriteria selecting = stored.copyWith(
        {.useCategoriesFilter = true, .categoryIds = QSet<std::int64_t> {1, 9}, .useTagsFilter = true,
            .tagIds = QSet<std::int64_t> {4}});
    const ReportFilterCriteria pruned
        = effectiveCriteria(selecting, ReportKind::category, today, {}, {1, 2}, {}, std::nullopt);
    EXPECT_EQ(pruned->categoryIds, (QSet<std::int64_t> {1}));
    EXPECT_EQ(pruned->tagIds, (QSet<std::int64_t> {4}));
}

TEST(SubtotalsOn, TheFourGroupingKindsDefaultOnAndNoOtherEverShows)
{
    // No stored choice is a third state beside off and on: it leaves the answer to the kind, while
    // a stored off wins over the kind's default.
    const ReportFilterCriteria absent;
    const ReportFilterCriteria off = absent.withSubtotalsChoice(false);
    const ReportFilterCriteria on = absent.withSubtotalsChoice(true);
    for (const ReportKind kind : {ReportKind::subcategory, ReportKind::subcategoryByMonth,
             ReportKind::budgetSubcategory, ReportKind::account}) {
        EXPECT_TRUE(subtotalsOn(absent, kind));
        EXPECT_FALSE(subtotalsOn(off, kind));
    }
    for (const ReportKind kind : {ReportKind::category, ReportKind::payee, ReportKind::cashflow})
        EXPECT_FALSE(subtotalsOn(on, kind));
}

TEST(FilteredReportView, AllDatesRunsFromTheFirstToTheLastTransactionAndSidesFollowTheScope)
{
    const ReportFixture fx;
    const FilteredReportView all = fx.view(ReportFilterCriteria().copyWith({.useDateFilter = false}));
    EXPECT_EQ(all.range.start(), QDate(2024, 2, 10));
    EXPECT_EQ(all.range.end(), QDate(2024, 3, 6));
    EXPECT_EQ(all.transactions.size(), 4);
    EXPECT_FALSE(all.transferSides());

    const FilteredReportView transfers = fx.view(ReportFilterCriteria().copyWith({.includeTransfers = true}));
    ASSERT_TRUE(transfers.transferSides());
    EXPECT_TRUE(transfers.transferSides()->accepts(3));
    EXPECT_FALSE(transfers.transferSides()->accepts(99));

    ReportFixture closed = fx;
    closed.accounts[1].isClosed = true;
    const FilteredReportView open = closed.view(ReportFilterCriteria().copyWith({.includeClosedAccounts = false}));
    // The closed account leaves accounts but stays in scopeAccounts, so the two lists must not be
    // swapped for one another.
    EXPECT_EQ(open.accounts.size(), 2);
    EXPECT_EQ(open.scopeAccounts.size(), 3);
}

} // namespace
} // namespace tl::reports
