/*
 * Takes an update through the service from a published archive to a tree that is ready to launch.
 * Each test publishes an archive, checks for the offer and passes the manifest and artifact from
 * that check to the staging call. Afterwards it compares the disk with the service's own records:
 * staged record, failure counts, entity tag and floor. The tests end by waiting for the service's
 * pending writes, while the temporary directories still exist.
 */
#include "tl_update/archive_extract.h"
#include "tl_update/update_service.h"

#include "archive_maker.h"
#include "standin_feed.h"

#include "tl_cloud_standin/cloud_standin.h"
#include "tl_core/io/atomic_write.h"
#include "tl_net/http_client.h"
#include "tl_testing/await.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tl::update {
namespace {

using test::file;
using test::folder;
using test::MadeEntry;
using test_support::await;

class UpdateStage : public test::StandinFeed {
protected:
    void SetUp() override
    {
        StandinFeed::SetUp();
        m_service = serviceOver(m_http, m_work.path() + u"/support"_s);
    }

    // Publishes an archive of these entries as the given sequence.
    void publish(qint64 sequence, const std::vector<MadeEntry> &entries)
    {
        // The sequence becomes the middle part of the version, so 7 gives atelio-2.7.0.tar.gz, and
        // the expected paths below rely on that.
        const QString archive = m_work.path() + u"/atelio-2.%1.0.tar.gz"_s.arg(sequence);
        test::makeArchive(archive, entries);
        StandinFeed::publish(sequence, m_keys, {}, archive);
    }
    UpdateCheckResult check()
    {
        const UpdateCheckResult result = await(m_service->check());
        // A non-fatal check is used because ASSERT macros cannot return from a function that has a
        // result.
        EXPECT_EQ(result.outcome, UpdateCheckOutcome::available) << result.detail.toStdString();
        return result;
    }
    QString served(qint64 sequence) const
    {
        return m_data.path() + u"/updates/stable/atelio-2.%1.0.tar.gz"_s.arg(sequence);
    }

    // The smallest set of files used here that readyTreeCanLaunch accepts.
    const std::vector<MadeEntry> m_launchable {file("tillora", "host"),
        file("data/libtillora_app.so", "module"), file("tl_update_helper", "helper")};
    UpdateRoots m_roots {m_work.path() + u"/opt/tillora.updates"_s};
    std::unique_ptr<UpdateService> m_service; // over the stand-in's port, known once it listens
};

TEST_F(UpdateStage, AnOfferedUpdateEndsStagedAndReady)
{
    publish(7, m_launchable);
    const UpdateCheckResult offered = check();
    const StagedUpdateRecord record = await(m_service->stage(*offered.manifest, *offered.artifact, m_roots));
    EXPECT_EQ(record.readyDirectoryPath, m_roots.readyTree(u"2.7.0"_s));
    EXPECT_EQ(record.stagedArtifactFilePath, m_roots.staging() + u"/2.7.0/atelio-2.7.0.tar.gz"_s);
    EXPECT_EQ(m_service->stagedRecord().read(), record);
    EXPECT_TRUE(readyTreeCanLaunch(record.readyDirectoryPath));
    // The launch check is given 2.0.0 as the running version, so the staged 2.7.0 is still an
    // advance and the record must come back unchanged. On a refusal std::get would throw, which
    // fails the test.
    const auto atLaunch = await(checkStagedRecordAtLaunch(
        m_service->floor(), [](const QString &d) { return readyTreeCanLaunch(d); }, record, u"2.0.0"_s));
    EXPECT_EQ(std::get<StagedUpdateRecord>(atLaunch), record);
    await(m_service->whenWritten());
}

TEST_F(UpdateStage, AWrongDigestDeletesTheDownloadAndCountsAnAttempt)
{
    publish(7, m_launchable);
    const UpdateCheckResult offered = check();
    QFile archive(served(7));
    ASSERT_TRUE(archive.open(QIODevice::ReadWrite));
    // Overwriting the last byte in place keeps the file's length, so the download passes its size
    // check and only the digest can fail.
    archive.seek(archive.size() - 1);
    archive.write("\x55");
    archive.close();
    EXPECT_THROW(
        await(m_service->stage(*offered.manifest, *offered.artifact, m_roots)), ArtifactHashMismatch);
    EXPECT_FALSE(QFileInfo::exists(m_roots.stagedArchive(u"2.7.0"_s, offered.artifact->url)));
    // The map goes from sequence to number of failures: one failed attempt for sequence 7.
    EXPECT_EQ(m_service->installState().failedInstallAttempts(), (std::map<qint64, int> {{7, 1}}));
    // With the entity tag gone, the next check fetches the manifest in full and can offer the
    // update again.
    EXPECT_EQ(m_service->checkState().etag(), std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(m_roots.readyTree(u"2.7.0"_s)));
    EXPECT_EQ(m_service->stagedRecord().read(), std::nullopt);
    await(m_service->whenWritten());
}

TEST_F(UpdateStage, ARefusedArchiveIsNeverTriedAgain)
{
    // The digest matches this archive, so the refusal comes from the entry names and not from the
    // hash check.
    publish(7, {file("tillora"), file("../outside")});
    const UpdateCheckResult offered = check();
    EXPECT_THROW(await(m_service->stage(*offered.manifest, *offered.artifact, m_roots)), ArtifactRefused);
    EXPECT_TRUE(m_service->floor().isInstallFailed(7));
    // Looks in both the updates root and the ready directory for a file that climbed out of its
    // tree.
    EXPECT_FALSE(QFileInfo::exists(m_roots.root + u"/outside"_s));
    EXPECT_FALSE(QFileInfo::exists(m_roots.ready() + u"/outside"_s));
    // Unlike a digest failure, which is only counted, a refusal marks the sequence as failed
    // straight away, and the next check gives up on it.
    EXPECT_EQ(await(m_service->check()).outcome, UpdateCheckOutcome::givenUp);
    await(m_service->whenWritten());
}

} // namespace
} // namespace tl::update
