#pragma once

#include "tl_core/finance/account_value.h"
#include "tl_core/finance/currency_identity.h"
#include "tl_core/finance/exchange.h"
#include "tl_core/money/decimal.h"
#include "tl_core/money/money.h"
#include "tl_core/money/money_style.h"

#include <QHash>
#include <QJsonValue>
#include <QList>
#include <QSet>
#include <QString>

#include <cstdint>
#include <optional>
#include <set>

namespace tl {

class AppLocalizations;

// ---- what an account list is built from, filled from the document's rows ----

struct LedgerAccount {
    std::int64_t id = 0;
    std::optional<QString> uid = {};
    QString name = {};
    std::int64_t portfolioId = 1;
    std::optional<std::int64_t> groupId = {};
    std::optional<std::int64_t> currencyId = {};
    std::optional<std::int64_t> bankId = {};
    std::optional<int> typeCode = {}; // the stored code, which may name no type
    bool isClosed = false;
    Decimal initialBalance = {};
    Decimal balanceLimit = {};
    Decimal apr = {};
    QString number = {};
    QString comment = {};
    std::optional<QString> loginUrl = {};
    std::int64_t sortOrder = 0;
    friend bool operator==(const LedgerAccount &, const LedgerAccount &) = default;
};

struct LedgerGroup {
    std::int64_t id = 0;
    std::optional<QString> uid = {};
    QString name = {};
    std::int64_t sortOrder = 0;
    friend bool operator==(const LedgerGroup &, const LedgerGroup &) = default;
};

struct LedgerBank {
    std::int64_t id = 0;
    std::optional<QString> uid = {};
    QString name = {};
    QString website = {};
    friend bool operator==(const LedgerBank &, const LedgerBank &) = default;
};

using LedgerCurrency = CurrencyInfo;

// ---- the view's choices ---------------------------------------------------------

enum class AccountGroupBy { group, accountType, bank, currency, none };
inline constexpr AccountGroupBy kAllGroupings[] = {AccountGroupBy::group, AccountGroupBy::accountType,
    AccountGroupBy::bank, AccountGroupBy::currency, AccountGroupBy::none};
// The stored form: the value's name ("accountType").
[[nodiscard]] QString accountGroupByName(AccountGroupBy groupBy);
// None (automatic) for any text that names no grouping.
[[nodiscard]] std::optional<AccountGroupBy> accountGroupByFromName(const QString &name);
[[nodiscard]] QString accountGroupByLabel(const AppLocalizations &texts, AccountGroupBy groupBy);

enum class AccountSortBy { myOrder, nameOrder };
// Documents store these texts under "sortBy": they never change.
inline const QString kSortIdMyOrder = QStringLiteral("my");
inline const QString kSortIdName = QStringLiteral("name");
[[nodiscard]] QString accountSortById(AccountSortBy sortBy);
// myOrder for anything that is not one of the ids (missing, not a text, unknown).
[[nodiscard]] AccountSortBy accountSortByFromId(const QJsonValue &value);
[[nodiscard]] QString accountSortByLabel(const AppLocalizations &texts, AccountSortBy sortBy);

struct AccountRowFilter {
    bool showClosed = false;
    bool hideZero = false;
    QString query = {}; // trimmed and lower-cased where it is used
};

// The per-document view preferences, stored as one settings row.
struct AccountsViewPrefs {
    std::optional<AccountGroupBy> groupBy = {}; // none: automatic
    std::set<QString> collapsed = {};
    std::set<QString> homeCollapsed = {};
    bool showClosed = false;
    bool hideZero = false;
    AccountSortBy sortBy = AccountSortBy::myOrder;
    bool showAvailable = false;

    // Tolerant: what cannot be read gives the defaults (see the cases in the tests).
    [[nodiscard]] static AccountsViewPrefs fromJson(const std::optional<QString> &text);
    // Compact, members in a fixed order, the key sets sorted.
    [[nodiscard]] QString toJson() const;
    friend bool operator==(const AccountsViewPrefs &, const AccountsViewPrefs &) = default;
};
inline const QString kAccountsViewSetting = QStringLiteral("accounts.view.v1");

// ---- the snapshot -------------------------------------------------------------

struct AccountSection {
    QString key = {};
    QString name = {};
    std::optional<LedgerGroup> group = {};
    QList<LedgerAccount> accounts = {};
    QList<LedgerAccount> shown = {};
    Decimal total = {};
    QSet<std::int64_t> unratedCurrencyIds = {};
    std::optional<std::int64_t> currencyId = {};
    bool mixed = false;
    friend bool operator==(const AccountSection &, const AccountSection &) = default;
};

struct AccountsLedger {
    QList<LedgerAccount> accounts = {}; // stored order
    QList<LedgerGroup> groups = {}; // stored order
    NetWorthSummary summary = {};
    QHash<std::int64_t, Decimal> balances = {};
    QHash<std::int64_t, Decimal> cashBalances = {};
    QHash<std::int64_t, int> importedCounts = {};
    QHash<std::int64_t, LedgerBank> banks = {};
    QHash<std::int64_t, LedgerCurrency> currencies = {};
    std::optional<std::int64_t> noCurrencyId = {};
    QHash<std::int64_t, MoneyStyle> styles = {};
    // For accounts without a currency, or whose currency has no style.
    MoneyStyle noCurrencyStyle = {};
    SameCurrencyMap sameCurrencyIds = {};

    [[nodiscard]] QList<AccountSection> sections(AccountGroupBy groupBy, const AccountRowFilter &filter,
        const AppLocalizations &texts, AccountSortBy sortBy = AccountSortBy::myOrder) const;
    [[nodiscard]] AccountGroupBy defaultGrouping() const;
    [[nodiscard]] std::optional<std::int64_t> currencyIdOf(const LedgerAccount &account) const;
    [[nodiscard]] MoneyStyle styleOf(const LedgerAccount &account) const;
    [[nodiscard]] MoneyStyle styleOfCurrency(std::optional<std::int64_t> currencyId) const;
    [[nodiscard]] MoneyStyle figureStyle() const;
    [[nodiscard]] MoneyStyle sectionStyle(const AccountSection &section) const;
    [[nodiscard]] bool showsEquivalent(const LedgerAccount &account) const;
    // The ledger's balance, else the opening balance.
    [[nodiscard]] Decimal balanceOf(const LedgerAccount &account) const;
    [[nodiscard]] const LedgerAccount *account(std::int64_t id) const;
    friend bool operator==(const AccountsLedger &, const AccountsLedger &) = default;
};

[[nodiscard]] QList<AccountSection> buildAccountSections(const QList<LedgerAccount> &accounts,
    const QHash<std::int64_t, LedgerBank> &banks, const QHash<std::int64_t, LedgerCurrency> &currencies,
    const AccountRowFilter &filter, AccountGroupBy groupBy, const QList<LedgerGroup> &groups,
    const AppLocalizations &texts, const QHash<std::int64_t, Decimal> &balances,
    std::optional<std::int64_t> noCurrencyId, AccountSortBy sortBy, const NetWorthSummary &summary);
[[nodiscard]] AccountGroupBy defaultGroupBy(
    const QList<LedgerAccount> &accounts, const QList<LedgerGroup> &groups);
[[nodiscard]] QList<LedgerAccount> accountsInDisplayOrder(
    const QList<LedgerAccount> &accounts, AccountSortBy sortBy);
// "Bank accounts" for checking and savings ... "Other accounts" for no type.
[[nodiscard]] QString accountTypeSectionTitle(const AppLocalizations &texts, std::optional<int> typeCode);
// None when the limit is zero; the limit as stored, sign included.
[[nodiscard]] std::optional<Decimal> availableBalance(const Decimal &balance, const Decimal &limit);

// ---- assembling the snapshot ----------------------------------------------------

// What the ledger is made of, read in one go.
struct LedgerInputs {
    QList<LedgerAccount> accounts = {};
    QList<LedgerGroup> groups = {};
    QList<LedgerBank> banks = {};
    QList<LedgerCurrency> currencies = {};
    // The latest rate of each pair, typed ones first (not yet canonical).
    QList<FxRate> rates = {};
    std::optional<std::int64_t> baseCurrencyId = {};
    // Each account's transactions, incoming transfers and transfer lines, summed.
    QHash<std::int64_t, Decimal> nets = {};
    // The value of each investment account's open holdings, in its currency.
    QHash<std::int64_t, Decimal> holdings = {};
    QHash<std::int64_t, int> importedCounts = {};
    NumberMarks marks = {};
};

// Balances (holdings added), the cash part of investment accounts and the
// net worth, from the inputs' nets and holdings.
void balanceLedger(const LedgerInputs &inputs, AccountsLedger &ledger);
[[nodiscard]] AccountsLedger accountsLedgerFrom(const LedgerInputs &inputs);

} // namespace tl
