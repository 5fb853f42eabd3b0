#pragma once

#include "tl_host/platform/instance_mutex.h"
#include "tl_host/platform/relay_endpoint.h"
#include "tl_host/platform/url_scheme_registry.h"
#include "tl_host/platform/window_system.h"

#include <QString>

#include <memory>

namespace tl::host::platform {

#if !defined(_WIN32)
// Where the POSIX arms keep their files; tests point them at temporary folders.
struct PosixFolders {
    QString runtime; // the user's runtime folder: mutex lock files and relay sockets
    QString applications; // the user's applications folder: the link-scheme desktop entry
};

// The defaults: the XDG runtime folder and the applications folder of the XDG data home.
[[nodiscard]] PosixFolders defaultPosixFolders();
#endif

// The arms of this operating system. The window system needs the widget
// application object to exist.
struct NativePlatform {
    std::unique_ptr<InstanceMutexFactory> mutexes;
    std::unique_ptr<RelayTransport> relay;
    std::unique_ptr<UrlSchemeRegistry> urlScheme;
    std::unique_ptr<WindowSystem> windows;
};

[[nodiscard]] NativePlatform makeNativePlatform();

#if !defined(_WIN32)
[[nodiscard]] std::unique_ptr<InstanceMutexFactory> makePosixMutexes(const QString &runtimeFolder);
[[nodiscard]] std::unique_ptr<RelayTransport> makePosixRelay(const QString &runtimeFolder);
[[nodiscard]] std::unique_ptr<UrlSchemeRegistry> makePosixUrlScheme(const QString &applicationsFolder);
#endif
[[nodiscard]] std::unique_ptr<WindowSystem> makeQtWindowSystem();

} // namespace tl::host::platform
