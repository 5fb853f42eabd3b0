/*
 * Merges duplicate payees by a plan, then takes the merge back, and checks what the database holds
 * after each step. Most tests hand the service a stub planner or a ready-made plan, so that
 * applying and undoing are tested apart from planning; one test runs the real planner with import
 * rules. Applying a plan that changes something writes a journal into the payee_tidy_undo_v1
 * setting, and the undo works from that journal, so it needs an earlier apply. An undo that fails
 * must leave both the journal and the rows as they were.
 */
#include "services_fixture.h"
#include "tl_core/message_ids.h"
#include "tl_data_services/payee_tidy_service.h"
#include "tl_l10n/app_localizations.h"

using namespace tl;
using namespace tl::db;

namespace {

// The tests name payees by literal id, which relies on the insertion order into an empty table: 1
// is ' Shop ', 2 is 'SHOP' and 3 is 'Cafe'. Transaction t1 belongs to payee 1 and t2 to payee 2.
class PayeeTidyTest : public ServicesFixture {
protected:
    PayeeTidyTest()
    {
        account = addAccount(QStringLiteral("A"));
        food = addCategory(QStringLiteral("Food"));
        exec(QStringLiteral("INSERT INTO payees (name) VALUES (' Shop '), ('SHOP'), ('Cafe')"));
        t1 = payeeTx(1, QStringLiteral("a"));
        t2 = payeeTx(2, QStringLiteral("b"));
        exec(QStringLiteral("UPDATE payees SET updated_at = 100"));
        // The schedule uses payee 2, the one the merge hides, so applying has to move it to payee
        // 1 and undoing has to move it back.
        schedule(account, QStringLiteral("payee_id"), QStringLiteral("2"));
    }
    std::int64_t payeeTx(std::int64_t payee, const QString &comment)
    {
        const std::int64_t id = addTx({.account = account, .comment = comment});
        exec(QStringLiteral("UPDATE transactions SET payee_id = ? WHERE id = ?"), {payee, id});
        return id;
    }
    // "Shop" keeps payee 1, hides 2, and moves t2 over with a new comment.
    PayeeTidyPlan mergePlan(
        PayeeTidyReason reason = PayeeTidyReason::normalized, const QString &ruleCategory = {})
    {
        // The closing {3, 2} are the payee counts before and after: three payees become two, since
        // Shop absorbs one and Cafe stays alone.
        return {{{QStringLiteral("Shop"), reason, ruleCategory, {1, 2}, 2, 1},
                    {QStringLiteral("Cafe"), PayeeTidyReason::unchanged, {}, {3}, 0, 3}},
            {{t2, 0, QStringLiteral("b (SHOP)")}}, {3, 2}};
    }
    PayeeTidyService service(const PayeeTidyPlan &plan = {})
    {
        // The plan is captured by value, so it outlives the argument. The lambda also writes to
        // the fixture's fields through this, so the service must not be used after the fixture is
        // gone.
        return PayeeTidyService(db,
            [plan, this](const QList<TidyPayee> &payees, const QList<TidyRule> &, const PayeeTidyOptions &o) {
                seenPayees = payees;
                seenTransactions = o.transactions;
                return plan;
            });
    }
    std::int64_t account = 0, food = 0, t1 = 0, t2 = 0;
    QList<TidyPayee> seenPayees;
    QList<TidyTransaction> seenTransactions;
};

TEST_F(PayeeTidyTest, ThePlannerSeesLiveActivePayeesWithTheirCounts)
{
    exec(QStringLiteral("INSERT INTO payees (name, is_active) VALUES ('Hidden', 0)"));
    (void)service().plan();
    // Four payees exist and the inactive one is left out. ASSERT ends the test on a wrong size,
    // before the indexing below could run past the end.
    ASSERT_EQ(seenPayees.size(), 3);
    EXPECT_EQ(seenPayees[0].transactionCount, 1);
    EXPECT_EQ(seenPayees[2].transactionCount, 0);
    EXPECT_EQ(seenTransactions.size(), 2);
}

// The service as the application makes it: the planner with the import
// rules kept from an import, none when the kept text is no JSON.
TEST_F(PayeeTidyTest, TheRealPlannerTakesTheKeptImportRulesFirst)
{
    PayeeTidyService tidy(db);
    // Set after the service was built, so plan() has to read it at the call. The text is XML, not
    // JSON, so no rule applies and Cafe stays unchanged.
    db.setSetting(QStringLiteral("legacy_import_payload_v1"), QStringLiteral("<Vintra></Vintra>"));
    EXPECT_EQ(tidy.plan().groups.at(1).reason, PayeeTidyReason::unchanged);

    // "caf" has to match "Cafe" regardless of case. The rule then supplies the group's new name
    // and its category.
    db.setSetting(QStringLiteral("legacy_import_payload_v1"),
        QStringLiteral(
            R"({"ImportRules":[{"SearchString":"caf","Payee":"Coffee House","Category":"Food"}]})"));
    const PayeeTidyPlan plan = tidy.plan();
    ASSERT_EQ(plan.groups.size(), 2);
    EXPECT_EQ(plan.groups[0].payeeIds, (QList<std::int64_t> {1, 2}));
    EXPECT_EQ(plan.groups[0].keepPayeeId, 1);
    EXPECT_EQ(plan.groups[1].name, QStringLiteral("Coffee House"));
    ASSERT_EQ(plan.changes.size(), 1);
    // The spelling that disappears is kept in the memo: t2 had the comment "b" and the payee
    // "SHOP". Transaction t1 already has the surviving payee and needs no change.
    EXPECT_EQ(plan.changes[0].memo, QStringLiteral("b | SHOP"));

    EXPECT_EQ(tidy.apply(plan).transactionsUpdated, 1);
    EXPECT_EQ(textAt(QStringLiteral("SELECT name FROM payees WHERE id = 3")), QStringLiteral("Coffee House"));
    EXPECT_EQ(intAt(QStringLiteral("SELECT default_category_id FROM payees WHERE id = 3")), food);
    EXPECT_EQ(transaction(t2).payeeId, 1);
    // Planning again after the apply finds two payees before and two after: the hidden one is no
    // longer seen and nothing is left to merge.
    EXPECT_EQ(tidy.plan().stats, (PayeeTidyStats {2, 2}));
}

TEST_F(PayeeTidyTest, ApplyMergesAndUndoPutsBackWhatTheUserLeftAlone)
{
    PayeeTidyService tidy = service();
    const PayeeTidyOutcome outcome = tidy.apply(mergePlan());
    EXPECT_EQ(outcome.transactionsUpdated, 1);
    // The plan calls the group "Shop", yet a normalized merge leaves the surviving payee's stored
    // name as it was, blanks included.
    EXPECT_EQ(textAt(QStringLiteral("SELECT name FROM payees WHERE id = 1")), QStringLiteral(" Shop "));
    EXPECT_EQ(intAt(QStringLiteral("SELECT is_active FROM payees WHERE id = 2")), 0);
    EXPECT_EQ(transaction(t2).payeeId, 1);
    EXPECT_EQ(transaction(t2).comment, QStringLiteral("b (SHOP)"));
    EXPECT_EQ(intAt(QStringLiteral("SELECT payee_id FROM scheduled_transactions")), 1);
    EXPECT_EQ(tidy.lastTidy()->payeesAfter, 2);

    // The user gives t2 another payee by hand: only its comment comes back.
    exec(QStringLiteral("UPDATE transactions SET payee_id = 3 WHERE id = ?"), {t2});
    // The undo compares each field with what the tidy left there. The payee is now 3 and not 1, so
    // it stays; the comment is still "b (SHOP)" and goes back to "b". That one restored field is
    // enough for t2 to be counted.
    EXPECT_EQ(tidy.undoLast(), 1);
    EXPECT_EQ(transaction(t2).payeeId, 3);
    EXPECT_EQ(transaction(t2).comment, QStringLiteral("b"));
    EXPECT_EQ(intAt(QStringLiteral("SELECT is_active FROM payees WHERE id = 2")), 1);
    EXPECT_EQ(intAt(QStringLiteral("SELECT payee_id FROM scheduled_transactions")), 2);
    try {
        (void)tidy.undoLast();
        // Reached when nothing was thrown; without it a second undo that wrongly succeeds would
        // pass unnoticed.
        ADD_FAILURE();
    } catch (const PayeeTidyUndoError &e) {
        EXPECT_EQ(e.problem(), PayeeTidyUndoProblem::nothingToUndo);
        EXPECT_EQ(tl::AppLocalizationsEn().render(e.message()), QStringLiteral("There is no tidy to undo."));
    }
}

TEST_F(PayeeTidyTest, APlanThatChangesNothingKeepsTheEarlierJournal)
{
    PayeeTidyService tidy = service();
    (void)tidy.apply(mergePlan());
    const std::optional<QString> journal = db.getSetting(QStringLiteral("payee_tidy_undo_v1"));
    // One unchanged group and no transaction changes. If applying this replaced the journal, the
    // merge before it could no longer be undone.
    const PayeeTidyPlan nothing {
        {{QStringLiteral("Cafe"), PayeeTidyReason::unchanged, {}, {3}, 0, 3}}, {}, {3, 3}};
    EXPECT_EQ(tidy.apply(nothing).transactionsUpdated, 0);
    EXPECT_EQ(db.getSetting(QStringLiteral("payee_tidy_undo_v1")), journal);
}

TEST_F(PayeeTidyTest, RuleCategoriesApplyOnlyWhenTheyExist)
{
    PayeeTidyService tidy = service();
    (void)tidy.apply(mergePlan(PayeeTidyReason::rule, QStringLiteral("Missing")));
    // No category is called "Missing", so the payee's default stays unset, which reads as -1 here.
    EXPECT_EQ(intAt(QStringLiteral("SELECT default_category_id FROM payees WHERE id = 1")), -1);
    (void)tidy.undoLast();
    (void)tidy.apply(mergePlan(PayeeTidyReason::rule, QStringLiteral("Food")));
    EXPECT_EQ(intAt(QStringLiteral("SELECT default_category_id FROM payees WHERE id = 1")), food);
}

TEST_F(PayeeTidyTest, AnUndoAfterAHiddenPayeeWasPurgedChangesNothing)
{
    PayeeTidyService tidy = service();
    (void)tidy.apply(mergePlan());
    // With the row gone, t2 can't be given back to payee 2. The undo has to fail as a whole, so
    // t2's comment, which could have been restored, stays too.
    exec(QStringLiteral("DELETE FROM payees WHERE id = 2"));
    const std::optional<QString> journal = db.getSetting(QStringLiteral("payee_tidy_undo_v1"));
    EXPECT_THROW((void)tidy.undoLast(), PayeeTidyUndoError);
    EXPECT_EQ(db.getSetting(QStringLiteral("payee_tidy_undo_v1")), journal);
    EXPECT_EQ(transaction(t2).comment, QStringLiteral("b (SHOP)"));

    // The time in "at" can't be read. Asking for the last tidy then gives an empty result and
    // doesn't throw.
    db.setSetting(QStringLiteral("payee_tidy_undo_v1"), QStringLiteral("{\"at\":\"yesterday\",\"tx\":[]}"));
    EXPECT_FALSE(tidy.lastTidy());
}

TEST_F(PayeeTidyTest, AMisshapenJournalIsADecodingFailureThatChangesNothing)
{
    struct Case {
        const char *journal;
        // The end of the failure's detail text, which gives the path to the bad element: payees[1]
        // means the first entry passed and the second didn't.
        const char *where;
    };
    // An id must be a whole number within range, so "1", 1.5 and 1e300 are all refused. In the tx
    // entry with two nulls, the one at index 1 is accepted and the one at index 3 is not.
    const Case cases[] = {
        {"[1]", "not a JSON object"},
        {"{\"payees\":{}}", "payees is not a list"},
        {"{\"payees\":[5]}", "payees[0] is not an array of 4"},
        {"{\"payees\":[[1,\"A\",true,null],[]]}", "payees[1] is not an array of 4"},
        {"{\"payees\":[[\"1\",\"A\",true,null]]}", "payees[0][0] is not an id"},
        {"{\"payees\":[[1,\"A\",1,null]]}", "payees[0][2] is not true or false"},
        {"{\"tx\":[[1,null,\"a\",null,\"b\"]]}", "tx[0][3] is not an id"},
        {"{\"tx\":[[1,2,3,2,\"b\"]]}", "tx[0][2] is not text"},
        {"{\"sched\":[[1.5,1,2]]}", "sched[0][0] is not an id"},
        {"{\"learn\":[[1e300,1,2]]}", "learn[0][0] is not an id"},
    };
    PayeeTidyService tidy = service();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.journal);
        // A rename the undo would revert, before the misshapen part is met.
        exec(QStringLiteral("UPDATE payees SET name = 'Renamed' WHERE id = 1"));
        db.setSetting(QStringLiteral("payee_tidy_undo_v1"), QString::fromLatin1(c.journal));
        try {
            (void)tidy.undoLast();
            ADD_FAILURE() << "no failure";
        } catch (const PayeeTidyUndoError &e) {
            EXPECT_EQ(e.problem(), PayeeTidyUndoProblem::journalUnreadable);
            EXPECT_EQ(e.reason(), FailureReason::format);
            EXPECT_EQ(e.message(), msg::payeesTidyJournalUnreadable());
            EXPECT_TRUE(e.detail().endsWith(QLatin1String(c.where))) << e.detail().toStdString();
        }
        // Both the journal and the user's rename survive, so a failed undo has written nothing.
        EXPECT_EQ(db.getSetting(QStringLiteral("payee_tidy_undo_v1")), QString::fromLatin1(c.journal));
        EXPECT_EQ(textAt(QStringLiteral("SELECT name FROM payees WHERE id = 1")), QStringLiteral("Renamed"));
    }
}

} // namespace
