#if !defined(_WIN32)
#include "tl_host/start_overlap.h"

#include "tl_threads/beside_window_thread.h"

#include <QFile>
#include <QFontDatabase>

#include <dlfcn.h>
#if defined(TL_HOST_FONTCONFIG)
#include <fontconfig/fontconfig.h>
#endif

namespace tl::host {

StartOverlap::StartOverlap()
{
    const threads::BesideWindowThread beside;
    m_fonts = std::thread([this] {
#if defined(TL_HOST_FONTCONFIG)
        (void)FcInit();
#endif
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_application != Application::pending; });
        if (m_application != Application::made)
            return;
        lock.unlock();
        // Read here, beside the window's making and the module's load, the
        // list is there when the module first measures text.
        (void)QFontDatabase::families();
    });
}

void StartOverlap::applicationMade()
{
    const std::lock_guard lock(m_mutex);
    if (m_application == Application::pending)
        m_application = Application::made;
    m_changed.notify_all();
}

void StartOverlap::mapModule(const QString &modulePath)
{
    // The same flags the engine's load uses, so its load finds this one.
    // Never closed: the module stays for the life of the process. Its
    // initialisers need no application object and no font.
    const threads::BesideWindowThread beside;
    if (!modulePath.isEmpty() && !m_module.joinable())
        m_module = std::thread(
            [path = QFile::encodeName(modulePath)] { (void)::dlopen(path.constData(), RTLD_LAZY); });
}

StartOverlap::~StartOverlap()
{
    finish();
}

void StartOverlap::finishModule()
{
    if (m_module.joinable())
        m_module.join();
}

void StartOverlap::finishFonts()
{
    {
        // Without an application object by now there is none to read from.
        const std::lock_guard lock(m_mutex);
        if (m_application == Application::pending)
            m_application = Application::none;
        m_changed.notify_all();
    }
    if (m_fonts.joinable())
        m_fonts.join();
}

void StartOverlap::finish()
{
    finishFonts();
    finishModule();
}

} // namespace tl::host
#endif
