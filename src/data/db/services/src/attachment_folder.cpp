/*
 * Checks that a stored name denotes an entry directly in the attachments folder, and copies
 * outside files into that folder under a name not yet taken. The name returned by copyIn is
 * relative to the folder, not a full path.
 */
#include "tl_data_services/attachment_files.h"

#include "tl_core/io_failure.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace tl::db {

bool AttachmentFolder::isSafeStoredPath(const QString &storedName) const
{
    if (storedName.isEmpty() || storedName == QLatin1String(".") || storedName == QLatin1String(".."))
        return false;
    for (QChar c : storedName) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':') || c == QChar(0))
            return false;
    }
    if (QDir::isAbsolutePath(storedName))
        return false;
    // Both sides are made absolute and cleaned before the comparison, since a trailing slash or a
    // ".." in the configured directory would otherwise make equal folders differ as text.
    const QString folder = QDir::cleanPath(QDir(m_directory).absolutePath());
    const QString full = QDir::cleanPath(QDir(folder).absoluteFilePath(storedName));
    return QFileInfo(full).absolutePath() == folder;
}

QString AttachmentFolder::copyIn(const QString &path)
{
    const QDir folder(m_directory);
    if (!folder.exists() && !QDir().mkpath(m_directory))
        throw FilePermissionFailure(QStringLiteral("the attachments folder could not be made"));
    const QFileInfo source(path);
    QString name = source.fileName();
    const QString base = source.completeBaseName();
    const QString suffix = source.suffix().isEmpty() ? QString() : QLatin1Char('.') + source.suffix();
    // Counts up until a name is free: with "a.pdf" and "a (1).pdf" present, the copy becomes "a
    // (2).pdf". Only the last suffix is split off, so "x.tar.gz" becomes "x.tar (1).gz".
    for (int n = 1; folder.exists(name); ++n)
        name = QStringLiteral("%1 (%2)%3").arg(base).arg(n).arg(suffix);
    QFile in(path);
    // QSaveFile puts the file under its final name only on commit, so a throw during the copy
    // leaves no partial file there.
    QSaveFile out(folder.filePath(name));
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly))
        throw FilePermissionFailure(QStringLiteral("the attachment could not be opened for copying"));
    while (!in.atEnd()) {
        const QByteArray chunk = in.read(1 << 16);
        // An empty read before the end is a read error; without this test the loop would not end.
        if (chunk.isEmpty() || out.write(chunk) != chunk.size())
            throw FilePermissionFailure(QStringLiteral("the attachment copy could not be written"));
    }
    if (!out.commit())
        throw FilePermissionFailure(QStringLiteral("the attachment copy could not be saved"));
    return name;
}

} // namespace tl::db
