/*
 * Exercises the batch operations on marked register rows: state changes, deleting, accepting,
 * moving, pasting, and changes of category, payee and tags. A batch takes transaction ids, with a
 * negative id standing for a split line, and sorts them into done, unchanged, and left with a
 * reason. Its outcome also carries an undo, which returns how many rows it did not put back. The
 * tests add rows through the fixture, run a batch and read the rows again; many change a row by
 * SQL between the batch and its undo, to show that the undo does not overwrite later edits.
 */
#include "services_fixture.h"
#include "tl_data_services/attachment_files.h"
#include "tl_data_services/transaction_batch.h"
#include "tl_sql/sql_failure.h"
#include "tl_store/payee_store.h"
#include "tl_store/store_failure.h"
#include "tl_store/transaction_store.h"

#include <QDir>
#include <QFile>

using namespace tl;
using namespace tl::db;

namespace {

// Starts with three accounts. In most tests a owns the rows, b is the other end of transfers and c
// is the target of a move or paste.
class BatchTest : public ServicesFixture {
protected:
    BatchTest()
    {
        a = addAccount(QStringLiteral("A"));
        b = addAccount(QStringLiteral("B"));
        c = addAccount(QStringLiteral("C"));
    }
    std::int64_t stateOf(std::int64_t id) { return transaction(id).state; }
    // Makes the row the cash entry of a live trade.
    void makeCashEntry(std::int64_t id)
    {
        // The trade below finds this investment through last_insert_rowid(), so no other insert
        // may come between the two statements.
        exec(QStringLiteral("INSERT INTO investments (symbol) VALUES ('X')"));
        exec(QStringLiteral("INSERT INTO investment_transactions (investment_id, account_id, date, type, "
                            "linked_transaction_id) VALUES (last_insert_rowid(), ?, 1704103200, 0, ?)"),
            {a, id});
    }
    void failNextWriteOf(std::int64_t id)
    {
        // The trigger refuses every later update of this one row, which makes a batch fail partway
        // through. The id is written into the text because SQLite does not allow bound parameters
        // inside a trigger.
        exec(QStringLiteral("CREATE TRIGGER fail_row BEFORE UPDATE ON transactions WHEN OLD.id = %1 BEGIN "
                            "SELECT RAISE(ABORT, 'refused'); END")
                 .arg(id));
    }
    std::int64_t a = 0, b = 0, c = 0;
};

// Five ids go in and four places come out, because the repeated id counts once. -5 is refused for
// being a split line, though no such line exists; 0 and 999 name no row and count as gone.
TEST_F(BatchTest, EveryMarkedIdEndsInExactlyOnePlace)
{
    const std::int64_t one = addTx({.account = a});
    const BatchOutcome out = setTransactionStates(db, {one, one, -5, 0, 999}, TransactionState::cleared, a);
    EXPECT_EQ(out.done, QList<std::int64_t> {one});
    EXPECT_EQ(out.left.size(), 3);
    EXPECT_EQ(out.leftReason(-5), BatchLeft::otherAccountsSplitLine);
    EXPECT_EQ(out.leftReason(0), BatchLeft::gone);
    EXPECT_EQ(out.leftReason(999), BatchLeft::gone);
    EXPECT_EQ(
        toString(BatchLeft::otherAccountsSplitLine), QStringLiteral("BatchLeft.otherAccountsSplitLine"));

    // An empty batch is not an error: all lists are empty and there is no undo to offer.
    const BatchOutcome empty = deleteTransactions(db, {});
    EXPECT_TRUE(empty.done.isEmpty() && empty.left.isEmpty() && empty.unchanged.isEmpty());
    EXPECT_FALSE(empty.undo);
}

TEST_F(BatchTest, StateChangesTouchTheSideTheRegisterShows)
{
    struct Case {
        const char *name;
        // 1 views the transfer from account a, its source; 2 views it from b, its destination.
        std::int64_t viewed;
        SetStatesOptions options;
        std::int64_t state, transferState; // after the batch
        bool done;
    };
    // Both sides of the transfer start at state 0. From the source the batch sets the row's own
    // state, from the destination its transfer state, and with bothSides both. In the last case
    // the row is not imported, so the filter holds it back and it is reported as unchanged even
    // though skipUnchanged is off.
    const QList<Case> cases {
        {"from the source", 1, {}, 1, 0, true},
        {"from the destination", 2, {}, 0, 1, true},
        {"both sides", 2, {.bothSides = true}, 1, 1, true},
        {"only if imported, skip off", 1,
            {.onlyIfCurrently = TransactionState::imported, .skipUnchanged = false}, 0, 0, false},
    };
    for (const Case &t : cases) {
        SCOPED_TRACE(t.name);
        const std::int64_t id = addTx({.account = a,
            .type = 3,
            .transferAccount = b,
            .transferAmount = QStringLiteral("10"),
            .transferState = 0});
        const BatchOutcome out
            = setTransactionStates(db, {id}, TransactionState::cleared, t.viewed == 1 ? a : b, t.options);
        EXPECT_EQ(transaction(id).state, t.state);
        EXPECT_EQ(transaction(id).transferState, t.transferState);
        EXPECT_EQ(out.done.contains(id), t.done);
        EXPECT_EQ(out.unchanged.contains(id), !t.done);
    }
}

TEST_F(BatchTest, SkipUnchangedAndTheUndoThatLeavesRowsChangedSince)
{
    const std::int64_t x = addTx({.account = a});
    const std::int64_t y = addTx({.account = a});
    const std::int64_t cleared = addTx({.account = a, .state = 1});
    const BatchOutcome skip = setTransactionStates(db, {x, y, cleared}, TransactionState::cleared, a);
    EXPECT_EQ(skip.done, (QList<std::int64_t> {x, y}));
    // The row was already cleared, so it is reported apart from done and the undo does not cover
    // it.
    EXPECT_EQ(skip.unchanged, QList<std::int64_t> {cleared});

    exec(QStringLiteral("UPDATE transactions SET state = 2 WHERE id = ?"), {y});
    // One row is left alone: y went from the batch's 1 to 2 in the meantime and keeps 2, while x
    // returns to 0.
    EXPECT_EQ(skip.undo(db), 1);
    EXPECT_EQ(stateOf(x), 0);
    EXPECT_EQ(stateOf(y), 2);

    // With skipUnchanged off, the row that was already cleared counts as done too.
    const BatchOutcome all
        = setTransactionStates(db, {x, y, cleared}, TransactionState::cleared, a, {.skipUnchanged = false});
    EXPECT_EQ(all.done.size(), 3);
    exec(QStringLiteral("UPDATE transactions SET deleted_at = 5 WHERE id = ?"), {x});
    // x is in the trash by now, so the undo passes over it and it keeps the batch's state 1.
    EXPECT_EQ(all.undo(db), 1);
    EXPECT_EQ(stateOf(x), 1);
}

TEST_F(BatchTest, CountsBeforeConfirming)
{
    const std::int64_t reconciled = addTx({.account = a, .state = 2});
    const std::int64_t transferCleared = addTx({.account = a,
        .type = 3,
        .transferAccount = b,
        .transferAmount = QStringLiteral("1"),
        .transferState = 1});
    const std::int64_t imported = addTx({.account = a, .state = 3});
    const QList<std::int64_t> all {reconciled, transferCleared, imported, -1};
    // Seen from a, one row would lose a mark: the reconciled one. The transfer is cleared on b's
    // side, which this change would not touch; an imported row does not count as marked, and the
    // split line is ignored.
    EXPECT_EQ(countMarkedForState(db, all, TransactionState::cleared, false, a), 1);
    // The reconciled row already has the wanted state, so nothing would be lost.
    EXPECT_EQ(countMarkedForState(db, all, TransactionState::reconciled, false, a), 0);
    // Deleting takes both sides of a transfer away, so here the side cleared in b counts as well,
    // next to the reconciled row.
    EXPECT_EQ(countMarkedForDelete(db, all), 2);
}

// A row that is the cash entry of a live trade stays in place while the rows around it go; one
// refused id does not stop the batch.
TEST_F(BatchTest, DeleteLeavesTradeCashEntriesAndItsUndoRestoresTheRest)
{
    const std::int64_t x = addTx({.account = a});
    const std::int64_t y = addTx({.account = a});
    const std::int64_t cash = addTx({.account = a});
    makeCashEntry(cash);
    const BatchOutcome out = deleteTransactions(db, {x, cash, y});
    EXPECT_EQ(out.done, (QList<std::int64_t> {x, y}));
    EXPECT_EQ(out.leftReason(cash), BatchLeft::tradeCashEntry);
    EXPECT_TRUE(transaction(x).deletedAt.has_value());
    // Moving a row to the trash leaves its update time as it was.
    EXPECT_EQ(transaction(x).updatedAt, oldStamp());
    // 0 means that no row was left behind: both deleted rows are back.
    EXPECT_EQ(out.undo(db), 0);
    EXPECT_FALSE(transaction(x).deletedAt.has_value());
    EXPECT_FALSE(transaction(y).deletedAt.has_value());
}

// The call returns no outcome, and writes nothing, when two things hold together: at least two ids
// were given, and at least one of them is a live marked row that the delete would take. The caller
// then has to ask first. Each case below changes one part of that rule.
TEST_F(BatchTest, DeleteUnlessMarkedWritesNothingWhenTwoOrMoreIdsHoldALiveMarkedRow)
{
    enum Row { plain, reconciled, transferCleared, markedCash, trashedMarked };
    struct Case {
        const char *name;
        QList<Row> rows;
        qsizetype splitLines; // ids of other accounts' split lines given too
        bool asks;
    };
    // A reconciled row given alone is one id, so it goes at once. With a split line beside it
    // there are two ids, and the call asks although the line itself cannot be deleted. A cash
    // entry would stay anyway and a trashed row is already gone, so their marks do not count.
    const Case cases[] {
        {"plain rows go", {plain, plain}, 0, false},
        {"a reconciled row among them", {plain, reconciled}, 0, true},
        {"the transfer side cleared", {transferCleared, plain}, 0, true},
        {"one marked row alone goes", {reconciled}, 0, false},
        {"a split line makes two ids", {reconciled}, 1, true},
        {"a marked trade cash entry stays and does not count", {plain, markedCash}, 0, false},
        {"a marked row already in the trash does not count", {plain, trashedMarked}, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QList<std::int64_t> ids;
        for (const Row row : c.rows) {
            std::int64_t id = 0;
            if (row == transferCleared)
                id = addTx({.account = a,
                    .type = 3,
                    .transferAccount = b,
                    .transferAmount = QStringLiteral("1"),
                    .transferState = 1});
            else
                id = addTx({.account = a, .state = row == plain ? 0 : (row == reconciled ? 2 : 1)});
            if (row == markedCash)
                makeCashEntry(id);
            if (row == trashedMarked)
                (void)TransactionStore(db).trashTransactions({id});
            ids.append(id);
        }
        for (qsizetype k = 0; k < c.splitLines; ++k)
            ids.append(-1 - k);
        const auto trashedCount = [&] {
            int n = 0;
            // Split lines have negative ids and no transaction row to look up, so they are
            // skipped.
            for (const std::int64_t id : ids)
                n += id > 0 && transaction(id).deletedAt.has_value();
            return n;
        };
        // Some cases start with a row in the trash, so a refused delete is compared with this
        // count and not with zero.
        const int trashedBefore = trashedCount();
        const std::optional<BatchOutcome> out = deleteTransactionsUnlessMarked(db, ids);
        EXPECT_EQ(!out, c.asks);
        // The separate count used for asking must lead to the same decision as the delete itself,
        // or a caller could be asked about one thing and see another happen.
        EXPECT_EQ(countMarkedForDelete(db, ids) > 0 && ids.size() >= 2, c.asks);
        if (c.asks) {
            EXPECT_EQ(trashedCount(), trashedBefore);
            continue;
        }
        ASSERT_TRUE(out);
        // Runs over the rows, not the ids: both lists begin in the same order, and the split lines
        // at the end of ids have no row kind.
        for (qsizetype k = 0; k < c.rows.size(); ++k) {
            const std::int64_t id = ids.at(k);
            if (c.rows.at(k) == markedCash)
                EXPECT_EQ(out->leftReason(id), BatchLeft::tradeCashEntry);
            else if (c.rows.at(k) == trashedMarked)
                EXPECT_EQ(out->leftReason(id), BatchLeft::gone);
            else
                EXPECT_TRUE(out->done.contains(id) && transaction(id).deletedAt.has_value());
        }
    }
}

TEST_F(BatchTest, UndoingADeleteLeavesRowsAnArchiveRemovedSince)
{
    const std::int64_t archived = addTx({.account = a});
    const std::int64_t kept = addTx({.account = a});
    const BatchOutcome out = deleteTransactions(db, {archived, kept});
    ASSERT_EQ(out.done, (QList<std::int64_t> {archived, kept}));
    // Its amount now sits in the initial balance: back, it would count twice.
    TransactionStore(db).markRemovedByArchive({archived});
    // One of the two deleted rows is left in the trash, the archived one.
    EXPECT_EQ(out.undo(db), 1);
    EXPECT_TRUE(transaction(archived).deletedAt.has_value());
    EXPECT_FALSE(transaction(kept).deletedAt.has_value());
}

// x is written before y fails, so its state of 0 afterwards shows that the batch runs in one
// transaction and keeps no part of its work.
TEST_F(BatchTest, AFailureOnTheLastRowRollsTheWholeBatchBack)
{
    const std::int64_t x = addTx({.account = a});
    const std::int64_t y = addTx({.account = a});
    failNextWriteOf(y);
    EXPECT_THROW((void)setTransactionStates(db, {x, y}, TransactionState::cleared, a), SqlFailure);
    EXPECT_EQ(stateOf(x), 0);
}

// The transfer from a into b is imported on b's side, so accepting in b clears its transfer state
// and leaves the source's state of 0 alone. Rows owned by b change their own state from 3 to 1.
// The transfer from a to itself does not involve b and stays imported.
TEST_F(BatchTest, AcceptingImportedRowsClearsOnlyTheAccountsSide)
{
    const std::int64_t incoming = addTx({.account = a,
        .type = 3,
        .transferAccount = b,
        .transferAmount = QStringLiteral("1"),
        .transferState = 3,
        .state = 0});
    const std::int64_t own = addTx({.account = b, .state = 3});
    const std::int64_t selfTransfer = addTx({.account = a,
        .type = 3,
        .transferAccount = a,
        .transferAmount = QStringLiteral("1"),
        .transferState = 3});
    const BatchOutcome out = acceptImportedTransactions(db, b);
    EXPECT_EQ(out.done, (QList<std::int64_t> {incoming, own}));
    EXPECT_EQ(transaction(incoming).state, 0);
    EXPECT_EQ(transaction(incoming).transferState, 1);
    EXPECT_EQ(transaction(own).state, 1);
    EXPECT_EQ(transaction(selfTransfer).transferState, 3);
}

// The viewed account decides which end of a transfer moves. Seen from b, the destination becomes c
// and the source stays a; seen from a, the source becomes c and the destination stays b.
TEST_F(BatchTest, MoveRepointsTheSideTheRegisterShows)
{
    const std::int64_t withdrawal = addTx({.account = a});
    const std::int64_t transfer
        = addTx({.account = a, .type = 3, .transferAccount = b, .transferAmount = QStringLiteral("1")});
    const BatchOutcome fromB = moveTransactions(db, {transfer}, c, b);
    EXPECT_EQ(transaction(transfer).accountId, a);
    EXPECT_EQ(transaction(transfer).transferAccountId, c);
    EXPECT_EQ(fromB.undo(db), 0);
    EXPECT_EQ(transaction(transfer).transferAccountId, b);

    const BatchOutcome fromA = moveTransactions(db, {withdrawal, transfer}, c, a);
    EXPECT_EQ(transaction(withdrawal).accountId, c);
    EXPECT_EQ(transaction(transfer).accountId, c);
    EXPECT_EQ(transaction(transfer).transferAccountId, b);

    // Moved elsewhere since: not put back.
    exec(QStringLiteral("UPDATE transactions SET account_id = ? WHERE id = ?"), {b, withdrawal});
    // The withdrawal no longer sits in c, where the batch put it, so it is the one row left; the
    // transfer goes back to a.
    EXPECT_EQ(fromA.undo(db), 1);
    EXPECT_EQ(transaction(withdrawal).accountId, b);
    EXPECT_EQ(transaction(transfer).accountId, a);
}

TEST_F(BatchTest, MoveLeavesRowsThatCannotGo)
{
    // An account in a second portfolio, as a target that rows of the first one cannot move to.
    const std::int64_t other = addAccount(QStringLiteral("Broker"), addPortfolio(QStringLiteral("P2")));
    const std::int64_t transfer
        = addTx({.account = a, .type = 3, .transferAccount = b, .transferAmount = QStringLiteral("1")});
    // The bank's id on the row is what marks it as coming from a feed. The value is placed into
    // the SQL as text, hence its own quotes.
    const std::int64_t fed = transactionRow(a, QStringLiteral("fitid"), QStringLiteral("'F1'"));
    const std::int64_t withLine = addTx({.account = a});
    // This line transfers to c, so moving its transaction to c would leave a transfer from an
    // account to itself.
    addSplit(withLine, QStringLiteral("1"), c);
    const std::int64_t plain = addTx({.account = a});
    const std::int64_t cash = addTx({.account = a});
    makeCashEntry(cash);

    // Moving the source end to b would give the transfer the same account at both ends. Asked for
    // a, where it already is, the same row gets a different reason.
    EXPECT_EQ(moveTransactions(db, {transfer}, b, a).leftReason(transfer), BatchLeft::transferToItsOtherEnd);
    EXPECT_EQ(moveTransactions(db, {transfer}, a, a).leftReason(transfer), BatchLeft::alreadyThere);
    EXPECT_EQ(moveTransactions(db, {fed}, c, a).leftReason(fed), BatchLeft::bankFeedRow);
    EXPECT_EQ(moveTransactions(db, {withLine}, c, a).leftReason(withLine), BatchLeft::splitTransfersToTarget);
    EXPECT_EQ(moveTransactions(db, {plain}, other, a).leftReason(plain), BatchLeft::otherPortfolio);
    EXPECT_EQ(moveTransactions(db, {cash}, c, a).leftReason(cash), BatchLeft::tradeCashEntry);
}

TEST_F(BatchTest, MovingASplitLineRewritesItsTransactionsLinesAndTheUndoFindsItByPosition)
{
    const std::int64_t parent = addTx({.account = a, .amount = QStringLiteral("3")});
    addSplit(parent, QStringLiteral("1"));
    const std::int64_t line = addSplit(parent, QStringLiteral("2"), b, QStringLiteral("to b"));
    // A split line is moved by changing its transfer account. Its transaction lies in a, so a is
    // the other end and is refused; b is where the line already points.
    EXPECT_EQ(moveTransactions(db, {-line}, a, b).leftReason(-line), BatchLeft::transferToItsOtherEnd);
    EXPECT_EQ(moveTransactions(db, {-line}, b, b).leftReason(-line), BatchLeft::alreadyThere);

    const BatchOutcome out = moveTransactions(db, {-line}, c, b);
    ASSERT_EQ(out.done, QList<std::int64_t> {-line});
    const QList<TransactionSplit> moved = TransactionStore(db).splitsForTransaction(parent);
    ASSERT_EQ(moved.size(), 2);
    // The lines are read by position and not by id, since the move rewrites the lines of the
    // transaction. Index 1 is the line to b; its comment has to survive the rewrite.
    EXPECT_EQ(moved[1].transferAccountId, c);
    EXPECT_EQ(moved[1].comment, QStringLiteral("to b"));
    EXPECT_EQ(out.undo(db), 0);
    EXPECT_EQ(TransactionStore(db).splitsForTransaction(parent)[1].transferAccountId, b);
}

// Both ids were taken before the batch. Since a move rewrites the transaction's lines, the second
// id must still lead to its line after the first has moved, and the second move must not undo the
// first. The undo has to bring back both lines in turn.
TEST_F(BatchTest, MovingTwoLinesOfOneTransactionMovesBothAndTheUndoPutsBothBack)
{
    const std::int64_t parent = addTx({.account = a, .amount = QStringLiteral("3")});
    const std::int64_t first = addSplit(parent, QStringLiteral("1"), b, QStringLiteral("one"));
    const std::int64_t second = addSplit(parent, QStringLiteral("2"), b, QStringLiteral("two"));

    const BatchOutcome out = moveTransactions(db, {-first, -second}, c, b);
    EXPECT_EQ(out.done, (QList<std::int64_t> {-first, -second}));
    EXPECT_TRUE(out.left.isEmpty());
    const QList<TransactionSplit> moved = TransactionStore(db).splitsForTransaction(parent);
    ASSERT_EQ(moved.size(), 2);
    EXPECT_EQ(moved[0].transferAccountId, c);
    EXPECT_EQ(moved[1].transferAccountId, c);
    EXPECT_EQ(moved[1].comment, QStringLiteral("two"));

    EXPECT_EQ(out.undo(db), 0);
    const QList<TransactionSplit> back = TransactionStore(db).splitsForTransaction(parent);
    ASSERT_EQ(back.size(), 2);
    EXPECT_EQ(back[0].transferAccountId, b);
    EXPECT_EQ(back[1].transferAccountId, b);
}

TEST_F(BatchTest, PasteCopiesRowsWithTheirChildren)
{
    const std::int64_t tag = addTag(QStringLiteral("t"));
    const std::int64_t reconciled = addTx({.account = a,
        .amount = QStringLiteral("50"),
        .state = 2,
        .comment = QStringLiteral("c"),
        .number = QStringLiteral("7")});
    addSplit(reconciled, QStringLiteral("50"));
    tagRow(reconciled, tag);
    const std::int64_t imported = transactionRow(a, QStringLiteral("state, fitid"), QStringLiteral("3, 'F'"));
    const std::int64_t transfer = addTx({.account = a,
        .type = 3,
        .transferAccount = b,
        .transferAmount = QStringLiteral("1"),
        .transferState = 2});

    const BatchOutcome out = pasteTransactions(db, {reconciled, imported, transfer}, c);
    // Two copies from three sources: the transfer runs from a to b, so it has no place in c and is
    // left with a reason.
    ASSERT_EQ(out.created.size(), 2);
    const Transaction copy = transaction(out.created[0]);
    EXPECT_EQ(copy.accountId, c);
    // The source is reconciled (2), but its copy becomes merely cleared (1), as the copy was never
    // part of a reconciliation.
    EXPECT_EQ(copy.state, 1);
    EXPECT_EQ(copy.amount, Decimal::parse("50"));
    EXPECT_EQ(copy.number, QStringLiteral("7"));
    EXPECT_EQ(splitCount(out.created[0]), 1);
    EXPECT_EQ(tagsOfRow(out.created[0]), QSet<std::int64_t> {tag});
    EXPECT_EQ(transaction(out.created[1]).state, 3);
    // An imported row stays imported when copied but loses the bank's id, which belongs to the
    // source row alone.
    EXPECT_FALSE(transaction(out.created[1]).fitid.has_value());
    EXPECT_EQ(out.leftReason(transfer), BatchLeft::transferNotInThisAccount);

    const BatchOutcome intoB = pasteTransactions(db, {transfer}, b);
    ASSERT_EQ(intoB.created.size(), 1);
    // Pasting a transfer into its destination keeps both ends, so the copy still runs from a to b.
    // Its reconciled transfer side drops from 2 to 1, like a row's own state.
    EXPECT_EQ(transaction(intoB.created[0]).accountId, a);
    EXPECT_EQ(transaction(intoB.created[0]).transferAccountId, b);
    EXPECT_EQ(transaction(intoB.created[0]).transferState, 1);

    // Undoing a paste moves the copies to the trash instead of erasing their rows.
    EXPECT_EQ(out.undo(db), 0);
    EXPECT_TRUE(transaction(out.created[0]).deletedAt.has_value());
}

// The children are read for the whole batch at once: each copy must still
// get its own source's lines, in their order, and tags, and a row without
// either none.
TEST_F(BatchTest, PasteGivesEachCopyTheLinesAndTagsOfItsOwnSource)
{
    const std::int64_t red = addTag(QStringLiteral("red"));
    const std::int64_t blue = addTag(QStringLiteral("blue"));
    const std::int64_t x = addTx({.account = a, .amount = QStringLiteral("50")});
    addSplit(x, QStringLiteral("30"), std::nullopt, QStringLiteral("x1"));
    addSplit(x, QStringLiteral("20"), std::nullopt, QStringLiteral("x2"));
    tagRow(x, red);
    const std::int64_t plain = addTx({.account = a});
    const std::int64_t y = addTx({.account = a, .amount = QStringLiteral("5")});
    addSplit(y, QStringLiteral("5"), std::nullopt, QStringLiteral("y1"));
    tagRow(y, red);
    tagRow(y, blue);
    // Puts amount and comment into one text per line, such as "30|x1", so one list comparison
    // covers content, number and order of the lines.
    const auto linesOf = [&](std::int64_t id) {
        QStringList out;
        for (const TransactionSplit &line : TransactionStore(db).splitsForTransaction(id))
            out << line.amount.toString() + QLatin1Char('|') + line.comment;
        return out;
    };

    // The order differs from that of creation, and the row without children stands in the middle:
    // a mix-up by position or by id order would give a copy the wrong lines or tags.
    const BatchOutcome out = pasteTransactions(db, {y, plain, x}, b);
    ASSERT_EQ(out.done, (QList<std::int64_t> {y, plain, x}));
    ASSERT_EQ(out.created.size(), 3);
    for (qsizetype i = 0; i < out.done.size(); ++i) {
        SCOPED_TRACE(i);
        // created and done run in parallel, so the same index gives a copy and its source.
        EXPECT_EQ(linesOf(out.created[i]), linesOf(out.done[i]));
        EXPECT_EQ(tagsOfRow(out.created[i]), tagsOfRow(out.done[i]));
    }
    // Compared with fixed texts too, since the loop above would also pass if both sides were
    // empty.
    EXPECT_EQ(linesOf(out.created[2]), (QStringList {QStringLiteral("30|x1"), QStringLiteral("20|x2")}));
    EXPECT_EQ(splitCount(out.created[1]), 0);
}

// The copies are written together: one stamp for all of them, a uid of
// each copy's own, every stored column of its own source, and the other
// account's side only where the copy is a transfer.
TEST_F(BatchTest, PastedCopiesShareOneStampAndTakeOnlyTheirOwnSourcesColumns)
{
    // Not a transfer, yet it holds a transfer state and a transfer number. The copy must leave
    // both empty instead of taking them over.
    const std::int64_t plain = transactionRow(a,
        QStringLiteral("payee_id, comment, number, transfer_state, transfer_number, fitid"),
        QStringLiteral("%1, 'lunch', '12', 2, 'X', 'F'")
            .arg(PayeeStore(db).getOrCreatePayee(QStringLiteral("Cafe"))));
    const std::int64_t transfer = addTx({.account = a,
        .type = 3,
        .transferAccount = b,
        .transferAmount = QStringLiteral("-10"),
        .transferState = 2,
        .state = 2});
    exec(QStringLiteral("UPDATE transactions SET transfer_number = '9' WHERE id = ?"), {transfer});
    const std::int64_t other = addTx({.account = a, .amount = QStringLiteral("-3.5"), .state = 3});

    const BatchOutcome out = pasteTransactions(db, {plain, transfer, other}, b);
    ASSERT_EQ(out.done, (QList<std::int64_t> {plain, transfer, other}));
    ASSERT_EQ(out.created.size(), 3);
    struct Expected {
        std::int64_t account;
        std::int64_t state;
        std::optional<std::int64_t> transferState;
        std::optional<QString> transferNumber;
    };
    // In the order pasted. The plain row lands in b with state 0 and no transfer columns. The
    // transfer stays in a, both of its states go from 2 to 1, and its number 9 is kept. The
    // imported row lands in b and keeps state 3.
    const QList<Expected> expected {
        {b, 0, std::nullopt, std::nullopt},
        {a, 1, 1, QStringLiteral("9")},
        {b, 3, std::nullopt, std::nullopt},
    };
    QSet<QString> uids;
    for (qsizetype i = 0; i < out.created.size(); ++i) {
        SCOPED_TRACE(i);
        const Transaction source = transaction(out.done[i]);
        const Transaction copy = transaction(out.created[i]);
        EXPECT_EQ(copy.accountId, expected[i].account);
        EXPECT_EQ(copy.state, expected[i].state);
        EXPECT_EQ(copy.transferState, expected[i].transferState);
        // Reads the stored text of a column directly, with NULL as no value, so the comparison
        // covers what is in the table and not a default filled in by the row type.
        const auto column = [&](const char *name, std::int64_t id) {
            return textAt(
                QStringLiteral("SELECT %1 FROM transactions WHERE id = ?").arg(QLatin1String(name)), {id});
        };
        EXPECT_EQ(column("transfer_number", out.created[i]), expected[i].transferNumber);
        EXPECT_EQ(column("transfer_amount", out.created[i]), column("transfer_amount", out.done[i]));
        EXPECT_FALSE(column("fitid", out.created[i]).has_value());
        EXPECT_EQ(copy.type, source.type);
        EXPECT_EQ(copy.date, source.date);
        EXPECT_EQ(copy.amount, source.amount);
        EXPECT_EQ(copy.transferAccountId, source.transferAccountId);
        EXPECT_EQ(copy.payeeId, source.payeeId);
        EXPECT_EQ(copy.comment, source.comment);
        EXPECT_EQ(copy.number, source.number);
        EXPECT_EQ(updatedSecs(QStringLiteral("transactions"), out.created[i]),
            updatedSecs(QStringLiteral("transactions"), out.created[0]));
        uids.insert(uidOf(QStringLiteral("transactions"), out.created[i]).value_or(QString()));
        uids.insert(uidOf(QStringLiteral("transactions"), out.done[i]).value_or(QString()));
    }
    // Three sources and three copies: a uid shared between any two of them would make the set
    // smaller.
    EXPECT_EQ(uids.size(), 6);
    // The copies carry a new time, later than the source's, and do not inherit its stamp.
    EXPECT_GT(updatedSecs(QStringLiteral("transactions"), out.created[0]),
        updatedSecs(QStringLiteral("transactions"), plain));
}

// Adds a real attachment folder on disk, because a paste copies files as well as rows. The folder
// is created up front so that attach can write into it.
class PasteAttachmentsTest : public BatchTest {
protected:
    PasteAttachmentsTest()
        : folder(file(QStringLiteral("attachments")))
    {
        QDir().mkpath(folder.directory());
    }
    // Records an attachment and, unless told otherwise, writes its file. The shown file name is
    // the same for all; the stored name is what differs. With writeFile off the row points to a
    // file that does not exist.
    void attach(std::int64_t id, const QString &storedName, bool writeFile = true)
    {
        if (writeFile) {
            QFile f(QDir(folder.directory()).filePath(storedName));
            // ASSERT ends this helper and not the calling test, so after a failure the row is
            // missing too.
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("receipt");
        }
        exec(QStringLiteral("INSERT INTO transaction_attachments (transaction_id, file_name, stored_path) "
                            "VALUES (?, ?, ?)"),
            {id, QStringLiteral("receipt.pdf"), storedName});
    }
    QStringList storedOf(std::int64_t id)
    {
        QStringList out;
        Statement st = detail::prepare(db,
            QStringLiteral(
                "SELECT stored_path FROM transaction_attachments WHERE transaction_id = ? ORDER BY id"),
            {id});
        while (st.step())
            out.append(st.columnText(0));
        return out;
    }
    QStringList filesInFolder() { return QDir(folder.directory()).entryList(QDir::Files, QDir::Name); }
    AttachmentFolder folder;
};

TEST_F(PasteAttachmentsTest, CopiesTakeNumberedNamesBesideTheirSource)
{
    const std::int64_t row = addTx({.account = a});
    attach(row, QStringLiteral("receipt.pdf"));
    attach(row, QStringLiteral("missing.pdf"), false);
    const BatchOutcome first = pasteTransactions(db, {row}, b, &folder);
    // receipt.pdf is taken by the source, so the copy gets the first free number. missing.pdf has
    // no file behind it, and the copy gets no attachment row for it. The second paste finds (1)
    // taken and uses (2).
    EXPECT_EQ(storedOf(first.created[0]), QStringList {QStringLiteral("receipt (1).pdf")});
    const BatchOutcome second = pasteTransactions(db, {row}, b, &folder);
    EXPECT_EQ(storedOf(second.created[0]), QStringList {QStringLiteral("receipt (2).pdf")});
    // Without a folder the transaction is copied and its attachments are not.
    const BatchOutcome none = pasteTransactions(db, {row}, b);
    EXPECT_TRUE(storedOf(none.created[0]).isEmpty());
}

TEST_F(PasteAttachmentsTest, StoredNamesThatLeaveTheFolderAreNeverCopied)
{
    // The file really exists, so a copy is not skipped merely because there is nothing to read.
    QFile outside(file(QStringLiteral("secret.txt")));
    ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
    outside.write("secret");
    outside.close();
    const std::int64_t row = addTx({.account = a});
    // A relative path that climbs out of the folder, an absolute path, and the parent folder
    // itself. The transaction is still pasted, but none of these gives the copy a row or puts a
    // file in the folder.
    for (const QString &name :
        {QStringLiteral("../secret.txt"), file(QStringLiteral("secret.txt")), QStringLiteral("..")})
        attach(row, name, false);
    const BatchOutcome out = pasteTransactions(db, {row}, b, &folder);
    EXPECT_TRUE(storedOf(out.created[0]).isEmpty());
    EXPECT_TRUE(filesInFolder().isEmpty());
}

TEST_F(PasteAttachmentsTest, AFailedPasteRemovesTheFilesItCopied)
{
    const std::int64_t other = addAccount(QStringLiteral("Broker"), addPortfolio(QStringLiteral("P2")));
    const std::int64_t x = addTx({.account = a});
    const std::int64_t y = addTx({.account = a});
    // Given last to the paste, after the two rows that have files.
    const std::int64_t crossing
        = addTx({.account = a, .type = 3, .transferAccount = b, .transferAmount = QStringLiteral("1")});
    attach(x, QStringLiteral("x.pdf"));
    attach(y, QStringLiteral("y.pdf"));
    // The copy of the transfer would join two portfolios: the store refuses.
    exec(QStringLiteral("UPDATE accounts SET portfolio_id = (SELECT portfolio_id FROM accounts WHERE id = ?) "
                        "WHERE id = ?"),
        {other, b});
    const std::int64_t before = count(QStringLiteral("transactions"));
    EXPECT_THROW((void)pasteTransactions(db, {x, y, crossing}, b, &folder), StoreStateFailure);
    EXPECT_EQ(count(QStringLiteral("transactions")), before);
    // A rollback restores the tables but not the disk, so the paste has to delete its copied files
    // itself. Just the two source files may remain, with no numbered copies beside them.
    EXPECT_EQ(filesInFolder(), (QStringList {QStringLiteral("x.pdf"), QStringLiteral("y.pdf")}));
}

TEST_F(BatchTest, CategoryChangeGoesThroughTheSaveAndLeavesSplitRows)
{
    const std::int64_t food = addCategory(QStringLiteral("Food"));
    const std::int64_t plain = addTx({.account = a, .amount = QStringLiteral("-12")});
    const std::int64_t split = addTx({.account = a});
    addSplit(split, QStringLiteral("10"));
    const std::int64_t already = addTx({.account = a});
    exec(QStringLiteral("UPDATE transactions SET category_id = ? WHERE id = ?"), {food, already});
    const std::int64_t transfer
        = addTx({.account = a, .type = 3, .transferAccount = b, .transferAmount = QStringLiteral("10")});

    // The name is trimmed, so " Food " finds the existing category. The split transaction is left
    // because its categories belong to its lines, and the row that already has Food is unchanged.
    const BatchOutcome out
        = changeCategories(db, {plain, split, already, transfer}, QStringLiteral(" Food "), a);
    EXPECT_EQ(out.done, (QList<std::int64_t> {plain, transfer}));
    EXPECT_EQ(out.unchanged, QList<std::int64_t> {already});
    EXPECT_EQ(out.leftReason(split), BatchLeft::splitTransaction);
    EXPECT_EQ(transaction(plain).categoryId, food);
    // The change goes through the full save, which must not lose the sign of an expense.
    EXPECT_EQ(transaction(plain).amount, Decimal::parse("-12"));
    EXPECT_EQ(transaction(transfer).categoryId, food);

    // The user edits one row's amount and another's category: the undo keeps
    // the amount and leaves the re-categorised row.
    exec(QStringLiteral("UPDATE transactions SET amount = '99' WHERE id = ?"), {plain});
    exec(QStringLiteral("UPDATE transactions SET category_id = NULL WHERE id = ?"), {transfer});
    // The transfer's category was cleared by hand and no longer equals the batch's, so that row is
    // counted as left. An edited amount does not hold back the undo, which puts back the category
    // alone.
    EXPECT_EQ(out.undo(db), 1);
    EXPECT_EQ(transaction(plain).categoryId, std::nullopt);
    EXPECT_EQ(transaction(plain).amount, Decimal::parse("99"));
}

TEST_F(BatchTest, PayeeChanges)
{
    const std::int64_t shop = PayeeStore(db).getOrCreatePayee(QStringLiteral("Shop"));
    const std::int64_t x = addTx({.account = a});
    const std::int64_t transfer
        = addTx({.account = a, .type = 3, .transferAccount = b, .transferAmount = QStringLiteral("10")});
    // The spaces are trimmed, so the existing payee is used and no second one is made. A transfer
    // takes no payee and is left with that reason.
    const BatchOutcome out = changePayees(db, {x, transfer}, QStringLiteral("  Shop"), a);
    EXPECT_EQ(transaction(x).payeeId, shop);
    EXPECT_EQ(out.leftReason(transfer), BatchLeft::transferHasNoPayee);

    // A blank name clears the payee. x had one and is done; the new row had none and is unchanged.
    const BatchOutcome cleared = changePayees(db, {x, addTx({.account = a})}, QStringLiteral("   "), a);
    EXPECT_EQ(cleared.done, QList<std::int64_t> {x});
    EXPECT_EQ(cleared.unchanged.size(), 1);
    EXPECT_EQ(transaction(x).payeeId, std::nullopt);

    // Both ids below are split lines, so no row can take the payee. The count must stay the same:
    // a new payee may not be created for a batch that changes nothing.
    const std::int64_t payees = count(QStringLiteral("payees"));
    (void)changePayees(db, {-3, -4}, QStringLiteral("Brand new"), a);
    EXPECT_EQ(count(QStringLiteral("payees")), payees);
}

TEST_F(BatchTest, TagToggleAndClear)
{
    const std::int64_t tag = addTag(QStringLiteral("t"));
    const std::int64_t other = addTag(QStringLiteral("o"));
    const std::int64_t x = addTx({.account = a});
    const std::int64_t y = addTx({.account = a});
    const std::int64_t z = addTx({.account = a});
    tagRow(x, tag);
    tagRow(y, tag);
    tagRow(y, other);

    // While some row lacks the tag, toggling adds it to those without it, here z. Once all three
    // have it, as on the next call, toggling removes it from all.
    const BatchOutcome add = toggleTransactionTag(db, {x, y, z}, tag);
    EXPECT_EQ(add.done, QList<std::int64_t> {z});
    EXPECT_EQ(add.unchanged, (QList<std::int64_t> {x, y}));
    const BatchOutcome remove = toggleTransactionTag(db, {x, y, z}, tag);
    EXPECT_EQ(remove.done.size(), 3);
    EXPECT_EQ(tagsOfRow(y), QSet<std::int64_t> {other});

    // Changed again in between: the undo leaves that row.
    tagRow(x, other);
    // x had no tags after the removal and has one now, so it is left alone; y and z get the tag
    // back.
    EXPECT_EQ(remove.undo(db), 1);
    EXPECT_EQ(tagsOfRow(y), (QSet<std::int64_t> {tag, other}));
    EXPECT_EQ(tagsOfRow(x), QSet<std::int64_t> {other});

    const std::int64_t bare = addTx({.account = a});
    const BatchOutcome clear = clearTransactionTags(db, {y, bare});
    // A row without tags has nothing to clear and is reported as unchanged, not done.
    EXPECT_EQ(clear.unchanged, QList<std::int64_t> {bare});
    EXPECT_TRUE(tagsOfRow(y).isEmpty());
    EXPECT_EQ(clear.undo(db), 0);
    EXPECT_EQ(tagsOfRow(y), (QSet<std::int64_t> {tag, other}));

    // x holds just the other tag and bare holds none, so both receive this one.
    const BatchOutcome every = toggleTransactionTag(db, {x, bare}, tag, false);
    EXPECT_EQ(every.done.size(), 2);
}

} // namespace
