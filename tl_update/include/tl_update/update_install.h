#pragma once

#include "tl_update/update_dirs.h"

#include "tl_core/failure.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

namespace tl {
class Clock;
}

namespace tl::update {

class UpdateService;

// Starts a program that outlives this process.
class ProcessLauncher {
public:
    virtual ~ProcessLauncher() = default;
    [[nodiscard]] virtual bool startDetached(const QString &program, const QStringList &arguments) = 0;
};

class SystemProcessLauncher final : public ProcessLauncher {
public:
    [[nodiscard]] bool startDetached(const QString &program, const QStringList &arguments) override;
};

// The swap helper's file name on this platform, and its digest companion's.
[[nodiscard]] QString swapHelperName();
[[nodiscard]] QString swapHelperCompanionName();
// The helper's result file in the recovery folder.
inline constexpr QLatin1StringView kSwapResultFile {"swap_result.json"};

// Where the helper runs from and writes its result, outside the
// installation: "<data home>/Tillora Atelio/update_recovery", the data home
// being $XDG_DATA_HOME or ~/.local/share; on Windows %LOCALAPPDATA%, and a
// Failure without it.
[[nodiscard]] QString updateRecoveryDirectory(const QString &xdgDataHome, const QString &home);
[[nodiscard]] QString updateRecoveryDirectory();

// What a swap needs besides its trees.
struct SwapSetup {
    QString installDirectory;
    QString executableName;
    QString recoveryDirectory;
    qint64 pid = 0; // the process the helper waits for
};

// The new tree lies on another volume than the installation: a rename
// cannot move it.
class CrossVolumeSwapRefused : public Failure {
public:
    CrossVolumeSwapRefused();
};
// The helper's copy does not hash to the digest shipped beside it.
class HelperHashMismatch : public Failure {
public:
    HelperHashMismatch();
};

// Whether two existing paths lie on one volume.
[[nodiscard]] bool sameVolume(const QString &a, const QString &b);

// Copies the installed helper into the recovery folder unless a copy there
// already matches the shipped digest, checks it again and starts it with its
// seven arguments. sequence is -1 for a rollback.
[[nodiscard]] QCoro::Task<void> runSwapTail(
    ProcessLauncher &launcher, SwapSetup setup, QString backupDirectory, QString newTree, qint64 sequence);

// At quit: the staged update, when there is one, verified and unpacked again
// and handed to the helper. A staged update that fails its checks is
// discarded; a swap that cannot start keeps it for the next quit. Never
// throws for those.
[[nodiscard]] QCoro::Task<void> attemptInstallOnQuit(
    UpdateService &service, ProcessLauncher &launcher, SwapSetup setup, ReadyTreeCheck readyCheck);

// At launch: reads and deletes the helper's result; the staged record of
// that sequence goes, and a swap that did not install counts an attempt.
[[nodiscard]] QCoro::Task<void> consumeSwapOutcome(UpdateService &service, QString recoveryDirectory);

// At the start of a launch: counts it, and from the third unconfirmed launch
// of this build on, with the previous installation beside it, starts the swap
// back to it. True when the rollback started and the process should end.
[[nodiscard]] QCoro::Task<bool> attemptCrashLoopRollback(
    UpdateService &service, ProcessLauncher &launcher, SwapSetup setup, const Clock &clock);

// This launch of the running build is good: the floor rises to it, its count
// resets and the previous installation goes. Also run on a clean close, so a
// build closed early by the person never counts toward a rollback.
[[nodiscard]] QCoro::Task<void> confirmSuccessfulBoot(UpdateService &service, QString installDirectory);

} // namespace tl::update
