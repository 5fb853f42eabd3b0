#pragma once

#include "tl_ui_destination/area_module.h"

namespace tl::ui {

// The transaction area: it has no page of its own and opens for the others
// the transaction dialog (new, edited, on a schedule's occurrence), the
// reconcile dialog for the register's account and the check-number question.
[[nodiscard]] AreaModule transactionModule(const AreaContext &context);

} // namespace tl::ui
