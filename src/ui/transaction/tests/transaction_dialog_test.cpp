// The transaction dialog over a real open document, driven with keys and clicks.
#include "tl_ui_transaction/transaction_dialog.h"
#include "tl_ui_transaction/transaction_parts.h"

#include "transaction_fixture.h"

#include "tl_design/amount_entry.h"
#include "tl_design/date_field.h"
#include "tl_design/feedback.h"
#include "tl_design/theme.h"
#include "tl_schema/select.h"
#include "tl_schema/table_registry.h"
#include "tl_state/areas/document_cells.h"
#include "tl_state/areas/register_cells.h"
#include "tl_store/account_store.h"
#include "tl_store/currency_store.h"
#include "tl_store/payee_store.h"
#include "tl_store/schedule_store.h"
#include "tl_store/store_access.h"
#include "tl_store/tag_store.h"
#include "tl_store/transaction_store.h"
#include "tl_testing/find_widget.h"

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QSemaphore>
#include <QTemporaryFile>
#include <QToolButton>

namespace tl::ui {
namespace {

using tl::test_support::child;
using tl::test_support::childOrNull;
using txn_testing::await;
using txn_testing::eventually;

// Expected amounts are parsed from text, so a value such as 7.25 is compared as a decimal without
// passing through a floating point number.
Decimal dlgDec(const char *text)
{
    return Decimal::parse(std::string_view(text));
}

// Stands in for the desktop's accessibility bridge, which reads the control
// an event names once the control's own handler returned (the state change
// of a toggled chip, the press of a button). The bridge itself needs the xcb
// or wayland platform and a session bus; under offscreen, minimal and vnc
// Qt's accessibility stays inactive (QAccessible::setActive has no platform
// to switch on), so no event reaches an update handler. The stand-in reads
// the clicked control through its accessible interface, as the bridge does.
struct BridgeStandIn {
    // Takes a QPointer that the caller filled before the click. Passing the widget found after the
    // click would miss the case in question, because a replaced control would be looked up as its
    // successor.
    void read(const QPointer<QWidget> &control)
    {
        // Null here means that the control was deleted while its own click was being handled.
        if (!control) {
            ++readAfterDeath;
            return;
        }
        // Qt makes the interface on demand, so this works even though accessibility is not active
        // on the platform.
        QAccessibleInterface *seen = QAccessible::queryAccessibleInterface(control.data());
        if (seen && seen->isValid()) {
            (void)seen->text(QAccessible::Name);
            (void)seen->state();
            // Counted only when the interface was valid. A control that is alive but cannot be
            // read raises neither counter, and the test notices it by the missing read.
            ++reads;
        }
    }
    int reads = 0;
    int readAfterDeath = 0;
};

// Seeds two accounts in different currencies, a rate between them and one withdrawal with check
// number 123. The tests lean on these: 123 makes 124 the next number, and the rate of 0.9 gives
// the transfer amount.
class TransactionDialogTest : public txn_testing::TransactionFixture {
protected:
    TransactionDialogTest()
    {
        ids = onDocument([](db::AppDatabase &d) {
            return d.transaction([&] {
                // Currencies come first, because the rate and both accounts refer to them by id.
                db::CurrencyStore currencies(d);
                const std::int64_t usd = currencies.findOrCreateCurrency("USD");
                const std::int64_t eur = currencies.findOrCreateCurrency("EUR");
                db::ExchangeRatesCompanion rate;
                // The rate runs from dollars to euros, so an amount is multiplied by it: 100 USD
                // makes 90 EUR.
                rate.fromCurrencyId = usd;
                rate.toCurrencyId = eur;
                rate.date = QDate(2026, 1, 1);
                rate.rate = Decimal::parse(std::string_view("0.9"));
                currencies.upsertExchangeRate(rate);
                db::AccountStore accounts(d);
                const std::int64_t checking
                    = accounts.addAccount(Decimal(0), "Checking", {.currencyId = usd});
                const std::int64_t euro = accounts.addAccount(Decimal(0), "Euro", {.currencyId = eur});
                // This is the one row present before each test, so a count of 1 means that nothing
                // was saved and 2 that one row was added.
                db::TransactionStore(d).addTransaction({.accountId = checking,
                    .date = QDate(2026, 1, 2),
                    .amount = Decimal(5),
                    .number = "123"});
                // The first id is the dollar account, in which the dialogs are opened; the second
                // is the euro account, used as a transfer destination.
                return std::pair {checking, euro};
            });
        });
    }

    // The path is asked for when needed, not copied here, and falls back to the home path when the
    // document has none.
    TransactionDialogServices services()
    {
        return {.area = state->transactionDialogs(), .clock = clock, .documentPath = [this] {
                    return manager->current().path.value_or(manager->homePath());
                }};
    }
    // Brings a dialog to the point where a user could start typing. An active window is needed for
    // the focus checks, and both the accounts and the form state must have been loaded, as either
    // may come in after the window is shown.
    TransactionDialog &showDialog(TransactionDialog *dialog)
    {
        dialog->show();
        QApplication::setActiveWindow(dialog);
        EXPECT_TRUE(QTest::qWaitForWindowActive(dialog));
        EXPECT_TRUE(
            eventually([&] { return !dialog->context().accounts.isEmpty() && dialog->dialogState().ready; }));
        return *dialog;
    }
    // Reads the rows that are not deleted, by ascending id. The tests rely on that order: the
    // first is the seeded row and the last is the newest one.
    QList<db::Transaction> rows()
    {
        return onDocument([](db::AppDatabase &d) {
            return db::selectRows(
                d.tables().transactions(), QStringLiteral("WHERE deleted_at IS NULL ORDER BY id"));
        });
    }

    std::pair<std::int64_t, std::int64_t> ids;
};

// The plain path of a new transaction: suggested number, focus, an amount typed as an expression,
// a payee by name, then the save and the row it leaves.
TEST_F(TransactionDialogTest, ANewWithdrawalIsTypedAndAdded)
{
    // Without a transaction id the dialog makes a new row; an id opens that row for editing.
    QPointer<TransactionDialog> dialog = new TransactionDialog(services(), ids.first, std::nullopt);
    showDialog(dialog);
    EXPECT_EQ(dialog->windowTitle(), "New transaction");
    EXPECT_EQ(child<QPushButton>(dialog, "transaction-save")->text(), "Add");
    // The highest number used so far is 123, so 124 is suggested. It is polled because it may be
    // filled in after the form is ready.
    EXPECT_TRUE(eventually([&] { return child<QLineEdit>(dialog, "transaction-number")->text() == "124"; }));
    EXPECT_TRUE(child<design::AmountLineEdit>(dialog, "transaction-amount")->hasFocus());
    // The account's currency stands in front of the amount, inside the field.
    auto *prefix
        = child<design::AmountLineEdit>(dialog, "transaction-amount")->findChild<QLabel *>("amount-prefix");
    // Asserted, not just expected, since the next lines use the pointer.
    ASSERT_NE(prefix, nullptr);
    EXPECT_EQ(prefix->text(), "$ ");
    EXPECT_TRUE(prefix->isVisible());
    // The left text margin keeps the typed digits clear of the prefix, which lies inside the
    // field.
    EXPECT_GT(child<design::AmountLineEdit>(dialog, "transaction-amount")->textMargins().left(), 0);

    // The field accepts arithmetic; the stored row must hold the result, 6 * 2 = 12, and not the
    // text.
    QTest::keyClicks(child<design::AmountLineEdit>(dialog, "transaction-amount"), "6*2");
    QTest::keyClicks(child<QLineEdit>(dialog, "transaction-payee"), "Baker");
    QTest::mouseClick(child<QPushButton>(dialog, "transaction-save"), Qt::LeftButton);
    // While the save runs, Escape does not close the dialog half way.
    ASSERT_TRUE(dialog->dialogState().saving);
    QTest::keyClick(dialog, Qt::Key_Escape);
    EXPECT_TRUE(dialog && dialog->isVisible());
    // The dialog deletes itself once the save has gone through, so a null pointer is the signal
    // that the row may be read.
    ASSERT_TRUE(eventually([&] { return dialog.isNull(); }));
    const QList<db::Transaction> stored = rows();
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(stored[1].amount, dlgDec("12"));
    // The suggested number was not touched, and it is saved as if it had been typed.
    EXPECT_EQ(stored[1].number, "124");
    // The payee was given as a name; the row refers to it by id, so the save has turned the one
    // into the other.
    EXPECT_TRUE(stored[1].payeeId);
}

// Books one occurrence of a monthly schedule with a changed amount, then tries to book the same
// occurrence again. Both dialogs are opened with the same schedule and date, and the second must
// be refused because the schedule has moved on.
TEST_F(TransactionDialogTest, ASchedulesOccurrenceIsEnteredOnceAndMovesTheScheduleOn)
{
    const QDate next(2026, 3, 10);
    const std::int64_t schedule = onDocument([&](db::AppDatabase &d) {
        db::ScheduledTransactionsCompanion c;
        c.accountId = ids.first;
        c.type = code(TransactionType::withdrawal);
        c.amount = Decimal(40);
        c.frequencyCode = code(FrequencyType::oneMonth);
        // The anchor and the next date are the same day, so the first step of the schedule goes
        // from 10 March to 10 April.
        c.anchorDate = next;
        c.nextDate = next;
        // The uid is fixed because the booked row's uid is derived from it together with the date,
        // which is checked below.
        c.uid = db::detail::present(std::optional<QString>(QStringLiteral("sched-uid")));
        return d.tables().scheduledTransactions().insert(c);
    });
    TransactionPrefill prefill;
    prefill.amount = Decimal(40);
    prefill.comment = QStringLiteral("Rent");
    prefill.date = next;
    // Used twice with the same arguments. On the second call the date is that of an occurrence
    // already entered, which is the case under test.
    const auto open = [&] {
        return QPointer<TransactionDialog>(openScheduleEntryDialog(
            nullptr, services(), ids.first, prefill, {.scheduleId = schedule, .nextDate = next}));
    };
    QPointer<TransactionDialog> dialog = open();
    showDialog(dialog);
    EXPECT_EQ(dialog->windowTitle(), "Enter into register");
    EXPECT_EQ(child<QPushButton>(dialog, "transaction-save")->text(), "Add");
    std::optional<ScheduleEntered> entered;
    // The signal's value is copied out, because the dialog is gone by the time it is checked.
    QObject::connect(
        dialog, &TransactionDialog::scheduleEntered, [&](const ScheduleEntered &e) { entered = e; });
    EXPECT_EQ(child<QLineEdit>(dialog, "transaction-comment")->text(), "Rent");
    // Selects the prefilled 40, so that the 42 replaces it instead of being added to its digits.
    QTest::keyClick(
        child<design::AmountLineEdit>(dialog, "transaction-amount"), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(child<design::AmountLineEdit>(dialog, "transaction-amount"), "42");
    QTest::mouseClick(child<QPushButton>(dialog, "transaction-save"), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return dialog.isNull(); }));
    const QList<db::Transaction> stored = rows();
    ASSERT_EQ(stored.size(), 2);
    // What the schedule is compared with: the booked row, as stored.
    ASSERT_TRUE(entered.has_value());
    EXPECT_EQ(entered->transactionId, stored[1].id);
    // The amount differs from the schedule's 40 on purpose: the signal must report what was booked
    // and not what was planned.
    EXPECT_EQ(entered->amount, dlgDec("42"));
    EXPECT_EQ(entered->type, TransactionType::withdrawal);
    // A monthly schedule has a further occurrence on 10 April, so entering this one does not
    // finish it.
    EXPECT_FALSE(entered->scheduleFinished);
    EXPECT_EQ(entered->transferAccountId, std::nullopt);
    EXPECT_EQ(stored[1].amount, dlgDec("42"));
    EXPECT_EQ(stored[1].date, next);
    // The uid can be worked out again from the schedule's uid and the date, so one occurrence has
    // one identity.
    EXPECT_EQ(stored[1].uid, db::occurrenceTransactionUid(QStringLiteral("sched-uid"), next));
    // The schedule is read from its store, which shows that booking the row also moved the next
    // date forward by a month.
    EXPECT_EQ(onDocument([&](db::AppDatabase &d) {
        return db::ScheduleStore(d).getScheduledTransaction(schedule);
    }).nextDate,
        next.addMonths(1));

    // The same occurrence again: refused in the dialog, nothing booked twice.
    dialog = open();
    showDialog(dialog);
    QTest::mouseClick(child<QPushButton>(dialog, "transaction-save"), Qt::LeftButton);
    // The refusal comes from the save itself, so it is awaited. Unlike a successful save it leaves
    // the dialog open with a failure to show.
    ASSERT_TRUE(eventually([&] { return dialog->failureShown().has_value(); }));
    EXPECT_EQ(rows().size(), 2);
    // A refused dialog does not delete itself, so the test does it here.
    delete dialog.data();
}

// Tries a save with two bad fields, then one with a transfer that lacks a destination. The
// messages must name each field, and the row count must stay at the seeded one.
TEST_F(TransactionDialogTest, InvalidFieldsShowTheirMessagesAndWriteNothing)
{
    QPointer<TransactionDialog> dialog = new TransactionDialog(services(), ids.first, std::nullopt);
    showDialog(dialog);
    QTest::keyClicks(child<design::AmountLineEdit>(dialog, "transaction-amount"), "0");
    child<QLineEdit>(dialog, "transaction-comment")->setFocus();
    // 501 characters is one more than the limit named in the message, so the check sits right at
    // the boundary.
    QTest::keyClicks(child<QLineEdit>(dialog, "transaction-comment"), QString(501, 'c'));
    QTest::mouseClick(child<QPushButton>(dialog, "transaction-save"), Qt::LeftButton);
    EXPECT_EQ(dialog->problemShown("amount"), QString("Amount must not be zero."));
    // Both messages are there after one save, so the check does not stop at the first bad field.
    EXPECT_EQ(dialog->problemShown("comment"), QString("Comment must be at most 500 characters."));
    QTest::mouseClick(child<QPushButton>(dialog, "transaction-type-transfer"), Qt::LeftButton);
    QTest::mouseClick(child<QPushButton>(dialog, "transaction-save"), Qt::LeftButton);
    EXPECT_EQ(dialog->problemShown("dest"), QString("Choose an account to transfer to."));
    EXPECT_EQ(rows().size(), 1);
    dialog->close();
}

// Changes the type back and forth while filling in a transfer from dollars to euros. The second
// amount must follow from the rate, and fields hidden by the type must keep their contents.
TEST_F(TransactionDialogTest, ACrossCurrencyTransferWorksOutItsSecondAmount)
{
    QPointer<TransactionDialog> dialog = new TransactionDialog(services(), ids.first, std::nullopt);
    showDialog(dialog);
    QTest::keyClicks(child<design::AmountLineEdit>(dialog, "transaction-amount"), "100");
    QTest::keyClicks(child<QLineEdit>(dialog, "transaction-payee"), "Kept");
    QTest::mouseClick(child<QPushButton>(dialog, "transaction-type-transfer"), Qt::LeftButton);
    // Visibility is asked relative to the dialog, which looks at the widget's own hiding and not
    // at whether the window is on the screen.
    EXPECT_FALSE(child<QLineEdit>(dialog, "transaction-payee")->isVisibleTo(dialog));
    QComboBox *dest = child<QComboBox>(dialog, "transaction-destination");
    ASSERT_EQ(dest->count(), 2); // none, and the one other account
    dest->setFocus();
    // Moves from the empty entry to the euro account by key, so the choice arrives as a user's
    // change would.
    QTest::keyClick(dest, Qt::Key_Down);
    // 100 * 0.9 = 90, shown with the two decimal places of the currency.
    EXPECT_EQ(child<design::AmountLineEdit>(dialog, "transaction-transfer-amount")->text(), "90.00");
    EXPECT_EQ(child<QLabel>(dialog, "transfer-exchange-rate-text")->text(), "1 USD = 0.9 EUR");
    EXPECT_TRUE(child<QLabel>(dialog, "transfer-exchange-rate-text")->isVisibleTo(dialog));
    // What the destination receives is in its own currency.
    EXPECT_EQ(child<design::AmountLineEdit>(dialog, "transaction-transfer-amount")
                  ->findChild<QLabel *>("amount-prefix")
                  ->text(),
        "€ ");

    QTest::mouseClick(child<QPushButton>(dialog, "transaction-type-withdrawal"), Qt::LeftButton);
    // The payee was hidden while the type was Transfer, but its text was not thrown away.
    EXPECT_EQ(child<QLineEdit>(dialog, "transaction-payee")->text(), "Kept");
    QTest::mouseClick(child<QPushButton>(dialog, "transaction-type-transfer"), Qt::LeftButton);
    // The destination was not chosen again after the return to Transfer, so the saved row also
    // proves that it was remembered.
    QTest::mouseClick(child<QPushButton>(dialog, "transaction-save"), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return dialog.isNull(); }));
    const db::Transaction saved = rows().last();
    EXPECT_EQ(saved.transferAccountId, ids.second);
    EXPECT_EQ(saved.transferAmount, dlgDec("90"));
}

// Follows the remaining amount while split lines are typed, from the first line that takes the
// whole 100 to a split that adds up. The colour of the remainder is checked along with its number.
TEST_F(TransactionDialogTest, SplitLinesAreEditedWithTheRemainingAmount)
{
    QPointer<TransactionDialog> dialog = new TransactionDialog(services(), ids.first, std::nullopt);
    showDialog(dialog);
    QTest::keyClicks(child<design::AmountLineEdit>(dialog, "transaction-amount"), "100");
    child<QCheckBox>(dialog, "transaction-split")->setFocus();
    // The box is toggled by key, with the amount already typed, so the first line can start from
    // it.
    QTest::keyClick(child<QCheckBox>(dialog, "transaction-split"), Qt::Key_Space);
    ASSERT_TRUE(dialog->dialogState().splitMode);
    ASSERT_TRUE(child<QWidget>(dialog, "split-editor")->isVisibleTo(dialog));
    // The fields are searched afresh on each call, because adding a line changes the set.
    auto amounts = [&] {
        return child<QWidget>(dialog, "split-editor")->findChildren<design::AmountLineEdit *>("split-amount");
    };
    ASSERT_EQ(amounts().size(), 1);
    EXPECT_EQ(amounts()[0]->text(), "100");
    // Gives the line that explains an amount below its field, looked up by the index of the split
    // line, or an empty text when nothing is said there.
    auto echo = [&](int line) {
        return child<QWidget>(dialog, "split-editor")
            ->findChild<QWidget *>(QStringLiteral("split-line-%1").arg(line))
            ->findChild<design::UnderstoodLine *>("split-amount-understood")
            ->line()
            .value_or(QString());
    };
    EXPECT_EQ(echo(0), "= 100.00");
    // An expression says under the line what it comes to, and counts with its value.
    amounts()[0]->setFocus();
    amounts()[0]->selectAll();
    QTest::keyClicks(amounts()[0], "30*2");
    EXPECT_EQ(echo(0), "= 60.00");
    // The expression counts by its value even before the field is left: 100 - 60 = 40.
    EXPECT_EQ(child<QLabel>(dialog, "split-remaining")->text(), "Remaining: $40.00");
    QTest::mouseClick(
        child<QWidget>(dialog, "split-editor")->findChild<QPushButton *>("split-add-line"), Qt::LeftButton);
    // The new line starts with what was still open, 40, so the split adds up again without further
    // typing.
    ASSERT_EQ(amounts().size(), 2);
    EXPECT_EQ(amounts()[0]->text(), "60.00") << "evaluated on leaving the field";
    EXPECT_EQ(amounts()[1]->text(), "40");
    EXPECT_EQ(echo(1), "= 40.00");
    amounts()[1]->setFocus();
    amounts()[1]->selectAll();
    QTest::keyClicks(amounts()[1], "-");
    EXPECT_EQ(echo(1), "") << "nothing is said of a text that does not read";
    // The minus from before is still in the field, so the text now reads -5 and the explanation
    // comes back.
    QTest::keyClicks(amounts()[1], "5");
    EXPECT_EQ(echo(1), "= -5.00");
    // A negative line raises the remainder: 100 - 60 + 5 = 45.
    EXPECT_EQ(child<QLabel>(dialog, "split-remaining")->text(), "Remaining: $45.00");
    const design::ColorScheme scheme = design::schemeOf(dialog);
    // The label is polished first so that pending style changes have reached its palette. Only
    // red, green and blue are compared, without the alpha.
    const auto shownIn = [&](QRgb color) {
        QLabel *remaining = child<QLabel>(dialog, "split-remaining");
        remaining->ensurePolished();
        return remaining->palette().color(QPalette::WindowText).rgb() == QColor::fromRgba(color).rgb();
    };
    // 45 is still open, so the remainder must stand in the error colour.
    EXPECT_TRUE(shownIn(scheme.error));
    amounts()[1]->selectAll();
    QTest::keyClicks(amounts()[1], "40");
    EXPECT_EQ(child<QLabel>(dialog, "split-remaining")->text(), "Remaining: $0.00");
    // At zero the split adds up, and the label changes to the colour used for positive amounts.
    EXPECT_TRUE(shownIn(design::FinanceColors::palette(scheme.brightness, false).positive));
    QTest::mouseClick(child<QPushButton>(dialog, "transaction-save"), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return dialog.isNull(); }));
    const std::int64_t id = rows().last().id;
    // The lines are read from the store by the id of the newest row, so the check covers what was
    // written and not the editor.
    const auto lines
        = onDocument([id](db::AppDatabase &d) { return db::TransactionStore(d).splitsForTransaction(id); });
    EXPECT_EQ(lines.size(), 2);
}

// Opens the seeded row, checks that its values fill the form, changes the amount and saves.
TEST_F(TransactionDialogTest, AnEditShowsTheStoredRowAndSavesIt)
{
    const std::int64_t id = rows().first().id;
    QPointer<TransactionDialog> dialog = new TransactionDialog(services(), ids.first, id);
    EXPECT_FALSE(child<QPushButton>(dialog, "transaction-save")->isEnabled()); // loading
    showDialog(dialog);
    EXPECT_EQ(dialog->windowTitle(), "Edit transaction");
    EXPECT_EQ(child<QPushButton>(dialog, "transaction-save")->text(), "Save");
    // The stored amount is shown as 5, without padding to two decimals.
    EXPECT_EQ(child<design::AmountLineEdit>(dialog, "transaction-amount")->text(), "5");
    EXPECT_EQ(child<QLineEdit>(dialog, "transaction-number")->text(), "123");
    // Selecting first makes the typed amount replace the loaded one.
    child<design::AmountLineEdit>(dialog, "transaction-amount")->selectAll();
    QTest::keyClicks(child<design::AmountLineEdit>(dialog, "transaction-amount"), "7.25");
    QTest::mouseClick(child<QPushButton>(dialog, "transaction-save"), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return dialog.isNull(); }));
    EXPECT_EQ(rows().first().amount, dlgDec("7.25"));
    // Still one row: the save changed the stored one and did not add a second.
    EXPECT_EQ(rows().size(), 1);
}

// Holds up the document so that the window is active before the row has been read. The focus must
// still end on the amount when the form arrives late.
TEST_F(TransactionDialogTest, AnEditReadAfterItsWindowIsUpFocusesTheAmount)
{
    // Read before the document is blocked, because this lookup goes through the document too and
    // would wait behind the blocking job.
    const std::int64_t id = rows().first().id;
    // The document stays busy until the window is up, so the form comes in after it.
    auto busy = std::make_shared<QSemaphore>();
    // Releases the blocked job on any way out. Without it, a failed assertion would leave the job
    // waiting on the semaphore. After a normal run it is one surplus release with nobody waiting.
    const auto release = qScopeGuard([busy] { busy->release(); });
    // The job stays on the semaphore, so the dialog's own reading has to queue behind it. The
    // lambda shares ownership of the semaphore and keeps it alive for as long as the job needs it.
    auto holding = state->document().database().value()->run([busy](db::AppDatabase &) { busy->acquire(); });
    QPointer<TransactionDialog> dialog = new TransactionDialog(services(), ids.first, id);
    dialog->show();
    QApplication::setActiveWindow(dialog);
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
    // Proves that the intended order was reached: the window is up and the form is not there yet.
    ASSERT_FALSE(dialog->dialogState().ready);
    busy->release();
    // Waits for the blocking job to end before the dialog is expected to make progress.
    await(std::move(holding));
    ASSERT_TRUE(
        eventually([&] { return !dialog->context().accounts.isEmpty() && dialog->dialogState().ready; }));
    EXPECT_TRUE(child<design::AmountLineEdit>(dialog, "transaction-amount")->hasFocus());
}

// Saves with a number already in use and answers No while silencing the question, then saves
// again. The second save must go through without asking.
TEST_F(TransactionDialogTest, TheDuplicateNumberQuestionAsksAndCanBeSilenced)
{
    QPointer<TransactionDialog> dialog = new TransactionDialog(services(), ids.first, std::nullopt);
    showDialog(dialog);
    QTest::keyClicks(child<design::AmountLineEdit>(dialog, "transaction-amount"), "3");
    // Replaces the suggested 124; typed without the selection, the digits would be added to it.
    child<QLineEdit>(dialog, "transaction-number")->selectAll();
    QTest::keyClicks(child<QLineEdit>(dialog, "transaction-number"), "123");
    QTest::mouseClick(child<QPushButton>(dialog, "transaction-save"), Qt::LeftButton);
    QPointer<QMessageBox> ask;
    ASSERT_TRUE(eventually([&] {
        // The box is a child of the dialog and appears only after the check against the stored
        // numbers, so it is polled for.
        ask = dialog->findChild<QMessageBox *>("duplicate-number-question");
        return ask && ask->isVisible();
    }));
    EXPECT_EQ(ask->text(),
        "Check number 123 has already been used in one of the transactions in this account. Do you really "
        "want to "
        "use it again?");
    EXPECT_TRUE(ask->findChild<QPushButton *>("confirm-accept")->hasFocus());
    // While the question is open the save is still undecided, so the dialog cannot be cancelled
    // beneath it.
    EXPECT_FALSE(child<QPushButton>(dialog, "transaction-cancel")->isEnabled());
    // Ticked and answered No: nothing is saved, and the warning is off for good.
    QTest::mouseClick(ask->findChild<QCheckBox *>("confirm-check"), Qt::LeftButton);
    QTest::mouseClick(ask->findChild<QPushButton *>("confirm-cancel"), Qt::LeftButton);
    // Save being enabled again marks the end of the refused attempt; a click before that would
    // have no effect.
    ASSERT_TRUE(eventually([&] { return child<QPushButton>(dialog, "transaction-save")->isEnabled(); }));
    EXPECT_EQ(rows().size(), 1);
    // The choice is stored in the document as the text false. It is awaited because nothing in the
    // dialog shows when it has been written.
    EXPECT_TRUE(eventually([&] {
        return onDocument([](db::AppDatabase &d) { return d.getSetting("register.duplicateCheckWarning"); })
            == std::optional<QString>("false");
    }));
    QTest::mouseClick(child<QPushButton>(dialog, "transaction-save"), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return dialog.isNull(); }));
    // Both rows now carry number 123, the second one saved without a question.
    EXPECT_EQ(rows().size(), 2);
}

// A set tag reads as set with the mouse elsewhere: it is drawn otherwise than
// an unset one.
TEST_F(TransactionDialogTest, ASetTagChipIsDrawnOtherwiseThanAnUnsetOne)
{
    // Both tags are added before the dialog is opened, so it finds them when it loads.
    const auto [first, second] = onDocument([](db::AppDatabase &d) {
        db::TagStore tags(d);
        return std::pair {tags.addTag(QStringLiteral("Food")), tags.addTag(QStringLiteral("Fees"))};
    });
    QPointer<TransactionDialog> dialog = new TransactionDialog(services(), ids.first, std::nullopt);
    showDialog(dialog);
    const auto chip = [&](std::int64_t id) {
        return child<QWidget>(dialog, "transaction-tags")
            ->findChild<QToolButton *>(QStringLiteral("tag-chip-%1").arg(id));
    };
    // The chips are made from loaded data, so both must exist before either is used.
    ASSERT_TRUE(eventually([&] { return chip(first) && chip(second); }));
    chip(first)->setChecked(true);
    // The same text width and the same dot colour, the focus elsewhere.
    chip(second)->setText(chip(first)->text());
    chip(second)->setIcon(chip(first)->icon());
    child<design::AmountLineEdit>(dialog, "transaction-amount")->setFocus();
    // Each chip is drawn into an image of its own, which compares the real look and not a
    // property.
    const QImage set = chip(first)->grab().toImage();
    const QImage unset = chip(second)->grab().toImage();
    // Images of different sizes would count as unequal whatever was drawn, so equal sizes are
    // needed for the next check to mean something.
    ASSERT_EQ(set.size(), unset.size());
    EXPECT_NE(set, unset);
}

// Tags, split lines and attachments change under the user's own clicks: the
// control clicked is never deleted while its signal runs, the bridge reads it.
TEST_F(TransactionDialogTest, ChipsAndRowButtonsSurviveTheirOwnClicksWithTheBridgeOn)
{
    const auto [food, trip] = onDocument([](db::AppDatabase &d) {
        db::TagStore tags(d);
        return std::pair {tags.addTag(QStringLiteral("Food")), tags.addTag(QStringLiteral("Trip"))};
    });
    // Lies in the test's own directory under a unique name, and is removed when the object goes
    // out of scope at the end of the test.
    QTemporaryFile receipt(QDir(dir.path()).filePath(QStringLiteral("receiptXXXXXX.pdf")));
    ASSERT_TRUE(receipt.open());
    QPointer<TransactionDialog> dialog = new TransactionDialog(services(), ids.first, std::nullopt);
    // Takes the place of the file picker, so the attach button gets its file at once and no picker
    // has to be driven.
    dialog->chooseFile = [&] { return std::optional<QString>(receipt.fileName()); };
    showDialog(dialog);
    ASSERT_TRUE(eventually([&] {
        // Three buttons are expected: the chips of the two tags and the one that makes a new tag.
        return child<QWidget>(dialog, "transaction-tags")->findChildren<QToolButton *>().size() == 3;
    }));
    BridgeStandIn bridge;
    // Finds the chip by its tag's id on every call, so a chip rebuilt after a click would be found
    // as well.
    const auto chip = [&](std::int64_t id) {
        return child<QWidget>(dialog, "transaction-tags")
            ->findChild<QToolButton *>(QStringLiteral("tag-chip-%1").arg(id));
    };
    // The pointer is taken before the click and read after it. This pairing is repeated for each
    // control below.
    QPointer<QWidget> clicked = chip(food);
    QTest::mouseClick(chip(food), Qt::LeftButton);
    bridge.read(clicked);
    clicked = chip(trip);
    QTest::keyClick(chip(trip), Qt::Key_Space);
    bridge.read(clicked);
    clicked = chip(food);
    QTest::mouseClick(chip(food), Qt::LeftButton);
    bridge.read(clicked);
    // Food was switched on and off again and Trip was switched on once, by key, so only Trip is
    // left.
    EXPECT_EQ(dialog->dialogState().tagIds, QSet<std::int64_t> {trip});
    EXPECT_TRUE(chip(trip)->isChecked());
    EXPECT_FALSE(chip(food)->isChecked());

    QTest::keyClicks(child<design::AmountLineEdit>(dialog, "transaction-amount"), "30");
    child<QCheckBox>(dialog, "transaction-split")->setFocus();
    QTest::keyClick(child<QCheckBox>(dialog, "transaction-split"), Qt::Key_Space);
    ASSERT_TRUE(dialog->dialogState().splitMode);
    QApplication::processEvents(); // the editor is laid out before its button is clicked
    QTest::mouseClick(
        child<QWidget>(dialog, "split-editor")->findChild<QPushButton *>("split-add-line"), Qt::LeftButton);
    ASSERT_EQ(dialog->dialogState().splitLines.size(), 2);
    auto buttons = [&](const char *name) {
        return child<QWidget>(dialog, "split-editor")->findChildren<QToolButton *>(name);
    };
    ASSERT_EQ(buttons("split-remove").size(), 2);
    // The first line's kind button turns it into a transfer, which shows in the state as a
    // destination account that is set.
    clicked = buttons("split-kind").front();
    QTest::mouseClick(buttons("split-kind").front(), Qt::LeftButton);
    bridge.read(clicked);
    EXPECT_TRUE(dialog->dialogState().splitLines.front().transferAccountId.has_value());
    // The remove button belongs to the line it takes away, so this click asks for the deletion of
    // its own row.
    clicked = buttons("split-remove").back();
    QTest::mouseClick(buttons("split-remove").back(), Qt::LeftButton);
    bridge.read(clicked);
    EXPECT_EQ(dialog->dialogState().splitLines.size(), 1);
    // Turns the split off again before the save at the end.
    child<QCheckBox>(dialog, "transaction-split")->setFocus();
    QTest::keyClick(child<QCheckBox>(dialog, "transaction-split"), Qt::Key_Space);

    QTest::mouseClick(dialog->findChild<QPushButton *>("transaction-attach"), Qt::LeftButton);
    auto *pending
        = child<QWidget>(dialog, "transaction-attachments")->findChild<AttachmentRow *>("attachment-pending");
    ASSERT_NE(pending, nullptr);
    // Another button that removes the row it sits in, here for an attachment not yet saved.
    clicked = child<QToolButton>(pending, "attachment-remove");
    QTest::mouseClick(child<QToolButton>(pending, "attachment-remove"), Qt::LeftButton);
    bridge.read(clicked);
    EXPECT_TRUE(dialog->dialogState().pendingAttachments.isEmpty());

    // Every control clicked was still there to be read after its own click;
    // what was taken away goes once the event loop is back.
    EXPECT_EQ(bridge.reads, 6);
    EXPECT_EQ(bridge.readAfterDeath, 0);
    // Deferred deletions wait for the event loop, so they are sent here by hand. After that the
    // removed attachment row must really be gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(
        child<QWidget>(dialog, "transaction-attachments")->findChild<AttachmentRow *>("attachment-pending"),
        nullptr);

    QTest::mouseClick(child<QPushButton>(dialog, "transaction-save"), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return dialog.isNull(); }));
    const std::int64_t saved = rows().last().id;
    // The stored tags must match the state after all the clicks, with nothing left of the Food tag
    // that was switched off.
    EXPECT_EQ(onDocument([saved](db::AppDatabase &d) {
        return db::TransactionStore(d).tagIdsForTransaction(saved);
    }),
        QList<std::int64_t> {trip});
}

// "--5" is not read as 5, nor an exponent beyond any amount as a number:
// the field keeps the text and says why ("1e5" reads as 100000).
TEST_F(TransactionDialogTest, AnAmountThatIsNotANumberIsRefusedAndKept)
{
    // Each text gets a dialog of its own, so that a message or text from the first cannot affect
    // the second.
    for (const char *typed : {"1e5000", "--5"}) {
        QPointer<TransactionDialog> dialog = new TransactionDialog(services(), ids.first, std::nullopt);
        showDialog(dialog);
        QTest::keyClicks(child<design::AmountLineEdit>(dialog, "transaction-amount"), typed);
        // Checked before the save and again after it: neither typing nor the refusal may rewrite
        // the text.
        EXPECT_EQ(child<design::AmountLineEdit>(dialog, "transaction-amount")->text(), typed);
        QTest::mouseClick(child<QPushButton>(dialog, "transaction-save"), Qt::LeftButton);
        EXPECT_EQ(dialog->problemShown("amount"), QString("Amount must be a valid number.")) << typed;
        EXPECT_EQ(child<design::AmountLineEdit>(dialog, "transaction-amount")->text(), typed);
        // The message goes with its cause.
        child<design::AmountLineEdit>(dialog, "transaction-amount")->selectAll();
        QTest::keyClicks(child<design::AmountLineEdit>(dialog, "transaction-amount"), "12");
        // No second save is needed; typing a readable amount is enough to clear the message.
        EXPECT_EQ(dialog->problemShown("amount"), std::nullopt);
        // The dialog is still open with typed text in it, and deleting it ends the round without
        // going through its close.
        delete dialog.data();
    }
    // Neither refused text has led to a stored row.
    EXPECT_EQ(rows().size(), 1);
}

// The whole form by keyboard: Tab in reading order, arrows inside the type
// choice, a date typed in the user's format, Enter to save.
TEST_F(TransactionDialogTest, ATransactionIsEnteredByKeyboardAlone)
{
    QPointer<TransactionDialog> dialog = new TransactionDialog(services(), ids.first, std::nullopt);
    showDialog(dialog);
    // The starting focus is on the amount, which lies in the middle of the form, so the walk below
    // first has to go back to the date.
    ASSERT_TRUE(child<design::AmountLineEdit>(dialog, "transaction-amount")->hasFocus());
    // Back to the top, then forward through every control.
    child<design::DateField>(dialog, "transaction-date")->entry()->setFocus(Qt::TabFocusReason);
    QList<QWidget *> visited;
    // Takes 16 steps although 14 stops are expected. The focused widget is noted before each Tab,
    // so the first entry is the date field itself.
    for (int i = 0; i < 16; ++i) {
        visited << QApplication::focusWidget();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    // The type choice appears once, by its checked segment. No tags exist here, so the tag row
    // gives just the button for a new one.
    const QList<QWidget *> expected {child<design::DateField>(dialog, "transaction-date")->entry(),
        child<design::DateField>(dialog, "transaction-date")->pickButton(),
        child<QPushButton>(dialog, "transaction-type-withdrawal"),
        child<design::AmountLineEdit>(dialog, "transaction-amount"),
        child<QLineEdit>(dialog, "transaction-payee"), child<QCheckBox>(dialog, "transaction-split"),
        child<QLineEdit>(dialog, "transaction-category"), child<QLineEdit>(dialog, "transaction-number"),
        dialog->findChild<QComboBox *>("transaction-state"), child<QLineEdit>(dialog, "transaction-comment"),
        child<QWidget>(dialog, "transaction-tags")->findChild<QToolButton *>("tag-new"),
        dialog->findChild<QPushButton *>("transaction-attach"),
        child<QPushButton>(dialog, "transaction-cancel"), child<QPushButton>(dialog, "transaction-save")};
    // Only as many stops as are expected are compared; the surplus steps have gone past the Save
    // button.
    EXPECT_EQ(visited.mid(0, expected.size()), expected);

    // One stop for the type choice; the arrows move the choice inside it.
    child<QPushButton>(dialog, "transaction-type-withdrawal")->setFocus(Qt::TabFocusReason);
    // The arrow both moves the focus and changes the type, so the state and the focused button are
    // checked together.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
    EXPECT_EQ(dialog->dialogState().type, TransactionType::deposit);
    EXPECT_EQ(QApplication::focusWidget(), child<QPushButton>(dialog, "transaction-type-deposit"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), child<design::AmountLineEdit>(dialog, "transaction-amount"))
        << "the other segments are no Tab stops";
    // Going backwards must land on the chosen segment, Deposit, and not on the one that was first
    // in the row.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), child<QPushButton>(dialog, "transaction-type-deposit"));

    // A date typed in the user's format (month first here) becomes the date;
    // one that does not read stays, with the date sentence, until mended.
    QLineEdit *date = child<design::DateField>(dialog, "transaction-date")->entry();
    date->setFocus(Qt::TabFocusReason);
    date->selectAll();
    // There is neither a month 13 nor a day 40, so this text is no date in either order.
    QTest::keyClicks(date, "13/40/2026");
    EXPECT_TRUE(child<design::DateField>(dialog, "transaction-date")->problem()->isVisible());
    date->selectAll();
    // Day 14 cannot be a month, so reading it as 14 March shows that the month comes first.
    QTest::keyClicks(date, "03/14/2026");
    EXPECT_FALSE(child<design::DateField>(dialog, "transaction-date")->problem()->isVisible());
    EXPECT_EQ(dialog->dialogState().date, QDate(2026, 3, 14));

    child<design::AmountLineEdit>(dialog, "transaction-amount")->setFocus(Qt::TabFocusReason);
    QTest::keyClicks(child<design::AmountLineEdit>(dialog, "transaction-amount"), "8");
    // Enter in the amount field saves the form, with no click on the button.
    QTest::keyClick(child<design::AmountLineEdit>(dialog, "transaction-amount"), Qt::Key_Return);
    ASSERT_TRUE(eventually([&] { return dialog.isNull(); }));
    EXPECT_EQ(rows().last().date, QDate(2026, 3, 14));
    EXPECT_EQ(rows().last().amount, dlgDec("8"));
}

// Enter picks a name from an open completion list; it does not save.
TEST_F(TransactionDialogTest, EnterInAnOpenCompletionListPicksAndDoesNotSave)
{
    onDocument([&](db::AppDatabase &d) {
        // The payee is also used in a transaction, so the dialog is offered a name with some
        // history in this account.
        const std::int64_t bakery = db::PayeeStore(d).getOrCreatePayee(QStringLiteral("Bakery"));
        return db::TransactionStore(d).addTransaction(
            {.accountId = ids.first, .date = QDate(2026, 1, 3), .amount = Decimal(2), .payeeId = bakery});
    });
    QPointer<TransactionDialog> dialog = new TransactionDialog(services(), ids.first, std::nullopt);
    showDialog(dialog);
    // The names offered come from the loaded payees; typing before they are there would open no
    // list.
    ASSERT_TRUE(eventually([&] { return !dialog->context().payees.isEmpty(); }));
    QTest::keyClicks(child<design::AmountLineEdit>(dialog, "transaction-amount"), "4");
    child<QLineEdit>(dialog, "transaction-payee")->setFocus(Qt::TabFocusReason);
    QTest::keyClicks(child<QLineEdit>(dialog, "transaction-payee"), "Bak");
    // An open list takes the keyboard, so the next keys are sent to the popup and not to the
    // field.
    QWidget *popup = QApplication::activePopupWidget();
    ASSERT_NE(popup, nullptr);
    QTest::keyClick(popup, Qt::Key_Down);
    QTest::keyClick(popup, Qt::Key_Return);
    // The Return that picked the name must not have reached the form as well, or the dialog would
    // be saving by now.
    EXPECT_TRUE(dialog && dialog->isVisible());
    EXPECT_EQ(child<QLineEdit>(dialog, "transaction-payee")->text(), "Bakery");
    // With the list closed the same key in the same field saves.
    QTest::keyClick(child<QLineEdit>(dialog, "transaction-payee"), Qt::Key_Return);
    ASSERT_TRUE(eventually([&] { return dialog.isNull(); }));
}

// Typed work is never thrown away without a word: Escape and the window's
// close ask first; a dialog nobody typed into, new or loaded, closes at once.
TEST_F(TransactionDialogTest, TypedChangesAreDiscardedOnlyAfterAsking)
{
    // Waits for the question and returns it. The result of the wait is ignored on purpose: when no
    // box turned up, the pointer is null and the caller's assertion reports it.
    const auto question = [](QWidget *over) -> QMessageBox * {
        QMessageBox *ask = nullptr;
        (void)eventually([&] {
            ask = over->findChild<QMessageBox *>("discard-typed");
            return ask && ask->isVisible();
        });
        return ask;
    };
    // Tries both kinds of dialog without typing. Values that the dialog filled in itself, loaded
    // or suggested, must not count as typed work.
    for (const bool edit : {false, true}) {
        SCOPED_TRACE(edit ? "edit" : "new");
        QPointer<TransactionDialog> dialog = edit
            ? new TransactionDialog(services(), ids.first, rows().first().id)
            : new TransactionDialog(services(), ids.first, std::nullopt);
        showDialog(dialog);
        if (!edit) {
            // Waits until the suggested number is in its field, so that Escape is tried with that
            // automatic change already made.
            ASSERT_TRUE(
                eventually([&] { return child<QLineEdit>(dialog, "transaction-number")->text() == "124"; }));
        }
        QTest::keyClick(dialog, Qt::Key_Escape);
        ASSERT_TRUE(eventually([&] { return dialog.isNull(); })) << "untouched closes at once";
    }

    QPointer<TransactionDialog> dialog = new TransactionDialog(services(), ids.first, std::nullopt);
    showDialog(dialog);
    QTest::keyClicks(child<design::AmountLineEdit>(dialog, "transaction-amount"), "42");
    EXPECT_TRUE(dialog->hasTypedChanges());
    // Sent to the field and not to the dialog: Escape must lead to the question from where the
    // user is typing.
    QTest::keyClick(child<design::AmountLineEdit>(dialog, "transaction-amount"), Qt::Key_Escape);
    QPointer<QMessageBox> ask = question(dialog);
    ASSERT_NE(ask, nullptr);
    EXPECT_EQ(ask->text(), "Discard what you typed in this transaction?");
    QTest::mouseClick(ask->findChild<QPushButton *>("confirm-cancel"), Qt::LeftButton);
    // The first box has to be gone or hidden before the dialog is closed again, or the search
    // below could find it in place of the new one.
    ASSERT_TRUE(eventually([&] { return ask.isNull() || !ask->isVisible(); }));
    ASSERT_TRUE(dialog && dialog->isVisible()) << "kept for more editing";
    EXPECT_EQ(child<design::AmountLineEdit>(dialog, "transaction-amount")->text(), "42");

    // The window's close asks the same question.
    dialog->close();
    ask = question(dialog);
    ASSERT_NE(ask, nullptr);
    // The close has been held back: the window stays up for as long as the question is open.
    EXPECT_TRUE(dialog->isVisible());
    QTest::mouseClick(ask->findChild<QPushButton *>("confirm-accept"), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return dialog.isNull(); }));
    EXPECT_EQ(rows().size(), 1) << "nothing saved";
}

// The dialog opens at the size of its form, up to 70% of the screen for the
// body, not at the toolkit's default of two thirds with a body that scrolls.
TEST_F(TransactionDialogTest, OpensShowingItsWholeForm)
{
    // Both kinds are measured, since an edit fills its form from a stored row and a new
    // transaction starts from defaults.
    for (const bool edit : {false, true}) {
        QPointer<TransactionDialog> dialog = edit
            ? new TransactionDialog(services(), ids.first, rows().first().id)
            : new TransactionDialog(services(), ids.first, std::nullopt);
        showDialog(dialog);
        // Lets the layout settle, so that the sizes below are the final ones.
        QApplication::processEvents();
        auto *reveal = dialog->findChild<QScrollArea *>();
        ASSERT_NE(reveal, nullptr);
        // The height the form asks for, whatever the scroll area gives it. Comparing the two tells
        // whether any of the form is cut off.
        const int content = reveal->widget()->sizeHint().height();
        // 70% of the usable screen height: on 800 pixels the body may take up to 560 before it has
        // to scroll.
        const int cap = int(dialog->screen()->availableGeometry().height() * 0.7);
        // A form taller than that scrolls, the "more below" strip under it.
        if (content <= cap)
            EXPECT_GE(reveal->viewport()->height(), content - 2) << (edit ? "edit" : "new");
        else
            EXPECT_GE(reveal->height(), cap - 2) << (edit ? "edit" : "new");
        // Qt limits the first size of a top-level window to two thirds of the screen. Being higher
        // than that shows that the dialog sets its own size.
        EXPECT_GT(dialog->height(), dialog->screen()->availableGeometry().height() * 2 / 3);
        EXPECT_GE(dialog->width(), 460);
        delete dialog.data();
    }
}

} // namespace
} // namespace tl::ui
