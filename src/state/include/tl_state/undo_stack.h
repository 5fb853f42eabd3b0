#pragma once

#include "tl_core/async/cells.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tl {

class DocumentDatabase;

// The last destructive action, undoable once: the sentence that reports what
// was done (from the message table) and the action that puts it back.
struct UndoEntry {
    QString singleUndoLabel;
    std::function<QCoro::Task<void>()> undo;
    // Each push makes a new entry; equal only to itself.
    int serial = 0;

    friend bool operator==(const UndoEntry &a, const UndoEntry &b) { return a.serial == b.serial; }
};

// The one pending undo entry of the application. The observable value is the
// entry being announced; the pending entry is what the next undo runs. A push
// replaces both; clear() ends the announcement and keeps the pending entry;
// the entry is dropped when another document becomes the open one, so an undo
// never runs against a document other than its own.
class UndoStack final : public Cell<std::optional<UndoEntry>> {
public:
    explicit UndoStack(Cell<DocumentDatabase *> &database);

    void push(QString label, std::function<QCoro::Task<void>()> undo);
    void clear();
    [[nodiscard]] std::optional<UndoEntry> consumeForUndo();
    // Runs the pending entry once; a failing undo calls onFailure and returns
    // normally. Nothing pending: nothing happens, onFailure is not called.
    QCoro::Task<void> undoLast(std::function<void()> onFailure);
    [[nodiscard]] bool hasPending() const noexcept { return m_pending.has_value(); }

private:
    std::optional<UndoEntry> m_pending;
    int m_nextSerial = 1;
    CellWatch m_documentChanged;
};

} // namespace tl
