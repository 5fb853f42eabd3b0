#pragma once

#include "tl_core/async/async_value.h"
#include "tl_core/async/cells.h"
#include "tl_mileage/logbook_view.h"
#include "tl_mileage/mileage_model.h"
#include "tl_state/areas/shared_reads.h"

#include <QList>

#include <memory>

namespace tl {

class AccountLists;
class DocumentDatabase;
class FiscalYearStart;
class ListCells;
class MileageCommands;
struct MoneyStyle;
template<class T> class DocumentSettingCell;

template<class T> using DocumentSequence = SequenceCell<T, DocumentDatabase *>;

// The mileage area: the mileage models of the open document, each list
// re-read after every commit to a table it reads and rebuilt on the next
// document, the writes of its screens and what they read of other areas.
class MileageCells final : public SharedReads {
public:
    struct Reads {
        Cell<MoneyStyle> &baseMoneyStyle;
        DocumentSettingCell<FiscalYearStart> &fiscalYearStart;
        ListCells &lists;
    };
    MileageCells(Cell<DocumentDatabase *> &database, SharedReads::Cells shared, Reads reads);
    ~MileageCells();

    // Live trips.
    [[nodiscard]] DocumentSequence<QList<mileage::Trip>> &trips() { return m_trips; }
    // The live trips that could not be read, and so are in none of the lists.
    [[nodiscard]] DocumentSequence<int> &unreadableTrips() { return m_unreadableTrips; }
    // Live vehicles.
    [[nodiscard]] DocumentSequence<QList<mileage::Vehicle>> &vehicles() { return m_vehicles; }
    [[nodiscard]] DocumentSequence<QList<mileage::Vehicle>> &allVehiclesIncludingDeleted()
    {
        return m_allVehicles;
    }
    // Every rate, trashed ones too.
    [[nodiscard]] DocumentSequence<QList<mileage::MileageRate>> &mileageRates() { return m_rates; }
    // Live rules.
    [[nodiscard]] DocumentSequence<QList<mileage::ClassificationRule>> &classificationRules()
    {
        return m_rules;
    }

    // The live trips without duplicates; loading and error as the trips.
    [[nodiscard]] Cell<AsyncValue<mileage::LogbookView>> &logbookView() { return m_logbook; }
    // The logbook's trips.
    [[nodiscard]] Cell<AsyncValue<QList<mileage::Trip>>> &visibleTrips() { return m_visible; }
    // What the mileage report and its export cover: the visible trips.
    [[nodiscard]] Cell<AsyncValue<QList<mileage::Trip>>> &reportableTrips() { return m_reportable; }

    // The writes of the mileage screens; made on first use.
    [[nodiscard]] MileageCommands &commands();
    // The accounts a trip is posted to.
    [[nodiscard]] AccountLists &accounts();
    // The document's base money style and fiscal year, as the report reads them.
    [[nodiscard]] Cell<MoneyStyle> &baseMoneyStyle() { return m_reads.baseMoneyStyle; }
    [[nodiscard]] DocumentSettingCell<FiscalYearStart> &fiscalYearStart() { return m_reads.fiscalYearStart; }

private:
    Cell<DocumentDatabase *> &m_database;
    Reads m_reads;
    std::unique_ptr<MileageCommands> m_commands;
    DocumentSequence<QList<mileage::Trip>> m_trips;
    DocumentSequence<int> m_unreadableTrips;
    DocumentSequence<QList<mileage::Vehicle>> m_vehicles;
    DocumentSequence<QList<mileage::Vehicle>> m_allVehicles;
    DocumentSequence<QList<mileage::MileageRate>> m_rates;
    DocumentSequence<QList<mileage::ClassificationRule>> m_rules;
    ValueCell<AsyncValue<mileage::LogbookView>> m_logbook;
    ValueCell<AsyncValue<QList<mileage::Trip>>> m_visible;
    ValueCell<AsyncValue<QList<mileage::Trip>>> m_reportable;
};

} // namespace tl
