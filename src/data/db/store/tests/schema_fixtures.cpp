/*
 * Creates database files in the shape of an older schema version by starting from the current SQL
 * in schema_sql and cutting away what came later. Two maps hold the version of each later table
 * and column, and whatever they don't list counts as version 1. The builder creates the tables
 * that fit the version, then that version's indexes, then a few rows, and last stamps the version
 * number. A new schema step that adds a table or column therefore needs an entry here, or older
 * fixtures will already contain it.
 */
#include "schema_fixtures.h"

#include "schema_sql.h"
#include "tl_sql/connection.h"

#include <QHash>
#include <QStringList>

#include <stdexcept>

using namespace tl::db;

namespace {

const QHash<QString, int> &tableSteps()
{
    static const QHash<QString, int> steps = {{QStringLiteral("transaction_splits"), 2},
        {QStringLiteral("portfolios"), 3}, {QStringLiteral("banks"), 4},
        {QStringLiteral("scheduled_transactions"), 7}, {QStringLiteral("investments"), 10},
        {QStringLiteral("investment_prices"), 10}, {QStringLiteral("investment_transactions"), 10},
        {QStringLiteral("tags"), 11}, {QStringLiteral("transaction_tags"), 11},
        {QStringLiteral("reconciliations"), 12}, {QStringLiteral("exchange_rates"), 13},
        {QStringLiteral("transaction_attachments"), 14}, {QStringLiteral("category_learning_rules"), 17},
        {QStringLiteral("split_records"), 18}, {QStringLiteral("vehicles"), 19},
        {QStringLiteral("mileage_rates"), 19}, {QStringLiteral("trips"), 19},
        {QStringLiteral("classification_rules"), 19}, {QStringLiteral("pending_changes"), 20},
        {QStringLiteral("segments"), 27}, {QStringLiteral("balance_checkpoints"), 30},
        {QStringLiteral("budget_limit_history"), 31}, {QStringLiteral("goals"), 34},
        {QStringLiteral("bank_feed_links"), 36}, {QStringLiteral("sync_pending_apply"), 37},
        {QStringLiteral("sync_pending_relink"), 37}, {QStringLiteral("document_protections"), 38}};
    return steps;
}

// "table.column" to the version that added the column.
const QHash<QString, int> &columnSteps()
{
    // Built once, on the first call. A column that came with its table needs no entry, because the
    // table's own step already keeps it out of older files.
    static const QHash<QString, int> steps = [] {
        QHash<QString, int> out;
        // A second entry for the same table and column would overwrite the first, so a column
        // belongs under one step.
        const auto add = [&](int step, const char *table, std::initializer_list<const char *> columns) {
            for (const char *column : columns)
                out.insert(QString::fromLatin1(table) + u'.' + QString::fromLatin1(column), step);
        };
        add(3, "currencies", {"uid", "updated_at"});
        add(3, "account_groups", {"uid", "updated_at", "portfolio_id"});
        add(3, "accounts", {"uid", "updated_at", "portfolio_id"});
        add(3, "categories", {"portfolio_id", "uid", "updated_at"});
        add(3, "payees", {"portfolio_id", "uid", "updated_at"});
        add(3, "transactions", {"uid", "updated_at"});
        add(3, "transaction_splits", {"uid", "updated_at"});
        add(4, "accounts", {"bank_id"});
        add(5, "payees", {"default_category_id"});
        add(6, "accounts", {"deleted_at"});
        add(6, "categories", {"deleted_at"});
        add(6, "payees", {"deleted_at"});
        add(6, "transactions", {"deleted_at"});
        add(8, "accounts", {"balance_limit", "apr"});
        add(9, "banks", {"address", "phone", "website"});
        add(16, "investments", {"exchange", "link_site"});
        add(21, "trips", {"linked_transaction_id"});
        add(22, "transaction_attachments",
            {"blob_id", "blob_content_length", "blob_content_type", "blob_wrap_v", "blob_wrap_nonce",
                "blob_wrapped_key", "blob_base_nonce"});
        add(23, "trips", {"odometer_start", "odometer_end"});
        add(24, "transaction_attachments",
            {"capture_merchant", "capture_amount", "capture_date", "capture_currency"});
        add(24, "transactions", {"capture_uid"});
        add(25, "transactions", {"plaid_transaction_id"});
        add(26, "accounts", {"login_url"});
        add(28, "trips", {"route_polyline"});
        add(29, "vehicles", {"is_default"});
        add(29, "trips", {"vehicle_auto_assigned"});
        add(32, "transactions", {"fitid"});
        add(33, "accounts", {"account_type"});
        for (const char *table : {"portfolios", "account_groups", "banks", "mileage_rates"})
            add(35, table, {"deleted_at"});
        add(39, "payees",
            {"street", "city", "state", "zip", "country", "home_phone", "work_phone", "mobile_phone", "email",
                "website"});
        add(39, "categories", {"notes"});
        add(40, "banks", {"comment", "bank_number", "swift_code", "transfer_code"});
        add(40, "categories", {"code", "vat"});
        add(40, "transactions", {"transfer_number"});
        for (const char *table :
            {"reconciliations", "investment_prices", "budget_limit_history", "exchange_rates"})
            add(41, table, {"deleted_at"});
        add(42, "scheduled_transactions", {"children"});
        add(43, "scheduled_transactions", {"amount_expression", "transfer_amount_expression"});
        return out;
    }();
    return steps;
}

// Works on the text of the current CREATE TABLE statement. A column to be cut must appear there
// exactly as ", " plus its definition, so the first column of a table can't be removed this way. A
// definition that isn't found throws, rather than leaving a fixture with a column its version
// never had.
QString createTableAt(const QString &table, int version)
{
    QString sql = schema_sql::createTableSql(table);
    for (const QString &column : schema_sql::columnNames(table)) {
        // For example, transactions.capture_uid has step 24: at version 23 it is cut, since 24 >
        // 23, and at version 24 it stays. An unlisted column gets 1 and stays in every version
        // from 1 up.
        if (columnSteps().value(table + u'.' + column, 1) > version) {
            const QString definition = QStringLiteral(", ") + schema_sql::columnDefinitionSql(table, column);
            if (!sql.contains(definition))
                throw std::logic_error("fixture: column definition not found");
            sql.remove(definition);
        }
    }
    // Attachments belonged to a transaction until version 24.
    if (table == u"transaction_attachments" && version < 24)
        sql.replace(QStringLiteral("\"transaction_id\" INTEGER NULL"),
            QStringLiteral("\"transaction_id\" INTEGER NOT NULL"));
    return sql;
}

} // namespace

int tableCreatedAt(const QString &table)
{
    // A misspelled or unlisted name also gives 1, so a forgotten entry shows up as a table present
    // in every fixture.
    return tableSteps().value(table, 1);
}

// The path should name a new, empty file: the indexes are created without IF NOT EXISTS, and the
// sample rows refer to account 1 and transaction 1 by number.
void buildFixtureAtVersion(const QString &path, int version, std::span<const unsigned char> key)
{
    Connection c(path, {.key = key});
    c.transaction([&] {
        for (const QString &table : schema_sql::tableNames()) {
            if (tableCreatedAt(table) <= version)
                c.exec(createTableAt(table, version).toStdString());
        }
        const auto exists = [](const QString &table, int v) { return tableCreatedAt(table) <= v; };
        if (version >= 20) {
            for (const QString &table : schema_sql::syncableTables()) {
                // The limit is a fixed 19, not the requested version: tables created at step 20 or
                // later get no updated_at index here, even in newer fixtures.
                if (tableCreatedAt(table) <= 19)
                    c.exec(("CREATE INDEX idx_" + table + "_updated_at ON " + table + "(updated_at)")
                               .toStdString());
            }
        }
        if (version >= 37) {
            for (const QString &table : schema_sql::syncableTables()) {
                // An index on a table that this version doesn't have yet would make the statement
                // fail.
                if (exists(table, version))
                    c.exec(("CREATE UNIQUE INDEX idx_" + table + "_uid ON " + table
                        + "(uid) WHERE uid IS NOT NULL")
                               .toStdString());
            }
        }
        if (version >= 44) {
            for (const char *index :
                {"transactions(account_id, deleted_at)", "transactions(transfer_account_id, deleted_at)",
                    "transaction_splits(transaction_id)", "transaction_splits(transfer_account_id)",
                    "transaction_tags(transaction_id)", "transaction_attachments(transaction_id)",
                    "investment_transactions(linked_transaction_id)"}) {
                // The name is made from the table and the first indexed column:
                // "transactions(account_id, deleted_at)" is cut at the comma to
                // "transactions(account_id" and becomes idx_transactions_account_id. Two indexes
                // starting with the same column of one table would collide.
                QString name = QString::fromLatin1(index).section(u',', 0, 0);
                name.replace(QLatin1Char('('), QLatin1Char('_')).remove(QLatin1Char(')'));
                c.exec(("CREATE INDEX idx_" + name + " ON " + QString::fromLatin1(index)).toStdString());
            }
        }
        // Both the portfolios table and its uid and updated_at columns need step 3 or later.
        if (version >= 3) {
            c.exec("INSERT INTO portfolios (name, uid, updated_at) VALUES ('Main', "
                   "'0123456789abcdef0123456789abcdef', 1700000000)");
            c.exec("INSERT INTO settings (key, value) VALUES ('document.uid', "
                   "'fedcba9876543210fedcba9876543210')");
        }
        // A little data of that version.
        c.exec("INSERT INTO currencies (code, name) VALUES ('Euro', 'Euro (EUR)')");
        // Before step 3 accounts has no uid or updated_at, so the insert may not name them.
        if (version >= 3)
            c.exec("INSERT INTO accounts (name, uid, updated_at) VALUES "
                   "('Checking', '11111111111111111111111111111111', 1700000000)");
        else
            c.exec("INSERT INTO accounts (name) VALUES ('Checking')");
        // The transaction comes first because the attachment points to it, and before version 24
        // that reference can't be null.
        if (exists(QStringLiteral("transaction_attachments"), version)) {
            c.exec("INSERT INTO transactions (account_id, date, type, amount) VALUES (1, 1700042400, 2, "
                   "'12.5')");
            c.exec("INSERT INTO transaction_attachments (transaction_id, file_name, stored_path) "
                   "VALUES (1, 'receipt.pdf', 'receipt.pdf')");
        }
    });
    c.exec("PRAGMA user_version = " + std::to_string(version));
}
