/*
 * Copies, checks, restores and deletes document files together with what lies beside them: the key
 * sidecar and the attachments folder. Failed file operations surface as FilePermissionFailure,
 * while the fitness checks and deleteBackup are noexcept and turn a failure into their result. A
 * restore prepares a temporary copy and puts it in place with a single rename. The history of
 * backup paths is a JSON array in the document's own settings.
 */
#include "tl_document/document_copies.h"

#include "tl_document/backup_service.h"

#include "tl_core/io_failure.h"
#include "tl_crypto_local/document_encryption_service.h"
#include "tl_l10n/app_localizations.h"
#include "tl_sql/connection.h"
#include "tl_store/app_database.h"
#include "tl_store/untrusted_file_precautions.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>

#include <filesystem>
#include <system_error>

namespace tl::document {
namespace {

std::filesystem::path copyFsPath(const QString &path)
{
    // UTF-16 keeps names intact on Windows that the narrow code page cannot express.
    return std::filesystem::path(path.toStdU16String());
}

void removeCopyIfPresent(const QString &path)
{
    if (QFileInfo::exists(path) && !QFile::remove(path))
        throw FilePermissionFailure();
}

QByteArray contentHash(const QString &path)
{
    QFile file(path);
    // The empty result stands for an unreadable file; a real digest has 32 bytes, even for a file
    // without content.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result();
}

} // namespace

bool sameFileContent(const QString &a, const QString &b)
{
    // Files of different length are told apart here without reading either of them.
    if (QFileInfo(a).size() != QFileInfo(b).size())
        return false;
    const QByteArray first = contentHash(a);
    // Two unreadable files both hash to nothing and must not count as equal, hence the check for
    // an empty result.
    return !first.isEmpty() && first == contentHash(b);
}

namespace {

// The name under which `source` may lie in `folder` without replacing
// another file: its own, else "name (n).ext", or one already holding the
// same bytes.
QString freeNameFor(const QString &folder, const QString &name, const QString &source)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A dot at the very start belongs to the stem: "scan.pdf" becomes "scan (1).pdf", "a.tar.gz"
    // becomes "a.tar (1).gz", and ".hidden" becomes ".hidden (1)".
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    QString candidate = name;
    for (int n = 1;; ++n) {
        const QString path = QDir(folder).filePath(candidate);
        if (!QFileInfo::exists(path) || sameFileContent(path, source))
            return candidate;
        candidate = QStringLiteral("%1 (%2)%3").arg(stem).arg(n).arg(extension);
    }
}

void copyAttachmentsDir(const QString &source, const QString &target, std::span<const unsigned char> key)
{
    const QString from = QFileInfo(source).absoluteDir().filePath(QStringLiteral("attachments"));
    const QString to = QFileInfo(target).absoluteDir().filePath(QStringLiteral("attachments"));
    // Source and target in the same folder share one attachments folder, so there is nothing to
    // copy.
    if (!QFileInfo(from).isDir() || QDir::cleanPath(from) == QDir::cleanPath(to))
        return;
    if (!QDir().mkpath(to))
        throw FilePermissionFailure();
    QHash<QString, QString> renamed;
    QDirIterator entries(from, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QString path = entries.next();
        const QString relative = QDir(from).relativeFilePath(path);
        const QString destination = QDir(to).filePath(relative);
        if (relative.contains(QLatin1Char('/'))) {
            // Downloads lie in a folder per blob; one already there is that blob.
            if (QFileInfo::exists(destination))
                continue;
            if (!QDir().mkpath(QFileInfo(destination).absolutePath()))
                throw FilePermissionFailure();
            BackupService::copyFileAtomic(path, destination);
            continue;
        }
        const QString name = freeNameFor(to, relative, path);
        // A name that is already taken here was returned because its file holds the same bytes, so
        // the copy can be skipped.
        if (!QFileInfo::exists(QDir(to).filePath(name)))
            BackupService::copyFileAtomic(path, QDir(to).filePath(name));
        // Only files directly in the folder can get here; the rows that name them are updated
        // after the copying, once the renamed files are in place.
        if (name != relative)
            renamed.insert(relative, name);
    }
    if (renamed.isEmpty())
        return;
    db::Connection copy(target, {.mode = db::OpenMode::readWrite, .key = key, .cacheSizeKiB = std::nullopt});
    db::applyUntrustedFilePrecautions(copy);
    copy.transaction([&] {
        for (auto it = renamed.cbegin(); it != renamed.cend(); ++it) {
            db::Statement update
                = copy.prepare("UPDATE transaction_attachments SET stored_path = ? WHERE stored_path = ?");
            update.bind(1, it.value()).bind(2, it.key()).execute();
        }
    });
}

} // namespace

QString displayBackupReason(const AppLocalizations &l10n, const QString &reason)
{
    static const QString migration = QStringLiteral("pre-migration-v");
    static const QString downgrade = QStringLiteral("pre-downgrade-v");
    // Both prefixes are 15 characters long, so "pre-migration-v7" leaves "7" for the label.
    if (reason.startsWith(migration))
        return l10n.settingsBackupReasonPreMigration(reason.mid(15));
    if (reason.startsWith(downgrade))
        return l10n.settingsBackupReasonPreDowngrade(reason.mid(15));
    const std::pair<const char *, QString> labels[] = {
        {"on-open", l10n.settingsBackupReasonOnOpen()},
        {"pre-import", l10n.settingsBackupReasonPreImport()},
        {"pre-restore", l10n.settingsBackupReasonPreRestore()},
        {"manual", l10n.settingsBackupReasonManual()},
        {"pre-catch-up", l10n.settingsBackupReasonPreCatchUp()},
        {"pre-split-correction", l10n.settingsBackupReasonPreSplitCorrection()},
        {"pre-dates-correction", l10n.settingsBackupReasonPreDatesCorrection()},
        {"pre-source-correction", l10n.settingsBackupReasonPreSourceCorrection()},
        {"pre-archive", l10n.settingsBackupReasonPreArchive()},
    };
    for (const auto &[code, label] : labels)
        if (reason == QLatin1String(code))
            return label;
    // A code without a label is shown as it is rather than hidden.
    return reason;
}

namespace {

bool quickCheckOn(db::Connection &probe)
{
    db::Statement check = probe.prepare("PRAGMA quick_check");
    // SQLite answers a sound file with exactly one row, "ok". Another text, or a second row, means
    // that it found damage.
    if (!check.step() || check.columnText(0) != QLatin1String("ok"))
        return false;
    return !check.step();
}

db::OpenOptions probeOptions(std::span<const unsigned char> key)
{
    // Read-only, so that a check does not write to the file it judges.
    return {.mode = db::OpenMode::readOnly,
        .key = key,
        .cacheSizeKiB = std::nullopt,
        .statementCacheCapacity = 0};
}

void renameCopyOver(const QString &from, const QString &to)
{
    std::error_code error;
    // Unlike QFile::rename, this replaces a file that already has the target name.
    std::filesystem::rename(copyFsPath(from), copyFsPath(to), error);
    if (error)
        throw FilePermissionFailure();
}

} // namespace

// False covers a missing file and one that cannot be opened with this key as well as one that
// fails the check.
bool quickCheckOk(const QString &path, std::span<const unsigned char> key) noexcept
{
    try {
        if (!QFileInfo(path).isFile())
            return false;
        db::Connection probe(path, probeOptions(key));
        db::applyUntrustedFilePrecautions(probe);
        return quickCheckOn(probe);
    } catch (...) {
        return false;
    }
}

// The checks build on each other: first the file's integrity, then the marks of a document, and
// its schema version last. A key that does not fit makes the reading fail and so ends as damaged.
BackupFitness backupFitness(const QString &path, std::span<const unsigned char> key) noexcept
{
    try {
        if (!QFileInfo(path).isFile())
            return BackupFitness::damaged;
        db::Connection probe(path, probeOptions(key));
        db::applyUntrustedFilePrecautions(probe);
        if (!quickCheckOn(probe))
            return BackupFitness::damaged;
        db::Statement version = probe.prepare("PRAGMA user_version");
        const qint64 schema = version.step() ? version.columnInt64(0) : 0;
        version.reset();
        db::Statement tables
            = probe.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'settings'");
        // SQLite's user_version is 0 until something sets it. Looking for the settings table first
        // keeps the next query from failing on a foreign database, which would then be called
        // damaged instead of notADocument.
        if (schema < 1 || !tables.step())
            return BackupFitness::notADocument;
        tables.reset();
        db::Statement uid = probe.prepare("SELECT value FROM settings WHERE key = 'document.uid'");
        if (!uid.step() || uid.columnText(0).isEmpty())
            return BackupFitness::notADocument;
        // Asked only after the uid was found, so a foreign file with a high version number is not
        // taken for a newer document.
        if (schema > db::AppDatabase::schemaVersion)
            return BackupFitness::newer;
        return BackupFitness::fit;
    } catch (...) {
        return BackupFitness::damaged;
    }
}

QString restoreCopyPath(const QString &documentPath)
{
    // Lying in the document's own folder, the copy can replace the document by a rename.
    return documentPath + QStringLiteral(".restore.tmp");
}

// The document must be closed before this runs, since its write-ahead log is deleted. Its main
// file stays unchanged until the replaceFile step; a failure before that removes the temporary
// copy and is passed on. The beforeStep hook runs ahead of each step, and throwing from it stops
// the restore there.
void restoreFile(const QString &backupPath, const QString &documentPath, const RestoreFileOptions &options)
{
    const auto step = [&](RestoreStep next) {
        if (options.beforeStep)
            options.beforeStep(next);
    };
    const QString temporary = restoreCopyPath(documentPath);
    step(RestoreStep::copyBackup);
    // QFile::copy does not overwrite, so a copy left by an interrupted restore has to go first.
    removeCopyIfPresent(temporary);
    if (!QFile::copy(backupPath, temporary))
        throw FilePermissionFailure();
    try {
        step(RestoreStep::prepareCopy);
        // The hook gets the copy, so a failure in it leaves the document's main file as it was.
        if (options.prepareCopy)
            options.prepareCopy(temporary);
        step(RestoreStep::dropLog);
        // These belong to the old content. SQLite must not find them beside the file that takes
        // its place.
        removeCopyIfPresent(documentPath + QStringLiteral("-wal"));
        removeCopyIfPresent(documentPath + QStringLiteral("-shm"));
    } catch (...) {
        QFile::remove(temporary);
        throw;
    }
    const QString backupKeys = BackupService::sidecarPath(backupPath);
    const QString documentKeys = BackupService::sidecarPath(documentPath);
    const QString staged = crypto::DocumentEncryptionService::stagedTlKeysPath(documentPath);
    const bool encryptedBackup = QFileInfo::exists(backupKeys);
    // An open that finds the file encrypted publishes the staged container;
    // one that finds it plain drops it.
    try {
        step(RestoreStep::stageContainer);
        // An encrypted backup brings its own key container. For a plain one the document's
        // container is moved aside, so that the plain file does not end up next to keys that are
        // not its own.
        if (encryptedBackup)
            BackupService::copyFileAtomic(backupKeys, staged);
        else if (QFileInfo::exists(documentKeys))
            renameCopyOver(documentKeys, staged);
        step(RestoreStep::replaceFile);
        renameCopyOver(temporary, documentPath);
    } catch (...) {
        QFile::remove(temporary);
        // The undo mirrors the staging: a copied container is deleted, while one that was moved
        // goes back, as the old document still needs it.
        if (encryptedBackup)
            QFile::remove(staged);
        else if (QFileInfo::exists(staged) && !QFileInfo::exists(documentKeys))
            QFile::rename(staged, documentKeys);
        throw;
    }
    step(RestoreStep::settleContainer);
    // The new file is in place by now, so the staged container either becomes the document's or,
    // after a plain backup, is no longer needed.
    if (encryptedBackup)
        renameCopyOver(staged, documentKeys);
    else
        removeCopyIfPresent(staged);
}

bool deleteBackup(const QString &backupPath) noexcept
{
    try {
        // The backup goes before its sidecar: if it cannot be deleted, its keys are still there to
        // open it.
        removeCopyIfPresent(backupPath);
        removeCopyIfPresent(BackupService::sidecarPath(backupPath));
        return true;
    } catch (...) {
        return false;
    }
}

void copyDocumentUnit(const QString &source, const QString &target, const CopyUnitOptions &options)
{
    // The order matters: the attachments step may open the target to correct stored paths, so the
    // copied file has to exist by then.
    BackupService::copyDocument(source, target, {.key = options.key});
    BackupService::pairSidecarInto(source, target);
    if (options.includeAttachments)
        copyAttachmentsDir(source, target, options.key);
}

QStringList readBackupPathHistory(db::AppDatabase &database)
{
    const auto text = database.getSetting(QStringLiteral("backup.pathHistory"));
    if (!text)
        return {};
    const QJsonDocument json = QJsonDocument::fromJson(text->toUtf8());
    // Text that does not parse gives a null document, which is no array either, so broken history
    // reads as empty.
    if (!json.isArray())
        return {};
    QStringList paths;
    for (const QJsonValue &entry : json.array())
        if (entry.isString())
            paths << entry.toString();
    return paths;
}

void trackBackupPathHistory(db::AppDatabase &database, const QString &path)
{
    const QStringList history = readBackupPathHistory(database);
    if (!history.isEmpty() && history.first() == path)
        return;
    // Newest first, without duplicates and at most three: with A, B, C stored, D gives D, A, B,
    // while C gives C, A, B.
    QJsonArray next {path};
    for (const QString &entry : history) {
        if (next.size() >= 3)
            break;
        if (entry != path)
            next.append(entry);
    }
    database.setSetting(QStringLiteral("backup.pathHistory"),
        QString::fromUtf8(QJsonDocument(next).toJson(QJsonDocument::Compact)));
}

} // namespace tl::document

namespace tl::document {

void forgetBackupPathHistory(const QString &path, std::span<const unsigned char> key)
{
    db::Connection copy(path, {.mode = db::OpenMode::readWrite, .key = key, .cacheSizeKiB = std::nullopt});
    db::applyUntrustedFilePrecautions(copy);
    // Where no history is stored, the statement matches no row and changes nothing.
    copy.prepare("DELETE FROM settings WHERE key = ?")
        .bind(1, QStringLiteral("backup.pathHistory"))
        .execute();
}

} // namespace tl::document
