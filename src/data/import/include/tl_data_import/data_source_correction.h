#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace tl::db {
class AppDatabase;
}

namespace tl {

inline constexpr char kDataSourceMarkerKey[] = "data_source_correction_v1";
inline constexpr char kDataSourceReportKey[] = "data_source_correction_report_v1";

enum class DataSourceCorrectionResult { closed, corrected, failed, noBackup, nothingToDo };

// Securities imported with the older product's name of their quote source
// ("Yahoo Finance", "Alpha Vantage", "FinnHub") get the matching provider
// id, once per document, after a backup, with a report for the doctor. On
// the document's database thread, after the kept payload's clean-up.
class DataSourceCorrection {
public:
    // `backup` answers whether a backup of the document was made.
    DataSourceCorrection(db::AppDatabase &db, std::function<bool()> backup);

    // Never throws: an error answers `failed` with the stage and the error's
    // type in failure(); a failure while applying writes nothing.
    DataSourceCorrectionResult run();
    [[nodiscard]] const std::optional<QString> &failure() const noexcept { return m_failure; }

private:
    db::AppDatabase &m_db;
    std::function<bool()> m_backup;
    std::optional<QString> m_failure;
};

} // namespace tl
