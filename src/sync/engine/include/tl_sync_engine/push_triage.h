#pragma once

#include "tl_core/message.h"
#include "tl_sync_engine/sync_service.h"

#include <QCoro/QCoroTask>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

namespace tl::sync {

// What the repair of a refused push did.
struct RefusedPushOutcome {
    int pushed = 0;
    std::optional<Message> notice; // when the isolating push held records back
    QSet<QString> held;
    int tooLarge = 0;
    int childrenDropped = 0;
};

// What a push that the application started did, for the status line.
struct PushRunResult {
    int pushed = 0;
    std::optional<Message> notice; // only after a refused push
    int tooLarge = 0;
    int childrenDropped = 0;
    QSet<QString> held; // held back by a push the cloud did not refuse
    QSet<QString> heldAfterTriage; // held back by the repair's isolating push
};

// The pull the repair runs first, with the held anchor key and under the
// manifest floor; it gives the uids of the records in the cloud that failed
// authenticated decryption here.
using TriagePull = std::function<QCoro::Task<QSet<QString>>()>;

// The real pull under the manifest floor, giving its junk uids. The
// services and the key must outlive every call of it.
[[nodiscard]] TriagePull triagePullOf(
    DocumentManifestService &manifests, SyncService &service, const SecretBytes *anchorKey);

// "N change(s) couldn't be synced. ... retried."
[[nodiscard]] Message refusedPushNotice(int count);

// Every push the application starts: serialized on the service; a refused
// commit is repaired by a pull, a restamp of the records this device cannot
// read and a push that isolates what the cloud still refuses. Errors other
// than a refused commit reach the caller, as do all errors of the repair.
QCoro::Task<PushRunResult> pushWithTriage(SyncService &service, TriagePull pull);
// The repair alone.
QCoro::Task<RefusedPushOutcome> triageRefusedPush(SyncService &service, TriagePull pull);

} // namespace tl::sync
