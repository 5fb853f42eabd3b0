#pragma once

#include <QString>

#include <exception>

class QLoggingCategory;

namespace tl {

// What was thrown, for a log line: its type and, for one of our failures,
// its detail (which never holds a key or document text).
[[nodiscard]] QString describeException(const std::exception_ptr &error);

// For a catch (...) that goes on: logs where it was and what it swallowed.
// Call it inside the handler.
void logSwallowed(const QLoggingCategory &category, const char *where) noexcept;

} // namespace tl
