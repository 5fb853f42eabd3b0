/*
 * Runs the system's own reg.exe to print the MachineGuid value and passes the text to
 * machineGuidFromRegQuery, which picks the identifier out of it.
 */
#include "registry_device_identifier_reader.h"

#include <QProcess>
#include <QProcessEnvironment>

namespace tl::sync {

std::optional<QString> RegistryDeviceIdentifierReader::read()
{
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QString root = environment.value(QStringLiteral("SystemRoot"));
    if (root.isEmpty())
        root = environment.value(QStringLiteral("SYSTEMROOT"));
    if (root.isEmpty())
        root = QStringLiteral("C:\\Windows");
    QProcess tool;
    tool.setProgram(root + QStringLiteral("\\System32\\reg.exe"));
    tool.setArguments({QStringLiteral("query"), QStringLiteral("HKLM\\SOFTWARE\\Microsoft\\Cryptography"),
        QStringLiteral("/v"), QStringLiteral("MachineGuid")});
    tool.setStandardInputFile(QProcess::nullDevice());
    tool.start();
    // The wait also returns false when the tool could not be started, so that case gives nullopt
    // too; it blocks the calling thread for up to ten seconds.
    if (!tool.waitForFinished(10'000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        return std::nullopt;
    return machineGuidFromRegQuery(QString::fromLocal8Bit(tool.readAllStandardOutput()));
}

} // namespace tl::sync
