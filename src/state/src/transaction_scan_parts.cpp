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

constexpr std::int64_t kMaxParts = 4;

// Rows a part reads at least: fewer and a reader's open outweighs its gain.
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
    return s.columnOptionalInt64(0);
}

} // namespace

TransactionScanParts::TransactionScanParts(db::AppDatabase &d)
    : TransactionScanParts(d.connection())
{
}

TransactionScanParts::TransactionScanParts(db::Connection &c)
{
    if (sqlite3_get_autocommit(c.handle()) == 0)
        return;
    const std::int64_t processors = QThread::idealThreadCount();
    if (processors < 2)
        return;
    // Each bound by a query of its own: SQLite reads a lone min() or max()
    // from an end of the table but scans it for both in one statement.
    const std::optional<std::int64_t> last = selectId(c, "SELECT max(id) FROM transactions");
    const std::optional<std::int64_t> first = selectId(c, "SELECT min(id) FROM transactions");
    if (!last || !first)
        return;
    const std::int64_t span = *last - *first + 1;
    const std::int64_t parts
        = std::min({span / std::max(1, rowsPerPart().load()), kMaxParts, processors});
    for (std::int64_t k = 1; k < parts; ++k)
        m_starts.push_back(*first + span * k / parts);
}

void TransactionScanParts::setRowsPerPart(int rows)
{
    rowsPerPart().store(rows);
}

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
    std::vector<char> done(std::size_t(count()), 0);
    runSideBySide(count(), [&](int k) noexcept {
        try {
            if (k == 0) {
                read(0, d.connection());
            } else {
                const std::unique_ptr<db::Connection> reader = d.openReader(k, cacheKiB);
                read(k, *reader);
            }
            done[std::size_t(k)] = 1;
        } catch (...) {
            logSwallowed(lcScanParts(), "a part of a pass over the transactions");
        }
    });
    return std::all_of(done.begin(), done.end(), [](char ok) { return ok != 0; });
}

bool TransactionScanParts::runOn(db::Connection &first,
    const std::function<std::unique_ptr<db::Connection>(int k)> &open,
    const std::function<void(int k, db::Connection &connection)> &read) const
{
    std::vector<char> done(std::size_t(count()), 0);
    runSideBySide(count(), [&](int k) noexcept {
        try {
            if (k == 0) {
                read(0, first);
            } else {
                const std::unique_ptr<db::Connection> reader = open(k);
                read(k, *reader);
            }
            done[std::size_t(k)] = 1;
        } catch (...) {
            logSwallowed(lcScanParts(), "a part of an early pass over the transactions");
        }
    });
    return std::all_of(done.begin(), done.end(), [](char ok) { return ok != 0; });
}

} // namespace tl
