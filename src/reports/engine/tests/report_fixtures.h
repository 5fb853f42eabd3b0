/*
 * Builds the small decimals, transactions, transfers, split lines and converters that the report
 * tests share. Amounts are passed as text, so a test can state an exact decimal, and dates default
 * to 10 March 2024.
 */
#pragma once

#include "tl_reports/base_converter.h"
#include "tl_reports/report_rows.h"

#include <QDate>

#include <cstdint>
#include <optional>

namespace tl::reports::testing {

inline Decimal dec(const char *text)
{
    return Decimal::parse(std::string_view(text));
}

inline ReportTransaction txn(std::int64_t id, std::int64_t account, TransactionType type, const char *amount,
    QDate date = QDate(2024, 3, 10))
{
    return {.id = id, .accountId = account, .date = date, .type = code(type), .amount = dec(amount)};
}

// The amount is what leaves the sending account. The arriving amount is set just when one is
// given, for transfers between currencies; otherwise the field keeps its default.
inline ReportTransaction transfer(std::int64_t id, std::int64_t from, std::int64_t to, const char *amount,
    std::optional<const char *> arriving = std::nullopt, QDate date = QDate(2024, 3, 10))
{
    ReportTransaction t = txn(id, from, TransactionType::transfer, amount, date);
    t.transferAccountId = to;
    if (arriving)
        t.transferAmount = dec(*arriving);
    return t;
}

// A line with a transfer account moves money there; it may have a category as well.
inline ReportSplit line(std::int64_t id, std::int64_t transaction, std::optional<std::int64_t> category,
    const char *amount, std::optional<std::int64_t> transferAccount = std::nullopt)
{
    return {.id = id,
        .transactionId = transaction,
        .categoryId = category,
        .transferAccountId = transferAccount,
        .amount = dec(amount)};
}

// Accounts 1..4 in one currency (id 10), no rates: amounts pass unchanged.
inline BaseConverter sameCurrency()
{
    return BaseConverter({{1, 10}, {2, 10}, {3, 10}, {4, 10}}, {}, 10, 10, {});
}

} // namespace tl::reports::testing
