/*
 * Does the process-level work of the host on Windows. It reads the command line as UTF-8, finds
 * the program's own path, and sets up console and COM. prepareProcess reports whether COM came up,
 * and finishProcess takes COM down only when told so and the exit code is zero.
 */
#if defined(_WIN32)
#include "tl_host/platform/win32_process.h"

#include "tl_host/command_line.h"
#include "tl_host/text_conversion.h"

#include <cstdio>
#include <io.h>
#include <iostream>
#include <objbase.h>
#include <shellapi.h>
#include <windows.h>

namespace tl::host {

ArgumentList commandLineArgumentsUtf8(int, char **)
{
    int count = 0;
    wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!argv)
        return {};
    // Index 0 is the program itself, so the loop starts at 1.
    ArgumentList out;
    // An argument UTF-8 cannot carry as it is would name another file: left out.
    for (int i = 1; i < count; ++i)
        if (auto argument = wideToUtf8Exact(reinterpret_cast<const char16_t *>(argv[i])))
            out.push_back(std::move(*argument));
    LocalFree(argv);
    return out;
}

QString executablePath()
{
    wchar_t buffer[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    // A full buffer may hold a cut path, which is never used.
    if (n == 0 || n >= MAX_PATH)
        return {};
    return QString::fromWCharArray(buffer, int(n));
}

namespace platform {
namespace {

void openDebugConsole()
{
    if (!AllocConsole())
        return;
    FILE *unused = nullptr;
    if (freopen_s(&unused, "CONOUT$", "w", stdout) != 0)
        _dup2(_fileno(stdout), 1);
    if (freopen_s(&unused, "CONOUT$", "w", stderr) != 0)
        _dup2(_fileno(stdout), 2);
    std::ios::sync_with_stdio();
}

} // namespace

bool prepareProcess()
{
    // The handle is not kept, so the name exists until the process ends.
    CreateMutexW(nullptr, FALSE, L"TilloraAtelio.AppMutex");
    // A start from a terminal writes to that terminal; without one, a console is opened only under
    // a debugger.
    if (!AttachConsole(ATTACH_PARENT_PROCESS) && IsDebuggerPresent())
        openDebugConsole();
    return SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
}

void finishProcess(bool comReady, int exitCode)
{
    if (comReady && exitCode == 0)
        CoUninitialize();
}

} // namespace platform
} // namespace tl::host
#endif
