/*
 * Does exact rational arithmetic on a GMP mpq_t that each Fraction owns from construction to
 * destruction. Constructors bring the value to lowest terms with a positive denominator, and the
 * GMP operations keep it so; comparison and the denominator tests rely on that form. Precision can
 * be lost only on the way out, when a Fraction becomes a Decimal with a set number of places or a
 * double.
 */
#include "tl_core/money/fraction.h"

#include "decimal_access.h"

#include <stdexcept>

namespace tl {

namespace {

mpq_class toMpq(mpq_srcptr q)
{
    return mpq_class(q);
}

} // namespace

Fraction::Fraction()
{
    mpq_init(m_value);
}

// Puts the coefficient over a power of ten, then reduces: 12.50 has coefficient 1250 and scale 2,
// so 1250/100 becomes 25/2. The scale must not be negative, as it is cast to unsigned.
Fraction::Fraction(const Decimal &value)
{
    mpq_init(m_value);
    const mpz_class numerator = DecimalAccess::coefficient(value);
    mpz_set(mpq_numref(m_value), numerator.get_mpz_t());
    mpz_ui_pow_ui(mpq_denref(m_value), 10, unsigned(value.scale()));
    mpq_canonicalize(m_value);
}

Fraction::Fraction(std::int64_t numerator, std::int64_t denominator)
{
    // Checked before mpq_init, because the destructor does not run for a constructor that throws
    // and the GMP storage would leak.
    if (denominator == 0)
        throw std::domain_error("Fraction: zero denominator");
    mpq_init(m_value);
    mpz_set_si(mpq_numref(m_value), long(numerator));
    mpz_set_si(mpq_denref(m_value), long(denominator));
    // Reduces and moves the sign to the numerator, so 2 over -4 is stored as -1/2.
    mpq_canonicalize(m_value);
}

Fraction::Fraction(const Fraction &other)
{
    mpq_init(m_value);
    mpq_set(m_value, other.m_value);
}

Fraction::Fraction(Fraction &&other) noexcept
{
    mpq_init(m_value);
    // Leaves the source holding 0, still initialised for its own destructor.
    mpq_swap(m_value, other.m_value);
}

Fraction &Fraction::operator=(const Fraction &other)
{
    mpq_set(m_value, other.m_value);
    return *this;
}

Fraction &Fraction::operator=(Fraction &&other) noexcept
{
    // The source takes over the old value and frees it later.
    mpq_swap(m_value, other.m_value);
    return *this;
}

Fraction::~Fraction()
{
    mpq_clear(m_value);
}

Fraction Fraction::operator-() const
{
    Fraction out;
    mpq_neg(out.m_value, m_value);
    return out;
}

Fraction Fraction::abs() const
{
    Fraction out;
    mpq_abs(out.m_value, m_value);
    return out;
}

Fraction operator+(const Fraction &a, const Fraction &b)
{
    Fraction out;
    mpq_add(out.m_value, a.m_value, b.m_value);
    return out;
}

Fraction operator-(const Fraction &a, const Fraction &b)
{
    Fraction out;
    mpq_sub(out.m_value, a.m_value, b.m_value);
    return out;
}

Fraction operator*(const Fraction &a, const Fraction &b)
{
    Fraction out;
    mpq_mul(out.m_value, a.m_value, b.m_value);
    return out;
}

Fraction operator/(const Fraction &a, const Fraction &b)
{
    // GMP raises a fatal arithmetic error on a zero divisor, so it is turned into an exception
    // first.
    if (b.isZero())
        throw std::domain_error("Fraction: division by zero");
    Fraction out;
    mpq_div(out.m_value, a.m_value, b.m_value);
    return out;
}

Fraction &Fraction::operator+=(const Fraction &other)
{
    // GMP lets the result overlap its operands, so adding a Fraction to itself works.
    mpq_add(m_value, m_value, other.m_value);
    return *this;
}

Fraction &Fraction::operator-=(const Fraction &other)
{
    mpq_sub(m_value, m_value, other.m_value);
    return *this;
}

Fraction &Fraction::operator*=(const Fraction &other)
{
    mpq_mul(m_value, m_value, other.m_value);
    return *this;
}

Fraction &Fraction::operator/=(const Fraction &other)
{
    if (other.isZero())
        throw std::domain_error("Fraction: division by zero");
    mpq_div(m_value, m_value, other.m_value);
    return *this;
}

bool operator==(const Fraction &a, const Fraction &b) noexcept
{
    return mpq_equal(a.m_value, b.m_value) != 0;
}

std::strong_ordering operator<=>(const Fraction &a, const Fraction &b) noexcept
{
    const int c = mpq_cmp(a.m_value, b.m_value);
    return c < 0 ? std::strong_ordering::less
                 : (c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
}

int Fraction::signum() const noexcept
{
    return mpq_sgn(m_value);
}

bool Fraction::isInteger() const noexcept
{
    return mpz_cmp_ui(mpq_denref(m_value), 1) == 0;
}

// A reduced fraction ends in decimal form exactly when its denominator has no prime factor but 2
// and 5. For 3/40 the 40 shrinks to 5, then 1: true. For 1/6 a 3 remains: false.
bool Fraction::isFiniteDecimal() const
{
    mpz_class rest(mpq_denref(m_value));
    mpz_remove(rest.get_mpz_t(), rest.get_mpz_t(), mpz_class(2).get_mpz_t());
    mpz_remove(rest.get_mpz_t(), rest.get_mpz_t(), mpz_class(5).get_mpz_t());
    return rest == 1;
}

Decimal Fraction::toDecimal(int places) const
{
    return DecimalAccess::fromQuotient(mpz_class(mpq_numref(m_value)), mpz_class(mpq_denref(m_value)), places);
}

Decimal Fraction::rounded(int places) const
{
    return DecimalAccess::roundedQuotient(mpz_class(mpq_numref(m_value)), mpz_class(mpq_denref(m_value)),
                                          places);
}

Decimal Fraction::truncated(int places) const
{
    // Negative places count as 0.
    places = std::max(places, 0);
    mpz_class scaled = mpz_class(mpq_numref(m_value));
    mpz_class unit;
    mpz_ui_pow_ui(unit.get_mpz_t(), 10, unsigned(places));
    scaled *= unit;
    // Scaling comes before the division to keep the wanted digits, and the quotient is cut toward
    // zero: -7/3 at 2 places is -700/3, cut to -233, giving -2.33.
    mpz_tdiv_q(scaled.get_mpz_t(), scaled.get_mpz_t(), mpq_denref(m_value));
    return DecimalAccess::make(std::move(scaled), places);
}

double Fraction::toDouble() const
{
    return toMpq(m_value).get_d();
}

} // namespace tl
