#include "tl_app_services/app_services.h"

#include "tl_app_services/auth_service.h"
#include "tl_cloud_standin/cloud_standin.h"
#include "tl_core/time/clock.h"
#include "tl_state/app_state.h"
#include "tl_testing/await.h"
#include "watched_auth.h"

#include "tl_net/http_client.h"
#include <QDir>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tl {
namespace {

// auth and network are declared before the services and state that are given a pointer or
// reference to them, so they are destroyed after both.
struct SyncGateTest : ::testing::Test {
    QTemporaryDir dir;
    ManualClock clock;
    tl::net::QtHttpClient network;
    std::unique_ptr<standin::CloudStandin> cloud;
    test_support::WatchedAuth auth;
    std::unique_ptr<AppServices> services;
    std::unique_ptr<AppState> state;

    void SetUp() override
    {
        cloud = std::make_unique<standin::CloudStandin>(
            standin::StandinOptions {.dataDir = QDir(dir.path()).filePath(u"cloud"_s)});
        ASSERT_TRUE(cloud->start());
        cloud->writeCloudConfig();
        auth.token = [this](const AuthSession &session) {
            return session.userId ? std::optional<QString>(cloud->mintToken(*session.userId)) : std::nullopt;
        };
        services = std::make_unique<AppServices>(
            AppServicesSettings {.supportFolder = dir.path(),
                .crashServiceAddress = QString(),
                .cloudConfigFile = QDir(dir.path()).filePath(u"cloud/cloud.ini"_s)},
            clock, [&]() -> tl::net::HttpClient & { return network; });
        // The state takes its overrides from the services, so they are built first and attached
        // once the state exists.
        state = std::make_unique<AppState>(AppStateOverrides {.supportBase = dir.path(),
            .identity = {.authService = &auth},
            .services = services->stateOverrides()});
        services->attach(*state);
    }
    void TearDown() override
    {
        // Detached while the state is still alive, then the state goes before the services that
        // supplied its overrides.
        services->detach();
        state.reset();
        services.reset();
    }

    // Without a value the document still exists but holds another field, so the case tested is a
    // missing field, not a missing document.
    void setFlag(const std::optional<QJsonObject> &enabled)
    {
        cloud->put(u"feature_flags/atelio_sync_enabled"_s,
            enabled ? QJsonObject {{u"enabled"_s, *enabled}}
                    : QJsonObject {{u"other"_s, QJsonObject {{u"nullValue"_s, QJsonValue()}}}});
    }
    // One refresh, to its end.
    bool refreshed()
    {
        test_support::await(services->syncKillSwitch()->refresh());
        return services->syncGateOpen();
    }
};

TEST_F(SyncGateTest, OnlyTheBooleanTrueOpensTheGate)
{
    ASSERT_NE(services->syncKillSwitch(), nullptr);
    EXPECT_FALSE(services->syncGateOpen()) << "signed out: the read cannot be made";
    setFlag(QJsonObject {{u"booleanValue"_s, true}});
    auth.signIn(u"0123456789abcdef0123456789abcdef"_s);
    EXPECT_TRUE(test_support::spinUntil([&] { return services->syncGateOpen(); }))
        << "signing in reads the flag";

    // The order matters: the text, the number 1 and the missing field each meet a gate that is
    // already open, so they have to close it, not just leave it closed.
    const struct {
        const char *label;
        std::optional<QJsonObject> enabled;
        bool open;
    } cases[] = {
        {"true as text", QJsonObject {{u"stringValue"_s, u"true"_s}}, false},
        {"true", QJsonObject {{u"booleanValue"_s, true}}, true},
        {"the number 1", QJsonObject {{u"integerValue"_s, u"1"_s}}, false},
        {"true again", QJsonObject {{u"booleanValue"_s, true}}, true},
        {"no field", std::nullopt, false},
        {"false", QJsonObject {{u"booleanValue"_s, false}}, false},
    };
    for (const auto &c : cases) {
        setFlag(c.enabled);
        EXPECT_EQ(refreshed(), c.open) << c.label;
    }
    // Opened again first, because the last row left the gate closed and a failed read would then
    // prove nothing.
    setFlag(QJsonObject {{u"booleanValue"_s, true}});
    ASSERT_TRUE(refreshed());
    cloud->addFault({.method = u"GET"_s, .status = 500});
    EXPECT_FALSE(refreshed()) << "a failed read closes";
}

TEST_F(SyncGateTest, SignOutClosesAndALateReadThatLostIsIgnored)
{
    setFlag(QJsonObject {{u"booleanValue"_s, true}});
    auth.signIn(u"0123456789abcdef0123456789abcdef"_s);
    ASSERT_TRUE(test_support::spinUntil([&] { return services->syncGateOpen(); }));
    auth.signIn(std::nullopt);
    // Checked without spinning: the gate has to be closed by the time signIn returns.
    EXPECT_FALSE(services->syncGateOpen());

    auth.signIn(u"0123456789abcdef0123456789abcdef"_s);
    ASSERT_TRUE(test_support::spinUntil([&] { return services->syncGateOpen(); }));
    // The older read answers late with true, after a newer one read false.
    cloud->addFault({.method = u"GET"_s, .delayMs = 300});
    auto older = services->syncKillSwitch()->refresh();
    // The two sign-ins account for one read each, so the third request is the delayed one. The
    // flag changes only after that request has arrived.
    ASSERT_TRUE(test_support::spinUntil([&] { return cloud->requestCount() >= 3; }));
    setFlag(QJsonObject {{u"booleanValue"_s, false}});
    EXPECT_FALSE(refreshed());
    // Waits until the late answer has been handled; otherwise the last check could run before it
    // had a chance to reopen the gate.
    test_support::await(std::move(older));
    EXPECT_FALSE(services->syncGateOpen());
}

TEST(SyncGate, WithoutACloudStoreTheGateNeverOpens)
{
    QTemporaryDir dir;
    ManualClock clock;
    tl::net::QtHttpClient network;
    AppServices services({.supportFolder = dir.path(),
                             .crashServiceAddress = QString(),
                             .cloudConfigFile = QDir(dir.path()).filePath(u"cloud.ini"_s)},
        clock, [&]() -> tl::net::HttpClient & { return network; });
    EXPECT_EQ(services.cloudStore(), nullptr);
    EXPECT_EQ(services.syncKillSwitch(), nullptr);
    // Resuming must neither open the gate nor trip over the null kill switch.
    services.lifecycle().resumed();
    EXPECT_FALSE(services.syncGateOpen());
}

} // namespace
} // namespace tl
