/*
 * Turns sync on for the open document, joins it to a synced one and settles registrations left
 * pending. The public calls pass straight to Parts, where each run takes the user and session of
 * the moment, collects transports and keys, and builds the service it needs for that run only.
 * What is missing ends the run with an exception. When a run has changed the binding and its life
 * token still holds, bindingChanged lets the sync service and protection mark follow. A change of
 * database or user starts the settling by itself.
 */
#include "sync_documents.h"

#include "sync_wiring.h"

#include "tl_core/async/cells.h"
#include "tl_core/async/life_guard.h"
#include "tl_core/failure.h"
#include "tl_core/message_ids.h"
#include "tl_core/swallowed.h"
#include "tl_document/document_database.h"
#include "tl_document/document_session.h"
#include "tl_state/app_state.h"
#include "tl_sync_engine/account_escrow_service.h"
#include "tl_sync_engine/sync_service.h"
#include "tl_sync_engine/sync_service_wiring.h"
#include "tl_sync_ring/dek_provisioner.h"
#include "tl_sync_ring/device_enrollment_service.h"
#include "tl_sync_transport/transport_providers.h"

#include <QLoggingCategory>

#include <vector>

namespace tl::app {

namespace {

Q_LOGGING_CATEGORY(lcSyncDocuments, "SyncDocuments")

// The document and the user a run is for, the session kept open by it.
struct OpenDocument {
    QString userUid;
    std::shared_ptr<document::DocumentSession> session;
};

// Only builds the failure; the callers throw it. The user's message is the same each time, and why
// goes in as the detail.
Failure unavailable(const char *why)
{
    return Failure(FailureReason::invalid, msg::syncUnavailableHere(), QString::fromUtf8(why));
}

} // namespace

struct SyncDocuments::Parts {
    explicit Parts(Options o)
        : options(std::move(o))
    {
    }

    Options options;
    std::vector<CellWatch> watches;
    // Being last it is destroyed first, before the watches and options that resumed runs would
    // reach.
    LifeGuard settling; // last

    // Sign-in is checked first, so a signed-out user with no document is told to sign in. A closed
    // session counts as none. The result shares ownership of the session, so callers must keep it
    // for as long as they use its database.
    [[nodiscard]] OpenDocument open() const
    {
        const std::optional<QString> user = options.state.identity().currentUserUid().value();
        if (!user)
            throw Failure(FailureReason::unauthorized, msg::syncSignInFirst(), QStringLiteral("signed out"));
        std::shared_ptr<document::DocumentSession> session
            = options.openSession ? options.openSession() : nullptr;
        if (!session || session->isClosed())
            throw unavailable("no document is open");
        return {*user, std::move(session)};
    }
    // Turns a missing ring into a failure, so callers can hold a reference without a null check.
    [[nodiscard]] sync::EnrollmentRingTransport &ring() const
    {
        sync::EnrollmentRingTransport *ring = options.wiring.ring();
        if (!ring)
            throw unavailable("no cloud is configured");
        return *ring;
    }
    [[nodiscard]] sync::DocumentRegistryTransport &registry() const
    {
        sync::DocumentRegistryTransport *registry = options.wiring.transports().registry();
        if (!registry)
            throw unavailable("no cloud is configured");
        return *registry;
    }
    // The document's uid or binding changed: its sync service and protection mark follow.
    QCoro::Task<void> bindingChanged()
    {
        // The providers are refreshed before the protection is reconciled, and this also happens
        // when no reconcile function was given.
        options.wiring.services().refreshSyncDocumentProviders();
        if (options.reconcileProtection) {
            QCoro::Task<void> reconciling = options.reconcileProtection();
            co_await std::move(reconciling);
        }
    }

    // Serves both enableSync and rematerialize; the flag only picks which flow runs, with the same
    // preparation and the same follow-up.
    QCoro::Task<sync::DocumentSyncEnableFlowResult> enable(
        std::optional<qint64> consentedHeadVersion, bool rematerialize)
    {
        // Kept in the coroutine's frame to the end, since the flow works on this session's
        // database across the waits.
        const OpenDocument document = open();
        sync::EnrollmentRingTransport &ringTransport = ring();
        SyncWiring &wiring = options.wiring;
        QCoro::Task<QString> enrolling = wiring.deviceKeys().ensureDeviceId(document.userUid);
        const QString deviceId = co_await std::move(enrolling);
        sync::AccountEscrowTransport *escrowTransport = wiring.transports().escrow();
        if (!escrowTransport)
            throw unavailable("no cloud is configured");
        // Must live as long as the flow, because the enrolment step below is made from it. As a
        // local of the coroutine it lasts through the wait.
        sync::AccountEscrowService escrow(*escrowTransport, options.clock, options.escrowKdf);
        std::unique_ptr<sync::DocumentSyncEnableFlow> flow
            = sync::documentSyncEnableFlowFor(document.session->database(),
                {.transports = wiring.transports(),
                    .ring = ringTransport,
                    .store = wiring.store(),
                    .escrowEnrolment = sync::escrowEnrolmentStepFor(escrow),
                    .clock = options.clock},
                deviceId);
        if (!flow)
            throw unavailable("no cloud is configured");
        const QString model = sync::deviceModelName();
        const QString os = sync::thisDeviceOsName();
        // Taken before the long wait and tested after it: without it, this object could be gone
        // when the run resumes.
        const LifeGuard::Token alive = settling.token();
        QCoro::Task<sync::DocumentSyncEnableFlowResult> running = rematerialize
            ? flow->runRematerialize(consentedHeadVersion, deviceId, model, os, document.userUid)
            : flow->run(consentedHeadVersion, deviceId, model, os, document.userUid);
        sync::DocumentSyncEnableFlowResult result = co_await std::move(running);
        // Follows whatever kind of result came back, as long as the flow did not throw. The result
        // is returned even if the token has ended, because it sits in the frame and not in this
        // object.
        if (alive) {
            QCoro::Task<void> following = bindingChanged();
            co_await std::move(following);
        }
        co_return result;
    }

    QCoro::Task<sync::DocumentJoinResult> join(QString documentUid)
    {
        const OpenDocument document = open();
        SyncWiring &wiring = options.wiring;
        db::DatabaseThread &database = document.session->database();
        sync::SyncDekProvisioner keys(document.userUid, documentUid, wiring.deviceKeys(), wiring.store());
        QCoro::Task<std::optional<SecretBytes>> peeking = keys.peekDek();
        std::optional<SecretBytes> current = co_await std::move(peeking);
        // Joining needs the document's key on this device already. Without it the run stops before
        // any version is read or a service is built.
        if (!current)
            throw sync::NoDocumentKeyHeldError(documentUid);
        QCoro::Task<qint64> versioning = keys.currentDekVersion();
        const qint64 version = co_await std::move(versioning);
        QCoro::Task<QList<qint64>> listing = keys.heldDekVersions();
        const QList<qint64> versions = co_await std::move(listing);
        // Older keys go along with the current one, each under its version.
        cloud::HeldSyncKeys held;
        for (const qint64 v : versions) {
            QCoro::Task<std::optional<SecretBytes>> reading = keys.dekForVersion(v);
            // A listed version whose key cannot be read is left out, not treated as an error:
            // versions 1, 2 and 3 with nothing for 2 give a map of 1 and 3.
            if (std::optional<SecretBytes> key = co_await std::move(reading))
                held.emplace(std::uint32_t(v), std::make_shared<const SecretBytes>(std::move(*key)));
        }
        // The current key is moved into the service's options here, so current must not be read
        // below this statement.
        std::unique_ptr<sync::SyncService> firstPull = sync::syncServiceFactoryFor(database,
            wiring.transports())({.keys = {.dek = std::make_shared<const SecretBytes>(std::move(*current)),
                                      .dekVersion = std::uint32_t(version),
                                      .heldDeks = std::move(held)},
            .documentUid = documentUid,
            .userUid = document.userUid});
        if (!firstPull)
            throw unavailable("no cloud is configured");
        // The joining service and firstPull are both locals of the coroutine, so they outlive the
        // join that uses them.
        sync::DocumentMaterializationService joining(database, wiring.store(), options.clock);
        const LifeGuard::Token alive = settling.token();
        QCoro::Task<sync::DocumentJoinResult> joined
            = joining.join(documentUid, document.userUid, *firstPull);
        sync::DocumentJoinResult result = co_await std::move(joined);
        // Only a completed join changes the binding. Any other result goes back to the caller with
        // the providers left as they were.
        if (alive && std::holds_alternative<sync::DocumentJoined>(result)) {
            QCoro::Task<void> following = bindingChanged();
            co_await std::move(following);
        }
        co_return result;
    }

    // Used by the public call, which passes exceptions on, and by settleOpenDocument, which
    // swallows them.
    QCoro::Task<sync::PendingRegistration> finishPending()
    {
        const OpenDocument document = open();
        sync::EnrollmentRingTransport &ringTransport = ring();
        // Ring and registry are both asked for before the device id, so a missing cloud ends the
        // run without a device id being ensured.
        sync::DocumentRegistryTransport &registryTransport = registry();
        SyncWiring &wiring = options.wiring;
        QCoro::Task<QString> enrolling = wiring.deviceKeys().ensureDeviceId(document.userUid);
        const QString deviceId = co_await std::move(enrolling);
        sync::DocumentRegistryService service({.database = document.session->database(),
            .ring = ringTransport,
            .registry = registryTransport,
            .store = wiring.store(),
            .deviceKeys = wiring.deviceKeys(),
            .deviceId = deviceId,
            .clock = options.clock});
        const LifeGuard::Token alive = settling.token();
        QCoro::Task<sync::PendingRegistration> finishing
            = service.finishPendingRegistration(document.userUid);
        const sync::PendingRegistration settled = co_await std::move(finishing);
        // Confirming and rolling back both alter the document's binding. With none there was
        // nothing to settle, so nothing has to follow.
        if (alive
            && (settled == sync::PendingRegistration::confirmed
                || settled == sync::PendingRegistration::rolledBack)) {
            QCoro::Task<void> following = bindingChanged();
            co_await std::move(following);
        }
        co_return settled;
    }

    // At every open and sign-in: a registration an earlier run left
    // pending is settled before the document syncs.
    void settleOpenDocument()
    {
        // The round begins before the checks, so signing out or closing the document starts a new
        // one too.
        LifeGuard::Token round = settling.newRound();
        // These are ordinary states at start and sign-out. Returning here keeps them from becoming
        // exceptions in open() and lines in the log.
        if (!options.state.identity().currentUserUid().value() || !options.state.document().database().value()
            || !options.openSession || !options.openSession())
            return;
        // Nobody awaits this task: it runs on after the call returns. Parts and token are
        // parameters because they must live in the coroutine's frame, which captures of this
        // temporary lambda would not.
        [](Parts &p, LifeGuard::Token round) -> QCoro::Task<void> {
            // With no one awaiting, an exception would reach nobody, so it has to end inside the
            // coroutine.
            try {
                QCoro::Task<sync::PendingRegistration> finishing = p.finishPending();
                const sync::PendingRegistration settled = co_await std::move(finishing);
                // The token only guards the log line; finishPending makes its own check before
                // touching the binding.
                if (round && settled != sync::PendingRegistration::none)
                    qCInfo(lcSyncDocuments) << "a pending registration was settled:" << int(settled);
            } catch (...) {
                // Still pending: the next open or sign-in tries again.
                logSwallowed(lcSyncDocuments(), "settling a pending registration");
            }
        }(*this, std::move(round));
    }
};

SyncDocuments::SyncDocuments(Options options)
    : m(std::make_unique<Parts>(std::move(options)))
{
    Parts &p = *m;
    // Captures the Parts on the heap, which also owns the watches that call it.
    const auto settle = [&p] { p.settleOpenDocument(); };
    p.watches.push_back(p.options.state.document().database().subscribe(settle));
    p.watches.push_back(p.options.state.identity().currentUserUid().subscribe(settle));
    // Covers a document and user that are already there at construction.
    p.settleOpenDocument();
}

// Defined here, where Parts is a complete type, as unique_ptr needs for deleting it.
SyncDocuments::~SyncDocuments() = default;

QCoro::Task<sync::DocumentSyncEnableFlowResult> SyncDocuments::enableSync(
    std::optional<qint64> consentedHeadVersion)
{
    co_return co_await m->enable(consentedHeadVersion, false);
}

QCoro::Task<sync::DocumentSyncEnableFlowResult> SyncDocuments::rematerialize(
    std::optional<qint64> consentedHeadVersion)
{
    co_return co_await m->enable(consentedHeadVersion, true);
}

QCoro::Task<sync::DocumentJoinResult> SyncDocuments::join(QString documentUid)
{
    QCoro::Task<sync::DocumentJoinResult> joining = m->join(std::move(documentUid));
    co_return co_await std::move(joining);
}

void SyncDocuments::setEscrowKdf(cloud::EscrowKdf kdf)
{
    // enable reads this value when it builds its escrow service, so it has to be set before sync
    // is turned on.
    m->options.escrowKdf = std::move(kdf);
}

QCoro::Task<sync::PendingRegistration> SyncDocuments::finishPendingRegistration()
{
    co_return co_await m->finishPending();
}

} // namespace tl::app
