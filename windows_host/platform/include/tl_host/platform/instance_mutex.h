#pragma once

#include <QString>

#include <memory>

namespace tl::host::platform {

// A named mutex held by this process; released by its destructor (and by the
// system when the process ends).
class InstanceMutex {
public:
    virtual ~InstanceMutex() = default;
};

struct MutexAcquisition {
    // Null when this process holds no handle.
    std::unique_ptr<InstanceMutex> handle;
    // Another process already holds a mutex of that name.
    bool alreadyExists = false;
};

class InstanceMutexFactory {
public:
    virtual ~InstanceMutexFactory() = default;
    [[nodiscard]] virtual MutexAcquisition create(const QString &name) = 0;
};

} // namespace tl::host::platform
