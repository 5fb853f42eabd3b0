// Bill splitting's exact allocation against the same divisions done in int64
// minor units in a bare loop, and the balances of one large group.
//   build-rel/bench/split_bench [rounds]
//
// Each of 10,000 expenses has 12 members, weights or equal shares, a tax,
// a tip, a discount for some and a fee the payer absorbs. The baseline
// works in whole minor units: every division floored, the units left over
// handed out by largest remainder, as the exact path does once at the end.
#include "paired_rounds.h"
#include "tl_split/balance_engine.h"
#include "tl_split/expense_allocator.h"

#include <QCoreApplication>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <vector>

using namespace tl;
using namespace tl::split;
using namespace tl::bench;

namespace {

constexpr int kMembers = 12;

QStringList memberIds()
{
    // The local user is index 0 and person-01 to person-11 follow, so a member's index here is
    // also its index in the bare arrays.
    QStringList ids {kMe};
    for (int i = 1; i < kMembers; ++i)
        ids.append(QStringLiteral("person-%1").arg(i, 2, 10, QLatin1Char('0')));
    return ids;
}

// Builds expense i from its number alone. Main repeats the same formulas in minor units, so a
// change to the total, payer, weights or adjustments must be made in both places or the two sides
// no longer do the same divisions.
SplitExpense expenseNumber(int i, const QStringList &ids)
{
    SplitExpense e;
    e.uid = QStringLiteral("e%1").arg(i);
    e.currency = QStringLiteral("USD");
    // Totals run from 50.00 to 949.99, well above the adjustments; expense 1 gets 5,000 + 7,919 =
    // 12,919 cents, or 129.19.
    const std::int64_t cents = 5'000 + (i * 7'919) % 90'000;
    e.total = Decimal(cents) * Decimal::parse(std::string_view("0.01"));
    e.payments = {{ids[i % kMembers], e.total}};
    e.participantIds = ids;
    // Odd expenses carry weights from 1 to 4 that shift with i; even ones keep the default method,
    // which the baseline mirrors with weights of 1.
    if (i % 2) {
        e.method = SplitMethod::weights;
        for (int m = 0; m < kMembers; ++m)
            e.weights.insert(ids[m], Decimal(1 + (m + i) % 4));
    }
    e.adjustments = {
        {AdjustmentKind::tax, Decimal::parse(std::string_view("3.17"))},
        {AdjustmentKind::tip, Decimal::parse(std::string_view("4.05")), AdjustmentAllocation::equal},
        {AdjustmentKind::discount, Decimal::parse(std::string_view("1.10")),
            AdjustmentAllocation::specificMembers, {ids[1], ids[2], ids[3]}},
        {AdjustmentKind::fee, Decimal::parse(std::string_view("0.99")), AdjustmentAllocation::payerAbsorbs},
    };
    return e;
}

// The same expense in minor units.
struct BareExpense {
    std::int64_t total;
    int payer;
    std::array<std::int64_t, kMembers> weights;
    std::int64_t tax, tip, discount, fee;
};

// Floors every part of `amount` by weight and hands the leftover units out by
// largest remainder, ties to the lower index.
void spread(std::int64_t amount, const std::int64_t *weights, int count, std::int64_t *into)
{
    // The sum is a divisor, so the weights must not add up to zero. The callers here keep to that:
    // they pass ones, weights of at least 1, or base shares of a positive amount.
    const std::int64_t sum = std::accumulate(weights, weights + count, std::int64_t(0));
    std::array<std::int64_t, kMembers> remainder {};
    std::array<int, kMembers> order {};
    std::int64_t given = 0;
    const std::int64_t sign = amount < 0 ? -1 : 1;
    // Divides the magnitude and puts the sign back afterwards, so a negative amount is split as
    // the mirror of a positive one. For -110 over three equal weights each part is 36 with 2 units
    // left, giving -37, -37 and -36.
    const std::int64_t magnitude = amount * sign;
    for (int m = 0; m < count; ++m) {
        const std::int64_t part = magnitude * weights[m];
        // Adds to the target instead of overwriting it, so callers pass zeroed arrays.
        into[m] += sign * (part / sum);
        given += part / sum;
        remainder[m] = part % sum;
        order[m] = m;
    }
    // The index tie-break makes the order total, so the result does not depend on how std::sort
    // places equal remainders.
    std::sort(order.begin(), order.begin() + count,
        [&](int a, int b) { return remainder[a] != remainder[b] ? remainder[a] > remainder[b] : a < b; });
    // The leftover is the sum of the remainders divided by sum, and each remainder is below sum,
    // so it is less than count and order[k] stays within the filled part.
    for (std::int64_t k = 0; k < magnitude - given; ++k)
        into[order[k]] += sign;
}

std::array<std::int64_t, kMembers> bareAllocate(const BareExpense &e)
{
    std::array<std::int64_t, kMembers> shares {};
    // Takes the adjustments out of the total so that adding them back restores it. Expense 0:
    // 5,000 - 317 - 405 - 99 + 110 = 4,289, split as 358 for the first five members and 357 for
    // the other seven.
    const std::int64_t base = e.total - e.tax - e.tip - e.fee + e.discount;
    spread(base, e.weights.data(), kMembers, shares.data());
    // The tax is weighted by these base shares, copied before the tip, discount or fee can change
    // them.
    std::array<std::int64_t, kMembers> proportional = shares;
    std::array<std::int64_t, kMembers> tax {};
    spread(e.tax, proportional.data(), kMembers, tax.data());
    const std::array<std::int64_t, kMembers> ones = [] {
        std::array<std::int64_t, kMembers> o;
        o.fill(1);
        return o;
    }();
    std::array<std::int64_t, kMembers> tip {};
    spread(e.tip, ones.data(), kMembers, tip.data());
    std::array<std::int64_t, 3> discount {};
    // The discount goes in negated and is spread over three slots, which the loop below shifts by
    // one to reach members 1 to 3, the same ones expenseNumber names.
    spread(-e.discount, ones.data(), 3, discount.data());
    for (int m = 0; m < kMembers; ++m)
        shares[m] += tax[m] + tip[m];
    for (int m = 0; m < 3; ++m)
        shares[1 + m] += discount[m];
    // The payer alone carries the fee. In expense 0, member 0 ends at 358 + 27 + 34 + 99 = 518,
    // and all twelve shares add up to 5,000 again.
    shares[e.payer] += e.fee;
    return shares;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 11;
    const QStringList ids = memberIds();

    constexpr int kExpenses = 10'000;
    QList<SplitExpense> expenses;
    std::vector<BareExpense> bare;
    for (int i = 0; i < kExpenses; ++i) {
        expenses.append(expenseNumber(i, ids));
        BareExpense b {};
        b.total = 5'000 + (i * 7'919) % 90'000;
        b.payer = i % kMembers;
        for (int m = 0; m < kMembers; ++m)
            b.weights[m] = i % 2 ? 1 + (m + i) % 4 : 1;
        // The adjustments of expenseNumber in cents: 3.17, 4.05, 1.10 and 0.99.
        b.tax = 317;
        b.tip = 405;
        b.discount = 110;
        b.fee = 99;
        bare.push_back(b);
    }

    // Collects something from each result, and the exit code reads it at the end, so the compiler
    // cannot drop the measured work as unused.
    std::int64_t sink = 0;
    std::vector<double> exact, minor;
    for (int round = 0; round < rounds; ++round) {
        exact.push_back(millisOf([&] {
            for (const SplitExpense &e : expenses)
                sink += allocate(e).shares.size();
        }));
        minor.push_back(millisOf([&] {
            for (const BareExpense &e : bare)
                sink += bareAllocate(e)[0];
        }));
    }

    // The first half of the expenses as one group, copied before the timing starts.
    const QList<SplitExpense> group = expenses.mid(0, 5'000);
    std::vector<double> balances;
    for (int round = 0; round < rounds; ++round)
        balances.push_back(millisOf([&] { sink += pairBalances(group, {}).size(); }));

    printHeader();
    printRow(
        "allocate 10,000 expenses of 12 members with adjustments", figuresOf(exact), figuresOf(minor), 3.0);
    // This figure is held to a fixed time instead of a baseline, so its row is printed here rather
    // than through printRow.
    const Figures b = figuresOf(balances);
    std::printf("%-58s %9.2f ms ±%4.0f%%  ≤ 50 ms  %s\n", "balances of a group with 5,000 expenses", b.median,
        b.spreadPercent, b.median <= 50 ? "met" : "MISSED");
    return sink == 42 ? 1 : 0;
}
