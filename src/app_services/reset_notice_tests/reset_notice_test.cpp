#include "tl_app_services/app_lifecycle.h"
#include "tl_app_services/cloud_store_document_reader.h"
#include "tl_app_services/server_feature_switch.h"
#include "tl_app_services/two_step_reset_notice_source.h"
#include "tl_cloud_rest/cloud_config.h"
#include "tl_cloud_standin/cloud_standin.h"
#include "tl_core/async/async.h"
#include "tl_core/identity/two_step_reset.h"
#include "tl_testing/await.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <deque>

using namespace Qt::StringLiterals;

namespace tl {
namespace {

using S = TwoStepResetNoticeState;

QDateTime at(qint64 seconds)
{
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
}

// Pairs raw document fields with the notice that must come out. A state that is absent, not a text
// or spelled in another case gives no notice at all. Optional fields of the wrong type fall back
// to their defaults instead: updatedAt to the epoch, resumed to false, expiresAt and notBefore to
// none.
TEST(TwoStepResetNotice, DecodesByTheDocumentsRulesAndNeverThrows)
{
    // The two instants differ so that a decoder mixing up updatedAt with notBefore or expiresAt
    // fails the comparison.
    const QDateTime t1 = at(1'700'000'000);
    const QDateTime t2 = at(1'700'600'000);
    const struct {
        const char *name;
        std::optional<QVariantMap> fields;
        std::optional<TwoStepResetNotice> notice;
    } cases[] = {
        {"no document", std::nullopt, std::nullopt},
        {"no state", QVariantMap {{u"updatedAt"_s, t1}}, std::nullopt},
        {"unknown state", QVariantMap {{u"state"_s, u"cancelled"_s}}, std::nullopt},
        {"state not a text", QVariantMap {{u"state"_s, 2}}, std::nullopt},
        {"state of another case", QVariantMap {{u"state"_s, u"Waiting"_s}}, std::nullopt},
        {"requested, all defaults", QVariantMap {{u"state"_s, u"requested"_s}},
            TwoStepResetNotice {.state = S::requested, .updatedAt = at(0)}},
        {"waiting without notBefore is requested",
            QVariantMap {{u"state"_s, u"waiting"_s}, {u"notBefore"_s, u"2030-01-01"_s}},
            TwoStepResetNotice {.state = S::requested, .updatedAt = at(0)}},
        {"waiting with notBefore",
            QVariantMap {{u"state"_s, u"waiting"_s}, {u"notBefore"_s, t2}, {u"updatedAt"_s, t1}},
            TwoStepResetNotice {.state = S::waiting, .updatedAt = t1, .notBefore = t2}},
        {"notBefore only with waiting", QVariantMap {{u"state"_s, u"paused"_s}, {u"notBefore"_s, t2}},
            TwoStepResetNotice {.state = S::paused, .updatedAt = at(0)}},
        {"resumed as text stays false",
            QVariantMap {{u"state"_s, u"requested"_s}, {u"resumed"_s, u"true"_s}, {u"expiresAt"_s, 5}},
            TwoStepResetNotice {.state = S::requested, .updatedAt = at(0)}},
        {"done, resumed and expiring",
            QVariantMap {
                {u"state"_s, u"done"_s}, {u"resumed"_s, true}, {u"expiresAt"_s, t2}, {u"updatedAt"_s, t1}},
            TwoStepResetNotice {.state = S::done, .updatedAt = t1, .resumed = true, .expiresAt = t2}},
    };
    for (const auto &c : cases) {
        const std::optional<TwoStepResetNotice> decoded = decodeTwoStepResetNotice(c.fields);
        // Presence is compared first; the field comparison below runs when both sides hold a
        // notice, so neither optional is dereferenced empty.
        EXPECT_EQ(decoded.has_value(), c.notice.has_value()) << c.name;
        if (decoded && c.notice) {
            EXPECT_TRUE(*decoded == *c.notice) << c.name << ": " << decoded->shownKey().toStdString();
        }
    }
}

// The shown key is the state, a bar and updatedAt in microseconds since the epoch: 1'700'000'000
// seconds becomes 1700000000000000.
TEST(TwoStepResetNotice, KeyAndExpiry)
{
    const TwoStepResetNotice epoch {.state = S::requested, .updatedAt = at(0)};
    EXPECT_EQ(epoch.shownKey(), u"requested|0"_s);
    // Has a notBefore as well, to show that it does not enter the key.
    const TwoStepResetNotice later {.state = S::waiting, .updatedAt = at(1'700'000'000), .notBefore = at(1)};
    EXPECT_EQ(later.shownKey(), u"waiting|1700000000000000"_s);
    EXPECT_FALSE(epoch.isExpiredAt(at(4'000'000'000))) << "no expiresAt never expires";
    // Expires at second 100: second 99 is still before expiry, while 100 and 101 both count as
    // expired.
    const TwoStepResetNotice expiring {.state = S::done, .updatedAt = at(0), .expiresAt = at(100)};
    EXPECT_FALSE(expiring.isExpiredAt(at(99)));
    EXPECT_TRUE(expiring.isExpiredAt(at(100))) << "inclusive";
    EXPECT_TRUE(expiring.isExpiredAt(at(101)));
    EXPECT_EQ(twoStepResetNoticePath(u"u1"_s), u"users/u1/account_notices/two_step_reset"_s);
}

// Reads held until the test answers them, oldest first.
class HeldReader final : public CloudDocumentReader {
public:
    // The answer is shared between this entry and the suspended get(), so it outlives the entry's
    // removal from the queue.
    struct Pending {
        QString path;
        std::shared_ptr<OneShot<CloudDocumentRead>> answer;
    };
    std::deque<Pending> pending;

    // Queues the path with a one-shot and suspends on it; the caller gets its result when answer()
    // sets that one-shot.
    QCoro::Task<CloudDocumentRead> get(QString path) override
    {
        auto answer = std::make_shared<OneShot<CloudDocumentRead>>();
        pending.push_back({std::move(path), answer});
        co_return co_await answer->wait();
    }
    // Answers the read at `index` with a notice of `state` (none: no document).
    void answer(std::size_t index, std::optional<QString> state, bool ok = true)
    {
        // Taken out of the queue before it is answered. Setting the answer can resume the waiting
        // code, and the queue must by then hold just the reads still open, because tests count
        // them and address them by index.
        Pending read = pending.at(index);
        pending.erase(pending.begin() + qsizetype(index));
        CloudDocumentRead result {.ok = ok};
        if (state)
            result.fields = QVariantMap {{u"state"_s, *state}};
        read.answer->set(std::move(result));
    }
};

// The source comes last because it is built from references to the three members above it; it is
// also destroyed first, while they still exist.
struct NoticeSourceTest : ::testing::Test {
    ManualClock clock;
    AppLifecycle lifecycle;
    HeldReader reader;
    RestTwoStepResetNoticeSource source {reader, lifecycle, clock};

    [[nodiscard]] std::optional<S> state() const
    {
        // The cast lets this const helper reach notice() through a non-const reference.
        const auto notice = const_cast<RestTwoStepResetNoticeSource &>(source).notice().value();
        return notice ? std::optional(notice->state) : std::nullopt;
    }
};

// Walks one source through user changes and answers that arrive out of order. A read's answer
// counts if it belongs to the current user and no later read has already answered.
TEST_F(NoticeSourceTest, FollowsOneUserAndDropsALateReadOfThePrevious)
{
    EXPECT_TRUE(reader.pending.empty()) << "nobody followed: nothing read";
    source.watchUid(u"ann"_s);
    ASSERT_EQ(reader.pending.size(), 1u) << "reads within the same turn";
    EXPECT_EQ(reader.pending[0].path, u"users/ann/account_notices/two_step_reset"_s);
    source.watchUid(u"ann"_s);
    EXPECT_EQ(reader.pending.size(), 1u) << "the same user again does nothing";
    reader.answer(0, u"waiting"_s);
    // The answer carries no notBefore, so "waiting" is decoded as requested.
    EXPECT_EQ(state(), S::requested);

    // A slow read for ann, then the user changes to bob.
    lifecycle.resumed();
    ASSERT_EQ(reader.pending.size(), 1u);
    source.watchUid(u"bob"_s);
    EXPECT_EQ(state(), std::nullopt) << "a new user starts without a notice";
    ASSERT_EQ(reader.pending.size(), 2u);
    // Index 0 is still ann's read and index 1 is bob's. Answering bob first leaves ann's at index
    // 0, and its "done" must not replace bob's "paused".
    reader.answer(1, u"paused"_s); // bob's
    reader.answer(0, u"done"_s); // ann's, late
    EXPECT_EQ(state(), S::paused);

    // Of two reads in flight for one user, the later issued one stays.
    lifecycle.resumed();
    lifecycle.resumed();
    // The newer read is answered first, so the older "requested" arrives last and must be ignored.
    reader.answer(1, u"done"_s);
    reader.answer(0, u"requested"_s);
    EXPECT_EQ(state(), S::done);

    // A failed read keeps the notice; a missing document clears it.
    lifecycle.resumed();
    // With ok false the empty fields mean that nothing was learned, unlike the answer below, where
    // ok is true and the document does not exist.
    reader.answer(0, std::nullopt, false);
    EXPECT_EQ(state(), S::done);
    lifecycle.resumed();
    reader.answer(0, std::nullopt);
    EXPECT_EQ(state(), std::nullopt);

    source.watchUid(std::nullopt);
    lifecycle.resumed();
    // Two hours would cover eight polling periods of 900 seconds, so a timer left running would
    // show up as a pending read.
    clock.advance(std::chrono::hours(2));
    EXPECT_TRUE(reader.pending.empty()) << "signed out: no resume read, no timer";
}

// Checks both sides of the polling period: nothing at 899 seconds, one read at 900. Each read is
// answered before the next trigger, so a pending count of one means exactly one new read.
TEST_F(NoticeSourceTest, PollsEvery900SecondsAndOnResume)
{
    source.watchUid(u"ann"_s);
    reader.answer(0, u"requested"_s);
    clock.advance(std::chrono::seconds(899));
    EXPECT_TRUE(reader.pending.empty());
    clock.advance(std::chrono::seconds(1));
    ASSERT_EQ(reader.pending.size(), 1u);
    reader.answer(0, u"paused"_s);
    EXPECT_EQ(state(), S::paused);
    clock.advance(std::chrono::seconds(900));
    EXPECT_EQ(reader.pending.size(), 1u) << "and again";
    reader.answer(0, u"paused"_s);
    lifecycle.resumed();
    EXPECT_EQ(reader.pending.size(), 1u);
    reader.answer(0, u"done"_s);
    EXPECT_EQ(state(), S::done);

    // refresh waits for its own read.
    auto refreshing = source.refresh();
    // The task must stay unfinished until the read it issued is answered, otherwise a caller could
    // see the old notice after awaiting it.
    EXPECT_FALSE(refreshing.isReady());
    reader.answer(0, u"requested"_s);
    test_support::await(std::move(refreshing));
    EXPECT_EQ(state(), S::requested);
}

// The notice as the stand-in's backend writes it, read through the real store client.
TEST(NoticeSourceOverTheStore, ReadsTheBackendsDocument)
{
    QTemporaryDir dir;
    standin::CloudStandin cloud({.dataDir = dir.path()});
    ASSERT_TRUE(cloud.start());
    ManualClock clock(QDateTime::currentDateTimeUtc());
    const QString uid = u"0123456789abcdef0123456789abcdef"_s;
    // Mints a token for the same uid whenever it is asked, and serves as both the current and the
    // forced token.
    const auto token = [&]() -> QCoro::Task<std::optional<QString>> { co_return cloud.mintToken(uid); };
    const auto client = cloud::cloudStoreRestClientFor(
        cloud::RestCloudStoreAccess {
            .address = {.origin = net::parseEndpoint(cloud.origin()).value(), .project = cloud.project()}},
        {.current = token, .forceFresh = token}, clock);
    ASSERT_TRUE(client);
    CloudStoreDocumentReader reader(*client);
    AppLifecycle lifecycle;
    RestTwoStepResetNoticeSource source(reader, lifecycle, clock);

    const QDateTime notBefore = QDateTime(QDate(2031, 5, 6), QTime(7, 8, 9), Qt::UTC);
    // Written before the source starts to watch, so its first read finds the document; the manual
    // clock stands still and no poll would fetch it later.
    cloud.requestTwoStepReset(uid, notBefore);
    source.watchUid(uid);
    // The read goes through the real client, so the event loop has to turn before the notice
    // appears.
    ASSERT_TRUE(test_support::spinUntil([&] { return source.notice().value().has_value(); }));
    const TwoStepResetNotice notice = *source.notice().value();
    EXPECT_EQ(notice.state, S::waiting);
    EXPECT_EQ(notice.notBefore, notBefore);
    // The backend sets this instant itself, so the test checks a lower bound instead of an exact
    // value.
    EXPECT_GT(notice.updatedAt, at(1'700'000'000));
    EXPECT_FALSE(notice.resumed);
}

} // namespace
} // namespace tl
