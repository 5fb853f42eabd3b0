#pragma once

#include "tl_telemetry/consent.h"

#include <QString>
#include <QVariantMap>

#include <exception>
#include <memory>
#include <optional>
#include <vector>

namespace tl {

// An error as a report carries it: its kind and its text (for logs only).
struct CrashError {
    QString type;
    QString text;

    // The exception's class and what() text.
    [[nodiscard]] static CrashError from(const std::exception &error);
};

struct CrashRecordOptions {
    bool fatal = false;
    // The operation that failed, a short camel-case name ("liveSync").
    std::optional<QString> context = std::nullopt;
};

// The UI toolkit's own error, as its error boundary catches it.
struct FrameworkErrorDetails {
    CrashError error;
    QString stackTrace;
};

// Where every subsystem reports unexpected errors and notable anomalies.
// No call throws to its caller because a report is refused.
class CrashReporter {
public:
    virtual ~CrashReporter() = default;

    virtual void recordError(
        const CrashError &error, const std::optional<QString> &stackTrace, const CrashRecordOptions &options)
        = 0;
    virtual void recordFrameworkError(const FrameworkErrorDetails &details) = 0;
    // code: dotted lower case, "document.quick_check_failed".
    virtual void recordAnomaly(const QString &code, const QVariantMap &data) = 0;
};

// Passes each call to every arm, in order.
class MultiCrashReporter final : public CrashReporter {
public:
    explicit MultiCrashReporter(std::vector<std::unique_ptr<CrashReporter>> arms);

    void recordError(const CrashError &error, const std::optional<QString> &stackTrace,
        const CrashRecordOptions &options) override;
    void recordFrameworkError(const FrameworkErrorDetails &details) override;
    void recordAnomaly(const QString &code, const QVariantMap &data) override;

private:
    std::vector<std::unique_ptr<CrashReporter>> m_arms;
};

// Passes a call on only while the crash consent is granted, asked anew at
// every call.
class ConsentGatedCrashReporter final : public CrashReporter {
public:
    ConsentGatedCrashReporter(std::unique_ptr<CrashReporter> inner, ConsentSource consent);

    void recordError(const CrashError &error, const std::optional<QString> &stackTrace,
        const CrashRecordOptions &options) override;
    void recordFrameworkError(const FrameworkErrorDetails &details) override;
    void recordAnomaly(const QString &code, const QVariantMap &data) override;

private:
    [[nodiscard]] bool allowed() const;

    std::unique_ptr<CrashReporter> m_inner;
    ConsentSource m_consent;
};

} // namespace tl
