// The register of one account over a document of 100,000 transactions in 10
// accounts, with the real state, body, model and view offscreen: opening a
// 12,500-row account until its first paint against reading those rows and
// building the register alone; a one-row edit saved through the data
// services until the view has repainted; sorting; a filter after its
// debounce; painting one screenful; and the resident memory the open
// register adds. Deleting 1,000 selected rows and pasting 1,000 copied rows
// until the grid shows the result run against the same rows written raw in
// one transaction. The open's raw read and build also run on the database
// thread the page reads on, and the delete's raw writes on the one it writes
// on, so what that thread adds shows apart; the same read on a thread that
// sleeps between jobs against one whose processor is kept awake shows what
// resting alone costs on the machine of the run. No
// all-accounts register exists, so the 100,000-row edit stands on one account
// holding 100,000 rows in a document of its own. bench/ratios.py turns a JSON
// run into ratios.
#include "app_session.h"
#include "bench_document.h"
#include "tl_core/time/clock.h"
#include "tl_data_services/transaction_hydration.h"
#include "tl_data_services/transaction_save.h"
#include "tl_design/theme.h"
#include "tl_document/document_database.h"
#include "tl_document/document_database_calls.h"
#include "tl_register/register_model.h"
#include "tl_sql/connection.h"
#include "tl_state/app_state.h"
#include "tl_state/view_preferences.h"
#include "tl_store/account_store.h"
#include "tl_store/app_database.h"
#include "tl_store/category_store.h"
#include "tl_store/database_thread.h"
#include "tl_store/payee_store.h"
#include "tl_store/transaction_store.h"
#include "tl_testing/find_widget.h"
#include "tl_ui_register/register_body.h"
#include "tl_ui_register/register_operations.h"
#include "tl_ui_register/register_page.h"
#include "tl_ui_register/register_table_model.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <malloc.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <source_location>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace {
using tl::test_support::child;
using tl::test_support::childOrNull;

constexpr int kTransactions = 100'000;
constexpr int kBigAccountRows = 12'500;

// On tmpfs: the program is timed, not the disk.
QTemporaryDir &benchDir()
{
    static QTemporaryDir dir(QStringLiteral("/dev/shm/tl-register-bench-XXXXXX"));
    return dir;
}

// Account 1 holds 12,500 rows; the other nine share the rest.
const QString &documentPath()
{
    static const QString path
        = seedDocument(benchDir().filePath(QStringLiteral("register.tldb")), kTransactions, kBigAccountRows);
    return path;
}

// The stand-in for a 100,000-row register: all of them in account 1.
const QString &wholeDocumentPath()
{
    static const QString path
        = seedDocument(benchDir().filePath(QStringLiteral("whole.tldb")), kTransactions, kTransactions);
    return path;
}

// Made once a run: the 1,000,000-transaction document, and the two it is
// measured against, whose accounts hold the same rows alone.
const QString &millionDocumentPath()
{
    static const QString path = seedMillionDocument(benchDir().filePath(QStringLiteral("million.tldb")));
    return path;
}

const QString &tenThousandDocumentPath()
{
    static const QString path = seedDocument(benchDir().filePath(QStringLiteral("ten-thousand.tldb")),
        kMillionSmallAccountRows, kMillionSmallAccountRows);
    return path;
}

// The application's state over one open document, as the application builds it.
struct Session : bench::AppSession {
    explicit Session(const QString &path)
        : AppSession(path, benchClock())
    {
    }
};

// Looks after every pass of the event loop: a pass of spinUntil runs on for
// up to 5 ms while events come, and would now and then count those that
// follow the paint ending the work.
void spinPassUntil(
    const std::function<bool()> &done, const std::source_location &where = std::source_location::current())
{
    const auto giveUp = std::chrono::steady_clock::now() + kLongestBenchWait;
    while (!done()) {
        if (std::chrono::steady_clock::now() > giveUp)
            failStuckWait(where);
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

// The register page as the shell builds it, showing an account (1 unless
// told), open once the grid has first painted its rows.
struct OpenRegister {
    explicit OpenRegister(Session &session, int rows = kBigAccountRows, std::int64_t account = 1)
        : page(chosen(session, account), session.state->settings(),
            {.database = &session.state->document().database(),
                .undo = &session.state->document().undo(),
                .clock = &benchClock()},
            &session.state->lists())
        , body(*child<tl::ui::RegisterBody>(page, "registerBody"))
    {
        // Themed as the application's window is: the cells read the theme's colours.
        tl::design::applyTheme(page,
            tl::design::AppTheme::fromAccent(
                tl::design::themePresets().front().accent, tl::design::Brightness::light));
        page.resize(1200, 800);
        child<QTableView>(body, "register-grid")->viewport()->installEventFilter(&paints);
        // The rows may come at once, from a view another body keeps read.
        int paintsAtRows = -1;
        bool shown = false;
        const auto came = QObject::connect(body.model(), &QAbstractItemModel::modelReset, [&] {
            if (body.model()->rowCount() >= rows)
                paintsAtRows = paints.count;
        });
        const auto done = QObject::connect(&body, &tl::ui::RegisterBody::rowsShown, [&] { shown = true; });
        // A view read already is handed over while the page is built.
        if (body.shownView()) {
            shown = true;
            if (body.model()->rowCount() >= rows)
                paintsAtRows = paints.count;
        }
        page.show();
        if (rows > 0) {
            spinPassUntil([&] { return paintsAtRows >= 0 && paints.count > paintsAtRows; });
        } else {
            // No rows: the grid stands behind the empty message, painted once it is shown.
            spinPassUntil([&] { return shown; });
            child<QTableView>(body, "register-grid")->viewport()->repaint();
        }
        for (const auto &c : {came, done})
            QObject::disconnect(c);
    }
    // Waits until the grid has painted its rows since they last came or
    // went: the result on the screen, painted once as the application would.
    void spinUntilPainted(
        const std::function<bool()> &done, const std::source_location &where = std::source_location::current())
    {
        int paintsAtChange = -1;
        tl::ui::RegisterTableModel *model = body.model();
        const auto mark = [&] { paintsAtChange = paints.count; };
        const auto reset = QObject::connect(model, &QAbstractItemModel::modelReset, mark);
        const auto removed = QObject::connect(model, &QAbstractItemModel::rowsRemoved, mark);
        const auto inserted = QObject::connect(model, &QAbstractItemModel::rowsInserted, mark);
        spinPassUntil([&] { return done() && paintsAtChange >= 0 && paints.count > paintsAtChange; }, where);
        for (const auto &c : {reset, removed, inserted})
            QObject::disconnect(c);
    }
    struct PaintCount : QObject {
        bool eventFilter(QObject *, QEvent *e) override
        {
            if (e->type() == QEvent::Paint)
                ++count;
            return false;
        }
        int count = 0;
    } paints;
    // The account chosen as the shell chooses it, before the page is built.
    static tl::RegisterCells &chosen(Session &session, std::int64_t account)
    {
        session.state->registerView().selectedAccountId().set(account);
        return session.state->registerView();
    }
    tl::ui::RegisterPage page;
    tl::ui::RegisterBody &body;
};

// Held until main ends it, before the application goes: its database
// thread's last objects are released through the event loop.
std::unique_ptr<Session> &sharedSessionSlot()
{
    static std::unique_ptr<Session> session;
    return session;
}

Session &sharedSession()
{
    std::unique_ptr<Session> &session = sharedSessionSlot();
    if (!session)
        session = std::make_unique<Session>(documentPath());
    return *session;
}

void BM_OpenBaseline(benchmark::State &state)
{
    auto db = tl::db::AppDatabase::forFile(documentPath(), benchClock());
    for (auto _ : state) {
        tl::reg::BuildRegisterOptions options;
        for (const tl::db::Payee &p : tl::db::PayeeStore(*db).payees())
            options.payeeNames.insert(p.id, p.name);
        for (const tl::db::Category &c : tl::db::CategoryStore(*db).categories())
            options.categoryNames.insert(c.id, c.name);
        const QList<tl::db::Transaction> rows = tl::db::TransactionStore(*db).transactionsForAccount(1);
        benchmark::DoNotOptimize(tl::reg::buildRegister(tl::Decimal(1000), rows, 1, options));
    }
}

void BM_OpenToFirstPaint(benchmark::State &state)
{
    Session &session = sharedSession();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        {
            OpenRegister open(session);
            const auto end = std::chrono::steady_clock::now();
            state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        }
        QCoreApplication::processEvents();
    }
}

// A one-row edit saved through the data services until the grid has
// repainted it, ms.
double editOnce(
    Session &session, OpenRegister &open, std::int64_t id, const QString &comment, std::int64_t account = 1)
{
    tl::ui::RegisterTableModel &model = *open.body.model();
    const auto start = std::chrono::steady_clock::now();
    {
        auto save = session.database.run([id, comment, account](tl::db::AppDatabase &db) {
            const auto row = tl::db::readTransactionForEdit(db, id);
            tl::db::TransactionSaveInput input
                = tl::db::TransactionSaveInput::fromExisting(row->row, account);
            input.comment = comment;
            (void)tl::db::saveTransaction(db, input);
        });
        // Looked at only when a new list reached the grid, so the wait does not
        // compete with the work it waits for.
        bool shown = false;
        const auto done
            = QObject::connect(&open.body, &tl::ui::RegisterBody::rowsShown, [&] { shown = true; });
        spinUntil([&] {
            if (!std::exchange(shown, false))
                return false;
            const int row = model.rowOfId(id);
            return row >= 0 && model.rows().at(row).comment == comment;
        });
        QObject::disconnect(done);
        child<QTableView>(open.body, "register-grid")->viewport()->repaint();
    }
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void editToRepaint(benchmark::State &state, Session &session, int rows)
{
    OpenRegister open(session, rows);
    const std::int64_t id = open.body.model()->rows().at(rows / 2).id;
    int n = 0;
    for (auto _ : state)
        state.SetIterationTime(editOnce(session, open, id, QStringLiteral("edit %1").arg(++n)) / 1000.0);
}

void BM_EditToRepaint(benchmark::State &state)
{
    editToRepaint(state, sharedSession(), kBigAccountRows);
}

void BM_EditToRepaint100k(benchmark::State &state)
{
    Session session(wholeDocumentPath());
    editToRepaint(state, session, kTransactions);
}

double sortPageOnce(OpenRegister &open, int column);
void restoreDateOrder(Session &session, OpenRegister &open);

// A click on the column's header until the grid has painted the new order,
// as a person sorts; each click turns the order round.
void sortBy(benchmark::State &state, int column)
{
    Session &session = sharedSession();
    OpenRegister open(session);
    for (auto _ : state)
        state.SetIterationTime(sortPageOnce(open, column) / 1000.0);
    // Left sorted, the document would open sorted in the benchmarks after.
    restoreDateOrder(session, open);
}

void BM_SortByPayee(benchmark::State &state)
{
    sortBy(state, tl::ui::RegisterTableModel::payee);
}

void BM_SortByAmount(benchmark::State &state)
{
    sortBy(state, tl::ui::RegisterTableModel::withdrawal);
}

// A filter keystroke from the debounce's end (the query set as the search
// field sets it) until the grid has repainted, ms.
double filterOnce(Session &session, OpenRegister &open, std::int64_t account, const QString &text)
{
    tl::reg::RegisterQuery query;
    query.text = text;
    const auto start = std::chrono::steady_clock::now();
    session.state->registerView().query(account).set(query);
    QCoreApplication::processEvents();
    child<QTableView>(open.body, "register-grid")->viewport()->repaint();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

const QStringList &filterTexts()
{
    static const QStringList texts {
        QStringLiteral("payee 1"), QStringLiteral("payee 12"), QStringLiteral("payee 1")};
    return texts;
}

void BM_FilterKeystroke(benchmark::State &state)
{
    Session &session = sharedSession();
    OpenRegister open(session);
    int n = 0;
    for (auto _ : state)
        state.SetIterationTime(
            filterOnce(session, open, 1, filterTexts().at(n++ % filterTexts().size())) / 1000.0);
    session.state->registerView().query(1).set({});
}

void BM_PaintScreenful(benchmark::State &state)
{
    Session &session = sharedSession();
    OpenRegister open(session);
    QScrollBar *bar = child<QTableView>(open.body, "register-grid")->verticalScrollBar();
    int step = 0;
    for (auto _ : state) {
        bar->setValue((step++ * child<QTableView>(open.body, "register-grid")->viewport()->height())
            % std::max(1, bar->maximum()));
        child<QTableView>(open.body, "register-grid")->viewport()->repaint();
    }
}

constexpr int kBatchRows = 1'000;

// 1,000 uncleared rows from the middle of the open register in the grid's
// present order, so the delete asks nothing; the raw delete takes the same
// ids, so both touch the same pages of the file.
QList<std::int64_t> unclearedInView(OpenRegister &open, QItemSelection *rows = nullptr)
{
    tl::ui::RegisterTableModel &model = *open.body.model();
    QList<std::int64_t> ids;
    for (int r = model.rowCount() / 4; r < model.rowCount() && ids.size() < kBatchRows; ++r) {
        const tl::reg::RegisterRow &row = model.rows().at(r);
        if (row.isBill || row.state != tl::TransactionState::uncleared)
            continue;
        if (rows)
            rows->select(model.index(r, 0), model.index(r, tl::ui::RegisterTableModel::columnCount_ - 1));
        ids << row.id;
    }
    return ids;
}

// The same rows, selected as a user would.
QList<std::int64_t> selectUncleared(OpenRegister &open)
{
    QItemSelection rows;
    const QList<std::int64_t> ids = unclearedInView(open, &rows);
    child<QTableView>(open.body, "register-grid")
        ->selectionModel()
        ->select(rows, QItemSelectionModel::ClearAndSelect);
    return ids;
}

QList<std::int64_t> unclearedIds(tl::db::AppDatabase &db)
{
    QList<std::int64_t> ids;
    const QList<tl::db::Transaction> rows = tl::db::TransactionStore(db).transactionsForAccount(1);
    for (qsizetype i = rows.size() / 4; i < rows.size() && ids.size() < kBatchRows; ++i)
        if (rows.at(i).state == 0)
            ids << rows.at(i).id;
    return ids;
}

// Steps a prepared statement once per id, the id as ?1 and the stamp as ?2.
void stepPerRow(sqlite3_stmt *st, const QList<std::int64_t> &ids, std::int64_t stamp)
{
    for (const std::int64_t id : ids) {
        sqlite3_bind_int64(st, 1, id);
        sqlite3_bind_int64(st, 2, stamp);
        sqlite3_step(st);
        sqlite3_reset(st);
    }
}

// Runs sql once per id, in one transaction.
void rawPerRow(tl::db::AppDatabase &db, const char *sql, const QList<std::int64_t> &ids, std::int64_t stamp)
{
    sqlite3 *h = db.connection().handle();
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(h, sql, -1, &st, nullptr);
    sqlite3_exec(h, "BEGIN", nullptr, nullptr, nullptr);
    stepPerRow(st, ids, stamp);
    sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_finalize(st);
}

// Whole seconds, as the document stores its stamps.
std::int64_t stampNow()
{
    return benchClock().now().toSecsSinceEpoch();
}

// The raw delete with the look-ups a delete cannot do without: the rows'
// newest stamp, read once, that the new one must pass, and a trade's cash
// entry left alone; then one UPDATE a row, all in one transaction.
void trashRaw(tl::db::AppDatabase &db, const QList<std::int64_t> &ids)
{
    sqlite3 *h = db.connection().handle();
    QByteArray list = "[";
    for (const std::int64_t id : ids)
        list += QByteArray::number(qlonglong(id)) + ',';
    list.back() = ']';
    sqlite3_stmt *newest = nullptr;
    sqlite3_prepare_v2(h,
        "SELECT MAX(MAX(COALESCE(updated_at, 0), COALESCE(deleted_at, 0))) FROM transactions WHERE id IN "
        "(SELECT value FROM json_each(?1))",
        -1, &newest, nullptr);
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(h,
        "UPDATE transactions SET deleted_at = ?2 WHERE id = ?1 AND deleted_at IS NULL AND NOT EXISTS "
        "(SELECT 1 FROM investment_transactions WHERE linked_transaction_id = ?1 AND deleted_at IS NULL)",
        -1, &st, nullptr);
    sqlite3_exec(h, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_bind_text(newest, 1, list.constData(), int(list.size()), SQLITE_STATIC);
    sqlite3_step(newest);
    const std::int64_t stamp = std::max<std::int64_t>(stampNow(), sqlite3_column_int64(newest, 0) + 1);
    stepPerRow(st, ids, stamp);
    sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_finalize(newest);
    sqlite3_finalize(st);
}

void BM_Delete1000Baseline(benchmark::State &state)
{
    auto db = tl::db::AppDatabase::forFile(documentPath(), benchClock());
    const QList<std::int64_t> ids = unclearedIds(*db);
    for (auto _ : state) {
        trashRaw(*db, ids);
        state.PauseTiming();
        rawPerRow(
            *db, "UPDATE transactions SET deleted_at = NULL, updated_at = ?2 WHERE id = ?1", ids, stampNow());
        state.ResumeTiming();
    }
}

void BM_Delete1000Selected(benchmark::State &state)
{
    Session &session = sharedSession();
    OpenRegister open(session);
    tl::ui::RegisterTableModel &model = *open.body.model();
    for (auto _ : state) {
        const QList<std::int64_t> ids = selectUncleared(open);
        // The user saw the selection before pressing Delete.
        QCoreApplication::processEvents();
        child<QTableView>(open.body, "register-grid")->viewport()->repaint();
        const int before = model.rowCount();
        const auto start = std::chrono::steady_clock::now();
        auto deleting = open.body.operations().deleteRows();
        open.spinUntilPainted(
            [&] { return deleting.isReady() && model.rowCount() == before - int(ids.size()); });
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        auto restoring = session.database.run(
            [ids](tl::db::AppDatabase &db) { (void)tl::db::TransactionStore(db).restoreTransactions(ids); });
        spinUntil([&] { return restoring.isReady() && model.rowCount() == before; });
    }
}

double pasteRawOnce(tl::db::AppDatabase &db, const QList<std::int64_t> &ids);

void BM_Paste1000Baseline(benchmark::State &state)
{
    auto db = tl::db::AppDatabase::forFile(documentPath(), benchClock());
    const QList<std::int64_t> ids = unclearedIds(*db);
    for (auto _ : state)
        state.SetIterationTime(pasteRawOnce(*db, ids) / 1000.0);
}

void BM_Paste1000(benchmark::State &state)
{
    Session &session = sharedSession();
    OpenRegister open(session);
    tl::ui::RegisterTableModel &model = *open.body.model();
    const QList<std::int64_t> ids = selectUncleared(open);
    for (auto _ : state) {
        const QString text = QStringLiteral("copied rows");
        QGuiApplication::clipboard()->setText(text);
        session.state->registerView().clipboard().set(tl::RegisterClip {text, ids});
        QSet<std::int64_t> shown;
        for (const tl::reg::RegisterRow &r : model.rows())
            shown.insert(r.id);
        const int count = model.rowCount();
        const auto start = std::chrono::steady_clock::now();
        auto pasting = open.body.operations().pasteRows();
        open.spinUntilPainted(
            [&] { return pasting.isReady() && model.rowCount() == count + int(ids.size()); });
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        QList<std::int64_t> pasted;
        for (const tl::reg::RegisterRow &r : model.rows())
            if (!shown.contains(r.id))
                pasted << r.id;
        auto removing = session.database.run([pasted](tl::db::AppDatabase &db) {
            (void)tl::db::TransactionStore(db).trashTransactions(pasted);
        });
        spinUntil([&] { return removing.isReady() && model.rowCount() == count; });
    }
}

void BM_ResidentMemory(benchmark::State &state)
{
    for (auto _ : state) {
        QTemporaryDir empty;
        const QString emptyPath = empty.filePath(QStringLiteral("empty.tldb"));
        tl::db::AppDatabase::forFile(emptyPath, benchClock())->ensureSeeded();
        long before = 0;
        long after = 0;
        {
            Session emptySession(emptyPath);
            before = residentKiB();
        }
        {
            Session session(documentPath());
            OpenRegister open(session);
            after = residentKiB();
        }
        state.counters["added_MiB"] = double(after - before) / 1024.0;
    }
}

// ---- the paired rounds -------------------------------------------------------
// Each work of the page against its baseline, the pairs and their two sides in
// a fresh random order each round, so the load of a shared machine falls on
// both alike; the medians and their coefficients of variation are reported.

constexpr int kRounds = 9;

struct Samples {
    std::vector<double> ms;
    [[nodiscard]] double median() const
    {
        std::vector<double> v = ms;
        std::sort(v.begin(), v.end());
        return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    }
    // Standard deviation over the mean.
    [[nodiscard]] double cv() const
    {
        if (ms.size() < 2)
            return 0;
        const double mean = std::accumulate(ms.begin(), ms.end(), 0.0) / double(ms.size());
        double sq = 0;
        for (const double x : ms)
            sq += (x - mean) * (x - mean);
        return mean > 0 ? std::sqrt(sq / double(ms.size() - 1)) / mean : 0;
    }
};

double millisSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Waits for the first paint of the grid after the model next changes: the
// result as the screen shows it, painted by the event loop as it would be.
struct PaintAfterChange {
    explicit PaintAfterChange(OpenRegister &open)
        : m_open(open)
    {
        QAbstractItemModel *model = open.body.model();
        const auto mark = [this] { m_paintsAtChange = m_open.paints.count; };
        m_connections = {QObject::connect(model, &QAbstractItemModel::modelReset, mark),
            QObject::connect(model, &QAbstractItemModel::rowsRemoved, mark),
            QObject::connect(model, &QAbstractItemModel::rowsInserted, mark),
            QObject::connect(model, &QAbstractItemModel::layoutChanged, mark),
            QObject::connect(model, &QAbstractItemModel::dataChanged, mark)};
    }
    ~PaintAfterChange()
    {
        for (const auto &c : m_connections)
            QObject::disconnect(c);
    }
    [[nodiscard]] bool painted() const { return m_paintsAtChange >= 0 && m_open.paints.count > m_paintsAtChange; }
    void wait(
        const std::function<bool()> &done, const std::source_location &where = std::source_location::current())
    {
        spinPassUntil([&] { return done() && painted(); }, where);
    }
    OpenRegister &m_open;
    int m_paintsAtChange = -1;
    std::vector<QMetaObject::Connection> m_connections;
};

// The register sorted by an index of the same keys the page sorts by: the
// amount, then the day and the id, as the page's order has it.
double sortIndexOnce(const tl::reg::ShownRows &rows, bool ascending)
{
    const auto start = std::chrono::steady_clock::now();
    struct Key {
        const tl::CompactDecimal *amount; // as the rows hold it
        QDate date;
        std::int64_t id;
    };
    std::vector<Key> keys;
    keys.reserve(std::size_t(rows.size()));
    for (const tl::reg::RegisterRow &row : rows)
        keys.push_back({&row.withdrawal, row.date, row.id});
    std::vector<int> order(keys.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](int a, int b) {
        const Key &x = keys[std::size_t(a)];
        const Key &y = keys[std::size_t(b)];
        if (const auto c = *x.amount <=> *y.amount; c != 0)
            return c < 0;
        return x.date != y.date ? x.date < y.date : x.id < y.id;
    });
    if (!ascending)
        std::reverse(order.begin(), order.end());
    benchmark::DoNotOptimize(order.data());
    return millisSince(start);
}

// A click on the withdrawal column's header, until the grid has painted the
// new order; each click turns the order round.
double sortPageOnce(OpenRegister &open, int column)
{
    QHeaderView *header = child<QTableView>(open.body, "register-grid")->horizontalHeader();
    const QPoint at(
        header->sectionViewportPosition(column) + header->sectionSize(column) / 2, header->height() / 2);
    // A click anywhere else would sort nothing, and the wait below would time that.
    if (header->logicalIndexAt(at) != column || !header->viewport()->rect().contains(at))
        qFatal("The click meant for column %d would land on column %d", column, header->logicalIndexAt(at));
    PaintAfterChange painted(open);
    const auto start = std::chrono::steady_clock::now();
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
    painted.wait([] { return true; });
    return millisSince(start);
}

// The sort the grid shows, as its header marks it.
tl::reg::RegisterSort shownSort(OpenRegister &open)
{
    const QHeaderView *header = child<QTableView>(open.body, "register-grid")->horizontalHeader();
    return {tl::ui::RegisterTableModel::idOf(header->sortIndicatorSection()),
        header->sortIndicatorOrder() == Qt::AscendingOrder};
}

// The date order back, untimed, after a sort round: the document keeps the
// sort it stored, and every other work, another session's open too, would
// run sorted while its baseline reads in date order.
void restoreDateOrder(Session &session, OpenRegister &open)
{
    auto &sort = session.state->registerView().sort();
    // A clicked sort is stored once painted or a little later, and until then
    // wins over a new one: a reset that came before that store is undone by
    // it, and goes again. Nothing tells the store apart from an older stored
    // sort equal to it, so the reset never waits for one.
    for (int attempt = 0; !shownSort(open).isChronological(); ++attempt) {
        if (attempt == 3)
            qFatal("The register's date order did not come back after %d resets", attempt);
        PaintAfterChange painted(open);
        auto reset = sort.set({});
        spinPassUntil([&] {
            if (!reset.isReady())
                return false;
            const tl::reg::RegisterSort *stored = sort.value().dataOrNull();
            const bool undone = stored && !stored->isChronological();
            return undone || (painted.painted() && shownSort(open).isChronological());
        });
    }
}

double deleteRawOnce(tl::db::AppDatabase &db, const QList<std::int64_t> &ids)
{
    const auto start = std::chrono::steady_clock::now();
    trashRaw(db, ids);
    const double ms = millisSince(start);
    rawPerRow(
        db, "UPDATE transactions SET deleted_at = NULL, updated_at = ?2 WHERE id = ?1", ids, stampNow());
    return ms;
}

double deletePageOnce(Session &session, OpenRegister &open)
{
    tl::ui::RegisterTableModel &model = *open.body.model();
    const QList<std::int64_t> ids = selectUncleared(open);
    QCoreApplication::processEvents();
    child<QTableView>(open.body, "register-grid")->viewport()->repaint();
    const int before = model.rowCount();
    PaintAfterChange painted(open);
    const auto start = std::chrono::steady_clock::now();
    auto deleting = open.body.operations().deleteRows();
    painted.wait([&] { return deleting.isReady() && model.rowCount() == before - int(ids.size()); });
    const double ms = millisSince(start);
    auto restoring = session.database.run(
        [ids](tl::db::AppDatabase &db) { (void)tl::db::TransactionStore(db).restoreTransactions(ids); });
    spinUntil([&] { return restoring.isReady() && model.rowCount() == before; });
    return ms;
}

double pasteRawOnce(tl::db::AppDatabase &db, const QList<std::int64_t> &ids)
{
    sqlite3 *h = db.connection().handle();
    const auto single = [h](const char *sql) {
        sqlite3_stmt *st = nullptr;
        sqlite3_prepare_v2(h, sql, -1, &st, nullptr);
        sqlite3_step(st);
        const std::int64_t v = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
        return v;
    };
    const std::int64_t last = single("SELECT MAX(id) FROM transactions");
    const auto start = std::chrono::steady_clock::now();
    sqlite3_stmt *row = nullptr;
    sqlite3_stmt *lines = nullptr;
    sqlite3_stmt *tags = nullptr;
    sqlite3_prepare_v2(h,
        "INSERT INTO transactions (account_id, date, type, amount, payee_id, category_id, comment, number, "
        "state, transfer_account_id, transfer_amount, transfer_state, transfer_number, uid, updated_at) "
        "SELECT CASE WHEN type = 3 AND transfer_account_id IS NOT NULL THEN account_id ELSE ?3 END, date, "
        "type, amount, payee_id, category_id, comment, number, CASE state WHEN 2 THEN 1 ELSE state END, "
        "transfer_account_id, transfer_amount, "
        "CASE WHEN type = 3 THEN CASE transfer_state WHEN 2 THEN 1 ELSE transfer_state END END, "
        "CASE WHEN type = 3 THEN transfer_number END, lower(hex(randomblob(16))), ?2 "
        "FROM transactions WHERE id = ?1 AND deleted_at IS NULL AND NOT EXISTS (SELECT 1 FROM "
        "investment_transactions WHERE linked_transaction_id = ?1 AND deleted_at IS NULL)",
        -1, &row, nullptr);
    sqlite3_prepare_v2(h,
        "INSERT INTO transaction_splits (transaction_id, category_id, transfer_account_id, amount, comment, "
        "uid, "
        "updated_at) SELECT ?2, category_id, transfer_account_id, amount, comment, "
        "lower(hex(randomblob(16))), ?3 "
        "FROM transaction_splits WHERE transaction_id = ?1",
        -1, &lines, nullptr);
    sqlite3_prepare_v2(h,
        "INSERT INTO transaction_tags (transaction_id, tag_id, uid, updated_at) SELECT ?2, tag_id, "
        "lower(hex(randomblob(16))), ?3 FROM transaction_tags WHERE transaction_id = ?1",
        -1, &tags, nullptr);
    const std::int64_t stamp = stampNow();
    sqlite3_exec(h, "BEGIN", nullptr, nullptr, nullptr);
    for (const std::int64_t id : ids) {
        sqlite3_bind_int64(row, 1, id);
        sqlite3_bind_int64(row, 2, stamp);
        sqlite3_bind_int64(row, 3, 1); // pasted into account 1, where they were copied
        sqlite3_step(row);
        sqlite3_reset(row);
        if (sqlite3_changes(h) == 0)
            continue; // gone or a trade's cash entry: not copied
        const std::int64_t copy = sqlite3_last_insert_rowid(h);
        for (sqlite3_stmt *child : {lines, tags}) {
            sqlite3_bind_int64(child, 1, id);
            sqlite3_bind_int64(child, 2, copy);
            sqlite3_bind_int64(child, 3, stamp);
            sqlite3_step(child);
            sqlite3_reset(child);
        }
    }
    sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr);
    for (sqlite3_stmt *st : {row, lines, tags})
        sqlite3_finalize(st);
    const double ms = millisSince(start);
    const std::string cleanup = "DELETE FROM transactions WHERE id > " + std::to_string(last);
    sqlite3_exec(h, cleanup.c_str(), nullptr, nullptr, nullptr);
    return ms;
}

double pastePageOnce(Session &session, OpenRegister &open)
{
    tl::ui::RegisterTableModel &model = *open.body.model();
    const QList<std::int64_t> ids = selectUncleared(open);
    const QString text = QStringLiteral("copied rows");
    QGuiApplication::clipboard()->setText(text);
    session.state->registerView().clipboard().set(tl::RegisterClip {text, ids});
    QSet<std::int64_t> shown;
    for (const tl::reg::RegisterRow &r : model.rows())
        shown.insert(r.id);
    const int count = model.rowCount();
    PaintAfterChange painted(open);
    const auto start = std::chrono::steady_clock::now();
    auto pasting = open.body.operations().pasteRows();
    painted.wait([&] { return pasting.isReady() && model.rowCount() == count + int(ids.size()); });
    const double ms = millisSince(start);
    QList<std::int64_t> pasted;
    for (const tl::reg::RegisterRow &r : model.rows())
        if (!shown.contains(r.id))
            pasted << r.id;
    auto removing = session.database.run(
        [pasted](tl::db::AppDatabase &db) { (void)tl::db::TransactionStore(db).trashTransactions(pasted); });
    spinUntil([&] { return removing.isReady() && model.rowCount() == count; });
    return ms;
}

double openRawOnce(tl::db::AppDatabase &db)
{
    const auto start = std::chrono::steady_clock::now();
    tl::reg::BuildRegisterOptions options;
    for (const tl::db::Payee &p : tl::db::PayeeStore(db).payees())
        options.payeeNames.insert(p.id, p.name);
    for (const tl::db::Category &c : tl::db::CategoryStore(db).categories())
        options.categoryNames.insert(c.id, c.name);
    const QList<tl::db::Transaction> rows = tl::db::TransactionStore(db).transactionsForAccount(1);
    benchmark::DoNotOptimize(tl::reg::buildRegister(tl::Decimal(1000), rows, 1, options));
    return millisSince(start);
}

// The same raw read and build on the database thread the page reads on, in
// the session the page opens in: what that thread and its connection add,
// apart from the page's own work.
double openRawOnThreadOnce(Session &session)
{
    auto ms = std::make_shared<double>(0);
    auto reading = session.database.run([ms](tl::db::AppDatabase &db) { *ms = openRawOnce(db); });
    spinUntil([&] { return reading.isReady(); });
    return *ms;
}

double openPageOnce(Session &session)
{
    const auto start = std::chrono::steady_clock::now();
    double ms = 0;
    {
        OpenRegister open(session);
        ms = millisSince(start);
    }
    QCoreApplication::processEvents();
    return ms;
}

using PairedJob = std::pair<const char *, std::function<double()>>;

// One untimed pass of each job first (caches and the sort's preference row
// warm), then the rounds, each in a fresh random order.
void runRounds(std::vector<PairedJob> &jobs, std::map<std::string, Samples> &samples, std::mt19937 &random)
{
    for (auto &[name, run] : jobs)
        (void)run();
    for (int round = 0; round < kRounds; ++round) {
        std::shuffle(jobs.begin(), jobs.end(), random);
        for (auto &[name, run] : jobs)
            samples[name].ms.push_back(run());
    }
}

// Each job's median and variation as counters, and each named ratio of two
// jobs' medians.
void reportRounds(benchmark::State &state, std::map<std::string, Samples> &samples,
    std::initializer_list<std::tuple<const char *, const char *, const char *>> ratios)
{
    double total = 0;
    for (const auto &[name, s] : samples) {
        state.counters[name + "Ms"] = s.median();
        state.counters[name + "Cv"] = s.cv();
        total += s.median();
    }
    for (const auto &[counter, a, b] : ratios)
        state.counters[counter] = samples[a].median() / samples[b].median();
    state.SetIterationTime(total / 1000.0);
}

void BM_RegisterPaired(benchmark::State &state)
{
    Session &session = sharedSession();
    // The opens in a session of their own: in the shared one the open grid
    // keeps the view read, and a second body would be handed it at once.
    Session opens(documentPath());
    auto raw = tl::db::AppDatabase::forFile(documentPath(), benchClock());
    const QList<std::int64_t> ids = unclearedIds(*raw);
    std::map<std::string, Samples> samples;
    std::mt19937 random(20261217);
    for (auto _ : state) {
        OpenRegister open(session);
        bool ascending = true;
        std::vector<PairedJob> jobs {
            {"sortPage",
                [&] {
                    const double ms = sortPageOnce(open, tl::ui::RegisterTableModel::withdrawal);
                    restoreDateOrder(session, open);
                    return ms;
                }},
            {"sortIndex", [&] { return sortIndexOnce(open.body.model()->rows(), ascending = !ascending); }},
            {"deletePage", [&] { return deletePageOnce(session, open); }},
            {"deleteRaw", [&] { return deleteRawOnce(*raw, unclearedInView(open)); }},
            {"pastePage", [&] { return pastePageOnce(session, open); }},
            {"pasteRaw", [&] { return pasteRawOnce(*raw, ids); }},
            {"openPage", [&] { return openPageOnce(opens); }},
            {"openRaw", [&] { return openRawOnce(*raw); }},
        };
        runRounds(jobs, samples, random);
        auto reset = session.state->registerView().sort().set({});
        spinUntil([&] { return reset.isReady(); });
    }
    reportRounds(state, samples,
        {{"sortRatio", "sortPage", "sortIndex"}, {"deleteRatio", "deletePage", "deleteRaw"},
            {"pasteRatio", "pastePage", "pasteRaw"}, {"openRatio", "openPage", "openRaw"}});
}

// The open against the raw read and build on the bench's thread and on the
// page's database thread, in rounds of their own: more work on that thread
// among the rounds above changes what their baselines measure.
void BM_OpenThreadPaired(benchmark::State &state)
{
    Session opens(documentPath());
    auto raw = tl::db::AppDatabase::forFile(documentPath(), benchClock());
    std::map<std::string, Samples> samples;
    std::mt19937 random(20261219);
    for (auto _ : state) {
        std::vector<PairedJob> jobs {
            {"openPage", [&] { return openPageOnce(opens); }},
            {"openRaw", [&] { return openRawOnce(*raw); }},
            {"openRawOnThread", [&] { return openRawOnThreadOnce(opens); }},
        };
        runRounds(jobs, samples, random);
    }
    reportRounds(state, samples,
        {{"openRatio", "openPage", "openRaw"}, {"threadRatio", "openRawOnThread", "openRaw"},
            {"openOverThreadRatio", "openPage", "openRawOnThread"}});
}

// The same 1,000 raw UPDATEs on the page's database thread, in the session
// whose grid shows the account; the grid has shown the write and its undo
// before the next round.
double deleteRawOnThreadOnce(Session &session, OpenRegister &open, const QList<std::int64_t> &ids)
{
    auto ms = std::make_shared<double>(0);
    auto writing = session.database.run([ms, ids](tl::db::AppDatabase &db) { *ms = deleteRawOnce(db, ids); });
    spinUntil([&] { return writing.isReady(); });
    // Queued behind the reruns the write scheduled on that thread.
    auto settled = session.database.run([](tl::db::AppDatabase &) {});
    spinUntil([&] { return settled.isReady(); });
    QCoreApplication::processEvents();
    child<QTableView>(open.body, "register-grid")->viewport()->repaint();
    return *ms;
}

// A processor kept from going idle by a spinner at idle priority, which
// gives way to any other work on it; the bench's thread stays off it.
class AwakeProcessor {
public:
    AwakeProcessor()
    {
        CPU_ZERO(&m_before);
        sched_getaffinity(0, sizeof m_before, &m_before);
        for (int cpu = CPU_SETSIZE - 1; cpu >= 0 && m_cpu < 0; --cpu)
            if (CPU_ISSET(cpu, &m_before) && CPU_COUNT(&m_before) > 1)
                m_cpu = cpu;
        if (m_cpu < 0)
            return;
        cpu_set_t rest = m_before;
        CPU_CLR(m_cpu, &rest);
        sched_setaffinity(0, sizeof rest, &rest);
        m_spinner = std::thread([this] {
            joinHere();
            const sched_param none {};
            sched_setscheduler(0, SCHED_IDLE, &none);
            while (!m_stop.load(std::memory_order_relaxed)) { }
        });
    }
    ~AwakeProcessor()
    {
        if (m_cpu < 0)
            return;
        m_stop = true;
        m_spinner.join();
        sched_setaffinity(0, sizeof m_before, &m_before);
    }
    AwakeProcessor(const AwakeProcessor &) = delete;
    AwakeProcessor &operator=(const AwakeProcessor &) = delete;
    // Moves the calling thread onto the processor.
    void joinHere() const
    {
        if (m_cpu < 0)
            return;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(m_cpu, &one);
        sched_setaffinity(0, sizeof one, &one);
    }

private:
    cpu_set_t m_before;
    int m_cpu = -1;
    std::atomic<bool> m_stop {false};
    std::thread m_spinner;
};

// The raw read and build on a database thread of its own, with nothing of
// the application over it.
double openRawOnBareThreadOnce(tl::ThreadDocumentDatabase &database)
{
    auto ms = std::make_shared<double>(0);
    auto reading = database.run([ms](tl::db::AppDatabase &db) { *ms = openRawOnce(db); });
    spinUntil([&] { return reading.isReady(); });
    return *ms;
}

// What the page's database thread adds to the work it runs, apart from the
// page: the delete's raw UPDATEs there against the bench's thread, beside
// the page's delete; and the same raw read and build on two threads of
// their own, one that sleeps between jobs as the page's does and one whose
// processor is kept awake as the bench's busy waits keep its own. The two
// differ only in how long their processor rested.
void BM_DatabaseThreadPaired(benchmark::State &state)
{
    Session session(documentPath());
    auto raw = tl::db::AppDatabase::forFile(documentPath(), benchClock());
    const AwakeProcessor awake;
    tl::db::DatabaseThread asleepThread(tl::db::AppDatabase::forFile(documentPath(), benchClock()));
    tl::ThreadDocumentDatabase asleep(asleepThread);
    tl::db::DatabaseThread awakeThread(tl::db::AppDatabase::forFile(documentPath(), benchClock()));
    tl::ThreadDocumentDatabase kept(awakeThread);
    auto pinning = kept.run([&awake](tl::db::AppDatabase &) { awake.joinHere(); });
    spinUntil([&] { return pinning.isReady(); });
    std::map<std::string, Samples> samples;
    std::mt19937 random(20261220);
    for (auto _ : state) {
        OpenRegister open(session);
        std::vector<PairedJob> jobs {
            {"deletePage", [&] { return deletePageOnce(session, open); }},
            {"deleteRaw", [&] { return deleteRawOnce(*raw, unclearedInView(open)); }},
            {"deleteRawOnThread",
                [&] { return deleteRawOnThreadOnce(session, open, unclearedInView(open)); }},
            {"openRawAsleep", [&] { return openRawOnBareThreadOnce(asleep); }},
            {"openRawAwake", [&] { return openRawOnBareThreadOnce(kept); }},
        };
        runRounds(jobs, samples, random);
    }
    reportRounds(state, samples,
        {{"deleteThreadRatio", "deleteRawOnThread", "deleteRaw"},
            {"deleteOverThreadRatio", "deletePage", "deleteRawOnThread"},
            {"asleepRatio", "openRawAsleep", "openRawAwake"}});
}

// Heap bytes in use over every arena, the database thread's too.
std::size_t heapInUse()
{
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

// A document whose account 1 has no rows, so the same page can stand shown
// and painted over it.
QString emptyAccountDocument(const QTemporaryDir &dir)
{
    const QString path = dir.filePath(QStringLiteral("empty.tldb"));
    auto db = tl::db::AppDatabase::forFile(path, benchClock());
    db->ensureSeeded();
    (void)tl::db::AccountStore(*db).addAccount(tl::Decimal(1000), QStringLiteral("Account 1"), {});
    return path;
}

// The resident memory an open register adds after a sort, a filter and an
// edit, against the same rows held as the smallest row the grid can paint
// from (its texts shared as the register shares them), in one process.
void BM_ResidentMemoryPaired(benchmark::State &state)
{
    for (auto _ : state) {
        QTemporaryDir empty;
        const QString emptyPath = emptyAccountDocument(empty);
        long before = 0;
        long after = 0;
        long minimal = 0;
        {
            // The smallest rows, made from the same read; only what they add is counted.
            struct MinimalRow {
                std::int64_t id;
                QDate date;
                std::int64_t withdrawalCents;
                std::int64_t depositCents;
                std::int64_t balanceCents;
                QString payee;
                QString category;
                QString comment;
                std::int8_t state;
            };
            auto db = tl::db::AppDatabase::forFile(documentPath(), benchClock());
            QHash<std::int64_t, QString> payees;
            for (const tl::db::Payee &p : tl::db::PayeeStore(*db).payees())
                payees.insert(p.id, p.name);
            QHash<std::int64_t, QString> categories;
            for (const tl::db::Category &c : tl::db::CategoryStore(*db).categories())
                categories.insert(c.id, c.name);
            QList<tl::db::Transaction> read = tl::db::TransactionStore(*db).transactionsForAccount(1);
            db.reset();
            // Counted as heap bytes in use: the freed read leaves room the rows would reuse unseen.
            const std::size_t start = heapInUse();
            std::vector<MinimalRow> rows;
            rows.reserve(std::size_t(read.size()));
            std::int64_t balance = 0;
            for (const tl::db::Transaction &t : std::as_const(read)) {
                const std::int64_t cents = (t.amount.abs() * tl::Decimal(100)).toInt64().value_or(0);
                const bool deposit
                    = tl::fromCode<tl::TransactionType>(int(t.type)) == tl::TransactionType::deposit;
                balance += deposit ? cents : -cents;
                rows.push_back({t.id, t.date, deposit ? 0 : cents, deposit ? cents : 0, balance,
                    t.payeeId ? payees.value(*t.payeeId) : QString(),
                    t.categoryId ? categories.value(*t.categoryId) : QString(),
                    // A comment of its own: the read that shares it now is not counted.
                    t.comment.isEmpty() ? QString() : QString(t.comment.constData(), t.comment.size()),
                    std::int8_t(t.state)});
            }
            minimal = long((heapInUse() - start) / 1024);
            benchmark::DoNotOptimize(rows.data());
        }
        // Heap bytes in use at the reading of `before`.
        std::size_t heapBefore = 0;
        {
            // What the register adds is measured from the same window shown
            // and painted without rows: the window, its code and its fonts
            // are the application's at rest, not the register's.
            Session emptySession(emptyPath);
            OpenRegister emptyOpen(emptySession, 0);
            QTest::qWait(200);
            child<QTableView>(emptyOpen.body, "register-grid")->viewport()->repaint();
            // What the benchmarks before this one freed goes back first, so
            // the register cannot hide in it: every page it takes counts.
            malloc_trim(0);
            before = residentKiB();
            heapBefore = heapInUse();
        }
        malloc_trim(0);
        // Resident memory hides what the process freed before and the
        // register reuses, so the bytes it holds are counted as well.
        std::size_t heapAfter = 0;
        {
            Session session(documentPath());
            OpenRegister open(session);
            // A sort, a filter and an edit, each shown.
            auto sorting = session.state->registerView().sort().set({QStringLiteral("withdrawal"), true});
            spinUntil([&] { return sorting.isReady(); });
            tl::reg::RegisterQuery query;
            query.text = QStringLiteral("payee 1");
            session.state->registerView().query(1).set(query);
            QCoreApplication::processEvents();
            session.state->registerView().query(1).set({});
            QCoreApplication::processEvents();
            const std::int64_t id = open.body.model()->rows().at(100).id;
            auto save = session.database.run([id](tl::db::AppDatabase &db) {
                const auto row = tl::db::readTransactionForEdit(db, id);
                tl::db::TransactionSaveInput input = tl::db::TransactionSaveInput::fromExisting(row->row, 1);
                input.comment = QStringLiteral("edited");
                (void)tl::db::saveTransaction(db, input);
            });
            spinUntil([&] {
                const int row = open.body.model()->rowOfId(id);
                return save.isReady() && row >= 0
                    && open.body.model()->rows().at(row).comment == QStringLiteral("edited");
            });
            child<QTableView>(open.body, "register-grid")->viewport()->repaint();
            after = residentKiB();
            heapAfter = heapInUse();
            auto reset = session.state->registerView().sort().set({});
            spinUntil([&] { return reset.isReady(); });
        }
        // As the resident figure: from the session over the empty document,
        // with what it made that outlives it (caches of the process) on both
        // sides, not taken off once more.
        const double heldKiB = (double(heapAfter) - double(heapBefore)) / 1024.0;
        state.counters["added_MiB"] = double(after - before) / 1024.0;
        state.counters["held_MiB"] = heldKiB / 1024.0;
        state.counters["minimal_MiB"] = double(minimal) / 1024.0;
        state.counters["ratio"] = minimal > 0 ? double(after - before) / double(minimal) : 0;
        state.counters["heldRatio"] = minimal > 0 ? heldKiB / double(minimal) : 0;
    }
}

// ---- the 1,000,000-transaction document --------------------------------------
// The same registers in a document ten and a hundred times larger: a
// 10,000-row account opened against the same in a 10,000-transaction
// document, and a one-row edit, a sort by amount and a filter keystroke in a
// 100,000-row account against the same in a 100,000-transaction one, each
// pair's sides in a fresh random order each round.

void BM_MillionPaired(benchmark::State &state)
{
    constexpr std::int64_t small = 1;
    constexpr std::int64_t large = 2;
    Session millionOpens(millionDocumentPath());
    Session tenThousandOpens(tenThousandDocumentPath());
    Session millionRows(millionDocumentPath());
    Session hundredThousandRows(wholeDocumentPath());
    std::map<std::string, Samples> samples;
    std::mt19937 random(20261218);
    for (auto _ : state) {
        OpenRegister inMillion(millionRows, kMillionLargeAccountRows, large);
        OpenRegister inHundredThousand(hundredThousandRows, kTransactions, 1);
        const std::int64_t editedInMillion
            = inMillion.body.model()->rows().at(kMillionLargeAccountRows / 2).id;
        const std::int64_t editedInHundredThousand
            = inHundredThousand.body.model()->rows().at(kTransactions / 2).id;
        int edits = 0;
        int filters = 0;
        const auto openOnce = [](Session &session, std::int64_t account) {
            const auto start = std::chrono::steady_clock::now();
            double ms = 0;
            {
                OpenRegister open(session, kMillionSmallAccountRows, account);
                ms = millisSince(start);
            }
            QCoreApplication::processEvents();
            return ms;
        };
        std::vector<PairedJob> jobs {
            {"openMillion", [&] { return openOnce(millionOpens, small); }},
            {"openTenThousand", [&] { return openOnce(tenThousandOpens, 1); }},
            {"editMillion",
                [&] {
                    return editOnce(millionRows, inMillion, editedInMillion,
                        QStringLiteral("edit %1").arg(++edits), large);
                }},
            {"editHundredThousand",
                [&] {
                    return editOnce(hundredThousandRows, inHundredThousand, editedInHundredThousand,
                        QStringLiteral("edit %1").arg(++edits));
                }},
            {"sortMillion", [&] { return sortPageOnce(inMillion, tl::ui::RegisterTableModel::withdrawal); }},
            {"sortHundredThousand",
                [&] { return sortPageOnce(inHundredThousand, tl::ui::RegisterTableModel::withdrawal); }},
            // Each keystroke from the whole list, which the other works need
            // shown: the filter goes again untimed.
            {"filterMillion",
                [&] {
                    const double ms
                        = filterOnce(millionRows, inMillion, large, filterTexts().at(filters++ % 2));
                    (void)filterOnce(millionRows, inMillion, large, QString());
                    return ms;
                }},
            {"filterHundredThousand",
                [&] {
                    const double ms = filterOnce(
                        hundredThousandRows, inHundredThousand, 1, filterTexts().at(filters++ % 2));
                    (void)filterOnce(hundredThousandRows, inHundredThousand, 1, QString());
                    return ms;
                }},
        };
        runRounds(jobs, samples, random);
        for (Session *session : {&millionRows, &hundredThousandRows}) {
            auto reset = session->state->registerView().sort().set({});
            spinUntil([&] { return reset.isReady(); });
        }
        millionRows.state->registerView().query(large).set({});
        hundredThousandRows.state->registerView().query(1).set({});
    }
    reportRounds(state, samples,
        {{"openRatio", "openMillion", "openTenThousand"}, {"editRatio", "editMillion", "editHundredThousand"},
            {"sortRatio", "sortMillion", "sortHundredThousand"},
            {"filterRatio", "filterMillion", "filterHundredThousand"}});
}

// The resident memory a 10,000-row register adds in the 1,000,000-transaction
// document: from the same window shown and painted over an empty account, as
// the resident memory of the register above. What the process freed before
// each figure goes back first, so reused memory hides nothing.
void BM_MillionResidentMemory(benchmark::State &state)
{
    (void)millionDocumentPath();
    for (auto _ : state) {
        QTemporaryDir empty(QStringLiteral("/dev/shm/tl-register-empty-XXXXXX"));
        const QString emptyPath = emptyAccountDocument(empty);
        long before = 0;
        long after = 0;
        {
            Session emptySession(emptyPath);
            OpenRegister emptyOpen(emptySession, 0);
            QTest::qWait(200);
            child<QTableView>(emptyOpen.body, "register-grid")->viewport()->repaint();
            malloc_trim(0);
            before = residentKiB();
        }
        malloc_trim(0);
        {
            Session session(millionDocumentPath());
            OpenRegister open(session, kMillionSmallAccountRows, 1);
            QTest::qWait(200);
            child<QTableView>(open.body, "register-grid")->viewport()->repaint();
            after = residentKiB();
        }
        state.counters["added_MiB"] = double(after - before) / 1024.0;
    }
}

} // namespace

BENCHMARK(BM_OpenBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenToFirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EditToRepaint)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EditToRepaint100k)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortByPayee)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortByAmount)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterKeystroke)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaintScreenful)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Delete1000Baseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Delete1000Selected)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Paste1000Baseline)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Paste1000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResidentMemory)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RegisterPaired)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResidentMemoryPaired)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MillionPaired)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MillionResidentMemory)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenThreadPaired)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DatabaseThreadPaired)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    sharedSessionSlot().reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    benchmark::Shutdown();
    return 0;
}
