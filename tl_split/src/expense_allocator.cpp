#include "tl_split/expense_allocator.h"

#include "small_fraction.h"
#include "tl_core/message_ids.h"

#include <QSet>

#include <algorithm>
#include <array>
#include <vector>

namespace tl::split {

namespace {

[[noreturn]] void refuse(Message message)
{
    throw SplitFailure(FailureReason::invalid, std::move(message));
}

// 10^d for the digits a currency may have; stored digits outside that range
// are held to it.
const Decimal &powerOfTen(int digits)
{
    static const std::array<Decimal, kMaxDecimalPlaces + 1> powers = [] {
        std::array<Decimal, kMaxDecimalPlaces + 1> p;
        p[0] = Decimal(1);
        for (int i = 1; i <= kMaxDecimalPlaces; ++i)
            p[i] = p[i - 1] * Decimal(10);
        return p;
    }();
    return powers[clampDecimalPlaces(digits)];
}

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
    // A handful of members: comparing pairs costs less than hashing them.
    if (ids.size() > 32)
        return QSet<QString>(ids.begin(), ids.end()).size() != ids.size();
    std::array<std::size_t, 32> hashes {};
    for (qsizetype i = 0; i < ids.size(); ++i)
        hashes[std::size_t(i)] = qHash(ids[i]);
    for (qsizetype i = 0; i < ids.size(); ++i)
        for (qsizetype j = i + 1; j < ids.size(); ++j)
            if (hashes[std::size_t(i)] == hashes[std::size_t(j)] && ids[i] == ids[j])
                return true;
    return false;
}

void validate(const SplitExpense &e, const Decimal &base)
{
    if (e.participantIds.isEmpty())
        refuse(msg::splitsNoParticipants());
    if (hasDuplicate(e.participantIds))
        refuse(msg::splitsDuplicateParticipants());
    if (e.total.signum() <= 0)
        refuse(msg::splitsTotalNotPositive(e.total.toString()));
    const Decimal paid = sumOf(e.payments);
    if (paid != e.total)
        refuse(msg::splitsPaymentsSum(paid.toString(), e.total.toString()));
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
        out = startAtZero<F>(ids);
        for (const ExpenseItem &item : e.items) {
            const QStringList &assignees = item.assignedMemberIds.isEmpty() ? ids : item.assignedMemberIds;
            const F each = F(item.amount) / F(assignees.size(), 1);
            for (const QString &id : assignees) {
                F *share = out.find(id);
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
    const F each = amount / F(ids.size(), 1);
    for (const QString &id : ids)
        running[id] += each;
}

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
    units = scaled.truncated(0);
    if (scaled.signum() < 0 && !scaled.isInteger())
        units -= Decimal(1);
    remainder = scaled - Fraction(units);
}

void floorScaled(
    const SmallFraction &share, const Decimal &, int digits, Decimal &units, SmallFraction &remainder)
{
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

template<class F> MemberMap<Decimal> roundShares(const MemberMap<F> &shares, int digits, const Decimal &total)
{
    if (shares.isEmpty()) {
        if (total.isZero())
            return {};
        refuse(msg::splitsAllocateAcrossNobody(total.toString()));
    }
    const int places = clampDecimalPlaces(digits);
    const Decimal &scale = powerOfTen(places);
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
    const Decimal missing = target - unitSum;
    if (missing.isNegative() || missing > Decimal(shares.size()))
        throw SplitFailure(FailureReason::internal, msg::splitsInvariantBroken());

    const auto &entries = shares.entries();
    std::vector<Member *> order;
    order.reserve(members.size());
    for (Member &m : members)
        order.push_back(&m);
    std::stable_sort(order.begin(), order.end(), [&](const Member *a, const Member *b) {
        if (const auto c = a->remainder <=> b->remainder; c != 0)
            return c > 0;
        return entries[a->index].first < entries[b->index].first;
    });
    const std::int64_t extra = missing.toInt64().value_or(0);
    for (std::int64_t i = 0; i < extra; ++i)
        order[std::size_t(i)]->units += Decimal(1);

    MemberMap<Decimal> out;
    out.reserve(shares.size());
    const Decimal &unit = tenthPower(places);
    for (const Member &m : members)
        out.appendNew(entries[m.index].first, m.units * unit);
    return out;
}

template<class F> MemberMap<Decimal> allocatedShares(const SplitExpense &e, const Decimal &baseAmount)
{
    const F base(baseAmount);
    const MemberMap<F> shares = baseShares(e, base);
    MemberMap<F> running = shares;
    for (const Adjustment &a : e.adjustments)
        allocateAdjustment(running, e, a, shares, base);
    return roundShares(running, e.minorUnitDigits, e.total);
}

} // namespace

MemberMap<Decimal> allocateMinorUnitsExactly(
    const MemberMap<Fraction> &shares, int digits, const Decimal &total)
{
    return roundShares(shares, digits, total);
}

ExpenseAllocation allocate(const SplitExpense &e)
{
    const Decimal baseAmount = e.baseAmount();
    validate(e, baseAmount);
    ExpenseAllocation out;
    try {
        out.shares = allocatedShares<SmallFraction>(e, baseAmount);
    } catch (const SmallFractionOverflow &) {
        out.shares = allocatedShares<Fraction>(e, baseAmount);
    }

    MemberMap<Decimal> paid;
    for (const Payment &p : e.payments)
        paid[p.memberId] += p.amount;
    out.net.reserve(out.shares.size() + paid.size());
    for (const auto &[id, share] : out.shares)
        out.net.appendNew(id, paid.value(id) - share);
    for (const auto &[id, amount] : paid)
        if (!out.shares.contains(id))
            out.net.appendNew(id, amount);
    return out;
}

} // namespace tl::split
