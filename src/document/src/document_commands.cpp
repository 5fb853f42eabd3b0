/*
 * Compares document paths in one normalised form and picks the document to open from the launch
 * arguments.
 */
#include "tl_document/document_commands.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <QUrl>

namespace tl::document {
namespace {

QString normalised(const QString &path)
{
    QString clean = QDir::cleanPath(QFileInfo(QDir::fromNativeSeparators(path)).absoluteFilePath());
#ifdef Q_OS_WIN
    clean = clean.toLower();
#endif
    return clean;
}

} // namespace

bool sameDocumentPath(const QString &a, const QString &b)
{
    return normalised(a) == normalised(b);
}

std::optional<QString> desktopLaunchFilePath(const QStringList &arguments)
{
    for (const QString &argument : arguments) {
        // The scheme is looked for in every argument before a file is chosen, so one such link
        // outweighs a .tldb path standing ahead of it in the list.
        const QUrl url(argument, QUrl::StrictMode);
        if (url.isValid() && url.scheme() == QLatin1String("tillora-atelio"))
            return std::nullopt;
    }
    for (const QString &argument : arguments)
        if (argument.endsWith(QLatin1String(".tldb")))
            return argument;
    return std::nullopt;
}

} // namespace tl::document
