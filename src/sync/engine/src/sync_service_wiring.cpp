/*
 * Builds the sync service for the current user and document and publishes it, or the reason there
 * is none, through a cell that watchers read. A refresh invalidates the cell; when the cell starts
 * again, build() stops the old service, checks its conditions, reads the keys and starts a new
 * service. Builds can overlap, so the cell's token and the build counter both keep a late one from
 * taking effect.
 */
#include "tl_sync_engine/sync_service_wiring.h"

#include "tl_sync_engine/document_registry_service.h"

#include "tl_store/app_database.h"
#include "tl_store/database_thread.h"
#include "tl_sync_ring/document_binding.h"

namespace tl::sync {

QCoro::Task<std::optional<QString>> readLocalDocumentUid(db::DatabaseThread &database)
{
    // A registration still pending, or a uid of the wrong form, is none.
    co_return co_await database.run([](db::AppDatabase &db) { return readLocalDocumentUid(db); });
}

SyncServiceProvider::SyncServiceProvider(std::function<SyncServiceSource()> source, SyncServiceParts parts)
    : m_parts(std::move(parts))
    , m_service(std::make_unique<ServiceCell>(std::move(source), *this))
{
}

SyncServiceProvider::ServiceCell::ServiceCell(
    std::function<SyncServiceSource()> source, SyncServiceProvider &provider)
    : SourcedCell(std::move(source), Disposal::keep)
    , m_provider(provider)
{
}

void SyncServiceProvider::ServiceCell::start(const SyncServiceSource &source)
{
    // The token belongs to this round, so a result that arrives after the round was replaced is
    // not published.
    settle(m_provider.build(source), newRound(), this);
}

QCoro::Task<void> SyncServiceProvider::ServiceCell::settle(
    QCoro::Task<Outcome> building, LifeGuard::Token current, ServiceCell *self)
{
    Outcome outcome;
    try {
        outcome = co_await std::move(building);
    } catch (...) {
        // A read or a key that failed on the way.
        outcome = Outcome::error(std::current_exception());
    }
    // The cell may be gone by now, so self is touched only after the token is checked.
    if (current)
        self->publish(std::move(outcome));
}

SyncServiceProvider::~SyncServiceProvider()
{
    // The cell goes first because it refers to this provider; then the service is stopped.
    m_service.reset();
    stopCurrent();
}

void SyncServiceProvider::stopCurrent()
{
    // The member is cleared before the stop, so a second call finds nothing to do. Others who
    // share the service keep it, stopped.
    if (const std::shared_ptr<SyncService> old = std::exchange(m_current, nullptr))
        old->stop();
}

void SyncServiceProvider::refreshSyncDocumentProviders()
{
    m_service->invalidate();
}

void SyncServiceProvider::refreshSyncKeyProviders()
{
    m_service->invalidate();
}

namespace {

SyncServiceProvider::Outcome refused(const char *why)
{
    return SyncServiceProvider::Outcome::error(std::make_exception_ptr(SyncServiceUnavailable(why)));
}

} // namespace

QCoro::Task<SyncServiceProvider::Outcome> SyncServiceProvider::build(SyncServiceSource source)
{
    // The watchers have seen the old service go; it stops before anything new is read.
    stopCurrent();
    // If build 1 is still waiting when build 2 sets the counter to 2, build 1 finds that 1 is no
    // longer the current round and gives up.
    const std::uint64_t round = ++m_builds;
    // The token is tested before the counter, which is a member and cannot be read once the
    // provider is gone.
    const LifeGuard::Token alive = m_life.token();
    // Past each wait: the provider may be gone, or a later build begun.
    const auto overtaken = [&] { return !alive || round != m_builds; };
    if (!source.gateOpen)
        co_return refused("devSyncServiceProvider: Atelio sync is closed");
    if (!source.userUid)
        co_return refused("devSyncServiceProvider: no signed-in user — sign in first");
    if (!source.database)
        co_return refused("devSyncServiceProvider: no document is open");
    db::DatabaseThread &database = *source.database;
    const QString userUid = *source.userUid;
    const std::optional<QString> documentUid = co_await readLocalDocumentUid(database);
    // An overtaken build gives an empty result and not an error, as nothing has failed.
    if (overtaken())
        co_return Outcome::data(nullptr);
    if (!documentUid)
        co_return refused("devSyncServiceProvider: cloud sync has not been enabled for this document "
                          "yet — call DocumentRegistryService.enableSync first");
    const bool bound = co_await m_parts.bindingMatches(database, userUid, *documentUid);
    if (overtaken())
        co_return Outcome::data(nullptr);
    if (!bound)
        co_return Outcome::error(std::make_exception_ptr(DocumentBindingMismatch(*documentUid)));

    // The reads below use only locals, and this share keeps the key source alive across them, so
    // one check after the last read is enough.
    const std::shared_ptr<DocumentKeySource> keys = m_parts.keys(userUid, *documentUid);
    SecretBytes current = co_await keys->currentKey();
    const qint64 version = co_await keys->currentVersion();
    cloud::HeldSyncKeys held;
    for (const qint64 v : co_await keys->heldVersions()) {
        // A version whose key is gone is left out; the pull waits for it.
        if (std::optional<SecretBytes> key = co_await keys->keyForVersion(v))
            held.emplace(std::uint32_t(v), std::make_shared<const SecretBytes>(std::move(*key)));
    }
    if (overtaken())
        co_return Outcome::data(nullptr);
    std::shared_ptr<SyncService> service = m_parts.make(database,
        {.keys = {.dek = std::make_shared<const SecretBytes>(std::move(current)),
             .dekVersion = std::uint32_t(version),
             .heldDeks = std::move(held)},
            .documentUid = *documentUid,
            .userUid = userUid});
    if (!service)
        co_return refused("devSyncServiceProvider: the cloud is not set up");
    // Started and then remembered, so that the next build or the destructor can stop it.
    service->start();
    m_current = service;
    co_return Outcome::data(std::move(service));
}

} // namespace tl::sync
