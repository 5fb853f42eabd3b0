#pragma once

// A seeded document in a temporary folder and, once opened, its session:
// what the doctor tests read, damage and repair.
#include "tl_document/document_session.h"

#include "tl_core/time/clock.h"
#include "tl_sql/connection.h"
#include "tl_store/app_database.h"
#include "tl_testing/await.h"
#include "tl_testing/spin_until.h"
#include "tl_testing/task_result.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

// The fixtures' tests live in other namespaces and wait with it unqualified.
using tl::test_support::await;

namespace tl::document::fixtures {

class DoctorDocumentTest : public ::testing::Test {
protected:
    DoctorDocumentTest()
    {
        auto database = db::AppDatabase::forFile(path(), clock);
        database->ensureSeeded();
        database->close();
    }
    ~DoctorDocumentTest() override
    {
        if (session) {
            auto closing = session->close();
            EXPECT_TRUE(test_support::spinUntil([&] { return closing.isReady(); }));
        }
    }
    QString path() const { return QDir(m_dir.path()).filePath(QStringLiteral("Doc.tldb")); }
    // Writes behind the session's back, as damage on disk would be.
    void exec(const char *sql)
    {
        db::Connection c(path());
        c.exec("PRAGMA foreign_keys=OFF");
        c.exec(sql);
    }
    void openSession()
    {
        session = std::make_shared<DocumentSession>(db::AppDatabase::forFile(path(), clock), clock);
    }

    QTemporaryDir m_dir;
    ManualClock clock;
    std::shared_ptr<DocumentSession> session;
};

} // namespace tl::document::fixtures
