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

// These two variables are the whole interface between runChild and the disabled child case. Both
// run from the same binary, so the passwords, codes and document id below need not be passed
// along.
const char *const documentVariable = "TL_KILLED_CONVERSION_DOCUMENT";
const char *const stepVariable = "TL_KILLED_CONVERSION_STEP";
// Set: the child re-wraps the container under the new password instead.
const char *const rewrapVariable = "TL_KILLED_CONVERSION_REWRAP";
const QByteArray childNewPassword("new sesame");
// Recovery codes here are 15 bytes and document ids 16, the lengths buildTlKeysContainer insists
// on. The new code differs from the old one just as the new password does.
const QByteArray childNewRecoveryCode(15, '\x2b');
const QByteArray childDocumentId(16, '\x42');
const QByteArray childPassword("open sesame");
const QByteArray childRecoveryCode(15, '\x2a');
// One past publishContainer, so it matches no step: a child given this number is not killed, and
// its run to the end is checked beside the killed ones.
constexpr int completed = int(EncryptionStep::publishContainer) + 1;

// A view, not a copy: the array must outlive whatever reads the span. The constants above last as
// long as the process, so they outlast the tasks they are handed to.
std::span<const unsigned char> childBytes(const QByteArray &b)
{
    return {reinterpret_cast<const unsigned char *>(b.constData()), std::size_t(b.size())};
}

// An empty key reads the document as plain. An empty table gives a null string, which cannot equal
// the 'rent' the tests look for.
QString bodyOf(const QString &path, std::span<const unsigned char> key)
{
    db::Connection c(path, {.mode = db::OpenMode::readOnly, .key = key, .cacheSizeKiB = std::nullopt});
    db::Statement body = c.prepare("SELECT body FROM notes");
    return body.step() ? body.columnText(0) : QString();
}

// Runs the child case on the document and waits for it to end.
void runChild(const QString &doc, int killAt, bool rewrap, QProcess &child)
{
    // Starts from this process's own environment, so whatever the binary needs in order to run is
    // inherited, and then adds the variables the child reads.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(documentVariable), doc);
    environment.insert(QString::fromLatin1(stepVariable), QString::number(killAt));
    // The child tests whether this variable is set and does not look at its value, so it must stay
    // absent for a plain conversion.
    if (rewrap)
        environment.insert(QString::fromLatin1(rewrapVariable), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    // The filter keeps the child from running the parent tests, which would start children of
    // their own. The second flag is needed because gtest skips a test whose name begins with
    // DISABLED_.
    child.start(QCoreApplication::applicationFilePath(),
        {QStringLiteral("--gtest_filter=KilledConversion.DISABLED_Child"),
            QStringLiteral("--gtest_also_run_disabled_tests")});
    // A timeout is not reported from here. Callers must check that the child is NotRunning before
    // they trust its exit status or touch the document.
    child.waitForFinished(60000);
}

// True when the password yields a key and that key reads the expected row, so a container that
// unlocks but belongs to other contents counts as false. A timeout or an exception also gives
// false, which lets callers assert that a password no longer works.
bool opensWith(const Sodium &sodium, const QString &doc, const QByteArray &password)
{
    auto unlocking = DocumentEncryptionService::unlockWithPassword(sodium, doc, childBytes(password));
    if (!test_support::spinUntil([&] { return unlocking.isReady(); }, QDeadlineTimer(std::chrono::seconds(60))))
        return false;
    try {
        // The key object has to stay alive while bodyOf reads through the span it hands out.
        const db::DocumentKey key = test_support::resultOf(unlocking);
        return bodyOf(doc, key.bytes()) == QStringLiteral("rent");
    } catch (...) {
        return false;
    }
}

QStringList filesIn(const QString &folder)
{
    // Hidden files are listed so that a leftover with a leading dot shows up too, and sorting by
    // name gives a fixed order to compare with.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

} // namespace

// The child: converts the document named in the environment and dies by
// SIGKILL before the step named there.
TEST(KilledConversion, DISABLED_Child)
{
    const QString path = qEnvironmentVariable(documentVariable);
    const int killAt = qEnvironmentVariableIntValue(stepVariable);
    // Stops here when the disabled case is run by hand without the variables. The step alone would
    // not reveal that, since an unset number reads as 0, which is also a valid step.
    ASSERT_FALSE(path.isEmpty());
    // SIGKILL cannot be caught, so no destructor, exit handler or buffered write runs after it.
    // What is on disk is what the steps before this one left.
    EncryptionHooks hooks {.beforeStep = [killAt](EncryptionStep step) {
        if (int(step) == killAt)
            raise(SIGKILL);
    }};
    // Parent and child must load the same cost. The container records the real parameter version
    // even at test cost, so a key derived at another cost would not match and nothing would tell
    // why.
    const Sodium sodium = Sodium::loadWithMinimalKdfCostForTests();
    if (qEnvironmentVariableIsSet(rewrapVariable)) {
        auto unlocking = DocumentEncryptionService::unlockWithPassword(sodium, path, childBytes(childPassword));
        ASSERT_TRUE(test_support::spinUntil(
            [&] { return unlocking.isReady(); }, QDeadlineTimer(std::chrono::seconds(60))));
        const db::DocumentKey key = test_support::resultOf(unlocking);
        // Re-wrapping needs the document key itself, so the old password has to unlock it first.
        // The key variable stays in scope until the task has ended, because the call gets a span
        // into it.
        auto rewrap = DocumentEncryptionService::rewrapSlots(path, childDocumentId, key.bytes(),
            childBytes(childNewPassword), childBytes(childNewRecoveryCode), sodium, hooks);
        ASSERT_TRUE(
            test_support::spinUntil([&] { return rewrap.isReady(); }, QDeadlineTimer(std::chrono::seconds(60))));
        test_support::resultOf(rewrap);
        return;
    }
    auto task = DocumentEncryptionService::convertToEncrypted(
        path, childDocumentId, childBytes(childPassword), childBytes(childRecoveryCode), sodium, hooks);
    ASSERT_TRUE(
        test_support::spinUntil([&] { return task.isReady(); }, QDeadlineTimer(std::chrono::seconds(60))));
    (void)test_support::resultOf(task);
}

TEST(KilledConversion, EveryKillLeavesAFileThatOpensWithWhatLiesBesideIt)
{
    const Sodium sodium = Sodium::loadWithMinimalKdfCostForTests();
    // The upper bound is included: the last round is the unkilled conversion, which must pass the
    // same checks.
    for (int killAt = 0; killAt <= completed; ++killAt) {
        SCOPED_TRACE(killAt);
        QTemporaryDir dir;
        // A fresh folder for each round, so files left by one kill cannot help or hurt the next.
        const QString doc = QDir(dir.path()).filePath(QStringLiteral("budget.tldb"));
        {
            // The inner scope closes this connection before the child opens the same file.
            db::Connection c(doc);
            c.exec("CREATE TABLE notes (body TEXT); INSERT INTO notes VALUES ('rent'); PRAGMA user_version = "
                   "43;");
        }
        QProcess child;
        runChild(doc, killAt, false, child);
        ASSERT_EQ(child.state(), QProcess::NotRunning);
        // A crash exit proves that the hook fired. Without this check, a step the conversion does
        // not reach would let the child finish normally, and the round would test nothing.
        if (killAt < completed)
            ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << child.readAllStandardOutput().toStdString();
        else
            ASSERT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().toStdString();

        (void)DocumentEncryptionService::recoverTlKeys(doc);
        // Runs after recoverTlKeys, and the checks below hold for the two calls in this order.
        DocumentEncryptionService::sweepLeftovers(doc);
        EXPECT_FALSE(QFile::exists(DocumentEncryptionService::encryptingCopyPath(doc)));
        QFile file(doc);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // A plain SQLite file begins with this text and a zero byte, 16 bytes in all. An encrypted
        // document does not show it.
        const bool plain = file.read(16).startsWith("SQLite format 3");
        file.close();
        // The kill comes before its step, so dying at replaceDocument still leaves the plain file.
        // Dying at publishContainer leaves an encrypted document whose container was not yet
        // published, and recovery has to supply it.
        EXPECT_EQ(plain, killAt <= int(EncryptionStep::replaceDocument));
        if (plain) {
            EXPECT_FALSE(DocumentEncryptionService::hasTlKeys(doc));
            EXPECT_EQ(bodyOf(doc, {}), QStringLiteral("rent"));
            continue;
        }
        // An encrypted document without its container could not be opened by any password, so the
        // round stops here instead of going on to unlock.
        ASSERT_TRUE(DocumentEncryptionService::hasTlKeys(doc));
        auto unlocking
            = DocumentEncryptionService::unlockWithPassword(sodium, doc, childBytes(childPassword));
        ASSERT_TRUE(test_support::spinUntil(
            [&] { return unlocking.isReady(); }, QDeadlineTimer(std::chrono::seconds(60))));
        const db::DocumentKey key = test_support::resultOf(unlocking);
        EXPECT_EQ(bodyOf(doc, key.bytes()), QStringLiteral("rent"));
    }
}

// A re-wrap killed before each of its steps: once the next open's recovery
// has run, exactly one of the two passwords opens the document, and no
// container is left beside it that the other one opens.
TEST(KilledConversion, AKilledRewrapLeavesOneContainerAndNoCopyOfTheOld)
{
    const Sodium sodium = Sodium::loadWithMinimalKdfCostForTests();
    // Just the steps a re-wrap goes through: the document's own bytes stay as they are, so
    // replaceDocument is not among them. A step it skipped would fail the crash check below.
    for (const EncryptionStep killAt : {EncryptionStep::writeContainer, EncryptionStep::verifyContainer,
             EncryptionStep::publishContainer, EncryptionStep(completed)}) {
        SCOPED_TRACE(int(killAt));
        QTemporaryDir dir;
        const QString doc = QDir(dir.path()).filePath(QStringLiteral("budget.tldb"));
        {
            db::Connection c(doc);
            c.exec("CREATE TABLE notes (body TEXT); INSERT INTO notes VALUES ('rent');");
        }
        auto converting = DocumentEncryptionService::convertToEncrypted(
            doc, childDocumentId, childBytes(childPassword), childBytes(childRecoveryCode), sodium);
        ASSERT_TRUE(test_support::spinUntil(
            [&] { return converting.isReady(); }, QDeadlineTimer(std::chrono::seconds(60))));
        (void)test_support::resultOf(converting);

        QProcess child;
        runChild(doc, int(killAt), true, child);
        ASSERT_EQ(child.state(), QProcess::NotRunning);
        if (int(killAt) < completed)
            ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << child.readAllStandardOutput().toStdString();
        else
            ASSERT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().toStdString();

        // What the next open does before and after it holds the lock.
        (void)DocumentEncryptionService::recoverTlKeys(doc);
        DocumentEncryptionService::sweepLeftovers(doc);
        // The full listing catches an old container or a half-written new one under whatever name.
        // The extra parentheses keep the commas inside the braces from splitting the macro's
        // arguments.
        EXPECT_EQ(filesIn(dir.path()),
            (QStringList {QStringLiteral("budget.tldb"), QStringLiteral("budget.tldb.tlkeys")}));
        // Dying at publishContainer is still before publication, so the old password must work;
        // the new one takes over in the completed round. The two checks below therefore expect
        // opposite answers each time.
        const bool renewed = int(killAt) > int(EncryptionStep::publishContainer);
        EXPECT_EQ(opensWith(sodium, doc, childPassword), !renewed);
        EXPECT_EQ(opensWith(sodium, doc, childNewPassword), renewed);
    }
}

// What a re-wrap of an earlier build left: its copy of the old container
// goes once a readable container is in place, and comes back when none is.
TEST(KilledConversion, AnOldContainerKeptAsideIsSweptOrPutBack)
{
    const Sodium sodium = Sodium::loadWithMinimalKdfCostForTests();
    QTemporaryDir dir;
    const QString doc = QDir(dir.path()).filePath(QStringLiteral("budget.tldb"));
    {
        db::Connection c(doc);
        c.exec("CREATE TABLE notes (body TEXT); INSERT INTO notes VALUES ('rent');");
    }
    auto converting = DocumentEncryptionService::convertToEncrypted(
        doc, childDocumentId, childBytes(childPassword), childBytes(childRecoveryCode), sodium);
    ASSERT_TRUE(
        test_support::spinUntil([&] { return converting.isReady(); }, QDeadlineTimer(std::chrono::seconds(60))));
    (void)test_support::resultOf(converting);
    const QString keys = DocumentEncryptionService::tlKeysPath(doc);
    const QString previous = DocumentEncryptionService::previousTlKeysPath(doc);

    // First half: both containers exist, so the sweep must drop the copy and keep the current one.
    // QFile::copy refuses to overwrite, so the assert also shows that no such copy was there
    // before.
    ASSERT_TRUE(QFile::copy(keys, previous));
    DocumentEncryptionService::sweepLeftovers(doc);
    EXPECT_FALSE(QFile::exists(previous));
    EXPECT_TRUE(opensWith(sodium, doc, childPassword));

    // Second half: moving the container leaves just the set-aside one. recoverTlKeys is not
    // called, so the sweep alone has to put it back, and the password opening the document proves
    // that it did.
    ASSERT_TRUE(QFile::rename(keys, previous));
    DocumentEncryptionService::sweepLeftovers(doc);
    EXPECT_FALSE(QFile::exists(previous));
    EXPECT_TRUE(opensWith(sodium, doc, childPassword));
}
