/*
 * Writes incoming records into the local database one at a time and ends each as applied, as a
 * no-op or as parked in sync_pending_apply. Control runs from applyWireRow through applyRecord to
 * applyTombstone or applyLive, whose writes sit in a savepoint opened by guarded. Stamps in whole
 * seconds decide: an older record loses, a newer one is written, and a tie is settled by children,
 * unpushed changes and content. Ids of parents, table columns and statement texts are cached for
 * the applier's life, so cached ids must be dropped after a rollback or a change of uid.
 * retryParked sends parked records down the same path until a pass changes nothing or a bound is
 * reached.
 */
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

#include "tl_cloud/canonical_json.h"

#include <QHash>
#include <QRegularExpression>

#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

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
// Without a stamp here, resendStampOf derives one from the incoming record. A stamp is given when
// the local row goes out under its own version, and deleted tells whether that row is a tombstone.
ApplyOutcome withResend(
    ApplyOutcome outcome, std::optional<std::int64_t> stampSeconds = std::nullopt, bool deleted = false)
{
    outcome.resend = true;
    outcome.resendStampSeconds = stampSeconds;
    outcome.deleted = deleted;
    return outcome;
}

// A whole number as a stamp: an integer as is, another number truncated.
std::optional<std::int64_t> stampOf(const json::Value *value)
{
    if (!value || !value->isNumber())
        return std::nullopt;
    return value->integer().value_or(static_cast<qint64>(value->toDouble()));
}

// Mirrors LocalRow::version, the larger of the two times, so that the reported stamp matches what
// a later comparison reads from the row. With updated_at 100 and deleted_at 120 it gives 120; with
// neither and s = 90 it gives 90.
std::int64_t writtenStamp(const json::Object &m, std::int64_t s)
{
    const std::int64_t u = stampOf(m.find("updated_at")).value_or(s);
    const json::Value *deletedAt = m.find("deleted_at");
    const std::optional<qint64> deleted = deletedAt ? deletedAt->integer() : std::nullopt;
    return deleted && *deleted > u ? *deleted : u;
}

// Borrows the member's bytes, so the view must not outlive the member.
QByteArrayView keyOf(const json::Object::Member &member)
{
    return QByteArrayView(member.key.data(), qsizetype(member.key.size()));
}

std::string_view viewOf(QByteArrayView utf8)
{
    return std::string_view(utf8.data(), std::size_t(utf8.size()));
}

// A decoded row's key as a column name; keys that reach SQL are safe
// identifiers of the schema.
QString columnOf(QByteArrayView key)
{
    return QString::fromUtf8(key);
}

// The constraint that SQLite names in a failure, or none for any other one.
std::optional<QString> constraintPhrase(const db::SqlFailure &failure)
{
    if (failure.primaryCode() != SQLITE_CONSTRAINT)
        return std::nullopt;
    // The match ends at a line break or a closing bracket, so text that wraps SQLite's message
    // stays out of the park detail. "UNIQUE constraint failed: tags.uid" is kept whole, table and
    // column included.
    static const QRegularExpression phrase(
        QStringLiteral("((?:UNIQUE|NOT NULL|CHECK|FOREIGN KEY|PRIMARY KEY) constraint failed[^\\n)]*)"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = phrase.match(failure.sqliteMessage());
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).trimmed();
}

// The "$w" member as the park detail shows it.
QString shownValue(const json::Value &w)
{
    if (const std::optional<qint64> whole = w.integer())
        return QString::number(*whole);
    if (w.isNumber())
        return QString::number(w.toDouble());
    if (w.isText())
        return w.toString();
    if (w.isBool())
        return w.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (w.isNull())
        return QStringLiteral("null");
    QByteArray text;
    cloud::writeCanonicalJson(text, w);
    return QString::fromUtf8(text);
}

// True as soon as one side keeps the local children, whatever the other side does. Callers that
// need to know whether the record also wins a side must test for that themselves.
bool isMixed(const std::optional<ChildDecisions> &decisions)
{
    return decisions
        && (decisions->lines == ChildDecision::localWins || decisions->tags == ChildDecision::localWins);
}

} // namespace

QString toString(const ApplyOutcome &outcome)
{
    // Both arrays are indexed by the enum's number, so their order must follow the declarations of
    // Kind and NoopReason; a value added there needs its name at the same place here.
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
    // Rounds up, so that a derived stamp is not earlier than the record it answers: 1500 ms gives
    // (1500 + 999) / 1000 = 2 s, and 2000 ms stays 2 s. Rounding down would let the resend lose to
    // that record.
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

    // The row as it stood before the write. The decisions at a tie and the search for changed days
    // both compare against this snapshot, so it is not refreshed after the update.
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
        json::Object m = {};
        QList<DayEntry> entries = {};
        DaySource source = DaySource::counted;
        QList<std::pair<QString, QString>> goneRefs = {}; // (column, parent uid)
    };

    // Held by reference, as is days: both must outlive the applier.
    db::AppDatabase &db;
    IncomingDays &days;
    QString documentUid;
    EchoMarkCheck hasEchoMark;
    SyncableRows rows;
    // Parents found by uid in this transaction, by table, then by uid as
    // the records hold it (UTF-8). Dropped whenever a record's writes are
    // undone or a row takes another uid, so a hit is a row that stands as
    // found; cleared table by table, as references point at their tables.
    struct UidHash {
        using is_transparent = void;
        // Together with std::equal_to<> this lets a view be looked up without first building a
        // std::string for each reference of each record.
        std::size_t operator()(std::string_view uid) const noexcept
        {
            return std::hash<std::string_view>()(uid);
        }
    };
    struct IdsByUid {
        std::unordered_map<std::string, std::int64_t, UidHash, std::equal_to<>> ids;
        // Rows in a row point at the same parent often (an account's
        // transactions): the last one found is tried first.
        std::string lastUid;
        // Means something only while lastUid is not empty; clear() leaves the old number in place.
        std::int64_t lastId = 0;
        void clear()
        {
            ids.clear();
            lastUid.clear();
        }
    };
    // TableRefs::parents holds pointers to these entries, so they may be emptied but not erased
    // while the applier lives.
    std::map<QString, IdsByUid> parentIds;
    void forgetParents()
    {
        for (auto &[table, parents] : parentIds)
            parents.clear();
    }
    // Node-based: a table's entry stays where it is while others are added.
    std::map<QString, TableColumns> columns;
    // fks, columns and parents run in parallel: index i means the same reference in all three. The
    // names are kept twice, as QString for lookups by schema name and as UTF-8 for lookups by
    // record key.
    struct TableRefs {
        QList<FkColumn> fks;
        QList<QByteArray> columns; // of fks, as UTF-8
        std::vector<IdsByUid *> parents; // of fks
        QSet<QString> names;
        Utf8Names names8;
    };
    std::map<QString, TableRefs> refsByTable;
    // Statement texts per table, and per table and column list, built once
    // for the whole batch rather than once per record.
    QHash<QString, std::string> selectByUidSql;
    QHash<QString, std::string> idByUidSql;
    // A statement text for each table and list of keys a row came with.
    struct Shape {
        // In the order of the record's members, which is also the order of the placeholders. The
        // two statement texts stay empty until a record of this shape first needs them.
        std::vector<std::string> keys;
        std::string insert;
        std::string update;
    };
    std::map<QString, std::vector<Shape>> shapes;
    // Whether the parking and relink tables may hold rows: while they hold
    // none, the per-record statements that clear them are skipped.
    bool parkedMaybe;
    // Neither this flag nor parkedMaybe goes back to false. A needless true costs a statement per
    // record, whereas a wrong false would leave outdated rows in the tables.
    bool relinksMaybe;

    // A table's references and their column names.
    const TableRefs &refsOf(const QString &table)
    {
        auto found = refsByTable.find(table);
        if (found == refsByTable.end()) {
            TableRefs made {
                .fks = rows.registry().value(table), .columns = {}, .parents = {}, .names = {}, .names8 = {}};
            for (const FkColumn &fk : made.fks) {
                made.columns.append(fk.column.toUtf8());
                // Creates the parent table's entry if there is none yet. std::map does not move
                // its nodes, so the pointer stays good as later tables are added.
                made.parents.push_back(&parentIds[fk.parentTable]);
                made.names.insert(fk.column);
                made.names8.insert(fk.column.toStdString());
            }
            found = refsByTable.emplace(table, std::move(made)).first;
        }
        return found->second;
    }

    const TableColumns &columnsOf(const QString &table)
    {
        // The columns are read once per table, so a schema change during the applier's life would
        // go unnoticed.
        auto found = columns.find(table);
        if (found == columns.end())
            found = columns.emplace(table, readTableColumns(db, table)).first;
        return found->second;
    }

    // Reads the whole row in wire form, so that later steps can compare it with the record without
    // a query per column. A missing time counts as 0 in the version: updated_at 100 with
    // deleted_at 130 gives 130, and with no deleted_at it gives 100.
    std::optional<LocalRow> localRow(const QString &table, const QString &uid)
    {
        std::string &sql = selectByUidSql[table];
        if (sql.empty())
            sql = (QStringLiteral("SELECT * FROM ") + quotedName(table)
                + QStringLiteral(" WHERE uid = ?1 LIMIT 1"))
                      .toStdString();
        db::Statement select = db.connection().prepare(sql);
        select.bindText(1, uid);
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

    // Looks at the last hit, then at the table's hash, then in the database. Misses are not
    // remembered, because the parent may be written by a later record of the same batch.
    std::optional<std::int64_t> localIdOfUid(const QString &table, IdsByUid &parents, std::string_view uid)
    {
        // An empty lastUid marks an unused or cleared entry, so it must not match an empty uid and
        // give out a leftover id.
        if (!parents.lastUid.empty() && parents.lastUid == uid)
            return parents.lastId;
        auto &ids = parents.ids;
        if (const auto found = ids.find(uid); found != ids.end()) {
            parents.lastUid = uid;
            parents.lastId = found->second;
            return found->second;
        }
        std::string &sql = idByUidSql[table];
        if (sql.empty())
            sql = (QStringLiteral("SELECT id FROM ") + quotedName(table) + QStringLiteral(" WHERE uid = ?"))
                      .toStdString();
        db::Statement select = db.connection().prepare(sql);
        select.bindUtf8(1, uid);
        // A row whose id is null counts as not found.
        const std::optional<std::int64_t> id
            = select.step() ? std::optional<std::int64_t>(select.columnOptionalInt64(0)) : std::nullopt;
        if (id) {
            ids.emplace(uid, *id);
            parents.lastUid = uid;
            parents.lastId = *id;
        }
        return id;
    }

    // Decides ties in favour of local work that has not gone out. An echo mark for this version
    // rules that out at once; a pending row for the uid proves it; otherwise the table's scan
    // cursor decides. With the cursor at 90 a version of 100 counts as unpushed, with the cursor
    // at 100 it does not.
    bool hasUnpushedChange(const QString &table, const QString &uid, std::int64_t localVersion)
    {
        if (hasEchoMark && hasEchoMark(uid, localVersion))
            return false;
        if (db::detail::selectInt(
                db, QStringLiteral("SELECT 1 FROM pending_changes WHERE record_uid = ? LIMIT 1"), {uid}))
            return true;
        return PendingChangeScanner::cursorSeconds(db, table) < localVersion;
    }

    // Within guarded this runs after the savepoint has been undone; inside it, the parked row
    // would vanish along with the record's writes.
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
            // The body may have cached the id of a row it inserted itself, which the rollback has
            // just removed. Keeping it would point later records at a row that does not exist.
            forgetParents();
            return parkRecord(record, signal.reason, signal.detail);
        } catch (const db::SqlFailure &failure) {
            // Done before the cause is known, since the writes are undone for a failure that is
            // rethrown as well.
            forgetParents();
            const std::optional<QString> phrase = constraintPhrase(failure);
            if (!phrase)
                throw;
            return parkRecord(record, park::constraint, *phrase);
        }
    }

    // The steps that follow a record's fate are kept here, so that a record from a pull and one
    // from a parked retry get the same treatment.
    ApplyOutcome applyWireRow(const IncomingRecord &record)
    {
        ApplyOutcome outcome = applyRecord(record);
        // A parked row with a later stamp stays: a record of 4000 ms must not remove a parked one
        // of 5000 ms. A tombstone of nothing is left out because applyTombstone has just stored
        // its own row under this uid, and the delete would take it away again.
        if (parkedMaybe && outcome.kind != Kind::parked && outcome.reason != NoopReason::tombstoneOfNothing)
            db::detail::execute(db,
                QStringLiteral("DELETE FROM sync_pending_apply WHERE record_uid = ? AND stamp_millis <= ?"),
                {record.recordUid, record.stampMillis});
        // Comes after the write, because applyTypedMark reads the currencies and the day from the
        // stored row.
        if (outcome.kind == Kind::applied && record.recordType == QLatin1String("ExchangeRate"))
            applyTypedMark(record.recordUid, record.deleted, record.row.value("$typed"));
        // Rows that lost their reference to this record while it was gone can be joined to it
        // again now that it is live. A tombstone offers nothing to join.
        if (relinksMaybe && outcome.kind == Kind::applied && !record.deleted)
            relinkChildrenOf(db, record.recordType, record.recordUid);
        return outcome;
    }

    ApplyOutcome applyRecord(const IncomingRecord &record)
    {
        // Rows store whole seconds, so the milliseconds are cut off: 1999 ms becomes 1 s. Two
        // changes within one second therefore tie and go through the tie rules.
        const std::int64_t s = record.stampMillis / 1000;
        // These types have one record with a set uid. A deletion or another uid is ignored rather
        // than parked, as no later retry could make it valid.
        if (const std::optional<FixedUidRecord> fixed = fixedUidRecordOf(record.recordType)) {
            if (record.deleted || record.recordUid != fixed->recordUid)
                return noop(NoopReason::fixedRecordIgnored);
            // Each of the two is read by its owner, from Qt's form.
            try {
                if (record.recordType == DocumentUidKeyRecord::recordType)
                    return DocumentUidKeyRecord::apply(
                        db, documentUid, record.row.toQt(), record.stampMillis);
                return db::BaseCurrencyChoice(db).apply(
                    record.recordUid, record.row.toQt(), record.stampMillis);
            } catch (const db::FixedRecordMalformed &malformed) {
                return parkRecord(record, park::malformed, malformed.field());
            }
        }
        const std::optional<QString> table = db::tableOfRecordType(record.recordType);
        if (!table)
            return parkRecord(record, park::unknownType, record.recordType);

        std::optional<LocalRow> local = localRow(*table, record.recordUid);
        // A live record with an unknown uid may describe a row that is already here under another
        // one. The rekey gives that row the record's uid, which spares a duplicate; ids cached
        // under the former uid are then stale and the row has to be read again.
        if (!local && !record.deleted && rekeyRowOfSameNaturalKey(db, *table, record.recordUid, record.row)) {
            forgetParents();
            local = localRow(*table, record.recordUid);
        }

        if (record.deleted)
            return applyTombstone(record, *table, local, s);
        return applyLive(record, *table, local, s);
    }

    // The local row is newer, so it is offered back with its own version and its own deletion
    // state instead of the record's stamp.
    ApplyOutcome lost(const LocalRow &local)
    {
        return withResend(noop(NoopReason::lwwLost), local.version, local.deleted);
    }

    ApplyOutcome applyTombstone(const IncomingRecord &record, const QString &table,
        const std::optional<LocalRow> &local, std::int64_t s)
    {
        // The deletion is remembered although there is no row to delete. It is stored with an
        // empty row and its own reason, which parkedRetryOrder and retryParkedSlice leave out, so
        // it is not tried like a record waiting for a parent.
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
        // At a tie unpushed local work wins first. Otherwise a row already deleted at s needs
        // nothing, and a live row is deleted: with updated_at 100, no deleted_at and s = 100 the
        // tombstone is written.
        if (s == local->version) {
            if (hasUnpushedChange(table, record.recordUid, local->version))
                return noop(NoopReason::tieKeptLocal);
            if (local->deletedAt == s)
                return noop(NoopReason::tombstoneAlreadyApplied);
        }
        // Both times are set to s, so the row's version is exactly the tombstone's stamp and a
        // later live record has to be newer to win outright.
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

    // Checks the record's form first, then the stamps, and writes last. A record in an unexpected
    // form is therefore parked even when its stamp would have lost to the local row.
    ApplyOutcome applyLive(const IncomingRecord &record, const QString &table,
        const std::optional<LocalRow> &local, std::int64_t s)
    {
        const json::Object &row = record.row;
        const json::Value w = row.value("$w");
        // A "$w" that is no whole number gives an empty integer, which differs from the version
        // too, so such a record is parked as well.
        if (w.integer() != kWireVersion)
            return parkRecord(record, park::olderFormat, QStringLiteral("w=") + shownValue(w));
        const json::Value refsValue = row.value("$refs");
        const json::Object &refs = refsValue.object();
        const QString wellKnown = row.value("$wellKnown").toString();
        const TableRefs &refsOfTable = refsOf(table);
        const QSet<QString> &fkNames = refsOfTable.names;

        // The record's members less those not written as they stand, in
        // their order, so the row is built without a lookup per member.
        const TableColumns &live = columnsOf(table);
        std::vector<json::Object::Member> kept;
        // Room for the uid and the references resolved in the write.
        kept.reserve(std::size_t(row.size() + 1 + refsOfTable.fks.size()));
        // The keys that pass are ASCII and in order, as the live columns:
        // one walk over both.
        auto column = live.live.begin();
        // Keys with "$" carry data about the record rather than columns, "id" is a number that
        // counts only in the database that gave it, and references are added in write once their
        // local ids are known.
        for (const json::Object::Member &member : row) {
            const QByteArrayView key = keyOf(member);
            if (key.startsWith('$') || key == "id" || refsOfTable.names8.contains(viewOf(key)))
                continue;
            // Checked before the column is looked up, so that an unsafe key parks the record even
            // if no column has that name.
            if (!isSafeIdentifier(key))
                return parkRecord(record, park::malformed);
            // The column pointer moves forward only, which is why both sides must be sorted. With
            // live columns amount, date and note, the key "date" stops at date and is kept; "foo"
            // then stops at note, does not match and is dropped. A column that this schema does
            // not have thus does not block the record.
            while (column != live.live.end() && *column < member.key)
                ++column;
            if (column == live.live.end() || *column != member.key)
                continue;
            kept.push_back(member);
        }
        json::Object values = json::Object::fromMembers(std::move(kept));
        values.insertUtf8("uid", record.recordUid);
        // A nested value has no column form, and bindMember would bind it as null. Parking here
        // keeps the record instead of silently losing that value.
        for (const json::Object::Member &member : values) {
            if (member.value.isArray() || member.value.isObject())
                return parkRecord(
                    record, park::malformed, table + QLatin1Char('.') + columnOf(keyOf(member)));
        }

        std::optional<WireChildren> children;
        if (record.recordType == kTransaction) {
            // Only transactions carry children. An empty set is reset, so that from here on a set
            // value means that there are lines or tags to deal with.
            if (const json::Value *wire = row.find("$children")) {
                children = parseWireChildren(*wire);
                if (!children)
                    return parkRecord(record, park::malformed, QStringLiteral("$children"));
                if (children->isEmpty())
                    children.reset();
            }
        }

        if (const std::optional<QString> unread = unreadDefaultOf(table, values, fkNames))
            return parkRecord(record, park::unsupportedDefault, *unread);

        // Stays empty for a new row, for a newer record and for one without children; write then
        // takes over whatever children the record has.
        std::optional<ChildDecisions> decisions;
        bool holdsWhat = false;
        bool holdsChildren = false;
        if (local) {
            if (s < local->version)
                return lost(*local);
            if (s == local->version && children)
                decisions = decideChildrenAtTie(db, local->id, local->values, values, *children);
            // One winning side is enough to let the record through, even past the check for
            // unpushed changes below.
            const bool incomingWins = decisions
                && (decisions->lines == ChildDecision::incomingWins
                    || decisions->tags == ChildDecision::incomingWins);
            // If the local lines win and the tags are the same, nothing is written and the local
            // row is resent. If the local lines win and the incoming tags win, the record goes on:
            // write takes the tags, and the resend is asked for at the end.
            if (isMixed(decisions) && !incomingWins)
                return withResend(noop(NoopReason::tieKeptLocal));
            if (s == local->version && !incomingWins
                && hasUnpushedChange(table, record.recordUid, local->version))
                return noop(NoopReason::tieKeptLocal);
            // Both questions are asked before the write, while the local row and its children are
            // still as the snapshot describes them.
            holdsWhat = holdsWhatTheRecordLacks(table, *local, values, fkNames);
            if (record.recordType == kTransaction)
                holdsChildren = holdsChildrenTheRecordLacks(db, local->id, local->values, values, children);
        }
        const bool mixed = isMixed(decisions);

        auto result = guarded(record, [&] {
            // values is moved into the write, so nothing after this point may read it.
            return write(record, table, local, std::move(values), refs, wellKnown, refsOfTable, children,
                decisions, s);
        });
        if (const auto *parked = std::get_if<ApplyOutcome>(&result))
            return *parked;
        Written &written = std::get<Written>(result);
        if (written.outcome.kind == Kind::applied)
            afterWrite(record, table, local, written);
        // A mixed tie is resent because neither side has the merged children yet. Otherwise a
        // resend needs a write over an existing row that holds more than the record told; for
        // extra children the size check comes last, after the cheaper tests.
        if (mixed
            || (written.outcome.kind == Kind::applied && local
                && (holdsWhat || (holdsChildren && childrenFitTheBucket(rows, record.recordUid)))))
            return withResend(written.outcome);
        return written.outcome;
    }

    // Runs after guarded has returned an applied write, so a parked record leaves no counted days
    // and no relinks behind.
    void afterWrite(const IncomingRecord &record, const QString &table, const std::optional<LocalRow> &local,
        const Written &written)
    {
        std::int64_t notTold = 0;
        QSet<QString> changed;
        for (const DayEntry &entry : written.entries) {
            // For a new row each day counts as changed. For an existing one a stored 86400 against
            // an entry of 86400 is unchanged and is not counted again as a date not told, so
            // applying the same days twice does not raise the count.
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
        // Also called with an empty list while relinks may exist, so that entries left from an
        // earlier version of this record are cleared.
        if (relinksMaybe || !written.goneRefs.isEmpty()) {
            registerRelinks(db, table, record.recordUid, written.goneRefs);
            relinksMaybe = relinksMaybe || !written.goneRefs.isEmpty();
        }
    }

    // A column the record lacks whose default is an expression: the insert
    // would run it, the comparison could not read it.
    std::optional<QString> unreadDefaultOf(
        const QString &table, const json::Object &values, const QSet<QString> &fkNames)
    {
        // The id is given by the database and references are resolved in write, so neither counts
        // as lacking. The first column found is enough to park the record and is named as
        // "table.column".
        for (const QString &column : columnsOf(table).unreadDefaults) {
            if (column != kId && !values.find(column.toUtf8()) && !fkNames.contains(column))
                return table + QLatin1Char('.') + column;
        }
        return std::nullopt;
    }

    // Tells whether the row has content that the record does not mention. If the record has no
    // "note", the column's default is empty and the row holds "x", the result is true and
    // applyLive asks for a resend; if each such column still has its default, it is false.
    bool holdsWhatTheRecordLacks(
        const QString &table, const LocalRow &local, const json::Object &values, const QSet<QString> &fkNames)
    {
        const TableColumns &live = columnsOf(table);
        QStringList lacking;
        QList<db::Value> defaults;
        for (const QString &column : live.order) {
            if (column == kId || column == kUid || values.find(column.toUtf8()) || fkNames.contains(column))
                continue;
            // Without a known default there is nothing to compare with, so the column is passed
            // over.
            const auto found = live.defaults.constFind(column);
            if (found == live.defaults.constEnd())
                continue;
            lacking.append(column);
            defaults.append(found->value);
        }
        // With no terms the query below would end in an empty pair of brackets, which is not valid
        // SQL.
        if (lacking.isEmpty())
            return false;
        // The column's affinity applies to the bound default, as it did when
        // the default was stored.
        QStringList differs;
        // IS treats null as a value. With an ordinary comparison a null on either side would give
        // null, and the difference would be missed.
        for (const QString &column : lacking)
            differs.append(QStringLiteral("NOT (") + quotedName(column) + QStringLiteral(" IS ?)"));
        // The id comes first and the defaults follow in the order of lacking, as the placeholders
        // do.
        QList<db::Value> args {local.id};
        args.append(defaults);
        return db::detail::selectInt(db,
            QStringLiteral("SELECT 1 FROM ") + quotedName(table) + QStringLiteral(" WHERE id = ? AND (")
                + differs.join(QStringLiteral(" OR ")) + QLatin1Char(')'),
            args)
            .has_value();
    }

    // Binds a member's value as its column stores it: a blob column's text
    // is the value in base64.
    void bindMember(
        db::Statement &statement, int index, const QString &table, const json::Object::Member &member)
    {
        const json::Value &value = member.value;
        switch (value.type()) {
        case json::Type::boolean:
            statement.bindInt64(index, value.toBool() ? 1 : 0);
            return;
        case json::Type::number:
            // A whole number is bound as an integer and any other as a double, so an amount of 3
            // is not turned into a floating value on its way to the column.
            if (const std::optional<qint64> whole = value.integer())
                statement.bindInt64(index, *whole);
            else
                statement.bindDouble(index, value.toDouble());
            return;
        case json::Type::text:
            if (columnsOf(table).blobs.contains(member.key)) {
                auto decoded = QByteArray::fromBase64Encoding(
                    value.utf8().toByteArray(), QByteArray::AbortOnBase64DecodingErrors);
                // The throw relies on an enclosing guarded, which undoes what the record has
                // written so far. bindMember must therefore be called from within write.
                if (!decoded)
                    throw ParkSignal {park::malformed, table + QLatin1Char('.') + columnOf(keyOf(member))};
                statement.bindBlob(index, decoded.decoded);
                return;
            }
            statement.bindUtf8(index, viewOf(value.utf8()));
            return;
        // In practice null, since applyLive has parked arrays and objects before any binding.
        default:
            statement.bindNull(index);
            return;
        }
    }

    // The row's members but its uid, as "name = ?" or "name IS ?" terms.
    static QStringList termsOf(const json::Object &m, const QString &term)
    {
        // Follows the order of the members and leaves out the uid, exactly as bindMembersButUid
        // does. The two must change together, or values end up in the wrong columns.
        QStringList terms;
        for (const json::Object::Member &member : m) {
            if (member.key != "uid")
                terms.append(quotedName(columnOf(keyOf(member))) + term);
        }
        return terms;
    }

    // Binds the row's members but its uid from `first` on; gives the next index.
    int bindMembersButUid(db::Statement &statement, int first, const QString &table, const json::Object &m)
    {
        for (const json::Object::Member &member : m) {
            if (member.key != "uid")
                bindMember(statement, first++, table, member);
        }
        return first;
    }

    // Lets SQLite compare, so that column types apply to the bound values as they did when the row
    // was stored, and IS makes two nulls equal. Columns that the record does not name play no
    // part; if it names none but the uid, the contents count as the same.
    bool sameContent(const QString &table, const LocalRow &local, const json::Object &m)
    {
        const QStringList same = termsOf(m, QStringLiteral(" IS ?"));
        if (same.isEmpty())
            return true;
        db::Statement select = db::detail::prepare(db,
            QStringLiteral("SELECT 1 FROM ") + quotedName(table) + QStringLiteral(" WHERE id = ? AND ")
                + same.join(QStringLiteral(" AND ")),
            {local.id});
        // Starts at 2 because the first placeholder is the row's id.
        bindMembersButUid(select, 2, table, m);
        return select.step();
    }

    // Currencies are matched by code instead of uid, and the lowest id wins if several rows share
    // a code. An existing currency is left as it is. An unknown one is created from the reference:
    // with nothing but the code "XYZ" it gets the name "XYZ", an empty symbol and 2 decimals. This
    // happens in the record's savepoint, so a later park takes the new currency away too.
    std::int64_t localIdOfCurrency(const json::Object &ref)
    {
        const QString code = ref.value("code").toString();
        if (const std::optional<std::int64_t> id = db::detail::selectInt(
                db, QStringLiteral("SELECT id FROM currencies WHERE code = ? ORDER BY id LIMIT 1"), {code}))
            return *id;
        const json::Value name = ref.value("name");
        const json::Value symbol = ref.value("symbol");
        const std::optional<qint64> decimals = ref.value("decimals").integer();
        const std::int64_t id = db::CurrencyStore(db).insertCurrency(code,
            name.isText() && !name.utf8().isEmpty() ? name.toString() : code,
            symbol.isText() ? symbol.toString() : QString(), static_cast<int>(decimals.value_or(2)));
        db.connection().markUpdated(QStringLiteral("currencies"));
        return id;
    }

    // The statement texts of the row's table and keys; a table's rows come
    // in a few shapes, compared key by key.
    Shape &shapeOf(const QString &table, const json::Object &m)
    {
        // The returned reference points into a vector, so it holds only until another shape is
        // added for the same table. Use it before the next call.
        std::vector<Shape> &known = shapes[table];
        for (Shape &shape : known) {
            if (std::equal(shape.keys.begin(), shape.keys.end(), m.begin(), m.end(),
                    [](const std::string &key, const json::Object::Member &member) {
                        return key == member.key;
                    }))
                return shape;
        }
        Shape &made = known.emplace_back();
        for (const json::Object::Member &member : m)
            made.keys.push_back(member.key);
        return made;
    }

    // The body that applyLive runs in guarded: it may throw ParkSignal at any step and count on
    // the rollback. References come first, then days and children, and the row last, so that most
    // reasons to park show up before the row is touched.
    Written write(const IncomingRecord &record, const QString &table, const std::optional<LocalRow> &local,
        json::Object values, const json::Object &refs, const QString &wellKnown, const TableRefs &refsOfTable,
        const std::optional<WireChildren> &children, const std::optional<ChildDecisions> &decisions,
        std::int64_t s)
    {
        Written written;
        json::Object &m = written.m;
        m = std::move(values);
        const TableColumns &live = columnsOf(table);
        for (qsizetype i = 0; i < refsOfTable.fks.size(); ++i) {
            const FkColumn &fk = refsOfTable.fks[i];
            const QByteArray &column = refsOfTable.columns[i];
            // A reference that the live table has no column for is skipped, as other unknown
            // members are.
            if (!live.types.contains(fk.column))
                continue;
            const auto detail = [&] { return table + QLatin1Char('.') + fk.column; };
            const json::Value *ref = refs.find(column);
            // A reference that is absent or null clears an optional column. A required one parks a
            // new row, as the insert could not succeed; on an existing row the column is left out
            // of m, so the update keeps the present parent.
            if (!ref || ref->isNull()) {
                if (!fk.notNull)
                    m.insertUtf8(column, json::Value());
                else if (!local)
                    throw ParkSignal {park::missingRequiredRef, detail()};
                continue;
            }
            switch (fk.kind) {
            case FkKind::unsupported:
                throw std::logic_error("unreachable: syncFkRegistry rejects these");
            case FkKind::currency:
                if (!ref->isObject() || !ref->object().value("code").isText())
                    throw ParkSignal {park::malformed, detail()};
                m.insertUtf8(column, qint64(localIdOfCurrency(ref->object())));
                break;
            case FkKind::uid: {
                if (!ref->isText())
                    throw ParkSignal {park::malformed, detail()};
                if (const std::optional<std::int64_t> id = localIdOfUid(
                        fk.parentTable, *refsOfTable.parents[std::size_t(i)], viewOf(ref->utf8()))) {
                    m.insertUtf8(column, qint64(*id));
                    break;
                }
                const QString parentUid = ref->toString();
                const QString missing = fk.parentTable + QLatin1Char(':') + parentUid;
                // A parent that is merely unknown may still arrive, so the record waits as
                // missingParent. If the parent is known to be gone, a required reference parks the
                // record as parentGone, while an optional one is written as null and remembered in
                // goneRefs, to be restored if the parent returns.
                if (!isGone(db, parentUid))
                    throw ParkSignal {park::missingParent, missing};
                if (fk.notNull)
                    throw ParkSignal {park::parentGone, missing};
                m.insertUtf8(column, json::Value());
                written.goneRefs.append({fk.column, parentUid});
                break;
            }
            }
        }

        // Placed after the references, so that m holds local ids when the source is looked up, and
        // before m is compared or bound.
        written.source = table == kTransactionsTable ? days.sourceOfTransaction(m) : DaySource::counted;
        written.entries = days.normalise(table, m, written.source);

        std::optional<ResolvedChildren> resolved;
        const bool bothSame
            = decisions && decisions->lines == ChildDecision::same && decisions->tags == ChildDecision::same;
        if (children && !bothSame) {
            // Just the sides that the record may write are passed on. With lines incomingWins and
            // tags localWins, toWrite.tags stays unset; without decisions both sides are taken
            // from the record.
            WireChildren toWrite;
            if (!decisions || decisions->lines == ChildDecision::incomingWins)
                toWrite.lines = children->lines;
            if (!decisions || decisions->tags == ChildDecision::incomingWins)
                toWrite.tags = children->tags;
            resolved = resolveChildren(db, toWrite);
            // One child with an unknown parent parks the whole record, so a transaction is not
            // stored with part of its lines or tags.
            if (resolved->missing)
                throw ParkSignal {park::missingParent, *resolved->missing};
        }

        if (!local) {
            // A main portfolio that has no uid yet is taken over instead of getting a second one
            // beside it. The update writes the uid as well, so the condition fails from then on
            // and the local id 1, with whatever points to it, stays.
            const bool takesMainPortfolio = table == QLatin1String("portfolios")
                && wellKnown == QLatin1String("portfolio.main")
                && db::detail::selectInt(
                    db, QStringLiteral("SELECT 1 FROM portfolios WHERE id = 1 AND uid IS NULL"));
            if (takesMainPortfolio) {
                QStringList sets;
                for (const json::Object::Member &member : m)
                    sets.append(quotedName(columnOf(keyOf(member))) + QStringLiteral(" = ?"));
                db::Statement update = db::detail::prepare(db,
                    QStringLiteral("UPDATE portfolios SET ") + sets.join(QStringLiteral(", "))
                        + QStringLiteral(" WHERE id = 1"));
                int index = 1;
                for (const json::Object::Member &member : m)
                    bindMember(update, index++, table, member);
                update.execute();
            } else {
                // Columns, placeholders and bound values all follow the order of m, and the shape
                // is matched by that same order, so the cached text fits each record that finds
                // it.
                std::string &sql = shapeOf(table, m).insert;
                if (sql.empty()) {
                    QStringList quoted;
                    for (const json::Object::Member &member : m)
                        quoted.append(quotedName(columnOf(keyOf(member))));
                    sql = (QStringLiteral("INSERT INTO ") + quotedName(table) + QStringLiteral(" (")
                        + quoted.join(QStringLiteral(", ")) + QStringLiteral(") VALUES (")
                        + db::detail::placeholders(m.size()) + QLatin1Char(')'))
                              .toStdString();
                }
                db::Statement insert = db.connection().prepare(sql);
                int index = 1;
                for (const json::Object::Member &member : m)
                    bindMember(insert, index++, table, member);
                insert.execute();
            }
            db.connection().markUpdated(table);
            // The children are attached through the record's uid, so the row has to be there
            // first.
            if (resolved)
                writeChildren(db, record.recordUid, s, *resolved);
            written.outcome = applied(writtenStamp(m, s));
            return written;
        }

        // Equal content alone is not enough: the stamp must match too, or the newer time would not
        // be stored, and there must be no children left to write.
        if (local->version == s && sameContent(table, *local, m) && (!children || bothSame)) {
            written.outcome = noop(NoopReason::identical);
            return written;
        }
        // A record can come down to its uid alone. An update without columns would be invalid SQL,
        // so it is skipped, but the children are still written and the record counts as applied.
        const bool anyButUid = std::any_of(
            m.begin(), m.end(), [](const json::Object::Member &member) { return member.key != "uid"; });
        if (anyButUid) {
            std::string &sql = shapeOf(table, m).update;
            if (sql.empty())
                sql = (QStringLiteral("UPDATE ") + quotedName(table) + QStringLiteral(" SET ")
                    + termsOf(m, QStringLiteral(" = ?")).join(QStringLiteral(", "))
                    + QStringLiteral(" WHERE uid = ?"))
                          .toStdString();
            db::Statement update = db.connection().prepare(sql);
            // The uid takes the placeholder after the last member: with three members bound at 1
            // to 3, it is bound at 4.
            const int last = bindMembersButUid(update, 1, table, m);
            update.bindText(last, record.recordUid);
            update.execute();
            db.connection().markUpdated(table);
        }
        if (resolved)
            writeChildren(db, record.recordUid, s, *resolved);
        written.outcome = applied(writtenStamp(m, s));
        return written;
    }

    // Takes the currencies and the day from the stored row, since a tombstone may come without
    // them. If the row is missing or one of the three is null, there is no rate to mark.
    void applyTypedMark(const QString &uid, bool deleted, const json::Value &typed)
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
        // The stored row may be deleted even if this record is not a tombstone, so both are
        // checked.
        const bool gone = deleted || !select.isNull(3);
        // Ends the read before the currency store writes.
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
        // Oldest first, so that records are retried in the order of their changes; the uid settles
        // equal stamps and keeps the order the same from run to run.
        QStringList order;
        db::Statement select = db::detail::prepare(db,
            QStringLiteral("SELECT record_uid FROM sync_pending_apply WHERE reason != ? ORDER BY "
                           "stamp_millis, record_uid"),
            {park::tombstoneOfNothing});
        while (select.step())
            order.append(select.columnText(0));
        return order;
    }

    // progress is raised but not lowered here, so a caller can carry one flag through several
    // slices and must set it to false itself before a pass.
    RetryResult retryParkedSlice(const QStringList &uids, bool &progress)
    {
        RetryResult result;
        struct Parked {
            QString uid;
            QString type;
            std::int64_t millis;
            json::Object row;
        };
        for (const QString &uid : uids) {
            std::optional<Parked> p;
            {
                // The block closes this statement before applyWireRow changes the same table. The
                // row is looked up again because it may have been cleared or changed since the
                // order was taken.
                db::Statement select = db::detail::prepare(db,
                    QStringLiteral("SELECT record_type, stamp_millis, row_json FROM sync_pending_apply "
                                   "WHERE record_uid = ? AND reason != ?"),
                    {uid, park::tombstoneOfNothing});
                if (!select.step())
                    continue;
                // Parked in the form it was opened in, read back into it.
                const std::string_view text = select.columnUtf8(2);
                auto read = json::read(QByteArrayView(text.data(), qsizetype(text.size())));
                const json::Value *document = std::get_if<json::Value>(&read);
                // A row that cannot be read back stays parked and does not count as progress.
                if (!document || !document->isObject())
                    continue;
                p = Parked {uid, select.columnText(0), select.columnInt64(1), document->object()};
            }
            const ApplyOutcome outcome = applyWireRow({p->type, p->uid, p->row, p->millis, false});
            // Collected apart from the applied list, because a record that lost to a newer local
            // row also asks for a resend.
            if (outcome.resend)
                result.resends.append({outcome.deleted, p->type, p->uid, resendStampOf(outcome, p->millis)});
            if (outcome.kind == Kind::applied)
                result.applied.append({p->type, p->uid, outcome.stampSeconds.value_or(p->millis / 1000)});
            // A no-op counts as well, since the record is then settled. If only applied records
            // counted, the passes could end too early.
            if (outcome.kind != Kind::parked)
                progress = true;
        }
        return result;
    }

    // One pass may not be enough, because a parent can come later in the order than its child.
    // With a child at stamp 5 and its parent at 9, the first pass parks the child again and
    // applies the parent, the second applies the child, and the third finds no progress and ends.
    // The bound caps the number of passes.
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

// Defined here, where Impl is complete, as the unique_ptr needs that to destroy it.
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

// With parkedRetryOrder this lets a caller split a pass into slices and do other work in between;
// repeating passes while progress is made is then up to the caller.
RetryResult RecordApplier::retryParkedSlice(const QStringList &uids, bool &progress)
{
    return m_impl->retryParkedSlice(uids, progress);
}

} // namespace tl::sync
