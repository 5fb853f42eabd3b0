// A document opened the way the application opens one gets the data
// services: the day correction and the survivors at open, keyed uids for
// new natural-key rows.

#include "services_fixture.h"
#include "tl_core/ids/natural_key_uid.h"
#include "tl_core/time/calendar_day.h"
#include "tl_data_services/data_services.h"
#include "tl_data_services/document_uid_key_store.h"
#include "tl_data_services/natural_key_uids.h"
#include "tl_data_services/readings_store.h"
#include "tl_store/budget_store.h"
#include "tl_store/currency_store.h"
#include "tl_store/investment_store.h"
#include "tl_store/reconciliation_store.h"

using namespace tl;
using namespace tl::db;

namespace {

// The tests build a document file through a plain AppDatabase, close it, then open the same path
// through openDocumentDatabase and check what that second open adds. ensureSeeded() comes before
// the checks, because the day correction and the choice among duplicate rows are expected to be
// finished by then. Afterwards rows written through the stores must carry uids computed from the
// document's key and the natural key of the row. The key saved in the plain file and the one used
// for the expected uids must therefore be the same bytes.
TEST_F(StoreFixture, TheNormalOpenRunsTheDataServices)
{
    const QString path = file(QStringLiteral("wired.tldb"));
    const QString invUid = QStringLiteral("0123456789abcdef0123456789abcdef");
    {
        auto plain = AppDatabase::forFile(path, m_now);
        Connection &c = plain->connection();
        // The first account of the new file gets id 1, which the transaction below names as its
        // account_id.
        c.prepare("INSERT INTO accounts (name) VALUES ('A')").execute();
        // A day saved as a moment, and two live prices of one day.
        c.prepare("INSERT INTO transactions (account_id, date, type, amount, uid) VALUES (1, 1741168807, 2, "
                  "'1', '00112233445566778899aabbccddeeff')")
            .execute();
        {
            // The inner scope ends the statement's lease before plain->close() runs.
            Statement inv = c.prepare("INSERT INTO investments (symbol, uid) VALUES ('X', ?1)");
            inv.bind(1, invUid).execute();
        }
        // 1741168800 is 20152 * 86400 + 36000, a day already in stored form, so these two rows
        // test only the choice of a survivor.
        c.prepare("INSERT INTO investment_prices (investment_id, date, price, updated_at) VALUES (1, "
                  "1741168800, '1', 5), "
                  "(1, 1741168800, '2', 6)")
            .execute();
        plain->setSetting(QStringLiteral("sync.documentUid"), QStringLiteral("doc"));
        // Saved under the same document uid as the setting above; the expected uids further down
        // are computed from these 32 bytes.
        DocumentUidKeyStore(*plain).save(true, QStringLiteral("doc"), QByteArray(32, 'k'));
        plain->close();
    }

    std::unique_ptr<AppDatabase> db = openDocumentDatabase(path, {}, m_now);
    // Set before ensureSeeded(), after which the correction's result is read.
    db->setBackupBeforeDatesCorrection([] { return true; });
    db->ensureSeeded();
    EXPECT_EQ(db->datesCorrectionResult(), DatesCorrectionResult::corrected);
    Statement date = db->connection().prepare("SELECT date FROM transactions");
    ASSERT_TRUE(date.step());
    // The saved moment leaves 1741168807 % 86400 = 36007, seven seconds past the stored form; the
    // corrected one must leave exactly 36000, which is 10:00:00 UTC.
    EXPECT_EQ(date.columnInt64(0) % 86400, 36000);
    // The document has met sync: the guessed day is remembered for it.
    EXPECT_EQ(ReadingsStore(*db).get(QStringLiteral("transactions"),
                  QStringLiteral("00112233445566778899aabbccddeeff"), QStringLiteral("date")),
        (Reading {1741168807, date.columnInt64(0), 0}));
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
    // The row holds seconds, not a QDate, so the lookup has to convert the day the same way the
    // store did.
    uid.bind(1, storedSecondsOfCalendarDay(QDate(2025, 4, 1)));
    ASSERT_TRUE(uid.step());
    // The uid is built from the investment's own uid rather than its row id 1.
    EXPECT_EQ(uid.columnText(0), priceUid(QByteArray(32, 'k'), QDate(2025, 4, 1), invUid));

    // This test never inserts USD, so the row has to come from the open; its id is looked up
    // instead of assumed.
    Statement usd = db->connection().prepare("SELECT id FROM currencies WHERE code = 'USD'");
    ASSERT_TRUE(usd.step());
    const std::int64_t usdId = usd.columnInt64(0);
    db->connection().prepare("INSERT INTO currencies (code, name) VALUES ('EUR', 'Euro')").execute();
    // Read straight after the INSERT, since a later insert on this connection would replace the
    // value.
    const std::int64_t eurId = db->connection().lastInsertRowId();
    ExchangeRatesCompanion rate;
    rate.fromCurrencyId = usdId;
    rate.toCurrencyId = eurId;
    rate.date = QDate(2025, 4, 1);
    rate.rate = Decimal::parse("0.9");
    CurrencyStore(*db).upsertExchangeRate(rate);
    Statement rateUidRow = db->connection().prepare("SELECT uid FROM exchange_rates");
    ASSERT_TRUE(rateUidRow.step());
    // The currencies enter the uid by code, from first and to second, not by the row ids set on
    // the companion.
    EXPECT_EQ(rateUidRow.columnText(0),
        rateUid(QByteArray(32, 'k'), QDate(2025, 4, 1), QStringLiteral("USD"), QStringLiteral("EUR")));
}

// What a document holds for the natural-key tests: an account and a category
// with opaque uids, the document's key, and days already in their stored form.
class WiredDocumentTest : public StoreFixture {
protected:
    const QString accountUid = QStringLiteral("a0000000000000000000000000000001");
    const QString categoryUid = QStringLiteral("c0000000000000000000000000000001");
    const QByteArray key = QByteArray(32, 'k');
    const QString path = file(QStringLiteral("keyed.tldb"));

    // Extra statements run on the plain file before the application opens it.
    std::unique_ptr<AppDatabase> open(const QStringList &statements = {})
    {
        {
            auto plain = AppDatabase::forFile(path, m_now);
            Connection &c = plain->connection();
            c.prepare("INSERT INTO accounts (name, uid) VALUES ('A', ?1)").bind(1, accountUid).execute();
            c.prepare("INSERT INTO categories (name, uid) VALUES ('C', ?1)").bind(1, categoryUid).execute();
            // Runs after the account and category exist, so the extra SQL can refer to either as
            // id 1.
            for (const QString &sql : statements)
                c.exec(sql.toStdString());
            plain->setSetting(QStringLiteral("sync.documentUid"), QStringLiteral("doc"));
            DocumentUidKeyStore(*plain).save(true, QStringLiteral("doc"), key);
            plain->close();
        }
        return reopen();
    }
    // Leaves ensureSeeded() to the caller, so a test can assert on that call itself.
    std::unique_ptr<AppDatabase> reopen()
    {
        std::unique_ptr<AppDatabase> db = openDocumentDatabase(path, {}, m_now);
        db->setBackupBeforeDatesCorrection([] { return true; });
        return db;
    }
    // NULL comes back as the text "NULL", which keeps it apart from an empty string in the
    // comparisons.
    static QStringList column(AppDatabase &db, const char *sql)
    {
        QStringList out;
        Statement st = db.connection().prepare(sql);
        while (st.step())
            out.append(st.isNull(0) ? QStringLiteral("NULL") : st.columnText(0));
        return out;
    }
};

TEST_F(WiredDocumentTest, AnUnreadableStatementBalanceIsAKeyOfItsOwn)
{
    // 2025-01-01 in its stored form; three unreadable balances, two of them
    // alike, and two that read as one amount.
    std::unique_ptr<AppDatabase> db = open(
        {QStringLiteral("INSERT INTO reconciliations (account_id, date, ending_balance, updated_at) VALUES "
                        "(1, 1735725600, 'ten', 5), (1, 1735725600, 'ten', 6), (1, 1735725600, '', 7), "
                        "(1, 1735725600, '10', 8), (1, 1735725600, '10.00', 9)")});
    ASSERT_NO_THROW(db->ensureSeeded());
    // 1735725600 is 20089 * 86400 + 36000, already the stored form, so no day needs correcting.
    EXPECT_EQ(db->datesCorrectionResult(), DatesCorrectionResult::nothingToDo);
    // Five rows go in and four stay live. The two 'ten' rows are not merged although their text is
    // equal, while '10' and '10.00' are one amount and the row with updated_at 9 remains.
    // QString() matches the empty balance because Qt compares null and empty strings as equal.
    EXPECT_EQ(column(*db, "SELECT ending_balance FROM reconciliations WHERE deleted_at IS NULL ORDER BY id"),
        (QStringList {QStringLiteral("ten"), QStringLiteral("ten"), QString(), QStringLiteral("10.00")}));

    // The rewrite under the key leaves them their uids and still releases
    // the table.
    const QStringList before = column(*db, "SELECT uid FROM reconciliations WHERE id <= 3 ORDER BY id");
    ASSERT_NO_THROW((void)rewriteNaturalKeyUids(*db));
    EXPECT_EQ(column(*db, "SELECT uid FROM reconciliations WHERE id <= 3 ORDER BY id"), before);
    // The survivor stores '10.00', but its uid is computed from "10", so both spellings of the
    // amount lead to one uid.
    EXPECT_EQ(column(*db, "SELECT uid FROM reconciliations WHERE id = 5"),
        QStringList {reconciliationUid(key, accountUid, QDate(2025, 1, 1), QStringLiteral("10"))});
    EXPECT_TRUE(db->getSetting(kRewrittenForSetting + QStringLiteral(".reconciliations")));
    // Closed first so that the reopen reads the file through a new connection and meets the
    // unreadable rows again.
    db->close();
    ASSERT_NO_THROW(reopen()->ensureSeeded());
}

TEST_F(WiredDocumentTest, NewMonthRecordsAndStatementsTakeTheirNaturalKeyUids)
{
    std::unique_ptr<AppDatabase> db = open();
    db->ensureSeeded();
    EXPECT_EQ(BudgetStore(*db).setBudgetMonthRecord(1, QDate(2025, 3, 9), Decimal::parse("50")),
        BudgetMonthRecordChange::added);
    // 9 March was passed in, yet the uid is that of 1 March: any day of a month has to give the
    // same record. Comparing whole lists also proves there is just one row.
    EXPECT_EQ(column(*db, "SELECT uid FROM budget_limit_history"),
        QStringList {budgetMonthUid(key, categoryUid, QDate(2025, 3, 1))});

    // The same statement finished twice is one record.
    for (int i = 0; i < 2; ++i)
        ReconciliationStore(*db).finalizeReconciliation(
            1, {}, Decimal::parse("90.5"), {}, QDate(2025, 3, 31));
    // A second row from the repeated call would make the list longer and fail here.
    EXPECT_EQ(column(*db, "SELECT uid FROM reconciliations"),
        QStringList {reconciliationUid(key, accountUid, QDate(2025, 3, 31), QStringLiteral("90.5"))});
}

} // namespace
