#include "tl_reports/base_converter.h"

#include "report_fixtures.h"

#include <gtest/gtest.h>

namespace tl::reports {
namespace {

using namespace testing;

// Base EUR (1); USD (2) with a stored rate EUR→USD of 4 only; GBP (3) without
// any rate; 5 is a duplicate row of EUR. Account 1 EUR, 2 USD, 3 GBP, 4 the
// duplicate EUR, 5 without currency (the default: USD).
BaseConverter mixed()
{
    return BaseConverter({{1, 1}, {2, 2}, {3, 3}, {4, 5}, {5, std::nullopt}},
        {FxRate {.fromCurrencyId = 1, .toCurrencyId = 2, .rate = 4}}, 1, 2, {{5, 1}});
}

TEST(BaseConverter, ConvertsAndNamesTheCurrenciesWithoutRate)
{
    BaseConverter c = mixed();
    EXPECT_EQ(c.toBase(10, 1), 10);
    EXPECT_EQ(c.toBase(10, 4), 10); // a duplicate row of the base
    EXPECT_TRUE(c.convertedWithoutRate().isEmpty());
    EXPECT_EQ(c.toBase(10, 2), dec("2.5")); // the stored rate inverted
    EXPECT_EQ(c.toBase(10, 5), dec("2.5")); // the default currency
    EXPECT_EQ(c.currencyOfAccount(4), 1);
    EXPECT_EQ(c.currencyOfAccount(99), std::nullopt);
    EXPECT_EQ(c.toBase(7, 99), 7); // unknown account: no currency
    EXPECT_TRUE(c.convertedWithoutRate().isEmpty());
    EXPECT_EQ(c.toBase(7, 3), 7);
    EXPECT_EQ(c.convertedWithoutRate(), (QSet<std::int64_t> {3}));
    EXPECT_EQ(c.toBaseFromCurrency(8, std::nullopt), 2);
    EXPECT_EQ(c.toBaseFromCurrency(8, 5), 8);

    BaseConverter noBase({{3, 3}}, {}, std::nullopt, std::nullopt, {});
    EXPECT_EQ(noBase.toBase(7, 3), 7);
    EXPECT_TRUE(noBase.convertedWithoutRate().isEmpty());

    // A zero rate counts as none.
    BaseConverter zero({{2, 2}}, {FxRate {.fromCurrencyId = 2, .toCurrencyId = 1, .rate = 0}}, 1, 1, {});
    EXPECT_EQ(zero.toBase(7, 2), 7);
    EXPECT_EQ(zero.convertedWithoutRate(), (QSet<std::int64_t> {2}));
}

TEST(CashflowSeries, BucketsByMonthOrDay)
{
    BaseConverter c = sameCurrency();
    const Rows<ReportTransaction> rows {
        txn(1, 1, TransactionType::deposit, "100", QDate(2024, 1, 10)),
        txn(2, 1, TransactionType::withdrawal, "30", QDate(2024, 2, 29)),
        txn(3, 1, TransactionType::withdrawal, "5", QDate(2024, 4, 1)), // outside: ignored
    };
    const auto months
        = cashflowSeries(rows, {}, DateRange(QDate(2024, 1, 10), QDate(2024, 3, 9)), c, {.opening = 7});
    ASSERT_EQ(months.size(), 3);
    EXPECT_EQ(months[0].label, QStringLiteral("2024-01"));
    EXPECT_EQ(months[2].label, QStringLiteral("2024-03"));
    EXPECT_EQ(months[0].start, QDate(2024, 1, 1));
    EXPECT_EQ(months[1].net, -30);
    EXPECT_EQ(months[2].running, 77); // opening plus every net

    const auto days = cashflowSeries(rows, {}, DateRange(QDate(2023, 1, 1), QDate(2023, 2, 28)), c);
    ASSERT_EQ(days.size(), 59);
    EXPECT_EQ(days[6].label, QStringLiteral("1/7"));
    EXPECT_EQ(days.last().running, 0);
    const auto labelled = cashflowSeries(rows, {}, DateRange(QDate(2024, 3, 7), QDate(2024, 3, 7)), c,
        {.dayLabel = [](QDate d) { return d.toString(Qt::ISODate); }});
    EXPECT_EQ(labelled.first().label, QStringLiteral("2024-03-07"));
}

TEST(Allocation, SplitLinesAndTransferSides)
{
    BaseConverter c = sameCurrency();
    const Rows<ReportTransaction> rows {
        txn(1, 1, TransactionType::withdrawal, "100"), // lines of 120 and -20
        txn(2, 1, TransactionType::deposit, "100"), // a category line of 30 and a transfer line of 70 from 2
        transfer(3, 1, 2, "50"), // inside the scope
        transfer(4, 1, 3, "40", "44"), // to an account outside it
        transfer(5, 3, 1, "60", "66"), // from outside
    };
    const Rows<ReportSplit> lines {line(10, 1, 7, "120"), line(11, 1, 8, "-20"), line(20, 2, 7, "30"),
        line(21, 2, std::nullopt, "70", 2)};
    // Without transfers: -100 + 30.
    EXPECT_EQ(incomeExpense(rows, lines, c), (IncomeExpense {.income = 30, .expense = 100}));
    const auto net = [&](const TransferSides *sides) {
        return cashflowSeries(
            rows, lines, DateRange(QDate(2024, 3, 10), QDate(2024, 3, 10)), c, {.transfers = sides})
            .first()
            .net;
    };
    EXPECT_EQ(net(nullptr), -70);
    const TransferSides inside(QSet<std::int64_t> {1, 2});
    // -100 + 30 + (70 out of 2, 70 into 1) + (50 out, 50 in) - 40 + 66
    EXPECT_EQ(net(&inside), -44);
}

} // namespace
} // namespace tl::reports
