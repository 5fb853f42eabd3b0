// Writes a PNG of the reports page for every kind over a seeded document
// (subtotals, a euro account beside dollar ones, an empty report), wide and
// compact, light and dark: report_screenshots <folder>.
#include "tl_ui_reports/report_view.h"
#include "tl_ui_reports/reports_page.h"

#include "tl_core/time/clock.h"
#include "tl_design/bind.h"
#include "tl_design/feedback.h"
#include "tl_document/document_database.h"
#include "tl_document/document_database_calls.h"
#include "tl_schema/companions.h"
#include "tl_schema/table_classes.h"
#include "tl_schema/table_registry.h"
#include "tl_state/app_state.h"
#include "tl_state/areas/reports/report_cells.h"
#include "tl_store/app_database.h"
#include "tl_store/currency_store.h"

#include "tl_samples/picture_world.h"

#include "picture_tool.h"
#include "tl_testing/find_widget.h"

#include <QApplication>

using namespace tl;
using namespace tl::ui;
using tl::test_support::child;

namespace {

// Three months of a household: two grouped dollar accounts, a euro account,
// food with subcategories, a budget, salaries and rent.
void seed(db::AppDatabase &d)
{
    // The report figures depend on these two ids. An id for dollars may be absent, while the euro
    // id is settled by the next step, which inserts the currency if no EUR row exists. From there
    // on eur can be dereferenced without a check, but usd can't.
    db::CurrencyStore currencies(d);
    const std::optional<std::int64_t> usd = currencies.usdCurrencyId();
    std::optional<std::int64_t> eur = currencies.lowestCurrencyIdWithCode(QStringLiteral("EUR"));
    if (!eur) {
        db::CurrenciesCompanion c;
        c.code = QStringLiteral("EUR");
        c.name = QStringLiteral("Euro");
        c.symbol = QStringLiteral("€");
        eur = d.tables().currencies().insert(c);
    }
    // The rate needs both ends, so it is left out when there is no dollar currency. It runs from
    // euro to dollar: at 1.08 the 1500 euro opening balance comes to 1620 dollars.
    if (usd) {
        db::ExchangeRatesCompanion r;
        r.fromCurrencyId = *eur;
        r.toCurrencyId = *usd;
        r.date = QDate(2026, 11, 1);
        r.rate = Decimal::parse(std::string_view("1.08"));
        d.tables().exchangeRates().insert(r);
    }
    db::AccountGroupsCompanion g;
    g.name = QStringLiteral("Everyday");
    const std::int64_t group = d.tables().accountGroups().insert(g);
    // Group and currency are written only when given; otherwise the companion's field stays unset.
    // The returned row id is what the transactions below refer to.
    const auto account = [&](const char *name, const char *opening, std::optional<std::int64_t> currency,
                             std::optional<std::int64_t> inGroup) {
        db::AccountsCompanion a;
        a.name = QString::fromUtf8(name);
        if (inGroup)
            a.groupId = *inGroup;
        if (currency)
            a.currencyId = *currency;
        a.initialBalance = Decimal::parse(std::string_view(opening));
        return d.tables().accounts().insert(a);
    };
    const std::int64_t checking = account("Checking", "2400", usd, group);
    const std::int64_t card = account("Credit card", "0", usd, group);
    const std::int64_t euro = account("Euro savings", "1500", eur, std::nullopt);
    // The name holds the whole path with a colon, and no row is inserted for Food or Housing
    // alone. Each of those two prefixes is shared by two categories, which gives the subtotals
    // something to add up.
    const auto category = [&](const char *name, const char *budget = "0") {
        db::CategoriesCompanion c;
        c.name = QString::fromUtf8(name);
        c.budgetLimit = Decimal::parse(std::string_view(budget));
        return d.tables().categories().insert(c);
    };
    const std::int64_t groceries = category("Food:Groceries", "450");
    const std::int64_t dining = category("Food:Dining", "150");
    const std::int64_t rent = category("Housing:Rent", "1300");
    const std::int64_t power = category("Housing:Utilities", "120");
    const std::int64_t salary = category("Salary");
    const std::int64_t fun = category("Leisure");
    const auto payee = [&](const char *name) {
        db::PayeesCompanion p;
        p.name = QString::fromUtf8(name);
        return d.tables().payees().insert(p);
    };
    const std::int64_t market = payee("Green Market");
    const std::int64_t bistro = payee("Corner Bistro");
    const std::int64_t landlord = payee("Northside Lettings");
    const std::int64_t employer = payee("Acme Works");
    // Amounts are passed as positive text and the type carries the direction. Parsing from text
    // keeps 96.40 an exact decimal, with no detour through a binary double.
    const auto txn = [&](std::int64_t acct, TransactionType type, const char *amount, QDate day,
                         std::int64_t cat, std::optional<std::int64_t> who) {
        db::TransactionsCompanion t;
        t.accountId = acct;
        t.date = day;
        t.type = code(type);
        t.amount = Decimal::parse(std::string_view(amount));
        t.categoryId = cat;
        if (who)
            t.payeeId = *who;
        d.tables().transactions().insert(t);
    };
    // Seven transactions a month, 21 in all. Each month groceries come to 134.20 + 88.75 = 222.95
    // of a 450 budget, and the latest day used, the 18th, still lies before the tool's fixed date
    // in November.
    for (int month = 9; month <= 11; ++month) {
        txn(checking, TransactionType::deposit, "3200", QDate(2026, month, 1), salary, employer);
        txn(checking, TransactionType::withdrawal, "1300", QDate(2026, month, 2), rent, landlord);
        txn(checking, TransactionType::withdrawal, "96.40", QDate(2026, month, 9), power, std::nullopt);
        txn(card, TransactionType::withdrawal, "134.20", QDate(2026, month, 6), groceries, market);
        txn(card, TransactionType::withdrawal, "88.75", QDate(2026, month, 13), groceries, market);
        txn(card, TransactionType::withdrawal, "42.00", QDate(2026, month, 15), dining, bistro);
        txn(euro, TransactionType::withdrawal, "60", QDate(2026, month, 18), fun, std::nullopt);
    }
    // Makes November differ from the other months: dining reaches 42.00 + 58.10 = 100.10 there
    // against 42.00 before, still under its budget of 150.
    txn(card, TransactionType::withdrawal, "58.10", QDate(2026, 11, 17), dining, bistro);
}

// Both brightness passes share one world, document and state. Whatever a pass changes there must
// be set anew or put back, or it shows up in the next pass's pictures.
int drawPictures(const QString &out)
{
    // A fixed date keeps the pictures independent of the day the tool runs. It has to stay close
    // after the seeded dates: thirty days back from November 20 is October 21, so a window of that
    // length holds November's transactions and none of October's.
    gallery::PictureWorld world({.now = QDateTime(QDate(2026, 11, 20), QTime(9, 0), Qt::LocalTime)});
    ManualClock &clock = world.clock();
    gallery::finish(world.manager().newDocument(world.file(QStringLiteral("Reports.tldb"))));
    AppState &state = world.state();

    using reports::ReportKind;
    // The second value becomes part of the file name, so changing it renames the pictures. A new
    // report kind gets its pictures only once it is listed here.
    const std::vector<std::pair<ReportKind, const char *>> kinds {{ReportKind::account, "account"},
        {ReportKind::cashflow, "cashflow"}, {ReportKind::last30Days, "last30days"},
        {ReportKind::transactions, "transactions"}, {ReportKind::category, "category"},
        {ReportKind::subcategory, "subcategory"}, {ReportKind::categoryByMonth, "category_by_month"},
        {ReportKind::subcategoryByMonth, "subcategory_by_month"}, {ReportKind::payee, "payee"},
        {ReportKind::payeeByMonth, "payee_by_month"}, {ReportKind::budgetCategory, "budget_category"},
        {ReportKind::budgetSubcategory, "budget_subcategory"},
        {ReportKind::performanceByInvestments, "performance"}};
    // Lives outside the callback so that it survives from one pass to the next. Seeding again
    // would insert every transaction a second time, and the empty page can be shot only before the
    // seeding.
    bool seeded = false;
    gallery::inBothBrightnesses(out, QSize(1100, 760), [&](const gallery::Shots &shots, QWidget &window) {
        // The charts animate into place for 150 ms after each build.
        const auto save = [&shots](QWidget &widget, const QString &name) {
            // Leaves 100 ms to spare beyond the chart animation.
            gallery::settle(250);
            shots.save(widget, name);
        };
        // An earlier pass ends on the transactions report, so the starting kind is set before the
        // page is built.
        state.reports().selectedReport().set(ReportKind::category);
        auto *page = new ReportsPage({.reports = state.reports(), .clock = clock}, &window);
        page->setGeometry(0, 0, window.width(), window.height());
        page->show();
        // The view's report is an optional; the row check further down dereferences it and relies
        // on this wait.
        gallery::spinUntil([&] { return child<ReportView>(page, "report-view")->report().has_value(); });
        if (!seeded) {
            save(*page, QStringLiteral("reports_empty"));
            gallery::finish(state.document().database().value()->run([](db::AppDatabase &d) { seed(d); }));
            seeded = true;
        }
        gallery::spinUntil(
            [&] { return !child<ReportView>(page, "report-view")->report()->grid.rows.empty(); });
        for (const auto &[kind, name] : kinds) {
            // Read before the selection changes, so that a build started by the change counts as
            // new even if it happens at once. The list starts with account while the page stands
            // on category, so each step really changes the selection.
            const int builds = page->builds();
            state.reports().selectedReport().set(kind);
            // The init-capture gives the lambda a variable of its own, since kind is a structured
            // binding, which C++17 lambdas cannot capture.
            gallery::spinUntil([&, kind = kind] {
                return page->builds() > builds && state.reports().selectedReport().value() == kind;
            });
            gallery::spinUntil([&] { return page->builds() > builds; });
            // The previous kind left the page at the compact width.
            page->setGeometry(0, 0, 1100, 760);
            save(*page, QStringLiteral("reports_%1_wide").arg(QString::fromLatin1(name)));
            page->setGeometry(0, 0, 420, 760);
            save(*page, QStringLiteral("reports_%1_compact").arg(QString::fromLatin1(name)));
        }
        // Filtered: transfers in, zero rows hidden, a text filter named in the line.
        state.reports().selectedReport().set(ReportKind::transactions);
        state.reports().setCriteria(reports::ReportFilterCriteria().copyWith(
            {.text = QStringLiteral("a"), .includeTransfers = true, .hideZeroRows = true}));
        // Tied to the column count of the transactions grid; if that grid gains or loses a column,
        // the 6 has to follow.
        gallery::spinUntil(
            [&] { return child<ReportView>(page, "report-view")->report()->grid.columns.size() == 6; });
        page->setGeometry(0, 0, 1100, 760);
        save(*page, QStringLiteral("reports_filtered_wide"));
        // The criteria live in the shared state, not in the page, so without this reset the next
        // pass would start with filtered reports.
        state.reports().setCriteria(reports::ReportFilterCriteria());
        delete page;
    });
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    return gallery::runPictureTool(argc, argv, QStringLiteral("screenshots/reports"), drawPictures);
}
