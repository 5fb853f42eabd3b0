#pragma once

#include "tl_core/message.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>

namespace tl {
class SecretBytes;
namespace db {
class AppDatabase;
}
} // namespace tl

namespace tl::sync {

class AnchorKeyStore;
class DocumentManifestService;
class SyncService;

// What one pull did.
struct PullCounts {
    std::int64_t fetched = 0; // decoded records handed to apply, duplicates aside
    std::int64_t applied = 0; // written, fresh or retried from the parked
    std::int64_t needsNewerKeyVersion = 0; // skipped: their key version is not held here
    QSet<std::uint32_t> missingKeyVersions;
    // A copy of each failed authenticated decryption, unless a later copy opened.
    QSet<QString> junkRecordUids;
    // Records the stand-in's document held that did not read as records, and
    // records that opened to something that is not a record.
    std::int64_t quarantined = 0;
    std::int64_t parkedLongWaiting = 0;
    std::int64_t parkedOther = 0;
    std::int64_t parkedGone = 0;
    // Parked transactions and schedules that still wait to be written.
    std::int64_t parkedPostingRecords = 0;

    friend bool operator==(const PullCounts &a, const PullCounts &b)
    {
        return a.fetched == b.fetched && a.applied == b.applied
            && a.needsNewerKeyVersion == b.needsNewerKeyVersion
            && a.missingKeyVersions == b.missingKeyVersions;
    }
};

// "PullCounts(fetched: 1, applied: 1, needsNewerKeyVersion: 0, missingKeyVersions: {})"
[[nodiscard]] QString toString(const PullCounts &counts);

// Elapsed microseconds since it was made; monotonic.
using SettleStopwatch = std::function<std::int64_t()>;
using SettleStopwatchFactory = std::function<SettleStopwatch()>;
[[nodiscard]] SettleStopwatch startedMonotonicStopwatch();

// The overlap window behind the cursor, and how long a cursor must stay
// unmoved before a complete rescan settles it.
inline constexpr std::int64_t kOverlapWindowMicros = 30'000'000;
// How long records wait for a key version this device does not hold.
inline constexpr std::int64_t kKeyHoldMillis = 1'209'600'000;

// Document settings of the pull, each followed by the document uid.
inline const QString kLastSyncedAtPrefix = QStringLiteral("sync.lastSyncedAt.");
inline const QString kLastSyncedAtRecordUidPrefix = QStringLiteral("sync.lastSyncedAtRecordUid.");
inline const QString kLastSyncedAtFloorPrefix = QStringLiteral("sync.lastSyncedAtFloor.");
inline const QString kKeyHoldSincePrefix = QStringLiteral("sync.keyHoldSince.");
// Records passed over for good once the key hold expired: JSON, key version
// to the record uids that need it, so they can be fetched again when the
// key arrives.
inline const QString kKeyMissingSkippedPrefix = QStringLiteral("sync.keyMissingSkipped.");

// The pull of the document uid starts again from the beginning: cursor and
// floor 0, no cursor uid, no key hold, no skipped records. On the database's thread.
void resetSyncCursor(db::AppDatabase &db, const QString &documentUid);

// Runs on the database's thread inside the pull's one apply transaction,
// before the pulled records are written; what it throws undoes the pull.
using PullPreparation = std::function<void(db::AppDatabase &)>;

// Record uid to the key version it waits for; on the database's thread.
[[nodiscard]] QHash<QString, std::uint32_t> keyMissingSkipped(
    db::AppDatabase &db, const QString &documentUid);
// "N changes could not be read because a key was missing"; none when none were.
[[nodiscard]] std::optional<Message> keyMissingLine(db::AppDatabase &db, const QString &documentUid);

// The manifest floor refused the pull; nothing was read.
class ManifestFloorSelfRevokedException : public std::runtime_error {
public:
    ManifestFloorSelfRevokedException();
};
class ManifestFloorNeedsVerificationException : public std::runtime_error {
public:
    ManifestFloorNeedsVerificationException(QString signerDeviceId, qint64 manifestVersion);
    [[nodiscard]] const QString &signerDeviceId() const noexcept { return m_signerDeviceId; }
    [[nodiscard]] qint64 manifestVersion() const noexcept { return m_manifestVersion; }

private:
    QString m_signerDeviceId;
    qint64 m_manifestVersion;
};
class ManifestFloorAlarmedException : public std::runtime_error {
public:
    ManifestFloorAlarmedException(qint64 priorManifestVersion, std::optional<qint64> candidateVersion);
    [[nodiscard]] qint64 priorManifestVersion() const noexcept { return m_prior; }
    [[nodiscard]] std::optional<qint64> candidateVersion() const noexcept { return m_candidate; }

private:
    qint64 m_prior;
    std::optional<qint64> m_candidate;
};

// The pull, only while the account's signed manifest keeps its floor. The
// services and the key must outlive the call.
QCoro::Task<PullCounts> pullEnforcingManifestFloor(
    DocumentManifestService &manifests, SyncService &service, QString userUid, const SecretBytes *anchorKey);

// Called once a pull leaves nothing waiting for a key and no posting record
// parked: the first pull since the document was opened is done.
using MarkPulled = std::function<void()>;

// The pull under the manifest floor with the anchor key this device holds
// for the user (none when it holds none), read from the store for this
// pull and released after it, also when it throws. The services and the
// store must outlive the call.
QCoro::Task<PullCounts> pullWithHeldAnchor(DocumentManifestService &manifests, SyncService &service,
    QString userUid, AnchorKeyStore &anchors, MarkPulled markPulled);

} // namespace tl::sync
