// Outdated key containers among the documents this computer knows of.
#include "tl_document/stale_key_containers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tl::document;

namespace {

void write(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QByteArray container(char version)
{
    return QByteArray("TLKEYS") + version + QByteArray("rest");
}

} // namespace

TEST(StaleKeyContainers, ReportsOutdatedFormatsBesideKnownDocuments)
{
    QTemporaryDir dir;
    const QDir root(dir.path());
    const QString support = root.filePath(QStringLiteral("Tillora"));
    write(QDir(support).filePath(QStringLiteral("tillora.db.tlkeys")), container(2));
    write(QDir(support).filePath(QStringLiteral("Backups/H_bk_1.tldb.tlkeys")), container(1));
    write(QDir(support).filePath(QStringLiteral("ExternalBackups/0123/E_bk_1.tldb")), "db");
    write(QDir(support).filePath(QStringLiteral("ExternalBackups/0123/E_bk_1.tldb.tlkeys")), container(1));
    write(QDir(support).filePath(QStringLiteral("Backups/H_bk_1.tldb")), "db");
    // A recent document that is gone still has its leftovers examined.
    const QString gone = root.filePath(QStringLiteral("docs/Gone.tldb"));
    write(gone + QStringLiteral(".tlkeys"), container(1));
    write(gone + QStringLiteral(".tlkeys.bak"), container(1));
    const QString shortOne = root.filePath(QStringLiteral("docs/Short.tldb"));
    write(shortOne + QStringLiteral(".tlkeys"), "TLKEYS");

    const auto found = findStaleTlKeysContainers(support, {gone, shortOne});
    QStringList paths;
    for (const auto &c : found)
        paths << QDir(dir.path()).relativeFilePath(c.path);
    EXPECT_EQ(paths,
        (QStringList {QStringLiteral("Tillora/Backups/H_bk_1.tldb.tlkeys"),
            QStringLiteral("Tillora/ExternalBackups/0123/E_bk_1.tldb.tlkeys"),
            QStringLiteral("docs/Gone.tldb.tlkeys"), QStringLiteral("docs/Gone.tldb.tlkeys.bak")}));
    // Without the support folder only the recent documents count.
    EXPECT_EQ(findStaleTlKeysContainers(root.filePath(QStringLiteral("none")), {gone}).size(), 2);
}
