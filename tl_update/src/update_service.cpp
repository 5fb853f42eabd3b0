/*
 * Chooses the update feed, checks it, and turns a manifest's artifact into a staged record for the
 * quit-time install. Staging downloads the archive, verifies and unpacks it, hashes the resulting
 * tree, and writes the record last. Each failure is sorted by what it says about the artifact, and
 * that decides whether it counts against the update's sequence. The check state and install state
 * are shared by these paths, and whenWritten waits for both.
 */
#include "tl_update/update_service.h"
#include "tl_update/archive_extract.h"
#include "tl_update/update_log.h"

#include <QFile>

#include <QSettings>
#include <QUrl>

namespace tl::update {

namespace {

// Returns none when the settings name no feed or name an unusable one; a refused address or key is
// also logged.
std::optional<UpdateFeed> developmentFeed(const QSettings &settings)
{
    const QUrl base(settings.value(QStringLiteral("feeds/updates")).toString(), QUrl::StrictMode);
    const QString keyHex = settings.value(QStringLiteral("feeds/updatesKey")).toString();
    if (!base.isValid() || keyHex.isEmpty())
        return std::nullopt;
    const QString origin = base.port() == -1
        ? QStringLiteral("%1://%2").arg(base.scheme(), base.host())
        : QStringLiteral("%1://%2:%3").arg(base.scheme(), base.host()).arg(base.port());
    const std::optional<net::Endpoint> endpoint = net::parseEndpoint(origin);
    // The rebuilt origin leaves out user info, query and fragment, so they are checked on the
    // original address.
    if (!endpoint || !base.userInfo().isEmpty() || base.hasQuery() || base.hasFragment()) {
        updateLog(QStringLiteral("the development update feed's address is refused"));
        return std::nullopt;
    }
    try {
        QString path = base.path();
        // "/updates//" becomes "/updates", and a lone "/" becomes empty.
        while (path.endsWith(QLatin1Char('/')))
            path.chop(1);
        return UpdateFeed {.endpoint = *endpoint,
            .basePath = path,
            .trust = {embeddedDomainTag(), {updatePublicKeyFromHex(keyHex)}}};
    } catch (const FormatFailure &e) {
        updateLog(QStringLiteral("the development update feed's key is refused"), &e);
        return std::nullopt;
    }
}

} // namespace

bool isDevelopmentFeedAllowed()
{
#ifdef TL_UPDATE_DEVELOPMENT_FEED
    return true;
#else
    return false;
#endif
}

std::optional<UpdateFeed> selectUpdateFeed(const QSettings *cloudConfig, bool allowDevelopmentFeed)
{
    if (allowDevelopmentFeed && cloudConfig) {
        // A development feed that is refused falls through to the embedded one.
        if (std::optional<UpdateFeed> feed = developmentFeed(*cloudConfig))
            return feed;
    }
    const std::optional<UpdateTrust> &trust = embeddedUpdateTrust();
    const QString host = embeddedFeedHost();
    // The embedded feed needs both a trust entry and a host; its base path is left at the default.
    if (!trust || host.isEmpty())
        return std::nullopt;
    return UpdateFeed {.endpoint = {.host = host}, .trust = *trust};
}

// m_floor is built from m_installState, and members are built in the order the class declares
// them, so m_installState has to be declared earlier.
UpdateService::UpdateService(UpdateServiceOptions options, net::HttpClient &http, AtomicFileWriter &writer)
    : m_options(std::move(options))
    , m_http(&http)
    , m_writer(&writer)
    , m_checkState(m_options.supportDirectory, writer)
    , m_installState(m_options.supportDirectory, writer)
    , m_stagedRecord(m_options.supportDirectory, writer)
    , m_bootGuard(m_options.supportDirectory, writer, m_options.launchPid)
    , m_floor(m_installState, m_options.runningSequence)
{
}

QCoro::Task<UpdateCheckResult> UpdateService::check()
{
    // Without a feed the answer is "offline", and no request is made.
    if (!m_options.feed)
        co_return UpdateCheckResult {UpdateCheckOutcome::offline};
    auto checked = checkForUpdate(*m_http, *m_options.feed, m_options.runningVersion, m_floor, m_checkState);
    co_return co_await checked; // named: GCC 12 destroys a temporary of the awaited expression twice
}

QCoro::Task<StagedUpdateRecord> UpdateService::stage(
    UpdateManifest manifest, ManifestArtifact artifact, UpdateRoots roots, CancelFlag cancel)
{
    auto fetched
        = fetchAndUnpack(std::move(manifest), std::move(artifact), std::move(roots), std::move(cancel));
    StagedUpdateRecord record = co_await fetched;
    // Reached only when every earlier step succeeded; a failed download or unpack leaves an
    // existing record untouched.
    auto written = m_stagedRecord.write(record);
    co_await written;
    co_return record;
}

// onVerify is optional and runs once, between the finished download and the verification.
QCoro::Task<StagedUpdateRecord> UpdateService::fetchAndUnpack(UpdateManifest manifest,
    ManifestArtifact artifact, UpdateRoots roots, CancelFlag cancel, std::function<void()> onVerify)
{
    const QString archive = roots.stagedArchive(manifest.version, artifact.url);
    const QString ready = roots.readyTree(manifest.version);
    // Tasks are named before they are awaited: GCC 12 destroys a temporary of
    // the awaited expression twice.
    try {
        auto downloaded = downloadArtifact(*m_http, artifact, archive, cancel);
        co_await downloaded;
        // A cancel that arrives as the download ends is noticed here, before verification begins.
        stopIfCancelled(cancel);
        if (onVerify)
            onVerify();
        auto extracted = verifyAndExtractArtifact(archive, ready, artifact.sha256, cancel);
        co_await extracted;
    } catch (const DownloadSizeMismatch &) {
        // A wrong size or hash means the stored bytes are bad. The archive is deleted so the next
        // try starts afresh, and the failure is counted.
        forgetFailedDownload(archive, manifest.sequence);
        throw;
    } catch (const ArtifactHashMismatch &) {
        forgetFailedDownload(archive, manifest.sequence);
        throw;
    } catch (const ArtifactRefused &) {
        // The refusal is recorded as such instead of as a failed attempt, and the archive is not
        // deleted here.
        m_floor.recordInstallRefused(manifest.sequence);
        m_checkState.setEtag(std::nullopt);
        throw;
    } catch (...) {
        // Other failures, such as a broken connection, are not held against the sequence.
        m_checkState.setEtag(std::nullopt);
        throw;
    }
    // Hashed right after unpacking; attemptInstallOnQuit compares the tree with this digest before
    // it is installed.
    auto hashed = treeSha256(ready);
    const QString tree = co_await hashed;
    co_return StagedUpdateRecord {manifest.version, manifest.sequence, artifact.url, artifact.sha256,
        artifact.size, ready, archive, tree};
}

void UpdateService::forgetFailedDownload(const QString &archive, qint64 sequence)
{
    QFile::remove(archive);
    m_floor.recordFailedInstall(sequence);
    // With a kept ETag the server could answer "not modified" to the next check, and the failed
    // update would not be offered again.
    m_checkState.setEtag(std::nullopt);
}

QCoro::Task<void> UpdateService::whenWritten() const
{
    // The staged record and boot counter need no wait here, because their writes are awaited where
    // they are made.
    co_await m_checkState.whenWritten();
    co_await m_installState.whenWritten();
}

} // namespace tl::update
