#pragma once

// What the benchmarks of whole pages share: waiting on the event loop, the
// samples of each job, a paint counter, and the table of goals they print.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <numeric>
#include <span>
#include <string>
#include <vector>

namespace page_bench {

// A page benchmark's whole main: the pages need a widget application, drawn offscreen.
inline int runOffscreen(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// Whether done() came true within a minute.
inline bool waitFor(const std::function<bool()> &done)
{
    QDeadlineTimer deadline(std::chrono::minutes(1));
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

inline double millisSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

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

// Counts the paints a widget receives.
class PaintCounter final : public QObject {
public:
    explicit PaintCounter(QWidget *widget)
        : QObject(widget)
    {
        widget->installEventFilter(this);
    }
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// One goal of the table: a job measured against a baseline job of the same
// run (goal times its median), or against a fixed number of milliseconds.
struct Goal {
    const char *work;
    const char *measured;
    const char *baseline; // none: the limit is absolute
    double goal; // a ratio to the baseline, or milliseconds
    const char *counter;
};

// Puts every job's median and spread in the counters and the iteration time,
// and prints the goals' table and each job's figures.
inline void report(benchmark::State &state, std::map<std::string, Samples> &samples, std::span<const Goal> goals)
{
    double total = 0;
    for (const auto &[name, v] : samples) {
        state.counters[name + "Ms"] = v.median();
        state.counters[name + "Cv"] = v.cv();
        total += v.median();
    }
    state.SetIterationTime(total / 1000.0);
    std::printf("%-68s %9s %6s %9s %6s %7s %3s %s\n", "work", "median", "cv", "limit", "", "ratio", "n", "goal");
    for (const Goal &r : goals) {
        const Samples &m = samples[r.measured];
        const double limit = r.baseline ? r.goal * samples[r.baseline].median() : r.goal;
        const double ratio = m.median() / limit;
        state.counters[r.counter] = r.baseline ? m.median() / samples[r.baseline].median() : ratio;
        std::printf("%-68s %7.2fms %5.0f%% %7.2fms %6s %6.2f %3zu  %s\n", r.work, m.median(), m.cv() * 100,
            limit, r.baseline ? "(2x)" : "", ratio, m.ms.size(), ratio <= 1 ? "met" : "NOT met");
    }
    for (const auto &[name, v] : samples)
        std::printf("  %-12s median %8.2f ms  cv %3.0f%%  n %zu\n", name.c_str(), v.median(), v.cv() * 100,
            v.ms.size());
}

} // namespace page_bench
