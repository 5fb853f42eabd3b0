#pragma once

#include <QString>

namespace tl {

// The file of a module built beside the library that holds `anchor` (one of
// that library's own functions), or beside the program when that cannot be
// told: `name` as CMake names a module's file on this platform.
[[nodiscard]] QString modulePathBeside(const void *anchor, const char *name);

// The entry point `entry` of the library at the absolute path (so no search
// path can hand over another library), loaded once and kept for the run:
// what it handed out may still run its code. Null with `error` set when it
// does not load or has no such entry.
[[nodiscard]] QFunctionPointer moduleEntry(const QString &path, const char *entry, QString &error);

} // namespace tl
