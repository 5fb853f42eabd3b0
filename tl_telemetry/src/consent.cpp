/*
 * Reads, holds and writes the user's decision for each telemetry purpose. Loading starts from the
 * default state and replaces it only when the whole file parses, so a bad file never leaves a
 * half-read state. Sources handed out earlier see the result of every later load.
 */
#include "tl_telemetry/consent.h"

#include "tl_core/failure.h"
#include "tl_core/message_ids.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <array>
#include <cmath>
#include <limits>
#include <utility>

namespace tl {
namespace {

constexpr std::array kPurposes {
    TelemetryPurpose::analytics, TelemetryPurpose::crash, TelemetryPurpose::aiHelp};
constexpr std::array kDecisions {ConsentDecision::unknown, ConsentDecision::granted, ConsentDecision::denied};

// Matches the exact spelling: "GRANTED" or a JSON true reads as unknown, which does not count as
// granted.
ConsentDecision decisionNamed(const QJsonValue &value)
{
    if (!value.isString())
        return ConsentDecision::unknown;
    for (const ConsentDecision d : kDecisions) {
        if (valueNameText(d) == value.toString())
            return d;
    }
    return ConsentDecision::unknown;
}

} // namespace

ConsentState ConsentState::fromJson(const QJsonObject &json)
{
    ConsentState state;
    for (const TelemetryPurpose p : kPurposes)
        state.decisions[p] = decisionNamed(json.value(valueNameText(p)));
    const QJsonValue version = json.value(QStringLiteral("version"));
    if (version.isUndefined()) {
        state.version = 1;
    } else if (version.isDouble() && std::abs(version.toDouble()) <= std::numeric_limits<int>::max()) {
        // Drops the fraction, so 2.9 gives 2. The range test comes first because converting a
        // double that no int can hold is undefined.
        state.version = static_cast<int>(std::trunc(version.toDouble()));
    } else {
        throw FormatFailure(msg::failureConsentUnreadable());
    }
    return state;
}

QJsonObject ConsentState::toJson() const
{
    QJsonObject json;
    json.insert(QStringLiteral("version"), version);
    for (const auto &[purpose, decision] : decisions)
        json.insert(valueNameText(purpose), valueNameText(decision));
    return json;
}

ConsentDecision ConsentState::of(TelemetryPurpose purpose) const
{
    // Looks up without inserting, so asking about an absent purpose leaves the state unchanged.
    const auto it = decisions.find(purpose);
    return it == decisions.end() ? ConsentDecision::unknown : it->second;
}

UserConsent::UserConsent(QString preferenceFile)
    : m_file(std::move(preferenceFile))
{
}

void UserConsent::load()
{
    m_state = {};
    QFile file(m_file);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    if (!doc.isObject())
        return;
    try {
        m_state = ConsentState::fromJson(doc.object());
    } catch (const FormatFailure &) {
        // A damaged file never stops the application; nothing is granted.
    }
}

ConsentSource UserConsent::source() const
{
    // Captures this, so the source must not outlive the object; each call returns a copy of the
    // current state.
    return [this] { return m_state; };
}

} // namespace tl
