#pragma once

#include "tl_core/time/calendar_day.h"

#include <QDate>

class QDateTime;

namespace tl {

// The local calendar day of a moment: "today", or the day of a time stamp.
[[nodiscard]] QDate localDay(const QDateTime &moment, const LocalZone &zone = thisComputer());

} // namespace tl
