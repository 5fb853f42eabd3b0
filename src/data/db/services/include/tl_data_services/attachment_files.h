#pragma once

#include <QString>

namespace tl::db {

// The attachments folder of the open document, as far as the register's
// paste needs it.
class AttachmentFiles {
public:
    virtual ~AttachmentFiles() = default;
    [[nodiscard]] virtual QString directory() const = 0;
    // A non-empty bare file name inside the folder: no slash, backslash,
    // colon or NUL, not "." or "..".
    [[nodiscard]] virtual bool isSafeStoredPath(const QString &storedName) const = 0;
    // Copies the file into the folder under a free name ("a.pdf", else
    // "a (1).pdf", ...), atomically; the stored name. Throws IoFailure.
    [[nodiscard]] virtual QString copyIn(const QString &path) = 0;
};

// The folder on disk; copies into it run one after another.
class AttachmentFolder final : public AttachmentFiles {
public:
    explicit AttachmentFolder(QString directory)
        : m_directory(std::move(directory))
    {
    }
    [[nodiscard]] QString directory() const override { return m_directory; }
    [[nodiscard]] bool isSafeStoredPath(const QString &storedName) const override;
    [[nodiscard]] QString copyIn(const QString &path) override;

private:
    QString m_directory;
};

} // namespace tl::db
