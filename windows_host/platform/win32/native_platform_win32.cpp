/*
 * Joins the Win32 mutexes, relay and URL scheme registry with the Qt window system into the one
 * platform value the host receives.
 */
#if defined(_WIN32)
#include "tl_host/platform/native_platform.h"

namespace tl::host::platform {

std::unique_ptr<InstanceMutexFactory> makeWin32Mutexes();
std::unique_ptr<RelayTransport> makeWin32Relay();
std::unique_ptr<UrlSchemeRegistry> makeWin32UrlScheme();

NativePlatform makeNativePlatform()
{
    return {makeWin32Mutexes(), makeWin32Relay(), makeWin32UrlScheme(), makeQtWindowSystem()};
}

} // namespace tl::host::platform
#endif
