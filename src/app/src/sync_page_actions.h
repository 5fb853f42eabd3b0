#pragma once

#include "tl_state/areas/sync/sync.h"

#include <functional>
#include <memory>
#include <optional>

namespace tl {
class AppState;
}
namespace tl::document {
class DocumentManager;
}

namespace tl::app {

class SyncDocuments;
class SyncWiring;

// What the Cloud & Sync page asks of sync, over the engine for the open
// document and the signed-in user: the engine's results and refusals come
// back as the state's. Made before the state that points at it, it answers
// only once attach() gave it the services; until then every call fails
// with the sync-unavailable message. UI thread.
class SyncPageServices final : public SyncPageActions {
public:
    struct Services {
        AppState &state;
        SyncWiring &wiring;
        SyncDocuments &documents;
        // This attempt's document manager; null between attempts.
        std::function<document::DocumentManager *()> manager;
    };

    SyncPageServices();
    ~SyncPageServices() override;
    SyncPageServices(const SyncPageServices &) = delete;
    SyncPageServices &operator=(const SyncPageServices &) = delete;

    // The services go before this object: attach(std::nullopt) first.
    void attach(std::optional<Services> services);

    QCoro::Task<std::optional<QString>> localDocumentUid() override;
    QCoro::Task<DocumentDiscoveryResult> discoverDocuments(QString uid) override;
    QCoro::Task<DocumentRecoveryStanding> recoveryStanding(QString documentUid, QString uid) override;
    QCoro::Task<QString> thisDeviceName(QString uid) override;
    QCoro::Task<DocumentSyncEnableFlowResult> enableSync(
        QString uid, std::optional<int> consentedHeadVersion) override;
    QCoro::Task<DocumentSyncEnableFlowResult> rematerialize(
        QString uid, std::optional<int> consentedHeadVersion) override;
    QCoro::Task<PushRunResult> push(QString uid) override;
    QCoro::Task<PullCounts> pull(QString uid, int recordsPushed) override;
    QCoro::Task<void> afterSuccessfulPull(QString uid) override;
    QCoro::Task<bool> recoverManifestFloor(
        QString uid, int priorFloorVersion, std::optional<int> candidateVersion) override;
    QCoro::Task<QString> signerWords(QString uid, QString signerDeviceId) override;
    QCoro::Task<void> setUpThisDeviceAgain(QString uid) override;
    QCoro::Task<DocumentJoinResult> joinSyncedDocument(
        QString documentUid, QString uid, QString path, bool unbindReplacedFile) override;

private:
    struct Parts;
    std::unique_ptr<Parts> m;
};

} // namespace tl::app
