/*
 * Runs the register's actions under one shared frame and turns what a write did into either a
 * failure message or an undo entry. batch lets one action through at a time by means of
 * m_batchRunning and passes it to guarded, which awaits it under the body's failure reporting.
 * Once a write has a BatchOutcome, afterAction sorts its rows into done, left and unchanged;
 * leftReasons words why rows were left, and the result goes to fail or to pushUndo.
 */
#include "tl_ui_register/register_actions.h"

#include "tl_core/failure.h"
#include "tl_core/message_ids.h"
#include "tl_design/failure_report.h"
#include "tl_design/feedback.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"
#include "tl_state/undo_stack.h"

#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <array>
#include <utility>

namespace tl::ui {
namespace {

// The order in which reasons are named, whatever order the rows came in. leftReasons walks this
// list, so a BatchLeft value absent from it would never be put into words.
constexpr std::array kReasonOrder {BatchLeft::tradeCashEntry, BatchLeft::otherAccountsSplitLine,
    BatchLeft::splitTransaction, BatchLeft::transferHasNoPayee, BatchLeft::transferNotInThisAccount,
    BatchLeft::splitTransfersToTarget, BatchLeft::transferToItsOtherEnd, BatchLeft::alreadyThere,
    BatchLeft::bankFeedRow, BatchLeft::otherPortfolio, BatchLeft::gone};

QString phraseOf(const AppLocalizations &t, BatchLeft reason)
{
    switch (reason) {
    case BatchLeft::tradeCashEntry:
        return t.registerLeftTradeCashEntry();
    case BatchLeft::otherAccountsSplitLine:
        return t.registerLeftOtherAccountsSplitLine();
    case BatchLeft::splitTransaction:
        return t.registerLeftSplitTransaction();
    case BatchLeft::transferHasNoPayee:
        return t.registerLeftTransferHasNoPayee();
    case BatchLeft::transferNotInThisAccount:
        return t.registerLeftTransferNotInThisAccount();
    case BatchLeft::splitTransfersToTarget:
        return t.registerLeftSplitTransfersToTarget();
    case BatchLeft::transferToItsOtherEnd:
        return t.registerLeftTransferToItsOtherEnd();
    case BatchLeft::alreadyThere:
        return t.registerLeftAlreadyThere();
    case BatchLeft::bankFeedRow:
        return t.registerLeftBankFeedRow();
    case BatchLeft::otherPortfolio:
        return t.registerLeftOtherPortfolio();
    case BatchLeft::gone:
        return t.registerLeftGone();
    }
    return t.registerLeftGone();
}

} // namespace

// Each reason is named once however many rows share it: three rows left as gone and one as
// alreadyThere give two phrases, alreadyThere first, joined by registerLeftJoin2. An empty list
// gives an empty string.
QString leftReasons(const AppLocalizations &texts, const QList<BatchLeft> &reasons)
{
    QStringList phrases;
    for (const BatchLeft reason : kReasonOrder)
        if (reasons.contains(reason))
            phrases << phraseOf(texts, reason);
    switch (phrases.size()) {
    case 0:
        return {};
    case 1:
        return phrases.front();
    case 2:
        return texts.registerLeftJoin2(phrases[0], phrases[1]);
    case 3:
        return texts.registerLeftJoin3(phrases[0], phrases[1], phrases[2]);
    default:
        // With more than four different reasons, the first four in kReasonOrder are the ones
        // named.
        return texts.registerLeftJoin4(phrases[0], phrases[1], phrases[2], phrases[3]);
    }
}

RegisterActions::RegisterActions(QWidget *body, RegisterServices services)
    : QObject(body)
    , m_body(body)
    , m_services(services)
    , m_commands(m_services.database)
{
}

RegisterActions::~RegisterActions() = default;

// A call made while another batch is still running returns at once and its action is dropped, not
// queued.
QCoro::Task<void> RegisterActions::batch(std::function<QCoro::Task<void>()> action)
{
    if (m_batchRunning)
        co_return;
    // This object can be destroyed while the action is awaited, so the flag is cleared afterwards
    // only if the guard says it still exists.
    auto self = LifeGuard::Ptr<RegisterActions>(this, m_life.token());
    m_batchRunning = true;
    auto running = guarded(std::move(action));
    co_await running;
    if (self)
        m_batchRunning = false;
}

QCoro::Task<void> RegisterActions::guarded(std::function<QCoro::Task<void>()> action)
{
    // The action stays here while its task runs: the task reads its captures.
    auto work = action();
    co_await design::reported(m_body, std::move(work));
}

void RegisterActions::fail(const QString &text)
{
    design::showFailure(m_body, text);
}

// The undo step returns how many rows it could not put back; a notice appears only when that is
// above zero. Without an undo stack or an undo function nothing is pushed.
void RegisterActions::pushUndo(const QString &label, std::function<QCoro::Task<int>()> undo)
{
    if (!m_services.undo || !undo)
        return;
    // Held weakly because the entry may be undone after the window showing the messages has gone.
    QPointer<design::SnackBarHost> host = design::snackBarsOf(m_body);
    m_services.undo->push(label, [host, undo = std::move(undo)]() -> QCoro::Task<void> {
        auto running = undo();
        const int notBack = co_await running;
        if (notBack > 0 && host)
            host->show(design::SnackBar::notice(l10n(host.data()).registerUndoNotPutBack(notBack)));
    });
}

// A single row gets a sentence of its own for its reason, while several rows are told by counts.
void RegisterActions::afterAction(const BatchOutcome &outcome, const QList<std::int64_t> &ids,
    const Words &words, const std::function<void(std::int64_t)> &foreignSplit)
{
    const AppLocalizations &t = l10n(m_body);
    if (ids.size() == 1) {
        if (const std::optional<BatchLeft> reason = outcome.leftReason(ids.front())) {
            switch (*reason) {
            case BatchLeft::otherAccountsSplitLine:
                if (foreignSplit)
                    foreignSplit(ids.front());
                else
                    fail(t.registerForeignSplitTransferUnnamed());
                break;
            case BatchLeft::tradeCashEntry:
                fail(t.registerTradeCashEntry());
                break;
            case BatchLeft::gone:
                fail(t.registerSelectRowFirst());
                break;
            default:
                fail(t.registerSelectionNothingDone(1, leftReasons(t, {*reason})));
                break;
            }
            return;
        }
        // A single row that was changed gets an undo entry only if the operation supplies a label
        // for it; an unchanged one passes silently.
        if (!outcome.done.isEmpty() && words.singleUndoLabel)
            pushUndo(*words.singleUndoLabel, outcome.undo);
        return;
    }
    QList<BatchLeft> reasons;
    for (const auto &[id, reason] : outcome.left)
        reasons << reason;
    const QString why = leftReasons(t, reasons);
    if (outcome.done.isEmpty()) {
        if (outcome.left.isEmpty())
            return;
        if (outcome.unchanged.isEmpty())
            fail(t.registerSelectionNothingDone(int(outcome.left.size()), why));
        else
            fail(t.registerSelectionNothingDoneSome(int(outcome.left.size()), int(outcome.unchanged.size()), why));
        return;
    }
    // Five rows with three done and two left are labelled by words.some(3, 2, why); with none
    // left, words.done takes the count alone.
    const QString label = outcome.left.isEmpty()
        ? words.done(int(outcome.done.size()))
        : words.some(int(outcome.done.size()), int(outcome.left.size()), why);
    pushUndo(label, outcome.undo);
}

} // namespace tl::ui
