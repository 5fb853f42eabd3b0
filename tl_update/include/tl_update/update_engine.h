#pragma once

#include "tl_update/update_dirs.h"
#include "tl_update/update_service.h"

#include <QCoro/QCoroTask>
#include <QDateTime>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tl {
class Clock;
class Timer;
} // namespace tl

namespace tl::update {

enum class UpdateEngineResult {
    staged, // the offered update is unpacked and ready
    noAction, // the check offered nothing to install
    installPreviouslyFailed, // the offered sequence reached the attempt limit
    insufficientDiskSpace, // less free than the archive plus the margin
    cancelled, // a quit stopped the download or the unpacking
    installFailed, // the download, its digest or the unpacking failed
};
enum class UpdateCyclePhase { checking, downloading, verifying };

// Free space asked beyond the archive before a download starts.
inline constexpr qint64 kStagingFreeSpaceMargin = qint64(64) * 1024 * 1024;

struct UpdateEngineStatus {
    std::optional<UpdateEngineResult> lastResult;
    // The staged version that installs on quit.
    std::optional<QString> readyToInstallVersion;
    std::optional<QDateTime> lastCheckedAt;
    bool checking = false;
    std::optional<UpdateCyclePhase> phase;
    // Why the staged update was refused at this launch.
    std::optional<StagedRefusal> stagedRefusal;
    bool signatureFailureDiagnosticTripped = false;
    bool staleDiagnosticTripped = false;
    bool installFailureDiagnosticTripped = false;
    friend bool operator==(const UpdateEngineStatus &, const UpdateEngineStatus &) = default;
};

// One cycle at a time, and the quit's way to stop it: once closing, no cycle
// starts again in this process.
class UpdateCycleGate {
public:
    explicit UpdateCycleGate(Clock &clock);

    struct Entry {
        CancelFlag token;
        std::function<void()> release;
    };
    [[nodiscard]] Entry begin();
    [[nodiscard]] bool isClosing() const { return m_closing; }
    [[nodiscard]] bool isActive() const { return m_active != nullptr; }
    // Marks closing, cancels the active cycle and waits for it, 5 s at most.
    [[nodiscard]] QCoro::Task<void> cancelAndWait();

private:
    struct Active;
    Clock *m_clock;
    bool m_closing = false;
    std::shared_ptr<Active> m_active;
};

struct UpdateEngineOptions {
    UpdateRoots roots;
    ReadyTreeCheck readyCheck = [](const QString &directory) { return readyTreeCanLaunch(directory); };
    std::function<qint64(const QString &path)> freeSpace = availableDiskSpaceBytes;
    std::chrono::milliseconds firstDelay = std::chrono::seconds(10);
    // The next delay from a value in [0, 1); 24 h ± 10 % unless a test sets it.
    std::function<std::chrono::milliseconds(double unitRandom)> nextDelay = nullptr;
};

// The updater's cycles over the service's state: check, download, verify and
// stage, shared by every caller, with the status the section shows.
class UpdateEngine {
public:
    UpdateEngine(UpdateService &service, Clock &clock, UpdateEngineOptions options);
    ~UpdateEngine();
    UpdateEngine(const UpdateEngine &) = delete;
    UpdateEngine &operator=(const UpdateEngine &) = delete;

    [[nodiscard]] const UpdateEngineStatus &status() const { return m_status; }
    // Called with every new status.
    void setStatusObserver(std::function<void(const UpdateEngineStatus &)> observer);
    [[nodiscard]] UpdateCycleGate &gate() { return m_gate; }
    [[nodiscard]] UpdateService &service() { return *m_service; }
    [[nodiscard]] const UpdateEngineOptions &options() const { return m_options; }

    // Scheduled cycles: the first after firstDelay, then every nextDelay.
    // Once; nothing while the updater is off.
    void start();
    // Runs a cycle now or joins the running one; none when off or quitting.
    [[nodiscard]] QCoro::Task<std::optional<UpdateEngineResult>> runOneCycle();
    // The launch's re-check of the staged update, then the stale sweep.
    [[nodiscard]] QCoro::Task<void> rehydrateStaged();

private:
    struct InFlight;
    QCoro::Task<void> exclusiveRun(std::shared_ptr<InFlight> flight);
    QCoro::Task<UpdateEngineResult> innerCycle(CancelFlag token);
    QCoro::Task<UpdateEngineResult> cycle(CancelFlag token);
    QCoro::Task<std::optional<QString>> stageOrDiscard(StagedUpdateRecord built);
    QCoro::Task<void> scheduled();
    void schedule(std::chrono::milliseconds delay);
    void sweepStaleStaging(const QStringList &keep);
    void setStatus(UpdateEngineStatus status);

    UpdateService *m_service;
    Clock *m_clock;
    UpdateEngineOptions m_options;
    UpdateCycleGate m_gate;
    UpdateEngineStatus m_status;
    std::function<void(const UpdateEngineStatus &)> m_observer;
    std::shared_ptr<InFlight> m_inFlight;
    std::unique_ptr<Timer> m_timer;
    bool m_started = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace tl::update
