/*
 * Checks when TransportProviders hands out transports and when it builds new ones. One test walks
 * a single instance through a chain of contexts, each a cloud address and a user, either of which
 * may be missing. The generation number shows whether an update rebuilt anything, so the order of
 * the steps matters.
 */
#include "tl_sync_transport/transport_providers.h"
#include "transport_fixture.h"

namespace tl::sync {
namespace {

using test::kUid;

class TransportProvidersTest : public test::StandinTransportTest {
protected:
    cloud::RestCloudStoreAccess access(quint16 port) const
    {
        return {{net::parseEndpoint(QStringLiteral("http://127.0.0.1:%1").arg(port)).value(),
            QStringLiteral("p1")}};
    }

    // Built before SetUp runs, while `token` is still empty; that works because the lambda reads
    // the member only when called.
    TransportProviders providers {{.current = [this]() -> QCoro::Task<std::optional<QString>> {
                                       co_return std::optional<QString>(token);
                                   },
                                      .forceFresh = {}},
        systemClock(), {}};
};

TEST_F(TransportProvidersTest, NoneWhileSignedOutAndRebuiltWhenUserOrAddressChanges)
{
    EXPECT_FALSE(providers.registry()) << "nothing before a context";
    providers.update({access(standin->port()), std::nullopt});
    EXPECT_FALSE(providers.records());
    EXPECT_FALSE(providers.escrow());

    providers.update({access(standin->port()), kUid});
    // Later checks count from this value, so they don't depend on how many generations the
    // signed-out update used.
    const int signedIn = providers.generation();
    ASSERT_TRUE(providers.registry() && providers.records() && providers.escrow() && providers.anchors()
        && providers.lanes());
    EXPECT_EQ(run(providers.registry()->fetchHighestBeaconCounter(kUid)), 0)
        << "the transports reach the cloud";

    providers.update({access(standin->port()), kUid});
    EXPECT_EQ(providers.generation(), signedIn) << "the same context keeps what was built";

    // Replaced before the update, so requests of the rebuilt transports carry the second user's
    // token.
    token = standin->mintToken(test::kOtherUid);
    providers.update({access(standin->port()), test::kOtherUid});
    EXPECT_EQ(providers.generation(), signedIn + 1);
    EXPECT_EQ(run(providers.registry()->fetchHighestBeaconCounter(test::kOtherUid)), 0);

    // Only the generation is compared and no request is sent, so nothing has to listen on this
    // port.
    providers.update({access(quint16(standin->port() + 1)), test::kOtherUid});
    EXPECT_EQ(providers.generation(), signedIn + 2) << "a new address";

    providers.update({std::nullopt, test::kOtherUid});
    EXPECT_FALSE(providers.registry()) << "no cloud";
    providers.update({access(standin->port()), std::nullopt});
    EXPECT_FALSE(providers.anchors()) << "signed out";
}

} // namespace
} // namespace tl::sync
