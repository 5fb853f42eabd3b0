#pragma once

// The bodies of DocumentDatabase's reads and writes. They name the store's
// connection and change sets, so the state and the document layer include
// this header and a screen never does.
#include "tl_document/document_database.h"
#include "tl_store/database_thread.h"

#include <utility>

namespace tl {

template<class T>
auto DocumentDatabase::watch(QList<db::WatchedTable> tables, std::function<T(db::AppDatabase &)> read,
    std::function<void(AsyncValue<T>)> deliver)
{
    return watchErased(
        std::move(tables), [read = std::move(read)](db::AppDatabase &db) { return std::any(read(db)); },
        [deliver = std::move(deliver)](std::any value, std::exception_ptr error) {
            if (error)
                deliver(AsyncValue<T>::error(error));
            else
                deliver(AsyncValue<T>::data(std::any_cast<T>(std::move(value))));
        });
}

template<class T>
auto DocumentDatabase::watchChanges(QList<db::WatchedTable> tables,
    std::function<T(db::AppDatabase &, const db::PendingChanges &)> read,
    std::function<void(AsyncValue<T>)> deliver)
{
    return watchChangesErased(
        std::move(tables),
        [read = std::move(read)](
            db::AppDatabase &db, const db::PendingChanges &pending) { return std::any(read(db, pending)); },
        [deliver = std::move(deliver)](std::any value, std::exception_ptr error) {
            if (error)
                deliver(AsyncValue<T>::error(error));
            else
                deliver(AsyncValue<T>::data(std::any_cast<T>(std::move(value))));
        });
}

template<class F> auto DocumentDatabase::run(F fn)
{
    using R = std::invoke_result_t<F &, db::AppDatabase &>;
    return runAs<R>([fn = std::move(fn)](db::AppDatabase &db) mutable -> std::any {
        if constexpr (std::is_void_v<R>) {
            fn(db);
            return {};
        } else {
            return std::any(fn(db));
        }
    });
}

template<class R> QCoro::Task<R> DocumentDatabase::runAs(ErasedRead fn)
{
    // Built outside the co_await: g++ 12 may destroy temporaries of an
    // awaited full-expression twice.
    auto task = runErased(std::move(fn));
    std::any result = co_await task;
    if constexpr (!std::is_void_v<R>)
        co_return std::any_cast<R>(std::move(result));
}

} // namespace tl
