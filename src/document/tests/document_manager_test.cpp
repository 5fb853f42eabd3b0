// The document manager over temporary documents in a temporary support
// folder: the home document's boot, the open-time steps in their order, the
// close through the open chain and the switch of sessions.
#include "manager_fixture.h"

#include "tl_core/message_ids.h"
#include "tl_document/document_database_calls.h"
#include "tl_document/document_session.h"

#include "tl_store/document_key.h"
#include "tl_telemetry/crash_reporter.h"
#include "tl_testing/task_result.h"

#include <QFile>
#include <QFileInfo>
#include <QMutex>

#include <atomic>

#include <sqlite3.h>

using namespace tl;
using namespace tl::document;
using namespace tl::document::fixtures;
using test_support::spinUntil;

namespace {

// Keeps error types and whole anomalies in the order they arrive, so tests can compare exact
// lists. Framework errors are dropped.
class RecordingReporter final : public CrashReporter {
public:
    void recordError(
        const CrashError &error, const std::optional<QString> &, const CrashRecordOptions &) override
    {
        errors << error.type;
    }
    void recordFrameworkError(const FrameworkErrorDetails &) override { }
    void recordAnomaly(const QString &code, const QVariantMap &data) override
    {
        anomalies.append({code, data});
    }

    QStringList errors;
    QList<std::pair<QString, QVariantMap>> anomalies;
};

// What the fake import steps saw, from whichever thread ran them.
class StepLog {
public:
    void add(const QString &event)
    {
        QMutexLocker lock(&m_mutex);
        m_events << event;
    }
    // Returns a copy made under the lock, so a test can walk the list while a step on another
    // thread is still adding to it.
    QStringList events() const
    {
        QMutexLocker lock(&m_mutex);
        return m_events;
    }

private:
    mutable QMutex m_mutex;
    QStringList m_events;
};

// Builds its manager in the test, with the steps and hooks that test set.
class DocumentManagerTest : public DocumentFolderTest {
protected:
    DocumentManagerTest()
        : DocumentFolderTest(QDateTime(QDate(2025, 3, 4), QTime(10, 0), Qt::LocalTime))
    {
    }
    // Disposal is asynchronous, so the destructor spins until it has ended. The manager holds
    // pointers to the reporter, clock and backups, which must still exist while it winds down.
    // Tests that dispose of their manager themselves reset the pointer, and this part is then
    // skipped.
    ~DocumentManagerTest() override
    {
        if (manager) {
            auto ending = manager->dispose();
            EXPECT_TRUE(spinUntil([&] { return ending.isReady(); }));
        }
    }

    // Hands over the steps and the recordRecent hook as they stand at this moment, so a test must
    // set both before it calls this or startAndBoot.
    void makeManager()
    {
        manager = std::make_unique<DocumentManager>(DocumentManagerOptions {
            .clock = &clock,
            .backups = &backups,
            .crashReporter = &reporter,
            .homePath = home(),
            .steps = steps,
            .recordRecent = recordRecent,
        });
    }
    // Returns once the boot has ended, which does not mean that the open-time steps have run.
    // Tests that look at their effects call settle next.
    void startAndBoot()
    {
        makeManager();
        manager->start();
        auto boot = manager->bootFinished();
        ASSERT_TRUE(spinUntil([&] { return boot.isReady(); }));
    }
    // Waits for the open-time steps of the current session, so it belongs after startAndBoot and
    // before a test reads the step log, the backups or the anomalies those steps leave.
    void settle()
    {
        auto steps = manager->current().session->waitForOpenSteps();
        ASSERT_TRUE(spinUntil([&] { return steps.isReady(); }));
    }
    QStringList anomalyCodes() const
    {
        QStringList codes;
        for (const auto &[code, data] : reporter.anomalies)
            codes << code;
        return codes;
    }
    // The probe answers due and the scrub `outcome`; each says so in the log,
    // the scrub with the home's backups at that moment.
    std::shared_ptr<StepLog> logDueProbeAndScrub(StashScrubOutcome outcome)
    {
        // The lambdas share ownership of the log, because the steps outlive the test body: the
        // fixture disposes of the manager only after the body's locals are gone.
        auto log = std::make_shared<StepLog>();
        steps.stashProbe = [log](const QString &) {
            log->add(QStringLiteral("probe"));
            return StashProbe::due;
        };
        steps.stashScrub = [log, outcome, this](db::AppDatabase &) {
            // The count is taken while the scrub runs, so "backups: 0" proves that the day's copy
            // had not been made by then.
            log->add(QStringLiteral("scrub, backups: %1").arg(backups.list(home()).size()));
            return outcome;
        };
        return log;
    }
    // Changes the file through a separate connection, outside the manager. Tests use it to prepare
    // a document before it is opened.
    void execOn(const QString &path, const char *sql)
    {
        db::Connection c(path);
        c.exec(sql);
    }

    RecordingReporter reporter;
    OpenTimeSteps steps;
    std::function<QCoro::Task<void>(QString)> recordRecent;
    std::unique_ptr<DocumentManager> manager;
};

} // namespace

TEST_F(DocumentManagerTest, StartPublishesTheHomeDocumentAndSeedsIt)
{
    startAndBoot();
    const OpenDocument &open = manager->current();
    // The home document is published without a path, even though its file exists on disk. An empty
    // path is how the current document shows that it is the home.
    EXPECT_FALSE(open.path.has_value());
    EXPECT_EQ(open.displayName, QStringLiteral("Tillora"));
    EXPECT_FALSE(open.isPlaceholder);
    // The boot's own publishing does not count as a switch. The number first rises when a document
    // is closed or replaced.
    EXPECT_EQ(manager->generation(), 0);
    EXPECT_TRUE(QFileInfo::exists(home()));
    EXPECT_NE(manager->openDatabase().value(), nullptr);
    EXPECT_FALSE(manager->openError().has_value());
    EXPECT_TRUE(reporter.errors.isEmpty());
}

TEST_F(DocumentManagerTest, TheOpensOneTimeChecksLeaveNoStatementBehind)
{
    createDocument(home());
    startAndBoot();
    settle();
    // The walk goes through run, so it works on the session's own connection. sqlite3_next_stmt
    // starts from a null statement and returns each prepared statement that has not been
    // finalized, which is what a leftover check would be.
    auto held = manager->current().session->run([](db::AppDatabase &database) {
        QStringList texts;
        sqlite3 *handle = database.connection().handle();
        for (sqlite3_stmt *st = sqlite3_next_stmt(handle, nullptr); st; st = sqlite3_next_stmt(handle, st))
            texts << QString::fromUtf8(sqlite3_sql(st));
        return texts;
    });
    const QStringList texts = await(std::move(held));
    // Without this check an empty list would pass the loop below without testing anything.
    EXPECT_FALSE(texts.isEmpty()) << "the open's reads keep their statements";
    for (const QString &sql : texts) {
        EXPECT_FALSE(sql.contains(u"quick_check")) << sql.toStdString();
        EXPECT_FALSE(sql.startsWith(u"SELECT COUNT(*) AS n FROM")) << sql.toStdString();
        EXPECT_FALSE(sql.contains(u"HAVING COUNT(*) > 1")) << sql.toStdString();
    }
}

// The amount's date 1741168807 lies 36007 seconds past the UTC midnight 1741132800, so it carries
// a time of day and needs correcting. The failing scrub keeps the backup from being made, and the
// correction is then left undone and reported.
TEST_F(DocumentManagerTest, TheHomeOpenReportsADaysCorrectionLeftForWantOfABackup)
{
    createDocument(home());
    execOn(home(), "INSERT INTO accounts (name) VALUES ('A')");
    // A day saved as a moment: the correction wants its backup first.
    execOn(
        home(), "INSERT INTO transactions (account_id, date, type, amount) VALUES (1, 1741168807, 2, '1')");
    // Its backup waits for a scrub that fails.
    steps.stashScrub = [](db::AppDatabase &) {
        return StashScrubOutcome {.failed = true, .failureText = QStringLiteral("step 1")};
    };
    startAndBoot();
    settle();

    // Looks for one code among several instead of comparing the whole list, since other anomalies,
    // such as one for the failed scrub, may stand beside it.
    EXPECT_TRUE(anomalyCodes().contains(QStringLiteral("dates_correction.noBackup")))
        << anomalyCodes().join(u' ').toStdString();
}

TEST_F(DocumentManagerTest, ADueScrubComesBeforeTheDaysOnlyOnOpenBackupAndTheCorrections)
{
    createDocument(home());
    auto log = logDueProbeAndScrub({.failed = true, .failureText = QStringLiteral("step 2")});
    // This fake calls the backup function it is given and logs the answer, where true is written
    // as 1. It then returns noBackup all the same, to show that the manager reports the result it
    // gets.
    steps.splitSignCorrection = [log](db::AppDatabase &, const std::function<bool()> &backup) {
        log->add(QStringLiteral("split signs, backup made: %1").arg(backup()));
        return CorrectionOutcome {.result = CorrectionResult::noBackup};
    };
    steps.dataSourceCorrection = [log](db::AppDatabase &, const std::function<bool()> &) {
        log->add(QStringLiteral("data sources"));
        // A corrected result is no anomaly, so this step must add nothing to the reported codes.
        // It also leaves its backup function uncalled, which keeps the number of backups at two.
        return CorrectionOutcome {.result = CorrectionResult::corrected};
    };
    startAndBoot();
    settle();

    // The order is the point here: the probe, then the scrub while no backup exists, then the
    // corrections in their fixed order.
    EXPECT_EQ(log->events(),
        (QStringList {QStringLiteral("probe"), QStringLiteral("scrub, backups: 0"),
            QStringLiteral("split signs, backup made: 1"), QStringLiteral("data sources")}));
    // The failed scrub does not cost the day its copy: exactly one on-open backup is still made,
    // beside the one the split correction asked for.
    EXPECT_EQ(reasonsOf(home()).count(QStringLiteral("on-open")), 1);
    EXPECT_TRUE(reasonsOf(home()).contains(QStringLiteral("pre-split-correction")));
    EXPECT_EQ(anomalyCodes(),
        (QStringList {QStringLiteral("import_stash.cleanup_failed"),
            QStringLiteral("split_sign_correction.noBackup")}));
    EXPECT_EQ(
        reporter.anomalies[0].second.value(QStringLiteral("failure")).toString(), QStringLiteral("step 2"));
    // The epoch reaches 2 through the two backups, one on open and one before the split
    // correction. It may arrive after the steps have ended, so the test spins for it.
    EXPECT_TRUE(spinUntil([&] { return manager->backupEpoch() == 2; }));
}

// The stash probe only decides whether the day's copy waits for the scrub:
// an open on a day that has its copy probes nothing, scrubs all the same and
// takes no second copy; the next day probes again.
TEST_F(DocumentManagerTest, OnlyAnOpenThatOwesTheDaysCopyProbesTheStash)
{
    createDocument(home());
    auto log = logDueProbeAndScrub({});
    const auto probed = [](int backups) {
        return QStringList {QStringLiteral("probe"), QStringLiteral("scrub, backups: %1").arg(backups)};
    };
    // Times add up from one open to the next. The first open probes, scrubs with 0 backups and
    // leaves 1 copy. Two hours later the scrub sees that copy and nothing is added. A further 24
    // hours on, the probe runs again, the scrub still sees 1, and the open ends with 2.
    const struct {
        const char *open;
        std::chrono::hours later;
        QStringList events;
        qsizetype copies;
    } opens[] = {
        {"the day's first", std::chrono::hours(0), probed(0), 1},
        {"the same day's second", std::chrono::hours(2), {QStringLiteral("scrub, backups: 1")}, 1},
        {"the next day's first", std::chrono::hours(24), probed(1), 2},
    };
    for (const auto &open : opens) {
        SCOPED_TRACE(open.open);
        clock.advance(open.later);
        // All three opens write to the same log, so the events of this one are those after the old
        // size.
        const qsizetype before = log->events().size();
        startAndBoot();
        settle();
        EXPECT_EQ(log->events().mid(before), open.events);
        EXPECT_EQ(reasonsOf(home()).count(QStringLiteral("on-open")), open.copies);
        // The manager must be fully gone before the next round, because startAndBoot replaces it
        // and the next open should start from a document that is closed.
        auto ending = manager->dispose();
        ASSERT_TRUE(spinUntil([&] { return ending.isReady(); }));
        manager.reset();
    }
}

TEST_F(DocumentManagerTest, OneOnOpenBackupADayAndNoneForAFileNotYetMade)
{
    // This first open creates the home file, so there was nothing to copy beforehand and no backup
    // may appear.
    startAndBoot();
    EXPECT_TRUE(backups.list(home()).isEmpty());
    auto second = std::make_unique<DocumentManager>(
        DocumentManagerOptions {.clock = &clock, .backups = &backups, .homePath = home()});
    second->start();
    auto boot = second->bootFinished();
    ASSERT_TRUE(spinUntil([&] { return boot.isReady(); }));
    auto third = std::make_unique<DocumentManager>(
        DocumentManagerOptions {.clock = &clock, .backups = &backups, .homePath = home()});
    third->start();
    auto boot3 = third->bootFinished();
    ASSERT_TRUE(spinUntil([&] { return boot3.isReady(); }));
    // The second manager finds a file and makes the day's copy. The third opens on the same day
    // and adds none, so the list holds a single reason.
    EXPECT_EQ(reasonsOf(home()), QStringList {QStringLiteral("on-open")});
    // The fixture's destructor takes care of its own manager only, so these two are disposed of
    // here.
    for (auto *m : {second.get(), third.get()}) {
        auto ending = m->dispose();
        ASSERT_TRUE(spinUntil([&] { return ending.isReady(); }));
    }
}

TEST_F(DocumentManagerTest, ADamagedHomeDocumentIsToldAndStillShown)
{
    QFile garbage(home());
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write(QByteArray(4096, 'x'));
    garbage.close();
    startAndBoot();
    ASSERT_TRUE(manager->openError().has_value());
    EXPECT_EQ(*manager->openError(), msg::documentDamaged());
    // An ASSERT and not an EXPECT, because the lines below read the first anomaly and need it to
    // exist.
    ASSERT_EQ(anomalyCodes(), QStringList {QStringLiteral("document.quick_check_failed")});
    const QVariantMap data = reporter.anomalies[0].second;
    // The file has no SQLite header, so the check throws instead of returning findings, and the
    // report keeps that difference.
    EXPECT_TRUE(data.value(QStringLiteral("threw")).toBool());
    EXPECT_TRUE(data.value(QStringLiteral("default")).toBool());
    EXPECT_FALSE(manager->current().isPlaceholder);
}

// The home document is seeded once after its check passes, and a seeding
// that throws still fails the home's preparation and is reported.
TEST_F(DocumentManagerTest, TheHomeIsSeededOnceAfterItsCheckAndASeedingFailureIsReported)
{
    for (const bool failing : {false, true}) {
        SCOPED_TRACE(failing ? "failing" : "passing");
        // The file exists before each round, so the seeding is shown to run for an existing home
        // and not just for one created by the open.
        createDocument(home());
        reporter.errors.clear();
        // Shared and atomic, since the seeding hook keeps its own hold on the counter and may run
        // on another thread than the test.
        auto seedings = std::make_shared<std::atomic<int>>(0);
        manager = std::make_unique<DocumentManager>(DocumentManagerOptions {.clock = &clock,
            .backups = &backups,
            .crashReporter = &reporter,
            .homePath = home(),
            .makeDatabase = [this, seedings, failing](const std::optional<QString> &, const db::DocumentKey *,
                                db::AppDatabaseOptions options) {
                // The seeding's last step.
                options.seeding.keepOneSurvivorPerNaturalKey = [seedings, failing](db::AppDatabase &) {
                    ++*seedings;
                    if (failing)
                        throw std::runtime_error("the seeding failed");
                };
                // The path and key arguments are ignored, as this test opens nothing but the home.
                // The options are passed on with one hook replaced, so the rest of the opening
                // stays as the manager asked for it.
                return db::AppDatabase::forFile(home(), clock, std::move(options));
            }});
        manager->start();
        auto seeded = manager->homeSeeded();
        auto boot = manager->bootFinished();
        ASSERT_TRUE(spinUntil([&] { return seeded.isReady() && boot.isReady(); }));
        EXPECT_EQ(test_support::resultOf(seeded), !failing);
        // One in both rounds: a seeding that throws is not tried again.
        EXPECT_EQ(seedings->load(), 1);
        EXPECT_EQ(reporter.errors.size(), failing ? 1 : 0);
        auto ending = manager->dispose();
        ASSERT_TRUE(spinUntil([&] { return ending.isReady(); }));
        manager.reset();
        // Removed only after the manager is gone, so the next round builds its document from
        // nothing.
        QFile::remove(home());
    }
}

TEST_F(DocumentManagerTest, CloseLeavesAPlaceholderHomeThatOpenHomeSettles)
{
    startAndBoot();
    const auto first = manager->current().session;
    await(manager->closeDocument());
    EXPECT_TRUE(manager->current().isPlaceholder);
    EXPECT_EQ(manager->generation(), 1);
    // Closing does not reuse the session: the old one is closed and a new one for the home takes
    // its place, which raises the generation to 1.
    EXPECT_NE(manager->current().session, first);
    EXPECT_TRUE(first->isClosed());

    const auto placeholder = manager->current().session;
    manager->openHome();
    EXPECT_FALSE(manager->current().isPlaceholder);
    // openHome only settles the placeholder. It keeps the session and the generation, and a second
    // call finds nothing left to do.
    EXPECT_EQ(manager->current().session, placeholder);
    EXPECT_EQ(manager->generation(), 1);
    manager->openHome();
    EXPECT_EQ(manager->generation(), 1);
}

TEST_F(DocumentManagerTest, CloseWaitsForTheOpenInFlight)
{
    startAndBoot();
    OneShot<void> openMayEnd;
    // This task occupies the open chain until the test sets openMayEnd, so the close asked for
    // next has to queue behind it.
    auto open = manager->inOpenChain([&]() -> QCoro::Task<void> { co_await openMayEnd.wait(); });
    auto closing = manager->closeDocument();
    // The close has not even started: nothing it would do is seen.
    (void)spinUntil([] { return false; }, QDeadlineTimer(std::chrono::milliseconds(100)));
    EXPECT_FALSE(closing.isReady());
    EXPECT_EQ(manager->generation(), 0);
    // Only now may the open end, which lets the queued close run. Setting this earlier would make
    // the checks above meaningless.
    openMayEnd.set();
    await(std::move(closing));
    EXPECT_EQ(manager->generation(), 1);
    EXPECT_TRUE(manager->current().isPlaceholder);
}

TEST_F(DocumentManagerTest, LeavingAFileReleasesItsLockOnce)
{
    startAndBoot();
    const QString a = file(QStringLiteral("A.tldb"));
    createDocument(a);
    execOn(a,
        "CREATE TABLE _tl_document_lock(id INTEGER PRIMARY KEY, pid INTEGER); INSERT INTO _tl_document_lock "
        "VALUES (0, 1)");
    // Counts through a fresh connection each time, so the answer comes from the file and not from
    // the session under test.
    const auto lockRows = [&] {
        db::Connection c(a);
        auto st = c.prepare("SELECT count(*) FROM _tl_document_lock");
        st.step();
        return st.columnInt64(0);
    };

    auto session = manager->newSession(a, nullptr);
    await(
        manager->activate({.path = a, .displayName = QStringLiteral("A"), .session = session}, std::nullopt));
    // The same file published again keeps its lock.
    await(
        manager->activate({.path = a, .displayName = QStringLiteral("A"), .session = session}, std::nullopt));
    // Publishing the same path again is not leaving it, so the row stays and the session is still
    // open. The lock goes only when the close moves on to the home.
    EXPECT_EQ(lockRows(), 1);
    EXPECT_FALSE(session->isClosed());

    await(manager->closeDocument());
    EXPECT_EQ(lockRows(), 0);
    EXPECT_TRUE(session->isClosed());
    EXPECT_FALSE(manager->current().path.has_value());
}

TEST_F(DocumentManagerTest, APendingAuditIsClearedAndItsCountPublished)
{
    createDocument(home());
    execOn(home(), "INSERT INTO settings(key, value) VALUES ('doctor.pendingAudit', 'v42->v43')");
    // This odd currency code is what the audit is meant to find, and it accounts for the expected
    // count of 1.
    execOn(home(), "INSERT INTO currencies(code, name) VALUES ('us$', 'Dollar')");
    startAndBoot();
    EXPECT_EQ(manager->doctorNoticeCount(), 1);
    auto marker = manager->current().session->run(
        [](db::AppDatabase &database) { return database.getSetting(QStringLiteral("doctor.pendingAudit")); });
    // The marker must be gone after the audit, or the next open would find it pending again.
    EXPECT_FALSE(await(std::move(marker)).has_value());
}

TEST_F(DocumentManagerTest, TheBootRecordsTheHomeDocumentAndAnswersForItsPath)
{
    QStringList recorded;
    recordRecent = [&](QString path) -> QCoro::Task<void> {
        recorded << path;
        co_return;
    };
    startAndBoot();
    // The hook receives the real file path, although the home is published with an empty one, and
    // it is called exactly once for the boot.
    EXPECT_EQ(recorded, QStringList {home()});
    EXPECT_EQ(manager->attachmentService().directory().path(),
        QDir(support()).filePath(QStringLiteral("attachments")));
    EXPECT_FALSE(manager->currentDocumentIsEncrypted());
    QFile container(home() + QStringLiteral(".tlkeys"));
    // Opening for writing is enough to create the file, and it stays empty. The answer turns to
    // true because a container stands beside the document, and the manager looks again on each of
    // these two calls.
    ASSERT_TRUE(container.open(QIODevice::WriteOnly));
    container.close();
    EXPECT_TRUE(manager->currentDocumentIsEncrypted());
}
