/*
 * Turns a folder into a map from relative path to kind or content hash, so that a test can compare
 * two states of a tree with one equality check.
 */
#pragma once

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QString>

namespace tl::update::test {

// Every path under root, links not followed, with what it is and holds.
inline QMap<QString, QString> treeOf(const QString &root)
{
    QMap<QString, QString> tree;
    // Hidden brings in dot files, and System is what makes Qt list links whose target is gone.
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        const QString relative = QDir(root).relativeFilePath(info.filePath());
        // Asked first because isDir() follows links, and a link to a folder would otherwise be
        // recorded as a folder.
        if (info.isSymLink()) {
            tree.insert(relative, QStringLiteral("link to ") + info.symLinkTarget());
        } else if (info.isDir()) {
            tree.insert(relative, QStringLiteral("folder"));
        } else {
            QFile file(info.filePath());
            (void)file.open(QIODevice::ReadOnly);
            tree.insert(relative,
                QString::fromLatin1(
                    QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex()));
        }
    }
    return tree;
}

} // namespace tl::update::test
