#pragma once

#include "tl_register/register_query.h"

namespace tl::reg {

// How a register shows one row it is sent to: its filter, and whether its
// hide-reconciled switch has to go off for the row to show.
struct RegisterLanding {
    RegisterQuery query;
    bool turnOffHideReconciled = false;
};

// Keeps each facet of the current filter that the row passes on its own,
// adds the search text, and falls back to the row's own day in place of the
// text when the text would hide it. `text` is used as typed.
[[nodiscard]] RegisterLanding planRegisterLanding(const RegisterQuery &current, bool hideReconciled,
    const QString &text, const RegisterRow &row, const NumberMarks &marks);

} // namespace tl::reg
