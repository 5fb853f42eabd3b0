#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <span>

namespace tl {
class AppLocalizations;
}

namespace tl::db {
class AppDatabase;
}

namespace tl::document {

// The label a backup's reason is shown under; unknown reasons as stored.
[[nodiscard]] QString displayBackupReason(const AppLocalizations &words, const QString &reason);

// True only when the file opens (with the raw key when one is given) and
// its quick check reads exactly "ok". Never fails.
[[nodiscard]] bool quickCheckOk(const QString &path, std::span<const unsigned char> key = {}) noexcept;

enum class BackupFitness {
    fit,
    // It fails to open or its quick check.
    damaged,
    // A database, but not a document: no "document.uid" or no schema version.
    notADocument,
    // A document of a schema version newer than this program's.
    newer,
};

// Whether the file may be put back as a document. Never fails.
[[nodiscard]] BackupFitness backupFitness(
    const QString &path, std::span<const unsigned char> key = {}) noexcept;

// Where a restore puts its copy of the backup before it replaces the file.
[[nodiscard]] QString restoreCopyPath(const QString &documentPath);

// Puts a backup in the document's place: copied beside it first, the document's log files
// dropped, then renamed over it. A container is never beside a file it does
// not belong to for the document's next open: an encrypted backup's
// container is staged and published after the file; an encrypted
// document's container is moved to the staging name before a plain backup
// replaces the file, and removed after.
enum class RestoreStep { copyBackup, prepareCopy, dropLog, stageContainer, replaceFile, settleContainer };
struct RestoreFileOptions {
    // Works on the copy before it takes the document's name.
    std::function<void(const QString &copy)> prepareCopy = {};
    // Runs before each step; what it throws fails the restore there.
    std::function<void(RestoreStep)> beforeStep = {};
};
void restoreFile(
    const QString &backupPath, const QString &documentPath, const RestoreFileOptions &options = {});

// The backup file and its key container; false when either could not go.
[[nodiscard]] bool deleteBackup(const QString &backupPath) noexcept;

// The two files hold the same bytes (by their SHA-256); an unreadable file is
// never the same.
[[nodiscard]] bool sameFileContent(const QString &a, const QString &b);

struct CopyUnitOptions {
    bool includeAttachments = false;
    // The raw key of an encrypted source; the copy keeps it.
    std::span<const unsigned char> key = {};
};

// A document with its key container and, on request, its attachment files.
// Attachments go to the "attachments" folder beside the target, which other
// documents of that folder share: a file of the same name and other content
// is never replaced; the copy gets a free name and the copied document's
// rows are pointed at it. Failures pass on.
void copyDocumentUnit(const QString &source, const QString &target, const CopyUnitOptions &options = {});

// "backup.pathHistory": the paths this document was opened at, newest first.
[[nodiscard]] QStringList readBackupPathHistory(db::AppDatabase &database);
// Puts the path first (at most three kept); nothing when it is first already.
void trackBackupPathHistory(db::AppDatabase &database, const QString &path);
// Drops the history of the document file at the path, so that a copy does
// not count the original's places (and backups) as its own.
void forgetBackupPathHistory(const QString &path, std::span<const unsigned char> key = {});

} // namespace tl::document
