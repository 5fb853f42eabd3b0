#pragma once

#include "tl_core/async/cells.h"
#include "tl_state/favorite_reports.h"
#include "tl_state/report_feed.h"

namespace tl {

class DocumentDatabase;

// What the reports page and the home dashboard share: the one feed of the
// rows every report is computed from, kept read while either watches it,
// and the document's favourite reports.
class ReportCells {
public:
    explicit ReportCells(Cell<DocumentDatabase *> &database);
    ReportCells(const ReportCells &) = delete;
    ReportCells &operator=(const ReportCells &) = delete;

    [[nodiscard]] SequenceCell<ReportFeedRows, DocumentDatabase *> &feed() { return m_feed; }
    [[nodiscard]] FavoriteReportsController &favorites() { return m_favorites; }

private:
    SequenceCell<ReportFeedRows, DocumentDatabase *> m_feed;
    FavoriteReportsController m_favorites;
};

} // namespace tl
