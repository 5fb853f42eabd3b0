#pragma once

#include "tl_core/money/decimal.h"
#include "tl_core/enums.h"

#include <QDate>
#include <QString>

#include <cstdint>
#include <optional>

namespace tl::db {

// The values of one transaction to add, or to write over an existing one.
struct NewTransaction {
    std::int64_t accountId = 0;
    QDate date = {};
    TransactionType type = TransactionType::withdrawal;
    Decimal amount = {};
    std::optional<std::int64_t> payeeId = std::nullopt;
    std::optional<std::int64_t> categoryId = std::nullopt;
    QString number = {};
    QString comment = {};
    TransactionState state = TransactionState::uncleared;
    std::optional<std::int64_t> transferAccountId = std::nullopt;
    std::optional<Decimal> transferAmount = std::nullopt;

    friend bool operator==(const NewTransaction &, const NewTransaction &) = default;
};

// One split line to write; also a schedule line in memory. `f` and `g` are a
// schedule line's formula texts, carried through and never stored with a
// transaction's lines.
struct SplitDraft {
    std::optional<std::int64_t> categoryId = std::nullopt;
    std::optional<std::int64_t> transferAccountId = std::nullopt;
    Decimal amount = {};
    QString comment = {};
    std::optional<QString> f = std::nullopt;
    std::optional<QString> g = std::nullopt;

    friend bool operator==(const SplitDraft &, const SplitDraft &) = default;
};

} // namespace tl::db
