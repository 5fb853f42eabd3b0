// The register's filters dialog and the named periods of its date chip,
// over a real document and the app-wide state.
#include "tl_ui_register/register_body.h"
#include "tl_ui_register/register_filters.h"
#include "tl_ui_register/register_page.h"
#include "tl_ui_register/register_table_model.h"

#include "tl_l10n/app_localizations.h"
#include "tl_store/account_store.h"
#include "tl_store/transaction_store.h"
#include "tl_testing/find_widget.h"
#include "tl_testing/page_fixture.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

using tl::test_support::child;
using tl::test_support::childOrNull;
using namespace tl;
using namespace tl::ui;

namespace {

// One row of the period table: with `today` as the current day, `period` has to resolve to the
// range from `start` to `end`, both days included.
struct PeriodCase {
    PeriodType period;
    QDate today;
    QDate start;
    QDate end;
};

// showAccount() has to run before openDialog() or any use of `body`, because it builds the page
// that `body` points into.
class RegisterFiltersTest : public page_testing::PageFixture {
protected:
    // Stores one account with a single withdrawal, shows the register over it and returns the
    // account's id, the key under which the tests read and write its query.
    std::int64_t showAccount()
    {
        const std::int64_t account = onDocument([](db::AppDatabase &db) {
            const std::int64_t id = db::AccountStore(db).addAccount(Decimal(100), QStringLiteral("Checking"));
            db::TransactionStore(db).addTransaction({.accountId = id,
                .date = QDate(2026, 11, 2),
                .type = TransactionType::withdrawal,
                .amount = Decimal(12)});
            return id;
        });
        RegisterPage &page = show(std::make_unique<RegisterPage>(state->registerView(), state->settings(),
                                      RegisterServices {.database = &state->document().database(),
                                          .undo = &state->document().undo(),
                                          .clock = &clock},
                                      &state->lists()),
            {1100, 700});
        body = child<RegisterBody>(page, "registerBody");
        // Rows arrive after the page is shown, so the helper polls until the one stored
        // transaction is in the model. Without the wait a test could click into a register that is
        // still loading.
        EXPECT_TRUE(page_testing::eventually([&] { return body->model()->rowCount() == 1; }));
        return account;
    }
    // Clicks the real filters button and hands back the dialog. It is null when none appeared, so
    // callers assert on it before use.
    RegisterFiltersDialog *openDialog()
    {
        QTest::mouseClick(child<QPushButton>(body, "register-filters-button"), Qt::LeftButton);
        RegisterFiltersDialog *dialog = nullptr;
        // The lambda assigns `dialog` on every poll, so the pointer is already set when the wait
        // ends and no second lookup is needed.
        EXPECT_TRUE(page_testing::eventually(
            [&] { return (dialog = body->findChild<RegisterFiltersDialog *>()) && dialog->isVisible(); }));
        if (dialog) {
            // Qt gives keyboard focus only inside the active window. The amount fields rewrite
            // their text when focus leaves them, so the dialog must be active before a test moves
            // focus around.
            QApplication::setActiveWindow(dialog);
            EXPECT_TRUE(QTest::qWaitForWindowActive(dialog));
        }
        return dialog;
    }
    // Reads the stored query afresh on each call, which lets the polling lambdas see a change as
    // soon as it lands.
    reg::RegisterQuery query(std::int64_t account) { return state->registerView().query(account).value(); }

    RegisterBody *body = nullptr;
};

} // namespace

TEST(RegisterPeriods, NamedPeriodsResolveFromTodayAndMatchOnlyWhileTheyStillDo)
{
    // Edge cases worked by hand. From 29 Feb 2024, twelve months back is 28 Feb 2023, and the
    // range starts the day after, on 1 March. The previous month of January lies in the year
    // before. The current month runs to its last day, 28 Feb, not to today. Thirty days ending 30
    // March start on the 1st, as today counts as one of them.
    const PeriodCase cases[] = {
        {PeriodType::last12Months, QDate(2024, 2, 29), QDate(2023, 3, 1), QDate(2024, 2, 29)},
        {PeriodType::last12Months, QDate(2024, 3, 15), QDate(2023, 3, 16), QDate(2024, 3, 15)},
        {PeriodType::previousMonth, QDate(2025, 1, 10), QDate(2024, 12, 1), QDate(2024, 12, 31)},
        {PeriodType::currentMonth, QDate(2025, 2, 3), QDate(2025, 2, 1), QDate(2025, 2, 28)},
        {PeriodType::last30Days, QDate(2025, 3, 30), QDate(2025, 3, 1), QDate(2025, 3, 30)},
    };
    for (const PeriodCase &c : cases) {
        // Each case goes both ways: the period gives the range, and the range, seen on the same
        // day, must give the period back.
        const DateRange range = resolveRegisterPeriod(c.period, c.today, {});
        EXPECT_EQ(range, DateRange(c.start, c.end)) << token(c.period).toStdString();
        EXPECT_EQ(matchRegisterPeriod(range, c.today, {}), c.period) << token(c.period).toStdString();
    }
    // "This month" applied in an earlier month is last month, or a plain range.
    const DateRange october = resolveRegisterPeriod(PeriodType::currentMonth, QDate(2025, 10, 5), {});
    // The range is fixed at 1 to 31 October. Seen on 5 November it equals the previous month; on 5
    // December the previous month is November, so no name fits.
    EXPECT_EQ(matchRegisterPeriod(october, QDate(2025, 11, 5), {}), PeriodType::previousMonth);
    EXPECT_EQ(matchRegisterPeriod(october, QDate(2025, 12, 5), {}), std::nullopt);
    // A single day has no name even when it is today, and a missing range gives no period either.
    EXPECT_EQ(matchRegisterPeriod(DateRange(QDate(2025, 12, 5), QDate(2025, 12, 5)), QDate(2025, 12, 5), {}), std::nullopt);
    EXPECT_EQ(matchRegisterPeriod(std::nullopt, QDate(2025, 12, 5), {}), std::nullopt);
    // A period without a register label is a caller's mistake and throws, instead of yielding an
    // empty chip text.
    EXPECT_THROW((void)registerPeriodLabel(AppLocalizationsEn(), PeriodType::previousYear), std::logic_error);
}

TEST_F(RegisterFiltersTest, ApplyStoresTheFiltersSwapsTheBoundsAndKeepsTheText)
{
    const std::int64_t account = showAccount();
    reg::RegisterQuery typed;
    typed.text = QStringLiteral("rent");
    state->registerView().query(account).set(typed);
    EXPECT_FALSE(child<QLabel>(body, "register-filters-badge")->isVisible()); // the text is no filter

    RegisterFiltersDialog *dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    // The buttons' object names end in the enum's integer value, so the test finds them without
    // relying on their labels.
    QTest::mouseClick(child<QAbstractButton>(dialog,
                          QStringLiteral("register-filters-type-%1").arg(int(reg::TypeFilter::withdrawals))),
        Qt::LeftButton);
    child<QComboBox>(dialog, "register-filters-period")
        ->setCurrentIndex(
            child<QComboBox>(dialog, "register-filters-period")->findText(QStringLiteral("Last 12 months")));
    // A negative From reads as its magnitude once the field is left.
    child<QLineEdit>(dialog, "register-filters-from")->setFocus();
    QTest::keyClicks(child<QLineEdit>(dialog, "register-filters-from"), QStringLiteral("-100"));
    child<QLineEdit>(dialog, "register-filters-to")->setFocus();
    EXPECT_EQ(child<QLineEdit>(dialog, "register-filters-from")->text(), QStringLiteral("100"));
    // The sum is worked out when the field loses focus. The checkbox is only focused, not clicked,
    // so the unreconciled filter stays off and does not add to the badge count below.
    QTest::keyClicks(child<QLineEdit>(dialog, "register-filters-to"), QStringLiteral("40+10"));
    child<QCheckBox>(dialog, "register-filters-unreconciled")->setFocus();
    EXPECT_EQ(child<QLineEdit>(dialog, "register-filters-to")->text(), QStringLiteral("50"));
    QTest::mouseClick(child<QAbstractButton>(dialog,
                          QStringLiteral("register-filters-state-%1").arg(int(TransactionState::reconciled))),
        Qt::LeftButton);
    QTest::mouseClick(child<QAbstractButton>(dialog,
                          QStringLiteral("register-filters-state-%1").arg(int(TransactionState::cleared))),
        Qt::LeftButton);
    EXPECT_EQ(childOrNull<QListWidget>(dialog, "register-filters-categories"),
        nullptr); // nothing to choose from: no section
    QTest::mouseClick(child<QPushButton>(dialog, "register-filters-apply"), Qt::LeftButton);

    // Apply is waited for through one field; the other checks then read a single copy, so they all
    // see the same query.
    ASSERT_TRUE(page_testing::eventually([&] { return query(account).type == reg::TypeFilter::withdrawals; }));
    const reg::RegisterQuery q = query(account);
    EXPECT_EQ(q.text, QStringLiteral("rent"));
    ASSERT_TRUE(q.amount.has_value());
    // From held 100 and To held 50, so the bounds come back in ascending order.
    EXPECT_EQ(q.amount->min, Decimal(50));
    EXPECT_EQ(q.amount->max, Decimal(100));
    // These dates put the fixture's clock at 20 Nov 2026: twelve months back is 20 Nov 2025, and
    // the range starts a day later.
    EXPECT_EQ(q.dateRange, DateRange(QDate(2025, 11, 21), QDate(2026, 11, 20)));
    EXPECT_EQ(q.states, (QList<TransactionState> {TransactionState::reconciled, TransactionState::cleared}));
    // The four are type, period, states and amount.
    EXPECT_EQ(child<QLabel>(body, "register-filters-badge")->text(), QStringLiteral("4"));
    EXPECT_TRUE(child<QLabel>(body, "register-filters-badge")->isVisible());

    QStringList labels;
    // The labels are compared in order. The search text has a chip although the badge leaves it
    // out, and the last button is the one that clears them all.
    for (const QPushButton *chip : child<QWidget>(body, "register-chips")->findChildren<QPushButton *>())
        labels << chip->text();
    EXPECT_EQ(labels, (QStringList {QStringLiteral("Search: rent"), QStringLiteral("Last 12 months"),
                          QStringLiteral("Withdrawals"), QStringLiteral("Reconciled, Cleared"),
                          QStringLiteral("$50.00 – $100.00"), QStringLiteral("Clear all")}));
    // A day later the same range is no longer the named period.
    clock.advance(std::chrono::hours(24));
    // The query holds dates, not the period's name. On 21 Nov 2026 the last 12 months would start
    // on 22 Nov 2025, so the stored start of 21 Nov no longer fits and the chip shows both dates.
    state->registerView().query(account).set(query(account));
    EXPECT_TRUE(child<QWidget>(body, "register-chips")
                    ->findChild<QPushButton *>(QStringLiteral("register-chip-date"))
                    ->text()
                    .contains(QStringLiteral(" – ")));
}

TEST_F(RegisterFiltersTest, AnUnnamedRangeShowsAnyTimeAndClearAllOrCancelDecide)
{
    const std::int64_t account = showAccount();
    reg::RegisterQuery q;
    q.text = QStringLiteral("x");
    q.dateRange = DateRange(QDate(2026, 11, 2), QDate(2026, 11, 2));
    q.unreconciledOnly = true;
    // An amount range may be open at one end: here there is no lower bound, so From must show
    // empty and To must show 30.
    q.amount = reg::AmountRange {std::nullopt, Decimal(30)};
    state->registerView().query(account).set(q);

    // Cancel keeps everything, the single day included.
    RegisterFiltersDialog *dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    // The list falls back to its first entry because a single day matches no named period, though
    // a range is stored. Cancel therefore must not write back what the list shows.
    EXPECT_EQ(child<QComboBox>(dialog, "register-filters-period")->currentIndex(), 0);
    EXPECT_EQ(child<QComboBox>(dialog, "register-filters-period")->currentText(), QStringLiteral("Any time"));
    EXPECT_TRUE(child<QLineEdit>(dialog, "register-filters-from")->text().isEmpty());
    EXPECT_EQ(child<QLineEdit>(dialog, "register-filters-to")->text(), QStringLiteral("30"));
    // Clear all changes only the dialog's own fields; the stored query moves with Apply, so
    // cancelling afterwards must leave it as it was.
    QTest::mouseClick(child<QPushButton>(dialog, "register-filters-clear-all"), Qt::LeftButton);
    QTest::mouseClick(child<QPushButton>(dialog, "cancelButton"), Qt::LeftButton);
    // The old dialog has to be gone before openDialog() runs again, since that helper looks the
    // dialog up by type and could find this one.
    ASSERT_TRUE(page_testing::eventually([&] { return !body->findChild<RegisterFiltersDialog *>(); }));
    EXPECT_TRUE(query(account).dateRange.has_value());
    EXPECT_TRUE(query(account).unreconciledOnly);

    // Clear all then Apply leaves only the text.
    dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    QTest::mouseClick(child<QPushButton>(dialog, "register-filters-clear-all"), Qt::LeftButton);
    QTest::mouseClick(child<QPushButton>(dialog, "register-filters-apply"), Qt::LeftButton);
    // The count reaches zero while the text "x" is still set.
    ASSERT_TRUE(page_testing::eventually([&] { return query(account).activeFilterCount() == 0; }));
    EXPECT_EQ(query(account).text, QStringLiteral("x"));
    EXPECT_FALSE(child<QLabel>(body, "register-filters-badge")->isVisible());
}
