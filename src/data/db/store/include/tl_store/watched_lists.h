#pragma once

#include "tl_sql/watched_query.h"

#include <QList>
#include <QObject>

#include <functional>

namespace tl::db {

// Where a watched list of rows goes: the watcher object (results arrive on
// its thread) and the receiver of each complete list.
template<class Row> struct ListWatcher {
    QObject *context = nullptr;
    std::function<void(QList<Row>)> onResult;
};

} // namespace tl::db
