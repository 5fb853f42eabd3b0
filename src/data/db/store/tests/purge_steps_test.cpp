/*
 * Checks the building blocks of a permanent delete: removing a transaction with its dependents,
 * queueing tombstones, turning a transfer into a one-sided transaction and stamping rows in
 * chunks. Rows are seeded with an old stamp, and comparing with oldSecs() afterwards tells written
 * rows from untouched ones. What must be reported as deleted is read from pending_changes, where a
 * deleted_at of 1 marks a tombstone. The transfer cases are table-driven, one per surviving side
 * plus one without an account name.
 */
#include "entity_fixture.h"
#include "tl_core/enums.h"
#include "tl_store/purge_steps.h"

#include <vector>

using namespace tl;
using namespace tl::db;

namespace {

class PurgeStepsTest : public EntityFixture { };

TEST_F(PurgeStepsTest, PurgingATransactionRemovesItsChildrenAndUnlinksTripsAndTrades)
{
    const auto a = addAccount(QStringLiteral("A"));
    const auto id = addTx({.account = a});
    addSplit(id, QStringLiteral("4"));
    addSplit(id, QStringLiteral("6"));
    exec(QStringLiteral("INSERT INTO transaction_tags(transaction_id, tag_id, uid) VALUES(?, ?, 'tt1')"),
        {id, addTag(QStringLiteral("red"))});
    exec(QStringLiteral("INSERT INTO transaction_attachments(transaction_id, file_name, stored_path, uid) "
                        "VALUES(?, 'r.pdf', 'x/r.pdf', 'att1')"),
        {id});
    exec(
        QStringLiteral("INSERT INTO trips(uid, linked_transaction_id, start_time, end_time, distance_meters, "
                       "updated_at) VALUES('trip1', ?, 0, 1, '5', ?)"),
        {id, oldSecs()});
    // The only investment gets id 1, which the next insert uses as a literal.
    exec(QStringLiteral("INSERT INTO investments(symbol) VALUES('ABC')"));
    exec(QStringLiteral("INSERT INTO investment_transactions(investment_id, account_id, date, type, "
                        "linked_transaction_id, updated_at) VALUES(1, ?, 0, 1, ?, ?)"),
        {a, id, oldSecs()});
    // The uid has to be read before the purge, since the row is gone afterwards. The setting is a
    // JSON object from transaction uid to a list, here with one entry for this transaction.
    const QString uid = *transaction(id).uid;
    db.setSetting(
        QStringLiteral("children.cleared"), QStringLiteral("{\"") + uid + QStringLiteral("\":[\"s\"]}"));

    PurgeSteps(db).purgeTransactionRow(id);

    EXPECT_EQ(count(QStringLiteral("transactions")), 0);
    EXPECT_EQ(count(QStringLiteral("transaction_splits")), 0);
    EXPECT_EQ(count(QStringLiteral("transaction_tags")), 0);
    EXPECT_EQ(count(QStringLiteral("transaction_attachments")), 0);
    // Splits, tag links and the transaction itself leave no tombstone from this step; only the
    // attachment does.
    EXPECT_EQ(count(QStringLiteral("pending_changes")), 1);
    // Joining type, uid and flag checks all three in one comparison.
    EXPECT_EQ(value(QStringLiteral(
                        "SELECT record_type || ':' || record_uid || ':' || deleted_at FROM pending_changes"))
                  ->toText(),
        QStringLiteral("TransactionAttachment:att1:1"));
    // Trips and investment transactions outlive the transaction. They lose only the link, and as
    // that is an edit, their stamps must move.
    EXPECT_TRUE(value(QStringLiteral("SELECT linked_transaction_id FROM trips"))->isNull());
    EXPECT_GT(value(QStringLiteral("SELECT updated_at FROM trips"))->toInt64(), oldSecs());
    EXPECT_TRUE(value(QStringLiteral("SELECT linked_transaction_id FROM investment_transactions"))->isNull());
    EXPECT_GT(value(QStringLiteral("SELECT updated_at FROM investment_transactions"))->toInt64(), oldSecs());
    // The mark for the purged uid is removed with the row, otherwise it would stay in the settings
    // for a transaction that no longer exists.
    EXPECT_TRUE(db.childrenClearedMarks().isEmpty());
}

TEST_F(PurgeStepsTest, ATombstoneReplacesAPendingChangeOfTheSameUid)
{
    const auto id = addTx({.account = addAccount(QStringLiteral("A"))});
    exec(QStringLiteral("INSERT INTO transaction_attachments(transaction_id, file_name, stored_path, uid) "
                        "VALUES(?, 'r.pdf', 'x/r.pdf', 'att1')"),
        {id});
    // An ordinary change, with deleted_at 0 and stamp 5, is already waiting for the same
    // attachment.
    exec(QStringLiteral("INSERT INTO pending_changes(record_uid, record_type, updated_at, deleted_at) "
                        "VALUES('att1', 'TransactionAttachment', 5, 0)"));
    PurgeSteps(db).queueTombstonesFor(tables().transactionAttachments(),
        QStringLiteral("TransactionAttachment"), QStringLiteral("\"transaction_id\" = ?"), {id});
    // Still one row: the tombstone takes the place of the waiting change, with the flag turned to
    // 1 and a newer stamp, so the queue never holds both an edit and a delete for this uid.
    EXPECT_EQ(count(QStringLiteral("pending_changes")), 1);
    EXPECT_EQ(value(QStringLiteral("SELECT deleted_at FROM pending_changes"))->toInt64(), 1);
    EXPECT_GT(value(QStringLiteral("SELECT updated_at FROM pending_changes"))->toInt64(), 5);
}

// sourceGoes picks the account to purge: true for the one the money leaves, false for the one it
// reaches. Without an accountName the comment falls back to "a deleted account".
struct SeverCase {
    const char *name;
    bool sourceGoes;
    std::optional<QString> accountName;
    QString expectedComment;
};

class SeverTest : public PurgeStepsTest, public ::testing::WithParamInterface<SeverCase> { };

TEST_P(SeverTest, TheTransferStaysOnTheSideThatSurvives)
{
    const auto a = addAccount(QStringLiteral("A"));
    const auto b = addAccount(QStringLiteral("B"));
    // The two sides differ in both amount and state, 100.00 uncleared against 99.50 reconciled, so
    // the checks can tell which side's values were kept.
    const auto id = addTx({.account = a,
        .type = 3,
        .amount = QStringLiteral("100.00"),
        .transferAccount = b,
        .transferAmount = QStringLiteral("99.50"),
        .transferState = code(TransactionState::reconciled),
        .state = code(TransactionState::uncleared),
        .comment = QStringLiteral("Rent")});
    const auto purged = GetParam().sourceGoes ? a : b;
    PurgeSteps(db).severTransferOnPurge(transaction(id), purged, GetParam().accountName);

    const Transaction row = transaction(id);
    EXPECT_EQ(row.comment, GetParam().expectedComment);
    // These are optionals, so the test is for presence: a transfer amount of 0 left behind would
    // fail as well.
    EXPECT_FALSE(row.transferAccountId || row.transferAmount || row.transferState);
    // When the source goes, the row moves to the receiving account as a deposit and takes over the
    // transfer's own amount and state, 99.5 and reconciled. In the other case account, amount and
    // state stay, and only the type becomes withdrawal.
    if (GetParam().sourceGoes) {
        EXPECT_EQ(row.accountId, b);
        EXPECT_EQ(row.type, code(TransactionType::deposit));
        EXPECT_EQ(row.state, code(TransactionState::reconciled));
        EXPECT_EQ(row.amount, Decimal::parse("99.5"));
    } else {
        EXPECT_EQ(row.accountId, a);
        EXPECT_EQ(row.type, code(TransactionType::withdrawal));
        EXPECT_EQ(row.state, code(TransactionState::uncleared));
        EXPECT_EQ(row.amount, Decimal(100));
    }
    EXPECT_GT(updatedSecs(QStringLiteral("transactions"), id), oldSecs());
}

// The first field of each case becomes the end of the test's name, so it must be unique and made
// of characters that are valid in an identifier.
INSTANTIATE_TEST_SUITE_P(Sides, SeverTest,
    ::testing::Values(SeverCase {"SourceGoes", true, QStringLiteral("A"),
                          QStringLiteral("Rent (was linked to \"A\", which has been deleted)")},
        SeverCase {"DestinationGoes", false, QStringLiteral("B"),
            QStringLiteral("Rent (was linked to \"B\", which has been deleted)")},
        SeverCase {"NoName", false, std::nullopt,
            QStringLiteral("Rent (was linked to \"a deleted account\", which has been deleted)")}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(PurgeSeveredComment, StandsAloneForAnEmptyComment)
{
    // With no comment to append to, the note starts at its bracket, without the space that
    // separates it from "Rent" in the cases above.
    EXPECT_EQ(purgeSeveredComment(QString(), QStringLiteral("Cash")),
        QStringLiteral("(was linked to \"Cash\", which has been deleted)"));
}

TEST(ChunksOf, CutsIntoSlicesOfFiveHundredInOrder)
{
    QList<std::int64_t> ids;
    for (std::int64_t id = 0; id < 1200; ++id)
        ids.append(id);
    QList<qsizetype> sizes;
    QList<std::int64_t> joined;
    for (const QList<std::int64_t> &chunk : tl::db::detail::chunksOf(ids)) {
        sizes.append(chunk.size());
        joined += chunk;
    }
    // 1200 ids are cut into 500 + 500 + 200; the remainder forms a shorter last slice.
    EXPECT_EQ(sizes, (QList<qsizetype> {500, 500, 200}));
    EXPECT_EQ(joined, ids);
    // An empty list gives no slice at all, so a loop over the slices does not run even once.
    EXPECT_TRUE(tl::db::detail::chunksOf({}).isEmpty());
}

TEST_F(PurgeStepsTest, TouchingManyTransactionsCommitsOneStampedWritePerChunk)
{
    const auto a = addAccount(QStringLiteral("A"));
    QList<std::int64_t> ids;
    // Seeding inside one transaction keeps 1200 inserts from becoming as many commits. It also
    // finishes before the listener is added, so it does not count.
    db.transaction([&] {
        for (int i = 0; i < 1200; ++i)
            ids.append(addTx({.account = a}));
    });
    int commits = 0;
    // The listener captures a local by reference and therefore has to be removed before the test
    // returns.
    const int listener = db.connection().addChangeListener([&](const TableSet &) { ++commits; });
    PurgeSteps(db).touchTransactions(ids);
    db.connection().removeChangeListener(listener);
    // 1200 ids in slices of 500 make three writes, each committed and announced on its own.
    EXPECT_EQ(commits, 3);
    EXPECT_EQ(count(QStringLiteral("transactions WHERE updated_at > ?"), {oldSecs()}), 1200);
}

TEST_F(PurgeStepsTest, SoftDeleteKeepsUpdatedAt)
{
    const auto id = addTx({.account = addAccount(QStringLiteral("A"))});
    PurgeSteps(db).softDeleteTransaction(id);
    // The time of deletion goes into deleted_at alone; the edit stamp keeps its seeded value.
    EXPECT_EQ(updatedSecs(QStringLiteral("transactions"), id), oldSecs());
    EXPECT_GT(value(QStringLiteral("SELECT deleted_at FROM transactions"))->toInt64(), oldSecs());
}

} // namespace
