#pragma once

#include "tl_core/time/clock.h"
#include "tl_secrets/system_secure_key_value_store.h"
#include "tl_sync_engine/account_escrow_service.h"
#include "tl_sync_transport/escrow_transport.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>
#include <variant>

namespace tl::db {
class DatabaseThread;
}

namespace tl::sync {

class AccountKeyStore;
class DeviceEnrollmentService;

// How the screen reads it: no documentUid, nothing to sync yet;
// restoredDocumentUid, recovered and syncing; else forged, else unanchored,
// else the document's key is not published yet.
struct AccountRecoveryFlowRecovered {
    std::optional<QString> documentUid;
    std::optional<QString> restoredDocumentUid;
    bool dekAnchorForged = false;
    bool dekUnanchored = false;
    friend bool operator==(const AccountRecoveryFlowRecovered &, const AccountRecoveryFlowRecovered &)
        = default;
};
struct AccountRecoveryFlowQuarantined {
    QString reason; // for the log
    RecoveryRefusal refusal = RecoveryRefusal::damagedEscrow;
};
// The ring holds this device's id with other keys.
struct AccountRecoveryFlowIdentityMismatch { };
using AccountRecoveryFlowResult = std::variant<AccountRecoveryFlowRecovered, AccountRecoveryFlowQuarantined,
    AccountRecoveryFlowIdentityMismatch>;

// What the flow works over; each must outlive it. The device, anchor and
// cabinet key stores are the enrolment service's.
struct AccountRecoveryFlowParts {
    AccountEscrowService &escrow;
    DeviceEnrollmentService &enrollment;
    RecoveryAnchorTransport &anchors;
    AccountKeyStore &accountKeys;
    SystemSecureKeyValueStore &store;
    const Clock &clock;
    // The open document, whose key comes back too; none when none is open.
    db::DatabaseThread *document = nullptr;
};

// A person who lost every device brings the keys to this one with the
// recovery code: the account key and the anchor and cabinet keys are
// restored and stored (phase A), this device becomes an active ring member
// with its own delivery of the account key (phase B), and the open
// document's key comes back when the newest beacon the anchor key vouches
// for lists it (phase C). The escrows burn only once the keys are stored
// with the recovery mark; a second run after a failure resumes from the
// stored account key without the code, finishing a burn that did not go
// through, and a device that lost the race to burn is refused. Every
// key taken out is wiped on every path; transport and store failures
// propagate. Runs on the UI thread.
class AccountRecoveryFlow {
public:
    explicit AccountRecoveryFlow(AccountRecoveryFlowParts parts);

    [[nodiscard]] QCoro::Task<AccountRecoveryFlowResult> run(
        QString deviceId, QString typedCode, QString displayName, QString platform, QString userUid);

private:
    QCoro::Task<AccountRecoveryFlowRecovered> restoreDocumentKey(QString userUid);
    // Burnt or used already; throws when not burnt, the note kept for the next run.
    QCoro::Task<EscrowBurn> burn(QString userUid, QList<RecoveryEscrowRef> escrows);
    QCoro::Task<QList<RecoveryEscrowRef>> readEscrowsToBurn(QString userUid);
    QCoro::Task<void> writeEscrowsToBurn(QString userUid, QList<RecoveryEscrowRef> escrows);

    AccountRecoveryFlowParts m;
};

// Beacons read when looking for the newest one the anchor key vouches for.
inline constexpr int kRecoveryBeaconsRead = 64;

} // namespace tl::sync
