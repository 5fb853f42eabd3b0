#pragma once

#include "tl_core/async/cells.h"

#include "tl_reports/report_criteria.h"
#include "tl_state/areas/reports/shown_report.h"
#include "tl_state/favorite_reports.h"
#include "tl_state/report_directory.h"
#include "tl_state/report_feed.h"

#include <memory>
#include <optional>
#include <utility>

namespace tl {

class DocumentDatabase;

// What the reports page and the home dashboard share: the feed of the rows
// every report is computed from, kept read while something watches it, the
// home page's smaller part of it, and the document's favourite reports.
class ReportCells {
public:
    // `favoritesStore`: where the favourites are kept; none: the document's
    // settings. `shown`: what the shown report reads of other areas; none:
    // the cells have no shown report.
    explicit ReportCells(Cell<DocumentDatabase *> &database,
        FavoriteReportsController::MakeStore favoritesStore = {},
        std::optional<ShownReportSources> shown = std::nullopt);
    ~ReportCells();
    ReportCells(const ReportCells &) = delete;
    ReportCells &operator=(const ReportCells &) = delete;

    [[nodiscard]] SequenceCell<ReportFeedRows, DocumentDatabase *> &feed() { return m_feed; }
    // What the home page reads instead: the feed's window around the day it
    // last asked to cover, and the rows outside it its recent card may reach.
    [[nodiscard]] SequenceCell<report_feed::RecentFeed, std::pair<DocumentDatabase *, QDate>> &recentFeed()
    {
        return m_recent;
    }
    // Makes the recent feed cover the home days of `today`: read again only
    // for a day it does not cover.
    void coverRecentDays(QDate today);
    [[nodiscard]] FavoriteReportsController &favorites() { return m_favorites; }
    // Accounts, names, portfolios and currency codes; kept read while watched.
    [[nodiscard]] SequenceCell<ReportDirectory, DocumentDatabase *> &directory() { return m_directory; }

    // --- the report the reports page shows ------------------------------------
    // The kind shown; kept across documents.
    [[nodiscard]] SettableCell<reports::ReportKind> &selectedReport() { return m_selected; }
    // The stored criteria of the open document: the defaults again whenever
    // another document opens or the document closes.
    [[nodiscard]] Cell<reports::ReportFilterCriteria> &criteria() { return m_criteria; }
    void setCriteria(reports::ReportFilterCriteria criteria);
    // Every portfolio of the document rather than the active one's accounts;
    // kept across documents.
    [[nodiscard]] SettableCell<bool> &consolidated() { return m_consolidated; }
    // Raised by one for each request to add the shown report to the favourites.
    [[nodiscard]] SettableCell<int> &addFavoriteRequests() { return m_addFavoriteRequests; }
    // Criteria first, then the kind, so the page rebuilds once with both.
    void open(const reports::FavoriteReport &favorite);
    // The report computed from the cells above, its time read from `clock`;
    // made on the first call, which fixes the clock. Throws
    // std::invalid_argument for another clock or cells made without sources.
    [[nodiscard]] ShownReportCell &shown(const Clock &clock);
    // What the shown report reads of other areas; throws
    // std::invalid_argument for cells made without them.
    [[nodiscard]] const ShownReportSources &sources() const;
    // What the whole-ledger notice reads of the shell and the register; none
    // for cells made without them.
    [[nodiscard]] bool readsWholeLedgerNotice() const
    {
        return m_shownSources && m_shownSources->navigation && m_shownSources->registerView;
    }
    [[nodiscard]] NavigationCells &navigation() const { return *sources().navigation; }
    [[nodiscard]] RegisterCells &registerView() const { return *sources().registerView; }

private:
    SequenceCell<ReportFeedRows, DocumentDatabase *> m_feed;
    SettableCell<QDate> m_recentDay {QDate()};
    SequenceCell<report_feed::RecentFeed, std::pair<DocumentDatabase *, QDate>> m_recent;
    FavoriteReportsController m_favorites;
    SequenceCell<ReportDirectory, DocumentDatabase *> m_directory;
    Cell<DocumentDatabase *> &m_database;
    SettableCell<reports::ReportKind> m_selected {reports::ReportKind::category};
    // Criteria set while this database was open; others read as the defaults.
    SettableCell<std::pair<DocumentDatabase *, reports::ReportFilterCriteria>> m_stored;
    reports::ReportFilterCriteria m_defaults;
    ValueCell<reports::ReportFilterCriteria> m_criteria;
    // Opening a document, the same one again too, starts from the defaults.
    std::unique_ptr<Listener<DocumentDatabase *>> m_reset;
    SettableCell<bool> m_consolidated {false};
    SettableCell<int> m_addFavoriteRequests {0};
    std::optional<ShownReportSources> m_shownSources;
    const Clock *m_shownClock = nullptr;
    std::unique_ptr<ShownReportCell> m_shown; // last: it watches the cells above
};

} // namespace tl
