/*
 * Turns exceptions into short text for log lines, naming them by their demangled run-time type. An
 * error of the Failure type also gives its message key and any detail, while another
 * std::exception gives its type alone and its what() text is left out. The logging entry describes
 * whatever exception is being handled and lets none out.
 */
#include "tl_core/swallowed.h"

#include "tl_core/failure.h"

#include <QLoggingCategory>

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace tl {

namespace {

// A log line names the type as a developer reads it, not as the linker does.
QString typeName(const std::type_info &type)
{
    int status = 0;
    // The demangler allocates its result with malloc, so the pointer frees it with std::free; on
    // failure the raw name is used.
    const std::unique_ptr<char, void (*)(void *)> plain(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    return QString::fromLatin1(status == 0 && plain ? plain.get() : type.name());
}

} // namespace

QString describeException(const std::exception_ptr &error)
{
    if (!error)
        return QStringLiteral("nothing");
    try {
        std::rethrow_exception(error);
    } catch (const Failure &f) {
        const QString named = typeName(typeid(f)) + QStringLiteral(" (")
            + QString::fromLatin1(messageKey(f.message().id())) + QLatin1Char(')');
        return f.detail().isEmpty() ? named : named + QStringLiteral(": ") + f.detail();
    } catch (const std::exception &e) {
        return typeName(typeid(e));
    } catch (...) {
        return QStringLiteral("a value that is no exception");
    }
}

// A null pointer and a thrown value outside std::exception both end as "unknown".
QString exceptionTypeName(const std::exception_ptr &error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return typeName(typeid(e));
    } catch (...) {
    }
    return QStringLiteral("unknown");
}

void logSwallowed(const QLoggingCategory &category, const char *where) noexcept
{
    try {
        // current_exception() is null outside a handler, so a call from elsewhere than a catch
        // block logs "nothing".
        qCWarning(category).noquote() << where << "went on past" << describeException(std::current_exception());
    } catch (...) {
        // A log line that cannot be written leaves nothing more to do.
    }
}

} // namespace tl
