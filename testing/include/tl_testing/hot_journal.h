#pragma once

// A document left with a hot rollback journal: a child process switches it
// to rollback-journal mode, spills part of a write transaction into the main
// file and is killed before it commits. Header only: it needs tl_sql, which
// the test binaries that include it already link.
#include "tl_sql/connection.h"

#include <QFileInfo>
#include <QString>

#include <csignal>
#include <cstdio>

#include <sys/wait.h>
#include <unistd.h>

namespace tl::test_support {

// One try of leaveHotJournal.
[[nodiscard]] inline bool leaveHotJournalOnce(const QString &path)
{
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    const pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0) {
        close(fds[0]);
        try {
            db::Connection c(path, {.mode = db::OpenMode::readWrite, .cacheSizeKiB = std::nullopt});
            // The switch waits for readers that are still letting go of the file.
            c.exec("PRAGMA busy_timeout=5000");
            bool rollbackMode = false;
            for (int attempt = 0; attempt < 50 && !rollbackMode; ++attempt) {
                db::Statement mode = c.prepare("PRAGMA journal_mode=DELETE");
                rollbackMode = mode.step() && mode.columnText(0) == QStringLiteral("delete");
                if (!rollbackMode)
                    usleep(20000);
            }
            if (!rollbackMode)
                _exit(4);
            // A one-page cache spills the transaction into the main file.
            c.exec("PRAGMA cache_size=1");
            c.exec("BEGIN IMMEDIATE");
            for (int i = 0; i < 200; ++i)
                c.exec("INSERT INTO settings (key, value) VALUES ('spill." + std::to_string(i)
                    + "', hex(zeroblob(900)))");
            const char ready = 1;
            if (write(fds[1], &ready, 1) != 1)
                _exit(3);
        } catch (...) {
            _exit(2);
        }
        for (;;)
            pause();
    }
    close(fds[1]);
    char ready = 0;
    const bool reached = read(fds[0], &ready, 1) == 1;
    close(fds[0]);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    const qint64 journal = QFileInfo(path + QStringLiteral("-journal")).size();
    if (!reached || !WIFSIGNALED(status) || journal <= 0)
        std::fprintf(stderr, "no hot journal: reached %d, child status %d, journal %lld bytes\n",
            int(reached), status, static_cast<long long>(journal));
    return reached && WIFSIGNALED(status) && journal > 0;
}

// True when the child was killed inside its transaction and the journal it
// left is there; the document itself must be closed everywhere else. A busy
// machine now and then kills the child before its spill reaches the journal;
// such a try changed nothing, so it is simply made again.
[[nodiscard]] inline bool leaveHotJournal(const QString &path)
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (leaveHotJournalOnce(path))
            return true;
    }
    return false;
}

} // namespace tl::test_support
