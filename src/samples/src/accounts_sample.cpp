/*
 * Builds a small document of bank, cash, credit and investment accounts by writing straight
 * through the stores. Ids flow downward: currencies, groups and a bank come first because accounts
 * refer to them, and the accounts' own ids then feed the transactions and the trade. The writes
 * are not gathered in one transaction here, so a failure midway leaves the earlier rows behind
 * unless the caller has opened one.
 */
#include "tl_samples/accounts_sample.h"

#include "tl_core/enums.h"
#include "tl_schema/companions.h"
#include "tl_store/account_group_store.h"
#include "tl_store/account_store.h"
#include "tl_store/app_database.h"
#include "tl_store/bank_store.h"
#include "tl_store/currency_store.h"
#include "tl_store/investment_store.h"
#include "tl_store/new_transaction.h"
#include "tl_store/transaction_store.h"

namespace tl::gallery {

void fillAccountsDocument(db::AppDatabase &d)
{
    db::CurrencyStore currencies(d);
    const std::int64_t usd = currencies.findOrCreateCurrency(QStringLiteral("USD"));
    const std::int64_t eur = currencies.findOrCreateCurrency(QStringLiteral("EUR"));
    const std::int64_t chf = currencies.findOrCreateCurrency(QStringLiteral("CHF"));
    const std::int64_t cad = currencies.findOrCreateCurrency(QStringLiteral("CAD"));
    // Settings hold text, so the currency's id goes in as a string.
    d.setSetting(QStringLiteral("document.defaultCurrencyId"), QString::number(usd));
    // Rates run from the foreign currency to the default one: 1800 CAD at 0.73 is 1314 USD, and
    // 3100 EUR at 1.08 is 3348 USD. The franc gets no rate here, so the Swiss wallet has nothing
    // to be converted with.
    currencies.upsertExchangeRate({.fromCurrencyId = cad,
        .toCurrencyId = usd,
        .date = QDate(2026, 11, 1),
        .rate = Decimal::parse("0.73")});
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
    // Credit accounts alone get a balance limit: the Visa card at -812.40 has 1187.60 left before
    // -2000. The accounts share one bank and one number, so neither tells them apart.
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
    add("Toronto chequing", "1800", travel, cad, AccountType::checking);
    db::TransactionStore transactions(d);
    // Takes 64.20 from an account entered with 2450.18, which leaves 2385.98.
    transactions.addTransaction({.accountId = checking,
        .date = QDate(2026, 11, 18),
        .type = TransactionType::withdrawal,
        .amount = Decimal::parse("64.20")});

    // A brokerage account whose balance counts its holding at the latest price.
    const std::int64_t brokerage = add("Brokerage", "5000", savings, usd, AccountType::investment);
    db::InvestmentStore investments(d);
    db::InvestmentsCompanion security;
    security.symbol = QStringLiteral("ACME");
    security.name = QStringLiteral("Acme Industries");
    security.type = code(InvestmentType::stock);
    // The value sits in a nested optional, which can tell a field left out from one set to null.
    security.currencyId = std::optional<std::optional<std::int64_t>>(usd);
    const std::int64_t acme = investments.addInvestment(security);
    // The cash side of the trade below: 20 shares at 150 make the 3000 withdrawn. Change count,
    // price or amount together.
    const std::int64_t cash = transactions.addTransaction({.accountId = brokerage,
        .date = QDate(2026, 10, 2),
        .type = TransactionType::withdrawal,
        .amount = Decimal::parse("3000"),
        .comment = QStringLiteral("Buy 20 ACME")});
    db::InvestmentTransactionsCompanion trade;
    trade.investmentId = acme;
    trade.accountId = brokerage;
    trade.date = QDate(2026, 10, 2);
    trade.type = code(InvestmentTransactionType::buy);
    trade.count = Decimal(20);
    trade.price = Decimal(150);
    // Ties the trade to its cash row, so that row has to be added first.
    trade.linkedTransactionId = std::optional<std::optional<std::int64_t>>(cash);
    investments.addInvestmentTransactionRaw(trade);
    // Dated after the purchase and above its price: 20 at 162.5 is 3250, and with the 2000 left in
    // cash the account comes to 5250.
    db::InvestmentPricesCompanion price;
    price.investmentId = acme;
    price.date = QDate(2026, 11, 19);
    price.price = Decimal::parse("162.5");
    investments.upsertInvestmentPrice(price);
}

} // namespace tl::gallery
