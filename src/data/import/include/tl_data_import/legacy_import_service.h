#pragma once

#include "tl_core/message.h"
#include "tl_models/legacy_import/import_plan.h"
#include "tl_models/legacy_import/import_report.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringView>

#include <optional>

namespace tl::db {
class AppDatabase;
}

namespace tl {

// Document settings a legacy import leaves behind.
inline constexpr char kLegacyPayloadKey[] = "legacy_import_payload_v1";
inline constexpr char kLegacyReaderVersionKey[] = "legacy_import_reader_v";
inline constexpr char kLegacyReportKey[] = "legacy_import_report_v1";

// What an import answered: written, or refused with the sentence why.
struct ImportResult {
    bool success = false;
    std::optional<Message> message = std::nullopt; // on refusal
    std::optional<ImportReport> report = std::nullopt; // on success
};

// An export file's text as a plan: XML when it begins with "<" after white
// space, else JSON; the whole text is the plan's raw payload. The readers'
// FormatFailure passes through.
[[nodiscard]] ImportPlan parseLegacyExport(const QString &text);

// Writes an import plan into an empty document, all in one transaction of
// the document, with the kept payload and the report in its settings. On
// the document's database thread; one run at a time.
class ImportService {
public:
    explicit ImportService(db::AppDatabase &db)
        : m_db(db)
    {
    }

    // No account row at all, the trash included.
    [[nodiscard]] bool isEmptyDocument();
    // A document with an account is refused and nothing is written; a
    // failure while writing rolls everything back and is thrown.
    ImportResult run(const ImportPlan &plan);

private:
    // The plan's uid, unless this run already wrote it into the table.
    std::optional<QString> uidFor(const std::optional<QString> &uid, const QString &table);

    db::AppDatabase &m_db;
    QHash<QString, QSet<QString>> m_uidsWritten;
};

} // namespace tl
