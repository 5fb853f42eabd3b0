#include "tl_document/launch_check.h"

#include "tl_document/backup_service.h"
#include "tl_sql/connection.h"
#include "tl_sql/statement.h"
#include "tl_store/untrusted_file_precautions.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace tl::document {

namespace {

struct FileIdentity {
    quint64 device = 0;
    quint64 inode = 0;
    bool operator==(const FileIdentity &) const = default;
};

// Where no identity can be read, none is equal to another: the open checks.
std::optional<FileIdentity> identityOf(const QString &path)
{
#ifdef Q_OS_UNIX
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return std::nullopt;
    return FileIdentity {quint64(status.st_dev), quint64(status.st_ino)};
#else
    Q_UNUSED(path);
    return std::nullopt;
#endif
}

db::OpenOptions probeOptions()
{
    return {.mode = db::OpenMode::readOnly, .key = {}, .cacheSizeKiB = std::nullopt, .statementCacheCapacity = 0};
}

qint64 dataVersion(db::Connection &connection)
{
    db::Statement version = connection.prepare("PRAGMA data_version");
    if (!version.step())
        throw std::runtime_error("PRAGMA data_version answered nothing");
    return version.columnInt64(0);
}

// The GUI thread's questions to the witness while the lock holds the file;
// the witness only reads one small page, so past this it is in trouble and
// the answer is spoiled instead of waited for.
constexpr std::chrono::milliseconds claimPatience {20};
constexpr std::chrono::milliseconds openPatience {1000};

} // namespace

struct LaunchQuickCheck::State {
    explicit State(QString canonical)
        : path(std::move(canonical))
    {
    }

    const QString path;
    std::mutex mutex;
    std::condition_variable changed;
    bool stopping = false;

    enum class Witness { opening, ready, gone } witness = Witness::opening;
    // The file the path named as the witness opened it.
    std::optional<FileIdentity> witnessedFile;
    // The file's version the answer holds for: read before the check read
    // anything, then again once the lock's claim has committed.
    std::optional<qint64> version;
    bool asked = false;
    bool answered = false;
    std::optional<qint64> answer;
    std::mutex asking; // one question at a time

    enum class Claim { none, held, settled } claim = Claim::none;
    bool spoiled = false;

    enum class Check { waiting, running, passed, failed } check = Check::waiting;
    sqlite3 *running = nullptr; // the check's handle while its statement runs, for an interrupt
    std::optional<FileIdentity> file;
    bool taken = false;

    std::mutex joining;
    std::thread witnessThread;
    std::thread checkThread;

    // Asks the witness for the file's version now; none when it cannot say
    // within `patience` (which spoils the answer) or has gone.
    std::optional<qint64> ask(std::chrono::milliseconds patience)
    {
        const std::lock_guard one(asking);
        std::unique_lock lock(mutex);
        if (stopping || witness != Witness::ready)
            return std::nullopt;
        asked = true;
        answered = false;
        answer.reset();
        changed.notify_all();
        const bool done = changed.wait_for(
            lock, patience, [this] { return answered || stopping || witness != Witness::ready; });
        if (!done || !answered) {
            spoiled = true;
            return std::nullopt;
        }
        return answer;
    }

    void runWitness()
    {
        std::unique_ptr<db::Connection> connection;
        try {
            const std::optional<FileIdentity> file = identityOf(path);
            connection = std::make_unique<db::Connection>(path, probeOptions());
            db::applyUntrustedFilePrecautions(*connection);
            // A busy file counts as a changed one: the open then checks.
            connection->exec("PRAGMA busy_timeout = 0");
            const qint64 first = dataVersion(*connection);
            const std::lock_guard lock(mutex);
            version = first;
            witnessedFile = file;
            witness = Witness::ready;
            changed.notify_all();
        } catch (...) {
            const std::lock_guard lock(mutex);
            witness = Witness::gone;
            changed.notify_all();
            return;
        }
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [this] { return stopping || asked; });
            if (stopping)
                break;
            asked = false;
            lock.unlock();
            std::optional<qint64> now;
            try {
                now = dataVersion(*connection);
            } catch (...) {
                now.reset();
            }
            lock.lock();
            answer = now;
            answered = true;
            changed.notify_all();
        }
        witness = Witness::gone;
        changed.notify_all();
        lock.unlock();
        connection.reset(); // on the thread that opened it
    }

    void runCheck(const std::function<void()> &beforeItRuns)
    {
        std::optional<FileIdentity> checked;
        try {
            const std::optional<FileIdentity> before = identityOf(path);
            // Opened beside the witness's own open: the answer is what the
            // check's statement reads, and that begins after the witness has
            // read the file's version.
            db::Connection connection(path, probeOptions());
            db::applyUntrustedFilePrecautions(connection);
            // Every page is read once, no faster through a larger cache; the
            // pages of a larger one stayed resident beside the open document.
            connection.exec("PRAGMA cache_size = -128");
            QStringList out;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [this] { return stopping || witness != Witness::opening; });
                if (stopping || witness != Witness::ready)
                    throw std::runtime_error("stopped, or no witness");
            }
            if (beforeItRuns)
                beforeItRuns();
            {
                const std::lock_guard lock(mutex);
                if (stopping)
                    throw std::runtime_error("stopped");
                check = Check::running;
                running = connection.handle();
            }
            try {
                db::Statement statement = connection.prepareOnce("PRAGMA quick_check");
                while (statement.step())
                    out << statement.columnText(0);
            } catch (...) {
                const std::lock_guard lock(mutex);
                running = nullptr;
                throw;
            }
            {
                const std::lock_guard lock(mutex);
                running = nullptr;
            }
            connection.close();
            // The file the path named before the connection opened is the
            // one it names after the check: the one the check read.
            if (out.size() == 1 && out.front() == QLatin1String("ok") && before && before == identityOf(path))
                checked = before;
        } catch (...) {
            checked.reset();
        }
        const std::lock_guard lock(mutex);
        file = checked;
        check = checked ? Check::passed : Check::failed;
        changed.notify_all();
    }

    // Whether nothing but the witnessed claim has committed since the
    // witness first read the file, and `path` names `file` now.
    bool unchangedFor(const QString &checkedPath, const std::optional<FileIdentity> &expectedFile) noexcept
    {
        try {
            std::optional<qint64> expected;
            {
                const std::lock_guard lock(mutex);
                if (spoiled || claim != Claim::settled || !version || !expectedFile)
                    return false;
                expected = version;
            }
            const std::optional<qint64> now = ask(openPatience);
            if (!now || *now != *expected)
                return false;
            return QFileInfo(checkedPath).canonicalFilePath() == path && identityOf(path) == expectedFile;
        } catch (...) {
            return false;
        }
    }

    void stop() noexcept
    {
        {
            const std::lock_guard lock(mutex);
            stopping = true;
            if (running)
                sqlite3_interrupt(running);
            changed.notify_all();
        }
        const std::lock_guard lock(joining);
        for (std::thread *thread : {&checkThread, &witnessThread})
            if (thread->joinable())
                thread->join();
    }
};

std::shared_ptr<LaunchQuickCheck> LaunchQuickCheck::start(const QString &path, std::function<void()> beforeItRuns)
{
    const QFileInfo info(path);
    if (!info.isFile() || QFileInfo::exists(BackupService::sidecarPath(path)))
        return nullptr;
    const QString canonical = info.canonicalFilePath();
    if (canonical.isEmpty())
        return nullptr;
    auto state = std::make_shared<State>(canonical);
    try {
        state->witnessThread = std::thread([state] { state->runWitness(); });
        state->checkThread
            = std::thread([state, beforeItRuns = std::move(beforeItRuns)] { state->runCheck(beforeItRuns); });
    } catch (...) {
        state->stop();
        return nullptr;
    }
    return std::shared_ptr<LaunchQuickCheck>(new LaunchQuickCheck(std::move(state)));
}

LaunchQuickCheck::LaunchQuickCheck(std::shared_ptr<State> state)
    : m_state(std::move(state))
{
}

LaunchQuickCheck::~LaunchQuickCheck()
{
    m_state->stop();
}

const QString &LaunchQuickCheck::path() const noexcept
{
    return m_state->path;
}

void LaunchQuickCheck::claimHeld() noexcept
{
    State &s = *m_state;
    const std::optional<qint64> now = s.ask(claimPatience);
    const std::lock_guard lock(s.mutex);
    if (s.claim != State::Claim::none || !now || !s.version || *now != *s.version)
        s.spoiled = true;
    s.claim = State::Claim::held;
}

void LaunchQuickCheck::claimCommitted(const std::function<bool()> &nothingElseSince) noexcept
{
    State &s = *m_state;
    {
        const std::lock_guard lock(s.mutex);
        if (s.claim != State::Claim::held) {
            s.spoiled = true;
            return;
        }
    }
    // Read before the claim's own connection looks again: nothing else
    // having committed by then covers this read too.
    const std::optional<qint64> now = s.ask(claimPatience);
    bool quiet = false;
    try {
        quiet = nothingElseSince();
    } catch (...) {
        quiet = false;
    }
    const std::lock_guard lock(s.mutex);
    if (!now || !quiet)
        s.spoiled = true;
    else
        s.version = now;
    s.claim = State::Claim::settled;
}

bool LaunchQuickCheck::passedFor(const QString &path) noexcept
{
    State &s = *m_state;
    std::optional<FileIdentity> file;
    {
        std::unique_lock lock(s.mutex);
        if (std::exchange(s.taken, true))
            return false;
        s.changed.wait(lock, [&s] {
            return s.stopping || s.check == State::Check::passed || s.check == State::Check::failed;
        });
        // The file checked is the one the witness watches.
        if (s.check != State::Check::passed || s.file != s.witnessedFile)
            return false;
        file = s.file;
    }
    return s.unchangedFor(path, file);
}

bool LaunchQuickCheck::awaitWitness() noexcept
{
    State &s = *m_state;
    std::unique_lock lock(s.mutex);
    s.changed.wait(lock, [&s] { return s.stopping || s.witness != State::Witness::opening; });
    return !s.stopping && s.witness == State::Witness::ready && s.witnessedFile.has_value();
}

bool LaunchQuickCheck::namesWitnessedFile() const noexcept
{
    const State &s = *m_state;
    std::optional<FileIdentity> file;
    {
        const std::lock_guard lock(m_state->mutex);
        file = s.witnessedFile;
    }
    return file && identityOf(s.path) == file;
}

bool LaunchQuickCheck::unchangedSinceWitness(const QString &path) noexcept
{
    std::optional<FileIdentity> file;
    {
        const std::lock_guard lock(m_state->mutex);
        file = m_state->witnessedFile;
    }
    return m_state->unchangedFor(path, file);
}

void LaunchQuickCheck::waitForAnswer() noexcept
{
    State &s = *m_state;
    std::unique_lock lock(s.mutex);
    s.changed.wait(lock, [&s] {
        return s.stopping || s.check == State::Check::passed || s.check == State::Check::failed;
    });
}

bool LaunchQuickCheck::answered() const noexcept
{
    const State &s = *m_state;
    const std::lock_guard lock(m_state->mutex);
    return s.stopping || s.check == State::Check::passed || s.check == State::Check::failed;
}

void LaunchQuickCheck::close() noexcept
{
    m_state->stop();
}

} // namespace tl::document
