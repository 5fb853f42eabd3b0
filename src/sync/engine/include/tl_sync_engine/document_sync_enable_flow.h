#pragma once

#include "tl_core/time/clock.h"
#include "tl_secrets/secret_bytes.h"
#include "tl_secrets/system_secure_key_value_store.h"
#include "tl_sync_engine/document_registry_service.h"
#include "tl_sync_engine/escrow_enrolment_step.h"
#include "tl_sync_ring/device_enrollment_service.h"
#include "tl_sync_ring/key_stores.h"
#include "tl_sync_transport/transport_providers.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>
#include <variant>

namespace tl::sync {

// The registry step ran; its result says what happened. recoveryCode: the
// text of a recovery code this run escrowed the account's keys under
// (genesis, or the resumed anchor escrow); the user must save it.
struct DocumentSyncEnableFlowRan {
    DocumentSyncEnableResult result;
    std::optional<SecretBytes> recoveryCode;
};
// The ring lists this device id with other public keys than the ones held here.
struct DocumentSyncEnableFlowIdentityMismatch { };
// The cloud serves another account key than the one held or minted here.
struct DocumentSyncEnableFlowServedKeyMismatch { };
// Active in the ring without the account key: claim it from a device that holds it.
struct DocumentSyncEnableFlowNeedsAccountKeyClaim { };
// This device's own signing key was removed from the account.
struct DocumentSyncEnableFlowOwnKeyTombstoned { };
// Founding the account was not confirmed; try again.
struct DocumentSyncEnableFlowGenesisUnknown { };
// Another device founded the account first; approve this one from it.
struct DocumentSyncEnableFlowNeedsPeerApproval { };
// The account key came by recovery and the account was not re-anchored.
struct DocumentSyncEnableFlowRecoveryDeviceCannotAppendManifest { };
using DocumentSyncEnableFlowResult
    = std::variant<DocumentSyncEnableFlowRan, DocumentSyncEnableFlowIdentityMismatch,
        DocumentSyncEnableFlowServedKeyMismatch, DocumentSyncEnableFlowNeedsAccountKeyClaim,
        DocumentSyncEnableFlowOwnKeyTombstoned, DocumentSyncEnableFlowGenesisUnknown,
        DocumentSyncEnableFlowNeedsPeerApproval, DocumentSyncEnableFlowRecoveryDeviceCannotAppendManifest>;

// What the flow works over; each must outlive it and its runs.
struct DocumentSyncEnableFlowParts {
    db::DatabaseThread &database; // the open document's
    EnrollmentRingTransport &ring;
    AccountEscrowTransport &escrow;
    DocumentDekLaneTransport &lanes;
    DocumentRegistryTransport &registry;
    SystemSecureKeyValueStore &store;
    QString deviceId; // this device's enrolment id
    // Escrows the account's keys under a recovery code (the account escrow
    // service); std::invalid_argument from the constructor when empty.
    EscrowEnrolmentStep escrowEnrolment;
    Clock &clock;
};

// Makes the open document a synced document of the signed-in user, after
// settling the account's root of trust on this device: it enrols the
// device, founds the account's key hierarchy (the first device) or proves
// that the account key held here is the one the cloud serves, and only then
// registers the document. Expected refusals are results; transport, store
// and crypto failures propagate. Every secret it takes out is wiped on every
// path. Keeps no state between runs; UI thread.
class DocumentSyncEnableFlow {
public:
    explicit DocumentSyncEnableFlow(DocumentSyncEnableFlowParts parts);
    ~DocumentSyncEnableFlow();
    DocumentSyncEnableFlow(const DocumentSyncEnableFlow &) = delete;
    DocumentSyncEnableFlow &operator=(const DocumentSyncEnableFlow &) = delete;

    // consentedHeadVersion: a forged or unanchored head the user agreed to build beside.
    [[nodiscard]] QCoro::Task<DocumentSyncEnableFlowResult> run(std::optional<qint64> consentedHeadVersion,
        QString deviceId, QString deviceModel, QString deviceOs, QString userUid);
    // The same, registering the file under a new cloud identity.
    [[nodiscard]] QCoro::Task<DocumentSyncEnableFlowResult> runRematerialize(
        std::optional<qint64> consentedHeadVersion, QString deviceId, QString deviceModel, QString deviceOs,
        QString userUid);

    [[nodiscard]] DocumentRegistryService &registry() noexcept { return *m_registry; }

private:
    struct Root;
    QCoro::Task<DocumentSyncEnableFlowResult> runWith(std::optional<qint64> consentedHeadVersion,
        QString deviceId, QString deviceModel, QString deviceOs, QString userUid, bool rematerialize);
    QCoro::Task<Root> attemptGenesis(QString deviceId, QString userUid);
    QCoro::Task<Root> resolveActiveDeviceRootTrust(QString deviceId, QString userUid);
    QCoro::Task<bool> seedMintedDeviceTrust(QString deviceId, QString userUid);
    QCoro::Task<std::optional<SecretBytes>> resumeAnchorKeyEscrowIfNeeded(qint64 keyVersion, QString userUid);
    QCoro::Task<SecretBytes> heldOrMinted(bool anchor, qint64 version, QString userUid);

    DocumentSyncEnableFlowParts m_parts;
    DeviceKeyStore m_deviceKeys;
    AccountKeyStore m_accountKeys;
    std::unique_ptr<DeviceEnrollmentService> m_enrollment;
    std::unique_ptr<DocumentRegistryService> m_registry;
};

// What the application has to build a flow from.
struct DocumentSyncEnableFlowProviders {
    TransportProviders &transports;
    EnrollmentRingTransport &ring;
    SystemSecureKeyValueStore &store;
    EscrowEnrolmentStep escrowEnrolment;
    Clock &clock;
};

// A flow over the open document and the application's transports as they
// are now; none while one is missing (signed out, no cloud). Build one for
// every press of "Turn on sync".
[[nodiscard]] std::unique_ptr<DocumentSyncEnableFlow> documentSyncEnableFlowFor(
    db::DatabaseThread &database, const DocumentSyncEnableFlowProviders &providers, QString deviceId);

} // namespace tl::sync
