/*
 * Finds key container files of an outdated format that lie beside known documents. It first
 * gathers candidate document paths from the support folder, its backup folders and the recent
 * list, then looks next to each for a container and its .bak copy and reads the header. Nothing is
 * changed on disk; the caller gets the paths found.
 */
#include "tl_document/stale_key_containers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace tl::document {
namespace {

// Collects paths without duplicates in the order they were first added: the set answers
// membership, the list keeps the order. Paths are compared as text, so two spellings of one file
// both stay.
class KnownPaths {
public:
    void add(const QString &path)
    {
        if (!m_seen.contains(path)) {
            m_seen.insert(path);
            m_paths.append(path);
        }
    }
    // Every ".tldb" file directly in the folder.
    void addTldbSiblings(const QString &folder)
    {
        const QDir dir(folder);
        if (!dir.exists())
            return;
        for (const QFileInfo &info : dir.entryInfoList(QDir::Files | QDir::Hidden, QDir::Name))
            if (info.filePath().endsWith(QStringLiteral(".tldb")))
                add(info.filePath());
    }
    void addTldbSiblingsFromEachSubdir(const QString &folder)
    {
        const QDir dir(folder);
        if (!dir.exists())
            return;
        for (const QFileInfo &info :
            dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name))
            addTldbSiblings(info.filePath());
    }
    [[nodiscard]] const QList<QString> &paths() const { return m_paths; }

private:
    QSet<QString> m_seen;
    QList<QString> m_paths;
};

} // namespace

bool isOutdatedContainer(const QByteArray &bytes)
{
    // The size check keeps bytes[6] in range. "TLKEYS" followed by byte 1 is outdated; followed by
    // 2, or cut off after the S, it is not.
    return bytes.size() >= 7 && bytes.startsWith("TLKEYS") && static_cast<unsigned char>(bytes[6]) != 2;
}

QList<StaleTlKeysContainer> findStaleTlKeysContainers(
    const QString &supportFolder, const QList<QString> &recentPaths)
{
    KnownPaths known;
    if (QDir(supportFolder).exists()) {
        known.add(QDir(supportFolder).filePath(QStringLiteral("tillora.db")));
        known.addTldbSiblings(QDir(supportFolder).filePath(QStringLiteral("Backups")));
        known.addTldbSiblingsFromEachSubdir(QDir(supportFolder).filePath(QStringLiteral("ExternalBackups")));
    }
    for (const QString &path : recentPaths) {
        // The document itself need not exist, since only its container is looked for below.
        known.add(path);
        known.addTldbSiblings(QFileInfo(path).dir().filePath(QStringLiteral("Backups")));
    }

    QList<StaleTlKeysContainer> stale;
    for (const QString &path : known.paths()) {
        const QString container = path + QStringLiteral(".tlkeys");
        for (const QString &candidate : {container, container + QStringLiteral(".bak")}) {
            QFile file(candidate);
            if (!file.exists())
                continue;
            // An unreadable candidate ends this document's examination.
            if (!file.open(QIODevice::ReadOnly))
                break;
            if (isOutdatedContainer(file.readAll()))
                stale.append({candidate});
        }
    }
    return stale;
}

} // namespace tl::document
