/*
 * Shows a transaction's attachments as rows, stored ones first and newly chosen ones after them,
 * with a button to attach more. The owner passes the whole state to present(), which rebuilds the
 * rows if it differs from the last one. Clicks go back as signals, and the owner is expected to
 * call present() again with the new lists; only opening a pending file is handled here.
 */
#include "transaction_attachments_field.h"

#include "tl_design/icons.h"
#include "tl_design/theme.h"
#include "tl_design/widget_retire.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"
#include "tl_ui_transaction/transaction_parts.h"

#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace tl::ui {

TransactionAttachmentsField::TransactionAttachmentsField(
    std::function<std::optional<QString>(const QString &)> storedFile, QWidget *parent)
    : QWidget(parent)
    , m_storedFile(std::move(storedFile))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_list = new QWidget(this);
    m_list->setObjectName(QStringLiteral("transaction-attachments"));
    m_rows = new QVBoxLayout(m_list);
    m_rows->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_list);
    m_attach = new QPushButton(l10n(this).registerTxnAttachFile(), this);
    m_attach->setObjectName(QStringLiteral("transaction-attach"));
    m_attach->setProperty("buttonStyle", QStringLiteral("text"));
    // Keeps Enter elsewhere in the dialog from pressing this button as its default.
    m_attach->setAutoDefault(false);
    m_attach->setIcon(design::icon(design::IconName::add, QColor::fromRgba(design::schemeOf(this).primary)));
    connect(m_attach, &QPushButton::clicked, this, &TransactionAttachmentsField::attachRequested);
    column->addWidget(m_attach, 0, Qt::AlignLeft);
}

void TransactionAttachmentsField::present(
    const QString &folder, const QList<EditorAttachment> &stored, const QList<PendingAttachment> &pending)
{
    // A key for what is shown: folder "docs", stored ids 4 and 7 and one pending file give
    // "docs|s4|s7|p" and the file's path. The "s" and "p" keep the two kinds apart. Names are not
    // part of it, so a changed name alone rebuilds nothing.
    QString shape = folder;
    for (const EditorAttachment &a : stored)
        shape += QStringLiteral("|s%1").arg(a.id);
    for (const PendingAttachment &p : pending)
        shape += QStringLiteral("|p") + p.path;
    // Without a folder there is nowhere to attach to, so the button is off.
    m_attach->setEnabled(!folder.isEmpty());
    if (shape == m_shape)
        return;
    m_shape = shape;
    // A row's Remove is what brings us here: the old rows go once it returned.
    design::retireLayoutItems(m_rows);
    const AppLocalizations &t = l10n(this);
    for (const EditorAttachment &a : stored) {
        // Asked only when the rows are rebuilt. Without a path Open is disabled, but Remove still
        // works, so an entry whose file is gone can be taken off.
        const std::optional<QString> file = m_storedFile(a.storedPath);
        auto *row = new AttachmentRow(attachmentPicture(a.fileName, file, this), a.fileName, m_list);
        row->setObjectName(QStringLiteral("attachment-%1").arg(a.id));
        row->openButton()->setEnabled(file.has_value());
        // The attachment is captured by value: the row outlives this call, while the list belongs
        // to the caller.
        connect(row->openButton(), &QToolButton::clicked, this, [this, a] { Q_EMIT openStoredRequested(a); });
        connect(row->removeButton(), &QToolButton::clicked, this,
            [this, id = a.id] { Q_EMIT removeStoredRequested(id); });
        m_rows->addWidget(row);
    }
    for (const PendingAttachment &p : pending) {
        auto *row = new AttachmentRow(attachmentPicture(p.name, p.path, this), t.registerTxnAttachmentNew(p.name), m_list);
        row->setObjectName(QStringLiteral("attachment-pending"));
        // A pending file's path is already known, so it is opened right here instead of through a
        // signal as for the stored ones.
        connect(row->openButton(), &QToolButton::clicked, this, [this, p] { openAttachmentFile(this, p.path, p.name); });
        connect(row->removeButton(), &QToolButton::clicked, this, [this, p] { Q_EMIT removePendingRequested(p); });
        m_rows->addWidget(row);
    }
}

} // namespace tl::ui
