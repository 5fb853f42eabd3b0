// The register's watched read over a real document thread: after each kind
// of write its patched result is the one a whole read gives.
#include "tl_state/register_feed.h"

#include "tl_core/time/clock.h"
#include "tl_data_services/transaction_batch.h"
#include "tl_document/document_database.h"
#include "tl_document/document_database_calls.h"
#include "tl_schema/table_registry.h"
#include "tl_store/account_store.h"
#include "tl_store/app_database.h"
#include "tl_store/database_thread.h"
#include "tl_store/payee_store.h"
#include "tl_store/tag_store.h"
#include "tl_store/transaction_store.h"
#include "tl_testing/await.h"
#include "tl_testing/spin_until.h"
#include "tl_testing/task_result.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace tl {
namespace {

using test_support::await;
using test_support::spinUntil;

struct Ids {
    std::int64_t checking = 0;
    std::int64_t savings = 0;
    std::int64_t tagged = 0;
    std::int64_t parent = 0; // a savings withdrawal split partly into checking
    std::int64_t payee = 0;
    std::int64_t tag = 0;
};

// The parameter goes to the watched reader and to the whole read alike: when it is true,
// reconciled rows are hidden.
class RegisterFeedTest : public ::testing::TestWithParam<bool> {
protected:
    RegisterFeedTest()
    {
        ids = await(database.run([](db::AppDatabase &d) {
            Ids out;
            db::AccountStore accounts(d);
            out.checking = accounts.addAccount(Decimal(100), QStringLiteral("Checking"));
            out.savings = accounts.addAccount(Decimal(0), QStringLiteral("Savings"));
            out.payee = db::PayeeStore(d).getOrCreatePayee(QStringLiteral("Grocer"));
            out.tag = db::TagStore(d).addTag(QStringLiteral("Food"), 0x0000FF);
            db::TransactionStore store(d);
            // One row a day from 1 to 12 January, its amount the number of the day: deposits on
            // days 4, 8 and 12, reconciled rows on 3, 6, 9 and 12.
            for (int i = 1; i <= 12; ++i)
                store.addTransaction({.accountId = out.checking,
                    .date = QDate(2025, 1, i),
                    .type = i % 4 == 0 ? TransactionType::deposit : TransactionType::withdrawal,
                    .amount = Decimal(i),
                    .payeeId = out.payee,
                    .state = i % 3 == 0 ? TransactionState::reconciled : TransactionState::uncleared});
            out.tagged = store.addTransaction(
                {.accountId = out.checking, .date = QDate(2025, 1, 5), .amount = Decimal(7), .payeeId = out.payee});
            store.replaceTransactionTags(out.tagged, {out.tag});
            store.addTransaction({.accountId = out.savings,
                .date = QDate(2025, 1, 6),
                .type = TransactionType::transfer,
                .amount = Decimal(30),
                .transferAccountId = out.checking});
            // The row belongs to Savings and concerns Checking through one line alone, 20 of its
            // 50. A change to it must still reach Checking's register.
            out.parent = store.addTransaction(
                {.accountId = out.savings, .date = QDate(2025, 1, 8), .amount = Decimal(50)});
            store.replaceSplits(out.parent,
                {{.transferAccountId = out.checking, .amount = Decimal(20)}, {.amount = Decimal(30)}});
            return out;
        }));
        // Shared by the watch's closure and the tests, which ask it how many patches it has made.
        reader = std::make_shared<register_feed::ViewReader>(ids.checking, GetParam(), 0);
        watch = database.watchChanges<RegisterView>(
            {&db::TableRegistry::transactions, &db::TableRegistry::transactionSplits, &db::TableRegistry::payees,
                &db::TableRegistry::categories, &db::TableRegistry::accounts, &db::TableRegistry::tags,
                &db::TableRegistry::transactionTags, &db::TableRegistry::transactionAttachments},
            [r = reader](db::AppDatabase &d, const db::PendingChanges &pending) { return r->read(d, pending); },
            [this](AsyncValue<RegisterView> v) {
                // The comma keeps both under the if: a value without data changes neither latest
                // nor the count.
                if (const RegisterView *view = v.dataOrNull())
                    latest = *view, ++deliveries;
            });
        // The first read has to be in before a test writes: it fills latest and gives expectAfter
        // a count to start from. ASSERT cannot be used in a constructor.
        EXPECT_TRUE(spinUntil([&] { return deliveries == 1; }));
    }

    // Writes, waits for the watch, and compares it with a whole read.
    void expectAfter(const std::function<void(db::AppDatabase &)> &write, bool patched)
    {
        const int before = deliveries;
        // The reader works on the document thread, so its count is asked for there as well, and
        // before the write.
        const int patches = await(database.run([r = reader](db::AppDatabase &) { return r->patches(); }));
        // One transaction around the write lets its several changes reach the watch together, as
        // one patch.
        await(database.run([write](db::AppDatabase &d) { d.transaction([&] { write(d); }); }));
        ASSERT_TRUE(spinUntil([&] { return deliveries > before; }));
        const RegisterView whole = await(database.run([this](db::AppDatabase &d) {
            return register_feed::readView(d, ids.checking, GetParam(), 0);
        }));
        EXPECT_EQ(latest.data.rows, whole.data.rows);
        EXPECT_EQ(latest.data.summary, whole.data.summary);
        // Equal rows would not tell a patch from a whole read that gave the same answer, so the
        // count must rise by exactly one, or stay as it was where a whole read is due.
        EXPECT_EQ(await(database.run([r = reader](db::AppDatabase &) { return r->patches(); })),
            patches + (patched ? 1 : 0));
    }

    QTemporaryDir dir;
    ManualClock clock {QDateTime(QDate(2026, 12, 15), QTime(9, 0), Qt::LocalTime)};
    db::DatabaseThread thread {db::AppDatabase::forFile(dir.filePath(QStringLiteral("r.tldb")), clock)};
    ThreadDocumentDatabase database {thread};
    Ids ids;
    std::shared_ptr<register_feed::ViewReader> reader;
    std::unique_ptr<Subscription> watch;
    RegisterView latest;
    int deliveries = 0;
};

TEST_P(RegisterFeedTest, EachWriteOfSomeTransactionsIsPatchedToWhatAWholeReadGives)
{
    const Ids i = ids;
    // Taken from what the register shows, so the write hits a visible row also when reconciled
    // ones are hidden.
    const std::int64_t third = latest.data.rows.at(2).id;
    // A comment, an amount and a day: the row moves and the balances after it follow.
    expectAfter([third](db::AppDatabase &d) {
        db::TransactionStore store(d);
        const auto t = store.transactionsAmong({third}).first();
        store.updateTransaction(third,
            {.accountId = t.accountId, .date = QDate(2025, 1, 11), .amount = Decimal(40), .payeeId = t.payeeId,
                .comment = QStringLiteral("moved")});
    }, true);
    // Reconciled rows change the reconciled total and, when hidden, every balance.
    expectAfter([i](db::AppDatabase &d) {
        db::TransactionStore store(d);
        store.setTransactionState(i.tagged, TransactionState::reconciled);
    }, true);
    // A new tagged row, and a tag taken off.
    expectAfter([i](db::AppDatabase &d) {
        db::TransactionStore store(d);
        // Dated on the earliest day, so that the balances of the rows on later days have to
        // follow.
        const std::int64_t id = store.addTransaction({.accountId = i.checking, .date = QDate(2025, 1, 1),
            .type = TransactionType::deposit, .amount = Decimal(3)});
        store.replaceTransactionTags(id, {i.tag});
        store.replaceTransactionTags(i.tagged, {});
    }, true);
    // The other account's split line into this one changes, then its parent goes.
    expectAfter([i](db::AppDatabase &d) {
        // The line into Checking grows from 20 to 35 and the other shrinks from 30 to 15, so the
        // parent still comes to 50.
        db::TransactionStore(d).replaceSplits(i.parent,
            {{.transferAccountId = i.checking, .amount = Decimal(35)}, {.amount = Decimal(15)}});
    }, true);
    // The line has to leave Checking's rows with its parent, though the parent itself is a row of
    // Savings.
    expectAfter([i](db::AppDatabase &d) { (void)db::TransactionStore(d).trashTransactions({i.parent}); }, true);
    // A payee's new name may change any row: read whole.
    expectAfter([i](db::AppDatabase &d) { db::PayeeStore(d).renamePayee(i.payee, QStringLiteral("Market")); }, false);
    EXPECT_EQ(latest.data.rows.first().payee, QStringLiteral("Market"));
}

// Two thousand more rows, so that batches of hundreds, beyond what a change
// set used to name, still come to less than half the register.
class RegisterFeedBatchTest : public RegisterFeedTest {
protected:
    RegisterFeedBatchTest()
    {
        // The base constructor has already had its first delivery, so the count to wait past is
        // taken here.
        const int before = deliveries;
        many = await(database.run([i = ids](db::AppDatabase &d) {
            QList<std::int64_t> out;
            d.transaction([&] {
                db::TransactionStore store(d);
                // Twenty rows a day for a hundred days, from 1 February to 11 May 2025; every
                // fifth is a deposit and every third is reconciled.
                for (int n = 0; n < 2000; ++n)
                    out << store.addTransaction({.accountId = i.checking,
                        .date = QDate(2025, 2, 1).addDays(n / 20),
                        .type = n % 5 == 0 ? TransactionType::deposit : TransactionType::withdrawal,
                        .amount = Decimal(1 + n % 37),
                        .payeeId = i.payee,
                        .state = n % 3 == 0 ? TransactionState::reconciled : TransactionState::uncleared});
            });
            return out;
        }));
        EXPECT_TRUE(spinUntil([&] { return deliveries > before; }));
    }

    QList<std::int64_t> many;
};

TEST_P(RegisterFeedBatchTest, BatchesOfHundredsOfRowsArePatchedToWhatAWholeReadGives)
{
    const Ids i = ids;
    // Each batch is more than a change set used to name, and at most half the rows held.
    const QList<std::int64_t> first = many.mid(0, 600);
    // After the 600 rows of first come 700 here and the last 700 in late, so no row is in two of
    // the lists.
    const QList<std::int64_t> middle = many.mid(600, 700);
    const QList<std::int64_t> late = many.mid(1300);
    struct Case {
        const char *what;
        std::function<void(db::AppDatabase &)> write;
        bool patched = true;
    };
    // The cases run in this order on one document and build on each other: the restore needs the
    // delete, and the move back needs the move away. The lambdas refer to the test's locals, which
    // are still there because expectAfter awaits the write.
    const Case cases[] = {
        {"delete", [&](db::AppDatabase &d) { (void)db::deleteTransactions(d, first); }},
        {"restore", [&](db::AppDatabase &d) { (void)db::TransactionStore(d).restoreTransactions(first); }},
        {"paste", [&](db::AppDatabase &d) { (void)db::pasteTransactions(d, middle, i.checking, nullptr); }},
        {"move away", [&](db::AppDatabase &d) { (void)db::moveTransactions(d, late, i.savings, i.checking); }},
        // Reconciled rows among them: hidden ones come back.
        {"cleared", [&](db::AppDatabase &d) {
             (void)db::setTransactionStates(d, middle, TransactionState::cleared, i.checking);
         }},
        {"reconciled", [&](db::AppDatabase &d) {
             (void)db::setTransactionStates(d, first, TransactionState::reconciled, i.checking);
         }},
        {"earlier days", [&](db::AppDatabase &d) {
             db::TransactionStore store(d);
             // Takes rows 700 to 1299 of many and moves them back by 40 to 46 days, depending on
             // the id, so they land scattered among other rows. Withdrawals become deposits on the
             // way, which turns their effect on the balances round.
             for (const db::Transaction &t : store.transactionsAmong(middle.mid(100, 600)))
                 store.updateTransaction(t.id,
                     {.accountId = t.accountId, .date = t.date.addDays(-40 - int(t.id % 7)), .type = TransactionType::deposit,
                         .amount = t.amount, .payeeId = t.payeeId});
         }},
        {"move back", [&](db::AppDatabase &d) { (void)db::moveTransactions(d, late, i.checking, i.savings); }},
        // More than half of what the register holds: read whole.
        {"delete most", [&](db::AppDatabase &d) { (void)db::deleteTransactions(d, many); }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        expectAfter(c.write, c.patched);
    }
}

// Runs the tests twice, with reconciled rows shown and with them hidden.
INSTANTIATE_TEST_SUITE_P(HideReconciled, RegisterFeedTest, ::testing::Bool());
// The tests of a derived fixture form a suite of their own, which the line above does not run.
INSTANTIATE_TEST_SUITE_P(HideReconciled, RegisterFeedBatchTest, ::testing::Bool());

} // namespace
} // namespace tl
