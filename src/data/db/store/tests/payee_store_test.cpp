// Payees: guarded get-or-create, edits, trash and purge, unused payees, and
// the merge with its undo.
#include "entity_fixture.h"

#include "tl_store/payee_merge.h"
#include "tl_store/payee_store.h"

using namespace tl::db;

namespace {

// Store and merge run on the fixture's one database. Rows seeded through payee() carry updated_at
// 100, so a later value above 100 shows that the code under test stamped the row, and exactly 100
// shows that it left the stamp alone.
class PayeeStoreTest : public EntityFixture {
protected:
    // Inserts behind the store's back, so inactive, trashed and same-named rows can be set up
    // freely. deletedAt goes into the SQL as bare text: the default NULL makes a live row, "500" a
    // trashed one. The name lands between single quotes, so it must not contain one.
    std::int64_t payee(const QString &name, int active = 1, QString deletedAt = QStringLiteral("NULL"))
    {
        return insert(QStringLiteral("INSERT INTO payees (name, is_active, uid, updated_at, deleted_at) "
                                     "VALUES ('%1', %2, lower(hex(randomblob(16))), 100, %3)")
                          .arg(name)
                          .arg(active)
                          .arg(deletedAt));
    }
    // A NULL payee_id comes back as -1, which no seeded payee has as its id, so a cleared
    // reference can be compared like an ordinary number.
    std::int64_t payeeOf(const QString &table, std::int64_t id)
    {
        return intOf(QStringLiteral("SELECT payee_id FROM %1 WHERE id = %2").arg(table).arg(id)).value_or(-1);
    }

    // Both are bound to the db of the base class, which is constructed before these members and
    // outlives them.
    PayeeStore payees {db};
    PayeeMerge merge {db};
};

TEST_F(PayeeStoreTest, GetOrCreateTrimsAndNeverDuplicates)
{
    // Spaces on both sides and the trailing tab are cut before the lookup, so this call creates
    // "Acme Shop" and the next one finds it.
    const std::int64_t a = payees.getOrCreatePayee(QStringLiteral("  Acme Shop \t"));
    const std::int64_t b = payees.getOrCreatePayee(QStringLiteral("Acme Shop"));
    EXPECT_EQ(a, b);
    EXPECT_EQ(count(QStringLiteral("payees")), 1);
    EXPECT_EQ(textOf(QStringLiteral("SELECT name FROM payees")), QStringLiteral("Acme Shop"));
    EXPECT_EQ(textOf(QStringLiteral("SELECT length(uid) FROM payees")), QStringLiteral("32"));
    // Case and inner spaces count.
    EXPECT_NE(payees.getOrCreatePayee(QStringLiteral("acme shop")), a);
    // Only the ends are trimmed: two spaces inside make another name. With "Acme Shop" and "acme
    // shop" that gives the three rows counted next.
    EXPECT_NE(payees.getOrCreatePayee(QStringLiteral("Acme  Shop")), a);
    EXPECT_EQ(count(QStringLiteral("payees")), 3);
}

TEST_F(PayeeStoreTest, GetOrCreateRevivesTheOldestInactiveAndSkipsTheTrash)
{
    // The trashed row is inserted first and is marked active, so a lookup that forgot deleted_at
    // would pick it before either of the inactive ones.
    payee(QStringLiteral("Gym"), 1, QStringLiteral("500"));
    const std::int64_t seven = payee(QStringLiteral("Gym"), 0);
    const std::int64_t nine = payee(QStringLiteral("Gym"), 0);
    EXPECT_EQ(payees.getOrCreatePayee(QStringLiteral("Gym")), seven);
    EXPECT_EQ(intOf(QStringLiteral("SELECT is_active FROM payees WHERE id = %1").arg(seven)), 1);
    // Reviving is an edit and must move the stamp on from the seeded 100.
    EXPECT_GT(intOf(QStringLiteral("SELECT updated_at FROM payees WHERE id = %1").arg(seven)), 100);
    // Just one of the two inactive namesakes is revived; the younger one stays as it was.
    EXPECT_EQ(intOf(QStringLiteral("SELECT is_active FROM payees WHERE id = %1").arg(nine)), 0);

    // With nothing but a trashed namesake, a new row is created and the trash is left alone, so
    // two rows share the name and the returned one has no deleted_at.
    payee(QStringLiteral("Old"), 1, QStringLiteral("500"));
    const std::int64_t fresh = payees.getOrCreatePayee(QStringLiteral("Old"));
    EXPECT_EQ(count(QStringLiteral("payees WHERE name = 'Old'")), 2);
    EXPECT_EQ(intOf(QStringLiteral("SELECT deleted_at FROM payees WHERE id = %1").arg(fresh)), std::nullopt);
}

TEST_F(PayeeStoreTest, ManyNamesAtOnceChooseAsOneByOneAndCreateInOrder)
{
    const std::int64_t shop = payee(QStringLiteral("Shop"));
    const std::int64_t oldest = payee(QStringLiteral("Gym"), 0);
    payee(QStringLiteral("Gym"), 0);
    payee(QStringLiteral("Gone"), 1, QStringLiteral("500"));
    // " Shop " and "Shop" trim to the same key, while "shop" is a name of its own. The five
    // entries therefore give four keys, and the 600 generated names bring the result to 604. The
    // result is keyed by the trimmed name.
    QStringList names {QStringLiteral(" Shop "), QStringLiteral("Gym"), QStringLiteral("Gone"),
        QStringLiteral("shop"), QStringLiteral("Shop")};
    for (int i = 0; i < 600; ++i)
        names << QStringLiteral("p%1").arg(i);
    const QHash<QString, std::int64_t> ids = payees.getOrCreatePayees(names);
    EXPECT_EQ(ids.size(), 604);
    EXPECT_EQ(ids.value(QStringLiteral("Shop")), shop);
    EXPECT_EQ(ids.value(QStringLiteral("Gym")), oldest);
    EXPECT_EQ(intOf(QStringLiteral("SELECT is_active FROM payees WHERE id = %1").arg(oldest)), 1);
    // New rows follow the order of the input. "Shop" and "Gym" already exist, so "Gone" is the
    // first insert, "shop" takes the next id, and p0 to p599 take the 600 after that.
    EXPECT_EQ(ids.value(QStringLiteral("shop")), ids.value(QStringLiteral("Gone")) + 1);
    EXPECT_EQ(ids.value(QStringLiteral("p599")), ids.value(QStringLiteral("shop")) + 600);
    // Four seeded rows stay, among them the second inactive "Gym" and the trashed "Gone". The 602
    // new ones are "Gone", "shop" and the 600 generated names.
    EXPECT_EQ(count(QStringLiteral("payees")), 4 + 602);
}

TEST_F(PayeeStoreTest, GetOrCreateFailureFreesTheKey)
{
    // The trigger lets the lookup run as usual and makes the insert itself fail, so the error
    // arises while the guard holds the key for this name.
    exec(
        QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON payees BEGIN SELECT RAISE(ABORT, 'no'); END"));
    EXPECT_THROW(payees.getOrCreatePayee(QStringLiteral("X")), tl::db::SqlFailure);
    // The key is the prefix "payee:" and the name. It has to be released on the throwing path too;
    // the retry below, once the trigger is gone, shows that the same name can still be created.
    EXPECT_FALSE(db.getOrCreateGuard().isInFlight(QStringLiteral("payee:X")));
    exec(QStringLiteral("DROP TRIGGER refuse"));
    EXPECT_GT(payees.getOrCreatePayee(QStringLiteral("X")), 0);
}

TEST_F(PayeeStoreTest, SingleFieldWritesAndTrash)
{
    const std::int64_t p = payee(QStringLiteral("P"));
    payees.renamePayee(p, QStringLiteral("  Q "));
    EXPECT_EQ(textOf(QStringLiteral("SELECT name FROM payees WHERE id = %1").arg(p)), QStringLiteral("Q"));
    const std::int64_t category = insert(QStringLiteral("INSERT INTO categories (name) VALUES ('C')"));
    payees.setPayeeDefaultCategory(p, category);
    // Writing the portfolio between setting and checking the category shows that each setter
    // touches its own column only.
    payees.setPayeePortfolio(p, std::nullopt);
    EXPECT_EQ(intOf(QStringLiteral("SELECT default_category_id FROM payees WHERE id = %1").arg(p)), category);
    // An empty optional means "set to NULL" here, not "leave unchanged".
    payees.setPayeeDefaultCategory(p, std::nullopt);
    EXPECT_EQ(
        intOf(QStringLiteral("SELECT default_category_id FROM payees WHERE id = %1").arg(p)), std::nullopt);

    // The edits above have already moved the stamp, so it is put back to 100 to make visible
    // whether the next calls write it.
    exec(QStringLiteral("UPDATE payees SET updated_at = 100"));
    payees.deletePayee(p);
    // Moving to the trash sets deleted_at and leaves updated_at alone; restoring clears deleted_at
    // and does stamp the row.
    EXPECT_EQ(intOf(QStringLiteral("SELECT updated_at FROM payees WHERE id = %1").arg(p)), 100);
    EXPECT_GT(intOf(QStringLiteral("SELECT deleted_at FROM payees WHERE id = %1").arg(p)), 100);
    payees.restorePayee(p);
    EXPECT_EQ(intOf(QStringLiteral("SELECT deleted_at FROM payees WHERE id = %1").arg(p)), std::nullopt);
    EXPECT_GT(intOf(QStringLiteral("SELECT updated_at FROM payees WHERE id = %1").arg(p)), 100);
}

TEST_F(PayeeStoreTest, RestorePayeesWritesOnlyTrashedRowsInChunks)
{
    const std::int64_t live = payee(QStringLiteral("live"));
    // The list mixes in a live payee and an id without a row. Neither may cause an error, and the
    // live one must not be written.
    QList<std::int64_t> ids {live, 999999};
    for (int i = 0; i < 1200; ++i)
        ids.append(payee(QStringLiteral("t%1").arg(i), 1, QStringLiteral("200")));
    payees.restorePayees(ids);
    EXPECT_EQ(count(QStringLiteral("payees WHERE deleted_at IS NOT NULL")), 0);
    EXPECT_EQ(intOf(QStringLiteral("SELECT updated_at FROM payees WHERE id = %1").arg(live)), 100);
    // Exactly the 1200 trashed rows were stamped. A restore that wrote each id it was given would
    // make this 1201.
    EXPECT_EQ(count(QStringLiteral("payees WHERE updated_at > 100")), 1200);
}

TEST_F(PayeeStoreTest, PurgeClearsReferencesAndTombstonesTheRulesOnly)
{
    const std::int64_t p = payee(QStringLiteral("P"));
    const std::int64_t acc = account(QStringLiteral("A"));
    // The transaction is itself in the trash, since a purge must clear references from trashed
    // rows as well as live ones.
    const std::int64_t t
        = transactionRow(acc, QStringLiteral("payee_id, deleted_at"), QStringLiteral("%1, 300").arg(p));
    const std::int64_t s = schedule(acc, QStringLiteral("payee_id"), QString::number(p));
    // The learning rules below name this category by the literal id 1, so it has to be the first
    // one inserted.
    exec(QStringLiteral("INSERT INTO categories (name, uid) VALUES ('C', 'c1')"));
    // r1 and r2 belong to the payee and must go. r3 has no payee and must survive, which catches a
    // delete with too wide a condition.
    exec(QStringLiteral(
        "INSERT INTO category_learning_rules (payee_id, category_id, uid) VALUES (%1, 1, 'r1'), "
        "(%1, 1, 'r2'), (NULL, 1, 'r3')")
             .arg(p));
    payees.purgePayee(p);
    EXPECT_EQ(payeeOf(QStringLiteral("transactions"), t), -1);
    EXPECT_EQ(payeeOf(QStringLiteral("scheduled_transactions"), s), -1);
    // Clearing the reference changes the transaction, so its stamp has to move as well.
    EXPECT_GT(intOf(QStringLiteral("SELECT updated_at FROM transactions WHERE id = %1").arg(t)), 100);
    EXPECT_EQ(count(QStringLiteral("category_learning_rules")), 1);
    EXPECT_EQ(
        count(QStringLiteral("pending_changes WHERE record_type = 'CategoryLearningRule' AND deleted_at = 1 "
                             "AND record_uid IN ('r1', 'r2')")),
        2);
    // Counted without a filter on purpose: the two rule tombstones are the only queued changes, so
    // neither the payee nor the rows that lost their reference added one.
    EXPECT_EQ(count(QStringLiteral("pending_changes")), 2);
    EXPECT_EQ(count(QStringLiteral("payees")), 0);
}

TEST_F(PayeeStoreTest, UnusedPayeesCountTrashedUsesAndSkipInactive)
{
    const std::int64_t usedByTrashed = payee(QStringLiteral("a"));
    const std::int64_t usedBySchedule = payee(QStringLiteral("b"));
    const std::int64_t unused = payee(QStringLiteral("c"));
    payee(QStringLiteral("inactive"), 0);
    payee(QStringLiteral("trashed"), 1, QStringLiteral("5"));
    const std::int64_t acc = account(QStringLiteral("A"));
    // A use by a trashed transaction still counts, because that transaction could be restored and
    // would need its payee.
    transactionRow(acc, QStringLiteral("payee_id, deleted_at"), QStringLiteral("%1, 300").arg(usedByTrashed));
    schedule(acc, QStringLiteral("payee_id"), QString::number(usedBySchedule));
    // Of five payees only "c" is left: "a" and "b" are referenced, and the inactive and the
    // trashed one are not considered.
    EXPECT_EQ(payees.unusedPayeeIds(), QList<std::int64_t> {unused});
    EXPECT_EQ(payees.deleteUnusedPayees(), QList<std::int64_t> {unused});
    // The first run moved "c" to the trash, so it no longer qualifies and a second run returns an
    // empty list.
    EXPECT_EQ(payees.deleteUnusedPayees(), QList<std::int64_t> {});
}

TEST_F(PayeeStoreTest, ListsFollowTheirFilters)
{
    payee(QStringLiteral("b"));
    payee(QStringLiteral("a"), 0);
    // The portfolios get the ids 1, 2 and 3 in this order; the payees inserted next refer to 3 and
    // 2 by number.
    exec(QStringLiteral("INSERT INTO portfolios (name) VALUES ('One'), ('Two'), ('Three')"));
    exec(QStringLiteral("INSERT INTO payees (name, portfolio_id) VALUES ('other', 3), ('mine', 2)"));
    payee(QStringLiteral("x"), 1, QStringLiteral("10"));
    // Deleting through the store stamps the current time, far later than the 10 of "x". That
    // difference decides the order of the trash list below.
    payees.deletePayee(payees.getOrCreatePayee(QStringLiteral("gone")));
    const QList<Payee> live = payees.payees();
    const QList<Payee> inPortfolio = payees.payeesInPortfolio(2);
    const QList<Payee> trash = payees.deletedPayees();
    QStringList names;
    for (const Payee &p : live)
        names << p.name;
    // The full list is sorted by name and keeps the inactive "a"; only trashed payees are missing.
    EXPECT_EQ(names,
        (QStringList {
            QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("mine"), QStringLiteral("other")}));
    names.clear();
    for (const Payee &p : inPortfolio)
        names << p.name;
    // A portfolio's list also offers "b", which belongs to no portfolio. "a" has none either but
    // is inactive, so it is left out here, unlike in the full list.
    EXPECT_EQ(names, (QStringList {QStringLiteral("b"), QStringLiteral("mine")}));
    ASSERT_EQ(trash.size(), 2);
    // The trash is listed with the latest deletion first.
    EXPECT_EQ(trash[0].name, QStringLiteral("gone"));
}

// --- merge ---------------------------------------------------------------

class PayeeMergeTest : public PayeeStoreTest {
protected:
    // Four references are spread over two sources: s1 has a live and a trashed transaction, s2 a
    // transaction and a schedule. The target starts with none, so whatever points at it later came
    // from a merge.
    void SetUp() override
    {
        acc = account(QStringLiteral("A"));
        s1 = payee(QStringLiteral("s1"));
        s2 = payee(QStringLiteral("s2"));
        target = payee(QStringLiteral("target"));
        t1 = transactionRow(acc, QStringLiteral("payee_id"), QString::number(s1));
        t2 = transactionRow(acc, QStringLiteral("payee_id, deleted_at"), QStringLiteral("%1, 300").arg(s1));
        t3 = transactionRow(acc, QStringLiteral("payee_id"), QString::number(s2));
        sch = schedule(acc, QStringLiteral("payee_id"), QString::number(s2));
    }
    std::int64_t acc = 0, s1 = 0, s2 = 0, target = 0, t1 = 0, t2 = 0, t3 = 0, sch = 0;
};

TEST_F(PayeeMergeTest, RefusalsAreNotDistinctAndWriteNothing)
{
    const std::int64_t trashed = payee(QStringLiteral("trashed"), 1, QStringLiteral("7"));
    // In order: no sources, the target among the sources, a trashed source, a trashed target, an
    // unknown source, an unknown target.
    const struct {
        QList<std::int64_t> sources;
        std::int64_t target;
    } cases[] = {
        {{}, target},
        {{s1, target}, target},
        {{trashed}, target},
        {{s1}, trashed},
        {{424242}, target},
        {{s1}, 424242},
    };
    // The cases share one database, so a refusal that wrote something would show up in the counts
    // after the loop.
    for (const auto &c : cases) {
        const MergeOutcome outcome = merge.mergePayees(c.sources, c.target);
        ASSERT_FALSE(outcome.hasValue());
        EXPECT_EQ(outcome.error(), MergeRefusal::notDistinct);
    }
    EXPECT_EQ(count(QStringLiteral("payees WHERE deleted_at IS NOT NULL")), 1);
    EXPECT_EQ(count(QStringLiteral("transactions WHERE payee_id = %1").arg(target)), 0);
}

TEST_F(PayeeMergeTest, MergeAndUndoPutEveryRowBack)
{
    // The repeated s1 is dropped and the first order kept, so no reference is counted twice: t1,
    // t2, t3 and the schedule make 4.
    const MergeResult result = merge.mergePayees({s1, s2, s1}, target).value();
    EXPECT_EQ(result.sourceIds, (QList<std::int64_t> {s1, s2}));
    EXPECT_EQ(result.replacements(), 4);
    // The result remembers which payee each row had before. After the merge the rows all point at
    // the target, so undo depends on this record.
    EXPECT_EQ(result.scheduleRefsBefore.value(sch), s2);
    EXPECT_EQ(payeeOf(QStringLiteral("transactions"), t2), target); // trashed rows too
    EXPECT_EQ(count(QStringLiteral("payees WHERE deleted_at IS NOT NULL")), 2);
    // Sources go to the trash without a new updated_at, as with a plain delete.
    EXPECT_EQ(intOf(QStringLiteral("SELECT updated_at FROM payees WHERE id = %1").arg(s1)), 100);

    EXPECT_EQ(merge.undoMergePayees(result), 4);
    EXPECT_EQ(payeeOf(QStringLiteral("transactions"), t1), s1);
    EXPECT_EQ(payeeOf(QStringLiteral("transactions"), t2), s1);
    EXPECT_EQ(payeeOf(QStringLiteral("transactions"), t3), s2);
    EXPECT_EQ(payeeOf(QStringLiteral("scheduled_transactions"), sch), s2);
    EXPECT_EQ(count(QStringLiteral("payees WHERE deleted_at IS NOT NULL")), 0);
    // After the first undo no row points at the target any more, so repeating it moves nothing and
    // returns 0.
    EXPECT_EQ(merge.undoMergePayees(result), 0);
}

TEST_F(PayeeMergeTest, UndoSkipsChangedRowsAndPurgedSources)
{
    const std::int64_t third = payee(QStringLiteral("third"));
    exec(QStringLiteral("INSERT INTO categories (name) VALUES ('C')"));
    exec(
        QStringLiteral("INSERT INTO category_learning_rules (payee_id, category_id, uid) VALUES (%1, 1, 'r')")
            .arg(s1));
    const MergeResult result = merge.mergePayees({s1, s2}, target).value();
    // A merge leaves learning rules on the source payee, so undo has nothing to put back for them.
    EXPECT_EQ(count(QStringLiteral("category_learning_rules WHERE payee_id = %1").arg(s1)), 1);
    // Two things change between merge and undo: t1 is given to a third payee, and s2 disappears
    // for good. Undo must not overwrite the first, nor point rows at the second.
    exec(QStringLiteral("UPDATE transactions SET payee_id = %1 WHERE id = %2").arg(third).arg(t1));
    exec(QStringLiteral("DELETE FROM payees WHERE id = %1").arg(s2));

    EXPECT_EQ(merge.undoMergePayees(result), 1); // only t2 goes back to s1
    EXPECT_EQ(payeeOf(QStringLiteral("transactions"), t1), third);
    EXPECT_EQ(payeeOf(QStringLiteral("transactions"), t2), s1);
    // With s2 gone, t3 stays on the target, where its reference is still valid; the same reason
    // keeps the schedule out of the count.
    EXPECT_EQ(payeeOf(QStringLiteral("transactions"), t3), target);
    EXPECT_EQ(count(QStringLiteral("payees WHERE id = %1").arg(s2)), 0);
    EXPECT_EQ(count(QStringLiteral("category_learning_rules WHERE payee_id = %1").arg(s1)), 1);
}

TEST_F(PayeeMergeTest, SourcesWithoutReferencesGoToTheTrash)
{
    const std::int64_t lonely = payee(QStringLiteral("lonely"));
    const MergeResult result = merge.mergePayees({lonely}, target).value();
    // Zero replacements is still a successful merge: the source is trashed although nothing had to
    // be moved.
    EXPECT_EQ(result.replacements(), 0);
    EXPECT_EQ(count(QStringLiteral("payees WHERE id = %1 AND deleted_at IS NOT NULL").arg(lonely)), 1);
}

} // namespace
