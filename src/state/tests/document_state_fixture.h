#pragma once

// The application's state over one open document on its own database
// thread, for the tests of cells that read the document.

#include "state_fakes.h"
#include "tl_core/time/clock.h"
#include "tl_document/document_database.h"
#include "tl_document/document_database_calls.h"
#include "tl_state/app_state.h"
#include "tl_state/view_preferences.h"
#include "tl_store/database_thread.h"
#include "tl_testing/spin_until.h"
#include "tl_testing/task_result.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tl::test_support {

struct DocumentStateFixture : ::testing::Test {
    DocumentStateFixture()
        : thread(db::AppDatabase::forFile(dir.filePath(QStringLiteral("a.tldb")), clock))
        , database(thread)
    {
    }
    // fn(AppDatabase &) on the document's thread, its result once it ran.
    template<class F> auto onDb(F fn)
    {
        auto done = database.run(std::move(fn));
        EXPECT_TRUE(spinUntil([&] { return done.isReady(); }));
        return resultOf(done);
    }
    QTemporaryDir dir;
    ManualClock clock;
    db::DatabaseThread thread;
    ThreadDocumentDatabase database;
    FixedSessionSource sessions {&database};
    MemoryUserPreferences user;
    AppState state {{.supportBase = dir.path(), .sessions = &sessions, .userPreferences = &user}};
};

} // namespace tl::test_support
