#pragma once

#include "tl_reports/report_rows.h"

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

} // namespace report_feed
} // namespace tl
