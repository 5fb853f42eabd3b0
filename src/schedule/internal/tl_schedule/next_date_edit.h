#pragma once

#include "tl_core/enums.h"
#include "tl_schema/rows.h"
#include "tl_state/prefs/formats.h"

#include <QDate>
#include <QString>

#include <variant>

namespace tl {
class AppLocalizations;
}

namespace tl::schedule {

// Anchor and frequency as stored: neither the anchor nor the next date is written.
struct NextDateUnchanged {
    friend bool operator==(const NextDateUnchanged &, const NextDateUnchanged &) = default;
};
// The anchor becomes the new one and the next date this one.
struct NextDateComputed {
    QDate nextDate;
    friend bool operator==(const NextDateComputed &, const NextDateComputed &) = default;
};
// No occurrence of the new series falls after the bound: nothing is written.
struct NextDateRefused {
    bool posted = false; // the bound is the last posted date, not the old series' last occurrence
    QDate bound;
    AtelioDateFormat format;
    [[nodiscard]] QString reasonIn(const AppLocalizations &messages) const;
    friend bool operator==(const NextDateRefused &, const NextDateRefused &) = default;
};
using NextDateEdit = std::variant<NextDateUnchanged, NextDateComputed, NextDateRefused>;

// The next date after an edit of the anchor or the frequency: the new series
// carries on after what the old one already posted, entered or skipped.
[[nodiscard]] NextDateEdit nextDateForEdit(const AtelioDateFormat &format,
    const db::ScheduledTransaction &row, QDate newAnchor, FrequencyType frequency);

} // namespace tl::schedule
