#pragma once

#include <QtGlobal>

#include <optional>

namespace tl::db {

class Connection;

// Holds the page cache of a connection to `kib` while it lives, then lets
// the cached pages go and gives the cache its size back. For a read that
// passes over a large table: each page it reads would otherwise stay in
// memory that the later reads mostly never look at again. A smaller cache
// already set is kept, and its pages with it.
class SmallCacheScope {
public:
    SmallCacheScope(Connection &connection, int kib);
    ~SmallCacheScope();
    SmallCacheScope(const SmallCacheScope &) = delete;
    SmallCacheScope &operator=(const SmallCacheScope &) = delete;

private:
    Connection &m_connection;
    std::optional<qint64> m_restore; // the PRAGMA's value before, when changed
};

} // namespace tl::db
