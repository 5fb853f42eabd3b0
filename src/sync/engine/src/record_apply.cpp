#include "tl_sync_engine/record_apply.h"

#include "apply_parts.h"
#include "sql_names.h"
#include "wire_values.h"

#include "tl_core/time/calendar_day.h"
#include "tl_data_services/base_currency.h"
#include "tl_schema/syncable_tables.h"
#include "tl_sql/sql_failure.h"
#include "tl_sql/statement.h"
#include "tl_store/app_database.h"
#include "tl_store/currency_store.h"
#include "tl_store/store_access.h"
#include "tl_sync_engine/incoming_days.h"
#include "tl_sync_engine/pending_changes_tracker.h"
#include "tl_sync_engine/syncable_rows.h"
#include "tl_sync_engine/wire_children.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <sqlite3.h>

#include <algorithm>
#include <stdexcept>
#include <variant>

namespace tl::sync {

using db::ApplyOutcome;
using db::NoopReason;
using Kind = db::ApplyOutcome::Kind;

namespace {

const QString kUid = QStringLiteral("uid");
const QString kId = QStringLiteral("id");
const QString kUpdatedAt = QStringLiteral("updated_at");
const QString kDeletedAt = QStringLiteral("deleted_at");
const QString kTransaction = QStringLiteral("Transaction");
const QString kTransactionsTable = QStringLiteral("transactions");

// A record that cannot be written now; thrown inside the record's
// savepoint so that whatever it wrote goes with it.
struct ParkSignal {
    QString reason;
    std::optional<QString> detail;
};

ApplyOutcome applied(std::int64_t stamp)
{
    return {.kind = Kind::applied, .stampSeconds = stamp};
}
ApplyOutcome noop(NoopReason reason)
{
    return {.kind = Kind::noop, .reason = reason};
}
ApplyOutcome withResend(
    ApplyOutcome outcome, std::optional<std::int64_t> stampSeconds = std::nullopt, bool deleted = false)
{
    outcome.resend = true;
    outcome.resendStampSeconds = stampSeconds;
    outcome.deleted = deleted;
    return outcome;
}

// A whole number as a stamp: an integer as is, another number truncated.
std::optional<std::int64_t> stampOf(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    return integerOf(value).value_or(static_cast<qint64>(value.toDouble()));
}

std::int64_t writtenStamp(const QJsonObject &m, std::int64_t s)
{
    const std::int64_t u = stampOf(m.value(kUpdatedAt)).value_or(s);
    const std::optional<qint64> deleted = integerOf(m.value(kDeletedAt));
    return deleted && *deleted > u ? *deleted : u;
}

// The constraint that SQLite names in a failure, or none for any other one.
std::optional<QString> constraintPhrase(const db::SqlFailure &failure)
{
    if (failure.primaryCode() != SQLITE_CONSTRAINT)
        return std::nullopt;
    static const QRegularExpression phrase(
        QStringLiteral("((?:UNIQUE|NOT NULL|CHECK|FOREIGN KEY|PRIMARY KEY) constraint failed[^\\n)]*)"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = phrase.match(failure.sqliteMessage());
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).trimmed();
}

// The "$w" member as the park detail shows it.
QString shownValue(const QJsonValue &w)
{
    if (const std::optional<qint64> whole = integerOf(w))
        return QString::number(*whole);
    if (w.isDouble())
        return QString::number(w.toDouble());
    if (w.isString())
        return w.toString();
    if (w.isBool())
        return w.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (w.isNull() || w.isUndefined())
        return QStringLiteral("null");
    return QString::fromUtf8(QJsonDocument(QJsonArray {w}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
}

bool isMixed(const std::optional<ChildDecisions> &decisions)
{
    return decisions
        && (decisions->lines == ChildDecision::localWins || decisions->tags == ChildDecision::localWins);
}

} // namespace

QString toString(const ApplyOutcome &outcome)
{
    static const char *const kinds[] = {"applied", "noop", "parked"};
    static const char *const reasons[] = {"lwwLost", "identical", "tieKeptLocal", "fixedRecordIgnored",
        "tombstoneOfNothing", "tombstoneAlreadyApplied"};
    QString text
        = QStringLiteral("ApplyOutcome(ApplyKind.") + QLatin1String(kinds[static_cast<int>(outcome.kind)]);
    if (outcome.stampSeconds)
        text += QStringLiteral(", stamp: ") + QString::number(*outcome.stampSeconds);
    if (outcome.reason)
        text += QStringLiteral(", NoopReason.") + QLatin1String(reasons[static_cast<int>(*outcome.reason)]);
    if (outcome.parkReason)
        text += QStringLiteral(", ") + *outcome.parkReason;
    return text + QLatin1Char(')');
}

std::int64_t resendStampOf(const ApplyOutcome &outcome, std::int64_t stampMillis)
{
    return outcome.resendStampSeconds.value_or((stampMillis + 999) / 1000);
}

struct RecordApplier::Impl {
    Impl(db::AppDatabase &db, IncomingDays &days, QString documentUid, EchoMarkCheck hasEchoMark)
        : db(db)
        , days(days)
        , documentUid(std::move(documentUid))
        , hasEchoMark(std::move(hasEchoMark))
        , rows(db)
        , parkedMaybe(db::detail::selectInt(db, QStringLiteral("SELECT 1 FROM sync_pending_apply LIMIT 1"))
                          .has_value())
        , relinksMaybe(db::detail::selectInt(db, QStringLiteral("SELECT 1 FROM sync_pending_relink LIMIT 1"))
                           .has_value())
    {
    }

    struct LocalRow {
        std::int64_t id = 0;
        QJsonObject values;
        std::int64_t version = 0; // the larger of updated_at and deleted_at
        bool deleted = false;
        std::optional<qint64> deletedAt;
    };

    // What the write wrote, for the day normaliser and the relinks.
    struct Written {
        ApplyOutcome outcome = {};
        QJsonObject m = {};
        QList<DayEntry> entries = {};
        DaySource source = DaySource::counted;
        QList<std::pair<QString, QString>> goneRefs = {}; // (column, parent uid)
    };

    db::AppDatabase &db;
    IncomingDays &days;
    QString documentUid;
    EchoMarkCheck hasEchoMark;
    SyncableRows rows;
    QHash<QString, TableColumns> columns;
    struct TableRefs {
        QList<FkColumn> fks;
        QSet<QString> names;
    };
    QHash<QString, TableRefs> refsByTable;
    // Statement texts per table, and per table and column list, built once
    // for the whole batch rather than once per record.
    QHash<QString, QString> selectByUidSql;
    QHash<QString, QString> idByUidSql;
    QHash<std::pair<QString, QStringList>, QString> insertSql;
    QHash<std::pair<QString, QStringList>, QString> updateSql;
    // Parents found by uid in this transaction. Dropped whenever a record's
    // writes are undone or a row takes another uid, so a hit is a row that
    // stands as found.
    QHash<std::pair<QString, QString>, std::int64_t> parentIds;
    // Whether the parking and relink tables may hold rows: while they hold
    // none, the per-record statements that clear them are skipped.
    bool parkedMaybe;
    bool relinksMaybe;

    // A table's references and their column names, copied out (shared).
    TableRefs refsOf(const QString &table)
    {
        auto found = refsByTable.find(table);
        if (found == refsByTable.end()) {
            TableRefs made {.fks = rows.registry().value(table), .names = {}};
            for (const FkColumn &fk : made.fks)
                made.names.insert(fk.column);
            found = refsByTable.insert(table, made);
        }
        return *found;
    }

    const TableColumns &columnsOf(const QString &table)
    {
        auto found = columns.find(table);
        if (found == columns.end())
            found = columns.insert(table, readTableColumns(db, table));
        return *found;
    }

    std::optional<LocalRow> localRow(const QString &table, const QString &uid)
    {
        QString &sql = selectByUidSql[table];
        if (sql.isEmpty())
            sql = QStringLiteral("SELECT * FROM ") + quotedName(table)
                + QStringLiteral(" WHERE uid = ?1 LIMIT 1");
        db::Statement select = db::detail::prepare(db, sql, {uid});
        if (!select.step())
            return std::nullopt;
        LocalRow row;
        for (int column = 0; column < select.columnCount(); ++column)
            row.values.insert(select.columnName(column), wireValueOf(select, column));
        row.id = integerOf(row.values.value(kId)).value_or(0);
        row.deletedAt = integerOf(row.values.value(kDeletedAt));
        row.deleted = row.deletedAt.has_value();
        row.version = std::max<std::int64_t>(
            integerOf(row.values.value(kUpdatedAt)).value_or(0), row.deletedAt.value_or(0));
        return row;
    }

    std::optional<std::int64_t> localIdOfUid(const QString &table, const QString &uid)
    {
        std::pair<QString, QString> key {table, uid};
        if (const auto found = parentIds.constFind(key); found != parentIds.cend())
            return *found;
        QString &sql = idByUidSql[table];
        if (sql.isEmpty())
            sql = QStringLiteral("SELECT id FROM ") + quotedName(table) + QStringLiteral(" WHERE uid = ?");
        const std::optional<std::int64_t> id = db::detail::selectInt(db, sql, {uid});
        if (id)
            parentIds.insert(std::move(key), *id);
        return id;
    }

    bool hasUnpushedChange(const QString &table, const QString &uid, std::int64_t localVersion)
    {
        if (hasEchoMark && hasEchoMark(uid, localVersion))
            return false;
        if (db::detail::selectInt(
                db, QStringLiteral("SELECT 1 FROM pending_changes WHERE record_uid = ? LIMIT 1"), {uid}))
            return true;
        return PendingChangeScanner::cursorSeconds(db, table) < localVersion;
    }

    ApplyOutcome parkRecord(const IncomingRecord &record, const QString &reason,
        const std::optional<QString> &detail = std::nullopt)
    {
        parkIncoming(db, record, reason, detail);
        parkedMaybe = true;
        ApplyOutcome outcome {.kind = Kind::parked};
        outcome.parkReason = reason;
        return outcome;
    }

    // Runs body in a savepoint of its own. A park or a constraint failure
    // undoes the body and parks the record; other failures propagate.
    template<class Body>
    std::variant<Written, ApplyOutcome> guarded(const IncomingRecord &record, Body &&body)
    {
        try {
            return db.connection().transaction([&] { return body(); });
        } catch (const ParkSignal &signal) {
            parentIds.clear();
            return parkRecord(record, signal.reason, signal.detail);
        } catch (const db::SqlFailure &failure) {
            parentIds.clear();
            const std::optional<QString> phrase = constraintPhrase(failure);
            if (!phrase)
                throw;
            return parkRecord(record, park::constraint, *phrase);
        }
    }

    ApplyOutcome applyWireRow(const IncomingRecord &record)
    {
        ApplyOutcome outcome = applyRecord(record);
        if (parkedMaybe && outcome.kind != Kind::parked && outcome.reason != NoopReason::tombstoneOfNothing)
            db::detail::execute(db,
                QStringLiteral("DELETE FROM sync_pending_apply WHERE record_uid = ? AND stamp_millis <= ?"),
                {record.recordUid, record.stampMillis});
        if (outcome.kind == Kind::applied && record.recordType == QLatin1String("ExchangeRate"))
            applyTypedMark(record.recordUid, record.deleted, record.row.value(QStringLiteral("$typed")));
        if (relinksMaybe && outcome.kind == Kind::applied && !record.deleted)
            relinkChildrenOf(db, record.recordType, record.recordUid);
        return outcome;
    }

    ApplyOutcome applyRecord(const IncomingRecord &record)
    {
        const std::int64_t s = record.stampMillis / 1000;
        if (const std::optional<FixedUidRecord> fixed = fixedUidRecordOf(record.recordType)) {
            if (record.deleted || record.recordUid != fixed->recordUid)
                return noop(NoopReason::fixedRecordIgnored);
            try {
                if (record.recordType == DocumentUidKeyRecord::recordType)
                    return DocumentUidKeyRecord::apply(db, documentUid, record.row, record.stampMillis);
                return db::BaseCurrencyChoice(db).apply(record.recordUid, record.row, record.stampMillis);
            } catch (const db::FixedRecordMalformed &malformed) {
                return parkRecord(record, park::malformed, malformed.field());
            }
        }
        const std::optional<QString> table = db::tableOfRecordType(record.recordType);
        if (!table)
            return parkRecord(record, park::unknownType, record.recordType);

        std::optional<LocalRow> local = localRow(*table, record.recordUid);
        if (!local && !record.deleted && rekeyRowOfSameNaturalKey(db, *table, record.recordUid, record.row)) {
            parentIds.clear();
            local = localRow(*table, record.recordUid);
        }

        if (record.deleted)
            return applyTombstone(record, *table, local, s);
        return applyLive(record, *table, local, s);
    }

    ApplyOutcome lost(const LocalRow &local)
    {
        return withResend(noop(NoopReason::lwwLost), local.version, local.deleted);
    }

    ApplyOutcome applyTombstone(const IncomingRecord &record, const QString &table,
        const std::optional<LocalRow> &local, std::int64_t s)
    {
        if (!local) {
            db::detail::execute(db,
                QStringLiteral(
                    "INSERT OR REPLACE INTO sync_pending_apply (record_uid, record_type, stamp_millis, "
                    "row_json, reason, attempts, parked_at_secs) VALUES (?, ?, ?, '{}', ?, 0, ?)"),
                {record.recordUid, record.recordType, record.stampMillis, park::tombstoneOfNothing, s});
            parkedMaybe = true;
            return noop(NoopReason::tombstoneOfNothing);
        }
        if (s < local->version)
            return lost(*local);
        if (s == local->version) {
            if (hasUnpushedChange(table, record.recordUid, local->version))
                return noop(NoopReason::tieKeptLocal);
            if (local->deletedAt == s)
                return noop(NoopReason::tombstoneAlreadyApplied);
        }
        auto result = guarded(record, [&] {
            db::detail::execute(db,
                QStringLiteral("UPDATE ") + quotedName(table)
                    + QStringLiteral(" SET deleted_at = ?, updated_at = ? WHERE uid = ?"),
                {s, s, record.recordUid});
            db.connection().markUpdated(table);
            return Written {.outcome = applied(s)};
        });
        if (const auto *outcome = std::get_if<ApplyOutcome>(&result))
            return *outcome;
        return std::get<Written>(result).outcome;
    }

    ApplyOutcome applyLive(const IncomingRecord &record, const QString &table,
        const std::optional<LocalRow> &local, std::int64_t s)
    {
        const QJsonValue w = record.row.value(QStringLiteral("$w"));
        if (integerOf(w) != kWireVersion)
            return parkRecord(record, park::olderFormat, QStringLiteral("w=") + shownValue(w));
        const QJsonValue refsValue = record.row.value(QStringLiteral("$refs"));
        const QJsonObject refs = refsValue.isObject() ? refsValue.toObject() : QJsonObject();
        const QString wellKnown = record.row.value(QStringLiteral("$wellKnown")).toString();
        const TableRefs refsOfTable = refsOf(table);
        const QList<FkColumn> &fks = refsOfTable.fks;
        const QSet<QString> &fkNames = refsOfTable.names;

        // The record's members less those not written as they stand: one
        // copy of the row, cheaper than building it member by member.
        const TableColumns &live = columnsOf(table);
        QJsonObject values = record.row;
        for (auto it = values.begin(); it != values.end();) {
            const QString key = it.key();
            if (key.startsWith(QLatin1Char('$')) || key == kId || fkNames.contains(key)) {
                it = values.erase(it);
                continue;
            }
            if (!isSafeIdentifier(key))
                return parkRecord(record, park::malformed);
            if (!live.types.contains(key)) {
                it = values.erase(it);
                continue;
            }
            ++it;
        }
        values.insert(kUid, record.recordUid);
        for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
            if (it.value().isArray() || it.value().isObject())
                return parkRecord(record, park::malformed, table + QLatin1Char('.') + it.key());
        }

        std::optional<WireChildren> children;
        if (record.recordType == kTransaction && record.row.contains(QStringLiteral("$children"))) {
            children = parseWireChildren(record.row.value(QStringLiteral("$children")));
            if (!children)
                return parkRecord(record, park::malformed, QStringLiteral("$children"));
            if (children->isEmpty())
                children.reset();
        }

        if (const std::optional<QString> unread = unreadDefaultOf(table, values, fkNames))
            return parkRecord(record, park::unsupportedDefault, *unread);

        std::optional<ChildDecisions> decisions;
        bool holdsWhat = false;
        bool holdsChildren = false;
        if (local) {
            if (s < local->version)
                return lost(*local);
            if (s == local->version && children)
                decisions = decideChildrenAtTie(db, local->id, local->values, values, *children);
            const bool incomingWins = decisions
                && (decisions->lines == ChildDecision::incomingWins
                    || decisions->tags == ChildDecision::incomingWins);
            if (isMixed(decisions) && !incomingWins)
                return withResend(noop(NoopReason::tieKeptLocal));
            if (s == local->version && !incomingWins
                && hasUnpushedChange(table, record.recordUid, local->version))
                return noop(NoopReason::tieKeptLocal);
            holdsWhat = holdsWhatTheRecordLacks(table, *local, values, fkNames);
            if (record.recordType == kTransaction)
                holdsChildren = holdsChildrenTheRecordLacks(db, local->id, local->values, values, children);
        }
        const bool mixed = isMixed(decisions);

        auto result = guarded(record, [&] {
            return write(record, table, local, values, refs, wellKnown, fks, children, decisions, s);
        });
        if (const auto *parked = std::get_if<ApplyOutcome>(&result))
            return *parked;
        Written &written = std::get<Written>(result);
        if (written.outcome.kind == Kind::applied)
            afterWrite(record, table, local, written);
        if (mixed
            || (written.outcome.kind == Kind::applied && local
                && (holdsWhat || (holdsChildren && childrenFitTheBucket(rows, record.recordUid)))))
            return withResend(written.outcome);
        return written.outcome;
    }

    void afterWrite(const IncomingRecord &record, const QString &table, const std::optional<LocalRow> &local,
        const Written &written)
    {
        std::int64_t notTold = 0;
        QSet<QString> changed;
        for (const DayEntry &entry : written.entries) {
            const bool differs = !local || integerOf(local->values.value(entry.column)) != entry.seconds;
            if (!differs)
                continue;
            changed.insert(entry.column);
            if (entry.kind == StoredDayKind::notTold)
                ++notTold;
        }
        if (notTold > 0)
            IncomingDays::addIncomingDatesNotTold(db, notTold);
        days.wrote(table, record.recordUid, written.entries, changed, written.source);
        if (relinksMaybe || !written.goneRefs.isEmpty()) {
            registerRelinks(db, table, record.recordUid, written.goneRefs);
            relinksMaybe = relinksMaybe || !written.goneRefs.isEmpty();
        }
    }

    // A column the record lacks whose default is an expression: the insert
    // would run it, the comparison could not read it.
    std::optional<QString> unreadDefaultOf(
        const QString &table, const QJsonObject &values, const QSet<QString> &fkNames)
    {
        const TableColumns &live = columnsOf(table);
        for (auto it = live.defaults.constBegin(); it != live.defaults.constEnd(); ++it) {
            if (!it->literal && it.key() != kId && !values.contains(it.key()) && !fkNames.contains(it.key()))
                return table + QLatin1Char('.') + it.key();
        }
        return std::nullopt;
    }

    bool holdsWhatTheRecordLacks(
        const QString &table, const LocalRow &local, const QJsonObject &values, const QSet<QString> &fkNames)
    {
        const TableColumns &live = columnsOf(table);
        QStringList lacking;
        QList<db::Value> defaults;
        for (const QString &column : live.order) {
            if (column == kId || column == kUid || values.contains(column) || fkNames.contains(column))
                continue;
            const auto found = live.defaults.constFind(column);
            if (found == live.defaults.constEnd())
                continue;
            lacking.append(column);
            defaults.append(found->value);
        }
        if (lacking.isEmpty())
            return false;
        // The column's affinity applies to the bound default, as it did when
        // the default was stored.
        QStringList differs;
        for (const QString &column : lacking)
            differs.append(QStringLiteral("NOT (") + quotedName(column) + QStringLiteral(" IS ?)"));
        QList<db::Value> args {local.id};
        args.append(defaults);
        return db::detail::selectInt(db,
            QStringLiteral("SELECT 1 FROM ") + quotedName(table) + QStringLiteral(" WHERE id = ? AND (")
                + differs.join(QStringLiteral(" OR ")) + QLatin1Char(')'),
            args)
            .has_value();
    }

    db::Value valueOf(const QString &table, const QString &column, const QJsonValue &value)
    {
        switch (value.type()) {
        case QJsonValue::Bool:
            return value.toBool() ? 1 : 0;
        case QJsonValue::Double:
            if (const std::optional<qint64> whole = integerOf(value))
                return *whole;
            return value.toDouble();
        case QJsonValue::String:
            if (columnsOf(table).blobs.contains(column)) {
                auto decoded = QByteArray::fromBase64Encoding(
                    value.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
                if (!decoded)
                    throw ParkSignal {park::malformed, table + QLatin1Char('.') + column};
                return QByteArray(decoded.decoded);
            }
            return value.toString();
        default:
            return nullptr;
        }
    }

    QList<db::Value> valuesOf(const QString &table, const QJsonObject &m, const QStringList &keys)
    {
        QList<db::Value> out;
        out.reserve(keys.size());
        for (const QString &key : keys)
            out.append(valueOf(table, key, m.value(key)));
        return out;
    }

    // Of every member, in the order of m.keys(), read in one pass.
    QList<db::Value> valuesOf(const QString &table, const QJsonObject &m)
    {
        QList<db::Value> out;
        out.reserve(m.size());
        for (auto it = m.constBegin(); it != m.constEnd(); ++it)
            out.append(valueOf(table, it.key(), it.value()));
        return out;
    }

    bool sameContent(
        const QString &table, const LocalRow &local, const QJsonObject &m, const QStringList &keys)
    {
        if (keys.isEmpty())
            return true;
        QStringList same;
        for (const QString &key : keys)
            same.append(quotedName(key) + QStringLiteral(" IS ?"));
        QList<db::Value> args {local.id};
        args.append(valuesOf(table, m, keys));
        return db::detail::selectInt(db,
            QStringLiteral("SELECT 1 FROM ") + quotedName(table) + QStringLiteral(" WHERE id = ? AND ")
                + same.join(QStringLiteral(" AND ")),
            args)
            .has_value();
    }

    std::int64_t localIdOfCurrency(const QJsonObject &ref)
    {
        const QString code = ref.value(QStringLiteral("code")).toString();
        if (const std::optional<std::int64_t> id = db::detail::selectInt(
                db, QStringLiteral("SELECT id FROM currencies WHERE code = ? ORDER BY id LIMIT 1"), {code}))
            return *id;
        const QJsonValue name = ref.value(QStringLiteral("name"));
        const QJsonValue symbol = ref.value(QStringLiteral("symbol"));
        const std::optional<qint64> decimals = integerOf(ref.value(QStringLiteral("decimals")));
        const std::int64_t id = db::CurrencyStore(db).insertCurrency(code,
            name.isString() && !name.toString().isEmpty() ? name.toString() : code,
            symbol.isString() ? symbol.toString() : QString(), static_cast<int>(decimals.value_or(2)));
        db.connection().markUpdated(QStringLiteral("currencies"));
        return id;
    }

    Written write(const IncomingRecord &record, const QString &table, const std::optional<LocalRow> &local,
        const QJsonObject &values, const QJsonObject &refs, const QString &wellKnown,
        const QList<FkColumn> &fks, const std::optional<WireChildren> &children,
        const std::optional<ChildDecisions> &decisions, std::int64_t s)
    {
        Written written;
        QJsonObject &m = written.m;
        m = values;
        const TableColumns &live = columnsOf(table);
        for (const FkColumn &fk : fks) {
            if (!live.types.contains(fk.column))
                continue;
            const QString detail = table + QLatin1Char('.') + fk.column;
            const QJsonValue ref = refs.value(fk.column);
            if (ref.isUndefined() || ref.isNull()) {
                if (!fk.notNull)
                    m.insert(fk.column, QJsonValue::Null);
                else if (!local)
                    throw ParkSignal {park::missingRequiredRef, detail};
                continue;
            }
            switch (fk.kind) {
            case FkKind::unsupported:
                throw std::logic_error("unreachable: syncFkRegistry rejects these");
            case FkKind::currency:
                if (!ref.isObject() || !ref.toObject().value(QStringLiteral("code")).isString())
                    throw ParkSignal {park::malformed, detail};
                m.insert(fk.column, static_cast<qint64>(localIdOfCurrency(ref.toObject())));
                break;
            case FkKind::uid: {
                if (!ref.isString())
                    throw ParkSignal {park::malformed, detail};
                const QString parentUid = ref.toString();
                if (const std::optional<std::int64_t> id = localIdOfUid(fk.parentTable, parentUid)) {
                    m.insert(fk.column, static_cast<qint64>(*id));
                    break;
                }
                const QString missing = fk.parentTable + QLatin1Char(':') + parentUid;
                if (!isGone(db, parentUid))
                    throw ParkSignal {park::missingParent, missing};
                if (fk.notNull)
                    throw ParkSignal {park::parentGone, missing};
                m.insert(fk.column, QJsonValue::Null);
                written.goneRefs.append({fk.column, parentUid});
                break;
            }
            }
        }

        written.source = table == kTransactionsTable ? days.sourceOfTransaction(m) : DaySource::counted;
        written.entries = days.normalise(table, m, written.source);

        std::optional<ResolvedChildren> resolved;
        const bool bothSame
            = decisions && decisions->lines == ChildDecision::same && decisions->tags == ChildDecision::same;
        if (children && !bothSame) {
            WireChildren toWrite;
            if (!decisions || decisions->lines == ChildDecision::incomingWins)
                toWrite.lines = children->lines;
            if (!decisions || decisions->tags == ChildDecision::incomingWins)
                toWrite.tags = children->tags;
            resolved = resolveChildren(db, toWrite);
            if (resolved->missing)
                throw ParkSignal {park::missingParent, *resolved->missing};
        }

        QStringList keys = m.keys();
        if (!local) {
            const bool takesMainPortfolio = table == QLatin1String("portfolios")
                && wellKnown == QLatin1String("portfolio.main")
                && db::detail::selectInt(
                    db, QStringLiteral("SELECT 1 FROM portfolios WHERE id = 1 AND uid IS NULL"));
            if (takesMainPortfolio) {
                QStringList sets;
                for (const QString &key : keys)
                    sets.append(quotedName(key) + QStringLiteral(" = ?"));
                QList<db::Value> args = valuesOf(table, m, keys);
                args.append(1);
                db::detail::execute(db,
                    QStringLiteral("UPDATE portfolios SET ") + sets.join(QStringLiteral(", "))
                        + QStringLiteral(" WHERE id = ?"),
                    args);
            } else {
                QString &sql = insertSql[{table, keys}];
                if (sql.isEmpty()) {
                    QStringList quoted;
                    for (const QString &key : keys)
                        quoted.append(quotedName(key));
                    sql = QStringLiteral("INSERT INTO ") + quotedName(table) + QStringLiteral(" (")
                        + quoted.join(QStringLiteral(", ")) + QStringLiteral(") VALUES (")
                        + db::detail::placeholders(keys.size()) + QLatin1Char(')');
                }
                db::detail::execute(db, sql, valuesOf(table, m));
            }
            db.connection().markUpdated(table);
            if (resolved)
                writeChildren(db, record.recordUid, s, *resolved);
            written.outcome = applied(writtenStamp(m, s));
            return written;
        }

        keys.removeAll(kUid);
        if (local->version == s && sameContent(table, *local, m, keys) && (!children || bothSame)) {
            written.outcome = noop(NoopReason::identical);
            return written;
        }
        if (!keys.isEmpty()) {
            QString &sql = updateSql[{table, keys}];
            if (sql.isEmpty()) {
                QStringList sets;
                for (const QString &key : keys)
                    sets.append(quotedName(key) + QStringLiteral(" = ?"));
                sql = QStringLiteral("UPDATE ") + quotedName(table) + QStringLiteral(" SET ")
                    + sets.join(QStringLiteral(", ")) + QStringLiteral(" WHERE uid = ?");
            }
            QList<db::Value> args = valuesOf(table, m, keys);
            args.append(record.recordUid);
            db::detail::execute(db, sql, args);
            db.connection().markUpdated(table);
        }
        if (resolved)
            writeChildren(db, record.recordUid, s, *resolved);
        written.outcome = applied(writtenStamp(m, s));
        return written;
    }

    void applyTypedMark(const QString &uid, bool deleted, const QJsonValue &typed)
    {
        db::Statement select = db::detail::prepare(db,
            QStringLiteral("SELECT from_currency_id, to_currency_id, date, deleted_at FROM exchange_rates "
                           "WHERE uid = ?"),
            {uid});
        if (!select.step() || select.isNull(0) || select.isNull(1) || select.isNull(2))
            return;
        const std::int64_t from = select.columnInt64(0);
        const std::int64_t to = select.columnInt64(1);
        const QDate day = calendarDayOfStoredSeconds(select.columnInt64(2));
        const bool gone = deleted || !select.isNull(3);
        select.reset();
        db::CurrencyStore currencies(db);
        if (gone)
            currencies.setRateTyped(from, to, day, false);
        else if (typed.isBool())
            currencies.setRateTyped(from, to, day, typed.toBool());
    }

    // The order once per pass, then each row when its turn comes: a large
    // backlog is never held in memory but by its uids.
    QStringList parkedRetryOrder()
    {
        QStringList order;
        db::Statement select = db::detail::prepare(db,
            QStringLiteral("SELECT record_uid FROM sync_pending_apply WHERE reason != ? ORDER BY "
                           "stamp_millis, record_uid"),
            {park::tombstoneOfNothing});
        while (select.step())
            order.append(select.columnText(0));
        return order;
    }

    RetryResult retryParkedSlice(const QStringList &uids, bool &progress)
    {
        RetryResult result;
        struct Parked {
            QString uid;
            QString type;
            std::int64_t millis;
            QJsonObject row;
        };
        for (const QString &uid : uids) {
            std::optional<Parked> p;
            {
                db::Statement select = db::detail::prepare(db,
                    QStringLiteral("SELECT record_type, stamp_millis, row_json FROM sync_pending_apply "
                                   "WHERE record_uid = ? AND reason != ?"),
                    {uid, park::tombstoneOfNothing});
                if (!select.step())
                    continue;
                const QJsonDocument document = QJsonDocument::fromJson(select.columnText(2).toUtf8());
                if (!document.isObject())
                    continue;
                p = Parked {uid, select.columnText(0), select.columnInt64(1), document.object()};
            }
            const ApplyOutcome outcome = applyWireRow({p->type, p->uid, p->row, p->millis, false});
            if (outcome.resend)
                result.resends.append({outcome.deleted, p->type, p->uid, resendStampOf(outcome, p->millis)});
            if (outcome.kind == Kind::applied)
                result.applied.append({p->type, p->uid, outcome.stampSeconds.value_or(p->millis / 1000)});
            if (outcome.kind != Kind::parked)
                progress = true;
        }
        return result;
    }

    RetryResult retryParked()
    {
        RetryResult result;
        const std::int64_t bound = parkedRetryPassBound(db);
        for (std::int64_t pass = 0; pass < bound; ++pass) {
            bool progress = false;
            RetryResult slice = retryParkedSlice(parkedRetryOrder(), progress);
            result.applied.append(slice.applied);
            result.resends.append(slice.resends);
            if (!progress)
                break;
        }
        return result;
    }
};

RecordApplier::RecordApplier(
    db::AppDatabase &db, IncomingDays &days, QString documentUid, EchoMarkCheck hasEchoMark)
    : m_impl(std::make_unique<Impl>(db, days, std::move(documentUid), std::move(hasEchoMark)))
{
}

RecordApplier::~RecordApplier() = default;

ApplyOutcome RecordApplier::apply(const IncomingRecord &record)
{
    return m_impl->applyWireRow(record);
}

RetryResult RecordApplier::retryParked()
{
    return m_impl->retryParked();
}

QStringList RecordApplier::parkedRetryOrder()
{
    return m_impl->parkedRetryOrder();
}

RetryResult RecordApplier::retryParkedSlice(const QStringList &uids, bool &progress)
{
    return m_impl->retryParkedSlice(uids, progress);
}

} // namespace tl::sync
