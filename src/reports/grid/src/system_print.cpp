#include "tl_report_grid/system_print.h"

#include "tl_core/failure.h"
#include "tl_core/message_ids.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QLibrary>
#include <QPointer>
#include <QWidget>

#include <mutex>

#if defined(Q_OS_UNIX)
#include <dlfcn.h>
#endif

namespace tl::reports {
namespace {

// The name CMake gives the print module's file.
#if defined(Q_OS_WIN)
constexpr auto printModuleFile = "tillora_print.dll";
#else
constexpr auto printModuleFile = "libtillora_print.so";
#endif

using HandOffEntry = PrintHandOff *(*)(QWidget *parent);

QString holdingFolder()
{
#if defined(Q_OS_UNIX)
    Dl_info info {};
    if (dladdr(reinterpret_cast<const void *>(&printModulePath), &info) != 0 && info.dli_fname)
        return QFileInfo(QFile::decodeName(info.dli_fname)).absolutePath();
#endif
    return QCoreApplication::applicationDirPath();
}

// Loaded once per run and kept: a hand-off may still run its code.
HandOffEntry loadEntry(const QString &path)
{
    static std::mutex lock;
    static QHash<QString, HandOffEntry> loaded;
    const std::lock_guard hold(lock);
    if (const auto found = loaded.constFind(path); found != loaded.cend())
        return *found;
    // An absolute path, so no search path can hand over another library.
    QLibrary library(path);
    if (!library.load())
        throw Failure(FailureReason::internal, msg::reportsPrintUnavailable(), library.errorString());
    const auto entry = reinterpret_cast<HandOffEntry>(library.resolve("tl_print_hand_off"));
    if (!entry)
        throw Failure(FailureReason::internal, msg::reportsPrintUnavailable(), library.errorString());
    loaded.insert(path, entry);
    return entry;
}

class LoadedPrintHandOff final : public PrintHandOff {
public:
    LoadedPrintHandOff(QString modulePath, QWidget *parent)
        : m_modulePath(std::move(modulePath))
        , m_parent(parent)
    {
    }

    QCoro::Task<void> present(QString documentName, bool landscape, GridLayoutStep layout) override
    {
        if (!m_system)
            m_system.reset(loadEntry(m_modulePath)(m_parent.data()));
        auto presenting = m_system->present(std::move(documentName), landscape, std::move(layout));
        co_await presenting;
    }

private:
    QString m_modulePath;
    QPointer<QWidget> m_parent;
    std::unique_ptr<PrintHandOff> m_system;
};

} // namespace

QString printModulePath()
{
    return QDir(holdingFolder()).filePath(QLatin1String(printModuleFile));
}

std::unique_ptr<PrintHandOff> systemPrintHandOff(QWidget *parent)
{
    return printHandOffFrom(printModulePath(), parent);
}

std::unique_ptr<PrintHandOff> printHandOffFrom(QString modulePath, QWidget *parent)
{
    return std::make_unique<LoadedPrintHandOff>(std::move(modulePath), parent);
}

} // namespace tl::reports
