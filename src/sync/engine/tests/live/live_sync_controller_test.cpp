// The live sync controller on a manual clock: when cycles start, what a
// failure does to the status and the trigger, and what a rebuild voids.

#include "live_sync_world.h"

#include "tl_sync_ring/document_binding.h"

using namespace tl;
using namespace tl::sync;
using namespace tl::sync::live_test;

namespace {

using LiveSyncControllerTest = LiveSyncWorld;

// Builds a controller of its own so that the wait before the push is really drawn. The test can
// therefore check the push against a range, not against one exact time.
TEST_F(LiveSyncControllerTest, ALocalEditStartsACycleAfterTheQuietPeriodAndTheDrawnPushWait)
{
    // The production draw, not the test's fixed delay.
    controller = std::make_unique<LiveSyncController>(LiveSyncEnvironment {.clock = clock,
        .status = status,
        .steps = {.push = [this](SyncService &, QString) { return push(); },
            .pull = [this](SyncService &s, QString) { return pull(s); }}});
    controller->setInputs(ready());
    ASSERT_EQ(controller->value(), LiveSyncStatus::listening);

    queue->set(1, 1'900'000'000);
    // Stops one millisecond short of the quiet period; the next advance completes the 3,000 ms and
    // must start the cycle.
    advance(Duration(2'999));
    EXPECT_FALSE(controller->isRunning()) << "a cycle starts only after 3 s of quiet";
    advance(Duration(1));
    ASSERT_TRUE(controller->isRunning());
    ASSERT_TRUE(controller->isWaitingBeforePush());
    // Twenty seconds is the longest wait that can be drawn, so the push must be done by then
    // whatever the draw was.
    seconds(20);
    ASSERT_EQ(pushTimes.size(), 1);
    // The quiet period of 3,000 ms comes first and the drawn wait of 3,000 to 20,000 ms on top, so
    // the push falls between 6,000 and 23,000 ms after the edit.
    EXPECT_GE(pushTimes[0], 3'000 + 3'000);
    EXPECT_LE(pushTimes[0], 3'000 + 20'000);
    EXPECT_EQ(pullTimes.size(), 1);
    EXPECT_FALSE(controller->isRunning());
    EXPECT_TRUE(status.value().lastSyncedAt);
    EXPECT_EQ(status.value().waiting, 0) << "the push emptied the queue";
}

TEST_F(LiveSyncControllerTest, ABurstOfEditsGivesOneCycleAndALongBurstIsCutAtThirtySeconds)
{
    start(ready());
    for (int i = 0; i < 10; ++i) {
        queue->set(i + 1, 1'900'000'000 + i);
        advance(Duration(200));
    }
    seconds(30);
    EXPECT_EQ(pushTimes.size(), 1) << "ten edits in 2 s";
    // The last of the ten edits comes at 1,800 ms. Add 3,000 ms of quiet and the fixture's push
    // wait of 5,000 ms, and the one push falls at 9,800 ms.
    EXPECT_EQ(pushTimes.value(0), 2'000 - 200 + 3'000 + 5'000);

    // Edits every 2 s never leave 3 s of quiet: the longest wait fires.
    pushTimes.clear();
    const qint64 burst = elapsedMs();
    // Twenty edits two seconds apart cover 40 s. The cycle is forced 30 s after the first of them
    // and pushes 5 s later, at 35 s, while edits are still coming in.
    for (int i = 0; i < 20; ++i) {
        queue->set(20 + i, 1'900'000'100 + i);
        seconds(2);
    }
    ASSERT_FALSE(pushTimes.isEmpty());
    EXPECT_EQ(pushTimes[0] - burst, 30'000 + 5'000);
}

// The first cycle starts at 3 s, and the second edit follows at once. Its quiet period is over at
// 6 s, but the spacing of ten seconds holds the next cycle back until 13 s.
TEST_F(LiveSyncControllerTest, CyclesStartAtLeastTenSecondsApart)
{
    pushDelay = Duration(0);
    start(ready());
    queue->set(1, 1'900'000'000);
    seconds(3);
    ASSERT_EQ(pullTimes.size(), 1);
    queue->set(2, 1'900'000'001); // right after the first cycle
    seconds(20);
    ASSERT_EQ(pullTimes.size(), 2);
    EXPECT_EQ(pullTimes[1] - pullTimes[0], 10'000);
}

TEST_F(LiveSyncControllerTest, OfflineFailuresBackOffWaitForAConnectionAndAreNotReported)
{
    pushDelay = Duration(0);
    // The push and the pull fail alike. An offline push does not end the cycle, so the pull is
    // still tried and pullTimes can serve as the count of attempts.
    pushError = std::make_exception_ptr(CloudUnreachable());
    pullError = pushError;
    start(ready());
    queue->set(1, 1'900'000'000);
    // Steps of 100 ms, up to 1,200 s in all. The longest gaps add up to 10 + 10 + 20 + 40 + 80 +
    // 160 + 300 + 300 = 920 s, so nine pulls fit even if each retry draws its longest wait.
    for (int i = 0; i < 12'000 && pullTimes.size() < 9; ++i)
        advance(Duration(100));
    ASSERT_EQ(pullTimes.size(), 9);
    for (int n = 1; n < 9; ++n) {
        // The full wait doubles from 5 s and is capped at 300 s, which it reaches at n = 7, where
        // 320 s would follow. The actual wait lies between half and all of it, but not under the
        // 10 s between cycles: n = 1 gives 10 s, n = 3 gives 10 to 20 s. The 100 ms either way is
        // the step of the loop above.
        const qint64 full = std::min<qint64>(5'000LL << (n - 1), 300'000);
        const qint64 gap = pullTimes[n] - pullTimes[n - 1];
        EXPECT_GE(gap, std::max<qint64>(10'000, full / 2) - 100) << "retry " << n;
        EXPECT_LE(gap, std::max<qint64>(10'000, full) + 100) << "retry " << n;
    }
    EXPECT_TRUE(status.value().waitingForConnection);
    EXPECT_FALSE(status.value().needsAttention) << "changes waiting past 30 min offline are not stale";
    EXPECT_FALSE(status.value().lastSyncedAt);
    EXPECT_TRUE(reports.isEmpty());
    EXPECT_EQ(controller->value(), LiveSyncStatus::listening);

    // Back online: the next retry completes and clears the wait.
    pushError = nullptr;
    pullError = nullptr;
    // Just over the cap of 300 s, so the next retry has come due whatever wait was drawn.
    seconds(301);
    EXPECT_FALSE(status.value().waitingForConnection);
    EXPECT_TRUE(status.value().lastSyncedAt);
}

TEST_F(LiveSyncControllerTest, AServerFailureIsReportedOnceAndNeedsAttentionOnlyAfterThirtyMinutesOfWaiting)
{
    struct Case {
        Duration waited;
        bool attention;
    };
    // The limit itself does not yet count: a change that has waited exactly 30 minutes raises
    // nothing, one second more does. The cycle starts after 3 s of quiet, so a push wait of 1,797
    // s puts the failure at 1,800 s.
    for (const Case c : {Case {Duration(30 * 60'000), false}, Case {Duration(30 * 60'000 + 1'000), true}}) {
        // The failure comes exactly `waited` after the change was first seen.
        pushDelay = c.waited - Duration(3'000);
        pushError
            = std::make_exception_ptr(RecordTransportFailure(cloud::CloudStoreFailureKind::serverError, "x"));
        pullError = pushError;
        reports.clear();
        status.clear();
        // A new queue for each round, so that the age of the waiting change starts again from
        // zero.
        queue = std::make_shared<FakeQueue>();
        start(ready());
        queue->set(1, 1'900'000'000);
        advance(c.waited);
        ASSERT_EQ(pullTimes.isEmpty(), false);
        EXPECT_EQ(status.value().needsAttention, c.attention) << c.waited.count();
        EXPECT_FALSE(status.value().waitingForConnection);
        // The push and the pull of this cycle both failed, yet there is a single report.
        ASSERT_EQ(reports.size(), 1);
        // The report names the phase and the type of the failure; the failure's own text, "x",
        // does not appear in it.
        EXPECT_EQ(reports[0],
            QStringLiteral("LiveSyncFailureReport(LiveSyncPhase.run, tl::sync::RecordTransportFailure)"));
        // With the long wait gone, further attempts fit into the next 40 s, and they must add no
        // report.
        pushDelay = Duration(0);
        seconds(40); // later attempts are not reported
        EXPECT_EQ(reports.size(), 1);
        pullTimes.clear();
    }
}

TEST_F(LiveSyncControllerTest, AnUnretryableFailureParksTheControllerUntilItIsRebuilt)
{
    struct Case {
        const char *name;
        bool fromPush;
        std::exception_ptr error;
    };
    const Case cases[] = {
        {"floor from the pull", false, std::make_exception_ptr(ManifestFloorSelfRevokedException())},
        {"binding from the push", true, std::make_exception_ptr(DocumentBindingMismatch(kDoc))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        pushDelay = Duration(0);
        pushTimes.clear();
        pullTimes.clear();
        status.clear();
        (c.fromPush ? pushError : pullError) = c.error;
        start(ready());
        // The queue is shared by both rounds, so the count is raised from its present value to
        // make sure it counts as a change.
        queue->set(queue->row.count + 1, 1'900'000'000);
        seconds(3);
        EXPECT_EQ(controller->value(), LiveSyncStatus::parked);
        EXPECT_TRUE(status.value().needsAttention);
        EXPECT_EQ(pullTimes.size(), c.fromPush ? 0 : 1)
            << "an unretryable push ends the cycle before its pull";
        queue->set(queue->row.count + 1, 1'900'000'001);
        // An hour with a fresh edit waiting is far beyond any backoff, so a controller that was
        // just delayed would have run again by now.
        seconds(3600);
        EXPECT_EQ(pushTimes.size(), 1) << "nothing runs again";

        (c.fromPush ? pushError : pullError) = nullptr;
        // Parking ends through new inputs and not through time or edits. The error is taken away
        // first, and the raised generation marks the inputs as a restart.
        controller->setInputs([&] {
            LiveSyncInputs again = ready();
            again.generation = 1; // a restart
            return again;
        }());
        EXPECT_EQ(controller->value(), LiveSyncStatus::listening);
    }
}

TEST_F(LiveSyncControllerTest, ClosingTheGateWhileACycleWaitsStopsItBeforeItsPush)
{
    pushDelay = Duration(10'000);
    start(ready());
    queue->set(1, 1'900'000'000);
    // Three seconds of quiet and one second into the push wait of ten, so the cycle is running but
    // has pushed nothing.
    seconds(4);
    ASSERT_TRUE(controller->isWaitingBeforePush());
    const std::uint64_t before = controller->runGeneration();

    LiveSyncInputs closed = ready();
    closed.gateOpen = false;
    controller->setInputs(closed);
    EXPECT_EQ(controller->value(), LiveSyncStatus::off);
    // The run generation has to rise when the gate closes: it marks the waiting cycle as belonging
    // to an earlier run, so it must not push once its wait is over.
    EXPECT_GT(controller->runGeneration(), before);
    EXPECT_FALSE(controller->isWaitingBeforePush());
    queue->set(2, 1'900'000'001);
    seconds(600);
    EXPECT_TRUE(pushTimes.isEmpty());
    EXPECT_TRUE(pullTimes.isEmpty());
    EXPECT_EQ(records.watches, 0) << "no subscription while off";
}

TEST_F(LiveSyncControllerTest, LeavingTheForegroundFlushesOnceWithoutAWaitAndTurnsOff)
{
    pushDelay = Duration(10'000);
    start(ready());
    queue->set(1, 1'900'000'000);
    LiveSyncInputs background = ready();
    background.foreground = false;
    controller->setInputs(background);
    // The push happens within setInputs itself, at time 0, before either the quiet period of 3 s
    // or the push wait of 10 s could pass. No pull follows, since the controller is already off.
    EXPECT_EQ(pushTimes, QList<qint64> {0});
    EXPECT_EQ(controller->value(), LiveSyncStatus::off);
    seconds(60);
    EXPECT_EQ(pushTimes.size(), 1);
    EXPECT_TRUE(pullTimes.isEmpty());

    // Back in the foreground the controller arms again.
    controller->setInputs(ready());
    EXPECT_EQ(controller->value(), LiveSyncStatus::listening);
}

TEST_F(LiveSyncControllerTest, ADocumentSwitchVoidsTheCycleInFlightAndResetsTheStatus)
{
    pushDelay = Duration(0);
    // Keeps the pull open until releasePull, so that the switch falls in the middle of a cycle.
    pullHold = std::make_shared<OneShot<>>();
    start(ready());
    queue->set(1, 1'900'000'000);
    seconds(3);
    ASSERT_EQ(pullTimes.size(), 1);
    // Leaves a visible trace of the old document, so that the reset after the switch can be told
    // from a status that was empty all along.
    status.update([](const AutoSyncStatus &s) { return s.copyWith({.waiting = 7}); });

    auto other = std::make_shared<FakeQueue>();
    // The queue, the uid and the service have to change together. With a service for another
    // document the controller would turn off instead of listening.
    LiveSyncInputs next = ready(other);
    next.documentUid = kOtherDoc;
    next.service = makeService(kOtherDoc);
    controller->setInputs(next);
    releasePull(); // the old document's pull ends after the switch
    EXPECT_TRUE(test_support::spinUntil([&] { return status.value() == AutoSyncStatus {}; }));
    EXPECT_FALSE(status.value().lastSyncedAt) << "the voided cycle marks nothing synced";
    EXPECT_EQ(other->keyReads, 0) << "nothing of the old cycle reads the new document";
    EXPECT_EQ(pulledFrom, QStringList {kDoc});
    EXPECT_EQ(controller->value(), LiveSyncStatus::listening);
}

TEST_F(LiveSyncControllerTest, HeldChangesSkipThePushUntilTheQueueChangesAndKeepNeedingAttention)
{
    pushDelay = Duration(0);
    // The push itself succeeds but reports two changes as held back, which is where the 2 in the
    // notice below comes from.
    pushResult.held = {QStringLiteral("a"), QStringLiteral("b")};
    start(ready());
    queue->set(2, 1'900'000'000);
    seconds(3);
    ASSERT_EQ(pushTimes.size(), 1);
    EXPECT_TRUE(status.value().needsAttention);
    ASSERT_TRUE(status.value().line);
    EXPECT_EQ(status.value().line->notice, refusedPushNotice(2));

    // A cloud change starts a cycle that pulls but does not push the same queue.
    ASSERT_TRUE(test_support::spinUntil([&] { return records.watches >= 1; }));
    // Added after the subscription is seen to be up, so that the marker reaches a listener.
    records.markers.add(QStringLiteral("r1@5"));
    // Eleven seconds cover the ten that must lie between the starts of two cycles.
    seconds(11);
    EXPECT_EQ(pullTimes.size(), 2);
    EXPECT_EQ(pushTimes.size(), 1);
    EXPECT_TRUE(status.value().needsAttention);

    pushResult = {};
    // The changed queue is what makes a push worth trying again. This one holds nothing back, so
    // the notice and the call for attention both go.
    queue->set(3, 1'900'000'005);
    seconds(11);
    EXPECT_EQ(pushTimes.size(), 2);
    EXPECT_FALSE(status.value().needsAttention);
    EXPECT_FALSE(status.value().line);
}

// Each case takes the inputs that would listen and spoils one thing, so a controller that
// overlooks that condition fails under its name.
TEST_F(LiveSyncControllerTest, NoTriggerWithoutEveryPrecondition)
{
    struct Case {
        const char *name;
        std::function<void(LiveSyncInputs &)> change;
    };
    const Case cases[] = {
        {"gate closed", [](LiveSyncInputs &in) { in.gateOpen = false; }},
        {"signed out", [](LiveSyncInputs &in) { in.userUid.reset(); }},
        {"background", [](LiveSyncInputs &in) { in.foreground = false; }},
        {"no synced document", [](LiveSyncInputs &in) { in.documentUid.reset(); }},
        {"no key held", [](LiveSyncInputs &in) { in.keysHeld = false; }},
        {"no service", [](LiveSyncInputs &in) { in.service = nullptr; }},
        {"service of another document", [](LiveSyncInputs &in) { in.documentUid = kOtherDoc; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LiveSyncInputs in = ready();
        c.change(in);
        start(in);
        EXPECT_EQ(controller->value(), LiveSyncStatus::off);
        queue->set(queue->row.count + 1, 1'900'000'000);
        // Longer than the quiet period and the push wait together, and longer than the 30 s cut
        // plus that wait, so a cycle that had been started would show.
        seconds(40);
        EXPECT_TRUE(pushTimes.isEmpty());
        EXPECT_EQ(records.watches, 0);
    }
}

// The two questions are separate: an unreachable cloud is offline yet worth retrying, a floor
// alarm or a floor that needs verification is not worth retrying, and an ordinary runtime error
// does not count as offline.
TEST(LiveSyncFailures, OfflineAndUnretryableAreTold)
{
    EXPECT_TRUE(isOfflineFailure(std::make_exception_ptr(CloudUnreachable())));
    EXPECT_FALSE(isOfflineFailure(std::make_exception_ptr(std::runtime_error("x"))));
    EXPECT_TRUE(
        isUnretryableSyncFailure(std::make_exception_ptr(ManifestFloorAlarmedException(3, std::nullopt))));
    EXPECT_TRUE(
        isUnretryableSyncFailure(std::make_exception_ptr(ManifestFloorNeedsVerificationException("d", 2))));
    EXPECT_FALSE(isUnretryableSyncFailure(std::make_exception_ptr(CloudUnreachable())));
    EXPECT_EQ(LiveSyncFailureReport::of(std::make_exception_ptr(CloudUnreachable()), LiveSyncPhase::listen)
                  .toString(),
        QStringLiteral("LiveSyncFailureReport(LiveSyncPhase.listen, tl::sync::CloudUnreachable)"));
}

} // namespace
