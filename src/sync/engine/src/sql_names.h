#pragma once

#include <QString>

namespace tl::sync {

// A schema identifier in double quotes; the names come from the schema's own
// lists and pragmas, never from a row.
[[nodiscard]] inline QString quotedName(const QString &name)
{
    return QLatin1Char('"') + QString(name).replace(QLatin1Char('"'), QStringLiteral("\"\""))
        + QLatin1Char('"');
}

} // namespace tl::sync
