#pragma once

#include "tl_core/async/cells.h"
#include "tl_core/enums.h"
#include "tl_core/money/money.h"
#include "tl_state/register_inline_commit.h"
#include "tl_state/transaction_editor.h"

#include <QCoro/QCoroTask>
#include <QDate>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tl {

class DocumentDatabase;

// Why a register batch left a marked row as it was.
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

// The result of a register batch. Each marked id is in exactly one of done,
// unchanged and left.
struct BatchOutcome {
    QList<std::int64_t> created; // new rows, only from paste
    QList<std::int64_t> done;
    QList<std::int64_t> unchanged;
    QList<std::pair<std::int64_t, BatchLeft>> left; // in marked order
    // Puts the batch's changes back on the document open then; the number of
    // rows it could not put back because they changed since. Empty when done
    // is empty.
    std::function<QCoro::Task<int>()> undo;

    [[nodiscard]] std::optional<BatchLeft> leftReason(std::int64_t id) const;
};

// A stored transaction as the register copies it: into a new transaction
// (`duplicate`) or into a new schedule.
struct TransactionCopy {
    std::int64_t id = 0;
    std::int64_t accountId = 0; // the account that holds it
    QDate date;
    TransactionPrefill duplicate;
    QSet<std::int64_t> tagIds;
    // Its split lines by category id, in stored order, as a schedule takes them.
    QList<BookedSplitLine> lines;
};

// The register's reads and writes on the open document. Marked ids: a
// positive id is a transaction, a negative one the split line shown in the
// register of the account it moves money into. Each write is one store
// transaction; with no document open every call fails. UI thread.
// What the register offers to choose by name: the portfolio's active
// payees and its categories (those of no portfolio too), and the
// document's tags, each by name.
struct RegisterNameChoices {
    QList<std::pair<std::int64_t, QString>> payees;
    QList<std::pair<std::int64_t, QString>> categories;
    QList<std::pair<std::int64_t, QString>> tags;
    friend bool operator==(const RegisterNameChoices &, const RegisterNameChoices &) = default;
};

class ListCells;
// Keeps the tags and categories the register's keys, menus and chips read
// loaded while the watches live; `changed` runs after each change of either.
[[nodiscard]] std::vector<CellWatch> watchRegisterLists(ListCells &lists, std::function<void()> changed);

class RegisterCommands {
public:
    // `database` null: no document is ever open.
    explicit RegisterCommands(Cell<DocumentDatabase *> *database);

    // Live marked rows whose touched side is reconciled; 0 when the new
    // state is reconciled.
    [[nodiscard]] QCoro::Task<int> countMarkedForState(
        QList<std::int64_t> ids, TransactionState state, bool bothSides, std::int64_t viewedAccountId);
    [[nodiscard]] QCoro::Task<BatchOutcome> setStates(QList<std::int64_t> ids, TransactionState state,
        std::int64_t viewedAccountId, bool bothSides, bool skipUnchanged);
    // Live marked rows, trade cash entries aside, cleared or reconciled on either side.
    [[nodiscard]] QCoro::Task<int> countMarkedForDelete(QList<std::int64_t> ids);
    [[nodiscard]] QCoro::Task<BatchOutcome> deleteRows(QList<std::int64_t> ids);
    // One trip: two or more rows of which some are marked are left as they
    // are (nothing, so the caller asks first); any others are deleted.
    [[nodiscard]] QCoro::Task<std::optional<BatchOutcome>> deleteRowsUnlessMarked(QList<std::int64_t> ids);
    [[nodiscard]] QCoro::Task<BatchOutcome> moveRows(
        QList<std::int64_t> ids, std::int64_t targetAccountId, std::int64_t viewedAccountId);
    // A blank name clears it.
    [[nodiscard]] QCoro::Task<BatchOutcome> changeNames(
        QList<std::int64_t> ids, bool payee, QString name, std::int64_t viewedAccountId);
    [[nodiscard]] QCoro::Task<BatchOutcome> toggleTag(
        QList<std::int64_t> ids, std::int64_t tagId, bool skipUnchanged);
    [[nodiscard]] QCoro::Task<BatchOutcome> clearTags(QList<std::int64_t> ids, bool skipUnchanged);
    // The live tag of that trimmed name, made when there is none, put on every
    // row, in one write.
    [[nodiscard]] QCoro::Task<BatchOutcome> tagWithNew(QList<std::int64_t> ids, QString name, bool skipUnchanged);
    // Copies into the account, with split lines and tags.
    [[nodiscard]] QCoro::Task<BatchOutcome> paste(QList<std::int64_t> ids, std::int64_t accountId);

    // The live transaction to copy; none when it is gone or in the trash.
    [[nodiscard]] QCoro::Task<std::optional<TransactionCopy>> readForCopy(std::int64_t transactionId);
    // The portfolio's payee names, or the document's category names, as the
    // transaction dialog offers them.
    [[nodiscard]] QCoro::Task<QStringList> names(bool payees, std::int64_t portfolioId);
    [[nodiscard]] QCoro::Task<RegisterNameChoices> nameChoices(std::int64_t portfolioId);
    // Whether to ask before the number is saved: the row is live, the
    // warning is on, and another live row of its account carries the number.
    [[nodiscard]] QCoro::Task<bool> checkNumberNeedsQuestion(std::int64_t transactionId, QString number);
    // Saves one cell edited in place (commitInlineEdit).
    [[nodiscard]] QCoro::Task<InlineCommitOutcome> commitInline(QString field, std::int64_t transactionId,
        std::int64_t viewedAccountId, NumberMarks marks, int places, InlineValue value);

private:
    [[nodiscard]] DocumentDatabase &open() const;

    // Read before a command waits: the register, and these commands with it,
    // may be gone when the store answers.
    Cell<DocumentDatabase *> *m_database;
};

} // namespace tl
