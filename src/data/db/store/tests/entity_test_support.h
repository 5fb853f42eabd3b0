/*
 * Gives a store test an open database in a temporary directory, with helpers that all work through
 * its one connection. The insert helpers return the new row's id, so a test seeds an account first
 * and passes its id to transactionRow or schedule. Values are pasted into the SQL text, not bound.
 */
#pragma once

// A fresh document per test and small helpers to seed rows and read them
// back with plain SQL.

#include "tl_sql/connection.h"
#include "tl_sql/sql_error.h"
#include "tl_sql/statement.h"
#include "tl_store/database.h"

#include <QCoreApplication>
#include <QDir>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>

class EntityFixture : public ::testing::Test {
protected:
    // Members are initialised in the order they are declared: the directory, the database file
    // inside it, then the reference. They go in reverse, so the database is gone before its
    // directory is removed.
    EntityFixture()
        : m_db(tl::db::AppDatabase::forFile(QDir(m_dir.path()).filePath(QStringLiteral("doc.db"))))
        , db(*m_db)
    {
        db.open();
    }

    // Runs the queued work of this thread: watched re-runs and deliveries.
    static void drain()
    {
        // Handling one event may post another, so a single round could leave work behind; a fixed
        // number of rounds cannot loop forever.
        for (int i = 0; i < 4; ++i)
            QCoreApplication::processEvents();
    }

    void exec(const QString &sql) { db.connection().exec(sql.toStdString()); }

    // Empty both when no row matches and when the first column is NULL.
    std::optional<std::int64_t> intOf(const QString &sql)
    {
        tl::db::Statement st = db.connection().prepare(sql.toStdString());
        if (!st.step() || st.isNull(0))
            return std::nullopt;
        return st.columnInt64(0);
    }
    std::optional<QString> textOf(const QString &sql)
    {
        tl::db::Statement st = db.connection().prepare(sql.toStdString());
        if (!st.step() || st.isNull(0))
            return std::nullopt;
        return st.columnText(0);
    }
    std::int64_t count(const QString &tableAndWhere)
    {
        // A real count is zero or more, so -1 cannot be mistaken for one.
        return intOf(QStringLiteral("SELECT count(*) FROM ") + tableAndWhere).value_or(-1);
    }
    std::int64_t insert(const QString &sql)
    {
        exec(sql);
        return db.connection().lastInsertRowId();
    }

    // Seed rows with a fixed old stamp, so that a fresh stamp is visible.
    std::int64_t account(
        const QString &name, std::optional<std::int64_t> bankId = {}, std::int64_t currencyId = 0)
    {
        // The name stands between quotes in the SQL, so an apostrophe in it would break the
        // statement. A currency id of 0 becomes NULL.
        return insert(QStringLiteral("INSERT INTO accounts (name, bank_id, currency_id, uid, updated_at) "
                                     "VALUES ('%1', %2, %3, lower(hex(randomblob(16))), 100)")
                          .arg(name, bankId ? QString::number(*bankId) : QStringLiteral("NULL"),
                              currencyId ? QString::number(currencyId) : QStringLiteral("NULL")));
    }
    std::int64_t transactionRow(std::int64_t accountId, QString extraColumns = {}, QString extraValues = {})
    {
        // Both extras must list the same number of items: notes and 'x' become ", notes" and ",
        // 'x'", while empty ones add not even a comma.
        return insert(
            QStringLiteral("INSERT INTO transactions (account_id, date, type, amount, uid, updated_at%1) "
                           "VALUES (%2, 1704103200, 2, '10', lower(hex(randomblob(16))), 100%3)")
                .arg(extraColumns.isEmpty() ? QString() : QStringLiteral(", ") + extraColumns)
                .arg(accountId)
                .arg(extraValues.isEmpty() ? QString() : QStringLiteral(", ") + extraValues));
    }
    std::int64_t schedule(std::int64_t accountId, QString extraColumns = {}, QString extraValues = {})
    {
        return insert(QStringLiteral(
            "INSERT INTO scheduled_transactions (account_id, type, amount, frequency_code, anchor_date, "
            "next_date, uid, updated_at%1) VALUES (%2, 2, '10', 3, 1704103200, 1704103200, "
            "lower(hex(randomblob(16))), 100%3)")
                          .arg(extraColumns.isEmpty() ? QString() : QStringLiteral(", ") + extraColumns)
                          .arg(accountId)
                          .arg(extraValues.isEmpty() ? QString() : QStringLiteral(", ") + extraValues));
    }

    QTemporaryDir m_dir;
    std::unique_ptr<tl::db::AppDatabase> m_db;
    tl::db::AppDatabase &db;
};
