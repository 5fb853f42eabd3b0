// Tags, categories with learning, and the undo of a category merge.
#include "entity_fixture.h"

#include "tl_store/category_merge.h"
#include "tl_store/category_store.h"
#include "tl_store/store_failure.h"
#include "tl_store/tag_store.h"

using namespace tl::db;

namespace {

class TagStoreTest : public EntityFixture {
protected:
    // Member initialisers run before SetUp, so db has to exist once the base class is constructed.
    TagStore tags {db};
};

TEST_F(TagStoreTest, GetOrCreateTrimsComparesExactlyAndAddKeepsPadding)
{
    // The name is trimmed before it is looked up and stored, so " Trip " and "Trip" share one row.
    // Case is not folded: "trip" becomes a second tag.
    const std::int64_t a = tags.getOrCreateTag(QStringLiteral(" Trip "));
    EXPECT_EQ(tags.getOrCreateTag(QStringLiteral("Trip")), a);
    const std::int64_t b = tags.getOrCreateTag(QStringLiteral("trip"));
    EXPECT_NE(b, a);
    // A tag made from a name alone gets this colour; addTag and updateTag store the one they are
    // given.
    EXPECT_EQ(intOf(QStringLiteral("SELECT color FROM tags WHERE id = %1").arg(b)), 0xFF888888);
    const std::int64_t padded = tags.addTag(QStringLiteral(" x "), 5);
    EXPECT_EQ(
        textOf(QStringLiteral("SELECT name FROM tags WHERE id = %1").arg(padded)), QStringLiteral(" x "));
    tags.updateTag(padded, QStringLiteral("y"), 6);
    EXPECT_EQ(intOf(QStringLiteral("SELECT color FROM tags WHERE id = %1").arg(padded)), 6);
}

TEST_F(TagStoreTest, DeleteRemovesLinksStampsCarriersAndMarksBareOnes)
{
    const std::int64_t tag = tags.addTag(QStringLiteral("T"));
    const std::int64_t other = tags.addTag(QStringLiteral("O"));
    const QString uid = *textOf(QStringLiteral("SELECT uid FROM tags WHERE id = %1").arg(tag));
    const std::int64_t acc = account(QStringLiteral("A"));
    const std::int64_t t1 = transactionRow(acc);
    const std::int64_t t2 = transactionRow(acc);
    const std::int64_t t3 = transactionRow(acc);
    const std::int64_t untouched = transactionRow(acc);
    // T sits on t1, t2 and t3, and O only on t3. Deleting T therefore leaves t1 and t2 with no
    // tag, while t3 keeps one.
    exec(QStringLiteral(
        "INSERT INTO transaction_tags (transaction_id, tag_id) VALUES (%1, %4), (%2, %4), (%3, %4), "
        "(%3, %5)")
             .arg(t1)
             .arg(t2)
             .arg(t3)
             .arg(tag)
             .arg(other));
    // The children text names tags by uid in "t" and holds split lines in "s". Only the deleted
    // tag's uid may leave it; "keep" and the line with "cat" must survive.
    const QString lines
        = QStringLiteral("{\"s\":[{\"a\":\"5\",\"k\":\"cat\"}],\"t\":[\"%1\",\"keep\"]}").arg(uid);
    // The value is passed as SQL text, so the JSON carries its own single quotes.
    const std::int64_t named = schedule(acc, QStringLiteral("children"), u'\'' + lines + u'\'');
    const std::int64_t unnamed
        = schedule(acc, QStringLiteral("children"), QStringLiteral("'{\"t\":[\"keep\"]}'"));

    // A tag stamped ahead by a device with a fast clock.
    const std::int64_t ahead = m_now.value.toSecsSinceEpoch() + 86'400;
    // The tag's own stamp is now a day later than the fixture's clock. A deletion stamped from the
    // clock alone would look older than the tag, so the check below asks for a stamp above this
    // one.
    exec(QStringLiteral("UPDATE tags SET updated_at = ? WHERE id = ?"), {ahead, tag});

    tags.deleteTag(tag);
    EXPECT_EQ(count(QStringLiteral("tags")), 1);
    // Of the four links only the one between t3 and O is left.
    EXPECT_EQ(count(QStringLiteral("transaction_tags")), 1);
    // Other devices learn that the tag is gone, and the deletion outranks it.
    EXPECT_EQ(
        count(QStringLiteral("pending_changes WHERE record_uid = ? AND record_type = 'Tag' AND deleted_at "
                             "= 1 AND updated_at > ?"),
            {uid, ahead}),
        1);
    // The deleted tag is the only entry: removing links and rewriting a schedule add no pending
    // change of their own.
    EXPECT_EQ(count(QStringLiteral("pending_changes")), 1);
    // The three transactions that carried the tag are stamped anew, while the untouched one stays
    // at 100.
    EXPECT_EQ(count(QStringLiteral("transactions WHERE updated_at > 100")), 3);
    EXPECT_EQ(intOf(QStringLiteral("SELECT updated_at FROM transactions WHERE id = %1").arg(untouched)), 100);
    // A missing setting becomes empty text, so the checks below fail in the normal way instead of
    // reading an empty optional.
    const QString marks = textOf(QStringLiteral("SELECT value FROM settings WHERE key = 'children.cleared'"))
                              .value_or(QString());
    // Both lost their last tag, so the marks must hold their uids. t3 still has O and must not be
    // marked.
    for (std::int64_t bare : {t1, t2})
        EXPECT_TRUE(
            marks.contains(*textOf(QStringLiteral("SELECT uid FROM transactions WHERE id = %1").arg(bare))));
    EXPECT_FALSE(
        marks.contains(*textOf(QStringLiteral("SELECT uid FROM transactions WHERE id = %1").arg(t3))));
    const QString rewritten
        = *textOf(QStringLiteral("SELECT children FROM scheduled_transactions WHERE id = %1").arg(named));
    EXPECT_FALSE(rewritten.contains(uid));
    EXPECT_TRUE(rewritten.contains(QStringLiteral("keep")));
    EXPECT_TRUE(rewritten.contains(QStringLiteral("cat")));
    EXPECT_GT(
        intOf(QStringLiteral("SELECT updated_at FROM scheduled_transactions WHERE id = %1").arg(named)), 100);
    // The second schedule never named the tag, so it must not be rewritten or stamped.
    EXPECT_EQ(
        intOf(QStringLiteral("SELECT updated_at FROM scheduled_transactions WHERE id = %1").arg(unnamed)),
        100);
}

TEST_F(TagStoreTest, DeleteIsAllOrNothing)
{
    const std::int64_t tag = tags.addTag(QStringLiteral("T"));
    const std::int64_t t = transactionRow(account(QStringLiteral("A")));
    exec(QStringLiteral("INSERT INTO transaction_tags (transaction_id, tag_id) VALUES (%1, %2)")
             .arg(t)
             .arg(tag));
    // The trigger aborts any update of a transaction, so the deletion fails when it stamps the one
    // carrying the tag. Work done before that point has to be rolled back, leaving both the tag
    // and its link.
    exec(QStringLiteral(
        "CREATE TRIGGER refuse BEFORE UPDATE ON transactions BEGIN SELECT RAISE(ABORT, 'no'); END"));
    EXPECT_THROW(tags.deleteTag(tag), SqlFailure);
    EXPECT_EQ(count(QStringLiteral("tags")), 1);
    EXPECT_EQ(count(QStringLiteral("transaction_tags")), 1);
}

TEST_F(TagStoreTest, ListsEveryTagByName)
{
    tags.addTag(QStringLiteral("b"));
    // The row is inserted after "b" and is marked deleted, yet it must be listed first: the list
    // is ordered by name and does not leave out trashed tags.
    exec(QStringLiteral("INSERT INTO tags (name, deleted_at) VALUES ('a', 5)"));
    QStringList names;
    for (const Tag &t : tags.tags())
        names << t.name;
    EXPECT_EQ(names, (QStringList {QStringLiteral("a"), QStringLiteral("b")}));
}

class CategoryStoreTest : public EntityFixture {
protected:
    CategoryStore categories {db};
};

TEST_F(CategoryStoreTest, GetOrCreateCases)
{
    const std::int64_t a = categories.getOrCreateCategory(QStringLiteral("  Food "));
    EXPECT_EQ(categories.getOrCreateCategory(QStringLiteral("Food")), a);
    // A colon in the name does not create a parent: only "Home:Repairs" is stored, not "Home".
    categories.getOrCreateCategory(QStringLiteral("Home:Repairs"));
    EXPECT_EQ(count(QStringLiteral("categories WHERE name = 'Home'")), 0);
    // A trashed category is not found by name, so asking for "Food" again makes a new row. That
    // gives three rows: the trashed Food, Home:Repairs and the new Food.
    exec(QStringLiteral("UPDATE categories SET deleted_at = 9 WHERE id = %1").arg(a));
    EXPECT_NE(categories.getOrCreateCategory(QStringLiteral("Food")), a);
    EXPECT_EQ(count(QStringLiteral("categories")), 3);
}

TEST_F(CategoryStoreTest, LearningCountsHitsSwitchesAndRevivesATrashedRule)
{
    const std::int64_t c1 = categories.getOrCreateCategory(QStringLiteral("C1"));
    const std::int64_t c2 = categories.getOrCreateCategory(QStringLiteral("C2"));
    exec(QStringLiteral("INSERT INTO payees (name) VALUES ('P')"));
    // Learning the same category again raises hit_count on the payee's one rule instead of adding
    // rows.
    for (int i = 0; i < 3; ++i)
        categories.learnCategoryForPayee(1, c1);
    EXPECT_EQ(count(QStringLiteral("category_learning_rules")), 1);
    EXPECT_EQ(intOf(QStringLiteral("SELECT hit_count FROM category_learning_rules")), 3);
    // Switching to another category rewrites the same rule and starts its count again at 1.
    categories.learnCategoryForPayee(1, c2);
    EXPECT_EQ(intOf(QStringLiteral("SELECT hit_count FROM category_learning_rules")), 1);
    EXPECT_EQ(categories.lookupLearnedCategoryForPayee(1), c2);
    EXPECT_EQ(categories.lookupLearnedCategoryForPayee(2), std::nullopt);

    // A trashed rule is ignored by the look-up, but learning must take that row up again; the
    // final count of 1 shows that no second rule was added.
    exec(QStringLiteral("UPDATE category_learning_rules SET deleted_at = 50"));
    EXPECT_EQ(categories.lookupLearnedCategoryForPayee(1), std::nullopt);
    categories.learnCategoryForPayee(1, c1);
    EXPECT_EQ(categories.lookupLearnedCategoryForPayee(1), c1);
    EXPECT_EQ(count(QStringLiteral("category_learning_rules")), 1);
}

TEST_F(CategoryStoreTest, ManyNamesAtOnceSkipTheTrashAndCreateInOrder)
{
    const std::int64_t food = categories.getOrCreateCategory(QStringLiteral("Food"));
    const std::int64_t gone = categories.getOrCreateCategory(QStringLiteral("Gone"));
    exec(QStringLiteral("UPDATE categories SET deleted_at = 9 WHERE id = %1").arg(gone));
    // " Food" and "Food " trim to one name, so the 603 entries yield 602 keys: Food, Gone and c0
    // to c599.
    QStringList names {QStringLiteral(" Food"), QStringLiteral("Gone"), QStringLiteral("Food ")};
    for (int i = 0; i < 600; ++i)
        names << QStringLiteral("c%1").arg(i);
    const QHash<QString, std::int64_t> ids = categories.getOrCreateCategories(names);
    EXPECT_EQ(ids.size(), 602);
    EXPECT_EQ(ids.value(QStringLiteral("Food")), food);
    // The trashed Gone is passed over and a new row made, whose id is higher than the old one.
    EXPECT_GT(ids.value(QStringLiteral("Gone")), gone);
    // New rows follow the order of the list: Gone comes first, c0 is one above it and c599 is 600
    // above it.
    EXPECT_EQ(ids.value(QStringLiteral("c599")), ids.value(QStringLiteral("Gone")) + 600);
    // The table holds Food, the trashed Gone and 601 new rows.
    EXPECT_EQ(count(QStringLiteral("categories")), 603);
}

// Many pairs at once leave what the calls one by one would: hits counted
// per key, a switch starting again at one, a trashed rule revived, and
// keys past one chunk of the look-up.
TEST_F(CategoryStoreTest, LearningManyAtOnceLeavesWhatOneByOneWould)
{
    const std::int64_t c1 = categories.getOrCreateCategory(QStringLiteral("C1"));
    const std::int64_t c2 = categories.getOrCreateCategory(QStringLiteral("C2"));
    // Creates payees 1 to 1699, so each payee id used below belongs to a real row.
    exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1699) "
                        "INSERT INTO payees (id, name) SELECT i, 'p' || i FROM n"));
    // Payee 1 starts with a live rule for C1 at two hits, payee 2 with a trashed rule for C2 at
    // five.
    exec(QStringLiteral(
        "INSERT INTO category_learning_rules (payee_id, category_id, hit_count, uid, updated_at, "
        "deleted_at) VALUES (1, %1, 2, 'r1', 100, NULL), (2, %2, 5, 'r2', 100, 50)")
             .arg(c1)
             .arg(c2));
    // Entries hold key, category and hits, and are applied in order. Payee 1 goes from 2 to 4 by
    // two single hits. Payee 2 is revived with its old count, 5 + 1 = 6. Payee 3 starts on C1,
    // then switches to C2 and takes that entry's 2.
    QList<LearnedCategory<std::int64_t>> byPayee {{1, c1, 1}, {2, c2, 1}, {3, c1, 1}, {1, c1, 1}, {3, c2, 2}};
    // Adds 700 further keys, enough to need more than one chunk.
    for (std::int64_t p = 1000; p < 1700; ++p)
        byPayee.append({p, c1, 1});
    // The empty description is skipped. "shop" first gets three hits for C1, then the switch to C2
    // restarts it at that entry's 1.
    categories.learnCategories(
        byPayee, {{QString(), c1, 1}, {QStringLiteral("shop"), c1, 3}, {QStringLiteral("shop"), c2, 1}});
    // Reads category and hits together, so one comparison shows a wrong switch as well as a wrong
    // count.
    const auto rule = [&](const QString &where) {
        return std::tuple(
            intOf(QStringLiteral("SELECT category_id FROM category_learning_rules WHERE ") + where),
            intOf(QStringLiteral("SELECT hit_count FROM category_learning_rules WHERE ") + where));
    };
    EXPECT_EQ(rule(QStringLiteral("payee_id = 1")), std::tuple(c1, 4));
    EXPECT_EQ(rule(QStringLiteral("payee_id = 2 AND deleted_at IS NULL")), std::tuple(c2, 6));
    EXPECT_EQ(rule(QStringLiteral("payee_id = 3")), std::tuple(c2, 2));
    EXPECT_EQ(rule(QStringLiteral("payee_id = 1699")), std::tuple(c1, 1));
    EXPECT_EQ(rule(QStringLiteral("normalized_description = 'shop'")), std::tuple(c2, 1));
    // Payees 1 to 3, the 700 added payees and "shop"; the seeded rules were updated in place.
    EXPECT_EQ(count(QStringLiteral("category_learning_rules")), 3 + 700 + 1);
    // Both seeded rules carried stamp 100, so a zero count shows that they were stamped again.
    // Their two-character uids just pass the length test.
    EXPECT_EQ(count(QStringLiteral("category_learning_rules WHERE updated_at <= 100 OR length(uid) < 2")), 0);
}

TEST_F(CategoryStoreTest, DescriptionsAreExactKeysAndEmptyIsIgnored)
{
    const std::int64_t c = categories.getOrCreateCategory(QStringLiteral("C"));
    // An empty description is no key: learning it stores nothing and looking it up finds nothing.
    categories.learnCategoryForDescription(QString(), c);
    EXPECT_EQ(count(QStringLiteral("category_learning_rules")), 0);
    EXPECT_EQ(categories.lookupLearnedCategoryForDescription(QString()), std::nullopt);
    categories.learnCategoryForDescription(QStringLiteral("coffee shop"), c);
    EXPECT_EQ(categories.lookupLearnedCategoryForDescription(QStringLiteral("coffee shop")), c);
    // The look-up does not fold case, so a caller has to pass the description in the same form it
    // was learned in.
    EXPECT_EQ(categories.lookupLearnedCategoryForDescription(QStringLiteral("Coffee Shop")), std::nullopt);
}

TEST_F(CategoryStoreTest, ListsByPortfolioAndByteOrder)
{
    exec(QStringLiteral("INSERT INTO portfolios (name) VALUES ('One'), ('Two')"));
    // Covers a category without a portfolio, one in each portfolio and a trashed one, which
    // neither list may show.
    exec(QStringLiteral("INSERT INTO categories (name, portfolio_id, deleted_at) VALUES ('b', NULL, NULL), "
                        "('B', 2, NULL), ('a', 1, NULL), ('gone', NULL, 4)"));
    auto names = [](const QList<Category> &rows) {
        QStringList out;
        for (const Category &c : rows)
            out << c.name;
        return out;
    };
    // Byte order puts upper case first: "B" is 0x42 and "a" is 0x61. An order that ignored case
    // would start with "a".
    EXPECT_EQ(names(categories.categories()),
        (QStringList {QStringLiteral("B"), QStringLiteral("a"), QStringLiteral("b")}));
    // A portfolio's list holds its own categories and those with no portfolio, so "b" appears for
    // portfolio 2 but "a", which belongs to portfolio 1, does not.
    EXPECT_EQ(
        names(categories.categoriesInPortfolio(2)), (QStringList {QStringLiteral("B"), QStringLiteral("b")}));
}

TEST_F(CategoryStoreTest, RestoreWritesOnlyTrashedRows)
{
    exec(QStringLiteral(
        "INSERT INTO categories (name, updated_at, deleted_at) VALUES ('a', 1, 5), ('b', 1, NULL)"));
    // Row 1 is trashed, row 2 is live and 77 does not exist. Only row 1 may be written: row 2
    // keeps stamp 1, and the unknown id is passed over.
    categories.restoreCategories({1, 2, 77});
    EXPECT_EQ(count(QStringLiteral("categories WHERE deleted_at IS NULL")), 2);
    EXPECT_EQ(intOf(QStringLiteral("SELECT updated_at FROM categories WHERE id = 2")), 1);
    EXPECT_GT(intOf(QStringLiteral("SELECT updated_at FROM categories WHERE id = 1")), 1);
}

// The state a category merge of source into target leaves behind, with the
// record it returned.
class CategoryMergeUndoTest : public EntityFixture {
protected:
    void SetUp() override
    {
        // The ids follow the insert order: source 1, target 2, third 3. The rest of the fixture
        // and its cases use these numbers directly.
        exec(QStringLiteral(
            "INSERT INTO categories (name, uid, updated_at, deleted_at) VALUES ('source', 'su', 1, 9), "
            "('target', 'tu', 1, NULL), ('third', 'xu', 1, NULL)"));
        acc = account(QStringLiteral("A"));
        // From here on rows refer to the target, as they would once a merge has moved them off the
        // source.
        t1 = transactionRow(acc, QStringLiteral("category_id"), QStringLiteral("2"));
        t2 = transactionRow(acc, QStringLiteral("category_id"), QStringLiteral("2"));
        owner = transactionRow(acc);
        // The three splits belong to one transaction that has no category itself, so the stamp on
        // the owner can be checked apart from the splits.
        for (int i = 0; i < 3; ++i)
            splits.append(
                insert(QStringLiteral("INSERT INTO transaction_splits (transaction_id, category_id, amount, "
                                      "updated_at) VALUES (%1, 2, '1', 100)")
                           .arg(owner)));
        sch = schedule(acc, QStringLiteral("category_id"), QStringLiteral("2"));
        // Lines inside a schedule name their category by uid, here "tu", not by row id, so undoing
        // them means rewriting this text.
        lined = schedule(acc, QStringLiteral("children"),
            QStringLiteral("'{\"s\":[{\"a\":\"4\",\"k\":\"tu\"},{\"a\":\"6\",\"k\":\"tu\",\"c\":\"x\"}],"
                           "\"t\":[\"tag\"]}'"));
        exec(QStringLiteral("INSERT INTO payees (name, default_category_id) VALUES ('P', 2)"));
        // The record maps each moved row to the category it had before, which is source 1
        // throughout.
        result.sourceIds = {1};
        result.targetId = 2;
        result.transactionRefsBefore = {{t1, 1}, {t2, 1}};
        result.scheduleRefsBefore = {{sch, 1}};
        for (std::int64_t s : splits)
            result.splitCategoriesBefore.insert(s, 1);
        result.payeeDefaultsBefore = {{1, 1}};
        // Each recorded line holds its position, amount and optional "c" text. These let the undo
        // recognise a line and leave it alone if it has been edited since.
        result.scheduleLines = {
            {lined, {{0, QStringLiteral("4"), std::nullopt}, {1, QStringLiteral("6"), QStringLiteral("x")}}}};
    }
    QString linesOf()
    {
        return *textOf(
            QStringLiteral("SELECT children FROM scheduled_transactions WHERE id = %1").arg(lined));
    }

    CategoryMerge merge {db};
    MergeResult result;
    std::int64_t acc = 0, t1 = 0, t2 = 0, owner = 0, sch = 0, lined = 0;
    QList<std::int64_t> splits;
};

TEST_F(CategoryMergeUndoTest, PutsEveryReferenceBack)
{
    // Eight is two transactions, one schedule, three splits and two schedule lines. The payee
    // default is put back as well but is not part of the number.
    EXPECT_EQ(result.replacements(), 8);
    EXPECT_EQ(merge.undoMergeCategories(result), 8);
    EXPECT_EQ(count(QStringLiteral("transactions WHERE category_id = 1")), 2);
    EXPECT_EQ(count(QStringLiteral("scheduled_transactions WHERE category_id = 1")), 1);
    // The splits keep stamp 100; the change is shown by a new stamp on the transaction that owns
    // them.
    EXPECT_EQ(count(QStringLiteral("transaction_splits WHERE category_id = 1 AND updated_at = 100")), 3);
    EXPECT_GT(intOf(QStringLiteral("SELECT updated_at FROM transactions WHERE id = %1").arg(owner)), 100);
    EXPECT_EQ(intOf(QStringLiteral("SELECT default_category_id FROM payees")), 1);
    EXPECT_EQ(linesOf().count(QStringLiteral("\"su\"")), 2);
    EXPECT_TRUE(linesOf().contains(QStringLiteral("tag")));
    // The merge had trashed the source, so the undo also has to take it out of the trash.
    EXPECT_EQ(intOf(QStringLiteral("SELECT deleted_at FROM categories WHERE id = 1")), std::nullopt);
    // Nothing refers to the target any more, so a second undo with the same record changes
    // nothing.
    EXPECT_EQ(merge.undoMergeCategories(result), 0);
}

TEST_F(CategoryMergeUndoTest, LeavesWhatChangedSinceTheMerge)
{
    // t1 was moved to the third category after the merge, and the undo must respect that later
    // choice.
    exec(QStringLiteral("UPDATE transactions SET category_id = 3 WHERE id = %1").arg(t1));
    // The second line's amount was edited, and a recorded position is gone.
    exec(QStringLiteral("UPDATE scheduled_transactions SET children = '{\"s\":[{\"a\":\"4\",\"k\":\"tu\"},"
                        "{\"a\":\"7\",\"k\":\"tu\",\"c\":\"x\"}]}' WHERE id = %1")
             .arg(lined));
    // Position 5 lies beyond the two lines that exist; it has to be skipped without an error.
    result.scheduleLines[lined].append({5, QStringLiteral("1"), std::nullopt});
    // Two fewer than the full eight: t1 and the line whose amount went from 6 to 7 are left as
    // they are.
    EXPECT_EQ(merge.undoMergeCategories(result), 6);
    EXPECT_EQ(intOf(QStringLiteral("SELECT category_id FROM transactions WHERE id = %1").arg(t1)), 3);
    // The unchanged line with amount 4 is back on the source, and the edited one still names the
    // target.
    EXPECT_EQ(linesOf().count(QStringLiteral("\"su\"")), 1);
    EXPECT_EQ(linesOf().count(QStringLiteral("\"tu\"")), 1);
}

TEST_F(CategoryMergeUndoTest, RefusesSeveralSourcesAndSkipsAPurgedSource)
{
    MergeResult two = result;
    // A record with two source ids is refused.
    two.sourceIds = {1, 3};
    EXPECT_THROW(merge.undoMergeCategories(two), StoreStateFailure);
    // The refusal must come before any write, so no transaction has moved back yet.
    EXPECT_EQ(count(QStringLiteral("transactions WHERE category_id = 1")), 0);
    // With the source row deleted outright there is no category to return to, so the undo reports
    // 0 and t1 and t2 stay on the target.
    exec(QStringLiteral("DELETE FROM categories WHERE id = 1"));
    EXPECT_EQ(merge.undoMergeCategories(result), 0);
    EXPECT_EQ(count(QStringLiteral("transactions WHERE category_id = 2")), 2);
}

} // namespace
