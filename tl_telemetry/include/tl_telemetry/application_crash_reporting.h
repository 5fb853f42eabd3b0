#pragma once

#include "tl_telemetry/consent.h"
#include "tl_telemetry/crash_reporter.h"
#include "tl_telemetry/network_access.h"

#include <QString>

#include <memory>

namespace tl {

class Clock;
class CrashReportSender;
class SentryCrashReporter;

// The application's crash reporting as the entry point builds it once per
// process: every report passes the crash consent (asked at each call), then
// goes to the crash-reporting service's arm, which redacts and sends it to
// the project address of the setting. Without a valid address reports go
// nowhere. UI thread only; the HTTP client, asked for at the first
// report sent, and the clock must outlive it.
class ApplicationCrashReporting {
public:
    ApplicationCrashReporting(
        const QString &serviceAddress, ConsentSource consent, NetworkAccess network, Clock &clock);
    ~ApplicationCrashReporting();
    ApplicationCrashReporting(const ApplicationCrashReporting &) = delete;
    ApplicationCrashReporting &operator=(const ApplicationCrashReporting &) = delete;

    // What every subsystem reports to.
    [[nodiscard]] CrashReporter &reporter() noexcept { return *m_reporter; }
    [[nodiscard]] bool sends() const noexcept { return m_sender != nullptr; }

private:
    std::unique_ptr<CrashReportSender> m_sender;
    std::unique_ptr<CrashReporter> m_reporter;
};

} // namespace tl
