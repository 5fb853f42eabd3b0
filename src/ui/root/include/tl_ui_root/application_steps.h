#pragma once

#include "tl_ui_root/application_boot.h"

#include "tl_core/async/async.h"

#include <memory>
#include <optional>

namespace tl {
class AtomicFileWriter;
class AppServices;
class AppState;
class FixedSessionSource;
class ThreadDocumentDatabase;
struct AppStateOverrides;
namespace db {
class DatabaseThread;
}
namespace design {
class ErrorBoundary;
class ErrorReporter;
} // namespace design
} // namespace tl

namespace tl::ui {

class DocumentChannel;

// The start-up arms that exist so far: the launch preferences, the app-wide
// state with the application's services attached, crash reporting behind the
// error boundary, and the home document opened on its own database thread,
// seeded, with its launch theme. The other arms keep their do-nothing
// defaults until their parts plug in. UI thread.
class ApplicationSteps : public StartupSteps {
public:
    struct Options {
        Clock &clock;
        // The process's services; outlive this.
        AppServices &services;
        // May be null (no host to talk to); outlives this.
        DocumentChannel *channel = nullptr;
        // Base of the per-user support folder; none: the platform's.
        std::optional<QString> supportBase = std::nullopt;
        // The application's one atomic writer, handed to the state; outlives this.
        AtomicFileWriter *fileWriter = nullptr;
    };

    explicit ApplicationSteps(Options options);
    ~ApplicationSteps() override;

    QCoro::Task<void> loadLaunchPreferences() override;
    void buildStateContainer() override;
    void keepServicesAlive() override;
    QCoro::Task<void> loadTelemetryConsent() override;
    void installErrorBoundary() override;
    QCoro::Task<void> openHomeDocument() override;
    QCoro::Task<void> loadLaunchTheme() override;
    void raiseLaunchFileCover() override;
    QCoro::Task<void> releaseLaunchFileCover(const QStringList &arguments) override;
    // Takes the host's calls and sends "ready", so the host delivers what it
    // holds back. Requested documents are kept until the document manager opens them.
    QCoro::Task<void> wireDocumentChannel() override;
    [[nodiscard]] const QStringList &requestedDocuments() const { return m_requested; }
    void discardFailedAttempt() override;
    // Closes the home document and lets the services go from the state
    // while everything that awaits them is still alive: a run it fails on
    // the way out resumes its caller here, not in a destructor.
    void closeHomeDocument();

    // Built by buildStateContainer(); null before.
    [[nodiscard]] AppState *state() const { return m_state.get(); }
    // The document the state follows; the home document once it is open.
    [[nodiscard]] FixedSessionSource &sessions() const { return *m_sessions; }
    // The crash reporter as the screens' failure views reach it.
    [[nodiscard]] design::ErrorReporter &errorReporter() const;
    [[nodiscard]] db::DatabaseThread *homeDocument() const { return m_home.get(); }

private:
    class CrashErrorReporter;

    Options m_o;
    std::unique_ptr<AppStateOverrides> m_launch;
    std::unique_ptr<FixedSessionSource> m_sessions;
    std::unique_ptr<AppState> m_state;
    std::unique_ptr<CrashErrorReporter> m_reporter;
    std::unique_ptr<design::ErrorBoundary> m_boundary;
    QStringList m_requested;
    // Falls once the launch document has settled; the number-format notice waits for it.
    OneShot<void> m_settled;
    std::unique_ptr<db::DatabaseThread> m_home;
    std::unique_ptr<ThreadDocumentDatabase> m_homeDatabase;
};

} // namespace tl::ui
