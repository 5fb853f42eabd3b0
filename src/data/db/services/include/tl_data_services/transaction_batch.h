#pragma once

#include "tl_core/enums.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

namespace tl::db {

class AppDatabase;
class AttachmentFiles;

// Why a batch left a marked row as it was.
enum class BatchLeft {
    tradeCashEntry,
    otherAccountsSplitLine,
    splitTransaction,
    transferHasNoPayee,
    transferNotInThisAccount,
    splitTransfersToTarget,
    transferToItsOtherEnd,
    alreadyThere,
    bankFeedRow,
    otherPortfolio,
    gone,
};

// "BatchLeft.gone".
[[nodiscard]] QString toString(BatchLeft reason);

// Puts a batch's changes back in one new transaction on the database's
// thread; the number of rows it could not put back because they changed
// since.
using BatchUndo = std::function<int(AppDatabase &)>;

// The result of every register batch operation. After de-duplication each
// marked id is in exactly one of done, unchanged and left.
struct BatchOutcome {
    QList<std::int64_t> created; // new rows, only from paste
    QList<std::int64_t> done;
    QList<std::int64_t> unchanged;
    QList<std::pair<std::int64_t, BatchLeft>> left; // in marked order
    BatchUndo undo; // empty when done is empty

    [[nodiscard]] std::optional<BatchLeft> leftReason(std::int64_t id) const;
};

// Marked ids: a positive id is a transactions row; a negative id is the
// negation of a transaction_splits row shown in the register of the account
// it moves money into. Every operation is one database transaction (or
// joins the caller's): a failure rolls the whole batch back and is thrown.

struct SetStatesOptions {
    bool bothSides = false;
    std::optional<TransactionState> onlyIfCurrently = std::nullopt;
    bool skipUnchanged = true;
};

[[nodiscard]] BatchOutcome setTransactionStates(AppDatabase &db, const QList<std::int64_t> &ids,
    TransactionState state, std::int64_t viewedAccountId, const SetStatesOptions &options = {});
// Live marked rows whose touched side is reconciled; 0 when the new state is
// reconciled.
[[nodiscard]] int countMarkedForState(AppDatabase &db, const QList<std::int64_t> &ids, TransactionState state,
    bool bothSides, std::int64_t viewedAccountId);
[[nodiscard]] BatchOutcome deleteTransactions(AppDatabase &db, const QList<std::int64_t> &ids);
// As deleteTransactions, unless two or more ids are given and some live row
// that would go is marked (countMarkedForDelete above 0): then nothing is
// written and none is given. The rows are read once for both.
[[nodiscard]] std::optional<BatchOutcome> deleteTransactionsUnlessMarked(
    AppDatabase &db, const QList<std::int64_t> &ids);
// Live marked rows, trade cash entries aside, cleared or reconciled on either side.
[[nodiscard]] int countMarkedForDelete(AppDatabase &db, const QList<std::int64_t> &ids);
// Every live row whose side in the account is imported becomes cleared.
[[nodiscard]] BatchOutcome acceptImportedTransactions(AppDatabase &db, std::int64_t accountId);

[[nodiscard]] BatchOutcome moveTransactions(AppDatabase &db, const QList<std::int64_t> &ids,
    std::int64_t targetAccountId, std::int64_t viewedAccountId);
// Copies with split lines, tags and, given the attachment files, attachments.
// A failed paste removes the files it copied.
[[nodiscard]] BatchOutcome pasteTransactions(AppDatabase &db, const QList<std::int64_t> &ids,
    std::int64_t targetAccountId, AttachmentFiles *attachments = nullptr);

// Each row is saved again through saveTransaction with only that reference
// changed. A blank name clears it.
[[nodiscard]] BatchOutcome changePayees(
    AppDatabase &db, const QList<std::int64_t> &ids, const QString &payeeName, std::int64_t viewedAccountId);
[[nodiscard]] BatchOutcome changeCategories(AppDatabase &db, const QList<std::int64_t> &ids,
    const QString &categoryName, std::int64_t viewedAccountId);
[[nodiscard]] BatchOutcome toggleTransactionTag(
    AppDatabase &db, const QList<std::int64_t> &ids, std::int64_t tagId, bool skipUnchanged = true);
[[nodiscard]] BatchOutcome clearTransactionTags(
    AppDatabase &db, const QList<std::int64_t> &ids, bool skipUnchanged = true);

} // namespace tl::db
