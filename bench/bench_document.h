// The benchmark documents: 10 accounts, 400 payees, 60 categories and the
// given number of transactions, 30 a day from 1 January 2015. With extras,
// the mix the reports see: split transactions, transfers between accounts
// and a second currency with a rate. Beside them, the investments and trades
// some benchmarks add, and two helpers the benchmarks share.
#pragma once

#include "tl_core/time/clock.h"
#include "tl_schema/converters.h"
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

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <source_location>
#include <stdexcept>
#include <string>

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

// The accounts, payees and categories every benchmark document holds.
struct SeedNames {
    QList<std::int64_t> accounts;
    QList<std::int64_t> payees;
    QList<std::int64_t> categories;
};

inline SeedNames seedNames(tl::db::AppDatabase &db, const SeedExtras &extras = {})
{
    SeedNames names;
    tl::db::CurrencyStore currencies(db);
    std::optional<std::int64_t> usd, eur;
    if (extras.secondCurrency) {
        usd = currencies.findOrCreateCurrency(QStringLiteral("USD"));
        eur = currencies.findOrCreateCurrency(QStringLiteral("EUR"));
        currencies.upsertExchangeRate({.fromCurrencyId = *eur,
            .toCurrencyId = *usd,
            .date = QDate(2024, 1, 1),
            .rate = tl::Decimal::parse(u"1.0875")});
    }
    tl::db::AccountStore accounts(db);
    for (int i = 1; i <= 10; ++i)
        names.accounts.append(accounts.addAccount(tl::Decimal(1000), QStringLiteral("Account %1").arg(i),
            {.currencyId = extras.secondCurrency ? (i > 5 ? eur : usd) : std::nullopt}));
    tl::db::PayeeStore payees(db);
    for (int i = 1; i <= 400; ++i)
        names.payees.append(payees.getOrCreatePayee(QStringLiteral("Payee %1").arg(i)));
    tl::db::CategoryStore categories(db);
    for (int i = 1; i <= 60; ++i)
        names.categories.append(categories.getOrCreateCategory(extras.splitEvery
                ? QStringLiteral("Group %1:Category %2").arg(i % 8).arg(i)
                : QStringLiteral("Category %1").arg(i)));
    return names;
}

// `bigRows` rows in account 1; the other nine accounts share the rest of `total`.
inline QString seedDocument(const QString &file, int total, int bigRows, const SeedExtras &extras = {})
{
    auto db = tl::db::AppDatabase::forFile(file, benchClock());
    db->ensureSeeded();
    db->transaction([&] {
        const SeedNames names = seedNames(*db, extras);
        const QList<std::int64_t> &ids = names.accounts;
        const QList<std::int64_t> &payeeIds = names.payees;
        const QList<std::int64_t> &categoryIds = names.categories;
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

constexpr int kMillionTransactions = 1'000'000;
constexpr int kMillionSmallAccountRows = 10'000; // account 1: every 100th row
constexpr int kMillionLargeAccountRows = 100'000; // account 2: every 10th row

// The 1,000,000-transaction document, 100 rows a day from 1 January 1999,
// the accounts' rows interleaved as a person's years of them are: account 1
// holds 10,000, account 2 100,000 and the other eight share the rest. Its
// accounts, payees and categories come through the stores, its rows through
// one prepared insert of the columns a saved row fills, so that a run can
// make it in seconds.
inline QString seedMillionDocument(const QString &file)
{
    auto db = tl::db::AppDatabase::forFile(file, benchClock());
    db->ensureSeeded();
    db->connection().exec("PRAGMA cache_size = -262144");
    db->transaction([&] {
        const SeedNames names = seedNames(*db);
        sqlite3 *h = db->connection().handle();
        sqlite3_stmt *insert = nullptr;
        sqlite3_prepare_v2(h,
            "INSERT INTO transactions (account_id, date, type, state, payee_id, category_id, amount, "
            "comment, "
            "uid, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, lower(hex(randomblob(16))), ?9)",
            -1, &insert, nullptr);
        const std::int64_t stamp = benchClock().now().toSecsSinceEpoch();
        const QDate first(1999, 1, 1);
        for (int i = 0; i < kMillionTransactions; ++i) {
            const int at = i % 100 == 0 ? 0 : i % 10 == 5 ? 1 : 2 + i % 8;
            const bool deposit = i % 7 == 0;
            const std::string amount = std::to_string(1 + (i * 37) % 5000);
            const QByteArray comment
                = i % 5 == 0 ? QByteArray("note ") + QByteArray::number(i) : QByteArray();
            sqlite3_bind_int64(insert, 1, names.accounts[at]);
            sqlite3_bind_int64(insert, 2, tl::db::CalendarDayConverter::toSql(first.addDays(i / 100)));
            sqlite3_bind_int(insert, 3,
                tl::code(deposit ? tl::TransactionType::deposit : tl::TransactionType::withdrawal));
            sqlite3_bind_int(insert, 4,
                tl::code(i % 3 == 0 ? tl::TransactionState::reconciled : tl::TransactionState::uncleared));
            sqlite3_bind_int64(insert, 5, names.payees[i % names.payees.size()]);
            sqlite3_bind_int64(insert, 6, names.categories[i % names.categories.size()]);
            sqlite3_bind_text(insert, 7, amount.c_str(), int(amount.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 8, comment.constData(), int(comment.size()), SQLITE_TRANSIENT);
            sqlite3_bind_int64(insert, 9, stamp);
            if (sqlite3_step(insert) != SQLITE_DONE)
                throw std::runtime_error(sqlite3_errmsg(h));
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
    });
    db->connection().exec("PRAGMA wal_checkpoint(TRUNCATE)");
    return file;
}

// No wait of a benchmark lasts this long but one that never ends: it fails
// the run, saying where, rather than spinning for ever.
inline constexpr std::chrono::seconds kLongestBenchWait {60};

[[noreturn]] inline void failStuckWait(const std::source_location &where)
{
    qFatal("The wait at %s:%u did not end within %lld s", where.file_name(), unsigned(where.line()),
        static_cast<long long>(kLongestBenchWait.count()));
}

inline void spinUntil(
    const std::function<bool()> &done, const std::source_location &where = std::source_location::current())
{
    const auto giveUp = std::chrono::steady_clock::now() + kLongestBenchWait;
    while (!done()) {
        if (std::chrono::steady_clock::now() > giveUp)
            failStuckWait(where);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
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
