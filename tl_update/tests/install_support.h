/*
 * Gives the install tests a launcher that records starts, helpers to hash, write and read files,
 * and installHelper, which uses them to lay a helper and its digest in an installation.
 */
#pragma once

#include "tl_update/update_install.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace tl::update::test {

// Keeps what would have been started instead of starting it.
class RecordingLauncher final : public ProcessLauncher {
public:
    bool startDetached(const QString &program, const QStringList &arguments) override
    {
        started.append({program, arguments});
        // Reports success, so the calling code goes on as if the program were running.
        return true;
    }
    QList<std::pair<QString, QStringList>> started;
};

inline QString sha256Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

inline void writeFile(const QString &path, const QByteArray &bytes, bool executable = false)
{
    // Makes the parent directories, as QFile::open does not.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    file.close();
    if (executable)
        file.setPermissions(file.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeUser);
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty, so a missing file and an empty one look alike
    // to the caller.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A stand-in helper and its digest companion in an installation.
inline void installHelper(
    const QString &installDirectory, const QByteArray &bytes = "helper program", QString companion = {})
{
    writeFile(QDir(installDirectory).filePath(swapHelperName()), bytes, true);
    // Only a null companion is replaced by the true digest. An empty but non-null one, or a wrong
    // one, is written as given.
    if (companion.isNull())
        companion = sha256Hex(bytes);
    writeFile(QDir(installDirectory).filePath(swapHelperCompanionName()), companion.toLatin1());
}

} // namespace tl::update::test
