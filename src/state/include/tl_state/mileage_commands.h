#pragma once

// The mileage screens' writes to the open document.

#include "tl_core/async/cells.h"
#include "tl_core/money/decimal.h"
#include "tl_mileage/mileage_model.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <cstdint>

namespace tl {

class DocumentDatabase;

// Each write is one call on the database's thread; the mileage cells read
// the change when their tables commit. With no document open a write fails
// with the closed-document failure. Owned by a screen, on the UI thread.
class MileageCommands {
public:
    explicit MileageCommands(Cell<DocumentDatabase *> &database);

    QCoro::Task<void> upsertTrip(mileage::Trip trip);
    QCoro::Task<void> deleteTrip(QString uid);
    QCoro::Task<void> upsertVehicle(mileage::Vehicle vehicle);
    QCoro::Task<void> deleteVehicle(QString uid);
    QCoro::Task<void> setDefaultVehicle(QString uid);
    QCoro::Task<void> upsertMileageRate(mileage::MileageRate rate);
    QCoro::Task<void> upsertClassificationRule(mileage::ClassificationRule rule);
    QCoro::Task<void> deleteClassificationRule(QString uid);
    // Books the trip as an uncleared withdrawal in "Vehicle:Mileage" (made
    // when missing) and links the two; the new transaction's id.
    QCoro::Task<std::int64_t> postTripAsExpense(
        std::int64_t accountId, Decimal amount, QString comment, QString tripUid);

private:
    [[nodiscard]] DocumentDatabase &open() const;
    Cell<DocumentDatabase *> &m_database;
};

} // namespace tl
