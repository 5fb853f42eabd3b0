#pragma once

#include "tl_schema/rows.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace tl::db {

class AppDatabase;

// Where an attachment's encrypted copy lies in object storage and the key
// material that opens it.
struct BlobRef {
    QString blobId;
    std::int64_t contentLength = 0;
    QString contentType;
    std::int64_t wrapV = 0;
    QByteArray wrapNonce;
    QByteArray wrappedKey;
    QByteArray baseNonce;
    friend bool operator==(const BlobRef &, const BlobRef &) = default;
};

// The row's reference; none without a blob id. FormatFailure for a row whose
// blob id is set while another required column is empty or not Base64.
[[nodiscard]] std::optional<BlobRef> blobRefOf(const TransactionAttachment &row);

// The blob columns of attachment rows and the attachments whose upload waits
// for the document key. On the database's thread.
class AttachmentBlobRepository {
public:
    explicit AttachmentBlobRepository(AppDatabase &db)
        : m_db(db)
    {
    }

    void setAttachmentBlobRef(std::int64_t attachmentId, const BlobRef &ref);
    // The first recorded reference wins: false for a row that is gone, in the
    // trash or already uploaded.
    bool setAttachmentBlobRefIfAbsent(std::int64_t attachmentId, const BlobRef &ref);
    [[nodiscard]] QList<TransactionAttachment> attachmentsWithUids(const QSet<QString> &uids);
    [[nodiscard]] QStringList attachmentUidsOfIds(const QList<std::int64_t> &ids);

    // The waiting set is read, changed and written in one transaction, so
    // two interleaved calls never drop each other's uids.
    void holdAttachmentUploadsForKey(const QStringList &uids);
    void releaseAttachmentUploads(const QStringList &uids);
    // In the order first held.
    [[nodiscard]] QStringList attachmentUploadsAwaitingKey();

private:
    AppDatabase &m_db;
};

} // namespace tl::db
