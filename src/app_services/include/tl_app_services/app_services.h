#pragma once

#include "tl_app_services/app_lifecycle.h"
#include "tl_app_services/server_feature_switch.h"
#include "tl_telemetry/network_access.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tl::cloud {
class CloudStoreRestClient;
struct CloudConfig;
} // namespace tl::cloud

namespace tl {

class CloudStoreDocumentReader;
class RestTwoStepResetNoticeSource;
class TwoStepResetNoticeSource;

class AppState;
class ApplicationCrashReporting;
class AuthService;
template<class T> class Listener;
struct AppServiceOverrides;
class Clock;
class ClipboardPort;
class CrashReporter;
class LinkOpener;
class SecretClipboard;
class SessionRevalidator;
class Telemetry;
class UserConsent;

struct AppServicesSettings {
    // The user's own support folder; the consent file lives there.
    QString supportFolder;
    // The crash-reporting service's project address; empty: reports go nowhere.
    QString crashServiceAddress;
    // The cloud's addresses (cloud.ini); empty or missing: no cloud store,
    // and the sync gate stays closed.
    QString cloudConfigFile = {};
};

// The application's shared services with their real arms, built once by the
// entry point and owned for the life of the process, on the UI thread.
// Consent is read from the user's file at construction; crash reports and
// analytics follow it at every call.
//
// The state holds them in its cells: the entry point builds the state with
// stateOverrides(), then attach()es the services, which starts those that
// follow the signed-in user. detach() before the state goes.
class AppServices {
public:
    AppServices(const AppServicesSettings &settings, Clock &clock, NetworkAccess network);
    ~AppServices();
    AppServices(const AppServices &) = delete;
    AppServices &operator=(const AppServices &) = delete;

    [[nodiscard]] UserConsent &consent() noexcept { return *m_consent; }
    [[nodiscard]] CrashReporter &crashReporter() noexcept;
    [[nodiscard]] Telemetry &telemetry() noexcept { return *m_telemetry; }
    [[nodiscard]] SecretClipboard &secretClipboard() noexcept { return *m_clipboard; }
    [[nodiscard]] LinkOpener &links() noexcept { return *m_links; }
    [[nodiscard]] AppLifecycle &lifecycle() noexcept { return m_lifecycle; }

    // What the state's service cells hold.
    [[nodiscard]] AppServiceOverrides stateOverrides();
    // Puts the consent into the state, starts the revalidator over the
    // state's identity service and keeps the bank-feed cell and the server
    // switch with the signed-in user. Once; the state must outlive it or be
    // detached first.
    void attach(AppState &state);
    void detach();
    // Reads the consent file again and shows it in the attached state.
    void reloadConsent();

    // Once the identity service exists: analytics envelopes name its user
    // and the session revalidator starts (and checks at once).
    void attachIdentityService(std::function<AuthService *()> authService);
    [[nodiscard]] SessionRevalidator *sessionRevalidator() noexcept { return m_revalidator.get(); }
    // Creates the server switch over the cloud store's flag reader.
    void startServerSwitch(ServerFlagReader reader);
    [[nodiscard]] ServerFeatureSwitch *serverSwitch() noexcept { return m_switch.get(); }
    [[nodiscard]] bool bankFeedsOffered() const;

    // The cloud store's client when cloud.ini configures one, else null; it
    // asks the attached identity service for its tokens.
    [[nodiscard]] cloud::CloudStoreRestClient *cloudStore() noexcept { return m_cloud.get(); }
    // What cloud.ini names; none without the file or its [cloud] section.
    [[nodiscard]] const cloud::CloudConfig *cloudConfig() const noexcept { return m_cloudConfig.get(); }
    // The cloud.ini it read; empty for none.
    [[nodiscard]] const QString &cloudConfigFile() const noexcept { return m_cloudConfigFile; }
    // The sync kill switch, over the store's flag; null without a store.
    [[nodiscard]] ServerFeatureSwitch *syncKillSwitch() noexcept { return m_syncSwitch.get(); }
    [[nodiscard]] bool syncGateOpen() const;
    // The signed-in user's two-step reset notice over the store; null without
    // a store. The attached state's user is the one it follows.
    [[nodiscard]] TwoStepResetNoticeSource *twoStepResetNotices() noexcept;

    // The consent file's name in the support folder.
    [[nodiscard]] static QString consentFileName();

private:
    void startCloudStore(const QString &configFile);

    Clock &m_clock;
    AppLifecycle m_lifecycle;
    QMetaObject::Connection m_guiConnection;
    std::function<AuthService *()> m_auth;
    std::unique_ptr<UserConsent> m_consent;
    std::unique_ptr<ApplicationCrashReporting> m_crash;
    std::unique_ptr<Telemetry> m_telemetry;
    std::unique_ptr<ClipboardPort> m_clipboardPort;
    std::unique_ptr<SecretClipboard> m_clipboard;
    std::unique_ptr<LinkOpener> m_links;
    std::unique_ptr<SessionRevalidator> m_revalidator;
    std::unique_ptr<ServerFeatureSwitch> m_switch;
    QString m_cloudConfigFile;
    std::unique_ptr<cloud::CloudConfig> m_cloudConfig;
    std::unique_ptr<cloud::CloudStoreRestClient> m_cloud;
    std::unique_ptr<CloudStoreDocumentReader> m_cloudReader;
    std::unique_ptr<ServerFeatureSwitch> m_syncSwitch;
    std::unique_ptr<RestTwoStepResetNoticeSource> m_resetNotices;
    AppState *m_state = nullptr;
    std::unique_ptr<Listener<std::optional<QString>>> m_userListener;
    int m_switchListener = 0;
};

} // namespace tl
