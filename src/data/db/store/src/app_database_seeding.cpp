// The open-time seeding: a first currency and portfolio, the document's uid,
// the work of other subsystems in order, and the repair of uids that are not
// opaque.

#include "schema_sql.h"
#include "tl_core/ids/uid.h"
#include "tl_core/swallowed.h"
#include "tl_sql/sql_failure.h"
#include "tl_store/app_database.h"
#include "tl_store/currency_merge.h"
#include "tl_store/schedule_children.h"
#include "tl_store/store_access.h"

#include <QRegularExpression>

namespace tl::db {

namespace {

// tl_opaque_uid is the document connection's own function: it reads each
// uid once, where a GLOB class or ltrim over the hex digits cost a large part
// of opening a large document. The large tables' scan indexes hold the rows
// it need look at.
QString nonOpaqueCondition(const QString &table)
{
    return schema_sql::nonOpaqueUidCondition(table);
}

// A schedule's lines with the repaired uids; none when they do not decode
// or name none of them.
std::optional<QString> childrenWithRepairedUids(const QString &children, const UidRewrites &rewrites)
{
    const std::optional<WireChildren> decoded = decodeScheduleChildren(children);
    if (!decoded)
        return std::nullopt;
    const auto through = [](const QHash<QString, QString> &map) {
        return [&map](const QString &uid) { return map.value(uid, uid); };
    };
    const std::optional<WireChildren> rewritten = rewriteScheduleChildren(*decoded,
        {.account = through(rewrites.accounts),
            .category = through(rewrites.categories),
            .tag = through(rewrites.tags)});
    if (!rewritten)
        return std::nullopt;
    return encodeScheduleChildren(*rewritten).value_or(QString());
}

bool hasAnyRow(Connection &connection, const char *sql)
{
    Statement statement = connection.prepare(sql);
    return statement.step();
}

// Made once, at the first open of a document without them; a failure to
// make one leaves its scan reading the whole table, and the open goes on.
void keepScanIndexes(Connection &connection)
{
    // Every later open finds them all: one read of the schema says so.
    QSet<QString> kept;
    try {
        std::string names;
        for (const schema_sql::ScanIndex &index : schema_sql::scanIndexes())
            names += std::string(names.empty() ? "'" : ", '") + index.name + "'";
        Statement statement = connection.prepareOnce(
            "SELECT name FROM sqlite_master WHERE type = 'index' AND name IN (" + names + ")");
        while (statement.step())
            kept.insert(statement.columnText(0));
    } catch (...) {
        logSwallowed(detail::lcAppDatabase(), "reading the open-time scans' indexes");
    }
    for (const schema_sql::ScanIndex &index : schema_sql::scanIndexes()) {
        if (kept.contains(QLatin1String(index.name)))
            continue;
        const QString table = QString::fromLatin1(index.table);
        try {
            if (!schema_sql::tableExists(connection, table)
                || !schema_sql::columnExists(connection, table, QString::fromLatin1(index.column)))
                continue;
            connection.exec(std::string("CREATE INDEX IF NOT EXISTS ") + index.name + " ON " + index.table
                + "(" + index.column + ") WHERE " + index.where);
        } catch (...) {
            logSwallowed(detail::lcAppDatabase(), "an open-time scan's index");
        }
    }
}

} // namespace

void AppDatabase::ensureSeeded()
{
    keepScanIndexes(connection());
    const DatesCorrectionResult dates = correctDatesAtOpen();
    Connection &c = connection();
    if (!hasAnyRow(c, "SELECT 1 FROM currencies LIMIT 1")) {
        Statement statement = c.prepare("INSERT INTO currencies (code, name, symbol, uid, updated_at) "
                                        "VALUES (?1, ?2, ?3, ?4, ?5)");
        statement.bind(1, QStringLiteral("USD"))
            .bind(2, QStringLiteral("US Dollar"))
            .bind(3, QStringLiteral("$"))
            .bind(4, tl::newUid())
            .bind(5, now().toSecsSinceEpoch())
            .execute();
    }
    if (!hasAnyRow(c, "SELECT 1 FROM portfolios LIMIT 1")) {
        Statement statement = c.prepare("INSERT INTO portfolios (name, uid, updated_at) VALUES (?1, ?2, ?3)");
        statement.bind(1, QStringLiteral("Main"))
            .bind(2, tl::newUid())
            .bind(3, now().toSecsSinceEpoch())
            .execute();
    }
    if (!getSetting(QStringLiteral("document.uid")))
        setSetting(QStringLiteral("document.uid"), tl::newUid());
    (void)CurrencyMerge(*this).mergeDuplicateCurrencies();
    if ((dates == DatesCorrectionResult::nothingToDo || dates == DatesCorrectionResult::corrected)
        && m_options.seeding.keepOneSurvivorPerNaturalKey)
        m_options.seeding.keepOneSurvivorPerNaturalKey(*this);
    repairNonOpaqueUids();
}

DatesCorrectionResult AppDatabase::correctDatesAtOpen()
{
    // One thread runs this object, so two calls can never overlap: there is
    // no run in progress to share.
    DatesCorrectionOutcome outcome;
    if (m_options.seeding.correctDates)
        outcome = m_options.seeding.correctDates(*this);
    m_datesCorrectionResult = outcome.result;
    m_datesCorrectionFailure = outcome.failureText;
    return outcome.result;
}

std::optional<QString> AppDatabase::documentUid()
{
    return getSetting(QStringLiteral("document.uid"));
}

bool AppDatabase::tableExists(QStringView table)
{
    return schema_sql::tableExists(connection(), table);
}

bool AppDatabase::columnExists(QStringView table, QStringView column)
{
    return schema_sql::columnExists(connection(), table, column);
}

bool AppDatabase::documentHasPulled()
{
    const std::optional<QString> uid = getSetting(QStringLiteral("sync.documentUid"));
    if (!uid)
        return false;
    for (const QString &prefix :
        {QStringLiteral("sync.lastSyncedAt."), QStringLiteral("sync.referenceOnlyLastSyncedAt.")}) {
        if (detail::parseInteger(getSetting(prefix + *uid)).value_or(0) > 0)
            return true;
    }
    return false;
}

bool AppDatabase::hasNonOpaqueUids()
{
    // One statement asks every table: an open pays one prepare, not one a table.
    const auto question = [](const QStringList &tables) {
        QStringList asked;
        for (const QString &table : tables)
            asked << QStringLiteral("EXISTS (SELECT 1 FROM ") + schema_sql::quoted(table)
                    + QStringLiteral(" WHERE ") + nonOpaqueCondition(table) + u')';
        return (QStringLiteral("SELECT ") + asked.join(QStringLiteral(" OR "))).toStdString();
    };
    // The tables described with a uid are named without asking the document
    // for each one's columns (a statement apiece): the question compiles only
    // where every one of them has its uid, and a document without one of them
    // is asked table by table.
    QStringList described;
    QStringList asked;
    for (const QString &table : schema_sql::tableNames()) {
        if (schema_sql::hasColumn(table, u"uid"))
            described << table;
        else if (columnExists(table, u"uid"))
            asked << table;
    }
    // Run once an open: kept out of the statement cache.
    std::optional<Statement> statement;
    if (!described.isEmpty()) {
        try {
            statement.emplace(connection().prepareOnce(question(described + asked)));
        } catch (const SqlFailure &) {
            // This document lacks a described table, or its uid.
        }
    }
    if (!statement) {
        QStringList tables;
        for (const QString &table : std::as_const(described)) {
            if (columnExists(table, u"uid"))
                tables << table;
        }
        tables += asked;
        if (tables.isEmpty())
            return false;
        statement.emplace(connection().prepareOnce(question(tables)));
    }
    return statement->step() && statement->columnInt64(0) != 0;
}

int AppDatabase::repairNonOpaqueUids()
{
    if (!documentHasPulled())
        return transaction([&] { return hasNonOpaqueUids() ? repairUidsInTransaction() : 0; });
    if (hasNonOpaqueUids())
        qCDebug(detail::lcAppDatabase).noquote()
            << "AppDatabase.repairNonOpaqueUids: non-32-hex uids present in an already-synced document — "
               "left "
               "untouched (re-uiding would orphan the server copies); pushes of the affected rows will be "
               "refused by the server rules.";
    return 0;
}

int AppDatabase::repairUidsInTransaction()
{
    Connection &c = connection();
    UidRewrites rewrites;
    int count = 0;
    for (const QString &table : schema_sql::tableNames()) {
        if (!columnExists(table, u"uid"))
            continue;
        const bool hasUpdatedAt = columnExists(table, u"updated_at");
        struct Found {
            qint64 rid;
            QString uid;
        };
        QList<Found> found;
        {
            // One scan per table per open: kept out of the statement cache.
            Statement statement = c.prepareOnce((QStringLiteral("SELECT rowid AS rid, uid FROM ")
                + schema_sql::quoted(table) + QStringLiteral(" WHERE ") + nonOpaqueCondition(table))
                                                    .toStdString());
            while (statement.step())
                found.append({statement.columnInt64(0), statement.columnText(1)});
        }
        if (found.isEmpty())
            continue;
        QString sql = QStringLiteral("UPDATE ") + schema_sql::quoted(table) + QStringLiteral(" SET uid = ?1");
        if (hasUpdatedAt)
            sql += QStringLiteral(", updated_at = ")
                + QString::number(editStampForTable(table).toSecsSinceEpoch());
        sql += QStringLiteral(" WHERE rowid = ?2");
        for (const Found &row : std::as_const(found)) {
            ++count;
            const QString fresh = tl::newUid();
            c.prepare(sql.toStdString()).bind(1, fresh).bind(2, row.rid).execute();
            if (table == u"transaction_attachments") {
                c.prepare("UPDATE transactions SET capture_uid = ?1 WHERE capture_uid = ?2")
                    .bind(1, fresh)
                    .bind(2, row.uid)
                    .execute();
            }
            if (table == u"categories")
                rewrites.categories.insert(row.uid, fresh);
            else if (table == u"accounts")
                rewrites.accounts.insert(row.uid, fresh);
            else if (table == u"tags")
                rewrites.tags.insert(row.uid, fresh);
        }
    }

    // Feed links name their account by uid: a re-uided account takes its
    // links with it, or they would point at no account.
    if (!rewrites.accounts.isEmpty() && tableExists(u"bank_feed_links")) {
        const QString stamp
            = QString::number(editStampForTable(u"bank_feed_links", {.everyRow = true}).toSecsSinceEpoch());
        const std::string sql = (QStringLiteral("UPDATE bank_feed_links SET account_uid = ?1, updated_at = ")
            + stamp + QStringLiteral(" WHERE account_uid = ?2"))
                                    .toStdString();
        for (auto it = rewrites.accounts.constBegin(); it != rewrites.accounts.constEnd(); ++it) {
            c.prepare(sql).bind(1, it.value()).bind(2, it.key()).execute();
        }
    }

    const bool anyRewrite
        = !rewrites.categories.isEmpty() || !rewrites.accounts.isEmpty() || !rewrites.tags.isEmpty();
    if (anyRewrite && columnExists(u"scheduled_transactions", u"children")) {
        const QString stamp
            = QString::number(editStampForTable(u"scheduled_transactions").toSecsSinceEpoch());
        struct Lines {
            qint64 rid;
            QString children;
        };
        QList<Lines> schedules;
        {
            Statement statement = c.prepare("SELECT rowid AS rid, children FROM scheduled_transactions "
                                            "WHERE children IS NOT NULL AND children != ''");
            while (statement.step())
                schedules.append({statement.columnInt64(0), statement.columnText(1)});
        }
        const std::string sql
            = (QStringLiteral("UPDATE scheduled_transactions SET children = ?1, updated_at = ") + stamp
                + QStringLiteral(" WHERE rowid = ?2"))
                  .toStdString();
        for (const Lines &schedule : std::as_const(schedules)) {
            const std::optional<QString> rewritten = childrenWithRepairedUids(schedule.children, rewrites);
            if (!rewritten)
                continue;
            c.prepare(sql).bind(1, *rewritten).bind(2, schedule.rid).execute();
        }
    }

    if (count > 0) {
        c.exec("DELETE FROM pending_changes WHERE length(record_uid) != 32 OR record_uid GLOB '*[^0-9a-f]*'");
        qCDebug(detail::lcAppDatabase).noquote()
            << "AppDatabase.repairNonOpaqueUids: re-uided" << count
            << "row(s) with non-opaque (non-32-hex) uids in a never-synced document.";
    }
    return count;
}

void AppDatabase::repairGarbledCurrencyCodes()
{
    static const QRegularExpression plausible(QStringLiteral("^[A-Z]{2,5}$"));
    static const QRegularExpression codeInName(QStringLiteral("\\(([A-Z]{2,4})\\)\\s*$"));
    Connection &c = connection();
    struct Row {
        qint64 id;
        QString code;
        QString name;
    };
    QList<Row> rows;
    {
        Statement statement = c.prepare("SELECT id, code, name FROM currencies");
        while (statement.step())
            rows.append({statement.columnInt64(0), statement.columnText(1), statement.columnText(2)});
    }
    for (const Row &row : std::as_const(rows)) {
        if (plausible.match(row.code).hasMatch())
            continue;
        const QRegularExpressionMatch match = codeInName.match(row.name.trimmed());
        if (!match.hasMatch())
            continue;
        c.prepare("UPDATE currencies SET code = ?1 WHERE id = ?2")
            .bind(1, match.captured(1))
            .bind(2, row.id)
            .execute();
    }
}

} // namespace tl::db
