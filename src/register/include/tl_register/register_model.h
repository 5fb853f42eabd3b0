#pragma once

#include "tl_core/enums.h"
#include "tl_core/money/decimal.h"
#include "tl_schema/rows.h"

#include <QDate>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace tl {
class AppLocalizations;
}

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

struct RegisterData {
    QList<RegisterRow> rows; // register order: by day, then id
    RegisterSummary summary;
    QList<RegisterRow> billRows; // after the last transaction, in occurrence order
};

struct BuildRegisterOptions {
    QHash<std::int64_t, QString> payeeNames = {};
    QHash<std::int64_t, QString> categoryNames = {};
    QHash<std::int64_t, QString> accountNames = {};
    QHash<std::int64_t, QString> tagNameById = {};
    QHash<std::int64_t, QString> splitTooltips = {}; // by transaction id
    QHash<std::int64_t, QSet<std::int64_t>> splitCategoryIds = {};
    // Ordered: the tags text names them in this order.
    QHash<std::int64_t, QList<std::int64_t>> tagsByTransaction = {};
    QHash<std::int64_t, std::uint32_t> tagColorById = {}; // ARGB
    QSet<std::int64_t> attachmentTransactionIds = {};
    bool hideReconciled = false;
    QList<BillOccurrence> bills = {};
    // The English table when none.
    const AppLocalizations *l10n = nullptr;
};

// The register of one account: `transactions` are the rows of which the
// account is the account or the transfer account, plus the synthetic rows of
// incomingSplitTransfers(). Missing names never fail: they read as empty
// (tags as "?"), unknown type and state codes as withdrawal and uncleared.
[[nodiscard]] RegisterData buildRegister(const Decimal &openingBalance,
    const QList<db::Transaction> &transactions, std::int64_t accountId,
    const BuildRegisterOptions &options = {});

// The split lines of other accounts' transactions that move money into the
// account, each as a transfer row of its own whose id is minus the line's id.
// Lines whose parent is not given, or belongs to the account, are skipped.
[[nodiscard]] QList<db::Transaction> incomingSplitTransfers(const QList<db::TransactionSplit> &splitLines,
    const QHash<std::int64_t, db::Transaction> &transactionsById, std::int64_t accountId);

// One line per split line: label, three blanks, the amount and, with a
// comment, two blanks, "— " and the comment.
[[nodiscard]] QString splitTooltipText(const QList<db::TransactionSplit> &lines,
    const QHash<std::int64_t, QString> &accountNames, const QHash<std::int64_t, QString> &categoryNames,
    const std::function<QString(const Decimal &)> &formatAmount, const AppLocalizations &l10n);

} // namespace tl::reg
