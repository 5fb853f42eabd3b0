#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace tl::db {
class AppDatabase;
}

namespace tl::sync {

// The calendar-day columns of a syncable table; empty for other tables.
[[nodiscard]] const QStringList &dayColumnsOf(const QString &table);

// Puts back, in an outgoing row, each day value that was normalised on
// arrival and not changed since, so other devices see no change nobody
// made; a reading whose day was changed here is dropped.
void sendDaysAsTheyArrived(db::AppDatabase &db, const QString &table, const QString &uid, QJsonObject &row);

} // namespace tl::sync
