// The shell's catch-up over the document the manager has open, as the
// application builds it at start: it posts what is due, once, and tries
// nothing while the screen is not shown.
#include "schedule_chores.h"

#include "tl_testing/page_fixture.h"

#include "tl_core/enums.h"
#include "tl_schema/companions.h"
#include "tl_schema/select.h"
#include "tl_schema/table_registry.h"
#include "tl_store/account_store.h"

#include <QWidget>

namespace tl::ui {
namespace {

using page_testing::await;

class CatchUpAdapterTest : public page_testing::PageFixture {
protected:
    std::int64_t addSchedule(std::int64_t account, const char *amount, QDate next)
    {
        return onDocument([=](db::AppDatabase &d) {
            db::ScheduledTransactionsCompanion c;
            c.accountId = account;
            c.type = code(TransactionType::withdrawal);
            c.amount = Decimal::parse(std::string_view(amount));
            c.frequencyCode = code(FrequencyType::oneMonth);
            c.anchorDate = next;
            c.nextDate = next;
            c.automatic = true;
            c.comment = QStringLiteral("Rent");
            return d.tables().scheduledTransactions().insert(c);
        });
    }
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
    QWidget shell;
    shell.show();
    DocumentScheduleCatchUp catchUp(shell, *state, *manager, clock);
    const CatchUpReport report = await(valueOf(catchUp.start()));
    EXPECT_EQ(report.outcome, CatchUpReport::Outcome::posted);
    EXPECT_EQ(report.postings, 1);
    EXPECT_EQ(transactions(), 1);
    EXPECT_TRUE(report.notPosted.isEmpty());

    // Run again: nothing more is due.
    EXPECT_EQ(await(valueOf(catchUp.start())).outcome, CatchUpReport::Outcome::nothingDue);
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
    EXPECT_EQ(await(valueOf(catchUp.start())).outcome, CatchUpReport::Outcome::notSettled);
    EXPECT_EQ(transactions(), 0);
}

} // namespace
} // namespace tl::ui
