#pragma once

#include "tl_core/failure.h"

#include <QDir>
#include <QString>

namespace tl::document {

// A stored attachment name that would reach outside the attachments folder.
class AttachmentNameFailure : public Failure {
public:
    explicit AttachmentNameFailure(QString storedName);
    // For the log: the refused name.
    [[nodiscard]] QString detail() const;

private:
    QString m_storedName;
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

private:
    QString m_documentPath;
};

} // namespace tl::document
