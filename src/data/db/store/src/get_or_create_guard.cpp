#include "tl_store/get_or_create_guard.h"

#include <QThread>

#include <stdexcept>

namespace tl::db {

std::int64_t GetOrCreateGuard::run(const QString &key, const std::function<std::int64_t()> &create)
{
    std::shared_ptr<Flight> flight;
    {
        QMutexLocker lock(&m_mutex);
        if (auto it = m_inFlight.find(key); it != m_inFlight.end()) {
            flight = it->second;
            if (flight->owner == QThread::currentThreadId())
                throw std::logic_error(
                    "get-or-create of " + key.toStdString() + " asked again by its own create");
            ++flight->waiters;
            while (!flight->done)
                m_finished.wait(&m_mutex);
            if (flight->error)
                std::rethrow_exception(flight->error);
            return *flight->id;
        }
        flight = std::make_shared<Flight>();
        flight->owner = QThread::currentThreadId();
        m_inFlight.emplace(key, flight);
    }

    std::optional<std::int64_t> id;
    std::exception_ptr error;
    try {
        id = create();
    } catch (...) {
        error = std::current_exception();
    }

    {
        QMutexLocker lock(&m_mutex);
        flight->id = id;
        flight->error = error;
        flight->done = true;
        m_inFlight.erase(key);
    }
    m_finished.wakeAll();
    if (error)
        std::rethrow_exception(error);
    return *id;
}

bool GetOrCreateGuard::isInFlight(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    return m_inFlight.contains(key);
}

} // namespace tl::db

namespace tl::db {

int GetOrCreateGuard::waiting(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    const auto it = m_inFlight.find(key);
    return it == m_inFlight.end() ? 0 : it->second->waiters;
}

} // namespace tl::db
