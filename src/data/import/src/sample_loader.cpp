/*
 * Fills an empty document with sample data: a JSON template is imported with its dates moved up to
 * today, and a seeder then adds investments, exchange rates, payee defaults, reconciliations and a
 * goal. Import and seeding share one transaction. The import has to run first, because the seeder
 * finds the template's accounts, payees and categories by name, and because its brokerage account
 * would make the importer refuse the document. Seeded dates are counted from the given day, so the
 * sample looks recent whenever it is loaded.
 */
#include "tl_data_import/sample_loader.h"

#include "tl_core/enums.h"
#include "tl_core/failure.h"
#include "tl_core/finance/goal_progress.h"
#include "tl_core/message_ids.h"
#include "tl_data_services/catalog_source.h"
#include "tl_data_services/investment_service.h"
#include "tl_data_services/natural_key_uids.h"
#include "tl_models/legacy_import/legacy_document.h"
#include "tl_models/legacy_import/redate.h"
#include "tl_store/account_store.h"
#include "tl_store/app_database.h"
#include "tl_store/budget_store.h"
#include "tl_store/category_store.h"
#include "tl_store/currency_store.h"
#include "tl_store/investment_store.h"
#include "tl_store/payee_store.h"
#include "tl_store/store_access.h"
#include "tl_store/store_failure.h"
#include "tl_store/transaction_store.h"

namespace tl {

namespace {

// Numbers are held as text and parsed by dec, so no binary floating-point value comes between the
// literal and the Decimal. A null shares pointer means no purchase, and buyPrice is then not read,
// so it may be null too.
struct Security {
    const char *symbol;
    const char *name;
    const char *provider;
    const char *shares; // none: on the watch list only
    const char *buyPrice;
    const char *lastPrice;
    const char *change;
};

constexpr Security kHoldings[] = {
    {"GOOGL", "Alphabet Inc.", "finnhub", "5", "140.00", "178.30", "2.10"},
    {"AMZN", "Amazon.com Inc.", "alphavantage", "6", "155.00", "189.40", "-0.80"},
    {"NVDA", "NVIDIA Corp.", "twelvedata", "10", "95.00", "128.60", "4.50"},
    {"META", "Meta Platforms Inc.", "fmp", "4", "480.00", "612.00", "6.20"},
    {"TSLA", "Tesla Inc.", "alpaca", "7", "240.00", "265.50", "-3.10"},
    {"NFLX", "Netflix Inc.", "polygon", "2", "610.00", "705.20", "8.40"},
    {"AMD", "Advanced Micro Devices", "eodhd", "12", "140.00", "168.90", "1.90"},
    {"INTC", "Intel Corp.", "tiingo", "20", "42.00", "34.15", "-0.55"},
    {"DIS", "Walt Disney Co.", "marketstack", "9", "105.00", "118.70", "0.95"},
    {"VOO", "Vanguard S&P 500 ETF", "yahoo", nullptr, nullptr, "545.00", "2.00"},
};

// The text must not be null, because a string_view is built straight from the pointer.
Decimal dec(const char *text)
{
    return Decimal::parse(std::string_view(text));
}

// Carries the document, the reference day and the trade service through the seeding steps.
// brokerage stays 0 until investments() creates the account, so trade() must not be called before
// that. It is set up as an aggregate from db and today, which ties the order of the first two
// fields to the call in loadSampleData.
struct Seeder {
    db::AppDatabase &db;
    QDate today;
    db::InvestmentService trades {db};
    std::int64_t brokerage = 0;

    QDate daysBefore(int n) const { return today.addDays(-n); }

    // The table name is put into the SQL text because a placeholder cannot stand for an
    // identifier; the name searched for is bound. Rows marked as deleted are passed over, and the
    // lowest id wins when several rows share a name.
    std::optional<std::int64_t> liveIdByName(const QString &table, const QString &name)
    {
        return db::detail::selectInt(db,
            QStringLiteral("SELECT id FROM \"%1\" WHERE name = ? AND deleted_at IS NULL ORDER BY id LIMIT 1")
                .arg(table),
            {name});
    }

    std::int64_t addSecurity(const char *symbol, const char *name, const char *provider)
    {
        db::InvestmentsCompanion c;
        c.symbol = QString::fromLatin1(symbol);
        c.name = QString::fromUtf8(name);
        c.type = 1;
        c.quoteProvider = QString::fromLatin1(provider);
        return db::InvestmentStore(db).addInvestment(c);
    }

    // Books on the brokerage account, daysBack days before today. A refused trade becomes an
    // exception that leaves loadSampleData's transaction, so the sample is not finished with a
    // trade missing.
    void trade(std::int64_t investment, const char *symbol, InvestmentTransactionType type, int daysBack,
        const Decimal &count, const Decimal &price, const Decimal &dividend = Decimal(0))
    {
        const auto added = trades.addInvestmentTransaction({.accountId = brokerage,
            .date = daysBefore(daysBack),
            .investmentId = investment,
            .symbol = QString::fromLatin1(symbol),
            .type = type,
            .count = count,
            .price = price,
            .dividend = dividend});
        if (!added)
            throw db::StoreStateFailure(
                added.error(), QStringLiteral("the sample's trade of ") + QLatin1String(symbol));
    }

    void priceHistory(std::int64_t investment, const Decimal &last, const Decimal &change)
    {
        db::InvestmentStore store(db);
        const auto price = [&](int daysBack, const Decimal &value, const Decimal &delta) {
            db::InvestmentPricesCompanion c;
            c.investmentId = investment;
            c.date = daysBefore(daysBack);
            c.price = value;
            c.change = delta;
            store.upsertInvestmentPrice(c);
        };
        // Three weekly points that rise to the last price: for 201.50 they are 193.44, 197.47 and
        // 201.50. Only today's point carries the change.
        price(14, last * dec("0.96"), Decimal(0));
        price(7, last * dec("0.98"), Decimal(0));
        price(0, last, change);
    }

    void investments()
    {
        db::AddAccountOptions options;
        options.accountType = AccountType::investment;
        options.number = QStringLiteral("BR-001");
        options.currencyId = db::CurrencyStore(db).usdCurrencyId();
        brokerage = db::AccountStore(db).addAccount(Decimal(0), QStringLiteral("Brokerage"), options);
        // The money arrives 31 days back, one day before the first purchases. The buys below come
        // to 16,923 in all, so 20,000 covers them. Without a live "Checking" account the transfer
        // is left out and the trades are still booked.
        if (const auto checking = liveIdByName(QStringLiteral("accounts"), QStringLiteral("Checking"))) {
            db::NewTransaction funding;
            funding.accountId = *checking;
            funding.date = daysBefore(31);
            funding.type = TransactionType::transfer;
            funding.amount = Decimal(20000);
            funding.transferAccountId = brokerage;
            funding.transferAmount = Decimal(20000);
            funding.state = TransactionState::uncleared;
            db::TransactionStore(db).addTransaction(funding);
        }
        const std::int64_t aapl = addSecurity("AAPL", "Apple Inc.", "yahoo");
        const std::int64_t msft = addSecurity("MSFT", "Microsoft Corp.", "yahoo");
        trade(aapl, "AAPL", InvestmentTransactionType::buy, 30, Decimal(15), dec("185.20"));
        trade(msft, "MSFT", InvestmentTransactionType::buy, 30, Decimal(8), dec("410.00"));
        // Sells 3 of the 15 shares bought 20 days earlier, which leaves 12.
        trade(aapl, "AAPL", InvestmentTransactionType::sell, 10, Decimal(3), dec("198.00"));
        // A dividend moves no shares, so count and price are zero and the amount goes in the last
        // argument.
        trade(msft, "MSFT", InvestmentTransactionType::dividend, 5, Decimal(0), Decimal(0), dec("9.60"));
        priceHistory(aapl, dec("201.50"), dec("1.25"));
        priceHistory(msft, dec("428.75"), dec("3.40"));
        for (const Security &s : kHoldings) {
            const std::int64_t id = addSecurity(s.symbol, s.name, s.provider);
            // An entry without shares still gets its security and its prices, just no purchase.
            if (s.shares)
                trade(id, s.symbol, InvestmentTransactionType::buy, 30, dec(s.shares), dec(s.buyPrice));
            priceHistory(id, dec(s.lastPrice), dec(s.change));
        }
    }

    void exchangeRates()
    {
        db::CurrencyStore currencies(db);
        const auto usd = currencies.lowestCurrencyIdWithCode(QStringLiteral("USD"));
        const auto eur = currencies.lowestCurrencyIdWithCode(QStringLiteral("EUR"));
        // Missing currencies are not created here; without both, no rates are added.
        if (!usd || !eur)
            return;
        // Each rate is the number of dollars for one euro, so 1.0918 turns 100 EUR into 109.18
        // USD. Storing it the other way round would need the inverse.
        for (const auto &[daysBack, rate] : {std::pair {30, "1.0842"}, std::pair {0, "1.0918"}}) {
            db::ExchangeRatesCompanion c;
            c.fromCurrencyId = *eur;
            c.toCurrencyId = *usd;
            c.date = daysBefore(daysBack);
            c.rate = dec(rate);
            currencies.upsertExchangeRate(c);
        }
    }

    void payeeDefaults()
    {
        // These names have to match the imported template's, including the colon in the category
        // name. A pair with either side missing is skipped without an error, so renaming one in
        // the template loses the default quietly.
        const std::pair<const char *, const char *> pairs[]
            = {{"Pacific Gas & Electric", "Utilities:Electric"}, {"Netflix", "Entertainment:Streaming"}};
        for (const auto &[payeeName, categoryName] : pairs) {
            const auto payee = liveIdByName(QStringLiteral("payees"), QString::fromUtf8(payeeName));
            const auto category = liveIdByName(QStringLiteral("categories"), QString::fromUtf8(categoryName));
            if (payee && category)
                db::PayeeStore(db).setPayeeDefaultCategory(*payee, category);
        }
    }

    // A savings goal on the rainy-day account, a year out, so that the goals
    // page and the home card have a row to show.
    void goal()
    {
        const auto savings = liveIdByName(QStringLiteral("accounts"), QStringLiteral("Rainy Day Savings"));
        if (!savings)
            return;
        db::GoalsCompanion c;
        c.name = QStringLiteral("Holiday fund");
        c.type = code(GoalType::savings);
        c.linkedAccountId = *savings;
        c.targetAmount = dec("15000");
        c.targetDate = today.addYears(1);
        db::GoalStore(db).addGoal(c);
    }

    void reconciliations()
    {
        const auto checking = liveIdByName(QStringLiteral("accounts"), QStringLiteral("Checking"));
        if (!checking)
            return;
        for (const auto &[daysBack, balance] : {std::pair {60, "3120.45"}, std::pair {30, "3684.12"}}) {
            db::ReconciliationsCompanion c;
            c.accountId = *checking;
            c.date = daysBefore(daysBack);
            c.endingBalance = dec(balance);
            // The uid is derived from account, date and balance, so those fields are filled in
            // first. When none comes back, the field is left unset. The row goes straight into the
            // table, so nothing else here would supply the uid.
            if (const auto uid = db::reconciliationUidForInsert(db, *checking, *c.date, *c.endingBalance))
                c.uid = db::detail::present(uid);
            db.tables().reconciliations().insert(c);
        }
    }
};

} // namespace

ImportResult loadSampleData(db::AppDatabase &db, const db::CatalogSource &source, QDate today)
{
    std::optional<QString> text = source.sampleTemplateJson();
    // The given source comes first and the bundled template is the fallback. Only when neither has
    // a text does loading fail, before anything is written.
    if (!text)
        text = db::BundledCatalogSource().sampleTemplateJson();
    if (!text)
        throw FormatFailure(msg::onboardingSampleUnreadable(), QStringLiteral("no sample template"));
    // Read, mapped and redated outside the transaction, so a template that cannot be read fails
    // before the document is touched.
    const ImportPlan plan = redateToToday(mapLegacyDocument(readLegacyJson(*text)), today);

    return db.transaction([&] {
        // run opens a transaction of its own inside this one, so this code depends on
        // transaction() accepting nested calls. The outer one ties the seeding to the import.
        ImportResult result = ImportService(db).run(plan);
        // A refusal, such as a document that already has accounts, is returned as it is and
        // nothing is seeded.
        if (!result.success)
            return result;
        Seeder seeder {db, today};
        seeder.investments();
        seeder.exchangeRates();
        seeder.payeeDefaults();
        seeder.reconciliations();
        seeder.goal();
        return result;
    });
}

} // namespace tl
