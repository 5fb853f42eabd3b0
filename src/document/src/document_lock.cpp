/*
 * Marks a document as in use through a single row in a table inside the document itself. acquire
 * reads the row and judges its holder by computer and by process; claim then checks the row again
 * and writes this process into it, all within one transaction. isHeldByAnother asks the same
 * question without claiming, and release deletes the row. Each of these opens its own short-lived
 * connection. A random id stored in a file tells computers apart, with the host name as the
 * fallback.
 */
#include "tl_document/document_lock.h"

#include "tl_core/swallowed.h"
#include "tl_document/process_probe.h"

#include "tl_core/io/atomic_write.h"
#include "tl_core/io_failure.h"
#include "tl_core/time/clock.h"
#include "tl_core/message_ids.h"
#include "tl_sql/connection.h"
#include "tl_sql/sql_failure.h"
#include "tl_store/untrusted_file_precautions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QSet>

#include <array>
#include <exception>

namespace tl::document {

namespace {
Q_LOGGING_CATEGORY(lcDocumentLock, "DocumentLock")
} // namespace
namespace {

Message lockedMessage(const std::optional<QString> &host, bool livenessUnknown)
{
    // A known host wins over the liveness flag, as it tells the user where to look.
    if (host)
        return msg::documentLockedOnHost(*host);
    if (livenessUnknown)
        return msg::documentLockedUnknown();
    return msg::documentLockedHere();
}

bool isBusy(const db::SqlFailure &error)
{
    // The codes are asked first; the message text catches a failure that speaks of a lock but
    // carries another code.
    if (error.primaryCode() == db::result::busy || error.primaryCode() == db::result::locked)
        return true;
    const QString text = error.sqliteMessage().toLower();
    return text.contains(QLatin1String("database is locked")) || text.contains(QLatin1String("busy"))
        || text.contains(QLatin1String("locked"));
}

// The lock's own connection to the file: the key first, then the precautions.
std::unique_ptr<db::Connection> openDirect(const QString &path, std::span<const unsigned char> key)
{
    auto connection = std::make_unique<db::Connection>(path,
        db::OpenOptions {.mode = db::OpenMode::readWrite,
            .key = key,
            .cacheSizeKiB = std::nullopt,
            .statementCacheCapacity = 0});
    db::applyUntrustedFilePrecautions(*connection);
    return connection;
}

void ensureTable(db::Connection &c)
{
    // The CHECK on the primary key allows no id but 0, so the table can hold one holder at most.
    c.exec("CREATE TABLE IF NOT EXISTS _tl_document_lock (id INTEGER PRIMARY KEY CHECK (id = 0), pid INTEGER "
           "NOT "
           "NULL, opened_at TEXT NOT NULL)");
    // SQLite's ADD COLUMN has no "if not exists" form, so the present columns are read first. The
    // inner scope ends that statement before the table is altered.
    QSet<QString> columns;
    {
        db::Statement s = c.prepare("SELECT name FROM pragma_table_info('_tl_document_lock')");
        while (s.step())
            columns.insert(s.columnText(0));
    }
    // Rows of earlier versions gain the columns on their first claim, in this order.
    static constexpr std::array<std::pair<const char *, const char *>, 4> added {{
        {"hostname", "ALTER TABLE _tl_document_lock ADD COLUMN hostname TEXT"},
        {"os", "ALTER TABLE _tl_document_lock ADD COLUMN os TEXT"},
        {"machine_id", "ALTER TABLE _tl_document_lock ADD COLUMN machine_id TEXT"},
        {"image", "ALTER TABLE _tl_document_lock ADD COLUMN image TEXT"},
    }};
    for (const auto &[name, sql] : added)
        if (!columns.contains(QLatin1String(name)))
            c.exec(sql);
}

struct LockRow {
    std::optional<qint64> pid;
    std::optional<QString> host;
    std::optional<QString> machine;
    std::optional<QString> image;
};

// isHeldByAnother reads without calling ensureTable first, so it leaves out the image column,
// which an older table may not have yet.
std::optional<LockRow> readRow(db::Connection &c, bool withImage)
{
    db::Statement s
        = c.prepare(withImage ? "SELECT pid, hostname, machine_id, image FROM _tl_document_lock WHERE id = 0"
                              : "SELECT pid, hostname, machine_id FROM _tl_document_lock WHERE id = 0");
    if (!s.step())
        return std::nullopt;
    LockRow row {s.columnOptionalInt64(0), s.columnOptionalText(1), s.columnOptionalText(2), std::nullopt};
    if (withImage)
        row.image = s.columnOptionalText(3);
    return row;
}

} // namespace

// The base class is built before the members, so the path and the host are still intact for its
// texts when the members then move them.
DocumentLockedFailure::DocumentLockedFailure(
    QString path, std::optional<QString> heldByHost, bool livenessUnknown)
    : Failure(FailureReason::io, lockedMessage(heldByHost, livenessUnknown),
          // For the log: the path and what the lock row said.
          QStringLiteral("document locked (%1, heldByHost: %2, livenessUnknown: %3)")
              .arg(path, heldByHost.value_or(QStringLiteral("null")),
                  livenessUnknown ? QStringLiteral("true") : QStringLiteral("false")))
    , m_path(std::move(path))
    , m_heldByHost(std::move(heldByHost))
    , m_livenessUnknown(livenessUnknown)
{
}

MachineIdentity::MachineIdentity(QString supportDirectory)
    : m_path(QDir(supportDirectory).filePath(QStringLiteral(".tl_machine_id")))
{
}

std::optional<QString> MachineIdentity::id()
{
    const std::lock_guard guard(m_mutex);
    if (m_loaded)
        return m_id;
    // Set before the attempt, so a failure is not tried again: later calls return no id for as
    // long as this object lives.
    m_loaded = true;
    try {
        QFile file(m_path);
        if (file.exists()) {
            if (!file.open(QIODevice::ReadOnly))
                return std::nullopt;
            const QString text = QString::fromUtf8(file.readAll()).trimmed();
            // A file with nothing but white space counts as having no id and is written anew.
            if (!text.isEmpty()) {
                m_id = text;
                return m_id;
            }
        }
        std::array<quint32, 4> words {};
        QRandomGenerator::system()->fillRange(words.data(), words.size());
        // Four 32-bit words are 16 bytes, written as 32 hex digits.
        const QString fresh
            = QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(words.data()), 16).toHex());
        QDir().mkpath(QFileInfo(m_path).absolutePath());
        writeFileAtomically(m_path, fresh);
        // Taken over only after it was written. An id that was not stored would differ at the next
        // start and make this computer's own row look foreign.
        m_id = fresh;
    } catch (const std::exception &) {
        m_id.reset();
    }
    return m_id;
}

DocumentLock::DocumentLock(ProcessProbe &probe, MachineIdentity &machine, Clock &clock)
    : m_probe(probe)
    , m_machine(machine)
    , m_clock(clock)
{
}

bool DocumentLock::onOtherComputer(const std::optional<QString> &rowMachine,
    const std::optional<QString> &rowHost, const std::optional<QString> &ownMachine) const
{
    // Equal machine ids mean the same computer even when the host was renamed.
    if (rowMachine && ownMachine)
        return *rowMachine != *ownMachine;
    // A row without a host, where the ids cannot decide, is taken as local, which leaves the
    // decision to the process probe.
    if (!rowHost)
        return false;
    const auto ownHost = m_probe.hostName();
    // When the own host name is unknown, the row counts as foreign, because its process id could
    // not be judged here.
    return !ownHost || *ownHost != *rowHost;
}

// Throws DocumentLockedFailure when another holder stands in the way. Forcing helps only where the
// probe cannot tell whether the process lives; a live process or another computer still refuses.
void DocumentLock::acquire(
    const QString &path, std::span<const unsigned char> key, bool forceIfLivenessUnknown, ClaimWitness *witness)
{
    if (!QFileInfo::exists(path)) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        // SQLite takes an empty file for a new database, so creating one is enough for the open
        // that follows.
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            throw FilePermissionFailure();
    }
    const auto machineId = m_machine.id();
    auto connection = openDirect(path, key);
    try {
        // Gives another connection up to three seconds to finish its write before SQLite reports
        // busy.
        connection->exec("PRAGMA busy_timeout=3000;");
        ensureTable(*connection);
        const auto row = readRow(*connection, true);
        std::optional<qint64> stale;
        // No row, a row without a process id or one with this process's own id is no obstacle, so
        // claiming again simply renews the row.
        if (row && row->pid && *row->pid != m_probe.ownPid()) {
            // A process id means nothing on another computer, so it is not probed and the row is
            // respected as it stands.
            if (onOtherComputer(row->machine, row->host, machineId))
                throw DocumentLockedFailure(path, row->host, false);
            switch (m_probe.isAlive(*row->pid, row->image)) {
            case Liveness::alive:
                throw DocumentLockedFailure(path, std::nullopt, false);
            case Liveness::unknown:
                if (!forceIfLivenessUnknown)
                    throw DocumentLockedFailure(path, std::nullopt, true);
                break;
            case Liveness::dead:
                break;
            }
            // Remembers which holder was judged replaceable, so that claim replaces that one and
            // no other.
            stale = *row->pid;
        }
        claim(*connection, path, stale, machineId, witness);
    } catch (const db::SqlFailure &error) {
        // A file that stays busy is in use by another connection, so it is reported as locked
        // rather than as a database error.
        if (isBusy(error))
            throw DocumentLockedFailure(path, std::nullopt, false);
        throw;
    }
}

void DocumentLock::claim(db::Connection &c, const QString &path, std::optional<qint64> stalePid,
    const std::optional<QString> &machineId, ClaimWitness *witness)
{
    // IMMEDIATE takes the write lock at once, so no other connection can change the row between
    // the check below and the insert.
    c.exec("BEGIN IMMEDIATE;");
    try {
        // This connection's own commit leaves its version as it is: any
        // change after this is another connection's.
        std::optional<qint64> version;
        if (witness) {
            try {
                db::Statement s = c.prepare("PRAGMA data_version");
                if (s.step())
                    version = s.columnInt64(0);
            } catch (const std::exception &) {
                // Not known: the witness hears that something else committed.
                version.reset();
            }
            // Called while the write lock is held and before the row is written.
            witness->claimHeld();
        }
        const qint64 own = m_probe.ownPid();
        {
            db::Statement s = c.prepare("SELECT pid FROM _tl_document_lock WHERE id = 0");
            if (s.step()) {
                const auto pid = s.columnOptionalInt64(0);
                // Someone claimed the file between the decision and now.
                if (pid && *pid != own && pid != stalePid)
                    throw DocumentLockedFailure(path, std::nullopt, false);
            }
        }
        db::Statement insert
            = c.prepare("INSERT OR REPLACE INTO _tl_document_lock (id, pid, opened_at, hostname, "
                        "os, machine_id, image) VALUES (0, ?, ?, ?, ?, ?, ?)");
        insert.bind(1, own)
            .bind(2, m_clock.now().toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")))
            .bind(3, m_probe.hostName())
            .bind(4, m_probe.osName())
            .bind(5, machineId)
            .bind(6, m_probe.ownImage());
        insert.execute();
        c.exec("COMMIT;");
        // The callback refers to the connection that acquire closes when it returns, so the
        // witness must not keep it beyond that. It answers true only if the version was read
        // before and is still the same.
        if (witness)
            witness->claimCommitted([&c, version] {
                db::Statement s = c.prepare("PRAGMA data_version");
                return version && s.step() && s.columnInt64(0) == *version;
            });
    } catch (...) {
        try {
            c.exec("ROLLBACK;");
        } catch (...) {
            // The failure that led here is the one to report.
            logSwallowed(lcDocumentLock(), "rolling back the lock's claim");
        }
        throw;
    }
}

// Unlike acquire, this creates neither the file nor the table. False also stands for a missing
// file and for a check that failed.
bool DocumentLock::isHeldByAnother(const QString &path, std::span<const unsigned char> key) noexcept
{
    try {
        if (!QFileInfo::exists(path))
            return false;
        const auto machineId = m_machine.id();
        auto connection = openDirect(path, key);
        {
            db::Statement s
                = connection->prepare("SELECT name FROM sqlite_master WHERE type='table' AND name = ?");
            s.bind(1, QStringLiteral("_tl_document_lock"));
            // A document that was never claimed has no such table, and reading the row would fail.
            if (!s.step())
                return false;
        }
        const auto row = readRow(*connection, false);
        if (!row || !row->pid || *row->pid == m_probe.ownPid())
            return false;
        if (onOtherComputer(row->machine, row->host, machineId))
            return true;
        // No image here: a reused process id counts as holding the file.
        return m_probe.isAlive(*row->pid, std::nullopt) != Liveness::dead;
    } catch (...) {
        return false;
    }
}

// The row is deleted whichever process it names, so call this only for a document that this
// process has claimed.
void DocumentLock::release(const QString &path, std::span<const unsigned char> key) noexcept
{
    try {
        if (!QFileInfo::exists(path))
            return;
        auto connection = openDirect(path, key);
        connection->exec("DELETE FROM _tl_document_lock WHERE id = 0");
    } catch (...) {
        // A lock left behind is taken over as stale by the next open.
        logSwallowed(lcDocumentLock(), "releasing the lock");
    }
}

} // namespace tl::document
