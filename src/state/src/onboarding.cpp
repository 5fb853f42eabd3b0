/*
 * Decides whether to offer first-run setup, remembers that it was offered, and fills a document
 * with sample data, all through jobs on the document database.
 */
#include "tl_state/onboarding.h"

#include "tl_data_import/sample_loader.h"
#include "tl_document/document_database.h"
#include "tl_document/document_database_calls.h"
#include "tl_store/account_store.h"
#include "tl_store/app_database.h"

namespace tl {

QCoro::Task<bool> onboardingDue(DocumentDatabase &database)
{
    co_return co_await database.run([](db::AppDatabase &db) {
        // Any stored value counts as already offered, whatever its text.
        if (db.getSetting(QString::fromLatin1(onboardingCompletedKey)))
            return false;
        return db::AccountStore(db).accounts().isEmpty();
    });
}

QCoro::Task<void> markOnboardingOffered(DocumentDatabase &database)
{
    co_await database.run([](db::AppDatabase &db) {
        db.setSetting(QString::fromLatin1(onboardingCompletedKey), QStringLiteral("true"));
    });
}

QCoro::Task<SampleOutcome> loadSample(DocumentDatabase &database, const db::CatalogSource &source, QDate today)
{
    // The job holds source by reference, so the caller must keep it alive until the task finishes.
    const ImportResult result = co_await database.run(
        [&source, today](db::AppDatabase &db) { return loadSampleData(db, source, today); });
    co_return SampleOutcome {result.success, result.message};
}

} // namespace tl
