/*
 * Pins down which addresses are accepted: parsing of whole endpoints, the loopback test on bare
 * hosts, and the fallback for settings. Refused forms matter as much as accepted ones, since each
 * stands for a separate check in the code under test.
 */
#include "tl_net/endpoint.h"

#include <gtest/gtest.h>

#include <QSettings>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

namespace tl::net {
namespace {

TEST(Endpoints, HttpsUnlessOnLoopback)
{
    EXPECT_TRUE(parseEndpoint(QStringLiteral("https://api.example.com")));
    EXPECT_TRUE(parseEndpoint(QStringLiteral("http://127.0.0.1:8080")));
    EXPECT_TRUE(parseEndpoint(QStringLiteral("http://[::1]:8080")));
    EXPECT_FALSE(parseEndpoint(QStringLiteral("http://api.example.com")));
    // Starts like a local name but is an ordinary host, so plain http is refused.
    EXPECT_FALSE(parseEndpoint(QStringLiteral("http://localhost.example.com")));
    EXPECT_FALSE(parseEndpoint(QStringLiteral("ftp://127.0.0.1")));
    EXPECT_FALSE(parseEndpoint(QStringLiteral("https://user:pw@api.example.com")));
    // An endpoint is only scheme, host and port; a path makes the text invalid.
    EXPECT_FALSE(parseEndpoint(QStringLiteral("https://api.example.com/path")));
    const auto parsed = parseEndpoint(QStringLiteral("https://api.example.com:8443"));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->port, 8443);
}

TEST(Endpoints, LoopbackAddressesAreTheLoopbackNetworkOnly)
{
    // Covers both ends of the rule: any 127.x.x.x passes, while wrong part counts, parts out of
    // range and names do not. "localhost" is false because nothing is resolved.
    const std::pair<const char *, bool> cases[] = {
        {"127.0.0.1", true},
        {"127.255.1.2", true},
        {"::1", true},
        {"0:0:0:0:0:0:0:1", true},
        {"::ffff:127.0.0.1", true},
        {"128.0.0.1", false},
        {"10.0.0.1", false},
        {"127.0.0", false},
        {"127.0.0.256", false},
        {"127.0.0.1.5", false},
        {"127.0.0.-1", false},
        {"::2", false},
        {"::ffff:10.0.0.1", false},
        {"localhost", false},
        {"", false},
    };
    for (const auto &[host, loopback] : cases)
        EXPECT_EQ(isLoopbackAddress(QString::fromLatin1(host)), loopback) << host;
}

TEST(Endpoints, ASettingReplacesTheDefaultOnlyWithAnAllowedAddress)
{
    QTemporaryDir folder;
    QSettings settings(folder.filePath(u"cloud.ini"_s), QSettings::IniFormat);
    settings.setValue(u"cloud/store"_s, u"http://127.0.0.1:9090"_s);
    settings.setValue(u"cloud/identity"_s, u"http://identity.example.com"_s);
    // The scheme and port keep their defaults, https and -1.
    const Endpoint fallback {.host = u"store.example.com"_s};
    EXPECT_EQ(endpointSetting(settings, u"cloud/store"_s, fallback),
        (Endpoint {.scheme = u"http"_s, .host = u"127.0.0.1"_s, .port = 9090}));
    // The stored value is plain http off loopback, so it is ignored in favour of the fallback.
    EXPECT_EQ(endpointSetting(settings, u"cloud/identity"_s, fallback), fallback);
    EXPECT_EQ(endpointSetting(settings, u"cloud/missing"_s, fallback), fallback);
}

} // namespace
} // namespace tl::net
