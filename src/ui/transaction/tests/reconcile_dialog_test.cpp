// The reconcile dialog over a real open document and its live register.
#include "tl_ui_transaction/reconcile_dialog.h"

#include "transaction_fixture.h"

#include "tl_design/amount_entry.h"
#include "tl_schema/select.h"
#include "tl_schema/table_registry.h"
#include "tl_store/account_store.h"
#include "tl_store/transaction_store.h"
#include "tl_testing/find_widget.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>

namespace tl::ui {
namespace {

using tl::test_support::child;
using tl::test_support::childOrNull;
using txn_testing::eventually;

// Seeds the document that the dialog tests in this suite share. Checking opens at 100 and has a
// cleared deposit of 50, an uncleared withdrawal of 20, an incoming transfer of 10 owned by
// Savings, and one already reconciled row of 1. The balances expected below all follow from these
// five numbers.
class ReconcileDialogTest : public txn_testing::TransactionFixture {
protected:
    ReconcileDialogTest()
    {
        // The ids come back out of the job run on the document, so the tests can name rows without
        // guessing their numbers. One transaction wraps all the inserts.
        ids = onDocument([](db::AppDatabase &d) {
            return d.transaction([&] {
                db::AccountStore accounts(d);
                Ids out;
                out.checking = accounts.addAccount(Decimal(100), "Checking");
                out.savings = accounts.addAccount(Decimal(0), "Savings");
                db::TransactionStore store(d);
                out.deposit = store.addTransaction({.accountId = out.checking,
                    .date = QDate(2026, 1, 2),
                    .type = TransactionType::deposit,
                    .amount = Decimal(50),
                    .state = TransactionState::cleared});
                // No type or state is given, so the defaults apply: the row takes 20 off the
                // balance and starts unticked in the dialog.
                out.withdrawal = store.addTransaction(
                    {.accountId = out.checking, .date = QDate(2026, 1, 3), .amount = Decimal(20)});
                // Savings owns this row and Checking is its other side. It therefore carries two
                // states, one for each account, which is what the finalize test tells apart.
                out.incoming = store.addTransaction({.accountId = out.savings,
                    .date = QDate(2026, 1, 4),
                    .type = TransactionType::transfer,
                    .amount = Decimal(10),
                    .transferAccountId = out.checking});
                // Its id is not kept, because no test looks it up. It shows only in the starting
                // balance, 100 - 1 = 99.
                store.addTransaction({.accountId = out.checking,
                    .date = QDate(2026, 1, 1),
                    .amount = Decimal(1),
                    .state = TransactionState::reconciled});
                return out;
            });
        });
    }

    // The path is worked out on each call of the lambda, with the home path standing in while the
    // current document has none. The lambda captures the fixture, so a dialog must not use it
    // after the test has ended.
    TransactionDialogServices services()
    {
        return {.area = state->transactionDialogs(), .clock = clock, .documentPath = [this] {
                    return manager->current().path.value_or(manager->homePath());
                }};
    }
    // Reads the row back from the tables, not from the dialog, so a check sees what was really
    // stored. The id must exist, since the first result is taken without a test for an empty one.
    db::Transaction row(std::int64_t id)
    {
        return onDocument([id](db::AppDatabase &d) {
            return db::selectRows(d.tables().transactions(), QStringLiteral("WHERE id = ?"), {db::Value(id)})
                .first();
        });
    }

    // Default values of zero hold only until the constructor body has run the seeding job and
    // assigned the whole struct.
    struct Ids {
        std::int64_t checking = 0, savings = 0, deposit = 0, withdrawal = 0, incoming = 0;
    } ids;
};

// Walks one statement from opening to finalize. The ending balance is 139, which the rows reach
// only together: 99 + 50 - 20 + 10 = 139.
TEST_F(ReconcileDialogTest, TicksBalanceAndFinalizeMarkBothSides)
{
    // The QPointer turns null when the dialog is deleted. That is how the test sees, further down,
    // that a finished finalize has closed and destroyed it.
    QPointer<ReconcileDialog> dialog = new ReconcileDialog(services(), ids.checking);
    dialog->show();
    QApplication::setActiveWindow(dialog);
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
    // The rows arrive after the window is up, so the count is polled. Three of the four seeded
    // rows are expected, the transfer owned by Savings among them.
    ASSERT_TRUE(eventually([&] { return child<QListWidget>(dialog, "reconcile-list")->count() == 3; }));
    // Only the cleared row starts ticked; the reconciled one is not listed.
    EXPECT_EQ(dialog->ticked(), (reg::TickedIds {ids.deposit}));
    EXPECT_EQ(child<QLabel>(dialog, "reconcile-starting")->text(), "Starting reconciled balance: $99.00");
    EXPECT_EQ(child<QLabel>(dialog, "reconcile-readout")->text(),
        "Enter the statement ending balance to see the difference.");
    EXPECT_FALSE(child<QPushButton>(dialog, "reconcile-finalize")->isEnabled());
    EXPECT_TRUE(child<design::AmountLineEdit>(dialog, "reconcile-balance")->hasFocus());

    // The third decimal place is the point here: the field takes the text, and the problem label
    // says why it will not do.
    QTest::keyClicks(child<design::AmountLineEdit>(dialog, "reconcile-balance"), "139.001");
    EXPECT_EQ(dialog->findChild<QLabel *>("reconcile-balance-problem")->text(),
        "Statement ending balance allows at most 2 decimal places.");
    child<design::AmountLineEdit>(dialog, "reconcile-balance")->clear();
    QTest::keyClicks(child<design::AmountLineEdit>(dialog, "reconcile-balance"), "139");
    // Starting 99 plus the ticked deposit of 50 is 149 cleared. The difference is the statement
    // less the cleared sum, 139 - 149 = -10, so its sign says which way the ticks are off.
    EXPECT_EQ(child<QLabel>(dialog, "reconcile-readout")->text(), "Cleared $149.00   ·   Difference -$10.00");

    // Ticking the withdrawal and the incoming transfer balances it.
    QListWidget *list = child<QListWidget>(dialog, "reconcile-list");
    list->setFocus();
    // Row 1 is the withdrawal: the rows stand in date order, deposit on the 2nd, withdrawal on the
    // 3rd, transfer on the 4th.
    list->setCurrentRow(1);
    QTest::keyClick(list, Qt::Key_Space);
    // Ticking the withdrawal takes 20 off, 149 - 20 = 129, and the difference changes sign: 139 -
    // 129 = 10.
    EXPECT_EQ(child<QLabel>(dialog, "reconcile-readout")->text(), "Cleared $129.00   ·   Difference $10.00");
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Space);
    // The transfer brings in the missing 10, so cleared and statement are both 139 and finalize
    // becomes available.
    EXPECT_EQ(child<QLabel>(dialog, "reconcile-readout")->text(), "Balanced — ready to finalize.");
    ASSERT_TRUE(child<QPushButton>(dialog, "reconcile-finalize")->isEnabled());

    QTest::mouseClick(child<QPushButton>(dialog, "reconcile-select-all"), Qt::LeftButton);
    EXPECT_EQ(dialog->ticked().size(), 3);
    QTest::mouseClick(child<QPushButton>(dialog, "reconcile-deselect-all"), Qt::LeftButton);
    EXPECT_TRUE(dialog->ticked().isEmpty());
    // With nothing ticked the cleared sum falls back to 99, which is 40 short of the statement, so
    // finalize is shut again.
    EXPECT_FALSE(child<QPushButton>(dialog, "reconcile-finalize")->isEnabled());
    // All three rows must be ticked again before finalize, since they balance only as a set.
    QTest::mouseClick(child<QPushButton>(dialog, "reconcile-select-all"), Qt::LeftButton);

    // The click starts work that ends later. The Escape sent right after it therefore lands while
    // that work is still under way.
    QTest::mouseClick(child<QPushButton>(dialog, "reconcile-finalize"), Qt::LeftButton);
    // Escape cannot leave the finalize half way.
    QTest::keyClick(dialog, Qt::Key_Escape);
    // The pointer is tested first, so a dialog that did close fails the check instead of crashing
    // the test.
    EXPECT_TRUE(dialog && dialog->isVisible());
    ASSERT_TRUE(eventually([&] { return dialog.isNull(); }));
    EXPECT_EQ(row(ids.deposit).state, code(TransactionState::reconciled));
    EXPECT_EQ(row(ids.withdrawal).state, code(TransactionState::reconciled));
    // The incoming transfer is reconciled on this account's side only.
    EXPECT_EQ(row(ids.incoming).transferState, code(TransactionState::reconciled));
    // The row's own state belongs to Savings, whose statement was not the one reconciled, so it
    // must stay uncleared.
    EXPECT_EQ(row(ids.incoming).state, code(TransactionState::uncleared));
    // Finalize also writes a record of the statement itself; exactly one that is not deleted must
    // exist afterwards.
    const int statements = onDocument([](db::AppDatabase &d) {
        return int(
            db::selectRows(d.tables().reconciliations(), QStringLiteral("WHERE deleted_at IS NULL")).size());
    });
    EXPECT_EQ(statements, 1);
}

// Adds a split in Savings with one line that moves money to Checking, then checks that this line
// neither appears in the list nor gets ticked by Select all.
TEST_F(ReconcileDialogTest, ALineAnotherAccountsSplitMovesInIsNeverTickedHere)
{
    onDocument([this](db::AppDatabase &d) {
        db::TransactionStore store(d);
        // The split is stored first because its id is needed to attach the line to it.
        const std::int64_t split = store.addTransaction(
            {.accountId = ids.savings, .date = QDate(2026, 1, 5), .amount = Decimal(30)});
        store.replaceSplits(split, {{.transferAccountId = ids.checking, .amount = Decimal(-30)}});
    });
    QPointer<ReconcileDialog> dialog = new ReconcileDialog(services(), ids.checking);
    dialog->show();
    QApplication::setActiveWindow(dialog);
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
    // The line has no state of its own here: a tick on it could balance the
    // statement but never be finalized, so it is not offered.
    ASSERT_TRUE(eventually([&] { return child<QListWidget>(dialog, "reconcile-list")->count() == 3; }));
    QTest::mouseClick(child<QPushButton>(dialog, "reconcile-select-all"), Qt::LeftButton);
    // The loop rules out negative ids among the ticks. The count below could not do that alone, as
    // it would also be 3 if a foreign line had taken the place of a real row.
    for (const std::int64_t id : dialog->ticked())
        EXPECT_GE(id, 0);
    EXPECT_EQ(dialog->ticked().size(), 3);
}

// Enters a transaction from inside the reconcile dialog and checks that the open list picks it up
// while the existing ticks stay as they were.
TEST_F(ReconcileDialogTest, ANewTransactionShowsUnticked)
{
    QPointer<ReconcileDialog> dialog = new ReconcileDialog(services(), ids.checking);
    dialog->show();
    ASSERT_TRUE(eventually([&] { return child<QListWidget>(dialog, "reconcile-list")->count() == 3; }));
    QTest::mouseClick(child<QPushButton>(dialog, "reconcile-new-transaction"), Qt::LeftButton);
    QPointer<TransactionDialog> entry;
    // The entry dialog is found as a child of the reconcile dialog. It must have its form and its
    // accounts loaded before keys are sent, or the typing would come too early.
    ASSERT_TRUE(eventually([&] {
        entry = dialog->findChild<TransactionDialog *>();
        return entry && entry->dialogState().ready && !entry->context().accounts.isEmpty();
    }));
    QTest::keyClicks(child<design::AmountLineEdit>(entry, "transaction-amount"), "4");
    QTest::mouseClick(child<QPushButton>(entry, "transaction-save"), Qt::LeftButton);
    // The fourth row has to appear without the dialog being opened again, so the list follows the
    // register.
    ASSERT_TRUE(eventually([&] { return child<QListWidget>(dialog, "reconcile-list")->count() == 4; }));
    EXPECT_EQ(dialog->ticked(), (reg::TickedIds {ids.deposit}));
    // Index 3 is the last of the four rows: the selection has moved there although the row is not
    // ticked.
    EXPECT_EQ(child<QListWidget>(dialog, "reconcile-list")->currentRow(), 3);
    dialog->close();
}

// Needs no document, as the function works from its two arguments. At scale 0.8 it still asks for
// 310, so small text does not lower the need. At 1.5 it asks for 405, not 310 * 1.5 = 465, so part
// of the height does not grow with the text.
TEST(ReconcileBodyHeight, GrowsWithTheTextScaleAndIsHigherWhenCompact)
{
    const struct {
        double scale;
        bool compact;
        int needed;
    } cases[] = {{1.0, false, 310}, {1.0, true, 378}, {0.8, false, 310}, {1.5, false, 405}, {2.0, true, 720}};
    for (const auto &c : cases)
        EXPECT_EQ(reconcileBodyHeightNeeded(c.scale, c.compact), c.needed) << c.scale << " " << c.compact;
}

// Resizes one live dialog through wide, narrow, low and wide again, so both the change into each
// layout and the way back are covered.
TEST_F(ReconcileDialogTest, ANarrowWindowGetsIconControlsAndALowOneScrollsTheBody)
{
    QPointer<ReconcileDialog> dialog = new ReconcileDialog(services(), ids.checking);
    dialog->show();
    QApplication::setActiveWindow(dialog);
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
    ASSERT_TRUE(eventually([&] { return child<QListWidget>(dialog, "reconcile-list")->count() == 3; }));
    // The events are processed after the resize so that the layout has settled before anything is
    // measured. The width check catches a body whose contents force it wider than the window.
    const auto room = [&](int width, int height) {
        dialog->resize(width, height);
        QApplication::processEvents();
        auto *body = dialog->findChild<QWidget *>("reconcile-scroll");
        EXPECT_LE(body->width(), width);
    };
    room(640, 760);
    EXPECT_FALSE(dialog->isCompact());
    EXPECT_FALSE(dialog->bodyScrolls());
    EXPECT_EQ(child<QPushButton>(dialog, "reconcile-select-all")->text(), "Select all");
    EXPECT_GT(child<QListWidget>(dialog, "reconcile-list")->height(), 100);

    room(360, 760);
    ASSERT_TRUE(dialog->isCompact());
    const struct {
        QPushButton *button;
        const char *label;
    } controls[] = {{child<QPushButton>(dialog, "reconcile-new-transaction"), "New transaction"},
        {child<QPushButton>(dialog, "reconcile-select-all"), "Select all"},
        {child<QPushButton>(dialog, "reconcile-deselect-all"), "Deselect all"}};
    // Without a text the button must still say what it does, so the label has to be found in both
    // the tool tip and the accessible name.
    for (const auto &c : controls) {
        EXPECT_TRUE(c.button->text().isEmpty()) << c.label;
        EXPECT_EQ(c.button->toolTip(), c.label);
        EXPECT_EQ(c.button->accessibleName(), c.label);
        EXPECT_EQ(c.button->size(), QSize(40, 40)) << c.label;
        EXPECT_FALSE(c.button->icon().isNull()) << c.label;
        EXPECT_TRUE(c.button->isVisible()) << c.label;
    }
    // Nothing of the narrow body is cut: the controls and the date stay inside it.
    QWidget *body = dialog->findChild<QWidget *>("reconcile-body");
    // The right edge of each control is mapped into the body's coordinates, which makes it
    // comparable with the body's width however deeply the control is nested.
    for (QWidget *w : {static_cast<QWidget *>(child<QPushButton>(dialog, "reconcile-deselect-all")),
             dialog->findChild<QWidget *>("reconcile-date")})
        EXPECT_LE(w->mapTo(body, QPoint(w->width(), 0)).x(), body->width()) << w->objectName().toStdString();
    // The icon buttons do what the text ones do.
    QTest::mouseClick(child<QPushButton>(dialog, "reconcile-select-all"), Qt::LeftButton);
    EXPECT_EQ(dialog->ticked().size(), 3);
    // Space on the focused button is the keyboard's way to press it, so both mouse and keyboard
    // are tried on the icon form.
    child<QPushButton>(dialog, "reconcile-deselect-all")->setFocus();
    QTest::keyClick(child<QPushButton>(dialog, "reconcile-deselect-all"), Qt::Key_Space);
    EXPECT_TRUE(dialog->ticked().isEmpty());

    // Too low for the list to take what is left: the body scrolls, the list is 100 high.
    room(640, 300);
    // Width alone decides on the compact form: at 640 the buttons keep their text even though the
    // height is now too small.
    EXPECT_FALSE(dialog->isCompact());
    ASSERT_TRUE(dialog->bodyScrolls());
    EXPECT_EQ(child<QListWidget>(dialog, "reconcile-list")->height(), 100);
    EXPECT_EQ(child<QPushButton>(dialog, "reconcile-select-all")->text(), "Select all");
    // Back at the first size the scrolling must end and the list must grow past 100 again, so the
    // low layout leaves nothing behind.
    room(640, 760);
    EXPECT_FALSE(dialog->bodyScrolls());
    EXPECT_GT(child<QListWidget>(dialog, "reconcile-list")->height(), 100);
    dialog->close();
}

} // namespace
} // namespace tl::ui
