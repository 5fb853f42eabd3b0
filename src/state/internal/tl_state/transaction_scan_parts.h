#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tl {

namespace db {
class AppDatabase;
class Connection;
} // namespace db

// A whole pass over the transactions table in parts by id, side by side: the
// first part on the document's connection and the others on readers of their
// own on workers, while the database thread waits, so that no write lands
// between them and every part sees the same commit.
class TransactionScanParts {
public:
    // One part alone (the whole table) when the table is short enough for
    // one connection, or inside a transaction, whose writes the readers
    // would not see.
    explicit TransactionScanParts(db::AppDatabase &d);
    // The same parts of what `c` reads.
    explicit TransactionScanParts(db::Connection &c);

    [[nodiscard]] int count() const { return int(m_starts.size()) + 1; }
    // " AND id >= a AND id < b" for part `k`; empty for one part alone.
    [[nodiscard]] std::string clause(int k) const;
    // Runs read(k, connection) for every part; false when a part threw (what
    // it threw is logged): the caller then reads the table whole, and reports
    // what it meets.
    [[nodiscard]] bool run(db::AppDatabase &d, int cacheKiB,
        const std::function<void(int k, db::Connection &connection)> &read) const;

    // The same with the first part on `first` and each other on a reader
    // that `open` gives on that part's worker.
    [[nodiscard]] bool runOn(db::Connection &first,
        const std::function<std::unique_ptr<db::Connection>(int k)> &open,
        const std::function<void(int k, db::Connection &connection)> &read) const;

    // Rows a part reads at least (20,000); a test splits a small document with fewer.
    static void setRowsPerPart(int rows);

private:
    std::vector<std::int64_t> m_starts; // the first id of each part after the first
};

} // namespace tl
