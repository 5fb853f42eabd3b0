// Category merge, trash, purge, unused categories and single-field edits.
#include "entity_fixture.h"

#include "tl_store/category_merge.h"
#include "tl_store/category_store.h"

using namespace tl::db;

namespace {

// Checks how merging, trashing, purging and editing categories affect the rows that refer to them.
// The helpers write those rows by raw SQL, with categories stamped updated_at 100, and the stores
// then act on them; the tests read the tables back, taking a stamp above 100 as a sign of a write.
// Categories are referred to in two ways: by id from transactions, split lines, payees and
// schedules, and by uid inside the JSON children of a schedule.
class CategoryTrashTest : public EntityFixture {
protected:
    // extraColumns and extraValues are comma-separated SQL lists without a leading comma, and must
    // match each other item by item. The name goes between quotes, so it must not contain an
    // apostrophe.
    std::int64_t category(
        const QString &name, const QString &extraColumns = {}, const QString &extraValues = {})
    {
        return insert(QStringLiteral("INSERT INTO categories (name, uid, updated_at%1) VALUES ('%2', "
                                     "lower(hex(randomblob(16))), 100%3)")
                          .arg(extraColumns.isEmpty() ? QString() : QStringLiteral(", ") + extraColumns, name,
                              extraValues.isEmpty() ? QString() : QStringLiteral(", ") + extraValues));
    }
    // Deleted at 50, below the creation stamp of 100, so a fresh deletion (above 100) can be told
    // from this one.
    std::int64_t trashed(const QString &name)
    {
        return category(name, QStringLiteral("deleted_at"), QStringLiteral("50"));
    }
    QString uid(std::int64_t categoryId)
    {
        // The result is dereferenced unchecked, so the category must exist and have a uid.
        return *textOf(QStringLiteral("SELECT uid FROM categories WHERE id = %1").arg(categoryId));
    }
    // A schedule whose children name the uids as line categories.
    std::int64_t scheduleWithLines(std::int64_t accountId, const QStringList &lineUids,
        QString extraColumns = {}, QString extraValues = {})
    {
        QStringList lines;
        // Each line has the amount "5" under a, the category uid under k and the note "n" under c.
        // MergeMovesEveryReferenceAndUndoPutsThemBack expects the amount and note back in the
        // merge result.
        for (const QString &u : lineUids)
            lines.append(QStringLiteral("{\"a\":\"5\",\"k\":\"%1\",\"c\":\"n\"}").arg(u));
        // The outer single quotes make the JSON an SQL string. An empty lineUids gives {"s":[]}, a
        // schedule without lines.
        const QString children = QStringLiteral("'{\"s\":[%1]}'").arg(lines.join(u','));
        return schedule(accountId,
            QStringLiteral("children")
                + (extraColumns.isEmpty() ? QString() : QStringLiteral(", ") + extraColumns),
            children + (extraValues.isEmpty() ? QString() : QStringLiteral(", ") + extraValues));
    }
    std::int64_t split(std::int64_t transactionId, std::int64_t categoryId)
    {
        return insert(
            QStringLiteral("INSERT INTO transaction_splits (transaction_id, category_id, amount, uid) "
                           "VALUES (%1, %2, '5', lower(hex(randomblob(16))))")
                .arg(transactionId)
                .arg(categoryId));
    }

    CategoryStore categories {db};
    CategoryMerge merges {db};
    // Inserted while the fixture is built, so each test body starts with one account for its
    // transactions and schedules.
    std::int64_t acc = account(QStringLiteral("A"));
};

TEST_F(CategoryTrashTest, MergeRefusalsAreDecidedBeforeAnyWrite)
{
    const std::int64_t autoCat = category(QStringLiteral("Auto"));
    // Written in lower case to show that the "Auto:" prefix which makes it a subcategory is
    // matched without regard to case.
    const std::int64_t fuel = category(QStringLiteral("auto:Fuel"));
    const std::int64_t home = category(QStringLiteral("Home"));
    trashed(QStringLiteral("HOME:Gas"));
    category(QStringLiteral("Homeland"));
    const std::int64_t bin = trashed(QStringLiteral("Bin"));
    const std::int64_t work = category(QStringLiteral("Work"));
    const std::int64_t gone = 9999;
    // Gives a merge out of Auto something to move, so that the transactions check below would
    // notice a write made before the refusal.
    transactionRow(acc, QStringLiteral("category_id"), QString::number(autoCat));

    struct Case {
        std::int64_t source;
        std::int64_t target;
        MergeRefusal refusal;
    };
    // One refusal covers three pairs: a category with itself, a trashed target and a source id
    // that has no row. Auto into auto:Fuel also has a source with subcategories, yet reports
    // targetInsideSource, so that reason takes precedence.
    for (const Case &c : {Case {autoCat, autoCat, MergeRefusal::notDistinct},
             Case {work, bin, MergeRefusal::notDistinct}, Case {gone, work, MergeRefusal::notDistinct},
             Case {autoCat, work, MergeRefusal::sourceHasSubcategories},
             Case {autoCat, fuel, MergeRefusal::targetInsideSource}}) {
        const MergeOutcome outcome = merges.mergeCategories(c.source, c.target);
        ASSERT_FALSE(outcome.hasValue()) << c.source << " into " << c.target;
        EXPECT_EQ(outcome.error(), c.refusal) << c.source << " into " << c.target;
    }
    // For live rows deleted_at is NULL and NOT IN yields NULL, so they count only if updated_at
    // changed. A row newly trashed, or trashed again at another time, would be counted through
    // deleted_at.
    EXPECT_EQ(count(QStringLiteral("categories WHERE updated_at <> 100 OR deleted_at NOT IN (50)")), 0);
    EXPECT_EQ(count(QStringLiteral("transactions WHERE updated_at <> 100")), 0);

    // Homeland is no subcategory of Home, and one in the trash blocks nothing.
    EXPECT_TRUE(merges.mergeCategories(home, work).hasValue());
}

TEST_F(CategoryTrashTest, MergeMovesEveryReferenceAndUndoPutsThemBack)
{
    const std::int64_t source = category(QStringLiteral("Food"));
    const std::int64_t target = category(QStringLiteral("Groceries"));
    const std::int64_t other = category(QStringLiteral("Other"));
    const std::int64_t live = transactionRow(acc, QStringLiteral("category_id"), QString::number(source));
    // Already in the trash, yet the merge must move it too; otherwise restoring it later would
    // bring back a reference to the merged-away source.
    const std::int64_t inTrash = transactionRow(
        acc, QStringLiteral("category_id, deleted_at"), QStringLiteral("%1, 70").arg(source));
    // Has no category of its own. Only its split line names the source, which tests that a change
    // to a line also stamps the transaction that owns it.
    const std::int64_t owner = transactionRow(acc);
    const std::int64_t line = split(owner, source);
    // The source stands at positions 0 and 2 with another category between them, so the merge must
    // rewrite just the matching lines and remember where they were.
    const std::int64_t sched = scheduleWithLines(
        acc, {uid(source), uid(other), uid(source)}, QStringLiteral("category_id"), QString::number(source));
    const std::int64_t payee = insert(
        QStringLiteral("INSERT INTO payees (name, default_category_id, updated_at) VALUES ('P', %1, 100)")
            .arg(source));

    const MergeResult result = merges.mergeCategories(source, target).value();
    // The total is 6. The payee default is moved and recorded as well but is not part of this
    // count.
    EXPECT_EQ(result.replacements(), 2 + 1 + 1 + 2); // transactions, schedule, split line, two lines
    EXPECT_EQ(result.payeeDefaultsBefore.keys(), QList<std::int64_t> {payee});
    // Each entry holds the line's position, amount and note. Position 1 is absent because that
    // line belongs to `other`.
    EXPECT_EQ(result.scheduleLines.value(sched),
        (QList<MergedScheduleLine> {
            {0, QStringLiteral("5"), QStringLiteral("n")}, {2, QStringLiteral("5"), QStringLiteral("n")}}));
    EXPECT_EQ(
        count(QStringLiteral("transactions WHERE category_id = %1 AND updated_at > 100").arg(target)), 2);
    EXPECT_EQ(count(QStringLiteral("transaction_splits WHERE category_id = %1").arg(target)), 1);
    EXPECT_GT(intOf(QStringLiteral("SELECT updated_at FROM transactions WHERE id = %1").arg(owner)), 100);
    EXPECT_EQ(count(QStringLiteral("payees WHERE default_category_id = %1").arg(target)), 1);
    const QString children
        = *textOf(QStringLiteral("SELECT children FROM scheduled_transactions WHERE id = %1").arg(sched));
    EXPECT_EQ(children.count(uid(target)), 2);
    EXPECT_FALSE(children.contains(uid(source)));
    // The source ends up in the trash, not erased, which leaves undo a row to revive. Its
    // updated_at stays 100.
    EXPECT_EQ(
        count(
            QStringLiteral("categories WHERE id = %1 AND deleted_at > 100 AND updated_at = 100").arg(source)),
        1);
    (void)live;
    (void)inTrash;
    (void)line;

    // Undo works from the result object alone and reports as many replacements as the merge did,
    // here 6.
    EXPECT_EQ(merges.undoMergeCategories(result), result.replacements());
    // Both come back, the trashed transaction included.
    EXPECT_EQ(count(QStringLiteral("transactions WHERE category_id = %1").arg(source)), 2);
    EXPECT_EQ(count(QStringLiteral("transaction_splits WHERE category_id = %1").arg(source)), 1);
    EXPECT_EQ(count(QStringLiteral("payees WHERE default_category_id = %1").arg(source)), 1);
    EXPECT_EQ(textOf(QStringLiteral("SELECT children FROM scheduled_transactions WHERE id = %1").arg(sched))
                  ->count(uid(source)),
        2);
    EXPECT_EQ(count(QStringLiteral("categories WHERE id = %1 AND deleted_at IS NULL").arg(source)), 1);
}

TEST_F(CategoryTrashTest, PurgeRefusesALiveCategory)
{
    const std::int64_t live = category(QStringLiteral("Food"));
    const std::int64_t tx = transactionRow(acc, QStringLiteral("category_id"), QString::number(live));
    // Purging needs a trashed category. A live one and an unknown id both give false, and the
    // category and its transaction stay as they were.
    EXPECT_FALSE(categories.purgeCategory(live));
    EXPECT_FALSE(categories.purgeCategory(4242));
    EXPECT_EQ(count(QStringLiteral("categories")), 1);
    EXPECT_EQ(intOf(QStringLiteral("SELECT category_id FROM transactions WHERE id = %1").arg(tx)), live);
}

TEST_F(CategoryTrashTest, PurgeClearsReferencesAndRemovesDependentsWithTombstones)
{
    const std::int64_t gone = category(QStringLiteral("Food"));
    const std::int64_t keep = category(QStringLiteral("Other"));
    const std::int64_t tx = transactionRow(acc, QStringLiteral("category_id"), QString::number(gone));
    const std::int64_t owner = transactionRow(acc);
    split(owner, gone);
    // One line names the doomed category and one a surviving category, so the purge must edit the
    // JSON line by line and not drop the whole list.
    const std::int64_t sched = scheduleWithLines(
        acc, {uid(gone), uid(keep)}, QStringLiteral("category_id"), QString::number(gone));
    insert(QStringLiteral("INSERT INTO payees (name, default_category_id) VALUES ('P', %1)").arg(gone));
    insert(QStringLiteral(
        "INSERT INTO category_learning_rules (payee_id, category_id, uid) VALUES (NULL, %1, 'r1')")
               .arg(gone));
    // b1 is live and b2 was already deleted at 40; the purge has to deal with both.
    insert(QStringLiteral(
        "INSERT INTO budget_limit_history (category_id, month, \"limit\", uid, deleted_at) VALUES "
        "(%1, 1704103200, '5', 'b1', NULL), (%1, 1706781600, '6', 'b2', 40)")
               .arg(gone));
    // This has to come first, because purgeCategory refuses a category that is still live.
    categories.deleteCategory(gone);
    EXPECT_EQ(intOf(QStringLiteral("SELECT updated_at FROM categories WHERE id = %1").arg(gone)), 100);

    EXPECT_TRUE(categories.purgeCategory(gone));
    EXPECT_EQ(count(QStringLiteral("categories WHERE id = %1").arg(gone)), 0);
    EXPECT_EQ(
        intOf(QStringLiteral("SELECT category_id FROM transactions WHERE id = %1").arg(tx)), std::nullopt);
    EXPECT_EQ(count(QStringLiteral("transaction_splits WHERE category_id IS NOT NULL")), 0);
    // Clearing the category of a split line stamps the owning transaction, just as a merge does.
    EXPECT_GT(intOf(QStringLiteral("SELECT updated_at FROM transactions WHERE id = %1").arg(owner)), 100);
    EXPECT_EQ(count(QStringLiteral("payees WHERE default_category_id IS NOT NULL")), 0);
    const QString children
        = *textOf(QStringLiteral("SELECT children FROM scheduled_transactions WHERE id = %1").arg(sched));
    // Only the line of `keep` still has a k entry, while both amounts remain.
    EXPECT_EQ(children.count(QStringLiteral("\"k\"")), 1) << children.toStdString();
    EXPECT_EQ(children.count(QStringLiteral("\"a\":\"5\"")), 2) << "the line stays, without a category";
    EXPECT_EQ(
        intOf(QStringLiteral("SELECT category_id FROM scheduled_transactions WHERE id = %1").arg(sched)),
        std::nullopt);
    EXPECT_EQ(
        count(QStringLiteral("category_learning_rules")) + count(QStringLiteral("budget_limit_history")), 0);
    // The erased rows leave a pending change under their uid: r1, b1 and b2 make 3. Even b2,
    // deleted before the purge, gets one.
    EXPECT_EQ(
        count(QStringLiteral("pending_changes WHERE deleted_at = 1 AND ((record_uid = 'r1' AND record_type = "
                             "'CategoryLearningRule') OR (record_uid IN ('b1', 'b2') AND record_type = "
                             "'BudgetLimitHistory'))")),
        3);
}

TEST_F(CategoryTrashTest, UnusedCategoriesFollowEveryKindOfUse)
{
    // `use` runs after the category has been inserted and receives its id, so each case can attach
    // the one kind of reference it is about.
    struct Case {
        const char *name;
        bool unused;
        std::function<void(std::int64_t)> use;
    };
    // One schedule in the trash, with no lines at first. Only LineOfTrashedSchedule fills in its
    // children, so it counts as use for no other case.
    const std::int64_t trashedSchedule
        = scheduleWithLines(acc, {}, QStringLiteral("deleted_at"), QStringLiteral("9"));
    const QList<Case> cases {
        {"Idle", true, [](std::int64_t) {}},
        {"TrashedTransaction", false,
            [&](std::int64_t id) {
                transactionRow(
                    acc, QStringLiteral("category_id, deleted_at"), QStringLiteral("%1, 9").arg(id));
            }},
        {"SplitLine", false, [&](std::int64_t id) { split(transactionRow(acc), id); }},
        {"LineOfTrashedSchedule", false,
            [&](std::int64_t id) {
                exec(QStringLiteral(
                    "UPDATE scheduled_transactions SET children = '{\"s\":[{\"a\":\"1\",\"k\":\"%1\"}]}' "
                    "WHERE id = %2")
                         .arg(uid(id))
                         .arg(trashedSchedule));
            }},
        {"ZeroBudget", true,
            [&](std::int64_t id) {
                // Stored as '0.00' rather than '0', so the test for zero has to go by value and
                // not by text.
                exec(QStringLiteral("UPDATE categories SET budget_limit = '0.00' WHERE id = %1").arg(id));
            }},
        {"NegativeBudget", false,
            [&](std::int64_t id) {
                // Any amount other than zero would be too strong a reading of one case, but -5
                // shows that a budget need not be positive to count as use.
                exec(QStringLiteral("UPDATE categories SET budget_limit = '-5' WHERE id = %1").arg(id));
            }},
        {"LiveMonthRecord", false,
            [&](std::int64_t id) {
                exec(QStringLiteral("INSERT INTO budget_limit_history (category_id, month, \"limit\") VALUES "
                                    "(%1, 1704103200, '3')")
                         .arg(id));
            }},
        {"DeletedMonthRecord", true,
            [&](std::int64_t id) {
                // Deleted month records do not count as use, whereas deleted transactions,
                // schedules and payees do.
                exec(QStringLiteral("INSERT INTO budget_limit_history (category_id, month, \"limit\", "
                                    "deleted_at) VALUES (%1, 1704103200, '3', 5)")
                         .arg(id));
            }},
        {"DeletedPayeeDefault", false,
            [&](std::int64_t id) {
                // The payee is deleted, but its default would matter again on a restore, so the
                // category still counts as used.
                exec(QStringLiteral(
                    "INSERT INTO payees (name, default_category_id, deleted_at) VALUES ('p', %1, 5)")
                         .arg(id));
            }},
        {"ParentOfUsed", false,
            [&](std::int64_t id) {
                (void)id;
                // The transaction sits on a child, not on the parent itself. The child's name has
                // a lower-case prefix, so use must pass upwards without regard to case.
                transactionRow(acc, QStringLiteral("category_id"),
                    QString::number(category(QStringLiteral("parentofused:Fuel"))));
            }},
        {"ParentOfTrashedUsed", false,
            [&](std::int64_t) {
                // Even a child in the trash keeps its parent in use as long as a transaction
                // refers to that child.
                const std::int64_t child = trashed(QStringLiteral("ParentOfTrashedUsed:Fuel"));
                transactionRow(acc, QStringLiteral("category_id"), QString::number(child));
            }},
        {"ParentOfUnused", true, [&](std::int64_t) { category(QStringLiteral("ParentOfUnused:Sub")); }},
    };
    QHash<std::int64_t, const Case *> byId;
    for (const Case &c : cases) {
        const std::int64_t id = category(QString::fromLatin1(c.name));
        c.use(id);
        // Stores pointers into `cases`, which is const and outlives the hash, so they stay valid.
        byId.insert(id, &c);
    }
    const QList<std::int64_t> unused = categories.unusedCategoryIds();
    for (auto it = byId.cbegin(); it != byId.cend(); ++it)
        EXPECT_EQ(unused.contains(it.key()), it.value()->unused) << it.value()->name;
    EXPECT_TRUE(std::is_sorted(unused.begin(), unused.end()));
    // Four cases are marked unused: Idle, ZeroBudget, DeletedMonthRecord and ParentOfUnused. The
    // fifth id is the child made by the last case, which byId does not know and the loop therefore
    // cannot check.
    EXPECT_EQ(unused.size(), 5) << "with ParentOfUnused:Sub";
}

TEST_F(CategoryTrashTest, DeleteUnusedTrashesThemOnlyAndRestoreBringsOneBack)
{
    const std::int64_t used = category(QStringLiteral("Used"));
    transactionRow(acc, QStringLiteral("category_id"), QString::number(used));
    // With nothing unused the call returns an empty list and must not write at all, which the next
    // check confirms.
    EXPECT_TRUE(categories.deleteUnusedCategories().isEmpty());
    EXPECT_EQ(count(QStringLiteral("categories WHERE deleted_at IS NOT NULL OR updated_at <> 100")), 0);

    const std::int64_t idle = category(QStringLiteral("Idle"));
    EXPECT_EQ(categories.deleteUnusedCategories(), QList<std::int64_t> {idle});
    EXPECT_EQ(
        count(QStringLiteral("categories WHERE id = %1 AND deleted_at > 100 AND updated_at = 100").arg(idle)),
        1);
    EXPECT_EQ(categories.deletedCategories().value(0).id, idle);
    categories.restoreCategory(idle);
    // Restoring stamps updated_at, unlike trashing, which left it at 100 above.
    EXPECT_EQ(
        count(
            QStringLiteral("categories WHERE id = %1 AND deleted_at IS NULL AND updated_at > 100").arg(idle)),
        1);
}

TEST_F(CategoryTrashTest, SingleFieldEditsTrimAndStamp)
{
    const std::int64_t id = category(QStringLiteral("Food"));
    categories.renameCategory(id, QStringLiteral("  Food:Out  "));
    // A code of blanks is trimmed to nothing and stored as NULL, not as an empty string.
    categories.setCategoryCode(id, QStringLiteral("   "));
    categories.setCategoryNotes(id, QStringLiteral(" note "));
    categories.setCategoryBudget(id, tl::Decimal::parse("12.50"), tl::BudgetPeriod::oneYear);
    categories.setCategoryPortfolio(id, std::nullopt);
    // Joining with NULL in SQL gives NULL for the whole text, so the two columns expected to be
    // empty are wrapped in ifnull. The limit 12.50 is stored without its trailing zero, and
    // oneYear is stored as 9.
    EXPECT_EQ(textOf(QStringLiteral(
                  "SELECT name || '|' || ifnull(code, 'null') || '|' || notes || '|' || budget_limit "
                  "|| '|' || budget_period || '|' || ifnull(portfolio_id, 'null') FROM categories")),
        QStringLiteral("Food:Out|null|note|12.5|9|null"));
    EXPECT_GT(intOf(QStringLiteral("SELECT updated_at FROM categories")), 100);
}

} // namespace
