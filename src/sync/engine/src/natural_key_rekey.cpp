/*
 * Finds a live local row that describes the same thing as an incoming record and gives it the
 * incoming uid. rekeyRowOfSameNaturalKey picks the route: exchange rates are matched by their two
 * currency codes, the other tables by parent and date through kNaturalKeys. Both routes list rows
 * with candidates, most recently updated first, and hand the first match to rekeyTo, which also
 * queues the change. A false result means nothing was written.
 */
#include "apply_parts.h"
#include "wire_values.h"

#include "tl_core/money/decimal.h"
#include "tl_core/time/calendar_day.h"
#include "tl_data_services/natural_key_uids.h"
#include "tl_schema/syncable_tables.h"
#include "tl_sql/statement.h"
#include "tl_store/app_database.h"
#include "tl_store/store_access.h"
#include "tl_sync_engine/pending_changes_tracker.h"

#include <array>

namespace tl::sync {

namespace {

// A row identified by what it describes: its parent and its day (a month
// for budgets), and for a reconciliation also its ending balance.
struct NaturalKey {
    const char *table;
    const char *dateColumn;
    bool wholeMonth;
    const char *extraColumn; // compared as a decimal; null for none
    const char *parentColumn;
    const char *parentTable;
};

// parentColumn serves twice: under "$refs" in the incoming record it names the parent's uid, while
// in the local table the same column holds the parent's integer id.
constexpr std::array<NaturalKey, 3> kNaturalKeys {{
    {"budget_limit_history", "month", true, nullptr, "category_id", "categories"},
    {"reconciliations", "date", false, "ending_balance", "account_id", "accounts"},
    {"investment_prices", "date", false, nullptr, "investment_id", "investments"},
}};

// With wholeMonth, 3 March and 28 March of one year match, but March of another year does not.
// Without it, two times on the same calendar day match.
bool sameDay(std::int64_t a, std::int64_t b, bool wholeMonth)
{
    const QDate x = calendarDayOfStoredSeconds(a);
    const QDate y = calendarDayOfStoredSeconds(b);
    return x.year() == y.year() && x.month() == y.month() && (wholeMonth || x.day() == y.day());
}

void rekeyTo(db::AppDatabase &db, const QString &table, std::int64_t localId,
    const std::optional<QString> &oldUid, const QString &newUid, std::int64_t localUpdatedAt)
{
    // The table is one of the fixed natural-key tables above.
    db::detail::execute(db, QStringLiteral("UPDATE ") + table + QStringLiteral(" SET uid = ? WHERE id = ?"),
        {newUid, localId});
    db.connection().markUpdated(table);
    // With a cursor of zero or less the uid still changes, but nothing is queued.
    if (PendingChangeScanner::cursorSeconds(db, table) <= 0)
        return;
    const QString recordType = db::recordTypeOfTable(table).value_or(QString());
    // The old uid is queued as deleted, replacing a conflicting queued change. A row that had no
    // uid leaves nothing to delete.
    if (oldUid)
        db::detail::execute(db,
            QStringLiteral(
                "INSERT OR REPLACE INTO pending_changes (record_uid, record_type, updated_at, deleted_at) "
                "VALUES (?, ?, ?, 1)"),
            {*oldUid, recordType, db.now().toSecsSinceEpoch()});
    // An entry already queued for the new uid is kept. The row's own update time is used, not the
    // current time, so the re-key alone does not make its contents look newer.
    db::detail::execute(db,
        QStringLiteral(
            "INSERT OR IGNORE INTO pending_changes (record_uid, record_type, updated_at, deleted_at) "
            "VALUES (?, ?, ?, 0)"),
        {newUid, recordType, localUpdatedAt});
}

struct Candidate {
    std::int64_t id = 0;
    std::optional<QString> uid;
    std::optional<std::int64_t> date;
    std::int64_t updatedAt = 0;
    std::optional<QString> extra;
};

// Columns are read by position, so the query must select id, uid, date, updated_at and then the
// extra one. The rows are collected in full, so the select is finished before the caller updates
// the same table.
QList<Candidate> candidates(
    db::AppDatabase &db, const QString &sql, const QList<db::Value> &args, bool withExtra)
{
    QList<Candidate> out;
    db::Statement select = db::detail::prepare(db, sql, args);
    while (select.step())
        out.append({select.columnInt64(0), select.columnOptionalText(1), select.columnOptionalInt64(2),
            select.columnOptionalInt64(3).value_or(0),
            withExtra ? select.columnOptionalText(4) : std::optional<QString>()});
    return out;
}

// Currencies are compared by code, so the match holds even where their uids differ. Direction
// counts: a rate from USD to EUR does not match one from EUR to USD.
bool rekeyRateOfSameNaturalKey(db::AppDatabase &db, const QString &incomingUid, const json::Object &row)
{
    const json::Value refs = row.value("$refs");
    const json::Value from = refs.object().value("from_currency_id");
    const json::Value to = refs.object().value("to_currency_id");
    const std::optional<qint64> date = integerOf(row.value("date"));
    if (!from.isObject() || !to.isObject() || !date)
        return false;
    const json::Value fromCode = from.object().value("code");
    const json::Value toCode = to.object().value("code");
    if (!fromCode.isText() || !toCode.isText())
        return false;
    for (const Candidate &c : candidates(db,
             QStringLiteral(
                 "SELECT e.id, e.uid, e.date, e.updated_at FROM exchange_rates e JOIN currencies f ON f.id "
                 "= e.from_currency_id JOIN currencies t ON t.id = e.to_currency_id WHERE f.code = ? AND "
                 "t.code = ? AND e.deleted_at IS NULL ORDER BY e.updated_at DESC, e.id DESC"),
             {fromCode.toString(), toCode.toString()}, false)) {
        // If several rows share the day, the most recently updated takes the uid, then the higher
        // id on a tie; the others keep theirs.
        if (c.date && sameDay(*c.date, *date, false)) {
            rekeyTo(db, QStringLiteral("exchange_rates"), c.id, c.uid, incomingUid, c.updatedAt);
            return true;
        }
    }
    return false;
}

} // namespace

bool rekeyRowOfSameNaturalKey(
    db::AppDatabase &db, const QString &table, const QString &incomingUid, const json::Object &row)
{
    // The table first: most records are of no natural-key table.
    const bool rate = table == QLatin1String("exchange_rates");
    const auto key = std::find_if(kNaturalKeys.begin(), kNaturalKeys.end(),
        [&](const NaturalKey &k) { return table == QLatin1String(k.table); });
    if ((!rate && key == kNaturalKeys.end()) || !db::isOpaqueUid(incomingUid))
        return false;
    // For rates key is the end iterator, so this return must come before anything reads through
    // key.
    if (rate)
        return rekeyRateOfSameNaturalKey(db, incomingUid, row);
    const json::Value refs = row.value("$refs");
    const QString parentColumn = QLatin1String(key->parentColumn);
    const json::Value parentUid = refs.object().value(key->parentColumn);
    const std::optional<qint64> date = integerOf(row.value(key->dateColumn));
    if (!refs.isObject() || !parentUid.isText() || !date)
        return false;
    std::optional<Decimal> extra;
    // A missing or unreadable incoming value ends the search, rather than letting a row match on
    // parent and day alone.
    if (key->extraColumn) {
        const json::Value value = row.value(key->extraColumn);
        if (value.isText())
            extra = Decimal::tryParse(value.toString());
        if (!extra)
            return false;
    }
    // Local rows point to parents by integer id, so the uid is translated first. A parent unknown
    // here means no local row can match.
    const std::optional<std::int64_t> parentId = db::detail::selectInt(db,
        QStringLiteral("SELECT id FROM ") + QLatin1String(key->parentTable)
            + QStringLiteral(" WHERE uid = ?"),
        {parentUid.toString()});
    if (!parentId)
        return false;
    // Table and column names cannot be bound as parameters. Those joined here come from
    // kNaturalKeys or equal a name in it; the parent id is bound.
    QString sql = QStringLiteral("SELECT id, uid, ") + QLatin1String(key->dateColumn)
        + QStringLiteral(" AS d, updated_at");
    if (key->extraColumn)
        sql += QStringLiteral(", ") + QLatin1String(key->extraColumn) + QStringLiteral(" AS ex");
    sql += QStringLiteral(" FROM ") + table + QStringLiteral(" WHERE ") + parentColumn
        + QStringLiteral(" = ? AND deleted_at IS NULL ORDER BY updated_at DESC, id DESC");
    for (const Candidate &c : candidates(db, sql, {*parentId}, key->extraColumn != nullptr)) {
        if (!c.date || !sameDay(*c.date, *date, key->wholeMonth))
            continue;
        // A local value that is absent or does not parse never equals the incoming one, so that
        // row is passed over.
        if (extra && (!c.extra || Decimal::tryParse(*c.extra) != extra))
            continue;
        rekeyTo(db, table, c.id, c.uid, incomingUid, c.updatedAt);
        return true;
    }
    return false;
}

} // namespace tl::sync
