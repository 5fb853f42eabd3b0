/*
 * Answers the sync page's requests by running them on the sync engine and turning the engine's
 * variants and exceptions into the state's own results and error types. attach() supplies the
 * services; the calls reach them through Parts, which throws when they are absent or when the uid
 * passed in is not the signed-in user's. A call that goes on to use the services after a
 * suspension holds a LifeGuard token and checks it first, because attach() ends the round and
 * drops them. Enabling and joining go through SyncDocuments, while push and pull run on the
 * service that SyncWiring settles.
 */
#include "sync_page_actions.h"

#include "sync_documents.h"
#include "sync_wiring.h"

#include "tl_core/async/life_guard.h"
#include "tl_core/failure.h"
#include "tl_core/message_ids.h"
#include "tl_document/document_encryption.h"
#include "tl_document/document_manager.h"
#include "tl_document/document_session.h"
#include "tl_secrets/secret_bytes.h"
#include "tl_state/app_state.h"
#include "tl_state/areas/account/identity.h"
#include "tl_store/app_database.h"
#include "tl_sync_engine/document_materialization_service.h"
#include "tl_sync_engine/document_registry_service.h"
#include "tl_sync_engine/document_sync_enable_flow.h"
#include "tl_sync_engine/manifest_service.h"
#include "tl_sync_engine/pull.h"
#include "tl_sync_engine/push_triage.h"
#include "tl_sync_engine/record_apply.h"
#include "tl_sync_engine/sync_service.h"
#include "tl_sync_ring/dek_provisioner.h"
#include "tl_sync_ring/document_binding.h"
#include "tl_sync_ring/key_stores.h"
#include "tl_sync_ring/ring_documents.h"
#include "tl_sync_ring/ring_transport.h"
#include "tl_telemetry/crash_reporter.h"

#include <QFileInfo>
#include <QLoggingCategory>

#include <array>

namespace tl::app {

namespace {

Q_LOGGING_CATEGORY(lcSyncPage, "SyncPageServices")

using FlowKind = DocumentSyncEnableFlowResult::Kind;
using InnerKind = DocumentSyncEnableResult::Kind;
using DiscoveryKind = DocumentDiscoveryResult::Kind;

// The engine's alternatives, in their variant's order, as the state names them.
constexpr std::array kFlowKinds {FlowKind::ran, FlowKind::identityMismatch, FlowKind::servedKeyMismatch,
    FlowKind::needsAccountKeyClaim, FlowKind::ownKeyTombstoned, FlowKind::genesisUnknown,
    FlowKind::needsPeerApproval, FlowKind::recoveryDeviceCannotAppendManifest};
// The table is read by the variant's index(), so index 3 gives needsAccountKeyClaim. The assert
// stops the build when an alternative is added without a kind, but it compares counts only: the
// order has to be kept by hand.
static_assert(kFlowKinds.size() == std::variant_size_v<sync::DocumentSyncEnableFlowResult>);
constexpr std::array kInnerKinds {InnerKind::enabled, InnerKind::alreadyEnabled, InnerKind::capReached,
    InnerKind::forged, InnerKind::unanchored, InnerKind::needsReAnchorAdoption, InnerKind::manifestAlarmed,
    InnerKind::noAnchorKeyHeld};
// Read by index in innerResult(), so index 2 gives capReached. A new engine alternative needs its
// kind at the same position.
static_assert(kInnerKinds.size() == std::variant_size_v<sync::DocumentSyncEnableResult>);
constexpr std::array kDiscoveryKinds {DiscoveryKind::found, DiscoveryKind::needsVerification,
    DiscoveryKind::needsAnchor, DiscoveryKind::noSurvivingAnchor, DiscoveryKind::noVerifiedVersion,
    DiscoveryKind::regressed};
// Read by index in discoverDocuments(); index 0, found, is the kind that comes with a list of
// entries.
static_assert(kDiscoveryKinds.size() == std::variant_size_v<sync::DocumentDiscovery>);
constexpr std::array kJoinResults {
    DocumentJoinResult::joined, DocumentJoinResult::alreadyBoundLocally, DocumentJoinResult::refusedNotEmpty};
// Read by index at the end of joinSyncedDocument(), where index 2 gives refusedNotEmpty.
static_assert(kJoinResults.size() == std::variant_size_v<sync::DocumentJoinResult>);

// Builds the failure and leaves the throwing to the caller. The user's message is the same for
// each cause; why tells the causes apart.
Failure pageUnavailable(const char *why)
{
    return Failure(FailureReason::invalid, msg::syncUnavailableHere(), QString::fromUtf8(why));
}

// The kind comes from the variant's index, the details from the alternative held. As a variant
// holds one alternative at a time, at most one of the blocks below runs and the other fields keep
// their defaults.
DocumentSyncEnableResult innerResult(const sync::DocumentSyncEnableResult &engine)
{
    DocumentSyncEnableResult result {.kind = kInnerKinds[engine.index()]};
    if (const auto *enabled = std::get_if<sync::DocumentSyncEnabled>(&engine))
        result.ownFloorRecordFailed = enabled->floorRecordFailed;
    if (const auto *forged = std::get_if<sync::DocumentSyncEnableForged>(&engine)) {
        // The state carries versions as int, so the engine's value is converted explicitly here.
        result.headVersion = int(forged->manifestVersion);
        result.signerDescription = forged->signerLabel;
    }
    if (const auto *unanchored = std::get_if<sync::DocumentSyncEnableUnanchored>(&engine)) {
        result.headVersion = int(unanchored->manifestVersion);
        result.signerDescription = unanchored->signerLabel;
        // Set for an unanchored head only: it tells whether the engine still had a manifest to
        // offer along with the refusal.
        result.hasLastVerifiedList = unanchored->hasManifest;
    }
    return result;
}

// Takes the engine's result by value so that the recovery code can be moved out of it. The inner
// result and the code are filled for the ran kind; the other kinds are told by kind alone.
DocumentSyncEnableFlowResult flowResult(sync::DocumentSyncEnableFlowResult engine)
{
    DocumentSyncEnableFlowResult result {.kind = kFlowKinds[engine.index()]};
    if (auto *ran = std::get_if<sync::DocumentSyncEnableFlowRan>(&engine)) {
        result.inner = innerResult(ran->result);
        // The code is moved into one shared const object, so copying the result around copies a
        // pointer and not the secret.
        if (ran->recoveryCode)
            result.recoveryCode = std::make_shared<const SecretBytes>(std::move(*ran->recoveryCode));
    }
    return result;
}

// The engine's refusals as the page's; anything else passes on as it is.
[[noreturn]] void rethrowAsPageRefusal(std::exception_ptr error)
{
    // Rethrowing the stored exception lets the handlers pick by type. The sync:: and tl:: types
    // share their names, so the qualifiers carry the meaning: catch the engine's, throw the
    // state's.
    try {
        std::rethrow_exception(error);
    } catch (const sync::DocumentBindingMismatch &e) {
        throw tl::DocumentBindingMismatch(e.documentUid());
    } catch (const sync::NoDocumentKeyHeldError &) {
        throw tl::NoDocumentKeyHeldError();
    } catch (const sync::ManifestFloorSelfRevokedException &) {
        throw tl::ManifestFloorSelfRevokedException();
    } catch (const sync::ManifestFloorNeedsVerificationException &e) {
        throw tl::ManifestFloorNeedsVerificationException(e.signerDeviceId(), int(e.manifestVersion()));
    } catch (const sync::ManifestFloorAlarmedException &e) {
        // A missing candidate has to stay missing; turned into 0 it would read as a version.
        const std::optional<qint64> candidate = e.candidateVersion();
        throw tl::ManifestFloorAlarmedException(
            int(e.priorManifestVersion()), candidate ? std::optional<int>(int(*candidate)) : std::nullopt);
    }
}

// Owns the task and awaits it, so refusals thrown anywhere inside it are translated in one place.
// Wrap the whole sequence of steps, not just the last one, or an earlier step's engine exception
// reaches the page untranslated.
template<class T> QCoro::Task<T> asPageRefusals(QCoro::Task<T> task)
{
    std::exception_ptr failure;
    try {
        co_return co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    // Reached only through the catch above, since success leaves by co_return, so failure holds an
    // exception here.
    rethrowAsPageRefusal(failure);
}

// A ring device as a person tells it from the others of the same name.
QString devicePickerLabel(const sync::DeviceEnrollmentRecord &device)
{
    // A name of blanks counts as no name and gives way to the model.
    const QString name
        = device.name && !device.name->trimmed().isEmpty() ? device.name->trimmed() : device.model;
    // An id ending in 7f3c and the name Laptop give "Laptop (7f3c)"; an id shorter than four
    // characters is shown whole. The two-argument arg() fills both places in one pass, so a "%2"
    // inside a device name is left as text.
    return QStringLiteral("%1 (%2)").arg(name, device.deviceId.right(4));
}

} // namespace

// Keeps the attached services and the lookups that turn an unmet precondition into a thrown
// failure, so the public methods can be read straight down. The lookups build on each other:
// openSession() asks manager(), which asks attached().
struct SyncPageServices::Parts {
    // Services has reference members and cannot be assigned over, which is why attach() resets and
    // emplaces it.
    std::optional<Services> services;
    // A round per attach: a call resumed after its services went stands down.
    LifeGuard life;

    // Take the token before the suspension it is to cover. Taken after a resume it would belong to
    // the round running by then, and a change of services in between would go unnoticed.
    [[nodiscard]] LifeGuard::Token call() const { return life.guardRound(this).token(); }
    // Throws once the services the call started on have gone.
    static void still(const LifeGuard::Token &alive)
    {
        if (!alive)
            throw pageUnavailable("the sync services went while the call ran");
    }

    // The reference holds only until the next attach(). After a co_await, still() has to pass
    // before it is used again.
    [[nodiscard]] Services &attached()
    {
        if (!services)
            throw pageUnavailable("the sync services are not built");
        return *services;
    }
    // The user a call is for must be the one signed in now.
    [[nodiscard]] Services &forUser(const QString &uid)
    {
        // Signed out, the current uid is empty and differs from any uid passed in, so that case is
        // refused here too.
        Services &s = attached();
        if (s.state.identity().currentUserUid().value() != uid)
            throw Failure(FailureReason::unauthorized, msg::syncSignInFirst(),
                QStringLiteral("the call's user is not the signed-in one"));
        return s;
    }
    [[nodiscard]] document::DocumentManager &manager()
    {
        // Two things can be missing: the function itself, and the manager it returns between
        // attempts.
        document::DocumentManager *manager = attached().manager ? attached().manager() : nullptr;
        if (!manager)
            throw pageUnavailable("no document manager");
        return *manager;
    }
    [[nodiscard]] std::shared_ptr<document::DocumentSession> openSession()
    {
        // A closed session is treated like none and gives null, while a missing manager throws.
        // Callers must handle both.
        std::shared_ptr<document::DocumentSession> session = manager().current().session;
        return session && !session->isClosed() ? session : nullptr;
    }
    [[nodiscard]] std::shared_ptr<sync::DocumentManifestService> manifests()
    {
        // Handed out as a shared_ptr so that a caller's copy keeps the service alive over its
        // suspensions, even if the wiring lets go of its own.
        std::shared_ptr<sync::DocumentManifestService> service = attached().wiring.manifestAccess().manifests;
        if (!service)
            throw pageUnavailable("the manifest service is not built yet");
        return service;
    }
    QCoro::Task<std::optional<QString>> documentUid()
    {
        // The local copy keeps the session alive while the read runs. An empty answer has two
        // causes: no document is open, or the open one has no cloud identity.
        const std::shared_ptr<document::DocumentSession> session = openSession();
        if (!session)
            co_return std::nullopt;
        QCoro::Task<std::optional<QString>> reading
            = session->run([](db::AppDatabase &db) { return sync::readLocalDocumentUid(db); });
        co_return co_await std::move(reading);
    }
    // How many documents the account syncs, from its verified list; none
    // when the list cannot be read here.
    QCoro::Task<std::optional<int>> documentsUsed(QString uid)
    {
        // The count only accompanies a result that is already settled, so a failure here,
        // manifests() throwing included, is logged and becomes an empty count. Passed on, it would
        // make an enable that ran look like one that failed.
        try {
            const std::shared_ptr<sync::DocumentManifestService> service = manifests();
            QCoro::Task<sync::NewestVerifiableResult> reading = service->fetchNewestVerifiable(uid);
            const sync::NewestVerifiableResult newest = co_await std::move(reading);
            if (newest.manifest)
                co_return int(newest.manifest->entries.size());
        } catch (const std::exception &e) {
            qCInfo(lcSyncPage) << "the account's document count is not known:" << e.what();
        }
        co_return std::nullopt;
    }
    QCoro::Task<DocumentSyncEnableFlowResult> enable(
        QString uid, std::optional<int> consentedHeadVersion, bool again)
    {
        // The user check comes first, so a call for another user starts nothing.
        Services &s = forUser(uid);
        const std::optional<qint64> head
            = consentedHeadVersion ? std::optional<qint64>(*consentedHeadVersion) : std::nullopt;
        // A QCoro task starts when it is called, not when it is awaited, so the engine's flow is
        // already under way after this line.
        QCoro::Task<sync::DocumentSyncEnableFlowResult> running
            = again ? s.documents.rematerialize(head) : s.documents.enableSync(head);
        const LifeGuard::Token alive = call();
        DocumentSyncEnableFlowResult result = flowResult(co_await std::move(running));
        still(alive);
        // Ran covers the inner refusals as well, so a result such as capReached also comes with
        // the number of documents in use.
        if (result.kind == FlowKind::ran) {
            QCoro::Task<std::optional<int>> counting = documentsUsed(uid);
            result.documentsUsed = co_await std::move(counting);
        }
        co_return result;
    }
};

SyncPageServices::SyncPageServices()
    : m(std::make_unique<Parts>())
{
}

// Defaulted here and not in the header because unique_ptr needs the complete Parts to delete it.
SyncPageServices::~SyncPageServices() = default;

void SyncPageServices::attach(std::optional<Services> services)
{
    // The round ends before the services go, so no token is still valid once their references are
    // dropped. This holds for a replacement too: a call begun on the old services fails at its
    // next still() and does not carry on with the new ones.
    m->life.endRound();
    m->services.reset();
    if (services)
        m->services.emplace(*services);
}

QCoro::Task<std::optional<QString>> SyncPageServices::localDocumentUid()
{
    // Takes no uid and so checks no user; with the services detached it throws through manager().
    co_return co_await m->documentUid();
}

QCoro::Task<DocumentDiscoveryResult> SyncPageServices::discoverDocuments(QString uid)
{
    Services &s = m->forUser(uid);
    // Fetched before the first suspension and held for the whole call, so the discovery at the end
    // runs on the service this call started with.
    const std::shared_ptr<sync::DocumentManifestService> manifests = m->manifests();
    // Bound here: the open document, and every document whose recorded file is on disk.
    const LifeGuard::Token alive = m->call();
    QSet<QString> bound;
    QCoro::Task<std::optional<QString>> reading = m->documentUid();
    // The open document is added by its own stored uid, so it counts as bound even when no
    // location is recorded for it.
    if (const std::optional<QString> open = co_await std::move(reading))
        bound.insert(*open);
    Parts::still(alive);
    sync::DocumentLocationStore locations(s.wiring.store());
    QCoro::Task<QMap<QString, sync::DocumentLocation>> listing = locations.readAll(uid);
    const QMap<QString, sync::DocumentLocation> known = co_await std::move(listing);
    Parts::still(alive);
    // A recorded path whose file is gone does not count as bound, which leaves its document open
    // to discovery. With C open, A's file on disk and B's file deleted, the set is {C, A}, and B
    // can be found again.
    for (auto it = known.begin(); it != known.end(); ++it)
        if (QFileInfo(it->path).isFile())
            bound.insert(it.key());
    sync::AccountKeyStore accountKeys(s.wiring.store());
    QCoro::Task<bool> asking = accountKeys.wasObtainedViaRecovery(uid);
    const bool recovered = co_await std::move(asking);
    Parts::still(alive);
    QCoro::Task<sync::DocumentDiscovery> discovering
        = manifests->discoverUnboundDocuments(recovered, std::move(bound), uid);
    const sync::DocumentDiscovery discovery = co_await std::move(discovering);
    // Only values and locals are used from here on, so no still() is needed after the last await.
    DocumentDiscoveryResult result {.kind = kDiscoveryKinds[discovery.index()]};
    // The other kinds leave the list empty, so an empty list alone does not say that the account
    // has no further documents; the kind does.
    if (const auto *found = std::get_if<sync::DiscoveryFound>(&discovery))
        for (const cloud::ManifestEntry &entry : found->entries)
            result.found.append({.documentUid = entry.documentUid, .dekVersion = int(entry.dekVersion)});
    if (const auto *unverified = std::get_if<sync::DiscoveryNeedsVerification>(&discovery))
        result.signerDeviceId = unverified->signerDeviceId;
    co_return result;
}

QCoro::Task<DocumentRecoveryStanding> SyncPageServices::recoveryStanding(QString documentUid, QString uid)
{
    Services &s = m->forUser(uid);
    // Built before the first suspension, while the device keys and the store it is given are known
    // to be there.
    sync::SyncDekProvisioner keys(uid, documentUid, s.wiring.deviceKeys(), s.wiring.store());
    const LifeGuard::Token alive = m->call();
    QCoro::Task<bool> refusing = keys.isRefused();
    const bool refused = co_await std::move(refusing);
    Parts::still(alive);
    sync::AccountKeyStore accountKeys(s.wiring.store());
    QCoro::Task<bool> asking = accountKeys.wasReAnchored(uid);
    const bool reAnchored = co_await std::move(asking);
    // The two facts are read one after the other and reported side by side; neither read depends
    // on the other's answer.
    co_return DocumentRecoveryStanding {.syncRefused = refused, .accountReAnchored = reAnchored};
}

QCoro::Task<QString> SyncPageServices::thisDeviceName(QString uid)
{
    Services &s = m->forUser(uid);
    sync::EnrollmentRingTransport *ring = s.wiring.ring();
    // No ring is an answer, an empty name, and not a failure. The pointer is the wiring's, so it
    // must pass still() before it is used after the await below.
    if (!ring)
        co_return QString();
    const LifeGuard::Token alive = m->call();
    QCoro::Task<QString> enrolling = s.wiring.deviceKeys().ensureDeviceId(uid);
    const QString deviceId = co_await std::move(enrolling);
    Parts::still(alive);
    QCoro::Task<std::optional<sync::DeviceEnrollmentRecord>> fetching = ring->fetchDevice(deviceId, uid);
    const std::optional<sync::DeviceEnrollmentRecord> own = co_await std::move(fetching);
    // A device with an id but no record in the ring also gives the empty name.
    if (!own)
        co_return QString();
    // The same rule as in devicePickerLabel(), without the id: a name of blanks falls back to the
    // model.
    co_return own->name && !own->name->trimmed().isEmpty() ? own->name->trimmed() : own->model;
}

QCoro::Task<DocumentSyncEnableFlowResult> SyncPageServices::enableSync(
    QString uid, std::optional<int> consentedHeadVersion)
{
    co_return co_await m->enable(std::move(uid), consentedHeadVersion, false);
}

QCoro::Task<DocumentSyncEnableFlowResult> SyncPageServices::rematerialize(
    QString uid, std::optional<int> consentedHeadVersion)
{
    // The flag picks the registration under a new cloud identity; the user check, the translation
    // and the document count are shared with enableSync().
    co_return co_await m->enable(std::move(uid), consentedHeadVersion, true);
}

QCoro::Task<PushRunResult> SyncPageServices::push(QString uid)
{
    Services &s = m->forUser(uid);
    SyncWiring &wiring = s.wiring;
    // What the steps need comes in as parameters, which a coroutine keeps in its own frame;
    // captures would stay behind in the lambda object.
    const auto pushing = [](SyncWiring &wiring, std::shared_ptr<sync::DocumentManifestService> manifests,
                             QString uid, LifeGuard::Token alive) -> QCoro::Task<sync::PushRunResult> {
        QCoro::Task<std::shared_ptr<sync::SyncService>> building = wiring.settledService();
        const std::shared_ptr<sync::SyncService> service = co_await std::move(building);
        Parts::still(alive);
        QCoro::Task<std::optional<sync::AnchorKeyRecord>> reading = wiring.anchorKeys().read(uid);
        const std::optional<sync::AnchorKeyRecord> anchor = co_await std::move(reading);
        Parts::still(alive);
        // Without an anchor key the triage gets a null pointer. With one, the pointer leads into
        // this frame's anchor, which lives until the awaited push has ended.
        QCoro::Task<sync::PushRunResult> running = sync::pushWithTriage(
            *service, sync::triagePullOf(*manifests, *service, anchor ? &anchor->key : nullptr));
        co_return co_await std::move(running);
    };
    // Wrapped as a whole, so refusals from building the service are translated like those of the
    // push. The token is taken while the arguments are evaluated, before anything can suspend.
    QCoro::Task<sync::PushRunResult> running
        = asPageRefusals(pushing(wiring, m->manifests(), std::move(uid), m->call()));
    const sync::PushRunResult pushed = co_await std::move(running);
    // Records held at first and those held after triage are merged into one set: {a, b} and {b, c}
    // give {a, b, c}, so b is reported once.
    QSet<QString> refused = pushed.held;
    refused.unite(pushed.heldAfterTriage);
    co_return PushRunResult {.recordsPushed = pushed.pushed,
        .notice = pushed.notice,
        .changesTooLarge = pushed.tooLarge,
        .childrenDropped = pushed.childrenDropped,
        .refusedRecordUids = std::move(refused)};
}

QCoro::Task<PullCounts> SyncPageServices::pull(QString uid, int recordsPushed)
{
    Services &s = m->forUser(uid);
    // Picked at the start, so the pulled mark goes to the document that was open then and not to
    // one opened while the pull ran.
    const std::shared_ptr<document::DocumentSession> session = m->openSession();
    const auto pulling = [](SyncWiring &wiring, std::shared_ptr<sync::DocumentManifestService> manifests,
                             std::weak_ptr<document::DocumentSession> session, QString uid,
                             LifeGuard::Token alive) -> QCoro::Task<sync::PullCounts> {
        QCoro::Task<std::shared_ptr<sync::SyncService>> building = wiring.settledService();
        const std::shared_ptr<sync::SyncService> service = co_await std::move(building);
        Parts::still(alive);
        QCoro::Task<sync::PullCounts> running
            = sync::pullWithHeldAnchor(*manifests, *service, uid, wiring.anchorKeys(), [session] {
                  // With no document open at the start the weak pointer is empty, lock() gives
                  // null and nothing is marked.
                  if (const std::shared_ptr<document::DocumentSession> open = session.lock())
                      open->markPulled();
              });
        co_return co_await std::move(running);
    };
    QCoro::Task<sync::PullCounts> running
        = asPageRefusals(pulling(s.wiring, m->manifests(), session, uid, m->call()));
    const sync::PullCounts pulled = co_await std::move(running);
    PullCounts counts {.fetched = int(pulled.fetched),
        .applied = int(pulled.applied),
        .waitingOnNewerKey = int(pulled.needsNewerKeyVersion)};
    // Collected into a set, so a key version that occurs more than once is listed once.
    for (const std::uint32_t version : pulled.missingKeyVersions)
        counts.missingKeyVersions.insert(int(version));
    // recordsPushed has no influence on the pull. It is the caller's own count, passed through so
    // that one line can tell both directions.
    counts.resultLine = sync::syncResultLine(recordsPushed, pulled.fetched, pulled.applied,
        pulled.needsNewerKeyVersion,
        {.longWaiting = pulled.parkedLongWaiting, .other = pulled.parkedOther, .gone = pulled.parkedGone});
    co_return counts;
}

QCoro::Task<void> SyncPageServices::afterSuccessfulPull(QString uid)
{
    // The uid serves the check alone: live sync restarts for the signed-in user, and a call for
    // another one throws before that.
    m->forUser(uid).state.sync().restartLiveSync();
    co_return;
}

// Gives false for the signed-in user and throws for another one; the two version arguments are
// unnamed because nothing here reads them.
QCoro::Task<bool> SyncPageServices::recoverManifestFloor(QString uid, int, std::optional<int>)
{
    (void)m->forUser(uid);
    // The floor is only ever lowered by the recovery dialog's own steps,
    // which this build does not have: the alarm stands and sync stays refused.
    co_return false;
}

QCoro::Task<QString> SyncPageServices::signerWords(QString uid, QString signerDeviceId)
{
    Services &s = m->forUser(uid);
    sync::EnrollmentRingTransport *ring = s.wiring.ring();
    if (!ring)
        co_return QString();
    const LifeGuard::Token alive = m->call();
    QCoro::Task<QString> enrolling = s.wiring.deviceKeys().ensureDeviceId(uid);
    const QString ownId = co_await std::move(enrolling);
    Parts::still(alive);
    QCoro::Task<QList<sync::DeviceEnrollmentRecord>> listing = ring->listDevices(uid);
    const QList<sync::DeviceEnrollmentRecord> devices = co_await std::move(listing);
    // The signer is named only if it is listed, active and not this device. Any other case ends in
    // the empty string, so the caller can tell a known peer from the rest.
    for (const sync::DeviceEnrollmentRecord &device : devices)
        if (device.deviceId == signerDeviceId && device.deviceId != ownId
            && device.status == sync::ringStatusActive)
            co_return devicePickerLabel(device);
    co_return QString();
}

QCoro::Task<void> SyncPageServices::setUpThisDeviceAgain(QString uid)
{
    // The check runs before the wipe starts, so a call for a user other than the signed-in one
    // wipes nothing.
    QCoro::Task<void> wiping = m->forUser(uid).wiring.wipeThisDevice(uid);
    co_await std::move(wiping);
}

QCoro::Task<DocumentJoinResult> SyncPageServices::joinSyncedDocument(
    QString documentUid, QString uid, QString path, bool unbindReplacedFile)
{
    Services &s = m->forUser(uid);
    document::DocumentManager &manager = m->manager();
    const LifeGuard::Token alive = m->call();
    // Stays empty when no unbinding was asked for or the capture found nothing; the unbinding step
    // is then skipped.
    std::optional<document::ReplacedDocumentFile> replaced;
    if (unbindReplacedFile) {
        QCoro::Task<std::optional<document::ReplacedDocumentFile>> capturing
            = manager.captureForReplacement(documentUid);
        replaced = co_await std::move(capturing);
    }
    // The captured key copy is wiped on every way out.
    struct Dispose {
        // Refers to the optional and does not copy it, and is declared after it, so it runs while
        // the captured file still exists.
        std::optional<document::ReplacedDocumentFile> &file;
        ~Dispose()
        {
            if (file)
                file->dispose();
        }
    } dispose {replaced};
    // Checked only now that the guard is in place, so that this throw disposes of the capture too.
    Parts::still(alive);
    QCoro::Task<void> creating = manager.newDocument(path);
    co_await std::move(creating);
    Parts::still(alive);
    // The join works on the open document, so the new file has to be created and open before it.
    QCoro::Task<sync::DocumentJoinResult> joining = asPageRefusals(s.documents.join(documentUid));
    const sync::DocumentJoinResult joined = co_await std::move(joining);
    Parts::still(alive);
    // The old file's binding is touched last and only after a completed join, so a refused or
    // failed one leaves it as it was.
    if (std::holds_alternative<sync::DocumentJoined>(joined) && replaced) {
        try {
            QCoro::Task<void> unbinding = manager.unbindReplacedFile(*replaced);
            co_await std::move(unbinding);
        } catch (const std::exception &e) {
            // The join stands: the old file keeps a stale claim, no data is lost.
            if (CrashReporter *reporter = s.state.services().crashReporter().value())
                reporter->recordError(CrashError::from(e), std::nullopt,
                    {.context = QStringLiteral("devDocumentJoinUnbindReplaced")});
        }
    }
    // Refusals come back as values; only failures are thrown.
    co_return kJoinResults[joined.index()];
}

} // namespace tl::app
