/*
 * Exposes the open database and document of a session source as cells, along with an undo cell set
 * and an instance id that is created the first time a document is asked for it. Without a source
 * the database is null and the document a default one.
 */
#include "tl_state/areas/document_cells.h"

#include "tl_core/ids/uid.h"
#include "tl_document/document_database.h"
#include "tl_document/document_database_calls.h"
#include "tl_store/app_database.h"

namespace tl {
namespace {

QCoro::Task<QString> instanceIdOf(DocumentDatabase *database)
{
    static const QString key = QStringLiteral("app.instance_id");
    auto task = database->run([](db::AppDatabase &db) {
        // Reading and creating happen in one database job. An empty stored id counts as missing
        // and is replaced.
        const auto stored = db.getSetting(key);
        if (stored && !stored->isEmpty())
            return *stored;
        const QString id = newUid();
        db.setSetting(key, id);
        return id;
    });
    co_return co_await task;
}

} // namespace

DocumentCells::DocumentCells(DocumentSessionSource *sessions)
    : m_database(
        [sessions]() -> DocumentDatabase * { return sessions ? sessions->openDatabase().value() : nullptr; })
    , m_openDocument([sessions]() -> ShownDocument {
        return sessions ? sessions->openDocument().value() : ShownDocument {};
    })
    , m_appInstanceId([this] { return m_database.value(); }, instanceIdOf)
    , m_undo(m_database)
{
}

} // namespace tl
