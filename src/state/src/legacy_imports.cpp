/*
 * Turns the text of an export into a plan and imports that plan into the open document. Parsing
 * needs no document; the emptiness check and the import run as calls on the open one.
 */
#include "tl_state/legacy_imports.h"

#include "tl_core/message_ids.h"
#include "tl_data_import/legacy_import_service.h"
#include "tl_document/document_database.h"
#include "tl_document/document_database_calls.h"
#include "tl_store/app_database.h"
#include "tl_store/store_failure.h"

namespace tl {

LegacyImports::LegacyImports(Cell<DocumentDatabase *> &database)
    : m_database(database)
{
}

DocumentDatabase &LegacyImports::open() const
{
    DocumentDatabase *db = m_database.value();
    // Thrown inside the coroutines below, so it reaches their callers through the awaited task.
    if (!db)
        throw db::StoreStateFailure(msg::storeDocumentClosed(), QStringLiteral("no document is open"));
    return *db;
}

ImportPlan LegacyImports::parseExport(const QString &text)
{
    return parseLegacyExport(text);
}

QCoro::Task<bool> LegacyImports::isEmptyDocument()
{
    auto task = open().run([](db::AppDatabase &d) { return ImportService(d).isEmptyDocument(); });
    co_return co_await task;
}

QCoro::Task<LegacyImportOutcome> LegacyImports::run(ImportPlan plan)
{
    // The plan is moved into the closure, so the work owns it.
    auto task = open().run([plan = std::move(plan)](db::AppDatabase &d) {
        const ImportResult result = ImportService(d).run(plan);
        return LegacyImportOutcome {result.success, result.message, result.report};
    });
    co_return co_await task;
}

} // namespace tl
