// The quick check of the document a start was handed, in a process of its
// own that the host starts before anything else, so that the check begins
// while the host and the application module are still loading. A process
// and not a thread of the host: the module has its own SQLite, and two
// copies in one process would release each other's locks on the file.
//
//   tl_launch_check <document>        the host's end of a socket on fd 3
//
// Says, one line each, in this order (the witness's line first):
//   w <version> <device> <inode>   the witness has read the file's version
//   w -                            it could not
//   c ok <device> <inode>          the check answered "ok" for that file
//   c -                            anything else
// and answers each "a" it reads with "v <version>" or "v -": the witness's
// connection reads the version again. Ends when the socket closes.
//
// Links no Qt: the process must be quick to start. Read-only throughout.
#include <sqlite3.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace {

constexpr int channel = 3;

std::mutex writing;

void say(const std::string &line)
{
    const std::lock_guard lock(writing);
    const std::string text = line + '\n';
    std::size_t sent = 0;
    while (sent < text.size()) {
        const ssize_t n = ::send(channel, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            ::_exit(0); // nobody listens any more
        sent += std::size_t(n);
    }
}

struct Identity {
    unsigned long long device = 0;
    unsigned long long inode = 0;
    bool operator==(const Identity &) const = default;
};

std::optional<Identity> identityOf(const char *path)
{
    struct stat status { };
    if (::stat(path, &status) != 0)
        return std::nullopt;
    return Identity {
        static_cast<unsigned long long>(status.st_dev), static_cast<unsigned long long>(status.st_ino)};
}

std::string named(const Identity &file)
{
    return std::to_string(file.device) + ' ' + std::to_string(file.inode);
}

bool exec(sqlite3 *db, const char *sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

std::optional<long long> single(sqlite3 *db, const char *sql)
{
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK)
        return std::nullopt;
    std::optional<long long> value;
    if (sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_type(statement, 0) == SQLITE_INTEGER)
        value = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    return value;
}

// Opened as the application opens a file it did not write: read-only, the
// schema's functions untrusted, cells checked, no file reached beside it,
// nothing mapped into memory. The schema is read, so a file that is no
// database fails here; meanwhile another connection (the other one here,
// recovering what a killed run left in the log) may hold the file briefly.
sqlite3 *openReader(const char *path)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path, &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, 5000);
    const bool ready = exec(db, "SELECT count(*) FROM sqlite_master;")
        && exec(db, "PRAGMA trusted_schema=OFF; PRAGMA cell_size_check=ON;")
        && sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr) == SQLITE_OK
        && (sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0), true) && single(db, "PRAGMA mmap_size") == 0;
    if (!ready) {
        sqlite3_close(db);
        return nullptr;
    }
    return db;
}

struct Witness {
    std::mutex mutex;
    std::condition_variable changed;
    enum class State { opening, ready, gone } state = State::opening;
    int asked = 0;
};

void runWitness(Witness &w, const char *path)
{
    const std::optional<Identity> file = identityOf(path);
    sqlite3 *db = file ? openReader(path) : nullptr;
    // A busy file counts as a changed one: the open then checks.
    if (db)
        sqlite3_busy_timeout(db, 0);
    const std::optional<long long> version = db ? single(db, "PRAGMA data_version") : std::nullopt;
    // Said before the check may go on, so that its line comes after this one.
    say(version ? "w " + std::to_string(*version) + ' ' + named(*file) : std::string("w -"));
    {
        const std::lock_guard lock(w.mutex);
        w.state = version ? Witness::State::ready : Witness::State::gone;
    }
    w.changed.notify_all();
    if (!version) {
        sqlite3_close(db);
        return;
    }
    std::unique_lock lock(w.mutex);
    for (;;) {
        w.changed.wait(lock, [&w] { return w.asked > 0; });
        --w.asked;
        lock.unlock();
        const std::optional<long long> now = single(db, "PRAGMA data_version");
        say(now ? "v " + std::to_string(*now) : std::string("v -"));
        lock.lock();
    }
}

void runCheck(Witness &w, const char *path)
{
    const std::optional<Identity> before = identityOf(path);
    sqlite3 *db = before ? openReader(path) : nullptr;
    // Every page is read once, no faster through a larger cache.
    bool ok = db && exec(db, "PRAGMA cache_size = -128");
    {
        // The check reads nothing before the witness has read the version.
        std::unique_lock lock(w.mutex);
        w.changed.wait(lock, [&w] { return w.state != Witness::State::opening; });
        ok = ok && w.state == Witness::State::ready;
    }
    int rows = 0;
    bool allOk = true;
    sqlite3_stmt *statement = nullptr;
    if (ok && sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &statement, nullptr) == SQLITE_OK) {
        int rc = SQLITE_ROW;
        while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
            ++rows;
            const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, 0));
            allOk = allOk && text && std::strcmp(text, "ok") == 0;
        }
        ok = rc == SQLITE_DONE;
    } else {
        ok = false;
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    // The file the path named before the check opened it is the one it
    // names after: the one the check read.
    const bool passed = ok && rows == 1 && allOk && before == identityOf(path);
    say(passed ? "c ok " + named(*before) : std::string("c -"));
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    const char *path = argv[1];
    Witness witness;
    std::thread([&witness, path] { runWitness(witness, path); }).detach();
    std::thread([&witness, path] { runCheck(witness, path); }).detach();
    char buffer[64];
    for (;;) {
        const ssize_t n = ::read(channel, buffer, sizeof buffer);
        if (n <= 0)
            break;
        int asks = 0;
        for (ssize_t i = 0; i < n; ++i)
            asks += buffer[i] == 'a' ? 1 : 0;
        {
            const std::lock_guard lock(witness.mutex);
            witness.asked += asks;
        }
        witness.changed.notify_all();
    }
    // The open has what it needs, or has gone: nothing here is written, so
    // the process ends without waiting for its threads.
    ::_exit(0);
}
