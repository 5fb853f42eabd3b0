#include "store_test_support.h"
#include "tl_schema/select.h"
#include "tl_schema/table_registry.h"
#include "tl_sql/sql_failure.h"
#include "tl_store/database_thread.h"
#include "tl_store/open_failure.h"
#include "tl_store/payee_store.h"
#include "tl_store/store_failure.h"
#include "tl_store/tag_store.h"
#include "tl_testing/await.h"
#include "tl_testing/freed_heap.h"
#include "tl_testing/spin_until.h"
#include "tl_testing/task_result.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

using namespace tl;
using namespace tl::db;
using namespace std::chrono_literals;
using test_support::resultOf;
using test_support::spinUntil;

namespace {

using tl::test_support::await;

class DatabaseThreadTest : public StoreFixture {
protected:
    void SetUp() override
    {
        thread
            = std::make_unique<DatabaseThread>(AppDatabase::forFile(file(QStringLiteral("t.tldb")), m_now));
    }
    // Queued deliveries from the database thread arrive through the event loop.
    // (QCoro::waitFor never returns from a task that failed.)

    std::unique_ptr<DatabaseThread> thread;
};

} // namespace

TEST_F(DatabaseThreadTest, RunsOnItsOwnThreadAndHandsResultsAndErrorsBack)
{
    const QThread *caller = QThread::currentThread();
    const auto [value, ranElsewhere] = await(thread->run([caller](AppDatabase &db) {
        db.setSetting(QStringLiteral("k"), QStringLiteral("v"));
        return std::pair {
            db.getSetting(QStringLiteral("k")).value_or(QString()), QThread::currentThread() != caller};
    }));
    EXPECT_EQ(value, QStringLiteral("v"));
    EXPECT_TRUE(ranElsewhere);
    EXPECT_THROW(await(thread->run([](AppDatabase &db) -> int {
        db.connection().exec("SELECT * FROM nowhere");
        return 0;
    })),
        SqlFailure);
}

#if defined(__GLIBC__)
TEST_F(DatabaseThreadTest, HandsTheHeapABigJobFreedBackOnceItRests)
{
    auto [kept, afterFree] = await(thread->run([](AppDatabase &) {
        std::vector<void *> blocks = test_support::leaveFreedHeap(64);
        const double resident = test_support::residentMiB();
        // Long enough to count as big work.
        const QDeadlineTimer atLeast(80ms);
        while (!atLeast.hasExpired())
            std::this_thread::yield();
        return std::pair {std::move(blocks), resident};
    }));
    EXPECT_TRUE(spinUntil([&] { return test_support::residentMiB() < afterFree - 32; }))
        << "resident after the free: " << afterFree << " MiB, now " << test_support::residentMiB();
    test_support::release(kept);
}
#endif

TEST_F(DatabaseThreadTest, WatchesDeliverAfterCommitsOfTheirTablesUntilTheHandleGoes)
{
    QObject receiver;
    QList<int> seen;
    // Held by the read too: a run already under way when the handle goes may
    // still finish on the database thread.
    const auto failNext = std::make_shared<std::atomic<bool>>(false);
    WatchHandle handle = thread->watch(
        {&TableRegistry::payees},
        [failNext](AppDatabase &db) {
            if (failNext->exchange(false))
                throw std::runtime_error("unreadable row");
            return int(PayeeStore(db).payees().size());
        },
        &receiver, [&](int count) { seen.append(count); });
    ASSERT_TRUE(handle.isActive());
    ASSERT_TRUE(spinUntil([&] { return !seen.isEmpty(); }));

    // A failing run is logged and the watch waits for the next change; a
    // commit of another table leaves it quiet.
    *failNext = true;
    await(thread->run([](AppDatabase &db) { PayeeStore(db).getOrCreatePayee(QStringLiteral("a")); }));
    await(thread->run([](AppDatabase &db) { TagStore(db).addTag(QStringLiteral("t")); }));
    await(thread->run([](AppDatabase &db) { PayeeStore(db).getOrCreatePayee(QStringLiteral("b")); }));
    ASSERT_TRUE(spinUntil([&] { return seen.size() == 2; }));
    EXPECT_EQ(seen, (QList<int> {0, 2}));

    // Ended with a result on its way: the result is dropped. Waited for
    // without running this thread's events: the write, then a job queued
    // behind the rerun that its commit queued.
    std::promise<void> written;
    auto write = thread->run([&written](AppDatabase &db) {
        PayeeStore(db).getOrCreatePayee(QStringLiteral("c"));
        written.set_value();
    });
    written.get_future().wait();
    std::promise<void> rerunDone;
    auto afterRerun = thread->run([&rerunDone](AppDatabase &) { rerunDone.set_value(); });
    rerunDone.get_future().wait();
    handle.reset();
    EXPECT_FALSE(handle.isActive());
    await(std::move(write));
    await(std::move(afterRerun));
    QCoreApplication::processEvents();
    EXPECT_EQ(seen, (QList<int> {0, 2}));
}

// A run asked for once a commit's first read has handed its result on comes
// back after every read that commit started has handed on its own: a screen
// that waits for it takes one change in, not each read of it apart.
TEST_F(DatabaseThreadTest, ARunAskedForAfterACommitsFirstReadComesBackAfterAllOfItsReads)
{
    QObject receiver;
    QList<int> quick, slow;
    std::optional<qsizetype> slowAtReply;
    const auto askAfter = [&]() -> QCoro::Task<void> {
        auto after = thread->run([](AppDatabase &) { return true; });
        (void)co_await after;
        slowAtReply = slow.size();
    };
    std::optional<QCoro::Task<void>> asked;
    WatchHandle first = thread->watch(
        {&TableRegistry::payees}, [](AppDatabase &db) { return int(PayeeStore(db).payees().size()); },
        &receiver,
        [&](int count) {
            quick.append(count);
            if (quick.size() == 2)
                asked.emplace(askAfter());
        });
    WatchHandle second = thread->watch(
        {&TableRegistry::payees},
        [](AppDatabase &db) {
            std::this_thread::sleep_for(50ms); // still reading when the first has handed on
            return int(PayeeStore(db).payees().size());
        },
        &receiver, [&](int count) { slow.append(count); });
    ASSERT_TRUE(spinUntil([&] { return quick.size() == 1 && slow.size() == 1; }));
    await(thread->run([](AppDatabase &db) { PayeeStore(db).getOrCreatePayee(QStringLiteral("a")); }));
    ASSERT_TRUE(spinUntil([&] { return slowAtReply.has_value(); }));
    EXPECT_EQ(*slowAtReply, 2) << "the second read's result came after the run";
    EXPECT_EQ(slow, (QList<int> {0, 1}));
}

// The re-runs after a job read in the snapshot its commit kept, which ends
// with the job.
TEST_F(DatabaseThreadTest, AJobsRerunsReadInItsCommitsSnapshotWhichEndsWithTheJob)
{
    QObject receiver;
    QList<std::pair<int, bool>> seen;
    WatchHandle handle = thread->watch(
        {&TableRegistry::payees},
        [](AppDatabase &db) {
            return std::pair {int(PayeeStore(db).payees().size()), db.connection().holdsCommittedRead()};
        },
        &receiver, [&](std::pair<int, bool> read) { seen.append(read); });
    ASSERT_TRUE(spinUntil([&] { return !seen.isEmpty(); }));
    await(thread->run([](AppDatabase &db) { PayeeStore(db).getOrCreatePayee(QStringLiteral("a")); }));
    ASSERT_TRUE(spinUntil([&] { return seen.size() == 2; }));
    EXPECT_EQ(seen.last(), std::pair(1, true));
    EXPECT_FALSE(await(thread->run([](AppDatabase &db) { return db.connection().holdsCommittedRead(); })));
}

// The log's copy back into the file grows the file by the pages a commit
// added: a watch reading the file's size after such a commit sees whether
// the copy came before it.
TEST_F(DatabaseThreadTest, ALargeCommitsLogIsCopiedBackAfterTheReadsItQueuedHaveRun)
{
    const QString path = file(QStringLiteral("t.tldb"));
    const auto fileSize = [path] { return QFileInfo(path).size(); };
    QObject receiver;
    QList<qint64> seen;
    WatchHandle handle = thread->watch(
        {&TableRegistry::payees},
        [fileSize](AppDatabase &db) {
            (void)PayeeStore(db).payees();
            return fileSize();
        },
        &receiver, [&](qint64 size) { seen.append(size); });
    ASSERT_TRUE(spinUntil([&] { return !seen.isEmpty(); }));
    const auto [before, payees] = await(thread->run([&](AppDatabase &db) {
        return std::pair {fileSize(), PayeeStore(db).payees().size()};
    }));

    // Over a thousand pages of the log in one commit, each name filling a page.
    await(thread->run([](AppDatabase &db) {
        QStringList names;
        for (int i = 0; i < 1200; ++i)
            names.append(QString::number(i) + QString(3000, QLatin1Char('n')));
        (void)PayeeStore(db).getOrCreatePayees(names);
    }));
    ASSERT_TRUE(spinUntil([&] { return seen.size() == 2; }));
    EXPECT_EQ(seen.last(), before) << "the log was copied back inside the commit";
    EXPECT_TRUE(spinUntil([&] { return fileSize() > before + 1000 * 4096; }))
        << "the log was never copied back: " << fileSize() << " bytes";
    // Later writes still reach the file the same way.
    await(thread->run([](AppDatabase &db) { PayeeStore(db).getOrCreatePayee(QStringLiteral("after")); }));
    EXPECT_EQ(
        await(thread->run([](AppDatabase &db) { return PayeeStore(db).payees().size(); })), payees + 1201);

    // A commit too large to wait is copied inside it as far as the snapshot
    // kept for its re-runs allows, and the rest after the job.
    const qint64 grown = fileSize();
    await(thread->run([](AppDatabase &db) {
        QStringList names;
        for (int i = 0; i < 8200; ++i)
            names.append(QStringLiteral("big ") + QString::number(i) + QString(3000, QLatin1Char('n')));
        (void)PayeeStore(db).getOrCreatePayees(names);
    }));
    EXPECT_TRUE(spinUntil([&] { return fileSize() > grown + 8000 * 4096; }))
        << "the log was never copied back: " << fileSize() << " bytes";
}

TEST_F(DatabaseThreadTest, AReceiverThatDiesWithResultsInFlightGetsNothing)
{
    // The receiver lives on a thread of its own, held up until its results
    // are queued to it; then it is destroyed there, with its handle.
    QThread receiverThread;
    receiverThread.start();
    auto *receiver = new QObject;
    receiver->moveToThread(&receiverThread);
    std::atomic<int> delivered {0};
    std::promise<void> resultsQueued;
    std::atomic<bool> destroyed {false};

    auto *helper = new QObject;
    helper->moveToThread(&receiverThread);
    WatchHandle handle = thread->watch(
        {&TableRegistry::payees}, [](AppDatabase &db) { return PayeeStore(db).payees(); }, receiver,
        [&](const QList<Payee> &) { ++delivered; });
    QMetaObject::invokeMethod(helper,
        [&, owned = std::make_shared<WatchHandle>(std::move(handle)),
            queued = resultsQueued.get_future().share()]() mutable {
            queued.wait();
            delete receiver;
            owned.reset();
            destroyed = true;
        });
    await(thread->run([](AppDatabase &db) { PayeeStore(db).getOrCreatePayee(QStringLiteral("a")); }));
    await(thread->run([](AppDatabase &) {})); // the rerun has queued its result
    resultsQueued.set_value();
    ASSERT_TRUE(spinUntil([&] { return destroyed.load(); }));
    // The commit after the receiver's end runs nothing that could deliver.
    await(thread->run([](AppDatabase &db) { PayeeStore(db).getOrCreatePayee(QStringLiteral("b")); }));
    await(thread->run([](AppDatabase &) {}));
    QMetaObject::invokeMethod(helper, [helper] { delete helper; });
    receiverThread.quit();
    receiverThread.wait();
    EXPECT_EQ(delivered.load(), 0);
}

TEST_F(DatabaseThreadTest, AWatchedRowListIsPatchedFromTheRowsACommitWrote)
{
    // Payees by name then id; the "hidden" ones stay out.
    const QString filter = QStringLiteral("WHERE name NOT LIKE 'hidden%'");
    auto readIdsCalls = std::make_shared<std::atomic<int>>(0);
    RowListReads<Payee, AppDatabase> reads {.query
        =
            [filter](AppDatabase &db) {
                return selectRows(db.tables().payees(), filter + QStringLiteral(" ORDER BY name, id"));
            },
        .readIds =
            [filter, readIdsCalls](AppDatabase &db, std::span<const qint64> ids) {
                ++*readIdsCalls;
                QList<Value> args;
                QString in;
                for (qint64 id : ids) {
                    in += in.isEmpty() ? QStringLiteral("?") : QStringLiteral(", ?");
                    args.append(id);
                }
                return selectRows(
                    db.tables().payees(), filter + QStringLiteral(" AND id IN (") + in + u')', args);
            },
        .idOf = [](const Payee &p) { return p.id; },
        .before
        = [](const Payee &a, const Payee &b) { return a.name != b.name ? a.name < b.name : a.id < b.id; }};
    QObject receiver;
    std::vector<RowList<Payee>> seen;
    WatchHandle handle = thread->watch(&TableRegistry::payees, {&TableRegistry::payees}, reads, &receiver,
        [&](RowList<Payee> rows) { seen.push_back(std::move(rows)); });
    ASSERT_TRUE(spinUntil([&] { return seen.size() == 1; }));

    const QStringList edits[] = {
        {QStringLiteral("INSERT INTO payees (name) VALUES ('m')"),
            QStringLiteral("INSERT INTO payees (name) VALUES ('c')")},
        {QStringLiteral("UPDATE payees SET name = 'a' WHERE name = 'm'")},
        {QStringLiteral("UPDATE payees SET name = 'hidden c' WHERE name = 'c'"),
            QStringLiteral("INSERT INTO payees (name) VALUES ('b')")},
        {QStringLiteral("UPDATE payees SET name = 'z' WHERE name = 'hidden c'")},
        {QStringLiteral("DELETE FROM payees WHERE name = 'a'")},
    };
    for (const QStringList &edit : edits) {
        const std::size_t before = seen.size();
        const QList<Payee> expected = await(thread->run([edit, filter](AppDatabase &db) {
            db.connection().transaction([&] {
                for (const QString &sql : edit)
                    db.connection().exec(sql.toStdString());
            });
            return selectRows(db.tables().payees(), filter + QStringLiteral(" ORDER BY name, id"));
        }));
        ASSERT_TRUE(spinUntil([&] { return seen.size() > before; })) << edit.join(u';').toStdString();
        EXPECT_EQ(seen.back().toList(), expected) << edit.join(u';').toStdString();
    }
    EXPECT_EQ(readIdsCalls->load(), static_cast<int>(std::size(edits)));
}

namespace {

// Where each payee name's last row copy was freed.
struct FreedLog {
    std::mutex mutex;
    std::vector<std::pair<QString, QThread *>> freed;
};
struct FreedMark {
    QString name;
    std::shared_ptr<FreedLog> log;
    ~FreedMark()
    {
        const std::lock_guard lock(log->mutex);
        log->freed.emplace_back(name, QThread::currentThread());
    }
};
struct MarkedPayee {
    qint64 id = 0;
    std::shared_ptr<const FreedMark> mark;
};

} // namespace

// The receiver lets go of its old list when the next arrives; the rows a
// small patch replaced are freed on the database thread, not on its.
TEST_F(DatabaseThreadTest, RowsAPatchReplacedAreFreedOnTheDatabaseThread)
{
    await(thread->run([](AppDatabase &db) {
        for (int i = 0; i < 40; ++i)
            PayeeStore(db).getOrCreatePayee(QStringLiteral("p%1").arg(i));
    }));
    auto log = std::make_shared<FreedLog>();
    const auto marked = [log](const QList<Payee> &payees) {
        QList<MarkedPayee> rows;
        for (const Payee &p : payees)
            rows.append({p.id, std::make_shared<const FreedMark>(p.name, log)});
        return rows;
    };
    RowListReads<MarkedPayee, AppDatabase> reads {.query
        = [marked](AppDatabase &db) { return marked(selectRows(db.tables().payees(), "ORDER BY id")); },
        .readIds =
            [marked](AppDatabase &db, std::span<const qint64> ids) {
                QList<Value> args;
                QString in;
                for (qint64 id : ids) {
                    in += in.isEmpty() ? QStringLiteral("?") : QStringLiteral(", ?");
                    args.append(id);
                }
                return marked(
                    selectRows(db.tables().payees(), QStringLiteral("WHERE id IN (") + in + u')', args));
            },
        .idOf = [](const MarkedPayee &p) { return p.id; },
        .before = [](const MarkedPayee &a, const MarkedPayee &b) { return a.id < b.id; }};
    QObject receiver;
    RowList<MarkedPayee> held;
    int deliveries = 0;
    WatchHandle handle = thread->watch(
        &TableRegistry::payees, {&TableRegistry::payees}, reads, &receiver, [&](RowList<MarkedPayee> rows) {
            held = std::move(rows);
            ++deliveries;
        });
    ASSERT_TRUE(spinUntil([&] { return deliveries == 1; }));
    const qint64 edited = held.at(20).id;
    const QString first = held.at(20).mark->name;
    QStringList replaced {first};
    for (int i = 0; i < 6; ++i) {
        const QString name = QStringLiteral("edit %1").arg(i);
        await(thread->run([edited, name](AppDatabase &db) {
            db.connection()
                .prepare("UPDATE payees SET name = ?1 WHERE id = ?2")
                .bind(1, name)
                .bind(2, edited)
                .execute();
        }));
        ASSERT_TRUE(spinUntil([&] { return deliveries == i + 2; }));
        ASSERT_EQ(held.at(20).mark->name, name);
        replaced.append(name);
    }
    // The two lists handed on last are still held there.
    replaced.resize(replaced.size() - 2);
    const auto freedOfEdited = [&] {
        const std::lock_guard lock(log->mutex);
        std::vector<std::pair<QString, QThread *>> out;
        for (const auto &entry : log->freed) {
            if (replaced.contains(entry.first))
                out.push_back(entry);
        }
        return out;
    };
    ASSERT_TRUE(spinUntil([&] { return freedOfEdited().size() == std::size_t(replaced.size()); }));
    for (const auto &[name, on] : freedOfEdited())
        EXPECT_NE(on, QThread::currentThread()) << name.toStdString();
}

TEST_F(DatabaseThreadTest, RunTakesMoveOnlyWorkAndFailsWhatIsInFlightWhenTheThreadGoes)
{
    EXPECT_EQ(await(thread->run([owned = std::make_unique<int>(5)](AppDatabase &) { return *owned; })), 5);

    // Destroyed before the results reached this thread: the awaiting
    // coroutines resume with the closed-store failure.
    auto first = thread->run([](AppDatabase &db) { return db.getSetting(QStringLiteral("k")); });
    auto second = thread->run([](AppDatabase &) {});
    thread.reset();
    ASSERT_TRUE(first.isReady());
    ASSERT_TRUE(second.isReady());
    EXPECT_THROW(resultOf(first), StoreStateFailure);
    EXPECT_THROW(resultOf(second), StoreStateFailure);
}

#if defined(__GLIBC__)
// The heaps the C library keeps for threads, the main one included.
int heapArenas()
{
    char *text = nullptr;
    std::size_t size = 0;
    FILE *out = open_memstream(&text, &size);
    malloc_info(0, out);
    std::fclose(out);
    int count = 0;
    for (const char *at = text; (at = std::strstr(at, "<heap nr=")) != nullptr; ++at)
        ++count;
    std::free(text);
    return count;
}

// Ended, not only finished, once destroyed: the C library hands a thread's
// heap on only as the thread itself ends, so the next document's thread
// takes it up rather than a fresh one beside it.
TEST_F(DatabaseThreadTest, TheNextThreadTakesUpTheHeapOfOneDestroyed)
{
    await(thread->run([](AppDatabase &) {}));
    const int arenas = heapArenas();
    for (int i = 0; i < 20; ++i) {
        thread.reset();
        thread
            = std::make_unique<DatabaseThread>(AppDatabase::forFile(file(QStringLiteral("t.tldb")), m_now));
        await(thread->run([](AppDatabase &) {}));
    }
    EXPECT_EQ(heapArenas(), arenas);
}
#endif

TEST_F(DatabaseThreadTest, AfterShutDownRunAndWatchFail)
{
    thread->shutDown();
    EXPECT_TRUE(thread->isShutDown());
    EXPECT_THROW(await(thread->run([](AppDatabase &) { return 1; })), StoreStateFailure);
    QObject receiver;
    EXPECT_THROW((void)thread->watch(
                     {&TableRegistry::payees}, [](AppDatabase &) { return 0; }, &receiver, [](int) {}),
        StoreStateFailure);
}

TEST_F(DatabaseThreadTest, AWatchOverADocumentThatDoesNotOpenStaysQuiet)
{
    const QString path = file(QStringLiteral("garbage.tldb"));
    {
        QFile garbage(path);
        ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
        garbage.write(QByteArray(8192, 'x'));
    }
    DatabaseThread broken(AppDatabase::forFile(path, m_now));
    QObject receiver;
    int delivered = 0;
    WatchHandle handle = broken.watch(
        {&TableRegistry::payees}, [](AppDatabase &db) { return PayeeStore(db).payees().size(); }, &receiver,
        [&](qsizetype) { ++delivered; });
    EXPECT_THROW(await(broken.run([](AppDatabase &db) { db.open(); })), DocumentOpenFailure);
    QCoreApplication::processEvents();
    EXPECT_EQ(delivered, 0);
}
