/*
 * Runs mileage edits as asynchronous jobs on the open document. Each command looks up the current
 * document through open(), passes a lambda to its run(), and waits for the task that comes back.
 * Inside the lambda a MileageRepository is built for that one job, so no repository is kept
 * between commands. Arguments are taken and captured by value because the job may outlive the
 * caller's own variables.
 */
#include "tl_state/mileage_commands.h"

#include "tl_core/message_ids.h"
#include "tl_data_services/mileage_repository.h"
#include "tl_document/document_database.h"
#include "tl_document/document_database_calls.h"
#include "tl_store/app_database.h"
#include "tl_store/category_store.h"
#include "tl_store/store_failure.h"

namespace tl {

using db::MileageRepository;

MileageCommands::MileageCommands(Cell<DocumentDatabase *> &database)
    : m_database(database)
{
}

// Reads the cell on each call, so a command works on whichever document is open when it starts.
// With none open it throws; since the callers are coroutines, the failure surfaces when their task
// is awaited, not at the call.
DocumentDatabase &MileageCommands::open() const
{
    DocumentDatabase *db = m_database.value();
    if (!db)
        throw db::StoreStateFailure(msg::storeDocumentClosed(), QStringLiteral("no document is open"));
    return *db;
}

QCoro::Task<void> MileageCommands::upsertTrip(mileage::Trip trip)
{
    auto task = open().run([trip](db::AppDatabase &d) { MileageRepository(d).upsertTrip(trip); });
    co_await std::move(task);
}

QCoro::Task<void> MileageCommands::deleteTrip(QString uid)
{
    auto task = open().run([uid](db::AppDatabase &d) { MileageRepository(d).deleteTrip(uid); });
    co_await std::move(task);
}

QCoro::Task<void> MileageCommands::upsertVehicle(mileage::Vehicle vehicle)
{
    auto task = open().run([vehicle](db::AppDatabase &d) { MileageRepository(d).upsertVehicle(vehicle); });
    co_await std::move(task);
}

QCoro::Task<void> MileageCommands::deleteVehicle(QString uid)
{
    auto task = open().run([uid](db::AppDatabase &d) { MileageRepository(d).deleteVehicle(uid); });
    co_await std::move(task);
}

QCoro::Task<void> MileageCommands::setDefaultVehicle(QString uid)
{
    auto task = open().run([uid](db::AppDatabase &d) { MileageRepository(d).setDefaultVehicle(uid); });
    co_await std::move(task);
}

QCoro::Task<void> MileageCommands::upsertMileageRate(mileage::MileageRate rate)
{
    auto task = open().run([rate](db::AppDatabase &d) { MileageRepository(d).upsertMileageRate(rate); });
    co_await std::move(task);
}

QCoro::Task<void> MileageCommands::upsertClassificationRule(mileage::ClassificationRule rule)
{
    auto task
        = open().run([rule](db::AppDatabase &d) { MileageRepository(d).upsertClassificationRule(rule); });
    co_await std::move(task);
}

QCoro::Task<void> MileageCommands::deleteClassificationRule(QString uid)
{
    auto task = open().run([uid](db::AppDatabase &d) { MileageRepository(d).deleteClassificationRule(uid); });
    co_await std::move(task);
}

QCoro::Task<std::int64_t> MileageCommands::postTripAsExpense(
    std::int64_t accountId, Decimal amount, QString comment, QString tripUid)
{
    auto task = open().run([=](db::AppDatabase &d) -> std::int64_t {
        // The category is looked up or created first because the expense needs its id. Both steps
        // run in one job, so a first posting works even in a document that has no such category
        // yet.
        const std::int64_t category = db::CategoryStore(d).getOrCreateCategory(QStringLiteral("Vehicle:Mileage"));
        return MileageRepository(d).postTripAsExpense(accountId, amount, category, comment, tripUid);
    });
    co_return co_await std::move(task);
}

} // namespace tl
