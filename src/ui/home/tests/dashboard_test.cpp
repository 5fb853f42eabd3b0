// The home dashboard over a real document: its figures, the cards leading to
// their pages, the welcome state, the compact grid and the customise dialog,
// all driven by keys and clicks.
#include "tl_ui_accounts/grouped_accounts_view.h"
#include "tl_ui_accounts/home_accounts_card.h"
#include "tl_ui_home/dashboard_page.h"

#include "tl_design/first_content.h"
#include "tl_design/gauge_and_reveal.h"
#include "tl_design/icons.h"
#include "tl_design/money_charts.h"
#include "tl_design/progress_track.h"
#include "tl_design/theme.h"
#include "tl_schedule/schedule_feed.h"
#include "tl_schema/companions.h"
#include "tl_schema/table_classes.h"
#include "tl_schema/table_registry.h"
#include "tl_state/areas/accounts/account_cells.h"
#include "tl_state/areas/navigation_cells.h"
#include "tl_state/areas/register_cells.h"
#include "tl_state/areas/reports/report_cells.h"
#include "tl_store/account_store.h"
#include "tl_store/currency_store.h"
#include "tl_store/new_transaction.h"
#include "tl_store/schedule_store.h"
#include "tl_store/transaction_store.h"
#include "tl_testing/find_widget.h"
#include "tl_testing/icons_ahead.h"
#include "tl_testing/page_fixture.h"
#include "tl_testing/pixels.h"
#include "tl_testing/trades.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QChildEvent>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QToolButton>
#include <QToolTip>

namespace tl::ui {
namespace {

using home::HomeCard;
using page_testing::eventually;
using reports::ReportKind;
using tl::test_support::child;
using tl::test_support::childOrNull;

// The fixture's clock stands at 10:00 on 15 March 2027, so "this month" is March 2027 and a
// thirteen-month chart runs from March 2026 to March 2027. The dates and sums expected in the
// tests below rest on that day; moving it means working them out again.
class DashboardTest : public page_testing::PageFixture {
protected:
    DashboardTest()
        : PageFixture(QDateTime(QDate(2027, 3, 15), QTime(10, 0), Qt::LocalTime))
    {
    }
    // Each call gives a fresh set of options over the fixture's state and clock. It leaves
    // importData and openSchedule unset, so a test of either adds its own function to the returned
    // value first. The functions here capture the fixture, so a page built from them must not
    // outlive it.
    DashboardOptions options()
    {
        return {.home = state->home(),
            .clock = clock,
            .goTo = [this](DestinationId id) { went.push_back(id); },
            .accountsCard = [this](QWidget *parent) -> QWidget * {
                return new HomeAccountsCard({.accounts = state->accounts(), .clock = clock}, parent);
            }};
    }
    // The ids handed out by the store, kept so that a test can add to an account, edit a
    // transaction or check that a click led to the right one.
    struct Seeded {
        std::int64_t checking = 0, savings = 0, rent = 0, salary = 0;
    };
    // The amounts are given unsigned and the type says which way the money goes. The two accounts
    // open with 1,500 together; March brings 2,000 in and takes 800 out, a net of 1,200, and
    // December takes 150 out. The worth on the clock's day is therefore 1500 + 2000 - 800 - 150 =
    // 2,550.
    Seeded seed()
    {
        return onDocument([](db::AppDatabase &d) {
            Seeded s;
            db::AccountStore accounts(d);
            s.checking = accounts.addAccount(Decimal(1000), QStringLiteral("Checking"));
            s.savings = accounts.addAccount(Decimal(500), QStringLiteral("Savings"));
            db::TransactionStore t(d);
            s.salary = t.addTransaction({.accountId = s.checking,
                .date = QDate(2027, 3, 1),
                .type = TransactionType::deposit,
                .amount = Decimal(2000)});
            // Dated two days after the salary, which makes the rent the newest of the three seeded
            // transactions and so the first row of the recent card.
            s.rent = t.addTransaction({.accountId = s.checking,
                .date = QDate(2027, 3, 3),
                .type = TransactionType::withdrawal,
                .amount = Decimal(800)});
            (void)t.addTransaction({.accountId = s.checking,
                .date = QDate(2026, 12, 3),
                .type = TransactionType::withdrawal,
                .amount = Decimal(150)});
            return s;
        });
    }
    // A category with a monthly budget of 100 and one withdrawal of `spent`
    // from Checking against it on 4 March.
    static void spendInBudget(
        db::AppDatabase &d, const Seeded &s, const QString &name, const Decimal &spent)
    {
        db::CategoriesCompanion c;
        c.name = name;
        // A spending budget is a negative limit; a positive one would read as an income goal. With
        // -100 here, a `spent` of 140 is over the budget and one of 40 is under it.
        c.budgetLimit = Decimal(-100);
        const std::int64_t category = d.tables().categories().insert(c);
        db::TransactionStore(d).addTransaction({.accountId = s.checking,
            .date = QDate(2027, 3, 4),
            .type = TransactionType::withdrawal,
            .amount = spent,
            .categoryId = category});
    }
    // A withdrawal of 45 from Checking due monthly from 20 March.
    static std::int64_t monthlyBill(db::AppDatabase &d, const Seeded &s)
    {
        db::ScheduledTransactionsCompanion c;
        c.accountId = s.checking;
        c.type = code(TransactionType::withdrawal);
        c.amount = Decimal(45);
        c.frequencyCode = 4;
        // Five days after the fixture's clock, so the bill still lies ahead and shows among the
        // upcoming ones. The anchor and the next date are equal because no occurrence has passed
        // yet.
        c.anchorDate = QDate(2027, 3, 20);
        c.nextDate = QDate(2027, 3, 20);
        return db::ScheduleStore(d).addScheduledTransaction(c);
    }
    // The figures come in after the page is shown, so this waits for them and a caller may then
    // read figures() at once. Figures being in does not mean that the cards are laid out, which is
    // why many tests go on to wait for a card or a row. The check is an EXPECT because an ASSERT
    // cannot be used in a function that returns a value.
    DashboardPage &page(QSize size = {900, 800})
    {
        auto &p = show(std::make_unique<DashboardPage>(options()), size);
        EXPECT_TRUE(eventually([&] { return p.figures().has_value(); }));
        return p;
    }
    // The search goes through the whole subtree and also finds rows that are hidden. The list
    // follows the order of the children, not their place on the screen, so a test that replaces a
    // row sorts by position itself.
    static QList<QPushButton *> rowsOf(QWidget *card)
    {
        return card->findChildren<QPushButton *>(QStringLiteral("home-row"));
    }
    // The label is used without a null check, so the widget given must be one with a label named
    // "value" inside it, as the metric cards have.
    static QString valueOf(QWidget *metric)
    {
        return metric->findChild<QLabel *>(QStringLiteral("value"))->text();
    }
    // The destinations asked for through goTo, in the order of the calls. Comparing the whole
    // vector proves there was exactly one move, while back() looks only at the latest.
    std::vector<DestinationId> went;
};

TEST_F(DashboardTest, TheSummaryShowsThisMonthAndEachCardOpensItsReport)
{
    seed();
    DashboardPage &p = page();
    // The metric cards are reached by index throughout: 0 is the worth and leads to the accounts,
    // 1 is the spending and leads to the category report, and 3 is the net and leads to the cash
    // flow.
    ASSERT_TRUE(eventually([&] { return p.metricCards()[0]->isVisible(); }));
    EXPECT_EQ(p.findChild<QWidget *>(QStringLiteral("home-empty")), nullptr)
        << "a document with accounts makes no welcome state";
    EXPECT_EQ(p.figures()->thisMonth.income, Decimal(2000));
    EXPECT_EQ(p.figures()->thisMonth.expense, Decimal(800));
    // 2,000 in less 800 out. The 150 spent in December belongs to another month and must not lower
    // the figure.
    EXPECT_TRUE(valueOf(p.metricCards()[3]).contains(QStringLiteral("1,200")));
    EXPECT_TRUE(p.metricCards()[3]->accessibleName().startsWith(QStringLiteral("Net this month: ")));
    // Customising is tuning the page, not editing a figure.
    const QColor muted = QColor::fromRgba(design::schemeOf(&p).onSurfaceVariant);
    EXPECT_EQ(child<QToolButton>(p, "home-customize")->icon().pixmap(24).toImage(),
        design::icon(design::IconName::tune, muted).pixmap(24).toImage());

    // Tab from the customise button reaches the first metric card; Return on the
    // net card opens the cash-flow report of this month, every filter cleared.
    state->reports().setCriteria(
        reports::ReportFilterCriteria(reports::CriteriaFields {.text = QStringLiteral("x")}));
    child<QToolButton>(p, "home-customize")->setFocus();
    QTest::keyClick(child<QToolButton>(p, "home-customize"), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), p.metricCards()[0]);
    // The first Tab stopped at card 0, so three more pass over cards 1 and 2 and stop at card 3. A
    // focusable widget put between the cards would break this count.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), p.metricCards()[3]);
    QTest::keyClick(p.metricCards()[3], Qt::Key_Return);
    ASSERT_EQ(went, std::vector {DestinationId::reports});
    EXPECT_EQ(state->reports().selectedReport().value(), ReportKind::cashflow);
    const reports::CriteriaFields &criteria = state->reports().criteria().value().fields();
    EXPECT_EQ(criteria.period.type, PeriodType::currentMonth);
    EXPECT_TRUE(criteria.periodChosen);
    // The criteria held the text "x" before the key press. Finding it empty shows that the card
    // replaces the whole criteria and does not just set the period on what was there.
    EXPECT_TRUE(criteria.text.isEmpty());

    QTest::mouseClick(p.metricCards()[1], Qt::LeftButton);
    EXPECT_EQ(state->reports().selectedReport().value(), ReportKind::category);
    QTest::mouseClick(p.metricCards()[0], Qt::LeftButton);
    EXPECT_EQ(went.back(), DestinationId::accounts);
}

// What waits for the page to show its content (the start's readiness) runs
// only once the figures are in the cards, with or without accounts.
class DashboardFirstContentTest : public DashboardTest, public testing::WithParamInterface<bool> { };

TEST_P(DashboardFirstContentTest, ThePageAwaitsItsFirstContentUntilItsFiguresAreShown)
{
    // The suite runs this once with false and once with true, so the same wait is checked for the
    // welcome state and for the filled cards.
    const bool withAccounts = GetParam();
    if (withAccounts)
        (void)seed();
    // The page is built by hand and not through page(), since its wait has to be looked at, and
    // the callback registered, before it is shown.
    auto owned = std::make_unique<DashboardPage>(options());
    DashboardPage *built = owned.get();
    EXPECT_TRUE(design::first_content::awaited(*built));
    // Empty until the callback runs. This keeps "never called" apart from "called while the
    // figures were still out", which a plain bool would fold into one.
    std::optional<bool> figuresWhenIn;
    QString summaryWhenIn;
    // The callback records what it finds and checks nothing itself; the expectations follow once
    // it has run. It reads a metric card only when there are accounts, because the welcome state
    // makes no cards.
    design::first_content::whenShown(*built, [&] {
        figuresWhenIn = built->figures().has_value();
        if (withAccounts && figuresWhenIn.value())
            summaryWhenIn = valueOf(built->metricCards()[0]);
    });
    // Ownership passes to the fixture here, but the widget stays the same one, so `built` inside
    // the callback is still valid.
    auto &p = show(std::move(owned), {900, 800});
    ASSERT_TRUE(eventually([&] { return figuresWhenIn.has_value(); }));
    EXPECT_TRUE(*figuresWhenIn);
    EXPECT_EQ(p.showsEmptyState(), !withAccounts);
    if (withAccounts) {
        EXPECT_FALSE(summaryWhenIn.isEmpty()) << "the cards were filled before";
    }
}

INSTANTIATE_TEST_SUITE_P(AccountsOrNone, DashboardFirstContentTest, testing::Bool());

TEST_F(DashboardTest, TheChartsShowTheYearAndTheirBarsOpenTheMonth)
{
    seed();
    DashboardPage &p = page();
    auto *bars = p.findChild<design::MoneyBarChart *>(QStringLiteral("home-cash-flow-chart"));
    ASSERT_TRUE(eventually([&] { return bars && bars->isVisible(); })) << "no cash-flow chart";
    // Thirteen months, the current one and the twelve before it: March 2026 to March 2027. The
    // first and the last label are thus both a March, and the last value is this month's net of
    // 1,200.
    ASSERT_EQ(bars->labels().size(), 13);
    EXPECT_EQ(bars->labels().first(), QStringLiteral("03"));
    EXPECT_EQ(bars->values().back(), 1200.0);
    auto *line = p.findChild<design::MoneyLineChart *>(QStringLiteral("home-net-worth-chart"));
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(p.figures()->trend.last().running, Decimal(1500 + 2000 - 800 - 150));

    // The December bar opens the transactions report of December.
    int december = -1;
    // Each column is tried at two heights, 40 pixels above the bottom edge and halfway up, because
    // where the December bar can be hit depends on how the chart lays out its months. The loop
    // ends at the first hit.
    for (int x = 0; x < bars->width() && december < 0; ++x)
        if (bars->barAt(QPointF(x, bars->height() - 40)) == 9
            || bars->barAt(QPointF(x, bars->height() / 2.0)) == 9)
            december = x;
    ASSERT_GE(december, 0);
    // The click has to land at the height where the search found the bar, so the same test is made
    // again for the column that was kept.
    const int y
        = bars->barAt(QPointF(december, bars->height() - 40)) == 9 ? bars->height() - 40 : bars->height() / 2;
    QTest::mouseClick(bars, Qt::LeftButton, {}, QPoint(december, y));
    EXPECT_EQ(state->reports().selectedReport().value(), ReportKind::transactions);
    const reports::CriteriaFields &criteria = state->reports().criteria().value().fields();
    EXPECT_EQ(criteria.period.start, QDate(2026, 12, 1));
    EXPECT_EQ(criteria.period.end, QDate(2026, 12, 31));
}

TEST_F(DashboardTest, ARecentRowOpensTheRegisterOnIt)
{
    const Seeded s = seed();
    DashboardPage &p = page();
    QWidget *recent = p.card(HomeCard::recent);
    QList<QPushButton *> rows;
    // The lambda stores the rows of its latest try in `rows`, so after the wait the list holds
    // exactly the three rows that satisfied it.
    ASSERT_TRUE(eventually([&] { return (rows = rowsOf(recent)).size() == 3; }));
    // The newest first: the rent, signed with U+2212.
    auto *amount = rows[0]->findChild<QLabel *>(QStringLiteral("home-row-amount"));
    EXPECT_TRUE(amount->text().startsWith(QChar(0x2212))) << amount->text().toStdString();
    QTest::mouseClick(rows[0], Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return !went.empty(); }));
    EXPECT_EQ(went.back(), DestinationId::register_);
    // Both parts are needed: the account chooses which register is shown, and the focus request
    // names the transaction to go to within it.
    EXPECT_EQ(state->registerView().selectedAccountId().value(), s.checking);
    ASSERT_TRUE(state->registerView().focusRequest().value().has_value());
    EXPECT_EQ(state->registerView().focusRequest().value()->transactionId, s.rent);
}

TEST_F(DashboardTest, ACardKeepsItsPlaceAndItsChartAndTakesTheNewFigures)
{
    const Seeded s = seed();
    DashboardPage &p = page();
    QWidget *recent = p.card(HomeCard::recent);
    QList<QPushButton *> rows;
    ASSERT_TRUE(eventually([&] { return (rows = rowsOf(recent)).size() == 3; }));
    // A QPointer turns null when its widget is destroyed. A chart deleted and made again would
    // therefore fail the comparison below, even if the new one had the same address.
    QPointer<QWidget> chart = p.findChild<QWidget *>(QStringLiteral("home-cash-flow-chart"));
    ASSERT_NE(chart, nullptr);
    const QList<HomeCard> placed = p.shownCards();

    // Dated 10 March, after the rent of 3 March, so the new transaction has to come out as the
    // first of four rows.
    onDocument([&](db::AppDatabase &d) {
        return db::TransactionStore(d).addTransaction({.accountId = s.checking,
            .date = QDate(2027, 3, 10),
            .type = TransactionType::withdrawal,
            .amount = Decimal(42)});
    });
    ASSERT_TRUE(eventually([&] { return (rows = rowsOf(recent)).size() == 4; }));
    // The card and its chart stay; its rows show the new figures, the newest first.
    EXPECT_TRUE(rows[0]->findChild<QLabel *>(QStringLiteral("home-row-amount"))->text().contains(u"42"));
    EXPECT_EQ(p.findChild<QWidget *>(QStringLiteral("home-cash-flow-chart")), chart.data());
    EXPECT_EQ(p.card(HomeCard::recent), recent);
    EXPECT_EQ(p.shownCards(), placed);
}

// Figures shown again after an edit end no wait but the page's own first
// one: a page around it that waits for its content still waits.
TEST_F(DashboardTest, NewFiguresLeaveTheWaitOfAPageAroundItAlone)
{
    const Seeded s = seed();
    // A plain widget stands in for an outer page with a wait of its own. It owns the dashboard
    // through setParent, so leaving the test destroys both; that is why the dashboard is made with
    // a bare new and not handed to the fixture.
    QWidget around;
    design::first_content::await(around);
    auto *owned = new DashboardPage(options());
    owned->setParent(&around);
    DashboardPage &p = *owned;
    around.resize(900, 800);
    around.show();
    ASSERT_TRUE(eventually([&] { return p.figures().has_value(); }));
    QWidget *recent = p.card(HomeCard::recent);
    ASSERT_TRUE(eventually([&] { return rowsOf(recent).size() == 3; }));
    // The starting point for the edit: the inner page has ended its own wait and the outer one has
    // not. Without this pair the last check could not tell which of the two waits the new figures
    // touched.
    ASSERT_FALSE(design::first_content::awaited(p));
    ASSERT_TRUE(design::first_content::awaited(around));

    onDocument([&](db::AppDatabase &d) {
        return db::TransactionStore(d).addTransaction({.accountId = s.checking,
            .date = QDate(2027, 3, 10),
            .type = TransactionType::withdrawal,
            .amount = Decimal(42)});
    });
    ASSERT_TRUE(eventually([&] { return rowsOf(recent).size() == 4; }));
    EXPECT_TRUE(design::first_content::awaited(around));
}

TEST_F(DashboardTest, AnEditedRecentRowIsMadeAgainAndTheOthersStayAsTheyWere)
{
    const Seeded s = seed();
    DashboardPage &p = page();
    QWidget *recent = p.card(HomeCard::recent);
    QList<QPushButton *> rows;
    ASSERT_TRUE(eventually([&] { return (rows = rowsOf(recent)).size() == 3; }));
    // Taken before the edit, as the identity of each row. They are QPointers because the page may
    // delete the rent's row when it replaces it; the pointer then reads null and does not dangle.
    const QPointer<QPushButton> rent = rows[0], salary = rows[1], older = rows[2];
    const auto amountOf = [](QPushButton *row) {
        return row->findChild<QLabel *>(QStringLiteral("home-row-amount"))->text();
    };
    const QString salaryAmount = amountOf(salary);

    onDocument([&](db::AppDatabase &d) {
        db::TransactionStore(d).updateTransaction(s.rent,
            {.accountId = s.checking,
                .date = QDate(2027, 3, 3),
                .type = TransactionType::withdrawal,
                .amount = Decimal(850)});
        return 0;
    });
    // The rows in the order shown, once the edited one has been laid out in its place.
    const auto shown = [&] {
        QList<QPushButton *> out;
        for (QPushButton *row : rowsOf(recent))
            if (!row->isHidden())
                out.push_back(row);
        // A row made later comes later among the children even when it is laid out first, so the
        // order is taken from the vertical position.
        std::sort(out.begin(), out.end(), [](QPushButton *a, QPushButton *b) { return a->y() < b->y(); });
        return out;
    };
    ASSERT_TRUE(eventually([&] {
        rows = shown();
        // Three conditions together: the old row no longer counts, the new one shows 850, and the
        // layout has already put it above the salary. Checking the text alone could pass before
        // the new row reached its place.
        return rows.size() == 3 && amountOf(rows[0]).contains(u"850") && rows[0]->y() < salary->y();
    }));
    EXPECT_NE(rows[0], rent.data());
    EXPECT_EQ(rows[1], salary.data());
    EXPECT_EQ(rows[2], older.data());
    EXPECT_EQ(amountOf(salary), salaryAmount);
    // The new row opens the edited transaction.
    QTest::mouseClick(rows[0], Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return !went.empty(); }));
    ASSERT_TRUE(state->registerView().focusRequest().value().has_value());
    EXPECT_EQ(state->registerView().focusRequest().value()->transactionId, s.rent);
}

TEST_F(DashboardTest, ATappedBillOpensItsScheduleAndWithoutAFormTheSchedulePage)
{
    const Seeded s = seed();
    const std::int64_t bill = onDocument([&](db::AppDatabase &d) { return monthlyBill(d, s); });
    std::vector<std::int64_t> opened;
    DashboardOptions withForm = options();
    // The opener only notes the id. The item's id has to be the one the store gave the scheduled
    // transaction, which is compared after the click.
    withForm.openSchedule = [&](const schedule::ScheduleItem &item) { opened.push_back(item.id); };
    auto &p = show(std::make_unique<DashboardPage>(std::move(withForm)), {900, 800});
    QPushButton *row = nullptr;
    ASSERT_TRUE(eventually([&] {
        row = p.card(HomeCard::upcoming)->findChild<QPushButton *>(QStringLiteral("home-row"));
        return row && row->isVisible();
    }));
    QTest::mouseClick(row, Qt::LeftButton);
    EXPECT_EQ(opened, std::vector<std::int64_t> {bill});
    EXPECT_TRUE(went.empty()) << "the form's opener switches pages itself";

    // The same card with no opener set: the row now has to fall back on goTo. `went` was still
    // empty after the first page, so it must end with this one destination. Here the row is worked
    // by Return, the other by mouse.
    auto &plain = show(std::make_unique<DashboardPage>(options()), {900, 800});
    ASSERT_TRUE(eventually([&] {
        row = plain.card(HomeCard::upcoming)->findChild<QPushButton *>(QStringLiteral("home-row"));
        return row && row->isVisible();
    }));
    row->setFocus();
    QTest::keyClick(row, Qt::Key_Return);
    EXPECT_EQ(went, std::vector<DestinationId> {DestinationId::schedule});
}

TEST_F(DashboardTest, UpcomingBillsReadTheSchedulesOfEveryPortfolio)
{
    seed();
    onDocument([](db::AppDatabase &d) {
        // The account and its schedule are put in a second portfolio, written straight to the
        // tables so that the portfolio id can be set. The seeded accounts were added without
        // naming one. The bill is due on 22 March, a week after the clock's day.
        db::PortfoliosCompanion portfolio;
        portfolio.name = QStringLiteral("Business");
        const std::int64_t business = d.tables().portfolios().insert(portfolio);
        db::AccountsCompanion a;
        a.name = QStringLiteral("Studio account");
        a.portfolioId = business;
        a.initialBalance = Decimal(0);
        const std::int64_t studio = d.tables().accounts().insert(a);
        db::ScheduledTransactionsCompanion c;
        c.portfolioId = business;
        c.accountId = studio;
        c.type = code(TransactionType::withdrawal);
        c.amount = Decimal(75);
        c.frequencyCode = 4;
        c.anchorDate = QDate(2027, 3, 22);
        c.nextDate = QDate(2027, 3, 22);
        db::ScheduleStore(d).addScheduledTransaction(c);
    });
    DashboardPage &p = page();
    EXPECT_TRUE(eventually([&] {
        // The row is recognised by the account's name in its accessible name, which also shows
        // that a screen reader is told which account the bill belongs to.
        for (QPushButton *row : rowsOf(p.card(HomeCard::upcoming)))
            if (row->accessibleName().contains(QStringLiteral("Studio account")))
                return true;
        return false;
    }));
}

TEST_F(DashboardTest, ARecentRowKeepsItsExpenseColourUnderTheApplicationsStyle)
{
    seed();
    const design::ColorScheme scheme = design::schemeOf(nullptr);
    // The looks of the kit are given by its style, as in the application.
    design::installKitStyle();
    DashboardPage &p = page();
    QLabel *rent = nullptr;
    ASSERT_TRUE(eventually([&] {
        // Of the seeded amounts 2,000, 800 and 150, just the rent contains "800", so the match
        // cannot be another row's.
        for (QPushButton *row : rowsOf(p.card(HomeCard::recent)))
            if (auto *amount = row->findChild<QLabel *>(QStringLiteral("home-row-amount"));
                amount && amount->text().contains(QStringLiteral("800")))
                rent = amount;
        return rent != nullptr;
    }));
    // The style polishes the amount again, as the theme does when it changes.
    rent->style()->unpolish(rent);
    rent->style()->polish(rent);
    const QImage drawn = rent->grab().toImage();
    const QColor expense = QColor::fromRgb(design::FinanceColors::palette(scheme.brightness, false).negative);
    // The check looks at the pixels drawn and not at the palette, because a style may paint a
    // colour other than the one the label was given.
    EXPECT_TRUE(test_support::showsColour(drawn, expense)) << "the amount is not drawn in the expense colour";
}

TEST_F(DashboardTest, ALongBudgetPathGoesOnOverMoreLinesAt599)
{
    const Seeded s = seed();
    const QString longPath
        = QStringLiteral("Repairs and upkeep of the old farmhouse roof, its gutters and the chimney");
    onDocument([&](db::AppDatabase &d) { spendInBudget(d, s, longPath, Decimal(40)); });
    // One pixel below the width of 600 at which the page leaves its compact form, so this is the
    // widest compact page.
    DashboardPage &p = page({599, 800});
    QLabel *path = nullptr;
    ASSERT_TRUE(eventually([&] {
        for (QLabel *l : p.findChildren<QLabel *>(QStringLiteral("home-budget-path")))
            if (l->accessibleName() == longPath && l->isVisible())
                path = l;
        return path != nullptr;
    }));
    // Lets posted layout and resize events run, so that the geometry read below is the settled
    // one.
    QCoreApplication::processEvents();
    // The whole path, every word of it, over more than one line within the row.
    EXPECT_EQ(path->text().remove(QChar(0x200B)), longPath);
    EXPECT_TRUE(path->wordWrap());
    EXPECT_TRUE(eventually([&] { return path->height() >= 2 * path->fontMetrics().height(); }))
        << path->height();
    EXPECT_LE(path->geometry().right(), path->parentWidget()->width());
}

// A figure too long for its card is cut within its cell, never drawn over
// its neighbours, and read whole from its tooltip and accessible name.
TEST_F(DashboardTest, AFigureTooLongForItsCardIsCutWithinIt)
{
    const Seeded s = seed();
    // A spending of 400 nines, and below it an opening balance of 800 nines. The first makes this
    // month's expense too long for any card, the second does the same to the worth.
    const Decimal huge = Decimal::parse(QString(400, QLatin1Char('9')));
    onDocument([&](db::AppDatabase &d) {
        (void)db::AccountStore(d).addAccount(
            Decimal::parse(QString(800, QLatin1Char('9'))), QStringLiteral("Windfall"));
        db::TransactionStore(d).addTransaction({.accountId = s.checking,
            .date = QDate(2027, 3, 10),
            .type = TransactionType::withdrawal,
            .amount = huge});
    });
    // Both layouts are tried, the wide one and the compact grid. The document stays as it is and
    // only the page is made again for each width.
    for (const QSize size : {QSize(900, 800), QSize(599, 800)}) {
        DashboardPage &p = page(size);
        ASSERT_TRUE(eventually([&] { return p.metricCards()[0]->isVisible(); }));
        QCoreApplication::processEvents();
        const int pageWidth = p.width();
        for (QWidget *card : p.metricCards()) {
            auto *value = card->findChild<design::ElidedLabel *>(QStringLiteral("value"));
            ASSERT_NE(value, nullptr);
            EXPECT_LE(value->geometry().right(), card->contentsRect().right()) << size.width();
            EXPECT_LE(card->mapTo(&p, QPoint(card->width(), 0)).x(), pageWidth) << size.width();
            // Asked only of cards that are cut: the income is still 2,000 and may well fit. The
            // loop further down insists that cards 0 and 1 are cut, so these checks are sure to
            // run.
            if (value->isElided()) {
                EXPECT_EQ(value->toolTip(), value->fullText());
                EXPECT_EQ(value->accessibleName(), value->fullText());
            }
        }
        for (int worthAndSpending : {0, 1})
            EXPECT_TRUE(p.metricCards()[worthAndSpending]
                            ->findChild<design::ElidedLabel *>(QStringLiteral("value"))
                            ->isElided());

        design::ElidedLabel *amount = nullptr;
        QLabel *date = nullptr;
        ASSERT_TRUE(eventually([&] {
            for (QPushButton *row : rowsOf(p.card(HomeCard::recent)))
                if (auto *a = row->findChild<design::ElidedLabel *>(QStringLiteral("home-row-amount"));
                    a && a->fullText().size() > 400) {
                    amount = a;
                    date = row->findChild<QLabel *>(QStringLiteral("home-row-date"));
                }
            return amount != nullptr;
        }));
        QCoreApplication::processEvents();
        EXPECT_TRUE(amount->isElided());
        EXPECT_LE(amount->geometry().right(), amount->parentWidget()->width());
        EXPECT_FALSE(amount->geometry().intersects(date->geometry())) << "drawn over the date";
        EXPECT_EQ(amount->toolTip(), amount->fullText());
        // Drops this width's page before the next is made. The pointers to its cards and labels
        // end with the loop body, so none is used after this.
        shown.reset();
    }
}

// A 30-digit share count and a very long balance leave every label of the
// accounts card whole: the figure beside a label is cut at its end, never
// drawn over the label, and its tooltip gives it whole.
TEST_F(DashboardTest, TheAccountsCardCutsAFigureTooLongForItsLineAndKeepsItsLabels)
{
    seed();
    onDocument([&](db::AppDatabase &d) {
        const std::int64_t broker = db::AccountStore(d).addAccount(
            Decimal(0), QStringLiteral("Brokerage"), {.accountType = AccountType::investment});
        db::InvestmentsCompanion values;
        values.symbol = QStringLiteral("NWGE");
        values.name = QStringLiteral("Northwind Global Equity");
        const std::int64_t fund = db::InvestmentStore(d).addInvestment(values);
        // An ASSERT inside the lambda leaves the lambda and not the test, and it compiles because
        // the lambda returns nothing. If the purchase failed, the wait and the count of cut
        // figures further down would run on a document without it.
        ASSERT_TRUE(db::InvestmentService(d)
                        .addInvestmentTransaction({.accountId = broker,
                            .date = QDate(2027, 3, 5),
                            .investmentId = fund,
                            .type = InvestmentTransactionType::buy,
                            .count = Decimal::parse(QString(30, QLatin1Char('9'))),
                            .price = Decimal(2)})
                        .hasValue());
        test_support::priceSecurity(d, fund, {{QDate(2027, 3, 10), 3}});
        (void)db::AccountStore(d).addAccount(
            Decimal::parse(QString(120, QLatin1Char('9'))), QStringLiteral("Windfall"));
    });
    DashboardPage &p = page({599, 800});
    auto *list = p.findChild<GroupedAccountsList *>();
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(eventually([&] {
        const std::vector<GroupedRow> &rows = list->rows().rows();
        // The windfall has 120 digits, and its separators make the text longer than 120
        // characters. Such an amount in the rows means that the figures have reached the list.
        return std::any_of(
            rows.cbegin(), rows.cend(), [](const GroupedRow &r) { return r.amount.size() > 120; });
    }));
    QCoreApplication::processEvents();
    // A copy, since showRows replaces what the list holds, and these rows are needed afterwards to
    // put the figures back.
    const std::vector<GroupedRow> rows = list->rows().rows();
    const QImage drawn = list->viewport()->grab().toImage();
    // The same rows without their amounts. Drawing the list once with figures and once without
    // gives two pictures in which a label's pixels must agree, wherever the label happens to lie
    // and whatever its font.
    std::vector<GroupedRow> bare = rows;
    for (GroupedRow &r : bare)
        r.amount.clear();
    list->showRows(bare);
    QCoreApplication::processEvents();
    const QImage labels = list->viewport()->grab().toImage();
    // The figures go back in before the tooltips are asked for, as those are taken from the rows
    // the list holds.
    list->showRows(rows);
    QCoreApplication::processEvents();

    int cut = 0;
    for (int i = 0; i < int(rows.size()); ++i) {
        const GroupedRow &row = rows[std::size_t(i)];
        if (row.kind == GroupedRow::Kind::account || row.amount.isEmpty())
            continue;
        // Clear of the dividers drawn on a row's edges.
        const QRect band
            = list->visualRect(list->rows().index(i)).adjusted(0, 1, 0, -2).intersected(labels.rect());
        // Where the label ends when drawn alone; every pixel up to there is the label's.
        const QRgb ground = labels.pixel(band.right(), band.center().y());
        int labelEnd = band.left();
        for (int y = band.top(); y <= band.bottom(); ++y)
            for (int x = band.left(); x <= band.right(); ++x)
                if (labels.pixel(x, y) != ground)
                    labelEnd = std::max(labelEnd, x);
        // Two pixels beyond the label's end are compared as well, so a figure has to keep a small
        // gap and not merely avoid covering the last letter.
        for (int y = band.top(); y <= band.bottom(); ++y)
            for (int x = band.left(); x <= labelEnd + 2; ++x)
                ASSERT_EQ(drawn.pixel(x, y), labels.pixel(x, y))
                    << row.title.toStdString() << ": the figure is drawn over its label at x " << x;
        // Shorter amounts have passed the check on the label and may be drawn whole. Only the long
        // ones are expected to be cut and to give their full text in a tooltip; `cut` counts them,
        // so the test cannot pass without having met one.
        if (row.amount.size() < 60)
            continue;
        ++cut;
        const QPoint at = band.center();
        // The help event is sent to the viewport directly, in the viewport's own coordinates, so
        // the tooltip is asked for at once and no hovering mouse or delay is involved.
        QHelpEvent help(QEvent::ToolTip, at, list->viewport()->mapToGlobal(at));
        QApplication::sendEvent(list->viewport(), &help);
        EXPECT_EQ(QToolTip::text(), row.amount) << row.title.toStdString();
        QToolTip::hideText();
    }
    EXPECT_GE(cut, 3) << "the windfall's header and total, and the footer's";
}

// A theme put on the window after the cards were laid out (the person's
// switch to dark) leaves each metric card and row tall enough for its lines,
// the metric cards one height, and the figures in the new theme's colours.
TEST_F(DashboardTest, AThemeChangeKeepsTheCardsTallEnoughForTheirLines)
{
    seed();
    DashboardPage &p = page();
    ASSERT_TRUE(eventually(
        [&] { return p.metricCards()[0]->isVisible() && !rowsOf(p.card(HomeCard::recent)).isEmpty(); }));
    // The page is first put in a known light theme, so that the step to dark is a real change
    // whatever theme the window began with. The short wait after it lets the cards be laid out in
    // the light theme first.
    design::applyTheme(*p.window(),
        design::AppTheme::fromAccent(design::themePresets().front().accent, design::Brightness::light));
    QTest::qWait(50);
    design::applyTheme(*p.window(), darkTheme);
    // A widget is tall enough when it has at least the height its layout now asks for. A card that
    // kept a height fixed under the old theme's fonts would come out below the new hint.
    const auto whole = [&](QWidget *w) { return w->height() >= w->layout()->sizeHint().height(); };
    EXPECT_TRUE(eventually([&] {
        QCoreApplication::processEvents();
        for (QWidget *card : p.metricCards())
            if (!whole(card))
                return false;
        for (QPushButton *row : rowsOf(p.card(HomeCard::recent)))
            if (!whole(row))
                return false;
        return true;
    })) << p.metricCards()[0]->height()
        << " for " << p.metricCards()[0]->layout()->sizeHint().height();
    for (QWidget *card : p.metricCards())
        EXPECT_EQ(card->height(), p.metricCards()[0]->height());
    auto *worth = p.metricCards()[0]->findChild<QLabel *>(QStringLiteral("value"));
    EXPECT_TRUE(eventually([&] {
        // The two sides are compared through rgb(), which leaves the alpha out, so only the
        // visible colour counts. The caption below needs no wait of its own once the figure has
        // taken the new colours.
        return worth->palette().color(worth->foregroundRole()).rgb()
            == QColor::fromRgba(darkTheme.scheme.onSurface).rgb();
    })) << worth->palette().color(worth->foregroundRole()).name().toStdString();
    auto *caption = p.metricCards()[0]->findChild<QLabel *>(QStringLiteral("label"));
    EXPECT_EQ(caption->palette().color(caption->foregroundRole()).rgb(),
        QColor::fromRgba(darkTheme.scheme.onSurfaceVariant).rgb());
    EXPECT_EQ(child<QToolButton>(p, "home-customize")->icon().pixmap(24).toImage(),
        design::icon(design::IconName::tune, QColor::fromRgba(darkTheme.scheme.onSurfaceVariant))
            .pixmap(24)
            .toImage());
}

TEST_F(DashboardTest, TheWholeLedgerNoticeTopsHome)
{
    seed();
    state->navigation().destinationLabels().set({QStringLiteral("Home"), QStringLiteral("Reports")});
    // Section 0 is "Home" in the labels set just before, so the notice finds home as the page in
    // view. Both are set before the page is built.
    state->navigation().selectedSection().set(0);
    DashboardPage &p = page();
    auto *banner = p.findChild<design::WholeLedgerDisclosureBanner *>();
    ASSERT_NE(banner, nullptr);
    // The banner is there from the start but hidden, as the register has no window yet. Setting a
    // start date for that window below is the one change that brings it out.
    EXPECT_FALSE(banner->isVisible());
    state->registerView().windowSince().set(QDate(2027, 1, 1));
    EXPECT_TRUE(eventually([&] { return banner->isVisible(); }));
    EXPECT_LT(
        banner->mapTo(&p, QPoint()).y(), child<QToolButton>(p, "home-customize")->mapTo(&p, QPoint()).y());
}

TEST_F(DashboardTest, ACurrencyWithoutARateIsMarkedWithTheSharedIndicator)
{
    seed();
    onDocument([](db::AppDatabase &d) {
        const std::int64_t chf = db::CurrencyStore(d).findOrCreateCurrency(QStringLiteral("CHF"));
        const std::int64_t ski
            = db::AccountStore(d).addAccount(Decimal(500), QStringLiteral("Ski trip"), {.currencyId = chf});
        // A spending in March in the currency without a rate, so that this month's expense on card
        // 1 depends on the missing rate. The balance of the account alone would touch the worth
        // and not this card.
        db::TransactionStore(d).addTransaction({.accountId = ski,
            .date = QDate(2027, 3, 6),
            .type = TransactionType::withdrawal,
            .amount = Decimal(120)});
    });
    DashboardPage &p = page();
    ASSERT_TRUE(eventually(
        [&] { return p.figures() && p.figures()->fallbackCodes == QStringList {QStringLiteral("CHF")}; }));
    auto *mark = p.metricCards()[1]->findChild<design::FxFallbackIndicator *>(QStringLiteral("fallback"));
    ASSERT_NE(mark, nullptr);
    EXPECT_TRUE(eventually([&] { return mark->isVisible(); }));
}

TEST_F(DashboardTest, BuyingAndSellingASecurityIsNeitherSpendingNorIncome)
{
    const Seeded s = seed();
    onDocument([&](db::AppDatabase &d) {
        // Ten shares bought at 100 and four sold at 100, that is 1,000 out and 400 in. Counted as
        // ordinary money they would make the expense 1,800 and the income 2,400, where 800 and
        // 2,000 must stay.
        test_support::tradeSecurity(d, s.checking, QDate(2027, 3, 5),
            {{InvestmentTransactionType::buy, 10, 100}, {InvestmentTransactionType::sell, 4, 100}});
    });
    DashboardPage &p = page();
    ASSERT_TRUE(eventually([&] { return p.metricCards()[1]->isVisible(); }));
    EXPECT_EQ(p.figures()->thisMonth.expense, Decimal(800));
    EXPECT_EQ(p.figures()->thisMonth.income, Decimal(2000));
    EXPECT_TRUE(valueOf(p.metricCards()[1]).contains(QStringLiteral("800.00")))
        << valueOf(p.metricCards()[1]).toStdString();
}

TEST_F(DashboardTest, EachPastMonthOfTheNetWorthTrendHoldsThatMonthsSecuritiesAtThatDaysPrice)
{
    const Seeded s = seed();
    onDocument([&](db::AppDatabase &d) {
        const std::int64_t fund = test_support::tradeSecurity(
            d, s.checking, QDate(2027, 1, 10), {{InvestmentTransactionType::buy, 10, 100}});
        // One price late in January, one late in February and one the day before the clock's. Each
        // month's point takes the latest price up to its end, so the ten shares are worth 1,100,
        // then 1,200, then 1,500.
        test_support::priceSecurity(
            d, fund, {{QDate(2027, 1, 29), 110}, {QDate(2027, 2, 26), 120}, {QDate(2027, 3, 14), 150}});
    });
    DashboardPage &p = page();
    // Cash: 1,500 opening, 150 out in December, 1,000 into the shares in
    // January, then March's 2,000 in and 800 out.
    (void)eventually([&] {
        // The outcome of the wait is dropped on purpose: if the trend never gets there, the checks
        // below fail and show the values that were found.
        return p.figures()->trend.size() == 13 && p.figures()->trend.last().running == Decimal(3050);
    });
    const QList<reports::CashflowPoint> &trend = p.figures()->trend;
    ASSERT_EQ(trend.size(), 13);
    // The cash is 1500 - 150 - 1000 + 2000 - 800 = 1,550 and the ten shares at 150 add 1,500.
    // January and February hold only 350 in cash, since March's income and rent have not come yet.
    EXPECT_EQ(trend.last().running, Decimal(1550 + 1500));
    EXPECT_EQ(trend[9].running, Decimal(1350)); // December: before the buy
    EXPECT_EQ(trend[10].running, Decimal(350 + 1100));
    EXPECT_EQ(trend[11].running, Decimal(350 + 1200));
}

TEST_F(DashboardTest, ALargeDocumentsCardsAreMadeWhileItsFiguresAreWorkedOut)
{
    onDocument([](db::AppDatabase &d) {
        // One transaction around all the inserts, so the thousands of rows are written together
        // and not committed one by one.
        d.transaction([&] {
            const std::int64_t checking = db::AccountStore(d).addAccount(Decimal(0), QStringLiteral("Checking"));
            db::TransactionStore t(d);
            // More rows than the figures are worked out with at once.
            for (int i = 0; i <= home::HomeFiguresWorker::kAtOnceRows; ++i)
                (void)t.addTransaction({.accountId = checking,
                    .date = QDate(2027, 3, 1).addDays(-(i % 200)),
                    .type = TransactionType::withdrawal,
                    .amount = Decimal(1)});
        });
    });
    auto owned = std::make_unique<DashboardPage>(options());
    // Kept because `owned` is moved into show() below while the event filter still has to ask the
    // page for its figures. Within this test the name hides the fixture's page().
    DashboardPage *page = owned.get();
    // Whether the figures were in when the first card was made.
    std::optional<bool> figuresAtFirstCard;
    // Watches a widget for new children. ChildAdded also arrives for children that are not
    // widgets, so the type is asked first. Such an event can come before the child is fully
    // constructed, so nothing more is read from it. Returning false lets the event go on to its
    // receiver.
    struct FirstCard final : QObject {
        std::function<void()> made;
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::ChildAdded && static_cast<QChildEvent *>(event)->child()->isWidgetType())
                made();
            return false;
        }
    } watch;
    watch.made = [&] {
        // Only the first card counts: later ones may well be made after the figures are in, and
        // must not overwrite the answer.
        if (!figuresAtFirstCard)
            figuresAtFirstCard = page->figures().has_value();
    };
    // The container exists as soon as the page is constructed, still without its cards. The filter
    // has to be in place before show(), or the first card could be missed.
    child<QWidget>(page, QStringLiteral("home-cards"))->installEventFilter(&watch);
    DashboardPage &p = show(std::move(owned), {900, 800});
    ASSERT_TRUE(eventually([&] { return p.figures().has_value(); }));
    ASSERT_TRUE(figuresAtFirstCard.has_value());
    EXPECT_FALSE(*figuresAtFirstCard) << "the cards wait for nothing the figures bring";
    ASSERT_TRUE(eventually([&] { return p.metricCards()[0]->isVisible(); }));
    // Made before the figures, the summary still shows them: this month's 26.
    EXPECT_TRUE(valueOf(p.metricCards()[1]).contains(QStringLiteral("26")));
}

// The fonts loaded before the page exists are those its cards draw in: a
// text of another size or weight would load its font as the page shows.
TEST_F(DashboardTest, TheCardsDrawTheirTextsOnlyInTheFontsNamedBeforeThem)
{
    const Seeded s = seed();
    onDocument([&](db::AppDatabase &d) {
        // Over its budget: the budget's figures in their strong look.
        spendInBudget(d, s, QStringLiteral("Groceries"), Decimal(140));
        // A bill: the upcoming list and the forecast's table.
        (void)monthlyBill(d, s);
    });
    DashboardOptions o = options();
    o.accountsCard = {}; // another area's card, in the type scale's fonts
    DashboardPage &p = show(std::make_unique<DashboardPage>(std::move(o)), {900, 800});
    ASSERT_TRUE(eventually([&] { return p.figures().has_value(); }));
    QCoreApplication::processEvents();
    QSet<QString> named;
    // A font's key spells out its family, size, weight and style, so two fonts with equal keys ask
    // for the same face. The set holds the ones the page names in advance.
    for (const QFont &f : DashboardPage::cardFonts())
        named.insert(f.key());
    int texts = 0;
    for (const HomeCard kind : home::kAllHomeCards) {
        QWidget *card = p.card(kind);
        if (!card || !card->isVisible())
            continue;
        for (QWidget *w : card->findChildren<QWidget *>()) {
            const auto *label = qobject_cast<QLabel *>(w);
            const auto *button = qobject_cast<QAbstractButton *>(w);
            const bool text = (label && !label->text().isEmpty()) || (button && !button->text().isEmpty());
            // Asks whether the widget would show if its card did, so texts hidden within a card
            // are left out, as they draw nothing.
            if (!text || !w->isVisibleTo(card))
                continue;
            ++texts;
            EXPECT_TRUE(named.contains(w->font().key()))
                << homeCardName(kind).toStdString() << " " << w->objectName().toStdString() << " "
                << w->font().key().toStdString();
        }
    }
    // Guards against an empty pass: were the cards not filled, the loop would find no text to
    // object to.
    EXPECT_GT(texts, 20);
}

// The icons drawn before the page exists are those its cards show: a card
// drawing another icon, side or colour would render it as the page shows.
TEST_F(DashboardTest, TheCardsShowOnlyTheIconsDrawnAheadOfThem)
{
    const Seeded s = seed();
    onDocument([&](db::AppDatabase &d) {
        (void)monthlyBill(d, s);
        // A transfer joins the seeded deposit and withdrawals, so the recent card shows a row of
        // each of the three kinds and thus the icon of each.
        db::TransactionStore(d).addTransaction({.accountId = s.checking,
            .date = QDate(2027, 3, 5),
            .type = TransactionType::transfer,
            .amount = Decimal(50),
            .transferAccountId = s.savings});
    });
    DashboardOptions o = options();
    o.accountsCard = {}; // another area's card
    DashboardPage &p = show(std::make_unique<DashboardPage>(std::move(o)), {900, 800});
    ASSERT_TRUE(eventually([&] { return p.figures().has_value(); }));
    QCoreApplication::processEvents();
    // An icon's picture depends on the pixel ratio of the screen, so the icons drawn ahead and
    // those on the page are rendered at the same one before they are compared.
    const qreal ratio = p.devicePixelRatioF();
    const int shown = test_support::expectIconsAmong(
        p, test_support::drawnAhead(DashboardPage::cardIcons(&p), ratio), ratio);
    // The summary's four, the rows of three kinds, the titles' chevrons and the tune button.
    EXPECT_GT(shown, 10);
}

TEST_F(DashboardTest, AnEmptyDocumentWelcomesImportsAndLoadsTheSampleWithSpendingBudgets)
{
    {
        DashboardPage &p = page();
        ASSERT_TRUE(eventually([&] { return p.showsEmptyState(); }));
        // options() sets no importData, so the welcome state shows its import button disabled. The
        // second page below is given one and has to enable it.
        EXPECT_FALSE(p.findChild<QPushButton *>(QStringLiteral("home-import"))->isEnabled())
            << "nowhere to go";
        EXPECT_EQ(p.findChild<QWidget *>(QStringLiteral("home-summary")), nullptr)
            << "a document without accounts makes no cards";
        // The welcome fills the page's width, its title on lines of that width.
        auto *welcome = p.findChild<QWidget *>(QStringLiteral("home-empty"));
        EXPECT_TRUE(eventually([&] { return welcome->width() == p.width(); })) << welcome->width();
        // Its texts are in faces named before the page exists: a start loads them while it waits.
        QSet<QString> named;
        for (const QFont &f : DashboardPage::pageFonts())
            named.insert(f.key());
        int texts = 0;
        for (const QLabel *label : welcome->findChildren<QLabel *>()) {
            if (label->text().isEmpty())
                continue;
            ++texts;
            EXPECT_TRUE(named.contains(label->font().key())) << label->text().toStdString();
        }
        // The exact count shows that both of the welcome's texts were compared, and makes a third
        // one added later come to notice here.
        EXPECT_EQ(texts, 2);
    }
    int imports = 0;
    DashboardOptions withImport = options();
    withImport.importData = [&] { ++imports; };
    auto &p = show(std::make_unique<DashboardPage>(std::move(withImport)), {900, 800});
    ASSERT_TRUE(eventually([&] { return p.showsEmptyState(); }));
    auto *import = p.findChild<QPushButton *>(QStringLiteral("home-import"));
    ASSERT_TRUE(import->isEnabled());
    QTest::mouseClick(import, Qt::LeftButton);
    EXPECT_EQ(imports, 1);

    auto *sample = p.findChild<QPushButton *>(QStringLiteral("home-load-sample"));
    QTest::mouseClick(sample, Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return !p.showsEmptyState(); }));
    EXPECT_TRUE(p.metricCards()[0]->isVisible());
    // Made with the cards, the customise button shows above them.
    auto *customize = child<QToolButton>(p, "home-customize");
    ASSERT_TRUE(eventually([&] { return customize->isVisible(); }));
    EXPECT_LT(customize->mapTo(&p, QPoint()).y(), p.metricCards()[0]->mapTo(&p, QPoint()).y());
    // The sample's budgets are spending budgets: none reads as an income goal.
    ASSERT_TRUE(eventually([&] { return !p.figures()->budgetRows.empty(); }));
    for (const BudgetFigure &b : p.figures()->budgetRows)
        EXPECT_TRUE(b.budget.isNegative()) << b.path.toStdString();
    // A spending budget under its limit is not drawn in the red that reads as over.
    ASSERT_TRUE(eventually([&] {
        // The figures arrive before the card has made its bars, so the test waits until there is
        // one bar for each budget. Only then can the two lists be walked together.
        return p.findChildren<design::ProgressTrack *>(QStringLiteral("home-budget-bar")).size()
            == qsizetype(p.figures()->budgetRows.size());
    }));
    const QList<design::ProgressTrack *> bars
        = p.findChildren<design::ProgressTrack *>(QStringLiteral("home-budget-bar"));
    const design::ColorScheme scheme = design::schemeOf(&p);
    for (qsizetype i = 0; i < bars.size(); ++i) {
        const BudgetFigure &b = p.figures()->budgetRows[std::size_t(i)];
        // Bar i is taken to belong to budget i, which holds as long as the card makes its bars in
        // the order of the figures.
        EXPECT_EQ(bars[i]->color(), b.isOver() ? scheme.error : scheme.primary) << b.path.toStdString();
    }
}

TEST_F(DashboardTest, BelowSixHundredTheSummaryIsATwoByTwoGrid)
{
    seed();
    DashboardPage &p = page({599, 700});
    EXPECT_TRUE(p.isCompact());
    EXPECT_NE(qobject_cast<QGridLayout *>(p.card(HomeCard::summary)->layout()), nullptr);
    // Resizing the window that is already open crosses the limit from 599 to 600, so the same page
    // has to change its layout in place. The metric cards then take a width of 220 each, in a
    // layout that is no longer a grid.
    shown->resize(600, 700);
    ASSERT_TRUE(eventually([&] { return !p.isCompact(); }));
    EXPECT_EQ(qobject_cast<QGridLayout *>(p.card(HomeCard::summary)->layout()), nullptr);
    EXPECT_EQ(p.metricCards()[0]->width(), 220);
}

TEST_F(DashboardTest, TheDialogReordersAndHidesByKeyboard)
{
    seed();
    DashboardPage &p = page();
    ASSERT_TRUE(eventually([&] { return p.shownCards().size() >= 5; }));
    EXPECT_EQ(p.shownCards().first(), HomeCard::summary);
    QTest::mouseClick(child<QToolButton>(p, "home-customize"), Qt::LeftButton);
    CustomizeHomeDialog *dialog = nullptr;
    ASSERT_TRUE(eventually([&] {
        dialog = p.findChild<CustomizeHomeDialog *>();
        return dialog && dialog->isVisible();
    }));
    // Resetting is offered only when the layout differs from the default. The button must
    // therefore be off here, on after the first move and off again after the reset.
    EXPECT_FALSE(child<QPushButton>(dialog, "customize-home-reset")->isEnabled());
    child<QListWidget>(dialog, "customize-home-list")->setFocus();
    child<QListWidget>(dialog, "customize-home-list")->setCurrentRow(0);
    // Alt with Down moves the row itself, where Down alone would only move the selection. Row 0 is
    // the summary, which changes places with the accounts card and stays the current row.
    QTest::keyClick(child<QListWidget>(dialog, "customize-home-list"), Qt::Key_Down, Qt::AltModifier);
    // The controller has the new order at once, while the dialog is still open, so this is checked
    // without a wait. The page rearranges its cards a little later, hence the wait below.
    EXPECT_EQ(p.layoutController().layout().value().order.mid(0, 2),
        (QList<HomeCard> {HomeCard::accounts, HomeCard::summary}));
    EXPECT_TRUE(child<QPushButton>(dialog, "customize-home-reset")->isEnabled());
    ASSERT_TRUE(eventually([&] { return p.shownCards().first() == HomeCard::accounts; }));
    // Space on the current row (summary, now second) hides it.
    EXPECT_EQ(child<QListWidget>(dialog, "customize-home-list")->currentRow(), 1);
    QTest::keyClick(child<QListWidget>(dialog, "customize-home-list"), Qt::Key_Space);
    ASSERT_TRUE(eventually([&] { return !p.shownCards().contains(HomeCard::summary); }));
    EXPECT_FALSE(dialog->checkOf(HomeCard::summary)->isChecked());
    // The accounts card is now first, so it has nowhere to go up to. The summary is hidden but
    // keeps its place in the order as second, and so can still be moved.
    EXPECT_FALSE(child<QToolButton>(
        dialog, QStringLiteral("customize-home-%1-up").arg(home::homeCardName(HomeCard::accounts)))
                     ->isEnabled());
    EXPECT_TRUE(child<QToolButton>(
        dialog, QStringLiteral("customize-home-%1-up").arg(home::homeCardName(HomeCard::summary)))
                    ->isEnabled());
    // The buttons move by mouse too: summary back up.
    QTest::mouseClick(child<QToolButton>(dialog,
                          QStringLiteral("customize-home-%1-up").arg(home::homeCardName(HomeCard::summary))),
        Qt::LeftButton);
    EXPECT_EQ(p.layoutController().layout().value().order.first(), HomeCard::summary);
    QTest::mouseClick(child<QPushButton>(dialog, "customize-home-reset"), Qt::LeftButton);
    // The default means the order and the hidden cards alike, so one press undoes both the moves
    // and the hiding of the summary.
    EXPECT_TRUE(p.layoutController().layout().value().isDefault());
    EXPECT_FALSE(child<QPushButton>(dialog, "customize-home-reset")->isEnabled());
    // The layout is the document's.
    ASSERT_TRUE(eventually([&] {
        // The setting is written after the reset returns, so it is polled. The document must end
        // up holding the default layout's own JSON, and not the text of an earlier step.
        return onDocument([](db::AppDatabase &d) { return d.getSetting(home::kHomeLayoutSetting); })
            == home::HomeLayout().toJson();
    }));
}

} // namespace
} // namespace tl::ui
