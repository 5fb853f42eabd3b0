// A document opened the way the window opens it: its database thread, the
// session source over it and the application state, which goes first when
// the session ends so that nothing it watches outlives the thread.
#pragma once

#include "tl_core/time/clock.h"
#include "tl_document/document_database.h"
#include "tl_state/app_state.h"
#include "tl_state/view_preferences.h"
#include "tl_store/app_database.h"
#include "tl_store/database_thread.h"

#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace bench {

struct AppSession {
    AppSession(const QString &path, tl::Clock &clock)
        : thread(std::make_unique<tl::db::DatabaseThread>(tl::db::AppDatabase::forFile(path, clock)))
        , database(*thread)
        , sessions(&database)
        , state(std::make_unique<tl::AppState>(tl::AppStateOverrides {
              .supportBase = support.path(), .sessions = &sessions, .userPreferences = &preferences}))
    {
    }
    ~AppSession() { state.reset(); }
    AppSession(const AppSession &) = delete;
    AppSession &operator=(const AppSession &) = delete;

    QTemporaryDir support;
    tl::MemoryUserPreferences preferences;
    std::unique_ptr<tl::db::DatabaseThread> thread;
    tl::ThreadDocumentDatabase database;
    tl::FixedSessionSource sessions;
    std::unique_ptr<tl::AppState> state;
};

} // namespace bench
