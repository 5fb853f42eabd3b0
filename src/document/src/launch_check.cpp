#include "tl_document/launch_check.h"

#include "tl_document/backup_service.h"
#include "tl_sql/connection.h"
#include "tl_sql/statement.h"
#include "tl_store/untrusted_file_precautions.h"
#include "tl_threads/beside_window_thread.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QStringList>

#include <sqlite3.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#ifdef Q_OS_UNIX
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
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

    // With a helper process the host started, the helper's witness and
    // check report through its socket, which one thread reads.
    int socket = -1;
    qint64 process = 0;
    std::thread readerThread;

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
        if (socket >= 0 && !sendAsk()) {
            spoiled = true;
            return std::nullopt;
        }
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

    bool sendAsk() const noexcept
    {
#ifdef Q_OS_UNIX
        return ::send(socket, "a", 1, MSG_NOSIGNAL) == 1;
#else
        return false;
#endif
    }

    // The helper's lines, in the order it says them: the witness's first.
    void runReader() noexcept
    {
#ifdef Q_OS_UNIX
        std::string pending;
        char buffer[256];
        for (;;) {
            const ssize_t n = ::read(socket, buffer, sizeof buffer);
            if (n <= 0)
                break;
            pending.append(buffer, std::size_t(n));
            for (std::size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
                const QList<QByteArray> words = QByteArray(pending.data(), qsizetype(end)).split(' ');
                pending.erase(0, end + 1);
                heard(words);
            }
        }
#endif
        const std::lock_guard lock(mutex);
        witness = Witness::gone;
        if (check == Check::waiting || check == Check::running) {
            file.reset();
            check = Check::failed;
        }
        changed.notify_all();
    }

    void heard(const QList<QByteArray> &words)
    {
        bool read = true;
        const auto number = [&read](const QByteArray &word) {
            bool ok = false;
            const qint64 value = word.toLongLong(&ok);
            read = read && ok;
            return value;
        };
        const std::lock_guard lock(mutex);
        if (words.front() == "w" && words.size() == 4 && witness == Witness::opening) {
            const qint64 first = number(words[1]);
            const FileIdentity seen {quint64(number(words[2])), quint64(number(words[3]))};
            if (read) {
                version = first;
                witnessedFile = seen;
                witness = Witness::ready;
                if (check == Check::waiting)
                    check = Check::running;
            } else {
                witness = Witness::gone;
            }
        } else if (words.front() == "w" && witness == Witness::opening) {
            witness = Witness::gone;
        } else if (words.front() == "c" && check != Check::passed && check != Check::failed) {
            const bool ok = words.size() == 4 && words[1] == "ok";
            const FileIdentity checked
                = ok ? FileIdentity {quint64(number(words[2])), quint64(number(words[3]))} : FileIdentity {};
            file = ok && read ? std::optional<FileIdentity>(checked) : std::nullopt;
            check = file ? Check::passed : Check::failed;
        } else if (words.front() == "v" && asked) {
            const qint64 now = words.size() == 2 ? number(words[1]) : 0;
            answer = words.size() == 2 && read ? std::optional<qint64>(now) : std::nullopt;
            asked = false;
            answered = true;
        }
        changed.notify_all();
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
        endHelper();
        for (std::thread *thread : {&checkThread, &witnessThread, &readerThread})
            if (thread->joinable())
                thread->join();
        if (socket >= 0) {
            ::close(socket);
            socket = -1;
        }
        reap(process);
        process = 0;
    }

    // Stops a helper still checking (it only reads) and ends its reader.
    void endHelper() const noexcept
    {
#ifdef Q_OS_UNIX
        if (process > 0)
            ::kill(pid_t(process), SIGKILL);
        if (socket >= 0)
            ::shutdown(socket, SHUT_RDWR);
#endif
    }

    static void reap(qint64 process) noexcept
    {
#ifdef Q_OS_UNIX
        if (process > 0)
            while (::waitpid(pid_t(process), nullptr, 0) < 0 && errno == EINTR) { }
#else
        Q_UNUSED(process);
#endif
    }
};

namespace {

// The canonical path of a file the start checks: a plain document that exists.
std::optional<QString> checkedPath(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isFile() || QFileInfo::exists(BackupService::sidecarPath(path)))
        return std::nullopt;
    const QString canonical = info.canonicalFilePath();
    if (canonical.isEmpty())
        return std::nullopt;
    return canonical;
}

} // namespace

std::shared_ptr<LaunchQuickCheck> LaunchQuickCheck::adopt(const QString &path, const StartedHelper &helper)
{
    auto state = std::make_shared<State>(checkedPath(path).value_or(QString()));
    state->socket = helper.socket;
    state->process = helper.process;
    // The helper checks the file its argument names: this one, or none.
    if (state->path.isEmpty() || checkedPath(helper.argument) != state->path) {
        state->stop();
        return nullptr;
    }
    try {
        const threads::BesideWindowThread beside;
        state->readerThread = std::thread([state] { state->runReader(); });
    } catch (...) {
        state->stop();
        return nullptr;
    }
    return std::shared_ptr<LaunchQuickCheck>(new LaunchQuickCheck(std::move(state)));
}

void LaunchQuickCheck::endHelper(const StartedHelper &helper) noexcept
{
    State state {QString()};
    state.socket = helper.socket;
    state.process = helper.process;
    state.stop();
}

std::shared_ptr<LaunchQuickCheck> LaunchQuickCheck::start(
    const QString &path, std::function<void()> beforeItRuns)
{
    const std::optional<QString> canonical = checkedPath(path);
    if (!canonical)
        return nullptr;
    auto state = std::make_shared<State>(*canonical);
    try {
        const threads::BesideWindowThread beside;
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
