#pragma once

#include "tl_core/enums.h"
#include "tl_core/money/decimal.h"
#include "tl_schema/rows.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace tl::db {

class AppDatabase;

// One schedule's amount formulas before and after an account rename.
struct FormulaTexts {
    std::int64_t scheduleId = 0;
    std::optional<QString> oldAmountExpression = std::nullopt;
    std::optional<QString> oldTransferAmountExpression = std::nullopt;
    std::optional<QString> newAmountExpression = std::nullopt;
    std::optional<QString> newTransferAmountExpression = std::nullopt;
    friend bool operator==(const FormulaTexts &, const FormulaTexts &) = default;
};

// What a rename did to schedule formulas, and what its undo needs. Held in
// memory only.
struct AccountRenameFormulas {
    std::int64_t accountId = 0;
    QString oldName = {};
    QString newName = {};
    QList<FormulaTexts> formulas = {}; // empty when heldByQuote
    int scheduleCount = 0; // live schedules concerned
    bool heldByQuote = false; // the new name has a double quote: nothing rewritten
    // Schedules left as they were because a formula would pass the length
    // limit with the new name; they still name the old one.
    QList<std::int64_t> tooLongScheduleIds = {};
    friend bool operator==(const AccountRenameFormulas &, const AccountRenameFormulas &) = default;
};

struct AddAccountOptions {
    std::optional<AccountType> accountType = std::nullopt;
    std::optional<Decimal> apr = std::nullopt;
    std::optional<Decimal> balanceLimit = std::nullopt;
    std::optional<std::int64_t> bankId = std::nullopt;
    QString comment = {};
    std::optional<std::int64_t> currencyId = std::nullopt;
    std::optional<std::int64_t> groupId = std::nullopt;
    bool isClosed = false;
    std::optional<QString> loginUrl = std::nullopt;
    QString number = {};
};

struct AccountUpdate {
    std::int64_t id = 0;
    QString name = {};
    Decimal initialBalance = {};
    std::optional<std::int64_t> groupId = std::nullopt; // always written; none clears
    std::optional<std::int64_t> currencyId = std::nullopt; // always written
    std::optional<std::int64_t> bankId = std::nullopt; // always written
    QString number = {};
    bool isClosed = false;
    QString comment = {};
    Decimal balanceLimit = {};
    Decimal apr = {};
    // Absent keeps the column; present none clears it.
    std::optional<std::optional<QString>> loginUrl = std::nullopt;
    std::optional<std::optional<AccountType>> accountType = std::nullopt;
};

// The account's currency when none is given: the document's base currency
// id, or none.
using BaseCurrencyLookup = std::function<std::optional<std::int64_t>(AppDatabase &)>;

// Accounts: the watched lists, adding and updating (with the rewrite of
// schedule formulas that name a renamed account), restore, purge and
// reorder. On the database's thread.
class AccountStore {
public:
    static inline const QString kPurgeWarning
        = QStringLiteral("Transfers to or from other accounts will be kept as regular transactions in those "
                         "accounts, not deleted.");

    // Without a lookup, the document's base currency row.
    explicit AccountStore(AppDatabase &db, BaseCurrencyLookup baseCurrency = {});

    // Most recently deleted first.

    // Live, by sort order then name.
    [[nodiscard]] QList<Account> accounts();
    [[nodiscard]] QList<Account> accountsInPortfolio(std::int64_t portfolioId);
    // Most recently deleted first.
    [[nodiscard]] QList<Account> deletedAccounts();
    [[nodiscard]] QList<BalanceCheckpoint> checkpointsForAccount(std::int64_t accountId);

    // Always in portfolio 1; no name check here.
    std::int64_t addAccount(
        const Decimal &initialBalance, const QString &name, const AddAccountOptions &options = {});
    // The formula rewrite when the name changed (a change of case counts);
    // none otherwise or for an id that names no row.
    std::optional<AccountRenameFormulas> updateAccount(const AccountUpdate &values);
    std::optional<AccountRenameFormulas> renameAccountInFormulas(
        std::int64_t accountId, const QString &oldName, const QString &newName);
    void restoreAccount(std::int64_t accountId);
    // Puts the name and the schedule formulas back, but only while the
    // account still bears the new name; a schedule whose formulas changed
    // since keeps them. False when the account is gone or renamed again.
    [[nodiscard]] bool undoAccountRename(const AccountRenameFormulas &rename);
    // The live group with the lowest id, else a new "Bank accounts".
    std::int64_t ensureDefaultAccountGroup();
    // A live account of exactly the trimmed name, in any portfolio.
    [[nodiscard]] bool accountNameExists(const QString &name);
    void setAccountClosed(std::int64_t accountId, bool closed);
    // To the trash, alone: its transactions and schedules stay untouched.
    void deleteAccount(std::int64_t accountId);
    // Removes the account for good with what hangs on it. Transfers and
    // transfer lines of other accounts stay there as regular entries with a
    // note naming the account.
    void purgeAccount(std::int64_t accountId);
    // Writes only the rows whose position changed.
    void reorderAccounts(const QList<std::int64_t> &orderedIds);

private:
    AppDatabase &m_db;
    BaseCurrencyLookup m_baseCurrency;
};

} // namespace tl::db
