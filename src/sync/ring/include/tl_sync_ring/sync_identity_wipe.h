#pragma once

#include "tl_core/failure.h"
#include "tl_secrets/system_secure_key_value_store.h"

#include <QCoro/QCoroTask>
#include <QLatin1StringView>
#include <QString>

#include <exception>
#include <functional>
#include <optional>

namespace tl::sync {

// The credential store's service that holds this device's sync keys.
inline constexpr QLatin1StringView syncCredentialService {"tillora-atelio.sync"};

// Every entry that makes this installation a device of a sync account begins
// with this prefix; the wipe removes exactly those.
inline constexpr QLatin1StringView syncKeyPrefix {"tl_sync."};
// Set while a wipe is under way; outside the prefix, so it outlives the sweep.
inline constexpr QLatin1StringView syncWipeMarkerKey {"device_wipe.sync_identity_in_progress"};
// The machine binding: device-wide, it goes with the last user's entries.
inline constexpr QLatin1StringView machineIdentityBindingKey {"tl_sync.machine_identity_binding"};

// Why a wipe runs, as its marker records it.
inline constexpr QLatin1StringView wipeReasonMismatch {"mismatch"};
inline constexpr QLatin1StringView wipeReasonUserRequested {"user_requested"};

// A wipe could not be finished: entries under the prefix are neither read
// nor written until a forced wipe or a new process gets through.
class SyncIdentityWipeIncompleteException : public Failure {
public:
    explicit SyncIdentityWipeIncompleteException(QString wipeReason);
    [[nodiscard]] const QString &wipeReason() const noexcept { return m_wipeReason; }
    // 'SyncIdentityWipeIncompleteException(reason: mismatch) — This device …'
    [[nodiscard]] QString toString() const;

private:
    QString m_wipeReason;
};

// The crash-safe removal of this device's sync identity, whole or one user's:
// a marker is written first and removed last, and while it exists every read
// and write of the store first finishes the interrupted sweep (the wipe
// installs itself as the store's access hook). A sweep that cannot finish
// leaves the process stuck: entries under the prefix then throw
// SyncIdentityWipeIncompleteException, other entries (market keys, the
// session) work on, and nothing is retried until a forced wipe or the next
// process.
//
// One per process, on the UI thread, over the store it outlives. Once a
// process knows no wipe is pending it stops reading the marker, so an
// ordinary read costs one platform read.
class SyncIdentityWipe {
public:
    using FailureReporter = std::function<void(std::exception_ptr)>;

    explicit SyncIdentityWipe(SystemSecureKeyValueStore &store);
    ~SyncIdentityWipe();
    SyncIdentityWipe(const SyncIdentityWipe &) = delete;
    SyncIdentityWipe &operator=(const SyncIdentityWipe &) = delete;

    // Finishes a wipe an earlier run left half done and gives its reason, or
    // none when there was none. Throws SyncIdentityWipeIncompleteException
    // when it cannot and `forKey` lies under the prefix.
    [[nodiscard]] QCoro::Task<std::optional<QString>> finishInterrupted(std::optional<QString> forKey = {});

    // Removes every entry under the prefix. Forced, it first clears the stuck
    // state and goes on past failed removals (reporting the first and leaving
    // the process stuck). Throws what stopped it; the marker then stays.
    [[nodiscard]] QCoro::Task<void> wipe(QString reason, bool force = false);

    // Removes one user's entries (those with the uid as a component of their
    // name), and the device-wide ones when no other user's entries are left.
    [[nodiscard]] QCoro::Task<void> wipeUser(QString uid);

    [[nodiscard]] bool isStuck() const noexcept { return m_stuckReason.has_value(); }
    [[nodiscard]] const std::optional<QString> &stuckReason() const noexcept { return m_stuckReason; }
    // Called with the new value each time the stuck state changes.
    void onStuckChanged(std::function<void(bool)> listener) { m_stuckChanged = std::move(listener); }

    // A failure reported before a reporter was installed is handed over at
    // once; only the first such is kept.
    void setFailureReporter(FailureReporter reporter);

private:
    struct Scope;
    [[nodiscard]] bool nothingToFinish(const std::optional<QString> &forKey) const;
    QCoro::Task<void> hook(QString key);
    QCoro::Task<std::optional<QString>> finishPending(std::optional<QString> forKey);
    QCoro::Task<void> sweepAndClear(Scope scope, bool keepGoing);
    QCoro::Task<void> run(QString marker, Scope scope, bool force);
    void setStuck(std::optional<QString> reason);
    void report(std::exception_ptr failure);

    SystemSecureKeyValueStore &m_store;
    std::optional<QString> m_stuckReason;
    std::function<void(bool)> m_stuckChanged;
    FailureReporter m_reporter;
    std::exception_ptr m_heldFailure;
    // Known in this process: no marker is set.
    bool m_markerAbsent = false;
    SerialQueue<int> m_sweeps;
};

} // namespace tl::sync
