/*
 * Holds what the reports page reads and chooses: the full feed, a feed of recent days, the
 * directory of names, the favorites, and the kind and criteria selected. The criteria are stored
 * with the document they were set for and fall back to the defaults under another. The shown
 * report is built on first request from the sources given at construction, and reads its input
 * back from these cells.
 */
#include "tl_state/areas/reports/report_cells.h"

#include "tl_document/document_database.h"
#include "tl_document/document_database_calls.h"
#include "tl_store/database_thread.h"

#include <stdexcept>

namespace tl {

ReportCells::ReportCells(Cell<DocumentDatabase *> &database,
    FavoriteReportsController::MakeStore favoritesStore, std::optional<ShownReportSources> shown)
    : m_feed([db = &database] { return db->value(); },
        [](DocumentDatabase *const &db, auto deliver) -> std::unique_ptr<Subscription> {
            if (!db)
                return nullptr;
            return db->watchChanges<ReportFeedRows>(
                report_feed::FeedReader::tables(),
                [reader = std::make_shared<report_feed::FeedReader>()](db::AppDatabase &d,
                    const db::PendingChanges &pending) { return reader->read(d, pending); },
                std::move(deliver));
        },
        Disposal::whenUnread)
    , m_recent([db = &database, day = &m_recentDay] { return std::pair(db->value(), day->value()); },
          [](const std::pair<DocumentDatabase *, QDate> &source,
              auto deliver) -> std::unique_ptr<Subscription> {
              const auto &[db, day] = source;
              // An invalid day means coverRecentDays has not set one yet, so there is no window to
              // read.
              if (!db || !day.isValid())
                  return nullptr;
              // The reader is bound to the window of this day; a new day makes a new source and a
              // new reader.
              return db->watchChanges<report_feed::RecentFeed>(
                  report_feed::RecentReader::tables(),
                  [reader = std::make_shared<report_feed::RecentReader>(report_feed::recentWindow(day))](
                      db::AppDatabase &d, const db::PendingChanges &pending) {
                      return reader->read(d, pending);
                  },
                  std::move(deliver));
          },
          Disposal::whenUnread)
    , m_favorites(database, favoritesStore ? std::move(favoritesStore) : documentFavoriteReportsStore)
    , m_directory([db = &database] { return db->value(); },
          [](DocumentDatabase *const &db, auto deliver) -> std::unique_ptr<Subscription> {
              if (!db)
                  return nullptr;
              return db->watch<ReportDirectory>(
                  report_directory::tables(), [](db::AppDatabase &d) { return report_directory::read(d); },
                  std::move(deliver));
          },
          Disposal::whenUnread)
    , m_database(database)
    , m_stored(std::pair<DocumentDatabase *, reports::ReportFilterCriteria> {
          nullptr, reports::ReportFilterCriteria()})
    , m_criteria([this] {
        const auto stored = m_stored.value();
        // The stored criteria count only while their database is the open one, so a switch of
        // document gives the defaults even before the listener below has run.
        return stored.first == m_database.value() ? stored.second : m_defaults;
    })
    , m_shownSources(shown)
{
    // Clears the pair as well, because a later document could be allocated at the old address and
    // would then match the former one's criteria.
    m_reset = database.listen([this](DocumentDatabase *const &, DocumentDatabase *const &) {
        m_stored.set({nullptr, m_defaults});
    });
}

ReportCells::~ReportCells() = default;

const ShownReportSources &ReportCells::sources() const
{
    if (!m_shownSources)
        throw std::invalid_argument("ReportCells: the cells were made without the shown report's sources");
    return *m_shownSources;
}

// The cell keeps a reference to the clock of the first call, so a later call must pass the same
// clock object; another one throws, even if it shows the same time.
ShownReportCell &ReportCells::shown(const Clock &clock)
{
    const ShownReportSources &given = sources();
    if (m_shownClock && m_shownClock != &clock)
        throw std::invalid_argument("ReportCells::shown: the shown report keeps the clock of its first call");
    if (!m_shown) {
        m_shownClock = &clock;
        m_shown = std::make_unique<ShownReportCell>(*this, given, clock);
    }
    return *m_shown;
}

// Moves the recent window only when the start or the end of today's home days falls outside it.
// Calls within the window leave the day as it is, and with it the reader and its rows. The first
// call finds no valid day and sets one.
void ReportCells::coverRecentDays(QDate today)
{
    const QDate day = m_recentDay.value();
    if (!day.isValid() || !report_feed::recentWindow(day).contains(report_feed::homeDays(today).start())
        || !report_feed::recentWindow(day).contains(report_feed::homeDays(today).end()))
        m_recentDay.set(today);
}

void ReportCells::setCriteria(reports::ReportFilterCriteria criteria)
{
    m_stored.set({m_database.value(), std::move(criteria)});
}

// Sets two cells, yet the shown report gathers both changes into one scheduled compute.
void ReportCells::open(const reports::FavoriteReport &favorite)
{
    setCriteria(favorite.criteria);
    m_selected.set(favorite.kind);
}

} // namespace tl
