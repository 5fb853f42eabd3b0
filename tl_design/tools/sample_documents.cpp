/*
 * Writes document databases, one clean and one with faulty rows, and opens sessions on such files.
 * The damaged document is a clean one with rows added by plain SQL.
 */
#include "sample_documents.h"

#include "tl_document/document_session.h"
#include "tl_sql/connection.h"
#include "tl_store/app_database.h"

namespace tl::gallery {

void writeCleanDocument(const QString &path, Clock &clock)
{
    auto database = db::AppDatabase::forFile(path, clock);
    database->ensureSeeded();
    // Closed here so that writeDamagedDocument can open the same file through a connection of its
    // own.
    database->close();
}

void writeDamagedDocument(const QString &path, Clock &clock)
{
    writeCleanDocument(path, clock);
    db::Connection c(path);
    // SQLite enforces foreign keys per connection; with that off, the split naming transaction 999
    // can go in without such a transaction.
    c.exec("PRAGMA foreign_keys=OFF");
    c.exec("INSERT INTO accounts(name) VALUES ('Checking')");
    c.exec("INSERT INTO transaction_splits(transaction_id, amount) VALUES (999, '1.00')");
    c.exec("INSERT INTO currencies(code, name) VALUES ('us$', 'Dollar (USD)')");
    c.exec("INSERT INTO transactions(account_id, date, type, amount) VALUES (1, 0, 2, '0')");
    c.exec(R"(INSERT INTO settings(key, value) VALUES ('dates.correction', '{"at":"t3","shownChanged":2}'))");
}

std::shared_ptr<document::DocumentSession> openSampleSession(const QString &path, Clock &clock)
{
    return std::make_shared<document::DocumentSession>(db::AppDatabase::forFile(path, clock), clock);
}

} // namespace tl::gallery
