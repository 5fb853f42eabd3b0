// The swap helper: started detached by the application as it quits, from a
// copy outside the installation, it waits for the application to end, moves
// the installation aside, moves the new tree into its place, writes its
// result beside itself and starts the program again.
//
// tl_update_helper <pid> <installation> <new tree> <backup> <executable name>
//                  <sequence> <reserved>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <sys/stat.h>

namespace {

// waitForExit() looks ten times a second, which makes 600 looks before it gives up.
constexpr int kWaitSeconds = 60;

void say(const QString &line)
{
    std::fprintf(stderr, "tl_update_helper: %s\n", line.toLocal8Bit().constData());
}

// Gives the SHA-256 in lower-case hex, reading the file as a stream, or an empty string when it
// cannot be opened or read.
QString digestOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return {};
    return QString::fromLatin1(hash.result().toHex());
}

bool selfCheckPasses()
{
    const QString self = QCoreApplication::applicationFilePath();
    QFile companion(self + QStringLiteral(".sha256"));
    if (!companion.open(QIODevice::ReadOnly))
        return false;
    const QString expected = QString::fromLatin1(companion.read(256)).trimmed().toLower();
    // The check for empty matters because digestOf() returns an empty string on failure, which
    // would equal an empty companion file.
    return !expected.isEmpty() && digestOf(self) == expected;
}

bool processAlive(qint64 pid)
{
    // Signal 0 delivers nothing and only asks whether the process exists. EPERM means that it does
    // but may not be signalled by this user.
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

bool waitForExit(qint64 pid)
{
    for (int i = 0; i < kWaitSeconds * 10; ++i) {
        if (!processAlive(pid))
            return true;
        QThread::msleep(100);
    }
    // Looks once more, since the process may have ended during the last sleep.
    return !processAlive(pid);
}

// Also false when either path cannot be examined, so a missing folder counts as another device.
bool sameDevice(const QString &a, const QString &b)
{
    struct stat first { };
    struct stat second { };
    return ::stat(QFile::encodeName(a).constData(), &first) == 0
        && ::stat(QFile::encodeName(b).constData(), &second) == 0 && first.st_dev == second.st_dev;
}

// Writes under a ".part" name and renames at the end, so the final name does not show a
// half-written result.
bool writeResult(qint64 sequence, bool installed)
{
    const QString dir = QCoreApplication::applicationDirPath();
    const QString path = dir + QStringLiteral("/swap_result.json");
    const QString partial = path + QStringLiteral(".part");
    QFile file(partial);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QJsonObject result {
        {QStringLiteral("sequence"), sequence}, {QStringLiteral("updateInstalled"), installed}};
    const bool written = file.write(QJsonDocument(result).toJson(QJsonDocument::Compact)) > 0 && file.flush();
    file.close();
    if (!written)
        return false;
    // QFile::rename() does not replace an existing file, so the old result has to go first. For a
    // moment there is no result file.
    QFile::remove(path);
    return QFile::rename(partial, path);
}

// The name is joined to the installation's path, and a separator or ".." would lead out of that
// folder.
bool isPlainName(const QString &name)
{
    return !name.isEmpty() && name != QStringLiteral(".") && name != QStringLiteral("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'));
}

// A path must equal its own cleaned form, so "/opt/app/", "/opt//app" and "/opt/x/../app" are
// refused, as is the root itself.
bool isCleanAbsolute(const QString &path)
{
    return QDir::isAbsolutePath(path) && QDir::cleanPath(path) == path && path != QStringLiteral("/");
}

void relaunch(const QString &installation, const QString &executable)
{
    const QString program = installation + QLatin1Char('/') + executable;
    if (!QFileInfo(program).isExecutable() || !QProcess::startDetached(program, {}, installation))
        say(QStringLiteral("could not start the program again"));
}

// Moves installation to backup and the new tree in; puts the installation
// back when the second move fails.
bool swapTrees(const QString &installation, const QString &newTree, const QString &backup)
{
    // A rename cannot replace a folder that has files in it, so an earlier backup is removed
    // first. Nothing has moved yet, and a failure here leaves the installation where it was.
    if (QFileInfo::exists(backup) && !QDir(backup).removeRecursively()) {
        say(QStringLiteral("refused: the old backup could not be removed"));
        return false;
    }
    if (std::rename(QFile::encodeName(installation).constData(), QFile::encodeName(backup).constData())
        != 0) {
        say(QStringLiteral("refused: the installation could not be moved aside"));
        return false;
    }
    // Between the two renames nothing exists at the installation's path, so a failure here has to
    // be undone before returning.
    if (std::rename(QFile::encodeName(newTree).constData(), QFile::encodeName(installation).constData())
        != 0) {
        say(QStringLiteral("the new tree could not be moved in; the installation goes back"));
        if (std::rename(QFile::encodeName(backup).constData(), QFile::encodeName(installation).constData())
            != 0)
            say(QStringLiteral("the installation could not be put back"));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Eight counts the program's own name. The last argument must be present but is not read.
    if (args.size() != 8) {
        say(QStringLiteral("expects seven arguments"));
        return 2;
    }
    bool pidOk = false;
    bool sequenceOk = false;
    const qint64 pid = args[1].toLongLong(&pidOk);
    const QString installation = args[2];
    const QString newTree = args[3];
    const QString backup = args[4];
    const QString executable = args[5];
    const qint64 sequence = args[6].toLongLong(&sequenceOk);
    // -1 is the lowest sequence accepted. A refusal up to this point leaves no result file, while
    // the later ones write one.
    if (!pidOk || pid <= 0 || !sequenceOk || sequence < -1 || !isCleanAbsolute(installation)
        || !isCleanAbsolute(newTree) || !isCleanAbsolute(backup) || !isPlainName(executable)) {
        say(QStringLiteral("refused: an argument is not of its form"));
        return 2;
    }
    if (!selfCheckPasses()) {
        say(QStringLiteral("refused: this program does not match its digest"));
        writeResult(sequence, false);
        return 3;
    }
    // The program is not started again here, because the application is still running.
    if (!waitForExit(pid)) {
        say(QStringLiteral("refused: the application did not end in time"));
        writeResult(sequence, false);
        return 4;
    }
    const QString parent = QFileInfo(installation).absolutePath();
    // The application has ended by now, so each way out from here on starts the program again,
    // swapped or not.
    if (!QFileInfo(newTree).isDir() || !QFileInfo(installation).isDir()) {
        say(QStringLiteral("refused: a tree to swap is missing"));
        writeResult(sequence, false);
        relaunch(installation, executable);
        return 5;
    }
    // swapTrees() relies on rename(), which cannot cross file systems. The backup itself need not
    // exist yet, so its parent folder is compared instead.
    if (!sameDevice(parent, newTree) || !sameDevice(parent, QFileInfo(backup).absolutePath())) {
        // Copying a whole tree is not a swap: it can end half done.
        say(QStringLiteral("refused: the new tree is on another volume"));
        writeResult(sequence, false);
        relaunch(installation, executable);
        return 6;
    }
    const bool installed = swapTrees(installation, newTree, backup);
    // A result that cannot be written is only reported; the exit code still tells how the swap
    // went.
    if (!writeResult(sequence, installed))
        say(QStringLiteral("could not write the result"));
    relaunch(installation, executable);
    return installed ? 0 : 7;
}
