#if !defined(_WIN32)
#include "tl_host/start_overlap.h"

#include <QFile>

#include <dlfcn.h>
#if defined(TL_HOST_FONTCONFIG)
#include <fontconfig/fontconfig.h>
#endif

namespace tl::host {

StartOverlap::StartOverlap()
{
#if defined(TL_HOST_FONTCONFIG)
    m_fonts = std::thread([] { (void)FcInit(); });
#endif
}

void StartOverlap::mapModule(const QString &modulePath)
{
    // The same flags the engine's load uses, so its load finds this one.
    // Never closed: the module stays for the life of the process. Its
    // initialisers need no application object and no font.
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
