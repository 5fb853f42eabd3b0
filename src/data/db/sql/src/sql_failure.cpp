/*
 * Turns an SQLite error into a Failure: the user message is fixed, while code and text go into the
 * detail.
 */
#include "tl_sql/sql_failure.h"

#include "tl_core/message_ids.h"

namespace tl::db {

SqlFailure::SqlFailure(int extendedCode, const QString &message)
    : Failure(FailureReason::database, msg::storeDatabaseRefused(),
        QStringLiteral("SQLite %1: %2").arg(extendedCode).arg(message))
    , m_code(extendedCode)
    , m_message(message)
{
}

} // namespace tl::db
