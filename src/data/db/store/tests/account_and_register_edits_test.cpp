// Account edits and rename undo; deleting, restoring and reconciling
// transactions; payee details and lists.
#include "entity_fixture.h"
#include "tl_core/message_ids.h"
#include "tl_l10n/app_localizations.h"

#include "tl_store/account_store.h"
#include "tl_store/payee_store.h"
#include "tl_store/reconciliation_store.h"
#include "tl_store/transaction_store.h"

using namespace tl::db;
using tl::Decimal;

namespace {

class AccountEditsTest : public EntityFixture {
protected:
    // The lambda is handed to the base class before keyedStatements is initialised, so it must not
    // run during base construction. It reads the flag at each call rather than capturing its
    // value, which lets a test switch keys on and off later.
    AccountEditsTest()
        : EntityFixture(
            {.naturalKeyUids = {.reconciliation = [this](AppDatabase &, std::int64_t accountId, QDate day,
                                                      const Decimal &balance) -> std::optional<QString> {
                if (!keyedStatements)
                    return std::nullopt;
                // The account, ISO day and balance together form the key, so account 7 on
                // 2025-03-31 starts with nk-7-2025-03-31- and ends with the balance text. Equal
                // input must give equal text, or a repeated statement would not find its earlier
                // row.
                return QStringLiteral("nk-%1-%2-%3")
                    .arg(accountId)
                    .arg(day.toString(Qt::ISODate), balance.toString());
            }}})
    {
    }
    bool keyedStatements = false;
    // Gives -1 when no value comes back, so a missing row fails both the equals 100 and the
    // greater than 100 checks. Rows from the fixture helpers start at 100, which makes any later
    // stamp visible.
    std::int64_t updated(const QString &table, std::int64_t id)
    {
        return intOf(QStringLiteral("SELECT updated_at FROM %1 WHERE id = %2").arg(table).arg(id))
            .value_or(-1);
    }
    AccountStore accounts {db};
    TransactionStore transactions {db};
};

TEST_F(AccountEditsTest, DefaultGroupIsTheLowestLiveOneOrANewOne)
{
    // The deleted group goes in before the call, so a lookup that ignored deleted_at could pick it
    // up.
    const std::int64_t trashed
        = insert(QStringLiteral("INSERT INTO account_groups (name, deleted_at) VALUES ('Old', 5)"));
    const std::int64_t made = accounts.ensureDefaultAccountGroup();
    EXPECT_NE(made, trashed);
    EXPECT_EQ(textOf(QStringLiteral("SELECT name FROM account_groups WHERE id = %1").arg(made)),
        QStringLiteral("Bank accounts"));
    // A second live group with a later id must not change the answer, and the repeated call must
    // not create another group.
    insert(QStringLiteral("INSERT INTO account_groups (name) VALUES ('Later')"));
    EXPECT_EQ(accounts.ensureDefaultAccountGroup(), made);
}

TEST_F(AccountEditsTest, NameExistsComparesTheTrimmedNameExactlyAmongLiveAccounts)
{
    account(QStringLiteral("Checking"));
    const std::int64_t gone = account(QStringLiteral("Savings"));
    exec(QStringLiteral("UPDATE accounts SET deleted_at = 5 WHERE id = %1").arg(gone));
    // Only the outer spaces of the argument are dropped. Case still counts, and the name of a
    // deleted account is free again.
    EXPECT_TRUE(accounts.accountNameExists(QStringLiteral("  Checking ")));
    EXPECT_FALSE(accounts.accountNameExists(QStringLiteral("checking")));
    EXPECT_FALSE(accounts.accountNameExists(QStringLiteral("Savings")));
}

TEST_F(AccountEditsTest, CloseAndDeleteTouchOnlyTheirOwnColumn)
{
    const std::int64_t acc = account(QStringLiteral("A"));
    const std::int64_t tx = transactionRow(acc);
    accounts.setAccountClosed(acc, true);
    const std::int64_t closedAt = updated(QStringLiteral("accounts"), acc);
    EXPECT_GT(closedAt, 100);
    EXPECT_EQ(count(QStringLiteral("accounts WHERE is_closed = 1 AND deleted_at IS NULL")), 1);
    accounts.deleteAccount(acc);
    EXPECT_EQ(count(QStringLiteral("accounts WHERE is_closed = 1 AND deleted_at > 100")), 1);
    // Closing stamps updated_at but deleting does not, so the value is still the one closing left.
    // The account's transaction keeps 100 because neither call cascades to it.
    EXPECT_EQ(updated(QStringLiteral("accounts"), acc), closedAt);
    EXPECT_EQ(updated(QStringLiteral("transactions"), tx), 100);
}

TEST_F(AccountEditsTest, RenameUndoRestoresOnlyWhatStillLooksRenamed)
{
    const std::int64_t acc = account(QStringLiteral("New"));
    // The last argument is spliced in as SQL, so a text value carries its own single quotes.
    const std::int64_t kept = schedule(acc, QStringLiteral("amount_expression"), QStringLiteral("'[New]*2'"));
    const std::int64_t edited = schedule(acc, QStringLiteral("amount_expression"), QStringLiteral("'9'"));
    // Describes a rename from Old to New that has already happened. The first schedule still holds
    // the new formula, the second now holds 9 instead of [New], and the third entry names an id
    // this test never creates, which undo has to tolerate.
    const AccountRenameFormulas rename {.accountId = acc,
        .oldName = QStringLiteral("Old"),
        .newName = QStringLiteral("New"),
        .formulas = {{.scheduleId = kept,
                         .oldAmountExpression = QStringLiteral("[Old]*2"),
                         .newAmountExpression = QStringLiteral("[New]*2")},
            {.scheduleId = edited,
                .oldAmountExpression = QStringLiteral("[Old]"),
                .newAmountExpression = QStringLiteral("[New]")},
            {.scheduleId = 999}}};

    // Once the account has been renamed again, undo returns false and changes nothing, not even
    // the formula that still matches.
    exec(QStringLiteral("UPDATE accounts SET name = 'Newer' WHERE id = %1").arg(acc));
    EXPECT_FALSE(accounts.undoAccountRename(rename));
    EXPECT_EQ(
        textOf(
            QStringLiteral("SELECT amount_expression FROM scheduled_transactions WHERE id = %1").arg(kept)),
        QStringLiteral("[New]*2"));

    exec(QStringLiteral("UPDATE accounts SET name = 'New' WHERE id = %1").arg(acc));
    EXPECT_TRUE(accounts.undoAccountRename(rename));
    EXPECT_EQ(
        textOf(QStringLiteral("SELECT name FROM accounts WHERE id = %1").arg(acc)), QStringLiteral("Old"));
    EXPECT_EQ(
        textOf(
            QStringLiteral("SELECT amount_expression FROM scheduled_transactions WHERE id = %1").arg(kept)),
        QStringLiteral("[Old]*2"));
    // A formula is put back only while it equals the recorded new text. Here 9 differs from [New],
    // so the row is skipped, and its unchanged stamp shows it was not written at all. The undo as
    // a whole still reports true.
    EXPECT_EQ(
        textOf(
            QStringLiteral("SELECT amount_expression FROM scheduled_transactions WHERE id = %1").arg(edited)),
        QStringLiteral("9"));
    EXPECT_EQ(updated(QStringLiteral("scheduled_transactions"), edited), 100);
}

TEST_F(AccountEditsTest, TheCashEntryOfALiveTradeIsNotDeletedAlone)
{
    const std::int64_t acc = account(QStringLiteral("A"));
    const std::int64_t cash = transactionRow(acc);
    const std::int64_t freed = transactionRow(acc);
    const std::int64_t investment
        = insert(QStringLiteral("INSERT INTO investments (name, symbol) VALUES ('Fund', 'F')"));
    // QString::arg fills the lowest remaining number first, so the calls must run investment,
    // linked, deletedAt, account even though %4 stands second in the SQL. deletedAt is raw SQL,
    // which lets the caller pass NULL as well as a number.
    const auto trade = [&](std::int64_t linked, const QString &deletedAt) {
        insert(QStringLiteral("INSERT INTO investment_transactions (investment_id, account_id, date, type, "
                              "linked_transaction_id, deleted_at) VALUES (%1, %4, 1704103200, 1, %2, %3)")
                   .arg(investment)
                   .arg(linked)
                   .arg(deletedAt)
                   .arg(acc));
    };
    trade(cash, QStringLiteral("NULL"));
    trade(freed, QStringLiteral("7"));
    // A try block is used so that the caught failure's id and message can be checked too.
    // ADD_FAILURE does not end the test, so the checks below still run.
    try {
        transactions.deleteTransaction(cash);
        ADD_FAILURE() << "not refused";
    } catch (const TradeCashEntryDeleteRefusedFailure &e) {
        EXPECT_EQ(e.transactionId(), cash);
        EXPECT_EQ(e.message(), tl::msg::storeTradeCashEntry());
    }
    EXPECT_EQ(count(QStringLiteral("transactions WHERE deleted_at IS NOT NULL")), 0);

    // The trade linked to this entry is itself deleted, so it no longer holds the entry back.
    // Deleting sets deleted_at alone, while restoring clears it and stamps updated_at, leaving the
    // amount at 10.
    transactions.deleteTransaction(freed);
    EXPECT_EQ(count(QStringLiteral("transactions WHERE id = %1 AND deleted_at > 100 AND updated_at = 100")
                        .arg(freed)),
        1);
    transactions.restoreTransaction(freed);
    EXPECT_EQ(
        count(QStringLiteral("transactions WHERE id = %1 AND deleted_at IS NULL AND updated_at > 100 AND "
                             "amount = '10'")
                  .arg(freed)),
        1);
}

TEST_F(AccountEditsTest, FinalizingReconcilesEachSideAndLogsAStatementOnce)
{
    const std::int64_t acc = account(QStringLiteral("A"));
    const std::int64_t other = account(QStringLiteral("B"));
    const std::int64_t own = transactionRow(acc);
    // This row belongs to B and names A as its transfer account, so A's side of it is tracked in
    // transfer_state and B's in state.
    const std::int64_t incoming = transactionRow(
        other, QStringLiteral("transfer_account_id, state"), QStringLiteral("%1, 1").arg(acc));
    keyedStatements = true;
    ReconciliationStore keyed(db);
    // Transfers seen from the other side go in the second argument and the account's own rows in
    // the fourth. Finalizing for A writes 2 to transfer_state of the incoming row and leaves its
    // state at 1, so B can still reconcile its own side.
    keyed.finalizeReconciliation(acc, {incoming}, Decimal::parse("90"), {own}, QDate(2025, 3, 31));
    EXPECT_EQ(intOf(QStringLiteral("SELECT state FROM transactions WHERE id = %1").arg(own)), 2);
    EXPECT_EQ(textOf(QStringLiteral("SELECT state || '|' || transfer_state FROM transactions WHERE id = %1")
                         .arg(incoming)),
        QStringLiteral("1|2"));
    EXPECT_EQ(count(QStringLiteral("reconciliations")), 1);

    // The same account, day and balance produce the same key, so finalizing again brings the
    // deleted statement back with a new stamp. The total stays at 1 instead of growing to 2.
    exec(QStringLiteral("UPDATE reconciliations SET deleted_at = 5"));
    keyed.finalizeReconciliation(acc, {}, Decimal::parse("90"), {}, QDate(2025, 3, 31));
    EXPECT_EQ(count(QStringLiteral("reconciliations WHERE deleted_at IS NULL AND updated_at > 100")), 1);
    EXPECT_EQ(count(QStringLiteral("reconciliations")), 1);

    // Without a key there is nothing to match on, so both identical calls log a row of their own.
    // With the keyed one that makes 3 rows, each needing a distinct uid.
    keyedStatements = false;
    ReconciliationStore unkeyed(db);
    unkeyed.finalizeReconciliation(acc, {}, Decimal::parse("90"), {}, QDate(2025, 3, 31));
    unkeyed.finalizeReconciliation(acc, {}, Decimal::parse("90"), {}, QDate(2025, 3, 31));
    EXPECT_EQ(count(QStringLiteral("reconciliations")), 3);
    EXPECT_EQ(count(QStringLiteral("(SELECT DISTINCT uid FROM reconciliations)")), 3);
}

TEST_F(AccountEditsTest, PayeeDetailsAndListsAcrossPortfolios)
{
    PayeeStore payees(db);
    // This payee is inserted without a portfolio and is inactive. Neither keeps it out of the
    // lists below, where it must appear for both portfolios.
    const std::int64_t everywhere
        = insert(QStringLiteral("INSERT INTO payees (name, is_active) VALUES ('B', 0)"));
    const std::int64_t portfolio = insert(QStringLiteral("INSERT INTO portfolios (name) VALUES ('Second')"));
    const std::int64_t second
        = insert(QStringLiteral("INSERT INTO payees (name, portfolio_id) VALUES ('A', %1)").arg(portfolio));
    insert(QStringLiteral("INSERT INTO payees (name, deleted_at) VALUES ('C', 5)"));
    payees.updatePayeeDetails(everywhere,
        {.street = QStringLiteral(" Main 1 "),
            .homePhone = QStringLiteral("  "),
            .comment = QStringLiteral("   ")});
    // Joining with || gives NULL as soon as one part is NULL, hence the ifnull around home_phone.
    // The blank phone is stored as NULL, whereas the blank comment becomes an empty string, since
    // a NULL there would wipe out the whole result. B0 is the untouched name followed by
    // is_active.
    EXPECT_EQ(textOf(QStringLiteral(
                  "SELECT street || '|' || ifnull(home_phone, 'null') || '|[' || comment || ']|' || "
                  "name || is_active FROM payees WHERE id = %1")
                         .arg(everywhere)),
        QStringLiteral("Main 1|null|[]|B0"));

    QList<std::int64_t> listed;
    for (const Payee &p : payees.allPayeesInPortfolio(1))
        listed.append(p.id);
    EXPECT_EQ(listed, QList<std::int64_t> {everywhere});
    listed.clear();
    for (const Payee &p : payees.allPayeesInPortfolio(portfolio))
        listed.append(p.id);
    // A comes before B although B was inserted first, so the list follows the name and not the id.
    // The extra parentheses keep the macro from splitting its argument at the comma inside the
    // braces.
    EXPECT_EQ(listed, (QList<std::int64_t> {second, everywhere}));

    const std::int64_t acc = account(QStringLiteral("A"));
    transactionRow(acc, QStringLiteral("payee_id"), QString::number(second));
    // A deleted transaction does not count as use, so its payee must be absent from the set.
    transactionRow(acc, QStringLiteral("payee_id, deleted_at"), QStringLiteral("%1, 5").arg(everywhere));
    EXPECT_EQ(payees.payeeIdsInUse(), QSet<std::int64_t> {second});
}

} // namespace
