/*
 * Drives a live sync controller by hand, so that a test decides when time passes, when the queue
 * changes and when the cloud signals. A test builds inputs, hands them to the controller, changes
 * the queue or feeds the marker stream, then moves the clock. The push and pull steps note the
 * elapsed milliseconds as they begin, before they hold, throw or return. A push with nothing held
 * empties the queue, and that change goes back to the listeners of the same watch. The fixture
 * owns all the state the steps read, so the controller has to be gone before that state is.
 */
#pragma once

// The live sync controller over fakes on a manual clock: a queue the test
// writes, a cloud marker stream the test feeds, and push and pull steps that
// count their calls and fail or hold when told.

#include "tl_core/async/async.h"
#include "tl_core/time/clock.h"
#include "tl_store/app_database.h"
#include "tl_store/database_thread.h"
#include "tl_sync_engine/live_sync_controller.h"
#include "tl_sync_engine/sync_service.h"
#include "tl_sync_transport/record_transport.h"
#include "tl_testing/spin_until.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace tl::sync::live_test {

inline const QString kUser = QStringLiteral("0123456789abcdef0123456789abcdef");
inline const QString kDoc = QStringLiteral("d0c0000000000000000000000000000d");
inline const QString kOtherDoc = QStringLiteral("d0c0000000000000000000000000000e");

class FakeQueue final : public PendingQueue {
public:
    PendingQueueRow row;
    int keyReads = 0;

    std::unique_ptr<Subscription> watch(std::function<void(const PendingQueueRow &)> onRow) override
    {
        onRow(row); // a watched read runs at once
        // The callback is moved only after the direct call above has used it; later rows reach it
        // through set().
        return m_rows.listen({.onData = std::move(onRow)});
    }
    QCoro::Task<std::optional<QString>> queueKey() override
    {
        // Counted ahead of the empty check, so a read of an empty queue counts too.
        ++keyReads;
        if (row.count == 0)
            co_return std::nullopt;
        // Two rows stamped 700 give "2@700". The row id is left out, so two writes with the same
        // count and stamp share a key.
        co_return QString::number(row.count) + QLatin1Char('@') + QString::number(row.maxUpdatedAt);
    }
    // A write to pending_changes.
    void set(qint64 count, qint64 stamp)
    {
        // The new row id is worked out from the old row before the assignment, so two equal calls
        // still give different rows.
        row = {.count = count, .maxUpdatedAt = stamp, .maxRowid = row.maxRowid + 1};
        // Sent after the row is stored, so a listener that asks for the key at once gets the new
        // one.
        m_rows.add(row);
    }

private:
    StreamSource<PendingQueueRow> m_rows;
};

// Only the watch is used; the steps stand in for push and pull.
class FakeRecords final : public RecordChangeWatcher {
public:
    StreamSource<QString> markers;
    int watches = 0;

    QCoro::Task<void> writeRecords(QString, QString, QList<RecordToWrite>) override
    {
        throw std::logic_error("unused");
    }
    QCoro::Task<RecordPage> fetchRecordsUpdatedAfter(QString, QString, RecordPosition, int) override
    {
        throw std::logic_error("unused");
    }
    QCoro::Task<RecordPage> fetchRecordsInOverlapWindow(
        QString, QString, std::optional<RecordPosition>, qint64, qint64, int) override
    {
        throw std::logic_error("unused");
    }
    QCoro::Task<std::optional<qint64>> fetchHighestServerMicros(QString, QString) override
    {
        throw std::logic_error("unused");
    }
    QCoro::Task<RecordPage> fetchRecordsByUid(QString, QString, QStringList) override
    {
        throw std::logic_error("unused");
    }
    std::unique_ptr<RecordSignalStream> watchRecordsAfter(QString, QString, RecordPosition) override
    {
        // Holds the fake by reference, so the fake must outlive the streams it hands out. The
        // user, document and position are ignored: all streams listen to the same markers.
        struct Stream final : RecordSignalStream {
            explicit Stream(FakeRecords &owner)
                : owner(owner)
            {
            }
            std::unique_ptr<Subscription> listen(StreamHandlers<QString> handlers) override
            {
                // A watch counts when it is listened to, not when the stream is made.
                ++owner.watches;
                return owner.markers.listen(std::move(handlers));
            }
            FakeRecords &owner;
        };
        return std::make_unique<Stream>(*this);
    }
};

class LiveSyncWorld : public ::testing::Test {
protected:
    void SetUp() override
    {
        database
            = std::make_unique<db::DatabaseThread>(db::AppDatabase::forFile(dir.filePath("doc.tldb"), clock));
        // Needs the database made above, which makeService() dereferences.
        service = makeService(kDoc);
    }
    void TearDown() override
    {
        // A pull still waiting on its hold is let go before the controller it runs for is
        // destroyed.
        releasePull();
        controller.reset();
    }

    std::shared_ptr<SyncService> makeService(const QString &document)
    {
        SecretBytes key = SecretBytes::zeroed(32);
        return std::make_shared<SyncService>(*database,
            SyncService::Keys {.dek = std::make_shared<const SecretBytes>(std::move(key)), .dekVersion = 1},
            document, records, kUser);
    }

    // The controller with these steps; the push waits pushDelay unless told otherwise.
    void start(LiveSyncInputs inputs)
    {
        controller = std::make_unique<LiveSyncController>(LiveSyncEnvironment {
            .clock = clock,
            .status = status,
            .steps = {.push = [this](SyncService &, QString) { return push(); },
                .pull = [this](SyncService &s, QString) { return pull(s); }},
            .nextPushDelay = [this] { return pushDelay; },
            .reportFailure = [this](const LiveSyncFailureReport &report,
                                 const std::exception_ptr &) { reports.append(report.toString()); },
        });
        controller->setInputs(std::move(inputs));
    }
    // A queue passed as q is only what the controller sees; push() empties the fixture's own
    // queue.
    LiveSyncInputs ready(std::shared_ptr<PendingQueue> q = nullptr)
    {
        return {.gateOpen = true,
            .userUid = kUser,
            .foreground = true,
            .documentUid = kDoc,
            .keysHeld = true,
            .service = service,
            .queue = q ? q : queue};
    }
    void advance(Duration by) { clock.advance(by); }
    // Whole seconds, one at a time, so that each timer fires at its second.
    void seconds(int n)
    {
        for (int i = 0; i < n; ++i)
            clock.advance(Duration(1'000));
    }
    qint64 elapsedMs() const { return start0.msecsTo(clock.now()); }

    QCoro::Task<PushRunResult> push()
    {
        // Noted before the error is thrown, so failed attempts show in the list as well.
        pushTimes.append(elapsedMs());
        if (pushError)
            std::rethrow_exception(pushError);
        if (pushResult.held.isEmpty())
            queue->set(0, 0); // sent: the queue empties
        co_return pushResult;
    }
    QCoro::Task<PullCounts> pull(SyncService &s)
    {
        pullTimes.append(elapsedMs());
        pulledFrom.append(s.documentUid());
        if (pullHold) {
            // releasePull() clears the member while this waits, so the local copy keeps the
            // one-shot alive until the wait is over.
            const auto hold = pullHold;
            co_await hold->wait();
        }
        // Looked at after the hold, so a test can decide on the failure while the pull is waiting.
        if (pullError)
            std::rethrow_exception(pullError);
        co_return PullCounts {};
    }
    void releasePull()
    {
        // The member is cleared before the release, so pulls that start afterwards don't wait, and
        // a second call does nothing.
        if (const auto hold = std::exchange(pullHold, nullptr))
            hold->set();
    }

    QTemporaryDir dir;
    ManualClock clock {QDateTime(QDate(2026, 12, 15), QTime(12, 0), Qt::UTC)};
    // Reads the clock, so it must be declared after it.
    QDateTime start0 = clock.now();
    std::unique_ptr<db::DatabaseThread> database;
    FakeRecords records;
    std::shared_ptr<SyncService> service;
    std::shared_ptr<FakeQueue> queue = std::make_shared<FakeQueue>();
    AutoSyncStatusNotifier status;
    // The members below are used by the steps but are destroyed before this one, hence the reset
    // in TearDown().
    std::unique_ptr<LiveSyncController> controller;

    Duration pushDelay {5'000};
    PushRunResult pushResult;
    std::exception_ptr pushError;
    std::exception_ptr pullError;
    std::shared_ptr<OneShot<>> pullHold;
    QList<qint64> pushTimes;
    QList<qint64> pullTimes;
    QStringList pulledFrom;
    QStringList reports;
};

} // namespace tl::sync::live_test
