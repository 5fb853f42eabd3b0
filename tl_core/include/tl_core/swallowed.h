#pragma once

#include <QString>

#include <exception>
#include <utility>

class QLoggingCategory;

namespace tl {

// What was thrown, for a log line: its type and, for one of our failures,
// its detail (which never holds a key or document text).
[[nodiscard]] QString describeException(const std::exception_ptr &error);
// Only the thrown exception's type, as a developer reads it ("unknown" for
// a value that is no exception): for reports that must carry nothing else.
[[nodiscard]] QString exceptionTypeName(const std::exception_ptr &error);

// For a catch (...) that goes on: logs where it was and what it swallowed.
// Call it inside the handler.
void logSwallowed(const QLoggingCategory &category, const char *where) noexcept;

// Runs a step whose failure leaves nothing to do (a courtesy, a clean-up, a
// retry that comes anyway) and logs what it threw instead of passing it on.
template<class Step>
void bestEffort(const QLoggingCategory &category, const char *where, Step &&step) noexcept
{
    try {
        std::forward<Step>(step)();
    } catch (...) {
        logSwallowed(category, where);
    }
}

} // namespace tl
