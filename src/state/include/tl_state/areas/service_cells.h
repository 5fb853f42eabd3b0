#pragma once

#include "tl_core/async/cells.h"
#include "tl_telemetry/consent.h"
#include "tl_telemetry/crash_reporter.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>

namespace tl {

class IdentityCells;
class ServerFeatureSwitch;
class SessionRevalidator;
class Telemetry;

// The application's services, built once by the entry point before the state
// (they read nothing of it) and put into its cells. Each left empty takes a
// stand-in: reports and events go nowhere, bank feeds are not offered, this
// device holds no account key.
struct AppServiceOverrides {
    CrashReporter *crashReporter = nullptr;
    Telemetry *telemetry = nullptr;
    // The server's switch for live bank feeds; only when the cloud store is reachable.
    ServerFeatureSwitch *serverSwitch = nullptr;
    // Whether this device holds the account key of a signed-in user.
    std::function<QCoro::Task<bool>(QString userId)> localKeyPresent = nullptr;
};

// Where the updater's cycle stands; idle when none runs.
enum class UpdatePhase { idle, checking, downloading, verifying };

// What the updater reports to its settings section.
struct UpdateStatus {
    // Automatic updates are built in and on; off, the section says only that.
    bool enabled = false;
    UpdatePhase phase = UpdatePhase::idle;
    std::optional<QDateTime> lastCheckedAt = std::nullopt;
    bool signatureFailure = false;
    bool stale = false;
    bool installFailure = false;
    bool operator==(const UpdateStatus &) const = default;
};

// What the section's buttons ask of the updater; none: the button is disabled.
struct UpdateActions {
    std::function<void()> runOneCycle = nullptr;
    std::function<void()> restartToUpdate = nullptr;
};

// The cells that hold the application's services and what they keep.
class ServiceCells {
public:
    ServiceCells(const AppServiceOverrides &services, IdentityCells &identity);
    ServiceCells(const ServiceCells &) = delete;
    ServiceCells &operator=(const ServiceCells &) = delete;

    // The telemetry consent of the person at the machine, as the services
    // loaded it from their own file; everything denied until then.
    [[nodiscard]] SettableCell<ConsentState> &consent() { return m_consent; }
    // Never null: a reporter that records nothing when none was put in.
    [[nodiscard]] Cell<CrashReporter *> &crashReporter() { return m_crashReporter; }
    // Null when no analytics service was put in.
    [[nodiscard]] Cell<Telemetry *> &telemetry() { return m_telemetry; }
    // The running revalidator, put in when the services attach; null before.
    [[nodiscard]] SettableCell<SessionRevalidator *> &sessionRevalidator() { return m_sessionRevalidator; }
    // The server's bank-feed switch; null without the cloud store.
    [[nodiscard]] Cell<ServerFeatureSwitch *> &serverFeatureSwitch() { return m_serverSwitch; }
    // Whether live bank feeds are offered; the attached services keep it.
    [[nodiscard]] SettableCell<bool> &bankFeedsOffered() { return m_bankFeedsOffered; }
    // Whether this device holds the signed-in user's account key: false
    // while signed out; rebuilt when the user changes, dropped when unread.
    [[nodiscard]] AsyncCell<bool, std::optional<QString>> &localKeyPresent() { return m_localKeyPresent; }
    // The version of a staged update that installs when the application
    // quits; none while automatic updates are off or nothing is staged. The
    // updater keeps it.
    [[nodiscard]] SettableCell<std::optional<QString>> &updateReadyVersion() { return m_updateReadyVersion; }
    // The updater's status and its commands; off and without commands until
    // an updater attaches.
    [[nodiscard]] SettableCell<UpdateStatus> &updateStatus() { return m_updateStatus; }
    [[nodiscard]] UpdateActions &updateActions() { return m_updateActions; }

private:
    MultiCrashReporter m_silentReporter {std::vector<std::unique_ptr<CrashReporter>> {}};
    SettableCell<ConsentState> m_consent;
    SettableCell<CrashReporter *> m_crashReporter;
    SettableCell<Telemetry *> m_telemetry;
    SettableCell<SessionRevalidator *> m_sessionRevalidator {nullptr};
    SettableCell<ServerFeatureSwitch *> m_serverSwitch;
    SettableCell<bool> m_bankFeedsOffered {false};
    AsyncCell<bool, std::optional<QString>> m_localKeyPresent;
    SettableCell<std::optional<QString>> m_updateReadyVersion {std::nullopt};
    SettableCell<UpdateStatus> m_updateStatus;
    UpdateActions m_updateActions;
};

} // namespace tl
