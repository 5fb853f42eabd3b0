// A real document manager over a temporary folder, the app-wide state that
// follows it and the snack bars: the wiring the application gives the pages
// and dialogs that work on the open document.
#pragma once

#include "tl_core/io/atomic_write.h"
#include "tl_core/time/clock.h"
#include "tl_design/failure_report.h"
#include "tl_design/feedback.h"
#include "tl_document/backup_service.h"
#include "tl_document/document_database.h"
#include "tl_document/document_database_calls.h"
#include "tl_document/document_lock.h"
#include "tl_document/document_manager.h"
#include "tl_document/process_probe.h"
#include "tl_document/recent_documents.h"
#include "tl_state/app_state.h"
#include "tl_state/view_preferences.h"
#include "tl_store/app_database.h"
#include "tl_testing/spin_until.h"
#include "tl_testing/task_result.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

namespace tl::ui::page_testing {

inline QDeadlineTimer patience()
{
    return QDeadlineTimer(std::chrono::seconds(30));
}

template<class T> T await(QCoro::Task<T> task)
{
    EXPECT_TRUE(test_support::spinUntil([&] { return task.isReady(); }, patience()));
    return test_support::resultOf(task);
}

inline bool eventually(const std::function<bool()> &condition)
{
    return test_support::spinUntil(condition, patience());
}

class PageFixture : public ::testing::Test {
protected:
    PageFixture()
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
        await(manager->bootFinished());
        state = std::make_unique<AppState>(AppStateOverrides {
            .supportBase = dir.path(), .sessions = manager.get(), .userPreferences = &userPreferences});
    }
    ~PageFixture() override
    {
        shown.reset();
        state.reset();
        await(manager->dispose());
    }

    QString support() const { return QDir(dir.path()).filePath(QStringLiteral("Tillora")); }

    // Runs fn on the open document and waits for it.
    template<class F> auto onDocument(F fn)
    {
        DocumentDatabase *database = state->document().database().value();
        EXPECT_NE(database, nullptr);
        return await(database->run(std::move(fn)));
    }

    // Shows the page in the active window, so focus behaves as for a user;
    // what fails on it goes to the fixture's snack bars.
    template<class P> P &show(std::unique_ptr<P> page, QSize size = {900, 640})
    {
        P &ref = *page;
        new design::SnackBarScope(snacks, page.get());
        page->resize(size);
        page->show();
        QApplication::setActiveWindow(page.get());
        shown = std::move(page);
        EXPECT_TRUE(QTest::qWaitForWindowActive(shown.get()));
        return ref;
    }

    QTemporaryDir dir;
    ManualClock clock {QDateTime(QDate(2026, 11, 20), QTime(13, 7), Qt::LocalTime)};
    document::BackupService backups {support(), dir.path(), clock};
    document::SystemProcessProbe probe;
    document::MachineIdentity machine {dir.path()};
    document::DocumentLock lock {probe, machine, clock};
    AtomicFileWriter writer;
    document::RecentDocuments recents {document::recentsFilePath(dir.path()), writer};
    MemoryUserPreferences userPreferences;
    std::unique_ptr<document::DocumentManager> manager;
    std::unique_ptr<AppState> state;
    design::SnackBarHost snacks {clock};
    std::unique_ptr<QWidget> shown;
};

} // namespace tl::ui::page_testing
