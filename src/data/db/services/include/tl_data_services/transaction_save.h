#pragma once

#include "tl_core/enums.h"
#include "tl_core/expected.h"
#include "tl_core/message.h"
#include "tl_core/money/decimal.h"
#include "tl_core/money/money.h"
#include "tl_schema/rows.h"

#include <QDate>
#include <QList>
#include <QSet>
#include <QString>

#include <cstdint>
#include <optional>

namespace tl::db {

class AppDatabase;

// The reference stays this id; an absent id writes no reference.
struct KeepRef {
    std::optional<std::int64_t> id = std::nullopt;
    friend bool operator==(const KeepRef &, const KeepRef &) = default;
};
// A name as typed, found or created on save.
struct NamedRef {
    QString name;
    friend bool operator==(const NamedRef &, const NamedRef &) = default;
};
using RefChoice = std::variant<KeepRef, NamedRef>;

// One split line as typed.
struct SplitLineInput {
    QString categoryText = {};
    QString amountText = {};
    std::optional<std::int64_t> transferAccountId = std::nullopt; // the line moves money to this account
    std::optional<QString> comment = std::nullopt;
};

struct KeepSplits { };
struct ClearSplits { };
struct ReplaceSplits {
    QList<SplitLineInput> lines;
};
using SplitsChange = std::variant<KeepSplits, ClearSplits, ReplaceSplits>;

struct TransactionSaveChanges;

// The one description of a transaction edit that every editor hands to the
// save. Amounts are entered without sign: the type gives the direction.
struct TransactionSaveInput {
    std::optional<Transaction> existing = std::nullopt; // the stored row edited; none for a new one
    std::int64_t accountId = 0; // for a transfer, its source account
    QDate date = {};
    TransactionType type = TransactionType::withdrawal;
    Decimal amount = {};
    QString number = {};
    QString comment = {};
    TransactionState state = TransactionState::uncleared; // of the side the editor shows
    // Present only when a transfer is edited from its destination side: the
    // row's own (source) state; `state` is then the destination's.
    std::optional<TransactionState> counterpartState = std::nullopt;
    std::optional<std::int64_t> transferAccountId = std::nullopt;
    std::optional<Decimal> transferAmount = std::nullopt;
    RefChoice payee = KeepRef {};
    RefChoice category = KeepRef {};
    SplitsChange splits = KeepSplits {};
    std::optional<QSet<std::int64_t>> tagIds = std::nullopt; // none: the tag links stay
    std::optional<QString> uid = std::nullopt; // for a new row only

    // The input that writes the row back as the register of viewedAccountId
    // shows it.
    [[nodiscard]] static TransactionSaveInput fromExisting(
        const Transaction &row, std::int64_t viewedAccountId);
    // A copy with the given fields replaced; nothing else can change this way.
    [[nodiscard]] TransactionSaveInput copyWith(const TransactionSaveChanges &changes) const;
};

struct TransactionSaveChanges {
    std::optional<Decimal> amount = std::nullopt;
    std::optional<RefChoice> category = std::nullopt;
    std::optional<QString> comment = std::nullopt;
    std::optional<QDate> date = std::nullopt;
    std::optional<QString> number = std::nullopt;
    std::optional<RefChoice> payee = std::nullopt;
    std::optional<TransactionState> state = std::nullopt;
};

struct TransactionSaved {
    std::int64_t id = 0;
    friend bool operator==(const TransactionSaved &, const TransactionSaved &) = default;
};

enum class TransactionSaveProblem { splitLineAmount, noSplitLines, splitTotal };

// An input that cannot be saved; the editor shows the words inline.
struct TransactionSaveRefused {
    TransactionSaveProblem problem = TransactionSaveProblem::splitLineAmount;
    QString splitsTotalText = {}; // both texts only for splitTotal
    QString amountText = {};

    // The words, to render where the editor shows them.
    [[nodiscard]] Message message() const;
    friend bool operator==(const TransactionSaveRefused &, const TransactionSaveRefused &) = default;
};

using TransactionSaveResult = Expected<TransactionSaved, TransactionSaveRefused>;

// The one write path of a single transaction with its split lines, transfer
// side and tags: one transaction of the database (or the caller's). Refusals
// are decided before anything of the row is written; payees and categories
// created by name before a refusal stay. A failure of the store rolls the
// whole save back and reaches the caller. On the database's thread.
[[nodiscard]] TransactionSaveResult saveTransaction(
    AppDatabase &db, const TransactionSaveInput &input, const NumberMarks &marks = {});

} // namespace tl::db
