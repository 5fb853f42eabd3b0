/*
 * Builds the JSON rows that a sync push sends, and applies an incoming document uid key.
 * rowForPush is the entry for a queued change: records with a fixed uid go to their own readers,
 * deletions become tombstones, and the rest go through readRowForPush. That function dumps the
 * table row, then refsOf swaps local parent ids for references that other devices can resolve, and
 * `$` members are added last. The order matters, because refsOf removes columns that other steps
 * still need to read. DocumentUidKeyRecord keeps its own small format, with rowOf and parseRow as
 * its two directions.
 */
#include "tl_sync_engine/syncable_rows.h"
#include "sql_names.h"
#include "wire_values.h"

#include "tl_core/ids/natural_key_uid.h"
#include "tl_core/message_ids.h"
#include "tl_core/time/calendar_day.h"
#include "tl_data_services/base_currency.h"
#include "tl_data_services/document_uid_key_store.h"
#include "tl_schema/syncable_tables.h"
#include "tl_sql/statement.h"
#include "tl_store/app_database.h"
#include "tl_store/currency_store.h"
#include "tl_sync_engine/incoming_days.h"
#include "tl_sync_engine/wire_children.h"

#include <QJsonValue>

#include <stdexcept>

namespace tl::sync {

namespace {

// Key of the wire version number, shared by tombstones, table rows and the document uid key row.
const QString kWire = QStringLiteral("$w");

} // namespace

// A blob becomes base64 text, so in the JSON it looks like any other string and the receiver has
// to know from the column that it must be decoded. Integers stay qint64 and are not passed through
// a double.
QJsonValue wireValueOf(const db::Statement &row, int column)
{
    switch (row.columnKind(column)) {
    case db::ValueKind::null:
        return QJsonValue::Null;
    case db::ValueKind::integer:
        return static_cast<qint64>(row.columnInt64(column));
    case db::ValueKind::real:
        return row.columnDouble(column);
    case db::ValueKind::text:
        return row.columnText(column);
    case db::ValueKind::blob:
        return QString::fromLatin1(row.columnBlob(column).toBase64());
    }
    // Reached only by a kind outside the cases above; with no default label, a compiler can still
    // warn when a new ValueKind is not handled.
    return QJsonValue::Null;
}

// An empty result means the type is an ordinary one, to be looked up as a table. Callers use this
// as the test that routes a record away from the generic path.
std::optional<FixedUidRecord> fixedUidRecordOf(const QString &recordType)
{
    if (recordType == DocumentUidKeyRecord::recordType)
        return FixedUidRecord {DocumentUidKeyRecord::recordType, DocumentUidKeyRecord::recordUid};
    if (recordType == db::BaseCurrencyChoice::recordType)
        return FixedUidRecord {db::BaseCurrencyChoice::recordType, db::BaseCurrencyChoice::recordUid};
    return std::nullopt;
}

FixedRecordUnavailable::FixedRecordUnavailable(const QString &recordType)
    : Failure(FailureReason::conflict, msg::syncFixedRecordMissing(),
        QStringLiteral("FixedRecordUnavailable: no local %1 record").arg(recordType))
{
}

// Carries no column values, only the uid and the wire version.
QJsonObject wireTombstoneRow(const QString &recordUid)
{
    return QJsonObject {{QStringLiteral("uid"), recordUid}, {kWire, kWireVersion}};
}

// If the record is already queued, only its time can change, and only upwards: a queued 100 stays
// 100 for a call with 90 and becomes 120 for a call with 120. The queued type and deletion mark
// stay as they were, whatever this call passes.
void requeueForPush(db::AppDatabase &db, const QString &recordType, const QString &recordUid,
    std::int64_t updatedAtSeconds, bool deleted)
{
    db::Statement insert = db.connection().prepare(
        "INSERT INTO pending_changes (record_uid, record_type, updated_at, deleted_at) VALUES (?1, ?2, ?3, "
        "?4) "
        "ON CONFLICT(record_uid) DO UPDATE SET updated_at = max(updated_at, excluded.updated_at)");
    insert.bindText(1, recordUid)
        .bindText(2, recordType)
        .bindInt64(3, updatedAtSeconds)
        .bindInt64(4, deleted ? 1 : 0);
    insert.execute();
}

// Built and validated on first use, then reused, so a push of many rows does not repeat the schema
// check.
const SyncFkRegistry &SyncableRows::registry()
{
    if (!m_registry)
        m_registry = validatedSyncFkRegistry(m_db);
    return *m_registry;
}

// Takes the foreign key columns out of `members` and returns what replaces them. A local id means
// nothing in another database, so a parent is named by its uid and a currency by its description.
QJsonObject SyncableRows::refsOf(const QString &table, QJsonObject &members)
{
    QJsonObject refs;
    for (const FkColumn &key : registry().value(table)) {
        // The column leaves the row here, before any check, so a null or unresolved key is not
        // sent as a raw id either. A column that is not in the row gives undefined and is skipped
        // below.
        const QJsonValue value = members.take(key.column);
        const std::optional<qint64> parentId = integerOf(value);
        if (value.isNull() || value.isUndefined())
            continue;
        switch (key.kind) {
        case FkKind::unsupported:
            throw std::logic_error("unreachable: syncFkRegistry rejects these");
        // A currency that cannot be found is left out silently, unlike a uid parent, which stops
        // the push.
        case FkKind::currency: {
            if (!parentId)
                continue;
            db::Statement currency = m_db.connection().prepare(
                "SELECT code, name, symbol, decimal_places FROM currencies WHERE id = ?1");
            currency.bindInt64(1, *parentId);
            if (!currency.step())
                continue;
            refs.insert(key.column,
                QJsonObject {{QStringLiteral("code"), currency.columnText(0)},
                    {QStringLiteral("name"), currency.columnText(1)},
                    {QStringLiteral("symbol"), currency.columnText(2)},
                    {QStringLiteral("decimals"), static_cast<qint64>(currency.columnInt64(3))}});
            break;
        }
        case FkKind::uid: {
            std::optional<QString> uid;
            if (parentId) {
                // An identifier cannot be a bound parameter, so the table name is quoted into the
                // text; the id is still bound.
                db::Statement parent = m_db.connection().prepare((QStringLiteral("SELECT uid FROM ")
                    + quotedName(key.parentTable) + QStringLiteral(" WHERE id = ?1"))
                                                                     .toStdString());
                parent.bindInt64(1, *parentId);
                if (parent.step())
                    uid = parent.columnOptionalText(0);
            }
            // Covers a key that is not an integer, a parent row that is gone and a parent without
            // a uid. Throwing keeps a child from being sent with its parent missing.
            if (!uid)
                throw WireParentUnavailable(table, key.column);
            refs.insert(key.column, *uid);
            break;
        }
        }
    }
    return refs;
}

// Returns nothing for a type with no table, for a fixed type asked for under another uid, and when
// the row does not exist. A missing or unresolvable parent throws instead.
std::optional<QJsonObject> SyncableRows::readRowForPush(
    const QString &recordType, const QString &recordUid, const ReadRowOptions &options)
{
    if (const std::optional<FixedUidRecord> fixed = fixedUidRecordOf(recordType)) {
        if (recordUid != fixed->recordUid)
            return std::nullopt;
        if (recordType == DocumentUidKeyRecord::recordType)
            return DocumentUidKeyRecord::readRow(m_db);
        return db::BaseCurrencyChoice(m_db).readRow();
    }
    const std::optional<QString> table = db::tableOfRecordType(recordType);
    if (!table)
        return std::nullopt;

    QJsonObject row;
    {
        // The inner block ends this statement's life before the queries further down run.
        db::Statement select = m_db.connection().prepare((
            QStringLiteral("SELECT * FROM ") + quotedName(*table) + QStringLiteral(" WHERE uid = ?1 LIMIT 1"))
                                                             .toStdString());
        select.bindText(1, recordUid);
        if (!select.step())
            return std::nullopt;
        for (int column = 0; column < select.columnCount(); ++column)
            row.insert(select.columnName(column), wireValueOf(select, column));
    }
    // The local id must not travel, but it is kept because the portfolio mark and the children
    // lookup need it.
    const std::optional<qint64> localId = integerOf(row.take(QStringLiteral("id")));

    // Read before refsOf, which takes registered foreign key columns out of `row`. It stays empty
    // unless both currencies and the date are integers, and then no `$typed` is sent; a known
    // false is sent.
    std::optional<bool> typed;
    if (*table == QLatin1String("exchange_rates")) {
        const auto from = integerOf(row.value(QStringLiteral("from_currency_id")));
        const auto to = integerOf(row.value(QStringLiteral("to_currency_id")));
        const auto date = integerOf(row.value(QStringLiteral("date")));
        if (from && to && date)
            typed = db::CurrencyStore(m_db).isRateTyped(*from, *to, calendarDayOfStoredSeconds(*date));
    }

    const QJsonObject refs = refsOf(*table, row);
    if (!refs.isEmpty())
        row.insert(QStringLiteral("$refs"), refs);
    if (!options.forMeasure)
        sendDaysAsTheyArrived(m_db, *table, recordUid, row);
    // An empty localId compares unequal to 1, so a row without an integer id gets no mark.
    if (*table == QLatin1String("portfolios") && localId == 1)
        row.insert(QStringLiteral("$wellKnown"), QStringLiteral("portfolio.main"));
    if (*table == QLatin1String("transactions") && localId) {
        // Dereferencing toJson() holds because readChildrenForPush returns nothing when the
        // children are empty, which is the one case where toJson() has no value.
        if (const std::optional<WireChildren> children = readChildrenForPush(m_db, *localId, recordUid))
            row.insert(QStringLiteral("$children"), *children->toJson());
    }
    if (typed)
        row.insert(QStringLiteral("$typed"), *typed);
    row.insert(kWire, kWireVersion);
    return row;
}

// Fixed records are handled before the deletion flag is looked at, so they never go out as
// tombstones; a missing one throws.
QJsonObject SyncableRows::rowForPush(const PendingChange &change)
{
    if (fixedUidRecordOf(change.recordType)) {
        std::optional<QJsonObject> row = readRowForPush(change.recordType, change.recordUid);
        if (!row)
            throw FixedRecordUnavailable(change.recordType);
        return *row;
    }
    if (change.deleted)
        return wireTombstoneRow(change.recordUid);
    // The row may be gone although the change is not marked deleted; the push then sends a
    // tombstone.
    return readRowForPush(change.recordType, change.recordUid).value_or(wireTombstoneRow(change.recordUid));
}

std::optional<QJsonObject> DocumentUidKeyRecord::readRow(db::AppDatabase &db)
{
    const std::optional<QByteArray> key = db::DocumentUidKeyStore(db).readKey();
    if (!key)
        return std::nullopt;
    return rowOf(*key);
}

QJsonObject DocumentUidKeyRecord::rowOf(const QByteArray &key)
{
    return QJsonObject {{kWire, kWireVersion}, {QStringLiteral("k"), QString::fromLatin1(key.toBase64())},
        {QStringLiteral("v"), 1}};
}

// Accepts just what rowOf writes. A missing `v` gives an empty optional, which differs from 1 and
// is refused too.
std::optional<QByteArray> DocumentUidKeyRecord::parseRow(const QJsonObject &row)
{
    if (integerOf(row.value(QStringLiteral("v"))) != 1)
        return std::nullopt;
    const QJsonValue k = row.value(QStringLiteral("k"));
    if (!k.isString())
        return std::nullopt;
    // Strict decoding refuses stray characters instead of skipping them, and the size check then
    // admits only 32 bytes.
    auto decoded
        = QByteArray::fromBase64Encoding(k.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != 32)
        return std::nullopt;
    return decoded.decoded;
}

// The key that compareDocumentUidKeys orders first is kept, whatever the timestamps say, so two
// devices that swap their keys settle on the same one. An equal key only becomes confirmed, and
// with no stored state the incoming key is saved.
db::ApplyOutcome DocumentUidKeyRecord::apply(
    db::AppDatabase &db, const QString &documentUid, const QJsonObject &row, std::int64_t updatedAtMillis)
{
    const std::optional<QByteArray> incoming = parseRow(row);
    if (!incoming)
        throw db::FixedRecordMalformed(QStringLiteral("k"));
    db::DocumentUidKeyStore keys(db);
    if (const std::optional<db::DocumentUidKeyState> state = keys.readState(documentUid)) {
        const int order = compareDocumentUidKeys(*incoming, state->key);
        if (order == 0) {
            keys.setConfirmed(true, documentUid);
            return {.kind = db::ApplyOutcome::Kind::noop, .reason = db::NoopReason::identical};
        }
        if (order > 0) {
            // The local key wins, but the other side holds a different one, so it is marked
            // unconfirmed and `resend` asks for it to be sent again.
            keys.setConfirmed(false, documentUid);
            return {
                .kind = db::ApplyOutcome::Kind::noop, .reason = db::NoopReason::tieKeptLocal, .resend = true};
        }
    }
    keys.save(true, documentUid, *incoming);
    // Milliseconds are cut to whole seconds: 1999 becomes 1.
    return {.kind = db::ApplyOutcome::Kind::applied, .stampSeconds = updatedAtMillis / 1000};
}

// The key version is fixed at 1, so the caller must pass the document key of that version.
cloud::SyncRecordContainer DocumentUidKeyRecord::seal(const SecretBytes &documentKeyV1,
    const QString &documentUid, const QByteArray &key, std::int64_t updatedAtMillis, const QString &userUid)
{
    return cloud::encodeSyncRecord({.recordType = recordType,
                                       .recordUid = recordUid,
                                       .row = rowOf(key),
                                       .keyVersion = 1,
                                       .updatedAtMillis = updatedAtMillis,
                                       .deleted = false},
        {.userUid = userUid, .documentUid = documentUid}, documentKeyV1);
}

} // namespace tl::sync
