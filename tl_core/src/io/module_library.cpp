/*
 * Locates a shared library in the folder of the binary that holds a given address, and looks up a
 * function in such a library.
 */
#include "tl_core/io/module_library.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>

#if defined(Q_OS_UNIX)
#include <dlfcn.h>
#endif

namespace tl {

QString modulePathBeside(const void *anchor, const char *name)
{
    // Stays the answer where dladdr does not exist or cannot place the anchor.
    QString folder = QCoreApplication::applicationDirPath();
#if defined(Q_OS_UNIX)
    Dl_info info {};
    if (dladdr(anchor, &info) != 0 && info.dli_fname)
        folder = QFileInfo(QFile::decodeName(info.dli_fname)).absolutePath();
#else
    (void)anchor;
#endif
#if defined(Q_OS_WIN)
    const QString file = QLatin1String(name) + QLatin1String(".dll");
#else
    const QString file = QLatin1String("lib") + QLatin1String(name) + QLatin1String(".so");
#endif
    return QDir(folder).filePath(file);
}

QFunctionPointer moduleEntry(const QString &path, const char *entry, QString &error)
{
    // Destroying a QLibrary does not unload it, so the returned pointer outlives this local. The
    // error text is set only when nullptr is returned.
    QLibrary library(path);
    if (!library.load()) {
        error = library.errorString();
        return nullptr;
    }
    const QFunctionPointer found = library.resolve(entry);
    if (!found)
        error = library.errorString();
    return found;
}

} // namespace tl
