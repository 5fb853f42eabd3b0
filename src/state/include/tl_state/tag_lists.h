#pragma once

// The tags of the open document.
// Owned by whoever reads the lists (a page, a dialog, a test), on the UI
// thread; no signals: its reads are cells (DocumentReads), loading while no
// document is open, and it outlives the handles it gave. Every write is one
// store transaction; with no document open a write fails with the
// closed-document failure.

#include "tl_state/document_reads.h"
#include "tl_state/entity_items.h"

#include <QCoro/QCoroTask>

#include <cstdint>
#include <optional>

namespace tl {

class DocumentDatabase;

class TagLists {
public:
    explicit TagLists(Cell<DocumentDatabase *> &database);
    ~TagLists();
    TagLists(const TagLists &) = delete;
    TagLists &operator=(const TagLists &) = delete;

    [[nodiscard]] DocumentRead<QList<TagItem>>::Handle tags() { return m_tags.get(); }
    QCoro::Task<void> addTag(QString name, std::uint32_t color);
    QCoro::Task<void> updateTag(std::int64_t id, QString name, std::uint32_t color);
    QCoro::Task<void> deleteTag(std::int64_t id);

private:
    [[nodiscard]] DocumentDatabase &open() const;

    Cell<DocumentDatabase *> &m_database;
    DocumentRead<QList<TagItem>> m_tags;
};

} // namespace tl
