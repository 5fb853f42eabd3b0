#include "tl_core/calculators/calc_rounding.h"

#include <gmpxx.h>

#include <cmath>
#include <string>

namespace tl {

QString calcFixed2(double value)
{
    if (std::isnan(value))
        return QStringLiteral("NaN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");

    // The double's exact value in cents, rounded half away from zero:
    // floor((2n + d) / 2d) for |value| × 100 = n / d.
    mpq_class exact(std::fabs(value));
    exact *= 100;
    const mpz_class &n = exact.get_num();
    const mpz_class &d = exact.get_den();
    const mpz_class cents = (2 * n + d) / (2 * d);

    std::string digits = cents.get_str();
    if (digits.size() < 3)
        digits.insert(0, 3 - digits.size(), '0');
    digits.insert(digits.size() - 2, 1, '.');
    if (value < 0 && cents != 0)
        digits.insert(0, 1, '-');
    return QString::fromLatin1(digits);
}

} // namespace tl
