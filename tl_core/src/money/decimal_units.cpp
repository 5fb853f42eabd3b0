#include "tl_core/money/decimal_units.h"

#include "decimal_access.h"

namespace tl {

std::optional<std::int64_t> smallCoefficient(const Decimal &d) noexcept
{
    return DecimalAccess::smallCoefficient(d);
}

Decimal decimalOfCoefficient(std::int64_t coefficient, int scale)
{
    return DecimalAccess::makeSmall(coefficient, scale);
}

} // namespace tl
