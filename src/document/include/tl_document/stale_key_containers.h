#pragma once

#include <QList>
#include <QString>

namespace tl::document {

// A key container file (or its ".bak" copy) of a format this version cannot
// read: its document must be created again.
struct StaleTlKeysContainer {
    QString path;
    friend bool operator==(const StaleTlKeysContainer &, const StaleTlKeysContainer &) = default;
};

// The outdated key containers beside the documents this computer knows of:
// the home document and the backups in the support folder, and the recent
// documents with the backups beside them. Reads only; unreadable folders
// and files are passed over, so it never fails.
[[nodiscard]] QList<StaleTlKeysContainer> findStaleTlKeysContainers(
    const QString &supportFolder, const QList<QString> &recentPaths);

// At least 7 bytes, "TLKEYS" and a format version other than 2.
[[nodiscard]] bool isOutdatedContainer(const QByteArray &bytes);

} // namespace tl::document
