#include "tl_sql/connection.h"
#include "tl_sql/small_cache_scope.h"

#include "tl_core/crypto/sodium.h"
#include "tl_secrets/secret_bytes.h"
#include "tl_sql/sql_failure.h"
#include "tl_sql/watched_query.h"

#include <QLoggingCategory>
#include <QThread>

#include <sodium.h>
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <stdexcept>

namespace tl::db {

namespace {

Q_LOGGING_CATEGORY(lcConnection, "Connection")

constexpr std::size_t rawKeySize = 32;

int openFlags(OpenMode mode)
{
    // One thread owns the connection, so SQLite's own mutexes buy nothing.
    int flags = SQLITE_OPEN_NOMUTEX;
    switch (mode) {
    case OpenMode::readOnly:
        return flags | SQLITE_OPEN_READONLY;
    case OpenMode::readWrite:
        return flags | SQLITE_OPEN_READWRITE;
    case OpenMode::readWriteCreate:
        return flags | SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    }
    return flags | SQLITE_OPEN_READWRITE;
}

// Hands the raw key to SQLCipher in its "x'<hex>'" form. The text is built
// in guarded memory and wiped when it is freed; it goes through the key call
// rather than a PRAGMA, so it never passes the SQL parser or a trace hook.
int applyRawKey(sqlite3 *db, std::span<const unsigned char> key)
{
    const std::size_t hexSize = key.size() * 2;
    const std::size_t textSize = hexSize + 3; // x ' hex '
    SecretBytes room = SecretBytes::zeroed(textSize + 1);
    auto *text = reinterpret_cast<char *>(room.writableData());
    text[0] = 'x';
    text[1] = '\'';
    sodium_bin2hex(text + 2, hexSize + 1, key.data(), key.size());
    text[2 + hexSize] = '\'';
    text[textSize] = '\0';
    return sqlite3_key_v2(db, "main", text, static_cast<int>(textSize));
}

} // namespace

namespace {
constexpr int busyTimeoutMs = 5000;
} // namespace

Connection::Connection(const QString &path, const OpenOptions &options)
    : m_openedOn(QThread::currentThread())
    , m_cacheCapacity(options.statementCacheCapacity)
{
    if (!options.key.empty()) {
        if (options.key.size() != rawKeySize)
            throw std::invalid_argument("OpenOptions.key: a raw document key is 32 bytes");
        // Only the key's text needs the crypto library: an unkeyed open
        // leaves it unloaded.
        ensureSodium();
    }

    const QByteArray file = path.toUtf8();
    int rc = sqlite3_open_v2(file.constData(), &m_db, openFlags(options.mode), nullptr);
    if (rc != SQLITE_OK) {
        const QString message
            = m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QStringLiteral("out of memory");
        sqlite3_close(m_db);
        m_db = nullptr;
        throw SqlFailure(rc, message);
    }
    try {
        sqlite3_extended_result_codes(m_db, 1);
        // Another connection to the file (the lock's, a closing one's, one
        // recovering the journal) holds it only briefly: wait for it rather
        // than fail the read or write that met it.
        sqlite3_busy_timeout(m_db, busyTimeoutMs);
        sqlite3_update_hook(
            m_db,
            [](void *self, int operation, const char *database, const char *table, sqlite3_int64 rowid) {
                static_cast<Connection *>(self)->rowChanged(operation, database, table, rowid);
            },
            this);
        // Also for a ROLLBACK run as plain SQL; transaction() drops its own
        // levels' marks.
        sqlite3_rollback_hook(
            m_db,
            [](void *self) {
                auto *connection = static_cast<Connection *>(self);
                connection->m_outsideMarks = {};
                connection->marksMoved();
            },
            this);
        if (!options.key.empty()) {
            rc = applyRawKey(m_db, options.key);
            // SQLite's message here could only ever be generic, but say it
            // ourselves so that nothing of the key can travel with it.
            if (rc != SQLITE_OK)
                throw SqlFailure(rc, QStringLiteral("the document key could not be applied"));
        }
        // A wrong key (or a file that is not a database) shows only on the
        // first read of the schema.
        exec("SELECT count(*) FROM sqlite_master");
        if (options.cacheSizeKiB)
            exec("PRAGMA cache_size = -" + std::to_string(std::max(*options.cacheSizeKiB, 1)));
    } catch (...) {
        close();
        throw;
    }
}

SmallCacheScope::SmallCacheScope(Connection &connection, int kib)
    : m_connection(connection)
{
    qint64 size = 0;
    {
        Statement statement = connection.prepare("PRAGMA cache_size");
        size = statement.step() ? statement.columnInt64(0) : 0;
    }
    // Negative sizes are KiB; positive ones pages, always larger here.
    if (size < 0 && -size <= kib)
        return;
    connection.exec("PRAGMA cache_size = -" + std::to_string(std::max(kib, 1)));
    m_restore = size;
}

SmallCacheScope::~SmallCacheScope()
{
    if (!m_restore || !m_connection.isOpen())
        return;
    // The pages the read left are no likelier to be read again than any
    // other: they go, and what is built from the read reuses their memory.
    sqlite3_db_release_memory(m_connection.handle());
    try {
        m_connection.exec("PRAGMA cache_size = " + std::to_string(*m_restore));
    } catch (const std::exception &e) {
        // Only slower reads follow from a cache left small.
        qCWarning(lcConnection) << "the page cache size was not restored:" << e.what();
    }
}

Connection::~Connection()
{
    close();
}

void Connection::close() noexcept
{
    if (!m_db)
        return;
    endHeldRead();
    sqlite3_finalize(m_readKeeper);
    m_readKeeper = nullptr;
    for (auto it = m_cache.begin(); it != m_cache.end();) {
        if (it->second.inUse) {
            // Finalized when its lease ends (returnStatement).
            qCWarning(lcConnection) << "closing with a statement still in use";
            ++it;
            continue;
        }
        sqlite3_finalize(it->second.stmt);
        it = m_cache.erase(it);
    }
    m_lastLeased = m_cache.end();
    for (std::vector<sqlite3_stmt *> *prepared : {&m_savepoints, &m_releases}) {
        for (sqlite3_stmt *stmt : *prepared)
            sqlite3_finalize(stmt);
        prepared->clear();
    }
    // close_v2 keeps SQLite's side alive until the last statement left is
    // finalized, so a lease that outlives close() stays harmless.
    sqlite3_close_v2(m_db);
    m_db = nullptr;
    m_levels.clear();
    m_outsideMarks = {};
    marksMoved();
    m_aborted = false;
}

void Connection::fail(int rc) const
{
    const int code = m_db ? sqlite3_extended_errcode(m_db) : rc;
    const QString message
        = m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QStringLiteral("the database is closed");
    // Some failures (a full disk, an I/O error) make SQLite roll the whole
    // transaction back by itself; the levels still open must then not
    // commit, or later writes of the body would land outside a transaction.
    if (m_db && !m_levels.empty() && sqlite3_get_autocommit(m_db))
        m_aborted = true;
    throw SqlFailure(code ? code : rc, message);
}

void Connection::checkUsable() const
{
    if (!m_db)
        throw std::logic_error("Connection: used after close");
    // A statement from another thread corrupts SQLite's state without a
    // sound (the connection is opened without mutexes): stop here in every
    // build, as Qt stops a QObject used across threads.
    if (QThread::currentThread() != m_openedOn) [[unlikely]]
        qFatal("tl::db::Connection: used on thread %p, but it belongs to thread %p that opened it; a "
               "connection is used on the thread that opened it",
            static_cast<void *>(QThread::currentThread()), static_cast<void *>(m_openedOn));
    // The transaction ended under the layer (SQLite's own rollback after a
    // full disk or an I/O error, or a stray ROLLBACK): a statement now would
    // run outside the transaction its caller is in.
    if (!m_levels.empty() && sqlite3_get_autocommit(m_db))
        m_aborted = true;
    if (m_aborted)
        throw SqlFailure(
            SQLITE_ABORT, QStringLiteral("the transaction was already rolled back after an earlier error"));
}

void Connection::exec(std::string_view sql)
{
    endHeldRead();
    execNow(sql);
}

void Connection::execNow(std::string_view sql)
{
    checkUsable();
    const std::string text(sql);
    const int rc = sqlite3_exec(m_db, text.c_str(), nullptr, nullptr, nullptr);
    statementEnded(rc == SQLITE_OK);
    if (rc != SQLITE_OK)
        fail(rc);
}

Statement Connection::prepare(std::string_view sql)
{
    checkUsable();
    auto found
        = m_lastLeased != m_cache.end() && m_lastLeased->first == sql ? m_lastLeased : m_cache.find(sql);
    if (found != m_cache.end() && !found->second.inUse) {
        m_lastLeased = found;
        found->second.inUse = true;
        found->second.lastUse = ++m_useClock;
        return Statement(*this, found->second.stmt, &found->second);
    }

    sqlite3_stmt *stmt = compile(sql, SQLITE_PREPARE_PERSISTENT);
    // The same text already leased (a statement run inside the loop over its
    // own rows): this one stays out of the cache.
    if (found != m_cache.end() || m_cacheCapacity <= 0)
        return Statement(*this, stmt, nullptr);
    if (static_cast<int>(m_cache.size()) >= m_cacheCapacity) {
        auto oldest = m_cache.end();
        for (auto it = m_cache.begin(); it != m_cache.end(); ++it) {
            if (!it->second.inUse && (oldest == m_cache.end() || it->second.lastUse < oldest->second.lastUse))
                oldest = it;
        }
        if (oldest == m_cache.end())
            return Statement(*this, stmt, nullptr);
        sqlite3_finalize(oldest->second.stmt);
        if (oldest == m_lastLeased)
            m_lastLeased = m_cache.end();
        m_cache.erase(oldest);
    }
    m_lastLeased = m_cache.emplace(std::string(sql), CachedStatement {stmt, true, ++m_useClock}).first;
    return Statement(*this, stmt, &m_lastLeased->second);
}

Statement Connection::prepareOnce(std::string_view sql)
{
    checkUsable();
    return Statement(*this, compile(sql, 0), nullptr);
}

sqlite3_stmt *Connection::compile(std::string_view sql, unsigned flags)
{
    sqlite3_stmt *stmt = nullptr;
    const char *tail = nullptr;
    const int rc = sqlite3_prepare_v3(m_db, sql.data(), static_cast<int>(sql.size()), flags, &stmt, &tail);
    if (rc != SQLITE_OK)
        fail(rc);
    if (!stmt)
        throw std::invalid_argument("Connection::prepare: the SQL text holds no statement");
    const std::string_view rest(tail, static_cast<std::size_t>(sql.data() + sql.size() - tail));
    if (!std::all_of(rest.begin(), rest.end(),
            [](char c) { return c == ';' || std::isspace(static_cast<unsigned char>(c)); })) {
        sqlite3_finalize(stmt);
        throw std::invalid_argument("Connection::prepare: the SQL text holds more than one statement");
    }
    return stmt;
}

void Connection::returnStatement(CachedStatement *cached) noexcept
{
    if (!m_db) {
        sqlite3_finalize(cached->stmt);
        for (auto it = m_cache.begin(); it != m_cache.end(); ++it) {
            if (&it->second == cached) {
                if (it == m_lastLeased)
                    m_lastLeased = m_cache.end();
                m_cache.erase(it);
                break;
            }
        }
        return;
    }
    sqlite3_reset(cached->stmt);
    sqlite3_clear_bindings(cached->stmt);
    cached->inUse = false;
}

qint64 Connection::lastInsertRowId() const
{
    return sqlite3_last_insert_rowid(m_db);
}

qint64 Connection::changes() const
{
    return sqlite3_changes64(m_db);
}

// --- transactions ------------------------------------------------------

namespace {

std::string savepointName(std::size_t level)
{
    return "tl_level_" + std::to_string(level);
}

} // namespace

void Connection::runLevelStatement(
    std::vector<sqlite3_stmt *> &prepared, std::string_view verb, std::size_t level)
{
    if (prepared.size() <= level)
        prepared.resize(level + 1, nullptr);
    sqlite3_stmt *&stmt = prepared[level];
    if (!stmt) {
        const std::string sql = std::string(verb) + savepointName(level);
        const int rc = sqlite3_prepare_v3(
            m_db, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
        if (rc != SQLITE_OK) {
            sqlite3_finalize(stmt);
            stmt = nullptr;
            fail(rc);
        }
    }
    int rc = sqlite3_step(stmt);
    // The reset keeps the step's error as the connection's.
    const int reset = sqlite3_reset(stmt);
    if (rc == SQLITE_DONE)
        rc = SQLITE_OK;
    else if (reset != SQLITE_OK)
        rc = reset;
    statementEnded(rc == SQLITE_OK);
    if (rc != SQLITE_OK)
        fail(rc);
}

void Connection::beginLevel()
{
    checkUsable();
    // exec() ends a held read first: a snapshot older than another
    // connection's commit could not write.
    if (m_levels.empty())
        exec("BEGIN IMMEDIATE");
    else
        runLevelStatement(m_savepoints, "SAVEPOINT ", m_levels.size());
    m_levels.emplace_back();
    marksMoved();
}

void Connection::commitLevel()
{
    if (m_levels.empty())
        throw std::logic_error("Connection: commit without a transaction");
    try {
        checkUsable();
        if (m_levels.size() == 1) {
            if (!m_levels.back().isEmpty())
                holdReadAfterCommit();
            try {
                execNow("COMMIT");
            } catch (...) {
                endHeldRead();
                throw;
            }
            ChangeSet changed = std::move(m_levels.back());
            m_levels.pop_back();
            marksMoved();
            if (!changed.isEmpty())
                notify(changed);
            return;
        }
        runLevelStatement(m_releases, "RELEASE ", m_levels.size() - 1);
    } catch (...) {
        rollbackLevel();
        throw;
    }
    ChangeSet marks = std::move(m_levels.back());
    m_levels.pop_back();
    marksMoved();
    m_levels.back().unite(std::move(marks));
}

void Connection::holdReadAfterCommit() noexcept
{
    HeldWatchRuns *held = HeldWatchRuns::current();
    if (!held || m_readHeldFor || m_listeners.empty())
        return;
    if (!m_readKeeper
        && sqlite3_prepare_v3(
               m_db, "PRAGMA schema_version", -1, SQLITE_PREPARE_PERSISTENT, &m_readKeeper, nullptr)
            != SQLITE_OK) {
        sqlite3_finalize(m_readKeeper);
        m_readKeeper = nullptr;
        return;
    }
    // A statement still reading when the transaction commits keeps its
    // snapshot, which then holds what this transaction wrote.
    if (sqlite3_step(m_readKeeper) != SQLITE_ROW) {
        sqlite3_reset(m_readKeeper);
        return;
    }
    try {
        held->m_heldReads.push_back(this);
    } catch (...) {
        sqlite3_reset(m_readKeeper);
        return;
    }
    m_readHeldFor = held;
}

void Connection::endHeldRead() noexcept
{
    if (!m_readHeldFor)
        return;
    std::erase(m_readHeldFor->m_heldReads, this);
    m_readHeldFor = nullptr;
    sqlite3_reset(m_readKeeper);
}

void Connection::rollbackLevel() noexcept
{
    if (m_levels.empty() || !m_db)
        return;
    marksMoved();
    if (m_levels.size() == 1) {
        if (!sqlite3_get_autocommit(m_db))
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        m_levels.clear();
        m_aborted = false;
        return;
    }
    m_levels.pop_back();
    if (m_aborted)
        return;
    const std::string name = savepointName(m_levels.size());
    const bool undone
        = sqlite3_exec(m_db, ("ROLLBACK TO " + name).c_str(), nullptr, nullptr, nullptr) == SQLITE_OK
        && sqlite3_exec(m_db, ("RELEASE " + name).c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    // Without the savepoint undone the outer levels hold a partial state.
    if (!undone)
        m_aborted = true;
}

// --- change tracking ---------------------------------------------------

RowChanges &ChangeSet::of(const QString &table)
{
    tables.insert(table);
    return rows[table];
}

void ChangeSet::markWholeTable(const QString &table)
{
    of(table) = RowChanges::whole();
}

void ChangeSet::unite(ChangeSet &&other)
{
    for (auto &[table, theirs] : other.rows) {
        RowChanges &ours = of(table);
        if (ours.wholeTable)
            continue;
        if (theirs.wholeTable || ours.size() + theirs.size() > changeSetRowLimit) {
            ours = RowChanges::whole();
            continue;
        }
        ours.inserted.insert(ours.inserted.end(), theirs.inserted.begin(), theirs.inserted.end());
        ours.updated.insert(ours.updated.end(), theirs.updated.begin(), theirs.updated.end());
        ours.deleted.insert(ours.deleted.end(), theirs.deleted.begin(), theirs.deleted.end());
    }
}

void Connection::registerTables(std::span<const QString> names)
{
    for (const QString &name : names)
        m_knownTables.insert(name);
    marksMoved();
}

void Connection::rowChanged(int operation, const char *database, const char *table, qint64 rowid) noexcept
{
    // Temporary and attached databases hold no document table.
    if (std::strcmp(database, "main") != 0)
        return;
    try {
        if (m_lastMarkedGeneration != m_marksGeneration || m_lastMarkedTable != table) {
            m_lastMarkedTable = table;
            m_lastMarkedGeneration = m_marksGeneration;
            const QString name = QString::fromUtf8(table);
            m_lastMarkedRows = m_knownTables.contains(name)
                ? &(m_levels.empty() ? m_outsideMarks : m_levels.back()).of(name)
                : nullptr;
        }
        RowChanges *rows = m_lastMarkedRows;
        if (!rows || rows->wholeTable)
            return;
        if (rows->size() >= changeSetRowLimit) {
            *rows = RowChanges::whole();
            return;
        }
        (operation == SQLITE_INSERT          ? rows->inserted
                : operation == SQLITE_DELETE ? rows->deleted
                                             : rows->updated)
            .push_back(rowid);
    } catch (...) {
        // Out of memory inside SQLite's callback, which must not throw: the
        // table's rows are no longer known, and the next lookup retries.
        m_lastMarkedGeneration = 0;
        if (m_lastMarkedRows)
            *m_lastMarkedRows = RowChanges::whole();
    }
}

void Connection::settleOutsideMarks(bool succeeded) noexcept
{
    // Inside a transaction begun as plain SQL the marks wait for its end.
    if (m_db && !sqlite3_get_autocommit(m_db))
        return;
    ChangeSet changed = std::exchange(m_outsideMarks, {});
    marksMoved();
    if (succeeded && m_db)
        notify(changed);
}

void Connection::markUpdated(const QString &table)
{
    if (!m_knownTables.contains(table))
        throw std::invalid_argument(
            "Connection::markUpdated: \"" + table.toStdString() + "\" is not a table of the schema");
    marksMoved();
    if (m_levels.empty()) {
        ChangeSet changed;
        changed.markWholeTable(table);
        notify(changed);
        return;
    }
    m_levels.back().markWholeTable(table);
}

void Connection::markUpdated(std::initializer_list<QString> tables)
{
    for (const QString &table : tables)
        markUpdated(table);
}

int Connection::addChangeListener(ChangeListener listener)
{
    return addChangeSetListener(
        [listener = std::move(listener)](const ChangeSet &changed) { listener(changed.tables); });
}

int Connection::addChangeSetListener(ChangeSetListener listener)
{
    const int id = m_nextListenerId++;
    m_listeners.emplace(id, std::make_shared<ChangeSetListener>(std::move(listener)));
    return id;
}

void Connection::removeChangeListener(int id) noexcept
{
    m_listeners.erase(id);
}

void Connection::notify(const ChangeSet &changed) noexcept
{
    // Listeners may add or remove listeners (a watch that stops another), so
    // walk a snapshot of the ids and skip the ones removed meanwhile.
    std::vector<int> ids;
    ids.reserve(m_listeners.size());
    for (const auto &[id, listener] : m_listeners)
        ids.push_back(id);
    for (int id : ids) {
        const auto found = m_listeners.find(id);
        if (found == m_listeners.end())
            continue;
        // Held here as well, so a listener that removes itself stays alive
        // until it returns.
        const std::shared_ptr<ChangeSetListener> listener = found->second;
        try {
            (*listener)(changed);
        } catch (const std::exception &) {
            qCWarning(lcConnection) << "a change listener failed";
        }
    }
}

} // namespace tl::db
