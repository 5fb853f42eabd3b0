/*
 * Runs type-erased reads and watches on the database's thread. A watch carries a failed read to
 * its receiver as data, while a single run lets the exception travel through its task. Destroying
 * the subscription ends the watch.
 */
#include "tl_state/document_database.h"

#include "tl_store/database_thread.h"

#include <QPointer>

namespace tl {

namespace {

// A watch's result as it crosses from the database thread: the value, or the
// failure of this run.
struct Outcome {
    std::any value;
    std::exception_ptr error;
};

class ThreadWatch final : public Subscription {
public:
    ThreadWatch(db::DatabaseThread &thread, int id)
        : m_thread(&thread)
        , m_id(id)
    {
    }
    ~ThreadWatch() override
    {
        // The QPointer turns null when the thread object is destroyed first, and then there is
        // nothing left to unwatch.
        if (m_thread)
            m_thread->unwatch(m_id);
    }

private:
    QPointer<db::DatabaseThread> m_thread;
    int m_id;
};

} // namespace

std::unique_ptr<Subscription> ThreadDocumentDatabase::watchErased(
    QStringList tables, ErasedRead read, ErasedDeliver deliver)
{
    const int id = m_thread.watch(
        std::move(tables),
        [read = std::move(read)](db::AppDatabase &db) {
            // Caught here so that the failure of one run reaches deliver as an error instead of
            // escaping on the database's thread.
            try {
                return Outcome {read(db), nullptr};
            } catch (...) {
                return Outcome {{}, std::current_exception()};
            }
        },
        [deliver = std::move(deliver)](
            Outcome outcome) { deliver(std::move(outcome.value), outcome.error); });
    return std::make_unique<ThreadWatch>(m_thread, id);
}

QCoro::Task<std::any> ThreadDocumentDatabase::runErased(ErasedRead fn)
{
    auto task = m_thread.run(std::move(fn));
    co_return co_await task;
}

} // namespace tl
