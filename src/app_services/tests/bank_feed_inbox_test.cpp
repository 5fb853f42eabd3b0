/*
 * Checks how a bank feed key is leased, read and released, and when the inbox is drained on
 * opening. A fake key store sits behind a resolver that opens a lease per user, and a fake drain
 * records whom it was run for. Failures are treated differently on the two paths: key reads pass
 * the store's exception on, while the drain on opening turns it into an empty result.
 */
#include "tl_app_services/bank_feed_inbox.h"

#include "tl_testing/task_result.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace tl {
namespace {

using test_support::resultOf;

// Has three outcomes: a key, no key, or an exception. The read is counted before the outcome is
// chosen, so failed reads count too.
struct FakeKeyStore final : AccountKeyStore {
    int reads = 0;
    bool holdsKey = true;
    bool fails = false;
    QCoro::Task<std::optional<AccountKeyRecord>> read(QString) override
    {
        ++reads;
        // Thrown inside a coroutine, so the exception is kept in the task and surfaces when the
        // result is taken.
        if (fails)
            throw std::runtime_error("credential store locked");
        if (!holdsKey)
            co_return std::nullopt;
        const unsigned char secret[] = {1, 2, 3, 4};
        co_return AccountKeyRecord {QByteArray("PUBLIC"), SecretBytes(secret), 3};
    }
};

// Yields a null library; the lease tests get their results without one.
CryptoSource noCrypto()
{
    return []() -> QCoro::Task<CryptoLibrary *> { co_return nullptr; };
}

// The returned resolver refers to the store, which must therefore outlive it. Each call opens a
// new lease, so changes to the fake's flags apply from the next call.
PlaidLeaseResolver resolverOver(FakeKeyStore &store)
{
    return [&store](QString userId) { return plaidOpenLease(store, noCrypto(), userId); };
}

TEST(PlaidOpenLease, ReleasingWipesTheKeyAndIsSafeTwice)
{
    FakeKeyStore store;
    PlaidOpenLease lease = resultOf(plaidOpenLease(store, noCrypto(), u"u1"_s));
    ASSERT_TRUE(lease.hasKey());
    EXPECT_EQ(lease.context().userId, u"u1"_s);
    EXPECT_EQ(lease.context().key->secretKey.size(), 4u);
    // The second release below must find nothing left to do and not fail.
    lease.release();
    EXPECT_FALSE(lease.hasKey());
    lease.release();
}

TEST(ReadHeldPlaidLinkKey, CopiesThePublicKeyOrGivesNothing)
{
    FakeKeyStore store;
    EXPECT_EQ(resultOf(readHeldPlaidLinkKey(resolverOver(store), u"u1"_s)), (PlaidLinkKey {"PUBLIC", 3}));
    store.holdsKey = false;
    EXPECT_EQ(resultOf(readHeldPlaidLinkKey(resolverOver(store), u"u1"_s)), std::nullopt);
    // A store that fails is kept apart from one that holds no key: the first throws, the second
    // gives nullopt.
    store.fails = true;
    EXPECT_THROW(resultOf(readHeldPlaidLinkKey(resolverOver(store), u"u1"_s)), std::runtime_error);
}

TEST(PlaidLocalKeyPresent, SignedOutReadsNothing)
{
    FakeKeyStore store;
    EXPECT_FALSE(resultOf(plaidLocalKeyPresent(resolverOver(store), std::nullopt)));
    // With no user the answer is false before the store is asked, so a locked store cannot fail a
    // signed-out start.
    EXPECT_EQ(store.reads, 0);
    EXPECT_TRUE(resultOf(plaidLocalKeyPresent(resolverOver(store), u"u1"_s)));
    store.holdsKey = false;
    EXPECT_FALSE(resultOf(plaidLocalKeyPresent(resolverOver(store), u"u1"_s)));
    store.fails = true;
    EXPECT_THROW(resultOf(plaidLocalKeyPresent(resolverOver(store), u"u1"_s)), std::runtime_error);
}

struct FakeDrain final : PlaidInboxDrain {
    QStringList drained;
    bool fails = false;
    QCoro::Task<PlaidDrainReport> drain(QString userId) override
    {
        // Recorded before the failure, so an attempt that throws still shows in the list.
        drained.append(userId);
        if (fails)
            throw std::runtime_error("network gone");
        co_return PlaidDrainReport {2};
    }
};

TEST(DrainPlaidInboxOnOpen, RunsOnlyWhenOfferedAndSignedInAndSwallowsFailures)
{
    FakeDrain drain;
    int asked = 0;
    // Handing over a function instead of the drain lets the test see whether the drain was even
    // requested.
    auto source = [&]() -> PlaidInboxDrain * {
        ++asked;
        return &drain;
    };
    EXPECT_EQ(resultOf(drainPlaidInboxOnOpen(false, source, u"u1"_s)), std::nullopt);
    EXPECT_EQ(resultOf(drainPlaidInboxOnOpen(true, source, std::nullopt)), std::nullopt);
    EXPECT_EQ(asked, 0); // switched off: neither the inbox nor its drain is touched
    EXPECT_EQ(resultOf(drainPlaidInboxOnOpen(true, source, u"u1"_s)), (PlaidDrainReport {2}));
    drain.fails = true;
    EXPECT_EQ(resultOf(drainPlaidInboxOnOpen(true, source, u"u1"_s)), std::nullopt);
    // Two entries: the successful run and the failed one. The two refused calls left none.
    EXPECT_EQ(drain.drained, (QStringList {u"u1"_s, u"u1"_s}));
}

} // namespace
} // namespace tl
