// The market keys' store over a credential store: the owner-only file an
// older version wrote moves in once, and goes only when every entry is in.
#include "tl_secrets/credential_store.h"

#include "tl_testing/credential_stores.h"
#include "tl_testing/spin_until.h"
#include "tl_testing/task_result.h"

#include "tl_core/failure.h"

#include <QCoro/QCoroTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

using namespace tl;
using test_support::resultOf;
using test_support::SlowCredentialStore;
using test_support::spinUntil;

namespace {

// Gives each test its own temporary directory, an empty in-memory credential store and a count of
// the moveFailed calls. Stores built by storeOver share all three, so building a second one in a
// test plays the part of a restart.
struct KeyFileMoveTest : ::testing::Test {
    QString keyFile() const { return dir.filePath(QStringLiteral("market-keys.json")); }
    void writeKeyFile(const QByteArray &json)
    {
        QFile file(keyFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(json);
    }
    CredentialKeyValueStore storeOver(CredentialStore &store)
    {
        return CredentialKeyValueStore(
            {.store = store, .service = QStringLiteral("svc"), .keyFile = keyFile(), .moveFailed = [this] {
                 ++reports;
             }});
    }
    // Runs the task to its end and returns its result; a failure inside the task is expected to
    // come out of resultOf, which the EXPECT_THROW checks rely on. EXPECT_TRUE is used because
    // gtest's ASSERT macros need a function returning void.
    template<class T> T finish(QCoro::Task<T> &task)
    {
        EXPECT_TRUE(spinUntil([&] { return task.isReady(); }));
        return resultOf(task);
    }

    QTemporaryDir dir;
    MemoryCredentialStore memory;
    int reports = 0;
};

} // namespace

TEST_F(KeyFileMoveTest, TheFilesKeysMoveInBeforeTheFirstAnswerAndTheFileGoes)
{
    writeKeyFile(R"({"doc/finnhub":"F-KEY","doc/alpacaSecret":"A-SECRET","doc/empty":""})");
    // The slow wrapper keeps the move unfinished while the second read is issued; the entries
    // still land in memory, where they are checked.
    SlowCredentialStore slow(memory);
    CredentialKeyValueStore store = storeOver(slow);
    // Two calls while the move runs: both wait for it.
    auto first = store.read(QStringLiteral("doc/finnhub"));
    auto second = store.read(QStringLiteral("doc/alpacaSecret"));
    // Both reads have started but the move has not finished, so the file must still be there.
    EXPECT_TRUE(QFile::exists(keyFile()));
    EXPECT_EQ(finish(first), QStringLiteral("F-KEY"));
    EXPECT_EQ(finish(second), QStringLiteral("A-SECRET"));
    EXPECT_EQ(
        memory.entry(QStringLiteral("svc"), QStringLiteral("doc/alpacaSecret")), QStringLiteral("A-SECRET"));
    // The file names three entries, but the one with an empty value is not moved.
    EXPECT_EQ(memory.size(), 2) << "an empty value is no key";
    EXPECT_FALSE(QFile::exists(keyFile()));
    EXPECT_EQ(reports, 0);

    // Later calls go straight to the store.
    auto write = store.write(QStringLiteral("doc/tiingo"), QStringLiteral("T"));
    finish(write);
    auto removed = store.remove(QStringLiteral("doc/finnhub"));
    finish(removed);
    EXPECT_EQ(memory.entry(QStringLiteral("svc"), QStringLiteral("doc/tiingo")), QStringLiteral("T"));
    EXPECT_EQ(memory.entry(QStringLiteral("svc"), QStringLiteral("doc/finnhub")), std::nullopt);
    EXPECT_EQ(store.kind(), SecureKeyValueStore::Kind::systemStore);
}

TEST_F(KeyFileMoveTest, AFailedWriteKeepsTheFileReportsOnceAndLogsNoSecret)
{
    const QByteArray json = R"({"doc/finnhub":"F-SECRET-1","doc/tiingo":"T-SECRET-2"})";
    writeKeyFile(json);
    // Two entries against one permitted write, so the move breaks off partway.
    memory.writesBeforeFailure = 1;
    // Static because a Qt message handler is a plain function pointer, so the lambda can capture
    // nothing. Cleared first, since a repeated run in the same process would still hold the old
    // lines.
    static QStringList logged;
    logged.clear();
    const QtMessageHandler before = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext &, const QString &message) { logged << message; });
    CredentialKeyValueStore store = storeOver(memory);
    auto first = store.read(QStringLiteral("doc/finnhub"));
    EXPECT_THROW(finish(first), Failure) << "the store stopped answering";
    // The second read fails as well, yet the count below stays at 1: one store object reports its
    // failed move once.
    auto second = store.read(QStringLiteral("doc/tiingo"));
    EXPECT_THROW(finish(second), Failure);
    // Put back before the second store is built, so only messages from the failed move are
    // examined.
    qInstallMessageHandler(before);

    EXPECT_EQ(reports, 1);
    QFile file(keyFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), json) << "kept whole for the next start";
    EXPECT_FALSE(logged.isEmpty());
    // Both values contain "SECRET", so one search covers either of them leaking into a message.
    for (const QString &line : logged) {
        EXPECT_FALSE(line.contains(QStringLiteral("SECRET"))) << line.toStdString();
    }

    // The next start moves them once the store answers.
    memory.failing = false;
    memory.writesBeforeFailure = -1;
    // A fresh object over the same memory and file. It moves everything again, including an entry
    // the first attempt may already have stored.
    CredentialKeyValueStore again = storeOver(memory);
    auto read = again.read(QStringLiteral("doc/tiingo"));
    EXPECT_EQ(finish(read), QStringLiteral("T-SECRET-2"));
    EXPECT_FALSE(QFile::exists(keyFile()));
    EXPECT_EQ(reports, 1);
}

// Content that does not parse is no reason to refuse service: the read answers with no value
// instead of throwing, nothing is written to the store, and the file stays as it was.
TEST_F(KeyFileMoveTest, AnUnreadableFileStaysAndIsReported)
{
    writeKeyFile("{ not json");
    CredentialKeyValueStore store = storeOver(memory);
    auto read = store.read(QStringLiteral("doc/finnhub"));
    EXPECT_EQ(finish(read), std::nullopt);
    EXPECT_TRUE(QFile::exists(keyFile()));
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(memory.writes, 0);
}
