#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace tl::document {

// One backup file, read back from its name.
struct BackupEntry {
    QString path;
    QDateTime takenAt; // local time
    QString reason;
    qint64 sizeBytes = 0;
    friend bool operator==(const BackupEntry &, const BackupEntry &) = default;

    // The entry for a file of the document with that base name; none when
    // the name is neither form of a backup name or the file is gone.
    [[nodiscard]] static std::optional<BackupEntry> fromFile(
        const QString &filePath, const QString &baseName);
};

} // namespace tl::document
