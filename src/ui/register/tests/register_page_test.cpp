// The register page over a real document manager and the app-wide state that
// follows it: seeded through the stores, edited through the data services,
// driven with real key and mouse events.
#include "tl_document/document_database_calls.h"
#include "tl_ui_register/register_body.h"
#include "tl_ui_register/register_filters.h"
#include "tl_ui_register/register_page.h"
#include "tl_ui_register/register_style.h"
#include "tl_ui_register/register_table_model.h"

#include "tl_core/failure.h"
#include "tl_core/io/atomic_write.h"
#include "tl_core/message_ids.h"
#include "tl_core/time/clock.h"
#include "tl_data_services/transaction_hydration.h"
#include "tl_data_services/transaction_save.h"
#include "tl_design/failure_report.h"
#include "tl_design/feedback.h"
#include "tl_design/theme.h"
#include "tl_document/backup_service.h"
#include "tl_document/document_lock.h"
#include "tl_document/document_manager.h"
#include "tl_document/process_probe.h"
#include "tl_document/recent_documents.h"
#include "tl_l10n/app_localizations.h"
#include "tl_register/register_landing.h"
#include "tl_state/app_state.h"
#include "tl_state/register_landing.h"
#include "tl_state/view_preferences.h"
#include "tl_store/account_store.h"
#include "tl_store/app_database.h"
#include "tl_store/currency_store.h"
#include "tl_store/payee_store.h"
#include "tl_store/tag_store.h"
#include "tl_store/transaction_store.h"
#include "tl_testing/find_widget.h"
#include "tl_testing/pixels.h"
#include "tl_testing/spin_until.h"
#include "tl_testing/task_result.h"
#include "tl_ui_register/register_actions.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <tuple>

using tl::test_support::child;
using tl::test_support::childOrNull;
using namespace tl;
using namespace tl::ui;

namespace {

// The deadline starts to run when this is called, so each wait in a test gets its own 30 seconds.
// A wait that succeeds returns as soon as its condition holds; the limit costs time only when
// something fails.
QDeadlineTimer patience()
{
    return QDeadlineTimer(std::chrono::seconds(30));
}

template<class T> T await(QCoro::Task<T> task)
{
    // EXPECT and not ASSERT, because an ASSERT macro returns without a value and so compiles only
    // in a function returning void. A task that misses the deadline is therefore recorded as a
    // failure here, and control still goes on to take its result.
    EXPECT_TRUE(test_support::spinUntil([&] { return task.isReady(); }, patience()));
    return test_support::resultOf(task);
}

// The condition is called again and again until it holds, so it must bear being repeated. The
// result is returned instead of asserted, which lets a test choose between ASSERT_TRUE, when later
// lines depend on it, and EXPECT_TRUE.
bool waitFor(const std::function<bool()> &done)
{
    return test_support::spinUntil(done, patience());
}

// Boots a document in a temporary directory with the app state over it, but no page: a test seeds
// accounts first, or not, and then calls showPage(). Data goes in through write(), which bypasses
// the page, so what the grid shows has travelled from the database through the state to the model.
// Those steps are asynchronous, which is why checks on rows go through waitFor() or rowsShown().
class RegisterPageTest : public ::testing::Test {
protected:
    RegisterPageTest()
    {
        // The home document's path lies inside this directory, so it has to exist before the
        // manager starts and opens or creates the file there.
        QDir().mkpath(support());
        manager = std::make_unique<document::DocumentManager>(document::DocumentManagerOptions {
            .clock = &clock,
            .backups = &backups,
            .homePath = QDir(support()).filePath(QStringLiteral("tillora.db")),
            .lock = &lock,
            .recents = &recents,
        });
        // Starting only sets the boot going; the wait on the next line makes it finish before the
        // app state is built over the manager.
        manager->start();
        await(manager->bootFinished());
        state = std::make_unique<AppState>(AppStateOverrides {
            .supportBase = dir.path(), .sessions = manager.get(), .userPreferences = &userPreferences});
        // The state learns of the open database some time after it is built. write() and
        // showPage() dereference this pointer without a check, so no test body may begin before it
        // is set.
        EXPECT_TRUE(waitFor([&] { return state->document().database().value() != nullptr; }));
    }
    ~RegisterPageTest() override
    {
        // Taken down from the user of each thing to the thing used: the page holds on to parts of
        // the state, and the state was given a raw pointer to the manager. The manager's own
        // disposal is a task, so it is awaited while the clock, lock and other members it points
        // to are still alive.
        page.reset();
        state.reset();
        await(manager->dispose());
    }
    QString support() const { return QDir(dir.path()).filePath(QStringLiteral("Tillora")); }

    // Runs the function on the open document's database and blocks the test until its result is
    // back, spinning the event loop meanwhile. It serves for reads as well as writes. Since the
    // loop turns, the page may repaint or take in new rows during the call.
    template<class F> auto write(F fn)
    {
        return await(state->document().database().value()->run(std::move(fn)));
    }

    // An account with `count` withdrawals of 1 to count, a day apart; the payees "Payee 1" ...
    std::int64_t seedAccount(const QString &name, int count, std::optional<AccountType> type = std::nullopt,
        const QString &currency = {})
    {
        // With count 3 the account opens at 1000 and gets withdrawals of 1, 2 and 3 dated 2, 3 and
        // 4 January 2025, which leaves 994. The first two are reconciled, the third is uncleared
        // and carries the comment "rent". In date order, row r therefore holds amount r + 1, and
        // many tests below count on that.
        return write([name, count, type, currency](db::AppDatabase &db) {
            // No currency name means no currency id at all, which leaves the account without one
            // of its own; findOrCreateCurrency() is not asked for an empty name.
            const std::optional<std::int64_t> currencyId = currency.isEmpty()
                ? std::nullopt
                : std::optional(db::CurrencyStore(db).findOrCreateCurrency(currency));
            const std::int64_t account = db::AccountStore(db).addAccount(
                Decimal(1000), name, {.accountType = type, .currencyId = currencyId});
            db::TransactionStore store(db);
            db::PayeeStore payees(db);
            // Counting from 1 puts the first row on 2 January, which leaves 1 January free for a
            // test that needs a row before all the seeded ones.
            for (int i = 1; i <= count; ++i)
                store.addTransaction({.accountId = account,
                    .date = QDate(2025, 1, 1).addDays(i),
                    .type = TransactionType::withdrawal,
                    .amount = Decimal(i),
                    .payeeId = payees.getOrCreatePayee(QStringLiteral("Payee %1").arg(i)),
                    .comment = i == 3 ? QStringLiteral("rent") : QString(),
                    .state = i <= 2 ? TransactionState::reconciled : TransactionState::uncleared});
            return account;
        });
    }

    // May be called again to build a second page. The assignment creates the new page before it
    // destroys the old one, so a test that wants no overlap resets `page` first. The handler in
    // splitBill is passed on here, and a test that sets it later has to build the page again.
    RegisterPage &showPage(int width = 1100)
    {
        page = std::make_unique<RegisterPage>(state->registerView(), state->settings(),
            RegisterServices {.database = &state->document().database(),
                .undo = &state->document().undo(),
                .clock = &clock,
                .splitBill = splitBill},
            &state->lists());
        // Connects the fixture's snack bar host with this page, so that a test can read the page's
        // messages from `snacks`.
        new design::SnackBarScope(snacks, page.get());
        page->resize(width, 700);
        page->show();
        // Qt gives keyboard focus only to widgets in the active window. Without this the
        // hasFocus() checks and the keys that depend on focus would hang on whether the platform
        // happens to activate the window.
        QApplication::setActiveWindow(page.get());
        return *page;
    }
    // Looked up afresh at each call because some tests replace the page. A reference kept across
    // page.reset() would dangle.
    RegisterTableModel &model() { return *child<RegisterBody>(page, "registerBody")->model(); }
    bool rowsShown(int n)
    {
        return waitFor([&] { return model().rowCount() == n; });
    }

    // Members are built in this order and destroyed in reverse. The directory comes first because
    // the paths below are derived from it, and it is removed only after everything that keeps
    // files in it has gone.
    QTemporaryDir dir;
    // Stands still until a test calls advance(). A delay measured on it, such as the one after
    // typing in the search field, passes only when a test says so and not because the machine is
    // slow.
    ManualClock clock {QDateTime(QDate(2026, 12, 15), QTime(13, 7), Qt::LocalTime)};
    document::BackupService backups {support(), dir.path(), clock};
    document::SystemProcessProbe probe;
    document::MachineIdentity machine {dir.path()};
    document::DocumentLock lock {probe, machine, clock};
    AtomicFileWriter writer;
    document::RecentDocuments recents {document::recentsFilePath(dir.path()), writer};
    MemoryUserPreferences userPreferences;
    // Declared after the clock, backups, lock and recents, whose addresses its options hold, so
    // that these outlive it.
    std::unique_ptr<document::DocumentManager> manager;
    std::unique_ptr<AppState> state;
    design::SnackBarHost snacks {clock};
    std::unique_ptr<RegisterPage> page;
    // Empty unless a test sets it. A page built while it is empty shows the split bill entry
    // disabled.
    std::function<void(QWidget *, const TransactionPrefill &, const QString &)> splitBill;
};

} // namespace

TEST(RegisterDefaultAccount, LastAccountThenFirstNonInvestmentThenFirst)
{
    // The investment account stands first on purpose: simply taking the first account would give
    // 1, so the answer 2 below shows that investments are passed over.
    const QList<RegisterAccount> accounts {{.id = 1, .name = "Broker", .uid = "u1", .investment = true},
        {.id = 2, .name = "Checking", .uid = "u2"}, {.id = 3, .name = "Savings", .uid = "u3"}};
    EXPECT_EQ(defaultRegisterAccountId(accounts, QStringLiteral("u3")), 3);
    // A remembered uid that matches no account, as after a deletion, counts the same as having
    // none: the choice falls to the first account that is not an investment.
    EXPECT_EQ(defaultRegisterAccountId(accounts, QStringLiteral("gone")), 2);
    EXPECT_EQ(defaultRegisterAccountId(accounts, std::nullopt), 2);
    // mid(0, 1) leaves just the investment account. With nothing better to offer it is chosen
    // after all, so a list that is not empty still yields an account.
    EXPECT_EQ(defaultRegisterAccountId(accounts.mid(0, 1), std::nullopt), 1);
}

TEST(RegisterStyle, BillTextKeepsItsContrastAndPaleTagsDoNotColourRows)
{
    const QColor surface(0xFF, 0xFF, 0xFF);
    const QColor activated(0xF0, 0xF2, 0xFA);
    const QColor text(0x1A, 0x1C, 0x1E);
    // The muted colour has to pass on both backgrounds, since a row can be drawn on either. It
    // must also differ from the full text colour, or the muting would show nothing.
    const QColor muted = mutedKeepingContrast(text, {surface, activated});
    EXPECT_NE(muted, text);
    EXPECT_GE(contrastOf(muted, surface), 4.5);
    EXPECT_GE(contrastOf(muted, activated), 4.5);
    // A grey that fails on white is pushed toward black until it passes.
    const QColor pushed = mutedKeepingContrast(QColor(0xAA, 0xAA, 0xAA), {surface});
    // By the usual WCAG formula the grey 0xAA has about 2.3:1 on white, well below 4.5, so it has
    // to be darkened; the lightness check after this confirms the direction it was moved in.
    EXPECT_GE(contrastOf(pushed, surface), 4.5);
    EXPECT_LT(pushed.lightness(), 0xAA);
    // No colour comes back for a tag that would be hard to read: mid grey has about 3.5:1 on
    // white, and pale yellow far less. Dark red, at about 10:1, is returned unchanged. A tag
    // colour is thus used as it is or not at all, never adjusted.
    EXPECT_FALSE(readableTagTextColor(0xFF888888u, activated, surface));
    EXPECT_FALSE(readableTagTextColor(0xFFFFEE88u, activated, surface));
    EXPECT_EQ(readableTagTextColor(0xFF8B0000u, activated, surface), QColor::fromRgba(0xFF8B0000u));
}

// The page is shown before any account exists, and the accounts are added under it. It has to move
// from its empty notice to a default account, and then to a better default, by following the
// state.
TEST_F(RegisterPageTest, AnEmptyDocumentSaysSoAndTheDefaultAccountIsNoInvestment)
{
    showPage();
    EXPECT_TRUE(waitFor([&] { return page->findChild<QLabel *>()->isVisible(); }));
    seedAccount(QStringLiteral("Broker"), 1, AccountType::investment);
    const std::int64_t checking = seedAccount(QStringLiteral("Checking"), 3);
    // While Broker is alone it is the only possible default. When Checking arrives the default
    // moves there, which it may do because the user has chosen nothing yet.
    ASSERT_TRUE(waitFor([&] { return page->shownAccountId() == checking; }));
    EXPECT_EQ(child<QComboBox>(page, "register-account-dropdown")->currentText(), QStringLiteral("Checking"));
    EXPECT_FALSE(state->registerView().selectedAccountId().value()); // the default is not a choice
    ASSERT_TRUE(rowsShown(3));

    // Picking with the keyboard chooses it and remembers it as the last account.
    child<QComboBox>(page, "register-account-dropdown")->setFocus();
    // Up in the focused box moves to the entry above Checking. Unlike the default, this counts as
    // a choice and sets selectedAccountId.
    QTest::keyClick(child<QComboBox>(page, "register-account-dropdown"), Qt::Key_Up);
    ASSERT_TRUE(waitFor([&] { return page->shownAccountId() != checking; }));
    EXPECT_TRUE(state->registerView().selectedAccountId().value());
    // Storing the last account takes a moment, so this waits. Two things can be absent:
    // dataOrNull() gives null when there is no value to read, and the optional inside is empty
    // when no account has been stored.
    EXPECT_TRUE(waitFor([&] {
        const auto uid = state->registerView().lastAccountUid().value();
        return uid.dataOrNull() && uid.dataOrNull()->has_value();
    }));
}

// Built again once the accounts are known, the page opens on the last
// account opened, or on the one chosen.
TEST_F(RegisterPageTest, APageBuiltOverKnownAccountsOpensOnTheLastOrTheChosenAccount)
{
    const std::int64_t checking = seedAccount(QStringLiteral("Checking"), 3);
    const std::int64_t savings = seedAccount(QStringLiteral("Savings"), 5);
    showPage();
    // The accounts have 3 and 5 rows, so throughout this test the row count alone tells which of
    // them is shown. Checking, added first, is the default.
    ASSERT_TRUE(rowsShown(3));
    state->registerView().selectedAccountId().set(savings);
    ASSERT_TRUE(rowsShown(5));
    // The uid must be stored before the page is built again, because the first round of the loop
    // below relies on it to find Savings.
    ASSERT_TRUE(waitFor([&] {
        const auto uid = state->registerView().lastAccountUid().value();
        return uid.dataOrNull() && uid.dataOrNull()->has_value();
    }));
    // First round: nothing chosen, so the last account, Savings, opens with 5 rows. Second round:
    // Checking is chosen and wins over the remembered Savings, with 3 rows.
    for (const auto &[chosen, shown, rows] : {std::tuple {std::optional<std::int64_t>(), savings, 5},
             std::tuple {std::optional(checking), checking, 3}}) {
        // The old page goes before the choice changes, so that it cannot react to the change and
        // alter the state the new page starts from.
        page.reset();
        state->registerView().selectedAccountId().set(chosen);
        showPage();
        // Read at once, without a wait: the accounts are already known to the state, so the new
        // page must come up on the right one and not pass through another first.
        EXPECT_EQ(page->shownAccountId(), shown);
        ASSERT_TRUE(rowsShown(rows));
        EXPECT_EQ(child<RegisterBody>(page, "registerBody")->accountId(), shown);
        EXPECT_EQ(child<QComboBox>(page, "register-account-dropdown")->currentData().toLongLong(), shown);
    }
}

TEST_F(RegisterPageTest, BelowSixHundredPixelsTheBodyCarriesTheAccountChoice)
{
    seedAccount(QStringLiteral("Checking"), 3);
    // The limit is exclusive: 599 pixels is compact and 600, set further down, is not. Testing
    // both sides of the step catches a comparison that is off by one.
    showPage(599);
    ASSERT_TRUE(rowsShown(3));
    EXPECT_TRUE(page->isCompact());
    EXPECT_FALSE(child<QComboBox>(page, "register-account-dropdown")->isVisible());
    EXPECT_TRUE(
        child<QComboBox>(child<RegisterBody>(page, "registerBody"), "register-account-picker")->isVisible());
    // In the compact layout the header does not take clicks, so a tap there cannot change the
    // sort.
    EXPECT_FALSE(child<QTableView>(child<RegisterBody>(page, "registerBody"), "register-grid")
                     ->horizontalHeader()
                     ->sectionsClickable());
    // The same page is resized, not built again, so the two account boxes have to swap while it is
    // alive. The layout follows the resize through the event loop, hence the wait on the next
    // line.
    page->resize(600, 700);
    EXPECT_TRUE(waitFor([&] { return child<QComboBox>(page, "register-account-dropdown")->isVisible(); }));
    EXPECT_FALSE(page->isCompact());
    EXPECT_FALSE(
        child<QComboBox>(child<RegisterBody>(page, "registerBody"), "register-account-picker")->isVisible());
}

TEST_F(RegisterPageTest, AnEditElsewherePatchesTheRowsInPlace)
{
    const std::int64_t account = seedAccount(QStringLiteral("Checking"), 300);
    showPage();
    ASSERT_TRUE(rowsShown(300));
    QTableView *grid = child<QTableView>(child<RegisterBody>(page, "registerBody"), "register-grid");
    grid->setFocus();
    grid->setCurrentIndex(model().index(150, RegisterTableModel::payee));
    grid->scrollTo(model().index(150, 0), QAbstractItemView::PositionAtCenter);
    // Lets the focus and scroll changes settle. The offset read next is the one compared after the
    // edit, so it must not still be moving.
    QApplication::processEvents();
    const int offset = grid->verticalScrollBar()->value();
    // A reset would drop the view's current row, selection and scroll position. An unchanged count
    // is the proof that the model changed through insertions, removals and data changes alone.
    const int resets = model().resetCount();
    // Ids are remembered instead of row numbers, since a row's number shifts when others come or
    // go above it.
    const std::int64_t currentId = model().rows().at(150).id;
    const std::int64_t editedId = model().rows().at(40).id;

    // A payee change through the data services, as the transaction dialog saves it.
    write([editedId, account](db::AppDatabase &db) {
        const auto row = db::readTransactionForEdit(db, editedId);
        // The input starts from the row as stored, so a save that changes the payee leaves the
        // date, amount and the rest as they were. Row 40 lies above the centred row 150, where a
        // careless patch would most easily disturb the scroll position.
        db::TransactionSaveInput input = db::TransactionSaveInput::fromExisting(row->row, account);
        input.payee = db::NamedRef {QStringLiteral("Someone else")};
        (void)db::saveTransaction(db, input);
    });
    ASSERT_TRUE(waitFor([&] { return model().rows().at(40).payee == QStringLiteral("Someone else"); }));
    EXPECT_EQ(model().resetCount(), resets);
    EXPECT_EQ(model().rows().at(grid->currentIndex().row()).id, currentId);
    EXPECT_EQ(grid->verticalScrollBar()->value(), offset);

    // A new row earlier in time comes in above the current row, which stays current.
    write([account](db::AppDatabase &db) {
        // 1 January comes before the first seeded day, so the row lands at index 0 and the current
        // row moves from 150 to 151. Its number changes while its id must not.
        db::TransactionStore(db).addTransaction({.accountId = account,
            .date = QDate(2025, 1, 1),
            .type = TransactionType::deposit,
            .amount = Decimal(5)});
    });
    ASSERT_TRUE(rowsShown(301));
    EXPECT_EQ(model().resetCount(), resets);
    EXPECT_EQ(model().rows().at(grid->currentIndex().row()).id, currentId);
    EXPECT_EQ(model().rows().at(0).deposit, Decimal(5));
}

// Rows trashed all over the register go in one removal and come back in one
// insertion, no reset: the current row stays current, and every balance
// below the first change follows.
TEST_F(RegisterPageTest, AScatteredDeleteKeepsTheCurrentRowAndRunsTheBalancesOn)
{
    // Long enough that the chunks below the change are shared with the list before.
    seedAccount(QStringLiteral("Checking"), 800);
    showPage();
    ASSERT_TRUE(rowsShown(800));
    QTableView *grid = child<QTableView>(child<RegisterBody>(page, "registerBody"), "register-grid");
    grid->setFocus();
    // Row 600 lies below all the rows to be deleted, so it has to move up by 80 to row 520 and
    // still be the current one.
    grid->setCurrentIndex(model().index(600, RegisterTableModel::payee));
    const int resets = model().resetCount();
    const std::int64_t currentId = model().rows().at(600).id;
    // The expected final balance is worked out before the delete. It starts at 1000 - 320400 =
    // -319400, and each trashed withdrawal is added back; together they come to 11960, which gives
    // -307440.
    Decimal lastBalance = model().rows().balanceAt(799);
    QList<std::int64_t> gone;
    // Every third row from 30 to 267 makes 80 rows, no two of them adjacent, so each is a run of
    // its own.
    for (int row = 30; row < 270; row += 3) {
        gone << model().rows().at(row).id;
        lastBalance += model().rows().at(row).withdrawal;
    }
    // Guards the premise of the test: with fewer separate runs than this limit the model could
    // patch them one by one, and the single removal meant here would not be exercised.
    ASSERT_GT(gone.size(), RegisterTableModel::kMaxPatchRuns);

    write([gone](db::AppDatabase &db) { (void)db::TransactionStore(db).trashTransactions(gone); });
    ASSERT_TRUE(rowsShown(800 - int(gone.size())));
    EXPECT_EQ(model().resetCount(), resets);
    EXPECT_EQ(model().rows().at(grid->currentIndex().row()).id, currentId);
    const reg::ShownRows &rows = model().rows();
    EXPECT_EQ(rows.balanceAt(rows.size() - 1), lastBalance);
    // Checks the whole chain and not just its end: each balance must follow from the row above,
    // across the gaps as well as in the untouched stretch below them. It starts at 1 because row 0
    // has no row above it.
    for (qsizetype i = 1; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_FALSE(gone.contains(rows.at(i).id));
        ASSERT_EQ(rows.balanceAt(i), rows.balanceAt(i - 1) + rows.at(i).deposit - rows.at(i).withdrawal);
    }
}

// A click on a column's header puts the same rows in its order in place: no
// reset, the selected rows and the current row kept by id wherever they land.
TEST_F(RegisterPageTest, AHeaderClickReordersInPlaceKeepingTheSelectionAndTheCurrentRow)
{
    seedAccount(QStringLiteral("Checking"), 40);
    showPage();
    ASSERT_TRUE(rowsShown(40));
    QTableView *grid = child<QTableView>(child<RegisterBody>(page, "registerBody"), "register-grid");
    grid->setFocus();
    const int resets = model().resetCount();
    QItemSelection chosen;
    // The range covers all the columns, because selectedRows() further down reports a row only
    // when all of it is selected.
    chosen.select(model().index(5, 0), model().index(7, RegisterTableModel::columnCount_ - 1));
    grid->selectionModel()->select(chosen, QItemSelectionModel::ClearAndSelect);
    // NoUpdate moves the current index without touching the selection; setCurrentIndex() on the
    // view would replace the three rows with one.
    grid->selectionModel()->setCurrentIndex(
        model().index(6, RegisterTableModel::payee), QItemSelectionModel::NoUpdate);
    const QSet<std::int64_t> selected {
        model().rows().at(5).id, model().rows().at(6).id, model().rows().at(7).id};
    const std::int64_t current = model().rows().at(6).id;

    // The first click sorts ascending and puts 1 on top, the second descending with 40 on top. In
    // descending order the selected withdrawals 6, 7 and 8 move from rows 5 to 7 to rows 34, 33
    // and 32, so a selection kept by row number would fail.
    for (const bool ascending : {true, false}) {
        QHeaderView *header = grid->horizontalHeader();
        const int column = RegisterTableModel::withdrawal;
        // Clicks the middle of the section, away from its edges, where a press would start a
        // resize. The viewport position already takes horizontal scrolling into account.
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
            QPoint(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                header->height() / 2));
        ASSERT_TRUE(waitFor([&] { return model().rows().at(0).withdrawal == Decimal(ascending ? 1 : 40); }));
        EXPECT_EQ(model().resetCount(), resets);
        QSet<std::int64_t> stillSelected;
        for (const QModelIndex &index : grid->selectionModel()->selectedRows())
            stillSelected.insert(model().rows().at(index.row()).id);
        EXPECT_EQ(stillSelected, selected);
        EXPECT_EQ(model().rows().at(grid->currentIndex().row()).id, current);
    }
}

TEST_F(RegisterPageTest, SummaryResultAndSelectionLines)
{
    seedAccount(QStringLiteral("Checking"), 4); // 1000 - (1+2+3+4), of which 1 and 2 reconciled
    showPage();
    ASSERT_TRUE(rowsShown(4));
    RegisterBody *body = child<RegisterBody>(page, "registerBody");
    EXPECT_EQ(child<QLabel>(body, "summaryLabel")->text(), QStringLiteral("Balance "));
    EXPECT_EQ(child<QLabel>(body, "register-summary-amount")->text(), QStringLiteral("$990.00"));
    EXPECT_FALSE(child<QLabel>(body, "register-result-line")->isVisible());
    // The balance takes the ink of a theme changed while it shows.
    for (const design::Brightness brightness : {design::Brightness::dark, design::Brightness::light}) {
        const design::AppTheme theme = design::AppTheme::fromAccent(qRgb(0x3b, 0x5b, 0xa9), brightness);
        design::applyTheme(*page->window(), theme);
        QLabel *amount = child<QLabel>(body, "register-summary-amount");
        // A style may set the label's colours as late as its polish, so this is forced before the
        // palette is read.
        amount->ensurePolished();
        EXPECT_EQ(amount->palette().color(QPalette::WindowText).rgb(),
            QColor::fromRgba(theme.scheme.onSurface).rgb())
            << amount->palette().color(QPalette::WindowText).name().toStdString();
    }

    child<QLineEdit>(body, "register-search")->setFocus();
    QTest::keyClicks(child<QLineEdit>(body, "register-search"), QStringLiteral("rent"));
    // The search waits on the manual clock. Without this step the typed text would never become a
    // query and all four rows would stay.
    clock.advance(std::chrono::milliseconds(RegisterBody::searchDelayMs));
    ASSERT_TRUE(rowsShown(1));
    EXPECT_TRUE(child<QLabel>(body, "register-result-line")->isVisible());
    // Just the third row has the comment "rent". The sum is over the rows shown, a single
    // withdrawal of 3, while the balance above it goes on counting all four.
    EXPECT_EQ(
        child<QLabel>(body, "register-result-line")->text(), QStringLiteral("Showing 1 of 4   ·   Σ -$3.00"));
    EXPECT_EQ(child<QLabel>(body, "register-summary-amount")->text(),
        QStringLiteral("$990.00")); // always the whole account
    child<QToolButton>(body, "register-clear-query")->click();
    ASSERT_TRUE(rowsShown(4));

    child<QCheckBox>(page, "register-hide-reconciled")->click();
    // Rows 1 and 2 are reconciled and disappear. The summary changes its meaning with the box: it
    // becomes the reconciled total, 1000 - 1 - 2 = 997, which is the part the grid no longer
    // shows.
    ASSERT_TRUE(rowsShown(2));
    EXPECT_EQ(child<QLabel>(body, "summaryLabel")->text(), QStringLiteral("Reconciled total "));
    EXPECT_EQ(child<QLabel>(body, "register-summary-amount")->text(), QStringLiteral("$997.00"));

    // Two selected rows show their count and sum; one does not.
    QTableView *grid = child<QTableView>(body, "register-grid");
    grid->setFocus();
    // With the reconciled rows hidden, index 0 is the withdrawal of 3 and index 1 that of 4, which
    // gives the sum of -7 once both are selected.
    grid->setCurrentIndex(model().index(0, RegisterTableModel::payee));
    EXPECT_FALSE(child<QLabel>(body, "register-selection-line")->isVisible());
    QTest::keyClick(grid, Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_TRUE(child<QLabel>(body, "register-selection-line")->isVisible());
    EXPECT_EQ(child<QLabel>(body, "register-selection-line")->text(),
        QStringLiteral("2 selected   ·   sum -$7.00"));
}

TEST_F(RegisterPageTest, GridKeysMoveSelectAndActivate)
{
    seedAccount(QStringLiteral("Checking"), 60);
    showPage();
    ASSERT_TRUE(rowsShown(60));
    QTableView *grid = child<QTableView>(child<RegisterBody>(page, "registerBody"), "register-grid");
    QSignalSpy activated(page.get(), &RegisterPage::editTransactionRequested);
    // Taking the focus from the keyboard, the grid's keys start on a row in
    // sight: the newest, at the end where it opened.
    child<QLineEdit>(child<RegisterBody>(page, "registerBody"), "register-search")->setFocus();
    QTest::keyClick(
        child<QLineEdit>(child<RegisterBody>(page, "registerBody"), "register-search"), Qt::Key_Tab);
    ASSERT_TRUE(grid->hasFocus());
    // Sixty rows in date order, so the newest is row 59. No row has been clicked yet: Tab alone
    // has to leave a usable current row behind.
    EXPECT_EQ(grid->currentIndex().row(), 59);
    // From a row clicked (and so selected alone), one key: where the current
    // row goes, how many rows are selected (the current one among them),
    // whether the row opens.
    struct Case {
        const char *name;
        int key;
        Qt::KeyboardModifiers modifiers;
        int from;
        int current; // -1: further down than a row or two
        // Here -1 means that the count depends on how far the key went: the selection must then
        // reach from the clicked row to the current one, both included.
        int selected;
        bool activates;
    };
    // Both ends are covered: Up on row 0 and Down on row 59 stay where they are. Ctrl+Shift+End
    // from row 50 selects 50 to 59, which is 10 rows. Return and the keypad's Enter are two
    // different keys in Qt, so each needs its own case.
    const Case cases[] = {
        {"down", Qt::Key_Down, Qt::NoModifier, 0, 1, 1, false},
        {"up", Qt::Key_Up, Qt::NoModifier, 5, 4, 1, false},
        {"up on the first row", Qt::Key_Up, Qt::NoModifier, 0, 0, 1, false},
        {"down on the last row", Qt::Key_Down, Qt::NoModifier, 59, 59, 1, false},
        {"page down", Qt::Key_PageDown, Qt::NoModifier, 0, -1, 1, false},
        {"shift+page down", Qt::Key_PageDown, Qt::ShiftModifier, 0, -1, -1, false},
        {"ctrl+end", Qt::Key_End, Qt::ControlModifier, 0, 59, 1, false},
        {"ctrl+home", Qt::Key_Home, Qt::ControlModifier, 59, 0, 1, false},
        {"ctrl+shift+end", Qt::Key_End, Qt::ControlModifier | Qt::ShiftModifier, 50, 59, 10, false},
        {"shift+down", Qt::Key_Down, Qt::ShiftModifier, 3, 4, 2, false},
        {"shift+up", Qt::Key_Up, Qt::ShiftModifier, 3, 2, 2, false},
        {"return", Qt::Key_Return, Qt::NoModifier, 7, 7, 1, true},
        {"enter", Qt::Key_Enter, Qt::KeypadModifier, 7, 7, 1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The balance has no editor of its own: a click only makes the row current.
        const QModelIndex from = model().index(c.from, RegisterTableModel::balance);
        // The click goes to a position in the viewport, and a row scrolled out of sight has none
        // there. It must be brought into view before its rectangle is taken.
        grid->scrollTo(from);
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(from).center());
        ASSERT_EQ(grid->currentIndex().row(), c.from);
        // The spy collects over all the cases, so it is emptied between the click and the key:
        // what is counted afterwards comes from the key alone.
        activated.clear();
        QTest::keyClick(grid, Qt::Key(c.key), c.modifiers);
        const int current = grid->currentIndex().row();
        // How far Page Down goes depends on the row height and the window, so the test asks just
        // for a jump of more than two rows instead of an exact target.
        if (c.current < 0)
            EXPECT_GT(current, c.from + 2);
        else
            EXPECT_EQ(current, c.current);
        const QList<int> selected = child<RegisterBody>(page, "registerBody")->selectedRowNumbers();
        // -1: from the row clicked to the current one.
        EXPECT_EQ(selected.size(), c.selected < 0 ? current - c.from + 1 : c.selected);
        EXPECT_TRUE(selected.contains(current));
        ASSERT_EQ(activated.size(), c.activates ? 1 : 0);
        if (c.activates) {
            EXPECT_EQ(activated.front().front().toLongLong(), model().rows().at(c.from).id);
        }
    }
}

TEST_F(RegisterPageTest, HeaderClicksSortAndHiddenColumnsFallBackToDate)
{
    const std::int64_t account = seedAccount(QStringLiteral("Checking"), 12);
    showPage();
    ASSERT_TRUE(rowsShown(12));
    QHeaderView *header
        = child<QTableView>(child<RegisterBody>(page, "registerBody"), "register-grid")->horizontalHeader();
    // Ten pixels inside the section is clear of the resize handle at its edge. The position is
    // computed at each click, because columns can move or change width.
    const auto clickHeader = [&](int column) {
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
            QPoint(header->sectionViewportPosition(column) + 10, header->height() / 2));
    };
    // The ids in the order shown: comparing the full list catches rows that are misplaced in the
    // middle, which a look at the first row would miss.
    const auto shownIds = [&] {
        QList<std::int64_t> ids;
        for (const reg::RegisterRow &row : model().rows())
            ids << row.id;
        return ids;
    };
    clickHeader(RegisterTableModel::withdrawal);
    ASSERT_TRUE(waitFor([&] { return model().rows().at(0).withdrawal == Decimal(1); }));
    const QList<std::int64_t> ascending = shownIds();
    // Each click turns the order round, and a second turn gives the first order back.
    clickHeader(RegisterTableModel::withdrawal);
    ASSERT_TRUE(waitFor([&] { return model().rows().at(0).withdrawal == Decimal(12); }));
    // All twelve amounts differ, so there are no ties, and descending must be the exact mirror of
    // ascending.
    EXPECT_EQ(shownIds(), QList<std::int64_t>(ascending.crbegin(), ascending.crend()));
    clickHeader(RegisterTableModel::withdrawal);
    ASSERT_TRUE(waitFor([&] { return model().rows().at(0).withdrawal == Decimal(1); }));
    EXPECT_EQ(shownIds(), ascending);
    clickHeader(RegisterTableModel::withdrawal);
    ASSERT_TRUE(waitFor([&] { return model().rows().at(0).withdrawal == Decimal(12); }));
    EXPECT_EQ(child<RegisterBody>(page, "registerBody")->effectiveSort(),
        (reg::RegisterSort {QStringLiteral("withdrawal"), false}));
    // The sort is stored later than it is shown, so the setting is polled. Each poll is a database
    // call that spins the event loop itself, which gives the pending write the chance to happen.
    EXPECT_TRUE(waitFor([&] {
        return write([](db::AppDatabase &db) { return db.getSetting(QStringLiteral("register.sort.v1")); })
            == QStringLiteral("{\"field\":\"withdrawal\",\"ascending\":false}");
    }));

    // A row that comes in while sorted takes its place by amount, and turning
    // the order round afterwards places it anew.
    write([account](db::AppDatabase &db) {
        db::TransactionStore(db).addTransaction({.accountId = account,
            .date = QDate(2025, 6, 1),
            .type = TransactionType::withdrawal,
            .amount = Decimal(100)});
    });
    // Count and place are checked in one condition. By date, 1 June 2025 would come after the
    // seeded rows; sorted by amount, descending, 100 belongs on top.
    ASSERT_TRUE(
        waitFor([&] { return model().rowCount() == 13 && model().rows().at(0).withdrawal == Decimal(100); }));
    clickHeader(RegisterTableModel::withdrawal);
    // Ascending again, the new row has to go from first to last, index 12 of 13, so it takes part
    // in the turned order like the rows that were there before.
    ASSERT_TRUE(waitFor([&] { return model().rows().at(0).withdrawal == Decimal(1); }));
    EXPECT_EQ(model().rows().at(12).withdrawal, Decimal(100));

    // Hiding the sorted column sorts by date; the chosen sort stays stored.
    await(state->registerView().columns().set(
        reg::RegisterColumnPrefs {}.withShown(QStringLiteral("withdrawal"), false)));
    ASSERT_TRUE(waitFor([&] { return model().rows().at(0).withdrawal == Decimal(1); }));
    EXPECT_TRUE(child<QTableView>(child<RegisterBody>(page, "registerBody"), "register-grid")
                    ->isColumnHidden(RegisterTableModel::withdrawal));
    EXPECT_TRUE(child<QTableView>(child<RegisterBody>(page, "registerBody"), "register-grid")
                    ->isColumnHidden(RegisterTableModel::num)); // hidden by default
    EXPECT_EQ(state->registerView().sort().value().dataOrNull()->field, QStringLiteral("withdrawal"));
}

// A clicked sort shows at once and is stored only once the grid has painted
// it, so the write never stands between the click and the rows.
TEST_F(RegisterPageTest, AClickedSortIsStoredOnlyAfterTheGridHasPaintedIt)
{
    seedAccount(QStringLiteral("Checking"), 12);
    showPage();
    ASSERT_TRUE(rowsShown(12));
    QTableView *grid = child<QTableView>(child<RegisterBody>(page, "registerBody"), "register-grid");
    // Counts paint events on the grid without interfering: returning false lets each event go on
    // to the grid as usual.
    struct PaintCount : QObject {
        bool eventFilter(QObject *, QEvent *e) override
        {
            count += e->type() == QEvent::Paint;
            return false;
        }
        int count = 0;
    } paints;
    // Reads the stored sort straight from the database, not from the state, which already holds
    // the new sort before it is written. The call spins the event loop, so the grid may paint
    // while it runs.
    const auto stored = [&] {
        return write([](db::AppDatabase &db) { return db.getSetting(QStringLiteral("register.sort.v1")); });
    };
    QHeaderView *header = grid->horizontalHeader();
    const int column = RegisterTableModel::withdrawal;
    // The sort in force must be the chronological one before the click, so that the click is what
    // changes it.
    ASSERT_TRUE(waitFor(
        [&] { return child<RegisterBody>(page, "registerBody")->effectiveSort().isChronological(); }));
    // Installed just before the click, so that the paints of opening and loading are not counted.
    grid->viewport()->installEventFilter(&paints);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
        QPoint(header->sectionViewportPosition(column) + 10, header->height() / 2));
    EXPECT_EQ(model().rows().at(0).withdrawal, Decimal(1));
    // Asked before any paint: the database answers in the order it was asked.
    if (paints.count == 0) {
        // This holds only while nothing has been painted. If the click already led to a paint, the
        // sort may rightly be stored, and so the check is skipped.
        EXPECT_FALSE(stored().has_value());
    }
    const QString expected = QStringLiteral("{\"field\":\"withdrawal\",\"ascending\":true}");
    // Stays at -1 if the sort is never stored, which also fails the check for a paint below.
    int paintsWhenStored = -1;
    EXPECT_TRUE(waitFor([&] {
        // The count is taken before the read because the read itself can let a paint through.
        // Taken afterwards, it could credit a paint that came later than the store, and the order
        // would not be proved.
        const int before = paints.count;
        if (stored() != expected)
            return false;
        paintsWhenStored = before;
        return true;
    }));
    EXPECT_GT(paintsWhenStored, 0);
    EXPECT_EQ(state->registerView().sort().value().dataOrNull()->field, QStringLiteral("withdrawal"));
    EXPECT_EQ(model().rows().at(0).withdrawal, Decimal(1));
}

// ---- the actions frame, the row keys and menu, copy and paste -------------------------

TEST(RegisterLeftReasons, FixedOrderAtMostFourJoinedWithOr)
{
    const AppLocalizationsEn t;
    using L = BatchLeft;
    // The order of the phrase does not depend on the order of the list. Duplicates collapse into
    // one, as with `gone` given twice, commas separate the reasons, and "or" comes before the
    // last. In the final case five reasons are given, and the last in the fixed order, `gone`, is
    // dropped to keep to four. An empty list gives an empty phrase.
    const struct {
        QList<L> reasons;
        QString phrase;
    } cases[] = {
        {{}, QString()},
        {{L::gone}, QStringLiteral("a transaction that is gone")},
        {{L::gone, L::tradeCashEntry, L::gone},
            QStringLiteral("an investment's cash entry or a transaction that is gone")},
        {{L::splitTransaction, L::gone, L::alreadyThere},
            QStringLiteral("a split transaction, a transaction that is already in that account or a "
                           "transaction that is gone")},
        {{L::gone, L::bankFeedRow, L::otherPortfolio, L::transferHasNoPayee, L::otherAccountsSplitLine},
            QStringLiteral("a split line shown from another account, a transfer, a transaction a bank feed "
                           "brought in or "
                           "a transfer to an account in another portfolio")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(leftReasons(t, c.reasons), c.phrase);
}

namespace {

// Adds what tests of the row keys and menus need: a grid that is loaded and focused, a selection
// set by row number, and short ways to the messages, the confirmation box and the end of a batch.
class RegisterActionsTest : public RegisterPageTest {
protected:
    std::int64_t seedAndShow(int count)
    {
        const std::int64_t account = seedAccount(QStringLiteral("Checking"), count);
        showPage();
        EXPECT_TRUE(rowsShown(count));
        // Row keys are sent to the grid, and a newly shown page need not have its focus there.
        grid()->setFocus();
        return account;
    }
    QTableView *grid()
    {
        return child<QTableView>(child<RegisterBody>(page, "registerBody"), "register-grid");
    }
    // Selects exactly these rows and makes the first in the list the current one, so the list must
    // not be empty. Each row is added by its own call and so becomes a separate range, even next
    // to its neighbour; the test about ranges below starts from that.
    void select(QList<int> rows)
    {
        grid()->selectionModel()->clear();
        for (const int r : rows)
            grid()->selectionModel()->select(
                model().index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        grid()->selectionModel()->setCurrentIndex(
            model().index(rows.front(), RegisterTableModel::payee), QItemSelectionModel::NoUpdate);
    }
    TransactionState stateOf(int row) { return model().rows().at(row).state; }
    // An empty string means that no message is showing, so a test can check for silence with the
    // same call.
    QString snackText() { return snacks.current() ? snacks.current()->text : QString(); }
    // Null while no question is open. The box is found by its object name among the page's
    // descendants.
    QMessageBox *question() { return page->findChild<QMessageBox *>(QStringLiteral("confirm")); }
    // Row actions run on after the key press has returned. Tests wait here before they look at
    // undo entries, messages or rows that were meant to stay as they are. With no batch running it
    // holds at once.
    bool idle()
    {
        return waitFor([&] { return !child<RegisterBody>(page, "registerBody")->actions().batchRunning(); });
    }
};

} // namespace

TEST_F(RegisterActionsTest, StateKeysSetTheTargetRowsAndOnlyManyRowsAsk)
{
    seedAndShow(5); // rows 0 and 1 reconciled
    select({2});
    QTest::keyClick(grid(), Qt::Key_C);
    ASSERT_TRUE(waitFor([&] { return stateOf(2) == TransactionState::cleared; }));
    ASSERT_TRUE(idle());
    EXPECT_FALSE(state->document().undo().hasPending()) << "one row changed: no undo entry";

    // The same state again on one row: set again, no message, no entry.
    QTest::keyClick(grid(), Qt::Key_C);
    ASSERT_TRUE(idle());
    EXPECT_EQ(snackText(), QString());
    EXPECT_FALSE(state->document().undo().hasPending());

    // Five rows of which two are reconciled: asked, and Cancel changes nothing.
    select({0, 1, 2, 3, 4});
    // Rows 0 and 1 are reconciled from the seed, and row 2 was cleared above. Only the reconciled
    // ones count in this question, hence 2 of 5.
    QTest::keyClick(grid(), Qt::Key_U);
    ASSERT_TRUE(waitFor([&] { return question() != nullptr; }));
    EXPECT_EQ(question()->text(),
        QStringLiteral("2 of the 5 selected transactions are marked as Reconciled, and "
                       "modifications are not recommended. Change anyway?"));
    // Presses Cancel if the box has that standard button and otherwise rejects it, so the answer
    // is no whichever way the box is built.
    question()->button(QMessageBox::Cancel) ? question()->button(QMessageBox::Cancel)->click()
                                            : question()->reject();
    ASSERT_TRUE(idle());
    EXPECT_EQ(stateOf(0), TransactionState::reconciled);
    EXPECT_EQ(stateOf(2), TransactionState::cleared);

    // Reconciling never asks; all five end reconciled with one undo entry.
    QTest::keyClick(grid(), Qt::Key_R);
    ASSERT_TRUE(waitFor([&] { return stateOf(4) == TransactionState::reconciled; }));
    ASSERT_TRUE(idle());
    EXPECT_EQ(question(), nullptr);
    ASSERT_TRUE(state->document().undo().value().has_value());
    // Five rows were selected, but two were reconciled already, so the label counts the three that
    // really changed.
    EXPECT_EQ(state->document().undo().value()->singleUndoLabel, QStringLiteral("3 transactions changed"));
    await(state->document().undo().undoLast({}));
    // Undo gives each row the state it had before, not one common state: row 2 goes back to
    // cleared and row 4 to uncleared.
    EXPECT_TRUE(waitFor([&] {
        return stateOf(4) == TransactionState::uncleared && stateOf(2) == TransactionState::cleared;
    }));
}

TEST_F(RegisterActionsTest, TypingInTheSearchFieldRunsNoRowKey)
{
    seedAndShow(3);
    // Leaves a row selected, so that a key escaping from the search field would have something to
    // act on.
    select({2});
    child<QLineEdit>(child<RegisterBody>(page, "registerBody"), "register-search")->setFocus();
    QTest::keyClick(
        child<QLineEdit>(child<RegisterBody>(page, "registerBody"), "register-search"), Qt::Key_C);
    QTest::keyClick(
        child<QLineEdit>(child<RegisterBody>(page, "registerBody"), "register-search"), Qt::Key_Delete);
    ASSERT_TRUE(idle());
    // C ends up as text, and Delete at the end of the text removes nothing. Had they reached the
    // grid, row 2 would be cleared or gone.
    EXPECT_EQ(child<QLineEdit>(child<RegisterBody>(page, "registerBody"), "register-search")->text(),
        QStringLiteral("c"));
    EXPECT_EQ(stateOf(2), TransactionState::uncleared);
    EXPECT_EQ(model().rowCount(), 3);
}

TEST_F(RegisterActionsTest, DeleteAsksForMarkedRowsAndItsUndoPutsThemBack)
{
    seedAndShow(4);
    // One reconciled row goes without a question, undoable under its own label.
    select({0});
    QTest::keyClick(grid(), Qt::Key_Delete);
    ASSERT_TRUE(rowsShown(3));
    ASSERT_TRUE(idle());
    EXPECT_EQ(
        state->document().undo().value()->singleUndoLabel, QStringLiteral("Transaction moved to trash"));

    // After the first delete, row 0 is the second seeded row, which is reconciled, and row 1 is
    // uncleared. That makes one marked row of two, and the sentence takes its singular form.
    select({0, 1});
    QTest::keyClick(grid(), Qt::Key_Delete);
    ASSERT_TRUE(waitFor([&] { return question() != nullptr; }));
    EXPECT_TRUE(question()->text().startsWith(
        QStringLiteral("1 of the 2 selected transactions is marked as Reconciled or Cleared")));
    // The button is found by its label, since what matters is the one the user reads as
    // "Continue".
    for (QAbstractButton *b : question()->buttons())
        if (b->text() == QStringLiteral("Continue"))
            b->click();
    ASSERT_TRUE(rowsShown(1));
    ASSERT_TRUE(idle());
    EXPECT_EQ(
        state->document().undo().value()->singleUndoLabel, QStringLiteral("2 transactions moved to trash"));
    // Takes back just the last action: the two rows return and make three, while the row deleted
    // first stays in the trash.
    await(state->document().undo().undoLast({}));
    EXPECT_TRUE(rowsShown(3));
}

// Rows selected one by one stay selected through a change of the rows, as
// one range to each run of them: the selection never makes each painted row
// search a thousand ranges.
TEST_F(RegisterActionsTest, TheSelectionComesBackAsRangesAfterRowsGo)
{
    seedAndShow(12);
    select({2, 3, 4, 8, 9});
    const QList<int> rows {2, 3, 4, 8, 9};
    QSet<std::int64_t> selected;
    for (const int r : rows)
        selected.insert(model().rows().at(r).id);
    const std::int64_t gone = model().rows().at(6).id;
    // Five rows selected by five calls are five ranges, though 2 to 4 and 8 to 9 are adjacent.
    // This is the starting point for the count at the end.
    ASSERT_EQ(grid()->selectionModel()->selection().size(), 5);
    // Row 6 is not selected and lies between the two groups. Once it goes, rows 8 and 9 become 7
    // and 8, so the selection has to be set anew by id; it comes back as 2 to 4 and 7 to 8, two
    // ranges.
    write([gone](db::AppDatabase &db) { (void)db::TransactionStore(db).trashTransactions({gone}); });
    ASSERT_TRUE(rowsShown(11));
    QSet<std::int64_t> stillSelected;
    for (const QModelIndex &index : grid()->selectionModel()->selectedRows())
        stillSelected.insert(model().rows().at(index.row()).id);
    EXPECT_EQ(stillSelected, selected);
    EXPECT_EQ(grid()->selectionModel()->selection().size(), 2);
}

TEST_F(RegisterActionsTest, NothingToActOnSaysSoOnceAndTheSameFailureComesBack)
{
    seedAndShow(2);
    // Takes away the selection and then the current row as well, so that the key finds no row of
    // either kind.
    grid()->selectionModel()->clear();
    grid()->selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::Clear);
    QTest::keyClick(grid(), Qt::Key_Delete);
    ASSERT_TRUE(idle());
    EXPECT_EQ(snackText(), QStringLiteral("Select a row first."));
    QTest::keyClick(grid(), Qt::Key_Delete);
    ASSERT_TRUE(idle());
    EXPECT_EQ(snackText(), QStringLiteral("Select a row first."));
    // Its cause goes with a row clicked: so does the sentence, and no second one waits.
    const QRect cell = grid()->visualRect(model().index(0, RegisterTableModel::payee));
    QTest::mouseClick(grid()->viewport(), Qt::LeftButton, {}, cell.center());
    EXPECT_EQ(snacks.current(), nullptr) << "the repeat replaced the bar, it did not queue a second";
}

TEST_F(RegisterActionsTest, EnterAsksToEditAndGoToAccountNeedsATransfer)
{
    seedAndShow(2);
    QSignalSpy edits(page.get(), &RegisterPage::editTransactionRequested);
    QSignalSpy news(page.get(), &RegisterPage::newTransactionRequested);
    select({1});
    QTest::keyClick(grid(), Qt::Key_Return);
    ASSERT_EQ(edits.size(), 1);
    // front().front() is the first argument of the first emission, here the transaction's id.
    EXPECT_EQ(edits.front().front().toLongLong(), model().rows().at(1).id);
    QTest::keyClick(grid(), Qt::Key_Insert);
    ASSERT_EQ(news.size(), 1);
    EXPECT_EQ(news.front().front().toLongLong(), *page->shownAccountId());
    auto *goTo = page->findChild<QPushButton *>(QStringLiteral("register-go-to-account"));
    ASSERT_NE(goTo, nullptr);
    // The seeded rows are plain withdrawals, so there is no other account to go to. The button
    // stays in sight but disabled, with the reason in its tooltip.
    EXPECT_FALSE(goTo->isEnabled());
    EXPECT_EQ(goTo->toolTip(), QStringLiteral("Select a transfer row first."));
}

TEST_F(RegisterActionsTest, TheRowMenuFollowsTheClickAndTheTags)
{
    const std::int64_t account = seedAndShow(4);
    const std::int64_t food
        = write([](db::AppDatabase &db) { return db::TagStore(db).addTag(QStringLiteral("Food")); });
    // Row 1 alone gets the tag, so a selection of rows 0 to 2 has it on one of three, which is the
    // mixed case the menu has to show.
    write([&](db::AppDatabase &db) {
        db::TransactionStore(db).replaceTransactionTags(model().rows().at(1).id, {food});
    });
    ASSERT_TRUE(waitFor([&] { return !model().rows().at(1).tagIds().isEmpty(); }));
    (void)account;
    // The menu takes its tags from these lists, which load separately from the rows. Built too
    // early, it would lack the tag even though the row already shows it.
    ASSERT_TRUE(
        waitFor([&] { return state->lists().tags().item() && !state->lists().tags().item()->isEmpty(); }));

    // Inside a selection of three the selection stays and the single-row entries go.
    select({0, 1, 2});
    // buildRowMenu() hands the menu to the caller without opening it, and the test owns it. Row 1
    // is inside the selection, so the menu is for all three rows and has no entry to edit a single
    // one.
    std::unique_ptr<QMenu> menu(child<RegisterBody>(page, "registerBody")->buildRowMenu(1));
    EXPECT_EQ(menu->findChild<QAction *>(QStringLiteral("register-menu-edit")), nullptr);
    // Nothing has been copied yet, so Paste is listed but disabled.
    EXPECT_FALSE(menu->findChild<QAction *>(QStringLiteral("register-menu-paste"))->isEnabled());
    const QMenu *tags = menu->findChild<QMenu *>(QStringLiteral("register-menu-tags"));
    ASSERT_EQ(tags->actions().size(), 3); // the tag, a separator, "New tag"
    EXPECT_EQ(tags->actions().front()->property("checkState").toInt(), int(Qt::PartiallyChecked));

    // A right-click elsewhere selects that row alone.
    menu.reset();
    const QRect cell = grid()->visualRect(model().index(3, RegisterTableModel::payee));
    // Row 3 is outside the selection, so opening the menu there first replaces the selection with
    // that row. The menu is then for one row, and the edit entry is back.
    child<RegisterBody>(page, "registerBody")->openRowMenu(3, grid()->viewport()->mapToGlobal(cell.center()));
    auto *popup
        = child<RegisterBody>(page, "registerBody")->findChild<QMenu *>(QStringLiteral("register-row-menu"));
    ASSERT_NE(popup, nullptr);
    EXPECT_NE(popup->findChild<QAction *>(QStringLiteral("register-menu-edit")), nullptr);
    // An entry that applies to transfers only is left out here, unlike the toolbar button, which
    // is shown disabled.
    EXPECT_EQ(popup->findChild<QAction *>(QStringLiteral("register-menu-go-to-account")), nullptr);
    popup->close();
    EXPECT_EQ(grid()->selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(child<RegisterBody>(page, "registerBody")->targetIds(),
        QList<std::int64_t> {model().rows().at(3).id});

    // Key 1 toggles the first tag: the row without it gets it.
    QTest::keyClick(grid(), Qt::Key_1);
    EXPECT_TRUE(waitFor([&] { return model().rows().at(3).tagIds() == QList<std::int64_t> {food}; }));
    // The digit stands for a position in the tag list. With one tag in the document, 7 points past
    // the end and is ignored without a message.
    QTest::keyClick(grid(), Qt::Key_7); // no seventh tag
    ASSERT_TRUE(idle());
    EXPECT_EQ(snackText(), QString());
}

// With no tag in the document yet, the row menu's Tags still offers "New
// tag": the first tag is made there and put on the row.
TEST_F(RegisterActionsTest, TheRowMenuMakesTheFirstTag)
{
    seedAndShow(2);
    select({1});
    std::unique_ptr<QMenu> menu(child<RegisterBody>(page, "registerBody")->buildRowMenu(1));
    QMenu *tags = menu->findChild<QMenu *>(QStringLiteral("register-menu-tags"));
    ASSERT_NE(tags, nullptr);
    QAction *create = tags->findChild<QAction *>(QStringLiteral("register-menu-new-tag"));
    ASSERT_NE(create, nullptr);
    // With no tags there is nothing to separate, so the submenu holds this one action and no
    // divider.
    EXPECT_EQ(tags->actions(), QList<QAction *> {create});
    create->trigger();
    // A QPointer turns null if the dialog is deleted, so the repeated condition below cannot end
    // up reading a dialog that has gone.
    QPointer<QDialog> ask;
    ASSERT_TRUE(waitFor([&] {
        return (ask = page->findChild<QDialog *>(QStringLiteral("name-dialog"))) && ask->isVisible();
    }));
    QTest::keyClicks(ask->findChild<QLineEdit *>(QStringLiteral("name-field")), QStringLiteral("Trip"));
    QTest::keyClick(ask->findChild<QLineEdit *>(QStringLiteral("name-field")), Qt::Key_Return);
    // One name typed does two things: the tag is made, and it is put on the row the menu was
    // opened for. The next line checks that the other row is left alone.
    ASSERT_TRUE(waitFor([&] { return model().rows().at(1).tagIds().size() == 1; }));
    EXPECT_TRUE(model().rows().at(0).tagIds().isEmpty());
    // The next menu lists it, ticked for the row that carries it.
    ASSERT_TRUE(
        waitFor([&] { return state->lists().tags().item() && state->lists().tags().item()->size() == 1; }));
    // A menu shows the tags as they were when it was built, so a new one is needed. The old one is
    // deleted here together with its submenu, and `tags` has to be looked up again.
    menu.reset(child<RegisterBody>(page, "registerBody")->buildRowMenu(1));
    tags = menu->findChild<QMenu *>(QStringLiteral("register-menu-tags"));
    EXPECT_EQ(tags->actions().front()->text(), QStringLiteral("Trip"));
    EXPECT_TRUE(tags->actions().front()->isChecked());
}

TEST_F(RegisterActionsTest, PasteCopiesWhileTheClipboardHoldsTheCopy)
{
    seedAndShow(3);
    select({0, 2}); // row 0 reconciled
    // With Ctrl the key copies; C alone would set the rows to cleared.
    QTest::keyClick(grid(), Qt::Key_C, Qt::ControlModifier);
    ASSERT_TRUE(idle());
    const auto clip = state->registerView().clipboard().value();
    ASSERT_TRUE(clip.has_value());
    EXPECT_EQ(clip->ids, (QList<std::int64_t> {model().rows().at(0).id, model().rows().at(2).id}));
    // The same text is in the system clipboard and in the app's own record. As long as the two
    // agree, the copied ids may be pasted; the last part of this test breaks that agreement.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), clip->text);

    QTest::keyClick(grid(), Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(rowsShown(5));
    ASSERT_TRUE(idle());
    EXPECT_EQ(state->document().undo().value()->singleUndoLabel, QStringLiteral("2 transactions pasted"));
    // No seeded row is cleared: two are reconciled and one is uncleared. The single cleared row
    // can therefore only be the copy of row 0, while the copy of row 2 stays uncleared.
    int cleared = 0;
    for (const auto &r : model().rows())
        cleared += r.state == TransactionState::cleared;
    EXPECT_EQ(cleared, 1) << "a reconciled row pastes as cleared";
    EXPECT_EQ(grid()->selectionModel()->selectedRows().size(), 2) << "the new rows are selected";

    // Something else copied since: paste does nothing.
    QGuiApplication::clipboard()->setText(QStringLiteral("elsewhere"));
    QTest::keyClick(grid(), Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(idle());
    // Nothing is supposed to happen, so there is no condition to wait for. The short pause gives a
    // mistaken paste time to show up before the rows are counted.
    QTest::qWait(50);
    EXPECT_EQ(model().rowCount(), 5);
}

TEST_F(RegisterActionsTest, ABurstOfTypingIsOneQueryChangeAfterTheDelay)
{
    const std::int64_t account = seedAndShow(4);
    int changes = 0;
    // The subscription is kept in a variable so that it lasts for the whole test.
    const auto watch = state->registerView().query(account).subscribe([&] { ++changes; });
    child<QLineEdit>(child<RegisterBody>(page, "registerBody"), "register-search")->setFocus();
    QTest::keyClicks(child<QLineEdit>(child<RegisterBody>(page, "registerBody"), "register-search"),
        QStringLiteral("ren"));
    // One millisecond short of the delay: the text is already in the field, but the query has not
    // changed. At 250 it changes once, with all three letters, since the manual clock did not move
    // while they were typed.
    clock.advance(std::chrono::milliseconds(249));
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(child<QLineEdit>(child<RegisterBody>(page, "registerBody"), "register-search")->text(),
        QStringLiteral("ren"));
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(state->registerView().query(account).value().text, QStringLiteral("ren"));
}

TEST_F(RegisterActionsTest, ChipsNameTheActiveFiltersAndClearAllEmptiesEverything)
{
    const std::int64_t account = seedAndShow(4);
    RegisterBody *body = child<RegisterBody>(page, "registerBody");
    reg::RegisterQuery spaces;
    // Text made of spaces alone is no filter, so neither the chips nor the clear button may
    // appear.
    spaces.text = QStringLiteral("   ");
    state->registerView().query(account).set(spaces);
    EXPECT_FALSE(child<QWidget>(body, "register-chips")->isVisible());
    EXPECT_FALSE(child<QToolButton>(body, "register-clear-query")->isVisible());

    reg::RegisterQuery q;
    q.text = QStringLiteral(" rent ");
    // No category has this id, so its chip has no name to show and falls back to the number.
    q.categoryIds = {999};
    q.amount = reg::AmountRange {Decimal(5), Decimal(5)};
    q.type = reg::TypeFilter::withdrawals;
    state->registerView().query(account).set(q);
    QStringList labels;
    for (const QPushButton *chip : child<QWidget>(body, "register-chips")->findChildren<QPushButton *>())
        labels << chip->text();
    // The chips keep their own order, type and amount before category, although the fields were
    // set in another. The search chip shows the text without its outer spaces; the search field
    // itself keeps them, so that typing is not disturbed.
    EXPECT_EQ(labels,
        (QStringList {QStringLiteral("Search: rent"), QStringLiteral("Withdrawals"),
            QStringLiteral("$5.00 – $5.00"), QStringLiteral("Category: #999"), QStringLiteral("Clear all")}));
    EXPECT_EQ(child<QLineEdit>(body, "register-search")->text(), QStringLiteral(" rent "));

    // Removing one chip keeps the rest.
    child<QWidget>(body, "register-chips")
        ->findChild<QPushButton *>(QStringLiteral("register-chip-amount"))
        ->click();
    // One chip removes one filter. The category and the text, spaces included, have to come
    // through unchanged.
    ASSERT_TRUE(waitFor([&] { return !state->registerView().query(account).value().amount; }));
    EXPECT_EQ(state->registerView().query(account).value().categoryIds, QList<std::int64_t> {999});
    EXPECT_EQ(state->registerView().query(account).value().text, QStringLiteral(" rent "));

    child<QWidget>(body, "register-chips")
        ->findChild<QPushButton *>(QStringLiteral("register-chip-clear-all"))
        ->click();
    // Clear all empties the query, and the search field follows it, so the field cannot bring the
    // old text back.
    ASSERT_TRUE(waitFor([&] { return state->registerView().query(account).value().isEmpty(); }));
    EXPECT_EQ(child<QLineEdit>(body, "register-search")->text(), QString());
    EXPECT_FALSE(child<QWidget>(body, "register-chips")->isVisible());
}

TEST_F(RegisterActionsTest, ACellEditedInPlaceIsSavedAndShownFromTheStore)
{
    seedAndShow(3);
    QSignalSpy edits(page.get(), &RegisterPage::editTransactionRequested);
    const QModelIndex comment = model().index(1, RegisterTableModel::comment);
    grid()->setCurrentIndex(comment);
    QTest::keyClick(grid(), Qt::Key_F2);
    // The editor is a child of the grid for as long as the cell is being edited, and its object
    // name tells which kind of editor was opened.
    auto *editor = grid()->findChild<QLineEdit *>(QStringLiteral("inline-editor-text"));
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(child<RegisterBody>(page, "registerBody")->inlineEditing());
    // Keys typed into the editor are text, not row keys.
    QTest::keyClicks(editor, QStringLiteral("cr"));
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_TRUE(waitFor([&] { return model().rows().at(1).comment == QStringLiteral("cr"); }));
    // C and R are also the keys for cleared and reconciled. Row 1 keeps the state it was seeded
    // with, and Return ends the edit without also asking for the transaction dialog.
    EXPECT_EQ(model().rows().at(1).state, TransactionState::reconciled);
    EXPECT_FALSE(child<RegisterBody>(page, "registerBody")->inlineEditing());
    EXPECT_TRUE(edits.isEmpty());

    // The payee through the data services: a new name makes a new payee.
    grid()->setCurrentIndex(model().index(2, RegisterTableModel::payee));
    QTest::keyClick(grid(), Qt::Key_F2);
    editor = grid()->findChild<QLineEdit *>(QStringLiteral("inline-name-editor"));
    ASSERT_NE(editor, nullptr);
    // The editor opens on the cell's present value; row 2 is the third seeded row, hence "Payee
    // 3".
    EXPECT_EQ(editor->text(), QStringLiteral("Payee 3"));
    editor->setText(QStringLiteral("Bakery"));
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_TRUE(waitFor([&] { return model().rows().at(2).payee == QStringLiteral("Bakery"); }));

    // A cell without an editor opens the dialog on a double click.
    const QRect balance = grid()->visualRect(model().index(0, RegisterTableModel::balance));
    QTest::mouseClick(grid()->viewport(), Qt::LeftButton, {}, balance.center());
    QTest::mouseDClick(grid()->viewport(), Qt::LeftButton, {}, balance.center());
    // A click followed by a double click asks for the dialog once, not once for each press.
    ASSERT_EQ(edits.size(), 1);
    EXPECT_EQ(edits.front().front().toLongLong(), model().rows().at(0).id);
}

// ---- where the grid stands as rows come and go ------------------------------------------

TEST_F(RegisterPageTest, TheRegisterOpensAtItsNewestRowsOnceItIsLaidOut)
{
    seedAccount(QStringLiteral("Checking"), 300);
    // Built and loaded while hidden, as the shell keeps its pages, then shown.
    page = std::make_unique<RegisterPage>(state->registerView(), state->settings(),
        RegisterServices {
            .database = &state->document().database(), .undo = &state->document().undo(), .clock = &clock},
        &state->lists());
    new design::SnackBarScope(snacks, page.get());
    // The rows are all loaded before the page gets its size and is shown. showPage() shows first,
    // so this test builds the page itself.
    ASSERT_TRUE(rowsShown(300));
    page->resize(1100, 700);
    page->show();
    QApplication::setActiveWindow(page.get());
    QScrollBar *bar
        = child<QTableView>(child<RegisterBody>(page, "registerBody"), "register-grid")->verticalScrollBar();
    // Before the layout is done both numbers can be 0 and would be equal. Asking for a maximum
    // above 0 makes sure that there is something to scroll.
    ASSERT_TRUE(waitFor([&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); }))
        << bar->value() << " of " << bar->maximum();
}

TEST_F(
    RegisterActionsTest, SplitBillHandsTheCurrentRowsAmountPayeeAndAccountCurrencyOverOnlyWhenSplitsAreThere)
{
    // Looks the entry up by its text at each call, since the page and its menu are built twice in
    // this test. Null means that the menu has no such entry.
    auto splitBillAction = [&] {
        auto *more = child<QToolButton>(child<RegisterBody>(page, "registerBody"), "register-more-actions");
        for (QAction *a : more->menu()->actions())
            if (a->text() == QStringLiteral("Split bill…"))
                return a;
        return static_cast<QAction *>(nullptr);
    };
    // A euro account in a dollar document.
    write([](db::AppDatabase &db) {
        const std::int64_t usd = db::CurrencyStore(db).findOrCreateCurrency(QStringLiteral("USD"));
        // The document's default is dollars and the account's currency is euros, so the "EUR"
        // expected at the end can only come from the account.
        db.setSetting(QStringLiteral("document.defaultCurrencyId"), QString::number(usd));
        return 0;
    });
    seedAccount(QStringLiteral("Euro card"), 3, std::nullopt, QStringLiteral("EUR"));
    showPage();
    ASSERT_TRUE(rowsShown(3));
    ASSERT_NE(splitBillAction(), nullptr);
    // The first page was built while splitBill was empty, so the entry is there but cannot be
    // used.
    EXPECT_FALSE(splitBillAction()->isEnabled());

    std::optional<TransactionPrefill> handed;
    QString handedCurrency;
    splitBill = [&](QWidget *, const TransactionPrefill &row, const QString &currency) {
        handed = row;
        handedCurrency = currency;
    };
    // The handler is passed on when a page is built, so setting it does nothing for the page
    // already there.
    page.reset();
    showPage();
    ASSERT_TRUE(rowsShown(3));
    select({1});
    const reg::RegisterRow picked = model().rows().at(1);
    ASSERT_TRUE(splitBillAction()->isEnabled());
    splitBillAction()->trigger();
    ASSERT_TRUE(waitFor([&] { return handed.has_value(); }));
    // The amount is handed over as the row's withdrawal, a positive 2 for the second row, not as a
    // negative change to the balance.
    EXPECT_EQ(handed->amount, picked.withdrawal);
    EXPECT_EQ(handed->payeeName, picked.payee);
    EXPECT_EQ(handedCurrency, QStringLiteral("EUR"));
}

TEST_F(RegisterActionsTest, ANewRowOutOfSightIsScrolledIntoView)
{
    const std::int64_t account = seedAndShow(300);
    // The register opens at its newest rows, so the test first goes to the top, as far as possible
    // from where the new row will appear.
    QTest::keyClick(grid(), Qt::Key_Home, Qt::ControlModifier);
    ASSERT_EQ(grid()->verticalScrollBar()->value(), 0);
    write([account](db::AppDatabase &db) {
        db::TransactionStore(db).addTransaction({.accountId = account,
            .date = QDate(2026, 6, 1),
            .type = TransactionType::deposit,
            .amount = Decimal(7)});
    });
    ASSERT_TRUE(rowsShown(301));
    EXPECT_TRUE(waitFor([&] {
        // The seeded days end on 28 October 2025, so a row of June 2026 comes last, at index 300.
        // The whole cell has to be in view, not just its edge.
        const QRect row = grid()->visualRect(model().index(300, RegisterTableModel::payee));
        return grid()->viewport()->rect().contains(row);
    }));
}

TEST_F(RegisterActionsTest, ARowReconcilingHidesGivesItsPlaceToTheRowBelow)
{
    seedAndShow(10); // rows 0 and 1 reconciled
    child<QCheckBox>(page, "register-hide-reconciled")->click();
    ASSERT_TRUE(rowsShown(8));
    select({3});
    // Remembered before the key: the row at 4 should move up to 3 when the selected one is hidden.
    const std::int64_t below = model().rows().at(4).id;
    QTest::keyClick(grid(), Qt::Key_R);
    ASSERT_TRUE(rowsShown(7));
    ASSERT_TRUE(idle());
    // The current row keeps its number, not its id, because its own row is gone from the grid. The
    // user can go on with the next row without moving.
    EXPECT_EQ(grid()->currentIndex().row(), 3);
    EXPECT_EQ(model().rows().at(grid()->currentIndex().row()).id, below);
}

TEST_F(RegisterPageTest, AFocusRequestLandsOnItsRowOnceTheRowsAreThere)
{
    const std::int64_t checking = seedAccount(QStringLiteral("Checking"), 200);
    const std::int64_t savings = seedAccount(QStringLiteral("Savings"), 3);
    const std::int64_t wanted = write([checking](db::AppDatabase &db) {
        return db::TransactionStore(db).transactionsForAccount(checking).at(20).id;
    });
    // Asked before the register exists: applied once its rows are read.
    state->registerView().selectedAccountId().set(checking);
    // Set while no page exists, so no signal will announce it later: the page has to find the
    // request waiting and hold it until the account's rows are there.
    state->registerView().focusRequest().set(RegisterFocusRequest {checking, wanted});
    showPage();
    ASSERT_TRUE(rowsShown(200));
    QTableView *grid = child<QTableView>(child<RegisterBody>(page, "registerBody"), "register-grid");
    // The page clears the request once it has dealt with it, which is how a test can tell that it
    // is done. If it stayed, it could be applied again.
    ASSERT_TRUE(waitFor([&] { return !state->registerView().focusRequest().value().has_value(); }));
    EXPECT_EQ(model().rows().at(grid->currentIndex().row()).id, wanted);
    EXPECT_TRUE(grid->hasFocus());
    EXPECT_TRUE(
        waitFor([&] { return grid->viewport()->rect().intersects(grid->visualRect(grid->currentIndex())); }));
    // Shift with a key extends from the row landed on, not from a row clicked before.
    const QModelIndex clicked = model().index(model().rowOfId(wanted) + 1, RegisterTableModel::balance);
    // Puts the start of a range one row below the wanted one. The next request lands four rows
    // above this click; if the old start still counted, Shift+Down would select those four rows
    // and not just two.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(clicked).center());
    const int landing = model().rowOfId(wanted) - 3;
    state->registerView().focusRequest().set(RegisterFocusRequest {checking, model().rows().at(landing).id});
    ASSERT_TRUE(waitFor([&] { return grid->currentIndex().row() == landing; }));
    QTest::keyClick(grid, Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(
        child<RegisterBody>(page, "registerBody")->selectedRowNumbers(), (QList<int> {landing, landing + 1}));

    // One for another account waits; one for a row the grid does not hold goes.
    state->registerView().focusRequest().set(RegisterFocusRequest {savings, 12345});
    // The request is for an account that is not shown, so it has to stay. The pause gives the page
    // time to drop it by mistake.
    QTest::qWait(20);
    EXPECT_TRUE(state->registerView().focusRequest().value().has_value());
    state->registerView().selectedAccountId().set(savings);
    ASSERT_TRUE(rowsShown(3));
    // With Savings shown, the request can be judged: the grid has no such row, so it is dropped
    // instead of waiting for ever.
    EXPECT_TRUE(waitFor([&] { return !state->registerView().focusRequest().value().has_value(); }));
}

TEST_F(RegisterPageTest, ARowThatCannotBeReadIsLeftOutAndCounted)
{
    const std::int64_t account = seedAccount(QStringLiteral("Checking"), 4);
    // A stored day far outside the calendar, as a damaged file may hold.
    write([](db::AppDatabase &db) {
        // Written with SQL directly, as the store's own calls take a proper date. Only the third
        // seeded row has this comment, so one row of four is affected.
        db.connection().exec("UPDATE transactions SET date = 9000000000000000000 WHERE comment = 'rent'");
    });
    showPage();
    ASSERT_TRUE(rowsShown(3));
    // The unreadable row must neither hide the other three nor vanish unnoticed, so the page says
    // how many are missing.
    ASSERT_TRUE(waitFor([&] {
        return child<QLabel>(child<RegisterBody>(page, "registerBody"), "register-unreadable-line")
            ->isVisible();
    }));
    EXPECT_EQ(child<QLabel>(child<RegisterBody>(page, "registerBody"), "register-unreadable-line")->text(),
        QStringLiteral("1 transaction could not be read, so it is not shown."));

    // Mended, it comes back and the line goes.
    write([](db::AppDatabase &db) {
        db.connection().exec("UPDATE transactions SET date = 1735725600 WHERE comment = 'rent'");
    });
    (void)account;
    // The change was made in the database alone. The page takes it up without being built again,
    // and both the row and the notice correct themselves.
    ASSERT_TRUE(rowsShown(4));
    EXPECT_TRUE(waitFor([&] {
        return !child<QLabel>(child<RegisterBody>(page, "registerBody"), "register-unreadable-line")
                    ->isVisible();
    }));
}

TEST_F(RegisterPageTest, BelowSixHundredPixelsTheFilterPanelAndEveryActionAreThere)
{
    seedAccount(QStringLiteral("Checking"), 4);
    showPage(560);
    ASSERT_TRUE(rowsShown(4));
    RegisterBody *body = child<RegisterBody>(page, "registerBody");
    ASSERT_TRUE(child<QToolButton>(body, "register-filters-toggle")->isVisible());
    // In the compact layout the search bar and the hide box start folded away, to be opened with
    // the toggle.
    EXPECT_FALSE(child<QWidget>(body, "register-search-bar")->isVisible());
    EXPECT_FALSE(child<QCheckBox>(body, "register-compact-hide-reconciled")->isVisible());
    EXPECT_EQ(child<QToolButton>(body, "register-filters-toggle")->toolTip(), QStringLiteral("Show filters"));

    QTest::mouseClick(child<QToolButton>(body, "register-filters-toggle"), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return child<QWidget>(body, "register-search-bar")->isVisible(); }));
    EXPECT_TRUE(child<QCheckBox>(body, "register-compact-hide-reconciled")->isVisible());
    EXPECT_EQ(child<QToolButton>(body, "register-filters-toggle")->toolTip(), QStringLiteral("Hide filters"));
    auto *badge = body->findChild<QLabel *>(QStringLiteral("register-filters-toggle-badge"));
    EXPECT_FALSE(badge->isVisible());
    QTest::mouseClick(child<QCheckBox>(body, "register-compact-hide-reconciled"), Qt::LeftButton);
    // Two of the four rows are reconciled, so two remain. The badge counts the box as one active
    // filter, so that it can still be noticed when the panel is folded.
    ASSERT_TRUE(rowsShown(2));
    EXPECT_TRUE(badge->isVisible());
    EXPECT_EQ(badge->text(), QStringLiteral("1"));

    // Closed again, the find shortcut opens it with the search focused.
    QTest::mouseClick(child<QToolButton>(body, "register-filters-toggle"), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !child<QWidget>(body, "register-search-bar")->isVisible(); }));
    // The request is a counter and not a flag: each rise is a new request, so the shortcut works
    // again and again without anyone resetting it.
    state->registerView().findRequest().set(state->registerView().findRequest().value() + 1);
    ASSERT_TRUE(waitFor([&] { return child<QWidget>(body, "register-search-bar")->isVisible(); }));
    EXPECT_TRUE(child<QLineEdit>(body, "register-search")->hasFocus());

    // The menu holds what the wide toolbar offers; Print asks to print.
    auto *more = body->findChild<QToolButton *>(QStringLiteral("register-more-actions"));
    QStringList entries;
    for (QAction *a : more->menu()->actions())
        entries << a->text();
    EXPECT_TRUE(entries.contains(QStringLiteral("Add to schedule…")));
    EXPECT_TRUE(entries.contains(QStringLiteral("Export")));
    QSignalSpy prints(body, &RegisterBody::printRequested);
    QAction *print = nullptr;
    for (QAction *a : more->menu()->actions())
        if (a->text() == QStringLiteral("Print"))
            print = a;
    ASSERT_NE(print, nullptr);
    // The menu runs while the button is pressed: chosen from inside it by keyboard.
    QTimer::singleShot(0, [print] {
        if (auto *open = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
            open->setActiveAction(print);
            QTest::keyClick(open, Qt::Key_Return);
        }
    });
    QTest::mouseClick(more, Qt::LeftButton);
    EXPECT_TRUE(waitFor([&] { return prints.size() == 1; }));
}

TEST_F(RegisterPageTest, ANegativeBalanceKeepsItsExpenseColourUnderTheApplicationsStyle)
{
    write([](db::AppDatabase &db) {
        // The account opens at -50 and the withdrawal of 5 takes it to -55, so the summary has to
        // be in the colour for negative amounts.
        const std::int64_t account = db::AccountStore(db).addAccount(Decimal(-50), QStringLiteral("Card"));
        db::TransactionStore(db).addTransaction({.accountId = account,
            .date = QDate(2025, 2, 1),
            .type = TransactionType::withdrawal,
            .amount = Decimal(5)});
    });
    const design::ColorScheme scheme = design::schemeOf(nullptr);
    // Installed before the page is built, so that its labels are drawn by the application's style,
    // as they are in the program.
    design::installKitStyle();
    showPage();
    ASSERT_TRUE(rowsShown(1));
    QLabel *amount = child<QLabel>(child<RegisterBody>(page, "registerBody"), "register-summary-amount");
    ASSERT_EQ(amount->text(), QStringLiteral("-$55.00"));
    const QColor expense = QColor::fromRgb(design::FinanceColors::palette(scheme.brightness, false).negative);
    // Looks at the pixels and not at the palette, since a style can draw a label in another colour
    // than its palette holds.
    const QImage drawn = amount->grab().toImage();
    EXPECT_TRUE(test_support::showsColour(drawn, expense)) << "the amount is not drawn in the expense colour";
}

TEST_F(RegisterPageTest, ColumnWidthsTheUserSetOutliveOtherColumnChanges)
{
    seedAccount(QStringLiteral("Checking"), 3);
    showPage(1400);
    ASSERT_TRUE(rowsShown(3));
    QTableView *grid = child<QTableView>(child<RegisterBody>(page, "registerBody"), "register-grid");
    QHeaderView *header = grid->horizontalHeader();
    const int before = header->sectionSize(RegisterTableModel::payee);
    // Dragged by the edge, as a user widens it.
    const int edge = header->sectionViewportPosition(RegisterTableModel::payee) + before - 1;
    const int y = header->height() / 2;
    // The press lands on the last pixel of the section, where the header takes it as a resize and
    // not as a click to sort.
    QTest::mousePress(header->viewport(), Qt::LeftButton, {}, QPoint(edge, y));
    QTest::mouseMove(header->viewport(), QPoint(edge + 60, y));
    QTest::mouseRelease(header->viewport(), Qt::LeftButton, {}, QPoint(edge + 60, y));
    const int widened = header->sectionSize(RegisterTableModel::payee);
    // The drag is 60 pixels, but the check asks for more than 30, so it does not depend on exactly
    // how many the header credits.
    ASSERT_GT(widened, before + 30);

    // Another column shown from the Columns menu leaves it as it is.
    // The menu runs while the button is pressed: chosen from inside it by keyboard.
    QTimer::singleShot(0, [] {
        if (auto *open = qobject_cast<QMenu *>(QApplication::activePopupWidget()))
            if (QAction *num = open->findChild<QAction *>(QStringLiteral("register-columns-num"))) {
                open->setActiveAction(num);
                QTest::keyClick(open, Qt::Key_Return);
            }
    });
    QTest::mouseClick(
        child<QToolButton>(child<RegisterBody>(page, "registerBody"), "register-columns-button"),
        Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !grid->isColumnHidden(RegisterTableModel::num); }));
    // Showing a column means laying out the widths again; the width set by hand has to survive
    // that to the pixel.
    EXPECT_EQ(header->sectionSize(RegisterTableModel::payee), widened);
}

TEST_F(RegisterPageTest, AtTheSmallestWindowTheBalanceIsInSightAndAnotherAccountStartsAtTheLeft)
{
    seedAccount(QStringLiteral("Checking"), 3);
    seedAccount(QStringLiteral("Savings"), 2);
    // The register's share of a 960-pixel window beside the rail.
    showPage(850);
    ASSERT_TRUE(rowsShown(3));
    QTableView *grid = child<QTableView>(child<RegisterBody>(page, "registerBody"), "register-grid");
    // The last layout step may come after the rows, so the check waits. The balance cell must be
    // fully in view without any horizontal scrolling.
    ASSERT_TRUE(waitFor([&] {
        const QRect balance = grid->visualRect(model().index(0, RegisterTableModel::balance));
        return grid->viewport()->rect().contains(balance);
    }));
    // With the number column too the row is wider than the grid.
    await(state->registerView().columns().set(
        reg::RegisterColumnPrefs {}.withShown(QStringLiteral("num"), true)));
    ASSERT_TRUE(waitFor([&] { return grid->horizontalScrollBar()->maximum() > 0; }));
    // Scrolled to the far right on purpose, so that staying there after the change of account
    // would be noticed.
    grid->horizontalScrollBar()->setValue(grid->horizontalScrollBar()->maximum());
    child<QComboBox>(page, "register-account-dropdown")->setFocus();
    QTest::keyClick(child<QComboBox>(page, "register-account-dropdown"), Qt::Key_Down);
    ASSERT_TRUE(rowsShown(2));
    // The same grid serves both accounts, so its scroll position would carry over unless it is set
    // back.
    EXPECT_EQ(grid->horizontalScrollBar()->value(), 0);
}

TEST_F(RegisterActionsTest, TheFirstDigitKeyTagsAndTheFirstFiltersOfferThePortfoliosNames)
{
    const std::int64_t food = write([](db::AppDatabase &db) {
        const std::int64_t tag = db::TagStore(db).addTag(QStringLiteral("Food"));
        // A payee none of this account's rows carries.
        db::PayeeStore(db).getOrCreatePayee(QStringLiteral("Elsewhere"));
        return tag;
    });
    seedAndShow(3);
    select({2});
    // The tag was in the document before the page was built, and 1 is the first row key pressed.
    // It has to work although no tag menu has been opened yet.
    QTest::keyClick(grid(), Qt::Key_1);
    EXPECT_TRUE(waitFor([&] { return model().rows().at(2).tagIds() == QList<std::int64_t> {food}; }));
    ASSERT_TRUE(idle());

    QTest::mouseClick(
        child<QPushButton>(child<RegisterBody>(page, "registerBody"), "register-filters-button"),
        Qt::LeftButton);
    RegisterFiltersDialog *dialog = nullptr;
    ASSERT_TRUE(waitFor([&] { return (dialog = page->findChild<RegisterFiltersDialog *>()) != nullptr; }));
    ASSERT_NE(child<QListWidget>(dialog, "register-filters-tags"), nullptr);
    // One tag exists in the document, so one is listed on the very first opening; an empty list
    // would mean that the dialog came up before the names were there.
    EXPECT_EQ(child<QListWidget>(dialog, "register-filters-tags")->count(), 1);
    QStringList payees;
    for (int i = 0; i < child<QListWidget>(dialog, "register-filters-payees")->count(); ++i)
        payees << child<QListWidget>(dialog, "register-filters-payees")->item(i)->text();
    // No transaction uses this payee. Finding it shows that the dialog offers the names of the
    // whole document and not just those in the rows on display.
    EXPECT_TRUE(payees.contains(QStringLiteral("Elsewhere"))) << payees.join(u", ").toStdString();
    dialog->reject();
}

TEST_F(RegisterActionsTest, ASearchHitLandsOnItsRowThroughTheFilterAndTheHiddenReconciledRows)
{
    const std::int64_t account = seedAndShow(6); // rows 0 and 1 reconciled
    const std::int64_t wanted = model().rows().at(0).id;
    // Row 4 has "Payee 5", so a filter on it shuts out the first row, which is the one the search
    // should reach.
    const std::int64_t otherPayee = model().rows().at(4).payeeId.value_or(0);
    child<QCheckBox>(page, "register-hide-reconciled")->click();
    ASSERT_TRUE(rowsShown(4));
    reg::RegisterQuery query;
    // Together with the hide box, three separate conditions now keep the wanted row out of sight,
    // and each has to be lifted.
    query.payeeIds = {otherPayee};
    query.unreconciledOnly = true;
    state->registerView().query(account).set(query);
    // Of the four unreconciled rows just one has that payee. The wait also makes sure that the
    // filters are in force before the landing starts.
    ASSERT_TRUE(rowsShown(1));
    grid()->setCurrentIndex(model().index(0, RegisterTableModel::payee));

    // The text "Payee 1" finds the reconciled first row; the payee filter and
    // unreconciled-only would hide it, so they go, and so does hide-reconciled.
    const auto done = await(landInRegister(*state->document().database().value(), state->registerView(),
        wanted, {account}, QStringLiteral("Payee 1"), NumberMarks {}));
    ASSERT_TRUE(done.has_value());
    EXPECT_TRUE(done->hideReconciledTurnedOff);
    EXPECT_EQ(done->accountName, QStringLiteral("Checking"));
    const reg::RegisterQuery landed = state->registerView().query(account).value();
    EXPECT_TRUE(landed.payeeIds.isEmpty());
    EXPECT_FALSE(landed.unreconciledOnly);
    // The searched text stays in the query, because the row passes it. Among "Payee 1" to "Payee
    // 6" it matches the wanted row alone.
    EXPECT_EQ(landed.text, QStringLiteral("Payee 1"));
    // The landing changes the query and asks for the focus; the rows are then read again before
    // the row can become current, hence the wait.
    ASSERT_TRUE(waitFor([&] {
        const QModelIndex current = grid()->currentIndex();
        return current.isValid() && model().rows().at(current.row()).id == wanted;
    }));
    EXPECT_FALSE(child<QCheckBox>(page, "register-hide-reconciled")->isChecked());
    EXPECT_FALSE(state->registerView().focusRequest().value().has_value());
}

TEST(RegisterLanding, EachFacetStaysOnlyWhenTheRowPassesItAndTheTextFallsBackToTheDay)
{
    reg::RegisterRow row;
    row.id = 5;
    row.date = QDate(2025, 3, 7);
    row.payee = QStringLiteral("Bakery");
    row.payeeId = 9;
    row.categoryId = 3;
    row.withdrawal = Decimal(12);
    row.state = TransactionState::reconciled;
    // Two of the four filters fit the row and two do not: payee 9 and the March range do, category
    // 4 is not the row's 3, and "deposits" shuts out a withdrawal.
    reg::RegisterQuery current;
    current.payeeIds = {9};
    current.categoryIds = {4};
    current.type = reg::TypeFilter::deposits;
    current.dateRange = DateRange(QDate(2025, 3, 1), QDate(2025, 3, 31));
    const NumberMarks marks;

    // The plan is worked out from values alone, with no page or database. "bak" finds "Bakery"
    // whatever the case, so the text is kept along with the filters that fit.
    reg::RegisterLanding plan = reg::planRegisterLanding(current, true, QStringLiteral("bak"), row, marks);
    EXPECT_EQ(plan.query.payeeIds, QList<std::int64_t> {9});
    EXPECT_TRUE(plan.query.categoryIds.isEmpty());
    EXPECT_EQ(plan.query.type, reg::TypeFilter::any);
    // 7 March lies within the range that was set, so the user's range stays and is not narrowed to
    // that day.
    ASSERT_TRUE(plan.query.dateRange.has_value());
    EXPECT_EQ(plan.query.text, QStringLiteral("bak"));
    // The row is reconciled and the hide setting, passed as true, would keep it out of the grid
    // whatever the filters say.
    EXPECT_TRUE(plan.turnOffHideReconciled);

    // A text the row does not hold gives way to the row's own day.
    plan = reg::planRegisterLanding({}, false, QStringLiteral("12.00 shoes"), row, marks);
    // The amount 12 alone would fit, but "shoes" is nowhere in the row. Kept as a filter, the text
    // would hide the very row to be shown, so a range from 7 March to 7 March takes its place.
    EXPECT_TRUE(plan.query.text.isEmpty());
    ASSERT_TRUE(plan.query.dateRange.has_value());
    EXPECT_EQ(plan.query.dateRange->start(), row.date);
    EXPECT_EQ(plan.query.dateRange->end(), row.date);
    // The row is reconciled here too, but the setting was passed as false, so there is nothing to
    // turn off and nothing to tell the user about.
    EXPECT_FALSE(plan.turnOffHideReconciled);
}
