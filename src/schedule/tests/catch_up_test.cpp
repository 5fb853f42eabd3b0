// The catch-up and its holds over a temporary document, through the
// document's session as the application runs it, with time and the backup
// in the test's hands.
#include "tl_document/document_database_calls.h"
#include "tl_schedule/schedule_catch_up.h"
#include "tl_schedule/scheduled_amount.h"

#include "tl_core/time/clock.h"
#include "tl_document/document_session.h"
#include "tl_schema/companions.h"
#include "tl_schema/select.h"
#include "tl_schema/table_classes.h"
#include "tl_schema/table_registry.h"
#include "tl_sql/connection.h"
#include "tl_store/app_database.h"
#include "tl_store/new_transaction.h"
#include "tl_store/store_access.h"
#include "tl_testing/await.h"
#include "tl_testing/spin_until.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tl::schedule {
namespace {

using test_support::await;

// Left at its defaults, a schedule is three payments behind the fixture's clock of 5 June 2025: 10
// March, 10 April and 10 May. Tests name only the fields they change, and designated initializers
// must follow the declaration order, so a reordered field breaks their calls.
struct Sched {
    QString amount = QStringLiteral("50");
    TransactionType type = TransactionType::withdrawal;
    FrequencyType frequency = FrequencyType::oneMonth;
    QDate anchor = QDate(2025, 3, 10);
    // Posting starts from this date, while the anchor sets the day of the month. A test that moves
    // only this date to 10 May stays on the chain of the 10th and owes one payment.
    QDate next = QDate(2025, 3, 10);
    bool automatic = true;
    // Tests that set a formula also set the amount to 0, so a booked or reported amount can't come
    // from the stored one by accident.
    std::optional<QString> formula = std::nullopt;
    std::optional<std::int64_t> transferTo = std::nullopt;
    std::optional<std::int64_t> category = std::nullopt;
    std::optional<QString> uid = std::nullopt;
};

// A fresh document per use, its rows put in straight before the session opens.
struct CatchUpDocument {
    // Creates the file, seeds it and closes it again, so that whatever opens it next starts from
    // what is on disk. The members below, with the directory and the clock, are already built when
    // this body runs.
    CatchUpDocument()
    {
        auto database = db::AppDatabase::forFile(path(), clock);
        database->ensureSeeded();
        checking = addAccount(*database, QStringLiteral("Checking"));
        database->close();
    }
    // Closing a session is asynchronous. Waiting here lets it finish while the temporary directory
    // still exists, since the members are destroyed only after this body.
    ~CatchUpDocument()
    {
        if (session) {
            auto closing = session->close();
            EXPECT_TRUE(test_support::spinUntil([&] { return closing.isReady(); }));
        }
    }
    QString path() const { return QDir(dir.path()).filePath(QStringLiteral("Doc.tldb")); }
    // Static and given its database, so it serves both the constructor's short-lived handle and
    // the one from direct(). A trashed account is an ordinary row with a deletion time, and the
    // returned id can still be used as a transfer target.
    static std::int64_t addAccount(db::AppDatabase &database, const QString &name, bool trashed = false)
    {
        db::AccountsCompanion c;
        c.name = name;
        if (trashed)
            c.deletedAt = QDateTime(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC);
        return database.tables().accounts().insert(c);
    }
    // Rows are put in before the session opens, straight into the file.
    db::AppDatabase &direct()
    {
        // Opened on first use and then shared by the calls that follow, until openSession() closes
        // it. All rows have to be in by then: a later call would open a new handle beside the
        // session.
        if (!m_direct)
            m_direct = db::AppDatabase::forFile(path(), clock);
        return *m_direct;
    }
    void openSession()
    {
        // The direct handle is closed before the session opens the same file, so the two never
        // have it open together.
        if (m_direct) {
            m_direct->close();
            m_direct.reset();
        }
        session = std::make_shared<document::DocumentSession>(db::AppDatabase::forFile(path(), clock), clock);
    }
    // Books the schedule on the checking account and returns its row id. Call it before run(),
    // because it writes through direct().
    std::int64_t addSchedule(const Sched &s)
    {
        db::ScheduledTransactionsCompanion c;
        c.accountId = checking;
        c.type = code(s.type);
        c.amount = Decimal::parse(s.amount);
        c.frequencyCode = code(s.frequency);
        c.anchorDate = s.anchor;
        c.nextDate = s.next;
        c.automatic = s.automatic;
        c.amountExpression = db::detail::present(s.formula);
        c.transferAccountId = db::detail::present(s.transferTo);
        c.categoryId = db::detail::present(s.category);
        // Without a uid the companion's field stays unset and the insert decides what is stored.
        // The holds test therefore writes its NULL by SQL afterwards.
        if (s.uid)
            c.uid = *s.uid;
        return direct().tables().scheduledTransactions().insert(c);
    }
    // Opens the session, runs one catch-up to its end and returns its result. The marks reach
    // heldScheduleIds() through the heldIds callback; with no argument the lookup is empty. Only
    // after this call can booked() and scheduleNow() be used, as they read through the handle
    // opened here.
    ScheduleCatchUpResult run(MarkedLookup marked = {})
    {
        openSession();
        ScheduleCatchUp catchUp({.session = session,
            .backup = [this]() -> QCoro::Task<bool> {
                ++backups;
                // Counts what is already booked at the moment the backup is asked for. A 0 shows
                // that the backup came first, while the initial -1 means it was never asked for.
                backupPostedBefore = transactionsIn(*m_peek);
                co_return backupAnswer;
            },
            .isCurrent = [] { return true; },
            .heldIds
            = [marked](db::AppDatabase &d,
                  const QList<db::ScheduledTransaction> &list) { return heldScheduleIds(d, list, marked); },
            .waitUntilSettled = []() -> QCoro::Task<bool> { co_return true; },
            .clock = clock});
        // Must be set before the catch-up runs, since the backup callback dereferences it. It is a
        // second handle on the same file, so the checks read what was really written and not what
        // the session holds.
        m_peek = db::AppDatabase::forFile(path(), clock);
        return await(catchUp.run(1));
    }
    static int transactionsIn(db::AppDatabase &d)
    {
        return int(db::selectRows(d.tables().transactions()).size());
    }
    // Booked transactions as (date, amount), in booking order.
    QList<std::pair<QDate, Decimal>> booked()
    {
        QList<std::pair<QDate, Decimal>> rows;
        // Sorting by row id gives the order of booking, which the dates alone can't show. The sign
        // is dropped so that a withdrawal compares with the schedule's positive amount.
        for (const db::Transaction &t :
            db::selectRows(m_peek->tables().transactions(), QStringLiteral("ORDER BY id")))
            rows.append({t.date, t.amount.abs()});
        return rows;
    }
    // Reads the row afresh on each call, so it shows where the catch-up left the schedule. The id
    // must exist, because first() needs a list that isn't empty.
    db::ScheduledTransaction scheduleNow(std::int64_t id)
    {
        return db::selectRows(m_peek->tables().scheduledTransactions(), QStringLiteral("WHERE id = ?"), {id})
            .first();
    }

    QTemporaryDir dir;
    // Every count of due payments rests on this day. A monthly schedule on the 10th is owed up to
    // 10 May and moves on to 10 June; a daily one is owed up to and including 5 June.
    ManualClock clock {QDateTime(QDate(2025, 6, 5), QTime(12, 0), Qt::UTC)};
    std::shared_ptr<document::DocumentSession> session;
    std::int64_t checking = 0;
    int backups = 0;
    int backupPostedBefore = -1;
    bool backupAnswer = true;

    // Both handles are declared last and so are destroyed first, before the clock they were given
    // and the directory that holds their file.
    std::unique_ptr<db::AppDatabase> m_direct;
    std::unique_ptr<db::AppDatabase> m_peek;
};

// Inheriting the document lets a test body call addSchedule() and run() directly. A test that
// needs several documents builds its own CatchUpDocument objects as well.
class CatchUpTest : public ::testing::Test, protected CatchUpDocument { };

Decimal dec(const char *text)
{
    return Decimal::parse(std::string_view(text));
}

TEST_F(CatchUpTest, PostsEveryOverdueOccurrenceOldestFirstAndMovesTheScheduleOn)
{
    // Owes 10 March, 10 April and 10 May. With the single payment of the next schedule, that makes
    // the four expected below.
    const auto monthly = addSchedule({});
    const auto sameDay = addSchedule(
        {.amount = QStringLiteral("7"), .anchor = QDate(2025, 5, 10), .next = QDate(2025, 5, 10)});
    (void)addSchedule({.next = QDate(2025, 3, 1), .automatic = false});
    (void)addSchedule({.amount = QStringLiteral("0"), .next = QDate(2025, 3, 1)}); // books nothing: not tried
    // A transfer into a trashed account is passed over without a word: it is neither posted nor
    // listed in notPosted, like the manual schedule and the one with a zero amount.
    const auto trash = addAccount(direct(), QStringLiteral("Old"), true);
    (void)addSchedule({.type = TransactionType::transfer, .next = QDate(2025, 3, 1), .transferTo = trash});

    const ScheduleCatchUpResult result = run();
    EXPECT_EQ(result.outcome, ScheduleCatchUpOutcome::posted);
    EXPECT_EQ(result.postedCount, 4);
    EXPECT_TRUE(result.notPosted.isEmpty());
    // Four due payments are far below the number that calls for a backup, so the callback is never
    // reached.
    EXPECT_EQ(backups, 0);
    // On one day the lower schedule id goes first.
    EXPECT_EQ(booked(),
        (QList<std::pair<QDate, Decimal>> {{QDate(2025, 3, 10), dec("50")}, {QDate(2025, 4, 10), dec("50")},
            {QDate(2025, 5, 10), dec("50")}, {QDate(2025, 5, 10), dec("7")}}));
    // The new next date is the first occurrence after today: 10 May was posted, and 10 June is
    // still ahead of 5 June.
    EXPECT_EQ(scheduleNow(monthly).nextDate, QDate(2025, 6, 10));
    EXPECT_EQ(scheduleNow(sameDay).nextDate, QDate(2025, 6, 10));
}

TEST_F(CatchUpTest, MoreThanTwentyFiveDueTakeTheBackupFirstAndNoBackupPostsNothing)
{
    struct Case {
        int due;
        bool answer;
        int backups;
        ScheduleCatchUpOutcome outcome;
        int posted;
    };
    // The limit lies between 25 and 26. The third case refuses the backup, which has to stop the
    // whole run and not just the payments above the limit.
    for (const Case c : {Case {25, true, 0, ScheduleCatchUpOutcome::posted, 25},
             Case {26, true, 1, ScheduleCatchUpOutcome::posted, 26},
             Case {26, false, 1, ScheduleCatchUpOutcome::noBackup, 0}}) {
        // A document of its own for each case, or the postings of one case would count in the
        // next.
        CatchUpDocument fresh;
        fresh.backupAnswer = c.answer;
        // Today is itself a due day, hence the 1. For 25 due the first day is 5 June minus 24
        // days, 12 May: 20 days in May and 5 in June.
        const QDate first = QDate(2025, 6, 5).addDays(1 - c.due);
        (void)fresh.addSchedule({.frequency = FrequencyType::oneDay, .anchor = first, .next = first});
        const ScheduleCatchUpResult result = fresh.run();
        EXPECT_EQ(result.outcome, c.outcome) << c.due;
        EXPECT_EQ(result.postedCount, c.posted) << c.due;
        EXPECT_EQ(fresh.backups, c.backups) << c.due;
        // Compares the file with the reported count, so a result that claims postings that were
        // never stored would fail.
        EXPECT_EQ(fresh.booked().size(), c.posted) << c.due;
        if (c.backups) {
            EXPECT_EQ(fresh.backupPostedBefore, 0) << "the backup comes before any posting";
        }
    }
}

TEST_F(CatchUpTest, AFormulaThatCannotBeWorkedOutWaitsAndTheOthersPost)
{
    // Owes 10 April and 10 May, but its formula names an account that doesn't exist. Its zero
    // amount doesn't drop it as booking nothing, because the formula is what counts.
    const auto formula = addSchedule({.amount = QStringLiteral("0"),
        .next = QDate(2025, 4, 10),
        .formula = QStringLiteral("Balance(\"Nowhere\")")});
    const auto fixed = addSchedule({.next = QDate(2025, 5, 10)});
    const ScheduleCatchUpResult result = run();
    EXPECT_EQ(result.outcome, ScheduleCatchUpOutcome::posted);
    EXPECT_EQ(result.postedCount, 1);
    // One entry for two owed payments: the first failure, dated 10 April, stops this schedule for
    // the run.
    ASSERT_EQ(result.notPosted.size(), 1);
    const ScheduleNotPosted &entry = result.notPosted.front();
    EXPECT_EQ(entry.scheduleId, formula);
    EXPECT_EQ(entry.date, QDate(2025, 4, 10));
    EXPECT_EQ(entry.reason, ScheduleNotPostedReason::cannotWorkOut);
    EXPECT_EQ(entry.fault, AmountExpressionFault::unknownAccount);
    EXPECT_EQ(entry.detail, QStringLiteral("Nowhere"));
    // The schedule has no comment, so its label falls back to the name of its account.
    EXPECT_EQ(entry.label, QStringLiteral("Checking"));
    // Its later occurrence was not tried: it stays where it was.
    EXPECT_EQ(scheduleNow(formula).nextDate, QDate(2025, 4, 10));
    EXPECT_EQ(scheduleNow(fixed).nextDate, QDate(2025, 6, 10));
}

TEST_F(CatchUpTest, AFailingScheduleIsSetAsideAndTheRestPostInASecondPass)
{
    // A category that no row has: its booking fails inside the pass.
    const auto broken = addSchedule({.next = QDate(2025, 3, 10)});
    const auto fine = addSchedule({.next = QDate(2025, 5, 10)});
    {
        // A connection of its own, because switching off foreign keys affects only the connection
        // that does it. The block closes it before the catch-up opens its session.
        db::Connection raw(path());
        raw.exec("PRAGMA foreign_keys=OFF");
        raw.exec(QStringLiteral("UPDATE scheduled_transactions SET category_id = 999 WHERE id = %1")
                     .arg(broken)
                     .toUtf8()
                     .constData());
    }
    // The broken schedule is the oldest, so it fails before the fine one gets its turn. The pass
    // is rolled back and made again without it, which leaves the one payment of 10 May.
    const ScheduleCatchUpResult result = run();
    EXPECT_EQ(result.outcome, ScheduleCatchUpOutcome::posted);
    EXPECT_EQ(result.postedCount, 1);
    // A booking that fails goes into setAside with the text of its failure. An amount that can't
    // be worked out goes into notPosted and costs no second pass.
    ASSERT_EQ(result.setAside.size(), 1);
    EXPECT_FALSE(result.setAside.front().failure.isEmpty());
    EXPECT_EQ(booked(), (QList<std::pair<QDate, Decimal>> {{QDate(2025, 5, 10), dec("50")}}));
    EXPECT_EQ(scheduleNow(broken).nextDate, QDate(2025, 3, 10)); // rolled back with the first pass
    EXPECT_EQ(scheduleNow(fine).nextDate, QDate(2025, 6, 10));
}

TEST_F(CatchUpTest, AClosedDocumentIsLeftAlone)
{
    (void)addSchedule({});
    // Opened by hand and not through run(), which would open a new session in place of the closed
    // one.
    openSession();
    auto closing = session->close();
    ASSERT_TRUE(test_support::spinUntil([&] { return closing.isReady(); }));
    // The callbacks are left empty because the run is expected to end at the closed session,
    // before it needs a backup or the holds.
    ScheduleCatchUp catchUp({.session = session,
        .backup = {},
        .isCurrent = [] { return true; },
        .heldIds = {},
        .waitUntilSettled = {},
        .clock = clock});
    EXPECT_EQ(await(catchUp.run(1)).outcome, ScheduleCatchUpOutcome::notSettled);
    // Let go here, or the fixture's destructor would close the session a second time.
    session.reset();
}

TEST_F(CatchUpTest, HoldsBeginWithTheDoctorsMarkAndEndWithAChangeOfFrequency)
{
    // No session opens in this test: the holds are functions over a database, so one direct handle
    // does for the rows, the marks and the setting.
    auto &d = direct();
    const auto markedWithUid = addSchedule({.uid = QStringLiteral("u-1")});
    const auto markedWithoutUid = addSchedule({});
    db::detail::prepare(
        d, QStringLiteral("UPDATE scheduled_transactions SET uid = NULL WHERE id = ?"), {markedWithoutUid})
        .execute();
    // The marks stay the same throughout, so any change in the answers below comes from the rows
    // or the stored holds.
    const MarkedLookup marks = [&](db::AppDatabase &) {
        return QSet<std::int64_t> {markedWithUid, markedWithoutUid};
    };
    // Reads the table again on each call, which is how the change of frequency further down
    // reaches heldScheduleIds().
    const auto rows
        = [&] { return db::selectRows(d.tables().scheduledTransactions(), QStringLiteral("ORDER BY id")); };

    // Asked without remembering, nothing is stored.
    EXPECT_EQ(
        heldScheduleIds(d, rows(), marks, false), (QSet<std::int64_t> {markedWithUid, markedWithoutUid}));
    EXPECT_FALSE(d.getSetting(QStringLiteral("catch_up.holds_v1")));

    EXPECT_EQ(heldScheduleIds(d, rows(), marks), (QSet<std::int64_t> {markedWithUid, markedWithoutUid}));
    const int monthly = code(FrequencyType::oneMonth);
    const int withdrawal = code(TransactionType::withdrawal);
    // Both schedules are held, but only one is remembered: holds are stored by uid, and the other
    // row has none.
    EXPECT_EQ(readScheduleHolds(d), (ScheduleHolds {{QStringLiteral("u-1"), {withdrawal, monthly, false}}}));
    // Pins the stored text, which documents already written depend on: the uid as key, t for the
    // type code, f for the frequency code and e for whether the hold has ended.
    EXPECT_EQ(d.getSetting(QStringLiteral("catch_up.holds_v1")),
        QStringLiteral("{\"u-1\":{\"t\":%1,\"f\":%2,\"e\":false}}").arg(withdrawal).arg(monthly));

    // A new frequency ends the hold for good, though the doctor still marks it.
    db::detail::prepare(d,
        QStringLiteral("UPDATE scheduled_transactions SET frequency_code = ? WHERE id = ?"),
        {code(FrequencyType::oneWeek), markedWithUid})
        .execute();
    // The schedule without a uid stays held, since nothing about it was remembered that could be
    // compared with its row.
    EXPECT_EQ(heldScheduleIds(d, rows(), marks), (QSet<std::int64_t> {markedWithoutUid}));
    // The entry is kept and flagged as ended, with the new frequency. Were it removed, the mark
    // would start a fresh hold on the next call.
    EXPECT_EQ(readScheduleHolds(d).at(QStringLiteral("u-1")),
        (ScheduleHold {withdrawal, code(FrequencyType::oneWeek), true}));
    // Asked again with the frequency now equal to the stored one, the flag alone keeps the hold
    // from coming back.
    EXPECT_EQ(heldScheduleIds(d, rows(), marks), (QSet<std::int64_t> {markedWithoutUid}));

    // Holds that are not an object read as none; writing none clears them.
    d.setSetting(QStringLiteral("catch_up.holds_v1"), QStringLiteral("[1, 2]"));
    EXPECT_TRUE(readScheduleHolds(d).empty());
    // Writing an empty set removes the setting altogether and doesn't leave an empty object
    // behind.
    writeScheduleHolds(d, {});
    EXPECT_FALSE(d.getSetting(QStringLiteral("catch_up.holds_v1")));
}

TEST_F(CatchUpTest, AHeldScheduleIsNotPostedAtLaunch)
{
    (void)addSchedule({.uid = QStringLiteral("u-1")});
    const auto other = addSchedule({.next = QDate(2025, 5, 10), .uid = QStringLiteral("u-2")});
    // The first schedule put into a fresh document gets row id 1. The schedule added above must
    // therefore stay the first one.
    const std::int64_t held = 1;
    const ScheduleCatchUpResult result = run([held](db::AppDatabase &) { return QSet<std::int64_t> {held}; });
    // The held schedule alone would have added three payments, so a count of 1 shows that it was
    // left out.
    EXPECT_EQ(result.postedCount, 1);
    EXPECT_EQ(scheduleNow(other).nextDate, QDate(2025, 6, 10));
}

TEST_F(CatchUpTest, FormulaAmountsAreAbsoluteAndWorkedOutOncePerDay)
{
    auto &d = direct();
    // A negative balance shows the sign being dropped: Balance("Checking") gives -25.40 and the
    // amount comes out as 25.4.
    db::detail::prepare(
        d, QStringLiteral("UPDATE accounts SET initial_balance = '-25.40' WHERE id = ?"), {checking})
        .execute();
    const auto id
        = addSchedule({.amount = QStringLiteral("0"), .formula = QStringLiteral("Balance(\"Checking\")")});
    const db::ScheduledTransaction row
        = db::selectRows(d.tables().scheduledTransactions(), QStringLiteral("WHERE id = ?"), {id}).first();
    const auto source = loadScheduleAmountSource(d, row, &clock);
    const db::ScheduleWorkedOut worked = scheduleAmountOn(row, QDate(2025, 3, 10), source.get());
    EXPECT_EQ(worked.amount, dec("25.4"));
    EXPECT_TRUE(worked.fromFormula);
    // The source is a snapshot: a later change of the ledger is not seen.
    db::detail::prepare(
        d, QStringLiteral("UPDATE accounts SET initial_balance = '1' WHERE id = ?"), {checking})
        .execute();
    EXPECT_EQ(scheduleAmountOn(row, QDate(2025, 3, 10), source.get()).amount, dec("25.4"));

    // A zero transfer amount books nothing only between two currencies.
    db::ScheduledTransaction transfer = row;
    transfer.amountExpression.reset();
    transfer.amount = dec("5");
    transfer.transferAccountId = addAccount(d, QStringLiteral("Savings"));
    // Both accounts were added without naming a currency, so they share one and this zero is
    // ignored: the amount of 5 still gets booked. Only when the amount itself is zero does the
    // transfer book nothing.
    transfer.transferAmount = Decimal();
    EXPECT_FALSE(scheduleBooksNothing(d, transfer));
    transfer.amount = Decimal();
    EXPECT_TRUE(scheduleBooksNothing(d, transfer));
}

} // namespace
} // namespace tl::schedule
