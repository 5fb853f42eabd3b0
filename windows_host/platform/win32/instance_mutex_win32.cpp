/*
 * Creates a named Win32 mutex, reports whether the name was already in use, and wraps the handle
 * so that destroying the wrapper closes it.
 */
#if defined(_WIN32)
#include "tl_host/platform/instance_mutex.h"

#include <windows.h>

namespace tl::host::platform {
namespace {

class HandleMutex final : public InstanceMutex {
public:
    explicit HandleMutex(HANDLE h)
        : m_handle(h)
    {
    }
    ~HandleMutex() override { CloseHandle(m_handle); }

private:
    HANDLE m_handle;
};

class Win32Mutexes final : public InstanceMutexFactory {
public:
    MutexAcquisition create(const QString &name) override
    {
        HANDLE h = CreateMutexW(nullptr, FALSE, reinterpret_cast<const wchar_t *>(name.utf16()));
        // Read straight after the create: an existing mutex still gives a valid handle, and a
        // later call could overwrite the error.
        const bool exists = GetLastError() == ERROR_ALREADY_EXISTS;
        if (!h)
            return {};
        return {std::make_unique<HandleMutex>(h), exists};
    }
};

} // namespace

std::unique_ptr<InstanceMutexFactory> makeWin32Mutexes()
{
    return std::make_unique<Win32Mutexes>();
}

} // namespace tl::host::platform
#endif
