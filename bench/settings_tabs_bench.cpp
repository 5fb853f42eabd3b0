// The settings page over a small document, signed in, with the real state
// and page offscreen, in interleaved rounds: a page opened on another tab,
// then switched to the Account tab until its first paint, against the same
// switch to the Appearance tab. The row is printed with its median, spread,
// limit and ratio to the limit.
#include "bench_document.h"
#include "page_bench.h"

#include "tl_core/time/clock.h"
#include "tl_design/theme.h"
#include "tl_document/document_database.h"
#include "tl_state/app_state.h"
#include "tl_state/areas/navigation_cells.h"
#include "tl_state/view_preferences.h"
#include "tl_store/database_thread.h"
#include "tl_ui_account/account_module.h"
#include "tl_ui_settings/settings_page.h"

#include <QApplication>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <benchmark/benchmark.h>

#include <map>
#include <random>

namespace {

using page_bench::millisSince;
using page_bench::Samples;
using page_bench::waitFor;
using tl::SettingsTab;

constexpr int kRounds = 21;

// Signed in from the start, as after an earlier run.
class SignedIn final : public tl::AuthService {
public:
    std::unique_ptr<tl::Subscription> watchSessions(
        std::function<void(tl::AsyncValue<tl::AuthSession>)> deliver) override
    {
        deliver(tl::AsyncValue<tl::AuthSession>::data(current()));
        return std::make_unique<tl::Subscription>();
    }
    [[nodiscard]] tl::AuthSession current() const override
    {
        return {.userId = QStringLiteral("uid-1"), .email = QStringLiteral("ana@example.test")};
    }
    QCoro::Task<std::optional<QString>> forceFreshIdToken() override { co_return std::nullopt; }
};

const QString &documentPath()
{
    static QTemporaryDir dir(QStringLiteral("/dev/shm/settings_tabs_bench-XXXXXX"));
    static const QString path = seedDocument(dir.filePath(QStringLiteral("settings.tldb")), 200, 50);
    return path;
}

// Whether a widget at or under `root` was painted since the last reset.
class SubtreePaints final : public QObject {
public:
    explicit SubtreePaints(QWidget *root)
        : m_root(root)
    {
        qApp->installEventFilter(this);
    }
    bool painted = false;

protected:
    bool eventFilter(QObject *object, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            if (auto *widget = qobject_cast<QWidget *>(object);
                widget && (widget == m_root || m_root->isAncestorOf(widget)))
                painted = true;
        return false;
    }

private:
    QWidget *m_root;
};

struct World {
    World()
        : thread(std::make_unique<tl::db::DatabaseThread>(
            tl::db::AppDatabase::forFile(documentPath(), benchClock())))
        , database(*thread)
        , sessions(&database)
        , state(std::make_unique<tl::AppState>(tl::AppStateOverrides {.supportBase = support.path(),
              .sessions = &sessions,
              .userPreferences = &preferences,
              .identity = {.authService = &auth}}))
    {
        (void)door.install(tl::ui::accountModule(
            {.state = [this]() -> tl::AppState & { return *state; }, .clock = benchClock()}));
    }
    ~World() { state.reset(); }
    QTemporaryDir support;
    tl::MemoryUserPreferences preferences;
    SignedIn auth;
    std::unique_ptr<tl::db::DatabaseThread> thread;
    tl::ThreadDocumentDatabase database;
    tl::FixedSessionSource sessions;
    std::unique_ptr<tl::AppState> state;
    tl::ui::ModuleDoor door {{}};
};

// A page shown on the Document tab, then switched to `tab` until a widget of
// that tab's page has been painted.
double openTab(World &world, SettingsTab tab)
{
    auto page = std::make_unique<tl::ui::SettingsPage>(tl::ui::SettingsContext {
        .area = world.state->settingsPages(), .clock = benchClock(), .door = world.door});
    tl::design::applyTheme(*page,
        tl::design::AppTheme::fromAccent(
            tl::design::themePresets().front().accent, tl::design::Brightness::light));
    auto *tabs = page->findChild<QTabWidget *>(QStringLiteral("settings-tabs"));
    tabs->setCurrentIndex(int(SettingsTab::document));
    page->resize(1100, 760);
    page->show();
    SubtreePaints before(tabs->currentWidget());
    if (!waitFor([&] { return before.painted; }))
        return -1;
    QTest::qWait(20);
    SubtreePaints shown(tabs->widget(int(tab)));
    const auto start = std::chrono::steady_clock::now();
    tabs->setCurrentIndex(int(tab));
    if (!waitFor([&] { return shown.painted; }))
        return -1;
    return millisSince(start);
}

void BM_SettingsTabsPaired(benchmark::State &state)
{
    World world;
    std::map<std::string, Samples> samples;
    std::mt19937 random(20261219);
    for (auto _ : state) {
        std::vector<std::pair<const char *, SettingsTab>> jobs {
            {"account", SettingsTab::account}, {"appearance", SettingsTab::appearance}};
        for (const auto &[name, tab] : jobs) // warm, not counted
            (void)openTab(world, tab);
        for (int round = 0; round < kRounds; ++round) {
            std::shuffle(jobs.begin(), jobs.end(), random);
            for (const auto &[name, tab] : jobs) {
                const double ms = openTab(world, tab);
                if (ms < 0) {
                    state.SkipWithError((std::string(name) + ": the tab was never painted").c_str());
                    return;
                }
                samples[name].ms.push_back(ms);
            }
        }
    }
    const page_bench::Goal goals[] = {
        {"opening the Account tab, signed in, until painted / the Appearance tab's", "account", "appearance",
            1.2, "accountRatio"},
    };
    page_bench::report(state, samples, goals);
}

} // namespace

BENCHMARK(BM_SettingsTabsPaired)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    return page_bench::runOffscreen(argc, argv);
}
