/*
 * Replaces raw XML stored by an import in the settings table with its converted payload, then
 * compacts the file so that the old text does not linger in unused pages. StashCleanup decides the
 * steps, and RawStashDocument carries them out in SQL on a bare connection. The marker moves from
 * absent to rewritten to done, so a run that stops after the rewrite resumes at the compaction.
 * The functions at the end work from a path: they probe the file, clean it on a worker thread and
 * collect failures until someone takes them.
 */
#include "tl_data_import/import_stash_cleanup.h"

#include "compact_file.h"
#include "short_lived.h"
#include "tl_core/failure.h"
#include "tl_models/legacy_import/legacy_document.h"
#include "tl_models/legacy_import/legacy_xml.h"
#include "tl_models/legacy_import/stash_credentials.h"
#include "tl_sql/connection.h"
#include "tl_sql/statement.h"
#include "tl_store/document_key.h"
#include "tl_store/untrusted_file_precautions.h"

#include <QFileInfo>
#include <QMutex>

#include <sqlite3.h>

#include <string>

namespace tl {

namespace {

// Reads only the first 64 characters, enough to recognise XML without fetching the whole payload.
constexpr std::string_view kHeadSql = "SELECT substr(value, 1, 64) AS head FROM settings WHERE key = ?";

QString payloadKey()
{
    return QStringLiteral("legacy_import_payload_v1");
}

QString markerKey()
{
    return QString::fromLatin1(kStashScrubbedKey);
}

bool headIsXml(const std::optional<QString> &head)
{
    return legacyTextBeginsWith(head.value_or(QString()), QLatin1Char('<'));
}

struct QuickCheckFailed : std::runtime_error {
    QuickCheckFailed()
        : std::runtime_error("quick_check did not answer ok")
    {
    }
};

std::unique_ptr<db::Connection> openFile(
    const QString &path, db::OpenMode mode, std::span<const unsigned char> key)
{
    auto connection = std::make_unique<db::Connection>(
        path, db::OpenOptions {.mode = mode, .key = key, .cacheSizeKiB = std::nullopt, .statementCacheCapacity = 8});
    // Applied before the connection is handed out, so callers of openFile cannot run a statement
    // ahead of the precautions.
    db::applyUntrustedFilePrecautions(*connection);
    return connection;
}

// Guards g_failures, which is filled by cleanBeforePreMigrationBackup and emptied by
// takePreMigrationCleanupFailures.
QMutex g_failuresMutex;
QStringList g_failures;

} // namespace

std::optional<QString> RawStashDocument::setting(const QString &key)
{
    db::Statement statement = m_connection.prepare("SELECT value FROM settings WHERE key = ?");
    statement.bind(1, key);
    if (!statement.step())
        return std::nullopt;
    return statement.columnOptionalText(0);
}

std::optional<QString> RawStashDocument::stashHead()
{
    db::Statement statement = m_connection.prepare(kHeadSql);
    statement.bind(1, payloadKey());
    if (!statement.step())
        return std::nullopt;
    // A missing row gives nullopt, while a row holding NULL gives an empty text; setting() returns
    // nullopt for both.
    return statement.columnOptionalText(0).value_or(QString());
}

int RawStashDocument::secureDelete()
{
    db::Statement statement = m_connection.prepare("PRAGMA secure_delete");
    // SQLite answers 0, 1 or 2 (fast), so the mode is kept as a number and can be restored
    // exactly.
    return statement.step() ? int(statement.columnInt64(0)) : 0;
}

void RawStashDocument::setSecureDelete(int value)
{
    m_connection.exec("PRAGMA secure_delete = " + std::to_string(value));
}

void RawStashDocument::upsert(const QString &key, const QString &value)
{
    // ON CONFLICT(key) requires a unique constraint or primary key on settings.key.
    db::Statement statement = m_connection.prepare(
        "INSERT INTO settings (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value");
    statement.bind(1, key);
    statement.bind(2, value);
    statement.execute();
}

void RawStashDocument::rewrite(const QString &payload)
{
    // IMMEDIATE takes the write lock at once, so a competing writer shows up before anything is
    // changed. It stands outside the try because a failed BEGIN leaves nothing to roll back.
    m_connection.exec("BEGIN IMMEDIATE");
    try {
        upsert(payloadKey(), payload);
        // Committed together with the payload, so the marker never says rewritten while the old
        // XML is still in the row.
        upsert(markerKey(), QStringLiteral("rewritten"));
        m_connection.exec("COMMIT");
    } catch (...) {
        try {
            m_connection.exec("ROLLBACK");
        } catch (...) {
            // The rewrite's own failure is the one to tell.
        }
        throw;
    }
}

void RawStashDocument::setMarker(const QString &marker)
{
    upsert(markerKey(), marker);
}

void RawStashDocument::compact()
{
    detail::compactDocumentFile(m_connection);
}

void detail::compactDocumentFile(db::Connection &connection)
{
    // sqlite3_limit returns the previous value, which is put back on both the normal and the
    // failing path.
    const int attached = sqlite3_limit(connection.handle(), SQLITE_LIMIT_ATTACHED, 1);
    try {
        connection.exec("VACUUM");
    } catch (...) {
        sqlite3_limit(connection.handle(), SQLITE_LIMIT_ATTACHED, attached);
        throw;
    }
    sqlite3_limit(connection.handle(), SQLITE_LIMIT_ATTACHED, attached);
    // In WAL mode the rebuilt pages go to the log first. TRUNCATE asks for them to be moved into
    // the main file and the log cut to zero length.
    db::Statement checkpoint = connection.prepare("PRAGMA wal_checkpoint(TRUNCATE)");
    while (checkpoint.step()) {
    }
}

QString convertStoredXmlStash(const QString &xml)
{
    try {
        return legacyStashPayload(readLegacyXml(xml), xml);
    } catch (const FormatFailure &) {
        // XML that cannot be read is replaced by an empty text instead of being kept; other
        // exceptions go on to the caller.
        return QString();
    }
}

QString convertStoredXmlStashOnWorker(const QString &xml)
{
    return detail::onShortLivedThread([xml] { return convertStoredXmlStash(xml); });
}

// The marker outranks the content. After "rewritten" the head is no longer XML, yet compaction is
// still owed, so the answer is true; the head decides only when neither marker value is present.
bool stashCleanupDue(const std::optional<QString> &head, const std::optional<QString> &marker)
{
    if (marker == QStringLiteral("done"))
        return false;
    if (marker == QStringLiteral("rewritten"))
        return true;
    return headIsXml(head);
}

StashCleanup::StashCleanup(StashDocument &document, Compact compact, Convert convert)
    : m_document(document)
    , m_compact(compact ? std::move(compact) : Compact([this] { m_document.compact(); }))
    , m_convert(convert ? std::move(convert) : Convert(convertStoredXmlStashOnWorker))
{
}

StashScrubResult StashCleanup::run()
{
    QString stage = QStringLiteral("marker");
    bool rewrote = false;
    try {
        const std::optional<QString> marker = m_document.setting(markerKey());
        if (marker == QStringLiteral("done"))
            return StashScrubResult::nothingToDo;
        if (marker != QStringLiteral("rewritten")) {
            stage = QStringLiteral("probe");
            if (!headIsXml(m_document.stashHead()))
                return StashScrubResult::nothingToDo;
            stage = QStringLiteral("read");
            const std::optional<QString> payload = m_document.setting(payloadKey());
            if (!payload)
                return StashScrubResult::nothingToDo;
            stage = QStringLiteral("convert");
            // Conversion comes before any write, so if it throws, the stored payload is still as
            // it was.
            const QString converted = m_convert(*payload);
            stage = QStringLiteral("rewrite");
            const int previous = m_document.secureDelete();
            // Makes SQLite overwrite deleted content with zeros while the XML is being replaced.
            // The previous mode is restored whether or not the rewrite succeeds.
            m_document.setSecureDelete(1);
            try {
                m_document.rewrite(converted);
            } catch (...) {
                try {
                    m_document.setSecureDelete(previous);
                } catch (...) {
                    // The rewrite's failure is the one to tell.
                }
                throw;
            }
            m_document.setSecureDelete(previous);
            rewrote = true;
        }
        stage = QStringLiteral("compact");
        m_compact();
        stage = QStringLiteral("mark");
        // Set only after compaction has returned. If that throws, the marker stays at rewritten
        // and the next run goes straight to compacting, ending as compactedOnly.
        m_document.setMarker(QStringLiteral("done"));
        m_failure.reset();
        return rewrote ? StashScrubResult::cleaned : StashScrubResult::compactedOnly;
    } catch (const std::exception &error) {
        m_failure = stage + QStringLiteral(": ") + detail::errorTypeName(error);
    } catch (...) {
        m_failure = stage + QStringLiteral(": unknown");
    }
    return StashScrubResult::failed;
}

StashFileProbe probeImportStash(const QString &path, std::span<const unsigned char> key)
{
    try {
        const QFileInfo file(path);
        if (!file.exists() || file.size() == 0)
            return StashFileProbe::notDue;
        try {
            const auto connection = openFile(path, db::OpenMode::readOnly, key);
            RawStashDocument document(*connection);
            return stashCleanupDue(document.stashHead(), document.setting(markerKey())) ? StashFileProbe::due
                                                                                         : StashFileProbe::notDue;
        } catch (...) {
            // A file that cannot be opened or read is reported as unknown, not as notDue, so
            // callers can tell the two apart.
            return StashFileProbe::unknown;
        }
    } catch (...) {
        return StashFileProbe::unknown;
    }
}

bool importStashNeedsCleaning(const QString &path, std::span<const unsigned char> key)
{
    // Unknown counts as no here, so cleanImportStashBeforeBackup leaves such a file alone and
    // reports no failure.
    return probeImportStash(path, key) == StashFileProbe::due;
}

// Returns nullopt both when nothing was due and when the cleanup succeeded; a text means failure
// and names the stage and error type.
std::optional<QString> cleanImportStashBeforeBackup(const QString &path, std::span<const unsigned char> key)
{
    try {
        if (!importStashNeedsCleaning(path, key))
            return std::nullopt;
        // Only the path and a guarded copy of the key cross; the copy is
        // wiped when the worker's job ends.
        auto keyCopy = key.empty() ? nullptr : std::make_shared<db::DocumentKey>(key);
        return detail::onShortLivedThread([path, keyCopy]() -> std::optional<QString> {
            const auto connection = openFile(
                path, db::OpenMode::readWrite, keyCopy ? keyCopy->bytes() : std::span<const unsigned char> {});
            // The key is needed only for opening, so the copy is wiped before the longer work
            // begins.
            if (keyCopy)
                keyCopy->wipe();
            try {
                db::Statement check = connection->prepare("PRAGMA quick_check");
                QStringList rows;
                while (check.step())
                    rows << check.columnText(0);
                // An intact database answers with the single row "ok". Comparing the whole list
                // also rejects an empty answer, and nothing is rewritten in a file that fails.
                if (rows != QStringList {QStringLiteral("ok")})
                    return QStringLiteral("quick_check: QuickCheckFailed");
            } catch (const std::exception &error) {
                return QStringLiteral("quick_check: ") + detail::errorTypeName(error);
            }
            RawStashDocument document(*connection);
            // The empty Compact selects the default. The direct converter is passed because this
            // already runs on a worker, where the default would start another thread.
            StashCleanup cleanup(document, {}, convertStoredXmlStash);
            if (cleanup.run() == StashScrubResult::failed)
                return cleanup.failure();
            return std::nullopt;
        });
    } catch (const std::exception &error) {
        return QStringLiteral("open: ") + detail::errorTypeName(error);
    } catch (...) {
        return QStringLiteral("open: unknown");
    }
}

void cleanBeforePreMigrationBackup(const QString &path, std::span<const unsigned char> key)
{
    // A failure does not reach the caller; it is queued.
    if (const auto failure = cleanImportStashBeforeBackup(path, key)) {
        const QMutexLocker lock(&g_failuresMutex);
        g_failures.append(*failure);
    }
}

QStringList takePreMigrationCleanupFailures()
{
    const QMutexLocker lock(&g_failuresMutex);
    // Reading and emptying happen under one lock, so each failure is handed out once.
    return std::exchange(g_failures, QStringList());
}

} // namespace tl
