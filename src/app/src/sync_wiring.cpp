/*
 * Builds the objects live sync runs on and keeps them matched to the signed-in user, the open
 * document, the remote switch and the application's foreground state. The constructor subscribes
 * to those inputs, and a change ends in updateController, which hands the controller a whole new
 * snapshot. A new transport generation also clears the manifest service and rebuilds it
 * asynchronously, and until that is ready the controller is given no sync service. The
 * controller's push and pull steps come back here to read the anchor key and to be counted as the
 * document's background work. Callbacks hold a plain reference to Parts, so member order and the
 * destructor's order both matter.
 */
#include "sync_wiring.h"

#include "tl_app_services/app_lifecycle.h"
#include "tl_app_services/server_feature_switch.h"
#include "tl_cloud_rest/cloud_config.h"
#include "tl_core/async/life_guard.h"
#include "tl_core/identity/auth_service.h"
#include "tl_core/swallowed.h"
#include "tl_document/document_database.h"
#include "tl_document/document_protection_service.h"
#include "tl_document/document_session.h"
#include "tl_secrets/credential_store.h"
#include "tl_secrets/system_secure_key_value_store.h"
#include "tl_state/app_state.h"
#include "tl_store/app_database.h"
#include "tl_store/database_thread.h"
#include "tl_sync_engine/document_registry_service.h"
#include "tl_sync_engine/live_sync_controller.h"
#include "tl_sync_engine/manifest_service.h"
#include "tl_sync_engine/pull.h"
#include "tl_sync_engine/push_triage.h"
#include "tl_sync_engine/sync_service.h"
#include "tl_sync_engine/sync_service_wiring.h"
#include "tl_sync_ring/dek_provisioner.h"
#include "tl_sync_ring/document_binding.h"
#include "tl_sync_ring/key_stores.h"
#include "tl_sync_ring/manifest_floor_store.h"
#include "tl_sync_ring/ring_transport.h"
#include "tl_sync_ring/sync_identity_wipe.h"
#include "tl_sync_ring/trusted_device_registry.h"
#include "tl_sync_transport/record_transport.h"
#include "tl_sync_transport/transport_providers.h"
#include "tl_telemetry/crash_reporter.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <map>

namespace tl::app {

namespace {

Q_LOGGING_CATEGORY(lcSyncWiring, "SyncWiring")

// The document file's half of a binding, in its settings table.
class ThreadSettings final : public sync::DocumentSettingsAccess {
public:
    // Borrows the thread, which must outlive this object and each task it has started.
    explicit ThreadSettings(db::DatabaseThread &thread)
        : m_thread(thread)
    {
    }
    QCoro::Task<std::optional<QString>> setting(QString key) override
    {
        // Named: a temporary in a co_await operand is destroyed twice by this compiler.
        QCoro::Task<std::optional<QString>> reading
            = m_thread.run([key](db::AppDatabase &db) { return db.getSetting(key); });
        co_return co_await std::move(reading);
    }
    QCoro::Task<void> setSetting(QString key, QString value) override
    {
        // Named for the same reason as in setting(); key and value are copied into the job, so it
        // does not lean on this frame.
        QCoro::Task<void> writing
            = m_thread.run([key, value](db::AppDatabase &db) { db.setSetting(key, value); });
        co_await std::move(writing);
    }
    QCoro::Task<void> clearSetting(QString key) override
    {
        QCoro::Task<void> clearing = m_thread.run([key](db::AppDatabase &db) { db.clearSetting(key); });
        co_await std::move(clearing);
    }

private:
    db::DatabaseThread &m_thread;
};

// Serves one document's keys for one user out of a SyncDekProvisioner. The two lookups treat
// absence differently: currentKey throws when no key is held, while keyForVersion passes the empty
// result on.
class ProvisionedKeys final : public sync::DocumentKeySource {
public:
    ProvisionedKeys(QString userUid, QString documentUid, sync::DeviceKeyStore &deviceKeys,
        SystemSecureKeyValueStore &store)
        : m_documentUid(documentUid)
        , m_keys(std::move(userUid), std::move(documentUid), deviceKeys, store)
    {
    }
    QCoro::Task<SecretBytes> currentKey() override
    {
        // An absent key becomes an exception naming the document, so a caller of currentKey never
        // has to handle an empty result.
        std::optional<SecretBytes> key = co_await m_keys.peekDek();
        if (!key)
            throw sync::NoDocumentKeyHeldError(m_documentUid);
        co_return std::move(*key);
    }
    QCoro::Task<qint64> currentVersion() override { co_return co_await m_keys.currentDekVersion(); }
    QCoro::Task<QList<qint64>> heldVersions() override { co_return co_await m_keys.heldDekVersions(); }
    QCoro::Task<std::optional<SecretBytes>> keyForVersion(qint64 version) override
    {
        co_return co_await m_keys.dekForVersion(version);
    }

private:
    // Must stay declared before m_keys. Members are initialised in declaration order, and the
    // constructor copies documentUid here before moving it into m_keys; the other way round, this
    // would copy a moved-from string.
    QString m_documentUid;
    sync::SyncDekProvisioner m_keys;
};

// The pull under the manifest floor, with the anchor key read for it.
QCoro::Task<sync::PullCounts> pullUnderFloor(
    SyncWiring::ManifestAccess access, sync::SyncService &service, QString userUid)
{
    // access is taken by value on purpose: this frame's copy keeps the manifest service and the
    // anchorKey closure alive across the awaits, even if a rebuild clears Parts::manifests
    // meanwhile. Both halves must be set on entry, which manifestsReady stands for. userUid is
    // copied here because it is moved into the pull below.
    QCoro::Task<std::optional<SecretBytes>> reading = access.anchorKey(userUid);
    const std::optional<SecretBytes> anchor = co_await std::move(reading);
    // The pull receives a pointer into this frame, so anchor has to live until the await below
    // ends. Null means no anchor key was found for the user.
    QCoro::Task<sync::PullCounts> pulling = sync::pullEnforcingManifestFloor(
        *access.manifests, service, std::move(userUid), anchor ? &*anchor : nullptr);
    co_return co_await std::move(pulling);
}

QCoro::Task<sync::PushRunResult> pushUnderFloor(
    SyncWiring::ManifestAccess access, sync::SyncService &service, QString userUid)
{
    // As in pullUnderFloor, the anchor stays in this frame for the whole push, because the pull
    // that triage may run is built with a pointer to it.
    QCoro::Task<std::optional<SecretBytes>> reading = access.anchorKey(userUid);
    const std::optional<SecretBytes> anchor = co_await std::move(reading);
    QCoro::Task<sync::PushRunResult> pushing = sync::pushWithTriage(
        service, sync::triagePullOf(*access.manifests, service, anchor ? &*anchor : nullptr));
    co_return co_await std::move(pushing);
}

// This device's public signing key for a user, its secret half released at once.
sync::OwnSignKeyReader ownSignKeyReader(sync::DeviceKeyStore &deviceKeys)
{
    return [&deviceKeys](QString userUid) -> QCoro::Task<std::optional<QByteArray>> {
        QCoro::Task<std::optional<sync::DeviceSignKeyPair>> reading = deviceKeys.readSignKeyPair(userUid);
        const std::optional<sync::DeviceSignKeyPair> pair = co_await std::move(reading);
        // Only the public half is copied out, and pair ends with this coroutine. A user with no
        // stored pair gives nullopt, not an empty key.
        co_return pair ? std::optional<QByteArray>(pair->publicKey) : std::nullopt;
    };
}

// The protection mark's view of this device: its enrolment id and its half
// of each binding, both in the credential store.
class StoredDeviceIdentity final : public document::DeviceSyncIdentity {
public:
    StoredDeviceIdentity(sync::DeviceKeyStore &deviceKeys, sync::DocumentBinding &binding)
        : m_deviceKeys(deviceKeys)
        , m_binding(binding)
    {
    }
    QCoro::Task<QString> deviceId(QString userUid) override
    {
        QCoro::Task<QString> reading = m_deviceKeys.ensureDeviceId(std::move(userUid));
        co_return co_await std::move(reading);
    }
    QCoro::Task<std::optional<QString>> bindingNonce(QString userUid, QString documentUid) override
    {
        QCoro::Task<std::optional<QString>> reading
            = m_binding.deviceNonce(std::move(userUid), std::move(documentUid));
        co_return co_await std::move(reading);
    }

private:
    sync::DeviceKeyStore &m_deviceKeys;
    sync::DocumentBinding &m_binding;
};

// Set when the step ends, however it ends.
struct SettleOnExit {
    // Shared with the waiting task that asBackgroundWork registers, so the signal stays valid
    // whichever side finishes first.
    std::shared_ptr<OneShot<void>> done;
    ~SettleOnExit() { done->set(); }
};

} // namespace

// The state behind SyncWiring. Later members are built from references to earlier ones, for
// example identity from deviceKeys and binding, and destruction runs in reverse, so reordering
// members can leave a reference dangling. Callbacks capture this object's address, so it must stay
// where it was allocated.
struct SyncWiring::Parts {
    explicit Parts(Options o)
        : options(std::move(o))
        , store(SystemSecureKeyValueStore::Options {.store = *options.credentials,
              .service = QStringLiteral("tillora-atelio.sync"),
              .listedPrefixes = {QStringLiteral("tl_sync.")}})
        , wipe(store)
        , deviceKeys(store)
        , binding(store)
        , identity(deviceKeys, binding)
        , trusted(store)
        , trust(trusted)
        , floors(store)
        , anchors(store)
        , tokens {.current = [auth = options.auth]() -> QCoro::Task<std::optional<QString>> {
                      co_return co_await auth->freshIdToken();
                  },
              .forceFresh = [auth = options.auth]() -> QCoro::Task<std::optional<QString>> {
                  co_return co_await auth->forceFreshIdToken();
              }}
        , transports(tokens, options.clock, sync::WriterDeviceIdGetter {},
              // cloud.ini's pollSeconds, a development setting, shortens the watch's period.
              {.period = sync::pollPeriodFor(options.config ? options.config->pollSeconds : std::nullopt)})
    {
    }

    Options options;
    SystemSecureKeyValueStore store;
    // The one wipe of the process: it guards every read of the store.
    sync::SyncIdentityWipe wipe;
    sync::DeviceKeyStore deviceKeys;
    sync::DocumentBinding binding;
    StoredDeviceIdentity identity;
    sync::TrustedDeviceRegistry trusted;
    sync::TrustedDeviceManifestTrust trust;
    sync::DocumentManifestFloorStore floors;
    sync::AnchorKeyStore anchors;
    // Both getters ask the auth service on each call and keep no token, so nothing here needs
    // updating when a token is renewed.
    cloud::IdTokens tokens;
    sync::TransportProviders transports;
    // Over the transports of their generation, so they go first.
    ManifestAccess manifests;
    // The enrolment ring's transport, cached for one transport generation. The transport refers to
    // the client, so client is declared first and outlives it at destruction.
    struct Ring {
        int generation = -1;
        std::unique_ptr<cloud::CloudStoreRestClient> client;
        std::unique_ptr<sync::RestEnrollmentRingTransport> transport;
    } ring;
    SettableCell<bool> gate {false};
    SettableCell<bool> foreground {true};
    // Repeats transports.generation() as a cell, which lets the provider's source take a change of
    // transports into account when user and document stay the same.
    SettableCell<int> endpoints {0};
    // True only while both halves of manifests are set. It is a cell so that the end of an
    // asynchronous rebuild reaches updateController.
    SettableCell<bool> manifestsReady {false};
    // Keyed by thread address. Each queueOf call leaves at most one entry, the one for the thread
    // it was given.
    std::map<db::DatabaseThread *, std::shared_ptr<sync::PendingQueue>> queues;
    // The session each live service was built over.
    std::map<const sync::SyncService *, std::weak_ptr<document::DocumentSession>> serviceSessions;
    std::unique_ptr<sync::SyncServiceProvider> provider;
    std::vector<CellWatch> watches;
    std::unique_ptr<Listener<std::optional<QString>>> userWatch;
    int switchHandle = 0;
    int foregroundHandle = 0;
    // A round per manifest build: a user or address that changed meanwhile voids it.
    LifeGuard manifestRounds;

    [[nodiscard]] std::optional<cloud::RestCloudStoreAccess> access() const
    {
        return options.config ? cloud::cloudStoreAccessFor(*options.config) : std::nullopt;
    }
    // killSwitch may be null. The constructor then adds no listener, and the gate keeps the value
    // computed at start.
    [[nodiscard]] bool gateOpen() const { return atelioSyncGateOpen(true, options.killSwitch); }
    // The page's gate reads the same switch.
    void setGate()
    {
        gate.set(gateOpen());
        options.state.sync().remoteSwitchOpen().set(gate.value());
    }
    void updateTransports(std::optional<QString> uid)
    {
        // The transports decide whether the new inputs change anything, and the generation shows
        // the result. If it was 3 and is still 3, the manifest service stands over the same
        // transports and is kept; if it went from 3 to 4, endpoints becomes 4 and the manifests
        // are rebuilt.
        const int before = transports.generation();
        transports.update({.access = access(), .signedInUid = uid});
        if (transports.generation() == before)
            return;
        endpoints.set(transports.generation());
        rebuildManifests(std::move(uid));
    }
    void setManifests(ManifestAccess access)
    {
        manifests = std::move(access);
        // Both halves are required, because a push or pull calls anchorKey and dereferences
        // manifests without testing them.
        manifestsReady.set(manifests.manifests && manifests.anchorKey);
    }
    // The manifest service of the signed-in user over this generation's
    // registry transport, once this device's enrolment id is read.
    void rebuildManifests(std::optional<QString> uid)
    {
        // Cleared before anything else, so no new step starts on the old manifest service during
        // the rebuild. With nobody signed in, or without a registry transport, it simply stays
        // cleared. The new round is opened even then, to void a rebuild still waiting for its id.
        setManifests({});
        LifeGuard::Token round = manifestRounds.newRound();
        if (!uid || !transports.registry())
            return;
        // Started and not waited for. The lambda captures nothing and takes its values as
        // parameters, which are copied into the coroutine's frame; captures would die with the
        // temporary closure at the end of this statement, while the coroutine may still be
        // suspended. With no caller to receive an exception, a failed read is caught inside.
        [](Parts &p, QString user, LifeGuard::Token round) -> QCoro::Task<void> {
            QString deviceId;
            try {
                QCoro::Task<QString> reading = p.deviceKeys.ensureDeviceId(user);
                deviceId = co_await std::move(reading);
            } catch (...) {
                // Live sync stays off; the next sign-in tries again.
                logSwallowed(lcSyncWiring(), "the enrolment id for the manifest service");
                co_return;
            }
            // round is tested before p is touched, since a newer rebuild may have begun, or Parts
            // may have gone, while the id was read. The registry is fetched only now, not carried
            // across the await.
            sync::DocumentRegistryTransport *registry = round ? p.transports.registry() : nullptr;
            if (!registry)
                co_return;
            p.setManifests({.manifests = std::make_shared<sync::DocumentManifestService>(
                                deviceId, *registry, p.trust, p.floors, ownSignKeyReader(p.deviceKeys)),
                .anchorKey = [&p](QString userUid) -> QCoro::Task<std::optional<SecretBytes>> {
                    // Read afresh for each step and not cached here, so a key that was wiped or
                    // replaced counts from the next push or pull.
                    QCoro::Task<std::optional<sync::AnchorKeyRecord>> reading
                        = p.anchors.read(std::move(userUid));
                    std::optional<sync::AnchorKeyRecord> held = co_await std::move(reading);
                    co_return held ? std::optional<SecretBytes>(std::move(held->key)) : std::nullopt;
                }});
        }(*this, *uid, std::move(round));
    }
    sync::EnrollmentRingTransport *ringTransport()
    {
        // Built on demand and reused within a generation. A failed attempt records the generation
        // but leaves transport null, so the next call tries again, for instance after a call made
        // with nobody signed in. The returned pointer is borrowed and ends when a later call finds
        // a new generation, so ask again instead of keeping it.
        if (ring.generation != transports.generation() || !ring.transport) {
            ring = {};
            ring.generation = transports.generation();
            const std::optional<QString> uid = options.state.identity().currentUserUid().value();
            if (!uid)
                return nullptr;
            ring.client = cloud::cloudStoreRestClientFor(access(), tokens, options.clock);
            if (!ring.client)
                return nullptr;
            ring.transport = std::make_unique<sync::RestEnrollmentRingTransport>(*ring.client);
        }
        return ring.transport.get();
    }
    std::shared_ptr<sync::PendingQueue> queueOf(db::DatabaseThread *thread)
    {
        // A queue holds its document open: none is kept past its service.
        std::erase_if(queues, [thread](const auto &entry) { return entry.first != thread; });
        // The sweep above has already emptied the map, so passing null is how updateController
        // lets go of the last document's queue.
        if (!thread)
            return nullptr;
        auto &queue = queues[thread];
        // Built once per thread, so repeated updates for the same document hand the controller the
        // same queue object.
        if (!queue)
            queue = holdingSession(sync::pendingQueueOf(*thread), *thread);
        return queue;
    }
    // The open session when it owns the thread.
    [[nodiscard]] std::shared_ptr<document::DocumentSession> sessionOf(const db::DatabaseThread &thread) const
    {
        std::shared_ptr<document::DocumentSession> session
            = options.openSession ? options.openSession() : nullptr;
        return session && &session->database() == &thread ? session : nullptr;
    }
    // Over a document's thread: the object keeps the document's session, so
    // a cycle that still holds it never outlives the thread.
    template<class T>
    std::shared_ptr<T> holdingSession(std::unique_ptr<T> object, const db::DatabaseThread &thread)
    {
        // Without a matching open session the object gets plain ownership, and nothing here then
        // keeps its thread alive.
        std::shared_ptr<document::DocumentSession> session = sessionOf(thread);
        if (!object || !session)
            return std::shared_ptr<T>(std::move(object));
        // The session is captured by the deleter, so its reference is dropped only after the
        // object has been deleted.
        return std::shared_ptr<T>(object.release(), [session](T *held) { delete held; });
    }
    // A step of a cycle is the background work of its document, which a
    // close waits for.
    template<class T> QCoro::Task<T> asBackgroundWork(const sync::SyncService &service, QCoro::Task<T> step)
    {
        // service is used only for this lookup, before the first suspension, so the reference need
        // not stay valid while the step runs.
        const auto found = serviceSessions.find(&service);
        std::shared_ptr<document::DocumentSession> session
            = found != serviceSessions.end() ? found->second.lock() : nullptr;
        // A service with no recorded session, or one whose session has gone or closed, still has
        // its step awaited; it is just not registered with a document.
        if (!session || session->isClosed())
            co_return co_await std::move(step);
        auto done = std::make_shared<OneShot<void>>();
        // The session gets a separate void task that ends with the step, not the step itself, so
        // the result or exception still travels to the controller through the co_return below.
        session->addBackgroundWork([](std::shared_ptr<OneShot<void>> settled) -> QCoro::Task<void> {
            co_await settled->wait();
        }(done));
        // Signals on return and on throw alike. Without it, a failing step would leave the
        // registered task waiting, and with it a close of the document.
        const SettleOnExit settle {done};
        co_return co_await std::move(step);
    }
    void updateController()
    {
        SyncCells &cells = options.state.sync();
        const std::optional<QString> uid = options.state.identity().currentUserUid().value();
        // Paused means signed in with the gate shut. A user with a false gate gives true; nobody
        // signed in gives false whatever the gate says. It is set before the controller is looked
        // up, so it holds without one too.
        cells.paused().set(uid && !gate.value());
        sync::LiveSyncController *controller = cells.liveSyncController();
        if (!controller)
            return;
        const AsyncValue<std::shared_ptr<sync::SyncService>> value = provider->service().value();
        // A service that is loading, failed or absent, or manifests that are not ready, all come
        // to a null service here. The inputs below follow from it: documentUid is empty, keysHeld
        // is false and the queue is released, even if the gate is open and a user is signed in.
        const std::shared_ptr<sync::SyncService> service
            = value.dataOrNull() && manifestsReady.value() ? *value.dataOrNull() : nullptr;
        DocumentDatabase *open = options.state.document().database().value();
        controller->setInputs({.gateOpen = gate.value(),
            .userUid = uid,
            .foreground = foreground.value(),
            .documentUid = service ? std::optional<QString>(service->documentUid()) : std::nullopt,
            .keysHeld = service && !service->heldDeks().empty(),
            .service = service,
            .queue = queueOf(service && open ? open->databaseThread() : nullptr),
            .generation = cells.liveSyncGeneration().value()});
    }
};

// The cells and transports get their present values first, then the provider and controller are
// built over them, and the subscriptions come last.
SyncWiring::SyncWiring(Options options)
    : m(std::make_unique<Parts>(std::move(options)))
{
    Parts &p = *m;
    AppState &state = p.options.state;
    p.setGate();
    if (p.options.killSwitch)
        p.switchHandle = p.options.killSwitch->addListener([&p] { p.setGate(); });
    p.foreground.set(p.options.lifecycle.inForeground());
    p.foregroundHandle = p.options.lifecycle.addForegroundObserver([&p](bool on) { p.foreground.set(on); });
    // The direct call covers a user who is already signed in; the listener below handles later
    // changes.
    p.updateTransports(state.identity().currentUserUid().value());
    p.userWatch = state.identity().currentUserUid().listen(
        [&p](const std::optional<QString> &, const std::optional<QString> &next) {
            p.updateTransports(next);
        });

    p.provider = std::make_unique<sync::SyncServiceProvider>(
        [&p, &state] {
            // A missing auth service counts as a closed gate. The generation in endpoints makes a
            // source taken after a transport change differ from one taken before it.
            DocumentDatabase *open = state.document().database().value();
            return sync::SyncServiceSource {.gateOpen = p.gate.value() && p.options.auth,
                .userUid = state.identity().currentUserUid().value(),
                .database = open ? open->databaseThread() : nullptr,
                .endpoints = p.endpoints.value()};
        },
        sync::SyncServiceParts {
            .bindingMatches
            = [&p](db::DatabaseThread &thread, QString user, QString document) -> QCoro::Task<bool> {
                // Lives in this coroutine's frame because matches() works through a reference to
                // it until the await ends.
                ThreadSettings settings(thread);
                QCoro::Task<bool> matching
                    = p.binding.matches(settings, std::move(user), std::move(document));
                co_return co_await std::move(matching);
            },
            .keys =
                [&p](QString user, QString document) {
                    return std::make_unique<ProvisionedKeys>(
                        std::move(user), std::move(document), p.deviceKeys, p.store);
                },
            .make =
                [&p](db::DatabaseThread &thread, sync::SyncServiceArgs args) {
                    // The factory may return null, which is passed on as a null service. A service
                    // made without a matching session gets no entry in serviceSessions, so
                    // asBackgroundWork will not register its steps.
                    std::unique_ptr<sync::SyncService> made
                        = sync::syncServiceFactoryFor(thread, p.transports)(std::move(args));
                    std::shared_ptr<document::DocumentSession> session = made ? p.sessionOf(thread) : nullptr;
                    if (!session)
                        return std::shared_ptr<sync::SyncService>(std::move(made));
                    const sync::SyncService *key = made.get();
                    // The map holds the session weakly, while the service's deleter below holds it
                    // strongly: the document's thread lasts as long as the service, and a leftover
                    // entry alone keeps nothing open.
                    p.serviceSessions[key] = session;
                    return std::shared_ptr<sync::SyncService>(made.release(),
                        [&p, session, life = p.manifestRounds.token()](sync::SyncService *held) {
                            // A running cycle can hold the service after Parts has gone, so life
                            // is tested before p is used. The entry is erased before the delete,
                            // while the address still belongs to this service.
                            if (life)
                                p.serviceSessions.erase(held);
                            delete held;
                        });
                },
        });

    // The application state owns the controller, yet these callbacks refer to Parts, which is why
    // the destructor has to take the controller out of the state.
    state.sync().setLiveSyncController(std::make_unique<sync::LiveSyncController>(sync::LiveSyncEnvironment {
        .clock = p.options.clock,
        .status = state.sync().autoSyncStatus(),
        .steps = {.push =
                      [&p](sync::SyncService &service, QString user) {
                          // QCoro starts a task at once, so the push has already run to its first
                          // suspension when asBackgroundWork receives and registers it.
                          return p.asBackgroundWork(
                              service, pushUnderFloor(p.manifests, service, std::move(user)));
                      },
            .pull =
                [&p](sync::SyncService &service, QString user) {
                    return p.asBackgroundWork(service, pullUnderFloor(p.manifests, service, std::move(user)));
                }},
        .reportFailure =
            [&state](const sync::LiveSyncFailureReport &report, const std::exception_ptr &) {
                // The error's own text may quote what it failed on; the
                // report names its type and phase only.
                if (CrashReporter *reporter = state.services().crashReporter().value())
                    reporter->recordError({.type = report.typeName, .text = report.toString()}, std::nullopt,
                        {.context = QStringLiteral("liveSync")});
            },
    }));

    // One handler serves all the cells, because updateController recomputes the full set of
    // inputs; it does not matter which cell changed or in what order.
    const auto update = [&p] { p.updateController(); };
    p.watches.push_back(p.gate.subscribe(update));
    p.watches.push_back(p.foreground.subscribe(update));
    p.watches.push_back(p.manifestsReady.subscribe(update));
    p.watches.push_back(p.provider->service().subscribe(update));
    p.watches.push_back(state.identity().currentUserUid().subscribe(update));
    p.watches.push_back(state.sync().liveSyncGeneration().subscribe(update));
    // Delivers what was settled before the subscriptions existed, such as the gate and the
    // signed-in user.
    p.updateController();
    qCInfo(lcSyncWiring) << "live sync wired; it arms once the manifest floor can be held";
}

SyncWiring::~SyncWiring()
{
    Parts &p = *m;
    // The watches go first: updateController dereferences provider, so a cell changing during the
    // steps below must not reach it. Dropping userWatch likewise prevents a sign-in change from
    // starting another rebuild.
    p.watches.clear();
    p.userWatch.reset();
    // The controller goes while the provider, the manifests and the stores its steps use still
    // exist.
    p.options.state.sync().setLiveSyncController(nullptr);
    p.provider.reset();
    // The lifecycle object is not owned here and its observer refers to Parts, so it must be
    // removed before Parts is destroyed; the same holds for the switch listener, which exists only
    // if there is a switch.
    p.options.lifecycle.removeForegroundObserver(p.foregroundHandle);
    if (p.options.killSwitch)
        p.options.killSwitch->removeListener(p.switchHandle);
}

void SyncWiring::setManifestAccess(ManifestAccess access)
{
    // Holds until the next rebuild clears it. A rebuild already under way is not voided by this
    // call and replaces the value when it succeeds.
    m->setManifests(std::move(access));
}

const SyncWiring::ManifestAccess &SyncWiring::manifestAccess() const
{
    // Refers to the live member, which a rebuild changes in place. Copy it to keep the same
    // manifest service across a co_await.
    return m->manifests;
}

sync::SyncServiceProvider &SyncWiring::services()
{
    return *m->provider;
}

SystemSecureKeyValueStore &SyncWiring::store()
{
    return m->store;
}

sync::DeviceKeyStore &SyncWiring::deviceKeys()
{
    return m->deviceKeys;
}

sync::TransportProviders &SyncWiring::transports()
{
    return m->transports;
}

sync::EnrollmentRingTransport *SyncWiring::ring()
{
    return m->ringTransport();
}

document::DeviceSyncIdentity &SyncWiring::deviceIdentity()
{
    return m->identity;
}

sync::AnchorKeyStore &SyncWiring::anchorKeys()
{
    return m->anchors;
}

// Waits until the provider's cell has stopped loading, then returns the service. A build error is
// rethrown and a missing service throws as well, so the caller never receives null.
QCoro::Task<std::shared_ptr<sync::SyncService>> SyncWiring::settledService()
{
    // Taken before the first suspension. cell is a reference into Parts, so alive has to be tested
    // after each wait before the loop reads it again.
    const LifeGuard::Token alive = m->manifestRounds.token();
    sync::SyncServiceProvider::ServiceCell &cell = m->provider->service();
    while (cell.value().isLoading()) {
        // A fresh signal for each pass, since the cell may change and still be loading. The queued
        // call shares ownership of it, because that call can run after the pass is over.
        auto changed = std::make_shared<OneShot<void>>();
        // Resumed from the event loop, not inside the cell's notification,
        // which the watch must not end from within.
        const CellWatch watch = cell.subscribe([changed] {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [changed] { changed->set(); }, Qt::QueuedConnection);
        });
        co_await changed->wait();
        if (!alive)
            throw std::runtime_error("the sync services went while the service was built");
    }
    const AsyncValue<std::shared_ptr<sync::SyncService>> value = cell.value();
    if (value.hasError())
        std::rethrow_exception(value.errorOrNull());
    std::shared_ptr<sync::SyncService> service = value.dataOrNull() ? *value.dataOrNull() : nullptr;
    if (!service)
        throw std::runtime_error("the document has no sync service");
    co_return service;
}

QCoro::Task<void> SyncWiring::wipeThisDevice(QString userUid)
{
    Parts &p = *m;
    // If the wipe throws, nothing below runs, and the manifests, services and live sync are left
    // as they were. The user being wiped may differ from the one signed in, for whom the manifests
    // are then rebuilt.
    QCoro::Task<void> wiping = p.wipe.wipeUser(userUid);
    co_await std::move(wiping);
    // The old id signed the manifest service's reads: it goes with the identity.
    p.rebuildManifests(p.options.state.identity().currentUserUid().value());
    // The rebuild above is not waited for. Live sync may therefore restart without a service and
    // be given one once manifestsReady turns true.
    p.provider->refreshSyncDocumentProviders();
    p.options.state.sync().restartLiveSync();
}

} // namespace tl::app
