#pragma once

#include "tl_core/failure.h"
#include "tl_document/document_commands.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <exception>
#include <memory>

namespace tl::document {

class DocumentManager;

// The file does not exist and the caller did not allow a missing file.
class DocumentMissingFailure : public Failure {
public:
    explicit DocumentMissingFailure(QString path);
    [[nodiscard]] const QString &path() const noexcept { return m_path; }

private:
    QString m_path;
};

// The file has a key container and no key was given.
class DocumentRequiresPasswordFailure : public Failure {
public:
    explicit DocumentRequiresPasswordFailure(QString path);
    [[nodiscard]] const QString &path() const noexcept { return m_path; }

private:
    QString m_path;
};

// The opened database failed its quick check.
class DocumentCorruptFailure : public Failure {
public:
    explicit DocumentCorruptFailure(QString path);
    [[nodiscard]] const QString &path() const noexcept { return m_path; }

private:
    QString m_path;
};

// The file is no database of ours: it reads as encrypted with no key
// container beside it, or as something else altogether. Told from its
// bytes before any database touches it.
class DocumentUnreadableFailure : public Failure {
public:
    enum class Kind { looksEncrypted, notADocument };
    DocumentUnreadableFailure(QString path, Kind kind);
    [[nodiscard]] Kind kind() const noexcept { return m_kind; }

private:
    Kind m_kind;
};

// Throws DocumentUnreadableFailure for a file that is neither empty nor an
// SQLite database. A file it cannot read is left to the open to report.
void refuseUnreadableDocumentFile(const QString &path);

class DocumentSession;

// Deletes the attachment copies of saves that never committed, as the
// document's list of unsaved copies names them; the copies a committed row
// names stay. Never fails: the list stays for the next open.
QCoro::Task<void> sweepUnsavedAttachmentCopies(std::shared_ptr<DocumentSession> session, QString path);

// What the user was doing when an open failed, for its sentence.
enum class OpenAction { open, create, saveCopy, finishRecovery };

// The message for a failure of the open, create and copy paths.
[[nodiscard]] Message describeOpenFailureMessage(const std::exception_ptr &error, OpenAction action);

// The path unchanged when its last part has an extension, else with ".tldb".
[[nodiscard]] QString ensureTldbExtension(const QString &path);

// The open command: asks for the password of an encrypted file instead of
// opening it, hands a lock that could not be checked to its prompt, and
// turns every other failure into a message. Never fails.
QCoro::Task<void> openExistingDocument(DocumentManager &manager, QString path, OpenReactions reactions);

// The open command of one manager, for the launch hand-offs.
class ManagerDocumentOpener final : public DocumentOpener {
public:
    explicit ManagerDocumentOpener(DocumentManager &manager)
        : m_manager(manager)
    {
    }
    QCoro::Task<void> openExistingDocument(const QString &path, OpenReactions reactions) override;

private:
    DocumentManager &m_manager;
};

} // namespace tl::document
