#pragma once

#include "tl_core/enums.h"
#include "tl_core/money/decimal.h"
#include "tl_core/row_list.h"

#include <QDate>
#include <QList>
#include <QSet>
#include <QString>

#include <cstdint>
#include <optional>

// The register's rows as every screen reads them: plain values, no store.
namespace tl::reg {

// The colour that stands for "no colour": unknown tags get it, and
// RegisterRow::tagColor() passes over it.
inline constexpr std::uint32_t noTagColor = 0xFF888888u;

struct RegisterTag {
    std::int64_t id = 0;
    QString name; // "?" when no name is known
    std::uint32_t color = noTagColor; // ARGB
    friend bool operator==(const RegisterTag &, const RegisterTag &) = default;
};

// One coming occurrence of a scheduled transaction as it touches the
// register's account; at most one of withdrawal and deposit is non-zero.
struct BillOccurrence {
    std::int64_t scheduleId = 0;
    bool isSplit = false;
    int sequence = 0;
    QDate date;
    Decimal withdrawal;
    Decimal deposit;
    bool isTransfer = false;
    bool isIncomingTransfer = false;
    std::optional<std::int64_t> transferAccountId;
    std::optional<std::int64_t> payeeId;
    std::optional<std::int64_t> categoryId;
    std::optional<QString> comment;
    bool amountUnknown = false;
    friend bool operator==(const BillOccurrence &, const BillOccurrence &) = default;
};

// The id of a bill row: 2^32 and above, so it never meets a transaction id
// (below 2^32) or an incoming split-transfer row (negative).
// Schedule ids must lie below 2^28 (std::out_of_range otherwise): above it
// the packed id would reach into the sequence bits.
inline constexpr std::int64_t maxBillScheduleId = (std::int64_t(1) << 28) - 1;
[[nodiscard]] std::int64_t billRowId(std::int64_t scheduleId, QDate day, int sequence);
[[nodiscard]] constexpr bool isBillRowId(std::int64_t id) noexcept
{
    return id > 0xFFFFFFFFLL;
}
// An incoming split-transfer row stands for the split line whose id it negates.
[[nodiscard]] constexpr std::int64_t incomingRowIdOfSplitLine(std::int64_t splitLineId) noexcept
{
    return -splitLineId;
}
[[nodiscard]] constexpr std::optional<std::int64_t> splitLineIdOfRow(std::int64_t rowId) noexcept
{
    return rowId < 0 ? std::optional<std::int64_t>(-rowId) : std::nullopt;
}

// One line of the register; never changes once built.
struct RegisterRow {
    std::int64_t id = 0;
    QString number;
    QDate date;
    QString payee;
    QString category;
    TransactionState state = TransactionState::uncleared;
    Decimal withdrawal; // never negative
    Decimal deposit; // never negative
    Decimal balance; // running balance after this row
    std::optional<QString> comment; // absent only on a bill row of a split line without one
    bool isTransfer = false;
    bool isIncomingTransfer = false;
    std::optional<QString> transferAccountName; // absent on rows that are no transfer
    std::optional<std::int64_t> payeeId;
    std::optional<std::int64_t> categoryId; // absent on split transactions
    std::optional<std::int64_t> transferAccountId;
    std::optional<QString> splitTooltip; // present exactly when there are split lines
    QSet<std::int64_t> splitCategoryIds;
    QList<std::int64_t> tagIds; // in the order the caller's set gave them
    QString tagsText;
    bool hasAttachment = false;
    QList<RegisterTag> tags; // by ascending id
    bool isBill = false;
    bool amountUnknown = false;

    // The first tag colour that is not the grey of "no colour".
    [[nodiscard]] std::optional<std::uint32_t> tagColor() const;
    friend bool operator==(const RegisterRow &, const RegisterRow &) = default;
};

// balance == reconciled + cleared + imported + uncleared; bill rows and the
// hide-reconciled switch never change it.
struct RegisterSummary {
    Decimal balance;
    Decimal reconciled; // opening balance plus the reconciled rows
    Decimal cleared;
    Decimal imported;
    Decimal uncleared;
    friend bool operator==(const RegisterSummary &, const RegisterSummary &) = default;
};

// Chunked, so that the next version of a long register after an edit
// shares every chunk the edit left alone with the one the screen holds.
using RegisterRows = db::RowList<RegisterRow>;

struct RegisterData {
    RegisterRows rows; // register order: by day, then id
    RegisterSummary summary;
    QList<RegisterRow> billRows; // after the last transaction, in occurrence order
};

// A stored tag colour as ARGB: 0 is the grey of no colour, 1 to 0xFFFFFF is
// blue-green-red (red in the lowest byte), anything else ARGB as stored.
[[nodiscard]] std::uint32_t tagColorFromStored(std::int64_t stored);

} // namespace tl::reg
