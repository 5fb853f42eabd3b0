/*
 * Tests the periodic session check, the server-controlled feature switch, the choice of sign-out
 * action and the foreground tracking. The revalidator and the switch both listen to the same kind
 * of lifecycle object, so a resume may trigger a token refresh or a new read of the flag. Time
 * comes from a manual clock, and answers can be held back, which lets the tests place events
 * between a request and its reply.
 */
#include "tl_app_services/app_lifecycle.h"
#include "tl_app_services/auth_service.h"
#include "tl_app_services/server_feature_switch.h"
#include "tl_app_services/session_revalidator.h"

#include "tl_core/async/async.h"
#include "tl_testing/task_result.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace tl {
namespace {

using test_support::resultOf;

// The session starts without a user; a test signs in by setting userId. Failed refreshes are
// counted as well, since the count goes up before the throw.
struct FakeAuth final : AuthService {
    AuthSession session;
    int refreshes = 0;
    bool fail = false;
    std::unique_ptr<Subscription> watchSessions(std::function<void(AsyncValue<AuthSession>)>) override
    {
        return std::make_unique<Subscription>();
    }
    AuthSession current() const override { return session; }
    QCoro::Task<std::optional<QString>> forceFreshIdToken() override
    {
        ++refreshes;
        if (fail)
            throw std::runtime_error("token endpoint down");
        co_return u"token"_s;
    }
};

struct RevalidatorFixture : ::testing::Test {
    ManualClock clock;
    AppLifecycle lifecycle;
    FakeAuth auth;
    // Declared last because it uses the three members above: it is built after them and destroyed
    // before them.
    SessionRevalidator revalidator {[this] { return &auth; }, clock, lifecycle};
};

TEST_F(RevalidatorFixture, SignedOutChecksNothingWhateverTheTimerSays)
{
    revalidator.start();
    clock.advance(60min);
    lifecycle.resumed();
    EXPECT_EQ(auth.refreshes, 0);
}

// Refresh times in seconds: the first at 0, then resumes at 10 and 299 are too early, and the one
// at 300 passes. The limit is inclusive.
TEST_F(RevalidatorFixture, RefreshesAtMostEveryFiveMinutes)
{
    auth.session.userId = u"u1"_s;
    revalidator.start();
    // The start and the explicit check together lead to one refresh.
    resultOf(revalidator.check());
    EXPECT_EQ(auth.refreshes, 1);

    clock.advance(10s);
    lifecycle.resumed(); // two resumes 10 s apart: only the first refreshed
    EXPECT_EQ(auth.refreshes, 1);

    clock.advance(289s); // 299 s after the refresh
    lifecycle.resumed();
    EXPECT_EQ(auth.refreshes, 1);
    clock.advance(1s); // exactly 300 s
    lifecycle.resumed();
    EXPECT_EQ(auth.refreshes, 2);

    // No resume is sent here, so the third refresh comes from the timer alone.
    clock.advance(10min); // the periodic tick
    EXPECT_EQ(auth.refreshes, 3);
    // Stopping must end both triggers, the timer and the resumes; the two lines below try each.
    revalidator.stop();
    clock.advance(60min);
    lifecycle.resumed();
    EXPECT_EQ(auth.refreshes, 3);
}

TEST_F(RevalidatorFixture, SignInChecksAtOnceButKeepsTheGapAndFailuresCount)
{
    auth.fail = true;
    auth.session.userId = u"u1"_s;
    revalidator.userChanged(std::nullopt, u"u1"_s);
    // A failed attempt starts the five-minute gap just like a successful one, so a failing
    // endpoint is not asked again at every sign-in.
    EXPECT_EQ(auth.refreshes, 1); // failed, ignored
    auth.fail = false;

    clock.advance(100s);
    revalidator.userChanged(std::nullopt, u"u1"_s);
    revalidator.userChanged(u"u1"_s, u"u2"_s); // not a sign-in
    EXPECT_EQ(auth.refreshes, 1);
    // Now 300 s after the failed attempt, so the next sign-in may refresh again.
    clock.advance(200s);
    revalidator.userChanged(std::nullopt, u"u1"_s);
    EXPECT_EQ(auth.refreshes, 2);
}

TEST(SessionRevalidator, OneRefreshInFlightAtATime)
{
    ManualClock clock;
    AppLifecycle lifecycle;
    OneShot<std::optional<QString>> answer;
    int refreshes = 0;
    struct SlowAuth final : AuthService {
        // A local class cannot use the variables of the function around it, so the answer and the
        // counter come in as pointers.
        OneShot<std::optional<QString>> *answer;
        int *refreshes;
        std::unique_ptr<Subscription> watchSessions(std::function<void(AsyncValue<AuthSession>)>) override
        {
            return std::make_unique<Subscription>();
        }
        AuthSession current() const override { return {u"u1"_s}; }
        QCoro::Task<std::optional<QString>> forceFreshIdToken() override
        {
            ++*refreshes;
            // Stays suspended until the test sets the answer, which keeps the refresh in flight.
            co_return co_await answer->wait();
        }
    } auth;
    auth.answer = &answer;
    auth.refreshes = &refreshes;
    SessionRevalidator revalidator([&] { return &auth; }, clock, lifecycle);
    auto first = revalidator.check();
    // Moves past the five-minute gap, so that only the unfinished refresh can hold the second
    // check back.
    clock.advance(10min);
    auto second = revalidator.check();
    // The second check returns at once; it does not wait for the first.
    EXPECT_TRUE(second.isReady());
    EXPECT_EQ(refreshes, 1);
    // Setting the answer resumes the waiting coroutine directly, so the first check is done by the
    // next line.
    answer.set(u"t"_s);
    EXPECT_TRUE(first.isReady());
}

// ---- the server switch ---------------------------------------------------------------

struct FakeCloud final : CloudDocumentReader {
    QStringList paths;
    CloudDocumentRead answer;
    QCoro::Task<CloudDocumentRead> get(QString path) override
    {
        paths.append(path);
        co_return answer;
    }
};

// QVariant would convert both the string "true" and the number 1 to true, so the reader has to
// look at the stored type as well. A missing key, a missing map and a read whose first member is
// false also give false.
TEST(RestServerFlagReader, OnlyTheBooleanTrueCounts)
{
    const struct {
        CloudDocumentRead read;
        bool want;
    } cases[] = {
        {{true, QVariantMap {{u"enabled"_s, true}}}, true},
        {{true, QVariantMap {{u"enabled"_s, u"true"_s}}}, false},
        {{true, QVariantMap {{u"enabled"_s, 1}}}, false},
        {{true, QVariantMap {{u"enabled"_s, false}}}, false},
        {{true, QVariantMap {}}, false},
        {{true, std::nullopt}, false},
        {{false, QVariantMap {{u"enabled"_s, true}}}, false},
    };
    for (const auto &c : cases) {
        FakeCloud cloud;
        cloud.answer = c.read;
        EXPECT_EQ(resultOf(restServerFlagReader(cloud)()), c.want);
        EXPECT_EQ(cloud.paths, QStringList {u"feature_flags/plaid_backend"_s});
    }
}

// A reader whose answers the test gives one at a time.
struct PendingReads {
    // Held by pointer so that each answer keeps its address when the vector grows while a
    // coroutine is waiting on it.
    std::vector<std::unique_ptr<OneShot<bool>>> reads;
    ServerFlagReader reader()
    {
        return [this]() -> QCoro::Task<bool> {
            reads.push_back(std::make_unique<OneShot<bool>>());
            // Each call waits on the entry it has just added, so reads[n] belongs to the read
            // started as number n, counting from 0.
            co_return co_await reads.back()->wait();
        };
    }
};

TEST(ServerFeatureSwitch, FollowsReadsResumesAndSignOutAndTheLastStartedWins)
{
    AppLifecycle lifecycle;
    PendingReads pending;
    ServerFeatureSwitch flag(pending.reader(), lifecycle);
    int changes = 0;
    (void)flag.addListener([&] { ++changes; });
    ASSERT_EQ(pending.reads.size(), 1u); // read at start
    EXPECT_FALSE(flag.enabled());
    pending.reads[0]->set(true);
    EXPECT_TRUE(flag.enabled());
    EXPECT_EQ(changes, 1);

    // Sign-out while a read is in flight: off, and off it stays.
    lifecycle.resumed();
    ASSERT_EQ(pending.reads.size(), 2u);
    // Signing out switches the flag off without a read and makes the one in flight stale, so its
    // true below changes nothing. The listener has then been told twice: on, then off.
    flag.userChanged(u"u1"_s, std::nullopt);
    EXPECT_FALSE(flag.enabled());
    pending.reads[1]->set(true);
    EXPECT_FALSE(flag.enabled());
    EXPECT_EQ(changes, 2);

    // Another user: one refresh. An older read answering late is dropped.
    flag.userChanged(std::nullopt, u"u2"_s);
    // Signing in as u2 and changing to u3 each start a read, while the u3 to u3 call starts none:
    // 2 + 2 = 4.
    flag.userChanged(u"u2"_s, u"u3"_s);
    flag.userChanged(u"u3"_s, u"u3"_s);
    ASSERT_EQ(pending.reads.size(), 4u);
    // Answered out of order on purpose: the newest read says true, and the older false arriving
    // after it is dropped.
    pending.reads[3]->set(true);
    pending.reads[2]->set(false);
    EXPECT_TRUE(flag.enabled());
    EXPECT_EQ(changes, 3);
    // Both the first argument and the switch must be on, and a null switch counts as off.
    EXPECT_TRUE(plaidBankFeedsOffered(true, &flag));
    EXPECT_FALSE(plaidBankFeedsOffered(false, &flag));
    EXPECT_FALSE(plaidBankFeedsOffered(true, nullptr));

    // After disposal a resume starts no further read.
    flag.dispose();
    lifecycle.resumed();
    EXPECT_EQ(pending.reads.size(), 4u);
}

TEST(ServerFeatureSwitch, AFailingOrMissingReaderGivesOff)
{
    AppLifecycle lifecycle;
    ServerFeatureSwitch none(nullptr, lifecycle);
    EXPECT_FALSE(none.enabled());
    ServerFeatureSwitch failing(
        []() -> QCoro::Task<bool> {
            // The co_return after it is never reached but makes the lambda a coroutine, so the
            // exception travels in the task instead of leaving the call itself.
            throw std::runtime_error("offline");
            co_return true;
        },
        lifecycle);
    EXPECT_FALSE(failing.enabled());
}

TEST(SignOutActionFor, TakesTheSignInActionsNeverTheDevelopmentOnes)
{
    struct Actions final : SignInActions {
        int signOuts = 0;
        QCoro::Task<void> signOut() override
        {
            ++signOuts;
            co_return;
        }
    } development, actions;
    // Without real sign-in actions there is no sign-out at all, even though the development ones
    // are available.
    EXPECT_FALSE(signOutActionFor(&development, nullptr));
    const auto action = signOutActionFor(&development, &actions);
    ASSERT_TRUE(action);
    resultOf((*action)());
    EXPECT_EQ(actions.signOuts, 1);
    EXPECT_EQ(development.signOuts, 0);
}

} // namespace
} // namespace tl

TEST(AppLifecycle, TellsForegroundChangesOnlyAndLetsAnObserverGo)
{
    tl::AppLifecycle lifecycle;
    EXPECT_TRUE(lifecycle.inForeground()) << "unknown counts as the foreground";
    QList<bool> told;
    const int handle = lifecycle.addForegroundObserver([&](bool on) { told.append(on); });
    lifecycle.setInForeground(true);
    lifecycle.setInForeground(false);
    lifecycle.setInForeground(false);
    lifecycle.setInForeground(true);
    // Five steps give two calls: the first true equals the starting state, and the repeated false
    // is no change.
    EXPECT_EQ(told, (QList<bool> {false, true}));
    // The handle returned on adding is what removes the observer; the state itself still changes
    // afterwards.
    lifecycle.removeForegroundObserver(handle);
    lifecycle.setInForeground(false);
    EXPECT_EQ(told.size(), 2);
    EXPECT_FALSE(lifecycle.inForeground());
}
