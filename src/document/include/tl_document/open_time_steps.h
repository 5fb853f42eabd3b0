#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace tl::db {
class AppDatabase;
class ImportStashCleanup;
} // namespace tl::db

namespace tl::document {

// Whether the stashed payload of a legacy import still waits for its scrub.
enum class StashProbe { due, notDue, unknown };

struct StashScrubOutcome {
    bool failed = false;
    // Where the scrub failed, for the log; never document text.
    QString failureText = {};
};

// How a one-time import correction ended; only failed and noBackup are told.
// The last four come from the split sign correction alone.
enum class CorrectionResult { nothingToDo, corrected, closed, noBackup, failed, noMatch, notYet, onlyListed, unreadable };

struct CorrectionOutcome {
    CorrectionResult result = CorrectionResult::nothingToDo;
    std::optional<QString> failureText = std::nullopt;
};

[[nodiscard]] QString correctionResultName(CorrectionResult result);

// The legacy import's steps that every open runs. Left as they are they do
// nothing (nothing is due, nothing to correct); the application puts the
// import's own in their place, tests their fakes.
struct OpenTimeSteps {
    // The clean-up of a closed file before its pre-migration copy; none:
    // no clean-up. Must outlive the manager.
    db::ImportStashCleanup *preMigrationCleanup = nullptr;
    // On the caller's thread, on the closed file.
    std::function<StashProbe(const QString &path)> stashProbe
        = [](const QString &) { return StashProbe::notDue; };
    // On the database thread.
    std::function<StashScrubOutcome(db::AppDatabase &)> stashScrub
        = [](db::AppDatabase &) { return StashScrubOutcome {}; };
    // The failures the scrub before a pre-migration backup recorded; taking
    // them empties the list.
    std::function<QStringList()> takePreMigrationCleanupFailures = [] { return QStringList(); };
    // On the database thread; `backup` takes the correction's backup and
    // answers whether one was made.
    using Correction
        = std::function<CorrectionOutcome(db::AppDatabase &, const std::function<bool()> &backup)>;
    Correction splitSignCorrection
        = [](db::AppDatabase &, const std::function<bool()> &) { return CorrectionOutcome {}; };
    Correction dataSourceCorrection
        = [](db::AppDatabase &, const std::function<bool()> &) { return CorrectionOutcome {}; };
};

} // namespace tl::document
