#include "tl_net/network_module.h"

#include "tl_core/io_failure.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>

#include <mutex>

#if defined(Q_OS_UNIX)
#include <dlfcn.h>
#endif

namespace tl::net {
namespace {

// The name CMake gives the network module's file.
#if defined(Q_OS_WIN)
constexpr auto networkModuleFile = "tillora_net.dll";
#else
constexpr auto networkModuleFile = "libtillora_net.so";
#endif

using ModuleEntry = NetworkModule *(*)();

QString holdingFolder()
{
#if defined(Q_OS_UNIX)
    Dl_info info {};
    if (dladdr(reinterpret_cast<const void *>(&networkModulePath), &info) != 0 && info.dli_fname)
        return QFileInfo(QFile::decodeName(info.dli_fname)).absolutePath();
#endif
    return QCoreApplication::applicationDirPath();
}

} // namespace

QString networkModulePath()
{
    return QDir(holdingFolder()).filePath(QLatin1String(networkModuleFile));
}

NetworkModule &networkModule()
{
    // Loaded once per run and kept: its clients may still run its code.
    static std::mutex lock;
    static NetworkModule *loaded = nullptr;
    const std::lock_guard hold(lock);
    if (loaded)
        return *loaded;
    // An absolute path, so no search path can hand over another library.
    QLibrary library(networkModulePath());
    if (!library.load())
        throw ClientFailure(QStringLiteral("the network module did not load: %1").arg(library.errorString()));
    const auto entry = reinterpret_cast<ModuleEntry>(library.resolve("tl_network_module"));
    if (!entry)
        throw ClientFailure(QStringLiteral("the network module has no entry: %1").arg(library.errorString()));
    loaded = entry();
    return *loaded;
}

} // namespace tl::net
