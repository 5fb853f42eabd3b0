#if !defined(_WIN32)
#include "tl_host/platform/instance_mutex.h"
#include "tl_host/platform/native_platform.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tl::host::platform {
namespace {

// An exclusive lock on a file in the user's runtime folder: the system drops
// it when the process ends, however it ends, so a crash leaves nothing stale.
class LockFileMutex final : public InstanceMutex {
public:
    explicit LockFileMutex(int fd)
        : m_fd(fd)
    {
    }
    ~LockFileMutex() override { ::close(m_fd); }

private:
    int m_fd;
};

class PosixMutexes final : public InstanceMutexFactory {
public:
    explicit PosixMutexes(QString folder)
        : m_folder(std::move(folder))
    {
    }

    MutexAcquisition create(const QString &name) override
    {
        QString base = name;
        base.remove(QStringLiteral("Local\\"));
        if (m_folder.isEmpty() || base.contains(QLatin1Char('/')))
            return {};
        const QByteArray path = QFile::encodeName(QDir(m_folder).filePath(base + QStringLiteral(".lock")));
        const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            return {};
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return {std::make_unique<LockFileMutex>(fd), false};
        const bool held = errno == EWOULDBLOCK;
        ::close(fd);
        return {nullptr, held};
    }

private:
    QString m_folder;
};

} // namespace

std::unique_ptr<InstanceMutexFactory> makePosixMutexes(const QString &runtimeFolder)
{
    return std::make_unique<PosixMutexes>(runtimeFolder);
}

} // namespace tl::host::platform
#endif
