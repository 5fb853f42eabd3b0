/*
 * Runs type-erased reads on the database thread and hands their results back to the receiver's
 * side. A watch wraps each run in an Outcome, so a failed read reaches the same deliver callback
 * as a value does, and its Subscription owns the handle of the watch.
 */
#include "tl_document/document_database.h"

#include "tl_store/database_thread.h"

namespace tl {

namespace {

// A watch's result as it crosses from the database thread: the value, or the
// failure of this run.
struct Outcome {
    std::any value;
    std::exception_ptr error;
};

// The handle lives exactly as long as the subscription, so the caller has to keep the returned
// object.
class ThreadWatch final : public Subscription {
public:
    explicit ThreadWatch(db::WatchHandle handle)
        : m_handle(std::move(handle))
    {
    }

private:
    db::WatchHandle m_handle;
};

} // namespace

std::unique_ptr<Subscription> DocumentDatabase::watchChangesErased(
    QList<db::WatchedTable> tables, ErasedChangesRead read, ErasedDeliver deliver)
{
    // Without finer change tracking, each run is told that everything changed, so the read has to
    // start afresh instead of relying on a list of changes.
    return watchErased(
        std::move(tables),
        [read = std::move(read)](
            db::AppDatabase &db) { return read(db, db::PendingChanges {.everything = true, .changes = {}}); },
        std::move(deliver));
}

std::unique_ptr<Subscription> ThreadDocumentDatabase::watchErased(
    QList<db::WatchedTable> tables, ErasedRead read, ErasedDeliver deliver)
{
    auto handle = m_thread.watch(
        std::move(tables),
        [read = std::move(read)](db::AppDatabase &db) {
            try {
                return Outcome {read(db), nullptr};
            } catch (...) {
                // The exception is kept as a value because it cannot unwind from one thread into
                // another.
                return Outcome {{}, std::current_exception()};
            }
        },
        &m_receiver,
        [deliver = std::move(deliver)](
            Outcome outcome) { deliver(std::move(outcome.value), outcome.error); });
    return std::make_unique<ThreadWatch>(std::move(handle));
}

std::unique_ptr<Subscription> ThreadDocumentDatabase::watchChangesErased(
    QList<db::WatchedTable> tables, ErasedChangesRead read, ErasedDeliver deliver)
{
    auto handle = m_thread.watchChanges(
        std::move(tables),
        [read = std::move(read)](db::AppDatabase &db, const db::PendingChanges &pending) {
            try {
                return Outcome {read(db, pending), nullptr};
            } catch (...) {
                return Outcome {{}, std::current_exception()};
            }
        },
        &m_receiver,
        [deliver = std::move(deliver)](
            Outcome outcome) { deliver(std::move(outcome.value), outcome.error); });
    return std::make_unique<ThreadWatch>(std::move(handle));
}

QCoro::Task<std::any> ThreadDocumentDatabase::runErased(ErasedRead fn)
{
    auto task = m_thread.run(std::move(fn));
    co_return co_await task;
}

} // namespace tl
