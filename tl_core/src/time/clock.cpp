#include "tl_core/time/clock.h"

#include "tl_core/async/async.h"

#include <QTimer>

#include <algorithm>
#include <map>
#include <utility>

namespace tl {

namespace {

// The pause's side of its timer. A timer dropped without firing (its clock
// went) abandons the pause, which would otherwise stay suspended for good.
struct PauseEnd {
    explicit PauseEnd(OneShot<> *pause)
        : due(pause)
    {
    }
    PauseEnd(const PauseEnd &) = delete;
    PauseEnd &operator=(const PauseEnd &) = delete;
    OneShot<> *due;
    bool fired = false;
    ~PauseEnd()
    {
        if (!fired)
            due->fail(std::make_exception_ptr(AbandonedFailure()));
    }
};

} // namespace

QCoro::Task<void> Clock::sleep(Duration delay)
{
    OneShot<> due;
    auto end = std::make_shared<PauseEnd>(&due);
    const auto timer = startTimer(delay, [end] {
        end->fired = true;
        end->due->set();
    });
    end.reset();
    co_await due.wait();
}

namespace {

class QtTimer final : public Timer {
public:
    QtTimer(Duration delay, std::function<void()> fire)
        : m_fire(std::move(fire))
    {
        m_timer->setSingleShot(true);
        QObject::connect(m_timer, &QTimer::timeout, m_timer, [this] {
            m_firing = true;
            const auto fire = std::move(m_fire);
            fire(); // may destroy this object
        });
        m_timer->start(std::max(delay, Duration::zero()));
    }
    ~QtTimer() override
    {
        m_timer->disconnect();
        m_timer->stop();
        // A timer cannot be deleted while it delivers its own signal.
        if (m_firing)
            m_timer->deleteLater();
        else
            delete m_timer;
    }

private:
    QTimer *m_timer = new QTimer;
    std::function<void()> m_fire;
    bool m_firing = false;
};

} // namespace

QDateTime SystemClock::now() const
{
    // Moments are UTC: asking for local time would look the zone up on every
    // stamp. Local time is made only where a person reads a day.
    return QDateTime::currentDateTimeUtc();
}

std::unique_ptr<Timer> SystemClock::startTimer(Duration delay, std::function<void()> fire)
{
    return std::make_unique<QtTimer>(delay, std::move(fire));
}

Clock &systemClock()
{
    static SystemClock system;
    return system;
}

struct ManualClock::State {
    // Keyed by due time since the start, then by start order.
    std::map<std::pair<Duration, std::uint64_t>, std::function<void()>> pending;
    std::uint64_t started = 0;
};

namespace {

class ManualTimer final : public Timer {
public:
    using Key = std::pair<Duration, std::uint64_t>;
    ManualTimer(std::weak_ptr<void> state, std::function<void(const Key &)> cancel, Key key)
        : m_state(std::move(state))
        , m_cancel(std::move(cancel))
        , m_key(key)
    {
    }
    ~ManualTimer() override
    {
        if (!m_state.expired())
            m_cancel(m_key);
    }

private:
    std::weak_ptr<void> m_state;
    std::function<void(const Key &)> m_cancel;
    Key m_key;
};

} // namespace

ManualClock::ManualClock(QDateTime start)
    : m_start(std::move(start))
    , m_state(std::make_shared<State>())
{
}

ManualClock::~ManualClock() = default;

QDateTime ManualClock::now() const
{
    return m_start.addMSecs(m_elapsed.count());
}

std::unique_ptr<Timer> ManualClock::startTimer(Duration delay, std::function<void()> fire)
{
    const ManualTimer::Key key {m_elapsed + std::max(delay, Duration::zero()), m_state->started++};
    m_state->pending.emplace(key, std::move(fire));
    State *state = m_state.get();
    return std::make_unique<ManualTimer>(
        m_state, [state](const ManualTimer::Key &k) { state->pending.erase(k); }, key);
}

void ManualClock::advance(Duration by)
{
    const auto target = m_elapsed + std::max(by, Duration::zero());
    const auto state = m_state;
    while (!state->pending.empty() && state->pending.begin()->first.first <= target) {
        auto due = state->pending.extract(state->pending.begin());
        m_elapsed = due.key().first;
        const auto fire = std::move(due.mapped());
        fire(); // may start or cancel timers
    }
    m_elapsed = target;
}

int ManualClock::pendingTimers() const
{
    return static_cast<int>(m_state->pending.size());
}

std::optional<Duration> ManualClock::nextDueIn() const
{
    if (m_state->pending.empty())
        return std::nullopt;
    return m_state->pending.begin()->first.first - m_elapsed;
}

} // namespace tl
