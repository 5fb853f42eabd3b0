#pragma once

#include "tl_update/feed_timeouts.h"
#include "tl_update/manifest.h"

#include "tl_core/failure.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <atomic>
#include <chrono>
#include <memory>

namespace tl::net {
class HttpClient;
}

namespace tl::update {

// Set once to stop an update's download or unpacking between two steps;
// none never stops (JobControl::cancelFlag gives one).
using CancelFlag = std::shared_ptr<const std::atomic_bool>;

// Throws JobCancelledFailure once the flag is set.
void stopIfCancelled(const CancelFlag &cancel);

// The archive on disk is not as long as the manifest says.
class DownloadSizeMismatch : public Failure {
public:
    DownloadSizeMismatch(qint64 expected, qint64 actual);
    const qint64 expected;
    const qint64 actual;
};

// The archive on disk does not hash to the manifest's digest.
class ArtifactHashMismatch : public Failure {
public:
    ArtifactHashMismatch(const QString &expected, const QString &actual);
};

// The feed answered the download with a status that carries no archive.
class DownloadStatusFailure : public Failure {
public:
    DownloadStatusFailure(int status, const QString &address);
};

// Downloads the artifact into destination, resuming a partial file with a
// byte range (206 appends, 200 rewrites); completes when the file holds
// exactly the artifact's size. A failure or a cancel leaves the partial file
// for the next attempt; a wrong length throws DownloadSizeMismatch.
[[nodiscard]] QCoro::Task<void> downloadArtifact(net::HttpClient &http, ManifestArtifact artifact,
    QString destination, CancelFlag cancel = {}, std::chrono::milliseconds readTimeout = kFeedReadTimeout);

// The file's SHA-256 as 64 lower-case hex digits, read in chunks on a worker.
[[nodiscard]] QCoro::Task<QString> fileSha256(QString path);
// One SHA-256 over a tree: every file's and folder's relative path, in order,
// with each file's digest. Fails for a tree holding a link.
[[nodiscard]] QCoro::Task<QString> treeSha256(QString directory);
// Throws ArtifactHashMismatch unless the file hashes to expected (either case).
[[nodiscard]] QCoro::Task<void> verifyArtifactHash(QString path, QString expected);

} // namespace tl::update
