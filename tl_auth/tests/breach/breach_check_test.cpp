#include "tl_auth/password_breach_check.h"
#include "tl_cloud_rest/cloud_config.h"
#include "tl_cloud_standin/cloud_standin.h"
#include "tl_testing/await.h"
#include "tl_testing/loopback_http.h"

#include <QDir>
#include <QTemporaryDir>

#include <cstring>

#include <gtest/gtest.h>

namespace tl::auth {
namespace {

using test_support::await;
using test_support::CannedReply;
using test_support::LoopbackHttpServer;
using test_support::RecordedRequest;

SecretBytes utf8(const char *text)
{
    return SecretBytes(std::span(reinterpret_cast<const unsigned char *>(text), std::strlen(text)));
}

QByteArray hexOf(const SecretBytes &hex)
{
    return QByteArray(reinterpret_cast<const char *>(hex.data()), qsizetype(hex.size()));
}

TEST(PasswordBreachCheck, OnlyThePrefixLeavesAndTheSuffixIsComparedHere)
{
    EXPECT_EQ(hexOf(sha1Hex(utf8("abc").bytes())), "A9993E364706816ABA3E25717850C26C9CD0D89D");
    const QByteArray digest = hexOf(sha1Hex(utf8("Password1!").bytes()));
    // SHA-1 gives 40 hex digits; past the first five, 35 are left, the length of a suffix in a
    // range reply.
    const QByteArray suffix = digest.mid(5);
    const QByteArray lower = suffix.toLower();
    // As long as a real suffix, so a row with it is well formed and differs by value alone.
    const QByteArray other = QByteArray(35, 'A');
    // One reply per row, to the same password. A count of 0 marks padding and is no match, case
    // and surrounding spaces are ignored, and the "colon elsewhere" body has 34 and 36 digits
    // before its colons, so neither is the 35-digit suffix. A matching line counts under status
    // 200 but not under 404 or 500.
    const struct {
        const char *label;
        QByteArray body;
        int status;
        bool breached;
    } cases[] = {
        {"listed", other + ":7\r\n" + suffix + ":3\r\n", 200, true},
        {"padding entry", suffix + ":0\r\n", 200, false},
        {"lower case", lower + ":3", 200, true},
        {"spaces and CR", "  " + suffix + ": 12 \r\n", 200, true},
        {"colon elsewhere", suffix.left(34) + ":3\r\n" + suffix + "0:3\r\n", 200, false},
        {"count not a number", suffix + ":x", 200, false},
        {"other suffixes only", other + ":9", 200, false},
        {"not found", suffix + ":3", 404, false},
        {"server error", suffix + ":3", 500, false},
        {"empty", "", 200, false},
    };
    LoopbackHttpServer canned;
    net::QtHttpClient http;
    ManualClock clock;
    RangePasswordBreachCheck check(net::parseEndpoint(canned.address()).value(), http, clock);
    for (const auto &c : cases) {
        canned.setHandler([&](const RecordedRequest &) { return CannedReply::json(c.body, c.status); });
        EXPECT_EQ(await(check.isBreached(utf8("Password1!"))), c.breached) << c.label;
    }
    const RecordedRequest &sent = canned.requests().back();
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(sent.path, QStringLiteral("/range/") + QString::fromLatin1(digest.left(5)));
    EXPECT_TRUE(sent.body.isEmpty());
    EXPECT_TRUE(sent.rawQuery.isEmpty());
    EXPECT_EQ(sent.headers.value("add-padding"), "true");
}

TEST(PasswordBreachCheck, AServiceThatIsAwayOrSlowAnswersNotBreached)
{
    LoopbackHttpServer stalled([](const RecordedRequest &) { return CannedReply::stall(); });
    net::QtHttpClient http;
    ManualClock clock;
    RangePasswordBreachCheck check(net::parseEndpoint(stalled.address()).value(), http, clock);
    auto slow = check.isBreached(utf8("Password1!"));
    // Waits for the request to arrive, so that the clock moves while a reply is outstanding.
    ASSERT_TRUE(test_support::spinUntil([&] { return stalled.requests().size() == 1; }));
    // The bound is 5,000 ms on the manual clock: at 4,999 the check is still pending, and one more
    // millisecond settles it as not breached.
    clock.advance(std::chrono::milliseconds(4'999));
    EXPECT_FALSE(slow.isReady());
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_FALSE(await(std::move(slow)));

    LoopbackHttpServer dropping([](const RecordedRequest &) { return CannedReply::drop(); });
    RangePasswordBreachCheck dropped(net::parseEndpoint(dropping.address()).value(), http, clock);
    EXPECT_FALSE(await(dropped.isBreached(utf8("Password1!"))));
}

TEST(PasswordBreachCheck, TheStandInsRangeKnowsItsFixturePasswords)
{
    QTemporaryDir dir;
    standin::CloudStandin cloud({.dataDir = dir.path()});
    ASSERT_TRUE(cloud.start());
    cloud.writeCloudConfig();
    const auto config = cloud::readCloudConfig(QDir(dir.path()).filePath(QStringLiteral("cloud.ini")));
    ASSERT_TRUE(config && config->breach);
    net::QtHttpClient http;
    ManualClock clock;
    RangePasswordBreachCheck check(*config->breach, http, clock);
    EXPECT_TRUE(await(check.isBreached(utf8("Password1!"))));
    EXPECT_TRUE(await(check.isBreached(utf8("letmein"))));
    EXPECT_FALSE(await(check.isBreached(utf8("correct horse battery staple, Tillora"))));
}

} // namespace
} // namespace tl::auth
