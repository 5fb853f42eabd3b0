// Bill rows skipped through the schedule service and rows duplicated into the
// transaction dialog, from the running register over a real document.
#include "tl_ui_register/register_body.h"
#include "tl_ui_register/register_page.h"
#include "tl_ui_register/register_table_model.h"

#include "tl_state/view_preferences.h"
#include "tl_store/account_store.h"
#include "tl_store/payee_store.h"
#include "tl_store/schedule_store.h"
#include "tl_store/transaction_store.h"
#include "tl_testing/find_widget.h"
#include "tl_testing/page_fixture.h"

#include <QItemSelectionModel>
#include <QMenu>
#include <QSignalSpy>
#include <QScrollBar>
#include <QTableView>

using tl::test_support::child;
using tl::test_support::childOrNull;
using namespace tl;
using namespace tl::ui;

namespace {

class RegisterBillsTest : public page_testing::PageFixture {
protected:
    struct Seeded {
        std::int64_t checking = 0;
        std::int64_t savings = 0;
        std::int64_t monthly = 0;
        std::int64_t weekly = 0;
        std::int64_t once = 0;
    };
    Seeded seed()
    {
        // Two months of bills ahead.
        auto months = state->registerView().futureBillsMonths().set(2);
        EXPECT_TRUE(page_testing::eventually([&] { return months.isReady(); }));
        return onDocument([](db::AppDatabase &db) {
            Seeded s;
            db::AccountStore accounts(db);
            s.checking = accounts.addAccount(Decimal(100), QStringLiteral("Checking"));
            s.savings = accounts.addAccount(Decimal(0), QStringLiteral("Savings"));
            db::TransactionStore store(db);
            store.addTransaction({.accountId = s.checking,
                .date = QDate(2026, 11, 2),
                .type = TransactionType::withdrawal,
                .amount = Decimal(42),
                .payeeId = db::PayeeStore(db).getOrCreatePayee(QStringLiteral("Grocer")),
                .comment = QStringLiteral("weekly shop"),
                .state = TransactionState::reconciled});
            // A transfer held by savings, seen in checking from its other side.
            store.addTransaction({.accountId = s.savings,
                .date = QDate(2026, 11, 3),
                .type = TransactionType::transfer,
                .amount = Decimal(10),
                .transferAccountId = s.checking});
            db::ScheduleStore schedules(db);
            const auto schedule = [&](int frequency, QDate next, int amount) {
                db::ScheduledTransactionsCompanion c;
                c.accountId = s.checking;
                c.type = 2;
                c.amount = Decimal(amount);
                c.frequencyCode = frequency;
                c.anchorDate = next;
                c.nextDate = next;
                return schedules.addScheduledTransaction(c);
            };
            s.monthly = schedule(4, QDate(2026, 12, 1), 30);
            s.weekly = schedule(2, QDate(2026, 11, 25), 5);
            s.once = schedule(8, QDate(2026, 12, 10), 7);
            return s;
        });
    }
    RegisterBody &showRegister()
    {
        RegisterPage &page = show(std::make_unique<RegisterPage>(state->registerView(), state->settings(),
                                      RegisterServices {.database = &state->document().database(),
                                          .undo = &state->document().undo(),
                                          .clock = &clock,
                                          .enterOccurrence = enterOccurrence},
                                      &state->lists()),
            {1100, 700});
        body = child<RegisterBody>(page, "registerBody");
        return *body;
    }
    QList<int> billRowsOf(std::int64_t scheduleId)
    {
        QList<int> rows;
        const reg::ShownRows &all = body->model()->rows();
        for (int i = 0; i < all.size(); ++i)
            if (all.at(i).isBill
                && ((all.at(i).id - (std::int64_t(1) << 32)) % (std::int64_t(1) << 50)) / (std::int64_t(1) << 22)
                    == scheduleId)
                rows << i;
        return rows;
    }
    void select(const QList<int> &rows)
    {
        QTableView *grid = child<QTableView>(body, "register-grid");
        grid->selectionModel()->clear();
        for (const int r : rows)
            grid->selectionModel()->select(
                body->model()->index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        grid->selectionModel()->setCurrentIndex(
            body->model()->index(rows.front(), RegisterTableModel::payee), QItemSelectionModel::NoUpdate);
    }
    QDate nextDateOf(std::int64_t id)
    {
        return onDocument([id](db::AppDatabase &db) { return db::ScheduleStore(db).getScheduledTransaction(id).nextDate; });
    }

    // Where the register hands a bill to be entered; the application's dialog in the running program.
    std::function<QCoro::Task<std::optional<ScheduleEntered>>(QWidget *, schedule::ScheduleEntry)> enterOccurrence;
    RegisterBody *body = nullptr;
};

} // namespace

// The query keeps places in the rows the grid holds: whatever it keeps shows
// in the sort's order, the bills after the rows or, descending, before them.
TEST_F(RegisterBillsTest, AQueryShowsWhatItKeepsInTheSortsOrderWithTheBillsAtTheirEnd)
{
    const Seeded s = seed();
    showRegister();
    ASSERT_TRUE(page_testing::eventually([&] {
        return billRowsOf(s.monthly).size() >= 2 && !billRowsOf(s.weekly).isEmpty()
            && !billRowsOf(s.once).isEmpty();
    }));
    const qsizetype monthly = billRowsOf(s.monthly).size();
    const qsizetype weekly = billRowsOf(s.weekly).size();
    // Each shown row as "bill" or "row" and its withdrawal.
    const auto shown = [&] {
        QStringList out;
        for (const reg::RegisterRow &r : body->model()->rows())
            out << QStringLiteral("%1 %2").arg(r.isBill ? "bill" : "row", Decimal(r.withdrawal).toString());
        return out;
    };
    const auto times
        = [](qsizetype n, const char *what) { return QStringList(n, QString::fromLatin1(what)); };
    const auto text = [](const char *t) {
        reg::RegisterQuery q;
        q.text = QString::fromLatin1(t);
        return q;
    };
    reg::RegisterQuery withdrawals;
    withdrawals.type = reg::TypeFilter::withdrawals;
    struct Case {
        const char *name;
        reg::RegisterSort sort;
        reg::RegisterQuery query;
        QStringList rows;
    };
    const reg::RegisterSort down {QStringLiteral("withdrawal"), false};
    const reg::RegisterSort up {QStringLiteral("withdrawal"), true};
    const reg::RegisterSort byDate {QStringLiteral("date"), true};
    const QList<Case> cases {
        {"sorted down, no query", down, {},
            times(monthly, "bill 30") + times(1, "bill 7") + times(weekly, "bill 5")
                + QStringList {"row 42", "row 0"}},
        {"sorted down, bills only", down, text("5"), times(weekly, "bill 5")},
        {"sorted down, a row only", down, text("weekly shop"), {"row 42"}},
        {"sorted down, rows and bills", down, withdrawals,
            times(monthly, "bill 30") + times(1, "bill 7") + times(weekly, "bill 5")
                + QStringList {"row 42"}},
        {"sorted up, rows and bills", up, withdrawals,
            QStringList {"row 42"} + times(weekly, "bill 5") + times(1, "bill 7")
                + times(monthly, "bill 30")},
        {"by date, a row only", byDate, text("grocer"), {"row 42"}},
        {"by date, no query", byDate, {}, {}},
        {"sorted up, no query", up, {},
            QStringList {"row 0", "row 42"} + times(weekly, "bill 5") + times(1, "bill 7")
                + times(monthly, "bill 30")},
    };
    for (const Case &c : cases) {
        auto sorting = state->registerView().sort().set(c.sort);
        ASSERT_TRUE(page_testing::eventually([&] { return sorting.isReady(); })) << c.name;
        state->registerView().query(s.checking).set(c.query);
        if (c.rows.isEmpty()) {
            // In the register's own order: the rows by day, the bills after them.
            EXPECT_TRUE(page_testing::eventually([&] {
                const QStringList now = shown();
                return now.size() == 2 + monthly + weekly + 1
                    && now.mid(0, 2) == QStringList {QStringLiteral("row 42"), QStringLiteral("row 0")};
            })) << c.name
                << ": " << shown().join(u',').toStdString();
            continue;
        }
        EXPECT_TRUE(page_testing::eventually([&] { return shown() == c.rows; }))
            << c.name << ": " << shown().join(u',').toStdString();
    }
}

TEST_F(RegisterBillsTest, SkipMovesEachScheduleOnByItsSelectedBillsAndOnceSchedulesStay)
{
    const Seeded s = seed();
    showRegister();
    ASSERT_TRUE(page_testing::eventually([&] { return billRowsOf(s.monthly).size() >= 2 && !billRowsOf(s.once).isEmpty(); }));
    QList<int> rows = billRowsOf(s.monthly).mid(0, 2);
    rows << billRowsOf(s.weekly).front() << billRowsOf(s.once).front();
    select(rows);
    std::unique_ptr<QMenu> menu(body->buildRowMenu(rows.front()));
    ASSERT_NE(menu, nullptr);
    QAction *skip = menu->findChild<QAction *>(QStringLiteral("register-menu-skip-bill"));
    ASSERT_NE(skip, nullptr);
    ASSERT_TRUE(skip->isEnabled());
    skip->trigger();
    ASSERT_TRUE(page_testing::eventually([&] { return nextDateOf(s.monthly) == QDate(2027, 2, 1); }));
    EXPECT_EQ(nextDateOf(s.weekly), QDate(2026, 12, 2));
    EXPECT_EQ(nextDateOf(s.once), QDate(2026, 12, 10));
}

TEST_F(RegisterBillsTest, TheBillMenuOffersWhatTheBillsSchedulesAllow)
{
    const Seeded s = seed();
    enterOccurrence = [](QWidget *, schedule::ScheduleEntry) -> QCoro::Task<std::optional<ScheduleEntered>> {
        co_return std::nullopt;
    };
    showRegister();
    ASSERT_TRUE(page_testing::eventually([&] { return !billRowsOf(s.once).isEmpty() && !billRowsOf(s.weekly).isEmpty(); }));
    const auto entries = [&](const QList<int> &rows) {
        select(rows);
        std::shared_ptr<QMenu> menu(body->buildRowMenu(rows.front()));
        return std::pair(menu, std::pair(menu->findChild<QAction *>(QStringLiteral("register-menu-enter-bill")),
                                   menu->findChild<QAction *>(QStringLiteral("register-menu-skip-bill"))));
    };
    // A bill that happens once is entered, never skipped.
    auto [once, onceEntries] = entries({billRowsOf(s.once).front()});
    EXPECT_TRUE(page_testing::eventually([skip = onceEntries.second] { return !skip->isEnabled(); }));
    EXPECT_TRUE(onceEntries.first->isEnabled());
    // With a repeating one beside it, Skip skips that one.
    auto [mixed, mixedEntries] = entries({billRowsOf(s.once).front(), billRowsOf(s.weekly).front()});
    // Nothing should turn them off: give the menu's read time to land.
    (void)test_support::spinUntil([] { return false; }, QDeadlineTimer(300));
    EXPECT_TRUE(mixedEntries.second->isEnabled());
    EXPECT_TRUE(mixedEntries.first->isEnabled());
}

TEST_F(RegisterBillsTest, AfterASkipTheRowInTheFirstSkippedBillsPlaceIsSelected)
{
    const Seeded s = seed();
    showRegister();
    ASSERT_TRUE(page_testing::eventually([&] { return billRowsOf(s.monthly).size() >= 2; }));
    const auto billIds = [&] {
        QList<std::int64_t> ids;
        for (const reg::RegisterRow &row : body->model()->rows())
            if (row.isBill)
                ids << row.id;
        return ids;
    };
    // Skips the bill on the row; true once the grid shows the bills without it.
    const auto skipFrom = [&](const QList<int> &rows) {
        const QList<std::int64_t> before = billIds();
        select(rows);
        std::unique_ptr<QMenu> menu(body->buildRowMenu(rows.front()));
        menu->findChild<QAction *>(QStringLiteral("register-menu-skip-bill"))->trigger();
        return page_testing::eventually([&] { return billIds() != before; });
    };
    // Two bills, the current one the later: the selection lands where the earlier stood.
    const int first = billRowsOf(s.monthly).front();
    const int later = billRowsOf(s.weekly).back();
    ASSERT_LT(first, later);
    ASSERT_TRUE(skipFrom({later, first}));
    // The selection follows once the grid has taken the new rows, which may be a turn after the model has them.
    EXPECT_TRUE(page_testing::eventually([&] {
        return child<QTableView>(body, "register-grid")->currentIndex().row() == first;
    })) << child<QTableView>(body, "register-grid")->currentIndex().row();
    EXPECT_EQ(body->rawTargetIds().size(), 1);

    // The last row skipped: the selection goes to the new last row.
    const int last = body->model()->rowCount() - 1;
    ASSERT_TRUE(skipFrom({last}));
    EXPECT_TRUE(page_testing::eventually([&] {
        return child<QTableView>(body, "register-grid")->currentIndex().row()
            == std::min(last, body->model()->rowCount() - 1);
    })) << child<QTableView>(body, "register-grid")->currentIndex().row();
    EXPECT_EQ(body->rawTargetIds().size(), 1);
}

TEST_F(RegisterBillsTest, InsertOnABillEntersItAndSelectsTheBookedRowOnceItShows)
{
    const Seeded s = seed();
    std::optional<schedule::ScheduleEntry> asked;
    std::int64_t booked = 0;
    enterOccurrence = [&](QWidget *, schedule::ScheduleEntry entry) -> QCoro::Task<std::optional<ScheduleEntered>> {
        asked = entry;
        // Booked as the dialog's save would; the register's read brings the row later.
        booked = onDocument([&](db::AppDatabase &db) {
            return db::TransactionStore(db).addTransaction({.accountId = s.checking,
                .date = entry.request.nextDate,
                .type = TransactionType::withdrawal,
                .amount = Decimal(30)});
        });
        ScheduleEntered entered;
        entered.transactionId = booked;
        co_return entered;
    };
    RegisterBody &shown = showRegister();
    ASSERT_TRUE(page_testing::eventually([&] { return !billRowsOf(s.monthly).isEmpty(); }));
    select({billRowsOf(s.monthly).front()});
    child<QTableView>(shown, "register-grid")->setFocus();
    QTest::keyClick(child<QTableView>(shown, "register-grid"), Qt::Key_Insert);
    ASSERT_TRUE(page_testing::eventually([&] { return asked.has_value(); }));
    EXPECT_EQ(asked->request.scheduleId, s.monthly);
    EXPECT_EQ(asked->prefill.amount, Decimal(30));
    ASSERT_TRUE(page_testing::eventually([&] { return shown.currentRowId() == booked; }));
    EXPECT_EQ(shown.rawTargetIds(), QList<std::int64_t> {booked});
}

TEST_F(RegisterBillsTest, DuplicateAsksForANewCopyInTheAccountHoldingTheTransaction)
{
    const Seeded s = seed();
    RegisterBody &shown = showRegister();
    ASSERT_TRUE(page_testing::eventually([&] { return shown.model()->rowCount() >= 2; }));
    QSignalSpy asked(&shown, &RegisterBody::duplicateRequested);
    const auto rowOf = [&](const QString &payee) {
        const reg::ShownRows &all = shown.model()->rows();
        for (int i = 0; i < all.size(); ++i)
            if (all.at(i).payee == payee || (payee.isEmpty() && all.at(i).isTransfer))
                return i;
        return -1;
    };
    select({rowOf(QStringLiteral("Grocer"))});
    child<QTableView>(shown, "register-grid")->setFocus();
    QTest::keyClick(child<QTableView>(shown, "register-grid"), Qt::Key_D, Qt::ControlModifier);
    ASSERT_TRUE(page_testing::eventually([&] { return asked.size() == 1; }));
    EXPECT_EQ(asked.at(0).at(0).toLongLong(), s.checking);
    const auto prefill = asked.at(0).at(1).value<TransactionPrefill>();
    EXPECT_EQ(prefill.amount, Decimal(42));
    EXPECT_EQ(prefill.payeeName, QStringLiteral("Grocer"));
    EXPECT_EQ(prefill.comment, QStringLiteral("weekly shop"));

    // The transfer is copied where it is stored, not in the account viewed.
    select({rowOf(QString())});
    QTest::keyClick(child<QTableView>(shown, "register-grid"), Qt::Key_D, Qt::ControlModifier);
    ASSERT_TRUE(page_testing::eventually([&] { return asked.size() == 2; }));
    EXPECT_EQ(asked.at(1).at(0).toLongLong(), s.savings);
    EXPECT_EQ(asked.at(1).at(1).value<TransactionPrefill>().type, TransactionType::transfer);

    // Bill rows are refused: nothing to copy yet.
    ASSERT_TRUE(page_testing::eventually([&] { return !billRowsOf(s.monthly).isEmpty(); }));
    select({billRowsOf(s.monthly).front()});
    QTest::keyClick(child<QTableView>(shown, "register-grid"), Qt::Key_D, Qt::ControlModifier);
    ASSERT_TRUE(page_testing::eventually([&] { return snacks.current() != nullptr; }));
    EXPECT_EQ(asked.size(), 2);
}

TEST_F(RegisterBillsTest, OneRowIsOfferedOnlyTheNameChangesItsCellsTake)
{
    seed();
    RegisterBody &shown = showRegister();
    ASSERT_TRUE(page_testing::eventually([&] { return shown.model()->rowCount() >= 2; }));
    const auto rowOf = [&](bool transfer) {
        const reg::ShownRows &all = shown.model()->rows();
        for (int i = 0; i < all.size(); ++i)
            if (!all.at(i).isBill && all.at(i).isTransfer == transfer)
                return i;
        return -1;
    };
    const auto offersPayeeChange = [&](const QList<int> &rows) {
        select(rows);
        std::unique_ptr<QMenu> menu(shown.buildRowMenu(rows.front()));
        return menu->findChild<QAction *>(QStringLiteral("register-menu-change-payee")) != nullptr;
    };
    // A transfer's payee cannot be changed on its own, only with other rows.
    EXPECT_FALSE(offersPayeeChange({rowOf(true)}));
    EXPECT_TRUE(offersPayeeChange({rowOf(true), rowOf(false)}));
    EXPECT_TRUE(offersPayeeChange({rowOf(false)}));
}

TEST_F(RegisterBillsTest, ScatteredRowsGoingAtOnceKeepTheCurrentRowAndTheScroll)
{
    const std::int64_t account = onDocument([](db::AppDatabase &db) {
        const std::int64_t id = db::AccountStore(db).addAccount(Decimal(0), QStringLiteral("Checking"));
        db::TransactionStore store(db);
        for (int i = 0; i < 300; ++i)
            store.addTransaction({.accountId = id,
                .date = QDate(2025, 1, 1).addDays(i),
                .type = TransactionType::withdrawal,
                .amount = Decimal(i + 1)});
        return id;
    });
    RegisterBody &shown = showRegister();
    ASSERT_TRUE(page_testing::eventually([&] { return shown.model()->rowCount() == 300; }));
    ASSERT_EQ(shown.accountId(), account);
    QTableView *grid = child<QTableView>(shown, "register-grid");
    const std::int64_t kept = shown.model()->rows().at(250).id;
    grid->selectionModel()->setCurrentIndex(shown.model()->index(250, RegisterTableModel::payee),
        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // Dragged there, as a user would: the grid no longer follows the sort's end.
    grid->verticalScrollBar()->setSliderPosition(120 * 46);
    const int scrolled = grid->verticalScrollBar()->value();
    QSignalSpy resets(shown.model(), &QAbstractItemModel::modelAboutToBeReset);

    // Every fifth of the first 200 rows, forty runs, is patched in place; then
    // every other one of the first 200 left, more than the patch would be
    // worth, takes a fresh list. Both keep the current row and the scroll.
    struct Case {
        int step;
        int rowsLeft;
        int resetsAfter;
    };
    for (const Case &c : {Case {5, 260, 0}, Case {2, 160, 1}}) {
        QList<std::int64_t> gone;
        for (int i = 0; i < 200; i += c.step)
            gone << shown.model()->rows().at(i).id;
        onDocument([gone](db::AppDatabase &db) { (void)db::TransactionStore(db).trashTransactions(gone); });
        ASSERT_TRUE(page_testing::eventually([&] { return shown.model()->rowCount() == c.rowsLeft; }))
            << c.step;
        EXPECT_EQ(resets.count(), c.resetsAfter) << c.step;
        EXPECT_EQ(shown.currentRowId(), kept) << c.step;
        EXPECT_EQ(grid->verticalScrollBar()->value(), scrolled) << c.step;
    }
}
