#pragma once

// Library-internal access to a Decimal's coefficient, for the types that
// compute with GMP directly (Fraction).

#include "tl_core/money/decimal.h"

#include <gmpxx.h>

namespace tl {

struct DecimalAccess {
    [[nodiscard]] static mpz_class coefficient(const Decimal &d);
    // coefficient × 10^-scale, normalised; scale >= 0.
    [[nodiscard]] static Decimal make(mpz_class coefficient, int scale);
    [[nodiscard]] static Decimal makeSmall(std::int64_t coefficient, int scale);
    // numerator / denominator: exact when finite, else cut toward zero at `places`.
    [[nodiscard]] static Decimal fromQuotient(const mpz_class &numerator, const mpz_class &denominator,
                                              int places);
    // numerator / denominator rounded half away from zero at `places`.
    [[nodiscard]] static Decimal roundedQuotient(const mpz_class &numerator, const mpz_class &denominator,
                                                 int places);
};

} // namespace tl
