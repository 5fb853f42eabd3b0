#pragma once

#include "tl_core/async/async_value.h"
#include "tl_core/async/cells.h"
#include "tl_core/async/life_guard.h"
#include "tl_core/enums.h"
#include "tl_core/expected.h"
#include "tl_core/finance/exchange.h"
#include "tl_core/formula/amount_function.h"
#include "tl_core/message.h"
#include "tl_core/money/decimal.h"
#include "tl_core/money/money.h"
#include "tl_core/validation.h"
#include "tl_state/document_reads.h"

#include <QCoro/QCoroTask>
#include <QDate>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace tl {

class DocumentDatabase;
class Subscription;

// The store's rows and the save's values stay below the state: a screen
// holds them only as these names, and reads what the state turns them into.
namespace db {
class AppDatabase;
struct HydratedTransaction;
struct ScheduledTransaction;
struct ScheduleWorkedOut;
struct Transaction;
struct TransactionSaveInput;
struct TransactionSaved;
struct TransactionSaveRefused;
struct HydratedSplitLine;
using TransactionSaveResult = Expected<TransactionSaved, TransactionSaveRefused>;
} // namespace db

// ---- what the transaction dialog offers, read from the open document --------

struct EditorAccount {
    std::int64_t id = 0;
    QString name;
    // The account's currency; one without a currency counts as the document's
    // USD when it has one. Duplicate currency rows are folded onto the lowest id.
    std::optional<std::int64_t> currencyId;
    QString code; // trimmed and upper-cased
    QString symbol;
    int decimalPlaces = 2;
    friend bool operator==(const EditorAccount &, const EditorAccount &) = default;
};

struct EditorPayee {
    QString name;
    std::optional<std::int64_t> defaultCategoryId;
    friend bool operator==(const EditorPayee &, const EditorPayee &) = default;
};

struct EditorTag {
    std::int64_t id = 0;
    QString name;
    std::uint32_t color = 0xFF888888u; // shown ARGB
    friend bool operator==(const EditorTag &, const EditorTag &) = default;
};

struct EditorAttachment {
    std::int64_t id = 0;
    QString fileName;
    QString storedPath; // checked as a plain name in the folder before any use
    friend bool operator==(const EditorAttachment &, const EditorAttachment &) = default;
};

// Everything the dialog shows besides its own state; read again after every
// commit that touches one of its tables.
struct TransactionEditorContext {
    QList<EditorAccount> accounts; // of the active portfolio, in list order
    QList<EditorPayee> payees; // by name
    QList<std::pair<std::int64_t, QString>> categories; // by name
    QList<EditorTag> tags; // by name
    QList<FxRate> rates; // the newest live rate of each pair, on folded ids
    std::optional<std::int64_t> baseCurrencyId;
    QHash<std::int64_t, QString> currencyCodes;
    QList<EditorAttachment> attachments; // of the edited transaction
    QString attachmentsFolder; // empty without a document file
    friend bool operator==(const TransactionEditorContext &, const TransactionEditorContext &) = default;

    [[nodiscard]] const EditorAccount *account(std::optional<std::int64_t> id) const;
};

// The context as the dialog's watch reads it, with the attachments of the
// transaction edited; on the database's thread.
[[nodiscard]] TransactionEditorContext readEditorContext(
    db::AppDatabase &db, std::int64_t portfolioId, std::optional<std::int64_t> transactionId);

// ---- the dialog's state -------------------------------------------------------

// Balance and Interest for the formulas typed into amount fields, bound to
// the account whose amount is read.
class AmountFunctionsFor {
public:
    virtual ~AmountFunctionsFor() = default;
    // Null: formulas call no functions there.
    [[nodiscard]] virtual AmountFunctionResolver *forAccount(std::int64_t accountId) = 0;
};

// A split line of a new transaction's starting values, by category name.
struct PrefillSplitLine {
    QString categoryName = {}; // empty without a category
    Decimal amount = {}; // with its sign
    std::optional<std::int64_t> transferAccountId = std::nullopt;
    std::optional<QString> comment = std::nullopt;
    friend bool operator==(const PrefillSplitLine &, const PrefillSplitLine &) = default;
};

// A split line as it was booked, by category id.
struct BookedSplitLine {
    std::optional<std::int64_t> categoryId = std::nullopt;
    std::optional<std::int64_t> transferAccountId = std::nullopt;
    Decimal amount = {};
    QString comment = {};
    std::optional<QString> f = std::nullopt;
    std::optional<QString> g = std::nullopt;
    friend bool operator==(const BookedSplitLine &, const BookedSplitLine &) = default;
};

// Starting values of a new transaction: a duplicate of a row, or one
// occurrence of a schedule being entered.
struct TransactionPrefill {
    TransactionType type = TransactionType::withdrawal;
    Decimal amount; // not negative
    QString payeeName;
    QString categoryName;
    QString comment;
    std::optional<std::int64_t> transferAccountId;
    std::optional<Decimal> transferAmount; // not negative
    QList<PrefillSplitLine> splitLines;
    QSet<std::int64_t> tagIds;
    std::optional<QDate> date; // none keeps today
    std::optional<QString> number; // none or empty keeps the next number

    // The row's values without its state, date and number.
    [[nodiscard]] static TransactionPrefill duplicateOf(const db::HydratedTransaction &source);
    // The schedule's next occurrence with the amounts worked out for it;
    // the names are "" for none.
    [[nodiscard]] static TransactionPrefill ofSchedule(const db::ScheduledTransaction &schedule,
        const QString &categoryName, const QString &payeeName, const QList<db::HydratedSplitLine> &splitLines,
        const QSet<std::int64_t> &tagIds, const db::ScheduleWorkedOut &amounts);
};

// What the dialog hands back after it entered one occurrence of a schedule,
// so that the schedule can be asked to take over a changed amount or account.
struct ScheduleEntered {
    std::int64_t transactionId = 0;
    bool scheduleFinished = false;
    TransactionType type = TransactionType::withdrawal;
    Decimal amount; // as saved, without sign
    std::optional<Decimal> transferAmount; // a transfer's amount for the other account; none otherwise
    std::optional<std::int64_t> transferAccountId; // none unless a transfer
    QList<BookedSplitLine> lines;
    friend bool operator==(const ScheduleEntered &, const ScheduleEntered &) = default;
};

// The occurrence a new transaction enters: saving it books that occurrence of
// the schedule and moves the schedule on, in one transaction.
struct ScheduleEntryRequest {
    std::int64_t scheduleId = 0;
    std::optional<std::int64_t> payeeId = std::nullopt;
    std::optional<std::int64_t> categoryId = std::nullopt;
    QDate nextDate = {}; // the occurrence: the schedule's next date when the dialog opened
    friend bool operator==(const ScheduleEntryRequest &, const ScheduleEntryRequest &) = default;
};

struct SplitLineDraft {
    QString categoryText;
    QString amountText;
    std::optional<std::int64_t> transferAccountId; // set: the line moves money there
    std::optional<QString> comment; // carried to the save unchanged
    friend bool operator==(const SplitLineDraft &, const SplitLineDraft &) = default;
};

struct PendingAttachment {
    QString path; // the chosen file where it lies
    QString name;
    friend bool operator==(const PendingAttachment &, const PendingAttachment &) = default;
};

// A field that failed validation; `line` is the split line for "splitAmount".
struct FieldProblem {
    QString field; // payee, category, number, comment, dest, amount, tamount, splitAmount
    int line = -1;
    ValidationResult result;
};

// The exchange-rate line under a cross-currency Transfer amount.
struct ExchangeRateLine {
    Message text;
};

// The whole editable state of the transaction dialog as one value: the
// dialog shows it and sends edits; tests drive it without widgets. Amount
// texts hold what the user typed; the user's marks and the context are given
// to each operation that reads them.
struct TransactionDialogState {
    // --- configuration, fixed while the dialog is open
    std::int64_t accountId = 0; // whose register opened the dialog
    std::optional<std::int64_t> editId; // the transaction edited
    std::optional<ScheduleEntryRequest> scheduleEntry; // a new one enters this occurrence

    // --- the fields
    QString amountText;
    QString transferAmountText;
    QString numberText;
    QString commentText;
    QString payeeText; // kept while a transfer hides the field
    QString categoryText;
    QDate date;
    TransactionType type = TransactionType::withdrawal;
    TransactionState state = TransactionState::uncleared; // of the viewed side
    std::optional<TransactionState> sourceState; // a transfer edited from its destination
    bool wasImported = false;
    std::optional<std::int64_t> transferAccountId;
    bool transferAmountPrefilled = false; // the dialog wrote it, not the user
    QString loadedPayee;
    QString loadedCategory;
    bool splitMode = false;
    QList<SplitLineDraft> splitLines;
    QSet<std::int64_t> tagIds;
    QList<std::int64_t> removedAttachmentIds;
    QList<PendingAttachment> pendingAttachments;
    // What formulas in the amounts call; none leaves the functions unanswered.
    std::shared_ptr<AmountFunctionsFor> functions;

    // --- progress
    bool ready = true; // false while an edited transaction loads
    bool saving = false;
    bool currencyDataSeen = false;
    std::shared_ptr<const db::HydratedTransaction> snapshot;
    std::shared_ptr<const db::TransactionSaveRefused> refusal;
    std::optional<Message> failure;
    QList<FieldProblem> problems;
    std::optional<std::int64_t> savedId;
    // Set when the save entered the occurrence of `scheduleEntry`.
    std::optional<ScheduleEntered> entered;

    [[nodiscard]] static TransactionDialogState forNew(std::int64_t accountId, QDate today,
        const std::optional<TransactionPrefill> &prefill, const NumberMarks &marks);
    // Loading until applySnapshot.
    [[nodiscard]] static TransactionDialogState forEdit(
        std::int64_t viewedAccountId, std::int64_t transactionId);
    void applySnapshot(const db::HydratedTransaction &snapshot, const NumberMarks &marks);
    // A transaction loaded for editing; the register's account when none was given.
    void applyLoaded(const std::shared_ptr<const db::HydratedTransaction> &loaded, const NumberMarks &marks);
    // The words of the save's refusal, to render inline; none without one.
    [[nodiscard]] std::optional<Message> refusalWords() const;
    // The account's next check number, unless a number is there already.
    void offerNextNumber(const QString &number);

    [[nodiscard]] bool isEdit() const { return editId.has_value(); }
    [[nodiscard]] bool isTransfer() const { return type == TransactionType::transfer; }
    // False only for a transfer opened from its destination's register.
    [[nodiscard]] bool viewedIsSource() const;
    // The transaction's own account: the Amount and its currency are this one's.
    [[nodiscard]] std::int64_t sourceAccountId() const;
    // The accounts a transfer or a split line may go to.
    [[nodiscard]] QList<EditorAccount> transferTargets(const TransactionEditorContext &ctx) const;

    // --- amounts
    [[nodiscard]] int sourcePlaces(const TransactionEditorContext &ctx) const;
    [[nodiscard]] int destPlaces(const TransactionEditorContext &ctx) const;
    // The functions bound to the account (the source account when none is given).
    [[nodiscard]] AmountFunctionResolver *fx(std::optional<std::int64_t> accountId = std::nullopt) const;
    [[nodiscard]] static std::optional<Decimal> readAmount(const QString &text, int places,
        const NumberMarks &marks, AmountFunctionResolver *functions = nullptr);
    [[nodiscard]] Decimal amountValue(const TransactionEditorContext &ctx, const NumberMarks &marks) const;
    // The sum of the lines that read, and Amount minus it.
    [[nodiscard]] Decimal splitSum(const TransactionEditorContext &ctx, const NumberMarks &marks) const;
    [[nodiscard]] Decimal remaining(const TransactionEditorContext &ctx, const NumberMarks &marks) const;
    [[nodiscard]] bool crossCurrency(const TransactionEditorContext &ctx) const;
    [[nodiscard]] bool oneCurrencyTransfer(const TransactionEditorContext &ctx) const;
    [[nodiscard]] std::optional<ExchangeRateLine> exchangeRateLine(
        const TransactionEditorContext &ctx, const NumberMarks &marks) const;

    // --- edits
    void changeType(TransactionType to, const TransactionEditorContext &ctx, const NumberMarks &marks);
    void setAmountText(const QString &text, const TransactionEditorContext &ctx, const NumberMarks &marks);
    void setTransferAmountText(const QString &text);
    void chooseDestination(
        std::optional<std::int64_t> id, const TransactionEditorContext &ctx, const NumberMarks &marks);
    // Refills the Transfer amount unless the user's own figure is there.
    void refreshTransferPrefill(const TransactionEditorContext &ctx, const NumberMarks &marks);
    // After every change of the context: a one-currency transfer is kept even,
    // and an edited transfer with a blank second amount is worked out once.
    // True when a text changed.
    bool contextArrived(const TransactionEditorContext &ctx, const NumberMarks &marks);
    void setSplitMode(bool on, const TransactionEditorContext &ctx, const NumberMarks &marks);
    void addSplitLine(const TransactionEditorContext &ctx, const NumberMarks &marks);
    void removeSplitLine(int index);
    // A category line goes to the first transfer target; a transfer line
    // becomes a category line again with the text it had.
    void toggleSplitLineKind(int index, const TransactionEditorContext &ctx);
    // A picked payee fills an empty Category with its default category.
    void payeePicked(const QString &name, const TransactionEditorContext &ctx);

    // --- the save
    [[nodiscard]] QList<FieldProblem> validate(
        const TransactionEditorContext &ctx, const NumberMarks &marks) const;
    // Replaces amount expressions by their results.
    void settleAmounts(const TransactionEditorContext &ctx, const NumberMarks &marks);
    [[nodiscard]] db::TransactionSaveInput saveInput(
        const TransactionEditorContext &ctx, const NumberMarks &marks) const;
    // The row the save edits: the snapshot's.
    [[nodiscard]] std::optional<db::Transaction> storedRow() const;

private:
    [[nodiscard]] QString amountCopyText(const TransactionEditorContext &ctx, const NumberMarks &marks) const;
    [[nodiscard]] QString oneCurrencyTransferText(
        const TransactionEditorContext &ctx, const NumberMarks &marks) const;
    [[nodiscard]] std::optional<int> placesUnlessStored(const QString &text,
        const std::optional<Decimal> &stored, int places, const NumberMarks &marks,
        AmountFunctionResolver *functions) const;
    [[nodiscard]] bool splitsUnchanged(const TransactionEditorContext &ctx, const NumberMarks &marks) const;
};

// ---- reads and writes over the open document -----------------------------------

// The reads and writes of the transaction and reconcile dialogs. Every write
// is one store transaction; with no document open they fail with the
// closed-document failure. UI thread.
class TransactionEditor {
public:
    // `documentPath` gives the open document's file (empty for none), beside
    // which its attachments folder lies.
    TransactionEditor(Cell<DocumentDatabase *> &database, std::function<QString()> documentPath);
    ~TransactionEditor();
    TransactionEditor(const TransactionEditor &) = delete;
    TransactionEditor &operator=(const TransactionEditor &) = delete;

    // What the dialog of a transaction (none: a new one) in a portfolio shows
    // besides its own state; the editor outlives the handle.
    struct ContextQuery {
        std::int64_t portfolioId = 0;
        std::optional<std::int64_t> transactionId = std::nullopt;
        friend auto operator<=>(const ContextQuery &, const ContextQuery &) = default;
    };
    [[nodiscard]] DocumentReads<ContextQuery, TransactionEditorContext>::Handle context(
        const ContextQuery &query)
    {
        return m_contexts.get(query);
    }
    [[nodiscard]] QCoro::Task<std::optional<db::HydratedTransaction>> hydrate(std::int64_t transactionId);
    // The same read as the dialog keeps it; null when the transaction is gone.
    [[nodiscard]] QCoro::Task<std::shared_ptr<const db::HydratedTransaction>> load(
        std::int64_t transactionId);
    [[nodiscard]] QCoro::Task<QString> nextNumber(std::int64_t accountId);
    // Whether to ask before the number is saved: the warning is on, and the
    // changed number is used by another live transaction of the account.
    [[nodiscard]] QCoro::Task<bool> duplicateNumberNeedsQuestion(
        std::int64_t accountId, std::optional<std::int64_t> transactionId, QString typed, QString stored);
    // Files copied into the attachments folder for one save, and the
    // attachments the save removes.
    struct AttachmentChanges {
        QList<std::pair<PendingAttachment, QString>> copied; // with its stored name
        QList<std::int64_t> removed;
        [[nodiscard]] bool isEmpty() const { return copied.isEmpty() && removed.isEmpty(); }
    };
    // Copies the new files in before anything names them; on a failure the
    // ones copied are deleted again.
    [[nodiscard]] QCoro::Task<AttachmentChanges> copyInAttachments(
        QList<PendingAttachment> pending, QList<std::int64_t> removed);
    // The copies deleted again, for a save that did not commit them.
    void dropCopies(const AttachmentChanges &changes);
    // The copies off the list of unsaved ones, once their rows are committed.
    void settleCopies(const AttachmentChanges &changes);
    // The save and its attachments' rows commit as one: a kill never leaves
    // the transaction without the files it was saved with.
    [[nodiscard]] QCoro::Task<db::TransactionSaveResult> save(
        db::TransactionSaveInput input, NumberMarks marks, AttachmentChanges attachments = {});
    // The save of a new transaction as the occurrence of a schedule; throws
    // the store's failure when the schedule moved on or was entered meanwhile.
    // `entered` is what was booked, read back from the document.
    // Defined in transaction_occurrence_save.h: it holds the save's result.
    struct OccurrenceSave;
    [[nodiscard]] QCoro::Task<OccurrenceSave> enterOccurrence(ScheduleEntryRequest request,
        db::TransactionSaveInput input, NumberMarks marks, AttachmentChanges attachments = {});
    // The rows of copied files added and removed attachments sent to the
    // trash (their files kept, so a restore finds them), in one transaction,
    // for a transaction saved before.
    [[nodiscard]] QCoro::Task<void> commitAttachments(
        std::int64_t transactionId, AttachmentChanges attachments);
    [[nodiscard]] QCoro::Task<std::int64_t> getOrCreateTag(QString name);
    // The account the register opens on before the user picks one: the
    // last one shown, else the first of the portfolio; none without accounts.
    [[nodiscard]] QCoro::Task<std::optional<std::int64_t>> registerDefaultAccount(std::int64_t portfolioId);
    [[nodiscard]] QCoro::Task<void> finalizeReconciliation(std::int64_t accountId,
        QList<std::int64_t> transferSide, Decimal endingBalance, QList<std::int64_t> ownSide,
        QDate statementDay);
    // The full path of a stored attachment's file when its name is a plain
    // file name inside the folder and the file is there; none otherwise.
    [[nodiscard]] std::optional<QString> storedAttachmentFile(const QString &storedPath) const;
    // The type stored with an attachment of that name; empty when unknown.
    [[nodiscard]] static QString mimeTypeOf(const QString &fileName);

private:
    [[nodiscard]] DocumentDatabase &open() const;

    Cell<DocumentDatabase *> &m_database;
    std::function<QString()> m_documentPath;
    DocumentReads<ContextQuery, TransactionEditorContext> m_contexts;
};

// Whether a file of that name opens straight in the system's program: only
// the known picture and document types.
[[nodiscard]] bool opensDirectly(const QString &fileName);

// How a save ended.
enum class SaveEnd { invalid, declined, refused, failed, saved };

struct SaveHooks {
    // The duplicate check number question; true to go on.
    std::function<QCoro::Task<bool>(QString number)> askDuplicateNumber;
    // After each wait: false when the dialog has gone, and nothing is touched.
    LifeGuard::Token alive;
    // Called after each change of the state the dialog shows.
    std::function<void()> changed = [] {};
};

// The sentence for a failed write of the transaction or reconcile dialog: a
// failure's own words, anything else classified.
[[nodiscard]] Message editorFailureWords(const std::exception_ptr &error);

// Runs the dialog's save over its state: validation, settled amounts, the
// duplicate check number question, the one transaction save, the
// attachments. A transaction written before a later failure is not written
// again on the next try, and its question is not asked again.
[[nodiscard]] QCoro::Task<SaveEnd> runTransactionSave(TransactionDialogState &state,
    TransactionEditorContext ctx, NumberMarks marks, TransactionEditor &editor, SaveHooks hooks);

} // namespace tl
