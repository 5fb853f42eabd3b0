/*
 * Replaces the installed program tree by starting a detached helper process from a recovery folder
 * outside the installation. Both swaps end in runSwapTail: the quit-time install passes the staged
 * tree, the crash-loop rollback passes the ".old" backup. Starting the helper says nothing about
 * the result, so consumeSwapOutcome reads the helper's result file at a later launch and settles
 * the staged record. The rollback check has to run before confirmSuccessfulBoot, which resets the
 * boot counter and deletes the backup that a rollback needs.
 */
#include "tl_update/update_install.h"
#include "tl_update/archive_extract.h"
#include "tl_update/artifact_download.h"
#include "tl_update/update_log.h"
#include "tl_update/update_service.h"

#include "json_integer.h"
#include "remove_tree.h"

#include "tl_core/message_ids.h"
#include "tl_core/time/clock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <sys/stat.h>

namespace tl::update {

bool SystemProcessLauncher::startDetached(const QString &program, const QStringList &arguments)
{
    // The helper's own folder becomes its working directory. An inherited one could lie inside the
    // installation, and Windows refuses to rename a directory that a process is using as its
    // working directory.
    return QProcess::startDetached(program, arguments, QFileInfo(program).absolutePath());
}

QString swapHelperName()
{
#if defined(Q_OS_WIN)
    return QStringLiteral("tl_update_helper.exe");
#else
    return QStringLiteral("tl_update_helper");
#endif
}

QString swapHelperCompanionName()
{
    // The suffix follows the full file name, so Windows gets "tl_update_helper.exe.sha256".
    return swapHelperName() + QStringLiteral(".sha256");
}

QString updateRecoveryDirectory(const QString &xdgDataHome, const QString &home)
{
    // An empty XDG_DATA_HOME counts as unset: with home "/home/u" the base becomes
    // "/home/u/.local/share".
    const QString dataHome = xdgDataHome.isEmpty() ? home + QStringLiteral("/.local/share") : xdgDataHome;
    return dataHome + QStringLiteral("/Tillora Atelio/update_recovery");
}

QString updateRecoveryDirectory()
{
#if defined(Q_OS_WIN)
    // The helper must run from outside the installation it replaces.
    const QString local = qEnvironmentVariable("LOCALAPPDATA");
    // An empty base would turn the result into a path at the root of the current drive, so this
    // stops instead.
    if (local.isEmpty())
        throw Failure(FailureReason::internal, msg::failureRequest(),
            QStringLiteral("LOCALAPPDATA is not set: no recovery folder for the helper"));
    return local + QStringLiteral("/Tillora Atelio/update_recovery");
#else
    return updateRecoveryDirectory(qEnvironmentVariable("XDG_DATA_HOME"), QDir::homePath());
#endif
}

CrossVolumeSwapRefused::CrossVolumeSwapRefused()
    : Failure(
        FailureReason::invalid, msg::failureRequest(), QStringLiteral("a plain rename cannot cross volumes"))
{
}

HelperHashMismatch::HelperHashMismatch()
    : Failure(FailureReason::invalid, msg::failureRequest(), QStringLiteral("the helper failed its re-check"))
{
}

bool sameVolume(const QString &a, const QString &b)
{
#if defined(Q_OS_WIN)
    return sameWindowsVolume(a, b);
#else
    struct stat first { };
    struct stat second { };
    // A path that cannot be examined counts as being on another volume, so runSwapTail refuses the
    // swap rather than guessing.
    if (::stat(QFile::encodeName(a).constData(), &first) != 0
        || ::stat(QFile::encodeName(b).constData(), &second) != 0)
        return false;
    return first.st_dev == second.st_dev;
#endif
}

namespace {

QString readDigest(const QString &path)
{
    // A file that cannot be opened reads as an empty digest, which runSwapTail treats as a failed
    // check.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // A SHA-256 digest in hex takes 64 characters, so 256 bytes leave room for surrounding white
    // space. Trimming and lower-casing make the text comparable with ==.
    return QString::fromLatin1(file.read(256)).trimmed().toLower();
}

QCoro::Task<QString> digestOrEmpty(QString path)
{
    // A missing file gives an empty string. That cannot match in runSwapTail, which has already
    // rejected an empty expected digest.
    if (!QFileInfo(path).isFile())
        co_return QString();
    auto hashed = fileSha256(path);
    co_return co_await hashed;
}

QCoro::Task<void> countFailedAttempt(UpdateService &service, qint64 sequence)
{
    // The wait that follows lets the install state's pending writes finish before the caller goes
    // on. At quit the process may end soon after, and a count held only in memory would be lost.
    service.floor().recordFailedInstall(sequence);
    auto written = service.installState().whenWritten();
    co_await written;
}

} // namespace

// Puts a checked copy of the helper into the recovery folder and starts it, to move newTree to the
// install directory and the old tree to backupDirectory. Each refusal is thrown, and a normal
// return means only that the process started. The launcher is held by reference and must outlive
// the task.
QCoro::Task<void> runSwapTail(
    ProcessLauncher &launcher, SwapSetup setup, QString backupDirectory, QString newTree, qint64 sequence)
{
    // Tested before anything is written, so a refused swap leaves the recovery folder as it was.
    if (!sameVolume(setup.installDirectory, newTree))
        throw CrossVolumeSwapRefused();
    // The digest stored beside the installed helper is the reference for both checks of the copy
    // below.
    const QString expected = readDigest(QDir(setup.installDirectory).filePath(swapHelperCompanionName()));
    if (expected.isEmpty())
        throw HelperHashMismatch();
    QDir().mkpath(setup.recoveryDirectory);
    const QString target = QDir(setup.recoveryDirectory).filePath(swapHelperName());
    // A copy left by an earlier swap is kept when its digest still matches.
    auto present = digestOrEmpty(target);
    if (co_await present != expected) {
        // QFile::copy does not overwrite, so a stale helper has to go first.
        QFile::remove(target);
        if (!QFile::copy(QDir(setup.installDirectory).filePath(swapHelperName()), target))
            throw HelperHashMismatch();
    }
    // Hashing again after the copy catches a short or damaged one before it is started.
    auto copied = digestOrEmpty(target);
    if (co_await copied != expected)
        throw HelperHashMismatch();
    // The helper checks itself against this before it moves anything.
    QFile companion(target + QStringLiteral(".sha256"));
    if (!companion.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || companion.write(expected.toLatin1()) < 0)
        throw HelperHashMismatch();
    // Closing flushes the digest to the file before the helper is started and looks for it.
    companion.close();
    // Seven positional arguments, so their order matters. The sequence is the staged update's
    // number, or -1 when a rollback calls.
    const QStringList arguments {QString::number(setup.pid), setup.installDirectory, newTree, backupDirectory,
        setup.executableName, QString::number(sequence), QString()};
    if (!launcher.startDetached(target, arguments))
        throw Failure(FailureReason::io, msg::failureRequest(), QStringLiteral("the helper did not start"));
}

// Failures end in one of two ways. A tree that fails its checks costs the record, because another
// try would meet the same tree. A swap that cannot be started keeps the record for the next quit.
// Both are counted against the sequence.
QCoro::Task<void> attemptInstallOnQuit(
    UpdateService &service, ProcessLauncher &launcher, SwapSetup setup, ReadyTreeCheck readyCheck)
{
    const std::optional<StagedUpdateRecord> record = service.stagedRecord().read();
    if (!record)
        co_return;
    // The tree is what moves into place: it must still be, file for file,
    // what the verified archive unpacked to.
    bool verified = !record->readyTreeSha256.isEmpty();
    // A record without a tree digest starts out unverified, and the && below keeps it so whatever
    // the hash is. An unreadable tree is handled like a changed one.
    try {
        auto hashed = treeSha256(record->readyDirectoryPath);
        verified = verified && co_await hashed == record->readyTreeSha256;
    } catch (const std::exception &e) {
        updateLog(QStringLiteral("quit-time install: the staged tree cannot be read"), &e);
        verified = false;
    }
    if (!verified)
        updateLog(QStringLiteral("quit-time install: the staged update no longer verifies (record cleared)"));
    // The launch check runs only on a tree whose digest matched.
    if (verified && !readyCheck(record->readyDirectoryPath)) {
        updateLog(QStringLiteral("quit-time install: the ready tree cannot launch (record cleared)"));
        verified = false;
    }
    if (!verified) {
        // The count is waited for before the record is removed, so stopping between the two steps
        // does not lose the failure.
        auto counted = countFailedAttempt(service, record->sequence);
        co_await counted;
        service.stagedRecord().clear();
        co_return;
    }
    // C++ does not allow co_await inside a catch handler, so the handler only sets this flag and
    // the counting happens after it.
    bool started = true;
    try {
        // The rollback and the boot confirmation look for the backup under this same ".old" name,
        // so the three must stay in step.
        auto swapped = runSwapTail(launcher, setup, setup.installDirectory + QStringLiteral(".old"),
            record->readyDirectoryPath, record->sequence);
        co_await swapped;
    } catch (const std::exception &e) {
        updateLog(QStringLiteral("quit-time install: the swap failed (record kept for the next quit)"), &e);
        started = false;
    }
    if (!started) {
        auto counted = countFailedAttempt(service, record->sequence);
        co_await counted;
    }
}

QCoro::Task<void> consumeSwapOutcome(UpdateService &service, QString recoveryDirectory)
{
    const QString path = QDir(recoveryDirectory).filePath(kSwapResultFile);
    if (!QFileInfo::exists(path))
        co_return;
    QFile file(path);
    QJsonParseError error {};
    // At most 64 KiB are read. A file that cannot be opened or parsed leaves the document without
    // an object, which the test below handles.
    const QJsonDocument document = file.open(QIODevice::ReadOnly)
        ? QJsonDocument::fromJson(file.read(64 * 1024), &error)
        : QJsonDocument();
    file.close();
    // Removed before it is interpreted, so one outcome is acted on once even if a later step
    // throws. It is closed first because Windows does not normally delete an open file.
    QFile::remove(path);
    if (!document.isObject()) {
        updateLog(QStringLiteral(
            "could not resolve the swap outcome at launch (staged record left for the next quit)"));
        co_return;
    }
    const std::optional<StagedUpdateRecord> record = service.stagedRecord().read();
    if (!record)
        co_return;
    const QJsonObject result = document.object();
    // A result for another sequence says nothing about the current record, which is then kept. A
    // missing or non-integer sequence compares unequal too.
    if (jsonInteger(result.value(QLatin1String("sequence"))) != record->sequence)
        co_return;
    // Only a JSON true counts as success; a missing member or the text "true" is a failed install.
    if (result.value(QLatin1String("updateInstalled")) != QJsonValue(true)) {
        auto counted = countFailedAttempt(service, record->sequence);
        co_await counted;
    }
    // The record goes after a failure as well as a success, so the next quit does not repeat a
    // swap that the helper has already reported on.
    service.stagedRecord().clear();
}

// Returns true once the helper has been started to bring back the backup. False covers both "no
// rollback needed" and errors, so a fault here does not keep the program from booting.
QCoro::Task<bool> attemptCrashLoopRollback(
    UpdateService &service, ProcessLauncher &launcher, SwapSetup setup, const Clock &clock)
{
    try {
        const qint64 running = service.options().runningSequence;
        const QString backup = setup.installDirectory + QStringLiteral(".old");
        const bool backupExists = QFileInfo(backup).isDir();
        // The attempt is counted even without a backup, so the counter is already right if one
        // appears later.
        auto counted = service.bootGuard().recordBootAttempt(running);
        const int attempts = co_await counted;
        // confirmSuccessfulBoot sets the counter to 0, so it grows only over boots that were not
        // confirmed. Launches 1 and 2 go on as normal, and the third starts the rollback if a
        // backup exists.
        if (!backupExists || attempts <= 2)
            co_return false;
        // The millisecond time gives each set-aside tree its own name, so it does not collide with
        // one from an earlier rollback.
        const QString broken
            = setup.installDirectory + QStringLiteral(".broken-%1").arg(clock.now().toMSecsSinceEpoch());
        // The roles are turned round here: the backup is the tree to install, and the running tree
        // moves to the ".broken-" name.
        auto swapped = runSwapTail(launcher, setup, broken, backup, -1);
        co_await swapped;
        // The running sequence is marked as failed only after the helper has started; a rollback
        // that could not start leaves the count alone.
        auto failed = countFailedAttempt(service, running);
        co_await failed;
        // With no record left, the quit-time install has nothing to put over the restored tree.
        service.stagedRecord().clear();
        co_return true;
    } catch (const std::exception &e) {
        updateLog(
            QStringLiteral("the crash-loop rollback failed unexpectedly (proceeding with a normal boot)"),
            &e);
        co_return false;
    }
}

// The steps go from record to cleanup: the installed sequence is saved, the boot counter is reset,
// and the backup is deleted last. An exception in the earlier steps skips the deletion and leaves
// the backup available for a rollback.
QCoro::Task<void> confirmSuccessfulBoot(UpdateService &service, QString installDirectory)
{
    try {
        const qint64 running = service.options().runningSequence;
        service.floor().recordSuccessfulInstall(running);
        auto written = service.installState().whenWritten();
        co_await written;
        auto confirmed = service.bootGuard().confirmSuccessfulBoot(running);
        co_await confirmed;
        const QString backup = installDirectory + QStringLiteral(".old");
        if (QFileInfo(backup).isDir())
            (void)removeTree(backup);
    } catch (const std::exception &e) {
        updateLog(QStringLiteral("confirming this boot failed"), &e);
    }
}

} // namespace tl::update
