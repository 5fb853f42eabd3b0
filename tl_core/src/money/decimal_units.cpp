/*
 * Builds a Decimal from a 64-bit coefficient and scale through DecimalAccess.
 */
#include "tl_core/money/decimal_units.h"

#include "decimal_access.h"

namespace tl {

Decimal detail::decimalOfWideCoefficient(std::int64_t coefficient, int scale)
{
    return DecimalAccess::makeSmall(coefficient, scale);
}

} // namespace tl
