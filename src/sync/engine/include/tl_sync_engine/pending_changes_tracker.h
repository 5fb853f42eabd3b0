#pragma once

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace tl::db {
class AppDatabase;
class DatabaseThread;
class WatchHandle;
} // namespace tl::db

namespace tl::sync {

// Queues every changed row of the syncable tables in pending_changes, at
// most one change per record uid. Each table's cursor ("sync.cursor." and
// the table) holds the largest row stamp already queued or passed over, in
// Unix seconds; a scan reads only the rows stamped after it. A row's stamp
// is the larger of updated_at and deleted_at.
//
// Lives on the database thread and is used only there: the pull sets its
// echo marks inside its apply transaction, so a scan never races a mark.
class PendingChangeScanner {
public:
    // The row as the pull wrote it: a scan that finds it with this stamp
    // does not send it back.
    void setEchoMark(const QString &recordUid, const QString &table, std::int64_t stampSeconds);
    [[nodiscard]] bool hasEchoMark(const QString &recordUid, std::int64_t stampSeconds) const;
    // Drops the marks whose table's cursor has reached their stamp.
    void dropEchoMarksAtOrBelowCursor(db::AppDatabase &db);

    // The tables given, parents before the tables that point at them, each
    // in its own transaction, so changes of one second queue a parent first
    // and a peer applies it before its children; tables that are not
    // syncable are skipped. Nothing while the document closes. Returns the
    // changes written.
    int scan(db::AppDatabase &db, const QStringList &tables);
    int scanAll(db::AppDatabase &db);
    // Every cursor back to 0, then a full scan: every row with a uid again.
    int requeueAll(db::AppDatabase &db);

    // 0 when missing or not a whole number.
    [[nodiscard]] static std::int64_t cursorSeconds(db::AppDatabase &db, const QString &table);

private:
    int scanTable(db::AppDatabase &db, const QString &table, const QString &recordType);

    struct EchoMark {
        QString table;
        std::int64_t stampSeconds = 0;
        friend bool operator==(const EchoMark &, const EchoMark &) = default;
    };
    QHash<QString, EchoMark> m_echoMarks;
    QStringList m_parentFirst; // the syncable tables, read from the schema once
};

struct TrackerOptions {
    // On the tracker's thread after a scan that table changes launched,
    // with the number of changes it wrote.
    std::function<void(int queued)> onScanned = {};
};

// The tracker of one open document's sync service. Lives on the thread
// that made it (the UI thread); its scans run on the database thread,
// launched by the commits that touch a syncable table while it is started.
class PendingChangesTracker {
public:
    explicit PendingChangesTracker(db::DatabaseThread &thread, TrackerOptions options = {});
    ~PendingChangesTracker();
    PendingChangesTracker(const PendingChangesTracker &) = delete;
    PendingChangesTracker &operator=(const PendingChangesTracker &) = delete;

    // Starts listening and scans every table; a second call does nothing.
    void start();
    void stop();
    [[nodiscard]] bool isStarted() const noexcept { return m_watch != nullptr; }

    QCoro::Task<int> scanNow();
    QCoro::Task<int> requeueAll();

    // The scanner, for the pull and the apply on the database thread. Shared
    // with the scans in flight, which hold it until they end.
    [[nodiscard]] const std::shared_ptr<PendingChangeScanner> &scanner() const noexcept { return m_scanner; }

private:
    db::DatabaseThread &m_thread;
    TrackerOptions m_options;
    std::shared_ptr<PendingChangeScanner> m_scanner = std::make_shared<PendingChangeScanner>();
    QObject m_receiver;
    std::unique_ptr<db::WatchHandle> m_watch;
};

} // namespace tl::sync
