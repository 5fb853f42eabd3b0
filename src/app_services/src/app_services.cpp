/*
 * Owns the application's services and ties them to the application state. Construction sets up
 * consent, crash reporting, telemetry, clipboard and links, and opens the cloud store if a
 * configuration file is named. attach() then publishes services into the state and forwards user
 * changes to the parts that follow the signed-in user; detach() undoes that link before the state
 * goes away. The identity service is looked up through a function at each use, because it belongs
 * to the state and may be absent.
 */
#include "tl_app_services/app_services.h"

#include "tl_app_services/auth_service.h"
#include "tl_app_services/cloud_store_document_reader.h"
#include "tl_app_services/link_opening.h"
#include "tl_app_services/secret_clipboard.h"
#include "tl_app_services/session_revalidator.h"
#include "tl_app_services/two_step_reset_notice_source.h"
#include "tl_cloud_rest/cloud_config.h"
#include "tl_state/app_state.h"
#include "tl_telemetry/application_crash_reporting.h"
#include "tl_telemetry/consent.h"
#include "tl_telemetry/telemetry.h"

#include <QDir>
#include <QLoggingCategory>

namespace tl {

Q_LOGGING_CATEGORY(lcSyncGate, "AtelioSyncKillSwitch")

AppServices::AppServices(const AppServicesSettings &settings, Clock &clock, NetworkAccess network)
    : m_clock(clock)
    , m_consent(std::make_unique<UserConsent>(QDir(settings.supportFolder).filePath(consentFileName())))
{
    // Loaded before crash reporting and telemetry are built on its source.
    m_consent->load();
    m_crash = std::make_unique<ApplicationCrashReporting>(
        settings.crashServiceAddress, m_consent->source(), std::move(network), clock);
    // No analytics sink delivers anything: events stop at the rules.
    m_telemetry = std::make_unique<Telemetry>(std::make_unique<NoOpSink>(), m_consent->source(), [this] {
        // Asked anew for each envelope: before attach() there is no lookup, and after detach() it
        // returns null, so the envelope then has no user id.
        AuthService *auth = m_auth ? m_auth() : nullptr;
        return telemetryEnvelopeFor(m_consent->state(), auth ? auth->current().userId : std::nullopt);
    });
    m_clipboardPort = std::make_unique<QtClipboardPort>();
    m_clipboard = std::make_unique<DesktopSecretClipboard>(*m_clipboardPort);
    m_links = std::make_unique<DesktopLinkOpener>();
    m_guiConnection = connectToGuiApplication(m_lifecycle);
    startCloudStore(settings.cloudConfigFile);
}

void AppServices::startCloudStore(const QString &configFile)
{
    if (configFile.isEmpty())
        return;
    m_cloudConfigFile = configFile;
    // Both token functions exist before any identity service does; until there is one they answer
    // with no token.
    auto token = [this]() -> QCoro::Task<std::optional<QString>> {
        AuthService *auth = m_auth ? m_auth() : nullptr;
        if (!auth)
            co_return std::nullopt;
        co_return co_await auth->freshIdToken();
    };
    auto forced = [this]() -> QCoro::Task<std::optional<QString>> {
        AuthService *auth = m_auth ? m_auth() : nullptr;
        if (!auth)
            co_return std::nullopt;
        co_return co_await auth->forceFreshIdToken();
    };
    const std::optional<cloud::CloudConfig> config = cloud::readCloudConfig(configFile);
    if (config)
        m_cloudConfig = std::make_unique<cloud::CloudConfig>(*config);
    m_cloud = cloud::cloudStoreRestClientFor(
        cloud::cloudStoreAccessFor(config), {.current = token, .forceFresh = forced}, m_clock);
    // From here on the reader, the notice source and the sync switch stay null, which is why their
    // users test them first.
    if (!m_cloud) {
        qCInfo(lcSyncGate) << "no cloud store is configured: the sync gate is closed";
        return;
    }
    m_cloudReader = std::make_unique<CloudStoreDocumentReader>(*m_cloud);
    m_resetNotices = std::make_unique<RestTwoStepResetNoticeSource>(*m_cloudReader, m_lifecycle, m_clock);
    m_syncSwitch = std::make_unique<ServerFeatureSwitch>(
        restServerFlagReader(*m_cloudReader, kAtelioSyncFlag), m_lifecycle);
    qCInfo(lcSyncGate) << "sync gate closed until the flag reads true";
    (void)m_syncSwitch->addListener(
        [this] { qCInfo(lcSyncGate) << "sync gate" << (syncGateOpen() ? "open" : "closed"); });
}

// Null when no cloud store was configured.
TwoStepResetNoticeSource *AppServices::twoStepResetNotices() noexcept
{
    return m_resetNotices.get();
}

bool AppServices::syncGateOpen() const
{
    return atelioSyncGateOpen(true, m_syncSwitch.get());
}

AppServices::~AppServices()
{
    // The application object outlives these services: its signal must not
    // reach a lifecycle that is gone.
    QObject::disconnect(m_guiConnection);
    // Runs while the members still exist, so the state stops pointing at the revalidator before it
    // is destroyed.
    detach();
}

AppServiceOverrides AppServices::stateOverrides()
{
    return {
        .crashReporter = &crashReporter(), .telemetry = m_telemetry.get(), .serverSwitch = m_switch.get()};
}

// Attaches to one state at a time; further calls do nothing until detach(). A server switch has to
// be started beforehand, or its changes are not listened to here.
void AppServices::attach(AppState &state)
{
    if (m_state)
        return;
    // Set before the identity service is attached, since that starts a session check at once and
    // the lookup goes through m_state.
    m_state = &state;
    state.services().consent().set(m_consent->state());
    attachIdentityService(
        [this]() -> AuthService * { return m_state ? m_state->identity().authService().value() : nullptr; });
    state.services().sessionRevalidator().set(m_revalidator.get());
    m_userListener = state.identity().currentUserUid().listen(
        [this](const std::optional<QString> &previous, const std::optional<QString> &next) {
            m_revalidator->userChanged(previous, next);
            if (m_switch)
                m_switch->userChanged(previous, next);
            if (m_syncSwitch)
                m_syncSwitch->userChanged(previous, next);
            if (m_resetNotices)
                m_resetNotices->watchUid(next);
        });
    // Hands over the user already present at this point; the listener above passes on later
    // changes.
    if (m_resetNotices)
        m_resetNotices->watchUid(state.identity().currentUserUid().value());
    if (m_switch)
        m_switchListener = m_switch->addListener([this] {
            if (m_state)
                m_state->services().bankFeedsOffered().set(bankFeedsOffered());
        });
    // Sets the starting value, as the listener reports later changes of the switch.
    state.services().bankFeedsOffered().set(bankFeedsOffered());
}

// Does nothing when no state is attached, so the destructor can call it after an explicit detach.
void AppServices::detach()
{
    if (!m_state)
        return;
    m_userListener.reset();
    if (m_resetNotices)
        m_resetNotices->watchUid(std::nullopt);
    // The handle is set to zero along with the removal, so a second detach does not remove it
    // again.
    if (m_switch && m_switchListener)
        m_switch->removeListener(std::exchange(m_switchListener, 0));
    m_state->services().sessionRevalidator().set(nullptr);
    // Asks no identity service from here on: it lives in the state.
    m_state = nullptr;
}

void AppServices::reloadConsent()
{
    m_consent->load();
    if (m_state)
        m_state->services().consent().set(m_consent->state());
}

CrashReporter &AppServices::crashReporter() noexcept
{
    return m_crash->reporter();
}

// The first lookup stays for the life of these services. attach() passes one that reads m_state at
// each call, so it also serves a state attached later.
void AppServices::attachIdentityService(std::function<AuthService *()> authService)
{
    if (m_revalidator)
        return;
    // Copied here because the next statement moves the function into the revalidator.
    m_auth = authService;
    m_revalidator = std::make_unique<SessionRevalidator>(std::move(authService), m_clock, m_lifecycle);
    m_revalidator->start();
    (void)m_revalidator->check();
}

// Once a switch exists, a later reader is dropped and the first one stays in use.
void AppServices::startServerSwitch(ServerFlagReader reader)
{
    if (!m_switch)
        m_switch = std::make_unique<ServerFeatureSwitch>(std::move(reader), m_lifecycle);
}

bool AppServices::bankFeedsOffered() const
{
    return plaidBankFeedsOffered(true, m_switch.get());
}

QString AppServices::consentFileName()
{
    return QStringLiteral("telemetry_consent.json");
}

} // namespace tl
