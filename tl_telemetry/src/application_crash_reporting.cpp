/*
 * Assembles the crash-reporting chain: calls pass a consent gate, then a fan-out, then the arm
 * that builds reports for the sender. A service address that does not parse leaves the fan-out
 * empty, so calls are accepted and go nowhere.
 */
#include "tl_telemetry/application_crash_reporting.h"

#include "tl_telemetry/crash_report_sender.h"

#include <vector>

namespace tl {

ApplicationCrashReporting::ApplicationCrashReporting(
    const QString &serviceAddress, ConsentSource consent, NetworkAccess network, Clock &clock)
{
    std::vector<std::unique_ptr<CrashReporter>> arms;
    if (const auto address = CrashServiceAddress::parse(serviceAddress)) {
        // The consent source is copied here because the gate below takes it too.
        m_sender = std::make_unique<CrashReportSender>(std::move(network), *address, consent, clock);
        arms.push_back(std::make_unique<SentryCrashReporter>(*m_sender, clock));
    }
    m_reporter = std::make_unique<ConsentGatedCrashReporter>(
        std::make_unique<MultiCrashReporter>(std::move(arms)), std::move(consent));
}

ApplicationCrashReporting::~ApplicationCrashReporting()
{
    // The arm refers to the sender: it goes first.
    m_reporter.reset();
}

} // namespace tl
