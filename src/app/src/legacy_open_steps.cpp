/*
 * Supplies the callbacks a document open runs for what earlier imports left behind: a cleanup
 * before the migration backup, a probe and a scrub of the stash, and two corrections. The scrub
 * and the corrections each build their service over the database passed in, run it once and
 * translate its answer into the document layer's types, so the returned set exposes no import
 * type. The cleanup is different: it is one shared object, and the set holds only a pointer to it.
 */
#include "tl_app/legacy_open_steps.h"

#include "tl_data_import/data_source_correction.h"
#include "tl_data_import/import_stash_cleanup.h"
#include "tl_data_import/import_stash_scrub.h"
#include "tl_data_import/split_sign_correction_service.h"
#include "tl_store/document_key.h"
#include "tl_store/open_services.h"

namespace tl {

namespace {

class PreMigrationStashCleanup final : public db::ImportStashCleanup {
public:
    void cleanBeforePreMigrationBackup(const QString &documentPath, const db::DocumentKey *key) override
    {
        // The tl:: qualifier is needed, because the bare name would find this member instead of
        // the free function. A null key is passed on as an empty span.
        tl::cleanBeforePreMigrationBackup(documentPath, key ? key->bytes() : std::span<const unsigned char> {});
    }
};

document::CorrectionResult correctionOf(SplitCorrectionResult result)
{
    using R = document::CorrectionResult;
    // There is no default label, so a compiler that warns about unhandled enumerators can point
    // out a missing case.
    switch (result) {
    case SplitCorrectionResult::closed:
        return R::closed;
    case SplitCorrectionResult::corrected:
        return R::corrected;
    case SplitCorrectionResult::failed:
        return R::failed;
    case SplitCorrectionResult::noBackup:
        return R::noBackup;
    case SplitCorrectionResult::noMatch:
        return R::noMatch;
    case SplitCorrectionResult::notYet:
        return R::notYet;
    case SplitCorrectionResult::nothingToDo:
        return R::nothingToDo;
    case SplitCorrectionResult::onlyListed:
        return R::onlyListed;
    case SplitCorrectionResult::unreadable:
        return R::unreadable;
    }
    // A value outside the enumerators ends here and is reported as failed, never as a success.
    return R::failed;
}

document::CorrectionResult correctionOf(DataSourceCorrectionResult result)
{
    using R = document::CorrectionResult;
    switch (result) {
    case DataSourceCorrectionResult::closed:
        return R::closed;
    case DataSourceCorrectionResult::corrected:
        return R::corrected;
    case DataSourceCorrectionResult::failed:
        return R::failed;
    case DataSourceCorrectionResult::noBackup:
        return R::noBackup;
    case DataSourceCorrectionResult::nothingToDo:
        return R::nothingToDo;
    }
    return R::failed;
}

} // namespace

document::OpenTimeSteps legacyImportOpenSteps()
{
    // Stateless; one for the process.
    static PreMigrationStashCleanup preMigration;
    document::OpenTimeSteps steps;
    // The pointer stays good after the return because the object is static; a plain local would
    // leave it dangling.
    steps.preMigrationCleanup = &preMigration;
    steps.stashProbe = [](const QString &path) {
        // Without the key an encrypted file answers unknown: the open then
        // treats its scrub as due and takes the day's copy after it.
        switch (probeImportStash(path)) {
        case StashFileProbe::due:
            return document::StashProbe::due;
        case StashFileProbe::notDue:
            return document::StashProbe::notDue;
        case StashFileProbe::unknown:
            return document::StashProbe::unknown;
        }
        return document::StashProbe::unknown;
    };
    steps.stashScrub = [](db::AppDatabase &database) {
        ImportStashScrub scrub(database);
        // Only the failed result counts as a failure. The text is read from the same scrub after
        // run(), and no text becomes an empty string.
        const bool failed = scrub.run() == StashScrubResult::failed;
        return document::StashScrubOutcome {
            .failed = failed, .failureText = scrub.cleanup().failure().value_or(QString())};
    };
    steps.takePreMigrationCleanupFailures = [] { return tl::takePreMigrationCleanupFailures(); };
    steps.splitSignCorrection = [](db::AppDatabase &database, const std::function<bool()> &backup) {
        SplitSignCorrection correction(database, backup);
        // run() comes before failure() is read, and both use the same object, so the text belongs
        // to this run.
        const SplitCorrectionResult result = correction.run();
        return document::CorrectionOutcome {.result = correctionOf(result), .failureText = correction.failure()};
    };
    steps.dataSourceCorrection = [](db::AppDatabase &database, const std::function<bool()> &backup) {
        DataSourceCorrection correction(database, backup);
        const DataSourceCorrectionResult result = correction.run();
        return document::CorrectionOutcome {.result = correctionOf(result), .failureText = correction.failure()};
    };
    return steps;
}

} // namespace tl
