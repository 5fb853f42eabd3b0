// Pushes the application starts: one at a time per service, a refused commit
// repaired by a pull, a restamp and an isolating push, and the notice.

#include "push_world.h"

#include "tl_l10n/app_localizations.h"
#include "tl_sync_engine/push_triage.h"

using namespace tl;
using namespace tl::sync;
using namespace tl::sync::push_test;

namespace {

// Triage gets its pull from a counted callback, so each test chooses which uids the pull reports
// as unreadable and can see from `pulls` whether a pull ran at all.
class PushTriageTest : public PushWorld {
protected:
    TriagePull pullFinding(QSet<QString> unreadable)
    {
        // The set is held by value and copied out on each call, so the callback gives the same
        // answer however often it runs. It also counts through `this`, so the fixture must outlive
        // the push.
        return [this, unreadable]() -> QCoro::Task<QSet<QString>> {
            ++pulls;
            co_return QSet<QString>(unreadable);
        };
    }
    static QString textOf(const std::optional<Message> &notice)
    {
        // A missing notice becomes a text of its own, so a failed comparison prints what was there
        // instead of reading an empty optional.
        return notice ? AppLocalizationsEn().render(*notice) : QStringLiteral("<none>");
    }
    int pulls = 0;
};

TEST(RefusedPushNoticeTest, TheNoticeCountsTheChangesThatWillBeRetried)
{
    const AppLocalizationsEn texts;
    EXPECT_EQ(
        texts.render(refusedPushNotice(1)), QStringLiteral("1 change couldn't be synced. It'll be retried."));
    EXPECT_EQ(texts.render(refusedPushNotice(3)),
        QStringLiteral("3 changes couldn't be synced. They'll be retried."));
}

TEST_F(PushTriageTest, APushTheCloudAcceptsNeedsNoTriage)
{
    payees(1, 2);
    // A record whose parent has no uid yet is held back without a notice.
    sql(QStringLiteral("INSERT INTO accounts (name, updated_at) VALUES ('No uid', 100)"));
    sql(QStringLiteral(
        "INSERT INTO transactions (account_id, date, type, amount, uid, updated_at) VALUES "
        "((SELECT id FROM accounts WHERE name = 'No uid'), 1700042400, 2, '1', '%1', 1900000100)")
            .arg(uidOf(0x99)));
    // Four rows are new, but only the two payees can go: the transaction ends up in `held`, and
    // being held back starts neither a pull nor a notice.
    const PushRunResult result = await(pushWithTriage(*service, pullFinding({})));
    EXPECT_EQ(result.pushed, 2);
    EXPECT_EQ(result.held, (QSet<QString> {uidOf(0x99)}));
    EXPECT_EQ(textOf(result.notice), QStringLiteral("<none>"));
    EXPECT_TRUE(result.heldAfterTriage.isEmpty());
    EXPECT_EQ(pulls, 0);
}

TEST_F(PushTriageTest, ARecordTheCloudStillRefusesIsHeldWithTheNotice)
{
    payees(1, 3);
    // No stamp is above kAlways, so restamping cannot get uid 2 through. The transport refuses a
    // write as a whole, so payees 1 and 3 are refused along with it until they are sent without
    // it.
    transport->refused = {{uidOf(2), RecordedTransport::kAlways}};
    const PushRunResult result = await(pushWithTriage(*service, pullFinding({})));
    EXPECT_EQ(pulls, 1);
    EXPECT_EQ(result.pushed, 3 - 1);
    EXPECT_EQ(result.heldAfterTriage, (QSet<QString> {uidOf(2)}));
    EXPECT_TRUE(result.held.isEmpty());
    EXPECT_EQ(textOf(result.notice), QStringLiteral("1 change couldn't be synced. It'll be retried."));
    EXPECT_EQ(pendingCount(), 1);
}

TEST_F(PushTriageTest, RecordsThisDeviceCannotReadAreRestampedAndOverwritten)
{
    payees(1, 3);
    // The cloud holds newer copies of two of them that do not open here, and
    // refuses anything not newer than those.
    transport->refused = {{uidOf(1), 1'900'000'000'000}, {uidOf(3), 1'900'000'002'000}};
    // Both limits equal the payees' own stamps in milliseconds: payee 3 is stamped 1'900'000'000 +
    // 2 seconds, which is 1'900'000'002'000, and the transport refuses at or below the limit. The
    // stamp clock stands in 2026, earlier than these stamps, so a restamp to its time alone would
    // still be refused; the new stamp has to pass the old one.
    const PushRunResult result = await(pushWithTriage(*service, pullFinding({uidOf(1), uidOf(3)})));
    EXPECT_EQ(textOf(result.notice), QStringLiteral("<none>"));
    EXPECT_TRUE(result.heldAfterTriage.isEmpty());
    EXPECT_EQ(result.pushed, 3);
    EXPECT_EQ(pendingCount(), 0);
    EXPECT_GT(cloudRecord(uidOf(1))->updatedAtMillis, 1'900'000'000'000);
    EXPECT_GT(cloudRecord(uidOf(3))->updatedAtMillis, 1'900'000'002'000);
    // Only the two unreadable records count as repairs; payee 2 was refused merely for sharing
    // their write.
    EXPECT_EQ(run([](db::AppDatabase &db) { return db.integrityRepairCount(); }), 2);
    // Nothing to restamp touches nothing.
    EXPECT_EQ(await(service->restampJunkRecords({})), 0);
}

TEST_F(PushTriageTest, TwoPushesOfOneServiceRunOneAfterTheOtherEvenWhenTheFirstFails)
{
    payees(1, 3);
    auto gate = std::make_shared<OneShot<void>>();
    QStringList events;
    // The transport takes the hook out before running it, so only the first write stops at the
    // gate and fails; the second push meets no hook.
    transport->duringWrite = [gate, &events]() -> QCoro::Task<void> {
        events.append(QStringLiteral("first writes"));
        co_await gate->wait();
        events.append(QStringLiteral("first fails"));
        throw RecordTransportFailure(cloud::CloudStoreFailureKind::serverError, QStringLiteral("test"));
    };
    QCoro::Task<PushRunResult> first = pushWithTriage(*service, pullFinding({}));
    QCoro::Task<PushRunResult> second = pushWithTriage(*service, pullFinding({}));
    ASSERT_TRUE(test_support::spinUntil([&] { return !events.isEmpty(); }));
    // Work the second push would queue on the document's thread is done by now.
    run([](db::AppDatabase &) {});
    run([](db::AppDatabase &) {});
    // The size is recorded on entry to a write, before the hook, so a second push that had reached
    // the transport would already show as another entry.
    EXPECT_EQ(transport->writeSizes, (QList<int> {3}));
    gate->set();
    EXPECT_THROW((void)test_support::await(std::move(first)), RecordTransportFailure);
    // The first write threw before it reached the cloud, so all three changes are still queued and
    // the second push sends them all.
    EXPECT_EQ(test_support::await(std::move(second)).pushed, 3);
    EXPECT_EQ(events, (QStringList {QStringLiteral("first writes"), QStringLiteral("first fails")}));
    EXPECT_EQ(transport->writeSizes, (QList<int> {3, 3}));
}

TEST_F(PushTriageTest, AServiceDroppedWhileItsPushRunsEndsThatPushQuietly)
{
    payees(1, 2);
    auto gate = std::make_shared<OneShot<void>>();
    transport->duringWrite = [gate]() -> QCoro::Task<void> { co_await gate->wait(); };
    QCoro::Task<PushRunResult> pushing = pushWithTriage(*service, pullFinding({}));
    // One recorded size means the push is now suspended inside its write, which is the moment the
    // service has to disappear. The transport and the database stay alive.
    ASSERT_TRUE(test_support::spinUntil([&] { return transport->writeSizes.size() == 1; }));
    service.reset();
    gate->set();
    EXPECT_THROW((void)test_support::await(std::move(pushing)), AbandonedFailure);
    // The write itself went through; the queue keeps the changes for the next service.
    EXPECT_EQ(cloudRecords().size(), 2);
    EXPECT_EQ(pendingCount(), 2);
}

} // namespace
