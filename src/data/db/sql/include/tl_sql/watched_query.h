#pragma once

#include "tl_core/row_list.h"
#include "tl_sql/connection.h"

#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

class QObject;

namespace tl::db {

namespace detail {
class WatchRunner;
}

// What changed since a watch's last run: everything (its first run), or the
// change set of the commits since.
struct PendingChanges {
    bool everything = false;
    ChangeSet changes;
};

// The re-run side of a watched query: it calls `run` once at start and again
// after every commit that changed one of its tables (never after a
// rollback). Commits that come before the re-run gets its turn on the
// connection's thread are coalesced into one run.
//
// Started, run and destroyed on the connection's thread; the connection must
// outlive it. Destroying it (or stop()) ends the re-runs. Where the results
// go is the business of a WatchDelivery.
class Watch {
public:
    Watch() = default;
    Watch(Watch &&) noexcept;
    Watch &operator=(Watch &&) noexcept;
    ~Watch();

    // std::invalid_argument when a table is not registered with the
    // connection: a watch that could never fire is a programming error.
    [[nodiscard]] static Watch start(Connection &db, const QStringList &tables, std::function<void()> run);
    // The same, told what changed since the last run.
    [[nodiscard]] static Watch start(
        Connection &db, const QStringList &tables, std::function<void(const PendingChanges &)> run);

    void stop() noexcept;
    [[nodiscard]] bool isActive() const noexcept { return m_runner != nullptr; }
    // Runs so far (initial run included).
    [[nodiscard]] int runCount() const noexcept;
    // Runs now the re-run that is waiting for its turn, if any: for the
    // connection's owner, once it knows no further commit is coming soon.
    void runIfScheduled();

private:
    std::unique_ptr<detail::WatchRunner> m_runner;
};

// For the owner of a connection that runs jobs on its thread and then the
// re-runs their commits called for (Watch::runIfScheduled): while one lives
// on the thread, a commit's re-runs there wait for the owner instead of each
// queuing an event of its own. Those the owner has not run when it ends are
// queued then, as they would have queued themselves. Made and ended on that
// thread; nested ones queue what they held when they end. The snapshots
// that commits kept for these re-runs (Connection::holdsCommittedRead) end
// with it.
class HeldWatchRuns {
public:
    HeldWatchRuns() noexcept;
    ~HeldWatchRuns();
    HeldWatchRuns(const HeldWatchRuns &) = delete;
    HeldWatchRuns &operator=(const HeldWatchRuns &) = delete;

    // The innermost one of this thread, if any.
    [[nodiscard]] static HeldWatchRuns *current() noexcept;

private:
    friend class detail::WatchRunner;
    friend class Connection;
    HeldWatchRuns *m_outer;
    std::vector<detail::WatchRunner *> m_held;
    std::vector<Connection *> m_heldReads;
};

// The receiving end of a watch: results posted from any thread run on the
// receiver's thread, and none runs once the delivery has ended or the
// receiver is gone.
//
// Created and ended on the receiver's thread; post() may be called from any
// thread. The receiver is never touched after its destruction began: its
// `destroyed` signal clears the pointer under the same lock that post()
// holds while it queues.
class WatchDelivery : public std::enable_shared_from_this<WatchDelivery> {
public:
    [[nodiscard]] static std::shared_ptr<WatchDelivery> to(QObject *receiver);
    ~WatchDelivery();
    WatchDelivery(const WatchDelivery &) = delete;
    WatchDelivery &operator=(const WatchDelivery &) = delete;

    // Any thread. Queues fn for the receiver's thread; false when nothing
    // will be delivered any more (fn is then dropped at once).
    bool post(std::function<void()> fn);
    // Receiver's thread. Nothing posted runs after this returns.
    void end() noexcept;
    [[nodiscard]] bool isActive() const noexcept { return !m_ended.load(); }

private:
    explicit WatchDelivery(QObject *receiver);
    void receiverGone() noexcept;

    std::mutex m_mutex;
    QObject *m_receiver; // guarded by m_mutex; null once gone
    QMetaObject::Connection m_destroyed;
    std::atomic<bool> m_ended {false};
};

// Logs a failed run without its text, which may quote stored values.
void logWatchFailure(const std::exception_ptr &error) noexcept;

// The rowids of the key table to re-read for a patch, sorted and distinct;
// std::nullopt when the list must be read again whole (the first run, a
// table other than the key table changed, too many rows or rows not known).
[[nodiscard]] std::optional<std::vector<qint64>> patchIds(
    const PendingChanges &pending, const QString &keyTable, const TableSet &read);

// A whole read of a list, in chunks and indexed as a patch keeps it: made
// (RowListPatch::makeWhole) on the worker that read the rows, so that the
// patch takes it as is instead of doing that work on its own thread.
template<class Row> struct RowListWhole {
    RowList<Row> rows;
    qsizetype chunkRows = 0;
    // Each chunk's number: 0, 1, ... in order; each row's id maps to its
    // chunk's, but for a list in id order (RowListReads::byId), which needs
    // no map.
    QList<quint64> serials;
    QHash<qint64, quint64> chunkOf;

    // Numbers the chunks of `rows` and, with `idOf`, maps each row's id to
    // its chunk.
    void numberChunks(const std::function<qint64(const Row &)> &idOf)
    {
        if (idOf)
            chunkOf.reserve(rows.size());
        serials.reserve(rows.chunks().size());
        quint64 serial = 0;
        for (const QList<Row> &chunk : rows.chunks()) {
            serials.append(serial);
            if (idOf)
                for (const Row &row : chunk)
                    chunkOf.insert(idOf(row), serial);
            ++serial;
        }
    }
};

// Rows put in the query's order straight into the chunks of a whole read,
// rather than into one flat list that is then copied into chunks.
template<class Row> class RowListWholeBuilder {
public:
    explicit RowListWholeBuilder(qsizetype chunkRows)
        : m_chunkRows(std::max<qsizetype>(1, chunkRows))
    {
    }

    void append(Row row)
    {
        if (m_chunk.size() == m_chunkRows)
            m_chunks.append(std::exchange(m_chunk, {}));
        if (m_chunk.isEmpty())
            m_chunk.reserve(m_chunkRows);
        m_chunk.append(std::move(row));
    }

    // The whole read of the rows put so far; with `idOf`, each row's id
    // mapped to its chunk.
    [[nodiscard]] RowListWhole<Row> take(const std::function<qint64(const Row &)> &idOf = {})
    {
        if (!m_chunk.isEmpty())
            m_chunks.append(std::exchange(m_chunk, {}));
        RowListWhole<Row> whole {.rows = RowList<Row>::fromChunks(std::exchange(m_chunks, {})),
            .chunkRows = m_chunkRows,
            .serials = {},
            .chunkOf = {}};
        whole.numberChunks(idOf);
        return whole;
    }

private:
    qsizetype m_chunkRows;
    QList<QList<Row>> m_chunks;
    QList<Row> m_chunk;
};

// A watched list keyed by one table's rowid: besides the whole query it can
// read just some rows, under the same filter, and knows the query's order.
// `Source` is what the reads run on: the connection, or a store's document.
template<class Row, class Source = Connection> struct RowListReads {
    // The table whose rowid keys the rows; one of `tables`.
    QString keyTable {};
    QStringList tables {};
    std::function<QList<Row>(Source &)> query;
    // The rows of these ids that the query would return, in any order.
    std::function<QList<Row>(Source &, std::span<const qint64> ids)> readIds;
    std::function<qint64(const Row &)> idOf;
    // The query's ORDER BY as a strict total order (ties broken as the
    // query breaks them, normally by the rowid).
    std::function<bool(const Row &, const Row &)> before;
    // A whole read already in chunks, if there is one to take: made
    // beforehand on a worker, or read straight into its chunks. A whole read
    // takes it in place of the query's. None, or std::nullopt: the query runs.
    std::function<std::optional<RowListWhole<Row>>(Source &)> made = {};
    // Whether `before` orders rows by idOf alone: a row's chunk is then found
    // among the chunks' last rows instead of in a map of every id.
    bool byId = false;
};

// The last result of such a list, brought up to date per run: after a
// commit that wrote only rows of the key table (and not too many) it
// re-reads those rows and patches the list (a row that no longer matches
// leaves, a new match enters at its sorted place); any other change reads
// the whole list again. Each run's result is a RowList that shares every
// chunk the patch left alone with the one before, so the results handed
// on stay valid and unchanged. Lives on the connection's thread with its
// watch.
template<class Row, class Source = Connection> class RowListPatch {
public:
    // Chunks of `chunkRows` rows; without it, sized by each whole read's
    // length (see chunkRowsFor).
    explicit RowListPatch(RowListReads<Row, Source> reads, std::optional<qsizetype> chunkRows = std::nullopt)
        : m_reads(std::move(reads))
        , m_read(m_reads.tables.begin(), m_reads.tables.end())
        , m_fixedChunkRows(chunkRows)
    {
        if (!m_reads.query || !m_reads.readIds || !m_reads.idOf || !m_reads.before)
            throw std::invalid_argument("RowListPatch: every read is required");
        if (!m_reads.tables.contains(m_reads.keyTable))
            throw std::invalid_argument("RowListPatch: the key table must be one of the tables read");
        if (m_fixedChunkRows && *m_fixedChunkRows < 1)
            throw std::invalid_argument("RowListPatch: chunkRows must be at least 1");
    }

    // A patch copies the chunk it touches and the list of chunks. A row
    // that holds shared text costs about eight chunk references to copy, so
    // its chunks hold about the square root of an eighth of the length; a
    // row copied as plain bytes costs no more than a reference, and its
    // chunks the square root of the length. Within the list's usual chunk
    // size.
    [[nodiscard]] static qsizetype chunkRowsFor(qsizetype rows) noexcept
    {
        constexpr qsizetype fewest = 16;
        constexpr qsizetype rowCost = std::is_trivially_copyable_v<Row> ? 1 : 8;
        qsizetype root = fewest;
        while (root < RowList<Row>::defaultChunkRows && root * root * rowCost < rows)
            ++root;
        return root;
    }

    // `read` (the whole query's rows, in its order) as a whole read of a
    // patch without a fixed chunk size holds it; without `idOf`, for a list
    // in id order (RowListReads::byId). Any thread.
    [[nodiscard]] static RowListWhole<Row> makeWhole(
        QList<Row> read, const std::function<qint64(const Row &)> &idOf = {})
    {
        RowListWhole<Row> whole {
            .rows = {}, .chunkRows = chunkRowsFor(read.size()), .serials = {}, .chunkOf = {}};
        whole.rows = RowList<Row>(std::move(read), whole.chunkRows);
        whole.numberChunks(idOf);
        return whole;
    }

    [[nodiscard]] const QStringList &tables() const noexcept { return m_reads.tables; }
    // Patches runs so far (whole reads are not counted).
    [[nodiscard]] int patches() const noexcept { return m_patches; }
    // The rows the last update read again when it patched the list;
    // std::nullopt when it read the whole list (or failed).
    [[nodiscard]] std::optional<qsizetype> lastPatchedRows() const noexcept { return m_lastPatchedRows; }

    // Gives the list kept here a list of chunks of its own, no longer shared
    // with the results handed on, so that the next patch copies only the
    // chunk it changes. For the time after a result has gone, when the copy
    // is off the way from the next commit to its result.
    void unshareChunks()
    {
        if (m_last)
            m_last->m_chunks.detach();
    }

    [[nodiscard]] RowList<Row> update(Source &db, const PendingChanges &pending)
    {
        m_lastPatchedRows.reset();
        const std::optional<std::vector<qint64>> ids
            = m_last ? patchIds(pending, m_reads.keyTable, m_read) : std::nullopt;
        if (!ids) {
            m_last.reset();
            try {
                readWhole(db);
            } catch (...) {
                m_last.reset();
                throw;
            }
            return *m_last;
        }
        QList<Row> fresh = m_reads.readIds(db, *ids);
        // A failure above leaves the list as it was; from here on nothing
        // but memory can fail, and then the next run reads it whole.
        try {
            ++m_patches;
            // An edit that leaves a row between its neighbours (most edits
            // of a field the order ignores) overwrites it where it is.
            std::vector<qint64> replaced;
            std::vector<bool> placed(static_cast<std::size_t>(fresh.size()), false);
            for (qsizetype i = 0; i < fresh.size(); ++i) {
                const qint64 id = m_reads.idOf(fresh[i]);
                if (replaceInPlace(fresh[i], id)) {
                    replaced.push_back(id);
                    placed[static_cast<std::size_t>(i)] = true;
                }
            }
            std::sort(replaced.begin(), replaced.end());
            bool moved = false;
            for (qint64 id : *ids) {
                if (!std::binary_search(replaced.begin(), replaced.end(), id))
                    moved = remove(id) || moved;
            }
            for (qsizetype i = 0; i < fresh.size(); ++i) {
                if (!placed[static_cast<std::size_t>(i)]) {
                    insert(std::move(fresh[i]));
                    moved = true;
                }
            }
            // Rows overwritten where they were leave every chunk's length.
            if (moved)
                m_last->countRows();
            m_lastPatchedRows = static_cast<qsizetype>(ids->size());
        } catch (...) {
            m_last.reset();
            throw;
        }
        return *m_last;
    }

private:
    void readWhole(Source &db)
    {
        std::optional<RowListWhole<Row>> made = m_reads.made ? m_reads.made(db) : std::nullopt;
        if (made && made->chunkRows == m_fixedChunkRows.value_or(made->chunkRows)) {
            m_chunkRows = made->chunkRows;
            m_serials = std::move(made->serials);
            m_chunkOf = std::move(made->chunkOf);
            // The numbers before are gone with their chunks.
            m_nextSerial = std::max(m_nextSerial, quint64(m_serials.size()));
            m_last = std::move(made->rows);
            if (m_reads.byId)
                m_chunkOf.clear();
            else if (m_chunkOf.isEmpty())
                mapChunks();
            return;
        }
        QList<Row> read = made ? QList<Row>(made->rows.begin(), made->rows.end()) : m_reads.query(db);
        m_chunkRows = m_fixedChunkRows.value_or(chunkRowsFor(read.size()));
        m_last = RowList<Row>(std::move(read), m_chunkRows);
        m_chunkOf.clear();
        m_serials.clear();
        for (qsizetype i = 0; i < m_last->m_chunks.size(); ++i)
            m_serials.append(m_nextSerial++);
        if (!m_reads.byId)
            mapChunks();
    }

    // Each row's id to its chunk's number.
    void mapChunks()
    {
        m_chunkOf.clear();
        m_chunkOf.reserve(m_last->size());
        const QList<QList<Row>> &chunks = std::as_const(m_last->m_chunks);
        for (qsizetype at = 0; at < chunks.size(); ++at)
            for (const Row &row : chunks.at(at))
                m_chunkOf.insert(m_reads.idOf(row), m_serials.at(at));
    }

    // The chunk of the row of this id and its place there, if it is in the list.
    [[nodiscard]] std::optional<std::pair<qsizetype, qsizetype>> find(qint64 id) const
    {
        const QList<QList<Row>> &chunks = std::as_const(m_last->m_chunks);
        qsizetype at = 0;
        if (m_reads.byId) {
            at = std::partition_point(chunks.cbegin(), chunks.cend(), [&](const QList<Row> &chunk) {
                return m_reads.idOf(chunk.last()) < id;
            }) - chunks.cbegin();
            if (at == chunks.size())
                return std::nullopt;
        } else {
            const auto found = m_chunkOf.constFind(id);
            if (found == m_chunkOf.cend())
                return std::nullopt;
            at = m_serials.indexOf(*found);
        }
        const QList<Row> &chunk = chunks.at(at);
        const auto old = m_reads.byId ? std::partition_point(chunk.cbegin(), chunk.cend(),
                             [&](const Row &held) { return m_reads.idOf(held) < id; })
                                      : std::find_if(chunk.cbegin(), chunk.cend(),
                                          [&](const Row &held) { return m_reads.idOf(held) == id; });
        if (old == chunk.cend() || m_reads.idOf(*old) != id)
            return std::nullopt;
        return std::pair(at, qsizetype(old - chunk.cbegin()));
    }

    // Overwrites the row of the same id when `row` sorts between the rows
    // beside it; false, leaving `row` as it was, when it does not.
    bool replaceInPlace(Row &row, qint64 id)
    {
        const std::optional<std::pair<qsizetype, qsizetype>> found = find(id);
        if (!found)
            return false;
        const auto [at, i] = *found;
        const QList<QList<Row>> &chunks = std::as_const(m_last->m_chunks);
        const QList<Row> &chunk = chunks.at(at);
        const Row *previous = i > 0 ? &chunk.at(i - 1) : at > 0 ? &chunks.at(at - 1).last() : nullptr;
        const Row *next = i + 1 < chunk.size() ? &chunk.at(i + 1)
            : at + 1 < chunks.size()           ? &chunks.at(at + 1).first()
                                               : nullptr;
        if ((previous && !m_reads.before(*previous, row)) || (next && !m_reads.before(row, *next)))
            return false;
        QList<Row> &target = m_last->m_chunks[at]; // copies the list of chunks if it is shared
        if (target.isDetached()) {
            target[i] = std::move(row);
            return true;
        }
        // Shared with a list handed on: a copy with the new row in place,
        // rather than a copy of the old one to overwrite.
        QList<Row> copy;
        copy.reserve(target.size());
        for (qsizetype k = 0; k < target.size(); ++k) {
            if (k == i)
                copy.append(std::move(row));
            else
                copy.append(target.at(k));
        }
        target = std::move(copy);
        return true;
    }

    // Whether the row was in the list.
    bool remove(qint64 id)
    {
        const std::optional<std::pair<qsizetype, qsizetype>> found = find(id);
        if (!found)
            return false;
        const qsizetype at = found->first;
        m_chunkOf.remove(id);
        QList<Row> &chunk = m_last->m_chunks[at]; // copies this chunk if it is shared
        chunk.removeIf([&](const Row &row) { return m_reads.idOf(row) == id; });
        if (chunk.isEmpty()) {
            m_last->m_chunks.removeAt(at);
            m_serials.removeAt(at);
        }
        return true;
    }

    void insert(Row row)
    {
        const qint64 id = m_reads.idOf(row);
        QList<QList<Row>> &chunks = m_last->m_chunks;
        if (chunks.isEmpty()) {
            chunks.append(QList<Row> {std::move(row)});
            m_serials.append(m_nextSerial);
            if (!m_reads.byId)
                m_chunkOf.insert(id, m_nextSerial);
            ++m_nextSerial;
            return;
        }
        // The first chunk holding a row that sorts after this one, else the
        // last chunk.
        const auto after = std::partition_point(chunks.cbegin(), chunks.cend(),
            [&](const QList<Row> &chunk) { return !m_reads.before(row, chunk.last()); });
        const qsizetype at = std::min(after - chunks.cbegin(), chunks.size() - 1);
        QList<Row> &chunk = chunks[at];
        chunk.insert(std::upper_bound(chunk.cbegin(), chunk.cend(), row, m_reads.before) - chunk.cbegin(),
            std::move(row));
        if (!m_reads.byId)
            m_chunkOf.insert(id, m_serials.at(at));
        if (chunk.size() <= 2 * m_chunkRows)
            return;
        // Split in two; the rows of the second half change chunk.
        QList<Row> second = chunk.mid(m_chunkRows);
        chunk.erase(chunk.begin() + m_chunkRows, chunk.end());
        if (!m_reads.byId)
            for (const Row &moved : second)
                m_chunkOf.insert(m_reads.idOf(moved), m_nextSerial);
        chunks.insert(at + 1, std::move(second));
        m_serials.insert(at + 1, m_nextSerial++);
    }

    RowListReads<Row, Source> m_reads;
    TableSet m_read;
    std::optional<qsizetype> m_fixedChunkRows;
    qsizetype m_chunkRows = RowList<Row>::defaultChunkRows; // of the last whole read
    std::optional<RowList<Row>> m_last;
    // For each chunk of m_last, a number that stays with it while rows come
    // and go; each row's id maps to its chunk's number, unless the list is
    // in id order.
    QList<quint64> m_serials;
    QHash<qint64, quint64> m_chunkOf;
    quint64 m_nextSerial = 0;
    int m_patches = 0;
    std::optional<qsizetype> m_lastPatchedRows;
};

} // namespace tl::db
