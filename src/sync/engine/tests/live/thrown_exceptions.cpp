#include "thrown_exceptions.h"

#include <atomic>
#include <cxxabi.h>

#include <dlfcn.h>

namespace {

std::atomic<int> thrown {0};

} // namespace

int thrownExceptions() noexcept
{
    return thrown.load();
}

// Stands in front of the runtime's own, which it then calls.
namespace __cxxabiv1 {
extern "C" void __cxa_throw(void *object, std::type_info *type, void (*destroy)(void *))
{
    thrown.fetch_add(1);
    using Throw = void (*)(void *, std::type_info *, void (*)(void *));
    static const auto runtime = reinterpret_cast<Throw>(dlsym(RTLD_NEXT, "__cxa_throw"));
    runtime(object, type, destroy);
    __builtin_unreachable();
}
} // namespace __cxxabiv1
