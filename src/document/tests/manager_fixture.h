// What the document tests share: a process probe that answers from a table,
// a temporary support folder with its clock and backups, and a manager over
// that folder, booted before each test and disposed after it.
#pragma once

#include "tl_document/backup_service.h"
#include "tl_document/document_lock.h"
#include "tl_document/document_manager.h"
#include "tl_document/process_probe.h"
#include "tl_document/recent_documents.h"

#include "tl_core/io/atomic_write.h"
#include "tl_core/time/clock.h"
#include "tl_sql/connection.h"
#include "tl_store/app_database.h"
#include "tl_testing/await.h"
#include "tl_testing/spin_until.h"
#include "tl_testing/task_result.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <map>

// The fixtures' tests live in other namespaces and wait with it unqualified.
using tl::test_support::await;

namespace tl::document::fixtures {

// A process not in `liveness` is dead.
class FakeProbe final : public ProcessProbe {
public:
    Liveness isAlive(qint64 pid, const std::optional<QString> &image) const override
    {
        ++checks;
        lastImage = image;
        const auto it = liveness.find(pid);
        return it == liveness.end() ? Liveness::dead : it->second;
    }
    qint64 ownPid() const override { return 1000; }
    std::optional<QString> hostName() const override { return host; }
    QString ownImage() const override { return QStringLiteral("tillora"); }
    QString osName() const override { return QStringLiteral("linux"); }

    std::map<qint64, Liveness> liveness;
    std::optional<QString> host = QStringLiteral("here");
    mutable int checks = 0;
    mutable std::optional<QString> lastImage;
};

inline QDateTime defaultStart()
{
    return QDateTime(QDate(2025, 6, 1), QTime(9, 0), Qt::LocalTime);
}

// A temporary folder holding the support folder ("Tillora", with the home
// document's path in it) and other documents beside it.
class DocumentFolderTest : public ::testing::Test {
protected:
    explicit DocumentFolderTest(const QDateTime &start = defaultStart())
        : clock(start)
    {
        QDir().mkpath(support());
    }

    QString support() const { return QDir(dir.path()).filePath(QStringLiteral("Tillora")); }
    QString home() const { return QDir(support()).filePath(QStringLiteral("tillora.db")); }
    QString file(const QString &name) const { return QDir(dir.path()).filePath(name); }

    // Keyed opens and conversions run at the test KDF cost but still take a while on a busy machine.
    static QDeadlineTimer patience() { return QDeadlineTimer(std::chrono::seconds(60)); }
    void createDocument(const QString &path, const QStringList &sql = {})
    {
        auto database = db::AppDatabase::forFile(path, clock);
        database->ensureSeeded();
        for (const QString &statement : sql)
            database->connection().exec(statement.toStdString());
        database->close();
    }
    QStringList reasonsOf(const QString &document)
    {
        QStringList reasons;
        for (const auto &entry : backups.list(document))
            reasons << entry.reason;
        return reasons;
    }

    QTemporaryDir dir;
    ManualClock clock;
    BackupService backups {support(), dir.path(), clock};
};

// The manager with the lock and the recent list wired in, started and booted
// on the home document.
class ManagerTest : public DocumentFolderTest {
protected:
    using AdjustOptions = std::function<void(DocumentManagerOptions &)>;

    explicit ManagerTest(const AdjustOptions &adjust = {}, const QDateTime &start = defaultStart())
        : DocumentFolderTest(start)
    {
        DocumentManagerOptions options {
            .clock = &clock,
            .backups = &backups,
            .homePath = home(),
            .lock = &lock,
            .recents = &recents,
        };
        if (adjust)
            adjust(options);
        manager = std::make_unique<DocumentManager>(std::move(options));
        manager->start();
        auto boot = manager->bootFinished();
        EXPECT_TRUE(tl::test_support::spinUntil([&] { return boot.isReady(); }, patience()));
    }
    ~ManagerTest() override
    {
        auto ending = manager->dispose();
        EXPECT_TRUE(tl::test_support::spinUntil([&] { return ending.isReady(); }, patience()));
    }

    FakeProbe probe;
    MachineIdentity machine {dir.path()};
    DocumentLock lock {probe, machine, clock};
    AtomicFileWriter writer;
    RecentDocuments recents {recentsFilePath(dir.path()), writer};
    std::unique_ptr<DocumentManager> manager;
};

} // namespace tl::document::fixtures
