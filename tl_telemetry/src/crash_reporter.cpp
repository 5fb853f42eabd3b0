/*
 * Carries error reports from the subsystems towards the arms that handle them. The consent gate
 * asks its source at each call and either forwards to its inner reporter or drops the call; the
 * fan-out repeats a call to its arms in the order they were given. An exception is first turned
 * into a type name and a text.
 */
#include "tl_telemetry/crash_reporter.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>
#include <utility>

namespace tl {

CrashError CrashError::from(const std::exception &error)
{
    // std::exception is polymorphic, so typeid names the object's real class, for example
    // std::runtime_error, and not the base in the signature.
    const char *mangled = typeid(error).name();
    int status = 0;
    // __cxa_demangle returns a malloc'ed buffer, hence std::free as the deleter and not delete.
    std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
    // When demangling fails, the raw name is reported instead. QString copies the characters
    // before the buffer is freed.
    return {QString::fromLatin1(status == 0 && demangled ? demangled.get() : mangled),
        QString::fromUtf8(error.what())};
}

MultiCrashReporter::MultiCrashReporter(std::vector<std::unique_ptr<CrashReporter>> arms)
    : m_arms(std::move(arms))
{
}

void MultiCrashReporter::recordError(
    const CrashError &error, const std::optional<QString> &stackTrace, const CrashRecordOptions &options)
{
    for (const auto &arm : m_arms)
        arm->recordError(error, stackTrace, options);
}

void MultiCrashReporter::recordFrameworkError(const FrameworkErrorDetails &details)
{
    for (const auto &arm : m_arms)
        arm->recordFrameworkError(details);
}

void MultiCrashReporter::recordAnomaly(const QString &code, const QVariantMap &data)
{
    for (const auto &arm : m_arms)
        arm->recordAnomaly(code, data);
}

ConsentGatedCrashReporter::ConsentGatedCrashReporter(
    std::unique_ptr<CrashReporter> inner, ConsentSource consent)
    : m_inner(std::move(inner))
    , m_consent(std::move(consent))
{
}

bool ConsentGatedCrashReporter::allowed() const
{
    // Calls the source anew and keeps no result, so a withdrawn consent takes effect at the next
    // report.
    return m_consent().isGranted(TelemetryPurpose::crash);
}

void ConsentGatedCrashReporter::recordError(
    const CrashError &error, const std::optional<QString> &stackTrace, const CrashRecordOptions &options)
{
    if (allowed())
        m_inner->recordError(error, stackTrace, options);
}

void ConsentGatedCrashReporter::recordFrameworkError(const FrameworkErrorDetails &details)
{
    if (allowed())
        m_inner->recordFrameworkError(details);
}

void ConsentGatedCrashReporter::recordAnomaly(const QString &code, const QVariantMap &data)
{
    if (allowed())
        m_inner->recordAnomaly(code, data);
}

} // namespace tl
