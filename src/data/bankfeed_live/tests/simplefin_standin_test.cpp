// The provider over the real HTTP client against the stand-in's feed bridge.
#include "tl_bankfeed_live/simplefin.h"

#include "tl_cloud_standin/cloud_standin.h"
#include "tl_core/message_ids.h"
#include "tl_core/time/clock.h"
#include "tl_net/http_client.h"
#include "tl_testing/await.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tl {
namespace {

using test_support::await;

std::optional<Message> claimFailure(QCoro::Task<SecretBytes> task)
{
    try {
        (void)await(std::move(task));
    } catch (const Failure &failure) {
        return failure.message();
    }
    return std::nullopt;
}

class SimpleFinStandin : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(standin.start()); }

    QTemporaryDir dir;
    standin::CloudStandin standin {{.dataDir = dir.path()}};
    net::QtHttpClient http;
    SimpleFinProvider provider {http, systemClock()};
};

TEST_F(SimpleFinStandin, ATokenIsClaimedOnceAndItsAccessUrlReadsTheFixtureAndWhatIsAdded)
{
    const QString token = standin.simpleFinSetupToken();
    SecretBytes accessUrl = await(provider.claim(token));
    EXPECT_EQ(claimFailure(provider.claim(token)), msg::bankfeedTokenUsed());

    const BankFeedFetchResult first = await(provider.fetchTransactions(SecretBytes(accessUrl.bytes())));
    ASSERT_EQ(first.accounts.size(), 3);
    EXPECT_EQ(first.accounts[0].orgName, u"Demo Bank of Springfield"_s);
    EXPECT_EQ(first.accounts[0].transactions.size(), 4);
    EXPECT_EQ(first.skippedTransactions, 0);

    ASSERT_TRUE(standin.addSimpleFinTransaction(u"DEMO-SAV"_s, u"-12.50"_s, u"Cafe Blue"_s));
    EXPECT_FALSE(standin.addSimpleFinTransaction(u"NO-SUCH"_s, u"1"_s, u"x"_s));
    const BankFeedFetchResult second = await(provider.fetchTransactions(SecretBytes(accessUrl.bytes())));
    ASSERT_EQ(second.accounts[1].transactions.size(), 3);
    EXPECT_EQ(second.accounts[1].transactions.last().payee, u"Cafe Blue"_s);
    EXPECT_EQ(second.accounts[1].transactions.last().amount, Decimal::parse(u"-12.50"));

    // Another user's password is refused.
    QByteArray forged(reinterpret_cast<const char *>(accessUrl.data()), qsizetype(accessUrl.size()));
    forged.replace(forged.indexOf('@') - 2, 2, "00");
    try {
        (void)await(provider.fetchTransactions(SecretBytes(
            {reinterpret_cast<const unsigned char *>(forged.constData()), std::size_t(forged.size())})));
        ADD_FAILURE() << "a wrong password was let in";
    } catch (const Failure &failure) {
        EXPECT_EQ(failure.reason(), FailureReason::unauthorized);
    }
}

TEST_F(SimpleFinStandin, AClaimAnsweredTooLateSaysTheOutcomeIsUnknownAndIsNotSentAgain)
{
    const int before = standin.requestCount();
    // The stand-in applies the claim, then answers after the client gave up.
    standin.addFault({.method = u"POST"_s, .pathGlob = u"/simplefin/claim/*"_s, .delayMs = 20'000});
    SimpleFinProvider impatient(http, systemClock(), {.claimTimeout = std::chrono::milliseconds(300)});
    EXPECT_EQ(claimFailure(impatient.claim(standin.simpleFinSetupToken())), msg::bankfeedClaimUncertain());
    EXPECT_EQ(standin.requestCount() - before, 1);
}

} // namespace
} // namespace tl
