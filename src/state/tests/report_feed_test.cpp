// The reports' feed over a real document thread: after each kind of write
// it holds what a whole read gives, and a one-row edit copies one chunk. The
// home page's recent part of it holds what the whole feed has of its window
// and each account's newest rows outside, whatever the writes.
#include "tl_state/report_feed.h"

#include "tl_state/areas/reports/report_cells.h"

#include "tl_sql/connection.h"
#include "tl_sql/statement.h"
#include "tl_state/early_home_reads_internal.h"
#include "tl_state/ledger_reader.h"
#include "tl_state/transaction_scan_parts.h"

#include "tl_core/enums.h"
#include "tl_core/time/clock.h"
#include "tl_document/document_database.h"
#include "tl_document/document_database_calls.h"
#include "tl_store/account_store.h"
#include "tl_store/currency_store.h"
#include "tl_store/app_database.h"
#include "tl_store/database_thread.h"
#include "tl_store/investment_store.h"
#include "tl_store/tag_store.h"
#include "tl_store/transaction_store.h"
#include "tl_testing/await.h"
#include "tl_testing/spin_until.h"

#include <QFile>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <tuple>

namespace tl {
namespace {

using test_support::await;
using test_support::spinUntil;

// Sets up 600 rows on one account with a watch running over them. A test writes through
// expectAfter, which holds the watch's feed against a read from scratch.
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
                // The dates start again after 90 days, 1 January to 31 March 2025, so the order of
                // ids is not the order of days. The amounts run from 1 to 7.
                for (int i = 0; i < 600; ++i)
                    ids.push_back(store.addTransaction({.accountId = checking,
                        .date = QDate(2025, 1, 1).addDays(i % 90),
                        .amount = Decimal(1 + i % 7),
                        .comment = QStringLiteral("row %1").arg(i)}));
            });
            // Row 5 has the amount 1 + 5 % 7 = 6, which its lines of 2 and 4 make up.
            store.replaceSplits(
                ids[5], {{.transferAccountId = savings, .amount = Decimal(2)}, {.amount = Decimal(4)}});
            store.replaceTransactionTags(ids[7], {tag});
        }));
        watch = database.watchChanges<ReportFeedRows>(
            report_feed::FeedReader::tables(),
            [r = reader](
                db::AppDatabase &d, const db::PendingChanges &pending) { return r->read(d, pending); },
            [this](AsyncValue<ReportFeedRows> v) {
                // A value without data is passed over; the comma puts the count under the same if
                // as the copy.
                if (const ReportFeedRows *rows = v.dataOrNull())
                    latest = *rows, ++deliveries;
            });
        // Without this wait a write could come before the first whole read, and there would be
        // nothing yet to patch.
        EXPECT_TRUE(spinUntil([&] { return deliveries == 1; }));
    }

    // Writes, waits for the feed, and compares it with a whole read.
    void expectAfter(const std::function<void(db::AppDatabase &)> &write)
    {
        const int before = deliveries;
        // The write is one transaction, so that changes to several tables or rows are handed to
        // the reader together.
        await(database.run([write](db::AppDatabase &d) { d.transaction([&] { write(d); }); }));
        ASSERT_TRUE(spinUntil([&] { return deliveries > before; }));
        // Read without the reader and what it remembers, so a patch gone wrong cannot stand on
        // both sides of the comparison.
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
    // Held here as well as in the watch's closure, so that a test can ask for patches() on the
    // document thread.
    std::shared_ptr<report_feed::FeedReader> reader = std::make_shared<report_feed::FeedReader>();
    std::unique_ptr<Subscription> watch;
    ReportFeedRows latest;
    int deliveries = 0;
};

// A row is a trade's cash while a live buy, sale or reinvestment books it,
// read alike whole and by a patch of its row.
TEST_F(ReportFeedTest, MarksTheCashOfLiveTradesAlone)
{
    using T = InvestmentTransactionType;
    await(database.run([this](db::AppDatabase &d) {
        db::InvestmentStore store(d);
        db::InvestmentsCompanion security;
        security.symbol = QStringLiteral("XYZ");
        const std::int64_t held = store.addInvestment(security);
        // Books a trade of one unit whose cash is a transaction that is already there, given by
        // its id.
        const auto trade = [&](std::int64_t cash, T type) {
            db::InvestmentTransactionsCompanion t;
            t.investmentId = held;
            t.accountId = checking;
            t.date = QDate(2025, 1, 1);
            t.type = code(type);
            t.count = Decimal(1);
            t.price = Decimal(1);
            t.linkedTransactionId = std::optional<std::optional<std::int64_t>>(cash);
            return store.addInvestmentTransactionRaw(t);
        };
        trade(ids[10], T::buy);
        trade(ids[11], T::sell);
        trade(ids[12], T::reinvestLongTermCapitalGain);
        // A dividend is linked to its cash like the others, but is no buy, sale or reinvestment,
        // so row 13 must stay unmarked.
        trade(ids[13], T::dividend);
        const std::int64_t gone = trade(ids[14], T::buy);
        // The deletion mark leaves the trade and its link in place: row 14 has to go unmarked
        // although a buy still points to it.
        d.connection().exec(
            "UPDATE investment_transactions SET deleted_at = 1 WHERE id = " + std::to_string(gone));
    }));
    const auto cashOf = [](const ReportFeedRows &rows) {
        std::vector<std::int64_t> out;
        for (const reports::ReportTransaction &t : rows.transactions)
            if (t.tradeCash)
                out.push_back(t.id);
        return out;
    };
    const std::vector<std::int64_t> cash {ids[10], ids[11], ids[12]};
    EXPECT_EQ(cashOf(await(database.run([](db::AppDatabase &d) { return report_feed::readAll(d); }))), cash);
    // The edit changes comments alone, but it makes the feed read rows 10 to 14 again, and with
    // them their marks. BETWEEN covers just these five, because the fixture's loop added them one
    // after another.
    expectAfter([&](db::AppDatabase &d) {
        d.connection().exec("UPDATE transactions SET comment = 'traded' WHERE id BETWEEN "
            + std::to_string(ids[10]) + " AND " + std::to_string(ids[14]));
    });
    // Shows that the feed did patch, so that the marks checked next are not merely those of whole
    // reads.
    EXPECT_GT(await(database.run([r = reader](db::AppDatabase &) { return r->patches(); })), 0);
    EXPECT_EQ(cashOf(latest), cash);
}

TEST_F(ReportFeedTest, ReadsTheLiveRowsAndPatchesEachWrite)
{
    ASSERT_EQ(latest.transactions.size(), 600);
    EXPECT_EQ(latest.splits.size(), 2);
    EXPECT_EQ(latest.tags.size(), 1);
    // This copy shares its data with the first feed and keeps those chunks in being, to be
    // compared with the patched feed's below.
    const ReportFeedRows first = latest;

    // One row's memo: only its chunk is copied, the other lists are handed on as they were.
    expectAfter([&](db::AppDatabase &d) {
        db::TransactionStore store(d);
        const auto t = store.transactionsAmong({ids[400]}).first();
        // The amount goes from 1 + 400 % 7 = 2 to 9.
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
    // The chunks are compared pair by pair, which needs the same number of them on both sides.
    ASSERT_EQ(before.size(), after.size());
    int copied = 0;
    // A chunk still shared with the first feed was left alone; a chunk with data of its own was
    // copied for the edit, and counts.
    for (qsizetype c = 0; c < before.size(); ++c)
        copied += before.at(c).isSharedWith(after.at(c)) ? 0 : 1;
    EXPECT_EQ(copied, 1);
    // The edited row keeps its place in the list, so index 400 is still ids[400].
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
        // One row comes in and one goes to the trash within the same write, so the size checked
        // below is 600 + 1 - 1.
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
    // SQLite gives the memory its page cache uses in bytes, hence the division below. The final 0
    // asks for no reset of the high-water mark.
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
            // 1500 memos of 3000 ASCII letters come to about 4,400 KiB of text, more than twice
            // the growth allowed below. A reader that left its pages in the cache would therefore
            // fail.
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
        // Opened afresh for each reader, so that its cache holds nothing from the writing of the
        // rows or from the reader before.
        auto d = db::AppDatabase::forFile(path, clock);
        (void)d->connection();
        const int before = cacheUsedKiB(*d);
        c.read(*d);
        EXPECT_LT(cacheUsedKiB(*d) - before, 2048);
        // The size belongs to the connection and would stay small for later reads if the whole
        // read did not put it back. A negative value is in KiB: -64 * 1024 is 64 MiB.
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
    // The three equal memos have others between them, one of them empty, so it would not be enough
    // to compare a memo with the one just before it.
    const QString memos[] = {QStringLiteral("Groceries"), QStringLiteral("Rent"), QStringLiteral("Groceries"),
        QString(), QStringLiteral("Groceries")};
    for (const QString &memo : memos) {
        const std::int64_t id = store.addTransaction(
            {.accountId = account, .date = QDate(2025, 1, 1), .amount = Decimal(3), .comment = memo});
        // The row's memo stands on its first line again, while the second line has none, so there
        // are three lines with "Groceries" to look for.
        store.replaceSplits(id, {{.amount = Decimal(1), .comment = memo}, {.amount = Decimal(2)}});
    }

    const ReportFeedRows rows = report_feed::readAll(*d);
    ASSERT_EQ(rows.transactions.size(), 5);
    for (qsizetype i = 0; i < rows.transactions.size(); ++i)
        EXPECT_EQ(rows.transactions.at(i).comment, memos[i]);
    const auto &t = rows.transactions;
    // Equal text proves nothing here: equal data pointers mean that the strings share one buffer.
    EXPECT_EQ(t.at(0).comment.constData(), t.at(2).comment.constData());
    EXPECT_EQ(t.at(0).comment.constData(), t.at(4).comment.constData());
    EXPECT_NE(t.at(0).comment.constData(), t.at(1).comment.constData());
    QList<const QChar *> lineMemos;
    for (const reports::ReportSplit &line : rows.splits)
        if (line.comment == QLatin1String("Groceries"))
            lineMemos.push_back(line.comment.constData());
    // The next check calls front(), which needs a list that is not empty, so a wrong number ends
    // the test here.
    ASSERT_EQ(lineMemos.size(), 3);
    EXPECT_EQ(lineMemos.count(lineMemos.front()), 3);
}

// What a recent feed of `window` should hold, worked out from the whole feed.
struct RecentExpected {
    QList<reports::ReportTransaction> inside, outside;
    std::set<std::int64_t> lines; // of the transactions inside

    // Splits the whole feed's rows into those of the window and the rest, and keeps of the rest
    // the newest kRecentRows of each account. The reader under test has no part in it.
    RecentExpected(const ReportFeedRows &whole, const DateRange &window)
    {
        std::map<std::int64_t, QList<reports::ReportTransaction>> byAccount;
        for (const reports::ReportTransaction &t : whole.transactions) {
            if (window.contains(t.date)) {
                inside.push_back(t);
                continue;
            }
            // Rows in the window do not get this far, so they take none of the places among an
            // account's newest.
            byAccount[t.accountId].push_back(t);
            // A transfer counts among the rows of both its accounts, but once where the two are
            // the same.
            if (t.transferAccountId && *t.transferAccountId != t.accountId)
                byAccount[*t.transferAccountId].push_back(t);
        }
        // A set, because a transfer may be among the newest of both its accounts and is still
        // expected once.
        std::set<std::int64_t> ids;
        for (auto &[account, rows] : byAccount) {
            // Newest first; of two rows on the same day, the one with the higher id counts as
            // newer.
            std::sort(rows.begin(), rows.end(), [](const auto &a, const auto &b) {
                return a.date != b.date ? a.date > b.date : a.id > b.id;
            });
            // An account with fewer than kRecentRows rows outside the window gives what it has.
            for (qsizetype i = 0; i < std::min<qsizetype>(rows.size(), report_feed::kRecentRows); ++i)
                ids.insert(rows.at(i).id);
        }
        // The walk by account has lost the feed's order. Going through the whole feed again
        // restores it, which matters because expectIn compares the lists in order.
        for (const reports::ReportTransaction &t : whole.transactions)
            if (ids.contains(t.id))
                outside.push_back(t);
        std::set<std::int64_t> insideIds;
        for (const reports::ReportTransaction &t : inside)
            insideIds.insert(t.id);
        for (const reports::ReportSplit &line : whole.splits)
            if (insideIds.contains(line.transactionId))
                lines.insert(line.id);
    }

    void expectIn(const report_feed::RecentFeed &recent) const
    {
        // The feed keeps its rows in chunks, so they are laid out in one QList before they are
        // compared.
        EXPECT_EQ(QList<reports::ReportTransaction>(
                      recent.rows.transactions.begin(), recent.rows.transactions.end()),
            inside);
        EXPECT_EQ(recent.outside, outside);
        std::set<std::int64_t> insideIds, held;
        for (const reports::ReportTransaction &t : recent.rows.transactions)
            insideIds.insert(t.id);
        // The feed may hold lines of rows that are not in the window; these are passed over here
        // and are no failure. What must agree is the set of lines on the rows inside.
        for (const reports::ReportSplit &line : recent.rows.splits)
            if (insideIds.contains(line.transactionId))
                held.insert(line.id);
        EXPECT_EQ(held, lines);
        // This feed carries no tags, even where the whole feed has some.
        EXPECT_TRUE(recent.rows.tags.isEmpty());
    }
};

// Three accounts over the years around 15 December 2026, whose window runs
// from November 2025 to February 2027: Checking's rows reach from before it
// to after it, Savings has a few in it and more before, Old's are years
// before it, some of them transfers from Checking.
class RecentFeedTest : public ::testing::Test {
protected:
    RecentFeedTest()
    {
        await(database.run([this](db::AppDatabase &d) {
            db::AccountStore accounts(d);
            checking = accounts.addAccount(Decimal(0), QStringLiteral("Checking"));
            savings = accounts.addAccount(Decimal(0), QStringLiteral("Savings"));
            old = accounts.addAccount(Decimal(0), QStringLiteral("Old"));
            db::TransactionStore store(d);
            d.transaction([&] {
                // Given a second account the row is a transfer into it, otherwise a withdrawal.
                const auto add = [&](std::int64_t account, QDate day, int amount,
                                     std::optional<std::int64_t> to = std::nullopt) {
                    return store.addTransaction({.accountId = account,
                        .date = day,
                        .type = to ? TransactionType::transfer : TransactionType::withdrawal,
                        .amount = Decimal(amount),
                        .transferAccountId = to});
                };
                // Every third day from 1 January 2025 to 17 June 2027. Rows 102 to 262, 161 in
                // all, fall within the window, the others before or after it.
                for (int i = 0; i < 300; ++i)
                    checkingRows.push_back(add(checking, QDate(2025, 1, 1).addDays(i * 3), 1 + i % 9));
                // Rows 300 to 309 lie in January 2029, so Checking's newest rows outside the
                // window come after it and not before it.
                for (int i = 0; i < 10; ++i)
                    checkingRows.push_back(add(checking, QDate(2029, 1, 1).addDays(i), 50 + i));
                // These five are in the window. The twenty that follow are weekly, from 1 January
                // to 13 May 2024, and lie before it.
                for (int i = 0; i < 5; ++i)
                    savingsRows.push_back(add(savings, QDate(2026, 6, 1).addDays(i), 7));
                for (int i = 0; i < 20; ++i)
                    savingsRows.push_back(add(savings, QDate(2024, 1, 1).addDays(i * 7), 8));
                for (int i = 0; i < 30; ++i)
                    oldRows.push_back(add(old, QDate(2020, 1, 1).addDays(i * 5), 9));
                // These rows belong to Checking and are paid into Old on 1 to 4 June 2020. Old's
                // own rows end on 25 May, so the four transfers are its newest. In oldRows they
                // have the indexes 30 to 33.
                for (int i = 0; i < 4; ++i)
                    oldRows.push_back(add(checking, QDate(2020, 6, 1).addDays(i), 11, old));
            });
            // Lines on a row inside and on one before the window.
            store.replaceSplits(checkingRows[200], {{.amount = Decimal(2)}, {.amount = Decimal(3)}});
            store.replaceSplits(checkingRows[10], {{.amount = Decimal(4)}, {.amount = Decimal(5)}});
        }));
        watch = database.watchChanges<report_feed::RecentFeed>(
            report_feed::RecentReader::tables(),
            [r = reader](
                db::AppDatabase &d, const db::PendingChanges &pending) { return r->read(d, pending); },
            [this](AsyncValue<report_feed::RecentFeed> v) {
                if (const report_feed::RecentFeed *rows = v.dataOrNull())
                    latest = *rows, ++deliveries;
            });
        EXPECT_TRUE(spinUntil([&] { return deliveries == 1; }));
    }

    // Works out what the feed should hold from a whole read made now, so latest must already have
    // caught up with the last write.
    void expectWhole()
    {
        const ReportFeedRows whole
            = await(database.run([](db::AppDatabase &d) { return report_feed::readAll(d); }));
        RecentExpected(whole, window).expectIn(latest);
    }

    // Writes, waits for the recent feed, and compares it with the whole one.
    void expectAfter(const char *step, const std::function<void(db::TransactionStore &)> &write)
    {
        // The steps share the checks in expectWhole, so the trace is what tells which of them
        // failed.
        SCOPED_TRACE(step);
        const int before = deliveries;
        await(database.run([write](db::AppDatabase &d) {
            db::TransactionStore store(d);
            d.transaction([&] { write(store); });
        }));
        ASSERT_TRUE(spinUntil([&] { return deliveries > before; }));
        expectWhole();
    }

    // Gives a row another day. Its account, type, amount and receiving account are read from the
    // stored row and handed back, so a transfer stays a transfer.
    static void moveTo(db::TransactionStore &store, std::int64_t id, QDate day)
    {
        const auto t = store.transactionsAmong({id}).first();
        store.updateTransaction(id,
            {.accountId = t.accountId,
                .date = day,
                .type = fromCode<TransactionType>(int(t.type)),
                .amount = t.amount,
                .transferAccountId = t.transferAccountId});
    }

    QTemporaryDir dir;
    ManualClock clock {QDateTime(QDate(2026, 12, 15), QTime(9, 0), Qt::LocalTime)};
    db::DatabaseThread thread {db::AppDatabase::forFile(dir.filePath(QStringLiteral("r.tldb")), clock)};
    ThreadDocumentDatabase database {thread};
    // Has to be declared before the reader, which is built from it, and is made for the same day
    // that the clock shows.
    const DateRange window = report_feed::recentWindow(QDate(2026, 12, 15));
    std::int64_t checking = 0, savings = 0, old = 0;
    QList<std::int64_t> checkingRows, savingsRows, oldRows;
    std::shared_ptr<report_feed::RecentReader> reader = std::make_shared<report_feed::RecentReader>(window);
    std::unique_ptr<Subscription> watch;
    report_feed::RecentFeed latest;
    int deliveries = 0;
};

TEST_F(RecentFeedTest, HoldsTheWindowAndEachAccountsNewestOutsideItAfterEachWrite)
{
    EXPECT_EQ(window.start(), QDate(2025, 11, 1));
    EXPECT_EQ(window.end(), QDate(2027, 2, 28));
    EXPECT_TRUE(latest.covers(report_feed::homeDays(QDate(2026, 12, 30))));
    EXPECT_FALSE(latest.covers(report_feed::homeDays(QDate(2026, 12, 31))))
        << "the local day may be in the next year, with its year's budgets";
    expectWhole();
    // The 161 rows of Checking and the 5 of Savings make 166.
    EXPECT_GT(latest.rows.transactions.size(), 150);
    EXPECT_LT(latest.rows.transactions.size(), 250);

    // An edit inside patches the window and leaves the rows outside as they were.
    const QList<reports::ReportTransaction> outside = latest.outside;
    // Row 250 goes from 21 January 2027 to 1 December 2026, both within the window.
    expectAfter("a row inside",
        [&](db::TransactionStore &store) { moveTo(store, checkingRows[250], QDate(2026, 12, 1)); });
    // Sharing shows that the list was handed on as it was, and not built again with equal
    // contents.
    EXPECT_TRUE(latest.outside.isSharedWith(outside));
    // Row 10 stood at 31 January 2025, before the window. Its two lines were not expected until
    // now and have to come in together with it.
    expectAfter("a row with lines into the window",
        [&](db::TransactionStore &store) { moveTo(store, checkingRows[10], QDate(2026, 11, 2)); });
    // Row 260 leaves 20 February 2027 for a day past the rows of 2029, and so becomes Checking's
    // newest outside the window.
    expectAfter("a row out of the window, after it",
        [&](db::TransactionStore &store) { moveTo(store, checkingRows[260], QDate(2030, 1, 1)); });
    // Row 200 was in August 2026. Its lines are no longer expected once it has left, and in 2019
    // it is older than Checking's other rows.
    expectAfter("a row with lines out of the window, before it",
        [&](db::TransactionStore &store) { moveTo(store, checkingRows[200], QDate(2019, 1, 1)); });
    // Row 29 is the last of Old's own rows and row 33 a transfer from Checking. With both gone,
    // older rows may have to move up among Old's newest, and Checking's rows outside change as
    // well.
    expectAfter("Old's newest to the trash", [&](db::TransactionStore &store) {
        (void)store.trashTransactions({oldRows[29], oldRows[33]});
    });
    // The added row of 2018 is older than the others of Savings, while the restored row 33 goes
    // back to the head of Old's newest. Both happen in one write.
    expectAfter("an older row of Savings and one back from the trash", [&](db::TransactionStore &store) {
        (void)store.addTransaction({.accountId = savings, .date = QDate(2018, 1, 1), .amount = Decimal(1)});
        (void)store.restoreTransactions({oldRows[33]});
    });
    // Six writes came before this, so at most one of them may go without a patch.
    EXPECT_GE(await(database.run([r = reader](db::AppDatabase &) { return r->patches(); })), 5);
}

TEST(RecentFeedCells, AReportOpenedAfterHomeReadsEveryRowAndEditsReachBoth)
{
    QTemporaryDir dir;
    ManualClock clock {QDateTime(QDate(2026, 12, 15), QTime(9, 0), Qt::LocalTime)};
    db::DatabaseThread thread {db::AppDatabase::forFile(dir.filePath(QStringLiteral("c.tldb")), clock)};
    ThreadDocumentDatabase database {thread};
    const auto [account, oldRow, newRow] = await(database.run([](db::AppDatabase &d) {
        const std::int64_t a = db::AccountStore(d).addAccount(Decimal(0), QStringLiteral("Checking"));
        db::TransactionStore store(d);
        std::int64_t first = 0, last = 0;
        d.transaction([&] {
            // One row a week from 1 January 2020 to 25 August 2027. Of the 400, 69 fall within the
            // window, well under the limit of 120 checked below.
            for (int i = 0; i < 400; ++i) {
                last = store.addTransaction(
                    {.accountId = a, .date = QDate(2020, 1, 1).addDays(i * 7), .amount = Decimal(1)});
                // Zero stands for no id yet, so the first id is taken once and then kept.
                first = first ? first : last;
            }
        });
        return std::tuple(a, first, last);
    }));
    // The init-capture makes a plain variable of the structured binding, which the inner lambda
    // can then copy along with the other values.
    const auto setAmount = [&, account = account](std::int64_t id, QDate day, int amount) {
        await(database.run([=](db::AppDatabase &d) {
            db::TransactionStore(d).updateTransaction(
                id, {.accountId = account, .date = day, .amount = Decimal(amount)});
        }));
    };
    // Takes the whole feed's chunked rows and a plain list alike. nullopt means that the row is
    // not there, which an amount of zero could not tell.
    const auto amountIn = [](const auto &rows, std::int64_t id) {
        for (const reports::ReportTransaction &t : rows)
            if (t.id == id)
                return std::optional(t.amount);
        return std::optional<Decimal>();
    };

    SettableCell<DocumentDatabase *> open {&database};
    ReportCells cells(open);
    cells.coverRecentDays(QDate(2026, 12, 15));
    // The lease is kept in a variable to the end of the test, as is the report's below, so that
    // both feeds are still held while the edits go on.
    const auto home = cells.recentFeed().lease();
    ASSERT_TRUE(spinUntil([&] { return cells.recentFeed().item().has_value(); }));
    EXPECT_FALSE(cells.feed().isBuilt()) << "home alone reads no more than its window";
    const qsizetype inWindow = cells.recentFeed().item()->rows.transactions.size();
    EXPECT_GT(inWindow, 0);
    EXPECT_LT(inWindow, 120);

    // Written while only the window is read, then the whole feed opened.
    const QDate oldDay = QDate(2020, 1, 1);
    // The whole feed is not built yet, so it gets no notice of this write as a change: its first
    // read has to find the 5 in the document.
    setAmount(oldRow, oldDay, 5);
    const auto report = cells.feed().lease();
    ASSERT_TRUE(spinUntil([&] { return cells.feed().item().has_value(); }));
    const ReportFeedRows whole
        = await(database.run([](db::AppDatabase &d) { return report_feed::readAll(d); }));
    EXPECT_EQ(cells.feed().item()->transactions.size(), 400);
    EXPECT_EQ(cells.feed().item()->transactions, whole.transactions);
    EXPECT_EQ(amountIn(cells.feed().item()->transactions, oldRow), Decimal(5));

    // With both read, an edit of the newest row, after the window, reaches both.
    const QDate newDay = cells.feed().item()->transactions.at(399).date;
    // At 25 August 2027 the row lies after the window's end, so the recent feed can hold it only
    // among the newest outside.
    ASSERT_EQ(amountIn(cells.recentFeed().item()->rows.transactions, newRow), std::nullopt);
    setAmount(newRow, newDay, 7);
    // The two feeds are delivered separately, so the wait goes on until both show the edit. The
    // recent item is tested before it is looked into.
    EXPECT_TRUE(spinUntil([&] {
        const auto recent = cells.recentFeed().item();
        return amountIn(cells.feed().item()->transactions, newRow) == Decimal(7) && recent
            && amountIn(recent->outside, newRow) == Decimal(7);
    }));

    // A day the window does not cover reads it again; one it covers does not.
    const report_feed::RecentFeed before = *cells.recentFeed().item();
    // The window made for the 15th also covers the days that home needs on the 20th, so the item
    // stays equal to the one before.
    cells.coverRecentDays(QDate(2026, 12, 20));
    EXPECT_EQ(cells.recentFeed().item(), before);
    // The window held ends on 28 February 2027, one day earlier, so a new one has to be read.
    cells.coverRecentDays(QDate(2027, 3, 1));
    ASSERT_TRUE(spinUntil([&] {
        const auto now = cells.recentFeed().item();
        return now && now->covers(report_feed::homeDays(QDate(2027, 3, 1)));
    }));
}

// 240 transactions of three accounts from years before a window around
// 2026-12-15 to years after it: deposits, withdrawals, transfers (one way
// into another currency), imported ones, amounts of many places, transfer
// lines, and one in the trash. Gives the checking account and the trashed
// transaction.
struct MixedIds {
    std::int64_t checking = 0;
    std::int64_t trashed = 0;
};

MixedIds writeMixedTransactions(const QString &path, Clock &clock)
{
    std::int64_t checking = 0, trashed = 0;
    // Closed when the function returns, so that callers can copy the file or open it again.
    auto d = db::AppDatabase::forFile(path, clock);
    const std::int64_t euro = db::CurrencyStore(*d).findOrCreateCurrency(QStringLiteral("EUR"));
    db::AccountStore accounts(*d);
    checking = accounts.addAccount(Decimal(100), QStringLiteral("Checking"));
    const std::int64_t savings = accounts.addAccount(Decimal(0), QStringLiteral("Savings"));
    const std::int64_t abroad
        = accounts.addAccount(Decimal(5), QStringLiteral("Abroad"), {.currencyId = euro});
    db::TransactionStore store(*d);
    d->transaction([&] {
        for (int i = 0; i < 240; ++i) {
            // Six kinds take turns: 0 is a deposit, 1 a transfer, 2 an imported withdrawal, 3 a
            // plain one, 4 one from Abroad and 5 one with nine decimal places.
            const int kind = i % 6;
            // Years before the window to years after it, a few days apart.
            const QDate day = QDate(2023, 1, 1).addDays(i * 9);
            // The transfers take turns as well: rows 1, 13 and 25 go to Abroad, rows 7, 19 and 31
            // to Savings, and so on, with a transfer amount set apart from the amount.
            const std::int64_t id = store.addTransaction({.accountId = kind == 4 ? abroad : checking,
                .date = day,
                .type = kind == 0 ? TransactionType::deposit
                    : kind == 1   ? TransactionType::transfer
                                  : TransactionType::withdrawal,
                // Now and then more places than a plain amount has.
                .amount = kind == 5 ? Decimal::parse("0.123456789") : Decimal(1 + i % 13),
                .comment = i % 3 == 0 ? QStringLiteral("Weekly") : QString(),
                .state = kind == 2 ? TransactionState::imported : TransactionState::uncleared,
                .transferAccountId = kind == 1 ? std::optional(i % 12 == 1 ? abroad : savings) : std::nullopt,
                .transferAmount = kind == 1 ? std::optional(Decimal(2 + i % 5)) : std::nullopt});
            // Holds for rows 3, 43, 83, 123, 163 and 203, which get two lines apiece, the first of
            // them into Savings.
            if (i % 40 == 3)
                store.replaceSplits(
                    id, {{.transferAccountId = savings, .amount = Decimal(1)}, {.amount = Decimal(2)}});
            // Row 100 is a withdrawal from Abroad on 19 June 2025, before the window. It is
            // trashed after the transaction has added the rows.
            if (i == 100)
                trashed = id;
        }
    });
    store.deleteTransaction(trashed);
    return {checking, trashed};
}

// A pass over every transaction may go in parts side by side, each on a
// connection of its own: the ledger and the recent feed it gives are those of
// one pass, and so is what the ledger patches from after a write, also when a
// part's connection fails to open.
TEST(TransactionScanParts, GiveWhatOnePassGives)
{
    QTemporaryDir dir;
    ManualClock clock {QDateTime(QDate(2026, 12, 15), QTime(9, 0), Qt::LocalTime)};
    const QString path = dir.filePath(QStringLiteral("parts.tldb"));
    const DateRange window = report_feed::recentWindow(QDate(2026, 12, 15));
    const MixedIds ids = writeMixedTransactions(path, clock);
    const std::int64_t checking = ids.checking, trashed = ids.trashed;
    // Takes the database as an argument, so the same two reads serve the plain database here and
    // the document thread below.
    const auto readBoth = [&](db::AppDatabase &d) {
        return std::pair(readAccountsLedger(d, std::nullopt, {}), report_feed::readRecent(d, window));
    };
    // Taken before the part size is lowered, as the measure for the reads in parts. The database
    // closes with the lambda, which leaves the file ready to be copied.
    const auto [ledger, recent] = [&] {
        auto d = db::AppDatabase::forFile(path, clock);
        return readBoth(*d);
    }();
    // A comparison of empty feeds would prove nothing, so both the window and the rows outside it
    // must have some.
    ASSERT_GT(recent.rows.transactions.size(), 20);
    ASSERT_FALSE(recent.outside.isEmpty());

    // At 50 rows a part, the 240 rows are enough for several parts. The setting is static and
    // would outlast this test, which is why the last line sets 20'000.
    TransactionScanParts::setRowsPerPart(50);
    struct Case {
        const char *parts;
        int failing; // the part whose connection fails to open; 0: none
    };
    for (const Case c : {Case {"side by side", 0}, Case {"a part that fails", 2}}) {
        SCOPED_TRACE(c.parts);
        // Each case on a copy of its own: the first writes.
        const QString copy = dir.filePath(QStringLiteral("%1.tldb").arg(c.failing));
        ASSERT_TRUE(QFile::copy(path, copy));
        // Atomic, because parts that open side by side may call the hook from more than one
        // thread.
        std::atomic<int> readers = 0;
        db::AppDatabaseOptions options;
        // Counts a reader before it may throw, so the failing part 2 is in the count although it
        // never opens. The results below must not show the failure.
        options.splitReads.beforeReaderOpen = [&](int part) {
            ++readers;
            if (part == c.failing)
                throw std::runtime_error("no reader");
        };
        // The hook refers to readers and c, which are declared before the thread and therefore
        // outlive it.
        db::DatabaseThread thread {db::AppDatabase::forFile(copy, clock, std::move(options))};
        ThreadDocumentDatabase database {thread};
        const auto [split, splitRecent] = await(database.run(readBoth));
        // Two reads, the ledger and the recent feed, with at least two readers each.
        EXPECT_GE(readers.load(), 2 * 2) << "each read in parts";
        EXPECT_EQ(split, ledger);
        EXPECT_EQ(QList<reports::ReportTransaction>(
                      splitRecent.rows.transactions.begin(), splitRecent.rows.transactions.end()),
            QList<reports::ReportTransaction>(recent.rows.transactions.begin(), recent.rows.transactions.end()));
        EXPECT_EQ(splitRecent.outside, recent.outside);
        // A memo that repeats is held once, whichever parts its rows were read in.
        QSet<const QChar *> weekly;
        // Collects the addresses of the buffers and not the texts: a single address shows that
        // equal memos from different parts were brought together.
        for (const reports::ReportTransaction &t : splitRecent.rows.transactions)
            if (t.comment == QLatin1String("Weekly"))
                weekly.insert(t.comment.constData());
        EXPECT_EQ(weekly.size(), 1);

        // A watch's first read in parts, then a write it patches.
        const auto reader = std::make_shared<LedgerReader>(std::nullopt, NumberMarks {});
        AccountsLedger latest;
        int deliveries = 0;
        const auto watch = database.watchChanges<AccountsLedger>(
            LedgerReader::tables(),
            [reader](db::AppDatabase &d, const db::PendingChanges &pending) { return reader->read(d, pending); },
            [&](AsyncValue<AccountsLedger> v) {
                if (const AccountsLedger *l = v.dataOrNull())
                    latest = *l, ++deliveries;
            });
        ASSERT_TRUE(spinUntil([&] { return deliveries == 1; }));
        // The new row and the one back from the trash share a transaction, so they make one
        // delivery, the second, and one patch.
        await(database.run([&](db::AppDatabase &d) {
            db::TransactionStore store(d);
            d.transaction([&] {
                (void)store.addTransaction({.accountId = checking,
                    .date = QDate(2026, 12, 1),
                    .type = TransactionType::deposit,
                    .amount = Decimal(7)});
                store.restoreTransaction(trashed);
            });
        }));
        ASSERT_TRUE(spinUntil([&] { return deliveries == 2; }));
        // A first read put together from parts has to leave the reader everything a patch starts
        // from; otherwise it would read whole again and the count would stay at 0.
        EXPECT_EQ(await(database.run([reader](db::AppDatabase &) { return reader->patches(); })), 1);
        EXPECT_EQ(latest,
            await(database.run([](db::AppDatabase &d) { return readAccountsLedger(d, std::nullopt, {}); })));
    }
    TransactionScanParts::setRowsPerPart(20'000);
}

// The home page's two long first reads may begin on readers of their own
// while the open still checks the document: the first whole read of the
// ledger and of the recent feed then takes what they found, which is what it
// would have read itself; after a commit in between it reads again and shows
// the commit.
TEST(EarlyHomeReads, GiveWhatTheFirstReadsGiveUnlessACommitCameBetween)
{
    QTemporaryDir dir;
    ManualClock clock {QDateTime(QDate(2026, 12, 15), QTime(9, 0), Qt::LocalTime)};
    const QString path = dir.filePath(QStringLiteral("early.tldb"));
    const DateRange window = report_feed::recentWindow(QDate(2026, 12, 15));
    const std::int64_t checking = writeMixedTransactions(path, clock).checking;
    const auto readBoth = [&](db::AppDatabase &d) {
        return std::pair(readAccountsLedger(d, std::nullopt, {}), report_feed::readRecent(d, window));
    };
    const auto rowsOf = [](const report_feed::RecentFeed &f) {
        return QList<reports::ReportTransaction>(f.rows.transactions.begin(), f.rows.transactions.end());
    };

    TransactionScanParts::setRowsPerPart(50);
    for (const bool commitBetween : {false, true}) {
        SCOPED_TRACE(commitBetween ? "a commit between" : "nothing between");
        const QString copy = dir.filePath(QStringLiteral("%1.tldb").arg(int(commitBetween)));
        ASSERT_TRUE(QFile::copy(path, copy));
        std::atomic<int> readers = 0;
        db::AppDatabaseOptions options;
        options.splitReads.beforeReaderOpen = [&](int) { ++readers; };
        auto d = db::AppDatabase::forFile(copy, clock, std::move(options));
        const int workers = TransactionScanParts(*d).workers();
        // With a single worker, 2 * (workers - 1) is 0, and the count of readers below could not
        // tell a second read from results that were taken.
        ASSERT_GT(workers, 1);
        startEarlyHomeReads(*d, QDate(2026, 12, 15));
        EarlyHomeReads *early = EarlyHomeReads::of(*d);
        ASSERT_NE(early, nullptr);
        // The row falls within the window, with an amount no other row has, so a feed that took
        // the early result would be found out by the comparison below.
        if (commitBetween)
            (void)db::TransactionStore(*d).addTransaction(
                {.accountId = checking, .date = QDate(2026, 12, 14), .amount = Decimal(1000)});
        const auto [ledger, recent] = readBoth(*d);
        // A future is no longer valid once its result has been taken or dropped. Both are used up
        // in either round, also when the commit has made them stale.
        EXPECT_FALSE(early->ledger.valid());
        EXPECT_FALSE(early->feed.valid());
        // The recent list's count, once ended, on the same terms.
        ASSERT_TRUE(early->count.valid());
        // The two reads above leave the count alone, and it may still be running. The wait makes
        // sure that it has ended when it is asked for.
        early->count.wait();
        const std::optional<qint64> count = takeEarlyTransactionCount(*d);
        EXPECT_FALSE(early->count.valid());
        const qint64 live = [&] {
            db::Statement s
                = d->connection().prepare("SELECT COUNT(*) FROM transactions WHERE deleted_at IS NULL");
            return s.step() ? s.columnInt64(0) : -1;
        }();
        // The commit added a live row, so the early count would be one short: none is given rather
        // than a wrong one.
        EXPECT_EQ(count, commitBetween ? std::nullopt : std::optional<qint64>(live));

        // What a document opened afresh reads, at the same commit.
        d->close();
        // Opened without options and without early reads, so it reads for itself and its readers
        // do not enter the count.
        const auto [whole, wholeRecent] = [&] {
            auto fresh = db::AppDatabase::forFile(copy, clock);
            return readBoth(*fresh);
        }();
        EXPECT_EQ(ledger, whole);
        EXPECT_EQ(rowsOf(recent), rowsOf(wholeRecent));
        EXPECT_EQ(recent.outside, wholeRecent.outside);
        // The witness and each pass's workers; read again, the readers once more each.
        const int earlyReaders = 1 + 2 * workers;
        // With 4 workers the early readers are 1 + 2 * 4 = 9. After a commit each of the two
        // passes opens 4 - 1 = 3 more, which makes 15.
        EXPECT_EQ(readers.load(), commitBetween ? earlyReaders + 2 * (workers - 1) : earlyReaders);
    }
    TransactionScanParts::setRowsPerPart(20'000);
}

// The start may begin the same passes over the file it was handed before
// the file is opened: the open takes them, and the first reads take what
// they found, only while the file's witness says nothing has changed it and
// they are for the same day; otherwise the open reads on its own, and what
// the page gets is the same either way.
TEST(EarlyHomeReads, TheStartsPassesAreTakenOnlyWhileTheFileHolds)
{
    QTemporaryDir dir;
    ManualClock clock {QDateTime(QDate(2026, 12, 15), QTime(9, 0), Qt::LocalTime)};
    const QString path = dir.filePath(QStringLiteral("launch.tldb"));
    const QDate today(2026, 12, 15);
    const DateRange window = report_feed::recentWindow(today);
    (void)writeMixedTransactions(path, clock);
    const auto readBoth = [&](db::AppDatabase &d) {
        return std::pair(readAccountsLedger(d, std::nullopt, {}), report_feed::readRecent(d, window));
    };
    const auto rowsOf = [](const report_feed::RecentFeed &f) {
        return QList<reports::ReportTransaction>(f.rows.transactions.begin(), f.rows.transactions.end());
    };
    // What a plain open reads. The cases below do not write to the file, so this one answer serves
    // them all.
    const auto [whole, wholeRecent] = [&] {
        auto fresh = db::AppDatabase::forFile(path, clock);
        return readBoth(*fresh);
    }();

    struct Case {
        const char *name;
        // The answers of the three callbacks: witnessed and sameFile are given to the passes begun
        // before the open, holds to the open when it asks whether the file is still the same.
        bool witnessed, sameFile, holds;
        QDate begunFor;
        bool taken;
    };
    // The first case has everything in order. Each of the others changes one answer or the day,
    // and that alone is enough for the passes to be refused.
    const Case cases[] = {
        {"nothing changed", true, true, true, today, true},
        {"a commit since the witness read", true, true, false, today, false},
        {"no witness", false, true, true, today, false},
        {"the path names another file", true, false, true, today, false},
        {"begun for another day", true, true, true, today.addYears(-1), false},
    };
    TransactionScanParts::setRowsPerPart(50);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<db::EarlyReads> begun = startLaunchHomeReads(
            path, c.begunFor, [&c] { return c.witnessed; }, [&c] { return c.sameFile; });
        // Something is handed back in every case, also without a witness; whether it can be used
        // is settled at the open.
        ASSERT_NE(begun, nullptr);
        std::atomic<int> readers = 0;
        db::AppDatabaseOptions options;
        options.splitReads.beforeReaderOpen = [&](int) { ++readers; };
        auto d = db::AppDatabase::forFile(path, clock, std::move(options));
        const int workers = TransactionScanParts(*d).workers();
        ASSERT_GT(workers, 1);
        int asked = 0;
        // The passes are moved into the call and belong to it from here on, whether it takes them
        // or starts its own.
        startOrTakeEarlyHomeReads(*d, today, std::move(begun), [&] {
            ++asked;
            return c.holds;
        });
        ASSERT_NE(EarlyHomeReads::of(*d), nullptr);
        const auto [ledger, recent] = readBoth(*d);
        EXPECT_EQ(ledger, whole);
        EXPECT_EQ(rowsOf(recent), rowsOf(wholeRecent));
        EXPECT_EQ(recent.outside, wholeRecent.outside);
        // Taken: only the open's own witness, asked about once it has read.
        // Otherwise the open's passes, each worker on a reader.
        const bool passesBegun = c.witnessed && c.sameFile;
        // The open asks only about passes that were begun on the same file, with a witness and for
        // today. So the question is put once in the first two cases and not at all in the other
        // three.
        const bool askedFirst = passesBegun && c.begunFor == today;
        EXPECT_EQ(asked, askedFirst ? 1 : 0);
        // With 4 workers, passes that are taken leave 1 reader, the open's witness. After a commit
        // it is 1 + 1 + 2 * 4 = 10, as the witness is asked in vain before the open reads on its
        // own. Where nothing was asked it is 0 + 1 + 8 = 9.
        EXPECT_EQ(readers.load(), c.taken ? 1 : (askedFirst ? 1 : 0) + 1 + 2 * workers);
    }
    TransactionScanParts::setRowsPerPart(20'000);
}

} // namespace
} // namespace tl
