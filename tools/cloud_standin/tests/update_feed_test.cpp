/*
 * Calls the update feed's handler directly, with no server or socket, and checks its status, body
 * and headers. Each test starts with a ten-byte archive in updates/stable and a standin.db beside
 * the updates folder, which the feed must not give out. An empty optional means that the path is
 * not the feed's at all, whereas a bad path under /updates/ gets a 404 reply.
 */
#include "update_feed/update_feed.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tl::standin {
namespace {

class UpdateFeedRoute : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDir(m_dir.path()).mkpath(u"updates/stable"_s));
        QFile file(QDir(m_dir.path()).filePath(u"updates/stable/a.tar.gz"_s));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("0123456789");
        // The file must exist, or the 404 for paths that point at it would prove nothing.
        QFile secret(QDir(m_dir.path()).filePath(u"standin.db"_s));
        ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    }
    std::optional<FeedReply> get(
        const QString &path, const QByteArray &ifNoneMatch = {}, const QByteArray &range = {})
    {
        return serveUpdateFeed(m_dir.path(), u"GET"_s, path, ifNoneMatch, range);
    }
    // Names are compared exactly. An absent header gives an empty value, which the range table
    // uses for "no Content-Range".
    static QByteArray header(const FeedReply &reply, const QByteArray &name)
    {
        for (const auto &[key, value] : reply.headers) {
            if (key == name)
                return value;
        }
        return {};
    }

    QTemporaryDir m_dir;
};

TEST_F(UpdateFeedRoute, ServesFilesWithATagAndByteRanges)
{
    EXPECT_EQ(get(u"/v1/other"_s), std::nullopt);
    const std::optional<FeedReply> whole = get(u"/updates/stable/a.tar.gz"_s);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->status, 200);
    EXPECT_EQ(whole->body, "0123456789");
    const QByteArray etag = header(*whole, "ETag");
    // Sending back the tag just received gives 304, while a different tag gets the whole file
    // again.
    EXPECT_EQ(get(u"/updates/stable/a.tar.gz"_s, etag)->status, 304);
    EXPECT_EQ(get(u"/updates/stable/a.tar.gz"_s, "\"other\"")->status, 200);

    struct Case {
        QByteArray range;
        int status;
        QByteArray body;
        QByteArray contentRange;
    };
    // Both ends are inclusive, so 2-4 is three bytes. An end past the file is cut to the last
    // byte, 8-99 becoming 8-9. A start at the size, 10, is refused, and an unknown unit is ignored
    // and the whole file sent.
    const Case cases[] = {
        {"bytes=4-", 206, "456789", "bytes 4-9/10"},
        {"bytes=2-4", 206, "234", "bytes 2-4/10"},
        {"bytes=8-99", 206, "89", "bytes 8-9/10"},
        {"bytes=10-", 416, {}, "bytes */10"},
        {"lines=1-", 200, "0123456789", {}},
    };
    for (const Case &c : cases) {
        const FeedReply reply = *get(u"/updates/stable/a.tar.gz"_s, {}, c.range);
        EXPECT_EQ(reply.status, c.status) << c.range.constData();
        EXPECT_EQ(reply.body, c.body) << c.range.constData();
        EXPECT_EQ(header(reply, "Content-Range"), c.contentRange) << c.range.constData();
    }
}

TEST_F(UpdateFeedRoute, NothingOutsideTheFeedsFolderIsReached)
{
    // Covers plain and percent-encoded ways up the tree, a deeper folder, an empty file name and a
    // missing file.
    for (const QString &path : {u"/updates/../standin.db"_s, u"/updates/stable/..%2F..%2Fstandin.db"_s,
             u"/updates/%2E%2E/standin.db"_s, u"/updates/stable/sub/a.tar.gz"_s, u"/updates/stable/"_s,
             u"/updates/stable/missing.zip"_s})
        EXPECT_EQ(get(path)->status, 404) << path.toStdString();
    EXPECT_EQ(serveUpdateFeed(m_dir.path(), u"POST"_s, u"/updates/stable/a.tar.gz"_s, {}, {})->status, 405);
}

} // namespace
} // namespace tl::standin
