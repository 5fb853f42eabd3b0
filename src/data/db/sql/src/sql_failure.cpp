#include "tl_sql/sql_failure.h"

namespace tl::db {

SqlFailure::SqlFailure(int extendedCode, const QString &message)
    : Failure(FailureReason::database,
        QStringLiteral("The document database refused the operation: %1.").arg(message))
    , m_code(extendedCode)
    , m_message(message)
{
}

} // namespace tl::db
