/*
 * Holds what the updater does with folders on disk: where archives and unpacked trees go, whether
 * a staged update is still usable, and how old ones are removed. A version has one folder under
 * the staging root for its archive and one under the ready root for its unpacked tree. The two
 * record checks go from cheap comparisons to hashing the archive and then to the ready tree, so a
 * plain mismatch costs no file reading. Removal goes through removeTree(), and paths taken from a
 * stored record must first prove to lie inside the expected root.
 */
#include "tl_update/update_dirs.h"
#include "tl_update/artifact_download.h"
#include "tl_update/update_check.h"
#include "tl_update/update_log.h"

#include "remove_tree.h"

#include "tl_core/io_failure.h"
#include "tl_core/time/clock.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <sys/statvfs.h>

#include <stdexcept>

namespace tl::update {

// Version 1.4.2 with a URL ending in app.zip gives staging()/1.4.2/app.zip. Both parts are joined
// unchecked here; UpdateManifest::fromJsonBytes() refuses manifests in which they are not plain
// names.
QString UpdateRoots::stagedArchive(const QString &version, const QString &artifactUrl) const
{
    return staging() + QLatin1Char('/') + version + QLatin1Char('/') + artifactFileName(artifactUrl);
}

QString UpdateRoots::readyTree(const QString &version) const
{
    return ready() + QLatin1Char('/') + version;
}

// The canonical path resolves links, so a program started through a link still yields the folder
// that really holds it.
QString currentInstallDirectory()
{
    return QFileInfo(QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath()).absolutePath();
}

QString currentExecutableBaseName()
{
    const QString path = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
    // Accepts either slash. With neither present both searches give -1, and the name starts at
    // index 0.
    return path.mid(std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\'))) + 1);
}

namespace {

// A folder the updater could not write, named in the log line.
class UpdateFolderNotWritable : public std::runtime_error {
public:
    UpdateFolderNotWritable()
        : std::runtime_error("update folder not writable")
    {
    }
};

// Finds out by doing: it creates the folder, then writes and deletes a probe file. The folder
// stays behind on success, and a probe that cannot be deleted counts as not writable.
bool canWriteIn(const QString &folder)
{
    if (!QDir().mkpath(folder))
        return false;
    QFile probe(folder + QStringLiteral("/.write_probe"));
    if (!probe.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    probe.close();
    return probe.remove();
}

} // namespace

UpdateRoots chooseUpdateRoots(const QString &installDirectory, const QString &supportDirectory)
{
    // Cleaning the path first drops a trailing slash: "/opt/app/" gives "/opt/app.updates" next to
    // the installation, not "/opt/app/.updates" inside it.
    QString beside = QDir::cleanPath(installDirectory) + QStringLiteral(".updates");
    if (canWriteIn(beside))
        return {beside};
    const UpdateFolderNotWritable error;
    updateLog(QStringLiteral("an update directory is not writable"), &error);
    // The fallback is returned without a write test, so a problem with it shows only when it is
    // used.
    return {QDir::cleanPath(supportDirectory) + QStringLiteral("/updates")};
}

// "C:\a" and "c:/b" share the root "C:", and "\\srv\share\x" matches "//SRV/share/y". A path
// without such a root, for example a relative one, matches nothing, not even itself.
bool sameWindowsVolume(const QString &a, const QString &b)
{
    // "C:" with what follows, or "\\server\share" (either slash).
    static const QRegularExpression root(
        QStringLiteral(R"(^(?:([A-Za-z]:)|[\\/]{2}([^\\/]+[\\/]+[^\\/]+)))"));
    auto rootOf = [](const QString &path) {
        const QRegularExpressionMatch match = root.match(path);
        if (!match.hasMatch())
            return QString();
        // Only one of the two groups can be filled: the first by a drive letter, the second by a
        // server and share.
        QString found = match.captured(1).isEmpty() ? match.captured(2) : match.captured(1);
        return found.replace(QLatin1Char('/'), QLatin1Char('\\')).toUpper();
    };
    const QString left = rootOf(a);
    return !left.isEmpty() && left == rootOf(b);
}

qint64 availableDiskSpaceBytes(const QString &path)
{
    struct statvfs info { };
    if (::statvfs(QFile::encodeName(path).constData(), &info) != 0) {
        updateLog(QStringLiteral("could not measure the free disk space (assuming enough)"));
        return kUnmeasuredFreeSpace;
    }
    // f_bavail counts the blocks open to ordinary users, in units of f_frsize: 1,000,000 blocks of
    // 4,096 bytes are 4,096,000,000 bytes.
    return qint64(info.f_bavail) * qint64(info.f_frsize);
}

const QList<RequiredReadyTreeEntry> &platformReadyTreeEntries()
{
#if defined(Q_OS_WIN)
    return windowsReadyTreeEntries();
#else
    // The installed tree has no asset folder here; without the helper a tree
    // could never be updated again.
    static const QList<RequiredReadyTreeEntry> entries {{QStringLiteral("tillora"), false},
        {QStringLiteral("data/libtillora_app.so"), false}, {QStringLiteral("tl_update_helper"), false}};
    return entries;
#endif
}

// Compiled on every platform, unlike the choice above, so the list can be used elsewhere too.
const QList<RequiredReadyTreeEntry> &windowsReadyTreeEntries()
{
    static const QList<RequiredReadyTreeEntry> entries {{QStringLiteral("tillora.exe"), false},
        {QStringLiteral("engine.dll"), false}, {QStringLiteral("data/icudtl.dat"), false},
        {QStringLiteral("data/app.so"), false}, {QStringLiteral("data/assets"), true}};
    return entries;
}

// Checks presence and kind only, not content. An empty list accepts any directory.
bool readyTreeCanLaunch(const QString &directory, const QList<RequiredReadyTreeEntry> &required)
{
    for (const RequiredReadyTreeEntry &entry : required) {
        const QFileInfo info(QDir(directory).filePath(entry.path));
        if (entry.isDirectory ? !info.isDir() : !info.isFile())
            return false;
    }
    return true;
}

// Tells whether the recorded update is the very one now offered and still whole, so that it need
// not be downloaded again. The arguments are taken by value because the coroutine outlives the
// call while it waits for the hash.
QCoro::Task<bool> isStagedUpdateIntact(ManifestArtifact artifact, UpdateManifest manifest,
    ReadyTreeCheck readyCheck, std::optional<StagedUpdateRecord> record)
{
    // Version and sequence alone are not enough: a manifest may offer the same version with
    // another archive, which shows in the digest or the size.
    if (!record || record->version != manifest.version || record->sequence != manifest.sequence
        || record->artifactSha256 != artifact.sha256 || record->artifactSize != artifact.size)
        co_return false;
    const QFileInfo staged(record->stagedArtifactFilePath);
    if (!staged.isFile() || staged.size() != record->artifactSize)
        co_return false;
    try {
        auto verified = verifyArtifactHash(record->stagedArtifactFilePath, record->artifactSha256);
        co_await verified; // named: GCC 12 destroys a temporary of the awaited expression twice
    } catch (const Failure &e) {
        updateLog(QStringLiteral("a staged update's file no longer verifies (it will be fetched again)"), &e);
        co_return false;
    }
    co_return readyCheck(record->readyDirectoryPath);
}

// Returns the record itself when it may be installed, otherwise the first reason against it. The
// floor and the failure count are asked again because both may have changed since the update was
// staged.
QCoro::Task<std::variant<StagedUpdateRecord, StagedRefusal>> checkStagedRecordAtLaunch(
    const SequenceFloor &floor, ReadyTreeCheck readyCheck, std::optional<StagedUpdateRecord> record,
    QString runningVersion)
{
    if (!record)
        co_return StagedRefusal::noRecord;
    if (record->version == runningVersion)
        co_return StagedRefusal::runningVersion;
    if (!floor.isNewerThanFloor(record->sequence))
        co_return StagedRefusal::notNewerThanFloor;
    if (floor.isInstallFailed(record->sequence))
        co_return StagedRefusal::installFailed;
    const QFileInfo staged(record->stagedArtifactFilePath);
    if (!staged.isFile())
        co_return StagedRefusal::stagedFileMissing;
    // A wrong size settles the matter without hashing the file.
    if (staged.size() != record->artifactSize)
        co_return StagedRefusal::stagedFileSize;
    try {
        auto verified = verifyArtifactHash(record->stagedArtifactFilePath, record->artifactSha256);
        co_await verified; // named: GCC 12 destroys a temporary of the awaited expression twice
    } catch (const Failure &) {
        co_return StagedRefusal::stagedFileHash;
    }
    if (!readyCheck(record->readyDirectoryPath))
        co_return StagedRefusal::readyTreeUnlaunchable;
    co_return *record;
}

bool removeTree(const QString &path)
{
    const QFileInfo info(path);
    // Links are handled before exists(), which follows them: a link to a missing target would
    // otherwise count as already gone and stay on disk.
    if (info.isSymLink() || info.isFile())
        return QFile::remove(path);
    if (!info.exists())
        return true;
    return QDir(path).removeRecursively();
}

namespace {

// The trailing slash in the comparison keeps "/u/ready2" from counting as inside "/u/ready", and
// cleaning resolves "..", so "/u/ready/../x" is outside. The root itself does not count as inside.
bool isStrictlyInside(const QString &path, const QString &root)
{
    if (!QFileInfo(path).isAbsolute())
        return false;
    const QString cleanRoot = QDir::cleanPath(QFileInfo(root).absoluteFilePath());
    const QString cleanPath = QDir::cleanPath(path);
    return cleanPath.startsWith(cleanRoot + QLatin1Char('/')) && cleanPath.size() > cleanRoot.size() + 1;
}

// The version folders directly in root, as links or folders.
QFileInfoList versionFolders(const QString &root)
{
    return QDir(root).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

} // namespace

void cleanStagedFiles(const StagedUpdateRecord &record, const QString &readyRoot, const QString &stagingRoot)
{
    // For the archive its parent folder is removed, which is the version folder that
    // stagedArchive() lays out.
    const std::pair<QString, QString> pairs[] = {{record.readyDirectoryPath, readyRoot},
        {QFileInfo(record.stagedArtifactFilePath).path(), stagingRoot}};
    // The two paths are handled independently, so a refusal or a failed removal of one does not
    // spare the other.
    for (const auto &[path, root] : pairs) {
        if (!isStrictlyInside(path, root)) {
            updateLog(QStringLiteral(
                "a refused staged update pointed outside the update directories (not deleted)"));
            continue;
        }
        if (!removeTree(QDir::cleanPath(path))) {
            const std::runtime_error error("not removed");
            updateLog(QStringLiteral(
                          "could not delete a refused staged update's files (an orphan for the next sweep)"),
                &error);
        }
    }
}

// Keeps a single version in both roots, whatever the age of the others. Failed removals are
// ignored here; garbageCollectStaleStaging() can pick up the leftovers once they are old enough.
void removeSupersededStaging(const QString &keepVersion, const QString &readyRoot, const QString &stagingRoot)
{
    for (const QString &root : {stagingRoot, readyRoot}) {
        for (const QFileInfo &folder : versionFolders(root)) {
            if (folder.fileName() != keepVersion)
                (void)removeTree(folder.filePath());
        }
    }
}

void garbageCollectStaleStaging(
    const QString &stagingRoot, const QStringList &keep, const Clock &clock, const QString &readyRoot)
{
    constexpr qint64 kStaleSeconds = 30 * 86'400;
    const QDateTime now = clock.now();
    for (const QString &root : {stagingRoot, readyRoot}) {
        for (const QFileInfo &folder : versionFolders(root)) {
            // A folder goes only when it is not in keep and was last changed more than 30 days,
            // 2,592,000 seconds, ago. A change time in the future gives a negative age and keeps
            // it.
            if (keep.contains(folder.fileName()) || folder.lastModified().secsTo(now) <= kStaleSeconds)
                continue;
            // The first failure ends the sweep, leaving the remaining folders for a later one.
            if (!removeTree(folder.filePath()))
                throw FilePermissionFailure(QStringLiteral("cannot remove a stale update folder"));
        }
    }
}

} // namespace tl::update
