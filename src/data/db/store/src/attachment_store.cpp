/*
 * Records the attachments of transactions as rows that name a stored file, and keeps a settings
 * mark per attachment uid for those added here. Adding a row and setting its mark happen in one
 * transaction. Deleting only marks the row and leaves the file alone. The stored path must be a
 * bare file name, which is checked both when a row is added and when a path is read back.
 */
#include "tl_store/attachment_store.h"

#include "tl_core/ids/uid.h"
#include "tl_store/store_access.h"

#include <stdexcept>

namespace tl::db {

using namespace detail;

namespace {
const QString kAttachments = QStringLiteral("transaction_attachments");
const QString kBaseline = QStringLiteral("attachment.addedHere.baseline");

QList<TransactionAttachment> liveOf(AppDatabase &db, std::int64_t transactionId)
{
    return selectRows(db.tables().transactionAttachments(),
        QStringLiteral("WHERE transaction_id = ? AND deleted_at IS NULL ORDER BY added_at ASC, id ASC"),
        {Value(transactionId)});
}
} // namespace

QString attachmentAddedHereSettingKey(const QString &attachmentUid)
{
    return QStringLiteral("attachment.addedHere.") + attachmentUid;
}

// Accepts a single path component: "a.pdf" passes, while "sub/a.pdf", "sub\a.pdf", "C:a.pdf",
// "..", "." and an empty name do not. Both slash forms are refused on every platform, since a row
// may come from a different one.
bool isSafeStoredPath(QStringView storedPath)
{
    if (storedPath.isEmpty() || storedPath == u"." || storedPath == u"..")
        return false;
    for (QChar c : storedPath) {
        if (c == u'/' || c == u'\\' || c == u':' || c == QChar(0))
            return false;
    }
    return true;
}

std::int64_t AttachmentStore::addAttachment(
    const QString &fileName, const QString &mimeType, const QString &storedPath, std::int64_t transactionId)
{
    // Thrown before the transaction opens, so a refused path leaves neither a row nor a mark.
    if (!isSafeStoredPath(storedPath))
        throw std::invalid_argument("storedPath: must be a bare file name inside the attachments folder");
    return m_db.transaction([&] {
        const QString uid = newUid();
        const std::int64_t id
            = stamped(m_db, m_db.tables().transactionAttachments(), {}, [&](std::int64_t stamp) {
                  execute(m_db,
                      QStringLiteral(
                          "INSERT INTO transaction_attachments (transaction_id, file_name, mime_type, "
                          "stored_path, added_at, uid, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?)"),
                      {Value(transactionId), Value(fileName), Value(mimeType), Value(storedPath),
                          Value(timestampSeconds(m_db.now())), Value(uid), Value(stamp)});
                  return m_db.connection().lastInsertRowId();
              });
        markAttachmentAddedHere(uid);
        return id;
    });
}

void AttachmentStore::deleteAttachment(std::int64_t attachmentId)
{
    stamped(m_db, m_db.tables().transactionAttachments(), {.ids = {attachmentId}}, [&](std::int64_t stamp) {
        execute(m_db, QStringLiteral("UPDATE transaction_attachments SET deleted_at = ? WHERE id = ?"),
            {Value(stamp), Value(attachmentId)});
    });
}

QList<TransactionAttachment> AttachmentStore::attachmentsForTransaction(std::int64_t transactionId)
{
    return liveOf(m_db, transactionId);
}

// Gives nullopt both for an unknown id and for a stored path that fails the check. Rows marked
// deleted still give their path, because deleted_at is not part of the query.
std::optional<QString> AttachmentStore::attachmentStoredPath(std::int64_t attachmentId)
{
    Statement st
        = prepare(m_db, QStringLiteral("SELECT stored_path FROM transaction_attachments WHERE id = ?"),
            {Value(attachmentId)});
    if (!st.step())
        return std::nullopt;
    const QString path = st.columnText(0);
    if (!isSafeStoredPath(path))
        return std::nullopt;
    return path;
}

// The presence of the setting counts, not its value.
bool AttachmentStore::attachmentWasAddedHere(const std::optional<QString> &attachmentUid)
{
    if (!attachmentUid)
        return false;
    return m_db.getSetting(attachmentAddedHereSettingKey(*attachmentUid)).has_value();
}

void AttachmentStore::markAttachmentAddedHere(const QString &attachmentUid)
{
    m_db.setSetting(attachmentAddedHereSettingKey(attachmentUid), QStringLiteral("1"));
}

// Runs once per database: it marks the attachments that already exist, then sets the baseline key,
// and later calls stop at that key. Rows without a uid are left out because the mark is keyed by
// uid; rows with a blob_id are left out too.
void AttachmentStore::takeAttachmentAddedHereBaseline(const std::function<bool(const QString &)> &isSafe)
{
    m_db.transaction([&] {
        if (m_db.getSetting(kBaseline))
            return;
        QStringList uids;
        {
            Statement st = prepare(m_db,
                QStringLiteral(
                    "SELECT uid, stored_path FROM transaction_attachments WHERE deleted_at IS NULL AND "
                    "blob_id IS NULL AND uid IS NOT NULL ORDER BY id"));
            while (st.step()) {
                if (isSafe(st.columnText(1)))
                    uids.append(st.columnText(0));
            }
        }
        // Marks are written after the query's block has closed, so no read is open on the table
        // meanwhile.
        for (const QString &uid : std::as_const(uids))
            markAttachmentAddedHere(uid);
        m_db.setSetting(kBaseline, QStringLiteral("1"));
    });
}

} // namespace tl::db
