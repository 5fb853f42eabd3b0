/*
 * Brings a document's schema to the version the caller asks for, using SQLite's user_version as
 * the record of where it stands. Version 0 gets the whole schema at once, a lower version runs the
 * steps above its own, and a higher one has its number lowered with a note left in the settings. A
 * step commits its changes together with the version it reaches, so an interrupted upgrade goes on
 * from the last commit. The helpers look for a table or column before adding it, because a table
 * made by an early step already has the columns that later steps add.
 */
#include "migration.h"

#include "schema_sql.h"
#include "tl_core/ids/uid.h"
#include "tl_sql/connection.h"
#include "tl_sql/sql_failure.h"
#include "tl_sql/statement.h"
#include "tl_store/open_failure.h"
#include "tl_store/stamp_rule.h"

#include <QDateTime>
#include <QLoggingCategory>
#include <QSet>
#include <QString>
#include <QStringList>

#include <sqlite3.h>

#include <stdexcept>

namespace tl::db {

namespace detail {
Q_DECLARE_LOGGING_CATEGORY(lcAppDatabase)
}

namespace {

// What a definition read from the file would create, seen by SQLite's
// authorizer while the text is prepared.
struct DefinitionCheck {
    // Compared exactly with the table name SQLite reports for an index or trigger. A view is
    // reported without one and is just counted.
    std::string table;
    int creates = 0; // index, trigger or view definitions of that table
    bool other = false; // anything else that changes the schema or the connection
    int refused = 0; // the first action refused, for the log

    void refuse(int action)
    {
        other = true;
        if (!refused)
            refused = action;
    }

    // SQLite calls this for the actions of a statement while compiling it, with `self` being the
    // check on the caller's stack. For a new index or trigger, `second` is the table it belongs
    // to. SQLITE_DENY makes the prepare fail, so a refused statement never gets as far as running.
    static int authorize(void *self, int action, const char *, const char *second, const char *, const char *)
    {
        auto *check = static_cast<DefinitionCheck *>(self);
        switch (action) {
        case SQLITE_CREATE_INDEX:
        case SQLITE_CREATE_TRIGGER:
            if (second && check->table == second) {
                ++check->creates;
                return SQLITE_OK;
            }
            check->refuse(action);
            return SQLITE_DENY;
        case SQLITE_CREATE_VIEW:
            ++check->creates;
            return SQLITE_OK;
        case SQLITE_INSERT:
        case SQLITE_UPDATE:
        case SQLITE_DELETE:
            // The schema row the definition itself writes; a trigger's body is
            // checked when it runs, like the file's other triggers.
            return SQLITE_OK;
        case SQLITE_REINDEX: // an index is filled as it is made
        case SQLITE_READ:
        case SQLITE_SELECT:
        case SQLITE_FUNCTION:
        case SQLITE_RECURSIVE:
            return SQLITE_OK;
        default:
            check->refuse(action);
            return SQLITE_DENY;
        }
    }
};

class Migrator {
public:
    Migrator(
        Connection &connection, int version, MigrationHost &host, const std::function<void(int)> &beforeStep)
        : m_host(host)
        , m_c(connection)
        , m_version(version)
        , m_beforeStep(beforeStep)
    {
    }

    void run()
    {
        // Read once, before anything is written. The steps compare with this starting version,
        // even while they raise the number in the file.
        const int from = userVersion();
        if (from < 0)
            throw DocumentOpenFailure(OpenRefusal::notADocument, QStringLiteral("version %1").arg(from));
        // Turned on only once the schema is whole; a table rebuild must not
        // cascade.
        m_c.exec("PRAGMA foreign_keys = OFF");
        if (from == 0)
            create();
        else if (from != m_version)
            upgrade(from, m_version);
        m_c.exec("PRAGMA foreign_keys = ON");
    }

private:
    int userVersion()
    {
        // SQLite reports 0 for a file whose version was never set, which sends it to create.
        Statement statement = m_c.prepare("PRAGMA user_version");
        return statement.step() ? static_cast<int>(statement.columnInt64(0)) : 0;
    }

    void exec(const QString &sql) { m_c.exec(sql.toStdString()); }

    bool tableExists(QStringView table) { return schema_sql::tableExists(m_c, table); }
    bool columnExists(QStringView table, QStringView column)
    {
        return schema_sql::columnExists(m_c, table, column);
    }

    void createTable(const QString &table)
    {
        if (!tableExists(table))
            exec(schema_sql::createTableSql(table));
    }

    // The definition comes from schema_sql, unlike rawColumn, whose caller spells out the
    // statement. The table has to exist; addColumnIfTable is for one that may be missing.
    void addColumn(const QString &table, const QString &column)
    {
        if (!columnExists(table, column))
            exec(QStringLiteral("ALTER TABLE ") + schema_sql::quoted(table) + QStringLiteral(" ADD COLUMN ")
                + schema_sql::columnDefinitionSql(table, column));
    }

    void addColumnIfTable(const QString &table, const QString &column)
    {
        if (tableExists(table))
            addColumn(table, column);
    }

    // A raw statement of an older schema, issued only while its column is
    // missing.
    void rawColumn(const QString &table, const QString &column, const QString &sql)
    {
        if (!columnExists(table, column))
            exec(sql);
    }

    void writeVersion(int version) { m_c.exec("PRAGMA user_version = " + std::to_string(version)); }

    void insertMainPortfolio()
    {
        // The SELECT yields its row only while the table is empty, so a document that has a
        // portfolio of any name gets no second one.
        m_c.prepare("INSERT INTO portfolios (name, uid, updated_at) SELECT ?1, ?2, ?3 "
                    "WHERE NOT EXISTS (SELECT 1 FROM portfolios)")
            .bind(1, QStringLiteral("Main"))
            .bind(2, tl::newUid())
            .bind(3, m_host.now().toSecsSinceEpoch())
            .execute();
    }

    void insertDocumentUid()
    {
        // A document.uid already stored wins over the new one, so repeating this does not change
        // the document's uid.
        m_c.prepare("INSERT INTO settings (\"key\", \"value\") VALUES (?1, ?2) ON CONFLICT DO NOTHING")
            .bind(1, QStringLiteral("document.uid"))
            .bind(2, tl::newUid())
            .execute();
    }

    // One transaction with the version write: a new document is whole or
    // still empty. Each part also keeps what an interrupted create of an
    // older program left behind.
    void create()
    {
        // The tables come first, because the index helpers pass over missing tables and the two
        // inserts need theirs. The hook gets 0 and runs inside the transaction, so a throw from it
        // undoes the whole create; step calls it before opening its transaction.
        m_c.transaction([&] {
            for (const QString &table : schema_sql::tableNames())
                createTable(table);
            createUidIndexes();
            createLookupIndexes();
            insertMainPortfolio();
            insertDocumentUid();
            if (m_beforeStep)
                m_beforeStep(0);
            writeVersion(m_version);
        });
    }

    void createUidIndexes(const std::optional<QSet<QString>> &only = std::nullopt,
        const QSet<QString> &skip = {}, const QStringList &tables = schema_sql::syncableTables())
    {
        // `only` limits the work to the named tables, and `skip` leaves out those that still hold
        // duplicates, where a unique index could not be made. Rows without a uid stay outside the
        // index, so there may be many of them.
        for (const QString &table : tables) {
            if (skip.contains(table) || (only && !only->contains(table)) || !tableExists(table))
                continue;
            exec(QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS idx_") + table + QStringLiteral("_uid ON ")
                + table + QStringLiteral("(uid) WHERE uid IS NOT NULL"));
        }
    }

    // The columns the screens read rows by: one account's rows, a
    // transaction's lines, tags and attachments, a trade's cash entry.
    // Without them each read scans the whole table, and a large document
    // pays for every row it holds, not for the ones it shows. An account's
    // indexes also hold the trash mark, so counting its live rows reads
    // the index alone.
    void createLookupIndexes()
    {
        struct Lookup {
            const char *table;
            const char *column;
            const char *also;
        };
        static const Lookup indexed[] = {{"transactions", "account_id", "deleted_at"},
            {"transactions", "transfer_account_id", "deleted_at"},
            {"transaction_splits", "transaction_id", nullptr},
            {"transaction_splits", "transfer_account_id", nullptr},
            {"transaction_tags", "transaction_id", nullptr},
            {"transaction_attachments", "transaction_id", nullptr},
            {"investment_transactions", "linked_transaction_id", nullptr}};
        for (const Lookup &index : indexed) {
            const QString t = QString::fromLatin1(index.table);
            const QString c = QString::fromLatin1(index.column);
            if (!tableExists(t) || !columnExists(t, c))
                continue;
            // The first entry gives idx_transactions_account_id on (account_id, deleted_at), or on
            // account_id alone when the table has no deleted_at. IF NOT EXISTS goes by the name,
            // so an index already called that is left with the columns it has.
            QString columns = c;
            if (index.also && columnExists(t, QString::fromLatin1(index.also)))
                columns += QStringLiteral(", ") + QString::fromLatin1(index.also);
            exec(QStringLiteral("CREATE INDEX IF NOT EXISTS idx_") + t + QLatin1Char('_') + c
                + QStringLiteral(" ON ") + t + QLatin1Char('(') + columns + QLatin1Char(')'));
        }
    }

    bool attachmentTransactionIdNotNull()
    {
        Statement statement = m_c.prepare(
            "SELECT \"notnull\" FROM pragma_table_info('transaction_attachments') WHERE name = ?1");
        statement.bind(1, QStringLiteral("transaction_id"));
        // Also false when the table or the column is missing, as the query then has no row.
        return statement.step() && statement.columnInt64(0) == 1;
    }

    // Gives every surplus row of a shared uid a new one; the tables left with
    // duplicates (a document that has pulled: re-uiding would orphan the
    // server copies) get no unique index.
    QSet<QString> dedupeUids(
        bool neverTraveled = false, const QStringList &tables = schema_sql::syncableTables())
    {
        // With neverTraveled the host is not asked, and duplicates get new uids in any document.
        const bool pulled = neverTraveled ? false : m_host.documentHasPulled();
        QSet<QString> left;
        for (const QString &table : tables) {
            if (!tableExists(table) || !columnExists(table, u"uid"))
                continue;
            struct Surplus {
                qint64 rid;
                QString uid;
            };
            QList<Surplus> surplus;
            {
                // The lowest rowid of each uid keeps it: of rows 3, 7 and 9 sharing one, 7 and 9
                // are listed. The rows are gathered first and the statement closed, so the scan
                // does not run over a table that is being updated.
                Statement statement = m_c.prepare((QStringLiteral("SELECT rowid AS rid, uid FROM ") + table
                    + QStringLiteral(" WHERE uid IS NOT NULL AND rowid NOT IN (SELECT MIN(rowid) FROM ")
                    + table + QStringLiteral(" WHERE uid IS NOT NULL GROUP BY uid) ORDER BY rowid"))
                                                      .toStdString());
                while (statement.step())
                    surplus.append({statement.columnInt64(0), statement.columnText(1)});
            }
            if (surplus.isEmpty())
                continue;
            if (pulled) {
                qCDebug(detail::lcAppDatabase).noquote() << QStringLiteral(
                    "AppDatabase v37: %1 holds %2 row(s) sharing a uid in an already-synced "
                    "document — left untouched (re-uiding would orphan the server copies), and "
                    "no UNIQUE uid index was created on %1.")
                                                                .arg(table)
                                                                .arg(surplus.size());
                // The caller has to pass this set to createUidIndexes as `skip`; a unique index on
                // such a table would fail and roll the step back.
                left.insert(table);
                continue;
            }
            // A new uid counts as an edit, so updated_at moves with it where the column exists.
            // One stamp, asked of the host for the table, serves all its surplus rows.
            QString update = QStringLiteral("UPDATE ") + table + QStringLiteral(" SET uid = ?1");
            if (columnExists(table, u"updated_at"))
                update += QStringLiteral(", updated_at = ")
                    + QString::number(m_host.editStampForEveryRow(table).toSecsSinceEpoch());
            update += QStringLiteral(" WHERE rowid = ?2");
            const bool attachments = table == u"transaction_attachments";
            for (const Surplus &row : std::as_const(surplus)) {
                const QString fresh = tl::newUid();
                std::optional<qint64> transactionId;
                // A transaction can refer to an attachment by uid in capture_uid, so that
                // reference has to follow the row to its new uid. An attachment whose
                // transaction_id is NULL has none to correct.
                if (attachments) {
                    Statement statement = m_c.prepare(
                        "SELECT transaction_id AS tid FROM transaction_attachments WHERE rowid = ?1");
                    statement.bind(1, row.rid);
                    if (statement.step())
                        transactionId = statement.columnOptionalInt64(0);
                }
                m_c.prepare(update.toStdString()).bind(1, fresh).bind(2, row.rid).execute();
                if (transactionId) {
                    // The old uid in the condition limits the change: if transaction 12 points at
                    // A and its attachment goes from A to B, capture_uid becomes B. A transaction
                    // that points at another uid is not touched.
                    m_c.prepare("UPDATE transactions SET capture_uid = ?1 WHERE id = ?2 AND capture_uid = ?3")
                        .bind(1, fresh)
                        .bind(2, *transactionId)
                        .bind(3, row.uid)
                        .execute();
                }
            }
        }
        return left;
    }

    // SQLite's procedure for a general table change: a copy under the current
    // definition, the rows copied over, the old table dropped and the copy
    // renamed, its indexes, triggers and views made again.
    void rebuildAttachments(const QStringList &newColumns)
    {
        // Runs inside its step's transaction, with foreign keys off (see run).
        const QString table = QStringLiteral("transaction_attachments");
        const QString copy = QStringLiteral("tmp_for_copy_") + table;
        // Collected before the drop, which takes the table's indexes and triggers with it. An
        // index SQLite makes for a constraint has no sql text and comes back with the new table
        // definition.
        QStringList dependents;
        {
            Statement statement = m_c.prepare("SELECT sql FROM sqlite_master WHERE tbl_name = ?1 "
                                              "AND type IN ('index', 'trigger', 'view') AND sql IS NOT NULL");
            statement.bind(1, table);
            while (statement.step())
                dependents.append(statement.columnText(0));
        }
        exec(schema_sql::createTableSqlAs(table, copy));
        // The old table lacks the columns in newColumns, so selecting them would fail; in the copy
        // they start with their defaults. Naming the columns on both sides keeps values in place
        // even if the two tables order them differently.
        QStringList copied;
        for (const QString &column : schema_sql::columnNames(table)) {
            if (!newColumns.contains(column))
                copied.append(schema_sql::quoted(column));
        }
        const QString list = copied.join(QStringLiteral(", "));
        exec(QStringLiteral("INSERT INTO ") + copy + QStringLiteral(" (") + list + QStringLiteral(") SELECT ")
            + list + QStringLiteral(" FROM ") + table);
        // The old table goes before the copy takes its name. Renaming the old one out of the way
        // instead could make SQLite rewrite references in other tables to follow it.
        exec(QStringLiteral("DROP TABLE ") + table);
        exec(QStringLiteral("ALTER TABLE ") + copy + QStringLiteral(" RENAME TO ") + table);
        // Done after the rename, since the stored definitions use the table's real name.
        for (const QString &sql : std::as_const(dependents))
            recreateDependent(table, sql);
    }

    // The definitions come from the file, so each runs only when it is one
    // statement that makes one index, trigger or view of the table; anything
    // else is left out, never run.
    void recreateDependent(const QString &table, const QString &sql)
    {
        DefinitionCheck check {table.toStdString()};
        // The authorizer belongs to the connection and holds a pointer to `check`, so it is set
        // for this one prepare and taken off before the statement runs.
        sqlite3_set_authorizer(m_c.handle(), &DefinitionCheck::authorize, &check);
        std::optional<Statement> statement;
        QString refusal;
        try {
            statement.emplace(m_c.prepare(sql.toStdString()));
        } catch (const std::invalid_argument &) {
            refusal = QStringLiteral("not one statement");
        } catch (const SqlFailure &error) {
            refusal = error.sqliteMessage() + QStringLiteral(", action %1").arg(check.refused);
        }
        sqlite3_set_authorizer(m_c.handle(), nullptr, nullptr);
        // A statement can compile and still be turned down here: a plain DELETE passes the
        // authorizer but leaves creates at 0.
        if (statement && (check.other || check.creates != 1))
            refusal = QStringLiteral("not an index, trigger or view of the table");
        // A definition that is turned down does not stop the upgrade; the rebuild goes on without
        // it and the log says why.
        if (!refusal.isEmpty()) {
            statement.reset();
            qCWarning(detail::lcAppDatabase).noquote()
                << QStringLiteral("AppDatabase v24: a definition stored with %1 was left out (%2)")
                       .arg(table, refusal);
            return;
        }
        statement->execute();
    }

    // Removes no table or column: the number falls to `to`, so the next open at that version finds
    // nothing to do. The two settings are notes, each in its own try, so that losing one neither
    // loses the other nor keeps the document from opening. A failure to write the version itself
    // is passed on.
    void downgrade(int from, int to)
    {
        qCDebug(detail::lcAppDatabase).noquote() << QStringLiteral(
            "AppDatabase.migration: opened a v%1 document under a v%2 binary (from > to) — "
            "treating as a post-rollback downgrade, not a migration; no upgrade step will run "
            "and no doctor.pendingAudit breadcrumb will be recorded for it.")
                                                        .arg(from)
                                                        .arg(to);
        try {
            // The recorded version only rises: with 46 recorded, a document at 45 leaves it alone
            // and one at 47 replaces it. The notice below is overwritten each time.
            const qint64 recorded = m_host.lastRecordedDowngrade().value_or(0);
            if (recorded < from)
                m_host.setSetting(QStringLiteral("doctor.lastDowngrade"), QString::number(from));
        } catch (const std::exception &error) {
            qCWarning(detail::lcAppDatabase).noquote() << QStringLiteral(
                "AppDatabase.migration: failed to record doctor.lastDowngrade for the v%1->v%2 "
                "downgrade open (continuing anyway): %3")
                                                              .arg(from)
                                                              .arg(to)
                                                              .arg(QString::fromUtf8(error.what()));
        }
        try {
            m_host.setSetting(QStringLiteral("doctor.downgradeNoticePending"), QString::number(from));
        } catch (const std::exception &error) {
            qCWarning(detail::lcAppDatabase).noquote() << QStringLiteral(
                "AppDatabase.migration: failed to record doctor.downgradeNoticePending for the "
                "v%1->v%2 downgrade open (continuing anyway): %3")
                                                              .arg(from)
                                                              .arg(to)
                                                              .arg(QString::fromUtf8(error.what()));
        }
        writeVersion(to);
    }

    // Runs one upgrade step of a document below `threshold` in one
    // transaction with the version it leaves the file at: `reached` (the
    // threshold unless a step ran out of order), never below `from`. The
    // last step also leaves the audit note.
    template<class F> void step(int from, int threshold, F &&body, std::optional<int> reached = std::nullopt)
    {
        if (from >= threshold)
            return;
        // Called before the transaction opens, so a throw here leaves the file as the previous
        // step committed it. The hook gets the threshold, not the version the step will write.
        if (m_beforeStep)
            m_beforeStep(threshold);
        m_c.transaction([&] {
            body();
            // Keeps the number from falling below the start: the step with threshold 36 and
            // reached 34 writes 34 for a document that began at 20, but 35 for one that began at
            // 35.
            const int version = std::max(from, reached.value_or(threshold));
            // The note shares the transaction with the version, so the step cannot reach the final
            // number without leaving it. From 41 to a program version of 44 it reads "migration
            // v41→44".
            if (version == m_version)
                m_host.setSetting(QStringLiteral("doctor.pendingAudit"),
                    QStringLiteral("migration v") + QString::number(from) + QChar(0x2192)
                        + QString::number(version));
            writeVersion(version);
        });
    }

    void upgrade(int from, int to)
    {
        if (from > to) {
            downgrade(from, to);
            return;
        }
        const auto q = [](const char *text) { return QString::fromLatin1(text); };

        step(from, 2, [&] { exec(schema_sql::createTableSql(u"transaction_splits")); });
        step(from, 3, [&] {
            createTable(q("portfolios"));
            const std::pair<const char *, const char *> added[]
                = {{"currencies", "uid"}, {"currencies", "updated_at"}, {"account_groups", "uid"},
                    {"account_groups", "updated_at"}, {"accounts", "uid"}, {"accounts", "updated_at"},
                    {"categories", "portfolio_id"}, {"categories", "uid"}, {"categories", "updated_at"},
                    {"payees", "portfolio_id"}, {"payees", "uid"}, {"payees", "updated_at"},
                    {"transactions", "uid"}, {"transactions", "updated_at"}, {"transaction_splits", "uid"},
                    {"transaction_splits", "updated_at"}};
            for (const auto &[table, column] : added)
                addColumn(q(table), q(column));
            // SQLite adds a NOT NULL column to a table with rows only if the default is not NULL;
            // here the default puts the existing rows in portfolio 1.
            rawColumn(q("accounts"), q("portfolio_id"),
                q("ALTER TABLE accounts ADD COLUMN portfolio_id INTEGER NOT NULL DEFAULT 1"));
            rawColumn(q("account_groups"), q("portfolio_id"),
                q("ALTER TABLE account_groups ADD COLUMN portfolio_id INTEGER NOT NULL DEFAULT 1"));
            {
                Statement statement = m_c.prepare("SELECT 1 FROM portfolios LIMIT 1");
                const bool any = statement.step();
                statement.reset();
                if (!any)
                    insertMainPortfolio();
            }
            // One stamp for the whole step, shared by the rows below that have none; rows that
            // already carry a time keep it.
            const QString seconds
                = QString::number(editStampFor(m_host.now(), {}, {}, {}).toSecsSinceEpoch());
            for (const char *table : {"currencies", "account_groups", "accounts", "categories", "payees",
                     "transactions", "transaction_splits"}) {
                // randomblob is evaluated for each row, so each gets its own 16 random bytes,
                // written as 32 hex digits.
                exec(q("UPDATE ") + q(table) + q(" SET uid = lower(hex(randomblob(16))) WHERE uid IS NULL"));
                exec(q("UPDATE ") + q(table) + q(" SET updated_at = ") + seconds
                    + q(" WHERE updated_at IS NULL"));
            }
            if (!m_host.getSetting(q("document.uid")))
                insertDocumentUid();
        });
        step(from, 4, [&] {
            createTable(q("banks"));
            rawColumn(q("accounts"), q("bank_id"), q("ALTER TABLE accounts ADD COLUMN bank_id INTEGER"));
        });
        step(from, 5, [&] {
            rawColumn(q("payees"), q("default_category_id"),
                q("ALTER TABLE payees ADD COLUMN default_category_id INTEGER"));
        });
        step(from, 6, [&] {
            for (const char *table : {"accounts", "categories", "payees", "transactions"})
                rawColumn(q(table), q("deleted_at"),
                    q("ALTER TABLE ") + q(table) + q(" ADD COLUMN deleted_at INTEGER"));
        });
        step(from, 7, [&] { createTable(q("scheduled_transactions")); });
        step(from, 8, [&] {
            rawColumn(q("accounts"), q("balance_limit"),
                q("ALTER TABLE accounts ADD COLUMN balance_limit TEXT NOT NULL DEFAULT '0'"));
            rawColumn(
                q("accounts"), q("apr"), q("ALTER TABLE accounts ADD COLUMN apr TEXT NOT NULL DEFAULT '0'"));
        });
        step(from, 9, [&] {
            for (const char *column : {"address", "phone", "website"})
                rawColumn(q("banks"), q(column),
                    q("ALTER TABLE banks ADD COLUMN ") + q(column) + q(" TEXT NOT NULL DEFAULT ''"));
        });
        step(from, 10, [&] {
            for (const char *table : {"investments", "investment_prices", "investment_transactions"})
                createTable(q(table));
        });
        step(from, 11, [&] {
            createTable(q("tags"));
            createTable(q("transaction_tags"));
        });
        step(from, 12, [&] { createTable(q("reconciliations")); });
        step(from, 13, [&] { createTable(q("exchange_rates")); });
        // A document that starts below 14 gets this table in its current form, so the blob columns
        // of step 22 and the capture columns of step 24 are already there and those steps add none
        // of them.
        step(from, 14, [&] { createTable(q("transaction_attachments")); });
        step(from, 15, [&] { m_host.repairGarbledCurrencyCodes(); });
        step(from, 16, [&] {
            rawColumn(q("investments"), q("exchange"),
                q("ALTER TABLE investments ADD COLUMN exchange TEXT NOT NULL DEFAULT ''"));
            rawColumn(q("investments"), q("link_site"),
                q("ALTER TABLE investments ADD COLUMN link_site TEXT NOT NULL DEFAULT ''"));
        });
        step(from, 17, [&] { createTable(q("category_learning_rules")); });
        step(from, 18, [&] { createTable(q("split_records")); });
        step(from, 19, [&] {
            for (const char *table : {"vehicles", "mileage_rates", "trips", "classification_rules"})
                createTable(q(table));
        });
        step(from, 20, [&] {
            createTable(q("pending_changes"));
            // A syncable table that a later step makes is not there yet and is passed over.
            for (const QString &table : schema_sql::syncableTables()) {
                if (tableExists(table))
                    exec(q("CREATE INDEX IF NOT EXISTS idx_") + table + q("_updated_at ON ") + table
                        + q("(updated_at)"));
            }
        });
        step(from, 21, [&] { addColumn(q("trips"), q("linked_transaction_id")); });
        step(from, 22, [&] {
            for (const char *column : {"blob_id", "blob_content_length", "blob_content_type", "blob_wrap_v",
                     "blob_wrap_nonce", "blob_wrapped_key", "blob_base_nonce"})
                addColumn(q("transaction_attachments"), q(column));
        });
        step(from, 23, [&] {
            addColumnIfTable(q("trips"), q("odometer_start"));
            addColumnIfTable(q("trips"), q("odometer_end"));
        });
        step(from, 24, [&] {
            const QStringList capture
                = {q("capture_merchant"), q("capture_amount"), q("capture_date"), q("capture_currency")};
            // A transaction_id still marked NOT NULL calls for a rebuild under the current
            // definition. Otherwise adding the columns below is enough.
            if (tableExists(q("transactions")) && attachmentTransactionIdNotNull())
                rebuildAttachments(capture);
            if (tableExists(q("transaction_attachments"))) {
                // The rebuild may already have made this index again from its stored definition;
                // IF NOT EXISTS covers both cases.
                exec(q("CREATE INDEX IF NOT EXISTS idx_transaction_attachments_updated_at ON "
                       "transaction_attachments(updated_at)"));
                for (const QString &column : capture)
                    addColumn(q("transaction_attachments"), column);
            }
            addColumnIfTable(q("transactions"), q("capture_uid"));
        });
        step(from, 25, [&] { addColumnIfTable(q("transactions"), q("plaid_transaction_id")); });
        step(from, 26, [&] { addColumnIfTable(q("accounts"), q("login_url")); });
        step(from, 27, [&] { createTable(q("segments")); });
        step(from, 28, [&] { addColumnIfTable(q("trips"), q("route_polyline")); });
        step(from, 29, [&] {
            addColumnIfTable(q("vehicles"), q("is_default"));
            addColumnIfTable(q("trips"), q("vehicle_auto_assigned"));
        });
        step(from, 30, [&] { createTable(q("balance_checkpoints")); });
        step(from, 31, [&] { createTable(q("budget_limit_history")); });
        step(from, 32, [&] { addColumnIfTable(q("transactions"), q("fitid")); });
        step(from, 33, [&] { addColumnIfTable(q("accounts"), q("account_type")); });
        step(from, 34, [&] { createTable(q("goals")); });
        // The feed links came before the trash columns of the step below 35:
        // the file says 34 until both are in.
        step(
            from, 36, [&] { createTable(q("bank_feed_links")); }, 34);
        // A document that starts at 34 or below runs both steps, which write 34 and then 36. If it
        // stops between them, the next open runs both again and createTable finds its table in
        // place. One that starts at 35 runs just the step above, stays at 35, skips this one and
        // goes on to 37.
        step(
            from, 35,
            [&] {
                for (const char *table : {"portfolios", "account_groups", "banks", "mileage_rates"})
                    addColumnIfTable(q(table), q("deleted_at"));
            },
            36);
        step(from, 37, [&] {
            createTable(q("sync_pending_apply"));
            createTable(q("sync_pending_relink"));
            // dedupeUids is an argument and so runs first: the unique indexes would fail on
            // duplicates. The tables it had to leave as they are come back as the ones to skip.
            createUidIndexes(std::nullopt, dedupeUids());
        });
        step(from, 38, [&] {
            createTable(q("document_protections"));
            // Limited to the new table, because step 37 dealt with the others and a table it left
            // with duplicates would make its index fail here.
            createUidIndexes(QSet<QString> {q("document_protections")});
        });
        step(from, 39, [&] {
            for (const char *column : {"street", "city", "state", "zip", "country", "home_phone",
                     "work_phone", "mobile_phone", "email", "website"})
                addColumnIfTable(q("payees"), q(column));
            addColumnIfTable(q("categories"), q("notes"));
        });
        step(from, 40, [&] {
            const std::pair<const char *, const char *> added[] = {{"banks", "comment"},
                {"banks", "bank_number"}, {"banks", "swift_code"}, {"banks", "transfer_code"},
                {"categories", "code"}, {"categories", "vat"}, {"transactions", "transfer_number"}};
            for (const auto &[table, column] : added)
                addColumnIfTable(q(table), q(column));
        });
        step(from, 41, [&] {
            const QStringList four = {
                q("reconciliations"), q("investment_prices"), q("budget_limit_history"), q("exchange_rates")};
            for (const QString &table : four)
                addColumnIfTable(table, q("deleted_at"));
            // Passing true treats these tables as never pulled, so their duplicates get new uids
            // even in a document that has pulled. That leaves no table to skip, and each one
            // present gets its unique index.
            createUidIndexes(std::nullopt, dedupeUids(true, four), four);
        });
        step(from, 42, [&] { addColumnIfTable(q("scheduled_transactions"), q("children")); });
        step(from, 43, [&] {
            addColumnIfTable(q("scheduled_transactions"), q("amount_expression"));
            addColumnIfTable(q("scheduled_transactions"), q("transfer_amount_expression"));
        });
        // The same indexes create gives a new document; any already there by name are kept.
        step(from, 44, [&] { createLookupIndexes(); });
    }

    // The host, the connection and the hook are held by reference and must outlive the Migrator;
    // runMigration sees to that by using a temporary one.
    MigrationHost &m_host;
    Connection &m_c;
    const int m_version;
    const std::function<void(int)> &m_beforeStep;
};

} // namespace

// The hook may be empty. It gets 0 for a new document and otherwise the threshold of each step
// that runs, in the order they run, so 36 comes before 35.
void runMigration(Connection &connection, int version, MigrationHost &host,
    const std::function<void(int step)> &beforeUpgradeStep)
{
    Migrator(connection, version, host, beforeUpgradeStep).run();
}

} // namespace tl::db
