// The reports' feed over a real document thread: after each kind of write
// it holds what a whole read gives, and a one-row edit copies one chunk.
#include "tl_state/report_feed.h"

#include "tl_sql/connection.h"
#include "tl_sql/statement.h"
#include "tl_state/ledger_reader.h"

#include "tl_core/time/clock.h"
#include "tl_document/document_database.h"
#include "tl_document/document_database_calls.h"
#include "tl_store/account_store.h"
#include "tl_store/app_database.h"
#include "tl_store/database_thread.h"
#include "tl_store/tag_store.h"
#include "tl_store/transaction_store.h"
#include "tl_testing/await.h"
#include "tl_testing/spin_until.h"

#include <QTemporaryDir>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace tl {
namespace {

using test_support::await;
using test_support::spinUntil;

class ReportFeedTest : public ::testing::Test {
protected:
    ReportFeedTest()
    {
        await(database.run([this](db::AppDatabase &d) {
            db::AccountStore accounts(d);
            checking = accounts.addAccount(Decimal(0), QStringLiteral("Checking"));
            savings = accounts.addAccount(Decimal(0), QStringLiteral("Savings"));
            tag = db::TagStore(d).addTag(QStringLiteral("Food"), 0x0000FF);
            db::TransactionStore store(d);
            d.transaction([&] {
                for (int i = 0; i < 600; ++i)
                    ids.push_back(store.addTransaction({.accountId = checking,
                        .date = QDate(2025, 1, 1).addDays(i % 90),
                        .amount = Decimal(1 + i % 7),
                        .comment = QStringLiteral("row %1").arg(i)}));
            });
            store.replaceSplits(
                ids[5], {{.transferAccountId = savings, .amount = Decimal(2)}, {.amount = Decimal(4)}});
            store.replaceTransactionTags(ids[7], {tag});
        }));
        watch = database.watchChanges<ReportFeedRows>(
            report_feed::FeedReader::tables(),
            [r = reader](
                db::AppDatabase &d, const db::PendingChanges &pending) { return r->read(d, pending); },
            [this](AsyncValue<ReportFeedRows> v) {
                if (const ReportFeedRows *rows = v.dataOrNull())
                    latest = *rows, ++deliveries;
            });
        EXPECT_TRUE(spinUntil([&] { return deliveries == 1; }));
    }

    // Writes, waits for the feed, and compares it with a whole read.
    void expectAfter(const std::function<void(db::AppDatabase &)> &write)
    {
        const int before = deliveries;
        await(database.run([write](db::AppDatabase &d) { d.transaction([&] { write(d); }); }));
        ASSERT_TRUE(spinUntil([&] { return deliveries > before; }));
        const ReportFeedRows whole
            = await(database.run([](db::AppDatabase &d) { return report_feed::readAll(d); }));
        EXPECT_EQ(latest.transactions, whole.transactions);
        EXPECT_EQ(latest.splits, whole.splits);
        EXPECT_EQ(latest.tags, whole.tags);
    }

    QTemporaryDir dir;
    ManualClock clock {QDateTime(QDate(2026, 12, 15), QTime(9, 0), Qt::LocalTime)};
    db::DatabaseThread thread {db::AppDatabase::forFile(dir.filePath(QStringLiteral("r.tldb")), clock)};
    ThreadDocumentDatabase database {thread};
    std::int64_t checking = 0, savings = 0, tag = 0;
    QList<std::int64_t> ids;
    std::shared_ptr<report_feed::FeedReader> reader = std::make_shared<report_feed::FeedReader>();
    std::unique_ptr<Subscription> watch;
    ReportFeedRows latest;
    int deliveries = 0;
};

TEST_F(ReportFeedTest, ReadsTheLiveRowsAndPatchesEachWrite)
{
    ASSERT_EQ(latest.transactions.size(), 600);
    EXPECT_EQ(latest.splits.size(), 2);
    EXPECT_EQ(latest.tags.size(), 1);
    const ReportFeedRows first = latest;

    // One row's memo: only its chunk is copied, the other lists are handed on as they were.
    expectAfter([&](db::AppDatabase &d) {
        db::TransactionStore store(d);
        const auto t = store.transactionsAmong({ids[400]}).first();
        store.updateTransaction(ids[400],
            {.accountId = t.accountId,
                .date = t.date,
                .amount = Decimal(9),
                .comment = QStringLiteral("edited")});
    });
    EXPECT_TRUE(latest.splits.isSharedWith(first.splits));
    EXPECT_TRUE(latest.tags.isSharedWith(first.tags));
    const auto &before = first.transactions.chunks();
    const auto &after = latest.transactions.chunks();
    ASSERT_EQ(before.size(), after.size());
    int copied = 0;
    for (qsizetype c = 0; c < before.size(); ++c)
        copied += before.at(c).isSharedWith(after.at(c)) ? 0 : 1;
    EXPECT_EQ(copied, 1);
    EXPECT_EQ(latest.transactions.at(400).comment, QStringLiteral("edited"));
    EXPECT_EQ(latest.transactions.at(400).amount, 9);

    // Lines, tags, a new row and one moved to the trash.
    expectAfter(
        [&](db::AppDatabase &d) { db::TransactionStore(d).replaceSplits(ids[5], {{.amount = Decimal(6)}}); });
    expectAfter([&](db::AppDatabase &d) {
        db::TransactionStore store(d);
        store.replaceTransactionTags(ids[7], {});
        store.replaceTransactionTags(ids[8], {tag});
    });
    expectAfter([&](db::AppDatabase &d) {
        db::TransactionStore store(d);
        store.addTransaction({.accountId = savings,
            .date = QDate(2025, 3, 1),
            .type = TransactionType::transfer,
            .amount = Decimal(5),
            .transferAccountId = checking});
        (void)store.trashTransactions({ids[0]});
    });
    EXPECT_EQ(latest.transactions.size(), 600);
    EXPECT_GE(await(database.run([r = reader](db::AppDatabase &) { return r->patches(); })), 5);
}

// The pages of the document's page cache in use, KiB.
int cacheUsedKiB(db::AppDatabase &d)
{
    int used = 0;
    int highwater = 0;
    sqlite3_db_status(d.connection().handle(), SQLITE_DBSTATUS_CACHE_USED, &used, &highwater, 0);
    return used / 1024;
}

TEST(FeedWholeReads, LeaveTheDocumentsPageCacheAsSmallAsTheyFoundIt)
{
    QTemporaryDir dir;
    ManualClock clock {QDateTime(QDate(2026, 12, 15), QTime(9, 0), Qt::LocalTime)};
    const QString path = dir.filePath(QStringLiteral("large.tldb"));
    {
        // Far more pages than the small cache of a whole read holds.
        auto d = db::AppDatabase::forFile(path, clock);
        const std::int64_t account = db::AccountStore(*d).addAccount(Decimal(0), QStringLiteral("Checking"));
        db::TransactionStore store(*d);
        d->transaction([&] {
            for (int i = 0; i < 1500; ++i)
                (void)store.addTransaction({.accountId = account,
                    .date = QDate(2025, 1, 1).addDays(i % 300),
                    .amount = Decimal(1 + i % 7),
                    .comment = QString(3000, QChar(u'a' + i % 26))});
        });
    }
    struct Case {
        const char *reader;
        std::function<void(db::AppDatabase &)> read;
    };
    const Case cases[] = {
        {"report feed", [](db::AppDatabase &d) { (void)report_feed::readAll(d); }},
        {"accounts ledger", [](db::AppDatabase &d) { (void)readAccountsLedger(d, std::nullopt, {}); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reader);
        auto d = db::AppDatabase::forFile(path, clock);
        (void)d->connection();
        const int before = cacheUsedKiB(*d);
        c.read(*d);
        EXPECT_LT(cacheUsedKiB(*d) - before, 2048);
        db::Statement size = d->connection().prepare("PRAGMA cache_size");
        ASSERT_TRUE(size.step());
        EXPECT_EQ(size.columnInt64(0), -64 * 1024) << "the cache's size comes back";
    }
}

// The feed holds every row of a document: a memo it meets again is not held twice.
TEST(FeedWholeReads, HoldOneCopyOfAMemoThatRepeats)
{
    QTemporaryDir dir;
    ManualClock clock {QDateTime(QDate(2026, 12, 15), QTime(9, 0), Qt::LocalTime)};
    auto d = db::AppDatabase::forFile(dir.filePath(QStringLiteral("memos.tldb")), clock);
    const std::int64_t account = db::AccountStore(*d).addAccount(Decimal(0), QStringLiteral("Checking"));
    db::TransactionStore store(*d);
    const QString memos[] = {QStringLiteral("Groceries"), QStringLiteral("Rent"), QStringLiteral("Groceries"),
        QString(), QStringLiteral("Groceries")};
    for (const QString &memo : memos) {
        const std::int64_t id = store.addTransaction(
            {.accountId = account, .date = QDate(2025, 1, 1), .amount = Decimal(3), .comment = memo});
        store.replaceSplits(id, {{.amount = Decimal(1), .comment = memo}, {.amount = Decimal(2)}});
    }

    const ReportFeedRows rows = report_feed::readAll(*d);
    ASSERT_EQ(rows.transactions.size(), 5);
    for (qsizetype i = 0; i < rows.transactions.size(); ++i)
        EXPECT_EQ(rows.transactions.at(i).comment, memos[i]);
    const auto &t = rows.transactions;
    EXPECT_EQ(t.at(0).comment.constData(), t.at(2).comment.constData());
    EXPECT_EQ(t.at(0).comment.constData(), t.at(4).comment.constData());
    EXPECT_NE(t.at(0).comment.constData(), t.at(1).comment.constData());
    QList<const QChar *> lineMemos;
    for (const reports::ReportSplit &line : rows.splits)
        if (line.comment == QLatin1String("Groceries"))
            lineMemos.push_back(line.comment.constData());
    ASSERT_EQ(lineMemos.size(), 3);
    EXPECT_EQ(lineMemos.count(lineMemos.front()), 3);
}

} // namespace
} // namespace tl
