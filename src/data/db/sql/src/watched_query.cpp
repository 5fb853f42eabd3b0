#include "tl_sql/watched_query.h"

#include "tl_core/failure.h"

#include <QLoggingCategory>

#include <stdexcept>

namespace tl::db {

namespace {
Q_LOGGING_CATEGORY(lcWatch, "WatchedQuery")
}

namespace detail {

// Lives on the connection's thread; its queued runs die with it.
class WatchRunner : public QObject {
public:
    WatchRunner(Connection &db, TableSet tables, std::function<void()> runOnce)
        : m_db(db)
        , m_tables(std::move(tables))
        , m_runOnce(std::move(runOnce))
    {
        m_listener = m_db.addChangeListener([this](const TableSet &changed) {
            if (m_tables.intersects(changed))
                schedule();
        });
        schedule();
    }
    ~WatchRunner() override { m_db.removeChangeListener(m_listener); }

    [[nodiscard]] int runs() const noexcept { return m_runs; }

private:
    void schedule()
    {
        if (m_scheduled)
            return;
        m_scheduled = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_scheduled = false;
                ++m_runs;
                m_runOnce();
            },
            Qt::QueuedConnection);
    }

    Connection &m_db;
    TableSet m_tables;
    std::function<void()> m_runOnce;
    int m_listener = 0;
    bool m_scheduled = false;
    int m_runs = 0;
};

} // namespace detail

Watch Watch::start(Connection &db, const QStringList &tables, std::function<void()> runOnce,
    std::shared_ptr<std::atomic<bool>> alive)
{
    TableSet read;
    for (const QString &table : tables) {
        if (!db.isKnownTable(table))
            throw std::invalid_argument(
                "watchQuery: \"" + table.toStdString() + "\" is not a table of the schema");
        read.insert(table);
    }
    Watch watch;
    watch.m_runner = std::make_unique<detail::WatchRunner>(db, std::move(read), std::move(runOnce));
    watch.m_alive = std::move(alive);
    return watch;
}

Watch::Watch(Watch &&) noexcept = default;

Watch &Watch::operator=(Watch &&other) noexcept
{
    if (this != &other) {
        stop();
        m_runner = std::move(other.m_runner);
        m_alive = std::move(other.m_alive);
    }
    return *this;
}

Watch::~Watch()
{
    stop();
}

void Watch::stop() noexcept
{
    if (m_alive)
        m_alive->store(false);
    m_runner.reset();
    m_alive.reset();
}

int Watch::runCount() const noexcept
{
    return m_runner ? m_runner->runs() : 0;
}

void logWatchFailure(const std::exception_ptr &error) noexcept
{
    // The failure's text may quote stored values; log only its kind.
    try {
        std::rethrow_exception(error);
    } catch (const Failure &f) {
        qCWarning(lcWatch) << "a watched query failed, reason" << static_cast<int>(f.reason());
    } catch (...) {
        qCWarning(lcWatch) << "a watched query failed";
    }
}

} // namespace tl::db
