#pragma once

#include <cmath>
#include <cstdint>

namespace tl {

// The monthly payment that repays `principal` over `months` at `monthlyRate`:
// 0 for no months, an equal share without interest.
inline double annuityPayment(std::int64_t months, double principal, double monthlyRate)
{
    if (months <= 0)
        return 0.0;
    const auto n = static_cast<double>(months);
    if (monthlyRate != 0.0)
        return principal * monthlyRate / (1.0 - std::pow(1.0 + monthlyRate, -n));
    return principal / n;
}

} // namespace tl
