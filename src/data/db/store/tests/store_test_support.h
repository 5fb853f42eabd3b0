#pragma once

#include "tl_core/time/clock.h"
#include "tl_store/app_database.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

// A clock that tests set by hand, backwards too: edit stamps must never
// follow the clock back.
struct FakeNow final : tl::Clock {
    QDateTime value = QDateTime::fromSecsSinceEpoch(1'750'000'000);
    [[nodiscard]] QDateTime now() const override { return value; }
    [[nodiscard]] std::unique_ptr<tl::Timer> startTimer(
        tl::Duration delay, std::function<void()> fire) override
    {
        return m_timers.startTimer(delay, std::move(fire));
    }
    tl::ManualClock m_timers;
};

// A new plain document with default options, made once per test binary:
// making the schema is most of what a case that only needs an empty document
// would spend.
inline const QString &newDocumentTemplate()
{
    static QTemporaryDir dir;
    static const QString path = [] {
        const QString made = QDir(dir.path()).filePath(QStringLiteral("template.tldb"));
        FakeNow now;
        auto db = tl::db::AppDatabase::forFile(made, now);
        db->open();
        db->close();
        return made;
    }();
    return path;
}

// A fresh folder per test for document files, and a fixed key.
class StoreFixture : public ::testing::Test {
protected:
    QString file(const QString &name) const { return QDir(m_dir.path()).filePath(name); }
    static QByteArray testKey(char fill = 'k') { return QByteArray(32, fill); }

    std::unique_ptr<tl::db::AppDatabase> openPlain(
        const QString &name, tl::db::AppDatabaseOptions options = {})
    {
        auto db = tl::db::AppDatabase::forFile(file(name), m_now, std::move(options));
        db->open();
        return db;
    }

    // A keyed document, made new, under testKey().
    std::unique_ptr<tl::db::AppDatabase> openKeyed(
        const QString &name, tl::db::AppDatabaseOptions options = {})
    {
        auto db = tl::db::AppDatabase::forEncryptedFile(file(name), testKey(), m_now, std::move(options));
        db->open();
        return db;
    }

    // The same document as openPlain(name) with default options makes, from
    // a copy of the binary's template. The clock must still be at its start.
    std::unique_ptr<tl::db::AppDatabase> openNewFromTemplate(const QString &name)
    {
        const bool copied = QFile::copy(newDocumentTemplate(), file(name));
        EXPECT_TRUE(copied) << "cannot copy the template document";
        return openPlain(name);
    }

    QTemporaryDir m_dir;
    FakeNow m_now;
};

#include <sqlite3.h>

#include <QStringList>

// The statements a connection runs, as SQLite's trace sees them (the SQL
// text before bindings).
class StatementLog {
public:
    explicit StatementLog(sqlite3 *db)
        : m_db(db)
    {
        sqlite3_trace_v2(m_db, SQLITE_TRACE_STMT, &StatementLog::onTrace, this);
    }
    ~StatementLog() { sqlite3_trace_v2(m_db, 0, nullptr, nullptr); }
    StatementLog(const StatementLog &) = delete;
    StatementLog &operator=(const StatementLog &) = delete;

    int count(const QString &prefix) const
    {
        int n = 0;
        for (const QString &sql : m_statements)
            n += sql.startsWith(prefix) ? 1 : 0;
        return n;
    }
    const QStringList &all() const { return m_statements; }
    void clear() { m_statements.clear(); }

private:
    static int onTrace(unsigned, void *self, void *stmt, void *)
    {
        const char *sql = sqlite3_sql(static_cast<sqlite3_stmt *>(stmt));
        static_cast<StatementLog *>(self)->m_statements.append(QString::fromUtf8(sql ? sql : ""));
        return 0;
    }
    sqlite3 *m_db;
    QStringList m_statements;
};
