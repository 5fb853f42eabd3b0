#pragma once

#include <QString>
#include <QStringList>

#include <span>

namespace tl::db {
class AppDatabase;
}

namespace tl::document {

// The label a backup's reason is shown under; unknown reasons as stored.
[[nodiscard]] QString displayBackupReason(const QString &reason);

// True only when the file opens without a key and its quick check reads
// exactly "ok". Never fails.
[[nodiscard]] bool quickCheckOk(const QString &path) noexcept;

// Puts a backup in the document's place: copied beside it first, the
// document's log files dropped, then renamed over it; the backup's key
// container replaces the document's, and a plain backup leaves none behind.
void restoreFile(const QString &backupPath, const QString &documentPath);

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

} // namespace tl::document
