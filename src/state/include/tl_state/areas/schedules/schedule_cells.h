#pragma once

#include "tl_core/async/cells.h"
#include "tl_state/areas/shared_reads.h"
#include "tl_state/prefs/formats.h"

#include <optional>

namespace tl {

class DocumentDatabase;

namespace schedule {
class ScheduleService;
}

// The schedules screens' area: what the page and the form read beside the
// schedules themselves, and the open document their service reads. UI thread.
class ScheduleCells final : public SharedReads {
public:
    ScheduleCells(Cell<DocumentDatabase *> &database, SharedReads::Cells shared,
        Cell<std::optional<RegionLocale>> &regionLocale)
        : SharedReads(shared)
        , m_database(database)
        , m_regionLocale(regionLocale)
    {
    }

    // The person's region, which the calendar's first weekday follows.
    [[nodiscard]] Cell<std::optional<RegionLocale>> &regionLocale() const { return m_regionLocale; }

private:
    // Only the service reads the document, so no screen holds it.
    friend class schedule::ScheduleService;
    Cell<DocumentDatabase *> &m_database;
    Cell<std::optional<RegionLocale>> &m_regionLocale;
};

} // namespace tl
