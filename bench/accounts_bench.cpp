// The accounts page over a document of 500 accounts in 20 groups and 100,000
// transactions, with the real state, page, list and view offscreen: the page
// from its creation to its first painted list against one SQL aggregate of
// the same balances with the rows the list names; and one transaction's
// amount edited elsewhere until the shown balances have been repainted; and,
// with 50,000 trades of 500 securities in five accounts, a new price until the
// holding account's balance has been repainted.
#include "app_session.h"
#include "tl_core/time/clock.h"
#include "tl_design/theme.h"
#include "tl_document/document_database.h"
#include "tl_document/document_database_calls.h"
#include "tl_sql/connection.h"
#include "tl_sql/statement.h"
#include "tl_state/app_state.h"
#include "tl_state/areas/accounts/account_cells.h"
#include "tl_state/view_preferences.h"
#include "tl_store/account_group_store.h"
#include "tl_store/account_store.h"
#include "tl_store/app_database.h"
#include "tl_store/database_thread.h"
#include "tl_store/investment_store.h"
#include "tl_store/transaction_store.h"
#include "tl_testing/find_widget.h"
#include "tl_ui_accounts/accounts_page.h"
#include "tl_ui_accounts/grouped_accounts_view.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QStackedWidget>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>

namespace {
using tl::test_support::child;

// The readiness check in OpenPage leans on this as well as the seeding: the list counts as filled
// once it has more rows than this.
constexpr int kAccounts = 500;
// Accounts are dealt to the groups in turn, 25 to each.
constexpr int kGroups = 20;
// Each account owns 200 of these, and every tenth one is a transfer that also touches the account
// after it.
constexpr int kTransactions = 100'000;
// Held in the first five accounts, which count them in their balances.
constexpr int kSecurities = 500;
constexpr int kTrades = 50'000;

// One clock serves the seeding, the session and the page. Being a function-local static, it is
// built on first use and outlives the session, which main ends by hand.
tl::Clock &benchClock()
{
    static tl::SystemClock clock;
    return clock;
}

// The first call seeds the document and later calls only return its path, so all benchmarks in one
// process share a document, and an edit made by one is still there for the next. The directory is
// static too, which keeps it in place until the process exits.
const QString &documentPath()
{
    // On tmpfs: the page is timed, not the disk.
    static QTemporaryDir dir(QStringLiteral("/dev/shm/tl-accounts-bench-XXXXXX"));
    // The lambda runs once, as the initialiser of a static. Its database handle goes out of scope
    // before the path is handed out, so the session opens the file after the seeding has let go of
    // it.
    static const QString path = [] {
        const QString file = dir.filePath(QStringLiteral("accounts.tldb"));
        auto db = tl::db::AppDatabase::forFile(file, benchClock());
        db->ensureSeeded();
        // All rows go in under one transaction; outside one, SQLite would commit statement by
        // statement, over 150,000 times.
        db->transaction([&] {
            tl::db::AccountGroupStore groups(*db);
            QList<std::int64_t> groupIds;
            for (int g = 0; g < kGroups; ++g)
                groupIds << groups.addAccountGroup(QStringLiteral("Group %1").arg(g));
            groups.reorderGroups(groupIds);
            tl::db::AccountStore accounts(*db);
            QList<std::int64_t> ids;
            // The number is padded to three digits so that names sort as text in numeric order:
            // "Account 007" comes before "Account 010". Accounts 0, 20, 40 and so on share the
            // first group.
            for (int i = 0; i < kAccounts; ++i)
                ids << accounts.addAccount(tl::Decimal(100 + i),
                    QStringLiteral("Account %1").arg(i, 3, 10, QLatin1Char('0')),
                    {.groupId = groupIds[i % kGroups]});
            tl::db::TransactionStore store(*db);
            // The transfer test comes first, so i = 70, divisible by both 10 and 7, is a transfer.
            // For example, i = 1 is a withdrawal of 38, i = 7 a deposit of 260, and i = 10 a
            // transfer of 371 from ids[10] to ids[11]. The largest product, 99,999 * 37, still
            // fits an int.
            for (int i = 0; i < kTransactions; ++i) {
                const bool transfer = i % 10 == 0;
                store.addTransaction({.accountId = ids[i % kAccounts],
                    .date = QDate(2016, 1, 1).addDays(i / 40),
                    .type = transfer ? tl::TransactionType::transfer
                        : i % 7 == 0 ? tl::TransactionType::deposit
                                     : tl::TransactionType::withdrawal,
                    .amount = tl::Decimal(1 + (i * 37) % 5000),
                    .transferAccountId = transfer ? std::optional(ids[(i + 1) % kAccounts]) : std::nullopt,
                    .transferAmount
                    = transfer ? std::optional(tl::Decimal(1 + (i * 37) % 5000)) : std::nullopt});
            }
            tl::db::InvestmentStore investments(*db);
            QList<std::int64_t> securities;
            // Each security gets a single price, between 10 and 49, on the very date
            // BM_PriceUpsertToRepaint writes to later.
            for (int i = 0; i < kSecurities; ++i) {
                tl::db::InvestmentsCompanion security;
                security.symbol = QStringLiteral("S%1").arg(i);
                securities << investments.addInvestment(security);
                tl::db::InvestmentPricesCompanion price;
                price.investmentId = securities.back();
                price.date = QDate(2026, 1, 2);
                price.price = tl::Decimal(10 + i % 40);
                investments.upsertInvestmentPrice(price);
            }
            // A block of 500 consecutive trades covers each security once within one account, and
            // the next block moves to the next account: i = 0 to 499 go to ids[0], 500 to 999 to
            // ids[1], and i = 2,500 is back at ids[0].
            for (int i = 0; i < kTrades; ++i) {
                tl::db::InvestmentTransactionsCompanion trade;
                trade.investmentId = securities[i % kSecurities];
                trade.accountId = ids[(i / kSecurities) % 5];
                trade.date = QDate(2020, 1, 1).addDays(i / 40);
                trade.type = tl::code(
                    i % 4 == 3 ? tl::InvestmentTransactionType::sell : tl::InvestmentTransactionType::buy);
                trade.count = tl::Decimal(i % 4 == 3 ? 3 : 5);
                trade.price = tl::Decimal(9 + i % 30);
                trade.commission = tl::Decimal(1);
                investments.addInvestmentTransactionRaw(trade);
            }
        });
        return file;
    }();
    return path;
}

// Whether done() came true within a minute: a run that never repaints fails
// instead of spinning for ever.
bool spinUntil(const std::function<bool()> &done)
{
    QDeadlineTimer deadline(std::chrono::minutes(1));
    // The condition is tested before the deadline, so one that already holds returns at once
    // without handling any event.
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        // Results from the database thread reach the page through this thread's event loop, so
        // waiting without handling events would never end. The 5 ms cap brings the condition up
        // again even while events keep arriving.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Constructing the first one also seeds the document, because the path is asked for in the
// initialiser.
struct Session : bench::AppSession {
    Session()
        : AppSession(documentPath(), benchClock())
    {
    }
};

// Held until main ends it, before the application goes: with no application
// the database thread's events are never delivered, so its shut-down would
// not run there and its watches would outlive their connection.
std::unique_ptr<Session> &sharedSessionSlot()
{
    static std::unique_ptr<Session> session;
    return session;
}

// Created by the first benchmark that asks, ahead of its timing loop, so neither seeding nor
// opening the document is counted in a result.
Session &sharedSession()
{
    std::unique_ptr<Session> &session = sharedSessionSlot();
    if (!session)
        session = std::make_unique<Session>();
    return *session;
}

// The constructor blocks until the list is filled or the wait gives up, so callers must look at
// ready before they touch the rows.
struct OpenPage {
    explicit OpenPage(Session &session)
        : page({.accounts = session.state->accounts(), .clock = benchClock()})
    {
        // Theme and size are set before the page is shown, so the first paint already uses them.
        tl::design::applyTheme(page,
            tl::design::AppTheme::fromAccent(
                tl::design::themePresets().front().accent, tl::design::Brightness::light));
        page.resize(1200, 800);
        page.show();
        // The list is up once the body shows it with every account's row.
        ready = spinUntil([&] {
            // The list can be found by name even while the stack shows another widget, hence the
            // check that it is the current one as well as the row count.
            return child<QStackedWidget>(page, "accounts-body")->currentWidget()
                == child<tl::ui::GroupedAccountsList>(page, "accounts-list")
                && child<tl::ui::GroupedAccountsList>(page, "accounts-list")->rows().rowCount() > kAccounts;
        });
        // Unlike update(), which only queues a paint, repaint() paints before it returns, so a
        // clock stopped after the constructor has the painting in it.
        child<tl::ui::GroupedAccountsList>(page, "accounts-list")->viewport()->repaint();
    }
    tl::ui::AccountsPage page;
    bool ready = false;
};

// The same balances by one aggregate, with the names and groups the list shows.
void BM_SqlAggregateBaseline(benchmark::State &state)
{
    Session &session = sharedSession();
    for (auto _ : state) {
        auto reading = session.database.run([](tl::db::AppDatabase &d) {
            QHash<std::int64_t, double> sums;
            // Type 1 adds to its account and the other types subtract. A type 3 row counts twice:
            // the first half takes it from the source and the second credits the target, falling
            // back to amount where transfer_amount is null. A transfer of 371 thus gives -371 on
            // one account and +371 on the other.
            tl::db::Statement s = d.connection().prepare(
                "SELECT id, SUM(v) FROM (SELECT account_id AS id, CASE WHEN type = 1 THEN ABS(amount) "
                "ELSE -ABS(amount) END AS v FROM transactions WHERE deleted_at IS NULL UNION ALL "
                "SELECT transfer_account_id, ABS(COALESCE(transfer_amount, amount)) FROM transactions "
                "WHERE type = 3 AND transfer_account_id IS NOT NULL AND deleted_at IS NULL) GROUP BY id");
            while (s.step())
                sums.insert(s.columnInt64(0), s.columnDouble(1));
            tl::db::Statement names = d.connection().prepare(
                "SELECT id, name, group_id, initial_balance FROM accounts WHERE deleted_at IS NULL "
                "ORDER BY sort_order, name");
            // operator[] starts a missing entry at zero, so an account without transactions still
            // ends up with its initial balance.
            while (names.step())
                sums[names.columnInt64(0)] += names.columnDouble(3);
            return sums;
        });
        spinUntil([&] { return reading.isReady(); });
        benchmark::DoNotOptimize(reading);
    }
}

void BM_PageToFirstPaint(benchmark::State &state)
{
    Session &session = sharedSession();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        {
            // The inner scope destroys the page only after the iteration time has been set, which
            // keeps the teardown out of the figure.
            OpenPage open(session);
            if (!open.ready) {
                state.SkipWithError("the accounts list never showed");
                // SkipWithError only marks the run as failed; the loop has to be left explicitly.
                break;
            }
            state.SetIterationTime(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        // Handles what the destroyed page left queued, so that it does not fall into the next
        // iteration's time.
        QCoreApplication::processEvents();
    }
}

void BM_EditElsewhereToRepaint(benchmark::State &state)
{
    Session &session = sharedSession();
    OpenPage open(session);
    if (!open.ready) {
        state.SkipWithError("the accounts list never showed");
        return;
    }
    // Found before the clock runs: the edit alone is timed, not a read of every row.
    tl::db::Transaction t;
    // The lambda fills t from the database thread, so t may be read only once the task is ready.
    auto finding = session.database.run(
        [&t](tl::db::AppDatabase &d) { t = tl::db::TransactionStore(d).allTransactions().front(); });
    spinUntil([&] { return finding.isReady(); });
    // Kept across runs of this function: each edit must change the amount
    // the last run left, or nothing is repainted.
    static int n = 0;
    for (auto _ : state) {
        // The text is taken before the edit, since a change from it is the sign of success. The
        // edited transaction must therefore count in the balance of row 1.
        const QString shown
            = child<tl::ui::GroupedAccountsList>(open.page, "accounts-list")->rows().rows()[1].amount;
        // Yields 8, 7, 8, 7 and so on, so two successive edits always differ by 1.
        const tl::Decimal amount(7 + (++n % 2));
        const auto start = std::chrono::steady_clock::now();
        auto save = session.database.run([amount, t](tl::db::AppDatabase &d) {
            tl::db::TransactionStore store(d);
            // Account and date are passed back unchanged, so the row stays in the same account's
            // balance. With the type fixed, each edit after the first moves that balance by
            // exactly 1.
            store.updateTransaction(t.id,
                {.accountId = t.accountId,
                    .date = t.date,
                    .type = tl::TransactionType::withdrawal,
                    .amount = amount});
        });
        // A finished save is not enough: the new balance reaches the list separately, so both are
        // waited for.
        if (!spinUntil([&] {
                return save.isReady()
                    && child<tl::ui::GroupedAccountsList>(open.page, "accounts-list")->rows().rows()[1].amount
                    != shown;
            })) {
            state.SkipWithError("the edited balance was never shown");
            break;
        }
        child<tl::ui::GroupedAccountsList>(open.page, "accounts-list")->viewport()->repaint();
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}

// A new price of a security the first account holds, until its balance has
// been repainted.
void BM_PriceUpsertToRepaint(benchmark::State &state)
{
    Session &session = sharedSession();
    OpenPage open(session);
    if (!open.ready) {
        state.SkipWithError("the accounts list never showed");
        return;
    }
    // Static for the same reason as the counter in BM_EditElsewhereToRepaint: the library may call
    // this function several times over the same document.
    static int n = 0;
    for (auto _ : state) {
        const QString shown
            = child<tl::ui::GroupedAccountsList>(open.page, "accounts-list")->rows().rows()[1].amount;
        // Gives 21, 20, 21 and so on. The seeded price of the first security is 10, so the first
        // write is a change too. The first account bought 5 of it in each of 20 trades, so a step
        // of 1 is worth 100 there.
        const tl::Decimal price(20 + (++n % 2));
        const auto start = std::chrono::steady_clock::now();
        auto save = session.database.run([price](tl::db::AppDatabase &d) {
            tl::db::InvestmentPricesCompanion row;
            // Relies on the first investment added to the fresh document having id 1.
            row.investmentId = 1;
            row.date = QDate(2026, 1, 2);
            row.price = price;
            tl::db::InvestmentStore(d).upsertInvestmentPrice(row);
        });
        if (!spinUntil([&] {
                return save.isReady()
                    && child<tl::ui::GroupedAccountsList>(open.page, "accounts-list")->rows().rows()[1].amount
                    != shown;
            })) {
            state.SkipWithError(("the new price never reached the balance shown: "
                + child<tl::ui::GroupedAccountsList>(open.page, "accounts-list")
                      ->rows()
                      .rows()[1]
                      .title.toStdString()
                + " " + shown.toStdString())
                                    .c_str());
            break;
        }
        child<tl::ui::GroupedAccountsList>(open.page, "accounts-list")->viewport()->repaint();
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}

} // namespace

// Without UseManualTime the library times the whole iteration, including the wait for the database
// thread.
BENCHMARK(BM_SqlAggregateBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageToFirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond);
// The two benchmarks that change the shared document are registered last, as the library runs them
// in this order by default.
BENCHMARK(BM_EditElsewhereToRepaint)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PriceUpsertToRepaint)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    // Must be set before QApplication is constructed, which is when the platform plugin is chosen.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    sharedSessionSlot().reset();
    // main never enters exec(), so objects released with deleteLater() during the shut-down are
    // deleted only by this call, while the application still exists.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    benchmark::Shutdown();
    return 0;
}
