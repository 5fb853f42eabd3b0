/*
 * Google Test cases that drive TransactionStore against a real SQLite document: adding, updating,
 * trashing and restoring transactions, replacing their split lines and tags, numbering them and
 * listing an account's rows. Most tests seed rows through the fixture's helpers or raw SQL, call
 * the store, then check both its answer and the stored columns. Three parameterized fixtures take
 * their inputs from tables of cases or a flag. The later fixtures install a hook that counts
 * reader opens and can refuse one, to compare reads done in parts with a single read. In those
 * tests the counter is reset, or a statement log opened, just before the read being judged, so
 * setup work is not counted.
 */
#include "entity_fixture.h"
#include "tl_core/message_ids.h"
#include "tl_l10n/app_localizations.h"
#include "tl_store/store_failure.h"
#include "tl_store/transaction_store.h"

#include <QThread>

#include <sqlite3.h>

#include <algorithm>
#include <stdexcept>

using namespace tl;
using namespace tl::db;

namespace {

class TransactionStoreTest : public EntityFixture {
protected:
    // Both amounts are 100 and the date is fixed, so callers vary the two accounts and edit the
    // rest on the returned draft. It carries no transfer state, which the update test relies on.
    NewTransaction transfer(std::int64_t from, std::int64_t to)
    {
        return NewTransaction {.accountId = from,
            .date = QDate(2025, 1, 2),
            .type = TransactionType::transfer,
            .amount = Decimal(100),
            .transferAccountId = to,
            .transferAmount = Decimal(100)};
    }
};

// The refused transfer is followed by one between two accounts of the same portfolio. That second
// half shows that the portfolio, and not some other part of the draft, caused the refusal.
TEST_F(TransactionStoreTest, TransferAcrossPortfoliosIsRefusedBeforeAnythingIsWritten)
{
    const auto a = addAccount(QStringLiteral("A"));
    const auto b = addAccount(QStringLiteral("B"), addPortfolio(QStringLiteral("Other")));
    TransactionStore store(db);
    try {
        (void)store.addTransaction(transfer(a, b));
        // FAIL returns from the test, so a store that accepts the transfer is reported here and
        // the row count below is not reached.
        FAIL() << "no refusal";
    } catch (const StoreStateFailure &e) {
        // The message is compared as well as the type, since another StoreStateFailure would
        // otherwise pass for the portfolio refusal.
        EXPECT_EQ(e.message(), msg::storeCrossPortfolioTransfer());
    }
    EXPECT_EQ(count(QStringLiteral("transactions")), 0);

    // C is added without naming a portfolio, as A was, so both land in the same one and the same
    // kind of draft is accepted.
    const auto c = addAccount(QStringLiteral("C"));
    const auto id = store.addTransaction(transfer(a, c));
    const Transaction row = transaction(id);
    EXPECT_EQ(row.transferAccountId, c);
    EXPECT_FALSE(row.transferState.has_value());
    // No uid was passed to addTransaction, so the 32 characters come from the store itself.
    EXPECT_EQ(row.uid->size(), 32);
}

// A uid passed as the second argument must be stored unchanged. The sample has the 32 characters
// that a generated uid has.
TEST_F(TransactionStoreTest, AddStoresAGivenUid)
{
    const auto a = addAccount(QStringLiteral("A"));
    const QString uid = QStringLiteral("0123456789abcdef0123456789abcdef");
    const auto id = TransactionStore(db).addTransaction(
        NewTransaction {.accountId = a, .date = QDate(2025, 1, 2), .amount = Decimal(5)}, uid);
    EXPECT_EQ(transaction(id).uid, uid);
}

// Both rows start as transfers in state 2. The first is updated as a transfer and keeps the 2,
// though the draft has no state to give. The second becomes a withdrawal, and its state must go
// with its transfer account.
TEST_F(TransactionStoreTest, UpdateKeepsTheTransferStateOnlyOfATransfer)
{
    const auto a = addAccount(QStringLiteral("A"));
    const auto b = addAccount(QStringLiteral("B"));
    TransactionStore store(db);
    const auto first = addTx({.account = a, .type = 3, .transferAccount = b, .transferState = 2});
    const auto second = addTx({.account = a, .type = 3, .transferAccount = b, .transferState = 2});
    store.updateTransaction(first, transfer(a, b));
    // Built from the same draft and then changed in type and account, so the two updates differ in
    // nothing but what makes a row a transfer.
    NewTransaction plain = transfer(a, b);
    plain.type = TransactionType::withdrawal;
    plain.transferAccountId.reset();
    store.updateTransaction(second, plain);
    EXPECT_EQ(transaction(first).transferState, 2);
    EXPECT_FALSE(transaction(second).transferState.has_value());
    // The fixture's rows carry an old stamp, so a greater value proves that the update wrote a new
    // one.
    EXPECT_GT(updatedSecs(QStringLiteral("transactions"), first), oldSecs());
}

// The two sides are stored in separate columns, state and transfer_state. Both start at 0, so a
// write to the wrong side shows up as a changed value.
TEST_F(TransactionStoreTest, SetStateWritesTheSidesAskedFor)
{
    const auto a = addAccount(QStringLiteral("A"));
    const auto id = addTx({.account = a,
        .type = 3,
        .transferAccount = addAccount(QStringLiteral("B")),
        .transferState = 0,
        .state = 0});
    TransactionStore store(db);
    store.setTransactionState(id, TransactionState::cleared, {.source = false, .transfer = true});
    EXPECT_EQ(transaction(id).state, 0);
    EXPECT_EQ(transaction(id).transferState, code(TransactionState::cleared));
    // With no sides argument the source side is written, which the first call had left at 0.
    store.setTransactionState(id, TransactionState::reconciled);
    EXPECT_EQ(transaction(id).state, code(TransactionState::reconciled));
}

// The trash's one stamp passes the newest stamp of the rows it takes, read
// with them, and not that of a row it leaves alone.
TEST_F(TransactionStoreTest, TrashStampPassesTheNewestStampOfTheRowsItTakes)
{
    const auto a = addAccount(QStringLiteral("A"));
    const std::int64_t older = addTx({.account = a});
    const std::int64_t newer = addTx({.account = a});
    // The investment transaction inserted below links to this row, and that link makes the trash
    // refuse it.
    const std::int64_t cash = addTx({.account = a});
    exec(QStringLiteral("INSERT INTO investments (symbol) VALUES ('X')"));
    // last_insert_rowid() is the investment inserted just before on this connection. An insert
    // placed between the two statements would link the wrong id.
    exec(QStringLiteral("INSERT INTO investment_transactions (investment_id, account_id, date, type, "
                        "linked_transaction_id) VALUES (last_insert_rowid(), %1, 1704103200, 0, %2)")
             .arg(a)
             .arg(cash));
    // Far past any clock of the test, so only the rows' own stamps can set it.
    const std::int64_t ahead = QDateTime::currentSecsSinceEpoch() + 1'000'000'000;
    exec(QStringLiteral("UPDATE transactions SET updated_at = ? WHERE id = ?"), {ahead, newer});
    // The refused row gets the highest stamp of the three. If it were counted, the batch would be
    // stamped ahead + 50,001 and not ahead + 1.
    exec(QStringLiteral("UPDATE transactions SET updated_at = ? WHERE id = ?"), {ahead + 50'000, cash});

    const TrashedTransactions gone = TransactionStore(db).trashTransactions({older, newer, cash});
    EXPECT_EQ(gone.done, (QList<std::int64_t> {older, newer}));
    // The older row's own stamp is far lower, yet it gets ahead + 1 too: the newest stamp among
    // the rows taken is ahead, and one second is added for the whole batch.
    EXPECT_EQ(transaction(older).deletedAt->toSecsSinceEpoch(), ahead + 1);
    EXPECT_EQ(transaction(newer).deletedAt->toSecsSinceEpoch(), ahead + 1);
    EXPECT_FALSE(transaction(cash).deletedAt.has_value());
}

// Four rows stand for four situations: live, in the trash, tied to an investment transaction, and
// trashed by an archive. One batch call each way must sort them into done, refused and notThere.
TEST_F(TransactionStoreTest, TrashAndRestoreOfManyNameWhatTheyLeft)
{
    const auto a = addAccount(QStringLiteral("A"));
    const std::int64_t live = addTx({.account = a});
    const std::int64_t trashed = addTx({.account = a});
    const std::int64_t cash = addTx({.account = a});
    const std::int64_t archived = addTx({.account = a});
    exec(QStringLiteral("INSERT INTO investments (symbol) VALUES ('X')"));
    exec(QStringLiteral("INSERT INTO investment_transactions (investment_id, account_id, date, type, "
                        "linked_transaction_id) VALUES (last_insert_rowid(), %1, 1704103200, 0, %2)")
             .arg(a)
             .arg(cash));
    exec(QStringLiteral("UPDATE transactions SET deleted_at = 5 WHERE id IN (%1, %2)")
             .arg(trashed)
             .arg(archived));
    TransactionStore store(db);
    // The archived row has the same deleted_at as the plainly trashed one. This mark is what makes
    // the restore below treat them differently.
    store.markRemovedByArchive({archived});

    // The batch holds an unknown id, 999, and names live twice. The repeat must be dropped: live
    // is listed once under done and does not come back as notThere after its first pass.
    const TrashedTransactions gone = store.trashTransactions({cash, live, 999, trashed, live});
    EXPECT_EQ(gone.done, QList<std::int64_t> {live});
    EXPECT_EQ(gone.refused, QList<std::int64_t> {cash});
    // A row already in the trash is reported like an id that does not exist, and the list follows
    // the order of the request.
    EXPECT_EQ(gone.notThere, (QList<std::int64_t> {999, trashed}));
    // One stamp for the batch, later than the rows' own; the trash leaves
    // updated_at as it was.
    EXPECT_GT(*transaction(live).deletedAt, oldStamp());
    EXPECT_EQ(transaction(live).updatedAt, oldStamp());
    // The rows trashed earlier keep their 5, so trashing them again does not restamp them.
    EXPECT_EQ(count(QStringLiteral("transactions WHERE deleted_at = 5")), 2);

    // The cash row was refused by the trash and is still live, so there is nothing to restore and
    // it counts as notThere, not as refused.
    const TrashedTransactions back = store.restoreTransactions({archived, live, cash, trashed});
    EXPECT_EQ(back.done, (QList<std::int64_t> {live, trashed}));
    EXPECT_EQ(back.refused, QList<std::int64_t> {archived});
    EXPECT_EQ(back.notThere, QList<std::int64_t> {cash});
    EXPECT_FALSE(transaction(live).deletedAt.has_value());
    // Restoring moves updated_at forward, while trashing left it alone.
    EXPECT_GT(*transaction(trashed).updatedAt, oldStamp());
    EXPECT_TRUE(transaction(archived).deletedAt.has_value());
    // The call for one row throws where the batch call lists the id under refused.
    EXPECT_THROW(store.restoreTransaction(archived), ArchivedTransactionRestoreRefusedFailure);
}

// Replacing with an empty list is a deletion, and it leaves a mark under the transaction's uid if
// there was a line to delete. Both transactions are given an empty list, but one never had a
// split.
TEST_F(TransactionStoreTest, EmptyingSplitLinesMarksOnlyATransactionThatHadSome)
{
    const auto a = addAccount(QStringLiteral("A"));
    const auto withLines = addTx({.account = a});
    const auto without = addTx({.account = a});
    addSplit(withLines, QStringLiteral("4"));
    TransactionStore store(db);

    store.replaceSplits(withLines, {});
    store.replaceSplits(without, {});

    EXPECT_EQ(count(QStringLiteral("transaction_splits")), 0);
    const auto marks = db.childrenClearedMarks();
    // An assertion and not an expectation, as the value read next means nothing unless there is
    // exactly one mark.
    ASSERT_EQ(marks.size(), 1);
    EXPECT_EQ(marks.value(*transaction(withLines).uid), std::set<QString>({QStringLiteral("s")}));
    EXPECT_GT(updatedSecs(QStringLiteral("transactions"), withLines), oldSecs());
    // The transaction without lines gets no mark but is stamped all the same.
    EXPECT_GT(updatedSecs(QStringLiteral("transactions"), without), oldSecs());
}

// Setting the same tag again must delete the old link and insert another, not keep the row. The
// count stays 1 while the uid changes, which tells a replacement from both an append and a no-op.
TEST_F(TransactionStoreTest, ReplacingChildrenAlwaysMakesNewRows)
{
    const auto a = addAccount(QStringLiteral("A"));
    const auto id = addTx({.account = a});
    const auto red = addTag(QStringLiteral("red"));
    TransactionStore store(db);
    store.replaceTransactionTags(id, {red});
    const auto firstUid = value(QStringLiteral("SELECT uid FROM transaction_tags"))->toText();
    store.replaceTransactionTags(id, {red});
    EXPECT_EQ(count(QStringLiteral("transaction_tags")), 1);
    EXPECT_NE(value(QStringLiteral("SELECT uid FROM transaction_tags"))->toText(), firstUid);
    EXPECT_EQ(store.tagIdsForTransaction(id), QList<std::int64_t>({red}));

    store.replaceSplits(id,
        {SplitDraft {.categoryId = addCategory(QStringLiteral("Food")),
            .amount = Decimal(7),
            .comment = QStringLiteral("lunch"),
            .f = QStringLiteral("x")}});
    const auto lines = store.splitsForTransaction(id);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0].amount, Decimal(7));
    EXPECT_EQ(lines[0].comment, QStringLiteral("lunch"));

    store.replaceTransactionTags(id, {});
    // Cleared tags are marked with "t", as cleared split lines are with "s", under the same
    // transaction uid.
    EXPECT_TRUE(db.childrenClearedMarks().value(*transaction(id).uid).count(QStringLiteral("t")));
}

struct NumberCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores as Google Test requires.
    const char *name;
    QStringList liveNumbers;
    // An empty string means that no number is offered.
    QString expected;
};

class NextNumberTest : public TransactionStoreTest, public ::testing::WithParamInterface<NumberCase> { };

// Besides the case's numbers there are two decoys: a trashed row numbered 500 and another
// account's transfer into A numbered 900. Counting either would give 501 or 901, which no case
// expects.
TEST_P(NextNumberTest, GivesTheNextAllDigitNumber)
{
    const auto a = addAccount(QStringLiteral("A"));
    const auto other = addAccount(QStringLiteral("B"));
    for (const QString &number : GetParam().liveNumbers)
        addTx({.account = a, .number = number});
    const auto trashed = addTx({.account = a, .number = QStringLiteral("500")});
    exec(QStringLiteral("UPDATE transactions SET deleted_at = 1 WHERE id = ?"), {trashed});
    // The row belongs to B and merely points at A, so its number is part of B's sequence.
    addTx({.account = other, .transferAccount = a, .number = QStringLiteral("900")});
    EXPECT_EQ(TransactionStore(db).nextNumberForAccount(a), GetParam().expected);
}

// In Mixed, "100A" is skipped and " 100 " is trimmed to 100, giving 101. Padding is not kept:
// "0007" gives "8". A lone zero offers nothing. The limit is the largest signed 64-bit integer:
// one below it still has a successor, the limit itself has none. In LongerThanTheLimit the
// oversized number blocks the answer, and the result is not 13 from the "12" beside it.
INSTANTIATE_TEST_SUITE_P(Numbers, NextNumberTest,
    ::testing::Values(
        NumberCase {"Mixed", {QStringLiteral("99"), QStringLiteral("100A"), QStringLiteral(" 100 ")},
            QStringLiteral("101")},
        NumberCase {"LeadingZeros", {QStringLiteral("0007")}, QStringLiteral("8")},
        NumberCase {"NoneNumeric", {QStringLiteral("12A"), QStringLiteral("-5"), QString()}, QString()},
        NumberCase {"OnlyZero", {QStringLiteral("0")}, QString()},
        NumberCase {"LargestBelowLimit", {QStringLiteral("9223372036854775806")},
            QStringLiteral("9223372036854775807")},
        NumberCase {"AtTheLimit", {QStringLiteral("9223372036854775807")}, QString()},
        NumberCase {"LongerThanTheLimit", {QStringLiteral("12"), QStringLiteral("99999999999999999999999")},
            QString()}),
    [](const auto &info) { return std::string(info.param.name); });

// The incoming transfer is written first but dated last, so a list in id order would put it first
// and fail. The two rows of 1 January then check the order within a day.
TEST_F(TransactionStoreTest, AccountListIncludesTransfersIntoTheAccount)
{
    const auto a = addAccount(QStringLiteral("A"));
    const auto b = addAccount(QStringLiteral("B"));
    const auto incoming = addTx({.account = b, .type = 3, .transferAccount = a, .date = QDate(2025, 2, 1)});
    const auto own = addTx({.account = a, .date = QDate(2025, 1, 1)});
    const auto trashed = addTx({.account = a});
    const auto sameDay = addTx({.account = a, .date = QDate(2025, 1, 1)});
    exec(QStringLiteral("UPDATE transactions SET deleted_at = 5 WHERE id = ?"), {trashed});

    TransactionStore store(db);
    QList<std::int64_t> ids;
    for (const Transaction &t : store.transactionsForAccount(a))
        ids.append(t.id);
    // By day, and in the order written within a day.
    EXPECT_EQ(ids, QList<std::int64_t>({own, sameDay, incoming}));
    // From 15 January on, the transfer of 1 February is the one row left.
    EXPECT_EQ(store.transactionsForAccount(a, QDate(2025, 1, 15)).size(), 1);
}

// The account list is compared with the full read of the same row, after the four fields that the
// list leaves out have been blanked in the full one.
TEST_F(TransactionStoreTest, AccountListReadsEveryColumnButTheUidAndImportIds)
{
    const auto a = addAccount(QStringLiteral("A"));
    const auto b = addAccount(QStringLiteral("B"));
    const auto id = addTx({.account = a, .type = 3, .transferAccount = b, .date = QDate(2025, 1, 1)});
    // The columns get values that differ from one another, so a field filled from its neighbour's
    // column makes the comparison fail.
    exec(QStringLiteral("UPDATE transactions SET number = '12', comment = 'c', transfer_number = '7', "
                        "transfer_amount = '4.5', transfer_state = 1, capture_uid = 'cap', "
                        "plaid_transaction_id = 'agg', fitid = 'fit', updated_at = 9 WHERE id = ?"),
        {id});

    TransactionStore store(db);
    const QList<Transaction> listed = store.transactionsForAccount(a);
    ASSERT_EQ(listed.size(), 1);
    Transaction whole = store.allTransactions().value(0);
    // Blanking the fields proves something only if the full read had filled them, so this must
    // hold first.
    ASSERT_TRUE(whole.uid && whole.fitid && whole.captureUid && whole.plaidTransactionId);
    whole.uid = {};
    whole.captureUid = {};
    whole.plaidTransactionId = {};
    whole.fitid = {};
    // The columns after the ones left unread still land in their fields.
    EXPECT_EQ(listed.front(), whole);
}

// An account's read meets each page once: the cache it fills holds little
// more than the tables' upper levels, as its pages would stay behind in the
// heap after it, beside rows built elsewhere.
TEST_F(TransactionStoreTest, AnAccountsReadFillsOnlyASmallCache)
{
    const auto a = addAccount(QStringLiteral("A"));
    db.transaction([&] {
        // About a page a row: some 2.4 MiB of them.
        for (int i = 0; i < 600; ++i)
            (void)addTx({.account = a, .comment = QString(3000, QChar(u'a' + i % 26))});
    });
    // Asks SQLite for the page cache memory this connection holds now. The final 0 leaves the
    // high-water mark as it is.
    const auto cacheUsedKiB = [&] {
        int used = 0;
        int highwater = 0;
        sqlite3_db_status(db.connection().handle(), SQLITE_DBSTATUS_CACHE_USED, &used, &highwater, 0);
        return used / 1024;
    };
    // A cache size cannot be negative, so -1 left standing shows that the callback was not run.
    int during = -1;
    // The cache is measured inside the callback, while the call is still under way. Measured after
    // it returns, the figure could miss what the read had held.
    const QList<QList<Transaction>> parts = TransactionStore(db).transactionPartsForAccount(
        a, nullptr, AccountReadSplit::whenSparse, [&] { during = cacheUsedKiB(); });
    ASSERT_EQ(parts.size(), 1);
    EXPECT_EQ(parts.front().size(), 600);
    EXPECT_GE(during, 0);
    // The rows take about 2,400 KiB, so a read that kept its pages would go far past 512.
    EXPECT_LT(during, 512);
}

// One parent has two split lines into A and one line with no transfer account. It is returned
// twice, once for each line into A, and the third line adds nothing.
TEST_F(TransactionStoreTest, IncomingTransferParentsRepeatPerLine)
{
    const auto a = addAccount(QStringLiteral("A"));
    const auto b = addAccount(QStringLiteral("B"));
    const auto parent = addTx({.account = b});
    addSplit(parent, QStringLiteral("3"), a);
    addSplit(parent, QStringLiteral("4"), a);
    addSplit(parent, QStringLiteral("5"));
    EXPECT_EQ(TransactionStore(db).incomingTransferParents(a).size(), 2);
}

// One proposed correction of a line stored as 25. The amount the caller claims to have read is
// kept apart from the new one, so that a stale read can be played.
struct FixCase {
    const char *name;
    QString asRead;
    QString corrected;
    bool transferLine;
    bool succeeds;
};

class SplitFixTest : public TransactionStoreTest, public ::testing::WithParamInterface<FixCase> { };

// Each case sends two fixes: a valid flip of 5 to -5, then the case's own. When the second is
// refused the first must not stay applied, so the batch is all or nothing.
TEST_P(SplitFixTest, OnlyASignFlipOfTheLineAsReadPasses)
{
    const auto a = addAccount(QStringLiteral("A"));
    const auto parent = addTx({.account = a});
    const auto untouched = addSplit(parent, QStringLiteral("5"));
    const auto line = addSplit(parent, QStringLiteral("25"),
        GetParam().transferLine ? std::optional<std::int64_t>(addAccount(QStringLiteral("B")))
                                : std::nullopt);
    const QList<SplitLineFix> fixes {
        {.splitId = untouched, .amountAsRead = Decimal(5), .correctedAmount = Decimal(-5)},
        {.splitId = line,
            .amountAsRead = Decimal::parse(GetParam().asRead),
            .correctedAmount = Decimal::parse(GetParam().corrected)}};
    TransactionStore store(db);
    if (GetParam().succeeds) {
        store.applySplitSignCorrection(fixes);
        // The raw column is read, so the stored text is checked and not just the parsed amount.
        EXPECT_EQ(
            value(QStringLiteral("SELECT amount FROM transaction_splits WHERE id = ?"), {line})->toText(),
            QStringLiteral("-25"));
        EXPECT_GT(updatedSecs(QStringLiteral("transactions"), parent), oldSecs());
        return;
    }
    try {
        store.applySplitSignCorrection(fixes);
        FAIL() << "no refusal";
    } catch (const StoreStateFailure &e) {
        EXPECT_EQ(e.message(), msg::storeSplitFixRefused());
        EXPECT_TRUE(e.detail().startsWith(QStringLiteral(
            "a split line correction may only flip the sign of a category line as it was read")));
    }
    // This line's fix was valid by itself and came first in the list. Still finding 5 here shows
    // that nothing was kept from the refused batch.
    EXPECT_EQ(
        value(QStringLiteral("SELECT amount FROM transaction_splits WHERE id = ?"), {untouched})->toText(),
        QStringLiteral("5"));
    EXPECT_EQ(updatedSecs(QStringLiteral("transactions"), parent), oldSecs());
}

// Flip reads "25.00" against a stored "25", so amounts are compared by value and not as text. The
// others break one condition each: -26 changes the size, the transfer line is not a category line,
// and 24 is not what the row holds.
INSTANTIATE_TEST_SUITE_P(Fixes, SplitFixTest,
    ::testing::Values(FixCase {"Flip", QStringLiteral("25.00"), QStringLiteral("-25"), false, true},
        FixCase {"MoreThanAFlip", QStringLiteral("25"), QStringLiteral("-26"), false, false},
        FixCase {"TransferLine", QStringLiteral("25"), QStringLiteral("-25"), true, false},
        FixCase {"ChangedSinceRead", QStringLiteral("24"), QStringLiteral("-24"), false, false}),
    [](const auto &info) { return std::string(info.param.name); });

// Blanks are cut from both ends while the one inside stays. Text made of spaces and a tab comes
// back as no value, not as an empty string.
TEST(NullIfBlank, TrimsAndGivesNoneForNothingLeft)
{
    EXPECT_EQ(TransactionStore::nullIfBlank(QStringLiteral("  a b ")), QStringLiteral("a b"));
    EXPECT_FALSE(TransactionStore::nullIfBlank(QStringLiteral(" \t ")).has_value());
}

} // namespace

namespace {

// An account's rows read in parts on readers of their own, against the same
// document read by one connection that never splits.
class AccountReadInPartsTest : public EntityFixture, public ::testing::WithParamInterface<bool> {
protected:
    // The base is built before opens and refusedPart, so the options may carry the pointer but the
    // hook must not run until this constructor is done.
    AccountReadInPartsTest()
        : EntityFixture(Keyed {.keyed = GetParam()}, partsEverywhere(this))
    {
    }
    // Every read splits, however small, and each reader's open is counted and
    // may be refused.
    static AppDatabaseOptions partsEverywhere(AccountReadInPartsTest *self)
    {
        AppDatabaseOptions options;
        options.splitReads.minPages = 0;
        options.splitReads.beforeReaderOpen = [self](int part) {
            // Counted before the refusal, so a reader that was turned away still shows that a
            // split was tried.
            ++self->opens;
            if (part == self->refusedPart)
                throw std::runtime_error("refused");
        };
        return options;
    }

    // Opens the same file a second time without the split options, and with the key if the
    // document has one. Being another connection, it sees committed rows only, so fill must have
    // finished first.
    std::unique_ptr<AppDatabase> singleReader()
    {
        auto other = GetParam()
            ? AppDatabase::forEncryptedFile(file(QStringLiteral("doc.tldb")), testKey(), m_now)
            : AppDatabase::forFile(file(QStringLiteral("doc.tldb")), m_now);
        other->open();
        return other;
    }

    // Rows of the account out of id order by day, transfers into it, rows of
    // another account, and some of its own in the trash.
    std::int64_t fill()
    {
        const auto a = addAccount(QStringLiteral("A"));
        const auto b = addAccount(QStringLiteral("B"));
        db.transaction([&] {
            for (int i = 0; i < 300; ++i) {
                // 37 and 90 share no factor, so the steps reach all 90 days and neighbouring ids
                // fall on days far apart.
                const QDate day = QDate(2025, 1, 1).addDays((i * 37) % 90);
                std::int64_t id = 0;
                // The order of these branches matters to the row counts: a multiple of both 7 and
                // 5, such as 35, becomes a transfer into A and not a plain row of B.
                if (i % 7 == 0)
                    id = addTx({.account = b,
                        .type = 3,
                        .transferAccount = a,
                        .transferAmount = QStringLiteral("4"),
                        .date = day});
                else if (i % 5 == 0)
                    id = addTx({.account = b, .date = day});
                else
                    id = addTx({.account = a,
                        .amount = QString::number(i),
                        .comment = QString::number(i),
                        .date = day});
                if (i % 11 == 0)
                    exec(QStringLiteral("UPDATE transactions SET deleted_at = 1 WHERE id = ?"), {id});
            }
        });
        return a;
    }

    // Turns rows into text so that a mismatch prints readably. A missing transfer account is shown
    // as 0.
    static QStringList shown(const QList<Transaction> &rows)
    {
        QStringList out;
        for (const Transaction &t : rows)
            out.append(QStringLiteral("%1 %2 %3 %4 %5")
                           .arg(t.id)
                           .arg(t.date.toString(Qt::ISODate), t.amount.toString(), t.comment)
                           .arg(t.transferAccountId.value_or(0)));
        return out;
    }

    // Reads of the account's rows on the document's connection that no part
    // bounds: the single read's.
    static int unboundedReads(const StatementLog &log)
    {
        int n = 0;
        for (const QString &sql : log.all())
            n += sql.contains(QStringLiteral("OR \"transfer_account_id\" = ?"))
                && !sql.contains(QStringLiteral("\"id\" <"));
        return n;
    }

    // Atomic, so the hook can count from whichever thread opens a reader.
    std::atomic<int> opens {0};
    // No part has the number -1, so nothing is refused until a test sets this.
    std::atomic<int> refusedPart {-1};
};

TEST_P(AccountReadInPartsTest, GivesExactlyTheSingleReadsRows)
{
    const auto a = fill();
    auto single = singleReader();
    // Once without a first day and once from 1 February, as the date limit must hold in the parts
    // too.
    for (const std::optional<QDate> firstDay :
        {std::optional<QDate>(), std::optional<QDate>(QDate(2025, 2, 1))}) {
        const QStringList expected = shown(TransactionStore(*single).transactionsForAccount(a, firstDay));
        opens = 0;
        const StatementLog log(db.connection().handle());
        EXPECT_EQ(shown(TransactionStore(db).transactionsForAccount(a, firstDay)), expected);
        EXPECT_GE(opens.load(), 1);
        // Together with the open count above, this shows that the parts supplied the rows and that
        // the document's connection did not repeat the whole read.
        EXPECT_EQ(unboundedReads(log), 0);
        if (!firstDay) {
            // 300 rows less B's plain ones (every 5th not 7th: 51) and the
            // trashed of the rest (every 11th of them: 23).
            EXPECT_EQ(expected.size(), 300 - 51 - 23);
        }
    }
}

// One reader fails to open, and the caller must still get the full list. Rows from parts that did
// open must not appear twice, which the exact comparison would reveal.
TEST_P(AccountReadInPartsTest, APartThatCannotOpenLeavesTheReadToTheDocumentsConnection)
{
    const auto a = fill();
    const QStringList expected = shown(TransactionStore(*singleReader()).transactionsForAccount(a));
    refusedPart = 1;
    int unreadable = 0;
    const StatementLog log(db.connection().handle());
    EXPECT_EQ(shown(TransactionStore(db).transactionsForAccount(a, std::nullopt, &unreadable)), expected);
    EXPECT_GE(opens.load(), 1);
    // The whole-account query on the document's own connection is the fallback. This also shows
    // that the text filter in unboundedReads still matches the query.
    EXPECT_GE(unboundedReads(log), 1);
    EXPECT_EQ(unreadable, 0);
}

// A separate reader could not see the row added in the open transaction, so the read must stay on
// this connection. That gives 226 rows from fill plus the new one, 227, with no reader opened.
TEST_P(AccountReadInPartsTest, InsideATransactionTheDocumentsConnectionReadsItsOwnWrites)
{
    const auto a = fill();
    opens = 0;
    const int rows = db.transaction([&] {
        (void)addTx({.account = a});
        return static_cast<int>(TransactionStore(db).transactionsForAccount(a).size());
    });
    EXPECT_EQ(rows, 300 - 51 - 23 + 1);
    EXPECT_EQ(opens.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(PlainAndKeyed, AccountReadInPartsTest, ::testing::Bool(),
    [](const auto &info) { return info.param ? std::string("Keyed") : std::string("Plain"); });

// A long account whose rows sit close together: only a read that asks for
// it goes in parts, and gives the single read's rows.
class LongAccountReadTest : public EntityFixture {
protected:
    LongAccountReadTest()
        : EntityFixture(longReads(this))
    {
    }
    static AppDatabaseOptions longReads(LongAccountReadTest *self)
    {
        AppDatabaseOptions options;
        // A read needs 100 rows before it may split, and a part is meant to hold 40. The low
        // figures let a few hundred rows reach both the short and the long case.
        options.splitReads.minRows = 100;
        options.splitReads.rowsPerPart = 40;
        options.splitReads.beforeReaderOpen = [self](int part) {
            ++self->opens;
            if (part == self->refusedPart)
                throw std::runtime_error("refused");
        };
        return options;
    }
    std::atomic<int> opens {0};
    std::atomic<int> refusedPart {-1};
};

// Size and requested mode are varied separately: a short account stays whole even with whenLong,
// and a long one stays whole with whenSparse.
TEST_F(LongAccountReadTest, OnlyTheReadThatAsksSplitsTheRowsAndGetsTheSameOnes)
{
    const auto a = addAccount(QStringLiteral("A"));
    const auto b = addAccount(QStringLiteral("B"));
    const auto fill = [&](int rows) {
        db.transaction([&] {
            for (int i = 0; i < rows; ++i)
                (void)addTx({.account = i % 9 == 0 ? b : a,
                    .amount = QString::number(i),
                    .comment = QString::number(i),
                    .date = QDate(2025, 1, 1).addDays((i * 13) % 40)});
        });
    };
    const auto ids = [](const QList<Transaction> &rows) {
        QList<std::int64_t> out;
        for (const Transaction &t : rows)
            out.append(t.id);
        return out;
    };
    struct Case {
        int rows; // in the document, about 8 in 9 of them A's
        AccountReadSplit split;
        bool inParts;
    };
    int written = 0;
    // At 80 rows A owns 71, below the minimum of 100. The next 120 start again at i = 0 and add
    // 106, so A has 177 and whenLong splits. The cases must stay in rising order of rows, because
    // just the difference is written.
    for (const Case c :
        {Case {80, AccountReadSplit::whenLong, false}, Case {80, AccountReadSplit::whenSparse, false},
            Case {200, AccountReadSplit::whenSparse, false}, Case {200, AccountReadSplit::whenLong, true}}) {
        fill(c.rows - written);
        written = c.rows;
        SCOPED_TRACE(c.rows);
        const QList<Transaction> whole = TransactionStore(db).transactionsForAccount(a);
        // Reset after the reference read, so that no reader it might open is counted for the case.
        opens = 0;
        const QList<Transaction> read
            = TransactionStore(db).transactionsForAccount(a, std::nullopt, nullptr, c.split);
        EXPECT_EQ(opens.load() > 0, c.inParts);
        EXPECT_EQ(ids(read), ids(whole));
    }
}

// The rows as the parts hold them are the joined read's, and the work given
// to run meanwhile runs once on the reading thread however the read went;
// what it throws comes out once every part has ended.
TEST_F(LongAccountReadTest, TheRowsInPartsAreTheJoinedReadsAndTheWorkMeanwhileRunsOnce)
{
    const auto a = addAccount(QStringLiteral("A"));
    db.transaction([&] {
        for (int i = 0; i < 240; ++i)
            (void)addTx({.account = a,
                .amount = QString::number(i),
                .comment = QString::number(i),
                .date = QDate(2025, 1, 1).addDays((i * 13) % 40)});
    });
    // Parts need not follow each other by day, so they are joined and sorted by date and then id,
    // the order of the joined list, before comparing.
    const auto byRegisterOrder = [](QList<QList<Transaction>> parts) {
        QStringList out;
        QList<Transaction> rows;
        for (const QList<Transaction> &part : parts)
            rows += part;
        std::sort(rows.begin(), rows.end(), [](const Transaction &x, const Transaction &y) {
            return x.date != y.date ? x.date < y.date : x.id < y.id;
        });
        for (const Transaction &t : rows)
            out.append(QStringLiteral("%1 %2 %3").arg(t.id).arg(t.amount.toString(), t.comment));
        return out;
    };
    QStringList whole;
    for (const Transaction &t : TransactionStore(db).transactionsForAccount(a))
        whole.append(QStringLiteral("%1 %2 %3").arg(t.id).arg(t.amount.toString(), t.comment));
    // Guards the reference itself: if it were short, parts missing the same rows would still
    // compare equal.
    ASSERT_EQ(whole.size(), 240);
    struct Case {
        const char *name;
        AccountReadSplit split;
        int refused;
        bool inParts;
    };
    // The last case refuses part 2 of a read that would otherwise split, so the result must come
    // back as a single part.
    for (const Case c : {Case {"one read", AccountReadSplit::whenSparse, -1, false},
             Case {"in parts", AccountReadSplit::whenLong, -1, true},
             Case {"a part refused", AccountReadSplit::whenLong, 2, false}}) {
        SCOPED_TRACE(c.name);
        refusedPart = c.refused;
        int ran = 0;
        const QThread *reader = nullptr;
        int unreadable = 0;
        const QList<QList<Transaction>> parts
            = TransactionStore(db).transactionPartsForAccount(a, &unreadable, c.split, [&] {
                  ++ran;
                  reader = QThread::currentThread();
                  // The document's connection is free for other reads meanwhile.
                  EXPECT_EQ(TransactionStore(db).transactionTags().size(), 0);
              });
        EXPECT_EQ(parts.size() > 1, c.inParts);
        EXPECT_EQ(byRegisterOrder(parts), whole);
        // In the refused case the rows are read again on the document's connection, and the work
        // must not be run a second time with them.
        EXPECT_EQ(ran, 1);
        EXPECT_EQ(reader, QThread::currentThread());
        EXPECT_EQ(unreadable, 0);
    }
    // The hook's refusal is also a std::runtime_error. With no part refused, the one caught below
    // can only be the one thrown by the work.
    refusedPart = -1;
    EXPECT_THROW((void)TransactionStore(db).transactionPartsForAccount(
                     a, nullptr, AccountReadSplit::whenLong, [] { throw std::runtime_error("meanwhile"); }),
        std::runtime_error);
}

} // namespace
