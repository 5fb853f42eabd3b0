/*
 * Builds the mileage cells of the open document. Trips, vehicles, rates and rules come from
 * repository reads that rerun after a commit to their tables, while the logbook, the visible trips
 * and the reportable trips are derived one from the other without a read of their own.
 */
#include "tl_state/areas/mileage/mileage_cells.h"

#include "tl_data_services/mileage_repository.h"
#include "tl_document/document_database.h"
#include "tl_document/document_database_calls.h"
#include "tl_state/areas/list_cells.h"
#include "tl_state/mileage_commands.h"

namespace tl {

namespace {

using Repository = db::MileageRepository;

// Each run of the read makes its own Repository over the database handed to that run, so none is
// kept between reads.
template<class T, class Read>
DocumentSequence<T> mileageList(Cell<DocumentDatabase *> &database, QList<db::WatchedTable> tables, Read read)
{
    return DocumentSequence<T>([db = &database] { return db->value(); },
        [tables = std::move(tables), read](
            DocumentDatabase *const &db, auto deliver) -> std::unique_ptr<Subscription> {
            if (!db)
                return nullptr;
            return db->watch<T>(
                tables, [read](db::AppDatabase &d) { return read(Repository(d)); }, std::move(deliver));
        });
}

// Takes a plain member function of the repository, for reads that need no arguments, and wraps it
// for the overload above.
template<class T>
DocumentSequence<T> mileageList(
    Cell<DocumentDatabase *> &database, QList<db::WatchedTable> tables, T (Repository::*read)())
{
    return mileageList<T>(database, std::move(tables), [read](Repository r) { return (r.*read)(); });
}

} // namespace

MileageCells::MileageCells(Cell<DocumentDatabase *> &database, SharedReads::Cells shared, Reads reads)
    : SharedReads(shared)
    , m_database(database)
    , m_reads(reads)
    , m_trips(mileageList<QList<mileage::Trip>>(
          database, Repository::tripTables(), [](Repository r) { return r.trips(); }))
    , m_unreadableTrips(mileageList<int>(database, Repository::tripTables(),
          [](Repository r) {
              // The trips themselves are thrown away: this cell wants just the count that the read
              // writes through the pointer, which the read for m_trips does not ask for.
              int unreadable = 0;
              (void)r.trips(&unreadable);
              return unreadable;
          }))
    , m_vehicles(mileageList(database, Repository::vehicleTables(), &Repository::vehicles))
    , m_allVehicles(
          mileageList(database, Repository::vehicleTables(), &Repository::allVehiclesIncludingDeleted))
    , m_rates(mileageList(database, Repository::mileageRateTables(), &Repository::mileageRates))
    , m_rules(mileageList(database, Repository::classificationRuleTables(), &Repository::classificationRules))
    , m_logbook([this] { return m_trips.value().map(&mileage::buildLogbookView); })
    , m_visible([this] {
        return m_logbook.value().map([](const mileage::LogbookView &view) { return view.trips; });
    })
    , m_reportable([this] { return m_visible.value(); })
{
}

MileageCells::~MileageCells() = default;

// Made on the first call and handed the database cell, not the database open at that moment.
MileageCommands &MileageCells::commands()
{
    if (!m_commands)
        m_commands = std::make_unique<MileageCommands>(m_database);
    return *m_commands;
}

AccountLists &MileageCells::accounts()
{
    return m_reads.lists.accountLists();
}

} // namespace tl
