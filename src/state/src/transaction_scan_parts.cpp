/*
 * Splits a pass over the transactions into consecutive id ranges that several connections read
 * side by side. The constructor measures the table and settles the number of workers and where
 * each range starts, clause() turns a part's number into the condition its query appends, and
 * run() or runOn() pass the work to readParts(). Parts may be read at the same time and finish in
 * any order, so the callback must keep each part's result apart by k.
 */
#include "tl_state/transaction_scan_parts.h"

#include "tl_core/async/side_by_side.h"
#include "tl_core/swallowed.h"
#include "tl_sql/connection.h"
#include "tl_sql/statement.h"
#include "tl_store/app_database.h"

#include <QLoggingCategory>
#include <QThread>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>

namespace tl {
namespace {

Q_LOGGING_CATEGORY(lcScanParts, "tl.state.scan")

constexpr std::int64_t kMaxWorkers = 4;
// With several parts each, a worker that draws a sparse id range moves on to another part instead
// of standing idle.
constexpr std::int64_t kPartsPerWorker = 4;

// Rows a worker reads at least: fewer and a reader's open outweighs its gain.
std::atomic<int> &rowsPerPart()
{
    static std::atomic<int> rows {20'000};
    return rows;
}

std::optional<std::int64_t> selectId(db::Connection &c, const char *sql)
{
    db::Statement s = c.prepare(sql);
    if (!s.step())
        return std::nullopt;
    // On an empty table min() and max() still give one row, holding NULL, which becomes no value
    // here.
    return s.columnOptionalInt64(0);
}

// Every part read once, each worker on the connection `connect` gives it
// taking the next part left until none is; after a part that threw, no
// other begins.
bool readParts(int count, int workers,
    const std::function<db::Connection *(int worker, std::unique_ptr<db::Connection> &own)> &connect,
    const std::function<void(int k, db::Connection &connection)> &read)
{
    // One char for each part: a vector<bool> packs its flags into shared bytes, which two workers
    // could not write at once.
    std::vector<char> done(std::size_t(count), 0);
    std::atomic<int> next {0};
    std::atomic<bool> failed {false};
    runSideBySide(workers, [&](int worker) noexcept {
        std::unique_ptr<db::Connection> own;
        db::Connection *connection = nullptr;
        try {
            connection = connect(worker, own);
        } catch (...) {
            logSwallowed(lcScanParts(), "a reader of a pass over the transactions");
            // The remaining workers go on and take the parts this one would have read.
            return;
        }
        for (int taken = next++; taken < count && !failed; taken = next++) {
            // Parts go from the last to the first: with 8 of them, taken 0 reads part 7.
            const int k = count - 1 - taken;
            try {
                read(k, *connection);
                done[std::size_t(k)] = 1;
            } catch (...) {
                failed = true;
                logSwallowed(lcScanParts(), "a part of a pass over the transactions");
            }
        }
    });
    return std::all_of(done.begin(), done.end(), [](char ok) { return ok != 0; });
}

} // namespace

TransactionScanParts::TransactionScanParts(db::AppDatabase &d)
    : TransactionScanParts(d.connection())
{
}

TransactionScanParts::TransactionScanParts(db::Connection &c)
{
    // Each bound by a query of its own: SQLite reads a lone min() or max()
    // from an end of the table but scans it for both in one statement.
    const std::optional<std::int64_t> last = selectId(c, "SELECT max(id) FROM transactions");
    const std::optional<std::int64_t> first = selectId(c, "SELECT min(id) FROM transactions");
    if (!last || !first)
        return;
    m_span = *last - *first + 1;
    // Other connections cannot see the uncommitted rows of an open transaction, so the pass is not
    // divided then.
    if (sqlite3_get_autocommit(c.handle()) == 0)
        return;
    const std::int64_t processors = QThread::idealThreadCount();
    // A span of 70,000 at 20,000 rows a part allows 3 workers; gaps between ids count as rows
    // here.
    const std::int64_t workers
        = std::min({m_span / std::max(1, rowsPerPart().load()), kMaxWorkers, processors});
    if (workers < 2)
        return;
    m_workers = int(workers);
    const std::int64_t parts = std::min(workers * kPartsPerWorker, m_span);
    for (std::int64_t k = 1; k < parts; ++k)
        m_starts.push_back(*first + m_span * k / parts);
}

void TransactionScanParts::setRowsPerPart(int rows)
{
    rowsPerPart().store(rows);
}

// The outer parts are open-ended: with starts 11 and 21 they are below 11, 11 to 20, and 21
// upwards, so higher ids added later fall in the last part.
std::string TransactionScanParts::clause(int k) const
{
    std::string out;
    if (k > 0)
        out += " AND id >= " + std::to_string(m_starts[std::size_t(k - 1)]);
    if (k + 1 < count())
        out += " AND id < " + std::to_string(m_starts[std::size_t(k)]);
    return out;
}

bool TransactionScanParts::run(db::AppDatabase &d, int cacheKiB,
    const std::function<void(int k, db::Connection &connection)> &read) const
{
    return readParts(
        count(), m_workers,
        [&](int worker, std::unique_ptr<db::Connection> &own) {
            if (worker == 0)
                return &d.connection();
            own = d.openReader(worker, cacheKiB);
            return own.get();
        },
        read);
}

bool TransactionScanParts::runOn(db::Connection &first,
    const std::function<std::unique_ptr<db::Connection>(int worker)> &open,
    const std::function<void(int k, db::Connection &connection)> &read) const
{
    return readParts(
        count(), m_workers,
        [&](int worker, std::unique_ptr<db::Connection> &own) {
            if (worker == 0)
                return &first;
            own = open(worker);
            return own.get();
        },
        read);
}

} // namespace tl
