#pragma once

#include "tl_core/time/clock.h"

#include <QCoro/QCoroTask>
#include <QFont>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QWidget;

namespace tl {
class AtomicFileWriter;
}

namespace tl::ui {

class DocumentChannel;
class RootServicesFactory;
class WindowHost;

// The start-up work of other parts of the application, called by the boot in
// its fixed order. Every arm here does nothing (or gives the value of a start
// without that part) until the part that owns it plugs in the real one.
class StartupSteps {
public:
    virtual ~StartupSteps() = default;

    virtual void registerPrintFontLicense() { }
    // True when the previous installation was put back: the process ends with 0.
    virtual QCoro::Task<bool> attemptCrashLoopRollback() { co_return false; }
    virtual QCoro::Task<void> restoreSession() { co_return; }
    // Makes a restore that is still running harmless.
    virtual void abandonRestore() { }
    virtual void createIdentityClients() { }
    // The sync identity check's outcome name.
    virtual QCoro::Task<QString> checkSyncIdentityBinding()
    {
        co_return QStringLiteral("skippedIdentifierUnavailable");
    }
    virtual QCoro::Task<void> initializeReminders() { co_return; }
    virtual void createCloudSwitches() { }
    virtual QCoro::Task<void> loadLaunchPreferences() { co_return; }
    virtual void buildStateContainer() { }
    virtual void keepServicesAlive() { }
    virtual QCoro::Task<void> loadTelemetryConsent() { co_return; }

    // The boot body.
    virtual void installErrorBoundary() { }
    virtual void startTwoStepResetNoticeSync() { }
    virtual void startLastActiveDocumentRecorder() { }
    // Makes the document manager, which publishes the home document and
    // starts its boot chain without waiting for it.
    virtual void startDocumentManager() { }
    // The faces the first page draws in beyond the kit's type scale, loaded
    // while the home document opens.
    [[nodiscard]] virtual std::vector<QFont> firstPageFonts() { return {}; }
    // Awaits the home document's boot chain and its open-time seeding; a
    // failure fails the boot.
    virtual QCoro::Task<void> seedHomeDocument() { co_return; }
    virtual QCoro::Task<void> loadLaunchTheme() { co_return; }
    virtual QCoro::Task<void> markLaunchDocumentPendingIfStored() { co_return; }
    virtual void raiseLaunchFileCover() { }
    // Forgets what a failed boot body left behind, so a retry starts clean.
    virtual void discardFailedAttempt() { }

    // After the first frame, in this order.
    virtual QCoro::Task<void> wireDocumentChannel() { co_return; }
    virtual void captureLaunchArguments(const QStringList &) { }
    virtual QCoro::Task<void> releaseLaunchFileCover(const QStringList &) { co_return; }
    virtual QCoro::Task<void> restoreLastActiveDocument(const QStringList &) { co_return; }
    virtual void startUpdater() { }
    // Completes once the launch covers are down: the document the start
    // settles on is open, or its open has failed.
    virtual QCoro::Task<void> launchSettled() { co_return; }
};

// The failure the boot records: the crash reporter's arm.
using BootErrorRecorder = std::function<void(std::exception_ptr error)>;

// Runs boot; on success calls booted; on failure records the error and mounts
// the failure screen; when that too fails, ends the process with 1.
QCoro::Task<void> runBootSequence(std::function<QCoro::Task<void>()> boot,
    std::function<void(std::exception_ptr)> failureApp, BootErrorRecorder recordError,
    std::function<void()> booted, std::function<void(int)> exitProcess);

// The application's start: the fixed order of start-up steps, the window, the
// boot body and the root screen. Owns what each boot attempt builds; a retry
// from the failure screen drops the failed attempt's state first. UI thread.
class ApplicationBoot {
public:
    struct Options {
        QStringList arguments = {};
        QString supportDirectory = {}; // where window_state.json lives
        // The application's one atomic writer; window_state.json goes through
        // it. None: the boot uses one of its own.
        AtomicFileWriter *fileWriter = nullptr;
        Clock *clock = nullptr;
        StartupSteps *steps = nullptr;
        WindowHost *window = nullptr;
        DocumentChannel *channel = nullptr;
        // Puts a root screen into the window (the previous one is deleted).
        std::function<void(QWidget *)> mount;
        // Builds the root screen of a successful boot.
        std::function<QWidget *()> buildRoot;
        BootErrorRecorder recordError;
        std::function<void(int code)> exitProcess;
        // Queues work to run once the first frame has been drawn.
        std::function<void(std::function<void()>)> afterFirstFrame;
        // Called once before the boot first measures text; none: nothing to wait for.
        std::function<void()> beforeText = nullptr;
        // Called once the after-first-frame steps have finished and the
        // launch has settled; none: nobody asks.
        std::function<void()> settled = nullptr;
    };

    explicit ApplicationBoot(Options options);
    ~ApplicationBoot();

    // The entry point's sequence; returns once the boot runner has run.
    QCoro::Task<void> start();
    // One boot attempt; the failure screen's retry calls it again.
    QCoro::Task<void> attemptBoot();

    [[nodiscard]] int attempts() const { return m_attempts; }
    // From here on the boot shows, records and exits nothing: the
    // application is going away, and a run failed by its closing document is
    // no boot failure.
    void abandon() noexcept { m_abandoned = true; }
    [[nodiscard]] const std::optional<QString> &syncIdentityOutcome() const { return m_syncIdentity; }

private:
    QCoro::Task<void> bootBody();
    void booted();
    void showFailure(std::exception_ptr error);
    QCoro::Task<void> setUpWindow();

    // The writer of a boot given none.
    std::unique_ptr<AtomicFileWriter> m_ownWriter;
    Options m_o;
    int m_attempts = 0;
    bool m_abandoned = false;
    std::optional<QString> m_syncIdentity;
};

} // namespace tl::ui
