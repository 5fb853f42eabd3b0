#pragma once

#include "tl_telemetry/consent.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace tl {

// An analytics event: a name and parameters. A null QVariant is an absent value.
struct TelemetryEvent {
    QString name;
    QVariantMap params;
};

// Who an event is about: the signed-in user's id, only with analytics consent.
struct TelemetryEnvelope {
    std::optional<QString> userId;
    friend bool operator==(const TelemetryEnvelope &, const TelemetryEnvelope &) = default;
};

[[nodiscard]] TelemetryEnvelope telemetryEnvelopeFor(
    const ConsentState &consent, const std::optional<QString> &signedInUserId);

// Where logged events go.
class TelemetrySink {
public:
    virtual ~TelemetrySink() = default;
    virtual void send(const TelemetryEvent &event, const TelemetryEnvelope &envelope) = 0;
};

// The application's only sink: no analytics event leaves the machine.
class NoOpSink final : public TelemetrySink {
public:
    void send(const TelemetryEvent &, const TelemetryEnvelope &) override { }
};

// Why an event may not be logged; empty when it may. A key that could name
// the user's data (compared in lower case) is forbidden; values must be
// absent, integers, booleans, texts, or lists of integers and texts.
[[nodiscard]] QStringList telemetryViolations(const TelemetryEvent &event);

// Logs events with analytics consent that keep the rules; drops the rest
// silently. Consent and envelope are read at each call.
class Telemetry {
public:
    using EnvelopeSource = std::function<TelemetryEnvelope()>;

    Telemetry(std::unique_ptr<TelemetrySink> sink, ConsentSource consent, EnvelopeSource envelope);

    void log(const TelemetryEvent &event);

private:
    std::unique_ptr<TelemetrySink> m_sink;
    ConsentSource m_consent;
    EnvelopeSource m_envelope;
};

// The application's analytics events.
namespace events {
// "screen_view" with the parameter "screen".
[[nodiscard]] TelemetryEvent screenView(const QString &screenKey);
} // namespace events

} // namespace tl
