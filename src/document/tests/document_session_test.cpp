// The open document's coordination: open steps, background work at close,
// the import-stash cleanup and the first pull, in fake time.
#include "tl_document/document_session.h"

#include "tl_core/time/clock.h"
#include "tl_document/document_database_calls.h"
#include "tl_store/app_database.h"
#include "tl_store/store_failure.h"
#include "tl_testing/await.h"
#include "tl_testing/spin_until.h"
#include "tl_testing/task_result.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace tl;
using namespace tl::document;
using namespace std::chrono_literals;
using test_support::resultOf;
using test_support::spinUntil;

namespace {

using tl::test_support::await;

class DocumentSessionTest : public ::testing::Test {
protected:
    std::unique_ptr<DocumentSession> openSession(const QString &name)
    {
        return std::make_unique<DocumentSession>(
            db::AppDatabase::forFile(QDir(m_dir.path()).filePath(name), clock), clock);
    }

    // The order of these members matters: session is built from the folder and the clock, so both
    // come first. Destruction runs in reverse, so the session is gone before either of them.
    QTemporaryDir m_dir;
    ManualClock clock;
    std::unique_ptr<DocumentSession> session = openSession(QStringLiteral("t.tldb"));
};

// A task that ends when the signal is set. It holds only a reference, so the signal must outlive
// the task.
QCoro::Task<void> waitFor(OneShot<void> &signal)
{
    co_await signal.wait();
}

} // namespace

TEST_F(DocumentSessionTest, CloseWaitsFifteenSecondsAtMostForBackgroundWork)
{
    OneShot<void> never;
    session->addBackgroundWork(waitFor(never));
    auto closing = session->close();
    // The session counts as closed from the start of close(), while the returned task is still
    // waiting for the work.
    EXPECT_TRUE(session->isClosed());
    // 14 s is still waiting and 14 + 1 = 15 s is not: the limit itself already ends the wait,
    // though the work never does.
    clock.advance(14s);
    EXPECT_FALSE(closing.isReady());
    clock.advance(1s);
    ASSERT_TRUE(closing.isReady());
    resultOf(closing);
    EXPECT_THROW(await(session->run([](db::AppDatabase &) { return 1; })), db::StoreStateFailure);
}

TEST_F(DocumentSessionTest, CloseReturnsOnceBackgroundWorkEnds)
{
    OneShot<void> done;
    session->addBackgroundWork(waitFor(done));
    auto closing = session->close();
    EXPECT_FALSE(closing.isReady());
    // The clock is not moved here, so only the end of the work can have let the close finish.
    done.set();
    EXPECT_TRUE(closing.isReady());
}

TEST_F(DocumentSessionTest, OpenStepsAreWaitedForSixtySecondsAtMost)
{
    OneShot<void> never;
    session->addOpenStep(waitFor(never));
    EXPECT_TRUE(session->openStepsPending());
    auto waiting = session->waitForOpenSteps();
    clock.advance(59s);
    EXPECT_FALSE(waiting.isReady());
    clock.advance(1s);
    ASSERT_TRUE(waiting.isReady());
    // The result tells whether the session is still open, not whether the steps ended: here they
    // ran out the limit and it is true. Below, a close during the wait makes it false.
    EXPECT_TRUE(resultOf(waiting)); // still open

    OneShot<void> quick;
    // The signal is a parameter and not a capture: the lambda object is gone after this statement,
    // while a coroutine keeps its parameters in its own frame.
    session->addOpenStep([](OneShot<void> &s) -> QCoro::Task<void> {
        co_await s.wait();
        throw std::runtime_error("step failed"); // counts as settled
    }(quick));
    auto second = session->waitForOpenSteps();
    auto closing = session->close();
    clock.advance(60s);
    ASSERT_TRUE(second.isReady());
    EXPECT_FALSE(resultOf(second));
}

TEST_F(DocumentSessionTest, ImportStashCleanupWaits)
{
    // Never armed: at once.
    EXPECT_TRUE(resultOf(session->waitForImportStashCleanup()));

    session->armImportStashCleanup();
    EXPECT_TRUE(session->importStashCleanupPending());
    // Armed but never started, the cleanup is waited for 60 s and the wait still gives true. It
    // stays pending afterwards, so the next wait blocks again.
    auto neverStarts = session->waitForImportStashCleanup();
    clock.advance(60s);
    ASSERT_TRUE(neverStarts.isReady());
    EXPECT_TRUE(resultOf(neverStarts));

    auto started = session->waitForImportStashCleanup();
    clock.advance(10s);
    // Started after 10 s, inside the 60 s limit, which then no longer applies: from here only the
    // finish or a close matters.
    session->importStashCleanupStarted();
    EXPECT_TRUE(session->importStashCleanupHasStarted());
    clock.advance(600s); // no limit once it started
    EXPECT_FALSE(started.isReady());
    session->importStashCleanupFinished();
    ASSERT_TRUE(started.isReady());
    EXPECT_TRUE(resultOf(started));
    EXPECT_FALSE(session->importStashCleanupPending());
}

TEST_F(DocumentSessionTest, FirstPullSignal)
{
    EXPECT_FALSE(session->hasPulledThisOpen());
    auto waiting = session->waitForFirstPull();
    EXPECT_FALSE(waiting.isReady());
    session->markPulled();
    ASSERT_TRUE(waiting.isReady());
    EXPECT_TRUE(resultOf(waiting));
    EXPECT_TRUE(session->hasPulledThisOpen());

    // A second session, because the first has already pulled. Closing it ends the wait with false
    // and without any time passing.
    auto other = openSession(QStringLiteral("u.tldb"));
    auto neverPulled = other->waitForFirstPull();
    auto closing = other->close();
    ASSERT_TRUE(neverPulled.isReady());
    EXPECT_FALSE(resultOf(neverPulled));
}
