/*
 * Keeps incoming records that cannot be applied yet in sync_pending_apply, and foreign keys whose
 * parent is absent in sync_pending_relink, so both outlive the pull that left them. A pull counts
 * an attempt against the parked records, retries them pass by pass and reads the summary that
 * becomes the status text. Beside this stand the identifier check and the reading of a table's
 * columns and their defaults.
 */
#include "apply_parts.h"
#include "sql_names.h"

#include "tl_core/message_ids.h"
#include "tl_schema/syncable_tables.h"
#include "tl_sql/statement.h"
#include "tl_store/app_database.h"
#include "tl_store/store_access.h"

#include "tl_cloud/canonical_json.h"

#include <QRegularExpression>

namespace tl::sync {

namespace {

// Upper-case letters are refused along with everything outside ASCII. Digits pass except in first
// place, so fa2 is accepted and 2fa is not.
bool identifierUnit(char16_t ch, bool first)
{
    const bool letter = (ch >= u'a' && ch <= u'z') || ch == u'_';
    const bool digit = ch >= u'0' && ch <= u'9';
    return letter || (digit && !first);
}

} // namespace

bool isSafeIdentifier(QStringView name)
{
    if (name.isEmpty())
        return false;
    for (qsizetype i = 0; i < name.size(); ++i) {
        if (!identifierUnit(name[i].unicode(), i == 0))
            return false;
    }
    return true;
}

bool isSafeIdentifier(QByteArrayView name)
{
    if (name.isEmpty())
        return false;
    for (qsizetype i = 0; i < name.size(); ++i) {
        // A byte of a longer UTF-8 form is no unit of an identifier either.
        if (!identifierUnit(char16_t(static_cast<unsigned char>(name[i])), i == 0))
            return false;
    }
    return true;
}

// Tells three results apart: a literal with its value, nullopt for a default that depends on time
// or chance, and a non-literal entry for text that no pattern reads. The order of the tests
// matters: digits also fit the real pattern, and quoted text such as 'now' must be taken as a
// string before the clock search sees it.
std::optional<ColumnDefault> parseColumnDefault(const QString &text)
{
    QString t = text.trimmed();
    // Outer parentheses are peeled pair by pair, so ((5)) becomes 5 after two turns.
    while (t.size() >= 2 && t.startsWith(QLatin1Char('(')) && t.endsWith(QLatin1Char(')')))
        t = t.mid(1, t.size() - 2).trimmed();
    if (t.compare(QLatin1String("NULL"), Qt::CaseInsensitive) == 0)
        return ColumnDefault {true, nullptr};
    if (t.compare(QLatin1String("TRUE"), Qt::CaseInsensitive) == 0)
        return ColumnDefault {true, 1};
    if (t.compare(QLatin1String("FALSE"), Qt::CaseInsensitive) == 0)
        return ColumnDefault {true, 0};
    static const QRegularExpression integer(QStringLiteral("^[+-]?[0-9]+$"));
    static const QRegularExpression real(
        QStringLiteral("^[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][+-]?[0-9]+)?$"));
    static const QRegularExpression quoted(QStringLiteral("^'((?:[^']|'')*)'$"));
    static const QRegularExpression blob(QStringLiteral("^[xX]'((?:[0-9a-fA-F]{2})*)'$"));
    if (integer.match(t).hasMatch()) {
        bool ok = false;
        const qint64 value = t.toLongLong(&ok);
        // Digits beyond 64 bits, such as 9223372036854775808, fall through to the real pattern and
        // become a double.
        if (ok)
            return ColumnDefault {true, value};
    }
    if (real.match(t).hasMatch())
        return ColumnDefault {true, t.toDouble()};
    if (const QRegularExpressionMatch match = quoted.match(t); match.hasMatch())
        return ColumnDefault {true, match.captured(1).replace(QStringLiteral("''"), QStringLiteral("'"))};
    if (const QRegularExpressionMatch match = blob.match(t); match.hasMatch())
        return ColumnDefault {true, QByteArray::fromHex(match.captured(1).toLatin1())};
    static const QRegularExpression clock(
        QStringLiteral("now|current_|random"), QRegularExpression::CaseInsensitiveOption);
    if (clock.match(t).hasMatch())
        return std::nullopt;
    return ColumnDefault {false, nullptr};
}

TableColumns readTableColumns(db::AppDatabase &db, const QString &table)
{
    TableColumns columns;
    db::Statement info = db::detail::prepare(
        db, QStringLiteral("SELECT name, type, dflt_value FROM pragma_table_info(?)"), {table});
    while (info.step()) {
        const QString name = info.columnText(0);
        columns.order.append(name);
        columns.types.insert(name);
        columns.live.insert(name.toStdString());
        if (info.columnText(1).contains(QLatin1String("BLOB"), Qt::CaseInsensitive))
            columns.blobs.insert(name.toStdString());
        // No DEFAULT clause means NULL for a left-out column. A default read as nullopt gets no
        // entry in defaults, while an unread one gets an entry and is also listed in
        // unreadDefaults.
        if (info.isNull(2)) {
            columns.defaults.insert(name, ColumnDefault {true, nullptr});
        } else if (const std::optional<ColumnDefault> value = parseColumnDefault(info.columnText(2))) {
            columns.defaults.insert(name, *value);
            if (!value->literal)
                columns.unreadDefaults.append(name);
        }
    }
    return columns;
}

// Keeps one row per record_uid, the one with the newest stamp: with 5000 parked, a record stamped
// 4000 changes nothing and another stamped 5000 replaces the content. The update leaves attempts
// as it was, so parking a record again does not restart its count.
void parkIncoming(db::AppDatabase &db, const IncomingRecord &record, const QString &reason,
    const std::optional<QString> &detail)
{
    // parked_at_secs comes from the record's stamp, 5999 giving 5, and stays as first written on a
    // conflict.
    db::detail::execute(db,
        QStringLiteral(
            "INSERT INTO sync_pending_apply (record_uid, record_type, stamp_millis, row_json, reason, "
            "detail, "
            "attempts, parked_at_secs) VALUES (?, ?, ?, ?, ?, ?, 0, ?) ON CONFLICT(record_uid) DO UPDATE SET "
            "record_type = excluded.record_type, stamp_millis = excluded.stamp_millis, row_json = "
            "excluded.row_json, reason = excluded.reason, detail = excluded.detail WHERE "
            "excluded.stamp_millis "
            ">= sync_pending_apply.stamp_millis"),
        {record.recordUid, record.recordType, record.stampMillis,
            QString::fromUtf8(cloud::canonicalJson(record.row)), reason, detail, record.stampMillis / 1000});
}

bool isGone(db::AppDatabase &db, const QString &uid)
{
    return db::detail::selectInt(db,
        QStringLiteral("SELECT 1 FROM sync_pending_apply WHERE record_uid = ? AND reason = ?"),
        {uid, park::tombstoneOfNothing})
        .has_value();
}

// Fills key columns that wait for this parent, once it has a local row. A parent still absent, or
// a record type without a table, leaves the registered rows in place for a later call.
void relinkChildrenOf(db::AppDatabase &db, const QString &recordType, const QString &parentUid)
{
    struct Relink {
        QString childTable;
        QString childUid;
        QString column;
    };
    // Collected first, so that the reading statement is closed before rows of the same table are
    // deleted.
    QList<Relink> relinks;
    {
        db::Statement select = db::detail::prepare(db,
            QStringLiteral(
                "SELECT child_table, child_uid, fk_column FROM sync_pending_relink WHERE parent_uid = ?"),
            {parentUid});
        while (select.step())
            relinks.append({select.columnText(0), select.columnText(1), select.columnText(2)});
    }
    if (relinks.isEmpty())
        return;
    const std::optional<QString> table = db::tableOfRecordType(recordType);
    if (!table)
        return;
    const std::optional<std::int64_t> parentId = db::detail::selectInt(db,
        QStringLiteral("SELECT id FROM ") + quotedName(*table) + QStringLiteral(" WHERE uid = ?"),
        {parentUid});
    if (!parentId)
        return;
    QSet<QString> touched;
    for (const Relink &relink : relinks) {
        // The names were stored by this device, yet the table holds what a
        // file holds: only a syncable table's live column is written.
        if (!isSafeIdentifier(relink.childTable) || !isSafeIdentifier(relink.column)
            || !db::recordTypeOfTable(relink.childTable)
            || !db::detail::selectInt(db, QStringLiteral("SELECT 1 FROM pragma_table_info(?) WHERE name = ?"),
                {relink.childTable, relink.column}))
            continue;
        // IS NULL keeps a link that was set in the meantime: a child already pointing at id 7 is
        // not turned to this parent. The statement names the key column alone and not updated_at.
        db::detail::execute(db,
            QStringLiteral("UPDATE ") + quotedName(relink.childTable) + QStringLiteral(" SET ")
                + quotedName(relink.column) + QStringLiteral(" = ? WHERE uid = ? AND ")
                + quotedName(relink.column) + QStringLiteral(" IS NULL"),
            {*parentId, relink.childUid});
        touched.insert(relink.childTable);
    }
    db::detail::execute(
        db, QStringLiteral("DELETE FROM sync_pending_relink WHERE parent_uid = ?"), {parentUid});
    for (const QString &child : touched)
        db.connection().markUpdated(child);
}

// The child's list is replaced as a whole: earlier entries go first, so a reference resolved since
// then does not linger, and an empty goneRefs just clears them.
void registerRelinks(db::AppDatabase &db, const QString &childTable, const QString &childUid,
    const QList<std::pair<QString, QString>> &goneRefs)
{
    db::detail::execute(
        db, QStringLiteral("DELETE FROM sync_pending_relink WHERE child_uid = ?"), {childUid});
    for (const auto &[column, parentUid] : goneRefs)
        db::detail::execute(db,
            QStringLiteral("INSERT OR REPLACE INTO sync_pending_relink (child_table, child_uid, fk_column, "
                           "parent_uid) VALUES (?, ?, ?, ?)"),
            {childTable, childUid, column, parentUid});
}

// Feeds the threshold of three attempts in parkedSummary, which does not look at the attempts of
// tombstoneOfNothing rows.
void bumpParkedAttempts(db::AppDatabase &db)
{
    db::detail::execute(db,
        QStringLiteral("UPDATE sync_pending_apply SET attempts = attempts + 1 WHERE reason != ?"),
        {park::tombstoneOfNothing});
}

// A pass is followed by another only if it settled a record, so N parked records allow N such
// passes and a final one without progress: 3 parked give 4.
std::int64_t parkedRetryPassBound(db::AppDatabase &db)
{
    return db::detail::selectInt(db, QStringLiteral("SELECT COUNT(*) FROM sync_pending_apply")).value_or(0)
        + 1;
}

// SQLite comparisons yield 0 or 1, so SUM counts matches; over an empty table it yields NULL,
// which COALESCE turns into 0. A missingParent record with fewer than three attempts appears in
// none of the three numbers.
ParkedSummary parkedSummary(db::AppDatabase &db)
{
    db::Statement select = db::detail::prepare(db,
        QStringLiteral("SELECT "
                       "COALESCE(SUM(reason = ?1 AND attempts >= 3), 0), "
                       "COALESCE(SUM(reason NOT IN (?1, ?2, ?3)), 0), "
                       "COALESCE(SUM(reason = ?3), 0) FROM sync_pending_apply"),
        {park::missingParent, park::tombstoneOfNothing, park::parentGone});
    select.step();
    ParkedSummary summary {select.columnInt64(0), select.columnInt64(1), select.columnInt64(2)};
    select.reset();
    return summary;
}

// pullWithHeldAnchor withholds its markPulled call while this is above zero. Rows parked as
// parentGone or tombstoneOfNothing are left out, so they do not block that call.
std::int64_t parkedPostingRecordCount(db::AppDatabase &db)
{
    return db::detail::selectInt(db,
        QStringLiteral("SELECT COUNT(*) AS n FROM sync_pending_apply WHERE record_type IN ('Transaction', "
                       "'ScheduledTransaction') AND reason != ?1 AND reason != ?2"),
        {park::parentGone, park::tombstoneOfNothing})
        .value_or(0);
}

// Gives nullopt when no count is positive. Parts are folded from the left: counts 2, 0 and 1 join
// the long-waiting text for 2 with the gone text for 1.
std::optional<Message> pullParkedStatusText(const ParkedSummary &parked)
{
    std::optional<Message> text;
    const auto add = [&](std::int64_t count, Message (*part)(qint64)) {
        if (count <= 0)
            return;
        text = text ? msg::syncParkedJoined(*text, part(count)) : part(count);
    };
    add(parked.longWaiting, &msg::syncParkedLongWaiting);
    add(parked.other, &msg::syncParkedOther);
    add(parked.gone, &msg::syncParkedGone);
    return text;
}

Message syncResultLine(std::int64_t pushed, std::int64_t fetched, std::int64_t applied,
    std::int64_t needsNewerKeyVersion, const ParkedSummary &parked)
{
    if (const std::optional<Message> waiting = pullParkedStatusText(parked))
        return msg::syncResultLineParked(pushed, fetched, applied, needsNewerKeyVersion, *waiting);
    return msg::syncResultLine(pushed, fetched, applied, needsNewerKeyVersion);
}

} // namespace tl::sync
