#pragma once

#include <QString>
#include <QThread>

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <typeinfo>
#include <utility>

namespace tl::detail {

// Runs the job on a thread of its own and waits for it: the job gets only
// what it captured by value, and its result or failure comes back by value.
// The steps that call it run off the UI thread already; the job's own
// thread keeps a large payload's work out of the document's connection.
template<class F> auto onShortLivedThread(F job) -> std::invoke_result_t<F>
{
    using R = std::invoke_result_t<F>;
    std::optional<R> value;
    std::exception_ptr error;
    std::unique_ptr<QThread> thread(QThread::create([&value, &error, job = std::move(job)]() mutable {
        try {
            value.emplace(job());
        } catch (...) {
            error = std::current_exception();
        }
    }));
    thread->start();
    thread->wait();
    if (error)
        std::rethrow_exception(error);
    return std::move(*value);
}

// The class name of the error without its namespaces, for failure texts.
inline QString errorTypeName(const std::exception &error)
{
    const char *mangled = typeid(error).name();
    int status = 0;
    std::unique_ptr<char, void (*)(void *)> plain(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    QString name = QString::fromLatin1(status == 0 && plain ? plain.get() : mangled);
    const qsizetype colon = name.lastIndexOf(QStringLiteral("::"));
    return colon >= 0 ? name.mid(colon + 2) : name;
}

} // namespace tl::detail
