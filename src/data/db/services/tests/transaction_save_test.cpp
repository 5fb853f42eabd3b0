/*
 * Drives saveTransaction against the fixture's database and reads the stored rows back to see what
 * was kept. A new row starts from withdrawal, while an edit starts from
 * TransactionSaveInput::fromExisting and changes only the fields under test. Input the save can
 * judge as wrong comes back as a TransactionSaveRefused value, whereas a failing store or SQL
 * write is thrown, and in both cases the tests check that the tables are as before. StatementLog
 * watches the connection's SQL, so one test can also check how a save groups its writes.
 */
#include "services_fixture.h"
#include "tl_data_services/transaction_save.h"
#include "tl_l10n/app_localizations.h"
#include "tl_sql/sql_failure.h"
#include "tl_store/category_store.h"
#include "tl_store/payee_store.h"
#include "tl_store/store_failure.h"

#include <QStringList>

#include <sqlite3.h>

#include <algorithm>

using namespace tl;
using namespace tl::db;

namespace {

// Gives each test two accounts made the same way: a owns the rows, and b is the other side of
// transfers.
class TransactionSaveTest : public ServicesFixture {
protected:
    // The member initializers set a and b to 0 before this body runs, so the ids assigned here are
    // the ones that stay. The base class is built first, which is what makes addAccount usable
    // here.
    TransactionSaveTest()
    {
        a = addAccount(QStringLiteral("A"));
        b = addAccount(QStringLiteral("B"));
    }
    // Fills only account, date and amount. Everything else keeps its default, so a test sets just
    // the fields it is about.
    TransactionSaveInput withdrawal(const QString &amount)
    {
        return {.accountId = a, .date = QDate(2025, 3, 5), .amount = Decimal::parse(amount)};
    }
    std::int64_t a = 0;
    std::int64_t b = 0;
};

// Blank and unreadable amounts are passed on as plain text, because parsing and skipping them is
// part of what the save is tested for.
ReplaceSplits lines(std::initializer_list<std::pair<const char *, const char *>> categoryAndAmount)
{
    ReplaceSplits out;
    for (const auto &[category, amount] : categoryAndAmount)
        out.lines.append(
            {.categoryText = QString::fromUtf8(category), .amountText = QString::fromUtf8(amount)});
    return out;
}

TEST_F(TransactionSaveTest, SplitLinesAreCheckedBeforeAnythingOfTheRowIsWritten)
{
    struct Case {
        const char *name;
        const char *amount;
        ReplaceSplits splits;
        std::optional<TransactionSaveRefused> refused;
        // Read only when the case is accepted. The blank-line case sets it to 1, since one of its
        // two lines is skipped.
        int savedLines = 2;
    };
    // Line amounts may carry a sign as long as the sum matches: 60 and -10 give 50. In the
    // differing case the refusal holds the lines' total first, 30 + 20 = $50.00, and then the
    // entered $60.00. A zero line is refused even though 10 + 0 would match the amount, while a
    // blank one is simply left out.
    const QList<Case> cases {
        {"lines add up", "50.00", lines({{"Food", "30.00"}, {"Fuel", "20.00"}}), std::nullopt},
        {"signed lines add up", "50", lines({{"Food", "60"}, {"Refund", "-10"}}), std::nullopt},
        {"blank lines are skipped", "20", lines({{"Food", "20"}, {"Fuel", "  "}}), std::nullopt, 1},
        {"total differs", "60.00", lines({{"Food", "30.00"}, {"Fuel", "20.00"}}),
            TransactionSaveRefused {
                TransactionSaveProblem::splitTotal, QStringLiteral("$50.00"), QStringLiteral("$60.00")}},
        {"only blank lines", "10", lines({{"Food", ""}, {"", " "}}),
            TransactionSaveRefused {TransactionSaveProblem::noSplitLines}},
        {"a zero line", "10", lines({{"Food", "10"}, {"Fuel", "0"}}),
            TransactionSaveRefused {TransactionSaveProblem::splitLineAmount}},
        {"an unreadable line", "10", lines({{"Food", "ten"}, {"Fuel", "10"}}),
            TransactionSaveRefused {TransactionSaveProblem::splitLineAmount}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Counted anew for each case, because accepted cases add rows to the same database.
        const std::int64_t before = count(QStringLiteral("transactions"));
        TransactionSaveInput input = withdrawal(QString::fromUtf8(c.amount));
        input.splits = c.splits;
        const TransactionSaveResult result = saveTransaction(db, input);
        if (c.refused) {
            ASSERT_FALSE(result.hasValue());
            EXPECT_EQ(result.error(), *c.refused);
            EXPECT_EQ(count(QStringLiteral("transactions")), before);
        } else {
            const std::int64_t id = savedId(result);
            // A split row has no category of its own; the categories belong to its lines.
            EXPECT_EQ(transaction(id).categoryId, std::nullopt);
            EXPECT_EQ(splitCount(id), c.savedLines);
        }
    }
}

TEST_F(TransactionSaveTest, RefusalsReadAsSentencesInTheAccountsCurrency)
{
    exec(QStringLiteral(
        "INSERT INTO currencies (code, name, symbol, decimal_places) VALUES ('CHF', 'Franc', '', 2)"));
    // Moves account a to the new currency, so the message can only be right if the save formats
    // with the account's currency.
    exec(QStringLiteral(
             "UPDATE accounts SET currency_id = (SELECT id FROM currencies WHERE code = 'CHF') WHERE id = ?"),
        {a});
    // This amount is already a Decimal and is written with a point, while the split line is text
    // read with the given marks: "1.000,25" becomes 1000.25. That differs from 1234.5, so the save
    // is refused, and both totals are shown with the same marks and two decimals.
    TransactionSaveInput input = withdrawal(QStringLiteral("1234.5"));
    input.splits = lines({{"Food", "1.000,25"}});
    const TransactionSaveRefused refused = saveTransaction(
        db, input, NumberMarks {.decimal = QStringLiteral(","), .group = QStringLiteral(".")})
                                                .error();
    const AppLocalizationsEn words;
    EXPECT_EQ(words.render(refused.message()), QStringLiteral("Split lines total CHF 1.000,25 but the amount is CHF 1.234,50."));
    EXPECT_EQ(words.render(TransactionSaveRefused {TransactionSaveProblem::noSplitLines}.message()),
        QStringLiteral("Add at least one split line."));
    EXPECT_EQ(words.render(TransactionSaveRefused {TransactionSaveProblem::splitLineAmount}.message()),
        QStringLiteral("Every split line needs a valid, non-zero amount."));
}

TEST_F(TransactionSaveTest, NamesAreFoundOrCreatedByTheirTrimmedForm)
{
    // Made beforehand so that the padded name below has to resolve to this id instead of creating
    // a second payee. The category does not exist yet and must be stored without its leading
    // space.
    const std::int64_t shop = PayeeStore(db).getOrCreatePayee(QStringLiteral("Shop"));
    TransactionSaveInput input = withdrawal(QStringLiteral("5"));
    input.payee = NamedRef {QStringLiteral("  Shop ")};
    input.category = NamedRef {QStringLiteral(" Auto:Fuel ")};
    const std::int64_t id = savedId(saveTransaction(db, input));
    EXPECT_EQ(transaction(id).payeeId, shop);
    EXPECT_EQ(
        textAt(QStringLiteral("SELECT name FROM categories WHERE id = ?"), {*transaction(id).categoryId}),
        QStringLiteral("Auto:Fuel"));

    TransactionSaveInput edit = TransactionSaveInput::fromExisting(transaction(id), a);
    // A name of nothing but spaces counts as no name and clears the payee of the row.
    edit.payee = NamedRef {QStringLiteral("   ")};
    savedId(saveTransaction(db, edit));
    EXPECT_EQ(transaction(id).payeeId, std::nullopt);
}

TEST_F(TransactionSaveTest, SplitAndTagChangesOfAnEdit)
{
    const std::int64_t tag = addTag(QStringLiteral("t"));
    TransactionSaveInput input = withdrawal(QStringLiteral("50"));
    input.splits = lines({{"Food", "30"}, {"Fuel", "20"}});
    input.tagIds = QSet<std::int64_t> {tag};
    const std::int64_t id = savedId(saveTransaction(db, input));
    EXPECT_EQ(tagsOfRow(id), QSet<std::int64_t> {tag});

    // Only the comment is changed here. Splits and tags left as fromExisting gives them mean
    // "leave as stored", not "remove".
    TransactionSaveInput keep = TransactionSaveInput::fromExisting(transaction(id), a)
                                    .copyWith({.comment = QStringLiteral("kept")});
    savedId(saveTransaction(db, keep));
    EXPECT_EQ(splitCount(id), 2);
    EXPECT_EQ(tagsOfRow(id), QSet<std::int64_t> {tag});
    EXPECT_EQ(transaction(id).comment, QStringLiteral("kept"));

    TransactionSaveInput clear = TransactionSaveInput::fromExisting(transaction(id), a);
    clear.splits = ClearSplits {};
    // An empty set is an explicit request to drop the tags, just as ClearSplits is for the lines.
    clear.tagIds = QSet<std::int64_t> {};
    savedId(saveTransaction(db, clear));
    EXPECT_EQ(splitCount(id), 0);
    EXPECT_TRUE(tagsOfRow(id).isEmpty());
}

TEST_F(TransactionSaveTest, SameCurrencyTransfersGetEqualSidesUnlessNothingChanged)
{
    // The two sides are unequal on purpose, 100 against 90, so that any levelling by the save
    // shows.
    const std::int64_t stored = addTx({.account = a,
        .type = 3,
        .amount = QStringLiteral("100"),
        .transferAccount = b,
        .transferAmount = QStringLiteral("90")});
    // Opened and saved as it is: both stored amounts stay.
    savedId(saveTransaction(db, TransactionSaveInput::fromExisting(transaction(stored), a)));
    EXPECT_EQ(transaction(stored).transferAmount, Decimal::parse("90"));

    // A new amount makes the other side follow: 90 becomes 120.
    TransactionSaveInput changed = TransactionSaveInput::fromExisting(transaction(stored), a)
                                       .copyWith({.amount = Decimal::parse("120")});
    // A transfer keeps no payee, so the name must not be created as a side effect of saving.
    changed.payee = NamedRef {QStringLiteral("Nobody yet")};
    savedId(saveTransaction(db, changed));
    EXPECT_EQ(transaction(stored).transferAmount, Decimal::parse("120"));
    EXPECT_EQ(count(QStringLiteral("payees WHERE name = 'Nobody yet'")), 0);
}

TEST_F(TransactionSaveTest, AnEditFromTheDestinationChangesOnlyThatSidesState)
{
    // The two sides start with different states, 2 for a and 0 for b, so a mix-up of sides would
    // show.
    const std::int64_t stored = addTx({.account = a,
        .type = 3,
        .transferAccount = b,
        .transferAmount = QStringLiteral("10"),
        .transferState = 0,
        .state = 2});
    // Opened from b, the input is turned round: state is b's and counterpartState is a's. Setting
    // cleared must therefore reach transferState, 0 to 1, and leave a's 2 alone.
    const TransactionSaveInput edit = TransactionSaveInput::fromExisting(transaction(stored), b)
                                          .copyWith({.state = TransactionState::cleared});
    ASSERT_EQ(edit.counterpartState, TransactionState::reconciled);
    savedId(saveTransaction(db, edit));
    EXPECT_EQ(transaction(stored).state, 2);
    EXPECT_EQ(transaction(stored).transferState, 1);
}

TEST_F(TransactionSaveTest, AFailingWriteLeavesNothingOfTheSaveBehind)
{
    const std::int64_t other = addAccount(QStringLiteral("Broker"), addPortfolio(QStringLiteral("Other")));
    const std::int64_t tag = addTag(QStringLiteral("t"));
    const std::int64_t stored = addTx({.account = a, .comment = QStringLiteral("before")});
    TransactionSaveInput input = TransactionSaveInput::fromExisting(transaction(stored), a);
    input.type = TransactionType::transfer;
    // Pointing the row at an account of another portfolio makes the save throw instead of
    // returning a refusal.
    input.transferAccountId = other;
    input.comment = QStringLiteral("after");
    input.tagIds = QSet<std::int64_t> {tag};
    EXPECT_THROW((void)saveTransaction(db, input), StoreStateFailure);
    EXPECT_EQ(transaction(stored).comment, QStringLiteral("before"));
    EXPECT_TRUE(tagsOfRow(stored).isEmpty());

    // A failure after the row was written (a tag that does not exist) rolls
    // the row back too.
    exec(QStringLiteral(
        "CREATE TRIGGER no_tags BEFORE INSERT ON transaction_tags BEGIN SELECT RAISE(ABORT, 'x'); END"));
    // The trigger aborts the tag insert. RAISE(ABORT) undoes only the failing statement and leaves
    // the transaction open, so the old comment returns only if the save rolls back itself.
    TransactionSaveInput tagged = TransactionSaveInput::fromExisting(transaction(stored), a)
                                      .copyWith({.comment = QStringLiteral("after")});
    tagged.tagIds = QSet<std::int64_t> {tag};
    EXPECT_THROW((void)saveTransaction(db, tagged), SqlFailure);
    EXPECT_EQ(transaction(stored).comment, QStringLiteral("before"));
}

// The statements the document's connection begins while it lives.
class StatementLog {
public:
    // SQLite keeps one trace callback per connection, so a second log on the same connection would
    // replace the first. Let one go out of scope before making the next.
    explicit StatementLog(AppDatabase &db)
        : m_handle(db.connection().handle())
    {
        sqlite3_trace_v2(m_handle, SQLITE_TRACE_STMT, &StatementLog::seen, this);
    }
    // The callback holds this object's address, so a copy would receive nothing and its destructor
    // would end the original's trace.
    StatementLog(const StatementLog &) = delete;
    StatementLog &operator=(const StatementLog &) = delete;
    ~StatementLog() { sqlite3_trace_v2(m_handle, 0, nullptr, nullptr); }
    // Matches the beginning of the text in any letter case, so "BEGIN" also counts "BEGIN
    // IMMEDIATE".
    [[nodiscard]] int starting(const char *head) const
    {
        return static_cast<int>(std::count_if(m_sql.begin(), m_sql.end(),
            [&](const QString &sql) { return sql.startsWith(QLatin1String(head), Qt::CaseInsensitive); }));
    }

private:
    // A C callback cannot be a member call, so the object arrives as the context pointer. The text
    // is copied because SQLite owns it.
    static int seen(unsigned, void *self, void *, void *text)
    {
        static_cast<StatementLog *>(self)->m_sql.append(QString::fromUtf8(static_cast<const char *>(text)));
        return 0;
    }
    // Borrowed from the connection, which must outlive the log because the destructor still uses
    // it.
    sqlite3 *m_handle;
    QStringList m_sql;
};

TEST_F(TransactionSaveTest, ASaveIsOneWriteTransactionWithTheNamesItCreates)
{
    const std::int64_t tag = addTag(QStringLiteral("t"));
    (void)CategoryStore(db).getOrCreateCategory(QStringLiteral("Food"));
    TransactionSaveInput input = withdrawal(QStringLiteral("50"));
    input.splits = lines({{"Food", "30"}, {"Fuel", "20"}});
    input.payee = NamedRef {QStringLiteral("Shop")};
    input.tagIds = QSet<std::int64_t> {tag};
    // The flag changes nothing in the input; it describes the pass. The first save creates Fuel
    // and Shop, which gives two savepoints, as Food was made above. The second finds every name
    // and needs none.
    for (const bool namesExist : {false, true}) {
        SCOPED_TRACE(namesExist);
        const StatementLog log(db);
        savedId(saveTransaction(db, input));
        EXPECT_EQ(log.starting("BEGIN"), 1);
        // Only a name made anew nests; a new row's children never do.
        EXPECT_EQ(log.starting("SAVEPOINT"), namesExist ? 0 : 2);
    }
    {
        // A name that exists is only read.
        const StatementLog log(db);
        (void)CategoryStore(db).getOrCreateCategory(QStringLiteral(" Fuel "));
        (void)PayeeStore(db).getOrCreatePayee(QStringLiteral("Shop"));
        EXPECT_EQ(log.starting("BEGIN") + log.starting("SAVEPOINT") + log.starting("INSERT"), 0);
    }

    // A save that fails after its names were made takes them back with it.
    exec(QStringLiteral(
        "CREATE TRIGGER no_tags BEFORE INSERT ON transaction_tags BEGIN SELECT RAISE(ABORT, 'x'); END"));
    // Both names are new and input still carries the tag, so the trigger stops the save after the
    // names were made.
    input.splits = lines({{"Rent", "50"}});
    input.payee = NamedRef {QStringLiteral("Landlord")};
    EXPECT_THROW((void)saveTransaction(db, input), SqlFailure);
    EXPECT_EQ(count(QStringLiteral("categories WHERE name = 'Rent'")), 0);
    EXPECT_EQ(count(QStringLiteral("payees WHERE name = 'Landlord'")), 0);
}

TEST_F(TransactionSaveTest, AReSaveWithTheSameAmountKeepsTheStoredSign)
{
    // Stored negative, so a save that normalises the sign would be noticed when only the comment
    // changes.
    const std::int64_t stored = addTx({.account = a, .amount = QStringLiteral("-25")});
    savedId(saveTransaction(db,
        TransactionSaveInput::fromExisting(transaction(stored), a)
            .copyWith({.comment = QStringLiteral("c")})));
    EXPECT_EQ(transaction(stored).amount, Decimal::parse("-25"));
    // Once the amount itself changes, the entered value is stored with its own sign.
    savedId(saveTransaction(db,
        TransactionSaveInput::fromExisting(transaction(stored), a)
            .copyWith({.amount = Decimal::parse("30")})));
    EXPECT_EQ(transaction(stored).amount, Decimal::parse("30"));
}

TEST_F(TransactionSaveTest, ANewRowTakesTheGivenUid)
{
    TransactionSaveInput input = withdrawal(QStringLiteral("5"));
    input.uid = QStringLiteral("0123456789abcdef0123456789abcdef");
    // Asking to clear splits on a row that does not exist yet is accepted and does not stop the
    // insert.
    input.splits = ClearSplits {};
    const std::int64_t id = savedId(saveTransaction(db, input));
    EXPECT_EQ(uidOf(QStringLiteral("transactions"), id), *input.uid);
}

} // namespace
