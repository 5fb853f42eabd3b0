/*
 * Runs the host from start to exit code. The relay comes first: when a running instance has
 * answered, this start ends with 0 and makes no window. Otherwise the URL scheme is registered,
 * the window is created with the arguments, and the platform's loop runs until it is quit.
 */
#include "tl_host/host_main.h"

#include "tl_host/host_window.h"
#include "tl_host/instance_relay.h"
#include "tl_host/platform/url_scheme_registry.h"
#include "tl_host/platform/window_system.h"

#include "tl_engine/host_application.h"

namespace tl::host {

int runHost(HostPlatform &platform, ArgumentList arguments)
{
    InstanceRelay relay(platform.mutexes, platform.relay);
    if (!relay.acquireInstance(arguments, platform.executablePath.toStdU16String()))
        return 0;
    if (!platform.executablePath.isEmpty())
        platform.urlScheme.registerScheme(platform.executablePath);

    engine::Project project {.dataFolder = platform.dataFolder,
        .entryPointArguments = std::move(arguments),
        .uncaughtErrors = engine::HostApplication::hookOfInstance(),
        .startPicture = platform.startPicture,
        .beforeText = platform.beforeText,
        .launchCheck = platform.launchCheck};
    auto window = std::make_unique<HostWindow>(std::move(project), &relay, platform.windows);
    window->setBeforeEngine(std::move(platform.beforeEngine));
    if (!window->createScaledWindow(QStringLiteral("Tillora Atelio"), {10, 10}, {1280, 720}))
        return 1;
    // Set once the window exists; a relayed start brings it forward through this raw pointer.
    relay.setMainWindow([w = window.get()] { w->bringToFront(); });
    window->setQuitWhenClosed(true);
    const int code = platform.windows.runLoop();
    // Goes before the relay, to which the window holds a pointer.
    window.reset();
    return code;
}

} // namespace tl::host
