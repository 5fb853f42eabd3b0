#include "tl_split/expense_allocator.h"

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

void validate(const SplitExpense &e, const Decimal &base)
{
    if (e.participantIds.isEmpty())
        refuse(msg::splitsNoParticipants());
    if (QSet<QString>(e.participantIds.begin(), e.participantIds.end()).size() != e.participantIds.size())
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

MemberMap<Fraction> startAtZero(const QStringList &ids)
{
    MemberMap<Fraction> out;
    out.reserve(ids.size() + 1);
    for (const QString &id : ids)
        out.insert(id, Fraction());
    return out;
}

MemberMap<Fraction> baseShares(const SplitExpense &e, const Fraction &base)
{
    const QStringList &ids = e.participantIds;
    MemberMap<Fraction> out;
    out.reserve(ids.size() + 1);
    switch (e.method) {
    case SplitMethod::equal: {
        const Fraction each = base / Fraction(ids.size(), 1);
        for (const QString &id : ids)
            out.insert(id, each);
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
        const Fraction perWeight = base / Fraction(sum);
        for (const QString &id : ids)
            out.insert(id, perWeight * Fraction(*e.weights.find(id)));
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
        const Fraction perCent = base / Fraction(100, 1);
        for (const QString &id : ids)
            out.insert(id, perCent * Fraction(*e.percentages.find(id)));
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
            out.insert(id, Fraction(*e.exactShares.find(id)));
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
        out = startAtZero(ids);
        for (const ExpenseItem &item : e.items) {
            const QStringList &assignees = item.assignedMemberIds.isEmpty() ? ids : item.assignedMemberIds;
            const Fraction each = Fraction(item.amount) / Fraction(assignees.size(), 1);
            for (const QString &id : assignees) {
                Fraction *share = out.find(id);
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
void spreadEqually(MemberMap<Fraction> &running, const Fraction &amount, const QStringList &ids)
{
    const Fraction each = amount / Fraction(ids.size(), 1);
    for (const QString &id : ids)
        running[id] += each;
}

void allocateAdjustment(MemberMap<Fraction> &running, const SplitExpense &e, const Adjustment &a,
    const MemberMap<Fraction> &base, const Fraction &baseTotal)
{
    const Fraction amount(a.signedAmount());
    switch (a.allocation) {
    case AdjustmentAllocation::proportional:
        if (baseTotal.isZero()) {
            spreadEqually(running, amount, e.participantIds);
            return;
        }
        {
            const Fraction ratio = amount / baseTotal;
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
        const Fraction ratio = amount / Fraction(e.total);
        for (const Payment &p : e.payments)
            running[p.memberId] += ratio * Fraction(p.amount);
        return;
    }
    }
}

} // namespace

MemberMap<Decimal> allocateMinorUnitsExactly(
    const MemberMap<Fraction> &shares, int digits, const Decimal &total)
{
    if (shares.isEmpty()) {
        if (total.isZero())
            return {};
        refuse(msg::splitsAllocateAcrossNobody(total.toString()));
    }
    const Decimal &scale = powerOfTen(digits);
    const Decimal target = total * scale;
    if (!target.isInteger())
        refuse(msg::splitsTooManyDigits(total.toString(), clampDecimalPlaces(digits)));

    struct Member {
        qsizetype index;
        Decimal units;
        Fraction remainder;
    };
    std::vector<Member> members;
    members.reserve(std::size_t(shares.size()));
    const Fraction fractionScale(scale);
    Decimal unitSum;
    qsizetype index = 0;
    for (const auto &[id, share] : shares) {
        const Fraction scaled = share * fractionScale;
        Decimal units = scaled.truncated(0);
        if (scaled.signum() < 0 && !scaled.isInteger())
            units -= Decimal(1);
        unitSum += units;
        members.push_back({index++, units, scaled - Fraction(units)});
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
    const Decimal &unit = tenthPower(digits);
    for (const Member &m : members)
        out.insert(entries[m.index].first, m.units * unit);
    return out;
}

ExpenseAllocation allocate(const SplitExpense &e)
{
    const Decimal baseAmount = e.baseAmount();
    validate(e, baseAmount);
    const Fraction base(baseAmount);
    const MemberMap<Fraction> shares = baseShares(e, base);
    MemberMap<Fraction> running = shares;
    for (const Adjustment &a : e.adjustments)
        allocateAdjustment(running, e, a, shares, base);

    ExpenseAllocation out;
    out.shares = allocateMinorUnitsExactly(running, e.minorUnitDigits, e.total);

    MemberMap<Decimal> paid;
    for (const Payment &p : e.payments)
        paid[p.memberId] += p.amount;
    out.net.reserve(out.shares.size() + paid.size());
    for (const auto &[id, share] : out.shares)
        out.net.insert(id, paid.value(id) - share);
    for (const auto &[id, amount] : paid)
        if (!out.shares.contains(id))
            out.net.insert(id, amount);
    return out;
}

} // namespace tl::split
