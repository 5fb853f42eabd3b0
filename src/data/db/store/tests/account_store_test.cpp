/*
 * Exercises the stores for accounts, account groups and portfolios against the fixture's database
 * and checks the rows they leave behind. Tests typically seed rows with fixture helpers or plain
 * SQL, make a store call, then read the tables back, so that a store's return value and what it
 * wrote are checked apart. Update stamps serve as the trace of a write: comparing a row's stamp
 * with oldSecs(), where it started, tells a touched row from one left alone. The purge tests begin
 * with two accounts, one to be removed and one whose rows and balance must come through.
 */
#include "entity_fixture.h"
#include "tl_core/enums.h"
#include "tl_core/formula/amount_expression.h"
#include "tl_store/account_group_store.h"
#include "tl_store/account_store.h"
#include "tl_store/portfolio_store.h"
#include "tl_store/schedule_children.h"

using namespace tl;
using namespace tl::db;

namespace {

// Adds no state to the fixture. The helpers work on the inherited database, so a test can build a
// new store for every call and still see what earlier calls wrote.
class AccountStoreTest : public EntityFixture {
protected:
    // The lookup ignores the database it is handed and returns the captured id, which keeps the
    // base currency independent of any settings. With the default argument it finds none, so a new
    // account gets a null currency.
    AccountStore store(std::optional<std::int64_t> base = std::nullopt)
    {
        return AccountStore(db, [base](AppDatabase &) { return base; });
    }
    // Inserts the schedule directly, without a store, so a test can plant formulas, encoded
    // children or a trashed row exactly as it wants them. Optional arguments left empty are bound
    // as NULL; a trashed schedule gets 7 as its deletion time, and the tests only need that to be
    // non-null.
    std::int64_t addSchedule(std::int64_t account, std::optional<QString> amountFormula,
        std::optional<QString> children = std::nullopt, bool trashed = false,
        std::optional<std::int64_t> transferAccount = std::nullopt)
    {
        exec(QStringLiteral(
                 "INSERT INTO scheduled_transactions(account_id, type, amount, frequency_code, anchor_date, "
                 "next_date, amount_expression, children, deleted_at, transfer_account_id) VALUES(?, 2, "
                 "'10', 4, 0, 0, ?, ?, ?, ?)"),
            {account, amountFormula, children, trashed ? std::optional<std::int64_t>(7) : std::nullopt,
                transferAccount});
        // SQLite keeps this id per connection, so it has to be read before anything else is
        // inserted.
        return db.connection().lastInsertRowId();
    }
    // A missing schedule and a NULL formula both come back as nullopt. Tests that dereference the
    // result therefore rely on the schedule existing and having a formula.
    std::optional<QString> formulaOf(std::int64_t schedule)
    {
        auto v = value(
            QStringLiteral("SELECT amount_expression FROM scheduled_transactions WHERE id = ?"), {schedule});
        return v && !v->isNull() ? std::optional<QString>(v->toText()) : std::nullopt;
    }
    // Fills in just the id, the name and a zero opening balance. Everything else stays unset,
    // which updateAccount takes as "leave the column alone", so a rename through this helper does
    // not disturb the account type or login address.
    AccountUpdate renameTo(std::int64_t id, const QString &name)
    {
        return AccountUpdate {.id = id, .name = name, .initialBalance = Decimal(0)};
    }
};

TEST_F(AccountStoreTest, AddTakesTheBaseCurrencyAndTheDefaults)
{
    // Gives currency id 3 a row to refer to, since the new account will store that id.
    exec(QStringLiteral("INSERT INTO currencies(id, code, name) VALUES(3, 'CHF', 'Franc')"));
    const auto id = store(3).addAccount(Decimal(12), QStringLiteral("Checking"));
    // value(0) yields a default-constructed Account when no row matches, so a failed insert shows
    // up as failed expectations and not as an out-of-range access.
    const Account row = selectRows(tables().accounts(), QStringLiteral("WHERE id = ?"), {id}).value(0);
    EXPECT_EQ(row.currencyId, 3);
    EXPECT_EQ(row.portfolioId, 1);
    EXPECT_EQ(row.sortOrder, 0);
    // In SQLite, joining with NULL gives NULL, so the text "0/0" proves in one query that both
    // columns were written as zero and neither was left null.
    EXPECT_EQ(value(QStringLiteral("SELECT balance_limit || '/' || apr FROM accounts WHERE id = ?"), {id})
                  ->toText(),
        QStringLiteral("0/0"));
    EXPECT_FALSE(row.accountType.has_value());

    // This store's lookup finds no base currency, and the account must still be added, with a null
    // currency. The options given here replace the defaults checked above.
    const auto other = store().addAccount(
        Decimal(0), QStringLiteral("Cash"), {.accountType = AccountType::cash, .apr = Decimal::parse("1.5")});
    const Account second = selectRows(tables().accounts(), QStringLiteral("WHERE id = ?"), {other}).value(0);
    EXPECT_FALSE(second.currencyId.has_value());
    EXPECT_EQ(second.accountType, code(AccountType::cash));
    EXPECT_EQ(second.apr, Decimal::parse("1.5"));
}

TEST_F(AccountStoreTest, WithoutALookupTheDocumentsBaseCurrencyIsTaken)
{
    // The configured currency has the higher id and is inserted first. Taking the lowest id would
    // give 3, so only reading the setting, which is stored as text, gives the expected 7.
    exec(QStringLiteral("INSERT INTO currencies(id, code, name) VALUES(7, 'EUR', 'Euro')"));
    exec(QStringLiteral("INSERT INTO currencies(id, code, name) VALUES(3, 'CHF', 'Franc')"));
    db.setSetting(QStringLiteral("document.defaultCurrencyId"), QStringLiteral("7"));
    const auto id = AccountStore(db).addAccount(Decimal(0), QStringLiteral("A"));
    EXPECT_EQ(value(QStringLiteral("SELECT currency_id FROM accounts WHERE id = ?"), {id})->toInt64(), 7);
}

TEST_F(AccountStoreTest, UpdateKeepsAbsentOptionalColumnsAndClearsPresentNulls)
{
    const auto id = store().addAccount(Decimal(0), QStringLiteral("A"),
        {.accountType = AccountType::savings, .loginUrl = QStringLiteral("https://b")});
    // Neither the login address nor the type is set in this update, so both must survive it. The
    // name equals the current one, so there is no rename to report and the call returns nothing.
    AccountUpdate keep = renameTo(id, QStringLiteral("A"));
    EXPECT_FALSE(store().updateAccount(keep).has_value());
    EXPECT_EQ(value(QStringLiteral("SELECT login_url FROM accounts"))->toText(), QStringLiteral("https://b"));
    // Assigning an empty optional is not the same as leaving the field unset: the field now counts
    // as present with a null value, and the update must write that null to the column.
    keep.loginUrl = std::optional<QString>();
    keep.accountType = std::optional<AccountType>();
    (void)store().updateAccount(keep);
    EXPECT_TRUE(value(QStringLiteral("SELECT login_url FROM accounts"))->isNull());
    EXPECT_TRUE(value(QStringLiteral("SELECT account_type FROM accounts"))->isNull());
}

// The old and new names differ only in case, which still counts as a rename. Formulas are matched
// without regard to case, so "CASH" is rewritten along with "cash", while a formula naming another
// account stays as it was.
TEST_F(AccountStoreTest, RenameRewritesFormulasThatNameTheAccount)
{
    const auto id = addAccount(QStringLiteral("cash"));
    const auto live = addSchedule(id, QStringLiteral("Balance(\"cash\")*2"));
    const auto trashed = addSchedule(id, QStringLiteral("Balance(\"CASH\")"), std::nullopt, true);
    const auto unrelated = addSchedule(id, QStringLiteral("Balance(\"Other\")"));

    const auto result = store().updateAccount(renameTo(id, QStringLiteral("Cash")));
    ASSERT_TRUE(result.has_value());
    // The two figures differ on purpose: scheduleCount covers live schedules only, here 1, while
    // formulas lists every rewritten one including the trashed schedule, here 2.
    EXPECT_EQ(result->scheduleCount, 1);
    EXPECT_FALSE(result->heldByQuote);
    ASSERT_EQ(result->formulas.size(), 2);
    EXPECT_EQ(result->formulas[0].scheduleId, live);
    EXPECT_EQ(result->formulas[0].oldAmountExpression, QStringLiteral("Balance(\"cash\")*2"));
    // The reported new text must be exactly what was stored, because a caller can only learn of
    // the change through this result.
    EXPECT_EQ(formulaOf(live), result->formulas[0].newAmountExpression);
    EXPECT_TRUE(formulaOf(live)->contains(QStringLiteral("\"Cash\"")));
    EXPECT_TRUE(formulaOf(trashed)->contains(QStringLiteral("\"Cash\"")));
    EXPECT_EQ(formulaOf(unrelated), QStringLiteral("Balance(\"Other\")"));
}

// Walks through the cases where rewriting is withheld: an ambiguous old name, a new name that
// holds a quote, and an account that does not exist. In between, a schedule in the trash shows
// that rewriting can happen while the live count is zero.
TEST_F(AccountStoreTest, RenameThatCannotRewriteLeavesFormulasAlone)
{
    const auto id = addAccount(QStringLiteral("Checking"));
    const auto schedule = addSchedule(id, QStringLiteral("Balance(\"Checking\")"));
    const auto trashedOnly = addAccount(QStringLiteral("Old"));
    const auto trashedSchedule
        = addSchedule(trashedOnly, QStringLiteral("Balance(\"Old\")"), std::nullopt, true);

    // Another live account answers to the old name in another case.
    const auto twin = addAccount(QStringLiteral("CHECKING"));
    // The formula's "Checking" could mean either account, as names match without regard to case.
    // Nothing is rewritten, and no result is returned.
    EXPECT_FALSE(store().updateAccount(renameTo(id, QStringLiteral("Main Checking"))).has_value());
    EXPECT_EQ(formulaOf(schedule), QStringLiteral("Balance(\"Checking\")"));
    // With the twin gone the old name is unambiguous again; otherwise the next call would stop at
    // the same check and never get as far as the quote.
    exec(QStringLiteral("DELETE FROM accounts WHERE id = ?"), {twin});

    // Passes the old name explicitly, so this step does not depend on what the account row is
    // called after the update above. Formulas put names between double quotes, so a name
    // containing one cannot be written into them.
    const auto quoted
        = store().renameAccountInFormulas(id, QStringLiteral("Checking"), QStringLiteral("The \"Main\""));
    ASSERT_TRUE(quoted.has_value());
    // Unlike the ambiguous case, a result does come back: it says that a quote held the rewrite up
    // and that 1 live schedule is concerned, with no formula changed.
    EXPECT_TRUE(quoted->heldByQuote);
    EXPECT_EQ(quoted->scheduleCount, 1);
    EXPECT_TRUE(quoted->formulas.isEmpty());
    EXPECT_EQ(formulaOf(schedule), QStringLiteral("Balance(\"Checking\")"));

    const auto onlyTrashed = store().updateAccount(renameTo(trashedOnly, QStringLiteral("New")));
    ASSERT_TRUE(onlyTrashed.has_value());
    // A schedule in the trash is rewritten too, so that its formula still names the account if it
    // is restored, but it does not add to the live count.
    EXPECT_EQ(onlyTrashed->scheduleCount, 0);
    EXPECT_EQ(onlyTrashed->formulas.size(), 1);
    EXPECT_EQ(formulaOf(trashedSchedule), QStringLiteral("Balance(\"New\")"));

    // No account has id 999, so there is no old name to look for and the update returns nothing.
    EXPECT_FALSE(store().updateAccount(renameTo(999, QStringLiteral("X"))).has_value());
}

// A formula that the new name would make too long keeps the old name; the
// rename says which schedules those are.
TEST_F(AccountStoreTest, RenameNamesTheSchedulesAFormulaTooLongKeptUnchanged)
{
    const auto id = addAccount(QStringLiteral("Cash"));
    // The formula has 15 + 110 * 2 = 235 characters. The new name is 26 characters against 4, so
    // the rewritten text would have 257. The test depends on the limit lying between those
    // lengths; the assertion below guards the lower side only.
    const QString longFormula = QStringLiteral("Balance(\"Cash\")") + QStringLiteral("+1").repeated(110);
    ASSERT_LT(longFormula.size(), tl::kMaxAmountExpressionLength);
    const auto crowded = addSchedule(id, longFormula);
    // The short formula grows from 15 to 37 characters, so it fits and must be rewritten even
    // though its neighbour cannot be.
    const auto roomy = addSchedule(id, QStringLiteral("Balance(\"Cash\")"));
    const QString newName = QStringLiteral("Cash in the drawer at home");

    const auto result = store().updateAccount(renameTo(id, newName));
    ASSERT_TRUE(result.has_value());
    // The schedule that was held back is reported by id, apart from formulas, and its stored text
    // stays whole instead of being cut to fit.
    EXPECT_EQ(result->tooLongScheduleIds, QList<std::int64_t> {crowded});
    ASSERT_EQ(result->formulas.size(), 1);
    EXPECT_EQ(result->formulas[0].scheduleId, roomy);
    EXPECT_EQ(formulaOf(crowded), longFormula);

    // With nothing else to rewrite, the rename still reports it.
    const auto other = addAccount(QStringLiteral("Till"));
    // replace() changes the string it is called on, hence the copy. "Till" is as long as "Cash",
    // so this formula also starts at 235 characters, and the 28-character new name would take it
    // to 259.
    const auto only
        = addSchedule(other, QString(longFormula).replace(QStringLiteral("Cash"), QStringLiteral("Till")));
    const auto alone = store().updateAccount(renameTo(other, newName + QStringLiteral(" 2")));
    ASSERT_TRUE(alone.has_value());
    EXPECT_TRUE(alone->formulas.isEmpty());
    EXPECT_EQ(alone->tooLongScheduleIds, QList<std::int64_t> {only});
}

TEST_F(AccountStoreTest, ReorderWritesOnlyRowsWhosePositionChanged)
{
    const auto five = addAccount(QStringLiteral("five"));
    const auto two = addAccount(QStringLiteral("two"));
    const auto nine = addAccount(QStringLiteral("nine"));
    // Sets positions 0, 7 and 8. Only the first already matches the order requested below, so it
    // is the one row that should escape a write. The statement leaves updated_at untouched, so the
    // stamps still tell which rows the store wrote.
    exec(QStringLiteral("UPDATE accounts SET sort_order = CASE id WHEN ? THEN 0 WHEN ? THEN 7 ELSE 8 END"),
        {five, two});
    int commits = 0;
    // The listener refers to a local counter, so it has to be removed before the test ends.
    const int listener = db.connection().addChangeListener([&](const TableSet &) { ++commits; });
    // An empty order must not even commit, since a commit would wake every listener for nothing.
    store().reorderAccounts({});
    EXPECT_EQ(commits, 0);
    // The last id belongs to no account. It must be passed over without an error and without
    // creating a row, which the joined positions below confirm by listing three values.
    store().reorderAccounts({five, two, nine, 12345});
    db.connection().removeChangeListener(listener);
    // "five" was already at position 0 and keeps its stamp, while "two" moves from 7 to 1 and gets
    // a new one.
    EXPECT_EQ(updatedSecs(QStringLiteral("accounts"), five), oldSecs());
    EXPECT_GT(updatedSecs(QStringLiteral("accounts"), two), oldSecs());
    // Ids rise in the order the accounts were added, so sorting by id should read back the
    // requested positions as 0, 1, 2.
    EXPECT_EQ(value(QStringLiteral(
                        "SELECT group_concat(sort_order) FROM (SELECT sort_order FROM accounts ORDER BY id)"))
                  ->toText(),
        QStringLiteral("0,1,2"));
}

TEST_F(AccountStoreTest, RestoreAndTrashListMostRecentFirst)
{
    const auto a = addAccount(QStringLiteral("A"));
    const auto b = addAccount(QStringLiteral("B"));
    // Both accounts go to the trash, B later than A, so B has to be listed first although it has
    // the higher id.
    exec(QStringLiteral("UPDATE accounts SET deleted_at = CASE id WHEN ? THEN 100 ELSE 200 END"), {a});
    const auto trash = store().deletedAccounts();
    ASSERT_EQ(trash.size(), 2);
    EXPECT_EQ(trash[0].id, b);
    store().restoreAccount(a);
    EXPECT_EQ(store().accounts().size(), 1);
    // Restoring has to move the stamp as well as clear the deletion time.
    EXPECT_GT(updatedSecs(QStringLiteral("accounts"), a), oldSecs());
}

// --- purge ------------------------------------------------------------------

class PurgeAccountTest : public AccountStoreTest {
protected:
    // The base set-up runs first because addAccount needs its database. Running this again within
    // a test points gone and kept at a new pair of accounts, which the balance test uses to start
    // each case afresh.
    void SetUp() override
    {
        AccountStoreTest::SetUp();
        gone = addAccount(QStringLiteral("Gone"));
        kept = addAccount(QStringLiteral("Kept"));
    }
    std::int64_t gone = 0;
    std::int64_t kept = 0;
};

// The row is kept under its own id and turned round: 100 that left the purged account for the
// other one becomes a deposit of the surviving account. The comment records the link, as the name
// can no longer be looked up.
TEST_F(PurgeAccountTest, ATransferToAnotherAccountStaysThereAsARegularTransaction)
{
    const auto transfer = addTx({.account = gone,
        .type = 3,
        .amount = QStringLiteral("100"),
        .transferAccount = kept,
        .transferAmount = QStringLiteral("100")});
    // This one has the same type but names no other account, so no surviving account has a claim
    // to it and it must go with the purge.
    const auto dangling = addTx({.account = gone, .type = 3});
    store().purgeAccount(gone);
    EXPECT_EQ(count(QStringLiteral("transactions")), 1);
    const Transaction row = transaction(transfer);
    EXPECT_EQ(row.accountId, kept);
    EXPECT_EQ(row.type, code(TransactionType::deposit));
    EXPECT_EQ(row.comment, QStringLiteral("(was linked to \"Gone\", which has been deleted)"));
    EXPECT_EQ(count(QStringLiteral("transactions WHERE id = ?"), {dangling}), 0);
    EXPECT_EQ(count(QStringLiteral("accounts WHERE id = ?"), {gone}), 0);
}

// Here the parent belongs to the surviving account, so its lines stay and lose just the link to
// the purged one.
TEST_F(PurgeAccountTest, ALineOfAnotherAccountThatNamedTheAccountIsSevered)
{
    const auto parent = addTx({.account = kept, .amount = QStringLiteral("30")});
    const auto line = addSplit(parent, QStringLiteral("20"), gone, QStringLiteral("savings"));
    const auto bare = addSplit(parent, QStringLiteral("10"), gone);
    store().purgeAccount(gone);
    EXPECT_TRUE(
        value(QStringLiteral("SELECT transfer_account_id FROM transaction_splits WHERE id = ?"), {line})
            ->isNull());
    EXPECT_EQ(value(QStringLiteral("SELECT comment FROM transaction_splits WHERE id = ?"), {line})->toText(),
        QStringLiteral("savings (was linked to \"Gone\", which has been deleted)"));
    // Without an earlier comment the note stands alone, with no leading space; with one, as in the
    // line above, it follows after a single space.
    EXPECT_EQ(value(QStringLiteral("SELECT comment FROM transaction_splits WHERE id = ?"), {bare})->toText(),
        QStringLiteral("(was linked to \"Gone\", which has been deleted)"));
    // The lines were edited, not the parent, yet the parent's stamp has to rise, so that a change
    // to its lines counts as a change to the transaction.
    EXPECT_GT(updatedSecs(QStringLiteral("transactions"), parent), oldSecs());
}

// The other account counts a line that names it as money that came in, by
// its absolute amount; what replaces the line must leave that balance as it
// was, whatever the parent's type and the line's sign.
TEST_F(PurgeAccountTest, ALineThatMovedMoneyElsewhereKeepsTheOtherAccountsBalance)
{
    // Counts the surviving account's own rows, deposits as plus and everything else as minus, then
    // adds the absolute amount of each line that names it. A transfer line of -20 thus counts as
    // 20 before the purge, and the deposit that replaces it must count as 20 afterwards. Keeping
    // the line as well as adding the deposit would give 40.
    const auto balanceOfKept = [&] {
        Decimal total;
        for (const Transaction &row :
            selectRows(tables().transactions(), QStringLiteral("WHERE account_id = ?"), {kept}))
            total
                = total + (row.type == code(TransactionType::deposit) ? row.amount.abs() : -row.amount.abs());
        for (const TransactionSplit &line :
            selectRows(tables().transactionSplits(), QStringLiteral("WHERE transfer_account_id = ?"), {kept}))
            total = total + line.amount.abs();
        return total;
    };
    for (const TransactionType parentType : {TransactionType::withdrawal, TransactionType::deposit}) {
        for (const char *lineAmount : {"20", "-20"}) {
            // Each purge removes the account, so all four combinations of parent type and sign
            // need a new pair.
            SetUp();
            const auto parent
                = addTx({.account = gone, .type = code(parentType), .amount = QStringLiteral("50")});
            addSplit(parent, QString::fromLatin1(lineAmount), kept);
            addSplit(parent, QStringLiteral("30"));
            const Decimal before = balanceOfKept();
            store().purgeAccount(gone);
            // The message names the parent type and line amount, since the failing line number is
            // the same for every combination.
            EXPECT_EQ(balanceOfKept(), before) << code(parentType) << " " << lineAmount;
        }
    }
}

// Only the 30 that went to the surviving account outlives the parent. It becomes a transaction of
// its own, taking the parent's date and the line's comment with the note added; the 20 that named
// no account disappears.
TEST_F(PurgeAccountTest, ALineOfThePurgedAccountThatMovedMoneyElsewhereStaysInTheOtherAccount)
{
    const auto parent
        = addTx({.account = gone, .type = 2, .amount = QStringLiteral("50"), .date = QDate(2025, 4, 9)});
    addSplit(parent, QStringLiteral("30"), kept, QStringLiteral("to savings"));
    addSplit(parent, QStringLiteral("20"));
    store().purgeAccount(gone);

    const QList<Transaction> remaining = selectRows(tables().transactions());
    ASSERT_EQ(remaining.size(), 1);
    const Transaction &row = remaining[0];
    EXPECT_EQ(row.accountId, kept);
    EXPECT_EQ(row.type, code(TransactionType::deposit));
    EXPECT_EQ(row.amount, Decimal(30));
    EXPECT_EQ(row.date, QDate(2025, 4, 9));
    EXPECT_EQ(row.comment, QStringLiteral("to savings (was linked to \"Gone\", which has been deleted)"));
    EXPECT_EQ(count(QStringLiteral("transaction_splits")), 0);
}

TEST_F(PurgeAccountTest, ScheduleLinesLoseOnlyTheTransferAccount)
{
    // Encoded schedule lines name accounts by uid, not by row id, so the purge has to look for the
    // uid to find this link.
    const QString goneUid = *uidOf(QStringLiteral("accounts"), gone);
    const QString otherUid = *uidOf(QStringLiteral("accounts"), addAccount(QStringLiteral("Third")));
    const QString children = *encodeScheduleChildren(WireChildren {
        .lines = {WireLine {.a = QStringLiteral("5"), .x = goneUid, .c = QStringLiteral("move")},
            WireLine {.a = QStringLiteral("6"), .x = otherUid}},
        .tags = {QStringLiteral("tag-1")}});
    // Three schedules, three relations to the purged account: one merely mentions it in a line,
    // one belongs to it and one transfers into it. The first is edited, the other two are removed.
    const auto other = addSchedule(kept, std::nullopt, children);
    const auto own = addSchedule(gone, std::nullopt);
    const auto into = addSchedule(kept, std::nullopt, std::nullopt, false, gone);

    store().purgeAccount(gone);

    EXPECT_EQ(count(QStringLiteral("scheduled_transactions WHERE id IN (?, ?)"), {own, into}), 0);
    // Decoding the stored text, and not comparing it as a string, keeps the test independent of
    // how the encoder lays out its fields.
    const auto decoded = decodeScheduleChildren(
        value(QStringLiteral("SELECT children FROM scheduled_transactions WHERE id = ?"), {other})->toText());
    ASSERT_TRUE(decoded.has_value());
    ASSERT_EQ(decoded->lines.size(), 2);
    EXPECT_FALSE(decoded->lines[0].x.has_value());
    EXPECT_EQ(decoded->lines[0].c, QStringLiteral("move (was linked to \"Gone\", which has been deleted)"));
    // The line that names a third account and the tags must survive the re-encoding unchanged.
    EXPECT_EQ(decoded->lines[1].x, otherUid);
    EXPECT_EQ(decoded->tags, QStringList({QStringLiteral("tag-1")}));
}

// Every synced row that the purge removes for good travels as a deletion,
// stamped above the row's own stamp; the account itself went to the trash
// first, which travelled already.
TEST_F(PurgeAccountTest, QueuesATombstoneForEveryRowRemovedForGood)
{
    // One day, 86,400 seconds, past the fixture's clock. A row stamped in the future shows whether
    // a deletion takes the row's own stamp into account; using the clock alone would leave the
    // deletion older than the row.
    const std::int64_t ahead = m_now.value.toSecsSinceEpoch() + 86'400;
    exec(QStringLiteral(
             "INSERT INTO reconciliations(account_id, date, ending_balance, uid) VALUES(?, 0, '1', 'r1')"),
        {gone});
    // Belongs to the surviving account, so it must neither be removed nor queued as a deletion.
    exec(QStringLiteral(
             "INSERT INTO reconciliations(account_id, date, ending_balance, uid) VALUES(?, 0, '1', 'r3')"),
        {kept});
    exec(QStringLiteral("INSERT INTO goals(name, type, linked_account_id, target_amount, uid) "
                        "VALUES('g', 0, ?, '5', 'g1')"),
        {gone});
    exec(QStringLiteral("INSERT INTO balance_checkpoints(uid, account_id, as_of_date, opening_balance) "
                        "VALUES('c1', ?, 0, '1')"),
        {gone});
    exec(QStringLiteral("INSERT INTO investments(name, symbol, uid) VALUES('Fund', 'F', 'i1')"));
    // Refers to investment 1, so the fund inserted above must be the first in its table. The fund
    // itself belongs to no account and stays, which is why i1 is absent from the expected list.
    exec(QStringLiteral("INSERT INTO investment_transactions(investment_id, account_id, date, type, uid) "
                        "VALUES(1, ?, 0, 0, 'it1')"),
        {gone});
    const auto own = addTx({.account = gone});
    // Fixed uids let the expected list be written out in full.
    exec(QStringLiteral("UPDATE transactions SET uid = 't1', updated_at = ? WHERE id = ?"), {ahead, own});
    // A transfer owned by the surviving account is only severed, not removed, so it must not
    // produce a deletion.
    const auto severed = addTx(
        {.account = kept, .type = 3, .transferAccount = gone, .transferAmount = QStringLiteral("10")});
    const auto schedule = addSchedule(gone, std::nullopt);
    exec(QStringLiteral("UPDATE scheduled_transactions SET uid = 's1' WHERE id = ?"), {schedule});

    store().purgeAccount(gone);

    // The inner query sorts by uid, so the joined text has a fixed order whatever order the purge
    // works in. Comparing the whole list also catches deletions that should not be there, such as
    // one for the account.
    EXPECT_EQ(
        value(QStringLiteral("SELECT group_concat(record_type || ':' || record_uid) FROM (SELECT * FROM "
                             "pending_changes WHERE deleted_at = 1 ORDER BY record_uid)"))
            ->toText(),
        QStringLiteral("BalanceCheckpoint:c1,Goal:g1,InvestmentTransaction:it1,Reconciliation:r1,"
                       "ScheduledTransaction:s1,Transaction:t1"));
    EXPECT_GT(intOf(QStringLiteral("SELECT updated_at FROM pending_changes WHERE record_uid = 't1'")), ahead);
    EXPECT_EQ(count(QStringLiteral("transactions WHERE id = ?"), {severed}), 1);
    EXPECT_EQ(count(QStringLiteral("reconciliations")), 1);
    EXPECT_EQ(count(QStringLiteral("goals")), 0);
    EXPECT_EQ(count(QStringLiteral("balance_checkpoints")), 0);
}

// --- groups and portfolios ----------------------------------------------------

TEST_F(AccountStoreTest, DeletingAGroupUngroupsEveryAccountAndKeepsItsStamp)
{
    AccountGroupStore groups(db);
    const auto group = groups.addAccountGroup(QStringLiteral("Banks"));
    // Moves the group's stamp back to a known value, so that a write to it during the deletion
    // would be noticed.
    exec(QStringLiteral("UPDATE account_groups SET updated_at = ?"), {oldSecs()});
    const auto a = addAccount(QStringLiteral("A"));
    const auto b = addAccount(QStringLiteral("B"));
    const auto trashed = addAccount(QStringLiteral("T"));
    // No WHERE clause: all three accounts join the group, including the one that goes to the trash
    // next.
    exec(QStringLiteral("UPDATE accounts SET group_id = ?"), {group});
    exec(QStringLiteral("UPDATE accounts SET deleted_at = 5 WHERE id = ?"), {trashed});
    // A failing second write leaves the accounts in their group.
    exec(QStringLiteral("CREATE TEMP TRIGGER refuse BEFORE UPDATE ON account_groups BEGIN "
                        "SELECT RAISE(ABORT, 'refused'); END"));
    // The trigger rejects the update of the group row. All 3 accounts must still be in the group
    // afterwards, which holds only if ungrouping and deleting share one transaction.
    EXPECT_THROW(groups.deleteAccountGroup(group), SqlFailure);
    EXPECT_EQ(count(QStringLiteral("accounts WHERE group_id = ?"), {group}), 3);
    // Left in place, the trigger would make the next deletion fail as well.
    exec(QStringLiteral("DROP TRIGGER refuse"));

    groups.deleteAccountGroup(group);
    EXPECT_EQ(
        count(QStringLiteral("accounts WHERE group_id IS NULL AND id IN (?, ?, ?)"), {a, b, trashed}), 3);
    // The group row stays with a deletion time set, but its update stamp does not move.
    EXPECT_EQ(updatedSecs(QStringLiteral("account_groups"), group), oldSecs());
    EXPECT_FALSE(value(QStringLiteral("SELECT deleted_at FROM account_groups"))->isNull());
    EXPECT_TRUE(groups.accountGroups().isEmpty());
}

TEST_F(AccountStoreTest, GroupsOrderByNameOnTiesAndReorderSkipsRowsInPlace)
{
    AccountGroupStore groups(db);
    // Added in reverse alphabetical order with equal positions, so "Abe" can come first only if
    // the name breaks the tie.
    const auto zed = groups.addAccountGroup(QStringLiteral("Zed"));
    const auto abe = groups.addAccountGroup(QStringLiteral("Abe"));
    const auto listed = groups.accountGroups();
    ASSERT_EQ(listed.size(), 2);
    EXPECT_EQ(listed[0].id, abe);

    // Puts Zed at 0 and Abe at 1, exactly the order requested below, so neither reorder call has
    // anything to commit.
    exec(QStringLiteral(
             "UPDATE account_groups SET sort_order = CASE id WHEN ? THEN 0 ELSE 1 END, updated_at = ?"),
        {zed, oldSecs()});
    int commits = 0;
    const int listener = db.connection().addChangeListener([&](const TableSet &) { ++commits; });
    groups.reorderGroups({zed, abe});
    groups.reorderGroups({});
    db.connection().removeChangeListener(listener);
    EXPECT_EQ(commits, 0);
    // The surrounding spaces must be stored as given; the store does not trim names.
    groups.renameAccountGroup(abe, QStringLiteral(" Abe "));
    EXPECT_EQ(groups.accountGroups()[1].name, QStringLiteral(" Abe "));
}

TEST_F(AccountStoreTest, SetAccountGroupTakesNoneAndDeletedGroups)
{
    AccountGroupStore groups(db);
    const auto group = groups.addAccountGroup(QStringLiteral("G"));
    groups.deleteAccountGroup(group);
    const auto a = addAccount(QStringLiteral("A"));
    // Deleting a group keeps its row, so its id can still be stored. The store does not refuse a
    // group that is in the trash.
    groups.setAccountGroup(a, group);
    EXPECT_EQ(value(QStringLiteral("SELECT group_id FROM accounts"))->toInt64(), group);
    groups.setAccountGroup(a, std::nullopt);
    EXPECT_TRUE(value(QStringLiteral("SELECT group_id FROM accounts"))->isNull());
}

TEST_F(AccountStoreTest, MainPortfolioIsTheLowestRowEvenWhenDeleted)
{
    PortfolioStore portfolios(db);
    const auto first = value(QStringLiteral("SELECT MIN(id) FROM portfolios"))->toInt64();
    // With every portfolio marked as deleted, the lowest id must still be returned and no second
    // row added: the main portfolio is found by id, not by whether it is live.
    exec(QStringLiteral("UPDATE portfolios SET deleted_at = 5"));
    EXPECT_EQ(portfolios.ensureMainPortfolio(), first);
    EXPECT_EQ(count(QStringLiteral("portfolios")), 1);

    // Lets the table be emptied whatever refers to its rows. That leaves nothing to find, so the
    // next call has to create a portfolio named "Main".
    exec(QStringLiteral("PRAGMA foreign_keys = OFF"));
    exec(QStringLiteral("DELETE FROM portfolios"));
    const auto main = portfolios.ensureMainPortfolio();
    EXPECT_EQ(value(QStringLiteral("SELECT name FROM portfolios WHERE id = ?"), {main})->toText(),
        QStringLiteral("Main"));

    const auto added = portfolios.addPortfolio(QStringLiteral("Side"));
    // The text "/0" shows an empty comment and position 0; a null in either column would make the
    // whole result null.
    EXPECT_EQ(
        value(QStringLiteral("SELECT comment || '/' || sort_order FROM portfolios WHERE id = ?"), {added})
            ->toText(),
        QStringLiteral("/0"));
}

} // namespace
