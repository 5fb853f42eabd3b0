// The operating system's credential store through the application's arm.
// It runs where the test entry has started a keyring of its own on a D-Bus
// session of its own (TL_PRIVATE_KEYRING set); elsewhere it skips, so a test
// run never touches the person's own keyring.
#include "tl_app/keychain_credential_store.h"

#include "tl_core/failure.h"
#include "tl_testing/spin_until.h"
#include "tl_testing/task_result.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tl;
using test_support::resultOf;
using test_support::spinUntil;

namespace {

template<class T> T finish(QCoro::Task<T> &task)
{
    EXPECT_TRUE(spinUntil([&] { return task.isReady(); }, QDeadlineTimer(std::chrono::seconds(30))));
    return resultOf(task);
}

} // namespace

TEST(SystemKeychain, WritesReadsReplacesAndRemovesASecret)
{
    if (!qEnvironmentVariableIsSet("TL_PRIVATE_KEYRING"))
        GTEST_SKIP() << "no keyring of the test's own on a private D-Bus session";
    KeychainCredentialStore store(std::chrono::seconds(20));
    const QString service = QStringLiteral("tillora-atelio.tests");
    const QString key = QStringLiteral("probe-%1").arg(QCoreApplication::applicationPid());

    auto missing = store.read(service, key);
    EXPECT_EQ(finish(missing), std::nullopt);
    auto written = store.write(service, key, QStringLiteral("s3cret: with spaces ünd ✓"));
    finish(written);
    auto read = store.read(service, key);
    EXPECT_EQ(finish(read), QStringLiteral("s3cret: with spaces ünd ✓"));
    auto replaced = store.write(service, key, QStringLiteral("second"));
    finish(replaced);
    auto reread = store.read(service, key);
    EXPECT_EQ(finish(reread), QStringLiteral("second"));
    // Another service's entry of the same key is another entry.
    auto other = store.read(service + QStringLiteral(".other"), key);
    EXPECT_EQ(finish(other), std::nullopt);
    auto removed = store.remove(service, key);
    finish(removed);
    auto gone = store.read(service, key);
    EXPECT_EQ(finish(gone), std::nullopt);
    // Removing what is not there completes.
    auto again = store.remove(service, key);
    EXPECT_NO_THROW(finish(again));
}

TEST(SystemKeychain, AnAnswerAfterTheCallGaveUpWaitingIsTakenSafely)
{
    if (!qEnvironmentVariableIsSet("TL_PRIVATE_KEYRING"))
        GTEST_SKIP() << "no keyring of the test's own on a private D-Bus session";
    const QString service = QStringLiteral("tillora-atelio.tests");
    const QString key = QStringLiteral("late-%1").arg(QCoreApplication::applicationPid());
    {
        // Far less patience than a round trip to the store takes.
        KeychainCredentialStore hasty(std::chrono::milliseconds(1));
        auto writing = hasty.write(service, key, QStringLiteral("late"));
        ASSERT_TRUE(spinUntil([&] { return writing.isReady(); }));
        auto reading = hasty.read(service, key);
        ASSERT_TRUE(spinUntil([&] { return reading.isReady(); }));
    }
    // The store's late answers arrive while the loop runs on.
    QDeadlineTimer settle(std::chrono::seconds(2));
    while (!settle.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    KeychainCredentialStore store(std::chrono::seconds(20));
    auto removed = store.remove(service, key);
    EXPECT_NO_THROW(finish(removed));
}

// Its own process (one per suite): no D-Bus connection was made before
// the bus is taken away.
TEST(UnreachableKeychain, AStoreThatCannotBeReachedFailsAndKeepsNothingElsewhere)
{
    if (qEnvironmentVariableIsSet("TL_PRIVATE_KEYRING"))
        GTEST_SKIP() << "a keyring answers here";
    QTemporaryDir home;
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tl-no-bus");
    qputenv("XDG_RUNTIME_DIR", home.path().toUtf8());
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
    KeychainCredentialStore store(std::chrono::seconds(20));
    auto writing = store.write(QStringLiteral("tillora-atelio.tests"), QStringLiteral("k"), QStringLiteral("v"));
    EXPECT_TRUE(spinUntil([&] { return writing.isReady(); }, QDeadlineTimer(std::chrono::seconds(30))));
    EXPECT_THROW(resultOf(writing), Failure);
    auto reading = store.read(QStringLiteral("tillora-atelio.tests"), QStringLiteral("k"));
    EXPECT_TRUE(spinUntil([&] { return reading.isReady(); }, QDeadlineTimer(std::chrono::seconds(30))));
    EXPECT_THROW(resultOf(reading), Failure);
    // No file anywhere in the home holds what was given.
    QDirIterator files(home.path(), QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_FALSE(file.readAll().contains("tillora-atelio.tests")) << file.fileName().toStdString();
    }
}

TEST(HeldCredentialStore, CallsWaitForTheOpeningThenReachTheStoreInTheirOrder)
{
    MemoryCredentialStore inner;
    HeldCredentialStore held(inner);
    const QString service = QStringLiteral("tillora-atelio.tests");
    auto written = held.write(service, QStringLiteral("k"), QStringLiteral("first"));
    auto replaced = held.write(service, QStringLiteral("k"), QStringLiteral("second"));
    auto read = held.read(service, QStringLiteral("k"));
    auto removed = held.remove(service, QStringLiteral("gone"));
    QCoreApplication::processEvents();
    EXPECT_FALSE(written.isReady() || replaced.isReady() || read.isReady() || removed.isReady());
    EXPECT_EQ(inner.writes, 0);

    held.open();
    finish(written);
    finish(replaced);
    EXPECT_EQ(finish(read), QStringLiteral("second"));
    finish(removed);
    EXPECT_EQ(inner.writes, 2);
    // Once open, a call goes straight through, with no turn of the loop.
    auto again = held.read(service, QStringLiteral("k"));
    ASSERT_TRUE(again.isReady());
    EXPECT_EQ(resultOf(again), QStringLiteral("second"));
}

TEST(HeldCredentialStore, TheStoresRefusalReachesTheCaller)
{
    MemoryCredentialStore inner;
    inner.failing = true;
    HeldCredentialStore held(inner);
    auto read = held.read(QStringLiteral("s"), QStringLiteral("k"));
    held.open();
    ASSERT_TRUE(spinUntil([&] { return read.isReady(); }));
    EXPECT_ANY_THROW(resultOf(read));
}
