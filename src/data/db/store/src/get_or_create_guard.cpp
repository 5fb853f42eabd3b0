/*
 * Runs a create under its key, so a create that asks for its own key again gets an exception
 * instead of recursing. The first call ties the guard to the calling thread.
 */
#include "tl_store/get_or_create_guard.h"

#include <QThread>

#include <stdexcept>

namespace tl::db {

void GetOrCreateGuard::checkThread() const
{
    const Qt::HANDLE current = QThread::currentThreadId();
    if (!m_thread)
        m_thread = current;
    else if (m_thread != current)
        throw std::logic_error("get-or-create used off the document's database thread");
}

std::int64_t GetOrCreateGuard::run(const QString &key, const std::function<std::int64_t()> &create)
{
    checkThread();
    if (m_inFlight.contains(key))
        throw std::logic_error("get-or-create of " + key.toStdString() + " asked again by its own create");
    m_inFlight.insert(key);
    // Frees the key on a throw as well, so a failed create can be repeated.
    struct Free {
        QSet<QString> &inFlight;
        const QString &key;
        ~Free() { inFlight.remove(key); }
    } free {m_inFlight, key};
    return create();
}

bool GetOrCreateGuard::isInFlight(const QString &key) const
{
    checkThread();
    return m_inFlight.contains(key);
}

} // namespace tl::db
