#pragma once

#include "tl_core/async/life_guard.h"
#include "tl_core/async/subscription.h"
#include "tl_state/transaction_editor.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QPointer>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace tl {
class TransactionDialogCells;
class Clock;
template<class T> class DocumentSettingCell;
} // namespace tl

namespace tl::design {
class AmountLineEdit;
class DateField;
class InlineFailure;
class ScrollableReveal;
class SegmentedChoice;
class NameAutocompleteField;
class UnderstoodLine;
} // namespace tl::design

namespace tl::ui {

class TransactionAttachmentsField;
class TransactionSplitEditor;
class TransactionTagsField;
class TransactionTransferSection;
struct TransactionSectionHost;

// What the transaction and reconcile dialogs work with; all of it outlives them.
struct TransactionDialogServices {
    TransactionDialogCells &area;
    const Clock &clock;
    // The open document's file, beside which its attachments lie.
    std::function<QString()> documentPath;
    // What formulas in the amounts call, made when a dialog opens; none
    // leaves Balance and Interest unanswered.
    std::function<std::shared_ptr<AmountFunctionsFor>()> amountFunctions = {};
};

// The dialog that adds one transaction to an account or edits one. Its state
// is a TransactionDialogState; the widgets show it and send edits: the date,
// type and amount, the transfer section (TransactionTransferSection), payee and category or the split
// editor (TransactionSplitEditor), number, state and comment, the tags
// (TransactionTagsField) and the attachments (TransactionAttachmentsField).
// Owned by its parent window, modal; closes itself after a save and is
// deleted on close. Signals: scheduleEntered. UI thread.
class TransactionDialog : public QDialog {
    Q_OBJECT
public:
    // A new transaction in `accountId`, optionally prefilled.
    TransactionDialog(TransactionDialogServices services, std::int64_t accountId,
        std::optional<TransactionPrefill> prefill, QWidget *parent = nullptr);
    // The transaction `transactionId` as the register of `viewedAccountId`
    // shows it (0: its own account's).
    TransactionDialog(TransactionDialogServices services, std::int64_t viewedAccountId,
        std::int64_t transactionId, QWidget *parent = nullptr);
    ~TransactionDialog() override;

    [[nodiscard]] const TransactionDialogState &dialogState() const noexcept { return m_state; }
    [[nodiscard]] const TransactionEditorContext &context() const noexcept { return m_ctx; }
    // The problem shown under a field, if any ("amount", "tamount", "dest", ...).
    [[nodiscard]] std::optional<QString> problemShown(const QString &field) const;
    [[nodiscard]] std::optional<QString> failureShown() const;

    // Its save enters this occurrence of a schedule instead of a free
    // transaction. Before the save only.
    void enterScheduleOccurrence(ScheduleEntryRequest request)
    {
        m_state.scheduleEntry = request;
        refresh();
    }

    // Escape and the window's close do what Cancel does: nothing while a save
    // runs, so it is never left half way; with typed changes, only once the
    // person agrees to discard them.
    void reject() override;
    // Whether the person changed a field since the dialog filled itself.
    [[nodiscard]] bool hasTypedChanges() const { return typedFields() != m_untouched; }

    // The duplicate check number question; replaced by tests.
    std::function<QCoro::Task<bool>(QString number)> askDuplicateNumber;
    // The file chooser of "Attach file"; replaced by tests.
    std::function<std::optional<QString>()> chooseFile;

Q_SIGNALS:
    // The save entered the schedule's occurrence; just before the dialog closes.
    void scheduleEntered(const tl::ScheduleEntered &entered);

private:
    // What the person can change, to tell a typed change from the dialog's own filling.
    struct TypedFields {
        QString amount, transferAmount, number, comment, payee, category;
        QDate date;
        TransactionType type = TransactionType::withdrawal;
        TransactionState state = TransactionState::uncleared;
        std::optional<std::int64_t> transferAccountId;
        bool splitMode = false;
        QList<SplitLineDraft> splitLines;
        QSet<std::int64_t> tagIds;
        QList<std::int64_t> removedAttachmentIds;
        QList<PendingAttachment> pendingAttachments;
        friend bool operator==(const TypedFields &, const TypedFields &) = default;
    };
    [[nodiscard]] TypedFields typedFields() const;
    // A change the dialog makes itself: an untouched dialog stays untouched.
    void fillIn(const std::function<void()> &change);
    QCoro::Task<void> askBeforeDiscarding();
    [[nodiscard]] bool isAskingToDiscard() const;

    TransactionDialog(TransactionDialogServices services, TransactionDialogState state, QWidget *parent);
    void build();
    void start(const std::optional<std::int64_t> &transactionId);
    void contextArrived(const TransactionEditorContext &ctx);
    void buildHeadFields(QVBoxLayout *form);
    void buildTransferSection(QVBoxLayout *form);
    void buildNameFields(QVBoxLayout *form);
    void refresh();
    // A failed step's sentence in the dialog's failure line.
    void showFault(std::exception_ptr error);
    // Forgets the problems shown for a field the user just changed.
    void fieldEdited(const QString &field);
    void chainTabs();
    // What the sections read of the dialog, their amounts the source's or the destination's.
    [[nodiscard]] TransactionSectionHost sectionHost(bool destination);
    // The "= 12.00" line under an amount field of the source or the destination.
    design::UnderstoodLine *amountEcho(QLineEdit *field, bool destination, QWidget *parent);
    void showProblems();
    void createTag();
    void attachFile();
    void openStored(const EditorAttachment &attachment);
    QCoro::Task<void> load(std::int64_t transactionId);
    QCoro::Task<void> fillNextNumber();
    QCoro::Task<void> save();
    QCoro::Task<void> newTag();
    [[nodiscard]] NumberMarks marks() const;

    TransactionDialogServices m_services;
    TransactionEditor m_editor;
    TransactionDialogState m_state;
    TransactionEditorContext m_ctx;
    bool m_refreshing = false;
    TypedFields m_untouched;

    QLabel *m_title = nullptr;
    QWidget *m_loading = nullptr;
    design::ScrollableReveal *m_scroll = nullptr;
    QWidget *m_form = nullptr;
    design::DateField *m_date = nullptr;
    QButtonGroup *m_types = nullptr;
    design::SegmentedChoice *m_typeChoice = nullptr;
    design::AmountLineEdit *m_amount = nullptr;
    QLabel *m_amountProblem = nullptr;
    TransactionTransferSection *m_transfer = nullptr;
    design::NameAutocompleteField *m_payee = nullptr;
    QCheckBox *m_splitBox = nullptr;
    design::NameAutocompleteField *m_category = nullptr;
    TransactionSplitEditor *m_splitEditor = nullptr;
    QLineEdit *m_number = nullptr;
    QLabel *m_numberProblem = nullptr;
    QComboBox *m_stateBox = nullptr;
    QLineEdit *m_comment = nullptr;
    QLabel *m_commentProblem = nullptr;
    TransactionTagsField *m_tags = nullptr;
    TransactionAttachmentsField *m_attachments = nullptr;
    design::InlineFailure *m_failure = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_save = nullptr;
    // The source account's functions as the state names them at each call.
    std::unique_ptr<AmountFunctionResolver> m_sourceFunctions;
    std::unique_ptr<AmountFunctionResolver> m_destFunctions;
    QList<QPointer<design::UnderstoodLine>> m_echoes;
    LifeGuard m_guard;
};

// Opens the dialog for a new transaction in the account, modeless over parent.
TransactionDialog *openTransactionDialog(QWidget *parent, TransactionDialogServices services,
    std::int64_t accountId, std::optional<TransactionPrefill> prefill = std::nullopt);
// Opens the dialog prefilled from a schedule's occurrence, whose save enters it.
TransactionDialog *openScheduleEntryDialog(QWidget *parent, TransactionDialogServices services,
    std::int64_t accountId, TransactionPrefill prefill, ScheduleEntryRequest request);
// Opens the dialog on a stored transaction, as the register shown shows it.
TransactionDialog *openTransactionEditor(
    QWidget *parent, TransactionDialogServices services, std::int64_t transactionId);

// "Check number … Do you really want to use it again?": true for Yes. A
// ticked "Don't show this warning again" switches the warning off, whatever
// the answer.
[[nodiscard]] QCoro::Task<bool> askDuplicateCheckNumber(
    QWidget *parent, DocumentSettingCell<bool> &warning, QString number);

} // namespace tl::ui
