// The longest steps of the main thread over the 1,000,000-transaction
// document (with 500 investments and 50,000 trades beside it, on tmpfs), as a
// person walks the pages offscreen with the real state and pages: the
// register of a 100,000-row and of a 10,000-row account (open, a one-row
// edit, a sort by amount, a filter keystroke, a scroll), the reports
// (spending by category, account balances, an edit elsewhere), home (open, an
// edit) and the portfolio (open). The host's application object times every
// step (TL_SCREEN_STEPS); the screen marks say when each piece of work has
// been painted. Prints each piece's longest steps with their names, then the
// longest of all and how many are over 50 ms. scripts/longest-steps.sh
// builds and runs it from a Release build.
#include "app_session.h"
#include "bench_document.h"
#include "page_bench.h"

#include "tl_data_services/transaction_hydration.h"
#include "tl_data_services/transaction_save.h"
#include "tl_design/screen_marks.h"
#include "tl_design/theme.h"
#include "tl_document/document_database.h"
#include "tl_document/document_database_calls.h"
#include "tl_engine/host_application.h"
#include "tl_reports/report_criteria.h"
#include "tl_sql/connection.h"
#include "tl_sql/statement.h"
#include "tl_state/app_state.h"
#include "tl_state/areas/list_cells.h"
#include "tl_state/areas/register_cells.h"
#include "tl_state/areas/reports/report_cells.h"
#include "tl_state/home_dashboard.h"
#include "tl_state/investment_cells.h"
#include "tl_state/view_preferences.h"
#include "tl_store/database_thread.h"
#include "tl_testing/find_widget.h"
#include "tl_testing/task_result.h"
#include "tl_ui_accounts/home_accounts_card.h"
#include "tl_ui_home/dashboard_page.h"
#include "tl_ui_portfolio/portfolio_page.h"
#include "tl_ui_register/register_body.h"
#include "tl_ui_register/register_page.h"
#include "tl_ui_register/register_table_model.h"
#include "tl_ui_reports/reports_page.h"

#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using tl::test_support::child;

// A step counts as long only when strictly above this limit; one of exactly 50 ms does not.
constexpr double kLongestMs = 50;
// Waited after every piece so that delayed work is still charged to it, and after a register
// closes so that its teardown stays out of the next piece.
constexpr int kSettleMs = 400;

// Piece starts, screen marks and step starts are compared as plain numbers, so all of them must be
// nanoseconds of this same steady clock.
qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct Session : bench::AppSession {
    explicit Session(const QString &path)
        : AppSession(path, benchClock())
    {
    }
};

// The fixed size keeps the amount of visible content, and so the painting work, equal between
// runs. Callers apply it before showing the page.
void theme(QWidget &page)
{
    tl::design::applyTheme(page,
        tl::design::AppTheme::fromAccent(
            tl::design::themePresets().front().accent, tl::design::Brightness::light));
    page.resize(1200, 800);
}

// The walk's pieces of work, each from its start until it has settled.
struct Piece {
    std::string name;
    qint64 start = 0;
    qint64 end = 0;
    bool done = false;
};

// One timed step as read back from the steps file: the start stays in nanoseconds to be matched
// against the pieces, the length is turned into milliseconds.
struct Step {
    std::string name;
    qint64 start = 0;
    double ms = 0;
};

// Drives the pages one after another and records a piece for each action. Each walk method builds
// its own page and waits on marks or page state, and print() later assigns steps to pieces by
// time. The session must outlive the walk, and chooseElsewhere() must come before walkReports()
// and walkHome(), which edit the row it picks.
class Walk {
public:
    Walk(Session &session, QString marks)
        : m_session(session)
        , m_marks(std::move(marks))
    {
    }

    // Runs `work`, which starts something and waits for it, then lets what
    // follows settle.
    void piece(const std::string &name, const std::function<bool()> &work)
    {
        Piece p {.name = name, .start = nowNs()};
        p.done = work();
        // The wait runs the event loop and comes before the end is taken, so steps that start in
        // it belong to this piece. It happens even when the work failed.
        QTest::qWait(kSettleMs);
        p.end = nowNs();
        // A failure is reported and kept in the piece, and the walk goes on; the printed table
        // flags it again.
        if (!p.done)
            std::fprintf(stderr, "%s: did not finish within a minute\n", name.c_str());
        m_pieces.push_back(p);
    }

    // Whether the mark `name` has been written since `since`, within a minute.
    bool awaitMark(const QByteArray &name, qint64 since) const
    {
        // Reads the whole file afresh at each poll, and a file that can't be opened yet just means
        // another try. Since the same mark name is written for several pieces, the time decides:
        // with `since` at 500, "report 480" is an old mark and "report 510" ends the wait. A stamp
        // caught half written has fewer digits, reads as a smaller number and is passed over.
        return page_bench::waitFor([&] {
            QFile in(m_marks);
            if (!in.open(QIODevice::ReadOnly))
                return false;
            for (const QByteArray &line : in.readAll().split('\n')) {
                const QList<QByteArray> parts = line.split(' ');
                if (parts.size() == 2 && parts[0] == name && parts[1].toLongLong() >= since)
                    return true;
            }
            return false;
        });
    }

    // A one-row edit of the comment through the data services, as the transaction dialog saves it.
    auto saveComment(std::int64_t id, std::int64_t account, const QString &comment)
    {
        // The arguments are captured by value because the work can outlive this call. The input is
        // filled from the stored row, so only the comment differs when it is saved. The id must
        // name a row that can be read, as the result is dereferenced directly.
        return m_session.database.run([id, account, comment](tl::db::AppDatabase &db) {
            const auto row = tl::db::readTransactionForEdit(db, id);
            tl::db::TransactionSaveInput input
                = tl::db::TransactionSaveInput::fromExisting(row->row, account);
            input.comment = comment;
            (void)tl::db::saveTransaction(db, input);
        });
    }
    // A one-row edit of the amount, for the figures that follow amounts.
    auto saveAmount(std::int64_t id, std::int64_t account, const tl::Decimal &amount)
    {
        return m_session.database.run([id, account, amount](tl::db::AppDatabase &db) {
            const auto row = tl::db::readTransactionForEdit(db, id);
            tl::db::TransactionSaveInput input
                = tl::db::TransactionSaveInput::fromExisting(row->row, account);
            input.amount = amount;
            (void)tl::db::saveTransaction(db, input);
        });
    }

    // Opens one account's register and works on it in a fixed order, each piece starting from the
    // state the last one left: the filter runs on the sorted rows and the scroll on the filtered
    // ones. `rows` is the number of rows the open must reach to count as finished.
    void walkRegister(const std::string &label, std::int64_t account, int rows)
    {
        tl::AppState &state = *m_session.state;
        std::unique_ptr<tl::ui::RegisterPage> page;
        tl::ui::RegisterBody *body = nullptr;
        piece(label + ": open", [&] {
            // Taken before the account is selected, so that a mark set off by the selection itself
            // already counts.
            const qint64 since = nowNs();
            state.registerView().selectedAccountId().set(account);
            page = std::make_unique<tl::ui::RegisterPage>(state.registerView(), state.settings(),
                tl::ui::RegisterServices {.database = &state.document().database(),
                    .undo = &state.document().undo(),
                    .clock = &benchClock()},
                &state.lists());
            // A plain pointer into the page's widget tree, valid only until the page is reset
            // below.
            body = child<tl::ui::RegisterBody>(*page, "registerBody");
            theme(*page);
            page->show();
            // Both conditions are needed: the mark tells that rows were painted, the count that
            // the model holds at least the expected number.
            return awaitMark("register-rows", since)
                && page_bench::waitFor([&] { return body->model()->rowCount() >= rows; });
        });
        // The edit below takes a row from the middle of the model, so an open that brought no rows
        // ends this account's walk here.
        if (!body || body->model()->rowCount() == 0)
            return;
        auto *grid = child<QTableView>(*body, "register-grid");
        piece(label + ": a one-row edit", [&] {
            // With 100,000 rows this is the one at index 50,000. The reference points into the
            // model, which the edit may change, so the id is read before any waiting starts.
            const tl::reg::RegisterRow &row = body->model()->rows().at(body->model()->rowCount() / 2);
            const qint64 since = nowNs();
            auto write = saveComment(row.id, account, QStringLiteral("edited"));
            return awaitMark("register-edit", since);
        });
        piece(label + ": sort by amount", [&] {
            QHeaderView *header = grid->horizontalHeader();
            const int column = tl::ui::RegisterTableModel::withdrawal;
            const qint64 since = nowNs();
            // Clicks the middle of the column's header: a section at 300 that is 80 wide is hit at
            // x = 340. The viewport position allows for horizontal scrolling.
            QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                QPoint(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                    header->height() / 2));
            return awaitMark("register-sort", since);
        });
        piece(label + ": a filter keystroke", [&] {
            const qint64 since = nowNs();
            QTest::keyClicks(child<QLineEdit>(*body, "register-search"), QStringLiteral("7"));
            return awaitMark("register-filter", since);
        });
        piece(label + ": scroll 20 screenfuls", [&] {
            // A table view paints on its viewport, so that is the widget to count on.
            page_bench::PaintCounter paints(grid->viewport());
            for (int i = 0; i < 20; ++i) {
                const int before = paints.paints;
                grid->verticalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepAdd);
                // Waiting for a paint after each page step keeps the twenty steps from merging
                // into one repaint. A step that brings no paint ends the piece as unfinished.
                if (!page_bench::waitFor([&] { return paints.paints > before; }))
                    return false;
            }
            return true;
        });
        // Left as the person left it: the next open starts unfiltered and unsorted.
        state.registerView().query(account).set({});
        // The query is kept per account, but sort() takes no account, so a sort left here would
        // carry over to the next register. Its task is awaited before the page goes.
        auto unsorted = state.registerView().sort().set({});
        page_bench::waitFor([&] { return unsorted.isReady(); });
        page.reset();
        QTest::qWait(kSettleMs);
    }

    void walkReports()
    {
        tl::AppState &state = *m_session.state;
        // Built and themed before the first piece begins, so that piece covers showing the page
        // and choosing the report.
        tl::ui::ReportsPage page({.reports = state.reports(), .clock = benchClock()});
        theme(page);
        piece("reports: spending by category", [&] {
            const qint64 since = nowNs();
            page.show();
            clickKind(page, tl::reports::ReportKind::category);
            // Showing the page may itself paint a report first, so the mark alone doesn't prove
            // that the category report arrived; the selection and the page's effective criteria
            // are checked too.
            return awaitMark("report", since) && page_bench::waitFor([&] {
                return state.reports().selectedReport().value() == tl::reports::ReportKind::category
                    && page.effective().has_value();
            });
        });
        piece("reports: account balances", [&] {
            const qint64 since = nowNs();
            clickKind(page, tl::reports::ReportKind::account);
            return awaitMark("report", since);
        });
        piece("reports: an edit elsewhere", [&] {
            // The build count is taken before the edit. The wait needs a newer build first and
            // then a report mark written since the edit began.
            const int builds = page.builds();
            const qint64 since = nowNs();
            auto write = saveAmount(m_elsewhere, 3, tl::Decimal(4321));
            return page_bench::waitFor([&] { return page.builds() > builds; }) && awaitMark("report", since);
        });
        page.hide();
    }

    void walkHome()
    {
        tl::AppState &state = *m_session.state;
        std::unique_ptr<tl::ui::DashboardPage> page;
        piece("home: open", [&] {
            // The page receives a function that makes the accounts card, and the card belongs to
            // the parent passed in. It keeps a reference to the state, which the session holds for
            // longer than this page lives.
            page = std::make_unique<tl::ui::DashboardPage>(tl::ui::DashboardOptions {.home = state.home(),
                .clock = benchClock(),
                .accountsCard = [&state](QWidget *parent) -> QWidget * {
                    return new tl::ui::HomeAccountsCard(
                        {.accounts = state.accounts(), .clock = benchClock()}, parent);
                }});
            theme(*page);
            page->show();
            // Figures can exist before the net worth in them does, so both are awaited; the edit
            // below compares against that worth.
            return page_bench::waitFor(
                [&] { return page->figures().has_value() && page->figures()->currentNetWorth; });
        });
        // The open may have run out of time, and the next piece dereferences the figures.
        if (!page || !page->figures())
            return;
        piece("home: an edit", [&] {
            const auto worth = page->figures()->currentNetWorth;
            // The amount must differ from the 4321 that walkReports() saved to the same row:
            // saving an equal amount would leave the net worth as it was, and the wait below ends
            // only when it changes.
            auto write = saveAmount(m_elsewhere, 3, tl::Decimal(1234));
            return page_bench::waitFor([&] { return page->figures()->currentNetWorth != worth; });
        });
        page.reset();
    }

    void walkPortfolio()
    {
        tl::AppState &state = *m_session.state;
        std::unique_ptr<tl::ui::PortfolioPage> page;
        piece("portfolio: open", [&] {
            page = std::make_unique<tl::ui::PortfolioPage>(
                tl::ui::PortfolioOptions {.area = state.portfolioPage(), .clock = benchClock()});
            theme(*page);
            page->show();
            // The data view with at least one row is the end of the open; a page still in another
            // state, or showing no rows, keeps the wait going.
            return page_bench::waitFor([&] {
                return page->shown() == tl::ui::PortfolioPage::Shown::data && !page->rows().isEmpty();
            });
        });
        page.reset();
    }

    // A row of the third account that the walk edits "elsewhere".
    void chooseElsewhere()
    {
        // Takes the highest id among the account's rows that aren't deleted, or 0 if there are
        // none. The register walks use accounts 1 and 2, so edits to account 3 fall outside them.
        // The later edits need a real id.
        auto reading = m_session.database.run([](tl::db::AppDatabase &db) {
            tl::db::Statement last
                = db.connection().prepare("SELECT id FROM transactions WHERE account_id = 3 AND deleted_at "
                                          "IS NULL ORDER BY id DESC LIMIT 1");
            return last.step() ? std::int64_t(last.columnInt64(0)) : std::int64_t(0);
        });
        // Keeps events running until the read has finished; only then is its result taken.
        page_bench::waitFor([&] { return reading.isReady(); });
        m_elsewhere = tl::test_support::resultOf(reading);
    }

    [[nodiscard]] const std::vector<Piece> &pieces() const { return m_pieces; }

private:
    // Finds the catalog entry by the kind stored in its item data and clicks it as a person would.
    // If no entry has that kind, nothing is clicked and the caller's wait decides the outcome.
    static void clickKind(tl::ui::ReportsPage &page, tl::reports::ReportKind kind)
    {
        QListWidget &catalog = *child<QListWidget>(page, "report-catalog");
        for (int i = 0; i < catalog.count(); ++i) {
            QListWidgetItem *item = catalog.item(i);
            // Entries without a stored kind must be ruled out first: an invalid variant converts
            // to 0 and could pass for the kind with that value.
            if (item->data(Qt::UserRole + 1).isValid()
                && tl::reports::ReportKind(item->data(Qt::UserRole + 1).toInt()) == kind) {
                // Scrolled into view first, because the click goes to a point in the viewport and
                // an entry outside it could not be hit.
                catalog.scrollToItem(item);
                QTest::mouseClick(
                    catalog.viewport(), Qt::LeftButton, {}, catalog.visualItemRect(item).center());
                return;
            }
        }
    }

    Session &m_session;
    QString m_marks;
    std::vector<Piece> m_pieces;
    std::int64_t m_elsewhere = 0;
};

// Expects a name, a start and a length in nanoseconds on each line: "paint 1000 2500000" becomes a
// step of 2.5 ms. Lines with another number of fields, such as the empty one after the last
// newline, are skipped, and an unreadable file gives an empty list.
std::vector<Step> readSteps(const QString &file)
{
    std::vector<Step> steps;
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return steps;
    for (const QByteArray &line : in.readAll().split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() == 3)
            steps.push_back(
                {parts[0].toStdString(), parts[1].toLongLong(), double(parts[2].toLongLong()) / 1e6});
    }
    return steps;
}

// Takes the steps by value so that it can sort its own copy and leave the caller's order alone.
void print(const std::vector<Piece> &pieces, std::vector<Step> steps)
{
    // Everything below leans on this order: the first step found for a piece is its longest, the
    // first three are the ones named, and the first fifteen overall form the closing list.
    std::sort(steps.begin(), steps.end(), [](const Step &a, const Step &b) { return a.ms > b.ms; });
    // A step belongs to the piece in which it started, even if it ran on past the end. The end
    // itself is excluded, so a step can't fall into two successive pieces.
    const auto pieceOf = [&](const Step &s) -> std::string {
        for (const Piece &p : pieces)
            if (s.start >= p.start && s.start < p.end)
                return p.name;
        return "(between pieces)";
    };
    std::printf("%-44s %6s %9s  %s\n", "work", "steps", "longest", "the longest three");
    for (const Piece &p : pieces) {
        // The pointers stay valid because the steps are neither sorted nor resized again after
        // this point.
        std::vector<const Step *> in;
        for (const Step &s : steps)
            if (s.start >= p.start && s.start < p.end)
                in.push_back(&s);
        std::string names;
        for (std::size_t i = 0; i < in.size() && i < 3; ++i) {
            char one[256];
            // Longer names are cut to fit the buffer, terminator included.
            std::snprintf(one, sizeof one, "%s%.1f %s", i ? ", " : "", in[i]->ms, in[i]->name.c_str());
            names += one;
        }
        // A piece without steps prints 0.0 rather than reading the front of an empty list.
        std::printf("%-44s %6zu %7.1fms  %s%s\n", p.name.c_str(), in.size(),
            in.empty() ? 0.0 : in.front()->ms, names.c_str(), p.done ? "" : "  (did not finish)");
    }
    std::printf("\nthe longest steps of the walk:\n");
    for (std::size_t i = 0; i < steps.size() && i < 15; ++i)
        std::printf("  %8.1f ms  %-60s %s\n", steps[i].ms, steps[i].name.c_str(), pieceOf(steps[i]).c_str());
    const auto over
        = std::count_if(steps.begin(), steps.end(), [](const Step &s) { return s.ms > kLongestMs; });
    std::printf("\nsteps over %.0f ms: %td (of %zu at least 1 ms)\n", kLongestMs, over, steps.size());
}

} // namespace

int main(int argc, char **argv)
{
    // Declared first and so destroyed last: the directory, with the document and both logs, is
    // removed only after the session and the application are gone.
    QTemporaryDir dir(QStringLiteral("/dev/shm/tl-longest-steps-XXXXXX"));
    const QString steps = dir.filePath(QStringLiteral("steps.txt"));
    const QString marks = dir.filePath(QStringLiteral("marks.txt"));
    // Both variables have to be set before the application object exists, since Qt chooses its
    // platform plugin while that object is constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("TL_SCREEN_STEPS", steps.toUtf8());
    tl::engine::HostApplication app(argc, argv);
    tl::design::screen_marks::setFile(marks);

    const auto made = std::chrono::steady_clock::now();
    const QString document = seedMillionDocument(dir.filePath(QStringLiteral("million.tldb")));
    seedHoldings(document, 500, 50'000);
    std::printf("1,000,000-transaction document made in %.1f s\n", page_bench::millisSince(made) / 1000);
    {
        // The inner block ends the session while the application is still alive.
        Session session(document);
        Walk walk(session, marks);
        // Comes first because the report and home walks edit the row chosen here.
        walk.chooseElsewhere();
        walk.walkRegister("register, 100,000 rows", 2, kMillionLargeAccountRows);
        walk.walkRegister("register, 10,000 rows", 1, kMillionSmallAccountRows);
        walk.walkReports();
        walk.walkHome();
        walk.walkPortfolio();
        // The steps are read while the session is still open, so whatever closing it costs is not
        // in the figures.
        print(walk.pieces(), readSteps(steps));
    }
    // Runs the event loop briefly after the session has closed, so that events still queued are
    // handled while the application and the directory exist.
    QTest::qWait(100);
    return 0;
}
