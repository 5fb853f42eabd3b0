#pragma once

#include "tl_core/time/clock.h"
#include "tl_schema/table_registry.h"
#include "tl_sql/connection.h"
#include "tl_sql/statement.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <array>
#include <memory>

// A new keyed document file with every table created and foreign keys
// enforced, as the store opens one.
class SchemaFixture : public ::testing::Test {
protected:
    SchemaFixture()
    {
        std::array<unsigned char, 32> key {};
        key.fill(0x5a);
        auto connection = std::make_unique<tl::db::Connection>(
            QDir(m_dir.path()).filePath(QStringLiteral("doc.db")), tl::db::OpenOptions {.key = key});
        connection->exec("PRAGMA foreign_keys = ON;");
        m_db = std::make_unique<tl::db::TableRegistry>(std::move(connection), clock);
        m_db->createAllTables();
    }

    tl::db::TableRegistry &db() { return *m_db; }
    tl::db::Connection &sql() { return m_db->connection(); }

    // The single value of a one-row query.
    tl::db::Value scalar(const char *query)
    {
        tl::db::Statement st = sql().prepare(query);
        EXPECT_TRUE(st.step()) << query;
        return st.columnValue(0);
    }

    QTemporaryDir m_dir;
    // The time of the `now` client defaults.
    tl::ManualClock clock {QDateTime(QDate(2024, 3, 5), QTime(9, 30, 15, 700), Qt::UTC)};
    std::unique_ptr<tl::db::TableRegistry> m_db;
};
