#include "tl_core/io/atomic_write.h"

#include "tl_core/ascii.h"
#include "tl_core/message_ids.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <filesystem>
#include <system_error>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace tl {

FileWriteFailure::FileWriteFailure(const QString &detail)
    : Failure(FailureReason::io, msg::failureFileNotSaved(), detail)
{
}

namespace {

// The mark of a write in progress: "<file>.partial-<8 hex digits>" beside the
// target. Only this writer makes such names, so what a killed write leaves
// can be told apart from everything else in the folder.
const QString partialMark = QStringLiteral(".partial-");

constexpr qsizetype partialDigits = 8;

// A name this writer made: "<file>.partial-" and its 8 digits, after a
// file's name of one line.
bool isPartialName(QStringView name)
{
    const qsizetype stem = name.size() - partialMark.size() - partialDigits;
    return stem > 0 && !name.left(stem).contains(u'\n') && name.mid(stem, partialMark.size()) == partialMark
        && allOf(name.right(partialDigits), partialDigits, partialDigits, isLowerHexDigit);
}

bool syncToDisk(QFile &file)
{
    if (!file.flush())
        return false;
#if defined(_WIN32)
    return _commit(file.handle()) == 0;
#else
    return ::fsync(file.handle()) == 0;
#endif
}

} // namespace

void writeFileAtomically(const QString &path, const QString &text)
{
    // The text goes to a new file beside the target, reaches the disk and
    // only then replaces the target in one rename; any failure removes the
    // new file and leaves the target alone.
    QString temporary;
    QFile file;
    for (int attempt = 0; attempt < 8 && !file.isOpen(); ++attempt) {
        temporary = path + partialMark
            + QStringLiteral("%1").arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0'));
        file.setFileName(temporary);
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) && file.exists())
            continue; // taken: another name
        if (!file.isOpen())
            throw FileWriteFailure(QStringLiteral("open: ") + file.errorString());
    }
    if (!file.isOpen())
        throw FileWriteFailure(QStringLiteral("open: no free temporary name"));
    const QByteArray bytes = text.toUtf8();
    const bool written = file.write(bytes) == bytes.size() && syncToDisk(file);
    const QString reason = file.errorString();
    file.close();
    if (!written) {
        QFile::remove(temporary);
        throw FileWriteFailure(QStringLiteral("write: ") + reason);
    }
    std::error_code error;
    std::filesystem::rename(temporary.toStdU16String(), path.toStdU16String(), error);
    if (error) {
        QFile::remove(temporary);
        throw FileWriteFailure(QStringLiteral("commit: ") + QString::fromStdString(error.message()));
    }
}

int sweepLeftoverWrites(const QString &folder)
{
    int removed = 0;
    const QDir dir(folder);
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names)
        if (isPartialName(name) && QFile::remove(dir.filePath(name)))
            ++removed;
    return removed;
}

QCoro::Task<void> AtomicFileWriter::atomicWriteString(const QString &path, const QString &text)
{
    return m_chains.enqueue(path, [path, text]() -> QCoro::Task<void> {
        writeFileAtomically(path, text);
        co_return;
    });
}

} // namespace tl
