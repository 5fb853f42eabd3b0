/*
 * Shared set-up for the auth tests: before the test body runs it starts an in-process server on a
 * temporary directory, adds one user and builds a service pointed at it. Services from makeService
 * share one HTTP client, clock and token store, so a second one stands for a restarted program
 * that finds what the first left behind. Tests move time through the manual clock and look at the
 * stored entry directly.
 */
#pragma once

#include "tl_auth/rest_auth_service.h"
#include "tl_cloud_standin/cloud_standin.h"
#include "tl_testing/await.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace tl::auth::test {

inline SecretBytes utf8(QByteArrayView text)
{
    return SecretBytes(
        std::span(reinterpret_cast<const unsigned char *>(text.data()), std::size_t(text.size())));
}

inline const QString kEmail = QStringLiteral("ann@example.test");
inline constexpr QByteArrayView kPassword = "Corr3ct-horse";

// The identity client against an in-process stand-in, with the refresh token
// in a credential store held in memory.
class AuthTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        standin = std::make_unique<standin::CloudStandin>(standin::StandinOptions {.dataDir = dir.path()});
        ASSERT_TRUE(standin->start());
        uid = standin->addUser(kEmail, QString::fromLatin1(kPassword)).value();
        service = makeService();
    }

    [[nodiscard]] std::unique_ptr<RestAuthService> makeService()
    {
        const net::Endpoint origin = net::parseEndpoint(standin->origin()).value();
        return std::make_unique<RestAuthService>(RestAuthService::Options {
            .endpoints = {.identity = origin, .tokens = origin, .apiKey = standin->apiKey()},
            .http = http,
            .store = tokenStore,
            .clock = clock});
    }

    void signIn() { test_support::await(service->signInWithEmailAndPassword(kEmail, utf8(kPassword))); }

    [[nodiscard]] std::optional<QString> storedToken() const
    {
        return credentials.entry(CredentialRefreshTokenStore::kService, CredentialRefreshTokenStore::kEntry);
    }

    // Members are built in this order and destroyed in reverse: tokenStore needs credentials and
    // dir when it is built, and service goes before the server, store and clock it was given.
    QTemporaryDir dir;
    ManualClock clock {QDateTime::currentDateTimeUtc()};
    net::QtHttpClient http;
    MemoryCredentialStore credentials;
    CredentialRefreshTokenStore tokenStore {credentials, dir.filePath(QStringLiteral("removal-pending"))};
    std::unique_ptr<standin::CloudStandin> standin;
    std::unique_ptr<RestAuthService> service;
    QString uid;
};

} // namespace tl::auth::test
