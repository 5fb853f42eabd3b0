// Loading the sample document through the legacy import: its dates moved to
// today, everything written in one go or nothing, the extras seeded by name,
// and a document whose figures add up.

#include "services_fixture.h"

#include "tl_core/message_ids.h"
#include "tl_data_import/sample_loader.h"
#include "tl_data_services/catalog_source.h"
#include "tl_store/account_store.h"
#include "tl_store/investment_store.h"
#include "tl_store/schedule_store.h"
#include "tl_store/transaction_store.h"

#include <map>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tl {
namespace {

using db::Account;
using db::AccountStore;
using db::CatalogBank;
using db::CatalogSource;
using db::ScheduledTransaction;
using db::ScheduleStore;

// A source with a template of its own; none falls back to the application's.
struct TemplateSource final : CatalogSource {
    std::optional<QString> text;
    QList<CatalogBank> searchBanks(const QString &, int) const override { return {}; }
    std::optional<QString> sampleTemplateJson() const override { return text; }
};

class SampleDataTest : public ServicesFixture {
protected:
    QDate latestTransaction()
    {
        return QDateTime::fromSecsSinceEpoch(intAt(u"SELECT MAX(date) FROM transactions"_s), Qt::UTC).date();
    }
    std::int64_t rows(const QString &table) { return count(table); }
};

TEST_F(SampleDataTest, FillsAnEmptyDocumentWithItsLatestTransactionToday)
{
    const QDate today(2026, 7, 15);
    const ImportResult result = loadSampleData(db, TemplateSource {}, today);
    ASSERT_TRUE(result.success);
    EXPECT_EQ(latestTransaction(), today);
    ASSERT_TRUE(result.report.has_value());
    EXPECT_EQ(result.report->transactions(), 56);
    EXPECT_EQ(db.getSetting(u"legacy_import_reader_v"_s), u"2"_s);
    // The template's accounts and the brokerage, its payees, categories,
    // schedules and budgets: every page has something to show.
    QStringList names;
    for (const Account &a : AccountStore(db).accounts())
        names << a.name;
    EXPECT_TRUE(names.contains(u"Checking"_s) && names.contains(u"Brokerage"_s))
        << names.join(u',').toStdString();
    EXPECT_EQ(names.size(), 6);
    EXPECT_EQ(rows(u"payees"_s), 10);
    EXPECT_EQ(rows(u"categories WHERE budget_limit <> '0'"_s), 9);
    EXPECT_EQ(rows(u"scheduled_transactions"_s), 6);
    EXPECT_GT(rows(u"transaction_splits"_s), 0);
    EXPECT_GT(rows(u"transaction_tags"_s), 0);

    // The funding transfer 31 days back, the securities with three prices
    // each, the payee defaults and two reconciliations of Checking.
    const std::int64_t brokerage = intAt(u"SELECT id FROM accounts WHERE name = 'Brokerage'"_s);
    EXPECT_EQ(intAt(u"SELECT COUNT(*) FROM transactions WHERE transfer_account_id = ? AND amount = '20000'"_s,
                  {brokerage}),
        1);
    EXPECT_EQ(rows(u"investments"_s), 12);
    EXPECT_EQ(rows(u"investment_prices"_s), 36);
    EXPECT_EQ(textAt(u"SELECT p.price FROM investment_prices p JOIN investments i ON i.id = p.investment_id "
                     u"WHERE i.symbol = 'AAPL' AND p.date = ?"_s,
                  {QDateTime(today.addDays(-14), QTime(10, 0), Qt::UTC).toSecsSinceEpoch()}),
        u"193.44"_s);
    EXPECT_EQ(textAt(u"SELECT c.name FROM payees p JOIN categories c ON c.id = p.default_category_id "
                     u"WHERE p.name = 'Netflix'"_s),
        u"Entertainment:Streaming"_s);
    EXPECT_EQ(rows(u"reconciliations"_s), 2);
    // Trades through the investment service, each with its cash entry.
    EXPECT_EQ(rows(u"investment_transactions"_s), 13);
    EXPECT_EQ(rows(u"investment_transactions WHERE linked_transaction_id IS NOT NULL"_s), 13);
    EXPECT_EQ(
        rows(
            u"investment_transactions t JOIN investments i ON i.id = t.investment_id WHERE i.symbol = 'VOO'"_s),
        0);
    EXPECT_EQ(
        rows(u"investment_prices p JOIN investments i ON i.id = p.investment_id WHERE i.symbol = 'VOO'"_s),
        3);
    EXPECT_EQ(rows(u"exchange_rates"_s), 2);
}

TEST_F(SampleDataTest, TheSampleAddsUp)
{
    ASSERT_TRUE(loadSampleData(db, TemplateSource {}, QDate(2026, 7, 15)).success);
    // Every split transaction's lines add up to its amount.
    std::map<std::int64_t, Decimal> lineSums;
    for (const db::TransactionSplit &line : db::TransactionStore(db).splits())
        lineSums[line.transactionId] += line.amount;
    ASSERT_EQ(lineSums.size(), 3u);
    for (const auto &[id, sum] : lineSums)
        EXPECT_EQ(sum,
            Decimal::parse(textAt(u"SELECT amount FROM transactions WHERE id = ?"_s, {id}).value_or(u"x"_s)))
            << id;
    EXPECT_EQ(rows(u"transactions WHERE CAST(amount AS REAL) < 0"_s), 0);
    // Its budgets are spending budgets, negative as the model has them, so
    // no page shows them as income goals.
    EXPECT_EQ(rows(u"categories WHERE CAST(budget_limit AS REAL) < 0"_s), 9);
    EXPECT_EQ(rows(u"categories WHERE CAST(budget_limit AS REAL) > 0"_s), 0);
    // Checking stays an asset: its balance is above zero.
    const std::int64_t checking = intAt(u"SELECT id FROM accounts WHERE name = 'Checking'"_s);
    const double balance
        = value(u"SELECT CAST(a.initial_balance AS REAL)"
                u" + COALESCE((SELECT SUM(CASE t.type WHEN 1 THEN CAST(t.amount AS REAL)"
                u" ELSE -CAST(t.amount AS REAL) END) FROM transactions t WHERE t.account_id = a.id), 0)"
                u" + COALESCE((SELECT SUM(CAST(t.transfer_amount AS REAL)) FROM transactions t"
                u" WHERE t.transfer_account_id = a.id), 0) FROM accounts a WHERE a.id = ?"_s,
            {checking})
              ->toDouble();
    EXPECT_GT(balance, 0.0);
    // One goal for the goals page and the home card: saving toward the
    // emergency fund on the rainy-day account, a year out.
    EXPECT_EQ(rows(u"goals WHERE name = 'Holiday fund' AND target_date IS NOT NULL AND linked_account_id ="
                   u" (SELECT id FROM accounts WHERE name = 'Rainy Day Savings')"_s),
        1);
}

TEST_F(SampleDataTest, MovesEveryDateByTheDaysFromItsLatestTransactionToToday)
{
    // A template of one transaction on 30 January and a bill due the day after.
    TemplateSource source;
    source.text = uR"json({"Currencies":[{"ID":1,"Name":"US Dollar (USD)","Symbol":"$"}],
        "Accounts":[{"ID":1,"Name":"Checking","CurrencyID":1,"InitialBalance":10}],
        "Transactions":[{"ID":1,"AccountID":1,"Date":"2026-01-30","Type":2,"Amount":-1.5,"Status":0}],
        "Bills":[{"ID":1,"AccountID":1,"Amount":-2,"TransactionType":2,"Frequency":4,"NextDate":"2026-01-31"}]})json"_s;
    struct Case {
        QDate today;
        QDate transaction;
        QDate bill;
    };
    const std::vector<Case> cases = {
        {QDate(2026, 2, 2), QDate(2026, 2, 2), QDate(2026, 2, 3)}, // across a month end
        {QDate(2026, 1, 30), QDate(2026, 1, 30), QDate(2026, 1, 31)}, // no shift
        {QDate(2026, 1, 27), QDate(2026, 1, 27), QDate(2026, 1, 28)}, // 3 days earlier
    };
    for (const Case &c : cases) {
        exec(u"DELETE FROM investment_transactions"_s);
        exec(u"DELETE FROM transactions"_s);
        exec(u"DELETE FROM scheduled_transactions"_s);
        exec(u"DELETE FROM reconciliations"_s);
        exec(u"DELETE FROM investment_prices"_s);
        exec(u"DELETE FROM investments"_s);
        exec(u"DELETE FROM accounts"_s);
        ASSERT_TRUE(loadSampleData(db, source, c.today).success);
        EXPECT_EQ(latestTransaction(), c.transaction) << c.today.toString().toStdString();
        const QList<ScheduledTransaction> bills = ScheduleStore(db).scheduledTransactions(1);
        ASSERT_EQ(bills.size(), 1);
        EXPECT_EQ(bills.first().nextDate, c.bill);
    }
}

TEST_F(SampleDataTest, ADocumentWithAnAccountIsRefusedAndAFailureLeavesNothing)
{
    AccountStore(db).addAccount(0, u"Mine"_s);
    const ImportResult refused = loadSampleData(db, TemplateSource {}, QDate(2026, 1, 1));
    EXPECT_FALSE(refused.success);
    EXPECT_EQ(refused.message, msg::importLegacyNotEmpty());
    EXPECT_EQ(rows(u"investments"_s), 0);
    EXPECT_EQ(rows(u"accounts"_s), 1);
    EXPECT_EQ(rows(u"transactions"_s), 0);

    exec(u"DELETE FROM accounts"_s);
    TemplateSource broken;
    broken.text = u"{ not json"_s;
    EXPECT_THROW((void)loadSampleData(db, broken, QDate(2026, 1, 1)), FormatFailure);

    // A failure while seeding rolls the whole load back.
    exec(u"CREATE TRIGGER no_brokerage BEFORE INSERT ON accounts WHEN NEW.name = 'Brokerage' "
         u"BEGIN SELECT RAISE(ABORT, 'refused'); END"_s);
    EXPECT_ANY_THROW((void)loadSampleData(db, TemplateSource {}, QDate(2026, 1, 1)));
    EXPECT_EQ(rows(u"accounts"_s), 0);
    EXPECT_EQ(rows(u"transactions"_s), 0);
    EXPECT_EQ(rows(u"payees"_s), 0);
}

} // namespace
} // namespace tl
