/*
 * Turns the names stored for a document's attachments into paths inside the "attachments" folder
 * beside the document file, and derives a MIME type from a file extension. absolutePath runs
 * isSafeStoredPath before it builds a path, so a name that does not resolve directly inside that
 * folder ends in AttachmentNameFailure. The folder is computed from the document path on each call
 * and is not created here.
 */
#include "tl_document/attachment_service.h"

#include "tl_core/message_ids.h"

#include <QFileInfo>

namespace tl::document {

AttachmentNameFailure::AttachmentNameFailure(const QString &storedName)
    : Failure(FailureReason::format, msg::documentAttachmentNameRefused(),
          QStringLiteral("attachment name refused: ") + storedName)
{
}

AttachmentService::AttachmentService(QString documentPath)
    : m_documentPath(std::move(documentPath))
{
}

QDir AttachmentService::directory() const
{
    return QDir(QFileInfo(m_documentPath).absoluteDir().filePath(QStringLiteral("attachments")));
}

bool AttachmentService::isSafeStoredPath(const QString &storedName) const
{
    if (storedName.isEmpty() || storedName == QStringLiteral(".") || storedName == QStringLiteral(".."))
        return false;
    for (const QChar c : storedName)
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QChar(u'\0'))
            return false;
    if (QDir::isAbsolutePath(storedName))
        return false;
#ifdef Q_OS_WIN
    // "C:name" is relative to a drive's own folder.
    if (storedName.contains(QLatin1Char(':')))
        return false;
#endif
    // After the character checks the joined path is cleaned and compared: its parent must be the
    // folder itself. Both sides go through cleanPath, because the comparison is plain text.
    const QString folder = QDir::cleanPath(directory().absolutePath());
    const QString joined = QDir::cleanPath(folder + QLatin1Char('/') + storedName);
    return QFileInfo(joined).absolutePath() == folder;
}

QString AttachmentService::absolutePath(const QString &storedName) const
{
    if (!isSafeStoredPath(storedName))
        throw AttachmentNameFailure(storedName);
    return directory().filePath(storedName);
}

QString AttachmentService::guessMimeType(const QString &fileNameOrPath)
{
    const QString name = QFileInfo(fileNameOrPath).fileName();
    // The last dot decides and stays in the extension, so "scan.v2.PDF" gives ".pdf". A name
    // without a dot, or with an unlisted extension, gives an empty string.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return {};
    const QString extension = name.mid(dot).toLower();
    if (extension == QStringLiteral(".jpg") || extension == QStringLiteral(".jpeg"))
        return QStringLiteral("image/jpeg");
    if (extension == QStringLiteral(".png"))
        return QStringLiteral("image/png");
    if (extension == QStringLiteral(".gif"))
        return QStringLiteral("image/gif");
    if (extension == QStringLiteral(".webp"))
        return QStringLiteral("image/webp");
    if (extension == QStringLiteral(".pdf"))
        return QStringLiteral("application/pdf");
    return {};
}

} // namespace tl::document
