#pragma once

#include "tl_core/time/clock.h"
#include "tl_secrets/secret_bytes.h"
#include "tl_secrets/system_secure_key_value_store.h"
#include "tl_sync_engine/manifest_service.h"
#include "tl_sync_ring/document_binding.h"
#include "tl_sync_ring/key_stores.h"
#include "tl_sync_ring/manifest_floor_store.h"
#include "tl_sync_ring/ring_transport.h"
#include "tl_sync_ring/trusted_device_registry.h"
#include "tl_sync_transport/registry_transport.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>
#include <variant>

namespace tl::db {
class AppDatabase;
class DatabaseThread;
} // namespace tl::db

namespace tl::sync {

// The most documents one account may register. The count is never lowered:
// a document that stops syncing keeps its place.
inline constexpr qint64 kMaxSyncedDocuments = 5;
// The attempts of an enabling whose transaction another device's commit
// overtook.
inline constexpr int kEnablingAttempts = 5;

inline const QString kSyncDocumentUidSetting = QStringLiteral("sync.documentUid");
inline const QString kSyncAccountUidPrefix = QStringLiteral("sync.accountUid.");
// Set, with "sync.documentUid", before the enabling commit and cleared once
// its local side is confirmed; while it is there the file does not sync.
inline const QString kSyncRegistrationPendingSetting = QStringLiteral("sync.registrationPending");

// The open document's cloud uid: 32 lower-case hex digits, and not a
// registration still pending. Anything else reads as none (and is logged).
// On the database's thread.
[[nodiscard]] std::optional<QString> readLocalDocumentUid(db::AppDatabase &db);
// The uid of a registration written before its commit and not yet
// confirmed, or none.
[[nodiscard]] std::optional<QString> readPendingDocumentUid(db::AppDatabase &db);
// Clears "sync.documentUid", a pending mark, and the stored uid key. The
// cloud keeps the document, and its place in the count.
void clearLocalDocumentUid(db::AppDatabase &db);

struct DocumentSyncEnabled {
    // Recording this device's own new manifest as its floor failed.
    bool floorRecordFailed = false;
    friend bool operator==(const DocumentSyncEnabled &, const DocumentSyncEnabled &) = default;
};
struct DocumentSyncAlreadyEnabled {
    friend bool operator==(const DocumentSyncAlreadyEnabled &, const DocumentSyncAlreadyEnabled &) = default;
};
struct DocumentSyncEnableCapReached {
    friend bool operator==(const DocumentSyncEnableCapReached &, const DocumentSyncEnableCapReached &)
        = default;
};
// signerLabel: the claimed signer's picker label; none for a signer that is
// unknown or could not be read (shown as "an unknown device").
struct DocumentSyncEnableForged {
    qint64 manifestVersion = 0;
    std::optional<QString> signerLabel;
    friend bool operator==(const DocumentSyncEnableForged &, const DocumentSyncEnableForged &) = default;
};
struct DocumentSyncEnableUnanchored {
    qint64 manifestVersion = 0;
    std::optional<QString> signerLabel;
    bool hasManifest = false;
    friend bool operator==(const DocumentSyncEnableUnanchored &, const DocumentSyncEnableUnanchored &)
        = default;
};
struct DocumentSyncEnableNeedsReAnchorAdoption {
    friend bool operator==(
        const DocumentSyncEnableNeedsReAnchorAdoption &, const DocumentSyncEnableNeedsReAnchorAdoption &)
        = default;
};
struct DocumentSyncEnableManifestAlarmed {
    friend bool operator==(
        const DocumentSyncEnableManifestAlarmed &, const DocumentSyncEnableManifestAlarmed &)
        = default;
};
struct DocumentSyncEnableNoAnchorKeyHeld {
    friend bool operator==(
        const DocumentSyncEnableNoAnchorKeyHeld &, const DocumentSyncEnableNoAnchorKeyHeld &)
        = default;
};
using DocumentSyncEnableResult
    = std::variant<DocumentSyncEnabled, DocumentSyncAlreadyEnabled, DocumentSyncEnableCapReached,
        DocumentSyncEnableForged, DocumentSyncEnableUnanchored, DocumentSyncEnableNeedsReAnchorAdoption,
        DocumentSyncEnableManifestAlarmed, DocumentSyncEnableNoAnchorKeyHeld>;

// What became of a registration left pending by an earlier run.
enum class PendingRegistration {
    none, // nothing was pending
    confirmed, // the cloud holds it: the file is bound and syncs
    rolledBack, // the cloud does not: the file is as it was before
    undecided, // the cloud could not be asked, or it is another user's: still pending
};

// The trust of the manifest service: the devices this device's registry trusts.
class TrustedDeviceManifestTrust final : public ManifestTrust {
public:
    explicit TrustedDeviceManifestTrust(TrustedDeviceRegistry &registry)
        : m_registry(registry)
    {
    }
    QCoro::Task<QHash<QString, QByteArray>> signingKeys(QString userUid) override;
    QCoro::Task<QList<cloud::RevokedDevice>> tombstones(QString userUid) override;
    QCoro::Task<void> pruneRevoked(
        QString userUid, QString ownDeviceId, QList<cloud::RevokedDevice> revoked) override;

private:
    TrustedDeviceRegistry &m_registry;
};

// What the service works over; each must outlive it and its calls.
struct DocumentRegistryParts {
    db::DatabaseThread &database;
    EnrollmentRingTransport &ring;
    DocumentRegistryTransport &registry;
    SystemSecureKeyValueStore &store;
    DeviceKeyStore &deviceKeys;
    QString deviceId;
    // The registration's time, and the waits between contended attempts.
    Clock &clock;
};

// Registers the open document in the signed-in user's registry of synced
// documents and prepares the file for sync. The counter is read and the
// registration committed inside one transaction of the cloud store, so two
// devices registering at once never both take the same place: the later
// commit is refused and tried again from the counter. The file is marked
// with the new uid as pending before the commit and confirmed after it, so
// a run cut off in between is finished (or undone) by
// finishPendingRegistration. Refusals are results and leave no trace;
// transport and store failures propagate. UI thread.
class DocumentRegistryService {
public:
    explicit DocumentRegistryService(DocumentRegistryParts parts);
    ~DocumentRegistryService();
    DocumentRegistryService(const DocumentRegistryService &) = delete;
    DocumentRegistryService &operator=(const DocumentRegistryService &) = delete;

    [[nodiscard]] DocumentManifestService &manifests() noexcept { return *m_manifests; }

    // The signing secret is the caller's, who wipes it.
    [[nodiscard]] QCoro::Task<DocumentSyncEnableResult> enableSync(std::optional<qint64> consentedHeadVersion,
        QByteArray accountPublicKey, QString deviceId, const SecretBytes &signingSecret, QString userUid);
    // Drops the file's cloud identity and its pull cursor, queues every row
    // again and registers the file as a new document.
    [[nodiscard]] QCoro::Task<DocumentSyncEnableResult> rematerializeAsNewDocument(
        std::optional<qint64> consentedHeadVersion, QByteArray accountPublicKey, QString deviceId,
        const SecretBytes &signingSecret, QString userUid);
    // At the opening of a file (and before every enabling): a pending
    // registration of this user is confirmed when the cloud holds its
    // document, else rolled back. Throws nothing for the cloud's answer;
    // an unreachable cloud leaves it pending.
    [[nodiscard]] QCoro::Task<PendingRegistration> finishPendingRegistration(QString userUid);

private:
    struct Attempt;
    QCoro::Task<std::optional<DocumentSyncEnableResult>> attemptOnce(Attempt &attempt);
    QCoro::Task<std::optional<QString>> describeSignerDevice(
        QString userUid, std::optional<QString> deviceId);
    QCoro::Task<void> writePending(QString documentUid, QString userUid, QByteArray uidKey);
    QCoro::Task<void> rollBackPending(QString documentUid);
    QCoro::Task<void> confirm(QString documentUid, QString userUid);
    QCoro::Task<bool> recordAuthorFloor(QString userUid, cloud::DocumentManifest manifest);

    DocumentRegistryParts m_parts;
    TrustedDeviceRegistry m_trusted;
    TrustedDeviceManifestTrust m_trust;
    DocumentManifestFloorStore m_floors;
    AnchorKeyStore m_anchors;
    DocumentBinding m_binding;
    DocumentLocationStore m_locations;
    std::unique_ptr<DocumentManifestService> m_manifests;
};

} // namespace tl::sync
