/*
 * Runs transport tests against a cloud server inside the test process, reached over its real
 * origin. Each test gets its own temporary data directory, server, token and client, built in that
 * order by SetUp. Tests drive coroutines to their end with run().
 */
#pragma once

#include "tl_cloud_rest/cloud_store_client.h"
#include "tl_cloud_standin/cloud_standin.h"
#include "tl_core/time/clock.h"
#include "tl_net/endpoint.h"
#include "tl_testing/await.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace tl::sync::test {

inline const QString kUid = QStringLiteral("0123456789abcdef0123456789abcdef");
inline const QString kOtherUid = QStringLiteral("fedcba9876543210fedcba9876543210");
inline const QString kDoc = QStringLiteral("d0c0000000000000000000000000000d");

// The in-process stand-in and a real client signed in as kUid. The client
// keeps real time-outs; `clock` moves only when a test says so.
class StandinTransportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        standin = std::make_unique<standin::CloudStandin>(
            standin::StandinOptions {.dataDir = dir.path(), .project = QStringLiteral("p1")});
        // Must come before makeClient(), which reads the origin of the running server. A failure
        // here is fatal, so the test body is skipped.
        ASSERT_TRUE(standin->start());
        token = standin->mintToken(kUid);
        client = makeClient();
    }

    std::unique_ptr<cloud::CloudStoreRestClient> makeClient()
    {
        // Reads `token` at each call, so a test that replaces the member changes the user of a
        // client already built.
        cloud::IdTokens tokens {.current
            = [this]() -> QCoro::Task<std::optional<QString>> { co_return std::optional<QString>(token); },
            .forceFresh = {}};
        return std::make_unique<cloud::CloudStoreRestClient>(
            cloud::CloudStoreAddress {
                .origin = net::parseEndpoint(standin->origin()).value(), .project = QStringLiteral("p1")},
            std::move(tokens), nullptr, systemClock());
    }

    template<class T> T run(QCoro::Task<T> task) { return test_support::await(std::move(task)); }

    // Declared first, so destroyed last: the client goes before the server, and the server before
    // its data directory.
    QTemporaryDir dir;
    ManualClock clock;
    std::unique_ptr<standin::CloudStandin> standin;
    QString token;
    std::unique_ptr<cloud::CloudStoreRestClient> client;
};

} // namespace tl::sync::test
