#pragma once

#include "tl_engine/module_entry.h"
#include "tl_host/relay_payload.h"

#include <QString>

#include <functional>

namespace tl::host {

namespace platform {
class InstanceMutexFactory;
class RelayTransport;
class UrlSchemeRegistry;
class WindowSystem;
} // namespace platform

struct HostPlatform {
    platform::InstanceMutexFactory &mutexes;
    platform::RelayTransport &relay;
    platform::UrlSchemeRegistry &urlScheme;
    platform::WindowSystem &windows;
    // The running executable's full path; empty when the system could not say.
    QString executablePath;
    // The folder beside the executable that holds the application module.
    QString dataFolder;
    // Where the module keeps its first frame for the next start; empty: nowhere.
    QString startPicture = {};
    // Runs once, right before the engine loads the module.
    std::function<void()> beforeEngine = nullptr;
    // Finishes what text needs, once however often called; see the
    // engine project's own.
    std::function<void()> beforeText = nullptr;
    // The launch document's check, started before anything else; see
    // launch_check_start.h. Handed to the module.
    engine::ModuleContext::StartedHelper launchCheck = {};
};

// The host's run after the process set-up: the single-instance check, the
// link scheme, the engine project, the window and the message loop. Its exit
// code: 0 after a normal run or after relaying the arguments, 1 when the
// window or the engine could not be made.
[[nodiscard]] int runHost(HostPlatform &platform, ArgumentList arguments);

} // namespace tl::host
