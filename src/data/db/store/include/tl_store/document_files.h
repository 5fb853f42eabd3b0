#pragma once

#include "tl_store/open_services.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace tl::db {

class Connection;
class DocumentKey;

// The platform's per-user application-support directory: the one base of
// the application's folder, its window state and its machine id.
[[nodiscard]] QString applicationSupportDirectory();
// The application folder ("Tillora" in that directory), created when missing.
[[nodiscard]] QString documentSupportFolder();
// The home document: "tillora.db" in that folder.
[[nodiscard]] QString defaultDocumentPath();

// Refuses a file that cannot be the document asked for, from its first
// page and without SQLite: an empty file unless a new document is being
// made, a plain file opened with a key, an encrypted one without, a file
// that is not a database, and a file or folder that cannot be written.
// Throws DocumentOpenFailure; a missing file passes (it is made).
void checkDocumentFile(const QString &path, bool keyed, bool createNew);

// A consistent copy of the open document, keyed like the original, at
// target (which must not exist yet): the one statement for which a document
// connection may attach a file. Throws SqlFailure.
void copyDocumentTo(Connection &source, const QString &target);

// A document of a newer schema than this program's is copied beside itself
// ("<name>.pre-downgrade-v<version>.<suffix>") before anything writes to it;
// the copy's path, or std::nullopt when no downgrade is pending. Throws
// DocumentOpenFailure (newerCopyFailed) when the copy cannot be made, and
// the probe's refusal when the file does not open.
[[nodiscard]] std::optional<QString> copyBeforeDowngrade(const QString &path, const DocumentKey *key);

// The file's user_version through a short connection of its own, keyed when
// a key is given and under the untrusted-file precautions; std::nullopt for a
// missing or empty file. Throws DocumentOpenFailure (or StoreStateFailure) when
// the file does not open; the connection is closed on every path.
[[nodiscard]] std::optional<int> onDiskSchemaVersion(const QString &path, const DocumentKey *key);

struct SnapshotServices {
    BackupSnapshots *backups = nullptr;
    ImportStashCleanup *importStash = nullptr;
};

// Before a schema change of an existing file (its version is 1 or more and
// not the current one): the stash scrub, then a copy under "pre-migration-v"
// or "pre-downgrade-v" and the file's version. Never throws and never stops
// the open; what went wrong is given back for the doctor to show.
[[nodiscard]] QList<OpenWarning> backupIfMigrationPending(
    const QString &path, const DocumentKey *key, const SnapshotServices &services);

struct DocumentConnectionOptions {
    std::optional<int> cacheSizeKiB = 64 * 1024;
};

// The connection of a document file: its folder created when missing, keyed
// when a key is given, and under the untrusted-file precautions before any
// statement of the store runs. Documents keep a write-ahead log ("-wal" and
// "-shm" beside the file) synced at every commit. Throws DocumentOpenFailure
// when SQLite refuses the file or would only read it.
[[nodiscard]] std::unique_ptr<Connection> openDocumentConnection(
    const QString &path, const DocumentKey *key, const DocumentConnectionOptions &options = {});

// The same, when the file is already of `version`; none when it is not, has
// none yet or does not open, and the file is then as it was: the copies a
// migration or a downgrade takes come first.
[[nodiscard]] std::unique_ptr<Connection> openDocumentConnectionAtVersion(
    const QString &path, const DocumentKey *key, int version, const DocumentConnectionOptions &options = {});

// A read-only connection of a document file that is open already, keyed
// like the document's and under the same precautions, with a page cache of
// its own: for a long read on a worker. Throws DocumentOpenFailure or
// SqlFailure.
[[nodiscard]] std::unique_ptr<Connection> openDocumentReader(
    const QString &path, const DocumentKey *key, int cacheSizeKiB);

// Folds the write-ahead log into the main file and empties it, so a byte copy
// of the main file is the whole document. Call before any such copy. Throws
// Failure when a reader of another connection holds the log.
void checkpointDocument(Connection &connection);
// The same for a closed file (a log left by a process that ended without
// closing): nothing to do when there is no log. Throws like the open.
void checkpointDocumentFile(const QString &path, const DocumentKey *key);

} // namespace tl::db
