/*
 * Loads the network module on demand and hands out its single NetworkModule, with a mutex so that
 * threads asking together load it once.
 */
#include "tl_net/network_module.h"

#include "tl_core/io/module_library.h"
#include "tl_core/io_failure.h"

#include <mutex>

namespace tl::net {
namespace {

using ModuleEntry = NetworkModule *(*)();

} // namespace

QString networkModulePath()
{
    // The function's own address marks the binary this code is linked into.
    return modulePathBeside(reinterpret_cast<const void *>(&networkModulePath), "tillora_net");
}

NetworkModule &networkModule()
{
    // Loaded once per run and kept: its clients may still run its code.
    static std::mutex lock;
    static NetworkModule *loaded = nullptr;
    const std::lock_guard hold(lock);
    if (loaded)
        return *loaded;
    QString error;
    const auto entry
        = reinterpret_cast<ModuleEntry>(moduleEntry(networkModulePath(), "tl_network_module", error));
    // loaded is still null here, so the next call tries again.
    if (!entry)
        throw ClientFailure(QStringLiteral("the network module did not load: %1").arg(error));
    loaded = entry();
    return *loaded;
}

} // namespace tl::net
