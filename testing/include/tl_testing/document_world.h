#pragma once

// A real document manager over a temporary folder and a fixed clock: the
// support folder, backups, lock and recents a screen test opens documents
// with. For the test binaries that link the document lifecycle; the fixture
// that derives from it builds its state and screens on top and drops them in
// its destructor, before the manager is disposed here.
#include "tl_core/io/atomic_write.h"
#include "tl_core/time/clock.h"
#include "tl_document/backup_service.h"
#include "tl_document/document_lock.h"
#include "tl_document/document_manager.h"
#include "tl_document/process_probe.h"
#include "tl_document/recent_documents.h"
#include "tl_testing/spin_until.h"
#include "tl_testing/task_result.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace tl::test_support {

class DocumentWorld {
public:
    explicit DocumentWorld(QDateTime start = QDateTime(QDate(2026, 12, 15), QTime(13, 7), Qt::LocalTime))
        : clock(std::move(start))
    {
        QDir().mkpath(support());
        manager = std::make_unique<document::DocumentManager>(document::DocumentManagerOptions {
            .clock = &clock,
            .backups = &backups,
            .homePath = QDir(support()).filePath(QStringLiteral("tillora.db")),
            .lock = &lock,
            .recents = &recents,
        });
        manager->start();
        settle(manager->bootFinished());
    }
    virtual ~DocumentWorld() { settle(manager->dispose()); }
    DocumentWorld(const DocumentWorld &) = delete;
    DocumentWorld &operator=(const DocumentWorld &) = delete;

    [[nodiscard]] QString support() const { return QDir(dir.path()).filePath(QStringLiteral("Tillora")); }
    [[nodiscard]] QString file(const QString &name) const { return QDir(dir.path()).filePath(name); }

    QTemporaryDir dir;
    ManualClock clock;
    document::BackupService backups {support(), dir.path(), clock};
    document::SystemProcessProbe probe;
    document::MachineIdentity machine {dir.path()};
    document::DocumentLock lock {probe, machine, clock};
    AtomicFileWriter writer;
    document::RecentDocuments recents {document::recentsFilePath(dir.path()), writer};
    std::unique_ptr<document::DocumentManager> manager;

private:
    static void settle(QCoro::Task<void> task)
    {
        EXPECT_TRUE(spinUntil([&] { return task.isReady(); }, QDeadlineTimer(std::chrono::seconds(30))));
        resultOf(task);
    }
};

} // namespace tl::test_support
