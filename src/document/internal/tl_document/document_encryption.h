#pragma once

#include "tl_store/document_key.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace tl::db {
class AppDatabase;
}

namespace tl::document {

class DocumentSession;

// The setting that holds the id of an encrypted document's key container, in
// hex form.
inline constexpr auto cryptoDocumentIdSetting = "crypto.documentId";

// Two lower-case hex digits per byte.
[[nodiscard]] QString hexOf(QByteArrayView bytes);
// Each pair of hex digits (either case) gives a byte; an odd last digit is
// ignored. FormatFailure for a pair that is not hex.
[[nodiscard]] QByteArray unhex(const QString &text);

// A document file that a joined synced document is about to replace. Holds a
// private copy of that file's key (none for a plain file), wiped by
// dispose() or when the object goes; the holder disposes it on every path.
struct ReplacedDocumentFile {
    std::optional<QString> path; // none: the home document
    std::optional<db::DocumentKey> documentKey;
    QString documentUid;

    void dispose() noexcept
    {
        if (documentKey)
            documentKey->wipe();
        documentKey.reset();
    }
};

// What the protection hook needs of sign-in, device enrolment and sync. The
// calls run on the UI thread; a failure is only logged by the caller.
class DocumentProtection {
public:
    virtual ~DocumentProtection() = default;
    // The signed-in user; none while signed out.
    [[nodiscard]] virtual std::optional<QString> currentUserUid() = 0;
    // This device's enrolment id, once known.
    [[nodiscard]] virtual QCoro::Task<QString> enrollmentDeviceId() = 0;
    // Marks the document protected from this device when it has a path, a
    // key container, a local sync document uid and a matching binding;
    // false otherwise.
    [[nodiscard]] virtual QCoro::Task<bool> reconcile(QString userUid,
        std::shared_ptr<DocumentSession> session, QString deviceId, std::optional<QString> path)
        = 0;
};

// The file's side of the sync binding, cleared when a joined document
// replaces the file. Runs on the thread that owns the database.
class DocumentSyncBinding {
public:
    virtual ~DocumentSyncBinding() = default;
    // Deletes the local sync document uid and the uid key settings that go
    // with it.
    virtual void clearLocalDocumentUid(db::AppDatabase &database);
    // Deletes the file-side binding nonce of the uid.
    virtual void clearFileSide(db::AppDatabase &database, const QString &documentUid);
};

// The local sync document uid, or none.
[[nodiscard]] std::optional<QString> readLocalDocumentUid(db::AppDatabase &database);

} // namespace tl::document
