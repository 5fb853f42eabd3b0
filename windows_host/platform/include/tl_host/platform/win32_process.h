#pragma once

#if defined(_WIN32)

namespace tl::host::platform {

// The process set-up before anything else: the process-lifetime mutex
// "TilloraAtelio.AppMutex" (never closed), a debug console when started by a
// debugger without a parent console, and COM in a single-threaded apartment.
void prepareProcess();
// Leaves COM after a run that got past the window's creation.
void finishProcess(int exitCode);

} // namespace tl::host::platform

#endif
