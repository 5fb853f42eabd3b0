/*
 * Asks the feed whether a newer update exists and decides what may be done with it.
 * checkForUpdate() fetches the manifest and then its signature, verifies the raw bytes before
 * parsing them, and compares the result with the sequence floor, the channel, the platform and the
 * pinned endpoint. The floor and the failed install counts live in the install state store, while
 * the etag, the signature failure count and the last publication date live in the check state
 * store. The order of the checks decides which outcome is reported when several would apply.
 */
#include "tl_update/update_check.h"
#include "tl_update/artifact_url_guard.h"
#include "tl_update/update_log.h"
#include "tl_update/update_state.h"

#include "tl_core/time/clock.h"
#include "tl_net/http_client.h"

#include <cmath>

namespace tl::update {

QUrl UpdateFeed::manifestUrl() const
{
    return endpoint.url(basePath + QLatin1Char('/') + kUpdateChannel + QStringLiteral("/manifest.json"));
}

QUrl UpdateFeed::signatureUrl() const
{
    return endpoint.url(basePath + QLatin1Char('/') + kUpdateChannel + QStringLiteral("/manifest.json.sig"));
}

// Keeps a pointer to the store, which must outlive this object.
SequenceFloor::SequenceFloor(UpdateInstallStateStore &store, qint64 runningSequence)
    : m_store(&store)
    , m_running(runningSequence)
{
}

// The higher of the running and the recorded sequence: running 12 with 15 recorded gives 15, and
// with nothing recorded gives 12.
qint64 SequenceFloor::floor() const
{
    return std::max(m_running, m_store->persistedInstalledSequence().value_or(m_running));
}

bool SequenceFloor::isInstallFailed(qint64 sequence) const
{
    const std::map<qint64, int> attempts = m_store->failedInstallAttempts();
    const auto it = attempts.find(sequence);
    return it != attempts.end() && it->second >= kAttemptLimit;
}

// A sequence without an entry starts at 0, so its first failure stores 1.
void SequenceFloor::recordFailedInstall(qint64 sequence)
{
    std::map<qint64, int> attempts = m_store->failedInstallAttempts();
    ++attempts[sequence];
    m_store->setFailedInstallAttempts(std::move(attempts));
}

// Jumps straight to the limit, so isInstallFailed() holds at once instead of after repeated
// attempts. A count already there is left alone and nothing is written.
void SequenceFloor::recordInstallRefused(qint64 sequence)
{
    std::map<qint64, int> attempts = m_store->failedInstallAttempts();
    int &count = attempts[sequence];
    if (count >= kAttemptLimit)
        return;
    count = kAttemptLimit;
    m_store->setFailedInstallAttempts(std::move(attempts));
}

// The recorded sequence only rises. Failure counts up to and including the installed sequence are
// dropped, since those updates are no longer of interest: after installing 8, counts for 7 and 8
// go and one for 9 stays.
void SequenceFloor::recordSuccessfulInstall(qint64 sequence)
{
    const std::optional<qint64> installed = m_store->persistedInstalledSequence();
    if (!installed || *installed < sequence)
        m_store->setPersistedInstalledSequence(sequence);
    std::map<qint64, int> attempts = m_store->failedInstallAttempts();
    const auto kept
        = std::erase_if(attempts, [sequence](const auto &entry) { return entry.first <= sequence; });
    if (kept > 0)
        m_store->setFailedInstallAttempts(std::move(attempts));
}

namespace {

// The answer, or none when the feed could not be reached or stalled.
QCoro::Task<std::optional<net::HttpResponse>> fetch(net::HttpClient &http, net::HttpRequest request)
{
    try {
        auto sent = http.send(std::move(request));
        // Both the call and the wait are inside the try, so a Failure from either becomes an empty
        // answer.
        co_return co_await sent;
    } catch (const Failure &e) {
        updateLog(QStringLiteral("the update feed could not be reached"), &e);
        co_return std::nullopt;
    }
}

} // namespace

QCoro::Task<UpdateCheckResult> checkForUpdate(net::HttpClient &http, const UpdateFeed &feed,
    QString runningVersion, const SequenceFloor &floor, UpdateCheckStateStore &state, QString platform)
{
    using Outcome = UpdateCheckOutcome;
    net::HttpRequest manifestRequest {
        .url = feed.manifestUrl(), .timeout = feed.readTimeout, .connectTimeout = feed.connectTimeout};
    // Lets the server answer 304 without a body when the manifest has not changed since the etag
    // was stored.
    if (state.etag())
        manifestRequest.headers.append({"if-none-match", state.etag()->toUtf8()});
    // Tasks are named before they are awaited: GCC 12 destroys a temporary of
    // the awaited expression twice.
    auto manifestFetch = fetch(http, std::move(manifestRequest));
    const std::optional<net::HttpResponse> manifest = co_await manifestFetch;
    // No signature is needed here: an etag is stored only after its manifest has been verified and
    // parsed.
    if (manifest && manifest->status == 304)
        co_return UpdateCheckResult {Outcome::notModified};
    if (!manifest || manifest->status != 200)
        co_return UpdateCheckResult {Outcome::offline};
    auto signatureFetch = fetch(http,
        {.url = feed.signatureUrl(), .timeout = feed.readTimeout, .connectTimeout = feed.connectTimeout});
    const std::optional<net::HttpResponse> signature = co_await signatureFetch;
    if (!signature || signature->status != 200)
        co_return UpdateCheckResult {Outcome::offline};

    // The signature covers the bytes as received, so they are checked before anything in them is
    // read. The count of failures in a row feeds the engine's diagnostic and returns to 0 at the
    // next valid signature.
    if (!verifyManifestSignature(manifest->body, feed.trust, signature->body)) {
        state.setConsecutiveSignatureFailures(state.consecutiveSignatureFailures() + 1);
        co_return UpdateCheckResult {Outcome::signatureInvalid};
    }
    if (state.consecutiveSignatureFailures() != 0)
        state.setConsecutiveSignatureFailures(0);
    UpdateManifest parsed;
    try {
        parsed = UpdateManifest::fromJsonBytes(manifest->body);
    } catch (const ManifestFormatError &e) {
        co_return UpdateCheckResult {.outcome = Outcome::manifestInvalid, .detail = e.detail()};
    }
    // Stored only now, so that a manifest which failed a check above is fetched in full the next
    // time instead of being answered with 304.
    if (const std::optional<QByteArray> etag = manifest->header("etag"))
        state.setEtag(QString::fromUtf8(*etag));
    // Recorded even when there is no update, because isUpdateFeedStale() measures the age of the
    // feed from it.
    state.setLastVerifiedManifestPubDate(parsed.pubDate);

    if (parsed.version == runningVersion || !floor.isNewerThanFloor(parsed.sequence))
        co_return UpdateCheckResult {Outcome::noUpdate};
    if (parsed.channel != kUpdateChannel)
        co_return UpdateCheckResult {Outcome::channelMismatch};
    const std::optional<ManifestArtifact> artifact = parsed.artifact(platform);
    if (!artifact)
        co_return UpdateCheckResult {.outcome = Outcome::manifestInvalid,
            .detail = QStringLiteral("manifest.artifacts has no ") + platform};
    if (const std::optional<QString> refusal = artifactUrlRefusal(artifact->url, feed.endpoint))
        co_return UpdateCheckResult {.outcome = Outcome::artifactUrlUnsafe, .detail = *refusal};
    // A sequence at the attempt limit is still returned with its manifest and artifact, but under
    // an outcome the engine does not download.
    const Outcome outcome = floor.isInstallFailed(parsed.sequence) ? Outcome::givenUp : Outcome::available;
    co_return UpdateCheckResult {.outcome = outcome, .manifest = std::move(parsed), .artifact = artifact};
}

// Stale means that more than 45 days, 3,888,000 seconds, have passed since the last verified
// manifest was published. Without any verified manifest the answer is false.
bool isUpdateFeedStale(const Clock &clock, const UpdateCheckStateStore &state)
{
    constexpr qint64 kStaleSeconds = 45 * 86'400;
    const std::optional<QDateTime> &seen = state.lastVerifiedManifestPubDate();
    return seen && seen->secsTo(clock.now()) > kStaleSeconds;
}

// Spreads the checks by up to a tenth of a day either way: 0 gives 21.6 hours, 0.5 gives 24 and a
// value near 1 almost 26.4.
std::chrono::microseconds nextCheckDelay(double unitRandom)
{
    constexpr double kDayMicros = 86'400'000'000.0;
    return std::chrono::microseconds(
        qint64(std::llround(kDayMicros + (unitRandom * 0.2 - 0.1) * kDayMicros)));
}

} // namespace tl::update
