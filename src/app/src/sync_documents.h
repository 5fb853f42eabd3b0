#pragma once

#include "tl_cloud/key_escrow.h"
#include "tl_sync_engine/document_materialization_service.h"
#include "tl_sync_engine/document_registry_service.h"
#include "tl_sync_engine/document_sync_enable_flow.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tl {
class AppState;
class Clock;
} // namespace tl
namespace tl::document {
class DocumentSession;
}

namespace tl::app {

class SyncWiring;

// What the Cloud & Sync page does with the open document: turn sync on for
// it (founding or proving the account's root of trust first, with the
// recovery code escrowed on the way), register it again as a new cloud
// document, or join an empty file to an existing one. Each runs for the
// document open at the call and the signed-in user, keeps that document
// open until it ends, and has the sync service built again afterwards. A
// registration an earlier run left pending is settled whenever another
// document opens or another user signs in. UI thread.
class SyncDocuments {
public:
    struct Options {
        AppState &state;
        SyncWiring &wiring;
        Clock &clock;
        // The open document's session; none while none is open.
        std::function<std::shared_ptr<document::DocumentSession>()> openSession;
        // Keeps the open document's protection mark in step after its binding changed.
        std::function<QCoro::Task<void>()> reconcileProtection = {};
        // The recovery escrows' key derivation; empty: Argon2id at their parameters.
        cloud::EscrowKdf escrowKdf = {};
    };
    explicit SyncDocuments(Options options);
    ~SyncDocuments();
    SyncDocuments(const SyncDocuments &) = delete;
    SyncDocuments &operator=(const SyncDocuments &) = delete;

    // Refusals are results; signed out, no document or no cloud fail with
    // their message, and transport and store failures pass on.
    // consentedHeadVersion: a forged or unanchored head the user agreed to build beside.
    [[nodiscard]] QCoro::Task<sync::DocumentSyncEnableFlowResult> enableSync(
        std::optional<qint64> consentedHeadVersion);
    // The same, the file registered under a new cloud identity.
    [[nodiscard]] QCoro::Task<sync::DocumentSyncEnableFlowResult> rematerialize(
        std::optional<qint64> consentedHeadVersion);
    // The open (empty) file becomes the user's cloud document of that uid,
    // filled by its first pull; this device must hold the document's key.
    [[nodiscard]] QCoro::Task<sync::DocumentJoinResult> join(QString documentUid);
    // Settles a registration left pending in the open document: confirmed
    // when the cloud holds it, rolled back when not, left while the cloud
    // cannot be asked.
    [[nodiscard]] QCoro::Task<sync::PendingRegistration> finishPendingRegistration();
    // The escrows' key derivation of the runs that start from now on.
    void setEscrowKdf(cloud::EscrowKdf kdf);

private:
    struct Parts;
    std::unique_ptr<Parts> m;
};

} // namespace tl::app
