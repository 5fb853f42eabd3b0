/*
 * Keeps at most one undoable action, the latest pushed, and publishes it to subscribers. A change
 * of the open document drops it, and undoLast() takes it out, awaits it and reports a throw
 * through onFailure.
 */
#include "tl_state/undo_stack.h"

#include "tl_document/document_database.h"

namespace tl {

UndoStack::UndoStack(Cell<DocumentDatabase *> &database)
{
    m_documentChanged = database.subscribe([this] {
        m_pending.reset();
        publish(std::nullopt);
    });
}

void UndoStack::push(QString label, std::function<QCoro::Task<void>()> undo)
{
    // The rising serial tells apart two entries with the same label.
    m_pending = UndoEntry {std::move(label), std::move(undo), m_nextSerial++};
    publish(m_pending);
}

void UndoStack::clear()
{
    publish(std::nullopt);
}

std::optional<UndoEntry> UndoStack::consumeForUndo()
{
    auto entry = std::exchange(m_pending, std::nullopt);
    publish(std::nullopt);
    return entry;
}

QCoro::Task<void> UndoStack::undoLast(std::function<void()> onFailure)
{
    // Taken out before it runs, so a second undo meanwhile finds nothing.
    const auto entry = consumeForUndo();
    if (!entry || !entry->undo)
        co_return;
    bool failed = false;
    try {
        co_await entry->undo();
    } catch (...) {
        failed = true;
    }
    if (failed && onFailure)
        onFailure();
}

} // namespace tl
