#pragma once

#include "tl_core/time/period.h"
#include "tl_reports/report_rows.h"

#include <QDate>
#include <QList>

#include <memory>
#include <optional>

namespace tl {

namespace db {
class AppDatabase;
struct PendingChanges;
class WatchedTable;
} // namespace db

// The rows every report is computed from: the live transactions, their
// split lines and their tags, each in id order. A one-row edit hands on
// lists that share every chunk but the one it touched.
struct ReportFeedRows {
    reports::Rows<reports::ReportTransaction> transactions;
    // Lines of deleted transactions may be among them; the reports reach
    // lines through their transactions only.
    reports::Rows<reports::ReportSplit> splits;
    reports::Rows<reports::ReportTransactionTag> tags;

    // Each read is a new value: equal only to a copy of itself.
    friend bool operator==(const ReportFeedRows &a, const ReportFeedRows &b)
    {
        return a.transactions.isSharedWith(b.transactions) && a.splits.isSharedWith(b.splits)
            && a.tags.isSharedWith(b.tags);
    }
};

namespace report_feed {

// The feed as a watch reads it: whole at first, then after a commit each
// list patched from the rows its own table changed; a list whose table did
// not change is handed on as it was. Lives on the database thread.
class FeedReader {
public:
    FeedReader();
    ~FeedReader();
    FeedReader(const FeedReader &) = delete;
    FeedReader &operator=(const FeedReader &) = delete;

    [[nodiscard]] static QList<db::WatchedTable> tables();
    [[nodiscard]] ReportFeedRows read(db::AppDatabase &db, const db::PendingChanges &pending);
    // Lists brought up to date by a patch rather than read whole.
    [[nodiscard]] int patches() const noexcept;

private:
    struct Held;
    std::unique_ptr<Held> m_held;
};

// The whole feed once, on the database thread.
[[nodiscard]] ReportFeedRows readAll(db::AppDatabase &db);

// What the home page reads instead of the whole feed: the transactions of a
// window of days with their split lines (no tags), and, for the newest rows
// its recent card lists, each account's eight newest rows outside the
// window, as the account or the transfer's other side.
struct RecentFeed {
    QDate start;
    QDate end;
    ReportFeedRows rows;
    // In id order; a read that finds them unchanged hands on the same list.
    QList<reports::ReportTransaction> outside;

    [[nodiscard]] bool covers(const DateRange &days) const
    {
        return start.isValid() && days.start() >= start && days.end() <= end;
    }
    friend bool operator==(const RecentFeed &a, const RecentFeed &b)
    {
        return a.start == b.start && a.end == b.end && a.rows == b.rows && a.outside == b.outside;
    }
};

// How many rows of each account the recent card may reach.
inline constexpr int kRecentRows = 8;

// The days the home figures of `today` read: the month and the last twelve
// months, and every budget window of the local year (which may be a day off
// today's), to January of the next.
[[nodiscard]] DateRange homeDays(QDate today);
// The window a recent feed read for `today` holds: a month more each side,
// so that it covers the home days for weeks.
[[nodiscard]] DateRange recentWindow(QDate today);

// The recent feed as a watch reads it: whole at first, then after a commit
// the window's lists patched from the rows that changed; the rows outside
// are read again only when a change reaches them. Lives on the database
// thread.
class RecentReader {
public:
    explicit RecentReader(DateRange window);
    ~RecentReader();
    RecentReader(const RecentReader &) = delete;
    RecentReader &operator=(const RecentReader &) = delete;

    [[nodiscard]] static QList<db::WatchedTable> tables();
    [[nodiscard]] RecentFeed read(db::AppDatabase &db, const db::PendingChanges &pending);
    [[nodiscard]] int patches() const noexcept;

private:
    struct Held;
    std::unique_ptr<Held> m_held;
};

// The recent feed once, on the database thread.
[[nodiscard]] RecentFeed readRecent(db::AppDatabase &db, DateRange window);

} // namespace report_feed
} // namespace tl
