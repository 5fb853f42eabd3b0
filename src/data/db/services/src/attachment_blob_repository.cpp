/*
 * Maps the blob columns of transaction_attachments rows to and from BlobRef, and keeps a list of
 * attachment uids whose uploads wait as comma-joined text in one setting. Binary parts are stored
 * as Base64 text, and a row that names a blob but lacks its other parts is a failure on reading.
 * Holding and releasing uploads both read the list, change it in memory and write it back inside
 * one transaction, so that neither loses the other's change.
 */
#include "tl_data_services/attachment_blob_repository.h"

#include "tl_core/failure.h"
#include "tl_core/message_ids.h"
#include "tl_store/store_access.h"

namespace tl::db {

namespace {

const QString kWaiting = QStringLiteral("blob.attachmentUploadsAwaitingKey");

// Absent, empty and non-Base64 text all throw the same failure. Decoding aborts at the first bad
// character, so damaged text is reported instead of giving shortened or altered bytes.
QByteArray decoded(const std::optional<QString> &text)
{
    if (!text || text->isEmpty())
        throw FormatFailure(msg::syncAttachmentRecordDamaged());
    const auto result
        = QByteArray::fromBase64Encoding(text->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        throw FormatFailure(msg::syncAttachmentRecordDamaged());
    return result.decoded;
}

// An empty list clears the setting instead of storing empty text.
void writeWaiting(AppDatabase &db, const QStringList &uids)
{
    if (uids.isEmpty())
        db.clearSetting(kWaiting);
    else
        db.setSetting(kWaiting, uids.join(QLatin1Char(',')));
}

} // namespace

// None means that the row has no blob. Once a blob id is there, the length, wrap version, nonces
// and wrapped key must be there too, or the row counts as damaged; only the content type may be
// absent, and it then becomes an empty string.
std::optional<BlobRef> blobRefOf(const TransactionAttachment &row)
{
    if (!row.blobId || row.blobId->isEmpty())
        return std::nullopt;
    if (!row.blobContentLength || !row.blobWrapV)
        throw FormatFailure(msg::syncAttachmentRecordDamaged());
    return BlobRef {.blobId = *row.blobId,
        .contentLength = *row.blobContentLength,
        .contentType = row.blobContentType.value_or(QString()),
        .wrapV = *row.blobWrapV,
        .wrapNonce = decoded(row.blobWrapNonce),
        .wrappedKey = decoded(row.blobWrappedKey),
        .baseNonce = decoded(row.blobBaseNonce)};
}

void AttachmentBlobRepository::setAttachmentBlobRef(std::int64_t attachmentId, const BlobRef &ref)
{
    detail::stamped(
        m_db, m_db.tables().transactionAttachments(), {.ids = {attachmentId}}, [&](std::int64_t stamp) {
            // The stamp handed in by the surrounding write goes into updated_at in the same
            // statement as the blob columns, so the reference and its change time cannot part. The
            // Base64 text written here is what blobRefOf decodes.
            detail::execute(m_db,
                QStringLiteral(
                    "UPDATE transaction_attachments SET blob_id = ?, blob_content_length = ?, "
                    "blob_content_type = "
                    "?, blob_wrap_v = ?, blob_wrap_nonce = ?, blob_wrapped_key = ?, blob_base_nonce = ?, "
                    "updated_at = ? WHERE id = ?"),
                {ref.blobId, ref.contentLength, ref.contentType, ref.wrapV,
                    QString::fromLatin1(ref.wrapNonce.toBase64()),
                    QString::fromLatin1(ref.wrappedKey.toBase64()),
                    QString::fromLatin1(ref.baseNonce.toBase64()), stamp, attachmentId});
        });
}

bool AttachmentBlobRepository::setAttachmentBlobRefIfAbsent(std::int64_t attachmentId, const BlobRef &ref)
{
    // The check and the write share one transaction, so the row cannot gain a reference between
    // them.
    return m_db.transaction([&] {
        const QList<TransactionAttachment> rows = selectRows(
            m_db.tables().transactionAttachments(), QStringLiteral("WHERE id = ?"), {attachmentId});
        // An empty blob id counts as absent, as it does in blobRefOf. A row that is gone or
        // deleted gives false without a write.
        if (rows.isEmpty() || rows.first().deletedAt
            || (rows.first().blobId && !rows.first().blobId->isEmpty()))
            return false;
        setAttachmentBlobRef(attachmentId, ref);
        return true;
    });
}

QList<TransactionAttachment> AttachmentBlobRepository::attachmentsWithUids(const QSet<QString> &uids)
{
    QList<TransactionAttachment> out;
    const QList<QString> all(uids.begin(), uids.end());
    // Each uid takes one bound value, so the set is queried in chunks to keep a statement's number
    // of placeholders limited. The set has no order, so the rows come back in none that a caller
    // can rely on.
    for (qsizetype i = 0; i < all.size(); i += detail::kChunkSize) {
        const QList<QString> chunk = all.mid(i, detail::kChunkSize);
        QList<Value> args;
        for (const QString &uid : chunk)
            args.append(uid);
        out.append(selectRows(m_db.tables().transactionAttachments(),
            QStringLiteral("WHERE uid IN (%1) AND deleted_at IS NULL")
                .arg(detail::placeholders(chunk.size())),
            args));
    }
    return out;
}

QStringList AttachmentBlobRepository::attachmentUidsOfIds(const QList<std::int64_t> &ids)
{
    QStringList out;
    for (const QList<std::int64_t> &chunk : detail::chunksOf(ids)) {
        // Ids without a row, or whose row has no uid, drop out. The result can be shorter than the
        // ids and must not be matched to them by position.
        Statement st = detail::prepare(m_db,
            QStringLiteral("SELECT uid FROM transaction_attachments WHERE id IN (%1) AND uid IS NOT NULL")
                .arg(detail::placeholders(chunk.size())),
            detail::idValues(chunk));
        while (st.step())
            out.append(st.columnText(0));
    }
    return out;
}

QStringList AttachmentBlobRepository::attachmentUploadsAwaitingKey()
{
    const std::optional<QString> text = m_db.getSetting(kWaiting);
    if (!text || text->isEmpty())
        return {};
    QStringList out;
    // Empty parts and repeats are dropped and the first place is kept: "a,,b,a" gives a, b.
    for (const QString &uid : text->split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        if (!out.contains(uid))
            out.append(uid);
    }
    return out;
}

void AttachmentBlobRepository::holdAttachmentUploadsForKey(const QStringList &uids)
{
    m_db.transaction([&] {
        QStringList waiting = attachmentUploadsAwaitingKey();
        for (const QString &uid : uids) {
            if (!waiting.contains(uid))
                waiting.append(uid);
        }
        // When nothing was waiting and no uids were given, the setting is left untouched.
        if (!waiting.isEmpty())
            writeWaiting(m_db, waiting);
    });
}

void AttachmentBlobRepository::releaseAttachmentUploads(const QStringList &uids)
{
    m_db.transaction([&] {
        QStringList waiting = attachmentUploadsAwaitingKey();
        for (const QString &uid : uids)
            waiting.removeAll(uid);
        // Releasing the last uid passes an empty list, which removes the setting. Uids that were
        // not waiting change nothing in the list.
        writeWaiting(m_db, waiting);
    });
}

} // namespace tl::db
