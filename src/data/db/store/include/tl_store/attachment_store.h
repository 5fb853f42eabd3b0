#pragma once

#include "tl_schema/rows.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <functional>
#include <optional>

namespace tl::db {

class AppDatabase;

// "attachment.addedHere." followed by the uid: present while this device
// holds the attachment's own file.
[[nodiscard]] QString attachmentAddedHereSettingKey(const QString &attachmentUid);

// True only for a bare file name that stays inside the attachments folder:
// not empty, not "." or "..", without a slash, backslash, colon (drive
// letters, streams) or NUL. Stored paths arrive from other devices, so
// every use of one goes through this test.
[[nodiscard]] bool isSafeStoredPath(QStringView storedPath);

// Attachment rows of transactions and the markers of the attachments whose
// file was put into the attachments folder on this device. The files
// themselves belong to the attachment service. On the database's thread.
class AttachmentStore {
public:
    explicit AttachmentStore(AppDatabase &db)
        : m_db(db)
    {
    }

    // The row for a file already copied into the folder, with its marker.
    // std::invalid_argument for a stored path that fails isSafeStoredPath.
    std::int64_t addAttachment(const QString &fileName, const QString &mimeType, const QString &storedPath,
        std::int64_t transactionId);
    // To the trash; the file stays.
    void deleteAttachment(std::int64_t attachmentId);
    // Live attachments of the transaction, oldest first.
    [[nodiscard]] QList<TransactionAttachment> attachmentsForTransaction(std::int64_t transactionId);
    // Of a row live or in the trash; none without a row, and none for a
    // stored path that would lead outside the attachments folder.
    [[nodiscard]] std::optional<QString> attachmentStoredPath(std::int64_t attachmentId);
    [[nodiscard]] bool attachmentWasAddedHere(const std::optional<QString> &attachmentUid);
    void markAttachmentAddedHere(const QString &attachmentUid);
    // Once per document: marks the live, never uploaded attachments whose
    // stored path passes the test, as files that exist only here.
    void takeAttachmentAddedHereBaseline(const std::function<bool(const QString &)> &isSafe
        = [](const QString &path) { return isSafeStoredPath(path); });

private:
    AppDatabase &m_db;
};

} // namespace tl::db
