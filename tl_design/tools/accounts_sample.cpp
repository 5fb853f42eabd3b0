/*
 * Fills a document with a small fixed set of accounts. Currencies, groups and the bank are stored
 * first, because each account refers to them by the ids those calls return. The accounts differ in
 * type, sign, currency and group, and one is closed. A single transaction then goes to the
 * checking account, whose id is the only one kept.
 */
#include "accounts_sample.h"

#include "tl_core/enums.h"
#include "tl_schema/companions.h"
#include "tl_store/account_group_store.h"
#include "tl_store/account_store.h"
#include "tl_store/app_database.h"
#include "tl_store/bank_store.h"
#include "tl_store/currency_store.h"
#include "tl_store/new_transaction.h"
#include "tl_store/transaction_store.h"

namespace tl::gallery {

void fillAccountsDocument(db::AppDatabase &d)
{
    db::CurrencyStore currencies(d);
    const std::int64_t usd = currencies.findOrCreateCurrency(QStringLiteral("USD"));
    const std::int64_t eur = currencies.findOrCreateCurrency(QStringLiteral("EUR"));
    const std::int64_t chf = currencies.findOrCreateCurrency(QStringLiteral("CHF"));
    // Settings are stored as text, so the id is written as a decimal string.
    d.setSetting(QStringLiteral("document.defaultCurrencyId"), QString::number(usd));
    // With this rate the 3100 euro account comes to 3348 dollars. No rate is entered for the
    // franc, so the Swiss wallet has none to be converted with.
    currencies.upsertExchangeRate({.fromCurrencyId = eur,
        .toCurrencyId = usd,
        .date = QDate(2026, 11, 1),
        .rate = Decimal::parse("1.08")});
    db::AccountGroupStore groups(d);
    const std::int64_t daily = groups.addAccountGroup(QStringLiteral("Everyday"));
    const std::int64_t savings = groups.addAccountGroup(QStringLiteral("Savings"));
    const std::int64_t travel = groups.addAccountGroup(QStringLiteral("Travel"));
    groups.reorderGroups({daily, savings, travel});
    const std::int64_t bank = db::BankStore(d).getOrCreateBank(
        QStringLiteral("Harbour Savings Bank"), std::nullopt, QStringLiteral("US"));
    db::AccountStore accounts(d);
    // Only credit accounts get a balance limit, -2000; for other types it stays unset, which is
    // different from a limit of zero. Bank and account number are the same for each account.
    const auto add = [&](const char *name, const char *balance, std::int64_t group, std::int64_t currency,
                         AccountType type, bool closed = false) {
        return accounts.addAccount(Decimal::parse(balance), QString::fromUtf8(name),
            {.accountType = type,
                .balanceLimit = type == AccountType::credit ? std::optional(Decimal(-2000)) : std::nullopt,
                .bankId = bank,
                .currencyId = currency,
                .groupId = group,
                .isClosed = closed,
                .number = QStringLiteral("123456789")});
    };
    const std::int64_t checking = add("Checking", "2450.18", daily, usd, AccountType::checking);
    add("Visa card", "-812.40", daily, usd, AccountType::credit);
    add("Old joint account", "0", daily, usd, AccountType::checking, true);
    add("Emergency fund", "12000", savings, usd, AccountType::savings);
    add("Euro savings", "3100", savings, eur, AccountType::savings);
    add("Swiss wallet", "-150", travel, chf, AccountType::cash);
    // The amount is given as a positive number; the type says that it leaves the account.
    db::TransactionStore(d).addTransaction({.accountId = checking,
        .date = QDate(2026, 11, 18),
        .type = TransactionType::withdrawal,
        .amount = Decimal::parse("64.20")});
}

} // namespace tl::gallery
