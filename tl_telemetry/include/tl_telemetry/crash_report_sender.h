#pragma once

#include "tl_telemetry/consent.h"
#include "tl_telemetry/crash_event.h"
#include "tl_telemetry/crash_reporter.h"
#include "tl_telemetry/network_access.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

namespace tl {

class Clock;

// Receives finished reports; the transport boundary of the crash-reporting arm.
class CrashEventSink {
public:
    virtual ~CrashEventSink() = default;
    virtual void capture(CrashEvent event) = 0;
};

// The crash-reporting service's arm: turns the reporter's calls into
// reports. Holds no state; the sink sends.
class SentryCrashReporter final : public CrashReporter {
public:
    SentryCrashReporter(CrashEventSink &sink, Clock &clock);

    void recordError(const CrashError &error, const std::optional<QString> &stackTrace,
        const CrashRecordOptions &options) override;
    void recordFrameworkError(const FrameworkErrorDetails &details) override;
    // Dropped silently when code and data break the telemetry rules.
    void recordAnomaly(const QString &code, const QVariantMap &data) override;

private:
    [[nodiscard]] CrashEvent newEvent(const QString &level) const;

    CrashEventSink &m_sink;
    Clock &m_clock;
};

// The service's project address (a setting): "https://<public key>@<host>/<project>".
struct CrashServiceAddress {
    QUrl envelopeUrl; // https://<host>/api/<project>/envelope/
    QString publicKey;
    QString dsn;

    // Nothing when the text is not such an address.
    [[nodiscard]] static std::optional<CrashServiceAddress> parse(const QString &dsn);
};

// The service's envelope: a header line, an item header and the event, in JSON.
[[nodiscard]] QByteArray crashEnvelope(const CrashEvent &event, const QString &dsn, const QDateTime &sentAt);

// Sends reports to the service over HTTP without waiting for the answer.
// Before each send it asks the consent again (a revoked consent drops the
// report) and redacts the report. Lives on the UI thread; the HTTP client
// must outlive it and the reports it has on their way.
class CrashReportSender final : public CrashEventSink {
public:
    CrashReportSender(
        NetworkAccess network, CrashServiceAddress address, ConsentSource consent, Clock &clock);

    void capture(CrashEvent event) override;

private:
    NetworkAccess m_network;
    CrashServiceAddress m_address;
    ConsentSource m_consent;
    Clock &m_clock;
};

} // namespace tl
