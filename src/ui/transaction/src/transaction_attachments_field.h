#pragma once

#include "tl_state/transaction_editor.h"

#include <QWidget>

#include <functional>
#include <optional>

class QPushButton;
class QVBoxLayout;

namespace tl::ui {

// The dialog's Attachments field: the stored attachments not marked for
// removal, the files chosen since, each with Open and Remove, and "Attach
// file". It only reports what the user wants; nothing is written before the
// save. Rows are made again only when the list changes, after the signal
// that changed it has returned. UI thread.
class TransactionAttachmentsField final : public QWidget {
    Q_OBJECT
public:
    // `storedFile` gives a stored attachment's checked full path, none when unsafe or missing.
    explicit TransactionAttachmentsField(
        std::function<std::optional<QString>(const QString &storedPath)> storedFile, QWidget *parent = nullptr);

    void present(const QString &folder, const QList<EditorAttachment> &stored, const QList<PendingAttachment> &pending);
    [[nodiscard]] QWidget *list() const noexcept { return m_list; }
    [[nodiscard]] QPushButton *attachButton() const noexcept { return m_attach; }

Q_SIGNALS:
    void attachRequested();
    void openStoredRequested(const tl::EditorAttachment &attachment);
    void removeStoredRequested(std::int64_t attachmentId);
    void removePendingRequested(const tl::PendingAttachment &attachment);

private:
    std::function<std::optional<QString>(const QString &)> m_storedFile;
    QString m_shape;
    QWidget *m_list = nullptr;
    QVBoxLayout *m_rows = nullptr;
    QPushButton *m_attach = nullptr;
};

} // namespace tl::ui
