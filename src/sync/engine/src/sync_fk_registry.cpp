/*
 * Reads the foreign keys of every syncable table from the open database's own schema and sorts
 * them by parent table. A parent that is itself syncable makes a uid key, currencies makes a
 * currency key, and whatever else is unsupported. The validating function runs the deriving one
 * and throws a failure that names the unsupported columns, so its callers get either a registry
 * the wire can carry or none.
 */
#include "tl_sync_engine/sync_fk_registry.h"

#include "tl_core/message_ids.h"
#include "tl_schema/syncable_tables.h"
#include "tl_sql/statement.h"
#include "tl_store/app_database.h"

#include <QHash>

namespace tl::sync {

QString FkColumn::toString() const
{
    QString text = QStringLiteral("FkColumn(") + column + QStringLiteral(" -> ") + parentTable
        + QStringLiteral(", ") + tl::toString(kind);
    if (notNull)
        text += QStringLiteral(", NOT NULL");
    return text + QLatin1Char(')');
}

// The base class is built before m_columns, so the join still reads the full list that is moved
// afterwards.
SyncSchemaUnsupported::SyncSchemaUnsupported(QStringList columns)
    : Failure(FailureReason::internal, msg::syncSchemaUnsupported(),
        QStringLiteral("The sync wire has no rule for foreign key(s) %1: their parent table is neither "
                       "syncable nor currencies. Give the parent a uid and make it syncable, or add the rule "
                       "in sync_fk_registry.")
            .arg(columns.join(QStringLiteral(", "))))
    , m_columns(std::move(columns))
{
}

SyncFkRegistry deriveSyncFkRegistry(db::AppDatabase &db)
{
    const QList<QString> &syncable = db::syncableTableNames();
    SyncFkRegistry registry;
    for (const QString &table : syncable) {
        QHash<QString, bool> notNull;
        {
            db::Statement columns
                = db.connection().prepare("SELECT name, \"notnull\" FROM pragma_table_info(?1)");
            columns.bindText(1, table);
            while (columns.step())
                notNull.insert(columns.columnText(0), columns.columnInt64(1) != 0);
        }
        QList<FkColumn> keys;
        db::Statement fks
            = db.connection().prepare("SELECT \"table\", \"from\" FROM pragma_foreign_key_list(?1)");
        fks.bindText(1, table);
        while (fks.step()) {
            FkColumn key {.column = fks.columnText(1), .parentTable = fks.columnText(0)};
            key.notNull = notNull.value(key.column, false);
            if (syncable.contains(key.parentTable))
                key.kind = FkKind::uid;
            else if (key.parentTable == QLatin1String("currencies"))
                key.kind = FkKind::currency;
            else
                key.kind = FkKind::unsupported;
            keys.append(std::move(key));
        }
        registry.insert(table, std::move(keys));
    }
    return registry;
}

SyncFkRegistry validatedSyncFkRegistry(db::AppDatabase &db)
{
    SyncFkRegistry registry = deriveSyncFkRegistry(db);
    QStringList unsupported;
    // The loop runs to its end before throwing, so one failure lists all offending columns as
    // table.column.
    for (const QString &table : db::syncableTableNames()) {
        for (const FkColumn &key : registry.value(table)) {
            if (key.kind == FkKind::unsupported)
                unsupported.append(table + QLatin1Char('.') + key.column);
        }
    }
    if (!unsupported.isEmpty())
        throw SyncSchemaUnsupported(std::move(unsupported));
    return registry;
}

} // namespace tl::sync
