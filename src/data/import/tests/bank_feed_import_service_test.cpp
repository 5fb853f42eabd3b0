/*
 * Checks that QIF, OFX and delimited bank statements end up as the right rows, payees, categories,
 * learned rules and balances in a real store. The tests share a fixture that opens a new document
 * with two accounts; they feed statement text or ready-made lines to BankFeedImportService, then
 * compare its report or preview with SQL counts on the tables. A check that returns throughout is
 * that importing or previewing the same statement again brings nothing new. The later tests use a
 * derived fixture that takes the column layout from a delimited text's own header and compares
 * account balances with sums worked out by hand.
 */
#include "tl_data_import/bank_feed_import_service.h"

#include "store_test_support.h"
#include "tl_core/message_ids.h"
#include "tl_data_services/opening_balance.h"
#include "tl_models/bankfeed_import/ofx_reader.h"
#include "tl_models/legacy_import/legacy_text.h"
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

// Both accounts open at zero, so a balance in a test is the sum of what that test imported.
// m_account is the usual import target, and m_savings is the other side that [Savings] in a
// statement refers to.
class BankFeedImport : public StoreFixture {
protected:
    void SetUp() override { freshDocument(u"import.tldb"_s); }

    void freshDocument(const QString &name)
    {
        // The old document is released before the next one opens. Tests with a table of cases call
        // this once per case, which also renews both account ids, so ids kept from an earlier
        // document must not be reused.
        m_db.reset();
        m_db = openNewFromTemplate(name);
        db::AccountStore accounts(*m_db);
        m_account = accounts.addAccount(Decimal(), u"Checking"_s);
        m_savings = accounts.addAccount(Decimal(), u"Savings"_s);
    }

    BankFeedImportReport runQif(const QString &text)
    {
        // The comma and the empty column map only fill the parameters that describe delimited
        // files; the empty options leave the date order and decimal separator at their defaults.
        return BankFeedImportService(*m_db).run(m_account, text, u',', {}, BankFeedFormat::qif, {});
    }

    // Despite the name this reads any single integer, including ids and state codes. A query that
    // yields no value gives -1, so a missing row fails a comparison with 0 instead of passing it.
    std::int64_t count(const QString &sql, const QList<db::Value> &args = {})
    {
        return selectInt(*m_db, sql, args).value_or(-1);
    }

    std::int64_t rows() { return count(u"SELECT COUNT(*) FROM transactions WHERE deleted_at IS NULL"_s); }

    // The date is fixed at 12 March 2024, two days after the statement line that is meant to match
    // it. The amount is passed without a sign, because the withdrawal type carries the direction:
    // "25.00" here stands against T-25.00 in a statement.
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

// The lines come to -25 + 100 = 75, a balance that the cancel test relies on, so a change to these
// amounts must be carried over there.
const QString kTwoLines = u"D03/10/2024\nT-25.00\nPAcme\n^\nD03/11/2024\nT100\nPEmployer\nLSalary\n^\n"_s;

// The preview between the two runs must agree with the second run: no new lines and two
// duplicates.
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
    // Both matched rows already carry the imported state from the first run, so being a duplicate
    // leaves nothing to mark.
    EXPECT_EQ(second.markedImported, 0);
    EXPECT_EQ(rows(), 2);

    // Two identical lines against nothing loaded are both new.
    const QString twice = u"D01/05/2024\nT-3\nPBus\n^\nD01/05/2024\nT-3\nPBus\n^\n"_s;
    EXPECT_EQ(runQif(twice).added, 2);
}

// The statement differs from the typed rows in date (10 against 12 March), in letter case and in
// the trailing #1234, and still has to match. The two typed rows are alike except for their state,
// so the test also fixes which one is claimed first: the uncleared one.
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
    // A line that confirms a typed row counts as a duplicate and as marked, not as added, so the
    // number of rows stays the same.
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

// Each line of the statement gets its category in another way: Shop from the payee's default,
// Gas-Station from a learned description, Bistro from its own L field, and the transfer not at
// all.
TEST_F(BankFeedImport, CategoriesComeFromTheFileThePayeeOrWhatWasLearned)
{
    db::CategoryStore categories(*m_db);
    db::PayeeStore payees(*m_db);
    const std::int64_t groceries = categories.getOrCreateCategory(u"Groceries"_s);
    const std::int64_t fuel = categories.getOrCreateCategory(u"Fuel"_s);
    payees.setPayeeDefaultCategory(payees.getOrCreatePayee(u"shop"_s), groceries);
    // The rule is learned under the normalised text. The statement's "Gas-Station #12" reaches it
    // because it reduces to the same key, "gas station 12".
    categories.learnCategoryForDescription(u"gas station 12"_s, fuel);
    // Taken after the setup above has taught its own rule, so the later + 4 counts just what the
    // import learns: two rules for Shop and two for Bistro.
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
    // The category did not exist before the run; finding it here shows that an L field with an
    // unknown name creates one.
    const std::optional<std::int64_t> dining
        = selectInt(*m_db, u"SELECT id FROM categories WHERE name = 'Dining' AND deleted_at IS NULL"_s);
    ASSERT_TRUE(dining);
    EXPECT_EQ(categoryOf("Bistro"), *dining);

    // Shop and Bistro taught a rule by payee and one by description; the
    // learned line taught nothing.
    EXPECT_EQ(count(u"SELECT COUNT(*) FROM category_learning_rules"_s), rulesBefore + 4);
    EXPECT_EQ(categories.lookupLearnedCategoryForDescription(u"shop"_s), groceries);
    EXPECT_EQ(categories.lookupLearnedCategoryForDescription(u"bistro"_s), *dining);
    // The key is in lower case, with punctuation and outer spaces gone and single spaces between
    // words. Learning and lookup depend on both sides passing through the same reduction.
    EXPECT_EQ(descriptionKey(u"  Gas-Station #12! "_s), u"gas station 12");

    // What one line taught, a later line of the same run uses.
    runQif(u"D01/03/2024\nT-11\nPKiosk\nLFuel\n^\nD01/03/2024\nT-12\nPkiosk!\n^\n"_s);
    // The second line has no L field and spells the payee "kiosk!", yet it takes Fuel from the
    // line before it. The amounts 11 and 12 tell the two rows apart.
    EXPECT_EQ(count(u"SELECT category_id FROM transactions WHERE amount = '12'"_s), fuel);
}

// Four records cover four outcomes: a transfer to a known account, one to an unknown account, a
// split with a transfer inside it, and a record whose date cannot be read.
TEST_F(BankFeedImport, TransfersStatusesSplitsAndSkippedLines)
{
    const BankFeedImportReport report
        = runQif(u"D01/02/2024\nT-100\nL[Savings]\nCR\n^\n"
                 "D01/03/2024\nT-50\nL[Holiday fund]\n^\n"
                 "D01/04/2024\nT-30\nLFood\nSFood\n$-20\nEbread\nS[Savings]\n$-10\n^\n"
                 "D31/31/2024\nT-1\n^\n"_s);
    // Three of the four records become rows. The unknown transfer account costs its record the
    // transfer, not the row; the bad date costs the whole record.
    EXPECT_EQ(report.added, 3);
    // The whole list is compared, so the order counts too: warnings come in the order of the
    // records.
    EXPECT_EQ(report.warnings,
        (QStringList {u"Transfer account \"Holiday fund\" not found \u2014 transfer ignored."_s,
            u"Skipped: unparseable date \"31/31/2024\""_s}));
    // Amounts are stored as text without a sign, so T-100 is looked up as '100'. This row also
    // shows the CR field turning into the reconciled state, where a record without a C field gets
    // imported.
    EXPECT_EQ(count(u"SELECT transfer_account_id FROM transactions WHERE amount = '100'"_s), m_savings);
    EXPECT_EQ(
        count(u"SELECT state FROM transactions WHERE amount = '100'"_s), code(TransactionState::reconciled));
    // No transfer without its other side: the money left as a plain withdrawal.
    EXPECT_EQ(
        count(u"SELECT type FROM transactions WHERE amount = '50'"_s), code(TransactionType::withdrawal));
    EXPECT_EQ(count(u"SELECT COUNT(*) FROM transactions WHERE amount = '50' AND transfer_account_id IS NULL "
                    "AND transfer_amount IS NULL"_s),
        1);
    EXPECT_EQ(
        count(u"SELECT state FROM transactions WHERE amount = '30'"_s), code(TransactionState::imported));
    // The query expects one match from each side of the OR. The lines -20 and -10 of a -30
    // withdrawal are stored as 20 and 10, so split amounts are relative to the direction of their
    // transaction: 20 + 10 = 30.
    EXPECT_EQ(
        count(u"SELECT COUNT(*) FROM transaction_splits s JOIN transactions t ON t.id = s.transaction_id "
              "WHERE t.amount = '30' AND ((s.amount = '20' AND s.comment = 'bread' AND s.category_id IS NOT "
              "NULL) "
              "OR (s.amount = '10' AND s.transfer_account_id = ?))"_s,
            {m_savings}),
        2);
}

// The same fitId can land in two columns. With persistFitidAsPlaidId it goes to
// plaid_transaction_id and fitid stays null; by default it is the other way round.
TEST_F(BankFeedImport, BankIdsGoWhereTheCallerSays)
{
    BankFeedImportService service(*m_db);
    const TransactionInfo line {
        .date = QDate(2024, 1, 2), .payee = u"Feed"_s, .amount = Decimal(-7), .fitId = u"P1"_s};
    // uidByFitid is keyed by the line's fitId, so the uid reaches the row through P1 and not
    // through the line's position in the list.
    service.runInfos(m_account, {line},
        {.persistFitidAsPlaidId = true,
            .uidByFitid = QHash<QString, std::optional<QString>> {{u"P1"_s, u"uid-p1"_s}}});
    EXPECT_EQ(count(u"SELECT COUNT(*) FROM transactions WHERE plaid_transaction_id = 'P1' AND fitid IS NULL "
                    "AND uid = 'uid-p1'"_s),
        1);
    // Both the id and the amount change, so that the second line cannot be taken for a duplicate
    // of the first and is really inserted.
    TransactionInfo file = line;
    file.fitId = u"F1"_s;
    file.amount = Decimal(-8);
    service.runInfos(m_account, {file});
    EXPECT_EQ(
        count(u"SELECT COUNT(*) FROM transactions WHERE fitid = 'F1' AND plaid_transaction_id IS NULL"_s), 1);
}

// RAISE(ABORT) by itself undoes just the failing statement. The earlier writes of the call
// disappear only if the whole import runs in one transaction, and that is what the counts below
// prove.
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
    // The first record matches the typed row and marks it, the second creates a payee, a category
    // and rules, and the third, with amount 3, hits the trigger. The order matters: a failure in
    // the first record would leave nothing to roll back.
    EXPECT_ANY_THROW(runQif(u"D03/12/2024\nT-25\nPAcme\n^\nD01/02/2024\nT-9\nPNew payee\nLNew category\n^\n"
                            "D01/03/2024\nT-3\n^\n"_s));
    EXPECT_EQ(rows(), rowsBefore);
    // State 0 is what a row typed as uncleared is stored with, so the mark set by the first record
    // has been undone.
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

// The text depends on the line index alone, so repeated calls give the same file. It has no header
// row, which is why the columns are passed as fixed indexes.
LongCsv longCsv(int lines, int payees)
{
    LongCsv out;
    for (int i = 0; i < lines; ++i) {
        const QString amount
            = u"%1%2.%3"_s.arg(i % 3 == 0 ? "" : "-").arg(1 + i % 97).arg(i % 100, 2, 10, QLatin1Char('0'));
        out.sum = out.sum + Decimal::parse(amount.toStdString());
        // The day runs from 1 to 28, so each date exists in March. The category comes from the
        // payee's number, not the line's, so a payee keeps one category through the file, and
        // there are at most 40 of them.
        out.text += u"2024-03-%1,Shop %2,Cat %3,%4\n"_s.arg(1 + i % 28)
                        .arg(i % payees)
                        .arg(i % payees % 40)
                        .arg(amount);
    }
    return out;
}

const CsvColumnMap kLongColumns {.date = 0, .payee = 1, .category = 2, .amount = 3};

// Sums the rows directly, without the account's opening balance. Stored amounts have no sign, so
// the type decides: deposits add and the other types subtract, which means that a transfer counts
// as money leaving its account.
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
    // Created before the import, so its id is known for the later comparison; it is also the one
    // category beyond the 40 that the generated lines use.
    const std::int64_t food = db::CategoryStore(*m_db).getOrCreateCategory(u"Food"_s);
    // 4,500 lines over 1,500 payees give each shop three lines, far enough apart to exercise
    // payees and rules met again much later in the file.
    LongCsv file = longCsv(4'500, 1'500);
    // The first line teaches Food for "Corner Cafe", and the last, without a category of its own,
    // has to use it. Thousands of lines between them put the two in different chunks.
    file.text = u"2024-02-01,Corner Cafe,Food,-3.50\n"_s + file.text + u"2024-04-01,corner-cafe,,-4.00\n"_s;
    // The two added lines are -3.50 and -4.00, hence 7.50 less.
    file.sum = file.sum - Decimal::parse("7.50");
    std::int64_t reported = 0;
    // The callback sets the variable back to 0 on a report that is not complete, so it ends with
    // the total only if the very last report says that the job is done.
    const BankFeedImportReport report
        = BankFeedImportService(*m_db).run(m_account, file.text, u',', kLongColumns, BankFeedFormat::csv, {},
            {.progress = [&](JobProgress p) { reported = p.done == p.total ? p.total : 0; }});
    EXPECT_EQ(report.added, 4'502);
    EXPECT_EQ(reported, 4'503) << "the last report is every row of the text";
    EXPECT_EQ(balanceOf(*m_db, m_account), file.sum);
    // 1,500 shops and the two cafe spellings, which count as separate payees even though their
    // description key is the same.
    EXPECT_EQ(count(u"SELECT COUNT(*) FROM payees"_s), 1'502);
    EXPECT_EQ(count(u"SELECT COUNT(*) FROM categories"_s), 41);
    // This payee is new on the last line, so no rule by payee can help it; Food comes through the
    // shared description key "corner cafe". The line itself teaches nothing, which leaves 1,500
    // shops and one cafe with two rules each.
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
    // The preview compares the text with what the run stored, so all 4,502 lines must be
    // recognised, including those that took their category from a rule.
    const BankFeedPreviewResult again = BankFeedImportService(*m_db).preview(
        m_account, file.text, u',', kLongColumns, BankFeedFormat::csv, {});
    EXPECT_TRUE(again.newLines.isEmpty());
    EXPECT_EQ(again.duplicates.size(), 4'502);
}

// The document already holds two rows when the cancelled import starts, so the test tells "back to
// the state before" from "emptied".
TEST_F(BankFeedImport, ACancelPartWayWritesNothing)
{
    const LongCsv file = longCsv(5'000, 2'500);
    (void)runQif(kTwoLines);
    // These counts have no deleted_at filter, unlike rows(), so rows that were written and then
    // merely marked as deleted would show up as a difference.
    const auto snapshot = [&] {
        QList<std::int64_t> counts;
        for (const char *table : {"transactions", "payees", "categories", "category_learning_rules"})
            counts << count(u"SELECT COUNT(*) FROM "_s + QLatin1String(table));
        return counts;
    };
    const QList<std::int64_t> before = snapshot();
    // The flag is shared between the callback, which sets it, and the import, which reads it
    // through steps; the shared pointer keeps it alive for both.
    auto cancelled = std::make_shared<std::atomic_bool>(false);
    std::int64_t stoppedAfter = 0;
    const ImportSteps steps {.progress =
                                 [&](JobProgress p) {
                                     // Cancel once some lines are written.
                                     if (p.done > 0 && !cancelled->load()) {
                                         // Kept from the first report that shows progress; once
                                         // the flag is set, the condition blocks later reports
                                         // from overwriting it.
                                         stoppedAfter = p.done;
                                         cancelled->store(true);
                                     }
                                 },
        .cancelled = cancelled};
    EXPECT_THROW((void)BankFeedImportService(*m_db).run(
                     m_account, file.text, u',', kLongColumns, BankFeedFormat::csv, {}, steps),
        JobCancelledFailure);
    // Shows that the cancel came after work had begun. Without this, a run that stopped before its
    // first write would pass the next check as well.
    EXPECT_GT(stoppedAfter, 0);
    EXPECT_EQ(snapshot(), before);
    // 100 - 25 from the two lines imported at the start.
    EXPECT_EQ(balanceOf(*m_db, m_account), Decimal::parse("75.00"));
}

TEST_F(BankFeedImport, OfxAndCsvFilesAndTheirRefusal)
{
    BankFeedImportService service(*m_db);
    const QString ofx = u"OFXHEADER:100\n<OFX>\n<STMTRS>\n<ACCTID>1\n<STMTTRN>\n<DTPOSTED>20240105\n"
                        "<TRNAMT>-4.5\n<FITID>X\n<NAME>Cafe\n</STMTTRN>\n"_s;
    EXPECT_EQ(service.run(m_account, ofx, u',', {}, BankFeedFormat::ofx, {}).added, 1);
    EXPECT_EQ(count(u"SELECT COUNT(*) FROM transactions WHERE fitid = 'X'"_s), 1);
    // Text that is not OFX raises an exception instead of giving an empty preview, so a caller has
    // to handle it apart from a statement with no lines.
    EXPECT_THROW((void)service.preview(m_account, u"not ofx"_s, u',', {}, BankFeedFormat::ofx, {}),
        OfxFormatException);

    // The column map does not say that there is a header, so the first row is read as data and
    // ends as a warning, while the row after it is still added. The options turn "-1.234,50" into
    // 1234.5, with the point as a thousands separator and the comma as the decimal one.
    const BankFeedImportReport csv
        = service.run(m_account, u"Date;Amount\n05.01.2024;-1.234,50\n"_s, u';', {.date = 0, .amount = 1},
            BankFeedFormat::csv, {QifDateFormat::dayMonthYear, QifDecimalSeparator::comma});
    EXPECT_EQ(csv.added, 1);
    EXPECT_EQ(csv.warnings, QStringList {u"Skipped: row 1: unparseable date \"Date\""_s});
    EXPECT_EQ(count(u"SELECT COUNT(*) FROM transactions WHERE amount = '1234.5'"_s), 1);
    EXPECT_EQ(service.run(m_account, ofx, u',', {}, BankFeedFormat::unknown, {}).added, 0);
}

// OFX as banks and converters write it: every line that was read reaches
// the account, its balance is the file's own sum, and the same file again
// proposes nothing new.
TEST_F(BankFeedImport, OfxShapesLandWholeAndOnce)
{
    // The two records come to -45.10 + 1200.00 = 1154.90, the sum expected of each case that is
    // not cut short.
    const QString lines
        = u"<STMTTRN>\n<TRNTYPE>DEBIT\n<DTPOSTED>20240301120000[+1:CET]\n<TRNAMT>-45.10\n"
          "<FITID>F1\n<NAME>Grocer\n</STMTTRN>\n<STMTTRN>\n<DTPOSTED>20240302\n<TRNAMT>1200.00\n"
          "<FITID>F2\n<NAME>Salary\n<MEMO>March\n</STMTTRN>\n"_s;
    const QString sgml = u"<OFX>\n<BANKMSGSRSV1>\n<STMTTRNRS>\n<STMTRS>\n<BANKACCTFROM>\n<ACCTID>0123\n"
                         "<ACCTTYPE>CHECKING\n</BANKACCTFROM>\n<BANKTRANLIST>\n"_s
        + lines + u"</BANKTRANLIST>\n</STMTRS>\n</STMTTRNRS>\n</BANKMSGSRSV1>\n</OFX>\n"_s;
    const QString sgmlHeader = u"OFXHEADER:100\r\nDATA:OFXSGML\r\nVERSION:102\r\n\r\n"_s;
    const QString xmlHeader = u"<?xml version=\"1.0\"?>\n<?OFX OFXHEADER=\"200\" VERSION=\"220\"?>\n"_s;
    // Builds the variant with end tags from the one without, one leaf name per pass:
    // "<NAME>Grocer" becomes "<NAME>Grocer</NAME>". Lines that open or close a container do not
    // start with a leaf tag and pass through unchanged.
    QString endTags = sgml;
    for (const char *leaf :
        {"ACCTID", "ACCTTYPE", "TRNTYPE", "DTPOSTED", "TRNAMT", "FITID", "NAME", "MEMO"}) {
        const QString tag = QLatin1String(leaf);
        QString out;
        for (const QString &line : endTags.split(u'\n'))
            out += line + (line.startsWith(u'<' + tag + u'>') ? u"</"_s + tag + u">\n"_s : u"\n"_s);
        endTags = out;
    }
    // The cut-short case ends right after "1200", inside the second record. That record must not
    // be taken with a partial amount, so the sum is -45.10 alone, and a note reports the early
    // end.
    const struct {
        const char *name;
        QString text;
        Decimal sum;
        QList<Message> notes;
    } cases[] {
        {"one-line body", sgmlHeader + QString(sgml).remove(u'\n'), Decimal::parse("1154.90"), {}},
        {"end tags on the line", sgmlHeader + endTags, Decimal::parse("1154.90"), {}},
        {"OFX 2 header over SGML", xmlHeader + sgml, Decimal::parse("1154.90"), {}},
        {"SGML without header", sgml, Decimal::parse("1154.90"), {}},
        {"cut short", sgmlHeader + sgml.left(sgml.indexOf(u"1200.00") + 4), Decimal::parse("-45.10"),
            {msg::importOfxEndedEarly(1)}},
    };
    BankFeedImportService service(*m_db);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases reuse the ids F1 and F2, so each gets an account of its own; in a shared one,
        // the second case would find its lines already there.
        const std::int64_t account
            = db::AccountStore(*m_db).addAccount(Decimal(), QString::fromLatin1(c.name));
        const BankFeedImportReport report = service.run(account, c.text, u',', {}, BankFeedFormat::ofx, {});
        EXPECT_EQ(report.notes, c.notes);
        // The account was opened at zero and the date lies far after all the lines, so the
        // computed balance is simply the sum of what was imported.
        EXPECT_EQ(db::computeOpeningBalance(*m_db, account, QDate(2100, 1, 1)), c.sum);
        const BankFeedPreviewResult again
            = service.preview(account, c.text, u',', {}, BankFeedFormat::ofx, {});
        EXPECT_TRUE(again.newLines.isEmpty());
        EXPECT_EQ(again.duplicates.size(), report.added);
        // The note about an early end belongs to the text, not to the writing, so a preview gives
        // it again even when it finds nothing new.
        EXPECT_EQ(again.notes, c.notes);
    }
    // A value that ran on past its end would carry the next tag into the payee's name. The
    // one-line body is the case most prone to this, since no line break ends a value there.
    EXPECT_EQ(count(u"SELECT COUNT(*) FROM transactions WHERE payee_id IN "
                    "(SELECT id FROM payees WHERE name LIKE '%<%')"_s),
        0);
}

// The preview shows each new line with the category the import gives it.
TEST_F(BankFeedImport, APreviewShowsTheCategoriesTheRowsWillTake)
{
    // One payee default and one learned description are set up, so the lines can show both sources
    // beside a transfer and a payee that nothing is known about.
    db::CategoryStore categories(*m_db);
    db::PayeeStore payees(*m_db);
    payees.setPayeeDefaultCategory(
        payees.getOrCreatePayee(u"grocer"_s), categories.getOrCreateCategory(u"Food"_s));
    categories.learnCategoryForDescription(u"city rail"_s, categories.getOrCreateCategory(u"Travel"_s));
    const QList<TransactionInfo> lines {
        {.date = QDate(2024, 3, 1), .payee = u"Grocer"_s, .amount = Decimal(-5)},
        {.date = QDate(2024, 3, 2), .payee = u"City-Rail"_s, .amount = Decimal(-3)},
        {.date = QDate(2024, 3, 3),
            .payee = u"Grocer"_s,
            .amount = Decimal(-2),
            .isTransfer = true,
            .transferAccount = u"Savings"_s},
        {.date = QDate(2024, 3, 4), .payee = u"Nobody"_s, .amount = Decimal(1)},
    };
    BankFeedImportService service(*m_db);
    // The second round previews without an account. There is nothing to compare the lines with
    // then, but categories must still be filled in.
    for (const std::optional<std::int64_t> account :
        {std::optional<std::int64_t>(m_account), std::optional<std::int64_t>()}) {
        const BankFeedPreviewResult preview = service.previewInfos(account, lines);
        ASSERT_EQ(preview.newLines.size(), 4);
        QStringList shown;
        for (const TransactionInfo &line : preview.newLines)
            shown << line.category;
        // The third line has the payee Grocer like the first, but it is a transfer and stays
        // without a category; Nobody has no rule to draw on.
        EXPECT_EQ(shown, (QStringList {u"Food"_s, u"Travel"_s, QString(), QString()}));
    }
    (void)service.runInfos(m_account, lines);
    // Two rows, as in the preview: the transfer with the payee Grocer must not have gained Food
    // while it was written.
    EXPECT_EQ(count(u"SELECT COUNT(*) FROM transactions t JOIN categories c ON c.id = t.category_id "
                    "WHERE c.name IN ('Food', 'Travel')"_s),
        2);
    EXPECT_EQ(service.previewInfos(m_account, lines).duplicates.size(), 4);
    // Duplicates are looked for within an account, so without one the lines just imported do not
    // count as known.
    EXPECT_EQ(service.previewInfos(std::nullopt, lines).duplicates.size(), 0);
}

// ---- statements as banks and other programs write them ---------------------------

Decimal dec(const char *text)
{
    return Decimal::parse(std::string_view(text));
}

// Checking: +500 from Savings, -100 of which 50 came back from Savings
// through a split line, -200 rent: +200 in all.
const QString kIncomingAndSplit
    = u"!Type:Bank\n"
      "D03/01/2024\nT500.00\nPFrom savings\nL[Savings]\n^\n"
      "D03/02/2024\nT-100.00\nPMarket\nSGroceries\n$-150.00\nS[Savings]\n$50.00\n^\n"
      "D03/03/2024\nT-200.00\nPLandlord\nLRent\n^\n"_s;

// Two accounts in one file, as desktop programs export them: an account
// list, then each account with its opening record and the transfers
// written on both sides, one of them as a split line.
const QString kTwoAccounts = u"!Option:AutoSwitch\n!Account\nNChecking\nTBank\nDEveryday\n^\n"
                             "NSavings\nTBank\nDRainy day\nB2,000.00\n^\n"
                             "!Clear:AutoSwitch\n"
                             "!Account\nNChecking\nTBank\nDMain account\n^\n!Type:Bank\n"
                             "D01/01/2024\nT1,000.00\nPOpening Balance\nL[Checking]\n^\n"
                             "D01/05/2024\nT-300.00\nPTransfer to savings\nL[Savings]\n^\n"
                             "D01/06/2024\nT-45.50\nPDiner\nLDining:Restaurants\n^\n"
                             "D01/07/2024\nT20.00\nPFrom savings\nL[Savings]\n^\n"
                             "!Account\nNSavings\nTBank\n^\n!Type:Bank\n"
                             "D01/01/2024\nT2,000.00\nPOpening Balance\nL[Savings]\n^\n"
                             "D01/05/2024\nT300.00\nPTransfer from checking\nL[Checking]\n^\n"
                             "D01/07/2024\nT-80.00\nPGym\nSSport\n$-60.00\nS[Checking]\n$-20.00\n^\n"_s;

// A German bank's export: a preamble, semicolons, an S/H column, amounts
// with their currency, a purpose over two lines, and its balance rows.
const QString kGermanBank
    = u"\"Umsatzanzeige\";\n\"Konto\";\"1234567890\"\n\"Zeitraum\";\"01.04.2019 - 30.04.2019\"\n;\n"
      "\"Buchungstag\";\"Valuta\";\"Empfänger\";\"Verwendungszweck\";\"Betrag\";\"S/H\"\n"
      "\"01.04.2019\";\"01.04.2019\";\"\";\"Anfangssaldo\";\"43.746,05 EUR\";\"H\"\n"
      "\"02.04.2019\";\"02.04.2019\";\"Hausverwaltung Müller\";\"Miete April\r\nWohnung 3. OG\";"
      "\"1.479,50 EUR\";\"S\"\n"
      "\"03.04.2019\";\"03.04.2019\";\"Arbeitgeber GmbH\";\"Gehalt März\";\"3.200,00 EUR\";\"H\"\n"
      "\"30.04.2019\";\"30.04.2019\";\"\";\"Endsaldo\";\"45.466,55 EUR\";\"H\"\n"_s;

// Signed amounts with the currency after them, and the balance as a column.
const QString kSignedWithCurrency = u"Buchungstag;Empfänger;Verwendungszweck;Betrag;Saldo\n"
                                    "05.04.2019;Stadtwerke;Abschlag;-1479,50 EUR;1.000,00 EUR\n"
                                    "06.04.2019;Erstattung;;12,00 EUR;1.012,00 EUR\n"_s;

// An English bank: month names, debit and credit columns, a pound sign.
const QString kMonthNames = u"Date,Description,Debit,Credit,Balance\n"
                            "1 Apr 2019,Coffee,£3.20,,96.80\n"
                            "2 Apr 2019,\"Refund, shoes\",,£40.00,136.80\n"_s;

// Adds helpers that read a delimited text by its guessed layout, and a balance that includes the
// account's opening amount, which balanceOf leaves out.
class StatementFiles : public BankFeedImport {
protected:
    Decimal balance(std::int64_t account)
    {
        // The year 9999 puts the date after all the rows, so the result is the account's full
        // balance.
        return db::computeOpeningBalance(*m_db, account, QDate(9999, 1, 1));
    }

    // Reads a delimited text with the layout its own header gives.
    BankFeedPreviewResult previewCsv(const QString &text, const QifOptions &options, bool minorUnits = false)
    {
        // The delimiter and the columns come from the text itself. Whether amounts are in minor
        // units is set by the caller, which replaces whatever the guess holds.
        CsvLayoutGuess guess = guessCsvLayout(text);
        EXPECT_TRUE(guess.found);
        guess.columns.minorUnits = minorUnits;
        return BankFeedImportService(*m_db).preview(
            m_account, text, guess.delimiter, guess.columns, BankFeedFormat::csv, options);
    }
    // Must build its layout just as previewCsv does; otherwise a preview and a run of the same
    // text could read different lines, and comparing the two would mean nothing.
    BankFeedImportReport runCsv(const QString &text, const QifOptions &options, bool minorUnits = false)
    {
        CsvLayoutGuess guess = guessCsvLayout(text);
        guess.columns.minorUnits = minorUnits;
        return BankFeedImportService(*m_db).run(
            m_account, text, guess.delimiter, guess.columns, BankFeedFormat::csv, options);
    }
};

TEST_F(StatementFiles, EachFileLeavesItsAccountAtTheFilesOwnSumAndASecondImportAddsNothing)
{
    const QifOptions us {QifDateFormat::monthDayYear, QifDecimalSeparator::period};
    const QifOptions german {QifDateFormat::dayMonthYear, QifDecimalSeparator::comma};
    const QifOptions english {QifDateFormat::dayMonthYear, QifDecimalSeparator::period};
    // The expected balances are for both accounts, since a transfer in the text has to move
    // Savings too. The number of lines leaves out headers and balance rows.
    struct Case {
        const char *name;
        QString text;
        BankFeedFormat format;
        QifOptions options;
        int lines;
        const char *checking;
        const char *savings;
        bool minorUnits = false;
    };
    // The sums by hand: 500 - 100 - 200 = 200, with Savings at -500 - 50 = -550; -1479.50 + 3200 =
    // 1720.5, without the opening and closing balance rows; -1479.50 + 12 = -1467.5; -3.20 + 40 =
    // 36.8; and -147950 + 5 = -147945 cents, which is -1479.45.
    const Case cases[] = {
        {"incoming transfer and split line", kIncomingAndSplit, BankFeedFormat::qif, us, 3, "200", "-550"},
        {"german bank with preamble", kGermanBank, BankFeedFormat::csv, german, 2, "1720.5", "0"},
        {"signed amounts with currency", kSignedWithCurrency, BankFeedFormat::csv, german, 2, "-1467.5", "0"},
        {"month names", kMonthNames, BankFeedFormat::csv, english, 2, "36.8", "0"},
        {"amounts in cents", u"Date;Amount\n2024-01-05;-147950\n2024-01-06;+5\n"_s, BankFeedFormat::csv, us,
            2, "-1479.45", "0", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a new document, so neither balances nor learned rules carry over
        // from the case before.
        freshDocument(QLatin1String(c.name) + u".tldb"_s);
        const auto preview = [&] {
            return c.format == BankFeedFormat::csv
                ? previewCsv(c.text, c.options, c.minorUnits)
                : BankFeedImportService(*m_db).preview(m_account, c.text, u',', {}, c.format, c.options);
        };
        const auto run = [&] {
            return c.format == BankFeedFormat::csv
                ? runCsv(c.text, c.options, c.minorUnits)
                : BankFeedImportService(*m_db).run(m_account, c.text, u',', {}, c.format, c.options);
        };
        // The order is preview, run, preview, run. The first preview has to foresee what the run
        // adds, and the second has to see it as already there.
        const BankFeedPreviewResult first = preview();
        EXPECT_EQ(first.newLines.size(), c.lines);
        EXPECT_TRUE(first.warnings.isEmpty()) << first.warnings.join(u'|').toStdString();
        EXPECT_EQ(run().added, c.lines);
        EXPECT_EQ(balance(m_account), dec(c.checking));
        EXPECT_EQ(balance(m_savings), dec(c.savings));
        EXPECT_TRUE(preview().newLines.isEmpty());
        EXPECT_EQ(run().added, 0);
        EXPECT_EQ(balance(m_account), dec(c.checking));
    }
}

// The quoted purpose contains a line break, which must neither end the row nor stay in the memo:
// it becomes one space.
TEST_F(StatementFiles, TheGermanBanksPurposeOverTwoLinesStaysOneMemo)
{
    const BankFeedPreviewResult preview
        = previewCsv(kGermanBank, {QifDateFormat::dayMonthYear, QifDecimalSeparator::comma});
    // The text has four dated rows; the opening and closing balances are not movements and drop
    // out.
    ASSERT_EQ(preview.newLines.size(), 2);
    EXPECT_EQ(preview.newLines[0].payee, u"Hausverwaltung Müller");
    EXPECT_EQ(preview.newLines[0].memo, u"Miete April Wohnung 3. OG");
    EXPECT_EQ(preview.newLines[0].date, QDate(2019, 4, 2));
}

TEST_F(StatementFiles, AFileOfSeveralAccountsGoesAccountByAccountWithEachTransferOnce)
{
    // The file's names need not be the document's: the person chose these.
    db::AccountStore store(*m_db);
    const std::int64_t main = store.addAccount(Decimal(), u"Girokonto"_s);
    const std::int64_t reserve = store.addAccount(Decimal(), u"Tagesgeld"_s);
    // Keys are the names used in the file, values the accounts chosen for them. The document also
    // has accounts called Checking and Savings, and these must stay untouched.
    const QHash<QString, std::int64_t> chosen {{u"Checking"_s, main}, {u"Savings"_s, reserve}};

    QStringList warnings;
    const QList<QifAccount> read
        = parseQifAccounts(kTwoAccounts, [&](const QString &w) { warnings << w; }, {});
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(u'|').toStdString();
    ASSERT_EQ(read.size(), 2);
    EXPECT_EQ(read[0].name, u"Checking");
    // The record whose category is its own account is read as the opening balance and not as a
    // line, so it appears in neither count below.
    EXPECT_EQ(read[0].openingBalance, Decimal(1000));
    EXPECT_EQ(read[1].openingBalance, Decimal(2000));
    // Each transfer is written on both sides in the file, and importing both would count it twice.
    // Linking keeps one side of each: Checking goes from three lines to two, Savings from two to
    // one.
    const QList<QifAccount> linked = withTransfersLinked(read);
    // Savings' side of the 300 and Checking's side of the 20 split line go.
    EXPECT_EQ(linked[0].lines.size(), 2);
    EXPECT_EQ(linked[1].lines.size(), 1);

    // The second pass repeats the import on the filled accounts: first 2 + 1 = 3 lines, then none,
    // with the same balances both times. The opening amounts must not be applied again either.
    for (int pass = 0; pass < 2; ++pass) {
        int added = 0;
        for (const QifAccount &account : linked) {
            // transferAccounts resolves [Savings] and [Checking] through the chosen accounts; by
            // name alone they would lead to the fixture's own.
            const BankFeedImportReport report = BankFeedImportService(*m_db).runQifAccount(
                chosen.value(account.name), account, {.transferAccounts = chosen});
            EXPECT_TRUE(report.warnings.isEmpty()) << report.warnings.join(u'|').toStdString();
            added += report.added;
        }
        EXPECT_EQ(added, pass == 0 ? 3 : 0);
        // Opening 1000, -300, -45.50, +20; opening 2000, +300, -80.
        EXPECT_EQ(balance(main), dec("674.5"));
        EXPECT_EQ(balance(reserve), dec("2220"));
    }
    // A row of transfer type must have its other side, so none may be left with an empty account.
    EXPECT_EQ(count(u"SELECT COUNT(*) FROM transactions WHERE type = ? AND transfer_account_id IS NULL"_s,
                  {code(TransactionType::transfer)}),
        0);
    // The colon in the category stays part of a single name.
    EXPECT_EQ(
        count(u"SELECT COUNT(*) FROM categories WHERE name = 'Dining:Restaurants' AND deleted_at IS NULL"_s),
        1);
    EXPECT_EQ(count(u"SELECT COUNT(*) FROM categories WHERE name = 'Sport' AND deleted_at IS NULL"_s), 1);
    // Nothing is sent to the account the person did not choose.
    EXPECT_EQ(balance(m_account), Decimal());
    EXPECT_EQ(balance(m_savings), Decimal());

    // Savings' own file on its own later: its side of each transfer is found.
    const QString savingsOnly = kTwoAccounts.mid(kTwoAccounts.lastIndexOf(u"!Account"_s));
    // This time the lines are not linked, so Savings still holds its +300 line, the side dropped
    // before. It must be recognised in the row that came from Checking, or the balance would rise
    // to 2520.
    const QList<QifAccount> alone = parseQifAccounts(savingsOnly, [](const QString &) {}, {});
    ASSERT_EQ(alone.size(), 1);
    EXPECT_EQ(
        BankFeedImportService(*m_db).runQifAccount(reserve, alone[0], {.transferAccounts = chosen}).added, 0);
    EXPECT_EQ(balance(reserve), dec("2220"));
}

// The same file meets an account with no opening balance, which takes the 250, and one that
// already has 10, which keeps it and gets a warning.
TEST_F(StatementFiles, AnOpeningRecordSetsAnEmptyBalanceAndNeverAnotherOne)
{
    const QString file = u"!Type:Bank\nD01/01/2024\nT250.00\nPOpening Balance\nL[Checking]\n^\n"
                         "D01/02/2024\nT-50\nPShop\n^\n"_s;
    const BankFeedImportReport report = runQif(file);
    // The opening record is not counted as added; it changes the account, not the list of
    // transactions.
    EXPECT_EQ(report.added, 1);
    // 250 from the opening record less 50 for the shop.
    EXPECT_EQ(balance(m_account), Decimal(200));
    db::AccountStore(*m_db).addAccount(Decimal(10), u"Wallet"_s);
    const std::int64_t wallet = count(u"SELECT id FROM accounts WHERE name = 'Wallet'"_s);
    const BankFeedImportReport other
        = BankFeedImportService(*m_db).run(wallet, file, u',', {}, BankFeedFormat::qif, {});
    EXPECT_EQ(other.warnings,
        QStringList {
            u"Opening balance 250 in the file differs from the account's 10 \u2014 left as it is."_s});
    // 10 - 50: the purchase is imported even though the opening amount is refused.
    EXPECT_EQ(balance(wallet), Decimal(-40));
}

// The same cleaning is checked on the three ways in: a QIF text, lines handed over directly, and a
// delimited file.
TEST_F(StatementFiles, AccountHeadersAreNoRecordsAndPayeesLoseWhatCouldReorderThem)
{
    // The payee holds a right-to-left override and several control characters, one of them a null.
    // The _s literal keeps its full length, so the null does not cut the text short.
    const QString file = u"!Account\nNChecking\nTBank\nDEveryday account\nB1,234.56\n^\n!Type:Bank\n"
                         "D01/02/2024\nT-5\nPAcme\u202Eevil\u0000\u0007\u0085 Corp\nMline\tone\n^\n"_s;
    const BankFeedPreviewResult preview
        = BankFeedImportService(*m_db).preview(m_account, file, u',', {}, BankFeedFormat::qif, {});
    EXPECT_TRUE(preview.warnings.isEmpty()) << preview.warnings.join(u'|').toStdString();
    // The !Account block has N, T, D and B fields and its own ^, yet it yields no line and no
    // warning.
    ASSERT_EQ(preview.newLines.size(), 1);
    EXPECT_EQ(preview.newLines[0].payee, u"Acmeevil Corp");
    // These lines do not pass through a file reader, so the cleaning has to happen in the service
    // as well. The line break in the memo becomes one space, while the marks in the payee vanish
    // without one.
    const TransactionInfo fed {.date = QDate(2024, 1, 3),
        .payee = u"Shop\u2066\u200F\u009B"_s,
        .memo = u"a\r\nb"_s,
        .amount = Decimal(-1)};
    EXPECT_EQ(BankFeedImportService(*m_db).runInfos(m_account, {fed}).added, 1);
    EXPECT_EQ(count(u"SELECT COUNT(*) FROM payees WHERE name = 'Shop'"_s), 1);
    EXPECT_EQ(count(u"SELECT COUNT(*) FROM transactions WHERE comment = 'a b'"_s), 1);
    // A delimited file is written while it is read, and cleaned all the same.
    EXPECT_EQ(runCsv(u"Date,Payee,Amount\n2024-01-04,Caf\u202Ee\u0007,-2\n"_s, {}).added, 1);
    EXPECT_EQ(count(u"SELECT COUNT(*) FROM payees WHERE name = 'Cafe'"_s), 1);
}

// Text without a byte order mark has to be told apart by its bytes alone. As each character here
// is ASCII, one byte of each pair is zero, and its place differs between the two orders.
TEST_F(StatementFiles, Utf16FilesReadWithOrWithoutAMark)
{
    const QString text = u"Datum;Betrag\n05.01.2024;-3,50\n"_s;
    // Copies the string's 16-bit units as the machine holds them, two bytes each, which is
    // little-endian order on a little-endian machine.
    QByteArray le(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    QByteArray be;
    // Swaps each pair of bytes to get the big-endian form of the same text.
    for (qsizetype i = 0; i < le.size(); i += 2)
        be.append(le.at(i + 1)).append(le.at(i));
    for (const QByteArray &bytes : {QByteArray("\xFF\xFE", 2) + le, le, QByteArray("\xFE\xFF", 2) + be, be}) {
        const QString decoded = decodeLegacyText(bytes);
        // Equality with the original also means that the mark is removed and not left as a first
        // character.
        EXPECT_EQ(decoded, text);
    }
}
} // namespace
} // namespace tl
