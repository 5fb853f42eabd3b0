/*
 * Opens SQLite document files and guards the moments around a schema change. Before a document is
 * migrated, its stored version is probed through a short-lived read-only connection, and if it
 * differs from the current one the write-ahead log is folded in and a copy is taken. Failures in
 * that stage come back as warnings, while opening and checkpointing throw. The backup step has to
 * run before anything changes the stored version, as that number alone decides whether a copy is
 * made.
 */
#include "tl_store/connection.h"

#include "tl_core/failure.h"
#include "tl_sql/connection.h"
#include "tl_sql/sql_error.h"
#include "tl_store/document_key.h"
#include "tl_store/untrusted_file_precautions.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <exception>

namespace tl::db {

namespace {

// Compared with the file's user_version; raising it makes files with the old number count as
// pending and triggers a copy.
constexpr int currentSchemaVersion = 43;

QString describe(const std::exception &error)
{
    return QString::fromUtf8(error.what());
}

} // namespace

// Creates the folder if needed on each call, so callers can use the path without preparing it.
QString documentSupportFolder()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    const QString folder = QDir(base).filePath(QStringLiteral("Tillora"));
    QDir().mkpath(folder);
    return folder;
}

QString defaultDocumentPath()
{
    return QDir(documentSupportFolder()).filePath(QStringLiteral("tillora.db"));
}

// Gives no version for a missing or empty file, which has nothing to protect, and throws if the
// file cannot be opened or read. A null key is passed on as an empty span.
std::optional<int> onDiskSchemaVersion(const QString &path, const DocumentKey *key)
{
    const QFileInfo info(path);
    if (!info.exists() || info.size() == 0)
        return std::nullopt;
    // Read-only mode keeps the probe from creating or changing the document it inspects.
    Connection probe(path,
        {.mode = OpenMode::readOnly,
            .key = key ? key->bytes() : std::span<const unsigned char> {},
            .cacheSizeKiB = std::nullopt,
            .statementCacheCapacity = 0});
    applyUntrustedFilePrecautions(probe);
    Statement statement = probe.prepare("PRAGMA user_version");
    if (!statement.step() || statement.columnKind(0) != ValueKind::integer)
        return std::nullopt;
    return static_cast<int>(statement.columnInt64(0));
}

QList<OpenWarning> backupIfMigrationPending(
    const QString &path, const DocumentKey *key, const SnapshotServices &services)
{
    QList<OpenWarning> warnings;
    std::optional<int> version;
    try {
        version = onDiskSchemaVersion(path, key);
    } catch (const std::exception &error) {
        // The open goes on and reports the file's own error at its first
        // statement; what must not go unseen is that no copy was taken.
        warnings.append({OpenWarning::Kind::versionProbeFailed, describe(error)});
        return warnings;
    }
    // SQLite reports 0 when user_version was never set, so such a file is skipped like a missing
    // one. A version above the current one does go on, because a downgrade needs a copy as well.
    if (!version || *version < 1 || *version == currentSchemaVersion)
        return warnings;

    // Runs ahead of the copy so that the copy is taken from the cleaned file. A failure here only
    // adds a warning, since a copy without the cleanup is still worth having.
    if (services.importStash) {
        try {
            services.importStash->cleanBeforePreMigrationBackup(path, key);
        } catch (const std::exception &error) {
            warnings.append({OpenWarning::Kind::stashCleanupFailed, describe(error)});
        }
    }

    // With 43 as current, version 41 gives "pre-migration-v41" and version 44 gives
    // "pre-downgrade-v44".
    const QString reason = (*version < currentSchemaVersion ? QStringLiteral("pre-migration-v")
                                                            : QStringLiteral("pre-downgrade-v"))
        + QString::number(*version);
    std::optional<QString> copy;
    if (services.backups) {
        // The copy takes the main file's bytes only; a write-ahead log left
        // by a process that died must be folded in first or the copy lacks
        // committed edits.
        try {
            checkpointDocumentFile(path, key);
        } catch (const std::exception &error) {
            warnings.append(
                {OpenWarning::Kind::snapshotFailed, reason + QStringLiteral(": ") + describe(error)});
            return warnings;
        }
        try {
            copy = services.backups->snapshotFile(path, reason);
        } catch (const std::exception &error) {
            warnings.append(
                {OpenWarning::Kind::snapshotFailed, reason + QStringLiteral(": ") + describe(error)});
            return warnings;
        }
    }
    // Reached without a copy in two cases, told apart in the message: no backup service was given,
    // or the service returned nothing without throwing.
    if (!copy) {
        warnings.append({OpenWarning::Kind::snapshotFailed,
            services.backups ? reason + QStringLiteral(": the copy could not be made")
                             : reason + QStringLiteral(": there is no backup method")});
    }
    return warnings;
}

// Creates the document's folder if missing, then returns a connection in write-ahead mode. Key and
// cache size come from the caller.
std::unique_ptr<Connection> openDocumentConnection(
    const QString &path, const DocumentKey *key, const DocumentConnectionOptions &options)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir(folder).exists() && !QDir().mkpath(folder))
        throw Failure(FailureReason::io, QStringLiteral("The folder of the document could not be created."));
    auto connection = std::make_unique<Connection>(path,
        OpenOptions {.key = key ? key->bytes() : std::span<const unsigned char> {},
            .cacheSizeKiB = options.cacheSizeKiB});
    applyUntrustedFilePrecautions(*connection);
    // A write-ahead log lets readers go on while a write commits, and FULL
    // syncs the log at every commit, so a committed edit survives a power cut.
    Statement mode = connection->prepare("PRAGMA journal_mode=WAL");
    const QString journal = mode.step() ? mode.columnText(0) : QString();
    mode.reset();
    if (journal != u"wal" && journal != u"memory")
        throw SqlError(result::cantOpen, QStringLiteral("journal_mode=WAL answered \"%1\"").arg(journal));
    connection->exec("PRAGMA synchronous=FULL");
    return connection;
}

void checkpointDocument(Connection &connection)
{
    // TRUNCATE also empties the log file, so the main file alone is the
    // whole document until the next write.
    Statement statement = connection.prepare("PRAGMA wal_checkpoint(TRUNCATE)");
    // The first column is the busy flag: non-zero means another connection kept the checkpoint
    // from finishing, so the log may still hold edits the main file lacks.
    if (!statement.step() || statement.columnInt64(0) != 0)
        throw SqlError(result::busy, QStringLiteral("wal_checkpoint(TRUNCATE) could not finish"));
}

// Folds in the log of a document that is not open here. Without a "-wal" file beside it there is
// nothing to fold, and the document is not opened at all.
void checkpointDocumentFile(const QString &path, const DocumentKey *key)
{
    if (!QFileInfo::exists(path + QStringLiteral("-wal")))
        return;
    // Needs write access, unlike the version probe, because a checkpoint copies pages from the log
    // into the main file.
    Connection connection(path,
        {.mode = OpenMode::readWrite,
            .key = key ? key->bytes() : std::span<const unsigned char> {},
            .cacheSizeKiB = std::nullopt,
            .statementCacheCapacity = 0});
    applyUntrustedFilePrecautions(connection);
    checkpointDocument(connection);
}

} // namespace tl::db
