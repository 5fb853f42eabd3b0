/*
 * Pushes local records and, when the service refuses the write, repairs and pushes again. A plain
 * push fills its result through callbacks; a refusal arrives as SyncWriteRefused and leads to a
 * pull, a restamp of the junk records it reported, and a push that isolates what is still refused.
 * The pull is handed in as a callable, so the triage does not depend on where the junk uids come
 * from. pushWithTriage runs push and repair as one serialized job, while triageRefusedPush takes
 * no such turn itself.
 */
#include "tl_sync_engine/push_triage.h"

#include "tl_core/message_ids.h"

namespace tl::sync {

namespace {

QCoro::Task<QSet<QString>> junkOfPull(
    DocumentManifestService *manifests, SyncService *service, const SecretBytes *anchorKey)
{
    QCoro::Task<PullCounts> pulling
        = pullEnforcingManifestFloor(*manifests, *service, service->userUid(), anchorKey);
    const PullCounts counts = co_await std::move(pulling);
    co_return counts.junkRecordUids;
}

QCoro::Task<PushRunResult> pushOnce(SyncService &service, TriagePull pull)
{
    PushRunResult result;
    bool refused = false;
    try {
        // Made before it is awaited, as GCC 12 wants for lambdas with captures.
        QCoro::Task<int> pushing = service.push({
            .held = [&result](const QSet<QString> &uids) { result.held = uids; },
            .tooLarge = [&result](const QSet<QString> &uids) { result.tooLarge = int(uids.size()); },
            .childrenDropped
            = [&result](const QSet<QString> &uids) { result.childrenDropped = int(uids.size()); },
        });
        result.pushed = co_await std::move(pushing);
    } catch (const SyncWriteRefused &) {
        // A handler cannot contain co_await, so the refusal is noted here and the repair starts
        // after the try block.
        refused = true;
    }
    if (!refused)
        co_return result;
    // The service may have gone while the push ran; the refusal came from a
    // drain that checked it was still there.
    QCoro::Task<RefusedPushOutcome> repairing = triageRefusedPush(service, std::move(pull));
    const RefusedPushOutcome repaired = co_await std::move(repairing);
    // The first push's result is dropped here. Records still held go to heldAfterTriage and held
    // stays empty, so a caller can tell a plain hold from one that outlasted the repair.
    co_return PushRunResult {.pushed = repaired.pushed,
        .notice = repaired.notice,
        .tooLarge = repaired.tooLarge,
        .childrenDropped = repaired.childrenDropped,
        .held = {},
        .heldAfterTriage = repaired.held};
}

} // namespace

Message refusedPushNotice(int count)
{
    return msg::syncRefusedNotice(count);
}

TriagePull triagePullOf(
    DocumentManifestService &manifests, SyncService &service, const SecretBytes *anchorKey)
{
    // Not a coroutine itself: the task holds the pointers, never the lambda.
    return [manifests = &manifests, service = &service, anchorKey] {
        return junkOfPull(manifests, service, anchorKey);
    };
}

QCoro::Task<PushRunResult> pushWithTriage(SyncService &service, TriagePull pull)
{
    // The lambda gives pull away when it runs, so it is good for one call. It keeps a reference to
    // the service.
    QCoro::Task<PushRunResult> pushing = service.serialized(
        [&service, pull = std::move(pull)]() mutable { return pushOnce(service, std::move(pull)); });
    co_return co_await std::move(pushing);
}

QCoro::Task<RefusedPushOutcome> triageRefusedPush(SyncService &service, TriagePull pull)
{
    QCoro::Task<QSet<QString>> pulling = pull();
    const QSet<QString> unreadable = co_await std::move(pulling);
    // Needs the uids from the pull, and comes before the isolating push so that the push meets the
    // restamped records.
    QCoro::Task<int> restamping = service.restampJunkRecords(unreadable);
    (void)co_await std::move(restamping);
    const PushOutcome outcome = co_await service.pushIsolatingRefused();
    RefusedPushOutcome repaired {.pushed = outcome.pushed,
        .notice = std::nullopt,
        .held = outcome.held,
        .tooLarge = int(outcome.tooLarge.size()),
        .childrenDropped = int(outcome.childrenDropped.size())};
    if (!outcome.held.isEmpty())
        repaired.notice = refusedPushNotice(int(outcome.held.size()));
    co_return repaired;
}

} // namespace tl::sync
