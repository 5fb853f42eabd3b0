// The benchmark documents: 10 accounts, 400 payees, 60 categories and the
// given number of transactions, 30 a day from 1 January 2015. With extras,
// the mix the reports see: split transactions, transfers between accounts
// and a second currency with a rate. Beside them, the investments and trades
// some benchmarks add, and two helpers the benchmarks share.
#pragma once

#include "tl_core/time/clock.h"
#include "tl_store/account_store.h"
#include "tl_store/app_database.h"
#include "tl_store/category_store.h"
#include "tl_store/currency_store.h"
#include "tl_store/investment_store.h"
#include "tl_store/payee_store.h"
#include "tl_store/transaction_store.h"

#include <QCoreApplication>
#include <QDate>
#include <QFile>
#include <QString>

#include <cstdint>
#include <functional>

inline tl::Clock &benchClock()
{
    static tl::SystemClock clock;
    return clock;
}

struct SeedExtras {
    int splitEvery = 0; // every n-th withdrawal split in three lines, one a transfer
    int transferEvery = 0; // every n-th row a transfer to the next account
    bool secondCurrency = false; // accounts 6 to 10 in euros, with a rate to dollars
};

// `bigRows` rows in account 1; the other nine accounts share the rest of `total`.
inline QString seedDocument(const QString &file, int total, int bigRows, const SeedExtras &extras = {})
{
    auto db = tl::db::AppDatabase::forFile(file, benchClock());
    db->ensureSeeded();
    db->transaction([&] {
        tl::db::CurrencyStore currencies(*db);
        std::optional<std::int64_t> usd, eur;
        if (extras.secondCurrency) {
            usd = currencies.findOrCreateCurrency(QStringLiteral("USD"));
            eur = currencies.findOrCreateCurrency(QStringLiteral("EUR"));
            currencies.upsertExchangeRate({.fromCurrencyId = *eur,
                .toCurrencyId = *usd,
                .date = QDate(2024, 1, 1),
                .rate = tl::Decimal::parse(u"1.0875")});
        }
        tl::db::AccountStore accounts(*db);
        QList<std::int64_t> ids;
        for (int i = 1; i <= 10; ++i)
            ids.append(accounts.addAccount(tl::Decimal(1000), QStringLiteral("Account %1").arg(i),
                {.currencyId = extras.secondCurrency ? (i > 5 ? eur : usd) : std::nullopt}));
        tl::db::PayeeStore payees(*db);
        QList<std::int64_t> payeeIds;
        for (int i = 1; i <= 400; ++i)
            payeeIds.append(payees.getOrCreatePayee(QStringLiteral("Payee %1").arg(i)));
        tl::db::CategoryStore categories(*db);
        QList<std::int64_t> categoryIds;
        for (int i = 1; i <= 60; ++i)
            categoryIds.append(categories.getOrCreateCategory(extras.splitEvery
                    ? QStringLiteral("Group %1:Category %2").arg(i % 8).arg(i)
                    : QStringLiteral("Category %1").arg(i)));
        tl::db::TransactionStore store(*db);
        for (int i = 0; i < total; ++i) {
            const int at = i < bigRows ? 0 : 1 + i % 9;
            const bool transfer = extras.transferEvery && i % extras.transferEvery == 1;
            const tl::TransactionType type = transfer ? tl::TransactionType::transfer
                : i % 7 == 0                          ? tl::TransactionType::deposit
                                                      : tl::TransactionType::withdrawal;
            const tl::Decimal amount(1 + (i * 37) % 5000);
            const std::int64_t id = store.addTransaction({.accountId = ids[at],
                .date = QDate(2015, 1, 1).addDays(i / 30),
                .type = type,
                .amount = amount,
                .payeeId = transfer ? std::nullopt : std::optional(payeeIds[i % payeeIds.size()]),
                .categoryId = categoryIds[i % categoryIds.size()],
                .comment = i % 5 == 0 ? QStringLiteral("note %1").arg(i) : QString(),
                .state = i % 3 == 0 ? tl::TransactionState::reconciled : tl::TransactionState::uncleared,
                .transferAccountId = transfer ? std::optional(ids[(at + 1) % 10]) : std::nullopt});
            if (extras.splitEvery && type == tl::TransactionType::withdrawal && i % extras.splitEvery == 2) {
                const tl::Decimal third(1 + (i * 37) % 5000 / 3);
                store.replaceSplits(id,
                    {{.categoryId = categoryIds[(i + 1) % categoryIds.size()], .amount = third},
                        {.categoryId = categoryIds[(i + 2) % categoryIds.size()], .amount = third},
                        {.transferAccountId = ids[(at + 3) % 10], .amount = amount - third - third}});
            }
        }
    });
    return file;
}

inline void spinUntil(const std::function<bool()> &done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// The resident set of this process, KiB.
inline long residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return 0;
}

// Beside a seeded document's accounts: `securities` investments of four
// kinds, each with one price, and `trades` buys and sells (every fourth a
// sell) spread over the first five accounts.
inline void seedHoldings(const QString &file, int securities, int trades)
{
    auto db = tl::db::AppDatabase::forFile(file, benchClock());
    db->transaction([&] {
        QList<std::int64_t> holders;
        for (const tl::db::Account &a : tl::db::AccountStore(*db).accounts())
            if (holders.size() < 5)
                holders.append(a.id);
        tl::db::InvestmentStore investments(*db);
        QList<std::int64_t> ids;
        for (int i = 0; i < securities; ++i) {
            tl::db::InvestmentsCompanion security;
            security.symbol = QStringLiteral("S%1").arg(i);
            security.type = tl::code(tl::InvestmentType(1 + i % 4));
            ids << investments.addInvestment(security);
            tl::db::InvestmentPricesCompanion price;
            price.investmentId = ids.back();
            price.date = QDate(2026, 1, 2);
            price.price = tl::Decimal(10 + i % 40);
            investments.upsertInvestmentPrice(price);
        }
        for (int i = 0; i < trades; ++i) {
            tl::db::InvestmentTransactionsCompanion trade;
            trade.investmentId = ids[i % securities];
            trade.accountId = holders[(i / securities) % holders.size()];
            trade.date = QDate(2020, 1, 1).addDays(i / 40);
            trade.type = tl::code(
                i % 4 == 3 ? tl::InvestmentTransactionType::sell : tl::InvestmentTransactionType::buy);
            trade.count = tl::Decimal(i % 4 == 3 ? 3 : 5);
            trade.price = tl::Decimal(9 + i % 30);
            trade.commission = tl::Decimal(1);
            investments.addInvestmentTransactionRaw(trade);
        }
    });
}
