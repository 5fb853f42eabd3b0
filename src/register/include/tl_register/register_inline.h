#pragma once

#include "tl_register/register_rows.h"

#include <QString>

namespace tl::reg {

// Whether a displayed row's cell may be edited in place: never on a bill row
// or another account's split line; the amount only on the side that carries
// it and never on a transfer or a split; the payee not on a transfer, the
// category not on a split, the state not on an imported row. `field` is a
// column id ("payee"); other columns are never edited in place.
[[nodiscard]] bool isInlineEditable(const RegisterRow &row, const QString &field);

} // namespace tl::reg
