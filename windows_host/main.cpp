// The host program: owns the process, the one window and the message loop,
// and runs the application module inside its engine view.
#include "tl_engine/host_application.h"
#include "tl_engine/project.h"
#include "tl_engine/start_picture.h"
#include "tl_host/command_line.h"
#include "tl_host/host_main.h"
#include "tl_host/platform/native_platform.h"
#include "tl_threads/beside_window_thread.h"

#include <QDir>
#include <QFileInfo>

#include <functional>

#if defined(_WIN32)
#include "tl_host/font_list_read.h"
#include "tl_host/platform/win32_process.h"
#include <windows.h>
#else
#include "tl_host/launch_check_start.h"
#include "tl_host/start_overlap.h"
#endif

namespace {

int run(tl::host::ArgumentList arguments, std::function<void()> beforeEngine,
    std::function<void()> beforeText, tl::engine::ModuleContext::StartedHelper launchCheck = {})
{
    auto native = tl::host::platform::makeNativePlatform();
    const QString exe = tl::host::executablePath();
    tl::host::HostPlatform platform {*native.mutexes, *native.relay, *native.urlScheme, *native.windows, exe,
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("data")),
        tl::engine::startPicturePath(), std::move(beforeEngine), std::move(beforeText),
        std::move(launchCheck)};
    return tl::host::runHost(platform, std::move(arguments));
}

} // namespace

#if defined(_WIN32)
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    const bool comReady = tl::host::platform::prepareProcess();
    auto arguments = tl::host::commandLineArgumentsUtf8(0, nullptr);
    int argc = 0;
    tl::engine::HostApplication app(argc, nullptr);
    const tl::host::FontListRead fonts;
    const int code = run(std::move(arguments), nullptr, nullptr);
    tl::host::platform::finishProcess(comReady, code);
    return code;
}
#else
int main(int argc, char **argv)
{
    // Read before the application object removes the options it knows.
    auto arguments = tl::host::commandLineArgumentsUtf8(argc, argv);
    // Where the module is, before the application object could say.
    const QString program = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    tl::engine::Project project;
    if (!program.isEmpty())
        project.dataFolder = QFileInfo(program).dir().filePath(QStringLiteral("data"));
    // The start's helpers, the check's process among them, run beside this thread.
    tl::threads::HelperPlacement::process().begin();
    // The document handed in is checked from now on, in a process of its
    // own, while this one loads: the check is the longest step of its open.
    auto launchCheck = tl::host::startLaunchCheck(
        program.isEmpty() ? QString() : QFileInfo(program).dir().filePath(QStringLiteral("tl_launch_check")),
        arguments);
    tl::host::StartOverlap overlap;
    tl::engine::HostApplication app(argc, argv);
    overlap.applicationMade();
    overlap.mapModule(project.dataFolder.isEmpty() ? QString() : project.modulePath());
    // A kept start picture is shown before the engine starts, and the
    // module's first steps before its first text: neither needs fonts, so
    // the font library's configuration and the font list go on loading
    // beside them.
    const int code = run(
        std::move(arguments), [&] { overlap.finishModule(); }, [&] { overlap.finishFonts(); },
        std::move(launchCheck));
    overlap.finishFonts();
    return code;
}
#endif
