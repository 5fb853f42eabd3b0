#pragma once

#include "tl_core/async/cells.h"
#include "tl_document/shown_document.h"
#include "tl_state/bank_catalog_cell.h"
#include "tl_state/undo_stack.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace tl {

class DocumentDatabase;
class DocumentSessionSource;

// The open document: its database, what the window shows of it, the launch
// covers, its instance id and its undo history.
class DocumentCells {
public:
    // sessions: the document manager's open document; null: none is open.
    explicit DocumentCells(DocumentSessionSource *sessions);
    DocumentCells(const DocumentCells &) = delete;
    DocumentCells &operator=(const DocumentCells &) = delete;

    // The open document's database; null while none is open.
    [[nodiscard]] Cell<DocumentDatabase *> &database() { return m_database; }
    // Its name and path, and whether the welcome page stands in for it.
    [[nodiscard]] Cell<ShownDocument> &openDocument() { return m_openDocument; }
    // The two launch covers: while either is up the root shows the launch
    // placeholder in place of the shell.
    [[nodiscard]] SettableCell<bool> &launchCover() { return m_launchCover; }
    [[nodiscard]] SettableCell<bool> &launchFileCover() { return m_launchFileCover; }
    // The open document's "app.instance_id", made and stored when missing or empty.
    [[nodiscard]] AsyncCell<QString, DocumentDatabase *> &appInstanceId() { return m_appInstanceId; }
    [[nodiscard]] UndoStack &undo() { return m_undo; }
    // When the open document's newest local backup was taken; none while
    // there is none or the folder cannot be read. The application keeps it.
    [[nodiscard]] SettableCell<std::optional<QDateTime>> &lastBackupTime() { return m_lastBackupTime; }
    // The catalogue of known banks the application ships.
    [[nodiscard]] Cell<const db::CatalogSource *> &catalogSource() { return m_catalogSource; }

private:
    ValueCell<DocumentDatabase *> m_database;
    ValueCell<ShownDocument> m_openDocument;
    SettableCell<bool> m_launchCover {false};
    SettableCell<bool> m_launchFileCover {false};
    AsyncCell<QString, DocumentDatabase *> m_appInstanceId;
    UndoStack m_undo;
    SettableCell<std::optional<QDateTime>> m_lastBackupTime {std::nullopt};
    BankCatalogCell m_catalogSource;
};

} // namespace tl
