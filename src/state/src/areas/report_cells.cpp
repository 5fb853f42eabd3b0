/*
 * Feeds the reports from the open document and keeps the favorites beside them.
 */
#include "tl_state/areas/report_cells.h"

#include "tl_document/document_database.h"
#include "tl_store/database_thread.h"

namespace tl {

ReportCells::ReportCells(Cell<DocumentDatabase *> &database)
    : m_feed([db = &database] { return db->value(); },
        [](DocumentDatabase *const &db, auto deliver) -> std::unique_ptr<Subscription> {
            if (!db)
                return nullptr;
            // The reader is made once per subscription and shared by its runs, so its state lasts
            // from commit to commit and starts anew with another document.
            return db->watchChanges<ReportFeedRows>(
                report_feed::FeedReader::tables(),
                [reader = std::make_shared<report_feed::FeedReader>()](db::AppDatabase &d,
                    const db::PendingChanges &pending) { return reader->read(d, pending); },
                std::move(deliver));
        },
        Disposal::whenUnread)
    , m_favorites(database)
{
}

} // namespace tl
