// The device ring's rules, sent as raw commits.
#include "standin_fixture.h"

#include <gtest/gtest.h>

namespace tl::standin::test {
namespace {

// Builds single writes as JSON text; a test joins them with commas, so that several can go into
// one commit and be judged together.
class RingRulesTest : public StandinTest {
protected:
    QByteArray own = "sync_docs/" + QByteArray(kUid);
    QByteArray device(const QByteArray &id) const { return own + "/devices/" + id; }
    // Carries no mask and no precondition, so the same write can create a document or replace it.
    // An empty status leaves the field out altogether, which differs from sending an empty string.
    static QByteArray set(const QByteArray &path, const QByteArray &status = {})
    {
        const QByteArray fields
            = status.isEmpty() ? "{}" : R"({"status":{"stringValue":")" + status + R"("}})";
        return R"({"update":{"name":")" + name(path) + R"(","fields":)" + fields + "}}";
    }
    // Touches the status alone and requires the document to exist, so it cannot create a device.
    static QByteArray activate(const QByteArray &path)
    {
        return R"({"update":{"name":")" + name(path)
            + R"(","fields":{"status":{"stringValue":"active"}}},"updateMask":{"fieldPaths":["status"]},)"
              R"("currentDocument":{"exists":true}})";
    }
};

TEST_F(RingRulesTest, ADeviceIsCreatedPendingUnlessItsCommitFoundsTheRing)
{
    struct Case {
        const char *label;
        QByteArray writes;
        int status;
    };
    const Case cases[] = {
        {"pending", set(device("a"), "pending"), 200},
        {"active alone", set(device("b"), "active"), 403},
        {"no status", set(device("c")), 403},
        {"active with escrow v2", set(own + "/escrowPublicKey/2") + "," + set(device("d"), "active"), 403},
        {"active with escrow v1", set(own + "/escrowPublicKey/1") + "," + set(device("e"), "active"), 200},
        // Once founded, the founding key cannot be written again.
        {"founding again", set(own + "/escrowPublicKey/1") + "," + set(device("f"), "active"), 403},
        {"an existing device activated", activate(device("a")), 200},
        {"push token written", set(device("a") + "/push/fcm"), 403},
        {"push token deleted", R"({"delete":")" + name(device("a") + "/push/fcm") + R"("})", 200},
    };
    for (const Case &c : cases) {
        const RawReply reply = commit("[" + c.writes + "]");
        EXPECT_EQ(reply.status, c.status) << c.label << ": " << reply.body.toStdString();
    }
    // "b" asked to be active without founding the ring, so its refusal must leave no document
    // behind.
    EXPECT_EQ(get(device("b")).status, 404);
    EXPECT_EQ(get(device("f")).status, 404) << "a refused commit writes none of its documents";
}

TEST_F(RingRulesTest, TheRingTableShowsEachDeviceOnOneLine)
{
    // Put directly, not sent as a commit. The name holds a line break and U+202E, which turns the
    // text direction; printed raw, they would split or reorder the line.
    standin->put(QString::fromLatin1(device("0123456789abcdef0123456789abcdef")),
        QJsonObject {{QStringLiteral("name"),
                         QJsonObject {{QStringLiteral("stringValue"), QStringLiteral("Desk\n\u202etop")}}},
            {QStringLiteral("status"),
                QJsonObject {{QStringLiteral("stringValue"), QStringLiteral("pending")}}},
            {QStringLiteral("appKind"),
                QJsonObject {{QStringLiteral("stringValue"), QStringLiteral("atelio-desktop")}}}});
    const QStringList lines
        = standin->ringTable(QString::fromLatin1(kUid)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // One header and one device; the name's line break, if printed, would make it three.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("id")));
    // The line break and the direction mark together come out as a single space.
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("0123456789abcdef0123456789abcdef  Desk top")));
    EXPECT_TRUE(lines[1].contains(QStringLiteral("pending   atelio-desktop")));
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("-")));
}

} // namespace
} // namespace tl::standin::test
