// The Cloud & Sync page, signed in with the open document synced, against the
// Settings page over the same state, offscreen, in interleaved rounds: each
// page built by its destination into the shown window's page stack, as the
// shell does when its rail entry is first chosen, until the screen mark
// written after its first paint (TL_SCREEN_MARKS's mark, to a file on
// tmpfs). The row is printed with its median, spread, limit and ratio.
#include "bench_document.h"
#include "cloud_fakes.h"
#include "page_bench.h"

#include "tl_core/time/clock.h"
#include "tl_design/screen_marks.h"
#include "tl_design/theme.h"
#include "tl_document/document_database.h"
#include "tl_state/app_state.h"
#include "tl_state/view_preferences.h"
#include "tl_store/database_thread.h"
#include "tl_ui_account/account_module.h"
#include "tl_ui_cloud/cloud_module.h"
#include "tl_ui_settings/settings_destination.h"

#include <QApplication>
#include <QFile>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <map>
#include <random>

namespace {

using page_bench::Samples;
using page_bench::waitFor;

constexpr int kRounds = 21;

QTemporaryDir &shm()
{
    static QTemporaryDir dir(QStringLiteral("/dev/shm/cloud_page_bench-XXXXXX"));
    return dir;
}

const QString &documentPath()
{
    static const QString path = seedDocument(shm().filePath(QStringLiteral("cloud.tldb")), 200, 50);
    return path;
}

// Signed in, the gate open, the open document bound and synced a minute ago.
struct World {
    World()
        : thread(std::make_unique<tl::db::DatabaseThread>(
            tl::db::AppDatabase::forFile(documentPath(), benchClock())))
        , database(*thread)
        , sessions(&database)
        , state(std::make_unique<tl::AppState>(tl::AppStateOverrides {.supportBase = support.path(),
              .sessions = &sessions,
              .userPreferences = &preferences,
              .identity = {.authService = &auth, .signInActions = &signIn, .secretClipboard = &clipboard},
              .sync = {.actions = &actions}}))
        , context {
              .state = [this]() -> tl::AppState & { return *state; }, .clock = benchClock(), .door = door}
    {
        (void)door.install(tl::ui::accountModule({.state = context.state, .clock = benchClock()}));
        auth.give({.userId = QStringLiteral("uid-1"), .email = QStringLiteral("ana@example.test")});
        actions.documentUid = QStringLiteral("4f1c9a7e2b");
        state->sync().remoteSwitchOpen().set(true);
        state->sync().autoSync().set({.lastSynced = benchClock().now().addSecs(-60)});
    }
    ~World() { state.reset(); }
    QTemporaryDir support;
    tl::MemoryUserPreferences preferences;
    tl::test_support::CloudAuth auth;
    tl::test_support::CloudSignInActions signIn;
    tl::test_support::CloudClipboard clipboard;
    tl::test_support::ScriptedSyncActions actions;
    std::unique_ptr<tl::db::DatabaseThread> thread;
    tl::ThreadDocumentDatabase database;
    tl::FixedSessionSource sessions;
    std::unique_ptr<tl::AppState> state;
    tl::ui::ModuleDoor door {{}};
    tl::ui::AreaContext context;
};

// The last mark's time in the marks file, if it is `name`'s.
std::optional<qint64> markOf(const QByteArray &name)
{
    QFile marks(tl::design::screen_marks::file());
    if (!marks.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QList<QByteArray> lines = marks.readAll().trimmed().split('\n');
    const QList<QByteArray> last = lines.isEmpty() ? QList<QByteArray>() : lines.last().split(' ');
    if (last.size() != 2 || last[0] != name)
        return std::nullopt;
    return last[1].toLongLong();
}

// A themed window with its page stack shown, then the destination's page
// built into it and shown until its mark is written; the milliseconds.
double openPage(const tl::ui::Destination &destination, const char *area)
{
    QFile::remove(tl::design::screen_marks::file());
    QWidget window;
    tl::design::applyTheme(window,
        tl::design::AppTheme::fromAccent(
            tl::design::themePresets().front().accent, tl::design::Brightness::light));
    auto *stack = new QStackedWidget(&window);
    (new QVBoxLayout(&window))->addWidget(stack);
    auto *blank = new QWidget(stack);
    stack->addWidget(blank);
    window.resize(1100, 760);
    window.show();
    page_bench::PaintCounter blankPaints(blank);
    if (!waitFor([&] { return blankPaints.paints > 0; }))
        return -1;
    QTest::qWait(20);
    const QByteArray name = QByteArray("destination:") + area;
    const auto start = std::chrono::steady_clock::now();
    QWidget *page = destination.page(stack);
    stack->addWidget(page);
    tl::design::screen_marks::afterPaint(*page, name);
    stack->setCurrentWidget(page);
    std::optional<qint64> painted;
    if (!waitFor([&] { return (painted = markOf(name)).has_value(); }))
        return -1;
    // The marks are the steady clock's nanoseconds.
    const qint64 started
        = std::chrono::duration_cast<std::chrono::nanoseconds>(start.time_since_epoch()).count();
    return double(*painted - started) / 1e6;
}

// Whether the page, settled, offers "Sync now" for the bound document.
bool showsSynced(const tl::ui::Destination &cloud)
{
    QWidget window;
    (new QVBoxLayout(&window))->addWidget(cloud.page(&window));
    window.show();
    return waitFor([&] {
        auto *syncNow = window.findChild<QPushButton *>(QStringLiteral("sync-now"));
        return syncNow && syncNow->isVisible();
    });
}

void BM_CloudPagePaired(benchmark::State &state)
{
    tl::design::screen_marks::setFile(shm().filePath(QStringLiteral("marks")));
    World world;
    const tl::ui::Destination cloud = tl::ui::cloudModule(world.context).destinations.front();
    const tl::ui::Destination settings = tl::ui::settingsDestination(world.context);
    if (!showsSynced(cloud)) {
        state.SkipWithError("the Cloud & Sync page does not read as signed in and synced");
        return;
    }
    std::map<std::string, Samples> samples;
    std::mt19937 random(20261219);
    for (auto _ : state) {
        std::vector<std::pair<const char *, const tl::ui::Destination *>> jobs {
            {"cloud", &cloud}, {"settings", &settings}};
        for (const auto &[name, destination] : jobs) // warm, not counted
            (void)openPage(*destination, name);
        for (int round = 0; round < kRounds; ++round) {
            std::shuffle(jobs.begin(), jobs.end(), random);
            for (const auto &[name, destination] : jobs) {
                const double ms = openPage(*destination, name);
                if (ms < 0) {
                    state.SkipWithError((std::string(name) + ": the page was never painted").c_str());
                    return;
                }
                samples[name].ms.push_back(ms);
            }
        }
    }
    const page_bench::Goal goals[] = {
        {"Cloud & Sync page, signed in and synced, until first painted / Settings'", "cloud", "settings", 1.2,
            "cloudRatio"},
    };
    page_bench::report(state, samples, goals);
}

} // namespace

BENCHMARK(BM_CloudPagePaired)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    return page_bench::runOffscreen(argc, argv);
}
