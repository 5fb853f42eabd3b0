#if !defined(_WIN32)
#include "tl_host/start_overlap.h"

#include <QFile>

#include <dlfcn.h>
#if defined(TL_HOST_FONTCONFIG)
#include <fontconfig/fontconfig.h>
#endif

namespace tl::host {

StartOverlap::StartOverlap(const QString &modulePath)
{
#if defined(TL_HOST_FONTCONFIG)
    m_fonts = std::thread([] { (void)FcInit(); });
#endif
    // The same flags the engine's load uses, so its load finds this one.
    // Never closed: the module stays for the life of the process.
    if (!modulePath.isEmpty())
        (void)::dlopen(QFile::encodeName(modulePath).constData(), RTLD_LAZY);
}

StartOverlap::~StartOverlap()
{
    finishFonts();
}

void StartOverlap::finishFonts()
{
    if (m_fonts.joinable())
        m_fonts.join();
}

} // namespace tl::host
#endif
