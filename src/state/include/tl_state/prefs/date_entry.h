#pragma once

#include "tl_state/prefs/formats.h"

#include <QString>

namespace tl {

// How a date is typed in the user's date order, in Qt's date format:
// "dd/MM/yyyy", "MM/dd/yyyy" or "yyyy-MM-dd".
[[nodiscard]] inline QString dateEntryPattern(DateOrder order)
{
    switch (order) {
    case DateOrder::dayFirst:
        return QStringLiteral("dd/MM/yyyy");
    case DateOrder::yearFirst:
        return QStringLiteral("yyyy-MM-dd");
    case DateOrder::monthFirst:
        break;
    }
    return QStringLiteral("MM/dd/yyyy");
}

} // namespace tl
