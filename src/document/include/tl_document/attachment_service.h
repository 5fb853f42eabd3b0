#pragma once

#include "tl_core/async/serial_queue.h"
#include "tl_core/failure.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QString>

#include <functional>
#include <optional>

namespace tl {
class Clock;
}

namespace tl::document {

// One chain of copy-ins per attachments folder, shared by every service
// object of the process so that two copy-ins never pick the same name.
using AttachmentCopyQueue = SerialQueue<QString>;

// A stored attachment name that would reach outside the attachments folder.
class AttachmentNameFailure : public Failure {
public:
    // The detail, for the log, is the refused name.
    explicit AttachmentNameFailure(const QString &storedName);
};

// Where the files attached to a document's transactions lie: the
// "attachments" folder beside the document file, shared by every document in
// that folder. The one place that turns a stored name into a path. A plain
// value; made afresh wherever needed.
class AttachmentService {
public:
    explicit AttachmentService(QString documentPath);

    [[nodiscard]] const QString &documentPath() const noexcept { return m_documentPath; }
    // The attachments folder; not created here.
    [[nodiscard]] QDir directory() const;
    // The full path of a stored name. Stored names come from other devices
    // too: AttachmentNameFailure for one that is not a bare file name inside
    // the folder.
    [[nodiscard]] QString absolutePath(const QString &storedName) const;
    // A non-empty bare file name (not "." or "..", no slash, backslash or
    // NUL, not absolute) that stays within the folder.
    [[nodiscard]] bool isSafeStoredPath(const QString &storedName) const;
    // By the lower-cased extension; empty when unknown.
    [[nodiscard]] static QString guessMimeType(const QString &fileNameOrPath);

    // --- the files of the folder ------------------------------------------------
    // Copies the file into the folder (made when missing) under its own name,
    // or "name (1).ext", "name (2).ext"... when that is taken; the name to
    // store in the attachment row. Copy-ins into one folder run one after
    // another through `copies`.
    // The name is entered in this document's list of unsaved copies
    // (unsavedCopies) before the file appears under it.
    [[nodiscard]] QCoro::Task<QString> copyIn(AttachmentCopyQueue &copies, QString sourcePath) const;
    // Copies in that no committed attachment row may name yet, oldest first:
    // the folder is shared with the other documents beside this one, so only
    // the names listed here are ever swept as left by a save that never ended.
    [[nodiscard]] QStringList unsavedCopies() const;
    // The names leave the list: their rows are committed, or the copies gone.
    void settleCopies(const QStringList &storedNames) const;
    // Deletes each listed copy that `named` says no row names, with what its
    // copy left half-written, and empties the list. Only while no save of
    // this document runs (its open). File-system failures pass on.
    void sweepUnsavedCopies(const std::function<bool(const QString &)> &named) const;
    // Only a safe stored name of an existing file; otherwise nothing.
    void deleteFile(const QString &storedName) const;
    // Callers test the name with isSafeStoredPath first.
    [[nodiscard]] std::optional<qint64> storedLength(const QString &storedName) const;

    // Files that came from other devices: ".synced" in the folder, one folder
    // per blob (ids of 1 to 128 letters, digits, "_" or "-").
    [[nodiscard]] QString syncedFolder() const;
    [[nodiscard]] std::optional<QString> syncedDirectory(const QString &blobId) const;
    // A finished download of the blob with that length; never a part file.
    [[nodiscard]] std::optional<QString> syncedFileFor(const QString &blobId, qint64 expectedLength) const;
    // Where a download of the blob goes, under the row's recorded file name
    // made plain; always inside the blob's folder.
    [[nodiscard]] std::optional<QString> syncedTargetFor(
        const QString &blobId, const QString &recordedName) const;
    // 1 to 200 characters, no control or reserved characters, not ending in
    // a dot or a space, and no device name of Windows.
    [[nodiscard]] static bool isPlainFileName(const QString &name);
    // Writes to a part file beside the path, flushes it to the disk and
    // renames it; a failure leaves no part file. std::invalid_argument for a
    // path outside the synced folder.
    void writeSyncedAtomic(const QString &path, const QByteArray &bytes, const Clock &clock) const;
    // Deletes part files last written more than 600 s ago. Never fails.
    void sweepPartFiles(const Clock &clock) const noexcept;

private:
    QString m_documentPath;
};

} // namespace tl::document
