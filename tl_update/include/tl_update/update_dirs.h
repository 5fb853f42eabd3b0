#pragma once

#include "tl_update/manifest.h"
#include "tl_update/update_state.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <variant>

namespace tl {
class Clock;
}

namespace tl::update {

class SequenceFloor;

// Where updates are staged and unpacked: staging/<version>/<archive> and
// ready/<version>, under one root.
struct UpdateRoots {
    QString root;
    [[nodiscard]] QString staging() const { return root + QStringLiteral("/staging"); }
    [[nodiscard]] QString ready() const { return root + QStringLiteral("/ready"); }
    // The version and file name were checked as plain names when the
    // manifest was read.
    [[nodiscard]] QString stagedArchive(const QString &version, const QString &artifactUrl) const;
    [[nodiscard]] QString readyTree(const QString &version) const;
};

// The folder of the running executable, and its file name.
[[nodiscard]] QString currentInstallDirectory();
[[nodiscard]] QString currentExecutableBaseName();

// "<install>.updates" beside the installation when a file can be made and
// removed there (so the swap is a rename on one volume), else
// "<support>/updates".
[[nodiscard]] UpdateRoots chooseUpdateRoots(const QString &installDirectory, const QString &supportDirectory);

// Whether two Windows paths lie on one volume: their drive ("C:") or share
// ("\\server\share") equal once upper-cased.
[[nodiscard]] bool sameWindowsVolume(const QString &a, const QString &b);

// Stands for free space that could not be measured; counts as enough.
inline constexpr qint64 kUnmeasuredFreeSpace = qint64(1) << 62;
[[nodiscard]] qint64 availableDiskSpaceBytes(const QString &path);

struct RequiredReadyTreeEntry {
    QString path;
    bool isDirectory = false;
};
// What an unpacked tree needs to launch on this platform, and on Windows.
[[nodiscard]] const QList<RequiredReadyTreeEntry> &platformReadyTreeEntries();
[[nodiscard]] const QList<RequiredReadyTreeEntry> &windowsReadyTreeEntries();
[[nodiscard]] bool readyTreeCanLaunch(
    const QString &directory, const QList<RequiredReadyTreeEntry> &required = platformReadyTreeEntries());
using ReadyTreeCheck = std::function<bool(const QString &directory)>;

// Whether the staged record describes exactly this artifact and its files are
// still whole.
[[nodiscard]] QCoro::Task<bool> isStagedUpdateIntact(ManifestArtifact artifact, UpdateManifest manifest,
    ReadyTreeCheck readyCheck, std::optional<StagedUpdateRecord> record);

enum class StagedRefusal {
    noRecord,
    runningVersion,
    notNewerThanFloor,
    installFailed,
    stagedFileMissing,
    stagedFileSize,
    stagedFileHash,
    readyTreeUnlaunchable,
};
// The record when it may be installed at this launch, or the first reason not to.
[[nodiscard]] QCoro::Task<std::variant<StagedUpdateRecord, StagedRefusal>> checkStagedRecordAtLaunch(
    const SequenceFloor &floor, ReadyTreeCheck readyCheck, std::optional<StagedUpdateRecord> record,
    QString runningVersion);

// Deletes a refused update's ready tree and staging folder, each only when it
// lies strictly inside its root; a link is removed, never followed.
void cleanStagedFiles(const StagedUpdateRecord &record, const QString &readyRoot, const QString &stagingRoot);
// Deletes every version folder in both roots but the kept one.
void removeSupersededStaging(
    const QString &keepVersion, const QString &readyRoot, const QString &stagingRoot);
// Deletes version folders in both roots untouched for more than 30 days,
// but the named ones. Throws FilePermissionFailure at the first that stays.
void garbageCollectStaleStaging(
    const QString &stagingRoot, const QStringList &keep, const Clock &clock, const QString &readyRoot);

} // namespace tl::update
