/*
 * Supplies the value printing and the fixtures that database tests build on. PrintTo sits in
 * tl::db so that GoogleTest finds it by argument-dependent lookup and shows a Value as SQL-like
 * text in failure messages. The base fixture owns a temporary folder; the two-table one opens a
 * database file in it, creates and registers its tables in SetUp, and gives test bodies insert and
 * count.
 */
#pragma once

#include <QDir>
#include <QString>
#include <QTemporaryDir>

#include "tl_sql/connection.h"
#include "tl_sql/statement.h"
#include "tl_sql/value.h"

#include <gtest/gtest.h>

#include <ostream>

namespace tl::db {
inline void PrintTo(const Value &v, std::ostream *os)
{
    switch (v.kind()) {
    case ValueKind::null:
        *os << "NULL";
        break;
    case ValueKind::integer:
        *os << v.toInt64();
        break;
    case ValueKind::real:
        *os << v.toDouble();
        break;
    case ValueKind::text:
        *os << '\'' << v.toText().toStdString() << '\'';
        break;
    case ValueKind::blob:
        *os << "x'" << v.toBlob().toHex().toStdString() << '\'';
        break;
    }
}
} // namespace tl::db

// A fresh folder per test for document files.
class SqlFixture : public ::testing::Test {
protected:
    QString file(const QString &name) const { return QDir(m_dir.path()).filePath(name); }

    QTemporaryDir m_dir;
};

// Two registered one-column tables, "accounts" and "payees", to write to and
// watch.
class TwoTableFixture : public SqlFixture {
protected:
    const QString accounts = QStringLiteral("accounts");
    const QString payees = QStringLiteral("payees");

    void SetUp() override
    {
        db.exec("CREATE TABLE accounts (name TEXT); CREATE TABLE payees (name TEXT)");
        const QString names[] = {accounts, payees};
        db.registerTables(names);
    }

    // A row written by plain SQL; SQLite's own change reports mark it.
    void insert(const QString &table, const QString &name = QStringLiteral("x"))
    {
        db.prepare("INSERT INTO " + table.toStdString() + " (name) VALUES (?)").bind(1, name).execute();
    }

    qint64 count(const QString &table)
    {
        auto st = db.prepare("SELECT count(*) FROM " + table.toStdString());
        EXPECT_TRUE(st.step());
        return st.columnInt64(0);
    }

    // The initializer calls file(), which works because the base class and its folder are built
    // first. Destruction runs the other way, so the connection goes before the folder is removed.
    tl::db::Connection db {file(QStringLiteral("t.db"))};
};
