// Start-up of the real program against a minimal Qt Widgets window of the
// same size, started alternately in one run, five rounds, under the
// offscreen platform. Both write time marks (TL_STARTUP_MARKS): the steady
// clock when the first frame has gone out and, for the program, when the
// start has settled and its page is drawn ("ready"). Measured from just
// before each process is spawned:
//   first frame of the program / first frame of the window      (goal 1.5x)
//   ready of the program / first frame of the window             (goal 1.8x)
//   resident memory, idle after start-up, program / window       (goal 1.5x)
//   ready with a 100,000-transaction document as its launch
//   argument / ready with an empty document                      (goal 1.5x)
//   proportional memory (Pss) with that document open, idle       (50 MiB)
// Each kind of start keeps its own home folder across the rounds and is run
// once before them, so the rounds see a second start of the day (the day's
// backups taken, the one-time corrections done). A process is killed once
// measured; the next start takes the lock of a dead process over.
// With TL_STARTUP_OTHER_HOST naming another build's program, that program's
// plain start runs in each round too, alternated with this build's, and its
// first three rows are printed beside these.
// Run with TMPDIR=/dev/shm.
#include "tl_core/time/clock.h"
#include "tl_data_services/data_services.h"
#include "tl_sql/statement.h"
#include "tl_store/app_database.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int rounds = 5;
constexpr int largeTransactions = 100'000;
// How long a started program idles before its resident memory is read.
constexpr auto idleBeforeMemory = 500ms;
constexpr auto markTimeout = 120s;

struct Launch {
    double firstFrameMs = 0;
    double readyMs = 0; // the window has none
    double residentMiB = 0;
    double proportionalMiB = 0; // Pss: shared pages counted by the share of them
};

std::string text(const QString &s)
{
    return s.toStdString();
}

// A field of a /proc file of `pid` ("VmRSS:" of status, "Pss:" of
// smaps_rollup), KiB as MiB.
double procMiB(pid_t pid, const char *file, const QByteArray &field)
{
    QFile proc(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(file)));
    if (!proc.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : proc.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(field.size()).trimmed().split(' ').front().toDouble() / 1024.0;
    }
    return 0;
}

// The time of `name` in the marks file, once it is there.
std::optional<Clock::time_point> markOf(const QString &file, const QByteArray &name)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (const QByteArray &line : f.readAll().split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() == 2 && parts[0] == name)
            return Clock::time_point(std::chrono::nanoseconds(parts[1].toLongLong()));
    }
    return std::nullopt;
}

// One home folder: the program's support folders and its runtime folder.
struct Home {
    QString path;
    std::vector<std::string> environment(const QString &marks) const
    {
        std::vector<std::string> env;
        const char *dropped[] = {"HOME=", "XDG_", "QT_QPA_PLATFORM=", "TL_"};
        for (char **e = environ; *e; ++e) {
            const std::string entry(*e);
            if (std::none_of(std::begin(dropped), std::end(dropped),
                    [&](const char *prefix) { return entry.starts_with(prefix); }))
                env.push_back(entry);
        }
        env.push_back("QT_QPA_PLATFORM=offscreen");
        env.push_back("HOME=" + text(path));
        env.push_back("XDG_DATA_HOME=" + text(path + QStringLiteral("/data")));
        env.push_back("XDG_CONFIG_HOME=" + text(path + QStringLiteral("/config")));
        env.push_back("XDG_CACHE_HOME=" + text(path + QStringLiteral("/cache")));
        env.push_back("XDG_RUNTIME_DIR=" + text(path + QStringLiteral("/runtime")));
        env.push_back("TL_STARTUP_MARKS=" + text(marks));
        return env;
    }
};

Home makeHome(const QTemporaryDir &work, const QString &name)
{
    Home home {work.filePath(name)};
    for (const char *sub : {"data", "config", "cache", "runtime"})
        QDir().mkpath(home.path + u'/' + QLatin1String(sub));
    QFile::setPermissions(
        home.path + QStringLiteral("/runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return home;
}

// Starts `program`, waits for its marks and its idle memory, and kills it.
Launch launch(const char *program, const Home &home, const std::vector<std::string> &arguments, bool ready)
{
    const QString marks = home.path + QStringLiteral("/marks.txt");
    QFile::remove(marks);
    std::vector<std::string> env = home.environment(marks);
    std::vector<char *> envp;
    for (auto &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args {program};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    const Clock::time_point start = Clock::now();
    if (posix_spawn(&pid, program, nullptr, nullptr, argv.data(), envp.data()) != 0)
        throw std::runtime_error(std::string("cannot start ") + program);
    const QByteArray last = ready ? "ready" : "first-frame";
    const Clock::time_point deadline = start + markTimeout;
    while (!markOf(marks, last)) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            throw std::runtime_error(std::string(program) + " ended before its marks");
        if (Clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            throw std::runtime_error(std::string(program) + " wrote no " + last.toStdString() + " mark");
        }
        std::this_thread::sleep_for(1ms);
    }
    std::this_thread::sleep_for(idleBeforeMemory);
    Launch out;
    out.residentMiB = procMiB(pid, "status", "VmRSS:");
    out.proportionalMiB = procMiB(pid, "smaps_rollup", "Pss:");
    const auto ms = [&](const QByteArray &name) {
        return std::chrono::duration<double, std::milli>(*markOf(marks, name) - start).count();
    };
    out.firstFrameMs = ms("first-frame");
    if (ready)
        out.readyMs = ms("ready");
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return out;
}

tl::Clock &benchClock()
{
    static tl::SystemClock clock;
    return clock;
}

QString opaqueUid(std::mt19937_64 &rng)
{
    return QString::number(rng(), 16).rightJustified(16, u'0')
        + QString::number(rng(), 16).rightJustified(16, u'0');
}

// A document as the program would have made it, with `transactions` rows
// over 8 accounts, 400 payees and 60 categories, days at noon UTC.
void makeDocument(const QString &path, int transactions)
{
    auto db = tl::db::AppDatabase::forFile(path, benchClock(), tl::db::withDataServices({.createNew = true}));
    db->ensureSeeded();
    std::mt19937_64 rng(7);
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    db->transaction([&] {
        auto &c = db->connection();
        auto named = [&](const char *sql, const QString &pattern, int count) {
            tl::db::Statement st = c.prepare(sql);
            for (int i = 1; i <= count; ++i) {
                st.bind(1, pattern.arg(i)).bind(2, opaqueUid(rng)).bind(3, now).execute();
            }
        };
        named("INSERT INTO accounts (name, uid, updated_at) VALUES (?1, ?2, ?3)",
            QStringLiteral("Account %1"), 8);
        named("INSERT INTO payees (name, uid, updated_at) VALUES (?1, ?2, ?3)", QStringLiteral("Payee %1"),
            400);
        named("INSERT INTO categories (name, uid, updated_at) VALUES (?1, ?2, ?3)",
            QStringLiteral("Category %1"), 60);
        tl::db::Statement st = c.prepare("INSERT INTO transactions (account_id, date, type, state, payee_id, "
                                         "category_id, amount, comment, uid, updated_at) "
                                         "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
        for (int i = 0; i < transactions; ++i) {
            const auto cents = qint64(rng() % 500'000);
            st.bind(1, qint64(1 + rng() % 8))
                .bind(2, qint64(1'600'000'000) / 86400 * 86400 + 43200 + qint64(i / 30) * 86400)
                .bind(3, qint64(1 + rng() % 2))
                .bind(4, qint64(rng() % 3))
                .bind(5, qint64(1 + rng() % 400))
                .bind(6, qint64(1 + rng() % 60))
                .bind(7, QString::number(cents / 100) + u'.' + QString::number(cents % 100))
                .bind(8, i % 3 == 0 ? QStringLiteral("Weekly groceries at the market") : QString())
                .bind(9, opaqueUid(rng))
                .bind(10, now)
                .execute();
        }
    });
    db->ensureSeeded();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The coefficient of variation of the rounds.
double variation(const std::vector<double> &values)
{
    double sum = 0, squares = 0;
    for (const double v : values)
        sum += v;
    const double mean = sum / double(values.size());
    for (const double v : values)
        squares += (v - mean) * (v - mean);
    return mean > 0 ? std::sqrt(squares / double(values.size())) / mean : 0;
}

void BM_StartUp(benchmark::State &state)
{
    QTemporaryDir work;
    const Home windowHome = makeHome(work, QStringLiteral("window"));
    const Home plainHome = makeHome(work, QStringLiteral("plain"));
    const Home emptyHome = makeHome(work, QStringLiteral("empty"));
    const Home largeHome = makeHome(work, QStringLiteral("large"));
    const std::string empty = text(work.filePath(QStringLiteral("Empty.tldb")));
    const std::string large = text(work.filePath(QStringLiteral("Large.tldb")));
    makeDocument(QString::fromStdString(empty), 0);
    makeDocument(QString::fromStdString(large), largeTransactions);

    const QByteArray other = qgetenv("TL_STARTUP_OTHER_HOST");
    const Home otherHome = makeHome(work, QStringLiteral("other"));
    std::vector<double> windowFrame, windowMemory, frame, ready, memory, emptyReady, largeReady, largePss;
    std::vector<double> otherFrame, otherReady, otherMemory;
    for (auto _ : state) {
        // The warm-up start of each kind, not counted.
        launch(TL_MINIMAL_WINDOW, windowHome, {}, false);
        if (!other.isEmpty())
            launch(other.constData(), otherHome, {}, true);
        launch(TL_HOST_EXECUTABLE, plainHome, {}, true);
        launch(TL_HOST_EXECUTABLE, emptyHome, {empty}, true);
        launch(TL_HOST_EXECUTABLE, largeHome, {large}, true);
        for (int round = 0; round < rounds; ++round) {
            const Launch w = launch(TL_MINIMAL_WINDOW, windowHome, {}, false);
            if (!other.isEmpty()) {
                const Launch o = launch(other.constData(), otherHome, {}, true);
                otherFrame.push_back(o.firstFrameMs);
                otherReady.push_back(o.readyMs);
                otherMemory.push_back(o.residentMiB);
            }
            const Launch p = launch(TL_HOST_EXECUTABLE, plainHome, {}, true);
            const Launch e = launch(TL_HOST_EXECUTABLE, emptyHome, {empty}, true);
            const Launch l = launch(TL_HOST_EXECUTABLE, largeHome, {large}, true);
            windowFrame.push_back(w.firstFrameMs);
            windowMemory.push_back(w.residentMiB);
            frame.push_back(p.firstFrameMs);
            ready.push_back(p.readyMs);
            memory.push_back(p.residentMiB);
            emptyReady.push_back(e.readyMs);
            largeReady.push_back(l.readyMs);
            largePss.push_back(l.proportionalMiB);
        }
        state.SetIterationTime(median(ready) / 1000.0);
    }

    struct Row {
        const char *work;
        const std::vector<double> &measured, &baseline;
        double goal;
        const char *unit;
    };
    const Row table[] = {
        {"start-up to the first frame", frame, windowFrame, 1.5, "ms"},
        {"start-up to ready", ready, windowFrame, 1.8, "ms"},
        {"idle resident memory after start-up", memory, windowMemory, 1.5, "MiB"},
        {"100,000-transaction document to its first page", largeReady, emptyReady, 1.5, "ms"},
    };
    const char *counters[] = {"firstFrameRatio", "readyRatio", "memoryRatio", "openRatio"};
    // Median (coefficient of variation) of the program's rounds, then of the limit's.
    for (std::size_t i = 0; i < std::size(table); ++i) {
        const Row &r = table[i];
        const double ratio = median(r.measured) / median(r.baseline);
        state.counters[counters[i]] = ratio;
        std::printf("%-50s %8.1f %s (cv %.2f) vs %8.1f %s (cv %.2f)  %.2fx  goal %.1fx  %s\n", r.work,
            median(r.measured), r.unit, variation(r.measured), median(r.baseline), r.unit,
            variation(r.baseline), ratio, r.goal, ratio <= r.goal ? "met" : "NOT met");
    }
    if (!other.isEmpty()) {
        const Row others[] = {
            {"the other program: first frame", otherFrame, windowFrame, 1.5, "ms"},
            {"the other program: ready", otherReady, windowFrame, 1.8, "ms"},
            {"the other program: idle resident memory", otherMemory, windowMemory, 1.5, "MiB"},
        };
        for (const Row &r : others)
            std::printf("%-50s %8.1f %s (cv %.2f) vs %8.1f %s (cv %.2f)  %.2fx\n", r.work, median(r.measured),
                r.unit, variation(r.measured), median(r.baseline), r.unit, variation(r.baseline),
                median(r.measured) / median(r.baseline));
    }
    state.counters["windowFrameMs"] = median(windowFrame);
    state.counters["firstFrameMs"] = median(frame);
    state.counters["readyMs"] = median(ready);
    state.counters["emptyReadyMs"] = median(emptyReady);
    state.counters["largeReadyMs"] = median(largeReady);
    state.counters["windowMiB"] = median(windowMemory);
    state.counters["memoryMiB"] = median(memory);
    state.counters["largePssMiB"] = median(largePss);
    std::printf("%-50s %8.1f MiB (cv %.2f)  goal 50 MiB  %s\n",
        "Pss with the 100,000-transaction document open", median(largePss), variation(largePss),
        median(largePss) <= 50 ? "met" : "NOT met");
}
BENCHMARK(BM_StartUp)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
