#pragma once

#include "tl_update/feed_timeouts.h"
#include "tl_update/manifest.h"
#include "tl_update/update_trust.h"

#include "tl_net/endpoint.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>

namespace tl {
class Clock;
}
namespace tl::net {
class HttpClient;
}

namespace tl::update {

class UpdateCheckStateStore;
class UpdateInstallStateStore;

// The one channel this build follows.
inline constexpr QLatin1StringView kUpdateChannel {"stable"};

// Where the feed answers and what makes it trusted.
struct UpdateFeed {
    net::Endpoint endpoint;
    QString basePath = QStringLiteral("/atelio");
    UpdateTrust trust;
    std::chrono::milliseconds readTimeout = kFeedReadTimeout;
    std::chrono::milliseconds connectTimeout = kFeedConnectTimeout;

    [[nodiscard]] QUrl manifestUrl() const;
    [[nodiscard]] QUrl signatureUrl() const;
};

// The downgrade floor and the attempts per sequence: no sequence at or below
// the highest that ran here is offered, nor one that failed kAttemptLimit times.
class SequenceFloor {
public:
    static constexpr int kAttemptLimit = 3;

    SequenceFloor(UpdateInstallStateStore &store, qint64 runningSequence);

    [[nodiscard]] qint64 floor() const;
    [[nodiscard]] bool isNewerThanFloor(qint64 sequence) const { return floor() < sequence; }
    [[nodiscard]] bool isInstallFailed(qint64 sequence) const;
    void recordFailedInstall(qint64 sequence);
    // An archive the extractor refused is never tried again.
    void recordInstallRefused(qint64 sequence);
    // The floor rises to sequence; attempts at or below it are forgotten.
    void recordSuccessfulInstall(qint64 sequence);

private:
    UpdateInstallStateStore *m_store;
    qint64 m_running;
};

enum class UpdateCheckOutcome {
    available, // a genuine manifest offers a newer sequence for this platform
    noUpdate, // genuine, nothing newer
    notModified, // the feed answered 304
    offline, // a fetch failed, stalled or answered other than 200
    signatureInvalid, // no trusted key signed it
    manifestInvalid, // signed, but breaks the schema or has nothing for this platform
    channelMismatch, // newer, but for another channel
    artifactUrlUnsafe, // newer, but its archive is not on the pinned feed
    givenUp, // newer, but it failed to install too often
};

struct UpdateCheckResult {
    UpdateCheckOutcome outcome = UpdateCheckOutcome::offline;
    std::optional<UpdateManifest> manifest = std::nullopt; // with available (and givenUp)
    std::optional<ManifestArtifact> artifact = std::nullopt;
    QString detail = {}; // for the log: the schema rule or the address's refusal
};

// One check of the feed. The signature is checked before any manifest byte
// is parsed; the entity tag and publication date are kept only for a manifest
// that verified and parsed.
[[nodiscard]] QCoro::Task<UpdateCheckResult> checkForUpdate(net::HttpClient &http, const UpdateFeed &feed,
    QString runningVersion, const SequenceFloor &floor, UpdateCheckStateStore &state,
    QString platform = currentPlatformName());

// Whether no fresh verified manifest was seen for more than 45 days.
[[nodiscard]] bool isUpdateFeedStale(const Clock &clock, const UpdateCheckStateStore &state);

// 24 h ± 10 %, from unitRandom in [0, 1).
[[nodiscard]] std::chrono::microseconds nextCheckDelay(double unitRandom);

} // namespace tl::update
