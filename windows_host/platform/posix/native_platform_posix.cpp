#if !defined(_WIN32)
#include "tl_host/platform/native_platform.h"

#include <QDir>
#include <QStandardPaths>

namespace tl::host::platform {

PosixFolders defaultPosixFolders()
{
    // The runtime folder is the user's own (mode 0700), so what is made there is private.
    return {QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation),
        QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
            .filePath(QStringLiteral("applications"))};
}

NativePlatform makeNativePlatform()
{
    const PosixFolders folders = defaultPosixFolders();
    return {makePosixMutexes(folders.runtime), makePosixRelay(folders.runtime),
        makePosixUrlScheme(folders.applications), makeQtWindowSystem()};
}

} // namespace tl::host::platform
#endif
