/*
 * Hardens an open SQLite connection for a document file by switching settings one after another
 * and then checking that the file is not memory mapped. Any step that fails throws, so a
 * connection may be used only after the whole sequence returns. The mapping size is read through a
 * separate query that yields no value when SQLite gives no integer.
 */
#include "tl_store/untrusted_file_precautions.h"

#include "tl_core/message_ids.h"
#include "tl_sql/connection.h"
#include "tl_sql/sql_failure.h"
#include "tl_store/store_failure.h"

#include <sqlite3.h>

namespace tl::db {

void applyUntrustedFilePrecautions(Connection &connection)
{
    connection.exec("PRAGMA trusted_schema=OFF;");
    connection.exec("PRAGMA cell_size_check=ON;");
    const int rc = sqlite3_db_config(connection.handle(), SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    if (rc != SQLITE_OK)
        throw SqlFailure(rc, QStringLiteral("the defensive mode could not be turned on"));
    // No statement may reach another file through this connection; a copy
    // made by the store raises the limit around its one statement.
    sqlite3_limit(connection.handle(), SQLITE_LIMIT_ATTACHED, 0);
    const std::optional<qint64> mmap = readMmapSize(connection);
    // An empty reading passes, because SQLite returns no row when memory mapping is compiled out.
    if (mmap && *mmap != 0)
        throw StoreStateFailure(msg::storeMemoryMappingRefused(),
            QStringLiteral("SQLite mmap_size reads %1, not 0: this build maps database files into memory, "
                           "which is not allowed for a document file")
                .arg(*mmap));
}

std::optional<qint64> readMmapSize(Connection &connection)
{
    Statement statement = connection.prepare("PRAGMA mmap_size;");
    if (!statement.step() || statement.columnKind(0) != ValueKind::integer)
        return std::nullopt;
    return statement.columnInt64(0);
}

} // namespace tl::db
