// The shell's catch-up over the document the manager has open, as the
// application builds it at start: it posts what is due, once, and tries
// nothing while the screen is not shown, and it holds back a schedule an
// early import of the older product's file got wrong.
#include "legacy_originals.h"
#include "schedule_chores.h"

#include "tl_testing/page_fixture.h"

#include "tl_core/enums.h"
#include "tl_document/doctor_service.h"
#include "tl_schema/companions.h"
#include "tl_schema/select.h"
#include "tl_schema/table_registry.h"
#include "tl_store/account_store.h"

#include <QFile>
#include <QWidget>

namespace tl::ui {
namespace {

using page_testing::await;

// Three of the tests write an account and an automatic schedule into the open document, build
// DocumentScheduleCatchUp over a bare QWidget as its shell, await start() and compare the reported
// outcome with the rows in the transactions table. What counts as due depends on the fixture's
// clock, so the schedule dates have to fit it. The remaining test needs no document: it checks the
// parser of the kept export, which the hold test then uses twice, to build its schedule and to let
// the doctor compare it with the original.
class CatchUpAdapterTest : public page_testing::PageFixture {
protected:
    // Returns the new row's id. The amount is captured as a pointer and parsed inside the task, so
    // the text has to outlive the call; a literal does.
    std::int64_t addSchedule(std::int64_t account, const char *amount, QDate next)
    {
        return onDocument([=](db::AppDatabase &d) {
            db::ScheduledTransactionsCompanion c;
            c.accountId = account;
            c.type = code(TransactionType::withdrawal);
            c.amount = Decimal::parse(std::string_view(amount));
            c.frequencyCode = code(FrequencyType::oneMonth);
            // Anchor and next date are the same, so the schedule starts with no occurrence behind
            // it.
            c.anchorDate = next;
            c.nextDate = next;
            c.automatic = true;
            c.comment = QStringLiteral("Rent");
            return d.tables().scheduledTransactions().insert(c);
        });
    }
    // Counts the whole table without a filter, so a posting to a wrong account would show up too.
    int transactions()
    {
        return onDocument([](db::AppDatabase &d) { return int(db::selectRows(d.tables().transactions()).size()); });
    }
};

TEST_F(CatchUpAdapterTest, PostsWhatIsDueOnceAndReportsIt)
{
    const std::int64_t account = onDocument([](db::AppDatabase &d) {
        return db::AccountStore(d).addAccount(Decimal(0), QStringLiteral("Checking"));
    });
    (void)addSchedule(account, "40", QDate(2026, 11, 1));
    // The shell has to be shown before start(); the next test leaves it hidden and the same
    // schedule is not posted.
    QWidget shell;
    shell.show();
    DocumentScheduleCatchUp catchUp(shell, *state, *manager, clock);
    const CatchUpReport report = await(valueOf(catchUp.start()));
    EXPECT_EQ(report.outcome, CatchUpReport::Outcome::posted);
    // One posting means the clock has reached 1 November 2026 but not the next monthly date, 1
    // December. Moving the clock or the schedule's date changes this number.
    EXPECT_EQ(report.postings, 1);
    EXPECT_EQ(transactions(), 1);
    EXPECT_TRUE(report.notPosted.isEmpty());

    // Run again: nothing more is due.
    EXPECT_EQ(await(valueOf(catchUp.start())).outcome, CatchUpReport::Outcome::nothingDue);
    // The table is counted again because the outcome alone would not reveal a second row written
    // for the same date.
    EXPECT_EQ(transactions(), 1);
}

TEST_F(CatchUpAdapterTest, TriesNothingWhileTheShellIsNotShown)
{
    const std::int64_t account = onDocument([](db::AppDatabase &d) {
        return db::AccountStore(d).addAccount(Decimal(0), QStringLiteral("Checking"));
    });
    (void)addSchedule(account, "40", QDate(2026, 11, 1));
    QWidget shell; // never shown
    DocumentScheduleCatchUp catchUp(shell, *state, *manager, clock);
    // The outcome is notSettled rather than nothingDue: the schedule is the one the test above
    // posts, so work is waiting and was not looked at as done.
    EXPECT_EQ(await(valueOf(catchUp.start())).outcome, CatchUpReport::Outcome::notSettled);
    EXPECT_EQ(transactions(), 0);
}

// Gives an empty string when the file can't be opened. The callers then stop at their ASSERT on
// the parsed bills, so a missing fixture shows up there.
QString legacyExport()
{
    // The folder macro has to expand to a string literal, since it is joined to the file name at
    // compile time.
    QFile file(QStringLiteral(TL_LEGACY_FIXTURE_DIR "/export.json"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

TEST(LegacyOriginalsTest, ReadsTheBillsOfAKeptExportAsTheDoctorComparesThem)
{
    const QList<document::OriginalSchedule> bills = originalSchedulesOf(legacyExport());
    // Guards the indexing of bills[0] and bills[1] below.
    ASSERT_GE(bills.size(), 3);
    const document::OriginalSchedule &rent = bills[0];
    EXPECT_EQ(rent.accountName, QStringLiteral("Checking"));
    EXPECT_EQ(rent.date, QDate(2024, 3, 1));
    EXPECT_EQ(rent.amount, Decimal(900));
    EXPECT_EQ(rent.memo, QStringLiteral("Rent"));
    EXPECT_EQ(rent.remainingPayments, 12);
    EXPECT_EQ(rent.tagCount, 1);
    EXPECT_FALSE(rent.transferAccountName);
    // A transfer worked out by a formula: no number of its own.
    const document::OriginalSchedule &savings = bills[1];
    EXPECT_EQ(savings.transferAccountName, QStringLiteral("Savings"));
    EXPECT_FALSE(savings.formulaText.isEmpty());
    EXPECT_TRUE(savings.amountExpression.has_value());
    // The amount equals a default Decimal, so it can't tell a formula from a plain zero; the
    // formula text and the parsed expression do that.
    EXPECT_EQ(savings.amount, Decimal());
    EXPECT_TRUE(std::any_of(bills.begin(), bills.end(), [](const auto &b) { return b.lineCount == 2; }));

    // In turn: no text, an object cut off, valid JSON with an array at its root, text that is no
    // JSON, and an object whose Bills is a number. Each has to give an empty list and not throw.
    for (const char *notAnExport : {"", "{", "[1,2]", "<xml/>", "{\"Bills\": 5}"})
        EXPECT_TRUE(originalSchedulesOf(QString::fromUtf8(notAnExport)).isEmpty()) << notAnExport;
}

TEST_F(CatchUpAdapterTest, HoldsAScheduleTheImportGotWrongUntilItsFrequencyIsChanged)
{
    const QString payload = legacyExport();
    // value(0) gives a default bill when the list is empty, and the account name check below then
    // stops the test.
    const document::OriginalSchedule rent = originalSchedulesOf(payload).value(0);
    ASSERT_EQ(rent.accountName, QStringLiteral("Checking"));
    // Picks a frequency sure to differ from the original's: a weekly bill becomes monthly, and one
    // of any other frequency becomes weekly.
    const int otherFrequency = rent.frequencyCode == code(FrequencyType::oneWeek) ? code(FrequencyType::oneMonth)
                                                                                  : code(FrequencyType::oneWeek);
    const std::int64_t schedule = onDocument([&](db::AppDatabase &d) {
        const std::int64_t account = db::AccountStore(d).addAccount(Decimal(0), QStringLiteral("Checking"));
        db::ScheduledTransactionsCompanion c;
        // The hold is filed under this uid, which is looked for in the holds setting below.
        c.uid = QStringLiteral("bill-rent");
        c.accountId = account;
        c.type = rent.type;
        c.amount = rent.amount;
        c.frequencyCode = otherFrequency; // what the early import wrote
        // Type, amount, anchor, remaining payments and memo come from the original, which leaves
        // the frequency as the deliberate mistake.
        c.anchorDate = rent.date;
        // The date the first test shows to be due, so a result of nothingDue below comes from the
        // hold and not from the calendar.
        c.nextDate = QDate(2026, 11, 1);
        c.remainingPayments = *rent.remainingPayments;
        c.automatic = true;
        c.comment = rent.memo;
        // The export is kept in the document's own settings, where the comparison finds the
        // original bills.
        d.setSetting(QStringLiteral("legacy_import_payload_v1"), payload);
        return d.tables().scheduledTransactions().insert(c);
    });
    // The doctor is handed the parser as an argument and has to mark this schedule before the
    // catch-up runs.
    EXPECT_EQ(onDocument([](db::AppDatabase &d) { return document::markedScheduleIds(d, originalSchedulesOf); }),
        QSet<std::int64_t> {schedule});
    QWidget shell;
    shell.show();
    DocumentScheduleCatchUp catchUp(shell, *state, *manager, clock);
    const CatchUpReport first = await(valueOf(catchUp.start()));
    EXPECT_EQ(first.outcome, CatchUpReport::Outcome::nothingDue);
    EXPECT_EQ(transactions(), 0);
    // Reads the setting afresh on each call, so the state before and after the frequency change
    // can be compared.
    const auto holds = [&] {
        return onDocument([](db::AppDatabase &d) { return d.getSetting(QStringLiteral("catch_up.holds_v1")); });
    };
    ASSERT_TRUE(holds().has_value());
    EXPECT_TRUE(holds()->contains(QStringLiteral("\"bill-rent\"")));
    // The flag reads false while the schedule is held and true after the frequency was changed,
    // checked at the end.
    EXPECT_TRUE(holds()->contains(QStringLiteral("\"e\":false")));

    // The user sets the frequency: the hold ends for good and the schedule posts.
    onDocument([&](db::AppDatabase &d) {
        db::ScheduledTransactionsCompanion c;
        c.frequencyCode = rent.frequencyCode;
        d.tables().scheduledTransactions().update(c, QStringLiteral("id = ?"), {schedule});
    });
    const CatchUpReport report = await(valueOf(catchUp.start()));
    EXPECT_EQ(report.outcome, CatchUpReport::Outcome::posted);
    // At least one and not exactly one: how many dates are due depends on the export's frequency
    // and the clock.
    EXPECT_GE(transactions(), 1);
    EXPECT_TRUE(holds()->contains(QStringLiteral("\"e\":true")));
}

} // namespace
} // namespace tl::ui
