#pragma once

#include "tl_core/async/life_guard.h"
#include "tl_core/enums.h"
#include "tl_register/register_rows.h"
#include "tl_schedule/schedule_feed.h"
#include "tl_state/register_commands.h"
#include "tl_state/register_feed.h"
#include "tl_state/transaction_editor.h"
#include "tl_ui_register/register_actions.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

class QAction;

namespace tl {
class ListCells;
class RegisterCells;
class SettingsCells;
} // namespace tl

namespace tl::ui {

class RegisterBody;

// What the register does to the document: the row operations over the rows
// its body targets (state, delete, move, tags, names, copy and paste, edit,
// duplicate, add to schedule, enter and skip bills). Each runs in the frame
// of its RegisterActions, which writes through the register's commands on
// the database thread and tells the outcome; the grid shows the result when
// the body's watched read brings it. It reads what the body shows (targets,
// the view, the both-sides switch) and asks the body to select the rows a
// write made once they show.
// Owned by its RegisterBody (a child object, made in its constructor); UI
// thread. Signals: the dialogs other areas open (new, edit, duplicate, add
// to schedule), which the body passes on as its own.
class RegisterOperations final : public QObject {
    Q_OBJECT
public:
    RegisterOperations(RegisterBody &body, RegisterCells &cells, SettingsCells &settings, ListCells *lists,
        RegisterServices services);
    ~RegisterOperations() override;

    [[nodiscard]] RegisterActions &actions() const { return *m_actions; }

    QCoro::Task<void> setState(TransactionState state);
    QCoro::Task<void> deleteRows();
    QCoro::Task<void> moveTo(std::int64_t targetAccountId);
    // The tag at this place of the document's tag list, on or off; a place
    // past its end does nothing.
    QCoro::Task<void> toggleTag(int position);
    QCoro::Task<void> clearAllTags();
    // Asks for a tag's name and puts that tag, made when missing, on the rows.
    QCoro::Task<void> tagWithNewTag();
    QCoro::Task<void> copyRows();
    QCoro::Task<void> pasteRows();
    // A blank name clears the reference.
    QCoro::Task<void> changeName(bool payee, QString name);
    // Asks for the new payee or category of `count` rows, then changes it.
    QCoro::Task<void> askAndChangeName(bool payee, int count);
    void edit(std::optional<std::int64_t> id = std::nullopt);
    void newTransaction();
    void goToAccount(std::optional<std::int64_t> id = std::nullopt);
    // The transaction dialog for a new copy of the row (the current one by
    // default), in the account that holds the stored transaction.
    QCoro::Task<void> duplicate(std::optional<std::int64_t> id = std::nullopt);
    // Reads the row (the current one by default) with its split lines and
    // tags, and asks for a schedule form opened on them.
    QCoro::Task<void> addToSchedule(std::optional<std::int64_t> id = std::nullopt);
    // The split sheet over the row's amount and payee.
    QCoro::Task<void> splitBill(std::optional<std::int64_t> id = std::nullopt);
    // Works out the bill's schedule on its next date and enters it through
    // the dialog; the new row is selected once it shows.
    QCoro::Task<void> enterBill(std::int64_t billRowId);
    // Moves each schedule of the selected bill rows on by as many
    // occurrences as rows of it are selected, the earliest next date first.
    QCoro::Task<void> skipBills();
    // Enables a bill menu's "Enter" and "Skip" once the schedules say they apply.
    QCoro::Task<void> refineBillEntries(QPointer<QAction> enter, QPointer<QAction> skip, std::int64_t rowId);

    // An in-cell edit of one field of a row, written and told as the other
    // operations are. `refusal` is the sentence that keeps the cell's editor
    // open; a saved edit has none.
    struct InlineSave {
        std::optional<QString> refusal = {};
        bool closesEditor = false;
        bool opensDialog = false; // only the dialog can edit the stored row now
    };
    QCoro::Task<InlineSave> saveInline(std::int64_t rowId, QString field, InlineValue value, int places);
    // True unless the changed number is another live row's of the account
    // and the user, asked, keeps the old one.
    QCoro::Task<bool> confirmCheckNumber(std::int64_t rowId, QString number);

    // The document's tags in the order the digit keys and the menu use.
    [[nodiscard]] QList<RegisterTagChoice> tagList() const;
    // Says why a bill row or another account's split line cannot be acted on.
    void failForeignSplit(std::int64_t id);
    [[nodiscard]] bool refusesBillRow(std::int64_t id);

Q_SIGNALS:
    void newTransactionRequested(qint64 accountId);
    void editTransactionRequested(qint64 transactionId);
    void duplicateRequested(qint64 accountId, const tl::TransactionPrefill &prefill);
    void addToScheduleRequested(const tl::schedule::SchedulePrefill &prefill);

private:
    // One batch over the selected rows, as every row operation runs it.
    struct RowBatch {
        bool quietWithoutRows = false; // no "Select a row first." when there are none
        bool refusesForeignSplit = false; // one other account's split line is refused
        // Tried first, in place of the question and the write: the outcome
        // when it wrote, nothing when the question must come first.
        std::function<QCoro::Task<std::optional<BatchOutcome>>(
            RegisterCommands &, const QList<std::int64_t> &)>
            writeUnlessAsked = {};
        // Asked with the targets before the write; false ends the operation.
        std::function<QCoro::Task<bool>(const QList<std::int64_t> &)> proceed = {};
        std::function<QCoro::Task<BatchOutcome>(RegisterCommands &, const QList<std::int64_t> &)> write;
        std::function<RegisterActions::Words()> words;
    };
    QCoro::Task<void> runRowBatch(RowBatch batch);
    QCoro::Task<bool> askWhenMarked(QList<std::int64_t> ids,
        std::function<QCoro::Task<int>(RegisterCommands &, const QList<std::int64_t> &)> count,
        std::function<QString(int, int)> question);
    [[nodiscard]] RegisterActions::Words changedWords() const;
    void report(
        const BatchOutcome &outcome, const QList<std::int64_t> &ids, const RegisterActions::Words &words);
    [[nodiscard]] bool saidBillRowsOnly();
    [[nodiscard]] reg::RegisterRows viewRows() const;
    [[nodiscard]] QString clipboardText(const reg::RegisterRows &rows) const;
    QCoro::Task<std::optional<TransactionCopy>> rowToCopy(std::optional<std::int64_t> id);

    RegisterBody &m_body;
    RegisterCells &m_cells;
    SettingsCells &m_settings;
    ListCells *m_lists = nullptr;
    RegisterActions *m_actions = nullptr;
    LifeGuard m_life;
};

} // namespace tl::ui
