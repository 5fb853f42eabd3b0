#pragma once

#include "tl_sql/watched_query.h"

#include <QObject>
#include <QStringList>

#include <functional>

namespace tl::db {

// The callback of a store's watched list: the whole result, by value, on
// the watcher's thread.
template<class T> using OnResult = std::function<void(T)>;

namespace detail {
template<class T>
[[nodiscard]] Watch watchStoreQuery(Connection &connection, QStringList tables,
    std::function<T(Connection &)> query, QObject *context, OnResult<T> onResult)
{
    return watchQuery<T>(connection,
        WatchOptions<T> {.tables = std::move(tables),
            .query = std::move(query),
            .context = context,
            .onResult = std::move(onResult)});
}
} // namespace detail

} // namespace tl::db
