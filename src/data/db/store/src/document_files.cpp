#include "tl_store/document_files.h"

#include "tl_core/failure.h"
#include "tl_core/message_ids.h"
#include "tl_sql/connection.h"
#include "tl_sql/sql_failure.h"
#include "tl_store/app_database.h"
#include "tl_store/document_key.h"
#include "tl_store/open_failure.h"
#include "tl_store/untrusted_file_precautions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTemporaryFile>

#include <sqlite3.h>

#include <exception>

namespace tl::db {

namespace {

// The version an open migrates a document to.
constexpr int currentSchemaVersion = AppDatabase::schemaVersion;

QString describe(const std::exception &error)
{
    return QString::fromUtf8(error.what());
}

const QByteArray plainHeader("SQLite format 3\0", 16);
// The smallest page of an SQLite file; an encrypted one is whole pages too.
constexpr qint64 smallestPage = 512;

// Random or encrypted bytes almost never pass as text for a whole page.
bool looksLikeText(const QByteArray &head)
{
    for (const char c : head) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r' && byte != '\f')
            return false;
    }
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString decoded = utf8(head);
    return !utf8.hasError();
}

// A connection under the precautions, SQLite's refusal of the file turned
// into the open's own reason.
// tl_opaque_uid(x): 1 when x is 32 lowercase hex digits, the only uids a
// document keeps. The open-time scan of every row's uid asks this; one pass
// over the bytes, where ltrim over the digit class compared each character
// with every digit.
void opaqueUidFunction(sqlite3_context *context, int, sqlite3_value **values)
{
    const int type = sqlite3_value_type(values[0]);
    bool opaque = type == SQLITE_TEXT || type == SQLITE_BLOB;
    if (opaque) {
        const unsigned char *text = sqlite3_value_text(values[0]);
        opaque = text && sqlite3_value_bytes(values[0]) == 32;
        for (int i = 0; opaque && i < 32; ++i)
            opaque = (text[i] >= '0' && text[i] <= '9') || (text[i] >= 'a' && text[i] <= 'f');
    }
    sqlite3_result_int(context, opaque ? 1 : 0);
}

std::unique_ptr<Connection> openUnderPrecautions(const QString &path, const OpenOptions &options)
{
    const bool keyed = !options.key.empty();
    std::unique_ptr<Connection> connection;
    try {
        connection = std::make_unique<Connection>(path, options);
        applyUntrustedFilePrecautions(*connection);
    } catch (const SqlFailure &error) {
        const QString detail = QStringLiteral("SQLite result %1").arg(error.code());
        switch (error.primaryCode()) {
        case result::notADatabase:
        case result::corrupt:
            throw DocumentOpenFailure(keyed ? OpenRefusal::wrongKey : OpenRefusal::notADocument, detail);
        case result::cantOpen:
            throw DocumentOpenFailure(OpenRefusal::unreadable, detail);
        case result::readOnly:
            throw DocumentOpenFailure(OpenRefusal::readOnly, detail);
        default:
            throw;
        }
    }
    return connection;
}

bool folderIsWritable(const QString &folder)
{
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".tillora-write-check-XXXXXX")));
    return probe.open();
}

// Beside the document, under the reason and a number when that name is taken.
QString copyPathBeside(const QString &path, const QString &reason)
{
    const QFileInfo info(path);
    const QString stem = info.completeBaseName() + u'.' + reason;
    const QString suffix = info.suffix().isEmpty() ? QString() : u'.' + info.suffix();
    QString candidate = info.dir().filePath(stem + suffix);
    for (int n = 2; QFileInfo::exists(candidate); ++n)
        candidate = info.dir().filePath(stem + u'-' + QString::number(n) + suffix);
    return candidate;
}

} // namespace

void checkDocumentFile(const QString &path, bool keyed, bool createNew)
{
    const QFileInfo info(path);
    if (info.exists()) {
        if (!info.isFile())
            throw DocumentOpenFailure(OpenRefusal::notADocument, QStringLiteral("not a regular file"));
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw DocumentOpenFailure(OpenRefusal::unreadable, file.errorString());
        const QByteArray head = file.read(smallestPage);
        const qint64 size = info.size();
        if (size == 0) {
            if (!createNew)
                throw DocumentOpenFailure(OpenRefusal::notADocument, QStringLiteral("an empty file"));
        } else if (head.startsWith(plainHeader)) {
            if (keyed)
                throw DocumentOpenFailure(OpenRefusal::notEncrypted);
        } else if (size < smallestPage || size % smallestPage != 0 || looksLikeText(head)) {
            throw DocumentOpenFailure(
                OpenRefusal::notADocument, QStringLiteral("%1 bytes without a database header").arg(size));
        } else if (!keyed) {
            throw DocumentOpenFailure(OpenRefusal::needsKey);
        }
        if (!info.isWritable())
            throw DocumentOpenFailure(OpenRefusal::readOnly, QStringLiteral("the file"));
    }
    // The journal and the log are made beside the file.
    const QString folder = info.absolutePath();
    if (QDir(folder).exists() && !folderIsWritable(folder))
        throw DocumentOpenFailure(OpenRefusal::readOnly, QStringLiteral("the folder"));
}

void copyDocumentTo(Connection &source, const QString &target)
{
    sqlite3 *handle = source.handle();
    // The one statement that may attach a file: the copy itself.
    const int previous = sqlite3_limit(handle, SQLITE_LIMIT_ATTACHED, 1);
    struct Restore {
        sqlite3 *handle;
        int previous;
        ~Restore() { sqlite3_limit(handle, SQLITE_LIMIT_ATTACHED, previous); }
    } restore {handle, previous};
    source.prepare("VACUUM INTO ?1").bind(1, target).execute();
}

std::optional<QString> copyBeforeDowngrade(const QString &path, const DocumentKey *key)
{
    const std::optional<int> version = onDiskSchemaVersion(path, key);
    if (!version || *version <= currentSchemaVersion)
        return std::nullopt;
    const QString target
        = copyPathBeside(path, QStringLiteral("pre-downgrade-v") + QString::number(*version));
    try {
        auto source = openUnderPrecautions(path,
            {.mode = OpenMode::readOnly,
                .key = key ? key->bytes() : std::span<const unsigned char> {},
                .cacheSizeKiB = std::nullopt,
                .statementCacheCapacity = 0});
        copyDocumentTo(*source, target);
    } catch (const std::exception &error) {
        QFile::remove(target);
        throw DocumentOpenFailure(OpenRefusal::newerCopyFailed, describe(error));
    }
    return target;
}

QString applicationSupportDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

QString documentSupportFolder()
{
    const QString folder = QDir(applicationSupportDirectory()).filePath(QStringLiteral("Tillora"));
    QDir().mkpath(folder);
    return folder;
}

QString defaultDocumentPath()
{
    return QDir(documentSupportFolder()).filePath(QStringLiteral("tillora.db"));
}

std::optional<int> onDiskSchemaVersion(const QString &path, const DocumentKey *key)
{
    const QFileInfo info(path);
    if (!info.exists() || info.size() == 0)
        return std::nullopt;
    // Read-write without create: a hot journal left by a killed writer is
    // rolled back here, where a read-only probe could only refuse the file.
    const auto probe = openUnderPrecautions(path,
        {.mode = OpenMode::readWrite,
            .key = key ? key->bytes() : std::span<const unsigned char> {},
            .cacheSizeKiB = std::nullopt,
            .statementCacheCapacity = 0});
    Statement statement = probe->prepare("PRAGMA user_version");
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
    if (!version || *version < 1 || *version == currentSchemaVersion)
        return warnings;

    if (services.importStash) {
        try {
            services.importStash->cleanBeforePreMigrationBackup(path, key);
        } catch (const std::exception &error) {
            warnings.append({OpenWarning::Kind::stashCleanupFailed, describe(error)});
        }
    }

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
    if (!copy) {
        warnings.append({OpenWarning::Kind::snapshotFailed,
            services.backups ? reason + QStringLiteral(": the copy could not be made")
                             : reason + QStringLiteral(": there is no backup method")});
    }
    return warnings;
}

namespace {

// What every document connection is set to once its file has opened.
std::unique_ptr<Connection> finishDocumentConnection(std::unique_ptr<Connection> connection)
{
    // SQLite falls back to reading a file it may not write.
    if (sqlite3_db_readonly(connection->handle(), "main") == 1)
        throw DocumentOpenFailure(OpenRefusal::readOnly, QStringLiteral("opened read-only"));
    // A write-ahead log lets readers go on while a write commits, and FULL
    // syncs the log at every commit, so a committed edit survives a power cut.
    Statement mode = connection->prepare("PRAGMA journal_mode=WAL");
    const QString journal = mode.step() ? mode.columnText(0) : QString();
    mode.reset();
    if (journal != u"wal" && journal != u"memory")
        throw SqlFailure(result::cantOpen, QStringLiteral("journal_mode=WAL answered \"%1\"").arg(journal));
    connection->exec("PRAGMA synchronous=FULL");
    const int rc = sqlite3_create_function_v2(connection->handle(), "tl_opaque_uid", 1,
        SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr, opaqueUidFunction, nullptr, nullptr,
        nullptr);
    if (rc != SQLITE_OK)
        throw SqlFailure(rc, QStringLiteral("tl_opaque_uid was not registered"));
    return connection;
}

OpenOptions documentOpenOptions(const DocumentKey *key, const DocumentConnectionOptions &options)
{
    return {
        .key = key ? key->bytes() : std::span<const unsigned char> {}, .cacheSizeKiB = options.cacheSizeKiB};
}

} // namespace

std::unique_ptr<Connection> openDocumentConnection(
    const QString &path, const DocumentKey *key, const DocumentConnectionOptions &options)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir(folder).exists() && !QDir().mkpath(folder))
        throw Failure(FailureReason::io, msg::storeFolderNotCreated());
    return finishDocumentConnection(openUnderPrecautions(path, documentOpenOptions(key, options)));
}

std::unique_ptr<Connection> openDocumentConnectionAtVersion(
    const QString &path, const DocumentKey *key, int version, const DocumentConnectionOptions &options)
{
    const QFileInfo info(path);
    if (!info.exists() || info.size() == 0)
        return nullptr;
    std::unique_ptr<Connection> connection;
    try {
        // Read before the connection is set up for the store: a file of
        // another version is left exactly as it was for its copies.
        connection = openUnderPrecautions(path, documentOpenOptions(key, options));
        Statement statement = connection->prepare("PRAGMA user_version");
        if (!statement.step() || statement.columnKind(0) != ValueKind::integer
            || statement.columnInt64(0) != version)
            return nullptr;
    } catch (const std::exception &) {
        return nullptr;
    }
    return finishDocumentConnection(std::move(connection));
}

std::unique_ptr<Connection> openDocumentReader(const QString &path, const DocumentKey *key, int cacheSizeKiB)
{
    return openUnderPrecautions(path,
        {.mode = OpenMode::readOnly,
            .key = key ? key->bytes() : std::span<const unsigned char> {},
            .cacheSizeKiB = cacheSizeKiB,
            .statementCacheCapacity = 4});
}

void checkpointDocument(Connection &connection)
{
    // TRUNCATE also empties the log file, so the main file alone is the
    // whole document until the next write.
    Statement statement = connection.prepare("PRAGMA wal_checkpoint(TRUNCATE)");
    if (!statement.step() || statement.columnInt64(0) != 0)
        throw SqlFailure(result::busy, QStringLiteral("wal_checkpoint(TRUNCATE) could not finish"));
}

void checkpointDocumentFile(const QString &path, const DocumentKey *key)
{
    if (!QFileInfo::exists(path + QStringLiteral("-wal")))
        return;
    Connection connection(path,
        {.mode = OpenMode::readWrite,
            .key = key ? key->bytes() : std::span<const unsigned char> {},
            .cacheSizeKiB = std::nullopt,
            .statementCacheCapacity = 0});
    applyUntrustedFilePrecautions(connection);
    checkpointDocument(connection);
}

} // namespace tl::db
