#pragma once

#include "tl_core/failure.h"
#include "tl_core/money/decimal.h"
#include "tl_mileage/mileage_model.h"

#include <QList>
#include <QString>

#include <cstdint>

namespace tl {
class LocalZone;
}

namespace tl::db {

class AppDatabase;
class WatchedTable;

// Why a mileage operation refused to go on.
enum class MileageProblem { recordWithoutUid, tripNotFound, tripAlreadyPosted };

// A mileage record that cannot be read, or a trip that cannot be posted.
// The sentence is for the user; the detail names the record, for logs.
class MileageFailure : public Failure {
public:
    MileageFailure(MileageProblem problem, const QString &detail);
    [[nodiscard]] MileageProblem problem() const noexcept { return m_problem; }

private:
    MileageProblem m_problem;
};

// The document side of the mileage feature: the rows of vehicles, trips,
// mileage_rates and classification_rules as mileage models, which name each
// other and transactions by uid, and the trip posted as an expense. Lives on
// the database's thread; nothing is held between calls.
//
// The reads are plain reads for DatabaseThread::watch, each with the tables
// it reads (a watch re-runs after a commit to any of them). Rows come in
// table order. A reference that no row resolves reads as no uid and is
// written as no id; it is never an error. A vehicle, rate or rule row
// without uid fails its read with MileageFailure.
class MileageRepository {
public:
    // Trip days and rate days are taken in the local calendar of `zone`,
    // which must outlive the object.
    explicit MileageRepository(AppDatabase &db);
    MileageRepository(AppDatabase &db, const LocalZone &zone);

    // Live vehicles.
    [[nodiscard]] QList<mileage::Vehicle> vehicles();
    [[nodiscard]] QList<mileage::Vehicle> allVehiclesIncludingDeleted();
    [[nodiscard]] static QList<WatchedTable> vehicleTables();
    // Live trips; their references are looked up in vehicles, mileage_rates
    // and transactions, trashed rows included. A row that does not map is
    // left out and added to `unreadable` when given.
    [[nodiscard]] QList<mileage::Trip> trips(int *unreadable = nullptr);
    [[nodiscard]] static QList<WatchedTable> tripTables();
    // Every rate, trashed ones too: rates are never deleted here.
    [[nodiscard]] QList<mileage::MileageRate> mileageRates();
    [[nodiscard]] static QList<WatchedTable> mileageRateTables();
    // Live rules.
    [[nodiscard]] QList<mileage::ClassificationRule> classificationRules();
    [[nodiscard]] static QList<WatchedTable> classificationRuleTables();

    // Each upsert inserts a row with the model's uid, or writes every field
    // over the row that has it; one stamped write.
    void upsertVehicle(const mileage::Vehicle &vehicle);
    void upsertTrip(const mileage::Trip &trip);
    // A rate's trash mark is the sync's to set: an upsert keeps it.
    void upsertMileageRate(const mileage::MileageRate &rate);
    void upsertClassificationRule(const mileage::ClassificationRule &rule);

    // Moves the row to the trash; a deleted vehicle is no longer the default
    // and its trips keep naming it.
    void deleteVehicle(const QString &uid);
    void deleteTrip(const QString &uid);
    void deleteClassificationRule(const QString &uid);
    // The one default vehicle, in one transaction. A uid no vehicle has
    // leaves none; a trashed vehicle can be the default.
    void setDefaultVehicle(const QString &uid);

    // Books the trip as an uncleared withdrawal on the local day it started
    // and links the two, in one transaction; the new transaction's id.
    // MileageFailure, with nothing written, when the trip is missing or
    // already posted. A trashed trip is posted like a live one.
    std::int64_t postTripAsExpense(std::int64_t accountId, const Decimal &amount, std::int64_t categoryId,
        const QString &comment, const QString &tripUid);

private:
    AppDatabase &m_db;
    const LocalZone &m_zone;
};

} // namespace tl::db
