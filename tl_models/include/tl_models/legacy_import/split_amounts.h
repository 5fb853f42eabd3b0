#pragma once

#include "tl_core/money/decimal.h"
#include "tl_models/legacy_import/legacy_document.h"

#include <QList>

namespace tl {

// The amounts of a parent's split lines relative to the parent: when the
// lines add up to the parent's signed amount, each keeps its sign relative to
// it (a refund line comes out negative); otherwise each is taken unsigned.
[[nodiscard]] QList<Decimal> legacySplitLineAmounts(
    const Decimal &parentAmount, const QList<LegacySplit> &lines);

} // namespace tl
