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

// A whole pass over the transactions table in parts by id, side by side: on
// the document's connection and on readers of their own on workers, while
// the database thread waits, so that no write lands between them and every
// part sees the same commit. There are a few more parts than workers, each
// worker taking the next one left, newest ids first: the rows that cost most
// to read (those of recent days) are mostly among the newest, and the
// workers end together however they lie.
class TransactionScanParts {
public:
    // One part alone (the whole table) when the table is short enough for
    // one connection, or inside a transaction, whose writes the readers
    // would not see.
    explicit TransactionScanParts(db::AppDatabase &d);
    // The same parts of what `c` reads.
    explicit TransactionScanParts(db::Connection &c);

    [[nodiscard]] int count() const { return int(m_starts.size()) + 1; }
    // The connections the parts are read on: the first and the readers.
    [[nodiscard]] int workers() const { return m_workers; }
    // The span of the table's ids: no fewer than its rows.
    [[nodiscard]] std::int64_t span() const { return m_span; }
    // " AND id >= a AND id < b" for part `k`; empty for one part alone.
    [[nodiscard]] std::string clause(int k) const;
    // Runs read(k, connection) for every part, each on one of the
    // connections, one part at a time on each; false when a part threw (what
    // it threw is logged): the caller then reads the table whole, and reports
    // what it meets. A reader that does not open leaves its parts to the others.
    [[nodiscard]] bool run(db::AppDatabase &d, int cacheKiB,
        const std::function<void(int k, db::Connection &connection)> &read) const;

    // The same on `first` and on the readers that `open` gives for workers
    // 1, 2, ... on their own threads.
    [[nodiscard]] bool runOn(db::Connection &first,
        const std::function<std::unique_ptr<db::Connection>(int worker)> &open,
        const std::function<void(int k, db::Connection &connection)> &read) const;

    // Rows a worker reads at least (20,000); a test splits a small document with fewer.
    static void setRowsPerPart(int rows);

private:
    std::vector<std::int64_t> m_starts; // the first id of each part after the first
    int m_workers = 1;
    std::int64_t m_span = 0;
};

} // namespace tl
