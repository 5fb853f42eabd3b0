// A writer killed outright (SIGKILL, no chance to close) at random points:
// on reopen every transaction it saw committed is there in full, nothing of
// an uncommitted one is, and the file passes its integrity check. Also for a
// byte copy of the main file taken after folding the leftover log in.
#include "store_test_support.h"
#include "tl_sql/connection.h"
#include "tl_store/document_files.h"
#include "tl_store/document_key.h"

#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <random>
#include <set>

#include <sys/wait.h>
#include <unistd.h>

using namespace tl::db;

namespace {

constexpr int rowsPerBatch = 3;

// The child: commits batches of rows forever and reports each batch number
// on the pipe once its commit has returned.
[[noreturn]] void writeUntilKilled(const QString &path, const QByteArray &key, int reportFd)
{
    try {
        tl::SystemClock clock;
        auto db = AppDatabase::forEncryptedFile(path, key, clock);
        Connection &c = db->connection();
        for (int batch = 0;; ++batch) {
            c.transaction([&] {
                for (int k = 0; k < rowsPerBatch; ++k)
                    c.prepare("INSERT INTO payees (name) VALUES (?1)")
                        .bind(1, QStringLiteral("b%1-%2").arg(batch).arg(k))
                        .execute();
            });
            if (write(reportFd, &batch, sizeof batch) != static_cast<ssize_t>(sizeof batch))
                _exit(3);
        }
    } catch (...) {
        _exit(2);
    }
}

// Batch numbers read from the pipe; stops after `wanted` or at its end.
std::vector<int> readBatches(int fd, std::size_t wanted)
{
    std::vector<int> out;
    int batch = 0;
    while (out.size() < wanted && read(fd, &batch, sizeof batch) == static_cast<ssize_t>(sizeof batch))
        out.push_back(batch);
    return out;
}

// Rows per batch found in the file, and its integrity check.
struct Found {
    std::map<int, int> rowsByBatch;
    QString integrity;
};

Found inspect(const QString &path, const QByteArray &key)
{
    const DocumentKey documentKey(key);
    Connection c(path, {.mode = OpenMode::readWrite, .key = documentKey.bytes()});
    Found found;
    Statement rows = c.prepare("SELECT name FROM payees WHERE name LIKE 'b%'");
    while (rows.step()) {
        const QString name = rows.columnText(0);
        ++found.rowsByBatch[name.mid(1, name.indexOf(u'-') - 1).toInt()];
    }
    rows.reset();
    Statement check = c.prepare("PRAGMA integrity_check");
    found.integrity = check.step() ? check.columnText(0) : QString();
    return found;
}

void expectCommittedWhole(const Found &found, const std::vector<int> &committed)
{
    EXPECT_EQ(found.integrity, QStringLiteral("ok"));
    for (int batch : committed)
        EXPECT_EQ(found.rowsByBatch.count(batch) ? found.rowsByBatch.at(batch) : 0, rowsPerBatch)
            << "committed batch " << batch;
    for (const auto &[batch, rows] : found.rowsByBatch)
        EXPECT_EQ(rows, rowsPerBatch) << "batch " << batch << " is partly stored";
}

class CrashDurability : public StoreFixture, public ::testing::WithParamInterface<unsigned> { };

} // namespace

TEST_P(CrashDurability, KilledWriterLosesNoCommittedBatch)
{
    std::mt19937 rng(GetParam());
    const QString path = file(QStringLiteral("crash.tldb"));
    {
        auto db = AppDatabase::forEncryptedFile(path, testKey(), m_now);
        db->open();
    }

    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipeFds[0]);
        writeUntilKilled(path, testKey(), pipeFds[1]);
    }
    close(pipeFds[1]);

    std::vector<int> committed = readBatches(pipeFds[0], 1 + rng() % 40);
    ASSERT_FALSE(committed.empty()) << "the writer ended before its first commit";
    usleep(rng() % 4000);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended on its own with " << WEXITSTATUS(status);
    // Commits it reported between the last read and the kill.
    for (int batch : readBatches(pipeFds[0], std::numeric_limits<std::size_t>::max()))
        committed.push_back(batch);
    close(pipeFds[0]);

    // A copy of the main file alone, taken after the log was folded in.
    const DocumentKey key(testKey());
    checkpointDocumentFile(path, &key);
    EXPECT_EQ(QFileInfo(path + QStringLiteral("-wal")).size(), 0);
    const QString copy = file(QStringLiteral("copy.tldb"));
    ASSERT_TRUE(QFile::copy(path, copy));
    expectCommittedWhole(inspect(copy, testKey()), committed);

    expectCommittedWhole(inspect(path, testKey()), committed);
    auto reopened = AppDatabase::forEncryptedFile(path, testKey(), m_now);
    Statement mode = reopened->connection().prepare("PRAGMA journal_mode");
    ASSERT_TRUE(mode.step());
    EXPECT_EQ(mode.columnText(0), QStringLiteral("wal"));
}

INSTANTIATE_TEST_SUITE_P(Seeds, CrashDurability, ::testing::Values(1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u));
