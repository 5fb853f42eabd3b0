/*
 * Supplies a small ledger held in memory and turns it, together with a test's criteria, into a
 * FilteredReportView. The fixture's fields are public and mutable, so a test can change accounts,
 * transactions, splits, rates or the clock on its own instance before it calls view(), which reads
 * them at that moment. The style is built apart from those fields and matches only the ids set up
 * here.
 */
#pragma once

#include "tl_report_builder/report_builder.h"

#include <QDateTime>
#include <QTimeZone>

using namespace Qt::StringLiterals;

namespace tl::reports::testing {

inline Decimal dec(const char *text)
{
    return Decimal::parse(std::string_view(text));
}

// Category comes before payee here although the struct lists the payee first; both have the same
// type, so swapped arguments still compile. The amounts below are positive for withdrawals and
// deposits alike, the direction being in the type.
inline ReportTransaction txn(std::int64_t id, std::int64_t account, TransactionType type, const char *amount,
    QDate date, std::optional<std::int64_t> category = {}, std::optional<std::int64_t> payee = {})
{
    return {.id = id,
        .accountId = account,
        .date = date,
        .type = code(type),
        .payeeId = payee,
        .categoryId = category,
        .amount = dec(amount)};
}

// A small document: dollars as the base (10), euros (20) at 1.5 dollars,
// two grouped dollar accounts, a euro account, and a few weeks of spending.
struct ReportFixture {
    QList<ReportScopeAccount> accounts {
        {.id = 1, .name = QStringLiteral("Checking"), .currencyId = 10, .groupId = 100, .bankId = 7,
            .initialBalance = dec("1000")},
        {.id = 2, .name = QStringLiteral("Wallet"), .currencyId = 10, .groupId = 100, .initialBalance = dec("50")},
        {.id = 3, .name = QStringLiteral("Euro savings"), .currencyId = 20, .initialBalance = dec("200")},
    };
    // Ids ascend but dates do not: id 4 is the February row. Outflows are 100 + 40 + 10 = 150 and
    // the inflow is 2000, a net of 1850 dollars; the euro account has no rows.
    QList<ReportTransaction> transactions {
        txn(1, 1, TransactionType::withdrawal, "100", QDate(2024, 3, 5), 2, 1),
        txn(2, 1, TransactionType::withdrawal, "40", QDate(2024, 3, 6), 3),
        txn(3, 1, TransactionType::deposit, "2000", QDate(2024, 3, 1), 4, 2),
        txn(4, 2, TransactionType::withdrawal, "10", QDate(2024, 2, 10), 1, 1),
    };
    QList<ReportSplit> splits {};
    QList<FxRate> rates {{.fromCurrencyId = 20, .toCurrencyId = 10, .rate = dec("1.5"), .date = QDate(2024, 1, 1)}};
    NamesById categories {{1, QStringLiteral("Food")}, {2, QStringLiteral("Food:Groceries")},
        {3, QStringLiteral("Food:Dining")}, {4, QStringLiteral("Salary")}, {5, QStringLiteral("Rent")}};
    NamesById payees {{1, QStringLiteral("Market")}, {2, QStringLiteral("Employer")}};
    // A fixed clock keeps periods that depend on today from changing with the day the tests run.
    QDateTime now {QDate(2024, 3, 20), QTime(12, 0)};

    [[nodiscard]] static ReportFilterCriteria february2March()
    {
        // Giving a period through copyWith also marks it chosen, so withDefaultPeriod will not
        // replace it later.
        return ReportFilterCriteria().copyWith({.period = Period {.type = PeriodType::customDates,
                                                    .start = QDate(2024, 2, 1),
                                                    .end = QDate(2024, 3, 31)}});
    }

    [[nodiscard]] FilteredReportView view(const ReportFilterCriteria &criteria) const
    {
        // Built from the accounts on each call, so one that a test adds or renames keeps its name
        // in step.
        NamesById accountNames;
        for (const ReportScopeAccount &a : accounts)
            accountNames.insert(a.id, a.name);
        return FilteredReportView::build({.groupNames = {{100, QStringLiteral("Everyday")}},
            .bankNames = {{7, QStringLiteral("First Bank")}},
            .accountNames = accountNames,
            .scopeAccounts = accounts,
            .baseCurrencyId = 10,
            .categoryNames = categories,
            .criteria = criteria,
            .payeeNames = payees,
            .fxRates = rates,
            .allSplitLines = Rows<ReportSplit>(splits),
            .now = now,
            .scopeTransactions = Rows<ReportTransaction>(transactions),
            .defaultCurrencyId = 10});
    }

    [[nodiscard]] static ReportStyle style()
    {
        ReportStyle s;
        s.palette = {0xff000001, 0xff000002};
        s.currencyCodes = {{10, QStringLiteral("USD")}, {20, QStringLiteral("EUR")}};
        s.baseStyle = MoneyStyle {};
        s.currencyStyles = {{10, MoneyStyle {}}, {20, MoneyStyle {.code = QStringLiteral("EUR"), .symbol = QStringLiteral("€")}}};
        // Account 3 reads the euro entry back, so currencyStyles must be filled first; value()
        // would otherwise give a default style without any error.
        s.accountStyles = {{1, MoneyStyle {}}, {2, MoneyStyle {}}, {3, s.currencyStyles.value(20)}};
        return s;
    }
};

} // namespace tl::reports::testing
