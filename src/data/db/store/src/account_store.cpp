/*
 * Keeps the accounts and carries each change of an account over to the rows that depend on it.
 * Simple edits fill a companion inside a stamped call, which supplies the edit time for the
 * touched rows. A rename also rewrites the schedule formulas that mention the account by name, and
 * returns a record from which undoAccountRename can put the old texts back. Deleting sets a mark
 * that restoreAccount clears, while purging removes the account with its own rows and detaches
 * those that belong partly to other accounts. Changes that span several tables run in one
 * transaction, so they take effect together or not at all.
 */
#include "tl_store/account_store.h"

#include "tl_core/validation.h"
#include "tl_schema/select.h"
#include "tl_schema/table_classes.h"
#include "tl_store/account_group_store.h"
#include "tl_store/app_database.h"
#include "tl_store/currency_store.h"
#include "tl_store/purge_steps.h"
#include "tl_store/schedule_store.h"
#include "tl_store/store_access.h"

#include <QHash>

namespace tl::db {

namespace {

const QString kAccountOrder = QStringLiteral(" ORDER BY \"sort_order\" ASC, \"name\" ASC");

QList<Account> queryLive(AppDatabase &db)
{
    return selectRows(db.tables().accounts(), QStringLiteral("WHERE \"deleted_at\" IS NULL") + kAccountOrder);
}

QList<Account> queryLiveInPortfolio(AppDatabase &db, std::int64_t portfolioId)
{
    return selectRows(db.tables().accounts(),
        QStringLiteral("WHERE \"portfolio_id\" = ? AND \"deleted_at\" IS NULL") + kAccountOrder,
        {portfolioId});
}

QList<Account> queryDeleted(AppDatabase &db)
{
    return selectRows(db.tables().accounts(),
        QStringLiteral("WHERE \"deleted_at\" IS NOT NULL ORDER BY \"deleted_at\" DESC"));
}

// Gives the rewritten formula, or nothing when there is no formula or the rename leaves it as it
// was, so the caller must keep the old text in that case. The tooLong flag is only ever raised,
// not cleared, which lets one flag collect the outcome of several calls.
std::optional<QString> renamed(const std::optional<QString> &formula, const QString &oldName,
    const QString &newName, bool *tooLong = nullptr)
{
    if (!formula)
        return std::nullopt;
    const FormulaRename result = renameAccountInFormula(*formula, oldName, newName);
    if (tooLong && result.outcome == FormulaRenameOutcome::tooLong)
        *tooLong = true;
    if (!result.changed())
        return std::nullopt;
    return result.canonicalText;
}

// The outer optional says that the column is written, the inner one what goes into it. An account
// without a type therefore stores NULL instead of leaving the column untouched.
std::optional<std::optional<std::int64_t>> accountTypeColumn(const std::optional<AccountType> &type)
{
    if (!type)
        return setNull;
    return detail::present(std::optional<std::int64_t>(code(*type)));
}

} // namespace

namespace detail {

} // namespace detail

AccountStore::AccountStore(AppDatabase &db, BaseCurrencyLookup baseCurrency)
    : m_db(db)
    , m_baseCurrency(std::move(baseCurrency))
{
    // Without a lookup from the caller, the base currency row decides. With no such row the lookup
    // returns nothing, and addAccount then stores an account without a currency.
    if (!m_baseCurrency) {
        m_baseCurrency = [](AppDatabase &database) -> std::optional<std::int64_t> {
            const std::optional<Currency> base = CurrencyStore(database).baseCurrencyRow();
            return base ? std::optional<std::int64_t>(base->id) : std::nullopt;
        };
    }
}

QList<Account> AccountStore::accounts()
{
    return queryLive(m_db);
}

QList<Account> AccountStore::deletedAccounts()
{
    return queryDeleted(m_db);
}

QList<Account> AccountStore::accountsInPortfolio(std::int64_t portfolioId)
{
    return queryLiveInPortfolio(m_db, portfolioId);
}

QList<BalanceCheckpoint> AccountStore::checkpointsForAccount(std::int64_t accountId)
{
    return selectRows(m_db.tables().balanceCheckpoints(),
        QStringLiteral("WHERE \"account_id\" = ? AND \"deleted_at\" IS NULL"), {accountId});
}

std::int64_t AccountStore::addAccount(
    const Decimal &initialBalance, const QString &name, const AddAccountOptions &options)
{
    std::optional<std::int64_t> currencyId = options.currencyId;
    if (!currencyId)
        currencyId = m_baseCurrency(m_db);
    const AccountsTable &accounts = m_db.tables().accounts();
    // The new row has no id yet, so the stamp is requested with an empty StampedRows. The value
    // returned by the insert passes through the stamped call and becomes the result of the method.
    return detail::stamped(m_db, accounts, StampedRows {}, [&](const QDateTime &stamp) {
        AccountsCompanion c;
        c.name = name;
        if (options.groupId)
            c.groupId = detail::present(options.groupId);
        c.currencyId = detail::present(currencyId);
        if (options.bankId)
            c.bankId = detail::present(options.bankId);
        c.initialBalance = initialBalance;
        c.number = options.number;
        c.isClosed = options.isClosed;
        c.comment = options.comment;
        // A limit or rate that was not given stays out of the companion, unlike the login address
        // and the type, which are set even when empty.
        if (options.balanceLimit)
            c.balanceLimit = *options.balanceLimit;
        if (options.apr)
            c.apr = *options.apr;
        c.updatedAt = detail::present(std::optional<QDateTime>(stamp));
        c.loginUrl = detail::present(options.loginUrl);
        c.accountType = accountTypeColumn(options.accountType);
        return accounts.insert(c);
    });
}

std::optional<AccountRenameFormulas> AccountStore::updateAccount(const AccountUpdate &values)
{
    const AccountsTable &accounts = m_db.tables().accounts();
    std::optional<QString> oldName;
    {
        // The old name has to be read before the update overwrites it, since the formulas are
        // searched for that name. With no row for the id, oldName stays empty and the formula step
        // is skipped.
        const QList<Account> found = selectRows(accounts, QStringLiteral("WHERE \"id\" = ?"), {values.id});
        if (!found.isEmpty())
            oldName = found.first().name;
    }
    return m_db.transaction([&]() -> std::optional<AccountRenameFormulas> {
        detail::stamped(m_db, accounts, StampedRows {.ids = {values.id}}, [&](const QDateTime &stamp) {
            AccountsCompanion c;
            c.name = values.name;
            c.groupId = detail::present(values.groupId);
            c.currencyId = detail::present(values.currencyId);
            c.bankId = detail::present(values.bankId);
            c.initialBalance = values.initialBalance;
            c.number = values.number;
            c.isClosed = values.isClosed;
            c.comment = values.comment;
            c.balanceLimit = values.balanceLimit;
            c.apr = values.apr;
            c.updatedAt = detail::present(std::optional<QDateTime>(stamp));
            // The login address and the type are written only when the caller supplies them;
            // otherwise the stored values stay. The fields above are written on every update, so
            // the caller must fill them all, even for a plain rename.
            if (values.loginUrl)
                c.loginUrl = detail::present(*values.loginUrl);
            if (values.accountType)
                c.accountType = accountTypeColumn(*values.accountType);
            accounts.update(c, QStringLiteral("\"id\" = ?"), {values.id});
        });
        // Runs inside the same transaction as the new name, so an error while rewriting formulas
        // also takes back the rename. The comparison is exact: going from "cash" to "Cash" counts
        // as a rename.
        if (oldName && *oldName != values.name)
            return renameAccountInFormulas(values.id, *oldName, values.name);
        return std::nullopt;
    });
}

// Rewrites the account's name in schedule formulas and reports what was done. An empty result
// means that there is nothing to tell the user or to undo in the formulas. The caller provides the
// transaction.
std::optional<AccountRenameFormulas> AccountStore::renameAccountInFormulas(
    std::int64_t accountId, const QString &oldName, const QString &newName)
{
    const QList<Account> others = selectRows(m_db.tables().accounts(),
        QStringLiteral("WHERE \"deleted_at\" IS NULL AND NOT (\"id\" = ?)"), {accountId});
    const QString oldLower = oldName.toLower();
    // A formula refers to an account by name, so with a second live account of the same name it is
    // unclear which one is meant, and the formulas stay as they are. Case is ignored: renaming
    // "Cash" while another account is called "cash" changes no formula. Deleted accounts do not
    // count.
    for (const Account &other : others) {
        if (other.name.toLower() == oldLower)
            return std::nullopt;
    }
    const ScheduledTransactionsTable &schedules = m_db.tables().scheduledTransactions();
    // Deleted schedules are fetched too, so their formulas follow the rename as well; they are
    // merely left out of the counts given to the user.
    const QList<ScheduledTransaction> candidates = selectRows(schedules,
        QStringLiteral(
            "WHERE \"amount_expression\" IS NOT NULL OR \"transfer_amount_expression\" IS NOT NULL"));

    // With a double quote in the new name no formula is rewritten. The loop performs a trial
    // rename to a harmless name and discards the text, just to learn how many live schedules
    // mention the account. That number goes back with heldByQuote set and no formulas, so an undo
    // has no schedules to restore.
    if (newName.contains(u'"')) {
        int count = 0;
        const QString probe = QStringLiteral("x");
        for (const ScheduledTransaction &schedule : candidates) {
            if (schedule.deletedAt)
                continue;
            if (renamed(schedule.amountExpression, oldName, probe)
                || renamed(schedule.transferAmountExpression, oldName, probe))
                ++count;
        }
        if (count == 0)
            return std::nullopt;
        return AccountRenameFormulas {.accountId = accountId,
            .oldName = oldName,
            .newName = newName,
            .formulas = {},
            .scheduleCount = count,
            .heldByQuote = true,
            .tooLongScheduleIds = {}};
    }

    QList<FormulaTexts> formulas;
    QList<std::int64_t> tooLong;
    int liveCount = 0;
    for (const ScheduledTransaction &schedule : candidates) {
        bool overLimit = false;
        // Both calls share overLimit, so one formula that grows too long is enough to hold back
        // the whole schedule.
        const std::optional<QString> amount
            = renamed(schedule.amountExpression, oldName, newName, &overLimit);
        const std::optional<QString> transfer
            = renamed(schedule.transferAmountExpression, oldName, newName, &overLimit);
        // A schedule keeps both its formulas as they were when either cannot
        // take the new name; the caller names it to the user.
        if (overLimit) {
            tooLong.append(schedule.id);
            continue;
        }
        if (!amount && !transfer)
            continue;
        // A formula that did not change keeps its present text here. Both columns are then written
        // as a pair, and the record holds the complete state that undoAccountRename compares
        // against.
        const std::optional<QString> newAmount = amount ? amount : schedule.amountExpression;
        const std::optional<QString> newTransfer = transfer ? transfer : schedule.transferAmountExpression;
        detail::stamped(m_db, schedules, StampedRows {.ids = {schedule.id}}, [&](const QDateTime &stamp) {
            ScheduledTransactionsCompanion c;
            c.updatedAt = detail::present(std::optional<QDateTime>(stamp));
            c.amountExpression = detail::present(newAmount);
            c.transferAmountExpression = detail::present(newTransfer);
            schedules.update(c, QStringLiteral("\"id\" = ?"), {schedule.id});
        });
        // The old texts are what an undo writes back; the new ones let it recognise a schedule
        // that was edited in the meantime.
        formulas.append(FormulaTexts {.scheduleId = schedule.id,
            .oldAmountExpression = schedule.amountExpression,
            .oldTransferAmountExpression = schedule.transferAmountExpression,
            .newAmountExpression = newAmount,
            .newTransferAmountExpression = newTransfer});
        // Counts only what the user can see: with three schedules rewritten, one of them deleted,
        // formulas holds three entries and scheduleCount is 2.
        if (!schedule.deletedAt)
            ++liveCount;
    }
    // A rename that was held back solely by length still has to be reported, so the result is
    // empty only when both lists are.
    if (formulas.isEmpty() && tooLong.isEmpty())
        return std::nullopt;
    return AccountRenameFormulas {.accountId = accountId,
        .oldName = oldName,
        .newName = newName,
        .formulas = formulas,
        .scheduleCount = liveCount,
        .heldByQuote = false,
        .tooLongScheduleIds = tooLong};
}

void AccountStore::restoreAccount(std::int64_t accountId)
{
    const AccountsTable &accounts = m_db.tables().accounts();
    detail::stamped(m_db, accounts, StampedRows {.ids = {accountId}}, [&](const QDateTime &stamp) {
        AccountsCompanion c;
        c.updatedAt = detail::present(std::optional<QDateTime>(stamp));
        c.deletedAt = setNull;
        accounts.update(c, QStringLiteral("\"id\" = ?"), {accountId});
    });
}

// Takes back a rename using the record made by renameAccountInFormulas. It returns false and
// changes nothing if the account is gone or no longer has the name which that rename gave it.
bool AccountStore::undoAccountRename(const AccountRenameFormulas &rename)
{
    return m_db.transaction([&] {
        const QList<Account> rows
            = selectRows(m_db.tables().accounts(), QStringLiteral("WHERE \"id\" = ?"), {rename.accountId});
        if (rows.isEmpty() || rows.first().name != rename.newName)
            return false;
        const AccountsTable &accounts = m_db.tables().accounts();
        detail::stamped(m_db, accounts, StampedRows {.ids = {rename.accountId}}, [&](const QDateTime &stamp) {
            AccountsCompanion c;
            c.name = rename.oldName;
            c.updatedAt = detail::present(std::optional<QDateTime>(stamp));
            accounts.update(c, QStringLiteral("\"id\" = ?"), {rename.accountId});
        });
        const ScheduledTransactionsTable &schedules = m_db.tables().scheduledTransactions();
        for (const FormulaTexts &texts : rename.formulas) {
            const QList<ScheduledTransaction> found
                = selectRows(schedules, QStringLiteral("WHERE \"id\" = ?"), {texts.scheduleId});
            // A schedule is restored only if both its formulas still read as the rename left them;
            // one edited or removed since then is skipped, so later work is not overwritten. Two
            // empty formulas compare as equal, so a schedule with just one formula passes this
            // test.
            if (found.isEmpty() || found.first().amountExpression != texts.newAmountExpression
                || found.first().transferAmountExpression != texts.newTransferAmountExpression)
                continue;
            detail::stamped(
                m_db, schedules, StampedRows {.ids = {texts.scheduleId}}, [&](const QDateTime &stamp) {
                    ScheduledTransactionsCompanion c;
                    c.amountExpression = detail::present(texts.oldAmountExpression);
                    c.transferAmountExpression = detail::present(texts.oldTransferAmountExpression);
                    c.updatedAt = detail::present(std::optional<QDateTime>(stamp));
                    schedules.update(c, QStringLiteral("\"id\" = ?"), {texts.scheduleId});
                });
        }
        // True means that the account has its old name again, even if some schedules were skipped.
        return true;
    });
}

std::int64_t AccountStore::ensureDefaultAccountGroup()
{
    // The live group with the lowest id serves as the default, whatever its name or place in the
    // list. A new group is made only when no live one is left.
    const QList<std::int64_t> live = detail::selectInts(m_db,
        QStringLiteral("SELECT \"id\" FROM \"account_groups\" WHERE \"deleted_at\" IS NULL ORDER BY \"id\" "
                       "ASC LIMIT 1"));
    if (!live.isEmpty())
        return live.first();
    return AccountGroupStore(m_db).addAccountGroup(QStringLiteral("Bank accounts"));
}

// Looks at live accounts only, so the name of a deleted account is free to be used again. The
// argument is trimmed before the search: " Cash " finds an account stored as "Cash".
bool AccountStore::accountNameExists(const QString &name)
{
    return !detail::selectInts(m_db,
        QStringLiteral("SELECT 1 FROM \"accounts\" WHERE \"name\" = ? AND \"deleted_at\" IS NULL LIMIT 1"),
        {name.trimmed()})
                .isEmpty();
}

void AccountStore::setAccountClosed(std::int64_t accountId, bool closed)
{
    const AccountsTable &accounts = m_db.tables().accounts();
    detail::stamped(m_db, accounts, StampedRows {.ids = {accountId}}, [&](const QDateTime &stamp) {
        AccountsCompanion c;
        c.isClosed = closed;
        c.updatedAt = detail::present(std::optional<QDateTime>(stamp));
        accounts.update(c, QStringLiteral("\"id\" = ?"), {accountId});
    });
}

// Sets the deletion mark and leaves transactions, schedules and the other dependent rows alone,
// which is why restoreAccount has nothing to do but clear the mark.
void AccountStore::deleteAccount(std::int64_t accountId)
{
    const AccountsTable &accounts = m_db.tables().accounts();
    detail::stamped(m_db, accounts, StampedRows {.ids = {accountId}}, [&](const QDateTime &stamp) {
        AccountsCompanion c;
        c.deletedAt = detail::present(std::optional<QDateTime>(stamp));
        accounts.update(c, QStringLiteral("\"id\" = ?"), {accountId});
    });
}

// Removes an account for good. Rows shared with another account are detached first, rows that
// belong to this one are deleted next, and the account row goes last. The whole runs in one
// transaction, because stopping halfway would leave transfers with one end missing.
void AccountStore::purgeAccount(std::int64_t accountId)
{
    m_db.transaction([&] {
        TableRegistry &tables = m_db.tables();
        Connection &connection = m_db.connection();
        PurgeSteps steps(m_db);

        // Name and uid are needed long before the account row is deleted, for the comments on
        // detached rows and the search through schedules. If the account is not found, both stay
        // empty and the schedule step is skipped.
        std::optional<QString> name;
        std::optional<QString> accountUid;
        {
            const QList<Account> found
                = selectRows(tables.accounts(), QStringLiteral("WHERE \"id\" = ?"), {accountId});
            if (!found.isEmpty()) {
                name = found.first().name;
                accountUid = found.first().uid;
            }
        }

        // Collects the transactions with this account at either end, including those already
        // marked as deleted, since no row may keep pointing at it.
        const QList<Transaction> own = selectRows(tables.transactions(),
            QStringLiteral("WHERE \"account_id\" = ? OR \"transfer_account_id\" = ?"),
            {accountId, accountId});
        // True for a transfer whose other end is a different account. When purging account 5, a
        // transfer between 5 and 8 is severed and lives on for account 8, while a deposit on 5 or
        // a transfer from 5 to itself is removed.
        const auto severed = [&](const Transaction &row) {
            const std::optional<std::int64_t> otherEnd = row.accountId == accountId
                ? row.transferAccountId
                : std::optional<std::int64_t>(row.accountId);
            return row.type == code(TransactionType::transfer) && otherEnd && *otherEnd != accountId;
        };
        // Rows removed for good travel as deletions; other devices would keep
        // them otherwise.
        QList<std::int64_t> purged;
        for (const Transaction &row : own) {
            if (!severed(row))
                purged.append(row.id);
        }
        // The tombstones are queued while the rows are still in the table, as the step finds them
        // by condition. The ids go in chunks because SQLite limits the number of bound values in
        // one statement.
        for (const QList<std::int64_t> &chunk : detail::chunksOf(purged)) {
            steps.queueTombstonesFor(tables.transactions(), QStringLiteral("Transaction"),
                QStringLiteral("\"id\" IN (") + detail::placeholders(chunk.size()) + u')',
                detail::idValues(chunk));
        }
        for (const Transaction &row : own) {
            if (severed(row)) {
                steps.severTransferOnPurge(row, accountId, name);
                continue;
            }
            // Split lines of this transaction that move money to another
            // account are that account's entries too: they stay there as
            // plain transactions, as the warning of the purge promises.
            if (row.accountId == accountId) {
                // The lines must be read before purgeTransactionRow removes their parent at the
                // end of this pass. Lines that lead back to the purged account are left out, as no
                // other account has a share in them.
                const QList<TransactionSplit> lines = selectRows(tables.transactionSplits(),
                    QStringLiteral("WHERE \"transaction_id\" = ? AND \"transfer_account_id\" IS NOT NULL AND "
                                   "\"transfer_account_id\" <> ?"),
                    {row.id, accountId});
                for (const TransactionSplit &line : lines) {
                    // The other account counts such a line as money that came
                    // in, by its absolute amount, whatever the parent's type
                    // and the line's sign: a deposit of that keeps its balance.
                    detail::stamped(m_db, tables.transactions(), StampedRows {}, [&](const QDateTime &stamp) {
                        // For example, a line of -30 to account 8 becomes a deposit of 30 on
                        // account 8, with the date and payee of its parent.
                        TransactionsCompanion c;
                        c.accountId = *line.transferAccountId;
                        c.date = row.date;
                        c.type = code(TransactionType::deposit);
                        c.state = 0;
                        c.payeeId = detail::present(row.payeeId);
                        c.amount = line.amount.abs();
                        c.comment = purgeSeveredComment(line.comment, name);
                        c.updatedAt = detail::present(std::optional<QDateTime>(stamp));
                        tables.transactions().insert(c);
                    });
                }
            }
            steps.purgeTransactionRow(row.id);
        }

        // The opposite case: split lines in transactions of other accounts that send money to the
        // purged one. The line and its amount stay, so the parent's split still adds up; only the
        // link is cleared and the comment rewritten.
        const QList<TransactionSplit> naming = selectRows(
            tables.transactionSplits(), QStringLiteral("WHERE \"transfer_account_id\" = ?"), {accountId});
        QList<std::int64_t> owners;
        for (const TransactionSplit &line : naming) {
            detail::execute(m_db,
                QStringLiteral("UPDATE \"transaction_splits\" SET \"transfer_account_id\" = NULL, "
                               "\"comment\" = ? WHERE \"id\" = ?"),
                {purgeSeveredComment(line.comment, name), line.id});
            // The lines are updated by plain SQL without an edit stamp, so their transactions are
            // touched afterwards. An owner with several such lines is listed once.
            if (!owners.contains(line.transactionId))
                owners.append(line.transactionId);
        }
        steps.touchTransactions(owners);

        // The lines of a schedule name an account by its uid, not by its row id, so they need a
        // search of their own.
        if (accountUid) {
            ScheduleStore schedules(m_db);
            for (const auto &[children, schedule] : schedules.schedulesNaming(*accountUid)) {
                // Schedules with the purged account at either end are deleted further down, so
                // rewriting their lines would be wasted work.
                if (schedule.accountId == accountId || schedule.transferAccountId == accountId)
                    continue;
                // The schedule is written back only if one of its lines really names the account;
                // otherwise it would count as edited without a change.
                bool names = false;
                WireChildren rewritten = children;
                for (WireLine &line : rewritten.lines) {
                    if (line.x != accountUid)
                        continue;
                    names = true;
                    line.x.reset();
                    line.c = purgeSeveredComment(line.c.value_or(QString()), name);
                }
                if (names)
                    schedules.writeScheduleChildren(schedule.id, rewritten);
            }
        }

        // From here on each table gets its tombstones first and its delete second. Both statements
        // of a pair must keep the same condition: a row matched only by the delete would vanish
        // without a tombstone and could survive on other devices.
        steps.queueTombstonesFor(tables.scheduledTransactions(), QStringLiteral("ScheduledTransaction"),
            QStringLiteral("\"account_id\" = ? OR \"transfer_account_id\" = ?"), {accountId, accountId});
        detail::execute(m_db,
            QStringLiteral("DELETE FROM \"scheduled_transactions\" WHERE \"account_id\" = ? OR "
                           "\"transfer_account_id\" = ?"),
            {accountId, accountId});
        steps.queueTombstonesFor(tables.reconciliations(), QStringLiteral("Reconciliation"),
            QStringLiteral("\"account_id\" = ?"), {accountId});
        detail::execute(
            m_db, QStringLiteral("DELETE FROM \"reconciliations\" WHERE \"account_id\" = ?"), {accountId});
        steps.queueTombstonesFor(tables.investmentTransactions(), QStringLiteral("InvestmentTransaction"),
            QStringLiteral("\"account_id\" = ?"), {accountId});
        detail::execute(m_db,
            QStringLiteral("DELETE FROM \"investment_transactions\" WHERE \"account_id\" = ?"), {accountId});
        steps.queueTombstonesFor(tables.balanceCheckpoints(), QStringLiteral("BalanceCheckpoint"),
            QStringLiteral("\"account_id\" = ?"), {accountId});
        detail::execute(m_db, QStringLiteral("DELETE FROM \"balance_checkpoints\" WHERE \"account_id\" = ?"),
            {accountId});
        steps.queueTombstonesFor(
            tables.goals(), QStringLiteral("Goal"), QStringLiteral("\"linked_account_id\" = ?"), {accountId});
        detail::execute(
            m_db, QStringLiteral("DELETE FROM \"goals\" WHERE \"linked_account_id\" = ?"), {accountId});
        // Comes last, when the rows handled above have been deleted or no longer refer to the
        // account.
        detail::execute(m_db, QStringLiteral("DELETE FROM \"accounts\" WHERE \"id\" = ?"), {accountId});
        (void)connection;
    });
}

void AccountStore::reorderAccounts(const QList<std::int64_t> &orderedIds)
{
    detail::reorderRows(m_db, m_db.tables().accounts(), orderedIds);
}

} // namespace tl::db
