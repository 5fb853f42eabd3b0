#pragma once

#include "tl_core/async/cells.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tl::sync {

class AccountKeyStore;

using AccountReAnchoredCell = AsyncCell<bool, std::optional<QString>>;

// Whether this device re-anchored for the signed-in user: false while nobody
// is signed in. Computed again when the uid the source reads (a binding over
// the sign-in's cell) changes, and on invalidate() once a re-anchor
// completed. The store must outlive the cell.
[[nodiscard]] std::unique_ptr<AccountReAnchoredCell> accountWasReAnchoredProvider(
    std::function<std::optional<QString>()> signedInUid, AccountKeyStore &accountKeys);

} // namespace tl::sync
