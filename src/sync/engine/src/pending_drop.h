#pragma once

#include <QSet>
#include <QString>

namespace tl::db {
class AppDatabase;
}

namespace tl::sync {

// Deletes the queued changes of these uids, inside the running transaction
// or in one of its own; the count.
int dropPendingChangesOf(db::AppDatabase &db, const QSet<QString> &recordUids);

} // namespace tl::sync
