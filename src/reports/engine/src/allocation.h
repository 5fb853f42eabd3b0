#pragma once

#include "tl_reports/base_converter.h"
#include "tl_reports/report_rows.h"

#include <cstdint>
#include <optional>

namespace tl::reports::detail {

// One piece of money a total sees, in the base currency.
struct Allocation {
    std::optional<std::int64_t> payeeId {}; // absent for transfer sides
    std::optional<std::int64_t> categoryId {};
    bool inflow = false;
    // Not negative for whole transactions and transfer sides; a split line
    // keeps its sign, so a negative line works against its transaction.
    Decimal amount {};
    QDate date {};
    bool transferSide = false;
    bool counted = true;

    [[nodiscard]] Decimal signedAmount() const { return inflow ? amount : -amount; }
};

// Money moving from `source` to `destination`: each side in scope gives one
// piece, and a transfer inside the scope counts once.
template<class Sink>
void transferSides(const TransferSides &sides, std::int64_t source, std::optional<std::int64_t> destination,
    const Decimal &out, const Decimal &in, std::optional<std::int64_t> categoryId, QDate date,
    BaseConverter &converter, Sink &sink)
{
    const bool sourceIn = sides.accepts(source);
    if (sourceIn)
        sink(Allocation {.categoryId = categoryId,
            .inflow = false,
            .amount = converter.toBase(out, source),
            .date = date,
            .transferSide = true,
            .counted = true});
    if (destination && sides.accepts(*destination))
        sink(Allocation {.categoryId = categoryId,
            .inflow = true,
            .amount = converter.toBase(in, *destination),
            .date = date,
            .transferSide = true,
            .counted = !sourceIn});
}

// The pieces of money one transaction gives; see `allocate`.
template<bool withTradeCash = false, class Sink>
void allocateOne(const ReportTransaction &t, const SplitsByTransaction &splits, BaseConverter &converter,
    const TransferSides *sides, Sink &&sink)
{
    if (!withTradeCash && t.tradeCash)
        return;
    const TransactionType type = t.kind();
    if (type == TransactionType::transfer) {
        if (sides) {
            const Decimal out = t.amount.abs();
            transferSides(*sides, t.accountId, t.transferAccountId, out,
                t.transferAmount ? t.transferAmount->abs() : out, t.categoryId, t.date, converter, sink);
        }
        return;
    }
    const bool deposit = type == TransactionType::deposit;
    const auto lines = splits.constFind(t.id);
    if (lines == splits.cend() || lines->isEmpty()) {
        sink(Allocation {.payeeId = t.payeeId,
            .categoryId = t.categoryId,
            .inflow = deposit,
            .amount = converter.toBase(t.amount.abs(), t.accountId),
            .date = t.date});
        return;
    }
    for (const ReportSplit &line : *lines) {
        if (!line.transferAccountId) {
            if (sides && !sides->accepts(t.accountId))
                continue;
            sink(Allocation {.payeeId = t.payeeId,
                .categoryId = line.categoryId,
                .inflow = deposit,
                .amount = converter.toBase(line.amount, t.accountId),
                .date = t.date});
            continue;
        }
        if (!sides)
            continue;
        // A deposit's line brings money in from its account; a negative
        // line moves it the other way.
        const bool intoTransaction = deposit != line.amount.isNegative();
        const std::int64_t source = intoTransaction ? *line.transferAccountId : t.accountId;
        const std::int64_t destination = intoTransaction ? t.accountId : *line.transferAccountId;
        const Decimal size = line.amount.abs();
        transferSides(*sides, source, destination, size, size, line.categoryId, t.date, converter, sink);
    }
}

// The one pass every total is built on: each transaction, in input order,
// as the pieces of money it gives. Without `sides` transfers and transfer
// lines give nothing. Trade cash gives nothing either, except to the cash
// flow (`withTradeCash`), where it is money leaving or reaching the cash.
template<bool withTradeCash = false, class Sink>
void allocate(const Rows<ReportTransaction> &transactions, const SplitsByTransaction &splits,
    BaseConverter &converter, const TransferSides *sides, Sink &&sink)
{
    for (const ReportTransaction &t : transactions)
        allocateOne<withTradeCash>(t, splits, converter, sides, sink);
}

} // namespace tl::reports::detail
