#pragma once

#include "tl_document/doctor_values.h"

#include <QList>
#include <QString>

namespace tl::ui {

// The bills of a kept import payload (the older product's JSON export) as
// the doctor's finders compare them, in the import plan's order; empty when
// the text is not such an export. Touches no database; any thread.
[[nodiscard]] QList<document::OriginalSchedule> originalSchedulesOf(const QString &payload);

} // namespace tl::ui
