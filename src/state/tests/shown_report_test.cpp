// The report the reports page shows, as a cell of the reports area: computed
// from the document's rows and the report's choices with no widget, once per
// burst of changes.
#include "tl_state/areas/reports/shown_report.h"

#include "document_state_fixture.h"
#include "tl_core/time/clock.h"
#include "tl_document/document_database.h"
#include "tl_document/document_database_calls.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/texts/reports.h"
#include "tl_report_builder/report_builder.h"
#include "tl_state/app_state.h"
#include "tl_state/areas/reports/report_cells.h"
#include "tl_store/account_store.h"
#include "tl_store/category_store.h"
#include "tl_store/currency_store.h"
#include "tl_store/database_thread.h"
#include "tl_store/investment_store.h"
#include "tl_store/payee_store.h"
#include "tl_store/transaction_store.h"
#include "tl_testing/spin_until.h"
#include "tl_testing/task_result.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <map>
#include <tuple>

#include <gtest/gtest.h>

namespace tl {
namespace {

using reports::ReportFilterCriteria;
using reports::ReportKind;
using test_support::resultOf;
using test_support::spinUntil;

// Starts from one account, Checking, with two withdrawals of 900 and 40, and the transactions
// report over all dates, so a freshly loaded report has two rows. The helpers split the work:
// commit writes and waits, settle brings the cell to the point where commits are patched, and grid
// and rowCount read what is shown.
struct ShownReportTest : test_support::DocumentStateFixture {
    ShownReportTest()
    {
        // The ids are made on the document's thread and handed back as a pair, which std::tie
        // unpacks into the two members. Their initialisers have run by then, so the zeros do not
        // overwrite them.
        std::tie(checking, firstRow) = onDb([](db::AppDatabase &d) {
            const std::int64_t a = db::AccountStore(d).addAccount(Decimal(0), QStringLiteral("Checking"));
            db::TransactionStore store(d);
            const std::int64_t rent = store.addTransaction({.accountId = a,
                .date = QDate(2024, 12, 2),
                .type = TransactionType::withdrawal,
                .amount = Decimal(900),
                .comment = QStringLiteral("Rent")});
            store.addTransaction({.accountId = a,
                .date = QDate(2024, 12, 5),
                .type = TransactionType::withdrawal,
                .amount = Decimal(40),
                .comment = QStringLiteral("Groceries")});
            return std::pair(a, rent);
        });
        // The transactions kind lists single rows, which lets tests wait on a plain row count. It
        // is set here because the cells start on the category kind.
        state.reports().selectedReport().set(ReportKind::transactions);
        state.reports().setCriteria(allDates);
    }
    // The write on the document's thread, waited on until the shown report
    // is computed from the feed that write changed.
    bool commit(ShownReportCell &shown, const std::function<void(db::AppDatabase &)> &write)
    {
        // Taken before the write, since the wait recognises the new feed by its lists no longer
        // being shared with these. A snapshot taken afterwards could already hold the change, and
        // the wait would then look for one that never comes.
        const std::optional<ReportFeedRows> before = state.reports().feed().item();
        onDb([&](db::AppDatabase &d) {
            write(d);
            return 0;
        });
        // Without a loaded feed there is nothing to compare with, so the result is false although
        // the write has been done. Callers therefore wait for a loaded report first.
        return before && spinUntil([&] {
            const std::optional<ReportFeedRows> rows = state.reports().feed().item();
            // One replaced list is enough, because an edit of a row and an edit of split lines
            // need not touch the same list. A write that changes neither, such as adding an
            // account, does not satisfy this, so such writes go through onDb directly.
            if (!rows
                || (rows->transactions.isSharedWith(before->transactions)
                    && rows->splits.isSharedWith(before->splits)))
                return false;
            // Held in a local because the pointer from dataOrNull points into it and would dangle
            // if taken from the temporary.
            const AsyncValue<ShownReport> value = shown.value();
            const ShownReport *r = value.dataOrNull();
            // Sharing is tested rather than equality: a report still computed from the earlier
            // feed may hold equal-looking rows, but not the same lists. Both must match, or the
            // report belongs to another state of the feed.
            return r && r->view->scopeTransactions.isSharedWith(rows->transactions)
                && r->view->allSplitLines.isSharedWith(rows->splits);
        });
    }
    // A write that moves 70 from checking to `to` on `day`.
    std::function<void(db::AppDatabase &)> transferOf70(std::int64_t to, QDate day) const
    {
        // Copies the account id instead of capturing this, so the returned function stands on its
        // own and can be stored in a list of edits and run later on the document's thread.
        return [from = checking, to, day](db::AppDatabase &d) {
            db::TransactionStore(d).addTransaction({.accountId = from,
                .date = day,
                .type = TransactionType::transfer,
                .amount = Decimal(70),
                .transferAccountId = to,
                .transferAmount = Decimal(70)});
        };
    }
    // Commits until one is patched, so that no input read late builds a
    // later commit's view whole: the first row's state, which no report here
    // reads, set back and forth.
    bool settle(ShownReportCell &shown)
    {
        // Even rounds write cleared and odd rounds uncleared, so a round writes a different state
        // from the round before it and the row really changes. It ends at the first commit that
        // raises the patch count, and gives up after eight.
        for (int i = 0; i < 8; ++i) {
            const int patches = shown.patches();
            const TransactionState state = i % 2 ? TransactionState::uncleared : TransactionState::cleared;
            if (!commit(shown, [&](db::AppDatabase &d) {
                    db::TransactionStore(d).setTransactionState(firstRow, state);
                }))
                return false;
            if (shown.patches() > patches)
                return true;
        }
        return false;
    }
    // The grid the page would draw of the shown report; none while it loads.
    std::optional<reports::ReportGrid> grid(ShownReportCell &shown)
    {
        // Keeps the value alive while the report pointer into it is used below.
        const AsyncValue<ShownReport> value = shown.value();
        const ShownReport *report = value.dataOrNull();
        if (!report)
            return std::nullopt;
        static const AppLocalizationsEn english;
        // Built from the budgets, kind and performance carried by the report itself, not from the
        // cells' current choices. A report that lags behind a new choice is therefore still drawn
        // as what it is.
        return reports::buildReport(report->budgets, report->kind, report->performance,
            reports::ReportStyle {}, ReportsTexts(english), *report->view)
            .grid;
    }
    // Empty while loading, which differs from 0 for a loaded report without rows. A wait such as
    // rowCount(shown) == 2 is simply false until data arrives.
    std::optional<int> rowCount(ShownReportCell &shown)
    {
        const auto g = grid(shown);
        return g ? std::optional<int>(int(g->rows.size())) : std::nullopt;
    }

    std::int64_t checking = 0;
    std::int64_t firstRow = 0;
    // The base the tests refine with copyWith. Default criteria cover the current year only, while
    // this keeps rows from being dropped by their date. Being a member with an initialiser, it is
    // ready before the constructor's body uses it.
    const ReportFilterCriteria allDates
        = ReportFilterCriteria().copyWith({.period = Period {.type = PeriodType::allDates}});
};

TEST_F(ShownReportTest, TheShownGridFollowsTheCriteriaTheKindAndTheDocument)
{
    ShownReportCell &shown = state.reports().shown(clock);
    // The callback does nothing; the watch is held to the end of the test so that the cell keeps a
    // subscriber while the waits let the event loop run.
    const CellWatch watch = shown.subscribe([] {});
    ASSERT_TRUE(spinUntil([&] { return rowCount(shown) == 2; }));

    // Of "Rent" and "Groceries" only the first contains the text, letter case ignored, so the
    // count falls from 2 to 1 and the remaining row must show 900.
    state.reports().setCriteria(allDates.copyWith({.text = QStringLiteral("rent")}));
    ASSERT_TRUE(spinUntil([&] { return rowCount(shown) == 1; }));
    EXPECT_TRUE(grid(shown)->rows.front().join(u'|').contains(QStringLiteral("900")));
    EXPECT_EQ(shown.value().dataOrNull()->effective->text, QStringLiteral("rent"));

    // Written through onDb without telling the cell anything, so the report can only learn of it
    // from the feed. The comment "Rent top-up" passes the filter, which takes the count from 1
    // back to 2.
    onDb([this](db::AppDatabase &d) {
        db::TransactionStore(d).addTransaction({.accountId = checking,
            .date = QDate(2024, 12, 20),
            .type = TransactionType::withdrawal,
            .amount = Decimal(50),
            .comment = QStringLiteral("Rent top-up")});
        return 0;
    });
    ASSERT_TRUE(spinUntil([&] { return rowCount(shown) == 2; }));

    // Another kind over the same rows.
    state.reports().selectedReport().set(ReportKind::category);
    ASSERT_TRUE(spinUntil([&] { return shown.value().dataOrNull()->kind == ReportKind::category; }));
    EXPECT_NE(grid(shown)->columns, QStringList {});
}

TEST_F(ShownReportTest, ABurstOfChangesComputesOnceAndAReadComputesAtOnce)
{
    // The first load is waited out and the counter then set to zero, so that what is counted below
    // belongs to the burst alone. The serial is noted for the same reason: one more computation
    // must raise it by exactly one.
    ShownReportCell &shown = state.reports().shown(clock);
    int published = 0;
    const CellWatch watch = shown.subscribe([&] { ++published; });
    ASSERT_TRUE(spinUntil([&] { return rowCount(shown) == 2; }));
    const int serial = shown.value().dataOrNull()->serial;
    published = 0;

    // Criteria, kind and scope in one turn of the event loop.
    state.reports().setCriteria(allDates.copyWith({.text = QStringLiteral("groceries")}));
    // Three inputs change with no event loop turn between them. If each change computed on its
    // own, the serial would rise by three and the subscriber would be called more than once.
    state.reports().selectedReport().set(ReportKind::payee);
    state.reports().consolidated().set(true);
    EXPECT_EQ(published, 0) << "nothing is computed before the loop turns";
    // Its view built on a worker, the report comes once.
    ASSERT_TRUE(spinUntil([&] { return published > 0 && !shown.value().isLoading(); }));
    EXPECT_EQ(published, 1);
    EXPECT_EQ(shown.value().dataOrNull()->serial, serial + 1);
    EXPECT_EQ(shown.value().dataOrNull()->kind, ReportKind::payee);

    // Read before the loop turns: the change is there already.
    state.reports().selectedReport().set(ReportKind::transactions);
    // No events are processed between the change and this read, so the read itself must bring the
    // report up to date. The criteria still ask for "groceries", which leaves the one row of 40.
    EXPECT_EQ(shown.value().dataOrNull()->kind, ReportKind::transactions);
    EXPECT_EQ(rowCount(shown), 1);
}

// A commit that changes only transactions patches the view; every report of
// the patched view equals the same report of a view built whole.
// Under each filter that picks rows: all dates, and one month, account and category.
struct ShownReportPatchTest : ShownReportTest, testing::WithParamInterface<bool> { };

// Runs a chain of commits and after each compares the view the cell patched with one it was made
// to build whole, both directly and through the grids of six kinds. The parameter chooses the
// filter: false for all dates, true for December, Checking and the category Fun.
TEST_P(ShownReportPatchTest, ACommitPatchesTheViewAndItsReportsEqualAWholeRebuild)
{
    struct Ids {
        std::int64_t savings, food, fun, rent, groceries;
    };
    const Ids ids = onDb([this](db::AppDatabase &d) {
        const std::int64_t savings = db::AccountStore(d).addAccount(Decimal(0), QStringLiteral("Savings"));
        db::CategoryStore categories(d);
        const std::int64_t food = categories.getOrCreateCategory(QStringLiteral("Food"));
        const std::int64_t fun = categories.getOrCreateCategory(QStringLiteral("Fun"));
        db::TransactionStore store(d);
        // Only the fixture's two rows exist at this point, so front and back name them. The
        // deposit added below would upset this whether rows come by date or by id, so the ids are
        // read first.
        const std::int64_t rent = store.allTransactions().front().id;
        const std::int64_t groceries = store.allTransactions().back().id;
        store.updateTransaction(groceries,
            {.accountId = checking,
                .date = QDate(2024, 12, 5),
                .type = TransactionType::withdrawal,
                .amount = Decimal(40),
                .categoryId = food,
                .comment = QStringLiteral("Groceries")});
        // Lies before December and in another account, so the filtered run leaves it out on two
        // counts while the run over all dates includes it.
        store.addTransaction({.accountId = savings,
            .date = QDate(2024, 11, 20),
            .type = TransactionType::deposit,
            .amount = Decimal(300),
            .categoryId = fun});
        return Ids {savings, food, fun, rent, groceries};
    });
    // Returns a write that replaces the row's values. An edit that names no account gets Checking,
    // which is filled in on the lambda's own copy of the values; that is why the lambda is
    // mutable.
    const auto update = [this](std::int64_t id, db::NewTransaction values) {
        return [=, this](db::AppDatabase &d) mutable {
            values.accountId = values.accountId ? values.accountId : checking;
            db::TransactionStore(d).updateTransaction(id, values);
        };
    };
    struct Edit {
        const char *name;
        std::function<void(db::AppDatabase &)> write;
        // Whether the commit must raise the patch count by one. It is false for split lines, where
        // the count must stay as it was because the view is built whole.
        bool patches = true;
    };
    // Applied in turn to the same document, so their order matters. Groceries goes from 40 to 45,
    // then from 5 December to 3 January, which is later than the other rows and outside the
    // filtered month, then from Food to Fun, and is split last.
    const std::vector<Edit> edits {
        {"insert",
            [&](db::AppDatabase &d) {
                // This row passes the narrow filter too: it is in December, in Checking and in
                // Fun. The filtered run thus has a row to add to its view and not only rows to
                // leave out.
                db::TransactionStore(d).addTransaction({.accountId = checking,
                    .date = QDate(2024, 12, 9),
                    .type = TransactionType::withdrawal,
                    .amount = Decimal(12),
                    .categoryId = ids.fun});
            }},
        {"edit amount",
            update(ids.groceries,
                {.date = QDate(2024, 12, 5),
                    .amount = Decimal(45),
                    .categoryId = ids.food,
                    .comment = QStringLiteral("Groceries")})},
        {"move date across a period and past the last day",
            update(ids.groceries,
                {.date = QDate(2025, 1, 3),
                    .amount = Decimal(45),
                    .categoryId = ids.food,
                    .comment = QStringLiteral("Groceries")})},
        {"change category",
            update(ids.groceries,
                {.date = QDate(2025, 1, 3),
                    .amount = Decimal(45),
                    .categoryId = ids.fun,
                    .comment = QStringLiteral("Groceries")})},
        {"delete the first day's row",
            [&](db::AppDatabase &d) { db::TransactionStore(d).deleteTransaction(ids.rent); }},
        {"transfer", transferOf70(ids.savings, QDate(2024, 12, 10))},
        {"split",
            [&](db::AppDatabase &d) {
                // The lines are signed and sum to -45, which matches the withdrawal of 45 that the
                // earlier edits left in this row.
                db::TransactionStore(d).replaceSplits(ids.groceries,
                    {{.categoryId = ids.food, .amount = Decimal(-30)},
                        {.categoryId = ids.fun, .amount = Decimal(-15)}});
            },
            false},
    };
    const std::vector<ReportKind> kinds {ReportKind::category, ReportKind::categoryByMonth, ReportKind::payee,
        ReportKind::transactions, ReportKind::cashflow, ReportKind::subcategory};
    // Transfers are included in the unfiltered run, so the transfer edit can show in the grids
    // there. The filtered run leaves that switch at its default and tests rows by date, account
    // and category together.
    const ReportFilterCriteria c = GetParam()
        ? ReportFilterCriteria().copyWith({.period = Period {.type = PeriodType::customDates,
                                               .start = QDate(2024, 12, 1),
                                               .end = QDate(2024, 12, 31)},
            .useDateFilter = true,
            .useAccountsFilter = true,
            .accountIds = QSet<std::int64_t> {checking},
            .useCategoriesFilter = true,
            .categoryIds = QSet<std::int64_t> {ids.fun}})
        : allDates.copyWith({.includeTransfers = true});
    static const AppLocalizationsEn english;
    // Lays out one view as several kinds. No budgets or performance are passed, so a difference
    // between two results can only come from the views.
    const auto grids = [&](const reports::FilteredReportView &view) {
        std::vector<reports::ReportGrid> out;
        for (const ReportKind kind : kinds)
            out.push_back(reports::buildReport(
                std::nullopt, kind, std::nullopt, reports::ReportStyle {}, ReportsTexts(english), view)
                              .grid);
        return out;
    };
    ShownReportCell &shown = state.reports().shown(clock);
    const CellWatch watch = shown.subscribe([] {});
    state.reports().selectedReport().set(ReportKind::category);
    state.reports().setCriteria(c);
    ASSERT_TRUE(spinUntil([&] {
        return shown.value().dataOrNull()
            && shown.value().dataOrNull()->effective->useDateFilter == c->useDateFilter;
    }));
    // Needed before counting: an input that arrives late could make the next commit build the view
    // whole, and the first edit would then miss its patch through no fault of its own.
    ASSERT_TRUE(settle(shown));
    for (const Edit &edit : edits) {
        SCOPED_TRACE(edit.name);
        const int patches = shown.patches();
        ASSERT_TRUE(commit(shown, edit.write));
        EXPECT_EQ(shown.patches(), patches + int(edit.patches));
        // Owning the pointer keeps the patched view alive after the cell has replaced it, so the
        // two can be compared below.
        const std::shared_ptr<const reports::FilteredReportView> patched = shown.value().dataOrNull()->view;
        // Another kind and back: inputs beyond the feed build the view whole.
        state.reports().selectedReport().set(ReportKind::payee);
        // Lets the change to payee be handled by itself. Without a turn of the loop, going to
        // payee and back would be one burst that ends on the kind it began with, and nothing might
        // be rebuilt.
        QCoreApplication::processEvents();
        state.reports().selectedReport().set(ReportKind::category);
        const std::shared_ptr<const reports::FilteredReportView> rebuilt = shown.value().dataOrNull()->view;
        // Guards the comparisons below. If the cell still held the same view, they would compare
        // it with itself and pass without testing anything.
        ASSERT_NE(patched, rebuilt);
        EXPECT_EQ(patched->transactions, rebuilt->transactions);
        EXPECT_EQ(patched->range, rebuilt->range);
        // The first and last dates are compared separately because they depend on the rows as a
        // whole: moving or deleting a single row can change them, as the move to 3 January does
        // over all dates.
        EXPECT_EQ(patched->firstTxDate, rebuilt->firstTxDate);
        EXPECT_EQ(patched->lastTxDate, rebuilt->lastTxDate);
        EXPECT_EQ(grids(*patched), grids(*rebuilt));
    }
}

INSTANTIATE_TEST_SUITE_P(UnderFilters, ShownReportPatchTest, testing::Bool());

// The kinds laid out from totals by name patch the totals from the rows a
// commit changed. Every patched report equals the report of a whole pass over
// the same view, cell by cell: ties in the order each name was first met, the
// roll-up of sub-categories, "(Unassigned)" and the counts; a commit that
// takes a group's first row away while later rows stay builds them whole.
struct ShownTotalsPatchTest : ShownReportTest, testing::WithParamInterface<std::tuple<ReportKind, bool>> { };

// Follows the kept totals through a chain of commits. After each one the same view is reported
// twice, once from the kept totals and once by a whole pass, and for unfiltered kinds other than
// the budget ones the patch count must also match the edit's flags. At the end the result is
// compared with a view and totals built afresh.
TEST_P(ShownTotalsPatchTest, ACommitPatchesTheTotalsAndTheReportEqualsAWholePass)
{
    const auto [kind, filtered] = GetParam();
    struct Ids {
        std::int64_t savings, travel, shop, landlord, food, fun, car, rent, groceries, treat, power, later;
    };
    // The rows, ids rising: Rent (no category, no payee), Groceries, Treat,
    // Power, the month's rent, a deposit to savings and Later; those an edit
    // writes over kept by id.
    std::map<std::int64_t, db::NewTransaction> rows;
    // The lambda also fills the rows map from the document's thread. onDb returns its result, so
    // the lambda has finished before the test goes on, and the later edits change the map inside
    // onDb in the same way.
    const Ids ids = onDb([&](db::AppDatabase &d) {
        const std::int64_t savings = db::AccountStore(d).addAccount(Decimal(0), QStringLiteral("Savings"));
        // A USD document with an account in a currency it has no rate for.
        db::CurrencyStore currencies(d);
        d.setSetting(QStringLiteral("document.defaultCurrencyId"),
            QString::number(currencies.findOrCreateCurrency(QStringLiteral("USD"))));
        const std::int64_t travel = db::AccountStore(d).addAccount(Decimal(0), QStringLiteral("Travel"),
            {.currencyId = currencies.findOrCreateCurrency(QStringLiteral("CHF"))});
        db::PayeeStore payees(d);
        const std::int64_t shop = payees.getOrCreatePayee(QStringLiteral("Shop"));
        const std::int64_t landlord = payees.getOrCreatePayee(QStringLiteral("Landlord"));
        db::CategoryStore categories(d);
        const std::int64_t food = categories.getOrCreateCategory(QStringLiteral("Food"));
        const std::int64_t fun = categories.getOrCreateCategory(QStringLiteral("Fun"));
        // Two categories share the parent Home, so their rows of 700 and 50 stay apart by
        // sub-category and roll up to 750 under Home by category.
        const std::int64_t home = categories.getOrCreateCategory(QStringLiteral("Home:Rent"));
        const std::int64_t power = categories.getOrCreateCategory(QStringLiteral("Home:Power"));
        const std::int64_t car = categories.getOrCreateCategory(QStringLiteral("Car"));
        db::TransactionStore store(d);
        const std::int64_t rent = store.allTransactions().front().id;
        const std::int64_t groceries = store.allTransactions().back().id;
        rows[groceries] = {.accountId = checking,
            .date = QDate(2024, 12, 5),
            .amount = Decimal(40),
            .payeeId = shop,
            .categoryId = food};
        store.updateTransaction(groceries, rows[groceries]);
        // Stores the row and remembers its values under the new id, since an update writes a full
        // set of values and an edit changes only one of them.
        const auto add = [&](db::NewTransaction t) {
            const std::int64_t id = store.addTransaction(t);
            rows[id] = t;
            return id;
        };
        const std::int64_t treat = add({.accountId = checking,
            .date = QDate(2024, 12, 6),
            .amount = Decimal(50),
            .payeeId = shop,
            .categoryId = fun});
        const std::int64_t powerRow = add(
            {.accountId = checking, .date = QDate(2024, 12, 7), .amount = Decimal(50), .categoryId = power});
        add({.accountId = checking,
            .date = QDate(2024, 12, 8),
            .amount = Decimal(700),
            .payeeId = landlord,
            .categoryId = home});
        add({.accountId = savings,
            .date = QDate(2024, 11, 20),
            .type = TransactionType::deposit,
            .amount = Decimal(300),
            .categoryId = fun});
        // Its amount of 10 is later raised to 210 to force a tie over all dates: Food then comes
        // to 40 + 210 = 250, and Fun to 300 - 50 = 250. With equal sizes, only the order in which
        // the names were met decides which comes first.
        const std::int64_t later = add(
            {.accountId = checking, .date = QDate(2024, 12, 9), .amount = Decimal(10), .categoryId = food});
        return Ids {savings, travel, shop, landlord, food, fun, car, rent, groceries, treat, powerRow, later};
    });
    // The row's values changed and written over it, on the document's thread.
    const auto update = [&](std::int64_t id, std::function<void(db::NewTransaction &)> change) {
        // The change is applied when the write runs, not when the list of edits is made, so it
        // starts from what earlier edits left. Groceries, once moved to Fun, is still in Fun when
        // its payee changes.
        return [&rows, id, change](db::AppDatabase &d) {
            change(rows[id]);
            db::TransactionStore(d).updateTransaction(id, rows[id]);
        };
    };
    struct Edit {
        const char *name;
        std::function<void(db::AppDatabase &)> write;
        // Whether the totals are patched, by category and by payee, over all dates.
        bool byCategory = true;
        // The two flags differ because one row can stand differently in each grouping. Rent is the
        // only row without a category, so deleting it is patched by category; other rows without a
        // payee remain after it, so the totals by payee are built whole.
        bool byPayee = true;
        // A currency is passed without a rate, over all dates.
        bool unrated = false;
        // The months of the range change, over all dates.
        bool months = false;
    };
    // In turn: each edit follows the ones before.
    const std::vector<Edit> edits {
        {"a row of a name not met before",
            [&](db::AppDatabase &d) {
                // Car has had no row until now, so by category the patch must add a name, while by
                // payee the 25 joins the Landlord who already has 700.
                db::TransactionStore(d).addTransaction({.accountId = checking,
                    .date = QDate(2024, 12, 10),
                    .amount = Decimal(25),
                    .payeeId = ids.landlord,
                    .categoryId = ids.car});
            }},
        {"two names tie: the one met first stays first",
            update(ids.later, [](db::NewTransaction &t) { t.amount = Decimal(210); })},
        {"a name's first row leaves it while a later row stays",
            update(ids.groceries, [&](db::NewTransaction &t) { t.categoryId = ids.fun; }), false, true},
        {"a name's first row changes and keeps it",
            update(ids.treat, [](db::NewTransaction &t) { t.amount = Decimal(60); })},
        {"a payee's first row leaves it while a later row stays",
            update(ids.groceries, [&](db::NewTransaction &t) { t.payeeId = ids.landlord; }), true, false},
        {"the only row of a name goes",
            [&](db::AppDatabase &d) { db::TransactionStore(d).deleteTransaction(ids.rent); }, true, false},
        {"a row moves to the next month",
            update(ids.later, [](db::NewTransaction &t) { t.date = QDate(2025, 1, 3); }), true, true, false,
            true},
        {"a sub-category's only row moves to another category",
            update(ids.power, [&](db::NewTransaction &t) { t.categoryId = ids.food; })},
        {"a transfer", transferOf70(ids.savings, QDate(2024, 12, 11))},
        {"a row in a currency without a rate",
            [&](db::AppDatabase &d) {
                // Travel is held in CHF and the document in USD with no rate between them. The row
                // stays in the document, so the edits after this one are marked unrated and
                // expected to build their totals whole as well.
                db::TransactionStore(d).addTransaction({.accountId = ids.travel,
                    .date = QDate(2024, 12, 12),
                    .amount = Decimal(20),
                    .payeeId = ids.shop,
                    .categoryId = ids.food});
            },
            false, false, true},
        {"a row changes beside it", update(ids.later, [](db::NewTransaction &t) { t.amount = Decimal(15); }),
            false, false, true},
        {"split lines change",
            [&](db::AppDatabase &d) {
                // Treat was raised from 50 to 60 by an earlier edit, and the two lines of -30 add
                // up to that.
                db::TransactionStore(d).replaceSplits(ids.treat,
                    {{.categoryId = ids.food, .amount = Decimal(-30)},
                        {.categoryId = ids.fun, .amount = Decimal(-30)}});
            },
            false, false, true},
    };
    // Narrower than all dates in each dimension: the deposit falls out by its date and account,
    // and Later leaves the view when it moves to January.
    const ReportFilterCriteria c = filtered
        ? ReportFilterCriteria().copyWith({.period = Period {.type = PeriodType::customDates,
                                               .start = QDate(2024, 12, 1),
                                               .end = QDate(2024, 12, 31)},
            .useDateFilter = true,
            .useAccountsFilter = true,
            .accountIds = QSet<std::int64_t> {checking},
            .useCategoriesFilter = true,
            .categoryIds = QSet<std::int64_t> {ids.fun, ids.food}})
        : allDates.copyWith({.includeTransfers = true});
    static const AppLocalizationsEn english;
    // Every field of the report, its rows also as text a failure shows.
    const auto report = [&](const ShownReport &r, const reports::KeptTotals *totals) {
        const reports::ReportData d = reports::buildReport(r.budgets, r.kind, r.performance,
            reports::ReportStyle {.currencyCodes = r.currencyCodes}, ReportsTexts(english), *r.view, totals);
        std::vector<std::string> lines;
        for (std::size_t i = 0; i < d.grid.rows.size(); ++i)
            lines.push_back((d.grid.rows[i].join(u'|')
                + (d.grid.boldRows.contains(int(i)) ? QStringLiteral(" (bold)") : QString()))
                                .toStdString());
        // The totals row goes last, as an empty line when the grid has none, so the text has the
        // same shape in either case.
        lines.push_back(d.grid.totals.value_or(QStringList()).join(u'|').toStdString());
        // The text comes first to make a mismatch readable, and the full fields follow so that
        // charts, drill-down and export are compared too. The position of fallbackCodes matters:
        // the test picks it out below as element 6.
        return std::tuple(
            lines, d.title, d.grid, d.chart, d.drillDown, d.exportGrid, d.fallbackCodes, d.futureRows);
    };
    ShownReportCell &shown = state.reports().shown(clock);
    const CellWatch watch = shown.subscribe([] {});
    state.reports().selectedReport().set(kind);
    state.reports().setCriteria(c);
    // A copy: the cell's value is a temporary.
    const auto data = [&]() -> std::optional<ShownReport> {
        const AsyncValue<ShownReport> value = shown.value();
        return value.dataOrNull() ? std::optional(*value.dataOrNull()) : std::nullopt;
    };
    ASSERT_TRUE(spinUntil([&] {
        return data() && data()->kind == kind && data()->effective->useDateFilter == c->useDateFilter;
    }));
    ASSERT_TRUE(settle(shown));
    // Budgets are read per range, so a budget kind over all dates builds
    // whole after a commit that moves the range; the table's figures hold
    // for the other kinds over all dates.
    const bool exact
        = !filtered && kind != ReportKind::budgetCategory && kind != ReportKind::budgetSubcategory;
    // These kinds have a column per month, so a changed span of months alters their layout. Moving
    // Later to 3 January is therefore patched for the category kind but built whole for
    // categoryByMonth.
    const bool monthly = kind == ReportKind::categoryByMonth || kind == ReportKind::subcategoryByMonth
        || kind == ReportKind::payeeByMonth;
    // Kept for the check after the loop, which covers the filtered and budget runs too. Their
    // edits have no exact expectation, so at least one patch must be seen for the comparisons to
    // have tested patched totals.
    const int totalsPatchesBefore = shown.totalsPatches();
    for (const Edit &edit : edits) {
        SCOPED_TRACE(edit.name);
        const int patches = shown.totalsPatches();
        ASSERT_TRUE(commit(shown, edit.write));
        const ShownReport r = *data();
        ASSERT_TRUE(r.totals);
        const auto patchedReport = report(r, r.totals.get());
        if (exact) {
            const bool byPayee = kind == ReportKind::payee || kind == ReportKind::payeeByMonth;
            // One patch is expected when the flag for this grouping is set, unless the kind is
            // laid out by month and the months changed; otherwise none. The difference must be
            // exactly 0 or 1 because the edit is a single commit.
            EXPECT_EQ(shown.totalsPatches() - patches,
                int((byPayee ? edit.byPayee : edit.byCategory) && !(monthly && edit.months)));
            // The codes must be empty until the CHF row arrives and filled from then on, which
            // shows that an amount without a rate is reported and not silently passed over.
            EXPECT_EQ(std::get<6>(patchedReport).isEmpty(), !edit.unrated);
        }
        // Both sides use the same view, so this tests the totals alone. An error in the patched
        // view would appear on both sides; the comparison after the loop is there for that.
        EXPECT_EQ(patchedReport, report(r, nullptr));
    }
    EXPECT_GT(shown.totalsPatches(), totalsPatchesBefore);
    // The last patched report against a view and totals built whole.
    const ShownReport last = *data();
    // Leaving for the transactions kind and coming back makes the cell give up its kept totals.
    // The loop turn between the two changes keeps them from merging into one burst.
    state.reports().selectedReport().set(ReportKind::transactions);
    QCoreApplication::processEvents();
    state.reports().selectedReport().set(kind);
    // The transactions report, overtaken while its view was built, may never show.
    ASSERT_TRUE(spinUntil([&] { return data() && data()->kind == kind && data()->serial > last.serial; }));
    const ShownReport whole = *data();
    // Different objects are required here, or the final comparison would set the patched totals
    // against themselves.
    ASSERT_NE(whole.totals, last.totals);
    EXPECT_EQ(report(last, last.totals.get()), report(whole, whole.totals.get()));
}

// Eight kinds under two filters give sixteen runs, each with its own fixture and document.
INSTANTIATE_TEST_SUITE_P(KindsUnderFilters, ShownTotalsPatchTest,
    testing::Combine(
        testing::Values(ReportKind::category, ReportKind::subcategory, ReportKind::payee,
            ReportKind::budgetCategory, ReportKind::budgetSubcategory, ReportKind::categoryByMonth,
            ReportKind::subcategoryByMonth, ReportKind::payeeByMonth),
        testing::Bool()));

TEST_F(ShownReportTest, AnInputTheViewDoesNotReadKeepsTheViewAndAnEditStillPatchesIt)
{
    state.reports().selectedReport().set(ReportKind::account);
    ShownReportCell &shown = state.reports().shown(clock);
    const CellWatch watch = shown.subscribe([] {});
    ASSERT_TRUE(spinUntil([&] { return shown.value().dataOrNull() != nullptr; }));
    ASSERT_TRUE(settle(shown));
    // A copy, so its view stays alive and its address can be compared later, after the cell has
    // moved on.
    const ShownReport before = *shown.value().dataOrNull();
    const int patches = shown.patches();

    // A new security changes the holdings the balances value, not the rows they sum.
    onDb([](db::AppDatabase &d) {
        // Sent through onDb because commit waits for changed transactions or split lines, and a
        // security changes neither. The rising serial is the sign that the report was computed
        // again.
        db::InvestmentsCompanion security;
        security.symbol = QStringLiteral("NEW");
        return db::InvestmentStore(d).addInvestment(security);
    });
    ASSERT_TRUE(spinUntil([&] {
        const AsyncValue<ShownReport> value = shown.value();
        return value.dataOrNull() && value.dataOrNull()->serial > before.serial;
    }));
    // Compares pointers: the new report must carry the very same view, not an equal one built
    // again.
    EXPECT_EQ(shown.value().dataOrNull()->view, before.view);
    EXPECT_EQ(shown.patches(), patches) << "nothing to patch";

    const std::int64_t savings = onDb([](db::AppDatabase &d) {
        return db::AccountStore(d).addAccount(Decimal(0), QStringLiteral("Savings"));
    });
    // The first commit adds a row and the second changes the amount of an existing one, so the
    // nets have to take in a new amount and also replace an old one.
    ASSERT_TRUE(commit(shown, transferOf70(savings, QDate(2024, 12, 9))));
    ASSERT_TRUE(commit(shown, [&](db::AppDatabase &d) {
        db::TransactionStore(d).updateTransaction(firstRow,
            {.accountId = checking,
                .date = QDate(2024, 12, 2),
                .type = TransactionType::withdrawal,
                .amount = Decimal(950),
                .comment = QStringLiteral("Rent")});
    }));
    const ShownReport after = *shown.value().dataOrNull();
    EXPECT_NE(after.view, before.view);
    EXPECT_GT(shown.patches(), patches);
    // The balances' nets, patched commit by commit, are those of the rows summed afresh.
    ASSERT_TRUE(after.accountNets);
    // Sums the nets from the rows and split lines of the patched view, up to the same end that the
    // view gives, as an independent figure for the patched ones.
    const QHash<std::int64_t, Decimal> whole = reports::accountNets(after.view->scopeTransactions,
        after.view->allSplitsByTransaction, reports::accountNetsThrough(*after.view));
    for (const std::int64_t id : {checking, savings})
        EXPECT_EQ(after.accountNets->value(id), whole.value(id)) << id;
    // From an opening balance of 0: -950 for the edited rent, -40 for groceries and -70 for the
    // transfer make -1060. Had the old rent of 900 stayed in the sum, it would be -1010.
    EXPECT_EQ(after.accountNets->value(checking), Decimal(-1060));
}

TEST_F(ShownReportTest, ItLoadsWithoutADocumentAndKeepsTheClockOfItsFirstCall)
{
    // A separate state in which no document is opened, so its report has no rows to compute from
    // and stays loading.
    AppState closed({.supportBase = dir.path(), .userPreferences = &user});
    ShownReportCell &shown = closed.reports().shown(clock);
    EXPECT_TRUE(shown.value().isLoading());
    ManualClock other;
    // The first call settled the clock for this cell. A later call with another clock is refused
    // with an exception, so two callers cannot unknowingly share a report that follows only one of
    // their clocks.
    EXPECT_THROW((void)closed.reports().shown(other), std::invalid_argument);
    SettableCell<DocumentDatabase *> none {nullptr};
    // Built from a database cell alone, as in tests of the choices. Such an object can hold
    // criteria and kind, but asking it for the shown report throws.
    ReportCells bare(none);
    EXPECT_THROW((void)bare.shown(clock), std::invalid_argument);
}

} // namespace
} // namespace tl
