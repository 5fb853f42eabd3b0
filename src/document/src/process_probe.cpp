/*
 * Tells whether a recorded process is still running by looking into a process table laid out like
 * Linux's /proc, whose root is passed to the constructor. A check goes from the table itself to
 * the folder of the process id and then, when an image name was recorded, to the name of the
 * program now running under that id, which guards against an id that has been reused. ownImage
 * resolves the same kind of link for this process, so a name taken from it can later be compared.
 */
#include "tl_document/process_probe.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>

namespace tl::document {

SystemProcessProbe::SystemProcessProbe(QString procRoot)
    : m_procRoot(std::move(procRoot))
{
}

Liveness SystemProcessProbe::isAlive(qint64 pid, const std::optional<QString> &expectedImage) const
{
    // Without the process table nothing can be told about any process.
    if (!QFileInfo(QDir(m_procRoot).filePath(QStringLiteral("self"))).exists())
        return Liveness::unknown;
    if (pid <= 0 || !QFileInfo(QDir(m_procRoot).filePath(QString::number(pid))).isDir())
        return Liveness::dead;
    if (!expectedImage)
        return Liveness::alive;
    // A name that cannot be read counts as alive. With a recorded "averylongprogramname" and a
    // short name "averylongprogra", the prefix test below answers alive; "bash" would answer dead.
    const auto live = liveImageName(pid);
    if (!live || live->isEmpty())
        return Liveness::alive;
    // The short process name may be cut, so the recorded one only has to begin with it.
    return *expectedImage == *live || expectedImage->startsWith(*live) ? Liveness::alive : Liveness::dead;
}

std::optional<QString> SystemProcessProbe::liveImageName(qint64 pid) const
{
    const QString folder = QDir(m_procRoot).filePath(QString::number(pid));
    const QString target = QFileInfo(QDir(folder).filePath(QStringLiteral("exe"))).symLinkTarget();
    if (!target.isEmpty())
        return QFileInfo(target).fileName();
    // Another user's executable cannot be resolved; its short name can be read.
    QFile comm(QDir(folder).filePath(QStringLiteral("comm")));
    // The process may end between the folder check and this read, so a failed open means no name.
    if (!comm.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QString name = QString::fromUtf8(comm.readAll()).trimmed();
    if (name.isEmpty())
        return std::nullopt;
    return name;
}

qint64 SystemProcessProbe::ownPid() const
{
    return QCoreApplication::applicationPid();
}

std::optional<QString> SystemProcessProbe::hostName() const
{
    const QString name = QSysInfo::machineHostName();
    if (name.isEmpty())
        return std::nullopt;
    return name;
}

QString SystemProcessProbe::ownImage() const
{
    const QString self = QFileInfo(QDir(m_procRoot).filePath(QStringLiteral("self/exe"))).symLinkTarget();
    if (!self.isEmpty())
        return QFileInfo(self).fileName();
    return QFileInfo(QCoreApplication::applicationFilePath()).fileName();
}

QString SystemProcessProbe::osName() const
{
    return QSysInfo::kernelType();
}

} // namespace tl::document
