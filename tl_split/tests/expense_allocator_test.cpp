/*
 * Checks how one expense is divided: validation first, then the base shares by the split method,
 * then the adjustments, and one rounding to minor units at the end. Expected shares and nets are
 * compared as text, which covers the order of members as well as their amounts. The allocation
 * also exists as an integer path and a fraction path, and both are called directly here to show
 * that they agree and that the integer path steps aside for input it cannot take. The rounding
 * rule has a test of its own with hand-made fractions.
 */
#include "tl_split/expense_allocator.h"

#include "split_test_support.h"

#include <gtest/gtest.h>

namespace tl::split {
namespace {

using namespace test;

// The ids are in ascending order, so the member who wins a tie, ann, also stands first.
const QStringList kThree {QStringLiteral("ann"), QStringLiteral("bob"), kMe};

TEST(ExpenseAllocator, ValidationRefusesInTheOrderOfItsChecksWithItsSentences)
{
    // Each call starts from a fresh valid expense and breaks one thing, so the sentence returned
    // belongs to that change alone. An allocation that succeeds gives an empty string.
    const auto with = [](auto change) {
        SplitExpense e = expense("10", kThree);
        change(e);
        return failureOf([&] { (void)allocate(e); });
    };
    const auto adjust
        = [](AdjustmentKind kind, const char *amount, AdjustmentAllocation how = {}, QStringList ids = {}) {
              return Adjustment {kind, dec(amount), how, ids};
          };
    EXPECT_EQ(with([](SplitExpense &e) { e.participantIds.clear(); }),
        q("an expense needs at least one participant"));
    EXPECT_EQ(with([](SplitExpense &e) { e.participantIds.append(QStringLiteral("ann")); }),
        q("duplicate participant ids"));
    EXPECT_EQ(with([](SplitExpense &e) {
        // The payments are cleared too, because the helper's payment of 10 would not match a total
        // of 0; without payments the total is the only fault left.
        e.total = dec("0");
        e.payments.clear();
    }),
        q("total must be positive, got 0"));
    EXPECT_EQ(with([](SplitExpense &e) {
        e.payments = {{kMe, dec("4.5")}, {QStringLiteral("ann"), dec("5")}};
    }),
        q("payments (Σ=9.5) must sum to the total (10)"));
    EXPECT_EQ(with([&](SplitExpense &e) { e.adjustments = {adjust(AdjustmentKind::tax, "12.5")}; }),
        q("adjustments exceed the total: base would be -2.5"));
    // A tip of -1 would make the base 11, so the check on the base does not catch it and the sign
    // needs a check of its own.
    EXPECT_EQ(with([&](SplitExpense &e) { e.adjustments = {adjust(AdjustmentKind::tip, "-1")}; }),
        q("adjustment amounts are positive; use kind=discount to subtract"));
    EXPECT_EQ(with([&](SplitExpense &e) {
        e.adjustments = {adjust(AdjustmentKind::fee, "1", AdjustmentAllocation::specificMembers)};
    }),
        q("specificMembers allocation needs memberIds"));
    EXPECT_EQ(with([&](SplitExpense &e) {
        e.adjustments = {adjust(AdjustmentKind::fee, "1", AdjustmentAllocation::specificMembers, {"cy"})};
    }),
        q("specific members must be participants"));
    // A base of exactly 0 and an adjustment of 0 pass.
    EXPECT_EQ(with([&](SplitExpense &e) {
        e.adjustments = {adjust(AdjustmentKind::tax, "10"), adjust(AdjustmentKind::tip, "0")};
    }),
        QString());
}

TEST(ExpenseAllocator, EachMethodDividesTheBaseAndRoundsOnceToTheTotal)
{
    // The three maps belong to one method each; a case fills just the one its method reads and
    // leaves the others empty.
    const struct {
        const char *name;
        const char *total;
        SplitMethod method;
        MemberMap<Decimal> weights, percentages, exact;
        const char *shares;
    } cases[] = {
        {"thirds", "10", SplitMethod::equal, {}, {}, {}, "ann=3.34 bob=3.33 me=3.33"},
        {"weights", "100", SplitMethod::weights, {{"ann", 1}, {"bob", 1}, {kMe, 2}}, {}, {},
            "ann=25 bob=25 me=50"},
        {"zero weight", "100", SplitMethod::weights, {{"ann", 0}, {"bob", 3}, {kMe, 0}}, {}, {},
            "ann=0 bob=100 me=0"},
        {"percentages", "10", SplitMethod::percentage, {},
            {{"ann", dec("33.3")}, {"bob", dec("33.3")}, {kMe, dec("33.4")}}, {},
            "ann=3.33 bob=3.33 me=3.34"},
        {"negative percentage", "10", SplitMethod::percentage, {}, {{"ann", 150}, {"bob", -50}, {kMe, 0}}, {},
            "ann=15 bob=-5 me=0"},
        {"exact", "10", SplitMethod::exact, {}, {}, {{"ann", dec("2.5")}, {"bob", dec("7.5")}, {kMe, 0}},
            "ann=2.5 bob=7.5 me=0"},
    };
    for (const auto &c : cases) {
        // With thirds, each member is due 333.33 cents. The floors add up to 999, and the one cent
        // left goes to ann as the smallest id among equal remainders. A member with weight 0 still
        // gets an entry of 0 and does not drop out of the map.
        SplitExpense e = expense(c.total, kThree, c.method);
        e.weights = c.weights;
        e.percentages = c.percentages;
        e.exactShares = c.exact;
        EXPECT_EQ(text(allocate(e).shares), q(c.shares)) << c.name;
    }
}

TEST(ExpenseAllocator, MethodsRefuseMissingOrInconsistentInput)
{
    const auto refusal = [](SplitMethod method, auto change) {
        SplitExpense e = expense("100", {QStringLiteral("ann"), QStringLiteral("bob")}, method);
        change(e);
        return failureOf([&] { (void)allocate(e); });
    };
    EXPECT_EQ(refusal(SplitMethod::weights,
                  [](SplitExpense &e) {
                      e.weights = {{"ann", 1}};
                  }),
        q("weights method needs a non-negative weight for bob"));
    EXPECT_EQ(refusal(SplitMethod::weights,
                  [](SplitExpense &e) {
                      // A missing weight and a negative one are refused with the same sentence.
                      e.weights = {{"ann", 1}, {"bob", -1}};
                  }),
        q("weights method needs a non-negative weight for bob"));
    EXPECT_EQ(refusal(SplitMethod::weights,
                  [](SplitExpense &e) {
                      // Each weight is valid by itself here, but with a sum of 0 there are no
                      // proportions to divide by.
                      e.weights = {{"ann", 0}, {"bob", 0}};
                  }),
        q("weights must not all be zero"));
    EXPECT_EQ(refusal(SplitMethod::percentage,
                  [](SplitExpense &e) {
                      e.percentages = {{"bob", 50}};
                  }),
        q("percentage method needs a value for ann"));
    EXPECT_EQ(refusal(SplitMethod::percentage,
                  [](SplitExpense &e) {
                      e.percentages = {{"ann", 50}, {"bob", dec("49.99")}};
                  }),
        q("percentages must sum to exactly 100, got 99.99"));
    EXPECT_EQ(refusal(SplitMethod::exact,
                  [](SplitExpense &e) {
                      e.exactShares = {{"ann", 100}};
                  }),
        q("exact method needs a share for bob"));
    // Exact shares add up to the base, not the total.
    EXPECT_EQ(refusal(SplitMethod::exact,
                  [](SplitExpense &e) {
                      // The shares match the total of 100, but the tax of 8 leaves a base of 92,
                      // and that is the figure they are held against.
                      e.exactShares = {{"ann", 60}, {"bob", 40}};
                      e.adjustments = {{AdjustmentKind::tax, dec("8")}};
                  }),
        q("exact shares (Σ=100) must equal the base amount (92)"));
    EXPECT_EQ(refusal(SplitMethod::items, [](SplitExpense &) {}), q("items method needs at least one item"));
    EXPECT_EQ(refusal(SplitMethod::items,
                  [](SplitExpense &e) {
                      e.items = {{"i1", dec("60")}};
                  }),
        q("items (Σ=60) must equal the base amount (100)"));
    EXPECT_EQ(refusal(SplitMethod::items,
                  [](SplitExpense &e) {
                      // The amounts add up to the base, so the sum check passes and the check of
                      // the assignees is reached.
                      e.items = {{"i1", dec("60"), {}, {"ann"}}, {"i2", dec("40"), {}, {"cy"}}};
                  }),
        q("item i2 is assigned to a non-participant"));
}

TEST(ExpenseAllocator, ItemsGoToTheirAssigneesAndUnassignedOnesToEveryone)
{
    SplitExpense e = expense("100", kThree, SplitMethod::items);
    // Ann and bob get 30 each from i1, and i2 gives all three 13.333…. Rounding happens after the
    // items are summed: the floors 43.33, 43.33 and 13.33 leave one cent, which ann wins on the
    // tie.
    e.items = {{"i1", dec("60"), q("pizza"), {"ann", "bob"}}, {"i2", dec("40")}};
    EXPECT_EQ(text(allocate(e).shares), q("ann=43.34 bob=43.33 me=13.33"));
}

TEST(ExpenseAllocator, AdjustmentsSpreadByTheirAllocationOverTheBaseShares)
{
    // The expense is taken by value, so one base expense can serve several cases without keeping
    // the adjustments of the last.
    const auto shares = [](SplitExpense e, QList<Adjustment> adjustments) {
        e.adjustments = std::move(adjustments);
        return text(allocate(e).shares);
    };
    SplitExpense exact = expense("110", {"ann", "bob"}, SplitMethod::exact);
    exact.exactShares = {{"ann", 60}, {"bob", 40}};
    EXPECT_EQ(shares(exact, {{AdjustmentKind::tip, dec("10")}}), q("ann=66 bob=44"));
    // Proportions come from the base shares, never from ones an earlier
    // adjustment already moved.
    exact.total = dec("120");
    // The payments must follow the new total, or validation would refuse the expense before it
    // gets to the adjustments.
    exact.payments = {{kMe, dec("120")}};
    // Bob has 40 + 10 from the fee and 4 from the tip, as the tip is divided 60:40. Dividing it by
    // the moved shares, 60:50, would give ann 65.45 and bob 54.55.
    EXPECT_EQ(shares(exact,
                  {{AdjustmentKind::fee, dec("10"), AdjustmentAllocation::specificMembers, {"bob"}},
                      {AdjustmentKind::tip, dec("10")}}),
        q("ann=66 bob=54"));

    // A discount lowers each share; base 100 for a total of 90.
    EXPECT_EQ(
        shares(expense("90", {"ann", "bob"}), {{AdjustmentKind::discount, dec("10")}}), q("ann=45 bob=45"));
    // The base shares are 50 each, and the whole discount comes off ann's.
    EXPECT_EQ(shares(expense("90", {"ann", "bob"}),
                  {{AdjustmentKind::discount, dec("10"), AdjustmentAllocation::specificMembers, {"ann"}}}),
        q("ann=40 bob=50"));
    EXPECT_EQ(shares(expense("13", {"ann", "bob", "cy"}),
                  {{AdjustmentKind::tax, dec("1"), AdjustmentAllocation::equal}}),
        q("ann=4.34 bob=4.33 cy=4.33"));

    // A payer outside the participants takes the absorbed fee and comes last.
    SplitExpense absorbed = expense("12", {"ann", "bob"}, SplitMethod::equal, QStringLiteral("dan"));
    const ExpenseAllocation a = [&] {
        // The fee leaves a base of 10 for ann and bob. Dan paid 12 and owes only the 2 he absorbs,
        // so his net is 10.
        absorbed.adjustments = {{AdjustmentKind::fee, dec("2"), AdjustmentAllocation::payerAbsorbs}};
        return allocate(absorbed);
    }();
    EXPECT_EQ(text(a.shares), q("ann=5 bob=5 dan=2"));
    EXPECT_EQ(text(a.net), q("ann=-5 bob=-5 dan=10"));

    // A zero base spreads a proportional adjustment equally.
    EXPECT_EQ(shares(expense("3", {"ann", "bob"}),
                  {{AdjustmentKind::discount, dec("0")}, {AdjustmentKind::tax, dec("3")}}),
        q("ann=1.5 bob=1.5"));
}

TEST(ExpenseAllocator, NetIsPaidMinusOwedWithPayersOutsideTheSharesLast)
{
    SplitExpense e = expense("30", {"ann", "bob"});
    // Each share is 15. Ann's own payment of 10 leaves her 5 behind, and me owes nothing, so the
    // whole 20 is credit.
    e.payments = {{kMe, dec("20")}, {"ann", dec("10")}};
    EXPECT_EQ(text(allocate(e).net), q("ann=-5 bob=-15 me=20"));
}

TEST(ExpenseAllocator, RoundsToTheCurrencysOwnDigits)
{
    EXPECT_EQ(text(allocate(expense("1000", kThree, SplitMethod::equal, kMe, 0)).shares),
        q("ann=334 bob=333 me=333"));
    EXPECT_EQ(text(allocate(expense("10", kThree, SplitMethod::equal, kMe, 3)).shares),
        q("ann=3.334 bob=3.333 me=3.333"));
    // Paid in full, but finer than the currency: refused by the rounding.
    EXPECT_EQ(failureOf([] { (void)allocate(expense("10.005", kThree)); }),
        q("total 10.005 has more than 2 minor-unit digits"));
}

// Amounts past 64 bits take GMP's fractions; the rule and its result are the same.
TEST(ExpenseAllocator, AmountsBeyondSixtyFourBitsFollowTheSameRule)
{
    EXPECT_EQ(text(allocate(expense("10000000000000000000000", kThree)).shares),
        q("ann=3333333333333333333333.34 bob=3333333333333333333333.33 me=3333333333333333333333.33"));
    // Only the ratio of the weights matters: 1:1:0 gives 50 each, however small the numbers are.
    SplitExpense weights = expense("100", kThree, SplitMethod::weights);
    weights.weights
        = {{"ann", dec("0.000000000000000000001")}, {"bob", dec("0.000000000000000000001")}, {kMe, 0}};
    EXPECT_EQ(text(allocate(weights).shares), q("ann=50 bob=50 me=0"));
}

// The integer path must give the fraction path's result exactly: every
// method, every allocation of an adjustment, odd remainders and the ties
// between them, payers outside the shares.
TEST(ExpenseAllocator, IntegerPathEqualsTheFractionPath)
{
    using A = AdjustmentAllocation;
    using K = AdjustmentKind;
    // The helper's default payer, me, is not among the five, so a case that keeps it also covers a
    // payer without a share.
    const QStringList five {"eve", "dan", "cy", "bob", "ann"}; // ties resolve against this order
    struct Case {
        const char *name;
        SplitExpense e;
    };
    QList<Case> cases;
    const auto add = [&](const char *name, SplitExpense e) { cases.append({name, std::move(e)}); };

    // Each is due 1.4 cents. The floors use up five, and the two left go to ann and bob, who stand
    // last in the list but have the smallest ids.
    add("equal, seven cents over five", expense("0.07", five));
    add("weights with odd remainders", [&] {
        SplitExpense e = expense("100.01", five, SplitMethod::weights);
        e.weights = {{"ann", 3}, {"bob", dec("1.5")}, {"cy", 7}, {"dan", 0}, {"eve", dec("0.25")}};
        e.adjustments = {{K::tax, dec("7.77")}, {K::tip, dec("3.01"), A::equal}};
        return e;
    }());
    add("weights written out of order", [&] {
        SplitExpense e = expense("10", five, SplitMethod::weights);
        // The map's order differs from the participants', so a weight has to be found by its id
        // and not by its position.
        e.weights = {{"ann", 1}, {"eve", 2}, {"cy", 3}, {"bob", 1}, {"dan", 2}};
        return e;
    }());
    add("weights and members in the participants' order, in text of their own", [&] {
        SplitExpense e = expense("10.03", five, SplitMethod::weights);
        // Here the positions do match, but the ids are equal text in separate buffers, so
        // comparing addresses alone would miss them.
        e.weights = {{"eve", 1}, {"dan", 2}, {"cy", 3}, {"bob", 1}, {"ann", 2}};
        e.adjustments = {{K::fee, dec("0.05"), A::specificMembers, {"dan", "cy", "ann"}}};
        return e;
    }());
    add("percentages with a proportional tax", [&] {
        SplitExpense e = expense("19.99", five, SplitMethod::percentage);
        // The values add up to exactly 100. Ann's 0.001 percent comes to far less than a cent, so
        // her share depends wholly on the rounding.
        e.percentages = {{"eve", dec("12.5")}, {"dan", dec("37.5")}, {"cy", 20}, {"bob", dec("29.999")},
            {"ann", dec("0.001")}};
        e.adjustments = {{K::tax, dec("1.23")}};
        return e;
    }());
    add("negative percentage and a discount", [&] {
        SplitExpense e = expense("10", {"ann", "bob"}, SplitMethod::percentage);
        // The base is 10.03, so the base shares are 15.045 and -5.015. The discount follows their
        // sign: it takes 0.045 from ann and adds 0.015 to bob, which ends at 15 and -5.
        e.percentages = {{"ann", 150}, {"bob", -50}};
        e.adjustments = {{K::discount, dec("0.03")}};
        return e;
    }());
    add("exact shares with proportional and specific adjustments", [&] {
        SplitExpense e = expense("33.34", five, SplitMethod::exact);
        e.exactShares = {{"eve", dec("10.01")}, {"dan", dec("0")}, {"cy", dec("3.33")}, {"bob", dec("7.77")},
            {"ann", dec("10")}};
        // The base is 33.34 - 1.11 - 1.12 = 31.11, which the exact shares must reach. Cy is listed
        // twice for the fee, so both paths must treat a repeated member alike.
        e.adjustments
            = {{K::tax, dec("1.11")}, {K::fee, dec("1.12"), A::specificMembers, {"cy", "cy", "ann"}}};
        return e;
    }());
    add("items with shared and single assignees", [&] {
        SplitExpense e = expense("50.05", five, SplitMethod::items);
        // Three assignees get 6.67 each from i1 with nothing over, while i2 gives all five 6.006,
        // so the odd fractions come from the unassigned item.
        e.items = {{"i1", dec("20.01"), {}, {"ann", "bob", "cy"}}, {"i2", dec("30.03")}};
        e.adjustments = {{K::tip, dec("0.01"), A::equal}};
        return e;
    }());
    add("two payers, one outside, absorbing a fee", [&] {
        SplitExpense e = expense("10.01", five);
        // Zed pays twice, 3.33 and 0.68, and is no participant; both payments must meet in one net
        // entry.
        e.payments = {{"zed", dec("3.33")}, {"ann", dec("6")}, {"zed", dec("0.68")}};
        e.adjustments = {{K::fee, dec("0.97"), A::payerAbsorbs}, {K::discount, dec("0.5"), A::equal}};
        return e;
    }());
    add("payer outside without a share", [&] {
        // Zed pays everything and absorbs nothing, so zed belongs in the net but not in the
        // shares.
        SplitExpense e = expense("1", five, SplitMethod::equal, QStringLiteral("zed"));
        e.adjustments = {{K::tip, dec("0.1"), A::specificMembers, {"eve"}}};
        return e;
    }());
    add("zero base spreads proportionally equal", [&] {
        SplitExpense e = expense("0.05", five, SplitMethod::weights);
        e.weights = {{"ann", 1}, {"bob", 1}, {"cy", 1}, {"dan", 1}, {"eve", 1}};
        // The tax equals the total, which leaves a base of 0. The weights then have nothing to
        // scale, and each member takes one cent.
        e.adjustments = {{K::tax, dec("0.05")}};
        return e;
    }());
    add("no minor units", expense("1001", five, SplitMethod::equal, kMe, 0));
    add("three digits and finer payments", [&] {
        SplitExpense e = expense("10.001", five, SplitMethod::equal, kMe, 3);
        // The payments are finer than the currency's three digits, though their sum is not. Net is
        // paid minus owed, so these fourth decimals have to survive in it: me ends at 5.0015.
        e.payments = {{kMe, dec("5.0015")}, {"ann", dec("4.9995")}};
        return e;
    }());
    add("large amounts", expense("9000000000000.01", five));
    add("equal with two proportional adjustments, a discount and two equal tips", [&] {
        SplitExpense e = expense("20.03", five);
        // Equal base shares make every adjustment here fall equally too, so each member is due a
        // fifth of the total, 400.6 cents. The three cents left after flooring go to ann, bob and
        // cy.
        e.adjustments = {{K::tax, dec("1.07")}, {K::tip, dec("0.33"), A::equal}, {K::discount, dec("0.49")},
            {K::fee, dec("0.02")}, {K::tip, dec("0.04"), A::equal}};
        return e;
    }());
    add("negative percentage with proportional and equal adjustments", [&] {
        SplitExpense e = expense("10.01", {"ann", "bob", "cy"}, SplitMethod::percentage);
        e.percentages = {{"ann", 130}, {"bob", -40}, {"cy", 10}};
        // The base is 9.30. In cents the final shares are 1296.47, -396.73 and 101.27, floored to
        // 1296, -397 and 101. The one cent left goes to ann's larger remainder: 12.97, -3.97 and
        // 1.01.
        e.adjustments = {{K::tax, dec("0.77")}, {K::tip, dec("0.05"), A::equal}, {K::discount, dec("0.11")}};
        return e;
    }());
    add("proportional over a base of nothing beside an equal tip", [&] {
        SplitExpense e = expense("0.11", five);
        // Tax and tip together make up the total, so the base is 0. Each member is due 1.4 + 0.8 =
        // 2.2 cents, and the single cent left goes to ann.
        e.adjustments = {{K::tax, dec("0.07")}, {K::tip, dec("0.04"), A::equal}};
        return e;
    }());

    // Ids alike for their first units, one the start of another, one past
    // ASCII and one past the basic plane, all tied across the cut.
    add("long ids tied across the cut", [&] {
        // The last two ids test the kind of comparison. By UTF-16 units the emoji begins with
        // 0xD83D and sorts below 0xFF21; by code points it sorts above. The two paths must use the
        // same order.
        const QStringList ids {QStringLiteral("member-10"), QStringLiteral("member-1"),
            QStringLiteral("member-02"), QString::fromUtf8("membér-00"), QStringLiteral("member-0"),
            QStringLiteral("member-100"), QString::fromUtf8("member-\uFF21"),
            QString::fromUtf8("member-\U0001F600")};
        SplitExpense e = expense("1.05", ids);
        // The base of 1.02 gives each of the eight 12.75 cents, and the tip adds one whole cent to
        // three of them. All remainders are therefore 0.75, and with six cents left the id order
        // decides which two members go without.
        e.adjustments = {{K::tip, dec("0.03"), A::specificMembers, {ids[5], ids[6], ids[7]}}};
        return e;
    }());

    // A sweep of the bench's own shape at many totals and weights.
    for (int i = 0; i < 60; ++i) {
        SplitExpense e = expense("0", five, i % 3 == 0 ? SplitMethod::equal : SplitMethod::weights);
        // The product is taken modulo 20000 before the rest, so the totals jump about: 3.01,
        // 82.20, 161.39, 40.58. The added 3 keeps the base positive, as the adjustments below come
        // to 1.11 net.
        e.total = Decimal(1 + i * 7919 % 20000) * dec("0.01") + Decimal(3);
        // The payer moves through the five, and the payment is set after the total because the two
        // must be equal.
        e.payments = {{five[i % 5], e.total}};
        // Five neighbouring values modulo 4 can't all be 0, so no round runs into the refusal of
        // all-zero weights.
        for (qsizetype m = 0; m < five.size(); ++m)
            e.weights.insert(five[m], Decimal((m + i) % 4));
        e.adjustments = {{K::tax, dec("0.17")}, {K::tip, dec("0.05"), A::equal},
            {K::discount, dec("0.10"), A::specificMembers, {"bob", "cy", "dan"}},
            {K::fee, dec("0.99"), A::payerAbsorbs}};
        add("sweep", std::move(e));
    }

    for (const Case &c : cases) {
        const std::optional<ExpenseAllocation> quick = detail::allocateInMinorUnits(c.e);
        // An assertion and not an expectation, because the result is dereferenced below. It also
        // fails the test if the integer path declines a case, which would otherwise go unnoticed
        // behind the fallback.
        ASSERT_TRUE(quick) << c.name;
        const ExpenseAllocation exact = detail::allocateWithFractions(c.e);
        EXPECT_EQ(text(quick->shares), text(exact.shares)) << c.name;
        EXPECT_EQ(text(quick->net), text(exact.net)) << c.name;
    }
}

// What the integer path cannot take it leaves to the fraction path, which
// gives the answer or the sentence.
TEST(ExpenseAllocator, IntegerPathLeavesRefusalsAndWideValuesToFractions)
{
    const auto left = [](SplitExpense e) { return !detail::allocateInMinorUnits(e).has_value(); };
    EXPECT_TRUE(left(expense("10000000000000000000000", kThree)));
    // In cents this is 9223372036854775807, the largest signed 64-bit number, so even a total that
    // just fits is left to the fractions.
    EXPECT_TRUE(left(expense("92233720368547758.07", kThree)));
    EXPECT_TRUE(left(expense("10.005", kThree)));
    EXPECT_TRUE(left(expense("10", {"ann", "ann"})));
    SplitExpense tiny = expense("100", kThree, SplitMethod::weights);
    // On a common whole-number scale bob's 1 would become 10 to the power of 21, past 64 bits,
    // although the total itself is small.
    tiny.weights = {{"ann", dec("0.000000000000000000001")}, {"bob", 1}, {kMe, 0}};
    EXPECT_TRUE(left(tiny));
    SplitExpense outsider = expense("10", kThree);
    // The integer path reports no reason of its own; allocate gives the sentence about specific
    // members.
    outsider.adjustments = {{AdjustmentKind::tip, dec("1"), AdjustmentAllocation::specificMembers, {"cy"}}};
    EXPECT_TRUE(left(outsider));
}

// Ids that look alike at their ends are still different members, and a
// repeat is found however far apart its two places are.
TEST(ExpenseAllocator, DuplicateParticipantsAreTheSameTextOnly)
{
    // Three ids have the same length, first letter and last two letters, and differ only in the
    // second.
    const SplitExpense alike = expense("10", {"axyb", "aayb", "azyb", kMe});
    const std::optional<ExpenseAllocation> quick = detail::allocateInMinorUnits(alike);
    ASSERT_TRUE(quick);
    EXPECT_EQ(quick->shares.size(), 4);

    for (const int size : {12, 32, 40}) {
        QStringList ids;
        for (int i = 0; i < size; ++i)
            ids.append(QStringLiteral("m%1").arg(i, 2, 10, QLatin1Char('0')));
        SplitExpense e = expense("10", ids);
        EXPECT_EQ(allocate(e).shares.size(), size);
        // The same text in its own buffer.
        e.participantIds.last() = QStringLiteral("m0") + QStringLiteral("3");
        EXPECT_FALSE(detail::allocateInMinorUnits(e).has_value()) << size;
        EXPECT_EQ(failureOf([&] { (void)allocate(e); }), q("duplicate participant ids")) << size;
    }

    // Longer ids: the same last characters alone are not a repeat, the same
    // text in another buffer is.
    SplitExpense longer = expense("10", {"first-payer", "other-payer", "participant-0042", kMe});
    EXPECT_EQ(allocate(longer).shares.size(), 4);
    longer.participantIds.append(QStringLiteral("participant-") + QStringLiteral("0042"));
    EXPECT_FALSE(detail::allocateInMinorUnits(longer).has_value());
    EXPECT_EQ(failureOf([&] { (void)allocate(longer); }), q("duplicate participant ids"));
}

TEST(LargestRemainder, FloorsHandsOutByRemainderAndKeepsInputOrder)
{
    const auto round = [](MemberMap<Fraction> shares, int digits, const char *total) {
        return text(allocateMinorUnitsExactly(shares, digits, dec(total)));
    };
    // Ties go to the smaller id whatever the input order.
    EXPECT_EQ(round({{"me", Fraction(1, 3)}, {"bob", Fraction(1, 3)}, {"ann", Fraction(1, 3)}}, 2, "1"),
        q("me=0.33 bob=0.33 ann=0.34"));
    // -0.005 is -0.5 units: floored to -1 with a remainder of 0.5, which wins
    // the one unit to hand out over the other's 0.25.
    EXPECT_EQ(
        round({{"a", Fraction(-5, 1000)}, {"b", Fraction(1005, 100) + Fraction(25, 10000)}}, 2, "10.05"),
        q("a=0 b=10.05"));
    // Nobody sharing nothing is fine and gives an empty map; only an amount without members is
    // refused.
    EXPECT_EQ(round({}, 2, "0"), QString());
    EXPECT_EQ(failureOf([&] { (void)allocateMinorUnitsExactly({}, 2, dec("1")); }),
        q("cannot allocate 1 across nobody"));
    EXPECT_EQ(failureOf([&] {
        (void)allocateMinorUnitsExactly({{"a", Fraction(1, 1)}}, 2, dec("5"));
    }),
        q("allocation invariant broken: Σexact must equal the target total"));
    // Shares above the target are refused like those below it. Flooring leaves less than one unit
    // per member to hand out, so a wider gap can't be a matter of rounding.
    EXPECT_EQ(failureOf([&] {
        (void)allocateMinorUnitsExactly({{"a", Fraction(6, 1)}}, 2, dec("5"));
    }),
        q("allocation invariant broken: Σexact must equal the target total"));
}

// Whatever the method and adjustments, the shares add up to the total to
// the cent: the invariant the stored expenses rely on.
TEST(ExpenseAllocator, SharesAlwaysAddUpToTheTotal)
{
    const QStringList seven {"a", "b", "c", "d", "e", "f", "g"};
    for (int cents = 1; cents < 400; cents += 7) {
        SplitExpense e = expense("0", seven, SplitMethod::weights);
        e.total = Decimal(cents) * dec("0.01") + Decimal(3);
        // The helper's payment was made for a total of 0 and has to be replaced, or validation
        // would refuse the expense.
        e.payments = {{"a", e.total}};
        for (qsizetype i = 0; i < seven.size(); ++i)
            e.weights.insert(seven[i], Decimal(i + 1));
        // The adjustments come to 0.03 net, so the base is 2.98 at the lowest total, 3.01, and
        // stays positive throughout.
        e.adjustments = {{AdjustmentKind::tax, dec("0.07")},
            {AdjustmentKind::discount, dec("0.05"), AdjustmentAllocation::equal},
            {AdjustmentKind::fee, dec("0.01"), AdjustmentAllocation::specificMembers, {"b", "c", "d"}}};
        Decimal sum;
        for (const auto &[id, share] : allocate(e).shares) {
            sum += share;
            // Without this limit the sum could also come out right with shares finer than a cent.
            EXPECT_LE(share.scale(), 2);
        }
        EXPECT_EQ(sum, e.total) << cents;
    }
}

} // namespace
} // namespace tl::split
