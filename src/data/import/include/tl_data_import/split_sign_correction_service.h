#pragma once

#include "tl_data_import/split_sign_correction.h"

#include <QString>

#include <functional>
#include <optional>

namespace tl::db {
class AppDatabase;
}

namespace tl {

inline constexpr char kSplitSignMarkerKey[] = "split_sign_correction_v1";
inline constexpr char kSplitSignReportKey[] = "split_sign_correction_report_v1";

// The split sign correction of one open document, once: the category lines
// that the kept export shows negative get their sign back when that makes
// the lines add up, after a backup, with a report for the doctor. What it
// cannot settle stays as it is and is listed. On the document's database
// thread, after the kept payload's clean-up.
class SplitSignCorrection {
public:
    // `backup` answers whether a backup of the document was made.
    SplitSignCorrection(db::AppDatabase &db, std::function<bool()> backup);

    // Never throws: an error answers `failed` with the step and the error's
    // type in failure(). Nothing is written unless the last step completes.
    SplitCorrectionResult run();
    [[nodiscard]] const std::optional<QString> &failure() const noexcept { return m_failure; }

private:
    db::AppDatabase &m_db;
    std::function<bool()> m_backup;
    std::optional<QString> m_failure;
};

// The transactions of the document that have split lines, as stored, with
// whether each is in the trash.
struct StoredSplitRow {
    StoredSplit split;
    bool inTrash = false;
};
[[nodiscard]] QList<StoredSplitRow> readStoredSplits(db::AppDatabase &db);

} // namespace tl
