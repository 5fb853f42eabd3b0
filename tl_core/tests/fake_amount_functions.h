/*
 * Answers balance and interest queries from two tables that a test fills beforehand, and logs the
 * arguments of each query. Both queries record first and then share one lookup, so a query that
 * ends in a fault still shows in the log.
 */
#pragma once

#include "tl_core/formula/amount_function.h"

#include <QHash>
#include <QString>

#include <optional>
#include <vector>

namespace tl {

// A resolver over fixed figures that records what it was asked.
class FakeAmountFunctions final : public AmountFunctionResolver {
public:
    struct BalanceCall {
        QString account;
        std::optional<QString> date;
        std::optional<int> day;
        friend bool operator==(const BalanceCall &, const BalanceCall &) = default;
    };

    QHash<QString, Decimal> balances; // by account name
    QHash<QString, Decimal> interests; // by account name
    // While set, this fault answers both kinds of query, even for accounts that have a figure.
    std::optional<FunctionFault> failWith;
    std::vector<BalanceCall> balanceCalls;
    std::vector<QString> interestCalls;

    FunctionAnswer balance(
        const QString &account, const std::optional<QString> &date, std::optional<int> day) override
    {
        balanceCalls.push_back({account, date, day});
        return answer(balances, account);
    }

    FunctionAnswer interest(const QString &account) override
    {
        interestCalls.push_back(account);
        return answer(interests, account);
    }

private:
    FunctionAnswer answer(const QHash<QString, Decimal> &figures, const QString &account) const
    {
        if (failWith)
            return *failWith;
        const auto it = figures.constFind(account);
        // An account missing from the table yields a fault carrying its name, not a zero figure.
        if (it == figures.cend())
            return FunctionFault {AmountExpressionFault::unknownAccount, account};
        return FunctionValue {*it};
    }
};

} // namespace tl
