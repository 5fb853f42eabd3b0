#include "tl_update/update_check.h"
#include "tl_update/update_service.h"
#include "tl_update/update_state.h"

#include "standin_feed.h"
#include "update_test_support.h"

#include "tl_cloud_standin/cloud_standin.h"
#include "tl_core/io/atomic_write.h"
#include "tl_core/time/clock.h"
#include "tl_net/http_client.h"
#include "tl_testing/await.h"
#include "tl_testing/loopback_http.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tl::update {
namespace {

using Outcome = UpdateCheckOutcome;
using test_support::await;

class UpdateCheck : public test::StandinFeed {
protected:
    // Signs with the fixture's own keys. Declaring this name hides the base's overloads, so the
    // using declaration below brings back the one that takes a key pair.
    void publish(qint64 sequence, FeedRelease release = {}) { publish(sequence, m_keys, std::move(release)); }

    UpdateCheckResult check(const UpdateFeed &with)
    {
        return await(checkForUpdate(m_http, with, u"2.0.0"_s, m_floor, m_state));
    }
    UpdateCheckResult check() { return check(feed()); }

    using StandinFeed::publish;

    UpdateInstallStateStore m_install {m_work.path(), m_writer};
    UpdateCheckStateStore m_state {m_work.path(), m_writer};
    // Members are built in declaration order and the floor takes m_install, so the store must stay
    // above it. The 3 is the sequence of the running build.
    SequenceFloor m_floor {m_install, 3};
};

TEST_F(UpdateCheck, AnUnchangedFeedCostsOneConditionalRequest)
{
    publish(5);
    const UpdateCheckResult first = check();
    ASSERT_EQ(first.outcome, Outcome::available) << first.detail.toStdString();
    EXPECT_EQ(first.manifest->sequence, 5);
    EXPECT_EQ(first.artifact->size, 512);
    EXPECT_EQ(first.artifact->url, m_standin.origin() + u"/updates/stable/atelio-5.tar.gz"_s);
    ASSERT_TRUE(m_state.etag());
    EXPECT_TRUE(m_state.etag()->startsWith(u'"'));
    EXPECT_EQ(m_state.lastVerifiedManifestPubDate(), first.manifest->pubDate);

    const int before = m_standin.requestCount();
    EXPECT_EQ(check().outcome, Outcome::notModified);
    EXPECT_EQ(m_standin.requestCount(), before + 1); // no signature fetched

    publish(6); // a new manifest has a new tag
    EXPECT_EQ(check().outcome, Outcome::available);
}

TEST_F(UpdateCheck, TheFirstRequestCarriesNoTagAndLaterOnesTheFeedsOwn)
{
    // This server answers 304 to everything, so no manifest arrives and the one tag the second
    // request can carry is the one set by hand.
    test_support::LoopbackHttpServer feedServer(
        [](const test_support::RecordedRequest &) { return test_support::CannedReply::json({}, 304); });
    UpdateFeed loopback = feed();
    loopback.endpoint.port = feedServer.port();
    EXPECT_EQ(check(loopback).outcome, Outcome::notModified);
    ASSERT_EQ(feedServer.requests().size(), 1);
    EXPECT_FALSE(feedServer.requests().first().headers.contains("if-none-match"));
    m_state.setEtag(u"\"t-1\""_s);
    EXPECT_EQ(check(loopback).outcome, Outcome::notModified);
    EXPECT_EQ(feedServer.requests().last().headers.value("if-none-match"), "\"t-1\"");
}

TEST_F(UpdateCheck, BadSignaturesAreCountedUntilAGoodOne)
{
    const SigningKeyPair stranger = SigningKeyPair::generate();
    for (int i = 1; i <= 3; ++i) {
        // Sequences 6, 7 and 8 are signed by a key the feed does not list, and the counter has to
        // follow as 1, 2, 3.
        publish(5 + i, stranger);
        EXPECT_EQ(check().outcome, Outcome::signatureInvalid);
        EXPECT_EQ(m_state.consecutiveSignatureFailures(), i);
    }
    EXPECT_EQ(m_state.etag(), std::nullopt); // nothing unsigned is kept
    EXPECT_EQ(m_state.lastVerifiedManifestPubDate(), std::nullopt);
    publish(9);
    EXPECT_EQ(check().outcome, Outcome::available);
    EXPECT_EQ(m_state.consecutiveSignatureFailures(), 0);

    // A signed manifest that breaks the schema is no update, and keeps no tag.
    m_state.setEtag(std::nullopt);
    // The files are written by hand because the manifest must be broken. It is signed with the
    // accepted key and tag, so the signature passes and the schema is what fails.
    const QString channel = QDir(m_data.path()).filePath(u"updates/stable/"_s);
    const QByteArray broken = R"({"schema":2})";
    QFile manifest(channel + u"manifest.json"_s);
    ASSERT_TRUE(manifest.open(QIODevice::WriteOnly));
    manifest.write(broken);
    manifest.close();
    QFile signature(channel + u"manifest.json.sig"_s);
    ASSERT_TRUE(signature.open(QIODevice::WriteOnly));
    signature.write(signManifest(broken, m_keys.secretKey, m_tag));
    signature.close();
    const UpdateCheckResult invalid = check();
    EXPECT_EQ(invalid.outcome, Outcome::manifestInvalid);
    EXPECT_EQ(invalid.detail, u"unsupported manifest schema 2 (this build understands 1)"_s);
    EXPECT_EQ(m_state.etag(), std::nullopt);
}

TEST_F(UpdateCheck, WhatIsOfferedFollowsVersionFloorChannelPlatformAndAddress)
{
    // The stored 5 outranks the running build's 3, so the floor is 5: sequence 5 is not newer, 6
    // is.
    m_install.setPersistedInstalledSequence(5); // the running build is 3
    struct Case {
        const char *what;
        qint64 sequence;
        FeedRelease release;
        Outcome outcome;
    };
    // The two beta rows fix the order of the tests: 4 is not above the floor and ends as noUpdate,
    // while 9 gets as far as the channel. The last row must stay last, because the check after the
    // loop reads the feed it leaves behind.
    const Case cases[] = {
        {"at the floor", 5, {}, Outcome::noUpdate},
        {"above the floor", 6, {}, Outcome::available},
        {"the running version, higher sequence", 9, {.version = u"2.0.0"_s}, Outcome::noUpdate},
        {"another channel, newer", 9, {.channel = u"beta"_s}, Outcome::channelMismatch},
        {"another channel, not newer: the channel is not looked at", 4, {.channel = u"beta"_s},
            Outcome::noUpdate},
        {"nothing for this platform", 9, {.platform = u"windows-x64"_s}, Outcome::manifestInvalid},
        {"an archive off the feed's host", 9, {.baseUrl = u"http://localhost:1/updates"_s},
            Outcome::artifactUrlUnsafe},
    };
    for (const Case &c : cases) {
        FeedRelease release = c.release;
        const bool otherChannel = !release.channel.isEmpty() && release.channel != kUpdateChannel;
        if (otherChannel) {
            // The feed's stable path serves a manifest that names another channel.
            publish(c.sequence, release);
            const QDir from(QDir(m_data.path()).filePath(u"updates/"_s + release.channel));
            const QDir to(QDir(m_data.path()).filePath(u"updates/stable"_s));
            QDir().mkpath(to.path());
            for (const QString &name : {u"manifest.json"_s, u"manifest.json.sig"_s}) {
                // QFile::copy does not overwrite, so the old file goes first. Manifest and
                // signature are replaced as a pair, since one without the other would fail as a
                // bad signature.
                QFile::remove(to.filePath(name));
                ASSERT_TRUE(QFile::copy(from.filePath(name), to.filePath(name)));
            }
        } else {
            if (release.channel.isEmpty())
                release.channel = u"stable"_s;
            publish(c.sequence, release);
        }
        // A tag kept from an earlier check could end this one as notModified before the manifest
        // is judged.
        m_state.setEtag(std::nullopt);
        EXPECT_EQ(check().outcome, c.outcome) << c.what;
    }
    m_state.setEtag(std::nullopt);
    const UpdateCheckResult unsafe = check(); // the last case again, for its reason
    EXPECT_EQ(unsafe.detail, u"host \"localhost\" is not the pinned feed host \"127.0.0.1\""_s);
}

TEST_F(UpdateCheck, ASequenceThatFailedThreeTimesIsGivenUpButANewerOneIsNot)
{
    publish(7);
    // The update is still offered with 0, 1 and 2 failures on record; the third failure makes the
    // next check give up on 7.
    for (int i = 0; i < 3; ++i) {
        m_state.setEtag(std::nullopt);
        EXPECT_EQ(check().outcome, Outcome::available) << i;
        m_floor.recordFailedInstall(7);
    }
    m_state.setEtag(std::nullopt);
    EXPECT_EQ(check().outcome, Outcome::givenUp);
    // The tag is not cleared here: the manifest for 8 brings its own, and the failures of 7 do not
    // count against it.
    publish(8);
    EXPECT_EQ(check().outcome, Outcome::available);
}

TEST_F(UpdateCheck, NetworkTroubleIsOfflineAndWritesNothing)
{
    publish(7);
    // The trouble moves along the exchange: first the manifest request fails, then the manifest
    // arrives but its signature does not, and last the feed path is one where nothing was
    // published.
    m_standin.addFault({.pathGlob = u"*/manifest.json"_s, .status = 500});
    EXPECT_EQ(check().outcome, Outcome::offline);
    // Qt sends a GET again once when a kept-alive connection drops.
    m_standin.addFault({.pathGlob = u"*/manifest.json.sig"_s, .drop = true, .count = 2});
    EXPECT_EQ(check().outcome, Outcome::offline);
    UpdateFeed missing = feed();
    missing.basePath = u"/updates/none"_s;
    EXPECT_EQ(check(missing).outcome, Outcome::offline);
    // Lost connections must not look like bad signatures, so the counter stays at 0 and no tag is
    // stored that would hide the update from a later check.
    EXPECT_EQ(m_state.etag(), std::nullopt);
    EXPECT_EQ(m_state.consecutiveSignatureFailures(), 0);
}

TEST_F(UpdateCheck, AStalledAnswerEndsAtTheReadTimeOut)
{
    test_support::LoopbackHttpServer stalled(
        [](const test_support::RecordedRequest &) { return test_support::CannedReply::stall(); });
    UpdateFeed slow = feed();
    slow.endpoint.port = stalled.port();
    // The feed's own time-out is shortened to 300 ms. The 5 s bound below lies far under the
    // default of 30 s, so passing shows that the feed's value was used.
    slow.readTimeout = std::chrono::milliseconds(300);
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(check(slow).outcome, Outcome::offline);
    EXPECT_LT(timer.elapsed(), 5'000);
    EXPECT_EQ(kFeedReadTimeout, std::chrono::seconds(30));
    EXPECT_EQ(feed().connectTimeout, std::chrono::seconds(15));
}

TEST_F(UpdateCheck, TheFloorKeepsItsAttemptsPerSequence)
{
    EXPECT_EQ(m_floor.floor(), 3);
    m_install.setFailedInstallAttempts({{5, 1}, {6, 4}, {7, 2}, {8, 1}});
    // A refusal uses up all attempts at once: 5 goes from 1 to 3, while 6 already stands at 4 and
    // is not lowered.
    m_floor.recordInstallRefused(5);
    m_floor.recordInstallRefused(6);
    EXPECT_EQ(m_install.failedInstallAttempts(), (std::map<qint64, int> {{5, 3}, {6, 4}, {7, 2}, {8, 1}}));
    EXPECT_TRUE(m_floor.isInstallFailed(5));
    // Three attempts are the limit, so 2 is still open, and a sequence with no entry has not
    // failed.
    EXPECT_FALSE(m_floor.isInstallFailed(7));
    EXPECT_FALSE(m_floor.isInstallFailed(42));
    // Success at 7 drops the counts for 5, 6 and 7, which can no longer be offered, and keeps the
    // one for 8.
    m_floor.recordSuccessfulInstall(7);
    EXPECT_EQ(m_install.failedInstallAttempts(), (std::map<qint64, int> {{8, 1}}));
    EXPECT_EQ(m_floor.floor(), 7);
    m_floor.recordSuccessfulInstall(4); // never lowers
    EXPECT_EQ(m_floor.floor(), 7);
}

TEST(UpdateCheckTiming, TheFeedGoesStaleAfter45DaysAndChecksRecurDaily)
{
    QTemporaryDir dir;
    AtomicFileWriter writer;
    UpdateCheckStateStore state(dir.path(), writer);
    ManualClock clock;
    // With no verified manifest on record yet, the feed does not count as stale.
    EXPECT_FALSE(isUpdateFeedStale(clock, state));
    state.setLastVerifiedManifestPubDate(clock.now());
    // The limit is inclusive: exactly 3,888,000 seconds is still fresh, one second more is stale.
    clock.advance(std::chrono::seconds(45 * 86'400));
    EXPECT_FALSE(isUpdateFeedStale(clock, state));
    clock.advance(std::chrono::seconds(1));
    EXPECT_TRUE(isUpdateFeedStale(clock, state));
    // The store writes in the background, so the test waits while the folder and the writer still
    // exist.
    await(state.whenWritten());

    using std::chrono::microseconds;
    // The fraction spreads checks by a tenth of a day either way: 0.0 gives 0.9 × 86,400 s =
    // 77,760 s, and 0.5 gives the full day. At 0.999999 the result is about 17,280 µs short of
    // 95,040 s, hence the tolerance of 20,000.
    EXPECT_EQ(nextCheckDelay(0.0), microseconds(77'760'000'000));
    EXPECT_EQ(nextCheckDelay(0.5), microseconds(86'400'000'000));
    EXPECT_NEAR(double(nextCheckDelay(0.999999).count()), 95'040'000'000.0, 20'000.0);
}

// The feed a developer gets: the program's key pair and release, the
// stand-in's cloud.ini, and the check of a development build.
TEST_F(UpdateCheck, SignUpdateAndTheStandinGiveAFeedTheCheckAccepts)
{
    const QString key = QDir(m_work.path()).filePath(u"signing.key"_s);
    QProcess keygen;
    keygen.start(QStringLiteral(TL_SIGN_UPDATE), {u"keygen"_s, key});
    ASSERT_TRUE(keygen.waitForFinished(30'000));
    ASSERT_EQ(keygen.exitCode(), 0) << keygen.readAllStandardError().constData();
    // The secret key file must not be readable by group or others.
    EXPECT_EQ(QFile(key).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);
    const QString archive = QDir(m_work.path()).filePath(u"atelio-2.4.0.tar.gz"_s);
    QFile bytes(archive);
    ASSERT_TRUE(bytes.open(QIODevice::WriteOnly));
    bytes.write("archive");
    bytes.close();
    QProcess publisher;
    publisher.start(QStringLiteral(TL_SIGN_UPDATE),
        {u"publish"_s, u"--key"_s, key, u"--feed"_s, QDir(m_data.path()).filePath(u"updates"_s),
            u"--base-url"_s, m_standin.origin() + u"/updates"_s, u"--version"_s, u"2.4.0"_s, u"--sequence"_s,
            u"40"_s, u"--archive"_s, archive});
    ASSERT_TRUE(publisher.waitForFinished(30'000));
    ASSERT_EQ(publisher.exitCode(), 0) << publisher.readAllStandardError().constData();

    m_standin.writeCloudConfig();
    const QSettings ini(QDir(m_data.path()).filePath(u"cloud.ini"_s), QSettings::IniFormat);
    EXPECT_EQ(selectUpdateFeed(&ini, false), std::nullopt); // a release build without keys: off
    const std::optional<UpdateFeed> selected = selectUpdateFeed(&ini, true);
    ASSERT_TRUE(selected);
    EXPECT_EQ(selected->manifestUrl(), QUrl(m_standin.origin() + u"/updates/stable/manifest.json"_s));

    // The service gets a support folder of its own and so starts without a tag: its first check
    // sees the update, and the second sends the tag the first one stored.
    UpdateService service({.supportDirectory = m_work.path() + u"/support"_s,
                              .feed = selected,
                              .runningVersion = u"2.0.0"_s,
                              .runningSequence = 3},
        m_http, m_writer);
    const UpdateCheckResult result = await(service.check());
    EXPECT_EQ(result.outcome, Outcome::available) << result.detail.toStdString();
    EXPECT_EQ(await(service.check()).outcome, Outcome::notModified);
    // The state file is written in the background, so looking for it before this wait could miss
    // it.
    await(service.whenWritten());
    EXPECT_TRUE(QFile::exists(m_work.path() + u"/support/update_check_state.json"_s));
}

} // namespace
} // namespace tl::update
