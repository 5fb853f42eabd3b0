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
} // namespace tl
namespace tl::cloud {
struct CloudConfig;
}
namespace tl::sync {
class DocumentManifestService;
class SyncServiceProvider;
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
        sync::DocumentManifestService *manifests = nullptr;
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
    };
    explicit SyncWiring(Options options);
    ~SyncWiring();
    SyncWiring(const SyncWiring &) = delete;
    SyncWiring &operator=(const SyncWiring &) = delete;

    // Live sync stays off until the pull can hold the manifest floor.
    void setManifestAccess(ManifestAccess access);
    [[nodiscard]] sync::SyncServiceProvider &services();

private:
    struct Parts;
    std::unique_ptr<Parts> m;
};

} // namespace tl::app
