#pragma once

#include "tl_state/areas/account/identity.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace tl {

// The identity service, its sessions and the sign-in actions are the app-wide
// state's (tl_state/areas/account/identity.h); the services here only use them.

using SignOutAction = std::function<QCoro::Task<void>()>;

// The sign-out of the sign-in actions; nothing without them. The
// development actions are not consulted. The actions must outlive the result.
[[nodiscard]] inline std::optional<SignOutAction> signOutActionFor(
    SignInActions *development, SignInActions *actions)
{
    (void)development;
    if (!actions)
        return std::nullopt;
    return SignOutAction([actions] { return actions->signOut(); });
}

} // namespace tl
