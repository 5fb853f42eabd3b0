/*
 * Puts off loading the print module until something is printed. Building a hand-off merely stores
 * the module path and the parent; the first present() gets the entry function from loadEntry,
 * makes the module's own hand-off with it and keeps that for later prints. A module that cannot be
 * loaded therefore shows up as a Failure from present(), not from the factory functions.
 */
#include "tl_report_grid/system_print.h"

#include "tl_core/failure.h"
#include "tl_core/io/module_library.h"
#include "tl_core/message_ids.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <mutex>

namespace tl::reports {
namespace {

using HandOffEntry = PrintHandOff *(*)(QWidget *parent);

// Loaded once per run and kept: a hand-off may still run its code.
HandOffEntry loadEntry(const QString &path)
{
    static std::mutex lock;
    static QHash<QString, HandOffEntry> loaded;
    const std::lock_guard hold(lock);
    if (const auto found = loaded.constFind(path); found != loaded.cend())
        return *found;
    QString error;
    const auto entry = reinterpret_cast<HandOffEntry>(moduleEntry(path, "tl_print_hand_off", error));
    if (!entry)
        throw Failure(FailureReason::internal, msg::reportsPrintUnavailable(), error);
    // Reached after a successful load only, so a path that failed is tried afresh on the next
    // print.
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
    // Turns null if the widget dies before the first print; the entry is then called with null,
    // not a dangling pointer.
    QPointer<QWidget> m_parent;
    std::unique_ptr<PrintHandOff> m_system;
};

} // namespace

QString printModulePath()
{
    return modulePathBeside(reinterpret_cast<const void *>(&printModulePath), "tillora_print");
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
