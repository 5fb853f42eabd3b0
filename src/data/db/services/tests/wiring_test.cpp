// A document opened the way the application opens one gets the data
// services: the day correction and the survivors at open, keyed uids for
// new natural-key rows.

#include "services_fixture.h"
#include "tl_core/ids/natural_key_uid.h"
#include "tl_core/time/calendar_day.h"
#include "tl_data_services/data_services.h"
#include "tl_data_services/document_uid_key_store.h"
#include "tl_store/currency_store.h"
#include "tl_store/investment_store.h"

using namespace tl;
using namespace tl::db;

namespace {

TEST_F(StoreFixture, TheNormalOpenRunsTheDataServices)
{
    const QString path = file(QStringLiteral("wired.tldb"));
    const QString invUid = QStringLiteral("0123456789abcdef0123456789abcdef");
    {
        auto plain = AppDatabase::forFile(path, m_now);
        Connection &c = plain->connection();
        c.prepare("INSERT INTO accounts (name) VALUES ('A')").execute();
        // A day saved as a moment, and two live prices of one day.
        c.prepare("INSERT INTO transactions (account_id, date, type, amount) VALUES (1, 1741168807, 2, '1')")
            .execute();
        {
            Statement inv = c.prepare("INSERT INTO investments (symbol, uid) VALUES ('X', ?1)");
            inv.bind(1, invUid).execute();
        }
        c.prepare("INSERT INTO investment_prices (investment_id, date, price, updated_at) VALUES (1, "
                  "1741168800, '1', 5), "
                  "(1, 1741168800, '2', 6)")
            .execute();
        plain->setSetting(QStringLiteral("sync.documentUid"), QStringLiteral("doc"));
        DocumentUidKeyStore(*plain).save(true, QStringLiteral("doc"), QByteArray(32, 'k'));
        plain->close();
    }

    std::unique_ptr<AppDatabase> db = openDocumentDatabase(path, {}, m_now);
    db->setBackupBeforeDatesCorrection([] { return true; });
    db->ensureSeeded();
    EXPECT_EQ(db->datesCorrectionResult(), DatesCorrectionResult::corrected);
    Statement date = db->connection().prepare("SELECT date FROM transactions");
    ASSERT_TRUE(date.step());
    EXPECT_EQ(date.columnInt64(0) % 86400, 36000);
    Statement live
        = db->connection().prepare("SELECT COUNT(*) FROM investment_prices WHERE deleted_at IS NULL");
    ASSERT_TRUE(live.step());
    EXPECT_EQ(live.columnInt64(0), 1);

    InvestmentPricesCompanion price;
    price.investmentId = 1;
    price.date = QDate(2025, 4, 1);
    price.price = Decimal::parse("3");
    InvestmentStore(*db).upsertInvestmentPrice(price);
    Statement uid = db->connection().prepare("SELECT uid FROM investment_prices WHERE date = ?1");
    uid.bind(1, storedSecondsOfCalendarDay(QDate(2025, 4, 1)));
    ASSERT_TRUE(uid.step());
    EXPECT_EQ(uid.columnText(0), priceUid(QByteArray(32, 'k'), QDate(2025, 4, 1), invUid));

    Statement usd = db->connection().prepare("SELECT id FROM currencies WHERE code = 'USD'");
    ASSERT_TRUE(usd.step());
    const std::int64_t usdId = usd.columnInt64(0);
    db->connection().prepare("INSERT INTO currencies (code, name) VALUES ('EUR', 'Euro')").execute();
    const std::int64_t eurId = db->connection().lastInsertRowId();
    ExchangeRatesCompanion rate;
    rate.fromCurrencyId = usdId;
    rate.toCurrencyId = eurId;
    rate.date = QDate(2025, 4, 1);
    rate.rate = Decimal::parse("0.9");
    CurrencyStore(*db).upsertExchangeRate(rate);
    Statement rateUidRow = db->connection().prepare("SELECT uid FROM exchange_rates");
    ASSERT_TRUE(rateUidRow.step());
    EXPECT_EQ(rateUidRow.columnText(0),
        rateUid(QByteArray(32, 'k'), QDate(2025, 4, 1), QStringLiteral("USD"), QStringLiteral("EUR")));
}

} // namespace
