// The register's commands over a real document file: what a copy carries,
// and an undo that runs on the document open when it is called.
#include "tl_state/register_commands.h"

#include "state_fakes.h"

#include "tl_core/failure.h"
#include "tl_data_services/transaction_hydration.h"
#include "tl_store/account_store.h"
#include "tl_store/app_database.h"
#include "tl_store/category_store.h"
#include "tl_store/new_transaction.h"
#include "tl_store/transaction_store.h"
#include "tl_testing/await.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tl {
namespace {

using test_support::await;

class RegisterCommandsTest : public ::testing::Test {
protected:
    RegisterCommandsTest()
    {
        db::AppDatabase &d = database.db();
        d.transaction([&] {
            checking = db::AccountStore(d).addAccount(Decimal(0), QStringLiteral("Checking"));
            rent = db::CategoryStore(d).getOrCreateCategory(QStringLiteral("Rent"));
            heat = db::CategoryStore(d).getOrCreateCategory(QStringLiteral("Heat"));
            db::TransactionStore transactions(d);
            split = transactions.addTransaction({.accountId = checking,
                .date = QDate(2026, 3, 31),
                .amount = Decimal(-30),
                .comment = "Flat"});
            // Heat's line comes first although Rent was created first, so lines put in the
            // categories' order of creation would be caught. -10 and -20 make up the row's -30.
            transactions.replaceSplits(split,
                {{.categoryId = heat, .amount = Decimal(-10)}, {.categoryId = rent, .amount = Decimal(-20)}});
            trashed = transactions.addTransaction(
                {.accountId = checking, .date = QDate(2026, 3, 1), .amount = Decimal(-5)});
            transactions.deleteTransaction(trashed);
        });
        cell.set(&database);
    }
    // True while the row is out of the trash; its id stays the same through a delete and an undo.
    bool live(std::int64_t id) { return db::readTransactionForEdit(database.db(), id).has_value(); }

    QTemporaryDir dir;
    test_support::FakeDocumentDatabase database {QDir(dir.path()).filePath("doc.tillora")};
    SettableCell<DocumentDatabase *> cell {nullptr};
    // Built on the cell and not on a database, so a call finds whichever document the cell holds
    // at that time.
    RegisterCommands commands {&cell};
    std::int64_t checking = 0, rent = 0, heat = 0, split = 0, trashed = 0;
};

TEST_F(RegisterCommandsTest, ACopyCarriesItsLinesByCategoryInStoredOrderAndATrashedRowNone)
{
    const std::optional<TransactionCopy> copy = await(commands.readForCopy(split));
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->accountId, checking);
    EXPECT_EQ(copy->date, QDate(2026, 3, 31));
    // The row is stored as -30 and the copy's amount comes without the sign, while its lines below
    // keep theirs.
    EXPECT_EQ(copy->duplicate.amount, Decimal(30));
    ASSERT_EQ(copy->lines.size(), 2);
    EXPECT_EQ(copy->lines[0], (BookedSplitLine {.categoryId = heat, .amount = Decimal(-10)}));
    EXPECT_EQ(copy->lines[1], (BookedSplitLine {.categoryId = rent, .amount = Decimal(-20)}));
    EXPECT_FALSE(await(commands.readForCopy(trashed)));
}

TEST_F(RegisterCommandsTest, AnUndoPutsRowsBackOnTheOpenDocumentAndDoesNothingWithoutOne)
{
    BatchOutcome deleted = await(commands.deleteRows({split}));
    EXPECT_EQ(deleted.done, QList<std::int64_t>({split}));
    ASSERT_TRUE(deleted.undo);
    cell.set(nullptr);
    EXPECT_EQ(await(deleted.undo()), 0);
    EXPECT_FALSE(live(split));
    // A new command throws when no document is open, where the undo above quietly gives 0.
    EXPECT_THROW((void)await(commands.deleteRows({split})), Failure);
    cell.set(&database);
    // The call made without a document has not used the undo up. The result is 0 again although
    // the row comes back, so it does not count the rows restored; live() is what shows the
    // difference.
    EXPECT_EQ(await(deleted.undo()), 0);
    EXPECT_TRUE(live(split));
}

} // namespace
} // namespace tl
