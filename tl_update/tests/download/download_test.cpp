#include "tl_update/artifact_download.h"

#include "tl_cloud_standin/cloud_standin.h"
#include "tl_core/async/job.h"
#include "tl_core/io_failure.h"
#include "tl_net/http_client.h"
#include "tl_testing/await.h"
#include "tl_testing/loopback_http.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tl::update {
namespace {

using test_support::await;
using test_support::CannedReply;
using test_support::LoopbackHttpServer;
using test_support::RecordedRequest;

// The letters repeat every 26 bytes, so a tail written at the wrong place usually shows. Offset
// 40, for instance, holds 'A' + 14, which is 'O'.
QByteArray hundredBytes()
{
    QByteArray bytes;
    for (int i = 0; i < 100; ++i)
        bytes.append(char('A' + i % 26));
    return bytes;
}

class UpdateDownload : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_standin.start());
        ASSERT_TRUE(QDir(m_data.path()).mkpath(u"updates/stable"_s));
        QFile served(QDir(m_data.path()).filePath(u"updates/stable/a.tar.gz"_s));
        ASSERT_TRUE(served.open(QIODevice::WriteOnly));
        served.write(m_content);
    }
    // Size and digest come from m_content whatever the origin, so a test can point the same
    // promise of 100 bytes at a server that breaks it.
    ManifestArtifact artifact(const QString &origin) const
    {
        return {origin + u"/updates/stable/a.tar.gz"_s,
            QString::fromLatin1(QCryptographicHash::hash(m_content, QCryptographicHash::Sha256).toHex()),
            m_content.size()};
    }
    ManifestArtifact artifact() const { return artifact(m_standin.origin()); }
    void stage(const QByteArray &bytes) const
    {
        // The staging directory does not exist at first. Opening with WriteOnly then truncates, so
        // each call replaces what an earlier download left.
        QDir().mkpath(QFileInfo(m_destination).path());
        QFile file(m_destination);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    // A missing file and an empty one both come back as an empty array.
    QByteArray staged() const
    {
        QFile file(m_destination);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir m_data;
    QTemporaryDir m_work;
    QByteArray m_content = hundredBytes();
    // Must stay below m_data, whose path its initializer reads; members are built in the order
    // they are declared.
    standin::CloudStandin m_standin {{.dataDir = m_data.path()}};
    net::QtHttpClient m_http;
    QString m_destination = m_work.path() + u"/staging/2.0/a.tar.gz"_s;
};

TEST_F(UpdateDownload, APartialFileResumesAndAFullOneStartsOver)
{
    // 40 bytes are on disk, so only the last 60 are still to come.
    stage(m_content.left(40));
    await(downloadArtifact(m_http, artifact(), m_destination)); // 206 appends
    EXPECT_EQ(staged(), m_content);

    // 'z' never occurs in the first 100 bytes of the content's pattern at the same offset
    // throughout, so keeping this full-sized file would fail the comparison.
    stage(QByteArray(100, 'z')); // whole but wrong: fetched again from the start
    await(downloadArtifact(m_http, artifact(), m_destination));
    EXPECT_EQ(staged(), m_content);

    // A server that ignores the range answers 200, which rewrites the file.
    LoopbackHttpServer noRanges([this](const RecordedRequest &) { return CannedReply::json(m_content); });
    // Appending the full reply to these 40 bytes would leave 140, so the comparison proves that
    // they were dropped.
    stage(QByteArray(40, 'z'));
    await(downloadArtifact(m_http, artifact(noRanges.address()), m_destination));
    EXPECT_EQ(staged(), m_content);
    ASSERT_EQ(noRanges.requests().size(), 1);
    EXPECT_EQ(noRanges.requests().first().headers.value("range"), "bytes=40-");
    // An empty file gives nothing to resume from, so the request must carry no range at all.
    stage({});
    await(downloadArtifact(m_http, artifact(noRanges.address()), m_destination));
    EXPECT_FALSE(noRanges.requests().last().headers.contains("range"));
}

TEST_F(UpdateDownload, ADroppedDownloadKeepsItsBytesForTheNextAttempt)
{
    m_standin.addFault({.pathGlob = u"*/a.tar.gz"_s, .dropAfterBytes = 60});
    EXPECT_THROW(await(downloadArtifact(m_http, artifact(), m_destination)), ConnectionFailure);
    // The 60 bytes that arrived stay on disk although the call threw; the second call then
    // completes them to 100.
    EXPECT_EQ(staged(), m_content.left(60));
    await(downloadArtifact(m_http, artifact(), m_destination));
    EXPECT_EQ(staged(), m_content);
}

TEST_F(UpdateDownload, AShortBodyAWrongStatusAndACancelFail)
{
    // One server plays both failures: the path chooses between a 404 and a body of 99 bytes where
    // 100 are promised.
    LoopbackHttpServer shortBody([this](const RecordedRequest &r) {
        return r.path.endsWith(u"missing.tar.gz"_s) ? CannedReply::json("gone", 404)
                                                    : CannedReply::json(m_content.left(99));
    });
    try {
        await(downloadArtifact(m_http, artifact(shortBody.address()), m_destination));
        ADD_FAILURE() << "a short body was taken";
    } catch (const DownloadSizeMismatch &e) {
        EXPECT_EQ(e.expected, 100);
        EXPECT_EQ(e.actual, 99);
    }
    // Replaces whatever the short body left, so that the check after the refusal starts from a
    // known 10 bytes.
    stage(m_content.left(10));
    ManifestArtifact missing = artifact(shortBody.address());
    missing.url.replace(u"a.tar.gz"_s, u"missing.tar.gz"_s);
    EXPECT_THROW(await(downloadArtifact(m_http, missing, m_destination)), DownloadStatusFailure);
    EXPECT_EQ(staged(), m_content.left(10)); // the body of a refusal is never written

    const int before = m_standin.requestCount();
    // The flag is set before the call, so an unchanged request count shows that cancellation is
    // noticed before anything is sent.
    const auto cancelled = std::make_shared<std::atomic_bool>(true);
    EXPECT_THROW(await(downloadArtifact(m_http, artifact(), m_destination, cancelled)), JobCancelledFailure);
    EXPECT_EQ(m_standin.requestCount(), before);
}

TEST_F(UpdateDownload, AStalledDownloadEndsAtTheReadTimeOut)
{
    LoopbackHttpServer stalled([](const RecordedRequest &) { return CannedReply::stall(); });
    // The empty braces pass no cancel flag. The 300 ms limit is what ends the call, as the server
    // never completes its reply.
    EXPECT_THROW(await(downloadArtifact(
                     m_http, artifact(stalled.address()), m_destination, {}, std::chrono::milliseconds(300))),
        TimeoutFailure);
}

TEST_F(UpdateDownload, TheDigestIsCheckedInEitherCase)
{
    stage(m_content);
    await(verifyArtifactHash(m_destination, artifact().sha256.toUpper()));
    try {
        await(verifyArtifactHash(m_destination, QString(64, u'A')));
        ADD_FAILURE() << "a wrong digest passed";
    } catch (const ArtifactHashMismatch &e) {
        // The wrong digest is passed as capital A's yet reported in lower case, so the message
        // depends on both digests being normalised before it is built.
        EXPECT_EQ(e.detail(), u"expected %1, got %2"_s.arg(QString(64, u'a'), artifact().sha256));
    }
}

} // namespace
} // namespace tl::update
