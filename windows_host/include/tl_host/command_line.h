#pragma once

#include "tl_host/relay_payload.h"

#include <QString>

namespace tl::host {

// The program's arguments as UTF-8, the program path left out. On POSIX from
// main's argv (read before the application object takes its own options out);
// on Windows from the process command line, each cut and converted as the
// wide conversion does.
[[nodiscard]] ArgumentList commandLineArgumentsUtf8(int argc, char **argv);

// The running executable's full path; empty when the system cannot say or the
// answer may have been cut.
[[nodiscard]] QString executablePath();

} // namespace tl::host
