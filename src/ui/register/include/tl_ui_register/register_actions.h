#pragma once

#include "tl_core/async/cells.h"
#include "tl_core/async/life_guard.h"
#include "tl_report_grid/grid_print.h"
#include "tl_report_grid/grid_save.h"
#include "tl_schedule/schedule_feed.h"
#include "tl_state/register_commands.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace tl {
class AppLocalizations;
class Clock;
class UndoStack;
} // namespace tl

namespace tl::ui {

// What the register's row operations reach beyond its own cells: the open
// document, the shell's undo entry and failure snack bars, and time.
struct RegisterServices {
    Cell<DocumentDatabase *> *database = nullptr;
    UndoStack *undo = nullptr;
    const Clock *clock = nullptr;
    // "Use check number … again?": true for yes. None asks nothing.
    std::function<QCoro::Task<bool>(QWidget *parent, QString number)> askDuplicateNumber = {};
    // Export's save dialog (none: the platform's) and Print's dialog (none: no printing).
    reports::SaveFileChooser saveFile = {};
    std::function<std::unique_ptr<reports::PrintHandOff>(QWidget *parent)> printer = {};
    // The transaction dialog on a schedule's occurrence, and what follows its
    // save; what was booked, none when nothing was entered.
    std::function<QCoro::Task<std::optional<ScheduleEntered>>(QWidget *parent, schedule::ScheduleEntry entry)>
        enterOccurrence = {};
    // The split sheet over a transaction's amount and payee, in the currency
    // code of the account that holds it; none: "Split bill" is disabled.
    std::function<void(QWidget *over, const TransactionPrefill &row, const QString &currency)> splitBill = {};
};

// Why rows were left, as one phrase: at most four reasons, in a fixed order.
[[nodiscard]] QString leftReasons(const AppLocalizations &texts, const QList<BatchLeft> &reasons);

// The frame of every row operation of one register body: one batch at a
// time, a failure shown once, an outcome told as a sentence or an undo entry.
class RegisterActions final : public QObject {
    Q_OBJECT
public:
    RegisterActions(QWidget *body, RegisterServices services);
    ~RegisterActions() override;

    // The words of one kind of batch: the label when all went through, and
    // when some were left (done, left, reasons).
    struct Words {
        std::function<QString(int)> done;
        std::function<QString(int, int, QString)> some;
        // The label of a one-row operation that is still undoable.
        std::optional<QString> singleUndoLabel = std::nullopt;
    };

    // Drops the request while another batch runs.
    QCoro::Task<void> batch(std::function<QCoro::Task<void>()> action);
    // Runs the action; its failure ends as one failure snack bar.
    QCoro::Task<void> guarded(std::function<QCoro::Task<void>()> action);
    void fail(const QString &text);
    [[nodiscard]] bool batchRunning() const noexcept { return m_batchRunning; }

    // Tells the outcome of a batch given `ids`. `foreignSplit` words a
    // single row left as another account's split line.
    void afterAction(const BatchOutcome &outcome, const QList<std::int64_t> &ids, const Words &words,
        const std::function<void(std::int64_t)> &foreignSplit);

    [[nodiscard]] DocumentDatabase *database() const
    {
        return m_services.database ? m_services.database->value() : nullptr;
    }
    [[nodiscard]] const RegisterServices &services() const noexcept { return m_services; }
    // The reads and writes on the open document; they fail when none is open.
    [[nodiscard]] RegisterCommands &commands() noexcept { return m_commands; }

private:
    void pushUndo(const QString &label, std::function<QCoro::Task<int>()> undo);

    QWidget *m_body;
    RegisterServices m_services;
    RegisterCommands m_commands;
    bool m_batchRunning = false;
    LifeGuard m_life;
};

} // namespace tl::ui
