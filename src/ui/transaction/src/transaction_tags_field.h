#pragma once

#include "tl_state/transaction_editor.h"

#include <QSet>
#include <QWidget>

class QToolButton;

namespace tl::ui {

// The dialog's Tags field: a chip per tag of the document, ticked when the
// transaction carries it, then "New tag". It only reports what the user
// wants; the dialog keeps the selection. Chips are made again only when the
// tags themselves change, never from a chip's own signal. UI thread.
class TransactionTagsField final : public QWidget {
    Q_OBJECT
public:
    explicit TransactionTagsField(QWidget *parent = nullptr);

    // Shows these tags with this selection.
    void present(const QList<EditorTag> &tags, const QSet<std::int64_t> &selected);
    [[nodiscard]] QToolButton *chip(std::int64_t tagId) const;
    [[nodiscard]] QToolButton *newTagButton() const noexcept { return m_create; }

Q_SIGNALS:
    // The whole new selection, after a chip was ticked or unticked.
    void selectionChanged(const QSet<std::int64_t> &selected);
    void newTagRequested();

private:
    QList<EditorTag> m_tags;
    QSet<std::int64_t> m_selected;
    QList<QToolButton *> m_chips;
    QToolButton *m_create = nullptr;
};

} // namespace tl::ui
