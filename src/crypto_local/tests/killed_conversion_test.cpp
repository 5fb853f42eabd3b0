// A conversion killed outright before each of its steps, in a child process
// (this binary again, running only the disabled child case): whatever the
// kill leaves, once the open-time recovery has run, the file opens either
// plain with no container beside it or encrypted with a container whose
// password slot gives its key.
#include "tl_crypto_local/document_encryption_service.h"

#include "tl_sql/connection.h"
#include "tl_store/document_key.h"
#include "tl_testing/spin_until.h"
#include "tl_testing/task_result.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

using namespace tl;
using namespace tl::crypto;

namespace {

const char *const documentVariable = "TL_KILLED_CONVERSION_DOCUMENT";
const char *const stepVariable = "TL_KILLED_CONVERSION_STEP";
const QByteArray childDocumentId(16, '\x42');
const QByteArray childPassword("open sesame");
const QByteArray childRecoveryCode(15, '\x2a');
constexpr int completed = int(EncryptionStep::publishContainer) + 1;

std::span<const unsigned char> childBytes(const QByteArray &b)
{
    return {reinterpret_cast<const unsigned char *>(b.constData()), std::size_t(b.size())};
}

QString bodyOf(const QString &path, std::span<const unsigned char> key)
{
    db::Connection c(path, {.mode = db::OpenMode::readOnly, .key = key, .cacheSizeKiB = std::nullopt});
    db::Statement body = c.prepare("SELECT body FROM notes");
    return body.step() ? body.columnText(0) : QString();
}

} // namespace

// The child: converts the document named in the environment and dies by
// SIGKILL before the step named there.
TEST(KilledConversion, DISABLED_Child)
{
    const QString path = qEnvironmentVariable(documentVariable);
    const int killAt = qEnvironmentVariableIntValue(stepVariable);
    ASSERT_FALSE(path.isEmpty());
    EncryptionHooks hooks {.beforeStep = [killAt](EncryptionStep step) {
        if (int(step) == killAt)
            raise(SIGKILL);
    }};
    auto task
        = DocumentEncryptionService::convertToEncrypted(path, childDocumentId, childBytes(childPassword),
            childBytes(childRecoveryCode), Sodium::loadWithMinimalKdfCostForTests(), hooks);
    ASSERT_TRUE(
        test_support::spinUntil([&] { return task.isReady(); }, QDeadlineTimer(std::chrono::seconds(60))));
    (void)test_support::resultOf(task);
}

TEST(KilledConversion, EveryKillLeavesAFileThatOpensWithWhatLiesBesideIt)
{
    const Sodium sodium = Sodium::loadWithMinimalKdfCostForTests();
    for (int killAt = 0; killAt <= completed; ++killAt) {
        SCOPED_TRACE(killAt);
        QTemporaryDir dir;
        const QString doc = QDir(dir.path()).filePath(QStringLiteral("budget.tldb"));
        {
            db::Connection c(doc);
            c.exec("CREATE TABLE notes (body TEXT); INSERT INTO notes VALUES ('rent'); PRAGMA user_version = "
                   "43;");
        }
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(documentVariable), doc);
        environment.insert(QString::fromLatin1(stepVariable), QString::number(killAt));
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(),
            {QStringLiteral("--gtest_filter=KilledConversion.DISABLED_Child"),
                QStringLiteral("--gtest_also_run_disabled_tests")});
        ASSERT_TRUE(child.waitForFinished(60000));
        if (killAt < completed)
            ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << child.readAllStandardOutput().toStdString();
        else
            ASSERT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().toStdString();

        (void)DocumentEncryptionService::recoverTlKeys(doc);
        QFile file(doc);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const bool plain = file.read(16).startsWith("SQLite format 3");
        file.close();
        EXPECT_EQ(plain, killAt <= int(EncryptionStep::replaceDocument));
        if (plain) {
            EXPECT_FALSE(DocumentEncryptionService::hasTlKeys(doc));
            EXPECT_EQ(bodyOf(doc, {}), QStringLiteral("rent"));
            continue;
        }
        ASSERT_TRUE(DocumentEncryptionService::hasTlKeys(doc));
        auto unlocking
            = DocumentEncryptionService::unlockWithPassword(sodium, doc, childBytes(childPassword));
        ASSERT_TRUE(test_support::spinUntil(
            [&] { return unlocking.isReady(); }, QDeadlineTimer(std::chrono::seconds(60))));
        const db::DocumentKey key = test_support::resultOf(unlocking);
        EXPECT_EQ(bodyOf(doc, key.bytes()), QStringLiteral("rent"));
    }
}
