/*
 * Has a pool thread list the font families, and keeps the object alive until that run is over.
 */
#include "tl_host/font_list_read.h"

#include <QFontDatabase>
#include <QThreadPool>

namespace tl::host {

FontListRead::FontListRead()
{
    setAutoDelete(false);
    QThreadPool::globalInstance()->start(this);
}

FontListRead::~FontListRead()
{
    // A run still in the queue is taken back; otherwise the semaphore is waited for.
    if (!QThreadPool::globalInstance()->tryTake(this))
        m_done.acquire();
}

void FontListRead::run()
{
    (void)QFontDatabase::families();
    m_done.release();
}

} // namespace tl::host
