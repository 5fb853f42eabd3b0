/*
 * Takes one AppServices through its start order: consent at construction, then the identity
 * service, then the server switch. Time moves only through a manual clock, and a fake identity
 * service counts token refreshes, which shows when the session is checked.
 */
#include "tl_app_services/app_services.h"

#include "tl_app_services/auth_service.h"
#include "tl_app_services/session_revalidator.h"
#include "tl_core/time/clock.h"
#include "tl_telemetry/consent.h"
#include "tl_telemetry/crash_reporter.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tl {
namespace {

struct SignedIn final : AuthService {
    int refreshes = 0;
    AuthSession current() const override { return {u"u1"_s}; }
    QCoro::Task<std::optional<QString>> forceFreshIdToken() override
    {
        ++refreshes;
        co_return u"t"_s;
    }
};

TEST(AppServices, ConsentComesFromTheUsersFileAndTheLateServicesStartWhenAttached)
{
    QTemporaryDir dir;
    // Written before the services are built, since consent is checked right after construction.
    QFile file(QDir(dir.path()).filePath(AppServices::consentFileName()));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Analytics is left out on purpose: a purpose the file does not name must read as not granted.
    file.write(R"({"crash": "granted"})");
    file.close();

    ManualClock clock;
    QNetworkAccessManager network;
    AppServices services({.supportFolder = dir.path(), .crashServiceAddress = QString()}, clock, network);
    EXPECT_TRUE(services.consent().state().isGranted(TelemetryPurpose::crash));
    EXPECT_FALSE(services.consent().state().isGranted(TelemetryPurpose::analytics));
    services.crashReporter().recordAnomaly(
        u"document.launch_restore_skipped"_s, {}); // no address: goes nowhere

    SignedIn auth;
    services.attachIdentityService([&] { return &auth; });
    ASSERT_NE(services.sessionRevalidator(), nullptr);
    EXPECT_EQ(auth.refreshes, 1); // checked at once
    // Ten minutes must bring exactly one more refresh, from 1 to 2.
    clock.advance(std::chrono::minutes(10));
    EXPECT_EQ(auth.refreshes, 2); // the timer runs

    EXPECT_FALSE(services.bankFeedsOffered());
    // The answer is ready at once, so the offer can be checked on the next line without waiting.
    services.startServerSwitch([]() -> QCoro::Task<bool> { co_return true; });
    EXPECT_TRUE(services.bankFeedsOffered());
    services.lifecycle().resumed();
    EXPECT_TRUE(services.serverSwitch()->enabled());
}

} // namespace
} // namespace tl
