#pragma once

#include "tl_core/async/cells.h"
#include "tl_core/message.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <stdexcept>

namespace tl::sync {
class AutoSyncStatusNotifier;
class LiveSyncController;
} // namespace tl::sync

namespace tl {

class DocumentCells;
class IdentityCells;
class SecretBytes;

// What automatic sync shows: the status block's sentences and the marks of
// the shell and the cloud page.
struct SyncStatusLine {
    QString text = {}; // the status block, one sentence a line; "Sync is paused." while paused
    bool needsAttention = false;
    bool paused = false;

    // --- live sync ---------------------------------------------------------
    QStringList lines = {}; // the status block's sentences
    QString warning = {}; // the last push's warning line; empty when none

    // The live controller's line under the sync controls: the pause, else
    // the last push's warning.
    [[nodiscard]] QString controllerLine() const { return paused ? text : warning; }

    friend bool operator==(const SyncStatusLine &, const SyncStatusLine &) = default;
};

// --- the Cloud & Sync page: its plain values and its commands ---------------

// What the automatic sync reports besides its line.
struct AutoSyncStatus {
    std::optional<QDateTime> lastSynced = std::nullopt;
    int changesWaiting = 0;
    bool waitingForConnection = false;
    bool operator==(const AutoSyncStatus &) const = default;
};

// The registry's answer to adding the open document to the account's list.
struct DocumentSyncEnableResult {
    enum class Kind {
        alreadyEnabled,
        capReached,
        forged,
        unanchored,
        needsReAnchorAdoption,
        manifestAlarmed,
        noAnchorKeyHeld,
        enabled,
    };
    Kind kind = Kind::enabled;
    // forged, unanchored: the head version of the list that could not be trusted.
    int headVersion = 0;
    // unanchored: the signer this install has not verified; forged: the
    // trusted device it claims to come from, when known.
    std::optional<QString> signerDescription = std::nullopt;
    // unanchored: a last verified list exists to build on instead.
    bool hasLastVerifiedList = false;
    // enabled: recording this device's own documents floor failed.
    bool ownFloorRecordFailed = false;
    bool operator==(const DocumentSyncEnableResult &) const = default;
};

// The outcome of turning sync on (or of starting the document again).
struct DocumentSyncEnableFlowResult {
    enum class Kind {
        identityMismatch,
        servedKeyMismatch,
        needsAccountKeyClaim,
        ownKeyTombstoned,
        genesisUnknown,
        needsPeerApproval,
        recoveryDeviceCannotAppendManifest,
        ran,
    };
    Kind kind = Kind::ran;
    // ran only.
    DocumentSyncEnableResult inner = {};
    // ran only: the account recovery code minted by this run; none: none was.
    std::shared_ptr<const SecretBytes> recoveryCode = nullptr;
    // The account's synced documents after the run, when known (at most 5).
    std::optional<int> documentsUsed = std::nullopt;
};

// One synced document of the account.
struct ManifestEntry {
    QString documentUid;
    int dekVersion = 0;
    bool operator==(const ManifestEntry &) const = default;
};

// The synced documents not yet on this computer, or why the list cannot be trusted.
struct DocumentDiscoveryResult {
    enum class Kind {
        found,
        needsVerification,
        needsAnchor,
        regressed,
        noVerifiedVersion,
        noSurvivingAnchor
    };
    Kind kind = Kind::found;
    QList<ManifestEntry> found = {};
    QString signerDeviceId = {}; // needsVerification
    bool operator==(const DocumentDiscoveryResult &) const = default;
};

// Whether the open document's key was refused during an account recovery on
// this device, and whether the account was re-anchored since.
struct DocumentRecoveryStanding {
    bool syncRefused = false;
    bool accountReAnchored = false;
    bool operator==(const DocumentRecoveryStanding &) const = default;
};

// What one push gave.
struct PushRunResult {
    int recordsPushed = 0;
    // Set when refused records remain after the triage (it pulled once already).
    std::optional<Message> notice = std::nullopt;
    int changesTooLarge = 0;
    int childrenDropped = 0;
    QSet<QString> refusedRecordUids = {};
};

// What one pull gave.
struct PullCounts {
    int fetched = 0;
    int applied = 0;
    int waitingOnNewerKey = 0;
    QSet<int> missingKeyVersions = {};
    // What was pushed and pulled, and what waits or is parked, in one sentence.
    std::optional<Message> resultLine = std::nullopt;
};

// How a join into a new, empty file ended.
enum class DocumentJoinResult { joined, alreadyBoundLocally, refusedNotEmpty };

// The refusals a sync step raises, each answered by the page in its own way;
// anything else a step raises is unexpected.
class DocumentBindingMismatch : public std::runtime_error {
public:
    explicit DocumentBindingMismatch(QString documentUid)
        : std::runtime_error("the document's binding does not match this user and device")
        , documentUid(std::move(documentUid))
    {
    }
    QString documentUid; // the synced document the open file claims
};
class NoDocumentKeyHeldError : public std::runtime_error {
public:
    NoDocumentKeyHeldError()
        : std::runtime_error("no document key is held")
    {
    }
};
class ManifestFloorSelfRevokedException : public std::runtime_error {
public:
    ManifestFloorSelfRevokedException()
        : std::runtime_error("the newest document list revokes this device")
    {
    }
};
class ManifestFloorNeedsVerificationException : public std::runtime_error {
public:
    ManifestFloorNeedsVerificationException(QString signerDeviceId, int manifestVersion)
        : std::runtime_error("a newer document list is signed by a device not verified here")
        , signerDeviceId(std::move(signerDeviceId))
        , manifestVersion(manifestVersion)
    {
    }
    QString signerDeviceId;
    int manifestVersion = 0;
};
class ManifestFloorAlarmedException : public std::runtime_error {
public:
    ManifestFloorAlarmedException(int priorFloorVersion, std::optional<int> candidateVersion)
        : std::runtime_error("the served document list is older than the floor")
        , priorFloorVersion(priorFloorVersion)
        , candidateVersion(candidateVersion)
    {
    }
    int priorFloorVersion = 0;
    std::optional<int> candidateVersion;
};

// What the page asks of the sync services; the composition root implements
// it over the engine. Every call runs for the signed-in user `uid`.
class SyncPageActions {
public:
    virtual ~SyncPageActions() = default;

    // The open document's sync document uid; none: it is not bound.
    [[nodiscard]] virtual QCoro::Task<std::optional<QString>> localDocumentUid() = 0;
    [[nodiscard]] virtual QCoro::Task<DocumentDiscoveryResult> discoverDocuments(QString uid) = 0;
    [[nodiscard]] virtual QCoro::Task<DocumentRecoveryStanding> recoveryStanding(
        QString documentUid, QString uid)
        = 0;
    // This device's short name in the account's ring.
    [[nodiscard]] virtual QCoro::Task<QString> thisDeviceName(QString uid) = 0;

    // Runs the enable flow for the open document, then refreshes what
    // depends on its result; raises on transport failures.
    [[nodiscard]] virtual QCoro::Task<DocumentSyncEnableFlowResult> enableSync(
        QString uid, std::optional<int> consentedHeadVersion)
        = 0;
    // Drops the document's sync identity and enables it as a new cloud document.
    [[nodiscard]] virtual QCoro::Task<DocumentSyncEnableFlowResult> rematerialize(
        QString uid, std::optional<int> consentedHeadVersion)
        = 0;

    [[nodiscard]] virtual QCoro::Task<PushRunResult> push(QString uid) = 0;
    // Pulls with the held anchor key; its line counts `recordsPushed` too.
    [[nodiscard]] virtual QCoro::Task<PullCounts> pull(QString uid, int recordsPushed) = 0;
    // Restarts live sync and queues the waiting attachment uploads.
    [[nodiscard]] virtual QCoro::Task<void> afterSuccessfulPull(QString uid) = 0;
    // The documents floor recovery: true when it resolved the alarm and pulled.
    [[nodiscard]] virtual QCoro::Task<bool> recoverManifestFloor(
        QString uid, int priorFloorVersion, std::optional<int> candidateVersion)
        = 0;
    // The words naming a ring device; "" when the device is not among the active ones.
    [[nodiscard]] virtual QCoro::Task<QString> signerWords(QString uid, QString signerDeviceId) = 0;

    // Wipes this device's sync identity for the uid, so it enrols anew.
    [[nodiscard]] virtual QCoro::Task<void> setUpThisDeviceAgain(QString uid) = 0;
    // Creates the new, empty document at `path` (a path no file holds) and
    // joins it to the synced document; with `unbindReplacedFile` the file
    // open before loses its claim on that document.
    [[nodiscard]] virtual QCoro::Task<DocumentJoinResult> joinSyncedDocument(
        QString documentUid, QString uid, QString path, bool unbindReplacedFile)
        = 0;
};

// What the entry point puts into the sync area.
struct SyncOverrides {
    // none: the page shows the gate closed and offers nothing.
    SyncPageActions *actions = nullptr;
};

// The cells the sync screens bind.
class SyncCells {
public:
    SyncCells(SyncOverrides overrides, IdentityCells &identity, DocumentCells &document);
    ~SyncCells();
    SyncCells(const SyncCells &) = delete;
    SyncCells &operator=(const SyncCells &) = delete;

    // The status of automatic sync as the screens read it; the controller's
    // status writes it.
    [[nodiscard]] SettableCell<SyncStatusLine> &statusLine() { return m_statusLine; }

    // --- live sync ---------------------------------------------------------
    // The one automatic sync status, whichever document is open.
    [[nodiscard]] sync::AutoSyncStatusNotifier &autoSyncStatus();
    // True while a signed-in user's sync is switched off from the cloud.
    [[nodiscard]] SettableCell<bool> &paused();
    // Raised by restartLiveSync (after an identity wipe, after a manual pull
    // that succeeded): the controller is built again.
    [[nodiscard]] Cell<int> &liveSyncGeneration();
    void restartLiveSync();
    // The controller, kept for the life of the state once the application
    // made it; it goes before the status it writes.
    void setLiveSyncController(std::unique_ptr<sync::LiveSyncController> controller);
    [[nodiscard]] sync::LiveSyncController *liveSyncController();

    // The Cloud & Sync page's: ------------------------------------------------
    // Whether the remote switch has been read as on; the services keep it.
    [[nodiscard]] SettableCell<bool> &remoteSwitchOpen() { return m_switchOpen; }
    // The sync gate: signed in and the switch read as on.
    [[nodiscard]] Cell<bool> &gateOpen() { return m_gateOpen; }
    // The automatic sync's last time and waiting changes; the controller keeps it.
    [[nodiscard]] SettableCell<AutoSyncStatus> &autoSync() { return m_autoSync; }
    [[nodiscard]] SyncPageActions *actions() const { return m_overrides.actions; }
    // The open document's sync document uid, read again on each refresh and
    // when another document opens.
    [[nodiscard]] Cell<AsyncValue<std::optional<QString>>> &localDocumentUid() { return m_documentUid; }
    // The account's synced documents not on this computer; loading while signed out.
    [[nodiscard]] Cell<AsyncValue<DocumentDiscoveryResult>> &discovery() { return m_discovery; }
    // The key versions the last pull needed and this device does not hold.
    [[nodiscard]] SettableCell<QSet<int>> &missingKeyVersions() { return m_missingKeyVersions; }
    // Reads the document uid and the discovery again.
    void refreshDocument();

private:
    struct Source {
        SyncPageActions *actions = nullptr;
        std::optional<QString> uid;
        const void *database = nullptr;
        int round = 0;
        bool operator==(const Source &) const = default;
    };

    SyncOverrides m_overrides;
    SettableCell<SyncStatusLine> m_statusLine;
    SettableCell<bool> m_switchOpen {false};
    ValueCell<bool> m_gateOpen;
    SettableCell<AutoSyncStatus> m_autoSync;
    SettableCell<int> m_round {0};
    AsyncCell<std::optional<QString>, Source> m_documentUid;
    AsyncCell<DocumentDiscoveryResult, Source> m_discovery;
    SettableCell<QSet<int>> m_missingKeyVersions;
    struct Live;
    std::unique_ptr<Live> m_live; // last: it writes the cells above
};

} // namespace tl
