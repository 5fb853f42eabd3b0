#pragma once

#include "tl_secrets/secret_bytes.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tl {
class AppLifecycle;
class AppState;
class AuthService;
class Clock;
class CredentialStore;
class ServerFeatureSwitch;
class SystemSecureKeyValueStore;
} // namespace tl
namespace tl::cloud {
struct CloudConfig;
}
namespace tl::document {
class DeviceSyncIdentity;
class DocumentSession;
} // namespace tl::document
namespace tl::sync {
class AnchorKeyStore;
class DeviceKeyStore;
class DocumentManifestService;
class EnrollmentRingTransport;
class SyncService;
class SyncServiceProvider;
class TransportProviders;
} // namespace tl::sync

namespace tl::app {

// Sync's services as the application builds them: the keys on this device
// in the credential store, the transports for the signed-in user and the
// cloud's address, the open document's sync service (built again when the
// gate, the user, the document, the address or a refresh changes it), and
// the live sync controller in the state's sync area over all of it, armed
// while the application is in the foreground.
class SyncWiring {
public:
    // How a pull checks the account's manifest: the manifest service and
    // this device's anchor key for the user (none: not held).
    struct ManifestAccess {
        // Shared with the pulls under way, so a rebuild leaves them theirs.
        std::shared_ptr<sync::DocumentManifestService> manifests;
        std::function<QCoro::Task<std::optional<SecretBytes>>(QString userUid)> anchorKey;
    };
    struct Options {
        AppState &state;
        Clock &clock;
        AppLifecycle &lifecycle;
        // The kill switch; none: the gate stays closed.
        ServerFeatureSwitch *killSwitch = nullptr;
        AuthService *auth = nullptr;
        const cloud::CloudConfig *config = nullptr;
        CredentialStore *credentials = nullptr;
        // The open document's session; a sync service and its cycles keep
        // it alive, and a close waits for the cycle under way.
        std::function<std::shared_ptr<document::DocumentSession>()> openSession = {};
    };
    explicit SyncWiring(Options options);
    ~SyncWiring();
    SyncWiring(const SyncWiring &) = delete;
    SyncWiring &operator=(const SyncWiring &) = delete;

    // Live sync stays off until the pull can hold the manifest floor. Set
    // by the wiring itself for each signed-in user and cloud address.
    void setManifestAccess(ManifestAccess access);
    [[nodiscard]] const ManifestAccess &manifestAccess() const;
    [[nodiscard]] sync::SyncServiceProvider &services();

    // What turning sync on and joining build on: this device's store and
    // keys, the transports of the signed-in user, and the ring's transport
    // (none while signed out or without a cloud).
    [[nodiscard]] SystemSecureKeyValueStore &store();
    [[nodiscard]] sync::DeviceKeyStore &deviceKeys();
    [[nodiscard]] sync::TransportProviders &transports();
    [[nodiscard]] sync::EnrollmentRingTransport *ring();
    // This device's enrolment id and binding halves, for the protection mark.
    [[nodiscard]] document::DeviceSyncIdentity &deviceIdentity();
    // The anchor keys this device holds, which a pull reads for the manifest floor.
    [[nodiscard]] sync::AnchorKeyStore &anchorKeys();
    // The open document's sync service once its build settled; throws what
    // the build failed with (a binding mismatch, no key held, not bound).
    [[nodiscard]] QCoro::Task<std::shared_ptr<sync::SyncService>> settledService();
    // Wipes this device's sync identity for the user, then builds the
    // manifest service, the document's service and live sync anew, so the
    // device enrols again under a new id.
    [[nodiscard]] QCoro::Task<void> wipeThisDevice(QString userUid);

private:
    struct Parts;
    std::unique_ptr<Parts> m;
};

} // namespace tl::app
