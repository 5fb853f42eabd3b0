// Global search over a real document: what it finds, the budget of ten rows,
// the typing, and where a chosen row leads.

#include "shell_document_fixture.h"

#include "tl_ui_shell/global_search.h"

#include "tl_core/enums.h"
#include "tl_sql/connection.h"
#include "tl_state/areas/register_cells.h"
#include "tl_state/areas/search/search_cells.h"
#include "tl_state/global_search.h"
#include "tl_store/account_store.h"
#include "tl_store/category_store.h"
#include "tl_store/new_transaction.h"
#include "tl_store/payee_store.h"
#include "tl_store/transaction_store.h"
#include "tl_testing/find_widget.h"

#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QTest>

using tl::test_support::child;
using tl::test_support::childOrNull;
using namespace Qt::StringLiterals;

namespace tl::ui {
namespace {

using shell_testing::ShellDocumentFixture;
using test_support::spinUntil;

// One transaction to seed. A null payee or category leaves that field unset; the transaction's
// type is not given here because SetUp takes it from the sign of the amount.
struct Entry {
    const char *comment;
    const char *amount;
    QDate date;
    const char *payee = nullptr;
    const char *category = nullptr;
};

// Seeds a document, opens the shell on it and drives the search dialog through its field. The
// tests count rows exactly, so another seeded name or comment containing "coffee", "by" or
// "grinder" changes the expected totals.
class GlobalSearchTest : public ShellDocumentFixture {
protected:
    void SetUp() override
    {
        // The data is handed over before open() is called, so the shell starts on a document that
        // already holds it.
        prepare([](db::AppDatabase &db) {
            db::AccountStore accounts(db);
            const std::int64_t checking = accounts.addAccount(0, u"Checking"_s);
            accounts.addAccount(0, u"Coffee Jar"_s);
            db::PayeeStore payees(db);
            payees.getOrCreatePayee(u"Coffee Hut"_s);
            // Matches "coffee" by name but is inactive, so it must never turn up among the
            // results.
            payees.setPayeeActive(payees.getOrCreatePayee(u"Coffee Closed"_s), false);
            payees.getOrCreatePayee(u"Byline Press"_s);
            db::CategoryStore(db).getOrCreateCategory(u"Coffee"_s);
            const std::vector<Entry> entries = {
                {"bought coffee beans", "-4", QDate(2025, 3, 1)},
                {"coffee filter", "-3", QDate(2025, 3, 2)},
                {"coffee grinder", "-40", QDate(2025, 3, 3)},
                {"coffee cups", "-9", QDate(2025, 3, 4)},
                {"more coffee", "-4", QDate(2025, 3, 5)},
                {"coffee again", "-4", QDate(2025, 3, 6)},
                {"coffee for guests", "-8", QDate(2025, 3, 8)},
                {"iced coffee", "-5", QDate(2025, 3, 9)},
                {"coffee by hand", "-6", QDate(2025, 3, 10)},
                {"lunch", "-12.50", QDate(2025, 3, 7)},
                {"refund", "12.5", QDate(2025, 4, 11)},
                {"not this", "125", QDate(2025, 4, 12)},
                {"nor this", "-12.51", QDate(2025, 4, 13)},
                {"by the way", "1", QDate(2025, 4, 14)},
                {"", "-2", QDate(2025, 4, 15), "Coffee Hut", "Coffee"},
            };
            db::TransactionStore transactions(db);
            for (const Entry &e : entries) {
                db::NewTransaction t;
                t.accountId = checking;
                t.date = e.date;
                t.amount = Decimal::parse(QString::fromUtf8(e.amount));
                // "-4" becomes a withdrawal and "12.5" a deposit. The filter test depends on this,
                // since the grinder at -40 has to be hidden by a filter for deposits.
                t.type = t.amount.isNegative() ? TransactionType::withdrawal : TransactionType::deposit;
                t.comment = QString::fromUtf8(e.comment);
                // Looked up by name, so the last entry shares the payee and the category made
                // above and adds no second "Coffee Hut" to the results.
                if (e.payee)
                    t.payeeId = db::PayeeStore(db).getOrCreatePayee(QString::fromUtf8(e.payee));
                if (e.category)
                    t.categoryId = db::CategoryStore(db).getOrCreateCategory(QString::fromUtf8(e.category));
                transactions.addTransaction(t);
            }
        });
        open();
        window.resize(900, 640);
        window.show();
    }
    // The pointer is already null if the test closed the dialog, and deleting null does nothing. A
    // dialog still open is deleted here, while the shell and the app it works with are still
    // there.
    void TearDown() override { delete dialog.data(); }

    // Uses EXPECT because a function that returns a value cannot use ASSERT.
    GlobalSearchDialog &openSearch()
    {
        dialog = openGlobalSearch(app->search(), *shell, &window);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog));
        return *dialog;
    }
    // Types the query with real key events and waits until it is applied.
    void type(const QString &query)
    {
        // Clears what an earlier call typed, so one test can run several queries in the same
        // dialog.
        child<QLineEdit>(dialog, "field")->selectAll();
        QTest::keyClick(child<QLineEdit>(dialog, "field"), Qt::Key_Backspace);
        QTest::keyClicks(child<QLineEdit>(dialog, "field"), query);
        // Both conditions are needed: the query may be applied while its rows are still loading. A
        // failed ASSERT leaves only this helper, and the calling test goes on.
        ASSERT_TRUE(spinUntil([&] { return dialog->appliedQuery() == query && !dialog->isLoading(); },
            shell_testing::patience()));
    }
    QString shortDate(QDate day) const { return app->settings().atelioDateFormat().value().shortText(day); }
    // Joins each row as "title | subtitle", so one comparison covers the text, the kind of row and
    // the order.
    QStringList titles() const
    {
        QStringList out;
        for (const SearchResult &r : dialog->results())
            out << r.title + u" | "_s + r.subtitle;
        return out;
    }

    QWidget window;
    QPointer<GlobalSearchDialog> dialog;
};

TEST_F(GlobalSearchTest, AnEmptyBoxOffersTheFirstFivePages)
{
    openSearch();
    EXPECT_TRUE(child<QLineEdit>(dialog, "field")->hasFocus());
    EXPECT_EQ(child<QLineEdit>(dialog, "field")->placeholderText(),
        u"Search accounts, payees, transactions, categories, holdings, reports…"_s);
    EXPECT_EQ(titles(),
        (QStringList {u"Home | Go to Home"_s, u"Accounts | Go to Accounts"_s, u"Register | Go to Register"_s,
            u"Schedule | Go to Schedule"_s, u"Portfolio | Go to Portfolio"_s}));
    EXPECT_TRUE(dialog->statusText().isEmpty());
}

TEST_F(GlobalSearchTest, EntitiesComeFirstAndTransactionsFillTheRestOfTen)
{
    openSearch();
    // An account, an active payee and a category: room for seven transactions
    // of the ten that match; the inactive payee is never found.
    type(u"coffee"_s);
    const QStringList rows = titles();
    ASSERT_EQ(rows.size(), 10);
    EXPECT_EQ(rows.mid(0, 3),
        (QStringList {u"Coffee Jar | Account"_s, u"Coffee Hut | Payee"_s, u"Coffee | Category"_s}));
    // In the document's order, with the amount, the category and the user's short date.
    EXPECT_EQ(rows[3], u"bought coffee beans | -$4.00 · Uncategorized · "_s + shortDate(QDate(2025, 3, 1)));
    EXPECT_EQ(rows[9], u"coffee for guests | -$8.00 · Uncategorized · "_s + shortDate(QDate(2025, 3, 8)));
    // Three entities and ten transactions make 13. Nine of the transactions match by their
    // comment, and the last, which has no comment, by its payee or category. Ten rows are shown,
    // which leaves the 3 in the status line.
    EXPECT_EQ(dialog->total(), 13);
    EXPECT_EQ(dialog->statusText(), u"+3 more results — keep typing to narrow it down"_s);

    // Nine report kinds and a payee say "by": no transaction row is shown, but
    // the two transactions count in the line below.
    type(u"by"_s);
    EXPECT_EQ(dialog->results().size(), 10);
    for (const SearchResult &r : dialog->results())
        EXPECT_NE(r.icon, design::IconName::receipt) << r.title.toStdString();
    // The payee comes first and a report last, so the entities have used up all ten rows. The two
    // left over are "coffee by hand" and "by the way".
    EXPECT_EQ(dialog->results().first().title, u"Byline Press"_s);
    EXPECT_EQ(dialog->results().last().subtitle, u"Report"_s);
    EXPECT_EQ(dialog->statusText(), u"+2 more results — keep typing to narrow it down"_s);

    type(u"xyzzy"_s);
    EXPECT_TRUE(dialog->results().isEmpty());
    EXPECT_EQ(dialog->statusText(), u"No results for \"xyzzy\""_s);
}

TEST_F(GlobalSearchTest, AmountsMatchWithoutTheirSignAndDatesByIsoOrTheUsersOrder)
{
    openSearch();
    // The titles of transaction rows are their comments. They are sorted so that the comparisons
    // do not depend on the order of the rows.
    const auto comments = [&] {
        QStringList out;
        for (const SearchResult &r : dialog->results())
            out << r.title;
        out.sort();
        return out;
    };
    // "lunch" is -12.50 and "refund" 12.5, so neither the sign nor the closing zero matters. The
    // entries of 125 and -12.51 are there as near misses that must stay out.
    type(u"12.50"_s);
    EXPECT_EQ(comments(), (QStringList {u"lunch"_s, u"refund"_s}));
    type(u"$12.5"_s);
    EXPECT_EQ(comments(), (QStringList {u"lunch"_s, u"refund"_s}));
    type(u"2025-03-07"_s);
    EXPECT_EQ(comments(), (QStringList {u"lunch"_s}));
    // Where the user's order puts the year first this step is skipped, and only the ISO form above
    // is tried.
    if (app->settings().atelioDateFormat().value().order() != DateOrder::yearFirst) {
        type(shortDate(QDate(2025, 3, 7)));
        EXPECT_EQ(comments(), (QStringList {u"lunch"_s}));
    }
}

TEST_F(GlobalSearchTest, TheKeyboardChoosesARowAndTheShellShowsItsPage)
{
    openSearch();
    type(u"coffee"_s);
    // The keys go to the field, not to the list. One Down has to land on the second row, the payee
    // Coffee Hut, so the first row must already be current when the results appear.
    QTest::keyClick(child<QLineEdit>(dialog, "field"), Qt::Key_Down);
    QTest::keyClick(child<QLineEdit>(dialog, "field"), Qt::Key_Return);
    // dialog is a QPointer, so this waits until the dialog is deleted and not merely hidden.
    EXPECT_TRUE(spinUntil([&] { return !dialog; }));
    EXPECT_EQ(
        shell->destinations()[static_cast<std::size_t>(shell->selectedSection())].id, DestinationId::payees);

    // A click on a transaction row leads to the register.
    openSearch();
    type(u"grinder"_s);
    QListView *view = child<QListView>(dialog, "resultsView");
    // The rows of a list view are not widgets, so the click is sent to the viewport at the place
    // where the first row is drawn.
    QTest::mouseClick(
        view->viewport(), Qt::LeftButton, {}, view->visualRect(view->model()->index(0, 0)).center());
    EXPECT_TRUE(spinUntil([&] { return !dialog; }));
    // Once the register knows the row it is sent to.
    EXPECT_TRUE(spinUntil(
        [&] {
            return shell->destinations()[static_cast<std::size_t>(shell->selectedSection())].id
                == DestinationId::register_;
        },
        shell_testing::patience()));
}

TEST_F(GlobalSearchTest, ATransactionHitSendsTheRegisterToItsRowPastAFilterThatHidesIt)
{
    // The first account is Checking, the one SetUp gave all the transactions; its id was local
    // there and is read again.
    const std::int64_t checking
        = write([](db::AppDatabase &db) { return db::AccountStore(db).accounts().first().id; });
    // The register's filter would hide the grinder: only deposits.
    reg::RegisterQuery deposits;
    deposits.type = reg::TypeFilter::deposits;
    app->registerView().query(checking).set(deposits);
    openSearch();
    // The capital letter differs from the stored "coffee grinder", so this also shows that case
    // does not matter for the match.
    type(u"Grinder"_s);
    ASSERT_EQ(dialog->results().size(), 1);
    const std::int64_t grinder = dialog->results().front().transactionId;
    ASSERT_NE(grinder, 0);
    QListView *view = child<QListView>(dialog, "resultsView");
    QTest::mouseClick(
        view->viewport(), Qt::LeftButton, {}, view->visualRect(view->model()->index(0, 0)).center());
    // An ASSERT, because the lines below read the optional and must not run while it is empty.
    ASSERT_TRUE(spinUntil(
        [&] { return app->registerView().focusRequest().value().has_value(); }, shell_testing::patience()));
    EXPECT_EQ(app->registerView().focusRequest().value()->transactionId, grinder);
    EXPECT_EQ(app->registerView().focusRequest().value()->accountId, checking);
    EXPECT_EQ(app->registerView().selectedAccountId().value(), checking);
    const reg::RegisterQuery landed = app->registerView().query(checking).value();
    // The deposits filter has to go, or the withdrawal the user chose would stay hidden. The typed
    // text takes its place, so the register shows the row among its matches.
    EXPECT_EQ(landed.type, reg::TypeFilter::any);
    EXPECT_EQ(landed.text, u"Grinder"_s); // as typed
    EXPECT_TRUE(spinUntil([&] {
        return shell->destinations()[static_cast<std::size_t>(shell->selectedSection())].id
            == DestinationId::register_;
    }));
}

TEST_F(GlobalSearchTest, ATransactionThatCannotBeReadLeavesTheSearchToTheRest)
{
    write([](db::AppDatabase &db) {
        // Written as raw SQL because the store takes a QDate and could not be given such a value.
        // The number still fits a 64-bit integer, so the update succeeds and the trouble comes
        // only when the row is read.
        db.connection().exec("UPDATE transactions SET date = 9000000000000000000 WHERE comment = 'lunch'");
    });
    openSearch();
    type(u"coffee"_s);
    EXPECT_FALSE(dialog->isLoading());
    // The damaged row is not one of the coffee matches, yet a search that gave up on it would lose
    // these ten rows as well.
    EXPECT_EQ(dialog->results().size(), 10);
    type(u"lunch"_s);
    // The row that cannot be read is left out, and the user sees the usual line for no results,
    // not an error.
    EXPECT_TRUE(dialog->results().isEmpty());
    EXPECT_EQ(dialog->statusText(), u"No results for \"lunch\""_s);
}

TEST_F(GlobalSearchTest, TheRowsFollowTheDocumentWhileTheBoxIsOpen)
{
    openSearch();
    type(u"grinder"_s);
    ASSERT_EQ(dialog->results().size(), 1);
    // Nothing is typed after this write, so the second row can come only from the dialog following
    // the document.
    write([](db::AppDatabase &db) {
        db::NewTransaction t;
        t.accountId = db::AccountStore(db).accounts().first().id;
        t.date = QDate(2025, 5, 1);
        t.amount = Decimal(-1);
        t.comment = u"new grinder"_s;
        db::TransactionStore(db).addTransaction(t);
    });
    EXPECT_TRUE(spinUntil([&] { return dialog->results().size() == 2; }, shell_testing::patience()));
}

} // namespace
} // namespace tl::ui
