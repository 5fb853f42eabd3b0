#pragma once

#include "tl_ui_root/application_boot.h"

#include "tl_core/async/async.h"
#include "tl_core/async/cells.h"
#include "tl_state/areas/account/identity.h"

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace tl {
namespace app {
class AppUpdater;
class SplitSharingParts;
class SyncDocuments;
class SyncPageServices;
class SyncWiring;
} // namespace app
class AtomicFileWriter;
class AppServices;
class CredentialStore;
class DocumentPasswords;
namespace crypto {
class Sodium;
}
class AppState;
struct AppStateOverrides;
namespace db {
class DatabaseThread;
class EarlyReads;
}
namespace design {
class ErrorBoundary;
class ErrorReporter;
} // namespace design
namespace engine {
class BinaryMessenger;
class UncaughtErrorHook;
} // namespace engine
namespace document {
class BackupService;
class ChannelReadiness;
class DeviceSyncIdentity;
class DocumentCells;
class DocumentProtectionService;
class DocumentLock;
class DocumentSession;
class DocumentManager;
class DocumentOpenChannel;
class LastActiveDocumentRecorder;
class LastActiveDocumentStore;
class LaunchCovers;
class LaunchQuickCheck;
class DocumentNotices;
class MachineIdentity;
class RecentDocuments;
class SystemProcessProbe;
struct DocumentPromptCells;
struct LaunchHandoff;
} // namespace document
} // namespace tl

namespace tl::ui {

// The start-up arms that exist so far: the launch preferences, the app-wide
// state with the application's services attached, crash reporting behind the
// error boundary, the document manager that opens the home document and
// every later one (with the lock, the recent list and the last active
// document wired in), the launch covers and the application end of the
// document channel. The other arms keep their do-nothing defaults until
// their parts plug in. UI thread.
class ApplicationSteps : public StartupSteps {
public:
    struct Options {
        Clock &clock;
        // The process's services; outlive this.
        AppServices &services;
        // The module's end of the byte channel with the host; may be null (no
        // host to talk to); outlives this.
        engine::BinaryMessenger *messenger = nullptr;
        // Where the host's event loop sends an exception that escaped an
        // event handler; none: no host. Outlives this.
        engine::UncaughtErrorHook *uncaughtErrors = nullptr;
        // Base of the per-user support folder; none: the platform's. Its
        // "Tillora" folder then also holds the home document, the recent
        // list and the last active document.
        std::optional<QString> supportBase = std::nullopt;
        // The application's one atomic writer, handed to the state; outlives this.
        AtomicFileWriter *fileWriter = nullptr;
        // The identity service and sign-in actions; none: signed out.
        IdentityOverrides identity = {};
        // This device's sync identity, which the protection mark asks;
        // none: a device that is not enrolled. Outlives this.
        document::DeviceSyncIdentity *deviceIdentity = nullptr;
        // The crypto library of the documents' encryption; none: loaded at
        // its real costs. Outlives this.
        const crypto::Sodium *sodium = nullptr;
        // The window the updater holds a close back in; none: no updater.
        std::function<QWidget *()> window = nullptr;
        // The credential store sync keeps its keys in; none: no sync.
        CredentialStore *credentials = nullptr;
        // The quick check of the launch document begun at the module's
        // entry; the first attempt's manager takes it.
        std::shared_ptr<document::LaunchQuickCheck> launchCheck = {};
        // The first page's reads of that document begun beside the check.
        std::shared_ptr<db::EarlyReads> launchReads = {};
    };

    explicit ApplicationSteps(Options options);
    ~ApplicationSteps() override;

    QCoro::Task<void> loadLaunchPreferences() override;
    void registerPrintFontLicense() override;
    void buildStateContainer() override;
    void keepServicesAlive() override;
    QCoro::Task<void> loadTelemetryConsent() override;
    void installErrorBoundary() override;
    void startLastActiveDocumentRecorder() override;
    // Makes this attempt's document manager (a retry's replaces the failed
    // one), which publishes the home document and starts its boot chain.
    void startDocumentManager() override;
    [[nodiscard]] std::vector<QFont> firstPageFonts() override;
    QCoro::Task<void> seedHomeDocument() override;
    QCoro::Task<void> loadLaunchTheme() override;
    QCoro::Task<void> markLaunchDocumentPendingIfStored() override;
    void raiseLaunchFileCover() override;
    // Takes the host's calls and sends "ready"; completes when it was answered.
    QCoro::Task<void> wireDocumentChannel() override;
    void captureLaunchArguments(const QStringList &arguments) override;
    QCoro::Task<void> releaseLaunchFileCover(const QStringList &arguments) override;
    QCoro::Task<void> restoreLastActiveDocument(const QStringList &arguments) override;
    QCoro::Task<void> launchSettled() override { return waitForLaunchSettled(); }
    QCoro::Task<bool> attemptCrashLoopRollback() override;
    void startUpdater() override;
    void discardFailedAttempt() override;
    // Closes the open document and lets the services go from the state
    // while everything that awaits them is still alive: a run it fails on
    // the way out resumes its caller here, not in a destructor.
    void closeHomeDocument();

    // Built by buildStateContainer(); null before.
    [[nodiscard]] AppState *state() const { return m_state.get(); }
    // The crash reporter as the screens' failure views reach it.
    [[nodiscard]] design::ErrorReporter &errorReporter() const;
    // This attempt's manager; null before the home document step and after a failed attempt.
    [[nodiscard]] document::DocumentManager *documents() const { return m_manager.get(); }
    // The open document's database thread; null without a manager.
    [[nodiscard]] db::DatabaseThread *homeDocument() const;
    // Made by the first boot step that needs them; null before.
    [[nodiscard]] document::RecentDocuments *recents() const { return m_recents.get(); }
    [[nodiscard]] document::LaunchCovers *covers() const { return m_covers.get(); }
    // The downgrade and same-device notices of this attempt's open document.
    [[nodiscard]] document::DocumentNotices *notices() const { return m_notices.get(); }
    [[nodiscard]] document::DocumentPromptCells *prompts() const { return m_prompts.get(); }
    // The attachments, attachment opener and doctor of this attempt's open
    // document; null without a manager or a state.
    [[nodiscard]] document::DocumentCells *documentCells() const { return m_documentCells.get(); }
    // What the document password dialogs do, through this attempt's manager.
    [[nodiscard]] DocumentPasswords &passwords() const { return *m_passwords; }
    // The "Tillora" folder of the documents and their state files.
    [[nodiscard]] QString documentFolder() const;
    // Sync's services and what the Cloud & Sync page does with the open
    // document; null without a credential store.
    [[nodiscard]] app::SyncWiring *syncWiring() const { return m_syncWiring.get(); }
    [[nodiscard]] app::SyncDocuments *syncDocuments() const { return m_syncDocuments.get(); }

private:
    class CrashErrorReporter;
    class ManagerSessions;
    class ManagerOpener;

    void ensureDocumentServices();
    [[nodiscard]] std::shared_ptr<document::DocumentSession> openSession() const;
    [[nodiscard]] document::LaunchHandoff handoff();
    QCoro::Task<void> waitForLaunchSettled();

    Options m_o;
    std::unique_ptr<AppStateOverrides> m_launch;
    // What the Cloud & Sync page asks of sync; the state points at it, so it outlives the state.
    std::unique_ptr<app::SyncPageServices> m_syncPage;
    std::unique_ptr<ManagerSessions> m_sessions;
    std::unique_ptr<AtomicFileWriter> m_ownWriter;
    std::unique_ptr<AppState> m_state;
    // Holds the state's sharing services: goes before the state.
    std::unique_ptr<app::SplitSharingParts> m_splitSharing;
    // Holds the state's live sync controller: goes before the state.
    std::unique_ptr<app::SyncWiring> m_syncWiring;
    std::unique_ptr<app::SyncDocuments> m_syncDocuments;
    std::unique_ptr<CrashErrorReporter> m_reporter;
    std::unique_ptr<design::ErrorBoundary> m_boundary;
    std::unique_ptr<document::LaunchCovers> m_covers;
    std::unique_ptr<document::DocumentPromptCells> m_prompts;
    std::unique_ptr<DocumentPasswords> m_passwords;
    // The document services of the whole run; the manager of each attempt uses them.
    std::unique_ptr<document::BackupService> m_backups;
    std::unique_ptr<document::SystemProcessProbe> m_probe;
    std::unique_ptr<document::MachineIdentity> m_machine;
    std::unique_ptr<document::DocumentLock> m_lock;
    std::unique_ptr<document::RecentDocuments> m_recents;
    std::unique_ptr<document::LastActiveDocumentStore> m_lastActive;
    std::unique_ptr<document::LastActiveDocumentRecorder> m_recorder;
    std::unique_ptr<document::DeviceSyncIdentity> m_ownDeviceIdentity;
    std::unique_ptr<document::DocumentProtectionService> m_protection;
    std::unique_ptr<document::DocumentManager> m_manager;
    // Over the manager and the state's cells, so they go first.
    std::unique_ptr<document::DocumentCells> m_documentCells;
    std::unique_ptr<Listener<std::optional<QString>>> m_userWatch;
    // Judges the manager's sessions, so it goes before the manager.
    std::unique_ptr<document::DocumentNotices> m_notices;
    std::unique_ptr<ManagerOpener> m_opener;
    std::unique_ptr<document::DocumentOpenChannel> m_channel;
    // Last: it writes into the state's cells until it goes.
    std::unique_ptr<app::AppUpdater> m_updater;
    std::shared_ptr<document::ChannelReadiness> m_readiness;
};

} // namespace tl::ui
