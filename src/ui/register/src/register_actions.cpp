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

constexpr std::array kReasonOrder {db::BatchLeft::tradeCashEntry, db::BatchLeft::otherAccountsSplitLine,
    db::BatchLeft::splitTransaction, db::BatchLeft::transferHasNoPayee, db::BatchLeft::transferNotInThisAccount,
    db::BatchLeft::splitTransfersToTarget, db::BatchLeft::transferToItsOtherEnd, db::BatchLeft::alreadyThere,
    db::BatchLeft::bankFeedRow, db::BatchLeft::otherPortfolio, db::BatchLeft::gone};

QString phraseOf(const AppLocalizations &t, db::BatchLeft reason)
{
    switch (reason) {
    case db::BatchLeft::tradeCashEntry:
        return t.registerLeftTradeCashEntry();
    case db::BatchLeft::otherAccountsSplitLine:
        return t.registerLeftOtherAccountsSplitLine();
    case db::BatchLeft::splitTransaction:
        return t.registerLeftSplitTransaction();
    case db::BatchLeft::transferHasNoPayee:
        return t.registerLeftTransferHasNoPayee();
    case db::BatchLeft::transferNotInThisAccount:
        return t.registerLeftTransferNotInThisAccount();
    case db::BatchLeft::splitTransfersToTarget:
        return t.registerLeftSplitTransfersToTarget();
    case db::BatchLeft::transferToItsOtherEnd:
        return t.registerLeftTransferToItsOtherEnd();
    case db::BatchLeft::alreadyThere:
        return t.registerLeftAlreadyThere();
    case db::BatchLeft::bankFeedRow:
        return t.registerLeftBankFeedRow();
    case db::BatchLeft::otherPortfolio:
        return t.registerLeftOtherPortfolio();
    case db::BatchLeft::gone:
        return t.registerLeftGone();
    }
    return t.registerLeftGone();
}

} // namespace

QString leftReasons(const AppLocalizations &texts, const QList<db::BatchLeft> &reasons)
{
    QStringList phrases;
    for (const db::BatchLeft reason : kReasonOrder)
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
        return texts.registerLeftJoin4(phrases[0], phrases[1], phrases[2], phrases[3]);
    }
}

RegisterActions::RegisterActions(QWidget *body, RegisterServices services)
    : QObject(body)
    , m_body(body)
    , m_services(services)
{
}

RegisterActions::~RegisterActions() = default;

DocumentDatabase *RegisterActions::requireDatabase() const
{
    DocumentDatabase *db = database();
    if (!db)
        throw Failure(FailureReason::internal, msg::failureReasonUnknown(), QStringLiteral("no document is open"));
    return db;
}

QCoro::Task<void> RegisterActions::batch(std::function<QCoro::Task<void>()> action)
{
    if (m_batchRunning)
        co_return;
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

void RegisterActions::pushUndo(const QString &label, db::BatchUndo undo)
{
    if (!m_services.undo || !undo)
        return;
    QPointer<design::SnackBarHost> host = design::snackBarsOf(m_body);
    Cell<DocumentDatabase *> *database = m_services.database;
    m_services.undo->push(label, [host, database, undo = std::move(undo)]() -> QCoro::Task<void> {
        DocumentDatabase *db = database ? database->value() : nullptr;
        if (!db)
            co_return;
        auto running = db->run([undo](db::AppDatabase &d) { return undo(d); });
        const int notBack = co_await running;
        if (notBack > 0 && host)
            host->show(design::SnackBar::notice(l10n(host.data()).registerUndoNotPutBack(notBack)));
    });
}

void RegisterActions::afterAction(const db::BatchOutcome &outcome, const QList<std::int64_t> &ids,
    const Words &words, const std::function<void(std::int64_t)> &foreignSplit)
{
    const AppLocalizations &t = l10n(m_body);
    if (ids.size() == 1) {
        if (const std::optional<db::BatchLeft> reason = outcome.leftReason(ids.front())) {
            switch (*reason) {
            case db::BatchLeft::otherAccountsSplitLine:
                if (foreignSplit)
                    foreignSplit(ids.front());
                else
                    fail(t.registerForeignSplitTransferUnnamed());
                break;
            case db::BatchLeft::tradeCashEntry:
                fail(t.registerTradeCashEntry());
                break;
            case db::BatchLeft::gone:
                fail(t.registerSelectRowFirst());
                break;
            default:
                fail(t.registerSelectionNothingDone(1, leftReasons(t, {*reason})));
                break;
            }
            return;
        }
        if (!outcome.done.isEmpty() && words.singleUndoLabel)
            pushUndo(*words.singleUndoLabel, outcome.undo);
        return;
    }
    QList<db::BatchLeft> reasons;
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
    const QString label = outcome.left.isEmpty()
        ? words.done(int(outcome.done.size()))
        : words.some(int(outcome.done.size()), int(outcome.left.size()), why);
    pushUndo(label, outcome.undo);
}

} // namespace tl::ui
