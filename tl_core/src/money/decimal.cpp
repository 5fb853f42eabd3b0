/*
 * Implements exact decimals held as a coefficient divided by 10^scale. The coefficient is a 64-bit
 * m_small or, when it does not fit, a GMP integer that m_big owns. Results are built through
 * DecimalAccess::makeSmall and make, which strip trailing zeros and pick the form, so equal values
 * have one representation, and equality and hashing rely on that. Arithmetic tries machine words
 * first and repeats the work in GMP when a step overflows. Parsing likewise starts with parseSmall
 * and falls back to parseDigits, and fixed-place text goes through FixedDigits.
 */
#include "tl_core/money/decimal.h"
#include "tl_core/money/decimal_text.h"

#include "decimal_access.h"
#include "tl_core/failure.h"
#include "tl_core/message_ids.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <ostream>
#include <stdexcept>
#include <string>

namespace tl {

namespace {

// Holds 10^0 to 10^18, the largest power of ten a signed 64-bit integer can hold. Code that
// indexes it checks the exponent against its size first.
constexpr std::array<std::int64_t, 19> kPow10 = [] {
    std::array<std::int64_t, 19> p {};
    p[0] = 1;
    for (std::size_t i = 1; i < p.size(); ++i)
        p[i] = p[i - 1] * 10;
    return p;
}();

// a × 10^k without overflow, or nothing.
std::optional<std::int64_t> scaledSmall(std::int64_t a, int k)
{
    // No result tells the caller to use GMP. 5 with k = 3 gives 5000; 10 with k = 18 would be
    // 10^19 and gives nothing.
    if (k < 0 || k >= int(kPow10.size()))
        return std::nullopt;
    std::int64_t out;
    if (__builtin_mul_overflow(a, kPow10[k], &out))
        return std::nullopt;
    return out;
}

mpz_class pow10(unsigned long k)
{
    mpz_class p;
    mpz_ui_pow_ui(p.get_mpz_t(), 10, k);
    return p;
}

// Reads the full grammar: sign, digits, point, digits, exponent. "-1.50e2" collects the digits
// "150", takes scale 2 - 2 = 0 and yields -150. The template serves both UTF-16 and byte text.
template<typename Ch> std::optional<Decimal> parseDigits(const Ch *p, const Ch *end)
{
    bool negative = false;
    if (p < end && (*p == Ch('+') || *p == Ch('-'))) {
        negative = *p == Ch('-');
        ++p;
    }
    const Ch *intBegin = p;
    while (p < end && *p >= Ch('0') && *p <= Ch('9'))
        ++p;
    const Ch *intEnd = p;
    const Ch *fracBegin = p;
    const Ch *fracEnd = p;
    if (p < end && *p == Ch('.')) {
        fracBegin = ++p;
        while (p < end && *p >= Ch('0') && *p <= Ch('9'))
            ++p;
        fracEnd = p;
    }
    const long intDigits = intEnd - intBegin;
    const long fracDigits = fracEnd - fracBegin;
    // Leading zeros count towards the limit. The check comes before any big-number work, so
    // overlong text is refused cheaply, as is text with no digit at all.
    if (intDigits + fracDigits == 0 || intDigits + fracDigits > Decimal::kMaxParsedDigits)
        return std::nullopt;

    long exponent = 0;
    if (p < end && (*p == Ch('e') || *p == Ch('E'))) {
        ++p;
        bool expNegative = false;
        if (p < end && (*p == Ch('+') || *p == Ch('-'))) {
            expNegative = *p == Ch('-');
            ++p;
        }
        const Ch *expBegin = p;
        while (p < end && *p >= Ch('0') && *p <= Ch('9')) {
            // The exponent stops growing once it has passed the limit, so a long run of exponent
            // digits cannot overflow it. The digits are still consumed and the check below refuses
            // the text.
            if (exponent <= Decimal::kMaxParsedExponent)
                exponent = exponent * 10 + (*p - Ch('0'));
            ++p;
        }
        if (p == expBegin || exponent > Decimal::kMaxParsedExponent)
            return std::nullopt;
        if (expNegative)
            exponent = -exponent;
    }
    // The whole text has to be consumed: "12a" or a trailing blank is refused.
    if (p != end)
        return std::nullopt;

    // Coefficient from the significant digits, in a machine word when it fits.
    std::string digits;
    digits.reserve(std::size_t(intDigits + fracDigits));
    // Leading zeros are skipped across both parts: "0.05" leaves "5", with the scale still 2. A
    // text of zeros leaves digits empty and the coefficient stays 0.
    auto append = [&digits](const Ch *b, const Ch *e) {
        for (; b < e; ++b)
            if (!digits.empty() || *b != Ch('0'))
                digits.push_back(char(*b));
    };
    append(intBegin, intEnd);
    append(fracBegin, fracEnd);

    // "1.5e3" has scale 1 - 3 = -2, "1.5e-3" has 1 + 3 = 4.
    long scale = fracDigits - exponent;
    // The bound holds for the value's own plain text too: "1e1000" is a
    // short text for a 1001-digit number, which nothing could read back.
    if (!digits.empty()) {
        // Trailing zeros are discounted because make will strip them. "1.5e-3" has 2 significant
        // digits and 4 places, so max(2, 5) = 5 digits, as 0.0015 shows; "1e5" has -5 places, so 1
        // + 5 = 6.
        const long trailingZeros = long(digits.size() - 1 - digits.find_last_not_of('0'));
        const long significant = long(digits.size()) - trailingZeros;
        const long places = scale - trailingZeros;
        const long plainDigits = places <= 0 ? significant - places : std::max(significant, places + 1);
        if (plainDigits > Decimal::kMaxParsedDigits)
            return std::nullopt;
    }
    mpz_class coefficient;
    if (!digits.empty())
        coefficient.set_str(digits, 10);
    if (negative)
        coefficient = -coefficient;
    // A stored scale is not negative, so the missing zeros go into the coefficient: 15 at scale -2
    // becomes 1500 at scale 0.
    if (scale < 0) {
        coefficient *= pow10(unsigned(-scale));
        scale = 0;
    }
    return DecimalAccess::make(std::move(coefficient), int(scale));
}

template<typename Ch> std::optional<Decimal> parseSmall(const Ch *p, const Ch *end)
{
    // Fast path for the common stored form: [-]digits[.digits], 18 digits at most.
    const Ch *begin = p;
    bool negative = false;
    if (p < end && (*p == Ch('-') || *p == Ch('+'))) {
        negative = *p == Ch('-');
        ++p;
    }
    std::int64_t value = 0;
    int digits = 0;
    int scale = 0;
    bool seenPoint = false;
    for (; p < end; ++p) {
        const Ch c = *p;
        if (c >= Ch('0') && c <= Ch('9')) {
            // Eighteen digits stay below 10^18, so value cannot overflow. A nineteenth digit, like
            // any character this loop does not know, restarts at begin so that parseDigits sees
            // the sign and all digits again.
            if (++digits > 18)
                return parseDigits(begin, end);
            value = value * 10 + (c - Ch('0'));
            if (seenPoint)
                ++scale;
        } else if (c == Ch('.') && !seenPoint) {
            seenPoint = true;
        } else {
            return parseDigits(begin, end);
        }
    }
    // Empty text, a lone sign or a lone point ends here; "5." and ".5" do have a digit and are
    // accepted.
    if (digits == 0)
        return std::nullopt;
    return DecimalAccess::makeSmall(negative ? -value : value, scale);
}

QString failedParse(QStringView text)
{
    return QStringLiteral("\"%1\" is not a decimal number.").arg(text.left(64));
}

} // namespace

// ---- representation helpers -------------------------------------------------

mpz_class DecimalAccess::coefficient(const Decimal &d)
{
    // Gives an independent copy for either form, so callers may change it without touching d.
    if (d.m_big)
        return mpz_class(d.m_big);
    mpz_class c;
    mpz_set_si(c.get_mpz_t(), long(d.m_small));
    return c;
}

// Normalises as it builds: 1500 at scale 3 becomes 15 at scale 1, and zero ends at scale 0. The
// scale passed in must not be negative, since nothing here multiplies it away.
Decimal DecimalAccess::makeSmall(std::int64_t coefficient, int scale)
{
    while (scale > 0 && coefficient % 10 == 0) {
        coefficient /= 10;
        --scale;
    }
    Decimal d;
    // INT64_MIN has no positive counterpart in 64 bits. Keeping it in GMP is what lets other code
    // negate m_small without a check.
    if (coefficient == INT64_MIN) {
        d.m_big = new __mpz_struct;
        mpz_init_set_si(d.m_big, long(coefficient));
    } else {
        d.m_small = coefficient;
    }
    d.m_scale = coefficient == 0 ? 0 : scale;
    return d;
}

// Applies the same rules as makeSmall to a coefficient of any size. A GMP result that has shrunk
// back into 64 bits returns to the small form; without that, operator== would see two forms of one
// value.
Decimal DecimalAccess::make(mpz_class coefficient, int scale)
{
    if (scale > 0 && coefficient != 0) {
        // Drop trailing zeros in one go.
        while (scale > 0 && mpz_divisible_ui_p(coefficient.get_mpz_t(), 10)) {
            mpz_divexact_ui(coefficient.get_mpz_t(), coefficient.get_mpz_t(), 10);
            --scale;
        }
    }
    if (coefficient == 0)
        scale = 0;
    Decimal d;
    d.m_scale = scale;
    if (mpz_fits_slong_p(coefficient.get_mpz_t()) && coefficient != LONG_MIN) {
        d.m_small = mpz_get_si(coefficient.get_mpz_t());
    } else {
        d.m_big = new __mpz_struct;
        mpz_init_set(d.m_big, coefficient.get_mpz_t());
    }
    return d;
}

// ---- lifetime -------------------------------------------------------------------

void Decimal::setInteger(long long value)
{
    *this = DecimalAccess::makeSmall(value, 0);
}

// Goes through GMP because values above INT64_MAX do not fit the small form; make moves the rest
// back to it.
void Decimal::setUnsigned(unsigned long long value)
{
    mpz_class c;
    mpz_import(c.get_mpz_t(), 1, 1, sizeof value, 0, 0, &value);
    *this = DecimalAccess::make(std::move(c), 0);
}

// Makes a deep copy and overwrites m_big without releasing it, so the object must not own a GMP
// integer at this point.
void Decimal::copyBig(const Decimal &other)
{
    m_big = new __mpz_struct;
    mpz_init_set(m_big, other.m_big);
}

Decimal &Decimal::operator=(const Decimal &other)
{
    if (this != &other) {
        // The copy is complete before *this is touched, so a failed allocation leaves the old
        // value in place.
        Decimal copy(other);
        *this = std::move(copy);
    }
    return *this;
}

// Clearing the pointer makes a second call harmless. m_small and m_scale keep their values.
void Decimal::release() noexcept
{
    if (m_big) {
        mpz_clear(m_big);
        delete m_big;
        m_big = nullptr;
    }
}

// ---- parsing --------------------------------------------------------------------

std::optional<Decimal> Decimal::tryParse(QStringView text)
{
    // An empty view gives equal begin and end pointers and therefore no value.
    const auto *p = reinterpret_cast<const char16_t *>(text.utf16());
    return parseSmall(p, p + text.size());
}

std::optional<Decimal> Decimal::tryParse(std::string_view utf8)
{
    return parseSmall(utf8.data(), utf8.data() + utf8.size());
}

// Same grammar as tryParse, but refusal is a FormatFailure that quotes at most the first 64
// characters of the text.
Decimal Decimal::parse(QStringView text)
{
    if (auto d = tryParse(text))
        return std::move(*d);
    throw FormatFailure(msg::failureNotADecimal(), failedParse(text));
}

Decimal Decimal::parse(std::string_view utf8)
{
    if (auto d = tryParse(utf8))
        return std::move(*d);
    throw FormatFailure(msg::failureNotADecimal(),
        failedParse(QString::fromUtf8(utf8.data(), qsizetype(utf8.size()))));
}

// ---- arithmetic -------------------------------------------------------------------

Decimal Decimal::operator-() const
{
    // Cannot overflow, because INT64_MIN is held in GMP. The big branch goes through make again,
    // so the result is normalised like any other.
    if (!m_big)
        return DecimalAccess::makeSmall(-m_small, m_scale);
    return DecimalAccess::make(-DecimalAccess::coefficient(*this), m_scale);
}

Decimal Decimal::abs() const
{
    return signum() < 0 ? -*this : *this;
}

Decimal operator+(const Decimal &a, const Decimal &b)
{
    // Both coefficients are brought to the larger scale: 1.5 + 0.25 adds 150 and 25 at scale 2 and
    // gives 1.75. If scaling or the sum overflows, the same sum is done in GMP below.
    if (!a.m_big && !b.m_big) {
        const int scale = std::max(a.m_scale, b.m_scale);
        auto x = scaledSmall(a.m_small, scale - a.m_scale);
        auto y = scaledSmall(b.m_small, scale - b.m_scale);
        std::int64_t sum;
        if (x && y && !__builtin_add_overflow(*x, *y, &sum))
            return DecimalAccess::makeSmall(sum, scale);
    }
    const int scale = std::max(a.m_scale, b.m_scale);
    mpz_class sum = DecimalAccess::coefficient(a) * pow10(unsigned(scale - a.m_scale))
        + DecimalAccess::coefficient(b) * pow10(unsigned(scale - b.m_scale));
    return DecimalAccess::make(std::move(sum), scale);
}

Decimal operator-(const Decimal &a, const Decimal &b)
{
    return a + (-b);
}

Decimal operator*(const Decimal &a, const Decimal &b)
{
    // Scales add up and no alignment is needed: 1.5 × 0.4 is 15 × 4 = 60 at scale 2, which
    // normalises to 0.6.
    if (!a.m_big && !b.m_big) {
        std::int64_t product;
        if (!__builtin_mul_overflow(a.m_small, b.m_small, &product))
            return DecimalAccess::makeSmall(product, a.m_scale + b.m_scale);
    }
    return DecimalAccess::make(
        DecimalAccess::coefficient(a) * DecimalAccess::coefficient(b), a.m_scale + b.m_scale);
}

Decimal &Decimal::operator+=(const Decimal &other)
{
    return *this = *this + other;
}

Decimal &Decimal::operator-=(const Decimal &other)
{
    return *this = *this - other;
}

Decimal &Decimal::operator*=(const Decimal &other)
{
    return *this = *this * other;
}

bool operator==(const Decimal &a, const Decimal &b) noexcept
{
    // Both sides are normalised, so equal values have equal representations.
    if (a.m_scale != b.m_scale || bool(a.m_big) != bool(b.m_big))
        return false;
    return a.m_big ? mpz_cmp(a.m_big, b.m_big) == 0 : a.m_small == b.m_small;
}

std::strong_ordering operator<=>(const Decimal &a, const Decimal &b)
{
    // Compares coefficients at a common scale, so 1.5 against 1.25 becomes 150 against 125. When
    // one no longer fits after scaling, as with 10^18 against 0.1, the GMP comparison below
    // decides.
    if (!a.m_big && !b.m_big) {
        const int scale = std::max(a.m_scale, b.m_scale);
        auto x = scaledSmall(a.m_small, scale - a.m_scale);
        auto y = scaledSmall(b.m_small, scale - b.m_scale);
        if (x && y)
            return *x <=> *y;
    }
    const int scale = std::max(a.m_scale, b.m_scale);
    const mpz_class x = DecimalAccess::coefficient(a) * pow10(unsigned(scale - a.m_scale));
    const mpz_class y = DecimalAccess::coefficient(b) * pow10(unsigned(scale - b.m_scale));
    const int c = cmp(x, y);
    return c < 0 ? std::strong_ordering::less
                 : (c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
}

namespace {

using Wide = __int128;

// 10^k in 128 bits; none past 10^38.
std::optional<Wide> widePow10(int k)
{
    // 10^38 is the largest power of ten below 2^127, the limit of the signed 128-bit type.
    if (k < 0 || k > 38)
        return std::nullopt;
    Wide out = 1;
    for (int i = 0; i < k; ++i)
        out *= 10;
    return out;
}

std::optional<Wide> wideTimesPow10(Wide a, int k)
{
    const auto p = widePow10(k);
    Wide out;
    if (!p || __builtin_mul_overflow(a, *p, &out))
        return std::nullopt;
    return out;
}

// Euclid's algorithm for a non-negative a and a positive b. A zero numerator returns b, so 0/8
// reduces to 0/1.
Wide wideGcd(Wide a, Wide b)
{
    while (b != 0) {
        const Wide r = a % b;
        a = b;
        b = r;
    }
    return a;
}

// The quotient of two small decimals without the big-number library, by the
// same rule as the general path; none when a step would not fit in 128 bits
// or the result not in the small form.
std::optional<Decimal> smallQuotient(std::int64_t ca, int sa, std::int64_t cb, int sb, int places)
{
    // Cross-multiplying the scales turns the division into one of integers: 0.5 / 0.02 becomes (5
    // × 10^2) / (2 × 10^1) = 500/20, reduced below to 25/1.
    auto n = wideTimesPow10(ca, sb);
    auto d = wideTimesPow10(cb, sa);
    if (!n || !d)
        return std::nullopt;
    if (*d < 0) {
        *n = -*n;
        *d = -*d;
    }
    // The fraction has to be in lowest terms before its factors are examined. 3/6 would keep a 3
    // in the denominator and look endless, while 1/2 is plainly 0.5.
    const Wide g = wideGcd(*n < 0 ? -*n : *n, *d);
    if (g > 1) {
        *n /= g;
        *d /= g;
    }
    // A reduced fraction has a finite decimal expansion exactly when dividing out all twos and
    // fives leaves 1.
    Wide rest = *d;
    int twos = 0;
    int fives = 0;
    while (rest % 2 == 0) {
        rest /= 2;
        ++twos;
    }
    while (rest % 5 == 0) {
        rest /= 5;
        ++fives;
    }
    int scale;
    Wide coefficient;
    if (rest == 1) {
        // The larger count is the number of places needed: 1/40 has 40 = 2^3 × 5, so scale 3 and
        // 1000/40 = 25, which is 0.025. The result is exact and places plays no part.
        scale = std::max(twos, fives);
        const auto scaled = wideTimesPow10(*n, scale);
        if (!scaled)
            return std::nullopt;
        coefficient = *scaled / *d;
    } else {
        // An endless quotient is cut to the requested places: 1/3 at 4 places is 10000/3 = 3333,
        // which is 0.3333.
        scale = std::max(places, 0);
        const auto scaled = wideTimesPow10(*n, scale);
        if (!scaled)
            return std::nullopt;
        coefficient = *scaled / *d; // truncates toward zero
    }
    if (coefficient <= Wide(INT64_MIN) || coefficient > Wide(INT64_MAX))
        return std::nullopt;
    return DecimalAccess::makeSmall(std::int64_t(coefficient), scale);
}

} // namespace

// Returns a finite quotient in full, however many places it takes; places limits only endless
// ones, and a negative value counts as 0. A zero divisor throws. The 128-bit attempt comes first
// and the GMP path gives the same result when that one has no room.
Decimal Decimal::dividedBy(const Decimal &divisor, int places) const
{
    if (divisor.isZero())
        throw std::domain_error("Decimal::dividedBy: division by zero");
    if (!m_big && !divisor.m_big)
        if (auto quick = smallQuotient(m_small, m_scale, divisor.m_small, divisor.m_scale, places))
            return std::move(*quick);
    // (ca / 10^sa) / (cb / 10^sb) = (ca × 10^sb) / (cb × 10^sa)
    const mpz_class n = DecimalAccess::coefficient(*this) * pow10(unsigned(divisor.m_scale));
    const mpz_class d = DecimalAccess::coefficient(divisor) * pow10(unsigned(m_scale));
    return DecimalAccess::fromQuotient(n, d, places);
}

// The denominator must not be zero. canonicalize reduces the fraction and moves the sign to the
// numerator, and the factor count below depends on both.
Decimal DecimalAccess::fromQuotient(const mpz_class &numerator, const mpz_class &denominator, int places)
{
    mpq_class q(numerator, denominator);
    q.canonicalize();
    // A reduced fraction has a finite expansion exactly when its denominator
    // has no prime factors besides 2 and 5.
    mpz_class rest = q.get_den();
    // mpz_remove returns how often the factor occurred and leaves the remaining part in rest.
    const auto twos = mpz_remove(rest.get_mpz_t(), rest.get_mpz_t(), mpz_class(2).get_mpz_t());
    const auto fives = mpz_remove(rest.get_mpz_t(), rest.get_mpz_t(), mpz_class(5).get_mpz_t());
    if (rest == 1) {
        const unsigned long k = std::max(twos, fives);
        mpz_class coefficient = q.get_num() * pow10(k);
        // Exact division is allowed here because 10^k is a multiple of a denominator made only of
        // twos and fives, with k the larger of the two counts.
        mpz_divexact(coefficient.get_mpz_t(), coefficient.get_mpz_t(), q.get_den_mpz_t());
        return make(std::move(coefficient), int(k));
    }
    mpz_class coefficient = q.get_num() * pow10(unsigned(std::max(places, 0)));
    // Truncates toward zero, as smallQuotient does; a different rule would make the result depend
    // on the path taken.
    mpz_tdiv_q(coefficient.get_mpz_t(), coefficient.get_mpz_t(), q.get_den_mpz_t());
    return make(std::move(coefficient), std::max(places, 0));
}

Decimal DecimalAccess::roundedQuotient(const mpz_class &numerator, const mpz_class &denominator, int places)
{
    // numerator / denominator × 10^places, rounded half away from zero.
    mpz_class scaled = numerator * pow10(unsigned(std::max(places, 0)));
    // The sign is moved to the numerator so that the comparison of the remainder with d works on a
    // positive d.
    mpz_class d = denominator;
    if (d < 0) {
        d = -d;
        scaled = -scaled;
    }
    mpz_class q, r;
    // Division truncates toward zero and the remainder has the sign of scaled. -2.5 at 0 places is
    // -25/10: q = -2, r = -5, and as 2 × 5 reaches 10, q moves to -3.
    mpz_tdiv_qr(q.get_mpz_t(), r.get_mpz_t(), scaled.get_mpz_t(), d.get_mpz_t());
    if (2 * abs(r) >= d)
        q += sgn(scaled);
    return make(std::move(q), std::max(places, 0));
}

// Rounds half away from zero: 2.345 to 2 places divides 2345 by 10, and the remainder 5 lifts 234
// to 235, so 2.35. Negative places count as 0, and a value with no more than the wanted places is
// returned unchanged.
Decimal Decimal::rounded(int places) const
{
    places = std::max(places, 0);
    if (m_scale <= places)
        return *this;
    // The table ends at 10^18; dropping 19 or more places takes the GMP route with the same
    // rounding rule.
    if (!m_big && m_scale - places < int(kPow10.size())) {
        const std::int64_t unit = kPow10[m_scale - places];
        std::int64_t q = m_small / unit;
        const std::int64_t r = m_small % unit;
        // |r| < unit <= 10^18, so 2|r| cannot overflow.
        if (2 * (r < 0 ? -r : r) >= unit)
            q += m_small < 0 ? -1 : 1;
        return DecimalAccess::makeSmall(q, places);
    }
    return DecimalAccess::roundedQuotient(
        DecimalAccess::coefficient(*this), pow10(unsigned(m_scale)), places);
}

Decimal Decimal::truncated(int places) const
{
    places = std::max(places, 0);
    if (m_scale <= places)
        return *this;
    // Integer division drops the remainder, so the result moves toward zero: -2.349 to 2 places
    // gives -2.34.
    if (!m_big && m_scale - places < int(kPow10.size()))
        return DecimalAccess::makeSmall(m_small / kPow10[m_scale - places], places);
    mpz_class c = DecimalAccess::coefficient(*this);
    const mpz_class unit = pow10(unsigned(m_scale - places));
    mpz_tdiv_q(c.get_mpz_t(), c.get_mpz_t(), unit.get_mpz_t());
    return DecimalAccess::make(std::move(c), places);
}

// Reads m_big without a check, so it may be called only on a value in the big form.
int Decimal::bigSignum() const noexcept
{
    return mpz_sgn(m_big);
}

// ---- text ---------------------------------------------------------------------------

namespace {

// The digits of |coefficient| and whether it is negative.
std::pair<std::string, bool> magnitudeDigits(const Decimal &d)
{
    mpz_class c = DecimalAccess::coefficient(d);
    const bool negative = c < 0;
    return {mpz_class(abs(c)).get_str(10), negative};
}

// "-", the digits and the point `scale` digits from the right, written in
// one go: every stored amount passes through here.
std::string withPoint(bool negative, std::string_view digits, int scale)
{
    // "1234" at scale 2 becomes "12.34". With no more digits than places, zeros fill the gap: "5"
    // at scale 3 becomes "0.005".
    const std::size_t places = scale > 0 ? std::size_t(scale) : 0;
    std::string text;
    text.reserve(1 + std::max(digits.size(), places + 1) + 1);
    if (negative)
        text += '-';
    if (places == 0) {
        text += digits;
    } else if (digits.size() > places) {
        text += digits.substr(0, digits.size() - places);
        text += '.';
        text += digits.substr(digits.size() - places);
    } else {
        text += "0.";
        text.append(places - digits.size(), '0');
        text += digits;
    }
    return text;
}

} // namespace

QString Decimal::toString() const
{
    const std::string text = toStdString();
    return QString::fromLatin1(text.data(), qsizetype(text.size()));
}

std::string Decimal::toStdString() const
{
    if (m_big) {
        const auto [digits, negative] = magnitudeDigits(*this);
        return withPoint(negative, digits, m_scale);
    }
    // |INT64_MIN| never reaches here: it is always held as a GMP integer.
    std::array<char, 20> digits {};
    const auto written
        = std::to_chars(digits.data(), digits.data() + digits.size(), m_small < 0 ? -m_small : m_small);
    return withPoint(
        m_small < 0, std::string_view(digits.data(), std::size_t(written.ptr - digits.data())), m_scale);
}

// Writes the same text as toStdString into the caller's buffer, without allocating and without a
// terminator. It returns the length, or 0 with nothing written when the value is in the big form
// or the buffer is too short, so a caller needs another way for those.
std::size_t writeDecimalText(const Decimal &value, std::span<char> out) noexcept
{
    const std::optional<std::int64_t> coefficient = DecimalAccess::smallCoefficient(value);
    if (!coefficient)
        return 0;
    // |INT64_MIN| is never small, as in toStdString.
    std::array<char, 20> digits {};
    const bool negative = *coefficient < 0;
    const auto written
        = std::to_chars(digits.data(), digits.data() + digits.size(), negative ? -*coefficient : *coefficient);
    const std::size_t count = std::size_t(written.ptr - digits.data());
    const std::size_t places = value.scale() > 0 ? std::size_t(value.scale()) : 0;
    const std::size_t whole = count > places ? count - places : 0;
    // The length is known before the first byte is written. -0.05 has one digit and two places, so
    // 1 for the sign plus 1 + 1 + 2 gives 5.
    const std::size_t length
        = std::size_t(negative) + (places == 0 ? count : std::max<std::size_t>(whole, 1) + 1 + places);
    if (length > out.size())
        return 0;
    char *p = out.data();
    if (negative)
        *p++ = '-';
    if (places == 0) {
        std::copy_n(digits.data(), count, p);
        return length;
    }
    if (whole > 0)
        p = std::copy_n(digits.data(), whole, p);
    else
        *p++ = '0';
    *p++ = '.';
    // Zeros between the point and the first digit, when there are fewer
    // digits than places.
    p = std::fill_n(p, places - (count - whole), '0');
    std::copy_n(digits.data() + whole, count - whole, p);
    return length;
}

// The rounding happens in FixedDigits; this places the sign and the point.
QString Decimal::toFixed(int places) const
{
    const FixedDigits fixed(*this, places);
    // The sign depends on the rounded digits: -0.004 at 2 places prints "0.00", not "-0.00".
    const bool minus = isNegative() && fixed.isNonZero();
    const std::string_view whole = fixed.integerPart();
    const std::string_view fraction = fixed.fractionPart();
    // The string is created uninitialised at its exact size, so this sum has to match the
    // characters written below.
    QString out(
        qsizetype(minus + whole.size() + (fraction.empty() ? 0 : 1 + fraction.size())), Qt::Uninitialized);
    QChar *p = out.data();
    if (minus)
        *p++ = u'-';
    for (const char c : whole)
        *p++ = QLatin1Char(c);
    if (!fraction.empty()) {
        *p++ = u'.';
        for (const char c : fraction)
            *p++ = QLatin1Char(c);
    }
    return out;
}

// Rounds the magnitude half away from zero and keeps its digits without sign or point. everyDigit
// raises the places to the value's own scale, so nothing is rounded off.
FixedDigits::FixedDigits(const Decimal &d, int places, bool everyDigit)
    : m_places(everyDigit ? std::max(clampDecimalPlaces(places), int(d.m_scale)) : clampDecimalPlaces(places))
{
    if (!d.m_big) {
        // |m_small| as unsigned: INT64_MIN is always held in GMP, but stay safe.
        const std::uint64_t magnitude
            = d.m_small < 0 ? std::uint64_t(0) - std::uint64_t(d.m_small) : std::uint64_t(d.m_small);
        std::uint64_t kept = magnitude;
        int scale = d.m_scale;
        // 1.005 at 2 places: 1005 / 10 = 100, the remainder 5 is half of the unit, so kept becomes
        // 101, later read as 1.01.
        if (scale > m_places && scale - m_places < int(kPow10.size())) {
            const auto unit = std::uint64_t(kPow10[scale - m_places]);
            kept = magnitude / unit;
            // The remainder is below 10^18, so doubling it cannot overflow.
            if (2 * (magnitude % unit) >= unit)
                ++kept;
            scale = m_places;
        }
        // False only when 19 or more places would have to go, which the power table cannot do;
        // that case continues to the GMP path below.
        if (scale <= m_places) {
            char text[24];
            const auto end = std::to_chars(text, text + sizeof text, kept).ptr;
            m_nonZero = kept != 0;
            setDigits(std::string_view(text, std::size_t(end - text)), scale);
            return;
        }
    }
    const Decimal r = d.m_scale <= m_places ? d.abs() : d.abs().rounded(m_places);
    m_nonZero = !r.isZero();
    const std::string text = DecimalAccess::coefficient(r).get_str(10);
    // Normalising may leave r with fewer places than m_places, and setDigits pads the difference.
    setDigits(text, r.m_scale);
}

// Needs scale to be at most m_places, or the unsigned padding would wrap. 0.5 at 2 places arrives
// as "5" with scale 1, gets one zero of padding and one leading zero, and is stored as "050", read
// as 0.50.
void FixedDigits::setDigits(std::string_view magnitude, int scale)
{
    // The coefficient carries `scale` places: pad it to `m_places`, and lead
    // with zeros so that a whole digit stands before the fraction.
    const std::size_t padding = std::size_t(m_places - scale);
    const std::size_t length = magnitude.size() + padding;
    const std::size_t leading = length < std::size_t(m_places) + 1 ? std::size_t(m_places) + 1 - length : 0;
    const std::size_t total = leading + length;
    // Digits that outgrow the inline buffer go to m_heap. m_digits is a view of whichever buffer
    // was filled and is valid only as long as that buffer.
    char *out = m_inline;
    if (total > sizeof m_inline) {
        m_heap.resize(total);
        out = m_heap.data();
    }
    std::fill_n(out, leading, '0');
    std::copy(magnitude.begin(), magnitude.end(), out + leading);
    std::fill_n(out + leading + magnitude.size(), padding, '0');
    m_digits = std::string_view(out, total);
}

// Drops the fraction toward zero, so -2.9 gives -2. A whole part in the big form gives no value,
// and that includes INT64_MIN.
std::optional<std::int64_t> Decimal::toInt64() const
{
    const Decimal whole = truncated(0);
    if (whole.m_big)
        return std::nullopt;
    return whole.m_small;
}

double Decimal::toDouble() const
{
    // Goes through the exact text, so the conversion rounds once; converting the coefficient and
    // then dividing by a power of ten could round twice.
    return toString().toDouble();
}

// Hashes the representation directly, which agrees with operator== only because values are
// normalised.
std::size_t Decimal::hash() const noexcept
{
    std::size_t h = std::hash<std::int32_t> {}(m_scale);
    if (!m_big)
        return h ^ (std::hash<std::int64_t> {}(m_small) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
    const auto limbs = mpz_size(m_big);
    for (std::size_t i = 0; i < limbs; ++i)
        h ^= std::hash<mp_limb_t> {}(mpz_getlimbn(m_big, mp_size_t(i))) + 0x9e3779b97f4a7c15ULL + (h << 6)
            + (h >> 2);
    // The limbs hold only the magnitude, so the sign is mixed in separately to tell a big value
    // from its negative.
    return h ^ std::size_t(mpz_sgn(m_big) + 1);
}

std::ostream &operator<<(std::ostream &os, const Decimal &d)
{
    return os << d.toString().toStdString();
}

} // namespace tl
