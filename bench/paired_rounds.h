#pragma once

// The plain benches' rounds: a row and its baseline timed in alternating
// rounds, their medians compared against the row's limit.

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace tl::bench {

inline double millisOf(const std::function<void()> &work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

struct Figures {
    double median = 0;
    double spreadPercent = 0; // (max - min) / median
};

inline Figures figuresOf(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    const double median = samples[samples.size() / 2];
    return {median, 100.0 * (samples.back() - samples.front()) / median};
}

// Runs the event loop until the task is done.
template<class T> T awaited(QCoro::Task<T> task)
{
    while (!task.isReady())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    std::optional<T> out;
    [](QCoro::Task<T> &t, std::optional<T> &o) -> QCoro::Task<void> { o = co_await t; }(task, out);
    return std::move(*out);
}

// The worst lateness of a 10 ms timer on this thread while the probe runs;
// onTick runs at every tick as well.
class LatenessProbe {
public:
    explicit LatenessProbe(std::function<void()> onTick = {})
        : m_onTick(std::move(onTick))
    {
        m_tick.setInterval(10);
        QObject::connect(&m_tick, &QTimer::timeout, [this] {
            const auto now = std::chrono::steady_clock::now();
            m_worstMs
                = std::max(m_worstMs, std::chrono::duration<double, std::milli>(now - m_last).count() - 10.0);
            m_last = now;
            if (m_onTick)
                m_onTick();
        });
    }
    void start()
    {
        m_last = std::chrono::steady_clock::now();
        m_tick.start();
    }
    void stop() { m_tick.stop(); }
    [[nodiscard]] double worstMs() const { return m_worstMs; }
    // The same timer for ten seconds with nothing to do, what the machine's
    // load alone costs it; the worst measured before is kept.
    [[nodiscard]] double idleWorstMs()
    {
        const double before = std::exchange(m_worstMs, 0.0);
        start();
        QEventLoop idle;
        QTimer::singleShot(std::chrono::seconds(10), &idle, &QEventLoop::quit);
        idle.exec();
        stop();
        return std::exchange(m_worstMs, before);
    }

private:
    std::function<void()> m_onTick;
    QTimer m_tick;
    std::chrono::steady_clock::time_point m_last;
    double m_worstMs = 0;
};

inline void printHeader()
{
    std::printf("%-58s %19s %19s %6s  %s\n", "row (median of rounds, spread max-min)", "measured", "baseline",
        "ratio", "limit");
}

inline void printRow(const char *work, Figures measured, Figures baseline, double limit)
{
    const double ratio = measured.median / baseline.median;
    std::printf("%-58s %9.2f ms ±%4.0f%% %9.2f ms ±%4.0f%% %6.2f  ≤ %.1f  %s\n", work, measured.median,
        measured.spreadPercent, baseline.median, baseline.spreadPercent, ratio, limit,
        ratio <= limit ? "met" : "MISSED");
}

} // namespace tl::bench
