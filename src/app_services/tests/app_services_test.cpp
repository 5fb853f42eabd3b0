/*
 * Runs the application services over a temporary folder and a clock that the tests move by hand.
 * The fixture writes a consent file, then builds the services, whose consent state already
 * reflects that file. The first test hands them an identity service directly, while the second
 * builds an AppState from their overrides and attaches them, so that values flow into its cells
 * and its sign-in flows back. The last test builds an AppState with no services at all.
 */
#include "tl_app_services/app_services.h"

#include "tl_app_services/auth_service.h"
#include "tl_app_services/session_revalidator.h"
#include "tl_core/time/clock.h"
#include "tl_state/app_state.h"
#include "tl_telemetry/consent.h"
#include "tl_telemetry/crash_reporter.h"
#include "watched_auth.h"

#include "tl_net/http_client.h"
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tl {
namespace {

// Reports user u1 as signed in from the start. Its session watch never calls back, so a refresh
// counted here cannot come from a session change it announced.
struct SignedIn final : AuthService {
    int refreshes = 0;
    std::unique_ptr<Subscription> watchSessions(std::function<void(AsyncValue<AuthSession>)>) override
    {
        return std::make_unique<Subscription>();
    }
    AuthSession current() const override { return {u"u1"_s}; }
    QCoro::Task<std::optional<QString>> forceFreshIdToken() override
    {
        ++refreshes;
        co_return u"t"_s;
    }
};

// The services over a folder of their own; the user's consent file written first.
struct ServicesFixture : ::testing::Test {
    // Members are destroyed in reverse order, so the services go before the network client, the
    // clock and the folder they were built over.
    QTemporaryDir dir;
    ManualClock clock;
    tl::net::QtHttpClient network;
    std::unique_ptr<AppServices> services;

    // The file is closed, and so flushed, when the QFile goes out of scope; the services can read
    // it as soon as this returns. A failed ASSERT leaves this helper only, and the caller carries
    // on.
    void writeConsent(const QByteArray &json)
    {
        // The name comes from AppServices, so the test writes the very file the services look for.
        QFile file(QDir(dir.path()).filePath(AppServices::consentFileName()));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(json);
    }
    void start(const QByteArray &consent)
    {
        writeConsent(consent);
        services = std::make_unique<AppServices>(
            AppServicesSettings {.supportFolder = dir.path(), .crashServiceAddress = QString()}, clock,
            [&]() -> tl::net::HttpClient & { return network; });
    }
};

TEST_F(ServicesFixture, ConsentComesFromTheUsersFileAndTheLateServicesStartWhenAttached)
{
    start(R"({"crash": "granted"})");
    AppServices &services = *this->services;
    EXPECT_TRUE(services.consent().state().isGranted(TelemetryPurpose::crash));
    EXPECT_FALSE(services.consent().state().isGranted(TelemetryPurpose::analytics));
    services.crashReporter().recordAnomaly(
        u"document.launch_restore_skipped"_s, {}); // no address: goes nowhere

    SignedIn auth;
    // Attaching creates the revalidator and makes its first check, because a user is already
    // signed in.
    services.attachIdentityService([&] { return &auth; });
    ASSERT_NE(services.sessionRevalidator(), nullptr);
    EXPECT_EQ(auth.refreshes, 1); // checked at once
    // One advance brings one more refresh: the count goes from 1 to 2 without a resume or a
    // sign-in.
    clock.advance(std::chrono::minutes(10));
    EXPECT_EQ(auth.refreshes, 2); // the timer runs

    EXPECT_FALSE(services.bankFeedsOffered());
    // The reader finishes without suspending, so its answer is in before the next line looks.
    services.startServerSwitch([]() -> QCoro::Task<bool> { co_return true; });
    EXPECT_TRUE(services.bankFeedsOffered());
    services.lifecycle().resumed();
    EXPECT_TRUE(services.serverSwitch()->enabled());
}

using test_support::WatchedAuth;

TEST_F(ServicesFixture, AttachedToTheStateTheyLiveInItsCellsAndFollowItsSignedInUser)
{
    start(R"({"analytics": "granted"})");
    AppServices &services = *this->services;
    WatchedAuth auth;
    // The cells take their overrides here, yet analytics still reads as denied although the file
    // grants it: the values arrive with attach().
    AppState state({.supportBase = dir.path(),
        .identity = {.authService = &auth},
        .services = services.stateOverrides()});
    EXPECT_FALSE(state.services().consent().value().isGranted(TelemetryPurpose::analytics))
        << "denied until attached";

    services.attach(state);
    // Compares addresses: the state must hand out the services' own objects, not others of the
    // same kind.
    EXPECT_EQ(state.services().crashReporter().value(), &services.crashReporter());
    EXPECT_EQ(state.services().telemetry().value(), &services.telemetry());
    ASSERT_NE(services.sessionRevalidator(), nullptr);
    EXPECT_EQ(state.services().sessionRevalidator().value(), services.sessionRevalidator());
    EXPECT_TRUE(state.services().consent().value().isGranted(TelemetryPurpose::analytics));
    EXPECT_FALSE(state.services().bankFeedsOffered().value());
    EXPECT_EQ(auth.refreshes, 0) << "signed out: nothing to revalidate";

    auth.signIn(u"u1"_s);
    EXPECT_EQ(auth.refreshes, 1) << "signing in checks at once";

    // A consent changed in the user's file reaches the state when read again.
    writeConsent(R"({"crash": "granted"})");
    // The file is taken as a whole, not merged: analytics was granted before, is missing from the
    // new file, and so ends up denied.
    services.reloadConsent();
    EXPECT_TRUE(state.services().consent().value().isGranted(TelemetryPurpose::crash));
    EXPECT_FALSE(state.services().consent().value().isGranted(TelemetryPurpose::analytics));

    // Detaching empties the cell, so the state keeps no pointer to a revalidator that belongs to
    // the services.
    services.detach();
    EXPECT_EQ(state.services().sessionRevalidator().value(), nullptr);
    clock.advance(std::chrono::minutes(20));
    EXPECT_EQ(auth.refreshes, 1) << "detached: the state's identity service is not asked again";
}

// The crash reporter is a usable object even here, so it can be called without a null check.
// Telemetry and the server switch are null and do need one.
TEST(AppState, WithoutServicesItsCellsHoldStandIns)
{
    QTemporaryDir dir;
    AppState state({.supportBase = dir.path()});
    ASSERT_NE(state.services().crashReporter().value(), nullptr);
    state.services().crashReporter().value()->recordAnomaly(
        u"document.boot_chain_abandoned"_s, {}); // goes nowhere
    EXPECT_EQ(state.services().telemetry().value(), nullptr);
    EXPECT_EQ(state.services().serverFeatureSwitch().value(), nullptr);
    EXPECT_FALSE(state.services().bankFeedsOffered().value());
    EXPECT_FALSE(state.services().consent().value().isGranted(TelemetryPurpose::crash));
}

} // namespace
} // namespace tl
