/*
 * Fills each hook the caller left unset in the options with this library's own function, then
 * opens the database with them, so both ways of opening a document share one setup and a hook the
 * caller did set is kept.
 */
#include "tl_data_services/data_services.h"

#include "tl_data_services/dates_correction.h"
#include "tl_data_services/natural_key_uids.h"

namespace tl::db {

AppDatabaseOptions withDataServices(AppDatabaseOptions options)
{
    if (!options.seeding.correctDates)
        options.seeding.correctDates = &correctDatesOf;
    if (!options.seeding.keepOneSurvivorPerNaturalKey)
        options.seeding.keepOneSurvivorPerNaturalKey = &keepOneSurvivorPerNaturalKeyOf;
    // Each natural-key function is filled on its own, so a caller may replace just one and still
    // get the rest from here.
    const NaturalKeyUidSource keyed = naturalKeyUidSource();
    if (!options.naturalKeyUids.price)
        options.naturalKeyUids.price = keyed.price;
    if (!options.naturalKeyUids.rate)
        options.naturalKeyUids.rate = keyed.rate;
    if (!options.naturalKeyUids.budgetMonth)
        options.naturalKeyUids.budgetMonth = keyed.budgetMonth;
    if (!options.naturalKeyUids.reconciliation)
        options.naturalKeyUids.reconciliation = keyed.reconciliation;
    return options;
}

std::unique_ptr<AppDatabase> openHomeDocumentDatabase(Clock &clock, AppDatabaseOptions options)
{
    return std::make_unique<AppDatabase>(clock, withDataServices(std::move(options)));
}

std::unique_ptr<AppDatabase> openDocumentDatabase(
    const QString &path, QByteArrayView rawKey, Clock &clock, AppDatabaseOptions options)
{
    // An empty key selects a plain file; forEncryptedFile is reached only with key bytes in hand.
    if (rawKey.isEmpty())
        return AppDatabase::forFile(path, clock, withDataServices(std::move(options)));
    return AppDatabase::forEncryptedFile(path, rawKey, clock, withDataServices(std::move(options)));
}

} // namespace tl::db
