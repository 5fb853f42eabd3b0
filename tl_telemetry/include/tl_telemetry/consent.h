#pragma once

#include "tl_core/enums.h"

#include <QString>

#include <functional>
#include <map>

class QJsonObject;

namespace tl {

// What data may leave the machine for; the names are the JSON keys.
enum class TelemetryPurpose { analytics, crash, aiHelp };
// The user's answer for one purpose; the names are the JSON values.
enum class ConsentDecision { unknown, granted, denied };

template<> struct CodedEnum<TelemetryPurpose> {
    using E = TelemetryPurpose;
    static constexpr std::string_view name = "TelemetryPurpose";
    static constexpr std::array<CodedValue<E>, 3> values {{
        {E::analytics, "analytics", 0},
        {E::crash, "crash", 1},
        {E::aiHelp, "aiHelp", 2},
    }};
};

template<> struct CodedEnum<ConsentDecision> {
    using E = ConsentDecision;
    static constexpr std::string_view name = "ConsentDecision";
    static constexpr std::array<CodedValue<E>, 3> values {{
        {E::unknown, "unknown", 0},
        {E::granted, "granted", 1},
        {E::denied, "denied", 2},
    }};
};

// The user's consent per purpose. The default, used whenever nothing has
// been read, denies every purpose.
struct ConsentState {
    std::map<TelemetryPurpose, ConsentDecision> decisions = {
        {TelemetryPurpose::analytics, ConsentDecision::denied},
        {TelemetryPurpose::crash, ConsentDecision::denied},
        {TelemetryPurpose::aiHelp, ConsentDecision::denied},
    };
    int version = 1;

    // A purpose missing, not a text or naming no decision reads as unknown;
    // "version" defaults to 1 and keeps the integer part of a number.
    // Throws FormatFailure when "version" is present and not a number.
    [[nodiscard]] static ConsentState fromJson(const QJsonObject &json);
    // {"version": 1, "analytics": "granted", ...}
    [[nodiscard]] QJsonObject toJson() const;

    // unknown when the state has no decision for the purpose.
    [[nodiscard]] ConsentDecision of(TelemetryPurpose purpose) const;
    [[nodiscard]] bool isGranted(TelemetryPurpose purpose) const
    {
        return of(purpose) == ConsentDecision::granted;
    }

    friend bool operator==(const ConsentState &, const ConsentState &) = default;
};

// Yields the consent in force at the moment of the call.
using ConsentSource = std::function<ConsentState()>;

// The consent of the person using this machine, kept in their own
// preference file. A document's settings never grant consent: documents
// arrive from other devices and other people.
//
// Reads leniently: a missing, empty or malformed file, or one whose
// "version" is not a number, reads as the default (everything denied).
// Lives on the UI thread.
class UserConsent {
public:
    explicit UserConsent(QString preferenceFile);

    // Reads the file again; the state until the first load is the default.
    void load();
    [[nodiscard]] const ConsentState &state() const noexcept { return m_state; }
    // A source that reads this object's state at each call; the object must
    // outlive it.
    [[nodiscard]] ConsentSource source() const;

private:
    QString m_file;
    ConsentState m_state;
};

} // namespace tl
