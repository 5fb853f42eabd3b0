#pragma once

#include <sqlite3.h>

#include <cstring>

// The statements a connection runs (triggers' own programs not counted),
// by SQLite's trace, for the benchmarks' counters.
class StatementCount {
public:
    explicit StatementCount(sqlite3 *db)
        : m_db(db)
    {
        sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &StatementCount::seen, this);
    }
    StatementCount(const StatementCount &) = delete;
    StatementCount &operator=(const StatementCount &) = delete;
    ~StatementCount() { sqlite3_trace_v2(m_db, 0, nullptr, nullptr); }
    [[nodiscard]] double value() const { return static_cast<double>(m_count); }

private:
    static int seen(unsigned, void *self, void *, void *text)
    {
        if (std::strncmp(static_cast<const char *>(text), "--", 2) != 0)
            ++static_cast<StatementCount *>(self)->m_count;
        return 0;
    }
    sqlite3 *m_db;
    long long m_count = 0;
};
