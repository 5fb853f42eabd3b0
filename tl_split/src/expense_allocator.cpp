/*
 * Divides one expense among its members so that the shares add up to the total exactly in minor
 * units, and derives each member's net, paid minus share. allocate first tries a path in 64-bit
 * integers, which gives no result for whatever it cannot take; the fraction path then validates
 * the expense, words any refusal and computes in small fractions, starting over with unbounded
 * ones on overflow. Both paths work out base shares by the split method, lay the adjustments over
 * them and round by largest remainder, with ties going to the smaller id. They have to agree, so a
 * rule changed in one must be changed in the other.
 */
#include "tl_split/expense_allocator.h"

#include "small_fraction.h"
#include "tl_core/message_ids.h"
#include "tl_core/money/decimal_units.h"

#include <QSet>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace tl::split {

namespace {

// Does not return, so the checks that call it go on below without an else.
[[noreturn]] void refuse(Message message)
{
    throw SplitFailure(FailureReason::invalid, std::move(message));
}

// 10^d for the digits a currency may have; stored digits outside that range
// are held to it.
const Decimal &powerOfTen(int digits)
{
    // Built once on first use; the reference handed out stays valid for the rest of the run.
    static const std::array<Decimal, kMaxDecimalPlaces + 1> powers = [] {
        std::array<Decimal, kMaxDecimalPlaces + 1> p;
        p[0] = Decimal(1);
        for (int i = 1; i <= kMaxDecimalPlaces; ++i)
            p[i] = p[i - 1] * Decimal(10);
        return p;
    }();
    return powers[clampDecimalPlaces(digits)];
}

// 10^-d, which turns a count of minor units back into an amount: 1234 units at two digits times
// 0.01 is 12.34.
const Decimal &tenthPower(int digits)
{
    static const std::array<Decimal, kMaxDecimalPlaces + 1> powers = [] {
        std::array<Decimal, kMaxDecimalPlaces + 1> p;
        for (int i = 0; i <= kMaxDecimalPlaces; ++i)
            p[i] = Decimal::parse(QStringLiteral("1e-%1").arg(i));
        return p;
    }();
    return powers[clampDecimalPlaces(digits)];
}

Decimal sumOf(const QList<Payment> &payments)
{
    Decimal sum;
    for (const Payment &p : payments)
        sum += p.amount;
    return sum;
}

bool hasDuplicate(const QStringList &ids)
{
    // A handful of members: a small open table costs less than hashing them.
    if (ids.size() > 32)
        return QSet<QString>(ids.begin(), ids.end()).size() != ids.size();
    // A fingerprint of length and last characters is enough to tell nearly
    // every pair apart, and far cheaper than a hash; equal ids have equal
    // fingerprints, so one probe run from its slot finds any earlier twin.
    std::array<std::uint64_t, 32> prints;
    // At most 32 ids go into 64 slots, so half of them stay empty and a probe run always reaches
    // an end.
    std::array<std::int8_t, 64> slots;
    slots.fill(-1);
    for (qsizetype i = 0; i < ids.size(); ++i) {
        const QString &id = ids[i];
        const qsizetype size = id.size();
        const char16_t *c = reinterpret_cast<const char16_t *>(id.constData());
        std::uint64_t print = 0;
        // The last four UTF-16 units fill the 64 bits. Shorter ids put their first, middle and
        // last unit into the lower 48 bits, which covers all of an id of one to three units.
        if (size >= 4)
            std::memcpy(&print, c + size - 4, sizeof print);
        else if (size > 0)
            print = std::uint64_t(c[0]) << 32 | std::uint64_t(c[size / 2]) << 16 | c[size - 1];
        print ^= std::uint64_t(size) << 56;
        prints[std::size_t(i)] = print;
        // The top six bits of the product choose one of the 64 slots.
        std::size_t slot = std::size_t((print * 0x9E3779B97F4A7C15ULL) >> 58);
        // Walks on to the next slot, wrapping at 64, until an empty one. Equal fingerprints do not
        // prove equal ids, so the text is compared before a duplicate is reported.
        for (; slots[slot] >= 0; slot = (slot + 1) & 63) {
            const auto j = std::size_t(slots[slot]);
            if (prints[j] == print && ids[qsizetype(j)] == id)
                return true;
        }
        slots[slot] = std::int8_t(i);
    }
    return false;
}

// The order of the checks decides which sentence is shown when several things are wrong. What
// passes here is relied on later: participants are distinct and not empty, the total is above
// zero, and specific members are participants.
void validate(const SplitExpense &e, const Decimal &base)
{
    if (e.participantIds.isEmpty())
        refuse(msg::splitsNoParticipants());
    if (hasDuplicate(e.participantIds))
        refuse(msg::splitsDuplicateParticipants());
    if (e.total.signum() <= 0)
        refuse(msg::splitsTotalNotPositive(e.total.toString()));
    // The sums are compared as exact decimals with no tolerance; payments one cent short of the
    // total are refused.
    const Decimal paid = sumOf(e.payments);
    if (paid != e.total)
        refuse(msg::splitsPaymentsSum(paid.toString(), e.total.toString()));
    // Only tax, tip and fees can push the base below zero: a total of 10 with a tip of 12 leaves
    // -2. A base of exactly zero passes.
    if (base.isNegative())
        refuse(msg::splitsAdjustmentsExceedTotal(base.toString()));
    for (const Adjustment &a : e.adjustments) {
        if (a.amount.isNegative())
            refuse(msg::splitsAdjustmentNegative());
        if (a.allocation != AdjustmentAllocation::specificMembers)
            continue;
        if (a.specificMemberIds.isEmpty())
            refuse(msg::splitsSpecificMembersEmpty());
        for (const QString &id : a.specificMemberIds)
            if (!e.participantIds.contains(id))
                refuse(msg::splitsSpecificMembersOutside());
    }
}

// ---- the integer path ------------------------------------------------------
// The same allocation with every share held as a numerator over one common
// denominator in 64 bits, members as positions: nearly every expense fits,
// and then nothing allocates until the result. Anything it cannot take
// plainly (a refusal, a value past 64 bits, a crowd) goes to the fraction
// path, so results and sentences stay the fraction path's own.

using Int = std::int64_t;

// Thrown by the integer steps when a value does not fit; detail::allocateInMinorUnits catches it
// and turns it into "no result".
struct TooWide { };

// The size of the fixed arrays. Participants and payments are each held to half of it, so
// participants and outside payers together still fit.
constexpr int kQuickMembers = 64;
// 10^18 is the largest power of ten that a signed 64-bit integer holds.
constexpr int kQuickDigits = 18;

constexpr std::array<std::int64_t, kQuickDigits + 1> kPowers = [] {
    std::array<std::int64_t, kQuickDigits + 1> p {};
    p[0] = 1;
    for (int i = 1; i <= kQuickDigits; ++i)
        p[std::size_t(i)] = p[std::size_t(i) - 1] * 10;
    return p;
}();

// Out of line, so the steps that may throw stay small enough to inline.
[[noreturn, gnu::noinline, gnu::cold]] void tooWide()
{
    throw TooWide {};
}

// The result by reference: it is read only once the step has written it.
Int checked(bool overflowed, const Int &result)
{
    if (overflowed) [[unlikely]]
        tooWide();
    return result;
}

Int times(Int a, Int b)
{
    Int r;
    return checked(__builtin_mul_overflow(a, b, &r), r);
}

Int plus(Int a, Int b)
{
    Int r;
    return checked(__builtin_add_overflow(a, b, &r), r);
}

Int minus(Int a, Int b)
{
    Int r;
    return checked(__builtin_sub_overflow(a, b, &r), r);
}

// Euclid's steps; with b zero the result is a, so a zero numerator reduces its ratio to 0/1.
std::uint64_t gcdOf(std::uint64_t a, std::uint64_t b)
{
    while (b != 0) {
        const std::uint64_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// gcd(|a|, b) for b > 0.
Int gcdWith(Int a, Int b)
{
    // The magnitude is taken in unsigned arithmetic because negating the lowest 64-bit value as a
    // signed number would overflow.
    return Int(gcdOf(a < 0 ? std::uint64_t(0) - std::uint64_t(a) : std::uint64_t(a), std::uint64_t(b)));
}

// Floor division for a positive divisor.
Int floorDiv(Int x, Int d)
{
    // Integer division cuts toward zero, so a negative inexact quotient is lowered by one: -7 / 2
    // gives -3 and becomes -4. That keeps the remainders used for rounding from being negative.
    const Int q = x / d;
    return (x % d != 0 && x < 0) ? q - 1 : q;
}

// The decimal as an integer count of 10^-scale.
Int unitsAt(const Decimal &value, int scale)
{
    const std::optional<std::int64_t> c = smallCoefficient(value);
    if (!c || value.scale() > scale) [[unlikely]]
        tooWide();
    // 12.5 has coefficient 125 at scale 1; at scale 3 it becomes 125 × 10^2 = 12500.
    return times(*c, kPowers[std::size_t(scale - value.scale())]);
}

// Ids copied from one list share their text: equal buffers are equal ids,
// told without reading a character.
bool sameBuffer(const QString &a, const QString &b)
{
    // A false answer does not mean that the ids differ, since equal text can lie in two buffers;
    // callers compare the text next.
    return a.data_ptr().data() == b.data_ptr().data() && a.size() == b.size();
}

int participantIndex(const QStringList &ids, const QString &id, qsizetype hint = -1)
{
    // Lists read apart from the participants hold the same text in their own
    // buffers: one comparison at the hint spares a search.
    if (hint >= 0 && hint < ids.size() && (sameBuffer(ids[hint], id) || ids[hint] == id))
        return int(hint);
    // The whole list is tried by buffer before any text is compared, so the slower pass runs only
    // for an id that shares no buffer with a participant.
    for (qsizetype i = 0; i < ids.size(); ++i)
        if (sameBuffer(ids[i], id))
            return int(i);
    for (qsizetype i = 0; i < ids.size(); ++i)
        if (ids[i] == id)
            return int(i);
    // No participant has the id. For a payer that is allowed; for an item's assignee or a specific
    // member it ends the quick path.
    return -1;
}

// QString's own order (UTF-16 code units, then length) without the library
// call: ties between equal remainders are common in even splits.
bool idBefore(const QString &a, const QString &b)
{
    const char16_t *x = reinterpret_cast<const char16_t *>(a.constData());
    const char16_t *y = reinterpret_cast<const char16_t *>(b.constData());
    const qsizetype common = std::min(a.size(), b.size());
    qsizetype i = 0;
    // Ids often share a long start: four units are compared at a time, the
    // first that differs being the lowest bits that differ.
    if constexpr (std::endian::native == std::endian::little) {
        // Stops while fewer than four units are left in the shorter id; the loop below finishes
        // them, and does all the work on a big-endian machine.
        for (; i + 4 <= common; i += 4) {
            std::uint64_t u;
            std::uint64_t v;
            std::memcpy(&u, x + i, sizeof u);
            std::memcpy(&v, y + i, sizeof v);
            if (u != v) {
                // Each unit takes 16 bits, so the position of the lowest differing bit divided by
                // 16 is the unit's offset: bit 35 lies in the third unit, offset 2.
                const qsizetype at = i + std::countr_zero(u ^ v) / 16;
                return x[at] < y[at];
            }
        }
    }
    for (; i < common; ++i)
        if (x[i] != y[i])
            return x[i] < y[i];
    // One id is the start of the other, or they are equal; the shorter one sorts first.
    return a.size() < b.size();
}

// Every member's running share as num[i] / den.
struct Ledger {
    // Set together with zeroed numerators before first use, since the array itself starts without
    // values.
    int count = 0;
    std::array<Int, kQuickMembers> num; // the first count are live
    // Stays above zero, which floorDiv and the comparison of remainders depend on.
    Int den = 1;

    // Makes den a multiple of `d` (> 0) and returns den / d.
    Int unitOf(Int d)
    {
        // To add amount / d, call this first and pass the result to add as the factor. With den 6
        // and d 4 the gcd is 2, so den becomes 12, the numerators double and the result is 3,
        // since 1/4 is 3/12. A factor no longer holds once a later call has raised den.
        if (den % d != 0) {
            const Int factor = d / Int(gcdOf(std::uint64_t(den), std::uint64_t(d)));
            // If a step here does not fit, the ledger is left half scaled; that does no harm
            // because the exception drops the whole attempt.
            den = times(den, factor);
            for (int i = 0; i < count; ++i)
                num[std::size_t(i)] = times(num[std::size_t(i)], factor);
        }
        return den / d;
    }
    void add(int i, Int amount, Int factor)
    {
        num[std::size_t(i)] = plus(num[std::size_t(i)], times(amount, factor));
    }
};

// A few dozen members at most: an insertion sort does less than the
// library's general one.
template<class Before> void sortFew(int *first, int *last, Before before)
{
    // Each value moves left past those it sorts before. The comparison is strict, so equal entries
    // keep their order.
    for (int *at = first + 1; at < last; ++at) {
        const int value = *at;
        int *to = at;
        for (; to > first && before(value, to[-1]); --to)
            *to = to[-1];
        *to = value;
    }
}

// The k-th largest of `count` values, 1 <= k <= count: the k largest or
// the count - k + 1 smallest, whichever are fewer, are kept in order as they
// come, so most values cost one comparison and nothing is fully sorted.
Int kthLargest(const Int *values, int count, int k)
{
    std::array<Int, kQuickMembers> kept;
    // For 5, 1, 4, 2 and k = 3 this is false, as 3 > 2: the two smallest, 1 and 2, are kept and
    // the last of them, 2, is the third largest.
    if (k <= count - k + 1) {
        for (int i = 0; i < count; ++i) {
            const Int x = values[i];
            int at = i;
            if (i >= k) {
                // The k kept values run downward, so one that does not beat the last of them
                // cannot change the answer.
                if (x <= kept[std::size_t(k - 1)])
                    continue;
                at = k - 1;
            }
            for (; at > 0 && kept[std::size_t(at - 1)] < x; --at)
                kept[std::size_t(at)] = kept[std::size_t(at - 1)];
            kept[std::size_t(at)] = x;
        }
        return kept[std::size_t(k - 1)];
    }
    // The same scheme mirrored: the m smallest are kept in rising order, and the last of them has
    // k - 1 values at or above it.
    const int m = count - k + 1;
    for (int i = 0; i < count; ++i) {
        const Int x = values[i];
        int at = i;
        if (i >= m) {
            if (x >= kept[std::size_t(m - 1)])
                continue;
            at = m - 1;
        }
        for (; at > 0 && kept[std::size_t(at - 1)] > x; --at)
            kept[std::size_t(at)] = kept[std::size_t(at - 1)];
        kept[std::size_t(at)] = x;
    }
    return kept[std::size_t(m - 1)];
}

// Reads coefficients as decimals of one scale, each made where the list
// that is built from the range keeps it: no zeros written first, no list
// reference copied.
class DecimalsAt {
public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = Decimal;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Decimal;

    DecimalsAt(const Int *at, int scale)
        : m_at(at)
        , m_scale(scale)
    {
    }
    // Returns a new value, not a reference into storage, since the coefficients are plain integers
    // and no Decimal exists until it is read.
    Decimal operator*() const
    {
        Decimal d;
        setToCoefficient(d, *m_at, m_scale);
        return d;
    }
    DecimalsAt &operator++()
    {
        ++m_at;
        return *this;
    }
    // With the random-access tag, std::distance takes this subtraction instead of stepping through
    // the range. The class has no jumps such as += or [], so it suits building a list but not
    // algorithms that need them.
    friend difference_type operator-(const DecimalsAt &a, const DecimalsAt &b) { return a.m_at - b.m_at; }
    friend bool operator==(const DecimalsAt &a, const DecimalsAt &b) { return a.m_at == b.m_at; }

private:
    const Int *m_at;
    int m_scale;
};

QList<Decimal> decimalsOf(const Int *coefficients, int count, int scale)
{
    return QList<Decimal>(DecimalsAt(coefficients, scale), DecimalsAt(coefficients + count, scale));
}

// Asks for the lines of a block ahead of their reads, so that their misses
// overlap rather than come one after another.
template<class T> void prefetchBlock(const T *first, qsizetype count)
{
    // Steps by 64 bytes, a common cache line size. A prefetch is only a hint and does not fault,
    // so no result depends on it.
    const char *at = reinterpret_cast<const char *>(first);
    const char *end = reinterpret_cast<const char *>(first + count);
    for (; at < end; at += 64)
        __builtin_prefetch(at);
}

// Gives no result whenever a rule is broken or a limit passed, and words no refusal itself; it can
// also throw TooWide. For that reason it is reached through detail::allocateInMinorUnits, which
// treats both alike.
std::optional<ExpenseAllocation> allocateQuickly(const SplitExpense &e)
{
    prefetchBlock(e.payments.constData(), e.payments.size());
    prefetchBlock(e.adjustments.constData(), e.adjustments.size());
    if (e.method == SplitMethod::weights || e.method == SplitMethod::percentage) {
        const MemberMap<Decimal> &map = e.method == SplitMethod::weights ? e.weights : e.percentages;
        prefetchBlock(map.ids().constData(), map.size());
        prefetchBlock(map.values().constData(), map.size());
    }
    const QStringList &ids = e.participantIds;
    const int n = int(ids.size());
    if (n == 0 || n > kQuickMembers / 2 || e.payments.size() > kQuickMembers / 2 || hasDuplicate(ids))
        return std::nullopt;
    const int digits = clampDecimalPlaces(e.minorUnitDigits);
    if (digits > kQuickDigits)
        return std::nullopt;

    // One scale for every amount that is added or compared.
    int q = e.total.scale();
    // The finest scale wins: a total of 10 with payments of 3.25 and 6.75 gives q = 2, and the
    // total then counts as 1000 units.
    for (const Payment &p : e.payments)
        q = std::max(q, p.amount.scale());
    for (const Adjustment &a : e.adjustments) {
        q = std::max(q, a.amount.scale());
        prefetchBlock(a.specificMemberIds.constData(), a.specificMemberIds.size());
    }
    if (e.method == SplitMethod::exact)
        for (const auto &[id, share] : e.exactShares)
            q = std::max(q, share.scale());
    if (e.method == SplitMethod::items)
        for (const ExpenseItem &item : e.items)
            q = std::max(q, item.amount.scale());
    if (q > kQuickDigits)
        return std::nullopt;
    // An amount in units divided by this is the amount itself, so it is part of the denominators
    // below.
    const Int scale = kPowers[std::size_t(q)];

    const Int total = unitsAt(e.total, q);
    if (total <= 0)
        return std::nullopt;

    // Members are the participants, then payers outside them in the order
    // they first pay.
    std::array<const QString *, kQuickMembers> memberIds;
    std::array<Int, kQuickMembers> paid;
    std::array<int, kQuickMembers> payerOf;
    std::array<Int, kQuickMembers> payment;
    for (int i = 0; i < n; ++i) {
        memberIds[std::size_t(i)] = &ids[i];
        paid[std::size_t(i)] = 0;
    }
    int members = n;
    Int paidSum = 0;
    for (qsizetype j = 0; j < e.payments.size(); ++j) {
        const Payment &p = e.payments[j];
        // An outside payer is looked up among those already added, so one who pays twice keeps a
        // single place. The stored pointers refer to ids inside the expense, which has to outlive
        // this call.
        int index = participantIndex(ids, p.memberId);
        if (index < 0) {
            for (int k = n; k < members && index < 0; ++k)
                if (*memberIds[std::size_t(k)] == p.memberId)
                    index = k;
            if (index < 0) {
                index = members++;
                memberIds[std::size_t(index)] = &p.memberId;
                paid[std::size_t(index)] = 0;
            }
        }
        payerOf[std::size_t(j)] = index;
        const Int amount = unitsAt(p.amount, q);
        payment[std::size_t(j)] = amount;
        paid[std::size_t(index)] = plus(paid[std::size_t(index)], amount);
        paidSum = plus(paidSum, amount);
    }
    // The fraction path makes the same check and words the refusal with both sums.
    if (paidSum != total)
        return std::nullopt;

    // Each adjustment's signed units, read once.
    if (e.adjustments.size() > kQuickMembers)
        return std::nullopt;
    std::array<Int, kQuickMembers> adjustment;
    Int base = total;
    // Outside payers get a share only when some adjustment falls on the payers; otherwise they
    // appear in the net amounts alone.
    bool payersShare = false;
    for (qsizetype j = 0; j < e.adjustments.size(); ++j) {
        const Adjustment &a = e.adjustments[j];
        const Int amount = unitsAt(a.amount, q);
        if (amount < 0)
            return std::nullopt;
        const bool discount = a.kind == AdjustmentKind::discount;
        // The total already includes the adjustments, so they are taken out again: a total of 90
        // with a tax of 5 and a discount of 20 has a base of 90 - 5 + 20 = 105.
        base = discount ? plus(base, amount) : minus(base, amount);
        adjustment[std::size_t(j)] = discount ? -amount : amount;
        payersShare = payersShare || a.allocation == AdjustmentAllocation::payerAbsorbs;
    }
    if (base < 0)
        return std::nullopt;

    Ledger ledger;
    // The places from n up belong to outside payers. They take no base share and stay at zero
    // until a payerAbsorbs adjustment reaches them.
    ledger.count = payersShare ? members : n;
    std::fill_n(ledger.num.begin(), ledger.count, Int(0));

    // Equal, weights and percentages give member i base × weight[i] / weightSum;
    // a proportional adjustment then follows the weights themselves.
    std::array<Int, kQuickMembers> weight;
    Int weightSum = 0;
    bool weighted = true;
    std::array<Int, kQuickMembers> baseNum;
    Int baseDen = 1;
    switch (e.method) {
    case SplitMethod::equal:
        for (int i = 0; i < n; ++i)
            weight[std::size_t(i)] = 1;
        weightSum = n;
        break;
    case SplitMethod::weights:
    case SplitMethod::percentage: {
        const MemberMap<Decimal> &map = e.method == SplitMethod::weights ? e.weights : e.percentages;
        // A map written in the participants' order holds each one at its
        // place; only a member found elsewhere costs a search.
        const QString *keys = map.ids().constData();
        const Decimal *values = map.values().constData();
        const qsizetype written = map.size();
        std::array<int, kQuickMembers> places;
        int r = 0;
        for (int i = 0; i < n; ++i) {
            const bool inPlace = i < written && (sameBuffer(keys[i], ids[i]) || keys[i] == ids[i]);
            const Decimal *v = inPlace ? values + i : map.find(ids[i]);
            if (!v)
                return std::nullopt;
            const std::optional<std::int64_t> c = smallCoefficient(*v);
            if (!c || (e.method == SplitMethod::weights && *c < 0))
                return std::nullopt;
            // These coefficients may still have different scales, so they cannot be added yet; the
            // loop below brings them to the finest one. Weights 1.5 and 2 become 15 and 20, with a
            // sum of 35.
            weight[std::size_t(i)] = *c;
            places[std::size_t(i)] = v->scale();
            r = std::max(r, v->scale());
        }
        if (r > kQuickDigits)
            return std::nullopt;
        for (int i = 0; i < n; ++i) {
            weight[std::size_t(i)]
                = times(weight[std::size_t(i)], kPowers[std::size_t(r - places[std::size_t(i)])]);
            weightSum = plus(weightSum, weight[std::size_t(i)]);
        }
        // Weights must not add up to zero, since the sum becomes a denominator. Percentages have
        // to reach 100 exactly, which is 10000 when the finest one has two decimals.
        if (e.method == SplitMethod::weights ? weightSum == 0
                                             : weightSum != times(100, kPowers[std::size_t(r)]))
            return std::nullopt;
        break;
    }
    case SplitMethod::exact: {
        weighted = false;
        Int sum = 0;
        for (int i = 0; i < n; ++i) {
            const Decimal *s = e.exactShares.findNear(ids[i], i);
            if (!s)
                return std::nullopt;
            // Written straight into the empty ledger; the matching denominator follows once the
            // sum has been checked against the base.
            ledger.num[std::size_t(i)] = unitsAt(*s, q);
            sum = plus(sum, ledger.num[std::size_t(i)]);
        }
        if (sum != base)
            return std::nullopt;
        ledger.den = scale;
        break;
    }
    case SplitMethod::items: {
        weighted = false;
        if (e.items.isEmpty())
            return std::nullopt;
        Int sum = 0;
        for (const ExpenseItem &item : e.items)
            sum = plus(sum, unitsAt(item.amount, q));
        if (sum != base)
            return std::nullopt;
        for (const ExpenseItem &item : e.items) {
            const QStringList &assignees = item.assignedMemberIds.isEmpty() ? ids : item.assignedMemberIds;
            // An item of 10.00 for three members is 1000 units over 100 × 3 = 300, which is 3.333…
            // each. Items with different numbers of assignees meet on a common denominator through
            // unitOf.
            const Int factor = ledger.unitOf(times(scale, assignees.size()));
            const Int amount = unitsAt(item.amount, q);
            for (qsizetype k = 0; k < assignees.size(); ++k) {
                const int index = participantIndex(ids, assignees[k], k);
                // An assignee listed twice is added twice and so takes two parts, as on the
                // fraction path.
                if (index < 0)
                    return std::nullopt;
                ledger.add(index, amount, factor);
            }
        }
        break;
    }
    }
    if (weighted) {
        // Nothing is in the ledger yet, so the base's denominator becomes its own.
        ledger.den = times(scale, weightSum);
        for (int i = 0; i < n; ++i)
            ledger.add(i, base, weight[std::size_t(i)]);
    } else {
        // Proportional adjustments follow the shares as they were before any adjustment, so these
        // are kept aside before the ledger changes.
        std::copy_n(ledger.num.begin(), n, baseNum.begin());
        baseDen = ledger.den;
    }

    const auto spreadEvenly = [&](Int amount, const QStringList &over) {
        // The list must not be empty, or the denominator would be zero; the caller checks that
        // first.
        const Int factor = ledger.unitOf(times(scale, over.size()));
        // Listed in the participants' order, each is found right after the last.
        int index = -1;
        for (qsizetype k = 0; k < over.size(); ++k) {
            index = participantIndex(ids, over[k], index + 1);
            // Part of the amount may be in the ledger by now, but the caller gives up the whole
            // attempt on false.
            if (index < 0)
                return false;
            ledger.add(index, amount, factor);
        }
        return true;
    };
    const auto spreadOverAll = [&](Int amount) {
        const Int factor = ledger.unitOf(times(scale, n));
        for (int i = 0; i < n; ++i)
            ledger.add(i, amount, factor);
    };
    for (qsizetype at = 0; at < e.adjustments.size(); ++at) {
        const Adjustment &a = e.adjustments[at];
        const Int amount = adjustment[std::size_t(at)];
        switch (a.allocation) {
        case AdjustmentAllocation::proportional:
            // With nothing to be in proportion to, the amount goes evenly to the participants.
            // This also keeps zero out of the divisions below.
            if (base == 0) {
                spreadOverAll(amount);
            } else if (weighted) {
                // The ledger's denominator began as this product and has only been multiplied
                // since, so nothing is rescaled here.
                const Int factor = ledger.unitOf(times(scale, weightSum));
                for (int i = 0; i < n; ++i)
                    ledger.add(i, amount, times(weight[std::size_t(i)], factor));
            } else {
                // amount / base × share, the ratio reduced first to keep den small.
                const Int g = gcdWith(amount, base);
                // A tip of 2.00 on a base of 10.00 reduces 200/1000 to 1/5, so each member gets a
                // fifth of their base share on top. The decimal scale cancels out in the ratio, so
                // only baseDen comes in.
                const Int factor = ledger.unitOf(times(base / g, baseDen));
                for (int i = 0; i < n; ++i)
                    ledger.add(i, amount / g, times(baseNum[std::size_t(i)], factor));
            }
            break;
        case AdjustmentAllocation::equal:
            spreadOverAll(amount);
            break;
        case AdjustmentAllocation::specificMembers:
            if (a.specificMemberIds.isEmpty() || !spreadEvenly(amount, a.specificMemberIds))
                return std::nullopt;
            break;
        case AdjustmentAllocation::payerAbsorbs:
            for (qsizetype j = 0; j < e.payments.size(); ++j) {
                // amount × payment / total, each payment's ratio reduced.
                const Int paidUnits = payment[std::size_t(j)];
                const Int g = gcdWith(paidUnits, total);
                // With a total of 30.00 and a payment of 10.00, 1000/3000 reduces to 1/3, so that
                // payer carries a third of the adjustment. Reducing first keeps the denominator
                // small.
                const Int factor = ledger.unitOf(times(scale, total / g));
                ledger.add(payerOf[std::size_t(j)], times(amount, paidUnits / g), factor);
            }
            break;
        }
    }

    // Largest remainder in minor units, as roundShares does.
    const Int power = kPowers[std::size_t(digits)];
    // Brings the total to minor units. At two digits a total of 0.125 leaves a remainder here, as
    // no whole number of cents equals it, and the fraction path refuses it.
    const Int scaledTotal = times(total, power);
    if (scaledTotal % scale != 0)
        return std::nullopt;
    const int count = ledger.count;
    std::array<Int, kQuickMembers> units;
    std::array<Int, kQuickMembers> remainder;
    Int unitSum = 0;
    for (int i = 0; i < count; ++i) {
        const Int x = times(ledger.num[std::size_t(i)], power);
        // Remainders all stand over the same denominator, so they can be compared as plain
        // integers.
        units[std::size_t(i)] = floorDiv(x, ledger.den);
        remainder[std::size_t(i)] = minus(x, times(units[std::size_t(i)], ledger.den));
        unitSum = plus(unitSum, units[std::size_t(i)]);
    }
    const Int missing = minus(scaledTotal / scale, unitSum);
    // Floors fall short of exact shares by less than one unit per member, so a gap outside these
    // bounds means the shares do not add up to the total.
    if (missing < 0 || missing > count)
        return std::nullopt;
    const int extra = int(missing);
    // For 10.00 among three members the floors are 333 each, which leaves one cent. The remainders
    // are equal, so all three tie at the cut and the smallest id ends with 3.34. With nothing left
    // over no branch runs, as kthLargest needs k of at least 1.
    if (extra == count) {
        for (int i = 0; i < count; ++i)
            ++units[std::size_t(i)];
    } else if (extra > 0) {
        // Members above the cut take a unit each; those at it take what is
        // left, smaller ids first.
        const Int cut = kthLargest(remainder.data(), count, extra);
        std::array<int, kQuickMembers> tied;
        int ties = 0;
        int left = extra;
        for (int i = 0; i < count; ++i) {
            if (remainder[std::size_t(i)] > cut) {
                ++units[std::size_t(i)];
                --left;
            } else if (remainder[std::size_t(i)] == cut) {
                tied[std::size_t(ties++)] = i;
            }
        }
        // When each tied member gets a unit their order makes no difference, so the sort is
        // skipped.
        if (left < ties)
            sortFew(tied.data(), tied.data() + ties, [&](int a, int b) {
                return idBefore(*memberIds[std::size_t(a)], *memberIds[std::size_t(b)]);
            });
        for (int k = 0; k < left; ++k)
            ++units[std::size_t(tied[std::size_t(k)])];
    }

    // Payments have q decimals and shares have the currency's digits. The net takes the finer of
    // the two, so neither is rounded when one is subtracted from the other.
    const int netScale = std::max(q, digits);
    const Int paidFactor = kPowers[std::size_t(netScale - q)];
    const Int shareFactor = kPowers[std::size_t(netScale - digits)];
    // Both maps hold the participants' own list (payers outside it added to a
    // copy), so no id is copied one by one.
    QStringList memberList = ids;
    if (members > n) {
        memberList.reserve(members);
        for (int i = n; i < members; ++i)
            memberList.append(*memberIds[std::size_t(i)]);
    }
    std::array<Int, kQuickMembers> net;
    for (int i = 0; i < members; ++i) {
        // A payer without a share owes nothing, so the net is the whole amount paid.
        const Int owed = i < count ? times(units[std::size_t(i)], shareFactor) : 0;
        net[std::size_t(i)] = minus(times(paid[std::size_t(i)], paidFactor), owed);
    }
    // Braced initialisers run from left to right, so the shares copy their id list before the net
    // amounts take memberList by move.
    ExpenseAllocation out {
        MemberMap<Decimal>(count == n ? ids : memberList, decimalsOf(units.data(), count, digits)),
        MemberMap<Decimal>(std::move(memberList), decimalsOf(net.data(), members, netScale)),
    };
    return out;
}

using detail::SmallFraction;
using detail::SmallFractionOverflow;

template<class F> MemberMap<F> startAtZero(const QStringList &ids)
{
    MemberMap<F> out;
    out.reserve(ids.size() + 1);
    for (const QString &id : ids)
        out.appendNew(id, F());
    return out;
}

// Gives each participant's part of the base, in participant order and before adjustments. The sums
// are checked in exact decimals, while the parts are made in F, which may throw when F is the
// small fraction.
template<class F> MemberMap<F> baseShares(const SplitExpense &e, const F &base)
{
    const QStringList &ids = e.participantIds;
    MemberMap<F> out;
    out.reserve(ids.size() + 1);
    switch (e.method) {
    case SplitMethod::equal: {
        const F each = base / F(ids.size(), 1);
        for (const QString &id : ids)
            out.appendNew(id, each);
        return out;
    }
    case SplitMethod::weights: {
        Decimal sum;
        for (const QString &id : ids) {
            const Decimal *w = e.weights.find(id);
            // Zero is a valid weight and gives a base share of zero; a participant without an
            // entry is refused, not taken as zero.
            if (!w || w->isNegative())
                refuse(msg::splitsWeightMissing(id));
            sum += *w;
        }
        if (sum.isZero())
            refuse(msg::splitsWeightsAllZero());
        const F perWeight = base / F(sum);
        for (const QString &id : ids)
            out.appendNew(id, perWeight * F(*e.weights.find(id)));
        return out;
    }
    case SplitMethod::percentage: {
        Decimal sum;
        for (const QString &id : ids) {
            const Decimal *p = e.percentages.find(id);
            if (!p)
                refuse(msg::splitsPercentageMissing(id));
            sum += *p;
        }
        // There is no tolerance: three times 33.33 makes 99.99 and is refused.
        if (sum != Decimal(100))
            refuse(msg::splitsPercentagesSum(sum.toString()));
        const F perCent = base / F(100, 1);
        for (const QString &id : ids)
            out.appendNew(id, perCent * F(*e.percentages.find(id)));
        return out;
    }
    case SplitMethod::exact: {
        Decimal sum;
        for (const QString &id : ids) {
            const Decimal *s = e.exactShares.find(id);
            if (!s)
                refuse(msg::splitsExactShareMissing(id));
            sum += *s;
        }
        const Decimal baseAmount = e.baseAmount();
        // Exact shares describe the base, not the total: with a total of 12 that includes a tip of
        // 2, they have to add up to 10.
        if (sum != baseAmount)
            refuse(msg::splitsExactSharesSum(sum.toString(), baseAmount.toString()));
        for (const QString &id : ids)
            out.appendNew(id, F(*e.exactShares.find(id)));
        return out;
    }
    case SplitMethod::items: {
        if (e.items.isEmpty())
            refuse(msg::splitsItemsMissing());
        Decimal sum;
        for (const ExpenseItem &item : e.items)
            sum += item.amount;
        const Decimal baseAmount = e.baseAmount();
        if (sum != baseAmount)
            refuse(msg::splitsItemsSum(sum.toString(), baseAmount.toString()));
        // Each participant starts at zero, so one to whom no item is assigned still appears in the
        // result.
        out = startAtZero<F>(ids);
        for (const ExpenseItem &item : e.items) {
            const QStringList &assignees = item.assignedMemberIds.isEmpty() ? ids : item.assignedMemberIds;
            const F each = F(item.amount) / F(assignees.size(), 1);
            for (const QString &id : assignees) {
                F *share = out.find(id);
                // Looked up and not created, so an item cannot bring in someone who is not a
                // participant.
                if (!share)
                    refuse(msg::splitsItemOutsider(item.uid));
                *share += each;
            }
        }
        return out;
    }
    }
    return out;
}

// Every listed entry takes an equal part, so a member listed twice takes two
// and the parts still add up to the amount.
template<class F> void spreadEqually(MemberMap<F> &running, const F &amount, const QStringList &ids)
{
    // The list must not be empty; validate has made sure of that both for participants and for
    // specific members.
    const F each = amount / F(ids.size(), 1);
    for (const QString &id : ids)
        running[id] += each;
}

// Adds one adjustment to the running shares and leaves the base shares as they are. Proportional
// adjustments therefore do not build on each other: two of 10% add 20% of the base, not 21%.
template<class F>
void allocateAdjustment(MemberMap<F> &running, const SplitExpense &e, const Adjustment &a,
    const MemberMap<F> &base, const F &baseTotal)
{
    const F amount(a.signedAmount());
    switch (a.allocation) {
    case AdjustmentAllocation::proportional:
        if (baseTotal.isZero()) {
            spreadEqually(running, amount, e.participantIds);
            return;
        }
        {
            const F ratio = amount / baseTotal;
            for (const auto &[id, share] : base)
                running[id] += ratio * share;
        }
        return;
    case AdjustmentAllocation::equal:
        spreadEqually(running, amount, e.participantIds);
        return;
    case AdjustmentAllocation::specificMembers:
        spreadEqually(running, amount, a.specificMemberIds);
        return;
    case AdjustmentAllocation::payerAbsorbs: {
        // A fee of 3 on a total of 30 paid as 20 and 10 puts 2 on the first payer and 1 on the
        // second. A payer outside the participants gets an entry in the shares here.
        const F ratio = amount / F(e.total);
        for (const Payment &p : e.payments)
            running[p.memberId] += ratio * F(p.amount);
        return;
    }
    }
}

// share × 10^digits floored toward negative infinity, and what is left.
void floorScaled(const Fraction &share, const Decimal &scale, int, Decimal &units, Fraction &remainder)
{
    const Fraction scaled = share * Fraction(scale);
    // Truncation goes toward zero, so a negative share with a fraction part needs one less: -2.5
    // becomes -2, then -3, and leaves a remainder of 0.5.
    units = scaled.truncated(0);
    if (scaled.signum() < 0 && !scaled.isInteger())
        units -= Decimal(1);
    remainder = scaled - Fraction(units);
}

void floorScaled(
    const SmallFraction &share, const Decimal &, int digits, Decimal &units, SmallFraction &remainder)
{
    // The power below would not fit 64 bits. Throwing the overflow makes the allocation start over
    // with unbounded fractions, which have no such limit.
    if (digits > 18)
        throw SmallFractionOverflow {};
    std::int64_t power = 1;
    for (int i = 0; i < digits; ++i)
        power *= 10;
    const SmallFraction scaled = share * SmallFraction(power, 1);
    const std::int64_t floored = scaled.floor();
    units = Decimal(floored);
    remainder = scaled - SmallFraction(floored, 1);
}

// Rounds shares to whole minor units that add up to the total. Each is floored, then the units
// still left go one by one to the largest remainders. The exact shares have to add up to the total
// beforehand.
template<class F> MemberMap<Decimal> roundShares(const MemberMap<F> &shares, int digits, const Decimal &total)
{
    if (shares.isEmpty()) {
        if (total.isZero())
            return {};
        refuse(msg::splitsAllocateAcrossNobody(total.toString()));
    }
    const int places = clampDecimalPlaces(digits);
    const Decimal &scale = powerOfTen(places);
    // The total itself must be whole in minor units, or no set of rounded shares could reach it.
    const Decimal target = total * scale;
    if (!target.isInteger())
        refuse(msg::splitsTooManyDigits(total.toString(), places));

    struct Member {
        qsizetype index;
        Decimal units;
        F remainder;
    };
    std::vector<Member> members;
    members.reserve(std::size_t(shares.size()));
    Decimal unitSum;
    qsizetype index = 0;
    for (const auto &[id, share] : shares) {
        Member m {index++, {}, {}};
        floorScaled(share, scale, places, m.units, m.remainder);
        unitSum += m.units;
        members.push_back(std::move(m));
    }
    // Exact shares that add up leave between zero and one unit per member. Outside that range the
    // sums are broken, which is an internal failure and not a fault in the user's input.
    const Decimal missing = target - unitSum;
    if (missing.isNegative() || missing > Decimal(shares.size()))
        throw SplitFailure(FailureReason::internal, msg::splitsInvariantBroken());

    const QStringList &ids = shares.ids();
    // Pointers are sorted in place of the members, so the result can be written in the order the
    // shares came in.
    std::vector<Member *> order;
    order.reserve(members.size());
    for (Member &m : members)
        order.push_back(&m);
    std::stable_sort(order.begin(), order.end(), [&](const Member *a, const Member *b) {
        if (const auto c = a->remainder <=> b->remainder; c != 0)
            return c > 0;
        return ids[a->index] < ids[b->index];
    });
    const std::int64_t extra = missing.toInt64().value_or(0);
    // Each of the first entries takes one unit, so no share ends a full unit or more away from its
    // exact value.
    for (std::int64_t i = 0; i < extra; ++i)
        order[std::size_t(i)]->units += Decimal(1);

    MemberMap<Decimal> out;
    out.reserve(shares.size());
    const Decimal &unit = tenthPower(places);
    for (const Member &m : members)
        out.appendNew(ids[m.index], m.units * unit);
    return out;
}

template<class F> MemberMap<Decimal> allocatedShares(const SplitExpense &e, const Decimal &baseAmount)
{
    const F base(baseAmount);
    const MemberMap<F> shares = baseShares(e, base);
    // The copy takes the adjustments, while the untouched shares stay the measure for proportional
    // ones.
    MemberMap<F> running = shares;
    for (const Adjustment &a : e.adjustments)
        allocateAdjustment(running, e, a, shares, base);
    return roundShares(running, e.minorUnitDigits, e.total);
}

} // namespace

// The same rounding for shares that are already worked out, such as one debt divided among several
// creditors. The shares must add up to the total, and the total must be whole at these digits.
MemberMap<Decimal> allocateMinorUnitsExactly(
    const MemberMap<Fraction> &shares, int digits, const Decimal &total)
{
    return roundShares(shares, digits, total);
}

// No result means only that this path did not take the expense, not that the expense is wrong; the
// fraction path decides that.
std::optional<ExpenseAllocation> detail::allocateInMinorUnits(const SplitExpense &e)
{
    try {
        return allocateQuickly(e);
    } catch (const TooWide &) {
        return std::nullopt;
    }
}

// Throws SplitFailure when the expense breaks a rule. The refusal comes from the fraction path,
// which recalculates from the start.
ExpenseAllocation allocate(const SplitExpense &e)
{
    if (std::optional<ExpenseAllocation> quick = detail::allocateInMinorUnits(e))
        return std::move(*quick);
    return detail::allocateWithFractions(e);
}

ExpenseAllocation detail::allocateWithFractions(const SplitExpense &e)
{
    const Decimal baseAmount = e.baseAmount();
    // Has to come before any fraction is made: the divisions below count on participants that are
    // not empty and a total above zero.
    validate(e, baseAmount);
    ExpenseAllocation out;
    try {
        // Assigned only when the whole calculation succeeds, so an overflow half way leaves
        // nothing behind for the second attempt.
        out.shares = allocatedShares<SmallFraction>(e, baseAmount);
    } catch (const SmallFractionOverflow &) {
        out.shares = allocatedShares<Fraction>(e, baseAmount);
    }

    MemberMap<Decimal> paid;
    // Several payments by one member are added up before the shares are taken off.
    for (const Payment &p : e.payments)
        paid[p.memberId] += p.amount;
    out.net.reserve(out.shares.size() + paid.size());
    // Someone who owes a share but paid nothing gets a negative net: a share of 3.34 without a
    // payment gives -3.34.
    for (const auto &[id, share] : out.shares)
        out.net.appendNew(id, paid.value(id) - share);
    // Payers without a share follow at the end with the full amount they paid. Leaving them out
    // would keep the nets from adding up to zero.
    for (const auto &[id, amount] : paid)
        if (!out.shares.contains(id))
            out.net.appendNew(id, amount);
    return out;
}

} // namespace tl::split
