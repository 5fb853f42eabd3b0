// The editor's load and the register's check-number and imported-count reads.

#include "services_fixture.h"
#include "tl_data_services/check_number.h"
#include "tl_data_services/transaction_hydration.h"
#include "tl_store/transaction_store.h"

using namespace tl;
using namespace tl::db;

namespace {

class ReadsTest : public ServicesFixture { };

TEST_F(ReadsTest, HydrationNamesWhatTheRowRefersTo)
{
    const std::int64_t a = addAccount(QStringLiteral("A"));
    const std::int64_t b = addAccount(QStringLiteral("B"));
    const std::int64_t food = addCategory(QStringLiteral("Food"));
    // The payee is already deleted. Its name must still reach the editor, or an old transaction
    // would open with no payee.
    exec(QStringLiteral("INSERT INTO payees (name, deleted_at) VALUES ('Gone shop', 5)"));
    const std::int64_t payee = db.connection().lastInsertRowId();
    const std::int64_t id = addTx({.account = a});
    exec(QStringLiteral("UPDATE transactions SET payee_id = ? WHERE id = ?"), {payee, id});
    // One split line goes to an account and has no category, the other has a category. The lines
    // are expected back in the order they were inserted.
    addSplit(id, QStringLiteral("-4"), b, QStringLiteral("to b"));
    exec(QStringLiteral(
             "INSERT INTO transaction_splits (transaction_id, category_id, amount) VALUES (?, ?, '14')"),
        {id, food});

    const std::optional<HydratedTransaction> read = readTransactionForEdit(db, id);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->payeeName, QStringLiteral("Gone shop"));
    EXPECT_EQ(read->categoryName, QString());
    // ASSERT guards the two index accesses that follow.
    ASSERT_EQ(read->splitLines.size(), 2);
    EXPECT_EQ(read->splitLines[0],
        (HydratedSplitLine {QString(), Decimal::parse("-4"), b, QStringLiteral("to b")}));
    EXPECT_EQ(read->splitLines[1].categoryName, QStringLiteral("Food"));
    EXPECT_TRUE(read->tagIds.isEmpty());

    // A deleted transaction is not offered for editing, though its row still exists.
    exec(QStringLiteral("UPDATE transactions SET deleted_at = 9 WHERE id = ?"), {id});
    EXPECT_FALSE(readTransactionForEdit(db, id));
}

TEST_F(ReadsTest, DuplicateCheckNumbers)
{
    const std::int64_t a = addAccount(QStringLiteral("A"));
    const std::int64_t b = addAccount(QStringLiteral("B"));
    const std::int64_t edited = addTx({.account = a, .number = QStringLiteral("1001")});
    // Stored with blanks around it, yet typing "1002" must find it, so the comparison ignores
    // outer blanks.
    addTx({.account = a, .number = QStringLiteral(" 1002 ")});
    // Numbers are compared as text: "007" is found and "7" is not.
    addTx({.account = a, .number = QStringLiteral("007")});
    exec(QStringLiteral("UPDATE transactions SET deleted_at = 1 WHERE id = ?"),
        {addTx({.account = a, .number = QStringLiteral("2000")})});
    addTx({.account = b, .number = QStringLiteral("3000")});
    // An empty id stands for a transaction not saved yet. The previous text is the number the row
    // had before the edit, and typing it again raises no question.
    struct Case {
        std::optional<std::int64_t> id;
        const char *typed;
        const char *previous;
        bool asks;
    };
    const Case cases[] = {
        {edited, "1002", "1001", true},
        {edited, "2000", "1001", false}, // only a deleted row has it
        {edited, "3000", "1001", false}, // only another account has it
        {edited, "1001", "1001", false}, // unchanged
        {std::nullopt, "1002", "", true},
        {std::nullopt, "7", "", false},
        {std::nullopt, "007", "", true},
        {std::nullopt, "10-02", "", false},
        {std::nullopt, "", "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(shouldAskDuplicateCheckNumber(
                      db, a, c.id, QString::fromUtf8(c.typed), QString::fromUtf8(c.previous)),
            c.asks);
    }
    // Digits alone make a check number. Blanks around them are fine, but a blank inside, a sign or
    // a letter is not.
    for (const char *text : {"1 2", "+1", "a1", "-5"})
        EXPECT_FALSE(isCheckNumber(QString::fromUtf8(text))) << text;
    EXPECT_TRUE(isCheckNumber(QStringLiteral(" 42 ")));
}

TEST_F(ReadsTest, ImportedSidesCountPerAccount)
{
    const std::int64_t a = addAccount(QStringLiteral("A"));
    const std::int64_t b = addAccount(QStringLiteral("B"));
    // State 3 is what counts as imported, judged separately for the two sides of a transfer. The
    // first row counts for a alone, as its receiving side has state 1; the second counts for both.
    // The third goes from a to a with both sides at 3 and still counts once.
    QList<Transaction> rows {
        transaction(addTx({.account = a,
            .type = 3,
            .transferAccount = b,
            .transferAmount = QStringLiteral("1"),
            .transferState = 1,
            .state = 3})),
        transaction(addTx({.account = a,
            .type = 3,
            .transferAccount = b,
            .transferAmount = QStringLiteral("1"),
            .transferState = 3,
            .state = 3})),
        transaction(addTx({.account = a,
            .type = 3,
            .transferAccount = a,
            .transferAmount = QStringLiteral("1"),
            .transferState = 3,
            .state = 3})),
    };
    Transaction deleted = transaction(addTx({.account = b, .state = 3}));
    // Set on the copy in memory, which is enough because the count works on the rows handed to it.
    deleted.deletedAt = oldStamp();
    rows.append(deleted);
    const QMap<std::int64_t, int> counts = importedCountsOf(rows);
    // One from each of the three transfers.
    EXPECT_EQ(counts.value(a), 3);
    // From the second transfer alone; counting the deleted row would make it 2.
    EXPECT_EQ(counts.value(b), 1);
}

} // namespace
