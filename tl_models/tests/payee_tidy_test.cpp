#include "tl_models/legacy_import/payee_tidy.h"

#include <gtest/gtest.h>

namespace tl {
namespace {

QString u8(const char *text)
{
    return QString::fromUtf8(text);
}

TEST(PayeeTidyNames, CleanBankNoiseOffNames)
{
    struct Case {
        const char *name;
        const char *plain;
        const char *aggressive;
    };
    const Case cases[] = {
        {"POS PURCHASE AMAZON MKTPLACE #12345 CARD 1234", "AMAZON MKTPLACE", "AMAZON MKTPLACE"},
        {"SQ *BLUE BOTTLE COFFEE", "BLUE BOTTLE COFFEE", "BLUE BOTTLE COFFEE"},
        {"ACH DEBIT COMCAST REF 9912AB", "COMCAST", "COMCAST"},
        {"Walmart 03/14", "Walmart", "Walmart"},
        {"Kroger 15 Jan", "Kroger", "Kroger"},
        {"XXXX1234 Uber Trip", "Uber Trip", "Uber Trip"},
        {"CHECKCARD 0612 STARBUCKS STORE 1234 SEATTLE WA", "STARBUCKS STORE SEATTLE WA",
            "STARBUCKS STORE SEATTLE"},
        {"12345", "12345", "12345"},
        // Unicode spaces count as spaces; a name left empty keeps its text.
        {"paypal\u00a0*\u2003Netflix\u00a0\u00a0Inc", "Netflix Inc", "Netflix Inc"},
        {"  Joe's   Cafe  ", "Joe's Cafe", "Joe's Cafe"},
        {"#1234", "#1234", "#1234"},
        {"Shell Oil 2024-03-01 \u2014", "Shell Oil", "Shell Oil"},
        {"Visa Authorized on 03/02 Target T-1234 Auth#99X", "Target T-1234", "Target T-1234"},
        {"Two Words AB", "Two Words AB", "Two Words"},
        {"Short AB", "Short AB", "Short AB"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(normalizePayeeName(u8(c.name), false), u8(c.plain)) << c.name;
        EXPECT_EQ(normalizePayeeName(u8(c.name), true), u8(c.aggressive)) << c.name;
    }
}

TEST(PayeeTidyNames, MemosKeepTheOldName)
{
    struct Case {
        const char *memo, *old, *now, *result;
    };
    const Case cases[] = {
        {"monthly", "SQ *JOES", "JOES", "monthly | SQ *JOES"},
        {"", "SQ *JOES", "JOES", "SQ *JOES"},
        {"  ", " SQ *JOES ", "JOES", "SQ *JOES"},
        {" paid SQ *JOES ", "SQ *JOES", "JOES", " paid SQ *JOES "},
        {" kept ", "JOES", "JOES", " kept "},
        {" kept ", "  ", "JOES", " kept "},
    };
    for (const Case &c : cases)
        EXPECT_EQ(tidyMemo(u8(c.memo), u8(c.old), u8(c.now)), u8(c.result)) << c.memo << " / " << c.old;
}

struct GroupCase {
    const char *name;
    PayeeTidyReason reason;
    QList<std::int64_t> payees;
    std::int64_t keep;
    const char *category = "";
};

void expectGroups(const PayeeTidyPlan &plan, const QList<GroupCase> &expected)
{
    ASSERT_EQ(plan.groups.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        const PayeeTidyGroup &g = plan.groups[i];
        EXPECT_EQ(g.name, u8(expected[i].name)) << i;
        EXPECT_EQ(g.reason, expected[i].reason) << i;
        EXPECT_EQ(g.payeeIds, expected[i].payees) << i;
        EXPECT_EQ(g.keepPayeeId, expected[i].keep) << i;
        EXPECT_EQ(g.category, u8(expected[i].category)) << i;
    }
}

TEST(PayeeTidyPlanner, MergesCleanedNamesAndKeepsTheRightPayee)
{
    const QList<TidyPayee> payees {
        {1, u8("Amazon Mktplace"), 3},
        {2, u8("POS PURCHASE AMAZON MKTPLACE #12345"), 9},
        {3, u8("Shell"), 4},
        {4, u8("SHELL"), 4},
        {5, u8("12345"), 1},
        // The busiest names the group, but the payee already carrying that
        // name stays even with fewer transactions.
        {6, u8("Kroger 15 Jan"), 8},
        {7, u8("Kroger"), 2},
        {8, u8("KROGER"), 2},
    };
    const PayeeTidyPlan plan = planPayeeTidy(payees, {});
    expectGroups(plan,
        {
            {"AMAZON MKTPLACE", PayeeTidyReason::normalized, {1, 2}, 2},
            {"Shell", PayeeTidyReason::unchanged, {3, 4}, 3},
            {"12345", PayeeTidyReason::unchanged, {5}, 5},
            {"Kroger", PayeeTidyReason::normalized, {6, 7, 8}, 7},
        });
    EXPECT_EQ(plan.stats, (PayeeTidyStats {8, 4}));
}

TEST(PayeeTidyPlanner, RulesComeFirstAndAreNeverRenamedOrClustered)
{
    const QList<TidyRule> rules {
        {u8(""), u8("Nobody"), u8("Empty")},
        {u8("NFLX"), u8("Netflix"), u8("Entertainment")},
        {u8("nflx"), u8("Later"), u8("Other")},
        {u8("starbucks store"), u8("Starbucks Store Coffee"), u8("")},
    };
    const QList<TidyPayee> payees {
        {1, u8("Netflix"), 1},
        {2, u8("PAYPAL *NFLX.COM 402935"), 5},
        {3, u8("Starbucks Store Seattle"), 2},
        {4, u8("Starbucks Store Portland"), 1},
        {5, u8("Starbucks Store 22 Boise"), 1},
    };
    const PayeeTidyPlan plan = planPayeeTidy(payees, rules, {.approvedClusters = {u8("starbucks store")}});
    // The rule's payee joins the group the clean name opened and names it.
    expectGroups(plan,
        {
            {"Netflix", PayeeTidyReason::rule, {1, 2}, 1, "Entertainment"},
            {"Starbucks Store Coffee", PayeeTidyReason::rule, {3, 4, 5}, 3},
        });
    EXPECT_TRUE(suggestPayeeClusters(plan).isEmpty());
}

TEST(PayeeTidyPlanner, ChangesRecordEveryMemoAndPayeeThatMoves)
{
    const QList<TidyPayee> payees {
        {1, u8("JOES"), 2},
        {2, u8("SQ *JOES"), 3},
        {3, u8("Clean Corner"), 1},
        {4, u8("Lone  Shop"), 1},
    };
    const QList<TidyTransaction> transactions {
        {10, 2, u8("monthly")}, {11, 2, u8("")}, {12, 2, u8("paid SQ *JOES")},
        {13, 1, u8("kept")}, // already on the kept payee, memo unchanged
        {14, 3, u8("")}, {15, 4, u8("")}, // the kept payee is renamed: its memo keeps the old name
        {16, 99, u8("")}, // a payee outside the plan
    };
    const PayeeTidyPlan plan = planPayeeTidy(payees, {}, {.transactions = transactions});
    ASSERT_EQ(plan.groups.size(), 3);
    EXPECT_EQ(plan.groups[0].keepPayeeId, 1);
    EXPECT_EQ(plan.groups[2].name, u8("Lone Shop"));
    const QList<TidyTransactionChange> expected {
        {10, 0, u8("monthly | SQ *JOES")},
        {11, 0, u8("SQ *JOES")},
        {12, 0, u8("paid SQ *JOES")},
        {15, 2, u8("Lone  Shop")},
    };
    EXPECT_EQ(plan.changes, expected);
}

TEST(PayeeTidyPlanner, ACleanListChangesNothing)
{
    const PayeeTidyPlan empty = planPayeeTidy({}, {});
    EXPECT_TRUE(empty.groups.isEmpty());
    EXPECT_EQ(empty.stats, (PayeeTidyStats {0, 0}));

    const PayeeTidyPlan clean = planPayeeTidy({{1, u8("Bakery"), 2}, {2, u8("Garage"), 0}}, {},
        {.transactions = {{1, 1, u8("bread")}, {2, 1, u8("")}}});
    expectGroups(clean,
        {{"Bakery", PayeeTidyReason::unchanged, {1}, 1}, {"Garage", PayeeTidyReason::unchanged, {2}, 2}});
    EXPECT_TRUE(clean.changes.isEmpty());
    EXPECT_EQ(clean.stats, (PayeeTidyStats {2, 2}));
}

TEST(PayeeTidySuggestions, ClusterThreeGroupsOrMoreOnTheirFirstTwoWords)
{
    const QList<TidyPayee> payees {
        {1, u8("Starbucks Store Seattle"), 2},
        {2, u8("Cafe Roma A"), 1},
        {3, u8("starbucks store Portland"), 7},
        {4, u8("Cafe Roma B"), 1},
        {5, u8("Starbucks Store 22 Boise"), 1},
        {6, u8("Solo"), 9},
        {7, u8("Ω Ω one"), 1},
        {8, u8("Ω Ω two"), 1},
        {9, u8("Ω Ω three"), 1},
        {10, u8("Arco Station 1"), 1},
        {11, u8("Arco Station 2"), 1},
        {12, u8("ARCO STATION 3"), 3},
    };
    const PayeeTidyPlan plan = planPayeeTidy(payees, {});
    const QList<PayeeSuggestion> suggestions = suggestPayeeClusters(plan);
    // Keys in order; two Cafe Roma groups are too few, and Greek
    // letters are none of a key.
    const QList<PayeeSuggestion> expected {
        {u8("arco station"), u8("ARCO STATION"),
            {u8("Arco Station 1"), u8("Arco Station 2"), u8("ARCO STATION 3")}, 5},
        {u8("starbucks store"), u8("starbucks store"),
            {u8("Starbucks Store Seattle"), u8("starbucks store Portland"), u8("Starbucks Store 22 Boise")},
            10},
    };
    EXPECT_EQ(suggestions, expected);

    // Approving one key merges its groups where the first stood, under the
    // suggested name; the other cluster stays as it was, with the same key.
    const PayeeTidyPlan approved = planPayeeTidy(payees, {}, {.approvedClusters = {u8("starbucks store")}});
    ASSERT_EQ(approved.groups.size(), plan.groups.size() - 2);
    const PayeeTidyGroup &merged = approved.groups.front();
    EXPECT_EQ(merged.name, u8("starbucks store"));
    EXPECT_EQ(merged.reason, PayeeTidyReason::normalized);
    EXPECT_EQ(merged.payeeIds, (QList<std::int64_t> {1, 3, 5}));
    EXPECT_EQ(merged.transactionCount, 10);
    EXPECT_EQ(merged.keepPayeeId, 3);
    EXPECT_EQ(approved.groups[1].name, u8("Cafe Roma A"));
    EXPECT_EQ(approved.stats, (PayeeTidyStats {12, 10}));
    ASSERT_EQ(suggestPayeeClusters(approved).size(), 1);
    EXPECT_EQ(suggestPayeeClusters(approved).front().key, u8("arco station"));
}

TEST(PayeeTidyRules, ReadOnlyTheImportRulesOfAJsonPayload)
{
    const QString payload = u8(R"({"Accounts": [], "ImportRules": [
        {"SearchString": " netflix ", "Payee": "Netflix", "Category": "Entertainment"},
        {"SearchString": "no payee", "Payee": "  "},
        "not a rule",
        {"SearchString": 7411, "Payee": "Shop"},
        {"SearchString": "x", "Payee": "Y", "Category": true}
    ]})");
    const QList<TidyRule> expected {
        {u8("netflix"), u8("Netflix"), u8("Entertainment")},
        {u8("7411"), u8("Shop"), u8("")},
        {u8("x"), u8("Y"), u8("true")},
    };
    EXPECT_EQ(tidyRulesFromPayload(payload), expected);
    for (const char *other : {"", "<Vintra/>", "[]", R"({"ImportRules": {}})", R"({"importRules": []})"})
        EXPECT_TRUE(tidyRulesFromPayload(u8(other)).isEmpty()) << other;
}

} // namespace
} // namespace tl
