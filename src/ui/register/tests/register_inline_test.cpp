// Editing register cells in place over a real temporary document: the
// commit's outcomes as stored, and the editors driven with real keys.
#include "tl_state/register_inline_commit.h"
#include "tl_ui_register/register_body.h"
#include "tl_ui_register/register_page.h"
#include "tl_ui_register/register_table_model.h"

#include "register_inline_editors.h"
#include "tl_data_services/transaction_hydration.h"
#include "tl_store/account_store.h"
#include "tl_store/category_store.h"
#include "tl_store/payee_store.h"
#include "tl_store/transaction_store.h"
#include "tl_testing/find_widget.h"
#include "tl_testing/page_fixture.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QSignalSpy>
#include <QTableView>

#include <stdexcept>

using tl::test_support::child;
using tl::test_support::childOrNull;
using namespace tl;
using namespace tl::ui;

namespace {

using Kind = InlineCommitOutcome::Kind;

// Tests call seed() first, as the other helpers work from `ids`. Those that drive editors then
// call showRegister(), which sets `body`; commit() and stored() go straight to the document and
// need no page.
class RegisterInlineTest : public page_testing::PageFixture {
protected:
    // Checking: Acme 12.50 (#101), Employer +40, Bakery 7, a transfer of 5 to
    // Savings; payees beyond them to offer.
    void seed()
    {
        ids = onDocument([](db::AppDatabase &db) {
            db::AccountStore accounts(db);
            const std::int64_t checking = accounts.addAccount(Decimal(1000), QStringLiteral("Checking"));
            const std::int64_t savings = accounts.addAccount(Decimal(0), QStringLiteral("Savings"));
            db::PayeeStore payees(db);
            // Nine of these names contain "ca", one more than the name editor offers at once, so
            // the cut at eight can be seen.
            for (const char *name : {"Acme Corp", "Cafe", "Cars", "Casa", "Catering", "Decade", "Educa", "Focaccia",
                     "Scale", "Vacation"})
                payees.getOrCreatePayee(QString::fromLatin1(name));
            db::TransactionStore store(db);
            // The day also picks the transaction's number: the 2nd gets 101, the 4th gets 205 and
            // other days get none. The duplicate number test relies on 205 belonging to the Bakery
            // row.
            const auto add = [&](int day, TransactionType type, const char *amount, const char *payee) {
                return store.addTransaction({.accountId = checking,
                    .date = QDate(2025, 1, day),
                    .type = type,
                    .amount = Decimal::parse(amount),
                    .payeeId = payee ? std::optional(payees.getOrCreatePayee(QString::fromLatin1(payee))) : std::nullopt,
                    .categoryId = db::CategoryStore(db).getOrCreateCategory(QStringLiteral("Food")),
                    .number = day == 2 ? QStringLiteral("101") : day == 4 ? QStringLiteral("205") : QString()});
            };
            Ids out {.checking = checking, .savings = savings};
            out.acme = add(2, TransactionType::withdrawal, "12.5", "Acme");
            out.salary = add(3, TransactionType::deposit, "40", "Employer");
            out.bakery = add(4, TransactionType::withdrawal, "7", "Bakery");
            // The transfer carries both accounts and both amounts in one row, and it has no payee,
            // category or number.
            out.transfer = store.addTransaction({.accountId = checking,
                .date = QDate(2025, 1, 5),
                .type = TransactionType::transfer,
                .amount = Decimal(5),
                .transferAccountId = savings,
                .transferAmount = Decimal(5)});
            return out;
        });
    }
    // Builds the page over the seeded document. `askNumber` is handed over here, so a test that
    // wants to answer the question sets it before this call.
    RegisterBody &showRegister()
    {
        auto &page = show(std::make_unique<RegisterPage>(state->registerView(), state->settings(),
                              RegisterServices {.database = &state->document().database(),
                                  .undo = &state->document().undo(),
                                  .clock = &clock,
                                  .askDuplicateNumber = askNumber},
                              &state->lists()),
            {1180, 640});
        // There are two accounts, so the one to view is chosen explicitly; the wait for four rows
        // then shows that Checking's transactions have loaded.
        state->registerView().selectedAccountId().set(ids.checking);
        EXPECT_TRUE(page_testing::eventually(
            [&] { return child<RegisterBody>(page, "registerBody")->model()->rowCount() == 4; }));
        body = child<RegisterBody>(page, "registerBody");
        // The grid starts with the focus, the place it should return to after an edit ended by a
        // key.
        child<QTableView>(body, "register-grid")->setFocus();
        return *body;
    }
    RegisterTableModel &model() { return *body->model(); }
    QTableView *grid() { return child<QTableView>(body, "register-grid"); }
    // Rows are looked up by id at the moment of use, so a reload or a changed date that moves a
    // row does not send a click to the wrong one.
    int rowOf(std::int64_t id) { return model().rowOfId(id); }
    // Reads the row from the database and not from the grid's model. The result is dereferenced
    // unchecked, so the id must belong to an existing transaction.
    db::HydratedTransaction stored(std::int64_t id)
    {
        return *onDocument([id](db::AppDatabase &db) { return db::readTransactionForEdit(db, id); });
    }
    // Runs the commit directly, without any editor. `viewed` is the account the register is
    // showing; zero stands for Checking. It matters for a transfer, which has a state on each
    // side.
    InlineCommitOutcome commit(const char *field, std::int64_t id, InlineValue value, std::int64_t viewed = 0)
    {
        const std::int64_t account = viewed ? viewed : ids.checking;
        return onDocument([=](db::AppDatabase &db) {
            return commitInlineEdit(db, QString::fromLatin1(field), id, account, {}, 2, value);
        });
    }
    // Opens a cell's editor as the user does, with a double click.
    template<class E = QWidget> E *open(std::int64_t id, int column)
    {
        // visualRect() answers in viewport coordinates, which is why the clicks go to the viewport
        // and not to the grid itself.
        const QRect cell = grid()->visualRect(model().index(rowOf(id), column));
        QTest::mouseClick(grid()->viewport(), Qt::LeftButton, {}, cell.center());
        QTest::mouseDClick(grid()->viewport(), Qt::LeftButton, {}, cell.center());
        // The cast gives null both when no editor opened and when it is of another class than
        // asked for. Callers assert on the result before typing.
        E *editor = qobject_cast<E *>(body->inlineEditor());
        EXPECT_NE(editor, nullptr);
        if (editor) {
            // Keys sent before the editor has focus could be lost to its opening steps, so the
            // helper waits. An editor whose focus policy is NoFocus, which is zero, is not waited
            // for.
            EXPECT_TRUE(page_testing::eventually([&] { return editor->hasFocus() || !editor->focusPolicy(); }));
        }
        return editor;
    }
    // Waits until the editor is gone and the body no longer reports an edit. This says nothing
    // about the stored value, so tests check that separately.
    bool closed()
    {
        return page_testing::eventually([&] { return !body->inlineEditor() && !body->inlineEditing(); });
    }
    QModelIndex current() { return grid()->currentIndex(); }
    QString snackText() { return snacks.current() ? snacks.current()->text : QString(); }

    // All ids are zero until seed() replaces the whole struct.
    struct Ids {
        std::int64_t checking = 0, savings = 0, acme = 0, salary = 0, bakery = 0, transfer = 0;
    } ids;
    RegisterBody *body = nullptr;
    // Empty unless a test sets it; only the duplicate number test does.
    std::function<QCoro::Task<bool>(QWidget *, QString)> askNumber;
};

} // namespace

// Works below the widgets, on commitInlineEdit() alone. The steps share the Acme row and build on
// each other: the retyped and refused values need it still at 12.5, so the real saves come after
// them.
TEST_F(RegisterInlineTest, EachCommitOutcomeAsStored)
{
    seed();
    // Gone or never there.
    EXPECT_EQ(commit("comment", 999999, QStringLiteral("x")).kind, Kind::rowGone);
    // A row deleted after it was shown must give the same outcome as an id that never existed.
    onDocument([id = ids.salary](db::AppDatabase &db) { db::TransactionStore(db).deleteTransaction(id); });
    EXPECT_EQ(commit("comment", ids.salary, QStringLiteral("x")).kind, Kind::rowGone);
    // A field that has no editing at all is a programming error and throws; the other cases here
    // are reported as outcomes.
    EXPECT_THROW((void)commit("balance", ids.acme, QStringLiteral("1")), std::invalid_argument);

    // The stored row decides: a transfer's payee, a row that has gained split lines.
    EXPECT_EQ(commit("payee", ids.transfer, QStringLiteral("Shop")).kind, Kind::notEditable);
    EXPECT_EQ(commit("withdrawal", ids.transfer, QStringLiteral("6")).kind, Kind::notEditable);
    // The two lines add up to the row's amount of 7, so the split is a valid one and only its
    // presence blocks the category.
    onDocument([id = ids.bakery](db::AppDatabase &db) {
        db::TransactionStore(db).replaceSplits(id, {{.amount = Decimal(3)}, {.amount = Decimal(4)}});
    });
    EXPECT_EQ(commit("category", ids.bakery, QStringLiteral("Fun")).kind, Kind::notEditable);
    // Acme is a withdrawal. Typing in its deposit cell is turned down and does not flip the
    // transaction's type.
    EXPECT_EQ(commit("deposit", ids.acme, QStringLiteral("3")).kind, Kind::notEditable);

    // Typed again as stored: nothing written.
    const auto before = stored(ids.acme).row.updatedAt;
    // Values are compared by meaning, not by spelling: 12.500 equals 12.5 and the blanks around
    // 101 are dropped. Such an edit counts as committed, with `changed` false.
    for (const auto &[field, value] : std::initializer_list<std::pair<const char *, InlineValue>> {
             {"withdrawal", QStringLiteral("12.500")}, {"num", QStringLiteral(" 101 ")},
             {"date", QDate(2025, 1, 2)}, {"s", TransactionState::uncleared}}) {
        const InlineCommitOutcome same = commit(field, ids.acme, value);
        EXPECT_EQ(same.kind, Kind::committed) << field;
        EXPECT_FALSE(same.changed) << field;
    }
    // The timestamp taken before the loop is unchanged, so the row was not even rewritten with
    // equal values.
    EXPECT_TRUE(stored(ids.acme).row.updatedAt == before);

    // Refused before anything is written.
    const InlineCommitOutcome places = commit("withdrawal", ids.acme, QStringLiteral("12.345"));
    // Asserted, not just expected, because the next line dereferences the problem that only a
    // refusal carries.
    ASSERT_EQ(places.kind, Kind::refused);
    EXPECT_EQ(places.problem.first()->message, QStringLiteral("Amount allows at most 2 decimal places."));
    EXPECT_EQ(commit("num", ids.acme, QString(41, '1')).kind, Kind::refused);
    // Neither refusal has touched the amount.
    EXPECT_EQ(stored(ids.acme).row.amount, Decimal::parse("12.5"));

    // Saved: one field each.
    EXPECT_TRUE(commit("withdrawal", ids.acme, QStringLiteral("3*4")).changed);
    EXPECT_TRUE(commit("date", ids.acme, QDate(2025, 2, 1)).changed);
    // A payee of blanks only is a way to clear it: the row ends up without a payee id.
    EXPECT_TRUE(commit("payee", ids.acme, QStringLiteral("  ")).changed);
    // One read after the three saves. Each commit changes its own field, so the later ones must
    // not undo the earlier, and the number 101, which none of them named, must survive.
    const db::HydratedTransaction acme = stored(ids.acme);
    EXPECT_EQ(acme.row.amount, Decimal(12));
    EXPECT_EQ(acme.row.type, code(TransactionType::withdrawal));
    EXPECT_EQ(acme.row.date, QDate(2025, 2, 1));
    EXPECT_FALSE(acme.row.payeeId);
    EXPECT_EQ(acme.row.number, QStringLiteral("101"));

    // A transfer's state from the receiving account is that side's only.
    EXPECT_TRUE(commit("s", ids.transfer, TransactionState::cleared, ids.savings).changed);
    // The commit above named Savings as the viewed account, so the mark lands in `transferState`
    // while Checking's own `state` stays uncleared.
    const db::HydratedTransaction transfer = stored(ids.transfer);
    EXPECT_EQ(transfer.row.transferState, code(TransactionState::cleared));
    EXPECT_EQ(transfer.row.state, code(TransactionState::uncleared));
}

// Follows one editor through refusals to a save, then cancels another.
TEST_F(RegisterInlineTest, AmountEditorSavesItsValueAndKeepsARefusalOpen)
{
    seed();
    showRegister();
    auto *editor = open<InlineTextEditor>(ids.acme, RegisterTableModel::withdrawal);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->objectName(), QStringLiteral("inline-editor-text"));
    EXPECT_EQ(editor->text(), QStringLiteral("12.5"));
    // The old text is selected on opening, so the first key replaces it. Otherwise typing 1.005
    // would leave 12.51.005.
    EXPECT_EQ(editor->selectedText(), QStringLiteral("12.5"));
    QTest::keyClicks(editor, QStringLiteral("1.005"));
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_TRUE(page_testing::eventually([&] { return snackText() == QStringLiteral("Amount allows at most 2 decimal places."); }));
    // Comparing the pointer shows that the same editor stayed open, and not that a new one took
    // its place.
    EXPECT_EQ(body->inlineEditor(), editor);
    EXPECT_EQ(editor->text(), QStringLiteral("1.005"));

    // A text that is not a number is refused as typed, never read as another
    // number (an exponent beyond any amount too; "1e5" reads as 100000).
    for (const QString &typed : {QStringLiteral("1e5000"), QStringLiteral("--5")}) {
        // Both texts in this loop bring the same sentence. If the first one were still showing,
        // the second wait would pass before its own refusal had come.
        while (snacks.current())
            snacks.hideCurrent(); // the sentence before stays until closed
        // The refused text is still in the field, so it has to be selected for the next one to
        // replace it.
        editor->selectAll();
        QTest::keyClicks(editor, typed);
        // The field lets every character through; what is wrong is judged on commit, with the text
        // exactly as typed.
        EXPECT_EQ(editor->text(), typed);
        QTest::keyClick(editor, Qt::Key_Return);
        EXPECT_TRUE(page_testing::eventually([&] { return snackText() == QStringLiteral("Amount must be a valid number."); }))
            << typed.toStdString() << ": " << snackText().toStdString();
        EXPECT_EQ(body->inlineEditor(), editor);
        EXPECT_EQ(editor->text(), typed);
    }
    editor->selectAll();
    QTest::keyClicks(editor, QStringLiteral("3*4"));
    QTest::keyClick(editor, Qt::Key_Return);
    ASSERT_TRUE(closed());
    // The grid's row is polled because it picks up the new amount, 3*4 = 12, only when the model
    // has been refreshed after the save.
    EXPECT_TRUE(page_testing::eventually([&] { return model().rows().at(rowOf(ids.acme)).withdrawal == Decimal(12); }));
    EXPECT_TRUE(grid()->hasFocus());
    // Escape leaves the stored value.
    editor = open<InlineTextEditor>(ids.salary, RegisterTableModel::deposit);
    ASSERT_NE(editor, nullptr);
    QTest::keyClicks(editor, QStringLiteral("99"));
    QTest::keyClick(editor, Qt::Key_Escape);
    ASSERT_TRUE(closed());
    // The 99 that was typed over the selected 40 is dropped.
    EXPECT_EQ(stored(ids.salary).row.amount, Decimal(40));
}

// After a key ends an edit, the current cell moves but no editor opens there, which is why
// closed() is checked before each position.
TEST_F(RegisterInlineTest, TabAndEnterMoveTheCurrentCellWithoutReopening)
{
    seed();
    showRegister();
    // Enter: the same column of the next row.
    auto *editor = open<InlineTextEditor>(ids.acme, RegisterTableModel::comment);
    ASSERT_NE(editor, nullptr);
    QTest::keyClicks(editor, QStringLiteral("note"));
    QTest::keyClick(editor, Qt::Key_Enter);
    ASSERT_TRUE(closed());
    EXPECT_EQ(current(), model().index(rowOf(ids.acme) + 1, RegisterTableModel::comment));
    // Moving on does not wait for the save, so the stored comment is polled.
    EXPECT_TRUE(page_testing::eventually([&] { return stored(ids.acme).row.comment == QStringLiteral("note"); }));

    // Tab goes over the attachment mark and the balance; nothing typed, nothing saved.
    const struct {
        // `from` is the column whose editor is opened and `to` the column that must be current
        // after the key, in the same row. Equal values mean there is no further cell to go to in
        // that direction.
        int from;
        Qt::Key key;
        // Qt delivers Shift+Tab as Key_Backtab with the Shift modifier set, so both are given.
        Qt::KeyboardModifiers mods;
        int to;
    } moves[] = {
        {RegisterTableModel::date, Qt::Key_Tab, Qt::NoModifier, RegisterTableModel::payee},
        {RegisterTableModel::category, Qt::Key_Tab, Qt::NoModifier, RegisterTableModel::state},
        {RegisterTableModel::deposit, Qt::Key_Tab, Qt::NoModifier, RegisterTableModel::comment},
        {RegisterTableModel::comment, Qt::Key_Tab, Qt::NoModifier, RegisterTableModel::comment}, // tags: no editor
        {RegisterTableModel::comment, Qt::Key_Backtab, Qt::ShiftModifier, RegisterTableModel::deposit},
        {RegisterTableModel::date, Qt::Key_Backtab, Qt::ShiftModifier, RegisterTableModel::date}, // the number is hidden
    };
    // The cells have different editor classes, so the loop opens them as plain widgets.
    for (const auto &m : moves) {
        // The deposit row has every cell but the withdrawal open.
        QWidget *cell = open(ids.salary, m.from);
        ASSERT_NE(cell, nullptr) << m.from;
        QTest::keyClick(cell, m.key, m.mods);
        ASSERT_TRUE(closed()) << m.from;
        EXPECT_EQ(current(), model().index(rowOf(ids.salary), m.to)) << m.from;
    }
    // Enter on the last row leaves the current cell where it was.
    const int last = model().rowCount() - 1;
    // The last row is taken from the model, so the test does not depend on how the register is
    // sorted.
    const std::int64_t lastId = model().rows().at(last).id;
    editor = open<InlineTextEditor>(lastId, RegisterTableModel::comment);
    ASSERT_NE(editor, nullptr);
    QTest::keyClick(editor, Qt::Key_Return);
    ASSERT_TRUE(closed());
    EXPECT_EQ(current(), model().index(last, RegisterTableModel::comment));
}

// An editor that loses focus shortly after opening takes it back; later, the same loss saves and
// closes it. The register runs on the fixture's clock, so the test steps the time forward instead
// of sleeping.
TEST_F(RegisterInlineTest, AFocusLossRightAfterOpeningIsTakenBack)
{
    seed();
    showRegister();
    auto *editor = open<InlineTextEditor>(ids.acme, RegisterTableModel::comment);
    ASSERT_NE(editor, nullptr);
    QTest::keyClicks(editor, QStringLiteral("early"));
    // Half a second after opening is still inside the grace time.
    clock.advance(std::chrono::milliseconds(500));
    child<QLineEdit>(body, "register-search")->setFocus(Qt::MouseFocusReason);
    EXPECT_TRUE(page_testing::eventually([&] { return editor->hasFocus(); }));
    EXPECT_EQ(body->inlineEditor(), editor);

    // Two seconds have now passed since opening, 500 ms plus 1500 ms, which is beyond it.
    clock.advance(std::chrono::milliseconds(1500));
    child<QLineEdit>(body, "register-search")->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(closed());
    EXPECT_TRUE(page_testing::eventually([&] { return stored(ids.acme).row.comment == QStringLiteral("early"); }));
    EXPECT_TRUE(child<QLineEdit>(body, "register-search")
                    ->hasFocus()); // a blur commit leaves the focus where the user put it
    // Unlike Enter and Tab, leaving by focus does not move the current cell.
    EXPECT_EQ(current().column(), RegisterTableModel::comment);
}

TEST_F(RegisterInlineTest, NameEditorOffersAtMostEightNamesAndSavesTheChosenOne)
{
    seed();
    showRegister();
    auto *editor = open<InlineNameEditor>(ids.acme, RegisterTableModel::payee);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->objectName(), QStringLiteral("inline-name-editor"));
    ASSERT_TRUE(page_testing::eventually([&] { return editor->panel()->isVisible(); }));
    // The list belongs to this editor's panel, so `options` and `offered` are used only until the
    // editor closes.
    auto *options = editor->panel()->findChild<QListWidget *>();
    const auto offered = [&] {
        QStringList out;
        for (int i = 0; i < options->count(); ++i)
            out << options->item(i)->text();
        return out;
    };
    // The cell holds "Acme", and that name itself is left out: offering what is already typed
    // would be no help.
    EXPECT_EQ(offered(), QStringList {QStringLiteral("Acme Corp")});

    QTest::keyClick(editor, Qt::Key_Backspace); // the whole text was selected
    // With no text, all thirteen payees qualify and the first eight in alphabetical order are
    // shown. "Acme" is back, as it no longer equals the text.
    EXPECT_EQ(offered(),
        (QStringList {"Acme", "Acme Corp", "Bakery", "Cafe", "Cars", "Casa", "Catering", "Decade"}));
    QTest::keyClicks(editor, QStringLiteral("CA"));
    // The text is looked for anywhere in a name and in either case. Nine names contain it, so
    // Vacation, the ninth, is cut.
    EXPECT_EQ(offered(), (QStringList {"Cafe", "Cars", "Casa", "Catering", "Decade", "Educa", "Focaccia", "Scale"}));

    // Down wraps, Up from the first goes to the last; Enter takes the highlighted name.
    for (int i = 0; i < 9; ++i)
        QTest::keyClick(editor, Qt::Key_Down);
    // Nothing is highlighted at first. The first Down goes to entry 0, the eighth to 7, and the
    // ninth wraps to 0.
    EXPECT_EQ(editor->highlighted(), 0);
    QTest::keyClick(editor, Qt::Key_Up);
    EXPECT_EQ(editor->highlighted(), 7);
    // From 7 this goes up to entry 6, Focaccia, which Enter takes in place of the typed "CA".
    QTest::keyClick(editor, Qt::Key_Up);
    QTest::keyClick(editor, Qt::Key_Return);
    ASSERT_TRUE(closed());
    EXPECT_TRUE(page_testing::eventually([&] { return model().rows().at(rowOf(ids.acme)).payee == QStringLiteral("Focaccia"); }));

    // Too long a name is refused in the editor, which stays open and marked.
    editor = open<InlineNameEditor>(ids.salary, RegisterTableModel::payee);
    ASSERT_NE(editor, nullptr);
    // One character over the limit. The text is set in one go, as the single keys do not matter
    // here.
    editor->setText(QString(201, 'p'));
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_EQ(editor->errorText(), QStringLiteral("Payee must be at most 200 characters."));
    EXPECT_TRUE(editor->property("invalid").toBool());
    // The message shows in the editor's own panel, not in a snack as the amount's refusal does.
    EXPECT_TRUE(editor->panel()->findChild<QLabel *>(QStringLiteral("inline-name-error"))->isVisible());
    EXPECT_EQ(body->inlineEditor(), editor);
    QTest::keyClick(editor, Qt::Key_Escape);
    ASSERT_TRUE(closed());
    EXPECT_EQ(model().rows().at(rowOf(ids.salary)).payee, QStringLiteral("Employer"));
}

TEST_F(RegisterInlineTest, StateMenuAndDateEntry)
{
    seed();
    showRegister();
    auto *picker = open<InlineStatePicker>(ids.acme, RegisterTableModel::state);
    ASSERT_NE(picker, nullptr);
    // The keys are sent to the menu and not to the picker, so it has to be on screen first.
    ASSERT_TRUE(page_testing::eventually([&] { return picker->menu()->isVisible(); }));
    // Escape on the menu must end the whole edit; a picker left behind would keep the cell in
    // editing.
    QTest::keyClick(picker->menu(), Qt::Key_Escape);
    ASSERT_TRUE(closed());
    EXPECT_EQ(stored(ids.acme).row.state, code(TransactionState::uncleared));

    picker = open<InlineStatePicker>(ids.acme, RegisterTableModel::state);
    ASSERT_NE(picker, nullptr);
    ASSERT_TRUE(page_testing::eventually([&] { return picker->menu()->isVisible(); }));
    QTest::keyClick(picker->menu(), Qt::Key_Down);
    QTest::keyClick(picker->menu(), Qt::Key_Return);
    ASSERT_TRUE(closed());
    EXPECT_TRUE(page_testing::eventually([&] { return model().rows().at(rowOf(ids.acme)).state == TransactionState::cleared; }));

    // The date in the user's order (month first by default); an unreadable one stays to be corrected.
    auto *date = open<InlineDateEditor>(ids.bakery, RegisterTableModel::date);
    ASSERT_NE(date, nullptr);
    // The editor starts from the same text the grid shows, so the user edits a date in the order
    // they see it.
    EXPECT_EQ(date->text(), model().index(rowOf(ids.bakery), RegisterTableModel::date).data().toString());
    // Unreadable in either order: there is no month 31, and read with the day first it would be 31
    // February.
    QTest::keyClicks(date, QStringLiteral("31/02/2025"));
    QTest::keyClick(date, Qt::Key_Return);
    EXPECT_TRUE(date->property("invalid").toBool());
    EXPECT_EQ(body->inlineEditor(), date);
    date->selectAll();
    // Read with the month first this is 9 January; with the day first it would be 1 September, so
    // the stored date proves the order.
    QTest::keyClicks(date, QStringLiteral("01/09/2025"));
    QTest::keyClick(date, Qt::Key_Return);
    ASSERT_TRUE(closed());
    EXPECT_TRUE(page_testing::eventually([&] { return stored(ids.bakery).row.date == QDate(2025, 1, 9); }));
}

TEST_F(RegisterInlineTest, ARowTheStoreNoLongerAllowsOpensTheDialog)
{
    seed();
    showRegister();
    // The spy is attached before the edit, so it cannot miss the request.
    QSignalSpy edits(body, &RegisterBody::editTransactionRequested);
    auto *editor = open<InlineNameEditor>(ids.bakery, RegisterTableModel::category);
    ASSERT_NE(editor, nullptr);
    // The row gains split lines after its editor has opened, so what the editor was opened on is
    // out of date. The commit looks at the stored row again and finds it not editable; the editor
    // then closes and the body asks for the full dialog.
    onDocument([id = ids.bakery](db::AppDatabase &db) {
        db::TransactionStore(db).replaceSplits(id, {{.amount = Decimal(3)}, {.amount = Decimal(4)}});
    });
    QTest::keyClicks(editor, QStringLiteral("Fun"));
    QTest::keyClick(editor, Qt::Key_Tab);
    ASSERT_TRUE(closed());
    // Asserted first because front() on an empty list of signals is undefined.
    ASSERT_EQ(edits.size(), 1);
    EXPECT_EQ(edits.front().front().toLongLong(), ids.bakery);
}

TEST_F(RegisterInlineTest, ANumberAnotherRowCarriesIsAskedAboutFirst)
{
    seed();
    QStringList asked;
    bool yes = false;
    // Captures by reference, so changing `yes` later in the test changes the next answer, and
    // `asked` keeps each number in the order of the questions.
    askNumber = [&](QWidget *, QString number) -> QCoro::Task<bool> {
        asked << number;
        co_return yes;
    };
    showRegister();
    // The number column is hidden by default and a hidden cell cannot be clicked. The setting is
    // written first, then the grid is given time to show it.
    page_testing::await(state->registerView().columns().set(reg::RegisterColumnPrefs {}.withShown(QStringLiteral("num"), true)));
    ASSERT_TRUE(page_testing::eventually([&] { return !grid()->isColumnHidden(RegisterTableModel::num); }));

    // Replaces the number in Acme's cell and presses Enter. It does not wait for the editor to
    // close, since a declined question keeps it open. When none opened, open() has already
    // reported the failure.
    const auto type = [&](const QString &text) {
        auto *editor = open<InlineTextEditor>(ids.acme, RegisterTableModel::num);
        if (!editor)
            return;
        editor->setText(text);
        QTest::keyClick(editor, Qt::Key_Return);
    };
    // No: nothing saved, the number stays in the open editor.
    type(QStringLiteral("205"));
    // 205 is the Bakery row's number, which is what brings up the question.
    ASSERT_TRUE(page_testing::eventually([&] { return asked.size() == 1; }));
    EXPECT_EQ(asked.front(), QStringLiteral("205"));
    EXPECT_NE(body->inlineEditor(), nullptr);
    // The refused number is still in the open editor, so it is cancelled before the next cell is
    // opened.
    QTest::keyClick(body->inlineEditor(), Qt::Key_Escape);
    ASSERT_TRUE(closed());
    EXPECT_EQ(stored(ids.acme).row.number, QStringLiteral("101"));

    // The stored number again, or one with a letter, never asks.
    type(QStringLiteral(" 101 "));
    ASSERT_TRUE(closed());
    type(QStringLiteral("205a"));
    ASSERT_TRUE(closed());
    EXPECT_TRUE(page_testing::eventually([&] { return stored(ids.acme).row.number == QStringLiteral("205a"); }));
    // Still one question after two more commits.
    EXPECT_EQ(asked.size(), 1);

    // Acme now holds 205a, so 205 is a real change again and Bakery still carries it. This time
    // the answer allows the duplicate to be saved.
    yes = true;
    type(QStringLiteral("205"));
    ASSERT_TRUE(closed());
    EXPECT_EQ(asked.size(), 2);
    EXPECT_TRUE(page_testing::eventually([&] { return stored(ids.acme).row.number == QStringLiteral("205"); }));
}

TEST_F(RegisterInlineTest, ARebuiltGridDropsTheOpenEditorWithoutASave)
{
    seed();
    showRegister();
    auto *editor = open<InlineTextEditor>(ids.acme, RegisterTableModel::comment);
    ASSERT_NE(editor, nullptr);
    QTest::keyClicks(editor, QStringLiteral("typed"));
    clock.advance(std::chrono::seconds(2)); // past the grace: only the rebuild keeps it from saving
    reg::RegisterQuery query;
    query.text = QStringLiteral("Acme");
    // Acme itself matches the search, so its row remains. The editor is dropped because the grid
    // is rebuilt, not because its row has gone.
    state->registerView().query(ids.checking).set(query);
    ASSERT_TRUE(page_testing::eventually([&] { return model().rowCount() == 1; }));
    ASSERT_TRUE(closed());
    // There is no event to wait for when nothing should happen, so a short pause gives a stray
    // save time to show up.
    QTest::qWait(50);
    EXPECT_EQ(stored(ids.acme).row.comment, QString());
}

TEST_F(RegisterInlineTest, TheRowMenuStaysShutWhileACellIsEdited)
{
    seed();
    showRegister();
    auto *editor = open<InlineTextEditor>(ids.acme, RegisterTableModel::comment);
    ASSERT_NE(editor, nullptr);
    // The menu is asked for on another row than the edited one, so a current cell that moved along
    // with it would be noticed below.
    const QRect cell = grid()->visualRect(model().index(rowOf(ids.salary), RegisterTableModel::payee));
    body->openRowMenu(rowOf(ids.salary), grid()->viewport()->mapToGlobal(cell.center()));
    // Lets queued work run first, so that a menu opened with a delay would be found by the next
    // check.
    QApplication::processEvents();
    EXPECT_EQ(body->findChild<QMenu *>(QStringLiteral("register-row-menu")), nullptr);
    EXPECT_EQ(body->inlineEditor(), editor);
    EXPECT_EQ(current().row(), rowOf(ids.acme));
}
