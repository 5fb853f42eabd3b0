/*
 * Translates between the database rows for vehicles, trips, mileage rates and classification rules
 * and the mileage models used elsewhere. Models refer to each other by uid while the tables link
 * by integer id, so reads turn ids into uids and writes turn uids back into ids. Writes run inside
 * stamped(), which hands its callback the time to store in updated_at. Deleting sets deleted_at
 * and keeps the row, and the list reads for vehicles, trips and rules leave such rows out. Posting
 * a trip as an expense adds a transaction and links it to the trip in one database transaction.
 */
#include "tl_data_services/mileage_repository.h"

#include "tl_core/message_ids.h"
#include "tl_core/time/calendar_day.h"
#include "tl_store/database_thread.h"
#include "tl_store/new_transaction.h"
#include "tl_store/store_access.h"
#include "tl_store/transaction_store.h"

namespace tl::db {

using namespace detail;
using mileage::GeoPoint;

namespace {

// There is no default case, so a compiler with switch warnings on can point out a new problem that
// has no message. The last return covers a value outside the enumerators.
Message messageOf(MileageProblem problem)
{
    switch (problem) {
    case MileageProblem::recordWithoutUid:
        return msg::mileageRecordDamaged();
    case MileageProblem::tripNotFound:
        return msg::mileageTripNotFound();
    case MileageProblem::tripAlreadyPosted:
        return msg::mileageTripAlreadyPosted();
    }
    return msg::mileageRecordDamaged();
}

// Throws instead of leaving the row out, so one vehicle, rate or rule with a null uid makes the
// whole list read fail. Trips do not pass through this check.
QString requireUid(const std::optional<QString> &uid, const char *kind, std::int64_t id)
{
    if (!uid)
        throw MileageFailure(MileageProblem::recordWithoutUid,
            QStringLiteral("%1 row %2 has no uid (clientDefault should always populate it)")
                .arg(QLatin1String(kind))
                .arg(id));
    return *uid;
}

std::optional<GeoPoint> pointOf(const std::optional<double> &lat, const std::optional<double> &lng)
{
    // Half a point counts as no point: latitude 52.5 with a null longitude gives none. The test is
    // for presence, so a coordinate of 0.0 is kept.
    if (!lat || !lng)
        return std::nullopt;
    return GeoPoint {*lat, *lng};
}

// The nullable latitude and longitude columns of a point.
std::optional<std::optional<double>> latitudeOf(const std::optional<GeoPoint> &point)
{
    // Two layers of optional keep "write null" apart from "column not set". A missing point
    // therefore clears the stored coordinate on update instead of leaving the old one.
    return present(point ? std::optional<double>(point->latitude) : std::nullopt);
}
std::optional<std::optional<double>> longitudeOf(const std::optional<GeoPoint> &point)
{
    return present(point ? std::optional<double>(point->longitude) : std::nullopt);
}

// A table name cannot be a bound parameter, so it is spliced into the SQL and must come from a
// fixed name in the code; the uid is bound. Trashed rows match too, which lets an upsert find and
// overwrite a trashed row instead of inserting a second one with its uid.
std::optional<std::int64_t> idOfUid(AppDatabase &db, const QString &table, const QString &uid)
{
    return selectInt(db, QStringLiteral("SELECT id FROM %1 WHERE uid = ?").arg(table), {uid});
}

// The row id for a model's reference; none for no uid or a uid no row has,
// trashed rows included.
std::optional<std::int64_t> idOfReference(
    AppDatabase &db, const QString &table, const std::optional<QString> &uid)
{
    return uid ? idOfUid(db, table, *uid) : std::nullopt;
}

// The uid of a referenced row by its id, trashed rows included; one statement
// for every look-up of a read.
class UidLookup {
public:
    UidLookup(AppDatabase &db, const char *table)
        : m_st(prepare(db, QStringLiteral("SELECT uid FROM %1 WHERE id = ?").arg(QLatin1String(table))))
    {
    }
    [[nodiscard]] std::optional<QString> of(const std::optional<std::int64_t> &id)
    {
        if (!id)
            return std::nullopt;
        // SQLite refuses new bindings on a statement that has been stepped and not reset, so the
        // reset has to come before the bind.
        m_st.reset();
        m_st.bindInt64(1, *id);
        // A missing row and a row with a null uid give the same answer, so a trip that points at
        // either reads as having no reference.
        if (!m_st.step() || m_st.isNull(0))
            return std::nullopt;
        return m_st.columnText(0);
    }

private:
    Statement m_st;
};

mileage::Vehicle vehicleOf(const Vehicle &row)
{
    return {.uid = requireUid(row.uid, "Vehicle", row.id),
        .name = row.name,
        .plate = row.plate,
        .odometerStart = row.odometerStart,
        .active = row.active,
        .deletedAt = row.deletedAt,
        .isDefault = row.isDefault};
}

// The table holds a calendar day, the model a moment: midnight of that day in the given zone.
// upsertMileageRate goes the other way with dayOf, and both need the same zone. In a zone one hour
// ahead of UTC, 1 January becomes 23:00 UTC on 31 December, which a UTC reading would store as the
// day before.
mileage::MileageRate rateOf(const MileageRate &row, const LocalZone &zone)
{
    return {.uid = requireUid(row.uid, "MileageRate", row.id),
        .jurisdiction = row.jurisdiction,
        .year = static_cast<int>(row.year),
        .category = row.category,
        .ratePerUnit = row.ratePerUnit,
        .unit = fromCode<mileage::DistanceUnit>(static_cast<int>(row.unit)),
        .effectiveFrom = localMidnightOf(row.effectiveFrom, zone)};
}

mileage::ClassificationRule ruleOf(const ClassificationRule &row)
{
    // Each point is read on its own, so a rule can come back with both, one or neither.
    return {.uid = requireUid(row.uid, "ClassificationRule", row.id),
        .kind = fromCode<mileage::ClassificationRuleKind>(static_cast<int>(row.kind)),
        .classification = fromCode<mileage::TripClassification>(static_cast<int>(row.classification)),
        .pointA = pointOf(row.pointALat, row.pointALng),
        .pointB = pointOf(row.pointBLat, row.pointBLng),
        .radiusMeters = row.radiusMeters,
        .label = row.label,
        .active = row.active,
        .deletedAt = row.deletedAt};
}

// Inserts the companion with the uid, or writes it over the row that has
// the uid, inside one stamped write for that uid.
template<class TableClass, class Companion>
void upsertByUid(AppDatabase &db, const TableClass &table, const QString &uid, Companion values)
{
    stamped(db, table, {.uids = {uid}}, [&](const QDateTime &stamp) {
        values.updatedAt = present(std::optional<QDateTime>(stamp));
        // The look-up happens inside the stamped write, so the choice between update and insert is
        // made together with the write it decides.
        if (const auto id = idOfUid(db, table.sqlName(), uid)) {
            table.update(values, QStringLiteral("\"id\" = ?"), {*id});
        } else {
            // Set for an insert only; on update the row was found by this uid and already holds
            // it.
            values.uid = uid;
            table.insert(values);
        }
    });
}

// Both columns take the one stamp through ?1. alsoSet is pasted into the SET list as it stands, so
// it has to be fixed SQL that starts with a comma: ", is_default = 0" gives "deleted_at = ?1,
// is_default = 0 WHERE uid = ?2". A uid that no row has changes nothing, and a row already trashed
// gets a new deletion time.
void trashByUid(AppDatabase &db, const Table &table, const QString &uid, const QString &alsoSet = {})
{
    stamped(db, table, {.uids = {uid}}, [&](std::int64_t stamp) {
        execute(db,
            QStringLiteral("UPDATE %1 SET updated_at = ?1, deleted_at = ?1%2 WHERE uid = ?2")
                .arg(table.sqlName(), alsoSet),
            {stamp, uid});
    });
}

} // namespace

// A row without a uid is reported as a format failure, since the stored data is at fault; the
// other problems come from the request and are reported as invalid.
MileageFailure::MileageFailure(MileageProblem problem, const QString &detail)
    : Failure(problem == MileageProblem::recordWithoutUid ? FailureReason::format : FailureReason::invalid,
        messageOf(problem), detail)
    , m_problem(problem)
{
}

// Uses the zone from thisComputer(). The other constructor takes the zone from the caller, which
// matters wherever a moment is turned into a day.
MileageRepository::MileageRepository(AppDatabase &db)
    : MileageRepository(db, thisComputer())
{
}

MileageRepository::MileageRepository(AppDatabase &db, const LocalZone &zone)
    : m_db(db)
    , m_zone(zone)
{
}

// --- reads -------------------------------------------------------------------

QList<WatchedTable> MileageRepository::vehicleTables()
{
    return {&TableRegistry::vehicles};
}

QList<WatchedTable> MileageRepository::tripTables()
{
    // trips() also reads uids from the other three tables, so a change there can alter its result
    // although no trip row changed. A new look-up in trips() needs its table added here.
    return {&TableRegistry::trips, &TableRegistry::vehicles, &TableRegistry::mileageRates,
        &TableRegistry::transactions};
}

QList<WatchedTable> MileageRepository::mileageRateTables()
{
    return {&TableRegistry::mileageRates};
}

QList<WatchedTable> MileageRepository::classificationRuleTables()
{
    return {&TableRegistry::classificationRules};
}

QList<mileage::Vehicle> MileageRepository::vehicles()
{
    QList<mileage::Vehicle> out;
    for (const Vehicle &row :
        selectRows(m_db.tables().vehicles(), QStringLiteral("WHERE deleted_at IS NULL")))
        out.append(vehicleOf(row));
    return out;
}

// Trashed vehicles come back with deletedAt set, which is how a caller tells them from live ones.
QList<mileage::Vehicle> MileageRepository::allVehiclesIncludingDeleted()
{
    QList<mileage::Vehicle> out;
    for (const Vehicle &row : selectRows(m_db.tables().vehicles()))
        out.append(vehicleOf(row));
    return out;
}

QList<mileage::Trip> MileageRepository::trips(int *unreadable)
{
    // The rows are read in full before the look-ups start. unreadable is passed straight on to
    // selectRowsCounting; the other list reads offer no such count.
    const QList<Trip> rows = selectRowsCounting(
        m_db.tables().trips(), QStringLiteral("WHERE deleted_at IS NULL"), {}, unreadable);
    UidLookup vehicleUid(m_db, "vehicles");
    UidLookup rateUid(m_db, "mileage_rates");
    UidLookup transactionUid(m_db, "transactions");
    QList<mileage::Trip> out;
    for (const Trip &row : rows) {
        out.append({.uid = row.uid,
            .vehicleUid = vehicleUid.of(row.vehicleId),
            .startTime = row.startTime,
            .endTime = row.endTime,
            .distanceMeters = row.distanceMeters,
            .autoDetected = row.autoDetected,
            .classification = fromCode<mileage::TripClassification>(static_cast<int>(row.classification)),
            .confidence = row.confidence,
            .pointCount = static_cast<int>(row.pointCount),
            .startPoint = pointOf(row.startLat, row.startLng),
            .endPoint = pointOf(row.endLat, row.endLng),
            .routePolyline = row.routePolyline,
            .purpose = row.purpose,
            .note = row.note,
            .odometerStart = row.odometerStart,
            .odometerEnd = row.odometerEnd,
            .rateUid = rateUid.of(row.rateId),
            .linkedTransactionUid = transactionUid.of(row.linkedTransactionId),
            .deletedAt = row.deletedAt});
    }
    return out;
}

// Unlike the other lists this one has no deleted_at filter, and rateOf passes on no deletion time.
QList<mileage::MileageRate> MileageRepository::mileageRates()
{
    QList<mileage::MileageRate> out;
    for (const MileageRate &row : selectRows(m_db.tables().mileageRates()))
        out.append(rateOf(row, m_zone));
    return out;
}

QList<mileage::ClassificationRule> MileageRepository::classificationRules()
{
    QList<mileage::ClassificationRule> out;
    for (const ClassificationRule &row :
        selectRows(m_db.tables().classificationRules(), QStringLiteral("WHERE deleted_at IS NULL")))
        out.append(ruleOf(row));
    return out;
}

// --- writes ------------------------------------------------------------------

void MileageRepository::upsertVehicle(const mileage::Vehicle &vehicle)
{
    VehiclesCompanion c;
    c.name = vehicle.name;
    c.plate = vehicle.plate;
    c.odometerStart = present(vehicle.odometerStart);
    c.active = vehicle.active;
    // The deletion time is written from the model, so saving a vehicle that has none brings a
    // trashed row back.
    c.deletedAt = present(vehicle.deletedAt);
    // Only this row's flag is written. setDefaultVehicle is the method that also clears the flag
    // on the others.
    c.isDefault = vehicle.isDefault;
    upsertByUid(m_db, m_db.tables().vehicles(), vehicle.uid, c);
}

void MileageRepository::upsertTrip(const mileage::Trip &trip)
{
    // Resolved before the write's transaction, as the trip form saw them.
    TripsCompanion c;
    // A uid that matches no row is stored as a null reference, just like no uid; no error is
    // raised.
    c.vehicleId = present(idOfReference(m_db, QStringLiteral("vehicles"), trip.vehicleUid));
    c.rateId = present(idOfReference(m_db, QStringLiteral("mileage_rates"), trip.rateUid));
    c.linkedTransactionId
        = present(idOfReference(m_db, QStringLiteral("transactions"), trip.linkedTransactionUid));
    c.startTime = trip.startTime;
    c.endTime = trip.endTime;
    c.distanceMeters = trip.distanceMeters;
    c.autoDetected = trip.autoDetected;
    c.classification = code(trip.classification);
    c.confidence = trip.confidence;
    c.pointCount = trip.pointCount;
    c.startLat = latitudeOf(trip.startPoint);
    c.startLng = longitudeOf(trip.startPoint);
    c.endLat = latitudeOf(trip.endPoint);
    c.endLng = longitudeOf(trip.endPoint);
    c.purpose = trip.purpose;
    c.note = trip.note;
    c.routePolyline = present(trip.routePolyline);
    c.odometerStart = present(trip.odometerStart);
    c.odometerEnd = present(trip.odometerEnd);
    c.deletedAt = present(trip.deletedAt);
    // trips() does not read this flag, and a save through here sets it to false on update as well
    // as on insert.
    c.vehicleAutoAssigned = false;
    upsertByUid(m_db, m_db.tables().trips(), trip.uid, c);
}

void MileageRepository::upsertMileageRate(const mileage::MileageRate &rate)
{
    const auto &table = m_db.tables().mileageRates();
    // Looked up before the stamped write, because the write's scope names the row by id. For a new
    // rate the id list is empty.
    const std::optional<std::int64_t> id = idOfUid(m_db, table.sqlName(), rate.uid);
    MileageRatesCompanion c;
    c.jurisdiction = rate.jurisdiction;
    c.year = rate.year;
    c.category = rate.category;
    c.ratePerUnit = rate.ratePerUnit;
    c.unit = code(rate.unit);
    // Keeps only the day the moment falls on in m_zone; the time of day is dropped.
    c.effectiveFrom = m_zone.dayOf(rate.effectiveFrom.toSecsSinceEpoch());
    stamped(m_db, table, {.ids = id ? QList<std::int64_t> {*id} : QList<std::int64_t> {}},
        [&](const QDateTime &stamp) {
            c.updatedAt = present(std::optional<QDateTime>(stamp));
            if (id) {
                table.update(c, QStringLiteral("\"id\" = ?"), {*id});
            } else {
                c.uid = rate.uid;
                table.insert(c);
            }
        });
}

void MileageRepository::upsertClassificationRule(const mileage::ClassificationRule &rule)
{
    ClassificationRulesCompanion c;
    c.kind = code(rule.kind);
    c.classification = code(rule.classification);
    // An absent point writes null to both of its columns, so saving a rule without it removes a
    // stored one.
    c.pointALat = latitudeOf(rule.pointA);
    c.pointALng = longitudeOf(rule.pointA);
    c.pointBLat = latitudeOf(rule.pointB);
    c.pointBLng = longitudeOf(rule.pointB);
    c.radiusMeters = rule.radiusMeters;
    c.label = rule.label;
    c.active = rule.active;
    c.deletedAt = present(rule.deletedAt);
    upsertByUid(m_db, m_db.tables().classificationRules(), rule.uid, c);
}

void MileageRepository::deleteVehicle(const QString &uid)
{
    // The flag is cleared in the same UPDATE, so a trashed vehicle does not stay the default. No
    // other vehicle takes its place.
    trashByUid(m_db, m_db.tables().vehicles(), uid, QStringLiteral(", is_default = 0"));
}

void MileageRepository::deleteTrip(const QString &uid)
{
    // Touches the trip row alone; a transaction posted from the trip stays.
    trashByUid(m_db, m_db.tables().trips(), uid);
}

void MileageRepository::deleteClassificationRule(const QString &uid)
{
    trashByUid(m_db, m_db.tables().classificationRules(), uid);
}

// Clears the old default and sets the new one in one transaction, so the two steps take effect
// together. The uid must belong to an existing row: the first update clears the flag on the others
// whether or not the second finds a match.
void MileageRepository::setDefaultVehicle(const QString &uid)
{
    const Table &table = m_db.tables().vehicles();
    m_db.transaction([&] {
        stamped(m_db, table, {.everyRow = true}, [&](std::int64_t stamp) {
            execute(m_db,
                QStringLiteral("UPDATE vehicles SET is_default = 0, updated_at = ? "
                               "WHERE uid IS NOT ? AND is_default = 1"),
                {stamp, uid});
        });
        stamped(m_db, table, {.uids = {uid}}, [&](std::int64_t stamp) {
            execute(m_db, QStringLiteral("UPDATE vehicles SET is_default = 1, updated_at = ? WHERE uid = ?"),
                {stamp, uid});
        });
    });
}

// Both checks come before the first write, so an unknown or already posted trip throws with
// nothing added. Returns the id of the new transaction.
std::int64_t MileageRepository::postTripAsExpense(std::int64_t accountId, const Decimal &amount,
    std::int64_t categoryId, const QString &comment, const QString &tripUid)
{
    return m_db.transaction([&]() -> std::int64_t {
        Statement trip = prepare(m_db,
            QStringLiteral("SELECT linked_transaction_id, start_time FROM trips WHERE uid = ?"), {tripUid});
        if (!trip.step())
            throw MileageFailure(MileageProblem::tripNotFound,
                QStringLiteral("postTripAsExpense: trip %1 not found").arg(tripUid));
        if (!trip.isNull(0))
            throw MileageFailure(MileageProblem::tripAlreadyPosted,
                QStringLiteral("postTripAsExpense: trip %1 is already posted (transaction %2)")
                    .arg(tripUid)
                    .arg(trip.columnInt64(0)));
        // The day is the one on which the trip started in m_zone. A start at 23:30 UTC on 31
        // January, in a zone one hour ahead, is posted on 1 February and so in another month.
        const QDate day = m_zone.dayOf(trip.columnInt64(1));
        const std::int64_t id = TransactionStore(m_db).addTransaction({.accountId = accountId,
            .date = day,
            .type = TransactionType::withdrawal,
            .amount = amount,
            .categoryId = categoryId,
            .number = QString(),
            .comment = comment,
            .state = TransactionState::uncleared});
        // This link is what makes a second call for the same trip end in tripAlreadyPosted. It
        // shares the transaction with the insert above, so the expense and its link are stored
        // together.
        stamped(m_db, m_db.tables().trips(), {.uids = {tripUid}}, [&](std::int64_t stamp) {
            execute(m_db,
                QStringLiteral("UPDATE trips SET linked_transaction_id = ?, updated_at = ? WHERE uid = ?"),
                {id, stamp, tripUid});
        });
        return id;
    });
}

} // namespace tl::db
