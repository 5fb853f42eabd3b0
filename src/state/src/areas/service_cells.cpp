/*
 * Collects the app's services from the overrides and keeps an async cell telling whether the
 * signed-in user's key is present locally.
 */
#include "tl_state/areas/service_cells.h"

#include "tl_state/areas/account/identity.h"

namespace tl {
namespace {

// Parameters by value: the frame keeps them whatever happens to the caller.
QCoro::Task<bool> localKeyPresentFor(
    std::function<QCoro::Task<bool>(QString)> keyPresent, std::optional<QString> uid)
{
    // No user or no lookup function counts as no key, so the cell yields false instead of failing.
    if (!uid || !keyPresent)
        co_return false;
    auto task = keyPresent(*uid);
    co_return co_await task;
}

} // namespace

// The identity cells are captured by reference and must outlive this object.
ServiceCells::ServiceCells(const AppServiceOverrides &services, IdentityCells &identity)
    : m_crashReporter(services.crashReporter ? services.crashReporter : &m_silentReporter)
    , m_telemetry(services.telemetry)
    , m_serverSwitch(services.serverSwitch)
    , m_localKeyPresent([&identity] { return identity.currentUserUid().value(); },
          [keyPresent = services.localKeyPresent](
              std::optional<QString> uid) { return localKeyPresentFor(keyPresent, std::move(uid)); },
          Disposal::whenUnread)
{
}

} // namespace tl
