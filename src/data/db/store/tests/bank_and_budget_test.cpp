// Banks with their seeding, feed links and protections; budget month records
// and goals.
#include "entity_fixture.h"
#include "tl_l10n/app_localizations.h"

#include "tl_core/ids/uid.h"
#include "tl_schema/converters.h"
#include "tl_store/bank_store.h"
#include "tl_store/budget_store.h"

using namespace tl::db;

namespace {

// Exercises the bank store against rows written by raw SQL rather than through the store itself.
// Hand-written rows carry updated_at 100, so a later value above 100 proves that the store stamped
// a row, and exactly 100 proves that it left the stamp alone.
class BankStoreTest : public EntityFixture {
protected:
    // Both arguments are spliced into the statement as text. The name is put between quotes, so it
    // must not contain an apostrophe, while deletedAt goes in bare: the default becomes SQL NULL
    // and "5" becomes the number 5.
    std::int64_t bank(const QString &name, QString deletedAt = QStringLiteral("NULL"))
    {
        return insert(
            QStringLiteral("INSERT INTO banks (name, updated_at, deleted_at) VALUES ('%1', 100, %2)")
                .arg(name, deletedAt));
    }
    BankStore banks {db};
};

TEST_F(BankStoreTest, SeedingInsertsTheCatalogOnceWithDerivedUids)
{
    QList<CatalogBank> entries;
    for (int i = 0; i < 500; ++i)
        entries.append(
            {QStringLiteral("cat%1").arg(i), QStringLiteral("Bank %1").arg(i), QStringLiteral("CH")});
    banks.ensureSeededBanks(entries);
    // Seeded rows carry updated_at 0, unlike the 100 of the hand-written ones.
    EXPECT_EQ(count(QStringLiteral("banks WHERE updated_at = 0")), 500);
    // The uid follows from the catalog id alone, so it can be computed here again without asking
    // the store.
    EXPECT_EQ(textOf(QStringLiteral("SELECT uid FROM banks WHERE catalog_id = 'cat7'")),
        tl::derivedUid(QStringLiteral("bank:catalog"), {QStringLiteral("cat7")}));
    banks.ensureSeededBanks(entries);
    EXPECT_EQ(count(QStringLiteral("banks")), 500);
}

TEST_F(BankStoreTest, SeedingStopsAtADeletedBankAndLeavesNothingHalfDone)
{
    // A failure part-way leaves no partial catalog, so a later run completes it.
    exec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON banks WHEN NEW.catalog_id = 'c2' BEGIN "
                        "SELECT RAISE(ABORT, 'no'); END"));
    // The trigger refuses c2, the second entry. Inserting in list order has already written c1 by
    // then, so the count of 0 below shows that the first insert was undone too.
    const QList<CatalogBank> entries {{QStringLiteral("c1"), QStringLiteral("One"), QStringLiteral("CH")},
        {QStringLiteral("c2"), QStringLiteral("Two"), QStringLiteral("CH")}};
    EXPECT_THROW(banks.ensureSeededBanks(entries), SqlFailure);
    EXPECT_EQ(count(QStringLiteral("banks")), 0);
    exec(QStringLiteral("DROP TRIGGER refuse"));
    banks.ensureSeededBanks(entries);
    EXPECT_EQ(count(QStringLiteral("banks")), 2);

    // This removes the rows outright. Next comes one bank with deleted_at 5 and no catalog_id
    // given; seeding two entries beside it adds nothing, so the count stays 1. A user's deleted
    // bank therefore keeps the catalog from coming back.
    exec(QStringLiteral("DELETE FROM banks"));
    bank(QStringLiteral("old"), QStringLiteral("5"));
    banks.ensureSeededBanks(entries);
    EXPECT_EQ(count(QStringLiteral("banks")), 1);
}

TEST_F(BankStoreTest, DeleteRefusedWhileLiveAccountsUseIt)
{
    const std::int64_t b = bank(QStringLiteral("B"));
    // Zeta is created before alpha on purpose, so that id order and name order differ in the error
    // checked below.
    const std::int64_t zeta = account(QStringLiteral("Zeta"), b);
    const std::int64_t alpha = account(QStringLiteral("alpha"), b);
    const auto deleted = banks.deleteBank(b);
    ASSERT_FALSE(deleted.hasValue());
    // The reference points into `deleted`, which must stay alive as long as inUse is read.
    const BankInUse &inUse = deleted.error();
    // The ids come in creation order but the names are sorted without regard to case. A plain
    // character comparison would put "Zeta" before "alpha", so the two lists must not be paired by
    // index.
    EXPECT_EQ(inUse.accountIds, (QList<std::int64_t> {zeta, alpha}));
    EXPECT_EQ(inUse.accountNames, (QStringList {QStringLiteral("alpha"), QStringLiteral("Zeta")}));
    // The sentence counts the accounts and names none of them.
    EXPECT_TRUE(tl::AppLocalizationsEn().render(inUse.message()).contains(QStringLiteral("2 accounts")));
    EXPECT_FALSE(tl::AppLocalizationsEn().render(inUse.message()).contains(QStringLiteral("alpha")));
    EXPECT_EQ(count(QStringLiteral("banks WHERE deleted_at IS NULL")), 1);
}

TEST_F(BankStoreTest, DeleteDetachesTrashedAccountsAndUnusedCountsThemAsUse)
{
    const std::int64_t b = bank(QStringLiteral("B"));
    const std::int64_t free = bank(QStringLiteral("free"));
    const std::int64_t acc = account(QStringLiteral("gone"), b);
    exec(QStringLiteral("UPDATE accounts SET deleted_at = 300 WHERE id = %1").arg(acc));
    // A trashed account still counts as use here, so only `free` is listed. Deleting b directly
    // succeeds all the same, because deleteBank is blocked by live accounts only.
    EXPECT_EQ(banks.unusedBankIds(), QList<std::int64_t> {free});
    EXPECT_TRUE(banks.deleteBank(b).hasValue());
    EXPECT_EQ(intOf(QStringLiteral("SELECT bank_id FROM accounts")), std::nullopt);
    // The account is stamped because its bank_id was cleared. An empty optional compares less than
    // any number, so a NULL column would fail this check as well.
    EXPECT_GT(intOf(QStringLiteral("SELECT updated_at FROM accounts")), 100);
    EXPECT_GT(intOf(QStringLiteral("SELECT deleted_at FROM banks WHERE id = %1").arg(b)), 0);
    // Trashing a bank sets deleted_at and leaves updated_at as it was.
    EXPECT_EQ(intOf(QStringLiteral("SELECT updated_at FROM banks WHERE id = %1").arg(b)), 100);
}

TEST_F(BankStoreTest, DeleteUnusedAndRestoreRoundTrip)
{
    const std::int64_t used = bank(QStringLiteral("used"));
    account(QStringLiteral("A"), used);
    const std::int64_t u1 = bank(QStringLiteral("u1"));
    const std::int64_t u2 = bank(QStringLiteral("u2"));
    const QList<std::int64_t> gone = banks.deleteUnusedBanks();
    EXPECT_EQ(gone, (QList<std::int64_t> {u1, u2}));
    // `used` was never deleted but is passed along with u1 and u2. Restoring must skip it, which
    // its unchanged updated_at of 100 shows below.
    banks.restoreBanks(gone + QList<std::int64_t> {used});
    EXPECT_EQ(count(QStringLiteral("banks WHERE deleted_at IS NULL")), 3);
    EXPECT_EQ(intOf(QStringLiteral("SELECT updated_at FROM banks WHERE id = %1").arg(used)), 100);
}

TEST_F(BankStoreTest, FeedLinksProtectionsAndTheOtherDevice)
{
    // The second link has deleted_at 5, so one of the two is active.
    exec(QStringLiteral(
        "INSERT INTO bank_feed_links (plaid_item_id, plaid_account_id, account_uid, deleted_at) "
        "VALUES ('i', 'a', 'u', NULL), ('i', 'b', 'v', 5)"));
    EXPECT_EQ(banks.activeBankFeedLinks().size(), 1);
    exec(QStringLiteral("INSERT INTO document_protections (device_id, protected) VALUES ('A', 1), ('C', 0)"));
    EXPECT_EQ(banks.liveDocumentProtections().size(), 1);

    // Device A's own protection does not count as another device's, and C has protected 0. Only
    // B's row, added next, turns the answer to true.
    EXPECT_FALSE(banks.isProtectedOnAnotherDevice(QStringLiteral("A")));
    exec(QStringLiteral("INSERT INTO document_protections (device_id, protected) VALUES ('B', 1)"));
    EXPECT_TRUE(banks.isProtectedOnAnotherDevice(QStringLiteral("A")));
}

class BudgetStoreTest : public EntityFixture {
protected:
    // The hook captures `this` while the base is being built, before naturalUid exists. It may
    // therefore run only once construction is over; it reads the member at call time, so a test
    // can change the answer between two upserts.
    BudgetStoreTest()
        : EntityFixture({.naturalKeyUids
            = {.budgetMonth = [this](AppDatabase &, std::int64_t, QDate) { return naturalUid; }}})
    {
    }
    // record() and the tests refer to this category by the literal id 1, so it has to be the first
    // one inserted.
    void SetUp() override { exec(QStringLiteral("INSERT INTO categories (name, uid) VALUES ('C', 'cu')")); }
    // The optional arguments are SQL text, so a uid must bring its own quotes, as in
    // "'server-uid'". Their order here is the reverse of the placeholders: uid fills %2 and
    // deletedAt fills %3.
    std::int64_t record(
        QDate month, QString deletedAt = QStringLiteral("NULL"), QString uid = QStringLiteral("NULL"))
    {
        return insert(QStringLiteral(
            "INSERT INTO budget_limit_history (category_id, month, \"limit\", uid, updated_at, "
            "deleted_at) VALUES (1, %1, '5', %2, 100, %3)")
                          .arg(CalendarDayConverter::toSql(month))
                          .arg(uid, deletedAt));
    }
    // Fills in just the two fields on which the choice in RowToWriteOnTable turns.
    static BudgetLimitHistoryData row(std::int64_t id, std::optional<std::int64_t> deletedAt)
    {
        BudgetLimitHistoryData r;
        r.id = id;
        if (deletedAt)
            r.deletedAt = QDateTime::fromSecsSinceEpoch(*deletedAt);
        return r;
    }
    // The answer of the natural-key hook; empty means that it has no uid to offer.
    std::optional<QString> naturalUid;
    BudgetStore budgets {db};
};

TEST_F(BudgetStoreTest, RecordsOfACategoryAndRowsOfAMonth)
{
    const std::int64_t feb = record(QDate(2024, 2, 1));
    const std::int64_t mar1 = record(QDate(2024, 3, 1));
    const std::int64_t mar15 = record(QDate(2024, 3, 15), QStringLiteral("7"));
    const std::int64_t mar2 = record(QDate(2024, 3, 1));
    record(QDate(2024, 4, 1));
    QList<std::int64_t> ids;
    for (const auto &r : budgets.budgetMonthRecordsOf(1))
        ids << r.id;
    // mid(1) skips April's record, whose id was not kept. What remains runs from the newest month
    // back, with the higher id first within March, and the deleted mar15 is left out.
    EXPECT_EQ(ids.mid(1), (QList<std::int64_t> {mar2, mar1, feb}));
    ids.clear();
    // Any day may be given to name the month: 20 March finds rows stored under 1 and 15 March.
    // Unlike the list above, this one includes deleted rows and runs by ascending id.
    for (const auto &r : budgets.budgetRowsOfMonth(1, QDate(2024, 3, 20)))
        ids << r.id;
    EXPECT_EQ(ids, (QList<std::int64_t> {mar1, mar15, mar2}));
}

TEST_F(BudgetStoreTest, RowToWriteOnTable)
{
    // A live row wins over a deleted one, and of the live rows 2 and 3 the first is taken.
    EXPECT_EQ(BudgetStore::rowToWriteOn({row(1, 10), row(2, {}), row(3, {})})->id, 2);
    // With no live row the latest deletion wins: 11 beats 10, and the tie at 11 goes to row 7 over
    // row 5.
    EXPECT_EQ(BudgetStore::rowToWriteOn({row(4, 10), row(5, 11), row(7, 11)})->id, 7);
    EXPECT_FALSE(BudgetStore::rowToWriteOn({}).has_value());
}

TEST_F(BudgetStoreTest, UpsertRevivesKeepingTheUidAndInsertsWithTheNaturalKeyUid)
{
    const std::int64_t removed
        = record(QDate(2024, 3, 1), QStringLiteral("50"), QStringLiteral("'server-uid'"));
    // 9 March falls in the month of the removed record, so that row is revived instead of a second
    // one being added. The passed uid "other" is ignored in favour of the stored one.
    budgets.upsertBudgetLimitHistory({.categoryId = 1,
        .month = QDate(2024, 3, 9),
        .limit = tl::Decimal::parse(u"12.5"),
        .uid = std::optional<QString>(QStringLiteral("other"))});
    EXPECT_EQ(count(QStringLiteral("budget_limit_history")), 1);
    EXPECT_EQ(textOf(QStringLiteral("SELECT uid FROM budget_limit_history WHERE id = %1").arg(removed)),
        QStringLiteral("server-uid"));
    EXPECT_EQ(textOf(QStringLiteral("SELECT \"limit\" FROM budget_limit_history")), QStringLiteral("12.5"));
    EXPECT_EQ(intOf(QStringLiteral("SELECT deleted_at FROM budget_limit_history")), std::nullopt);
    EXPECT_GT(intOf(QStringLiteral("SELECT updated_at FROM budget_limit_history")), 100);

    // May has no record, so this upsert inserts a row and takes its uid from the hook.
    naturalUid = QStringLiteral("natural");
    budgets.upsertBudgetLimitHistory(
        {.categoryId = 1, .month = QDate(2024, 5, 1), .limit = tl::Decimal::parse(u"3")});
    EXPECT_EQ(count(QStringLiteral("budget_limit_history WHERE uid = 'natural'")), 1);
    naturalUid.reset();
    budgets.upsertBudgetLimitHistory(
        {.categoryId = 1, .month = QDate(2024, 6, 1), .limit = tl::Decimal::parse(u"3")});
    // With neither a natural nor a passed uid the new row still gets one, 32 characters long.
    // Descending id puts the June row first, which is the one read.
    EXPECT_EQ(intOf(QStringLiteral("SELECT length(uid) FROM budget_limit_history ORDER BY id DESC")), 32);
    EXPECT_THROW(budgets.upsertBudgetLimitHistory({.categoryId = 1}), std::invalid_argument);
}

TEST_F(BudgetStoreTest, RemovingKeepsAnEarlierRemovalAsItWas)
{
    // The record is already removed at 50; a second removal must not move that time.
    const std::int64_t gone = record(QDate(2024, 3, 1), QStringLiteral("50"));
    budgets.removeBudgetMonthRecord(gone);
    EXPECT_EQ(intOf(QStringLiteral("SELECT deleted_at FROM budget_limit_history")), 50);
}

TEST_F(BudgetStoreTest, GoalsOfAPortfolioNewestFirstAndDelete)
{
    exec(QStringLiteral("INSERT INTO portfolios (name) VALUES ('Main'), ('Other')"));
    const std::int64_t acc = account(QStringLiteral("A"));
    // Goals 1 and 3 go to portfolio 1 and goal 2 to portfolio 2, so the expected list {3, 1}
    // checks both the filter and the newest-first order.
    for (const char *portfolio : {"1", "2", "1"})
        exec(QStringLiteral(
            "INSERT INTO goals (portfolio_id, name, type, linked_account_id, target_amount, updated_at) "
            "VALUES (%1, 'g', 0, %2, '10', 100)")
                 .arg(QString::fromLatin1(portfolio))
                 .arg(acc));
    GoalStore goals(db);
    // Queries afresh on each call, so the same lambda serves before and after the deletion.
    auto ids = [&] {
        QList<std::int64_t> out;
        for (const Goal &g : goals.goals(1))
            out << g.id;
        return out;
    };
    EXPECT_EQ(ids(), (QList<std::int64_t> {3, 1}));
    goals.deleteGoal(3);
    EXPECT_EQ(ids(), (QList<std::int64_t> {1}));
    // Goal 3 can still be read by id, so deleting hides the row rather than removing it, and does
    // not touch updated_at.
    EXPECT_EQ(intOf(QStringLiteral("SELECT updated_at FROM goals WHERE id = 3")), 100);
}

} // namespace
