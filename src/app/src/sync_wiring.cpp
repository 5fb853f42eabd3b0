#include "sync_wiring.h"

#include "tl_app_services/app_lifecycle.h"
#include "tl_app_services/server_feature_switch.h"
#include "tl_cloud_rest/cloud_config.h"
#include "tl_core/identity/auth_service.h"
#include "tl_document/document_database.h"
#include "tl_secrets/credential_store.h"
#include "tl_secrets/system_secure_key_value_store.h"
#include "tl_state/app_state.h"
#include "tl_store/app_database.h"
#include "tl_store/database_thread.h"
#include "tl_sync_engine/live_sync_controller.h"
#include "tl_sync_engine/pull.h"
#include "tl_sync_engine/push_triage.h"
#include "tl_sync_engine/sync_service.h"
#include "tl_sync_engine/sync_service_wiring.h"
#include "tl_sync_ring/dek_provisioner.h"
#include "tl_sync_ring/document_binding.h"
#include "tl_sync_ring/key_stores.h"
#include "tl_sync_transport/transport_providers.h"
#include "tl_telemetry/crash_reporter.h"

#include <QLoggingCategory>

#include <map>

namespace tl::app {

namespace {

Q_LOGGING_CATEGORY(lcSyncWiring, "SyncWiring")

// The document file's half of a binding, in its settings table.
class ThreadSettings final : public sync::DocumentSettingsAccess {
public:
    explicit ThreadSettings(db::DatabaseThread &thread)
        : m_thread(thread)
    {
    }
    QCoro::Task<std::optional<QString>> setting(QString key) override
    {
        co_return co_await m_thread.run([key](db::AppDatabase &db) { return db.getSetting(key); });
    }
    QCoro::Task<void> setSetting(QString key, QString value) override
    {
        co_await m_thread.run([key, value](db::AppDatabase &db) { db.setSetting(key, value); });
    }
    QCoro::Task<void> clearSetting(QString key) override
    {
        co_await m_thread.run([key](db::AppDatabase &db) { db.clearSetting(key); });
    }

private:
    db::DatabaseThread &m_thread;
};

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
    QString m_documentUid;
    sync::SyncDekProvisioner m_keys;
};

// The pull under the manifest floor, with the anchor key read for it.
QCoro::Task<sync::PullCounts> pullUnderFloor(
    SyncWiring::ManifestAccess access, sync::SyncService &service, QString userUid)
{
    const std::optional<SecretBytes> anchor = co_await access.anchorKey(userUid);
    co_return co_await sync::pullEnforcingManifestFloor(
        *access.manifests, service, std::move(userUid), anchor ? &*anchor : nullptr);
}

QCoro::Task<sync::PushRunResult> pushUnderFloor(
    SyncWiring::ManifestAccess access, sync::SyncService &service, QString userUid)
{
    const std::optional<SecretBytes> anchor = co_await access.anchorKey(userUid);
    co_return co_await sync::pushWithTriage(
        service, sync::triagePullOf(*access.manifests, service, anchor ? &*anchor : nullptr));
}

} // namespace

struct SyncWiring::Parts {
    explicit Parts(Options o)
        : options(std::move(o))
        , store(SystemSecureKeyValueStore::Options {.store = *options.credentials,
              .service = QStringLiteral("tillora-atelio.sync"),
              .listedPrefixes = {QStringLiteral("tl_sync.")}})
        , deviceKeys(store)
        , binding(store)
        , transports(
              cloud::IdTokens {.current = [auth = options.auth]() -> QCoro::Task<std::optional<QString>> {
                                   co_return co_await auth->freshIdToken();
                               },
                  .forceFresh = [auth = options.auth]() -> QCoro::Task<std::optional<QString>> {
                      co_return co_await auth->forceFreshIdToken();
                  }},
              options.clock, sync::WriterDeviceIdGetter {})
    {
    }

    Options options;
    SystemSecureKeyValueStore store;
    sync::DeviceKeyStore deviceKeys;
    sync::DocumentBinding binding;
    sync::TransportProviders transports;
    SettableCell<bool> gate {false};
    SettableCell<bool> foreground {true};
    SettableCell<int> endpoints {0};
    SettableCell<bool> manifestsReady {false};
    ManifestAccess manifests;
    std::map<db::DatabaseThread *, std::shared_ptr<sync::PendingQueue>> queues;
    std::unique_ptr<sync::SyncServiceProvider> provider;
    std::vector<CellWatch> watches;
    std::unique_ptr<Listener<std::optional<QString>>> userWatch;
    int switchHandle = 0;
    int foregroundHandle = 0;

    [[nodiscard]] std::optional<cloud::RestCloudStoreAccess> access() const
    {
        return options.config ? cloud::cloudStoreAccessFor(*options.config) : std::nullopt;
    }
    [[nodiscard]] bool gateOpen() const { return atelioSyncGateOpen(true, options.killSwitch); }
    // The page's gate reads the same switch.
    void setGate()
    {
        gate.set(gateOpen());
        options.state.sync().remoteSwitchOpen().set(gate.value());
    }
    void updateTransports(std::optional<QString> uid)
    {
        const int before = transports.generation();
        transports.update({.access = access(), .signedInUid = std::move(uid)});
        if (transports.generation() != before)
            endpoints.set(transports.generation());
    }
    std::shared_ptr<sync::PendingQueue> queueOf(db::DatabaseThread *thread)
    {
        if (!thread)
            return nullptr;
        std::erase_if(queues, [thread](const auto &entry) { return entry.first != thread; });
        auto &queue = queues[thread];
        if (!queue)
            queue = sync::pendingQueueOf(*thread);
        return queue;
    }
    void updateController()
    {
        SyncCells &cells = options.state.sync();
        const std::optional<QString> uid = options.state.identity().currentUserUid().value();
        cells.paused().set(uid && !gate.value());
        sync::LiveSyncController *controller = cells.liveSyncController();
        if (!controller)
            return;
        const AsyncValue<std::shared_ptr<sync::SyncService>> value = provider->service().value();
        const std::shared_ptr<sync::SyncService> service
            = value.dataOrNull() && manifestsReady.value() ? *value.dataOrNull() : nullptr;
        DocumentDatabase *open = options.state.document().database().value();
        controller->setInputs({.gateOpen = gate.value(),
            .userUid = uid,
            .foreground = foreground.value(),
            .documentUid = service ? std::optional<QString>(service->documentUid()) : std::nullopt,
            .keysHeld = service && !service->heldDeks().empty(),
            .service = service,
            .queue = service ? queueOf(open ? open->databaseThread() : nullptr) : nullptr,
            .generation = cells.liveSyncGeneration().value()});
    }
};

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
    p.updateTransports(state.identity().currentUserUid().value());
    p.userWatch = state.identity().currentUserUid().listen(
        [&p](const std::optional<QString> &, const std::optional<QString> &next) {
            p.updateTransports(next);
        });

    p.provider = std::make_unique<sync::SyncServiceProvider>(
        [&p, &state] {
            DocumentDatabase *open = state.document().database().value();
            return sync::SyncServiceSource {.gateOpen = p.gate.value() && p.options.auth,
                .userUid = state.identity().currentUserUid().value(),
                .database = open ? open->databaseThread() : nullptr,
                .endpoints = p.endpoints.value()};
        },
        sync::SyncServiceParts {
            .bindingMatches
            = [&p](db::DatabaseThread &thread, QString user, QString document) -> QCoro::Task<bool> {
                ThreadSettings settings(thread);
                co_return co_await p.binding.matches(settings, std::move(user), std::move(document));
            },
            .keys =
                [&p](QString user, QString document) {
                    return std::make_unique<ProvisionedKeys>(
                        std::move(user), std::move(document), p.deviceKeys, p.store);
                },
            .make =
                [&p](db::DatabaseThread &thread, sync::SyncServiceArgs args) {
                    return sync::syncServiceFactoryFor(thread, p.transports)(std::move(args));
                },
        });

    state.sync().setLiveSyncController(std::make_unique<sync::LiveSyncController>(sync::LiveSyncEnvironment {
        .clock = p.options.clock,
        .status = state.sync().autoSyncStatus(),
        .steps = {.push = [&p](sync::SyncService &service,
                              QString user) { return pushUnderFloor(p.manifests, service, std::move(user)); },
            .pull = [&p](sync::SyncService &service,
                        QString user) { return pullUnderFloor(p.manifests, service, std::move(user)); }},
        .reportFailure =
            [&state](const sync::LiveSyncFailureReport &report, const std::exception_ptr &) {
                // The error's own text may quote what it failed on; the
                // report names its type and phase only.
                if (CrashReporter *reporter = state.services().crashReporter().value())
                    reporter->recordError({.type = report.typeName, .text = report.toString()}, std::nullopt,
                        {.context = QStringLiteral("liveSync")});
            },
    }));

    const auto update = [&p] { p.updateController(); };
    p.watches.push_back(p.gate.subscribe(update));
    p.watches.push_back(p.foreground.subscribe(update));
    p.watches.push_back(p.manifestsReady.subscribe(update));
    p.watches.push_back(p.provider->service().subscribe(update));
    p.watches.push_back(state.identity().currentUserUid().subscribe(update));
    p.watches.push_back(state.sync().liveSyncGeneration().subscribe(update));
    p.updateController();
    qCInfo(lcSyncWiring) << "live sync wired; it arms once the manifest floor can be held";
}

SyncWiring::~SyncWiring()
{
    Parts &p = *m;
    p.watches.clear();
    p.userWatch.reset();
    p.options.state.sync().setLiveSyncController(nullptr);
    p.provider.reset();
    p.options.lifecycle.removeForegroundObserver(p.foregroundHandle);
    if (p.options.killSwitch)
        p.options.killSwitch->removeListener(p.switchHandle);
}

void SyncWiring::setManifestAccess(ManifestAccess access)
{
    m->manifests = std::move(access);
    m->manifestsReady.set(m->manifests.manifests && m->manifests.anchorKey);
}

sync::SyncServiceProvider &SyncWiring::services()
{
    return *m->provider;
}

} // namespace tl::app
