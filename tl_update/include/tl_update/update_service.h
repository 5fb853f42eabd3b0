#pragma once

#include "tl_update/artifact_download.h"
#include "tl_update/update_check.h"
#include "tl_update/update_dirs.h"
#include "tl_update/update_state.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <optional>

class QSettings;

namespace tl::update {

// The feed this build follows: the one it was built with, or in a
// development build the one cloud.ini's [feeds] names ("updates", the base
// address, and "updatesKey", its public key in hex), signed with the build's
// tag. None when neither is set: the updater is off.
[[nodiscard]] std::optional<UpdateFeed> selectUpdateFeed(
    const QSettings *cloudConfig, bool allowDevelopmentFeed);
// Whether this build lets cloud.ini name a development feed.
[[nodiscard]] bool isDevelopmentFeedAllowed();

struct UpdateServiceOptions {
    QString supportDirectory; // where the state files live
    std::optional<UpdateFeed> feed;
    QString runningVersion;
    qint64 runningSequence = 0;
    // The launch the boot counter counts: this process's unless a test
    // stands in for another.
    std::optional<qint64> launchPid = std::nullopt;
};

// The updater's state for the life of the application: the one instance of
// each state file, the floor over them, and the feed check. The launch and
// quit steps take these instances, never their own.
class UpdateService {
public:
    UpdateService(UpdateServiceOptions options, net::HttpClient &http, AtomicFileWriter &writer);

    [[nodiscard]] bool isEnabled() const { return m_options.feed.has_value(); }
    [[nodiscard]] const UpdateServiceOptions &options() const { return m_options; }
    [[nodiscard]] AtomicFileWriter &writer() { return *m_writer; }
    [[nodiscard]] UpdateCheckStateStore &checkState() { return m_checkState; }
    [[nodiscard]] UpdateInstallStateStore &installState() { return m_installState; }
    [[nodiscard]] StagedUpdateRecordStore &stagedRecord() { return m_stagedRecord; }
    [[nodiscard]] LaunchBootGuard &bootGuard() { return m_bootGuard; }
    [[nodiscard]] SequenceFloor &floor() { return m_floor; }

    // One feed check; offline when the updater is off.
    [[nodiscard]] QCoro::Task<UpdateCheckResult> check();
    // Puts an offered update on disk under roots: downloaded (resumed),
    // checked by size and digest, unpacked into its ready tree, and its
    // staged record written. A wrong size or digest deletes the download and
    // counts a failed attempt; a refused archive is never tried again.
    // Either way the stored entity tag goes, so the next check reads the
    // manifest again.
    [[nodiscard]] QCoro::Task<StagedUpdateRecord> stage(
        UpdateManifest manifest, ManifestArtifact artifact, UpdateRoots roots, CancelFlag cancel = {});
    // stage without writing the record: the record it would write. onVerify
    // is called between the download and the unpacking.
    [[nodiscard]] QCoro::Task<StagedUpdateRecord> fetchAndUnpack(UpdateManifest manifest,
        ManifestArtifact artifact, UpdateRoots roots, CancelFlag cancel = {},
        std::function<void()> onVerify = {});
    // Completes when every state write queued so far has finished.
    [[nodiscard]] QCoro::Task<void> whenWritten() const;

private:
    void forgetFailedDownload(const QString &archive, qint64 sequence);

    UpdateServiceOptions m_options;
    net::HttpClient *m_http;
    AtomicFileWriter *m_writer;
    UpdateCheckStateStore m_checkState;
    UpdateInstallStateStore m_installState;
    StagedUpdateRecordStore m_stagedRecord;
    LaunchBootGuard m_bootGuard;
    SequenceFloor m_floor;
};

} // namespace tl::update
