#pragma once

#include "tl_core/async/cells.h"
#include "tl_core/message.h"
#include "tl_models/legacy_import/import_plan.h"
#include "tl_models/legacy_import/import_report.h"

#include <QCoro/QCoroTask>

#include <optional>

namespace tl {

class DocumentDatabase;

// What a legacy import answered: written with its report, or refused with
// the sentence why.
struct LegacyImportOutcome {
    bool success = false;
    std::optional<Message> message = std::nullopt;
    std::optional<ImportReport> report = std::nullopt;
};

// The legacy import of the open document, from the UI thread: each call runs
// the import service on the document's thread; the import is one transaction.
// With no document open a call fails with the closed-document failure.
// Tests override the calls.
class LegacyImports {
public:
    explicit LegacyImports(Cell<DocumentDatabase *> &database);
    virtual ~LegacyImports() = default;
    LegacyImports(const LegacyImports &) = delete;
    LegacyImports &operator=(const LegacyImports &) = delete;

    // An export file's text as a plan (XML or JSON); FormatFailure when it is neither.
    [[nodiscard]] static ImportPlan parseExport(const QString &text);

    // No account row at all, the trash included.
    [[nodiscard]] virtual QCoro::Task<bool> isEmptyDocument();
    [[nodiscard]] virtual QCoro::Task<LegacyImportOutcome> run(ImportPlan plan);

private:
    [[nodiscard]] DocumentDatabase &open() const;

    Cell<DocumentDatabase *> &m_database;
};

} // namespace tl
