/*
 * Asks the user for a day, a file and, where needed, leave to replace a file and to remove
 * transactions, then runs the archive job and waits for it. An unanswered or refused question ends
 * the flow with a default result before a job is started. The job's outcome, or one of four
 * expected failures, is turned into the kind of the result.
 */
#include "tl_document/archive_flow.h"

#include "tl_document/document_lock.h"
#include "tl_document/document_manager.h"
#include "tl_document/document_open.h"

#include <QFileInfo>

namespace tl::document {

QCoro::Task<ArchiveFlowResult> runArchiveFlow(DocumentManager &manager, ArchivePrompts &prompts)
{
    auto asking = prompts.chooseDate();
    const std::optional<ArchiveChoice> choice = co_await asking;
    if (!choice)
        co_return ArchiveFlowResult {};
    auto choosing = prompts.chooseFile(QStringLiteral("Archive.tldb"));
    const std::optional<QString> chosen = co_await choosing;
    if (!chosen)
        co_return ArchiveFlowResult {};
    const QString target = ensureTldbExtension(*chosen);
    // Asked only when adding the extension changed the name: choosing "old" gives "old.tldb", a
    // path the user did not pick and may not know exists.
    if (target != *chosen && QFileInfo::exists(target)) {
        auto replacing = prompts.confirmReplace(target);
        if (!co_await replacing)
            co_return ArchiveFlowResult {};
    }
    // Refusing the removal ends the whole flow; it does not fall back to an archive without
    // removal.
    if (choice->removeArchived) {
        auto planning = manager.planArchiveOfActive(choice->day);
        const ArchivePlan plan = co_await planning;
        auto confirming = prompts.confirmRemoval(plan);
        if (!co_await confirming)
            co_return ArchiveFlowResult {};
    }
    ArchiveFlowResult result;
    try {
        const Job<ArchiveOutcome> job = manager.startArchive(target, choice->removeArchived, choice->day);
        prompts.showProgress(job);
        auto archiving = valueOf(job);
        ArchiveOutcome outcome = co_await archiving;
        // A stopped removal is not an exception: the outcome still travels with the result, and
        // the kind tells the reason.
        switch (outcome.stop) {
        case ArchiveStop::none:
            result.kind = outcome.removal ? ArchiveFlowKind::archivedAndRemoved : ArchiveFlowKind::archived;
            break;
        case ArchiveStop::noBackup:
            result.kind = ArchiveFlowKind::notRemovedNoBackup;
            break;
        case ArchiveStop::documentChanged:
            result.kind = ArchiveFlowKind::notRemovedDocumentChanged;
            break;
        case ArchiveStop::removalFailed:
            result.kind = ArchiveFlowKind::notRemovedFailed;
            break;
        }
        result.outcome = std::move(outcome);
    } catch (const DocumentIsOpenFailure &) {
        // Only the failure types caught here become a result; other exceptions reach whoever
        // awaits the flow.
        result = {ArchiveFlowKind::failed, std::nullopt, std::current_exception()};
    } catch (const DocumentLockedFailure &) {
        result = {ArchiveFlowKind::failed, std::nullopt, std::current_exception()};
    } catch (const ArchiveFailure &) {
        result = {ArchiveFlowKind::failed, std::nullopt, std::current_exception()};
    } catch (const ArchiveInvariantViolatedFailure &) {
        result = {ArchiveFlowKind::notRemovedBalance, std::nullopt, std::current_exception()};
    }
    co_return result;
}

} // namespace tl::document
