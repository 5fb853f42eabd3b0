#include "tl_data_import/bank_feed_import_service.h"

#include "store_test_support.h"
#include "tl_models/bankfeed_import/ofx_reader.h"
#include "tl_store/account_store.h"
#include "tl_store/category_store.h"
#include "tl_store/payee_store.h"
#include "tl_store/store_access.h"
#include "tl_store/transaction_store.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tl {
namespace {

using db::detail::execute;
using db::detail::selectInt;
using db::detail::selectInts;

class BankFeedImport : public StoreFixture {
protected:
    void SetUp() override
    {
        m_db = openNewFromTemplate(u"import.tldb"_s);
        db::AccountStore accounts(*m_db);
        m_account = accounts.addAccount(Decimal(), u"Checking"_s);
        m_savings = accounts.addAccount(Decimal(), u"Savings"_s);
    }

    BankFeedImportReport runQif(const QString &text)
    {
        return BankFeedImportService(*m_db).run(m_account, text, u',', {}, BankFeedFormat::qif, {});
    }

    std::int64_t count(const QString &sql, const QList<db::Value> &args = {})
    {
        return selectInt(*m_db, sql, args).value_or(-1);
    }

    std::int64_t rows() { return count(u"SELECT COUNT(*) FROM transactions WHERE deleted_at IS NULL"_s); }

    std::int64_t handTyped(const char *payee, const char *amount, TransactionState state)
    {
        return db::TransactionStore(*m_db).addTransaction({.accountId = m_account,
            .date = QDate(2024, 3, 12),
            .type = TransactionType::withdrawal,
            .amount = Decimal::parse(std::string_view(amount)),
            .payeeId = db::PayeeStore(*m_db).getOrCreatePayee(QLatin1String(payee)),
            .state = state});
    }

    std::unique_ptr<db::AppDatabase> m_db;
    std::int64_t m_account = 0;
    std::int64_t m_savings = 0;
};

const QString kTwoLines = u"D03/10/2024\nT-25.00\nPAcme\n^\nD03/11/2024\nT100\nPEmployer\nLSalary\n^\n"_s;

TEST_F(BankFeedImport, ImportingTheSameStatementTwiceAddsNothingTheSecondTime)
{
    const BankFeedImportReport first = runQif(kTwoLines);
    EXPECT_EQ(first.added, 2);
    EXPECT_EQ(first.duplicates, 0);
    EXPECT_EQ(
        count(u"SELECT COUNT(*) FROM transactions WHERE state = ?"_s, {code(TransactionState::imported)}), 2);
    const BankFeedPreviewResult preview
        = BankFeedImportService(*m_db).preview(m_account, kTwoLines, u',', {}, BankFeedFormat::qif, {});
    EXPECT_TRUE(preview.newLines.isEmpty());
    EXPECT_EQ(preview.duplicates.size(), 2);
    const BankFeedImportReport second = runQif(kTwoLines);
    EXPECT_EQ(second.added, 0);
    EXPECT_EQ(second.duplicates, 2);
    EXPECT_EQ(second.markedImported, 0);
    EXPECT_EQ(rows(), 2);

    // Two identical lines against nothing loaded are both new.
    const QString twice = u"D01/05/2024\nT-3\nPBus\n^\nD01/05/2024\nT-3\nPBus\n^\n"_s;
    EXPECT_EQ(runQif(twice).added, 2);
}

TEST_F(BankFeedImport, AStatementConfirmsAHandTypedRow)
{
    const std::int64_t typed = handTyped("ACME Corp.", "25.00", TransactionState::uncleared);
    const std::int64_t cleared = handTyped("ACME Corp.", "25.00", TransactionState::cleared);
    const QString statement = u"D03/10/2024\nT-25.00\nPacme corp #1234\n^\n"_s;

    const BankFeedPreviewResult preview
        = BankFeedImportService(*m_db).preview(m_account, statement, u',', {}, BankFeedFormat::qif, {});
    EXPECT_EQ(preview.duplicates.size(), 1);
    EXPECT_EQ(
        count(u"SELECT state FROM transactions WHERE id = ?"_s, {typed}), 0); // a preview writes nothing

    const BankFeedImportReport report = runQif(statement);
    EXPECT_EQ(report.added, 0);
    EXPECT_EQ(report.duplicates, 1);
    EXPECT_EQ(report.markedImported, 1);
    EXPECT_EQ(
        count(u"SELECT state FROM transactions WHERE id = ?"_s, {typed}), code(TransactionState::imported));
    EXPECT_EQ(
        count(u"SELECT state FROM transactions WHERE id = ?"_s, {cleared}), code(TransactionState::cleared));
    // The cleared row is claimed by the next one, and not marked.
    EXPECT_EQ(runQif(statement).markedImported, 0);
}

TEST_F(BankFeedImport, CategoriesComeFromTheFileThePayeeOrWhatWasLearned)
{
    db::CategoryStore categories(*m_db);
    db::PayeeStore payees(*m_db);
    const std::int64_t groceries = categories.getOrCreateCategory(u"Groceries"_s);
    const std::int64_t fuel = categories.getOrCreateCategory(u"Fuel"_s);
    payees.setPayeeDefaultCategory(payees.getOrCreatePayee(u"shop"_s), groceries);
    categories.learnCategoryForDescription(u"gas station 12"_s, fuel);
    const std::int64_t rulesBefore = count(u"SELECT COUNT(*) FROM category_learning_rules"_s);

    const BankFeedImportReport report = runQif(u"D01/02/2024\nT-5\nPShop\n^\n"
                                               "D01/02/2024\nT-40\nPGas-Station #12\n^\n"
                                               "D01/02/2024\nT-9\nPBistro\nLDining\n^\n"
                                               "D01/02/2024\nT-6\nPShop\nL[Savings]\n^\n"_s);
    EXPECT_EQ(report.added, 4);
    // A transfer takes no category from its payee.
    EXPECT_EQ(count(u"SELECT COUNT(*) FROM transactions WHERE amount = '6' AND category_id IS NULL"_s), 1);
    const auto categoryOf = [&](const char *payee) {
        return count(u"SELECT t.category_id FROM transactions t JOIN payees p ON p.id = t.payee_id "
                     "WHERE p.name = ?"_s,
            {QString::fromLatin1(payee)});
    };
    EXPECT_EQ(categoryOf("Shop"), groceries);
    EXPECT_EQ(categoryOf("Gas-Station #12"), fuel);
    const std::optional<std::int64_t> dining
        = selectInt(*m_db, u"SELECT id FROM categories WHERE name = 'Dining' AND deleted_at IS NULL"_s);
    ASSERT_TRUE(dining);
    EXPECT_EQ(categoryOf("Bistro"), *dining);

    // Shop and Bistro taught a rule by payee and one by description; the
    // learned line taught nothing.
    EXPECT_EQ(count(u"SELECT COUNT(*) FROM category_learning_rules"_s), rulesBefore + 4);
    EXPECT_EQ(categories.lookupLearnedCategoryForDescription(u"shop"_s), groceries);
    EXPECT_EQ(categories.lookupLearnedCategoryForDescription(u"bistro"_s), *dining);
    EXPECT_EQ(descriptionKey(u"  Gas-Station #12! "_s), u"gas station 12");

    // What one line taught, a later line of the same run uses.
    runQif(u"D01/03/2024\nT-11\nPKiosk\nLFuel\n^\nD01/03/2024\nT-12\nPkiosk!\n^\n"_s);
    EXPECT_EQ(count(u"SELECT category_id FROM transactions WHERE amount = '12'"_s), fuel);
}

TEST_F(BankFeedImport, TransfersStatusesSplitsAndSkippedLines)
{
    const BankFeedImportReport report
        = runQif(u"D01/02/2024\nT-100\nL[Savings]\nCR\n^\n"
                 "D01/03/2024\nT-50\nL[Holiday fund]\n^\n"
                 "D01/04/2024\nT-30\nLFood\nSFood\n$-20\nEbread\nS[Savings]\n$-10\n^\n"
                 "D31/31/2024\nT-1\n^\n"_s);
    EXPECT_EQ(report.added, 3);
    EXPECT_EQ(report.warnings,
        (QStringList {u"Transfer account \"Holiday fund\" not found \u2014 transfer ignored."_s,
            u"Skipped: unparseable date \"31/31/2024\""_s}));
    EXPECT_EQ(count(u"SELECT transfer_account_id FROM transactions WHERE amount = '100'"_s), m_savings);
    EXPECT_EQ(
        count(u"SELECT state FROM transactions WHERE amount = '100'"_s), code(TransactionState::reconciled));
    EXPECT_EQ(count(u"SELECT type FROM transactions WHERE amount = '50'"_s), code(TransactionType::transfer));
    EXPECT_EQ(
        count(u"SELECT COUNT(*) FROM transactions WHERE amount = '50' AND transfer_account_id IS NULL"_s), 1);
    EXPECT_EQ(
        count(u"SELECT state FROM transactions WHERE amount = '30'"_s), code(TransactionState::imported));
    EXPECT_EQ(
        count(u"SELECT COUNT(*) FROM transaction_splits s JOIN transactions t ON t.id = s.transaction_id "
              "WHERE t.amount = '30' AND ((s.amount = '20' AND s.comment = 'bread' AND s.category_id IS NOT "
              "NULL) "
              "OR (s.amount = '10' AND s.transfer_account_id = ?))"_s,
            {m_savings}),
        2);
}

TEST_F(BankFeedImport, BankIdsGoWhereTheCallerSays)
{
    BankFeedImportService service(*m_db);
    const TransactionInfo line {
        .date = QDate(2024, 1, 2), .payee = u"Feed"_s, .amount = Decimal(-7), .fitId = u"P1"_s};
    service.runInfos(m_account, {line},
        {.persistFitidAsPlaidId = true,
            .uidByFitid = QHash<QString, std::optional<QString>> {{u"P1"_s, u"uid-p1"_s}}});
    EXPECT_EQ(count(u"SELECT COUNT(*) FROM transactions WHERE plaid_transaction_id = 'P1' AND fitid IS NULL "
                    "AND uid = 'uid-p1'"_s),
        1);
    TransactionInfo file = line;
    file.fitId = u"F1"_s;
    file.amount = Decimal(-8);
    service.runInfos(m_account, {file});
    EXPECT_EQ(
        count(u"SELECT COUNT(*) FROM transactions WHERE fitid = 'F1' AND plaid_transaction_id IS NULL"_s), 1);
}

TEST_F(BankFeedImport, AFailedWriteLeavesNothingOfTheCall)
{
    const std::int64_t typed = handTyped("Acme", "25.00", TransactionState::uncleared);
    const std::int64_t rowsBefore = rows();
    const std::int64_t payeesBefore = count(u"SELECT COUNT(*) FROM payees"_s);
    const std::int64_t rulesBefore = count(u"SELECT COUNT(*) FROM category_learning_rules"_s);
    // The third row's insert fails, after a mark, a new payee, a new
    // category and a learned rule.
    execute(*m_db,
        u"CREATE TRIGGER refuse BEFORE INSERT ON transactions WHEN NEW.amount = '3' "
        "BEGIN SELECT RAISE(ABORT, 'no'); END"_s);
    EXPECT_ANY_THROW(runQif(u"D03/12/2024\nT-25\nPAcme\n^\nD01/02/2024\nT-9\nPNew payee\nLNew category\n^\n"
                            "D01/03/2024\nT-3\n^\n"_s));
    EXPECT_EQ(rows(), rowsBefore);
    EXPECT_EQ(count(u"SELECT state FROM transactions WHERE id = ?"_s, {typed}), 0);
    EXPECT_EQ(count(u"SELECT COUNT(*) FROM payees"_s), payeesBefore);
    EXPECT_EQ(count(u"SELECT COUNT(*) FROM categories WHERE name = 'New category'"_s), 0);
    EXPECT_EQ(count(u"SELECT COUNT(*) FROM category_learning_rules"_s), rulesBefore);
}

// date, payee, category, signed amount: a file long enough for several
// chunks, its lines over `payees` new payees, and its own sum.
struct LongCsv {
    QString text;
    Decimal sum;
};

LongCsv longCsv(int lines, int payees)
{
    LongCsv out;
    for (int i = 0; i < lines; ++i) {
        const QString amount
            = u"%1%2.%3"_s.arg(i % 3 == 0 ? "" : "-").arg(1 + i % 97).arg(i % 100, 2, 10, QLatin1Char('0'));
        out.sum = out.sum + Decimal::parse(amount.toStdString());
        out.text += u"2024-03-%1,Shop %2,Cat %3,%4\n"_s.arg(1 + i % 28)
                        .arg(i % payees)
                        .arg(i % payees % 40)
                        .arg(amount);
    }
    return out;
}

const CsvColumnMap kLongColumns {.date = 0, .payee = 1, .category = 2, .amount = 3};

Decimal balanceOf(db::AppDatabase &database, std::int64_t account)
{
    Decimal balance;
    db::Statement st = db::detail::prepare(database,
        u"SELECT type, amount FROM transactions WHERE account_id = ? AND deleted_at IS NULL"_s, {account});
    while (st.step()) {
        const Decimal amount = Decimal::parse(st.columnText(1).toStdString());
        balance = st.columnInt64(0) == code(TransactionType::deposit) ? balance + amount : balance - amount;
    }
    return balance;
}

// Thousands of lines with new payees and categories: every row, payee,
// category and learned rule as line-by-line learning leaves them, a
// category learned in one chunk used in a later one, the balance the
// file's own sum, and the file again proposes nothing new.
TEST_F(BankFeedImport, ALongFileWithNewPayeesLearnsAsLineByLine)
{
    const std::int64_t food = db::CategoryStore(*m_db).getOrCreateCategory(u"Food"_s);
    LongCsv file = longCsv(4'500, 1'500);
    file.text = u"2024-02-01,Corner Cafe,Food,-3.50\n"_s + file.text + u"2024-04-01,corner-cafe,,-4.00\n"_s;
    file.sum = file.sum - Decimal::parse("7.50");
    std::int64_t reported = 0;
    const BankFeedImportReport report
        = BankFeedImportService(*m_db).run(m_account, file.text, u',', kLongColumns, BankFeedFormat::csv, {},
            {.progress = [&](JobProgress p) { reported = p.done == p.total ? p.total : 0; }});
    EXPECT_EQ(report.added, 4'502);
    EXPECT_EQ(reported, 4'503) << "the last report is every row of the text";
    EXPECT_EQ(balanceOf(*m_db, m_account), file.sum);
    EXPECT_EQ(count(u"SELECT COUNT(*) FROM payees"_s), 1'502);
    EXPECT_EQ(count(u"SELECT COUNT(*) FROM categories"_s), 41);
    EXPECT_EQ(count(u"SELECT category_id FROM transactions WHERE "
                    "payee_id = (SELECT id FROM payees WHERE name = 'corner-cafe')"_s),
        food);
    // Shop 7 has three lines of Cat 7: one rule each by payee and by description, three hits.
    EXPECT_EQ(count(u"SELECT COUNT(*) FROM category_learning_rules"_s), 2 * 1'501);
    EXPECT_EQ(
        count(u"SELECT hit_count FROM category_learning_rules WHERE normalized_description = 'shop 7'"_s), 3);
    EXPECT_EQ(count(u"SELECT hit_count FROM category_learning_rules WHERE payee_id = "
                    "(SELECT id FROM payees WHERE name = 'Shop 7')"_s),
        3);
    const BankFeedPreviewResult again = BankFeedImportService(*m_db).preview(
        m_account, file.text, u',', kLongColumns, BankFeedFormat::csv, {});
    EXPECT_TRUE(again.newLines.isEmpty());
    EXPECT_EQ(again.duplicates.size(), 4'502);
}

TEST_F(BankFeedImport, ACancelPartWayWritesNothing)
{
    const LongCsv file = longCsv(5'000, 2'500);
    (void)runQif(kTwoLines);
    const auto snapshot = [&] {
        QList<std::int64_t> counts;
        for (const char *table : {"transactions", "payees", "categories", "category_learning_rules"})
            counts << count(u"SELECT COUNT(*) FROM "_s + QLatin1String(table));
        return counts;
    };
    const QList<std::int64_t> before = snapshot();
    auto cancelled = std::make_shared<std::atomic_bool>(false);
    std::int64_t stoppedAfter = 0;
    const ImportSteps steps {.progress =
                                 [&](JobProgress p) {
                                     // Cancel once some lines are written.
                                     if (p.done > 0 && !cancelled->load()) {
                                         stoppedAfter = p.done;
                                         cancelled->store(true);
                                     }
                                 },
        .cancelled = cancelled};
    EXPECT_THROW((void)BankFeedImportService(*m_db).run(
                     m_account, file.text, u',', kLongColumns, BankFeedFormat::csv, {}, steps),
        JobCancelledFailure);
    EXPECT_GT(stoppedAfter, 0);
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(balanceOf(*m_db, m_account), Decimal::parse("75.00"));
}

TEST_F(BankFeedImport, OfxAndCsvFilesAndTheirRefusal)
{
    BankFeedImportService service(*m_db);
    const QString ofx = u"OFXHEADER:100\n<OFX>\n<STMTRS>\n<ACCTID>1\n<STMTTRN>\n<DTPOSTED>20240105\n"
                        "<TRNAMT>-4.5\n<FITID>X\n<NAME>Cafe\n</STMTTRN>\n"_s;
    EXPECT_EQ(service.run(m_account, ofx, u',', {}, BankFeedFormat::ofx, {}).added, 1);
    EXPECT_EQ(count(u"SELECT COUNT(*) FROM transactions WHERE fitid = 'X'"_s), 1);
    EXPECT_THROW((void)service.preview(m_account, u"not ofx"_s, u',', {}, BankFeedFormat::ofx, {}),
        OfxFormatException);

    const BankFeedImportReport csv
        = service.run(m_account, u"Date;Amount\n05.01.2024;-1.234,50\n"_s, u';', {.date = 0, .amount = 1},
            BankFeedFormat::csv, {QifDateFormat::dayMonthYear, QifDecimalSeparator::comma});
    EXPECT_EQ(csv.added, 1);
    EXPECT_EQ(csv.warnings, QStringList {u"Skipped: row 1: unparseable date \"Date\""_s});
    EXPECT_EQ(count(u"SELECT COUNT(*) FROM transactions WHERE amount = '1234.5'"_s), 1);
    EXPECT_EQ(service.run(m_account, ofx, u',', {}, BankFeedFormat::unknown, {}).added, 0);
}

} // namespace
} // namespace tl
