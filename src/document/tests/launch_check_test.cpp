// The start's own quick check of the document it was handed, and the open
// that takes its answer or checks the file again.
#include "manager_fixture.h"

#include "tl_document/backup_service.h"
#include "tl_document/document_open.h"
#include "tl_document/launch_check.h"
#include "tl_host/launch_check_start.h"
#include "tl_telemetry/crash_reporter.h"

#include <QFile>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <future>

#ifdef TL_LAUNCH_CHECK_HELPER
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace tl;
using namespace tl::document;
using namespace tl::document::fixtures;
using test_support::spinUntil;

namespace {

#ifdef TL_LAUNCH_CHECK_HELPER
// The helper started on `path` as the host starts it.
LaunchQuickCheck::StartedHelper helperFor(const QString &path)
{
    const auto started = host::startLaunchCheck(QStringLiteral(TL_LAUNCH_CHECK_HELPER), {path.toStdString()});
    EXPECT_GE(started.socket, 0);
    return {.socket = started.socket,
        .process = started.process,
        .argument = QString::fromStdString(started.argument)};
}
#endif

class Anomalies final : public CrashReporter {
public:
    void recordError(const CrashError &, const std::optional<QString> &, const CrashRecordOptions &) override { }
    void recordFrameworkError(const FrameworkErrorDetails &) override { }
    void recordAnomaly(const QString &code, const QVariantMap &data) override { seen.append({code, data}); }
    QList<std::pair<QString, QVariantMap>> seen;
};

int countQuickChecks(unsigned, void *counter, void *, void *sql)
{
    if (std::strstr(static_cast<const char *>(sql), "quick_check"))
        ++*static_cast<std::atomic<int> *>(counter);
    return 0;
}

// The check begun in the module, or by the helper the host starts first.
enum class Begun { inModule, byHelper };

class LaunchCheckTest : public DocumentFolderTest, public testing::WithParamInterface<Begun> {
protected:
    ~LaunchCheckTest() override { dispose(); }

    // A manager whose opened files count the quick checks their connections
    // run from the moment the open would check; `beforeCheck` runs there too,
    // and then the early reads note whether the start's reads still hold.
    void makeManager(std::shared_ptr<LaunchQuickCheck> check)
    {
        auto launchReads = check ? std::make_shared<db::EarlyReads>() : nullptr;
        dispose();
        manager = std::make_unique<DocumentManager>(DocumentManagerOptions {
            .clock = &clock,
            .backups = &backups,
            .crashReporter = &reporter,
            .homePath = home(),
            .lock = &lock,
            .startEarlyReads =
                [counter = checks, before = beforeCheck, held = launchReadsHeld](db::AppDatabase &database, QDate,
                    std::shared_ptr<db::EarlyReads> begun, const std::function<bool()> &stillHolds) {
                    sqlite3_trace_v2(
                        database.connection().handle(), SQLITE_TRACE_STMT, &countQuickChecks, counter.get());
                    if (*before)
                        (*before)(*database.documentPath());
                    held->push_back(begun && stillHolds ? std::optional<bool>(stillHolds()) : std::nullopt);
                },
            .launchCheck = std::move(check),
            .launchReads = std::move(launchReads),
            .whileLaunchCheckRuns = [waits = waits](std::function<bool()> waiting) {
                waits->push_back(std::move(waiting));
            },
        });
        manager->start();
        auto boot = manager->bootFinished();
        ASSERT_TRUE(spinUntil([&] { return boot.isReady(); }, patience()));
    }
    void dispose()
    {
        if (!manager)
            return;
        auto ending = manager->dispose();
        EXPECT_TRUE(spinUntil([&] { return ending.isReady(); }, patience()));
        manager.reset();
    }
    static std::shared_ptr<LaunchQuickCheck> begun(const QString &path)
    {
#ifdef TL_LAUNCH_CHECK_HELPER
        if (GetParam() == Begun::byHelper)
            return LaunchQuickCheck::adopt(path, helperFor(path));
#endif
        return LaunchQuickCheck::start(path);
    }
    static std::shared_ptr<LaunchQuickCheck> answered(const QString &path)
    {
        auto check = begun(path);
        EXPECT_NE(check, nullptr);
        if (check)
            check->waitForAnswer();
        return check;
    }
    // A document some earlier run has opened: a first claim also makes the lock's table.
    void createOpenedDocument(const QString &path, const QStringList &sql = {})
    {
        createDocument(path, sql);
        lock.acquire(path);
        DocumentLock::release(path);
    }
    static void commitOn(const QString &path)
    {
        db::Connection other(path);
        other.exec("CREATE TABLE written_elsewhere (x)");
    }
    // Its index of transactions by account made unreadable: the open reads
    // past it, the check does not.
    static void damageAnIndex(const QString &path)
    {
        qint64 root = 0, pageSize = 0;
        {
            db::Connection c(path);
            auto s = c.prepare("SELECT rootpage FROM sqlite_master WHERE name = 'idx_transactions_account_id'");
            ASSERT_TRUE(s.step());
            root = s.columnInt64(0);
            auto size = c.prepare("PRAGMA page_size");
            ASSERT_TRUE(size.step());
            pageSize = size.columnInt64(0);
        }
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.seek((root - 1) * pageSize));
        f.write(QByteArray(int(pageSize), '\xff'));
    }

    std::shared_ptr<std::atomic<int>> checks = std::make_shared<std::atomic<int>>(0);
    // For each open's early reads: whether the start's reads still held, or
    // none when that open was given none.
    std::shared_ptr<std::vector<std::optional<bool>>> launchReadsHeld
        = std::make_shared<std::vector<std::optional<bool>>>();
    // What each wait of an open for the start's check was told to go on by.
    std::shared_ptr<std::vector<std::function<bool()>>> waits
        = std::make_shared<std::vector<std::function<bool()>>>();
    std::shared_ptr<std::function<void(const QString &)>> beforeCheck
        = std::make_shared<std::function<void(const QString &)>>();
    FakeProbe probe;
    MachineIdentity machine {dir.path()};
    DocumentLock lock {probe, machine, clock};
    Anomalies reporter;
    std::unique_ptr<DocumentManager> manager;
};

TEST_P(LaunchCheckTest, TheStartsOpenOfAnUnchangedFileTakesTheAnswerAndNoLaterOpenDoes)
{
    const QString doc = file(QStringLiteral("Budget.tldb"));
    createOpenedDocument(doc);
    makeManager(answered(doc));
    await(manager->openDocument(doc));
    EXPECT_EQ(manager->current().path, doc);
    EXPECT_EQ(checks->load(), 0);
    EXPECT_TRUE(reporter.seen.isEmpty());

    await(manager->closeDocument());
    await(manager->openDocument(doc));
    EXPECT_EQ(checks->load(), 1);
    // The reads the start began go with the check, to the start's open alone.
    EXPECT_EQ(*launchReadsHeld, (std::vector<std::optional<bool>> {true, std::nullopt}));
}

TEST_P(LaunchCheckTest, AFileAKilledRunLeftWithItsLogIsCheckedEarlyToo)
{
    // Copied with its log and index while a connection has it open: as a
    // killed run leaves it, for the first connection to recover.
    const QString doc = file(QStringLiteral("Budget.tldb"));
    const QString left = file(QStringLiteral("Left.tldb"));
    createOpenedDocument(doc);
    {
        db::Connection writer(doc);
        writer.exec("PRAGMA wal_autocheckpoint = 0");
        writer.exec("CREATE TABLE written_before (x)");
        for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
            ASSERT_TRUE(QFile::copy(doc + suffix, left + suffix));
    }
    makeManager(answered(left));
    await(manager->openDocument(left));
    EXPECT_EQ(manager->current().path, left);
    EXPECT_EQ(checks->load(), 0) << "the open took the early answer";
}

TEST_P(LaunchCheckTest, WhatChangedTheFileSinceTheEarlyCheckMakesTheOpenCheckIt)
{
    struct Case {
        const char *name;
        std::function<void(const QString &doc)> afterEarlyCheck;
        std::function<void(const QString &doc)> atTheCheck = {};
    };
    const std::vector<Case> cases {
        {"another connection's commit", commitOn, {}},
        {"a commit between the open's first statement and its check", {}, commitOn},
        {"a copy renamed over it",
            [](const QString &doc) {
                const QString copy = doc + QStringLiteral(".copy");
                ASSERT_TRUE(QFile::copy(doc, copy));
                std::filesystem::rename(copy.toStdString(), doc.toStdString());
            }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString doc = file(QStringLiteral("%1.tldb").arg(checks->load()));
        createOpenedDocument(doc);
        auto check = answered(doc);
        if (c.afterEarlyCheck)
            c.afterEarlyCheck(doc);
        *beforeCheck = c.atTheCheck;
        const int before = checks->load();
        makeManager(std::move(check));
        launchReadsHeld->clear();
        await(manager->openDocument(doc));
        EXPECT_EQ(manager->current().path, doc);
        EXPECT_EQ(checks->load(), before + 1);
        EXPECT_EQ(*launchReadsHeld, std::vector<std::optional<bool>> {false});
    }
}

TEST_P(LaunchCheckTest, ADamagedFileIsRefusedAsItIsWithoutTheEarlyCheck)
{
    const QString doc = file(QStringLiteral("Bad.tldb"));
    createOpenedDocument(doc);
    damageAnIndex(doc);
    makeManager(nullptr);
    EXPECT_THROW(await(manager->openDocument(doc)), DocumentCorruptFailure);
    const auto without = std::exchange(reporter.seen, {});
    ASSERT_EQ(without.size(), 1);
    EXPECT_EQ(without[0].first, QStringLiteral("document.quick_check_failed"));

    makeManager(answered(doc));
    EXPECT_THROW(await(manager->openDocument(doc)), DocumentCorruptFailure);
    EXPECT_EQ(reporter.seen, without);
    EXPECT_EQ(checks->load(), 2);
    EXPECT_FALSE(manager->current().path.has_value());
}

TEST_P(LaunchCheckTest, OnlyAPlainFileThatExistsIsCheckedEarly)
{
    const QString doc = file(QStringLiteral("Locked.tldb"));
    createDocument(doc);
    QFile sidecar(BackupService::sidecarPath(doc));
    ASSERT_TRUE(sidecar.open(QIODevice::WriteOnly));
    sidecar.close();
    EXPECT_EQ(begun(doc), nullptr);
    EXPECT_EQ(begun(file(QStringLiteral("Missing.tldb"))), nullptr);
}

#ifdef TL_LAUNCH_CHECK_HELPER
TEST(LaunchCheckHelperTest, AHelperForAnotherFileIsEndedAndNoneForANonDocument)
{
    QTemporaryDir dir;
    const QString doc = dir.filePath(QStringLiteral("Budget.tldb"));
    const QString other = dir.filePath(QStringLiteral("Other.tldb"));
    for (const QString &path : {doc, other})
        db::Connection(path).exec("CREATE TABLE t (x)");
    const LaunchQuickCheck::StartedHelper helper = helperFor(other);
    ASSERT_GE(helper.socket, 0);
    EXPECT_EQ(LaunchQuickCheck::adopt(doc, helper), nullptr);
    // Reaped: no child of that number is left.
    EXPECT_EQ(::waitpid(pid_t(helper.process), nullptr, WNOHANG), -1);
    // The host starts none for a link of the application's scheme, or without a document.
    for (const host::ArgumentList &arguments :
        {host::ArgumentList {"tillora-atelio://open", doc.toStdString()}, host::ArgumentList {"--verbose"},
            host::ArgumentList {}})
        EXPECT_EQ(host::startLaunchCheck(QStringLiteral(TL_LAUNCH_CHECK_HELPER), arguments).socket, -1);
}
#endif

TEST(LaunchCheckHelperTest, WhateverTheHelperSaysOrLeavesUnsaidTheCheckAnswers)
{
    QTemporaryDir dir;
    const QString doc = dir.filePath(QStringLiteral("Budget.tldb"));
    db::Connection(doc).exec("CREATE TABLE t (x)");
    struct stat status { };
    ASSERT_EQ(::stat(QFile::encodeName(doc).constData(), &status), 0);
    const std::string file = std::to_string(status.st_dev) + ' ' + std::to_string(status.st_ino);
    struct Case {
        const char *name;
        std::string said;
        bool witnessed;
        // Whether it answers before the helper ends: otherwise at its end.
        bool answersFirst;
    };
    const std::vector<Case> cases {
        {"the check's line first", "c ok " + file + "\nw 1 " + file + "\n", true, true},
        {"the witness's line, then the end", "w 1 " + file + "\n", true, false},
        {"lines of no meaning", "w one two\nc ok\n\nv\n", false, false},
        {"nothing", "", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int ends[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        auto check = LaunchQuickCheck::adopt(doc, {.socket = ends[0], .process = 0, .argument = doc});
        ASSERT_NE(check, nullptr);
        ASSERT_EQ(::write(ends[1], c.said.data(), c.said.size()), ssize_t(c.said.size()));
        if (!c.witnessed)
            ::close(std::exchange(ends[1], -1));
        EXPECT_EQ(check->awaitWitness(), c.witnessed);
        if (c.answersFirst) {
            EXPECT_TRUE(
                spinUntil([&] { return check->answered(); }, QDeadlineTimer(std::chrono::seconds(10))));
        }
        if (ends[1] >= 0)
            ::close(ends[1]);
        EXPECT_TRUE(spinUntil([&] { return check->answered(); }, QDeadlineTimer(std::chrono::seconds(10))));
        check.reset();
    }
}

TEST_P(LaunchCheckTest, TheOpenWaitsForTheCheckOnlyWhileItRuns)
{
    const QString doc = file(QStringLiteral("Budget.tldb"));
    createOpenedDocument(doc);
    // No check, or one that has answered: nothing to wait for.
    for (const bool withCheck : {false, true}) {
        makeManager(withCheck ? answered(doc) : nullptr);
        await(manager->openDocument(doc));
        await(manager->closeDocument());
    }
    EXPECT_TRUE(waits->empty());
    if (GetParam() == Begun::byHelper)
        return; // the helper's check cannot be held from here

    // Held before it reads the file: the open waits for it, told so until it answers.
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    const std::shared_ptr<LaunchQuickCheck> check
        = LaunchQuickCheck::start(doc, [released] { (void)released.wait_for(std::chrono::seconds(60)); });
    makeManager(check);
    const int before = checks->load();
    auto open = manager->openDocument(doc);
    ASSERT_TRUE(spinUntil([&] { return !waits->empty(); }, patience()));
    ASSERT_EQ(waits->size(), 1U);
    const std::function<bool()> waiting = waits->front();
    EXPECT_TRUE(waiting());
    QCoreApplication::processEvents();
    EXPECT_TRUE(waiting());
    release.set_value();
    ASSERT_TRUE(spinUntil([&] { return check->answered(); }, patience()));
    EXPECT_FALSE(waiting());
    await(std::move(open));
    EXPECT_FALSE(waiting());
    EXPECT_EQ(manager->current().path, doc);
    EXPECT_EQ(checks->load(), before) << "the open took the check's answer";
    // A later open of the same file checks it itself, without a wait.
    await(manager->closeDocument());
    await(manager->openDocument(doc));
    EXPECT_EQ(waits->size(), 1U);
}

TEST_P(LaunchCheckTest, EndingBeforeTheOpenEndsTheCheckWhereverItIs)
{
    const QString doc = file(QStringLiteral("Large.tldb"));
    createOpenedDocument(doc,
        {QStringLiteral("CREATE TABLE filler (x BLOB)"),
            QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40000) "
                           "INSERT INTO filler SELECT randomblob(200) FROM n"),
            QStringLiteral("CREATE INDEX filler_x ON filler (x)")});
    // Let go at once, most likely mid-check; then by a manager that never opened it.
    begun(doc).reset();
    std::weak_ptr<LaunchQuickCheck> held;
    {
        auto check = begun(doc);
        held = check;
        makeManager(std::move(check));
    }
    EXPECT_FALSE(held.expired());
    dispose();
    EXPECT_TRUE(held.expired());
    // The file is left as it was: it opens and passes its own check.
    makeManager(nullptr);
    await(manager->openDocument(doc));
    EXPECT_EQ(checks->load(), 1);
}

#ifdef TL_LAUNCH_CHECK_HELPER
#define TL_BEGUN_EACH_WAY testing::Values(Begun::inModule, Begun::byHelper)
#else
#define TL_BEGUN_EACH_WAY testing::Values(Begun::inModule)
#endif
INSTANTIATE_TEST_SUITE_P(
    Begun, LaunchCheckTest, TL_BEGUN_EACH_WAY, [](const testing::TestParamInfo<Begun> &info) {
        return info.param == Begun::inModule ? std::string("InModule") : std::string("ByHelper");
    });

} // namespace
