/*
 * Runs the update cycle on a timer and on request: check the feed, reuse or fetch the archive, and
 * switch the staged record to it. runOneCycle() lets one cycle run at a time and gives later
 * callers the same result; exclusiveRun() wraps the cycle in status changes and the gate,
 * innerCycle() adds the diagnostics, and cycle() does the work. Status is changed by copying
 * m_status, editing the copy and passing it to setStatus(), which tells the observer. The gate
 * lets a quit cancel the cycle and wait for it briefly, and the shared m_alive flag tells a
 * resumed coroutine whether the engine still exists.
 */
#include "tl_update/update_engine.h"
#include "tl_update/archive_extract.h"
#include "tl_update/update_log.h"

#include "tl_core/async/async.h"
#include "tl_core/async/job.h"
#include "tl_core/time/clock.h"

#include <QRandomGenerator>

namespace tl::update {

namespace {

QString stagedRefusalName(StagedRefusal refusal)
{
    switch (refusal) {
    case StagedRefusal::noRecord:
        return QStringLiteral("noRecord");
    case StagedRefusal::runningVersion:
        return QStringLiteral("runningVersion");
    case StagedRefusal::notNewerThanFloor:
        return QStringLiteral("notNewerThanFloor");
    case StagedRefusal::installFailed:
        return QStringLiteral("installFailed");
    case StagedRefusal::stagedFileMissing:
        return QStringLiteral("stagedFileMissing");
    case StagedRefusal::stagedFileSize:
        return QStringLiteral("stagedFileSize");
    case StagedRefusal::stagedFileHash:
        return QStringLiteral("stagedFileHash");
    case StagedRefusal::readyTreeUnlaunchable:
        return QStringLiteral("readyTreeUnlaunchable");
    }
    // Reached only by a value outside the enum. With no default label, the compiler can warn when
    // a new reason has no case.
    return QStringLiteral("unknown");
}

} // namespace

// The state of one running cycle: token asks it to stop, done reports that it has ended. Both are
// shared, so holders can outlast this struct.
struct UpdateCycleGate::Active {
    std::shared_ptr<std::atomic_bool> token = std::make_shared<std::atomic_bool>(false);
    std::shared_ptr<OneShot<void>> done = std::make_shared<OneShot<void>>();
};

UpdateCycleGate::UpdateCycleGate(Clock &clock)
    : m_clock(&clock)
{
}

UpdateCycleGate::Entry UpdateCycleGate::begin()
{
    auto active = std::make_shared<Active>();
    m_active = active;
    std::weak_ptr<Active> weak = active;
    // The release function holds the cycle weakly, so keeping an Entry does not keep the cycle
    // state alive, and a call after that state is gone does nothing.
    return {active->token, [this, weak, alive = std::weak_ptr<Active>(active)] {
                const std::shared_ptr<Active> mine = weak.lock();
                if (!mine)
                    return;
                // A newer cycle may have taken the slot; only the cycle's own entry is cleared.
                if (m_active == mine)
                    m_active.reset();
                mine->done->set();
            }};
}

QCoro::Task<void> UpdateCycleGate::cancelAndWait()
{
    // Set before looking for a running cycle, so that runOneCycle() starts no new one while this
    // waits. It also makes stageOrDiscard() leave files alone.
    m_closing = true;
    const std::shared_ptr<Active> active = m_active;
    if (!active)
        co_return;
    active->token->store(true);
    // A cycle that does not react within the wait no longer holds up the quit.
    const std::unique_ptr<Timer> timeout
        = m_clock->startTimer(std::chrono::seconds(5), [done = active->done] { done->set(); });
    co_await active->done->wait();
}

// Shared by the callers waiting for the same cycle; the result is set or failed once the cycle is
// over.
struct UpdateEngine::InFlight {
    OneShot<std::optional<UpdateEngineResult>> result;
};

UpdateEngine::UpdateEngine(UpdateService &service, Clock &clock, UpdateEngineOptions options)
    : m_service(&service)
    , m_clock(&clock)
    , m_options(std::move(options))
    , m_gate(clock)
{
    if (!m_options.nextDelay)
        m_options.nextDelay = [](double unit) {
            return std::chrono::duration_cast<std::chrono::milliseconds>(nextCheckDelay(unit));
        };
    // Shows the time of the last check from an earlier run before the first cycle has begun.
    m_status.lastCheckedAt = m_service->checkState().lastCheckedAt();
}

UpdateEngine::~UpdateEngine()
{
    *m_alive = false;
}

// A new observer is called at once with the current status, so it need not wait for a change. An
// empty function removes the observer.
void UpdateEngine::setStatusObserver(std::function<void(const UpdateEngineStatus &)> observer)
{
    m_observer = std::move(observer);
    if (m_observer)
        m_observer(m_status);
}

void UpdateEngine::setStatus(UpdateEngineStatus status)
{
    // An unchanged status is not reported, so callers may set one without comparing it first.
    if (status == m_status)
        return;
    m_status = std::move(status);
    if (m_observer)
        m_observer(m_status);
}

// Repeated calls do nothing, which keeps a second chain of timers from starting.
void UpdateEngine::start()
{
    if (!m_service->isEnabled() || m_started)
        return;
    m_started = true;
    schedule(m_options.firstDelay);
}

void UpdateEngine::schedule(std::chrono::milliseconds delay)
{
    m_timer = m_clock->startTimer(delay, [this] { scheduled(); });
}

// One link of the endless chain: run a cycle, then set the timer for the next. Exceptions are
// logged and not passed on, because an escaping one would skip the rescheduling and end the
// checks.
QCoro::Task<void> UpdateEngine::scheduled()
{
    // A copy of the shared flag on the coroutine's own frame stays readable after the engine is
    // destroyed during the wait. The same pattern is used in exclusiveRun().
    const std::shared_ptr<bool> alive = m_alive;
    try {
        auto run = runOneCycle();
        co_await run;
    } catch (const std::exception &e) {
        updateLog(QStringLiteral("the scheduled update cycle threw"), &e);
    }
    if (*alive)
        schedule(m_options.nextDelay(QRandomGenerator::global()->generateDouble()));
}

// Gives none when updates are disabled or a quit has begun. A call during a running cycle joins it
// and gets its result.
QCoro::Task<std::optional<UpdateEngineResult>> UpdateEngine::runOneCycle()
{
    if (!m_service->isEnabled())
        co_return std::nullopt;
    if (const std::shared_ptr<InFlight> flight = m_inFlight)
        co_return co_await flight->result.wait();
    if (m_gate.isClosing())
        co_return std::nullopt;
    auto flight = std::make_shared<InFlight>();
    // Must be set before exclusiveRun(), which starts running at once and clears it when the cycle
    // ends.
    m_inFlight = flight;
    // Not awaited: the cycle carries on by itself and reports through the flight.
    exclusiveRun(flight);
    co_return co_await flight->result.wait();
}

QCoro::Task<void> UpdateEngine::exclusiveRun(std::shared_ptr<InFlight> flight)
{
    const std::shared_ptr<bool> alive = m_alive;
    UpdateEngineStatus running = m_status;
    running.checking = true;
    running.phase = UpdateCyclePhase::checking;
    setStatus(running);
    UpdateCycleGate::Entry entry = m_gate.begin();
    std::exception_ptr failure;
    std::optional<UpdateEngineResult> result;
    try {
        auto inner = innerCycle(entry.token);
        result = co_await inner;
    } catch (...) {
        // Kept for later, so that the clean-up below runs for a failed cycle as well.
        failure = std::current_exception();
    }
    // The engine is gone, so no member may be touched. The flight is held by this coroutine, and
    // setting it still wakes those who wait.
    if (!*alive) {
        flight->result.set(result);
        co_return;
    }
    // The gate and the in-flight slot are freed before the result is handed out, so a caller that
    // resumes can start a new cycle instead of joining the finished one.
    entry.release();
    if (m_inFlight == flight)
        m_inFlight.reset();
    const QDateTime now = m_clock->now();
    UpdateEngineStatus after = m_status;
    after.checking = false;
    after.phase.reset();
    after.lastCheckedAt = now;
    setStatus(after);
    m_service->checkState().setLastCheckedAt(now);
    if (failure)
        flight->result.fail(failure);
    else
        flight->result.set(result);
}

// An exception from cycle() is logged and answered with the previous result, or noAction if there
// was none, so callers see a failed cycle as no change.
QCoro::Task<UpdateEngineResult> UpdateEngine::innerCycle(CancelFlag token)
{
    UpdateEngineResult result;
    try {
        auto cycled = cycle(std::move(token));
        result = co_await cycled;
    } catch (const std::exception &e) {
        updateLog(QStringLiteral("an update cycle threw"), &e);
        co_return m_status.lastResult.value_or(UpdateEngineResult::noAction);
    }
    auto written = m_service->whenWritten();
    co_await written;
    UpdateEngineStatus after = m_status;
    after.lastResult = result;
    if (result == UpdateEngineResult::staged) {
        if (const std::optional<StagedUpdateRecord> record = m_service->stagedRecord().read())
            after.readyToInstallVersion = record->version;
    }
    const UpdateCheckStateStore &check = m_service->checkState();
    // Trips at the third signature failure in a row.
    after.signatureFailureDiagnosticTripped = check.consecutiveSignatureFailures() > 2;
    after.staleDiagnosticTripped = isUpdateFeedStale(*m_clock, check);
    // Worked out afresh after each cycle, so the flag goes down again once no recorded sequence is
    // at the attempt limit.
    after.installFailureDiagnosticTripped = false;
    for (const auto &[sequence, attempts] : m_service->installState().failedInstallAttempts())
        after.installFailureDiagnosticTripped |= m_service->floor().isInstallFailed(sequence);
    setStatus(after);
    co_return result;
}

// Maps the outcome of the check to a result. Anything but an available update with both manifest
// and artifact ends here without a download.
QCoro::Task<UpdateEngineResult> UpdateEngine::cycle(CancelFlag token)
{
    auto checked = m_service->check();
    const UpdateCheckResult offer = co_await checked;
    if (offer.outcome == UpdateCheckOutcome::givenUp)
        co_return UpdateEngineResult::installPreviouslyFailed;
    if (offer.outcome != UpdateCheckOutcome::available || !offer.manifest || !offer.artifact)
        co_return UpdateEngineResult::noAction;
    const UpdateManifest &manifest = *offer.manifest;
    const ManifestArtifact &artifact = *offer.artifact;
    if (m_service->floor().isInstallFailed(manifest.sequence))
        co_return UpdateEngineResult::installPreviouslyFailed;

    // An archive that already matches the offer is not fetched again.
    auto intact
        = isStagedUpdateIntact(artifact, manifest, m_options.readyCheck, m_service->stagedRecord().read());
    if (co_await intact) {
        auto kept = stageOrDiscard(*m_service->stagedRecord().read());
        co_await kept;
        co_return UpdateEngineResult::staged;
    }
    const qint64 free = m_options.freeSpace(m_service->options().supportDirectory);
    if (free < artifact.size + kStagingFreeSpaceMargin) {
        // Without this the next check would send the stored etag, could get 304 and end as
        // noAction, and the update would not be tried again once space is free. Cancellation below
        // clears it for the same reason.
        m_service->checkState().setEtag(std::nullopt);
        co_return UpdateEngineResult::insufficientDiskSpace;
    }

    StagedUpdateRecord built;
    try {
        stopIfCancelled(token);
        UpdateEngineStatus downloading = m_status;
        downloading.phase = UpdateCyclePhase::downloading;
        setStatus(downloading);
        // The callback moves the displayed phase from downloading to verifying when the service
        // calls it.
        auto fetched = m_service->fetchAndUnpack(manifest, artifact, m_options.roots, token, [this] {
            UpdateEngineStatus verifying = m_status;
            verifying.phase = UpdateCyclePhase::verifying;
            setStatus(verifying);
        });
        built = co_await fetched;
    } catch (const JobCancelledFailure &) {
        m_service->checkState().setEtag(std::nullopt);
        co_return UpdateEngineResult::cancelled;
    } catch (const ArtifactRefused &) {
        co_return UpdateEngineResult::installFailed; // the service marked the sequence refused
    } catch (const DownloadSizeMismatch &) {
        co_return UpdateEngineResult::installFailed; // the service counted the attempt
    } catch (const ArtifactHashMismatch &) {
        co_return UpdateEngineResult::installFailed;
    } catch (const std::exception &e) {
        updateLog(QStringLiteral("an update could not be staged"), &e);
        m_service->floor().recordFailedInstall(manifest.sequence);
        co_return UpdateEngineResult::installFailed;
    }
    auto kept = stageOrDiscard(std::move(built));
    co_await kept;
    co_return UpdateEngineResult::staged;
}

// Makes the built update the staged one unless the record already holds it or must be kept, and
// returns the version that is staged afterwards, if any.
QCoro::Task<std::optional<QString>> UpdateEngine::stageOrDiscard(StagedUpdateRecord built)
{
    const UpdateRoots &roots = m_options.roots;
    const std::optional<StagedUpdateRecord> record = m_service->stagedRecord().read();
    if (m_gate.isClosing()) {
        updateLog(
            QStringLiteral("a quit began while a cycle was verifying: the staged update was left as it is"));
        co_return record ? std::optional(record->version) : std::nullopt;
    }
    if (record && record->version == built.version && record->sequence == built.sequence)
        co_return record->version;
    // The record is written before older trees are removed, so it does not point at a deleted tree
    // if the program stops in between.
    if (!record || record->sequence < built.sequence) {
        auto written = m_service->stagedRecord().write(built);
        co_await written;
        // Asked again because a quit may have begun during the write.
        if (m_gate.isClosing()) {
            updateLog(QStringLiteral(
                "a quit began after the staged record switched: the older trees were left in place"));
        } else {
            try {
                removeSupersededStaging(built.version, roots.ready(), roots.staging());
            } catch (const std::exception &e) {
                updateLog(QStringLiteral("could not remove a superseded staging tree"), &e);
            }
        }
        co_return built.version;
    }
    updateLog(QStringLiteral(
        "a staged update is newer than the one a cycle just built: kept it, discarded the new one"));
    // Only a record with a sequence at least as high gets here. Its version is the one kept, so
    // the tree just built is removed with the other leftovers.
    try {
        removeSupersededStaging(record->version, roots.ready(), roots.staging());
    } catch (const std::exception &e) {
        updateLog(QStringLiteral("could not discard a superseded staging tree"), &e);
    }
    co_return record->version;
}

// Failures are logged and dropped, since leftover folders do not stop an update from working.
void UpdateEngine::sweepStaleStaging(const QStringList &keep)
{
    try {
        garbageCollectStaleStaging(m_options.roots.staging(), keep, *m_clock, m_options.roots.ready());
    } catch (const std::exception &e) {
        updateLog(QStringLiteral("the stale-staging sweep failed"), &e);
    }
}

// Restores at launch what an earlier run staged. An accepted record is announced as ready to
// install; a refused one is cleared, its files are deleted and the reason goes into the status.
QCoro::Task<void> UpdateEngine::rehydrateStaged()
{
    if (!m_service->isEnabled())
        co_return;
    try {
        const std::optional<StagedUpdateRecord> record = m_service->stagedRecord().read();
        auto checked = checkStagedRecordAtLaunch(
            m_service->floor(), m_options.readyCheck, record, m_service->options().runningVersion);
        const std::variant<StagedUpdateRecord, StagedRefusal> verdict = co_await checked;
        if (const auto *accepted = std::get_if<StagedUpdateRecord>(&verdict)) {
            UpdateEngineStatus status = m_status;
            status.readyToInstallVersion = accepted->version;
            setStatus(status);
            sweepStaleStaging({accepted->version});
            co_return;
        }
        const StagedRefusal refusal = std::get<StagedRefusal>(verdict);
        if (refusal == StagedRefusal::noRecord || !record) {
            sweepStaleStaging({});
            co_return;
        }
        updateLog(QStringLiteral("a staged update was refused at launch: ") + stagedRefusalName(refusal));
        // The record goes first, so a failed deletion leaves stray folders rather than a record of
        // files that are gone.
        m_service->stagedRecord().clear();
        cleanStagedFiles(*record, m_options.roots.ready(), m_options.roots.staging());
        UpdateEngineStatus status = m_status;
        status.stagedRefusal = refusal;
        // Withdraws the offer only if it names the refused version; another version announced
        // meanwhile stays.
        if (status.readyToInstallVersion == record->version)
            status.readyToInstallVersion.reset();
        setStatus(status);
        // Nothing is kept by name now, but folders changed within the last 30 days still survive
        // the sweep.
        sweepStaleStaging({});
    } catch (const std::exception &e) {
        updateLog(QStringLiteral("the launch rehydrate failed"), &e);
    }
}

} // namespace tl::update
