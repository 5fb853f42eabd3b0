#pragma once

#include <QString>

namespace tl::host::platform {

// Points the "tillora-atelio" link scheme at an executable, for the current
// user only. Failures are ignored: the program runs on without the scheme.
class UrlSchemeRegistry {
public:
    virtual ~UrlSchemeRegistry() = default;
    virtual void registerScheme(const QString &executablePath) = 0;
};

} // namespace tl::host::platform
