#pragma once

#include <QList>
#include <QString>
#include <QStringView>

#include <optional>
#include <utility>

namespace tl::db {

// The 26 tables whose rows travel as sync records, with the record type name
// of each (a wire value). Tables outside it are never synced as records.

// Record type to SQL table name, in the fixed order of the sync engine.
[[nodiscard]] const QList<std::pair<QString, QString>> &syncableRecordTypeToTable();
// The table names in that order.
[[nodiscard]] const QList<QString> &syncableTableNames();
// Table name to record type name, in the same order.
[[nodiscard]] const QList<std::pair<QString, QString>> &syncableTableToRecordType();

// Lookups; std::nullopt for a name without an entry.
[[nodiscard]] std::optional<QString> recordTypeOfTable(QStringView table);
[[nodiscard]] std::optional<QString> tableOfRecordType(QStringView recordType);

// The settings key of a table's push cursor: "sync.cursor." and the name.
[[nodiscard]] QString syncCursorSettingKey(QStringView table);

} // namespace tl::db
