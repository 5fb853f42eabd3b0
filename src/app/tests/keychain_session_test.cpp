// The identity client's session over the operating system's credential
// store: kept across a start, ended when the service revokes it. It runs
// where the test entry has started a keyring of its own (TL_PRIVATE_KEYRING
// set); elsewhere it skips.
#include "tl_app/keychain_credential_store.h"
#include "tl_auth/rest_auth_service.h"
#include "tl_cloud_standin/cloud_standin.h"
#include "tl_testing/await.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tl;
using test_support::await;

TEST(SystemKeychain, ASignedInSessionOutlivesARestartUntilTheServiceRevokesIt)
{
    if (!qEnvironmentVariableIsSet("TL_PRIVATE_KEYRING"))
        GTEST_SKIP() << "no keyring of the test's own on a private D-Bus session";
    QTemporaryDir dir;
    // The identity service runs locally and keeps its data in dir, which is declared first and so
    // outlives it.
    standin::CloudStandin cloud({.dataDir = dir.path()});
    ASSERT_TRUE(cloud.start());
    const QString uid
        = cloud.addUser(QStringLiteral("kay@example.test"), QStringLiteral("Key-r1ng!")).value();
    const net::Endpoint origin = net::parseEndpoint(cloud.origin()).value();
    net::QtHttpClient http;
    KeychainCredentialStore keyring;
    auth::CredentialRefreshTokenStore tokens(keyring);
    // Each call builds a new service over the same token store. Nothing else passes from one
    // service to the next, so a session found after the second call must have come from the
    // keyring.
    const auto start = [&] {
        return std::make_unique<auth::RestAuthService>(auth::RestAuthService::Options {
            .endpoints = {.identity = origin, .tokens = origin, .apiKey = cloud.apiKey()},
            .http = http,
            .store = tokens,
            .clock = systemClock()});
    };
    {
        // The inner scope destroys this service before the next is built, which stands for the
        // application ending.
        auto first = start();
        const QByteArray password = "Key-r1ng!";
        await(first->signInWithEmailAndPassword(QStringLiteral("kay@example.test"),
            SecretBytes(std::span(
                reinterpret_cast<const unsigned char *>(password.data()), std::size_t(password.size())))));
        EXPECT_TRUE(first->sessionIsKept());
    }
    auto again = start();
    await(again->restoreSession());
    EXPECT_EQ(again->current().userId, uid) << "signed in again without a password";

    cloud.revokeTokens(uid);
    // Revoking happens at the service alone; the client learns of it when it asks for a fresh
    // token. That call must throw and end the session with the refusal as its reason.
    EXPECT_THROW((void)await(again->forceFreshIdToken()), auth::RestAuthException);
    EXPECT_EQ(again->current().endedBecause, QString(auth::kRefreshRefused));
    // Reads the keyring directly, past the auth service: the refused token's entry must be gone,
    // so a later start has nothing to restore.
    auto stored = keyring.read(
        auth::CredentialRefreshTokenStore::kService, auth::CredentialRefreshTokenStore::kEntry);
    EXPECT_EQ(await(std::move(stored)), std::nullopt);
}
