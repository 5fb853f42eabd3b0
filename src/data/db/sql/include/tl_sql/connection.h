#pragma once

#include "tl_sql/statement.h"

#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

struct sqlite3;
class QThread;

namespace tl::db {

class HeldWatchRuns;

enum class OpenMode { readOnly, readWrite, readWriteCreate };

struct OpenOptions {
    OpenMode mode = OpenMode::readWriteCreate;
    // Empty for a plain file; otherwise the raw 32-byte document key. The
    // key is handed to SQLCipher from guarded memory and wiped; it never
    // reaches a log, a trace or an error message.
    std::span<const unsigned char> key = {};
    // SQLCipher pays per page moved between file and cache, so a cache that
    // holds the working set matters far more than for a plain file. Pages
    // are allocated only as used. std::nullopt keeps SQLite's default.
    std::optional<int> cacheSizeKiB = 64 * 1024;
    // Prepared statements kept per connection, by SQL text.
    int statementCacheCapacity = 64;
};

// The names of tables changed by one committed transaction.
using TableSet = QSet<QString>;

// The rows of one table written by a committed transaction, by rowid, as
// SQLite reported them (a rowid may appear more than once). `wholeTable`
// means the rows are not known: more than `changeSetRowLimit` of them, or a
// write SQLite does not report row by row; the lists are empty then.
struct RowChanges {
    std::vector<qint64> inserted;
    std::vector<qint64> updated;
    std::vector<qint64> deleted;
    bool wholeTable = false;

    // Only "something in the table changed".
    [[nodiscard]] static RowChanges whole()
    {
        RowChanges changes;
        changes.wholeTable = true;
        return changes;
    }
    [[nodiscard]] std::size_t size() const noexcept
    {
        return inserted.size() + updated.size() + deleted.size();
    }
};

// Beyond this many rows of one table in one transaction (an import, a purge,
// a pull) a change set keeps only the table's name. Each reader decides for
// itself how many named rows are worth a patch; this bound only keeps a
// change set small, and lets a batch of a few thousand rows through.
inline constexpr std::size_t changeSetRowLimit = 8192;

// What one committed transaction changed: the tables, and per table the rows.
struct ChangeSet {
    TableSet tables;
    std::map<QString, RowChanges> rows; // one entry per name in tables

    [[nodiscard]] bool isEmpty() const noexcept { return tables.isEmpty(); }
    // The entry of a table, created when missing.
    RowChanges &of(const QString &table);
    void markWholeTable(const QString &table);
    // Adds another level's changes (a savepoint folded into its parent).
    void unite(ChangeSet &&other);
};

using ChangeListener = std::function<void(const TableSet &changed)>;
using ChangeSetListener = std::function<void(const ChangeSet &changed)>;

// One SQLite (SQLCipher) connection and what rides on it: the statement
// cache, nesting transactions and change tracking.
//
// Not thread-safe: the connection belongs to the thread that opened it (the
// document's database thread in the application, the test thread in tests),
// and every call, every statement and every watched query of it stays on that
// thread. Every use checks it and aborts the program on another thread, in
// every build.
class Connection {
public:
    // Opens (and, with a key, unlocks) the file. Throws SqlFailure when the
    // file cannot be opened or the key does not open it; std::invalid_argument
    // for a key that is not 32 bytes.
    explicit Connection(const QString &path, const OpenOptions &options = {});
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // Finalizes the cached statements and closes the file. Idempotent; the
    // destructor calls it. A statement still leased is finalized when its
    // lease ends; no statement may outlive the Connection object itself.
    void close() noexcept;
    [[nodiscard]] bool isOpen() const noexcept { return m_db != nullptr; }

    // Runs SQL without parameters (one or more statements).
    void exec(std::string_view sql);
    // A prepared statement, from the cache when this SQL text was prepared
    // before and is not in use.
    [[nodiscard]] Statement prepare(std::string_view sql);
    // A prepared statement that stays out of the cache and is finalized when
    // it goes: for SQL run once per open (a scan of every table), which would
    // otherwise hold its memory for the rest of the session and push out
    // statements that are used again.
    [[nodiscard]] Statement prepareOnce(std::string_view sql);

    [[nodiscard]] qint64 lastInsertRowId() const;
    // Rows changed by the most recent INSERT, UPDATE or DELETE.
    [[nodiscard]] qint64 changes() const;

    // --- transactions ----------------------------------------------------
    // Runs body in one transaction (BEGIN IMMEDIATE) and returns its result.
    // Inside another transaction it joins it as a savepoint. An exception
    // from body rolls back this level and propagates; the outer level rolls
    // back too unless its body catches it.
    template<class F> auto transaction(F &&body) -> std::invoke_result_t<F &>
    {
        using R = std::invoke_result_t<F &>;
        Scope scope(*this);
        if constexpr (std::is_void_v<R>) {
            body();
            scope.commit();
        } else {
            R result = body();
            scope.commit();
            return result;
        }
    }
    [[nodiscard]] int transactionDepth() const noexcept { return static_cast<int>(m_levels.size()); }

    // --- change tracking -------------------------------------------------
    // Every row that a statement of this connection inserts, updates or
    // deletes in a registered table of the main database is marked by
    // SQLite itself (its update hook), triggers and cascades included. Inside
    // a transaction the marks wait for the outermost commit and drop with a
    // rollback of their level; a statement outside one is told when it
    // completes, and not at all when it fails (SQLite undid it).
    //
    // The schema registers its table names; marks and watches may name only
    // these.
    void registerTables(std::span<const QString> names);
    [[nodiscard]] bool isKnownTable(const QString &name) const { return m_knownTables.contains(name); }
    // Marks a table by hand, for the writes SQLite does not report: a DELETE
    // without WHERE (which empties the table without visiting rows) and
    // tables declared WITHOUT ROWID. Same timing as the automatic marks. An
    // unregistered name is a programming error (std::invalid_argument).
    void markUpdated(const QString &table);
    void markUpdated(std::initializer_list<QString> tables);

    // Listeners hear once per outermost commit that changed tables, never
    // after a rollback, on this connection's thread. A listener must not
    // throw; it may start transactions of its own.
    [[nodiscard]] int addChangeListener(ChangeListener listener);
    // The same, with the changed rows as well.
    [[nodiscard]] int addChangeSetListener(ChangeSetListener listener);
    void removeChangeListener(int id) noexcept;

    // --- a commit's snapshot, kept for the re-runs after it ---------------
    // Inside a HeldWatchRuns, the outermost commit of a connection with
    // listeners keeps its snapshot open, so that the re-runs the owner runs
    // next read what it wrote without taking the file's read locks again.
    // The snapshot ends with that HeldWatchRuns, or at once before whatever
    // may write or wants the connection idle: a new transaction, exec(), a
    // statement that writes, the raw handle, close().
    [[nodiscard]] bool holdsCommittedRead() const noexcept { return m_readHeldFor != nullptr; }
    void endHeldRead() noexcept;

    // The raw handle, for connection settings this layer does not wrap.
    [[nodiscard]] sqlite3 *handle() noexcept
    {
        endHeldRead();
        return m_db;
    }

private:
    friend class Statement;

    // One nesting level of transaction(): begins on construction; commit()
    // ends it, and the destructor rolls it back unless committed.
    class Scope {
    public:
        explicit Scope(Connection &connection)
            : m_connection(connection)
        {
            m_connection.beginLevel();
        }
        ~Scope()
        {
            if (!m_done)
                m_connection.rollbackLevel();
        }
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;
        void commit()
        {
            m_done = true;
            m_connection.commitLevel();
        }

    private:
        Connection &m_connection;
        bool m_done = false;
    };

    void beginLevel();
    void commitLevel();
    // Runs the SAVEPOINT or RELEASE of a nesting level, prepared once per
    // level: a write per record in a savepoint of its own would parse both
    // again each time.
    void runLevelStatement(std::vector<sqlite3_stmt *> &prepared, std::string_view verb, std::size_t level);
    void rollbackLevel() noexcept;
    void notify(const ChangeSet &changed) noexcept;
    // Before the outermost COMMIT: keeps its snapshot for the held re-runs.
    void holdReadAfterCommit() noexcept;
    void execNow(std::string_view sql);
    // SQLite's report of one changed row (its update hook).
    void rowChanged(int operation, const char *database, const char *table, qint64 rowid) noexcept;
    // A statement finished (its last step, a reset or its end): the marks
    // it made outside a transaction are told, or dropped when it failed.
    void statementEnded(bool succeeded) noexcept
    {
        if (!m_outsideMarks.isEmpty())
            settleOutsideMarks(succeeded);
    }
    void settleOutsideMarks(bool succeeded) noexcept;
    void marksMoved() noexcept { ++m_marksGeneration; }
    void checkUsable() const;
    // Compiles one statement (SQLite's prepare flags); throws on an error or
    // on more than one.
    [[nodiscard]] sqlite3_stmt *compile(std::string_view sql, unsigned flags);
    [[noreturn]] void fail(int rc) const;
    void returnStatement(CachedStatement *cached) noexcept;

    sqlite3 *m_db = nullptr;
    QThread *m_openedOn = nullptr; // checked on every use
    // Keyed by SQL text; nodes are stable, so a leased statement keeps its
    // entry's address.
    std::map<std::string, CachedStatement, std::less<>> m_cache;
    // The entry leased last: a loop that runs one statement per row finds it
    // with one comparison instead of a walk down the tree.
    std::map<std::string, CachedStatement, std::less<>>::iterator m_lastLeased = m_cache.end();
    int m_cacheCapacity = 64;
    std::uint64_t m_useClock = 0;

    // Changes per open transaction level.
    std::vector<ChangeSet> m_levels;
    // By nesting level (the first unused: BEGIN has none).
    std::vector<sqlite3_stmt *> m_savepoints;
    std::vector<sqlite3_stmt *> m_releases;
    // Changes of the statement running outside transaction(), told when it
    // ends (or when a COMMIT run as plain SQL ends the transaction it began).
    ChangeSet m_outsideMarks;
    // The last table the update hook marked and its entry: a bulk write
    // marks the same table row after row, and this skips the name lookups.
    // Valid while the generation stands (map nodes do not move).
    std::string m_lastMarkedTable;
    RowChanges *m_lastMarkedRows = nullptr;
    std::uint64_t m_lastMarkedGeneration = 0;
    std::uint64_t m_marksGeneration = 1; // moves when a set of marks moves or ends
    // SQLite rolled the whole transaction back on its own (a full disk, an
    // I/O error): the levels still open must not commit.
    mutable bool m_aborted = false;
    TableSet m_knownTables;
    // Shared with a notification under way, which keeps the listener alive
    // if it removes itself.
    std::map<int, std::shared_ptr<ChangeSetListener>> m_listeners;
    int m_nextListenerId = 1;
    // An unfinished read whose snapshot outlives the commit, and the
    // HeldWatchRuns it is held for.
    sqlite3_stmt *m_readKeeper = nullptr;
    HeldWatchRuns *m_readHeldFor = nullptr;
};

} // namespace tl::db
