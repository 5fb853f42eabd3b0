#pragma once

#include "tl_engine/module_entry.h"
#include "tl_host/relay_payload.h"

#include <QString>

namespace tl::host {

// Starts `helper` (the launch check that ships beside the host) on the
// document the arguments hand in, chosen as the module chooses it: the first
// argument ending ".tldb", unless one is a link of the application's scheme.
// The module makes its own choice again and ends a helper it does not need.
// None (socket -1) when there is no such argument or the helper did not
// start. POSIX only.
[[nodiscard]] engine::ModuleContext::StartedHelper startLaunchCheck(
    const QString &helper, const ArgumentList &arguments);

} // namespace tl::host
