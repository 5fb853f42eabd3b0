/*
 * Works out the sign of each split line from whether the lines add up to the parent amount.
 */
#include "tl_models/legacy_import/split_amounts.h"

namespace tl {

QList<Decimal> legacySplitLineAmounts(const Decimal &parentAmount, const QList<LegacySplit> &lines)
{
    Decimal sum;
    for (const LegacySplit &line : lines)
        sum += line.amount;
    QList<Decimal> out;
    out.reserve(lines.size());
    // Parent -30 with lines -50 and 20 gives 50 and -20. Parent 30 with lines -10 and -20 does not
    // add up, so it gives 10 and 20.
    const bool signedLines = sum == parentAmount;
    for (const LegacySplit &line : lines)
        out.append(
            signedLines ? (parentAmount.isNegative() ? -line.amount : line.amount) : line.amount.abs());
    return out;
}

} // namespace tl
