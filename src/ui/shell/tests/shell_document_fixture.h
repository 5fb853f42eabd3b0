// A real document on its database thread, the app-wide state that follows
// it and the shell's state: what the application gives the shell's helpers.
#pragma once

#include "tl_document/document_database_calls.h"
#include "tl_ui_shell/page_registry.h"
#include "tl_ui_shell/shell_state.h"

#include "tl_core/time/clock.h"
#include "tl_document/document_database.h"
#include "tl_document/document_session.h"
#include "tl_state/app_state.h"
#include "tl_store/account_store.h"
#include "tl_store/app_database.h"
#include "tl_testing/await.h"
#include "tl_testing/spin_until.h"
#include "tl_testing/task_result.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace tl::ui::shell_testing {

inline QDeadlineTimer patience()
{
    return QDeadlineTimer(std::chrono::seconds(30));
}

using test_support::await;

class ShellDocumentFixture : public ::testing::Test {
protected:
    ~ShellDocumentFixture() override
    {
        shell.reset();
        app.reset();
        sessions.setDatabase(nullptr);
        database.reset();
        if (session)
            await(session->close());
    }

    QString path() const { return QDir(dir.path()).filePath(QStringLiteral("Doc.tldb")); }

    // Writes to the document before it is opened.
    void prepare(const std::function<void(db::AppDatabase &)> &write)
    {
        auto db = db::AppDatabase::forFile(path(), clock);
        db->ensureSeeded();
        write(*db);
        db->close();
    }

    // Opens the document and builds the state and the shell's state over it.
    void open()
    {
        if (!QFileInfo::exists(path()))
            prepare([](db::AppDatabase &) {});
        session = std::make_shared<document::DocumentSession>(db::AppDatabase::forFile(path(), clock), clock);
        database = std::make_unique<ThreadDocumentDatabase>(session->database());
        sessions.setDatabase(database.get());
        sessions.setDocument({.name = QStringLiteral("Doc"), .path = path()});
        app = std::make_unique<AppState>(AppStateOverrides {.supportBase = dir.path(), .sessions = &sessions});
        shell = std::make_unique<ShellState>(*app);
    }

    template<class F> auto write(F fn)
    {
        return await(session->run(std::move(fn)));
    }

    QTemporaryDir dir;
    SystemClock clock;
    std::shared_ptr<document::DocumentSession> session;
    std::unique_ptr<ThreadDocumentDatabase> database;
    FixedSessionSource sessions;
    std::unique_ptr<AppState> app;
    std::unique_ptr<ShellState> shell;
    PageRegistry pages;
};

} // namespace tl::ui::shell_testing
