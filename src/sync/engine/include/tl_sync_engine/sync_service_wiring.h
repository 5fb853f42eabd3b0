#pragma once

#include "tl_core/async/async_value.h"
#include "tl_core/async/cells.h"
#include "tl_core/async/life_guard.h"
#include "tl_secrets/secret_bytes.h"
#include "tl_sync_engine/sync_service.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace tl::db {
class DatabaseThread;
}

namespace tl::sync {

// What the open document's sync service is built from; any change builds it
// again, the old one stopped first.
struct SyncServiceSource {
    bool gateOpen = false;
    std::optional<QString> userUid = {};
    db::DatabaseThread *database = nullptr; // the open document's; null while none is
    int endpoints = 0; // raised when the cloud's address changes
    int refresh = 0; // raised by a refresh of the document or key providers

    friend bool operator==(const SyncServiceSource &, const SyncServiceSource &) = default;
};

// A precondition of the sync service is missing; the text says which.
class SyncServiceUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The document keys this device holds for one synced document.
class DocumentKeySource {
public:
    virtual ~DocumentKeySource() = default;
    [[nodiscard]] virtual QCoro::Task<SecretBytes> currentKey() = 0;
    [[nodiscard]] virtual QCoro::Task<qint64> currentVersion() = 0;
    [[nodiscard]] virtual QCoro::Task<QList<qint64>> heldVersions() = 0;
    [[nodiscard]] virtual QCoro::Task<std::optional<SecretBytes>> keyForVersion(qint64 version) = 0;
};

// How a build reaches the application's stores.
struct SyncServiceParts {
    // Whether this file is bound to this device for (user, document).
    std::function<QCoro::Task<bool>(db::DatabaseThread &, QString userUid, QString documentUid)>
        bindingMatches;
    std::function<std::unique_ptr<DocumentKeySource>(QString userUid, QString documentUid)> keys;
    // A service over the document and the application's transport; null
    // when there is no transport. Shared, so that what it holds alive (the
    // document) goes with its last user.
    std::function<std::shared_ptr<SyncService>(db::DatabaseThread &, SyncServiceArgs)> make;
};

// The open document's sync uid ("sync.documentUid"), none until sync was
// turned on for it.
[[nodiscard]] QCoro::Task<std::optional<QString>> readLocalDocumentUid(db::DatabaseThread &database);

// The open document's sync service, for the live sync controller and the
// manual sync: yielded only while the gate is open, a user is signed in, the
// document syncs, its file is bound here and its keys are held; otherwise an
// error that says which is missing. At most one service exists; it is
// started when built and stopped before the next build begins.
class SyncServiceProvider {
public:
    using Outcome = AsyncValue<std::shared_ptr<SyncService>>;

    // The service, or the refusal a build came back with. A missing
    // precondition is an outcome, not a throw: every start with sync closed
    // meets one, and an exception would fault the unwinding tables in.
    class ServiceCell final : public SourcedCell<std::shared_ptr<SyncService>, SyncServiceSource> {
    public:
        ServiceCell(std::function<SyncServiceSource()> source, SyncServiceProvider &provider);

    protected:
        void start(const SyncServiceSource &source) override;
        void stop() override { endRound(); }

    private:
        static QCoro::Task<void> settle(
            QCoro::Task<Outcome> building, LifeGuard::Token current, ServiceCell *self);

        SyncServiceProvider &m_provider;
    };

    SyncServiceProvider(std::function<SyncServiceSource()> source, SyncServiceParts parts);
    ~SyncServiceProvider();
    SyncServiceProvider(const SyncServiceProvider &) = delete;
    SyncServiceProvider &operator=(const SyncServiceProvider &) = delete;

    [[nodiscard]] ServiceCell &service() { return *m_service; }
    // The service built last, while it lives (not yet stopped for a rebuild).
    [[nodiscard]] const std::shared_ptr<SyncService> &current() const noexcept { return m_current; }

    // After a save under another name, enabling, joining, detaching, or an
    // identity wipe: the document's uid and service are read again.
    void refreshSyncDocumentProviders();
    // After a key was fetched, restored or claimed.
    void refreshSyncKeyProviders();

private:
    QCoro::Task<Outcome> build(SyncServiceSource source);
    void stopCurrent();

    SyncServiceParts m_parts;
    std::uint64_t m_builds = 0;
    std::shared_ptr<SyncService> m_current;
    std::unique_ptr<ServiceCell> m_service;
    LifeGuard m_life; // last
};

} // namespace tl::sync
