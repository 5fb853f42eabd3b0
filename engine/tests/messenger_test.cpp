/*
 * Runs the two ends of a MessengerPair against each other, first with raw bytes and then through
 * MethodChannel, which turns calls and replies into such bytes. Messages and replies arrive only
 * while the event loop runs, so each test sends, waits with a time limit, and then checks what
 * came. An empty reply is the sign that nobody answered, and a method channel reports it as not
 * implemented.
 */
#include "tl_engine/binary_messenger.h"
#include "tl_engine/method_channel.h"

#include <QTest>

#include <gtest/gtest.h>

namespace tl::engine {
namespace {

TEST(MessengerPair, DeliversBothDirectionsInSendOrderFromTheEventLoop)
{
    MessengerPair pair;
    QStringList seen;
    pair.moduleEnd().setMessageHandler("c", [&](const QByteArray &m, BinaryReply reply) {
        seen << QStringLiteral("module got ") + QString::fromUtf8(m);
        // Sent before answering, so it arrives before the reply.
        pair.moduleEnd().send("c", "from module");
        reply("re " + m);
    });
    pair.hostEnd().setMessageHandler("c", [&](const QByteArray &m, BinaryReply) {
        seen << QStringLiteral("host got ") + QString::fromUtf8(m);
    });

    pair.hostEnd().send("c", "1", [&](const QByteArray &r) { seen << QString::fromUtf8(r); });
    pair.hostEnd().send("c", "2", [&](const QByteArray &r) { seen << QString::fromUtf8(r); });
    EXPECT_TRUE(seen.isEmpty()); // nothing runs inside send()

    // Both requests are queued before the module runs, so it handles 1 and 2 first. Each handling
    // queues its own message and then its reply, which puts the pair for 1 ahead of the pair for
    // 2.
    const QStringList expected {
        "module got 1", "module got 2", "host got from module", "re 1", "host got from module", "re 2"};
    EXPECT_TRUE(QTest::qWaitFor([&] { return seen.size() == expected.size(); }, 2000));
    EXPECT_EQ(seen, expected);
}

TEST(MessengerPair, AnswersEmptyWhenNobodyListensAndOnlyOnce)
{
    MessengerPair pair;
    // Optional, so that an empty answer can be told from none at all.
    std::optional<QByteArray> unhandled;
    pair.hostEnd().send("nobody", "x", [&](const QByteArray &r) { unhandled = r; });

    int replies = 0;
    pair.moduleEnd().setMessageHandler("twice", [](const QByteArray &, BinaryReply reply) {
        reply("a");
        reply("b");
    });
    pair.hostEnd().send("twice", "x", [&](const QByteArray &) { ++replies; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return unhandled && replies > 0; }, 2000));
    // The wait above ends at the first reply; this gives a second one time to show up.
    QTest::qWait(20);
    EXPECT_EQ(unhandled, QByteArray());
    EXPECT_EQ(replies, 1);

    // A removed handler no longer answers.
    pair.moduleEnd().setMessageHandler("twice", {});
    std::optional<QByteArray> after;
    pair.hostEnd().send("twice", "x", [&](const QByteArray &r) { after = r; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return after.has_value(); }, 2000));
    EXPECT_EQ(after, QByteArray());
}

TEST(MethodChannel, CarriesCallsAndEveryKindOfReply)
{
    MessengerPair pair;
    MethodChannel host(pair.hostEnd(), "tillora/documents");
    // Held by pointer so the test can destroy it while the host channel and the pair live on.
    auto module = std::make_unique<MethodChannel>(pair.moduleEnd(), "tillora/documents");
    module->setMethodCallHandler([](const MethodCall &call, MethodResult result) {
        if (call.method == QLatin1String("echo"))
            result.success(call.arguments);
        else if (call.method == QLatin1String("fail"))
            result.error({"E", QStringLiteral("no"), {}});
        // anything else: dropped unanswered, which replies "not implemented"
    });

    std::vector<MethodReply> replies;
    const auto keep = [&](const MethodReply &r) { replies.push_back(r); };
    host.invokeMethod("echo", EncodableList {1, "a"}, keep);
    host.invokeMethod("fail", {}, keep);
    host.invokeMethod("other", {}, keep);
    EXPECT_TRUE(QTest::qWaitFor([&] { return replies.size() == 3; }, 2000));
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_EQ(replies[0].kind, MethodReply::Kind::success);
    EXPECT_EQ(replies[0].value, (EncodableValue(EncodableList {1, "a"})));
    EXPECT_EQ(replies[1].kind, MethodReply::Kind::error);
    EXPECT_EQ(replies[1].error.code, QStringLiteral("E"));
    EXPECT_EQ(replies[2].kind, MethodReply::Kind::notImplemented);

    // Bytes that are no method call are answered "not implemented"; a reply
    // that is no envelope reaches the caller as "malformed".
    std::optional<QByteArray> raw;
    // Goes past the host channel's encoding but uses the same name, so the module channel's
    // handler receives the raw byte.
    pair.hostEnd().send(
        "tillora/documents", QByteArray::fromHex("0f"), [&](const QByteArray &r) { raw = r; });
    // Registered on the messenger itself, so this byte goes back without a method channel wrapping
    // it.
    pair.moduleEnd().setMessageHandler("bad", [](const QByteArray &, BinaryReply reply) { reply("\x05"); });
    MethodChannel bad(pair.hostEnd(), "bad");
    std::optional<MethodReply> malformed;
    bad.invokeMethod("x", {}, [&](const MethodReply &r) { malformed = r; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return raw && malformed; }, 2000));
    EXPECT_EQ(raw, QByteArray());
    EXPECT_EQ(malformed->error.code, QStringLiteral("malformed"));

    // The channel's handler goes with the channel.
    module.reset();
    // Emptied so that the wait for one reply and index 0 refer to the call below.
    replies.clear();
    host.invokeMethod("echo", 1, keep);
    EXPECT_TRUE(QTest::qWaitFor([&] { return replies.size() == 1; }, 2000));
    // With no handler left the messenger answers empty, as for a channel nobody listens to.
    EXPECT_EQ(replies[0].kind, MethodReply::Kind::notImplemented);
}

} // namespace
} // namespace tl::engine
